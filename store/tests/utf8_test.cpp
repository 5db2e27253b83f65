// Reading bytes as UTF-8: which sequences are well formed, and what a lossy
// reading makes of the others (one U+FFFD per broken sequence, as browsers
// decode).
#include "praxilune/store/utf8.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace praxilune {
namespace {

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(Utf8, WellFormedSequencesAndTheReadingOfBrokenOnes) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string lossy;  // what a browser reads
    };
    const std::string r = kFffd;
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"ascii", "Hi, there.", "Hi, there."},
        {"two bytes, lowest", "\xC2\x80", "\xC2\x80"},
        {"three bytes", "\xE4\xBD\xA0\xE5\xA5\xBD", "\xE4\xBD\xA0\xE5\xA5\xBD"},
        {"last before the surrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
        {"first after the surrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
        {"four bytes", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"overlong two bytes", "\xC0\x80", r + r},
        {"overlong two bytes, highest", "\xC1\xBF", r + r},
        {"overlong three bytes", "\xE0\x80\x80", r + r + r},
        {"overlong four bytes", "\xF0\x80\x80\x80", r + r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"lead byte never used", "a\xF5z", "a" + r + "z"},
        {"0xFF", "\xFF", r},
        {"lone continuation", "\x80", r},
        {"cut at the end", "\xE4\xBD", r},
        {"four bytes cut at the end", "a\xF0\x9F\x98", "a" + r},
        {"cut before text", "a\xE4\xBDz", "a" + r + "z"},
        {"cut before a whole sequence", "\xE4\xE4\xBD\xA0", r + "\xE4\xBD\xA0"},
        {"mixed",
         "a\xF0\x9F\x98"
         "b\xED\xA0\x80z\xE4\xBD\xA0",
         "a" + r + "b" + r + r + r + "z\xE4\xBD\xA0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeUtf8Lossy(c.bytes), c.lossy);
        // Valid exactly when the lossy reading changes nothing.
        EXPECT_EQ(isValidUtf8(c.bytes), c.lossy == c.bytes);
    }
}

TEST(Utf8, ASequenceAtAPosition) {
    const std::string text = "a\xE4\xBD\xA0\xE4\xBDz";
    EXPECT_EQ(utf8SequenceAt(text, 0).length, 1u);
    EXPECT_TRUE(utf8SequenceAt(text, 0).wellFormed);
    EXPECT_EQ(utf8SequenceAt(text, 1).length, 3u);
    EXPECT_TRUE(utf8SequenceAt(text, 1).wellFormed);
    // The broken one spans its lead and the continuation it had.
    EXPECT_EQ(utf8SequenceAt(text, 4).length, 2u);
    EXPECT_FALSE(utf8SequenceAt(text, 4).wellFormed);
    EXPECT_EQ(utf8SequenceAt(text, 5).length, 1u);
    EXPECT_FALSE(utf8SequenceAt(text, 5).wellFormed);
}

}  // namespace
}  // namespace praxilune

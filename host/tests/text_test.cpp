/*
 * Checks the text helpers against fixed cases. These are UTF-8 validation, trimming of Unicode
 * white space at both ends, and counting code points rather than bytes. The trimming test also
 * encodes every code point below U+10000 except the surrogates. It then checks that trimWhiteSpace
 * removes exactly those for which isWhiteSpace holds.
 */
#include "text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "praxilune/base/white_space.hpp"

namespace praxilune::text {
namespace {

TEST(Text, RecognisesWellFormedUtf8Only) {
    const struct {
        std::string input;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"学习条 · ok", true},
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xC3", false},              // cut short
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xFF", false},
        {"a\x80z", false},  // stray continuation byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(isValidUtf8(c.input), c.valid);
    }
}

TEST(Text, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
    const struct {
        std::string input;
        std::string trimmed;
    } cases[] = {
        {"  hello  ", "hello"},
        {"\t\r\n a b \n", "a b"},
        {"\xE3\x80\x80你好\xE3\x80\x80", "你好"},  // ideographic spaces
        {"\xC2\xA0x\xC2\xA0", "x"},                // no-break spaces
        {"   ", ""},
        {"", ""},
        {"a\xE3\x80\x80"
         "b",
         "a\xE3\x80\x80"
         "b"},
        // One set with the engine's: a byte order mark goes, U+0085 stays.
        {"\xEF\xBB\xBFkey\xEF\xBB\xBF", "key"},
        {"\xC2\x85key\xC2\x85", "\xC2\x85key\xC2\x85"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trimWhiteSpace(c.input), c.trimmed);
    }
    // Every code point is trimmed exactly when the app's set says so.
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
        std::string one;
        if (cp < 0x80) {
            one = {static_cast<char>(cp)};
        } else if (cp < 0x800) {
            // Two-byte form; for example U+00A0 gives 0xC0|2 = 0xC2 and 0x80|0x20 = 0xA0.
            one = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        } else {
            // Three-byte form; for example U+3000 gives 0xE0|3 = 0xE3, then 0x80 and 0x80, the
            // ideographic space used in the cases above.
            one = {static_cast<char>(0xE0 | (cp >> 12)),
                   static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                   static_cast<char>(0x80 | (cp & 0x3F))};
        }
        // Surrogates have no well-formed UTF-8 form, so they are left out of the check.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        // The leading "x" keeps the string from being all white space, so only the trailing code
        // point can go: a size of 1 means it was trimmed, 1 plus its length means it stayed.
        EXPECT_EQ(trimWhiteSpace("x" + one).size(),
                  praxilune::isWhiteSpace(cp) ? 1u : 1u + one.size())
            << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(Text, CountsCodePointsNotBytes) {
    EXPECT_EQ(codePointCount(""), 0u);
    EXPECT_EQ(codePointCount("abc"), 3u);
    EXPECT_EQ(codePointCount("学习条"), 3u);
    // The four-byte character counts once, so the count is 2 for five bytes.
    EXPECT_EQ(codePointCount("\xF0\x9F\x98\x80!"), 2u);
}

}  // namespace
}  // namespace praxilune::text

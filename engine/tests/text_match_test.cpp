#include "praxilune/engine/text_match.hpp"

#include <gtest/gtest.h>

#include "praxilune/engine/white_space.hpp"

namespace praxilune {
namespace {

std::string statuses(const std::vector<CharacterMark>& marks) {
    std::string out;
    for (const auto& m : marks) {
        out += m.status == MarkStatus::Correct     ? 'c'
               : m.status == MarkStatus::Incorrect ? 'x'
                                                   : '.';
    }
    return out;
}

TEST(TextMatch, NormalisesLooselyAndStrictly) {
    struct Case {
        const char* text;
        const char* loose;
        const char* strict;
    };
    const Case cases[] = {
        {"I’m fine, thanks.", "im fine thanks", "i'm fine, thanks."},
        {"  Hello,\t\u3000WORLD!  ", "hello world", "hello, world!"},
        // Full-width letters and punctuation from a Chinese input method.
        {"\uFF28\uFF49\uFF0C\uFF54\uFF48\uFF45\uFF52\uFF45\uFF01", "hi there", "hi,there!"},
        // U+FF07 becomes an apostrophe, which the loose form deletes.
        {"don\uFF07t", "dont", "don't"},
        {"\u201CQuoted\u201D \u2018word\u2019", "quoted word", "\"quoted\" 'word'"},
        {"$5 + well-known_thing", "5 well known thing", "$5 + well-known_thing"},
        {"end\u3002", "end", "end\u3002"},
        {"a\u00A0\u2003b\uFEFFc", "a b c", "a b c"},
        {"?!...", "", "?!..."},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(looseNormalize(c.text), c.loose);
        EXPECT_EQ(strictNormalize(c.text), c.strict);
    }
}

TEST(TextMatch, CopyIgnoresEverythingButLettersAndDigits) {
    EXPECT_TRUE(lettersMatch("Im fine thanks", "I’m fine, thanks."));
    EXPECT_TRUE(lettersMatch("imfinethanks", "I’m fine, thanks."));
    EXPECT_TRUE(lettersMatch("helloworld", "Hello, world!"));
    EXPECT_TRUE(lettersMatch("hello, world", "Hello, world!"));
    EXPECT_FALSE(lettersMatch("helloworl", "Hello, world!"));
    EXPECT_FALSE(lettersMatch("helloworlb", "Hello, world!"));
    EXPECT_TRUE(lettersMatch("room 101", "Room 101."));
    EXPECT_EQ(looseLetters("I’m"), u"im");
}

TEST(TextMatch, DictationDemandsPunctuation) {
    struct Case {
        const char* typed;
        bool matches;
    };
    const char* expected = "I’m fine, thanks.";
    const Case cases[] = {
        {"i'm  fine, thanks.", true},        // straight apostrophe, double space, lower case
        {"I\u2019M FINE, THANKS.  ", true},  // trailing white space does not matter
        {"im fine thanks", false},          {"i'm fine, thanks", false},  // missing final full stop
        {"i'm fine\uFF0C thanks.", true},                                 // full-width comma
        {"i'm fine, thanks\u3002", false},  // ideographic full stop is not "."
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(strictMatch(c.typed, expected), c.matches);
    }
    EXPECT_TRUE(strictMatch("He said \"hi\".", "He said \u201Chi\u201D."));
}

TEST(TextMatch, FoldsOneCharacter) {
    EXPECT_EQ(foldCharacter("A"), "a");
    EXPECT_EQ(foldCharacter("\t"), " ");
    EXPECT_EQ(foldCharacter("\u3000"), " ");
    EXPECT_EQ(foldCharacter("\u2019"), "'");
    EXPECT_EQ(foldCharacter("\u201C"), "\"");
    EXPECT_EQ(foldCharacter("\uFB01"), "fi");  // a ligature folds to two letters
    EXPECT_EQ(foldCharacter("\uFF0C"), ",");
}

TEST(TextMatch, CopyMarksFollowTypedLetters) {
    struct Case {
        const char* typed;
        const char* sentence;
        const char* marks;
    };
    const Case cases[] = {
        {"", "Hi, you", "......."},
        {"imfine", "I’m fine", "c.c.cccc"},
        {"hellp", "Hello!", "ccccx."},
        {"hi there you", "Hi, you", "cc..xxx"},
        // A character stands for all its letters: a ligature for two, "½"
        // for "12", one beyond the BMP for its two UTF-16 units. Typed right,
        // it and the letters after it are right; half typed, it is pending.
        {"fine", "\uFB01ne", "ccc"},
        {"fne", "\uFB01ne", "xx."},
        {"f", "\uFB01ne", "..."},
        {"i ate 12 of it", "I ate \u00BD of it.", "c.ccc.c.cc.cc."},
        {"i ate 1", "I ate \u00BD", "c.ccc.."},
        {"\U00020000b", "\U00020000b", "cc"},
        {"\U00020001b", "\U00020000b", "xc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " / " + c.sentence);
        auto marks = characterMarks(c.typed, c.sentence);
        EXPECT_EQ(statuses(marks), c.marks);
    }
    auto marks = characterMarks("i", "I’m");
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[1].ch, "’");
}

TEST(TextMatch, TypedCharacterMarks) {
    struct Case {
        const char* typed;
        const char* expected;
        const char* marks;
    };
    const Case cases[] = {
        {"", "Hello", ""},
        {" hi", "hi", "xcc"},              // a leading space is wrong
        {"a  b", "a b", "cccc"},           // a second space after a matched space is fine
        {"a b ", "a b", "cccx"},           // space where nothing is expected
        {"ab", "a b", "cx"},               // a letter where a space is expected
        {"hello!!", "hello!", "ccccccx"},  // beyond the end
        {"I\u2019M", "i'm", "ccc"},
        {"a \tb", "a b", "cccc"},
        // A typed character whose fold is several stands for all of them.
        {"\uFB01", "fi", "c"},
        {"\uFB01x", "fix", "cc"},
        {"\uFB01", "fx", "x"},
        {"\u00BD", "1\u20442", "c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " / " + c.expected);
        auto marks = dictationCharacterMarks(c.typed, c.expected);
        EXPECT_EQ(statuses(marks), c.marks);
    }
    auto marks = dictationCharacterMarks("A\u2019", "a'");
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].ch, "A");  // marks carry the character as typed
    EXPECT_EQ(marks[1].ch, "\u2019");
}

TEST(TextMatch, PunctuationOnlySentenceHasNoLetters) {
    EXPECT_TRUE(looseLetters("...!").empty());
    EXPECT_TRUE(lettersMatch(".", "...!"));
    CopyTarget target("…");
    EXPECT_TRUE(target.matches("?"));
    EXPECT_EQ(statuses(target.marks("")), ".");
}

TEST(TextMatch, InvalidUtf8IsReadAsReplacementCharacter) {
    const std::string bad = "ab\xC3";
    auto marks = dictationCharacterMarks(bad, "abc");
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[2].ch, "\uFFFD");
    EXPECT_EQ(marks[2].status, MarkStatus::Incorrect);
}

// Trimming uses the pages' set (U+FEFF yes, U+0085 no) and never cuts into
// bytes that are not well-formed UTF-8.
TEST(WhiteSpace, TrimsThePagesSetAndLeavesBrokenBytes) {
    struct Case {
        std::string_view input;
        std::string_view trimmed;
    };
    const Case cases[] = {
        {"", ""},
        {" \t\r\n", ""},
        {"\xE3\x80\x80px_ak_1\xC2\xA0 ", "px_ak_1"},  // U+3000 … U+00A0
        {"\xEF\xBB\xBF"
         "book_id",
         "book_id"},                         // a byte order mark
        {"a\xE2\x80\xAF\xE2\x80\x8A", "a"},  // U+202F, U+200A
        {"a\xC2\x85", "a\xC2\x85"},          // U+0085 is kept
        {" a b ", "a b"},
        {"x\xE3\x80", "x\xE3\x80"},  // a cut-off U+3000
        {"\x80 x", "\x80 x"},        // a stray continuation byte
        {"\xC0\xA0x", "\xC0\xA0x"},  // an overlong space
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimWhiteSpace(c.input), c.trimmed) << c.input;
    }
}

}  // namespace
}  // namespace praxilune

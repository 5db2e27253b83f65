/*
 * Checks `alignAnswer`, which sets a typed answer word by word against the expected sentence. Each
 * word comes out as same, missing, extra or wrong, wrong words carry per-letter marks on both
 * sides, and the three kinds are counted. Two helpers print an alignment as short strings, so each
 * table row states its whole expected result on one line. Further tests cover a near-limit
 * sentence, an answer much longer than its sentence, and the JSON form.
 */
#include "praxilune/engine/answer_alignment.hpp"

#include <gtest/gtest.h>

#include <string>

namespace praxilune {
namespace {

// The alignment written compactly: "=word" same, "-word" missing, "+word"
// extra, "~expected/given" wrong, separated by spaces.
std::string columns(const AnswerAlignment& a) {
    std::string out;
    for (const AlignedWord& w : a.words) {
        if (!out.empty()) {
            out += ' ';
        }
        // Same words print the given spelling, so an answer's capitals or full-width letters show
        // in the expected column text.
        switch (w.fit) {
            case WordFit::Same:
                out += "=" + w.given;
                break;
            case WordFit::Missing:
                out += "-" + w.expected;
                break;
            case WordFit::Extra:
                out += "+" + w.given;
                break;
            case WordFit::Wrong:
                out += "~" + w.expected + "/" + w.given;
                break;
        }
    }
    return out;
}

// The letter marks of the wrong words: 'c' right, 'x' wrong, one group per
// wrong word ("expected|given"), groups separated by spaces.
std::string letters(const AnswerAlignment& a) {
    std::string out;
    for (const AlignedWord& w : a.words) {
        if (w.fit != WordFit::Wrong) {
            // Every word that is not wrong is checked here to carry no marks at all.
            EXPECT_TRUE(w.expectedMarks.empty() && w.givenMarks.empty()) << w.expected;
            continue;
        }
        if (!out.empty()) {
            out += ' ';
        }
        for (const CharacterMark& m : w.expectedMarks) {
            // Any status other than Correct prints 'x', so a Pending mark would also read as
            // wrong.
            out += m.status == MarkStatus::Correct ? 'c' : 'x';
        }
        out += '|';
        for (const CharacterMark& m : w.givenMarks) {
            out += m.status == MarkStatus::Correct ? 'c' : 'x';
        }
    }
    return out;
}

TEST(AnswerAlignment, SetsTheAnswerWordByWordAgainstTheSentence) {
    struct Case {
        const char* name;
        const char* expected;
        const char* given;
        const char* columns;
        const char* letters;
        int wrong, missing, extra;
    };
    // In "wrong letters", "apples." against "appels." marks the two swapped letters on both sides.
    // "cat" against "dog" shares nothing, so it comes out as one missing and one extra word rather
    // than one wrong word. In "words run together", "Iam" is the wrong spelling of "am" with its
    // leading 'I' marked wrong, and "I" is missing. A tab and a wide space count as white space
    // too.
    const Case cases[] = {
        {"right", "My name is Lily.", "my name is lily.", "=my =name =is =lily.", "", 0, 0, 0},
        {"missing word", "My name is Lily.", "My is Lily.", "=My -name =is =Lily.", "", 0, 1, 0},
        {"extra word", "I like tea.", "I really like tea.", "=I +really =like =tea.", "", 0, 0, 1},
        {"wrong letters", "I like apples.", "I lika appels.", "=I ~like/lika ~apples./appels.",
         "cccx|cccx cccxxcc|cccxxcc", 2, 0, 0},
        {"a letter missing inside", "Where is the station?", "Where is the staton?",
         "=Where =is =the ~station?/staton?", "ccccxccc|ccccccc", 1, 0, 0},
        {"a letter too many", "See you soon.", "See you sooon.", "=See =you ~soon./sooon.",
         "ccccc|cxcccc", 1, 0, 0},
        {"punctuation missing from a word", "Thank you.", "Thank you", "=Thank ~you./you",
         "cccx|ccc", 1, 0, 0},
        {"an unrelated word is missing and extra", "The cat sleeps.", "The dog sleeps.",
         "=The -cat +dog =sleeps.", "", 0, 1, 1},
        {"a one-letter word typed wrong", "I am here.", "A am here.", "~I/A =am =here.", "x|x", 1,
         0, 0},
        {"empty answer", "Good morning!", "", "-Good -morning!", "", 0, 2, 0},
        {"white space only", "Good morning!", " \t\u3000 ", "-Good -morning!", "", 0, 2, 0},
        {"punctuation only, right", "?!...", "?!...", "=?!...", "", 0, 0, 0},
        {"punctuation only, wrong", "...", "..?", "~.../..?", "ccx|ccx", 1, 0, 0},
        {"punctuation only, nothing typed", "?!", "", "-?!", "", 0, 1, 0},
        {"full width and capitals are not wrong", "Hello, world.",
         "\uFF28\uFF25\uFF2C\uFF2C\uFF2F\uFF0C WORLD.",
         "=\uFF28\uFF25\uFF2C\uFF2C\uFF2F\uFF0C =WORLD.", "", 0, 0, 0},
        {"words run together", "I am fine.", "Iam fine.", "-I ~am/Iam =fine.", "cc|xcc", 1, 1, 0},
        {"an answer and no sentence", "", "hello", "+hello", "", 0, 0, 1},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message.
        SCOPED_TRACE(c.name);
        const AnswerAlignment a = alignAnswer(c.expected, c.given);
        EXPECT_EQ(columns(a), c.columns);
        EXPECT_EQ(letters(a), c.letters);
        EXPECT_EQ(a.wrongWords, c.wrong);
        EXPECT_EQ(a.missingWords, c.missing);
        EXPECT_EQ(a.extraWords, c.extra);
    }
}

// A sentence as long as a course file allows (2,000 characters), answered
// with one word dropped, one changed and one added in the middle: the
// three are found where they are and everything else is the same.
TEST(AnswerAlignment, FindsTheEditsInAVeryLongSentence) {
    std::string expected;
    std::string given;
    int n = 0;
    // Builds "word0 word1 …" just under 2,000 characters. Word 50 is left out, word 120 is
    // misspelt, and " again" follows word 200.
    while (expected.size() < 1990) {
        const std::string word = "word" + std::to_string(n);
        expected += (expected.empty() ? "" : " ") + word;
        std::string typed = word;
        if (n == 50) {
            typed.clear();  // dropped
        } else if (n == 120) {
            typed = "wrod" + std::to_string(n);
        } else if (n == 200) {
            typed = word + " again";
        }
        if (!typed.empty()) {
            given += (given.empty() ? "" : " ") + typed;
        }
        ++n;
    }
    ASSERT_LE(expected.size(), 2000u);
    const AnswerAlignment a = alignAnswer(expected, given);
    EXPECT_EQ(a.missingWords, 1);
    EXPECT_EQ(a.wrongWords, 1);
    EXPECT_EQ(a.extraWords, 1);
    // One entry per expected word plus the one extra. The missing word keeps its entry, so indexes
    // follow the expected words up to 200, and the extra word sits at 201.
    ASSERT_EQ(a.words.size(), static_cast<std::size_t>(n) + 1);
    EXPECT_EQ(a.words[50].fit, WordFit::Missing);
    EXPECT_EQ(a.words[50].expected, "word50");
    EXPECT_EQ(a.words[120].fit, WordFit::Wrong);
    EXPECT_EQ(a.words[120].given, "wrod120");
    EXPECT_EQ(a.words[201].fit, WordFit::Extra);
    EXPECT_EQ(a.words[201].given, "again");
}

// An answer far longer than its sentence (a paste) is compared only within
// reach; the words beyond it are extra, in order, and none is lost.
TEST(AnswerAlignment, AnAnswerBeyondReachEndsInExtraWords) {
    std::string expected;
    // 999 words "a" answered correctly, followed by 3,000 extra "b" words, gives 3,999 entries.
    // The last one being "b" shows that the order is kept.
    for (int i = 0; i < 999; ++i) {
        expected += "a ";
    }
    std::string given = expected;
    for (int i = 0; i < 3000; ++i) {
        given += "b ";
    }
    const AnswerAlignment a = alignAnswer(expected, given);
    ASSERT_EQ(a.words.size(), 3999u);
    EXPECT_EQ(a.missingWords + a.wrongWords, 0);
    EXPECT_EQ(a.extraWords, 3000);
    EXPECT_EQ(a.words.back().given, "b");
}

TEST(AnswerAlignment, JsonFormCarriesMarksOfWrongWordsOnly) {
    // "tea" is missing, and "lika" is wrong against "like". Its fourth given mark, the 'a', is
    // incorrect, while the same word and the missing word carry no mark keys at all.
    const Json j = alignAnswer("I like tea", "I lika");
    EXPECT_EQ(j.at("words").size(), 3u);
    EXPECT_EQ(j["words"][0], (Json{{"fit", "same"}, {"expected", "I"}, {"given", "I"}}));
    EXPECT_EQ(j["words"][1]["fit"], "wrong");
    EXPECT_EQ(j["words"][1]["givenMarks"][3], (Json{{"char", "a"}, {"status", "incorrect"}}));
    EXPECT_EQ(j["words"][2], (Json{{"fit", "missing"}, {"expected", "tea"}, {"given", ""}}));
    EXPECT_EQ(j["missingWords"], 1);
    EXPECT_EQ(j["wrongWords"], 1);
}

}  // namespace
}  // namespace praxilune

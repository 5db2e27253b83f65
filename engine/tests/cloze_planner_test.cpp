/*
 * Checks the cloze planner's UTF-16 FNV-1a hash, its mulberry32 generator and the plans it builds
 * from a sentence and a seed string. Two helpers read each plan: one lists the blanks' expected
 * words, and one rebuilds the sentence with each blank's word in brackets, so a whole plan can be
 * compared with one string. The worked examples pin exact words for two seeds. The other cases
 * bound only how many blanks appear and which words may be chosen, across five seeds each.
 */
#include "praxilune/engine/cloze_planner.hpp"

#include <gtest/gtest.h>

namespace praxilune {
namespace {

// Keeps the order of plan.blanks, which the worked example shows to be sentence order.
std::vector<std::string> blankWords(const ClozePlan& plan) {
    std::vector<std::string> out;
    for (const auto& b : plan.blanks) {
        out.push_back(b.expected);
    }
    return out;
}

// A readable picture of the segments: blanks in brackets.
std::string picture(const ClozePlan& plan) {
    // A blank segment carries no text of its own; it points through blankIndex into plan.blanks,
    // so the bracketed word comes from there.
    std::string out;
    for (const auto& s : plan.segments) {
        out += s.isBlank ? "[" + plan.blanks[static_cast<std::size_t>(s.blankIndex)].expected + "]"
                         : s.text;
    }
    return out;
}

TEST(ClozePlanner, HashesUtf16CodeUnits) {
    // Each ASCII character is one UTF-16 code unit below 0x100, so this matches plain byte-wise
    // FNV-1a.
    EXPECT_EQ(fnv1a32("abc"), 0x1A47E90Bu);
    // With no code units folded in, the result is the FNV-1a 32-bit offset basis unchanged.
    EXPECT_EQ(fnv1a32(""), 2166136261u);
    // A code unit above 0xFF is XORed in whole, not byte by byte.
    std::uint32_t h = 2166136261u;
    // One round of XOR then multiply by the FNV prime, applied to the single code unit U+4F60.
    h ^= 0x4F60u;
    h *= 16777619u;
    // The UTF-8 input must be decoded to the code unit 0x4F60 first, so both overloads agree.
    EXPECT_EQ(fnv1a32("\u4F60"), h);
    EXPECT_EQ(fnv1a32(std::u16string_view(u"\u4F60")), h);
}

TEST(ClozePlanner, Mulberry32GivesTheKnownSequence) {
    // First outputs of mulberry32 for seed 0, worked out by hand from the
    // generator's definition.
    Mulberry32 random(0);
    EXPECT_DOUBLE_EQ(random.next(), 0.26642920868471265);
    EXPECT_DOUBLE_EQ(random.next(), 0.0003297457005828619);
    // A new instance with the same seed restarts the sequence, so the state belongs to each
    // instance.
    Mulberry32 again(0);
    EXPECT_DOUBLE_EQ(again.next(), 0.26642920868471265);
}

TEST(ClozePlanner, WorkedExamplesComeOutExactly) {
    const char* fox = "The quick brown fox jumps over the lazy dog.";
    ClozePlan first = planCloze(fox, "beginner-1-1:1");
    EXPECT_EQ(blankWords(first), (std::vector<std::string>{"The", "over", "lazy"}));
    EXPECT_EQ(picture(first), "[The] quick brown fox jumps [over] the [lazy] dog.");
    // Blank, text, blank, text, blank, text: the leading word is a blank, so no empty text segment
    // comes before it.
    ASSERT_EQ(first.segments.size(), 6u);
    EXPECT_EQ(first.segments[1].text, " quick brown fox jumps ");
    EXPECT_EQ(first.segments[5].text, " dog.");
    EXPECT_EQ(first.activeIndex, 0);

    // Changing only the seed's suffix moves every blank.
    ClozePlan second = planCloze(fox, "beginner-1-1:2");
    EXPECT_EQ(blankWords(second), (std::vector<std::string>{"quick", "jumps", "dog"}));
}

TEST(ClozePlanner, ChoosesCandidatesAndCounts) {
    struct Case {
        const char* text;
        std::size_t blanks;
        std::vector<std::string> allowed;
    };
    const Case cases[] = {
        // I'm counts as one word of three; three candidates give two blanks.
        {"I'm fine, thanks.", 2, {"I'm", "fine", "thanks"}},
        {"I\u2019m fine, thanks.", 2, {"I\u2019m", "fine", "thanks"}},
        // No word of three letters: both two-letter words are candidates.
        {"Go on.", 1, {"Go", "on"}},
        {"A b.", 1, {"A", "b"}},
        // Hyphens and digits end words; accented letters are not ASCII.
        {"well-known 4you caf\u00E9", 2, {"well", "known", "you", "caf"}},
        {"one two three four five six seven",
         3,
         {"one", "two", "three", "four", "five", "six", "seven"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (int attempt = 0; attempt < 5; ++attempt) {
            ClozePlan plan = planCloze(c.text, "s:" + std::to_string(attempt));
            // The counts grow with the candidate pool: two candidates give one blank, three give
            // two, seven give three.
            ASSERT_EQ(plan.blanks.size(), c.blanks);
            for (const auto& b : plan.blanks) {
                EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), b.expected),
                          c.allowed.end())
                    << b.expected;
            }
        }
    }
}

TEST(ClozePlanner, SentenceWithoutWordsIsOneBlank) {
    // No ASCII letters at all, so the whole sentence becomes one blank.
    ClozePlan plan = planCloze("2024 \u4F60\u597D", "x:1");
    ASSERT_EQ(plan.blanks.size(), 1u);
    EXPECT_EQ(plan.blanks[0].expected, "2024 \u4F60\u597D");
    // Seven is four digits, a space and two ideographs, counted as characters; in UTF-8 the text
    // is 11 bytes.
    EXPECT_EQ(plan.blanks[0].placeholderLength, 7);
    ASSERT_EQ(plan.segments.size(), 1u);
    EXPECT_TRUE(plan.segments[0].isBlank);

    // One character would give 1, but the placeholder length is raised to the minimum of 2.
    EXPECT_EQ(planCloze("7", "x:1").blanks[0].placeholderLength, 2);
}

TEST(ClozePlanner, PlaceholderIsAtLeastTwo) {
    // Both words are one letter long, so both are candidates and only one is chosen; the length is
    // still raised to 2.
    ClozePlan plan = planCloze("I a", "k:1");
    ASSERT_EQ(plan.blanks.size(), 1u);
    EXPECT_EQ(plan.blanks[0].placeholderLength, 2);
}

}  // namespace
}  // namespace praxilune

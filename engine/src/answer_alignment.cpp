/*
 * Aligns a typed answer with the expected sentence word by word, so each word comes out as same,
 * wrong, missing or extra. `splitWords` cuts both texts into words, and `alignAnswer` fills a
 * word-level edit-distance table and walks it back to build the columns in reading order. Words
 * whose folds are equal cost nothing, words that `resembles` accepts cost one, and any other pair
 * is never matched, so it becomes one missing word and one extra word. For each wrong pair,
 * `letterDistance` repeats the edit distance over characters to mark the letters that differ.
 */
#include "praxilune/engine/answer_alignment.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "praxilune/engine/text_match.hpp"
#include "unicode_text.hpp"

namespace praxilune {

namespace {

// `text` keeps the characters as written, for display; `folded`, the concatenated folds, decides
// whether two words are the same.
struct Word {
    std::string text;
    std::vector<std::string> chars;  // as written
    std::vector<std::string> folds;  // each as the strict comparison folds it
    std::string folded;
};

std::vector<Word> splitWords(std::string_view text) {
    std::vector<Word> words;
    Word current;
    auto flush = [&] {
        if (!current.chars.empty()) {
            words.push_back(std::move(current));
            current = Word{};
        }
    };
    // Only characters that fold to exactly one space separate words, so punctuation stays part of
    // its word. Runs of white space and white space at either end produce no empty words, and an
    // empty text gives no words.
    forEachUtf8Char(text, [&](std::string_view ch) {
        std::string fold = foldCharacter(ch);
        if (fold == " ") {
            flush();
            return;
        }
        current.text += ch;
        current.chars.emplace_back(ch);
        current.folded += fold;
        current.folds.push_back(std::move(fold));
    });
    flush();
    return words;
}

// Levenshtein over the folded characters; with `marks`, also which
// characters of each side took part in an edit.
int letterDistance(const Word& a, const Word& b, AlignedWord* marks = nullptr) {
    const std::size_t n = a.folds.size();
    const std::size_t m = b.folds.size();
    std::vector<int> d((n + 1) * (m + 1));
    auto at = [&](std::size_t i, std::size_t j) -> int& { return d[i * (m + 1) + j]; };
    for (std::size_t i = 0; i <= n; ++i) {
        at(i, 0) = static_cast<int>(i);
    }
    for (std::size_t j = 0; j <= m; ++j) {
        at(0, j) = static_cast<int>(j);
    }
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            const int change = a.folds[i - 1] == b.folds[j - 1] ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j - 1) + change, at(i - 1, j) + 1, at(i, j - 1) + 1});
        }
    }
    if (marks != nullptr) {
        // Everything starts as correct; the walk below marks only the characters that take part in
        // an edit.
        marks->expectedMarks.assign(n, {});
        marks->givenMarks.assign(m, {});
        for (std::size_t i = 0; i < n; ++i) {
            marks->expectedMarks[i] = {a.chars[i], MarkStatus::Correct};
        }
        for (std::size_t j = 0; j < m; ++j) {
            marks->givenMarks[j] = {b.chars[j], MarkStatus::Correct};
        }
        std::size_t i = n;
        std::size_t j = m;
        // The walk tries a diagonal step (match or substitution) first, then a deletion, then an
        // insertion. For "cat" against "cut" it marks only the "a" and the "u".
        while (i > 0 || j > 0) {
            if (i > 0 && j > 0) {
                const int change = a.folds[i - 1] == b.folds[j - 1] ? 0 : 1;
                if (at(i, j) == at(i - 1, j - 1) + change) {
                    if (change != 0) {
                        marks->expectedMarks[i - 1].status = MarkStatus::Incorrect;
                        marks->givenMarks[j - 1].status = MarkStatus::Incorrect;
                    }
                    --i;
                    --j;
                    continue;
                }
            }
            if (i > 0 && at(i, j) == at(i - 1, j) + 1) {
                // When `i` is 0 the first branch cannot hold, so this branch runs only with `j >
                // 0`.
                marks->expectedMarks[i - 1].status = MarkStatus::Incorrect;  // missing
                --i;
            } else {
                marks->givenMarks[j - 1].status = MarkStatus::Incorrect;  // one too many
                --j;
            }
        }
    }
    return at(n, m);
}

// A wrong word still resembles the expected one: at most about half of the
// longer one's letters are edits ("I" for "a" is a wrong word, "dog" for
// "cat" is not).
bool resembles(const Word& a, const Word& b) {
    const std::size_t longer = std::max(a.folds.size(), b.folds.size());
    const std::size_t shorter = std::min(a.folds.size(), b.folds.size());
    // Words of very different length are rejected before the distance table is built. For "a"
    // against "apple": 2·4 = 8 > 5+1.
    if (2 * (longer - shorter) > longer + 1) {
        return false;  // the length alone differs too much
    }
    // For "I" against "a": 2·1 ≤ 2, so they resemble. For "dog" against "cat": 2·3 = 6 > 4, so
    // they do not.
    return 2 * static_cast<std::size_t>(letterDistance(a, b)) <= longer + 1;
}

AlignedWord column(WordFit fit, const Word* expected, const Word* given) {
    AlignedWord w;
    w.fit = fit;
    if (expected != nullptr) {
        w.expected = expected->text;
    }
    if (given != nullptr) {
        w.given = given->text;
    }
    // Letter marks are computed only for a wrong pair; a wrong column always has both words.
    if (fit == WordFit::Wrong) {
        letterDistance(*expected, *given, &w);
    }
    return w;
}

}  // namespace

std::string_view wordFitName(WordFit fit) {
    switch (fit) {
        case WordFit::Same:
            return "same";
        case WordFit::Wrong:
            return "wrong";
        case WordFit::Missing:
            return "missing";
        case WordFit::Extra:
            return "extra";
    }
    // Reached only for a value outside the enumeration.
    return "same";
}

AnswerAlignment alignAnswer(std::string_view expectedText, std::string_view givenText) {
    const std::vector<Word> expected = splitWords(expectedText);
    const std::vector<Word> allGiven = splitWords(givenText);
    const std::size_t n = expected.size();
    // The words beyond the comparison's reach are extra, in order, at the end.
    const std::size_t reach = kMaxAlignedWordPairs / (n + 1);
    const std::size_t m = std::min(allGiven.size(), reach > 0 ? reach - 1 : 0);

    // A quarter of the `int` maximum, so that adding a few edit costs to it cannot overflow.
    // Replacing a differing pair by a deletion and an insertion always costs less.
    constexpr int kNever = std::numeric_limits<int>::max() / 4;
    // 0: unknown, 1: same, 2: resembles, 3: differs.
    std::vector<std::uint8_t> kinds(n * m, 0);
    // Word comparisons are cached and run lazily, so `resembles` runs at most once per pair, and
    // only for the pairs that the table or the walk reaches.
    auto kind = [&](std::size_t i, std::size_t j) {
        std::uint8_t& k = kinds[i * m + j];
        if (k == 0) {
            k = expected[i].folded == allGiven[j].folded ? 1
                : resembles(expected[i], allGiven[j])    ? 2
                                                         : 3;
        }
        return k;
    };
    std::vector<int> d((n + 1) * (m + 1));
    auto at = [&](std::size_t i, std::size_t j) -> int& { return d[i * (m + 1) + j]; };
    auto pairCost = [&](std::size_t i, std::size_t j) {
        const std::uint8_t k = kind(i, j);
        return k == 1 ? 0 : k == 2 ? 1 : kNever;
    };
    for (std::size_t i = 0; i <= n; ++i) {
        at(i, 0) = static_cast<int>(i);
    }
    for (std::size_t j = 0; j <= m; ++j) {
        at(0, j) = static_cast<int>(j);
    }
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= m; ++j) {
            at(i, j) = std::min(
                {at(i - 1, j - 1) + pairCost(i - 1, j - 1), at(i - 1, j) + 1, at(i, j - 1) + 1});
        }
    }

    AnswerAlignment out;
    std::vector<AlignedWord> reversed;
    std::size_t i = n;
    std::size_t j = m;
    while (i > 0 || j > 0) {
        // The walk re-checks which step produced each cell, in the same order as the table's
        // minimum. Ties therefore favour pairing words over treating them as missing or extra.
        if (i > 0 && j > 0 && at(i, j) == at(i - 1, j - 1) + pairCost(i - 1, j - 1)) {
            const bool same = kind(i - 1, j - 1) == 1;
            reversed.push_back(
                column(same ? WordFit::Same : WordFit::Wrong, &expected[i - 1], &allGiven[j - 1]));
            --i;
            --j;
        } else if (j > 0 && at(i, j) == at(i, j - 1) + 1) {
            // Walking backwards, so an extra word found first is drawn after
            // the missing one it stands beside ("-cat +dog").
            reversed.push_back(column(WordFit::Extra, nullptr, &allGiven[j - 1]));
            --j;
        } else {
            reversed.push_back(column(WordFit::Missing, &expected[i - 1], nullptr));
            --i;
        }
    }
    out.words.assign(reversed.rbegin(), reversed.rend());
    // Given words past `m` never entered the table; they are appended as extra in their typed
    // order.
    for (std::size_t k = m; k < allGiven.size(); ++k) {
        out.words.push_back(column(WordFit::Extra, nullptr, &allGiven[k]));
    }
    for (const AlignedWord& w : out.words) {
        out.wrongWords += w.fit == WordFit::Wrong ? 1 : 0;
        out.missingWords += w.fit == WordFit::Missing ? 1 : 0;
        out.extraWords += w.fit == WordFit::Extra ? 1 : 0;
    }
    return out;
}

void to_json(Json& j, const AlignedWord& w) {
    j = Json{{"fit", wordFitName(w.fit)}, {"expected", w.expected}, {"given", w.given}};
    // The character marks are written only for wrong words, the only ones that carry them.
    if (w.fit == WordFit::Wrong) {
        j["expectedMarks"] = w.expectedMarks;
        j["givenMarks"] = w.givenMarks;
    }
}

void to_json(Json& j, const AnswerAlignment& a) {
    j = Json{{"words", a.words},
             {"wrongWords", a.wrongWords},
             {"missingWords", a.missingWords},
             {"extraWords", a.extraWords}};
}

}  // namespace praxilune

// The look at a miss: the correct sentence set word by word against the
// learner's answer, so the bar can show which words are missing, which are
// extra and which are wrong, and inside a wrong word which letters.
//
// Words are the runs between white space (the fixed set of
// white_space.hpp); punctuation belongs to the word it touches, so "name."
// typed as "name" is a wrong word whose "." is missing. Words and letters
// are compared as the strict comparison folds them (`foldCharacter`: NFKC,
// lower case, curly quotes straight), so a capital or a full-width letter
// is never called wrong here when the dictation would accept it.
//
// The words are aligned by the least number of edits (a missing word, an
// extra word, or a wrong word that still resembles the expected one: at
// most about half of its letters differ); two words that share almost
// nothing are a missing word and an extra word, not one wrong word. Pure
// and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "praxilune/engine/records.hpp"

namespace praxilune {

enum class WordFit { Same, Wrong, Missing, Extra };
std::string_view wordFitName(WordFit fit);  // "same", "wrong", "missing", "extra"

// One column of the alignment: the expected word over the given one.
struct AlignedWord {
    WordFit fit = WordFit::Same;
    std::string expected;  // "" for an extra word
    std::string given;     // "" for a missing word
    // Only for a wrong word: one mark per character. In `expectedMarks` a
    // character is incorrect when the answer has another one there or none;
    // in `givenMarks` when it is not the expected one or is one too many.
    std::vector<CharacterMark> expectedMarks;
    std::vector<CharacterMark> givenMarks;
    bool operator==(const AlignedWord&) const = default;
};

struct AnswerAlignment {
    std::vector<AlignedWord> words;  // in the order of both texts
    int wrongWords = 0;
    int missingWords = 0;
    int extraWords = 0;
    bool operator==(const AnswerAlignment&) const = default;
};

// At most this many cells of word pairs are compared. An answer far longer
// than its sentence (a paste) has its words beyond that reach counted as
// extra, so a look at a miss never costs more than a few milliseconds.
inline constexpr std::size_t kMaxAlignedWordPairs = 1'000'000;

AnswerAlignment alignAnswer(std::string_view expected, std::string_view given);

void to_json(Json& j, const AlignedWord& w);
void to_json(Json& j, const AnswerAlignment& a);

}  // namespace praxilune

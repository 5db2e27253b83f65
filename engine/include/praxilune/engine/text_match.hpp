// How typed text is compared with the expected sentence, and how typed
// characters are coloured while the learner types.
//
// Two comparisons exist: a lenient one for the copy stage that looks only at
// letters and digits (`lettersMatch`), and a strict one for dictation and the
// cloze blanks that also demands the punctuation (`strictMatch`). Both fold
// compatibility forms (NFKC: full-width letters, digits and punctuation typed
// by a Chinese input method become their ordinary forms) and case.
//
// Texts are UTF-8. "White space" is a fixed set (the one regular expressions
// use: tab, LF, VT, FF, CR, space, U+00A0, U+1680, U+2000-U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000, U+FEFF), not ICU's notion of it.
// Punctuation and symbols are the Unicode general categories P and S.
// Lower-casing uses the root locale, so results never depend on the user's
// locale. Invalid UTF-8 is read as U+FFFD. All functions are pure and
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/engine/records.hpp"

namespace praxilune {

// NFKC, lower case, U+2019 and U+0027 deleted, every punctuation or symbol
// character replaced by a space, white-space runs collapsed to one space,
// trimmed.
std::string looseNormalize(std::string_view text);

// `looseNormalize` without any white space, as UTF-16 code units: the letters,
// digits and marks the copy stage compares.
std::u16string looseLetters(std::string_view text);

bool lettersMatch(std::string_view typed, std::string_view expected);

// NFKC, lower case, curly single quotes to U+0027, curly double quotes to
// U+0022, white-space runs collapsed to one space, trimmed. Punctuation stays.
std::string strictNormalize(std::string_view text);

bool strictMatch(std::string_view typed, std::string_view expected);

// A miss made only of full-width punctuation that the strict comparison does
// not fold: the ideographic full stop and comma a Chinese input method types
// for "." and "," (U+3002, U+FF61, U+3001, U+FF64). When `typed` does not
// match `expected` but would with each of those in its ASCII form, gives the
// first of them and that form; otherwise nothing. The comparison itself is
// unchanged: this only says why the answer missed.
struct PunctuationSlip {
    std::string typed;  // "。"
    std::string ascii;  // "."
    bool operator==(const PunctuationSlip&) const = default;
};
std::optional<PunctuationSlip> fullWidthPunctuationSlip(std::string_view typed,
                                                        std::string_view expected);

// One character folded as `strictNormalize` would, except that every white
// space character becomes one space and nothing is collapsed or trimmed. May
// be longer than one character (NFKC of a ligature).
std::string foldCharacter(std::string_view character);

// The copy stage's marks: one per character of `sentence`. A character
// stands for its own loose letters, in order (one for most, several for "½"
// or a ligature, two UTF-16 units for a character beyond the BMP): right
// when the typed letters there are all of them, wrong when one differs,
// pending while not all are typed; a character without letters stays
// pending.
std::vector<CharacterMark> characterMarks(std::string_view typed, std::string_view sentence);

// Marks of the typed characters against an expected text that is not shown
// (dictation, a cloze blank): one per typed character, which stands for the
// characters of its fold (several for "ﬁ" or "½"), right when they all are
// the expected ones there.
std::vector<CharacterMark> dictationCharacterMarks(std::string_view typed,
                                                   std::string_view expected);

// A sentence prepared once for the copy stage, so that each keystroke only
// folds the typed text.
class CopyTarget {
  public:
    explicit CopyTarget(std::string_view sentence);

    bool matches(std::string_view typed) const;
    std::vector<CharacterMark> marks(std::string_view typed) const;

  private:
    struct Char {
        std::string text;        // the character as UTF-8
        std::u16string letters;  // its loose letters: none, one, or more ("½" is "12")
    };
    std::vector<Char> chars_;
    std::u16string letters_;
};

// An expected text prepared once for the strict comparison and the typed
// character marks.
class StrictTarget {
  public:
    explicit StrictTarget(std::string_view expected);

    bool matches(std::string_view typed) const;
    std::vector<CharacterMark> marks(std::string_view typed) const;

  private:
    std::u16string normalized_;
    std::vector<std::u16string> chars_;  // code points of `normalized_`
};

}  // namespace praxilune

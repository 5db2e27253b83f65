/*
 * Compares typed text with an expected sentence under two folds and marks each character as right,
 * wrong or not yet reached. Both folds start with NFKC and root-locale lower case. The loose fold
 * drops apostrophes and treats white space, punctuation and symbols as separators, or drops them
 * altogether for the letters-only form. The strict fold keeps punctuation, straightens curly
 * quotes and collapses white space. `CopyTarget` and `StrictTarget` fold the expected text once in
 * their constructors and then mark each typed text against it: the copy stage uses the loose
 * letters, dictation the strict code points.
 */
#include "praxilune/engine/text_match.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <stdexcept>
#include <utility>

#include "unicode_text.hpp"

namespace praxilune {

namespace {

// Curly quotes: the strict forms map them to straight ones, and the loose form also drops the
// right single quote as an apostrophe.
constexpr char16_t kLeftSingleQuote = 0x2018;
constexpr char16_t kRightSingleQuote = 0x2019;
constexpr char16_t kLeftDoubleQuote = 0x201C;
constexpr char16_t kRightDoubleQuote = 0x201D;

// True for any Unicode general category in the Punctuation (P*) or Symbol (S*) groups, e.g. '.',
// ',', '$' or '+'; the loose form treats these like white space.
bool isPunctuationOrSymbol(UChar32 c) {
    return (U_GET_GC_MASK(c) & (U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// Both the loose and the strict forms end with "collapse white-space runs to
// one space and trim"; this appends one code point with that rule applied, so
// each form is built in a single pass.
class CollapsingWriter {
  public:
    explicit CollapsingWriter(std::u16string& out) : out_(out) {}

    // Only records the request, so repeated calls collapse to one space. A space at the very start
    // is ignored because `out_` is empty. A space at the end is never written, because only `put`
    // flushes it.
    void space() { pendingSpace_ = !out_.empty(); }

    void put(UChar32 c) {
        if (pendingSpace_) {
            out_.push_back(u' ');
            pendingSpace_ = false;
        }
        appendCodePoint(out_, c);
    }

  private:
    std::u16string& out_;
    bool pendingSpace_ = false;
};

// Example: "Don't   stop, Lily!" folds to "dont stop lily" with `keepSpaces`, or to "dontstoplily"
// without it. The apostrophe vanishes, the three spaces and the ", " each become one space, and
// the trailing "!" leaves a pending space that is never written.
std::u16string looseForm(std::string_view text, bool keepSpaces) {
    const std::u16string folded = nfkcLower(text);
    std::u16string out;
    out.reserve(folded.size());
    CollapsingWriter writer(out);
    forEachCodePoint(folded, [&](UChar32 c) {
        // Apostrophes are removed rather than spaced, so a contraction stays one word.
        if (c == kRightSingleQuote || c == u'\'') {
            return;
        }
        if (isWhiteSpace(c) || isPunctuationOrSymbol(c)) {
            if (keepSpaces) {
                writer.space();
            }
            return;
        }
        writer.put(c);
    });
    return out;
}

UChar32 strictQuote(UChar32 c) {
    if (c == kLeftSingleQuote || c == kRightSingleQuote) {
        return u'\'';
    }
    if (c == kLeftDoubleQuote || c == kRightDoubleQuote) {
        return u'"';
    }
    return c;
}

// Keeps punctuation and letters, changing only quotes and white space. Example: "  Yes,\tI  do. "
// becomes "yes, i do.", with the leading spaces dropped, the tab and the double space each made
// one space, and the trailing space trimmed.
std::u16string strictForm(std::string_view text) {
    const std::u16string folded = nfkcLower(text);
    std::u16string out;
    out.reserve(folded.size());
    CollapsingWriter writer(out);
    forEachCodePoint(folded, [&](UChar32 c) {
        if (isWhiteSpace(c)) {
            writer.space();
        } else {
            writer.put(strictQuote(c));
        }
    });
    return out;
}

// Folds one character without collapsing or trimming, so a lone white-space character folds to
// exactly " ", which `StrictTarget::marks` tests for. The NFKC result can hold several code
// points, so callers walk it code point by code point.
std::u16string foldForm(std::string_view character) {
    const std::u16string folded = nfkcLower(character);
    std::u16string out;
    out.reserve(folded.size());
    forEachCodePoint(folded, [&](UChar32 c) {
        appendCodePoint(out, isWhiteSpace(c) ? UChar32{u' '} : strictQuote(c));
    });
    return out;
}

}  // namespace

// --- free functions ---------------------------------------------------------

std::string looseNormalize(std::string_view text) {
    return toUtf8(looseForm(text, true));
}

std::u16string looseLetters(std::string_view text) {
    return looseForm(text, false);
}

// Spaces and punctuation are ignored entirely, so "Go, home" matches "go home." and so does
// "Gohome".
bool lettersMatch(std::string_view typed, std::string_view expected) {
    return looseLetters(typed) == looseLetters(expected);
}

std::string strictNormalize(std::string_view text) {
    return toUtf8(strictForm(text));
}

bool strictMatch(std::string_view typed, std::string_view expected) {
    return strictForm(typed) == strictForm(expected);
}

std::optional<PunctuationSlip> fullWidthPunctuationSlip(std::string_view typed,
                                                        std::string_view expected) {
    static constexpr std::pair<std::string_view, std::string_view> kAsciiForms[] = {
        {"\u3002", "."}, {"\uFF61", "."}, {"\u3001", ","}, {"\uFF64", ","}};
    std::optional<PunctuationSlip> first;
    std::string replaced;
    replaced.reserve(typed.size());
    forEachUtf8Char(typed, [&](std::string_view ch) {
        for (const auto& [wide, ascii] : kAsciiForms) {
            if (ch == wide) {
                // Only the first occurrence is reported; later ones are still replaced.
                if (!first) {
                    first = PunctuationSlip{std::string(wide), std::string(ascii)};
                }
                replaced += ascii;
                return;
            }
        }
        replaced += ch;
    });
    // No slip when nothing was replaced, when the replacement still does not match, or when the
    // typed text already matches as it is.
    if (!first || !strictMatch(replaced, expected) || strictMatch(typed, expected)) {
        return std::nullopt;
    }
    return first;
}

std::string foldCharacter(std::string_view character) {
    return toUtf8(foldForm(character));
}

// Builds a fresh target on each call; keeping a `CopyTarget` avoids refolding the sentence for
// each keystroke.
std::vector<CharacterMark> characterMarks(std::string_view typed, std::string_view sentence) {
    return CopyTarget(sentence).marks(typed);
}

std::vector<CharacterMark> dictationCharacterMarks(std::string_view typed,
                                                   std::string_view expected) {
    return StrictTarget(expected).marks(typed);
}

// --- copy stage -------------------------------------------------------------

CopyTarget::CopyTarget(std::string_view sentence) : letters_(looseLetters(sentence)) {
    // Each sentence character keeps its own loose letters. Spaces and punctuation get empty
    // letters. For "Go home.", that gives g, o, "", h, o, m, e, "".
    forEachUtf8Char(sentence, [&](std::string_view ch) {
        chars_.push_back({std::string(ch), looseLetters(ch)});
    });
}

bool CopyTarget::matches(std::string_view typed) const {
    return looseLetters(typed) == letters_;
}

// Walks the sentence characters and reads each one's slice of the typed letters at an offset
// summed from the expected letters. A character gets Correct when its whole slice is there and
// equal, Incorrect when any typed letter differs, and otherwise stays Pending. Example: "Go home."
// typed "Gx" gives G Correct, o Incorrect, and the rest Pending. Because the offset never depends
// on the typed text, one missing or extra typed letter shifts every later mark.
std::vector<CharacterMark> CopyTarget::marks(std::string_view typed) const {
    const std::u16string typedLetters = looseLetters(typed);
    std::vector<CharacterMark> marks;
    marks.reserve(chars_.size());
    std::size_t position = 0;
    for (const Char& c : chars_) {
        MarkStatus status = MarkStatus::Pending;
        // Characters without letters (spaces, punctuation) and characters beyond the typed text
        // stay Pending.
        if (!c.letters.empty() && position < typedLetters.size()) {
            const std::u16string_view typedPart =
                std::u16string_view(typedLetters).substr(position, c.letters.size());
            // At the end of the typed text the slice can be shorter than the character's letters;
            // a matching partial slice stays Pending.
            if (typedPart != std::u16string_view(c.letters).substr(0, typedPart.size())) {
                status = MarkStatus::Incorrect;
            } else if (typedPart.size() == c.letters.size()) {
                status = MarkStatus::Correct;
            }
        }
        position += c.letters.size();
        marks.push_back({c.text, status});
    }
    return marks;
}

// --- strict comparison ------------------------------------------------------

StrictTarget::StrictTarget(std::string_view expected) : normalized_(strictForm(expected)) {
    // Splits the strict form into one substring per code point, keeping surrogate pairs together,
    // so `chars_[k]` is the k-th expected code point.
    std::size_t i = 0;
    while (i < normalized_.size()) {
        const std::size_t start = i;
        UChar32 c;
        U16_NEXT(normalized_.data(), i, normalized_.size(), c);
        chars_.emplace_back(normalized_, start, i - start);
    }
}

bool StrictTarget::matches(std::string_view typed) const {
    return strictForm(typed) == normalized_;
}

// Walks the typed characters and advances `position` through the expected code points by the
// length of each character's fold. Example: expected "yes, i do." typed "Yes,  I" marks Y, e, s
// and ',' Correct. The first space consumes the expected space, the second is Correct without
// advancing, and "I" meets "i" at index 5.
std::vector<CharacterMark> StrictTarget::marks(std::string_view typed) const {
    std::vector<CharacterMark> marks;
    std::size_t position = 0;
    bool afterMatchedSpace = false;
    forEachUtf8Char(typed, [&](std::string_view ch) {
        const std::u16string fold = foldForm(ch);
        MarkStatus status;
        if (fold == u" ") {
            // Extra spaces after a matched space are fine (the comparison
            // collapses them); a space where a letter is expected is not.
            if (position < chars_.size() && chars_[position] == u" ") {
                ++position;
                afterMatchedSpace = true;
                status = MarkStatus::Correct;
            } else {
                // A space that does not land on an expected space, and does not follow a matched
                // one, is wrong and consumes nothing.
                status = afterMatchedSpace ? MarkStatus::Correct : MarkStatus::Incorrect;
            }
        } else {
            // The fold's characters, each against the expected one there.
            afterMatchedSpace = false;
            bool right = true;
            std::size_t i = 0;
            while (i < fold.size()) {
                const std::size_t start = i;
                UChar32 c;
                U16_NEXT(fold.data(), i, fold.size(), c);
                // The short-circuit keeps the index inside `chars_` once `position` has run past
                // the end.
                right = right && position < chars_.size() &&
                        std::u16string_view(fold).substr(start, i - start) == chars_[position];
                // Advances even on a mismatch, so each later typed character is still compared
                // with the expected one at its own place.
                ++position;
            }
            status = right ? MarkStatus::Correct : MarkStatus::Incorrect;
        }
        marks.push_back({std::string(ch), status});
    });
    return marks;
}

}  // namespace praxilune

// Answer matching and marking of two texts: what the learner typed and the
// sentence it is compared with (the copy stage's lenient comparison, the
// strict one of dictation, cloze and review, and their character marks).
//
// Input: the typed text, a NUL byte, the expected text (either may be any
// bytes). Besides never crashing:
// - the prepared targets agree with the free functions, and each comparison
//   is symmetric and accepts a text compared with itself;
// - a strict match is also a match of the letters, and is never said to
//   miss by a full-width punctuation slip;
// - there is one copy mark per character of the sentence and one dictation
//   mark per typed character, each holding that character;
// - a right answer is never marked wrong: when the letters match, every
//   character of the sentence that has letters is marked right, and when
//   the strict forms match, every typed character is, for texts whose
//   comparison form is made of their characters' own forms (a text whose
//   characters combine with each other, or whose white space collapses, is
//   marked character by character and may differ while still typed).
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "praxilune/engine/text_match.hpp"

namespace {

using namespace praxilune;

// Characters as the marks see them: an invalid sequence is U+FFFD.
std::vector<std::string> charactersOf(std::string_view text) {
    std::vector<std::string> out;
    for (const CharacterMark& mark : dictationCharacterMarks(text, "")) {
        out.push_back(mark.ch);
    }
    return out;
}

std::string joined(const std::vector<CharacterMark>& marks) {
    std::string out;
    for (const CharacterMark& m : marks) {
        out += m.ch;
    }
    return out;
}

std::u16string lettersByCharacter(const std::vector<std::string>& chars) {
    std::u16string out;
    for (const std::string& ch : chars) {
        out += looseLetters(ch);
    }
    return out;
}

std::string foldsByCharacter(const std::vector<std::string>& chars) {
    std::string out;
    for (const std::string& ch : chars) {
        out += foldCharacter(ch);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    praxilune::fuzz::Input input(data, size);
    const std::string typed(input.text('\0'));
    const std::string expected(input.remaining());

    const bool letters = lettersMatch(typed, expected);
    const bool strict = strictMatch(typed, expected);
    FUZZ_CHECK(CopyTarget(expected).matches(typed) == letters);
    FUZZ_CHECK(StrictTarget(expected).matches(typed) == strict);
    FUZZ_CHECK(lettersMatch(expected, typed) == letters);
    FUZZ_CHECK(strictMatch(expected, typed) == strict);
    FUZZ_CHECK(lettersMatch(expected, expected));
    FUZZ_CHECK(strictMatch(typed, typed));
    FUZZ_CHECK(!strict || letters);
    FUZZ_CHECK(strict == (strictNormalize(typed) == strictNormalize(expected)));
    // A full-width slip is named only for a miss.
    if (std::optional<PunctuationSlip> slip = fullWidthPunctuationSlip(typed, expected)) {
        FUZZ_CHECK(!strict);
        FUZZ_CHECK(typed.find(slip->typed) != std::string::npos);
    }

    const std::vector<std::string> typedChars = charactersOf(typed);
    const std::vector<std::string> expectedChars = charactersOf(expected);

    const std::vector<CharacterMark> copyMarks = characterMarks(typed, expected);
    FUZZ_CHECK(copyMarks.size() == expectedChars.size());
    for (std::size_t i = 0; i < copyMarks.size(); ++i) {
        FUZZ_CHECK(copyMarks[i].ch == expectedChars[i]);
    }
    const std::vector<CharacterMark> strictMarks = dictationCharacterMarks(typed, expected);
    FUZZ_CHECK(strictMarks.size() == typedChars.size());
    FUZZ_CHECK(joined(strictMarks) == joined(dictationCharacterMarks(typed, "")));
    for (const CharacterMark& mark : strictMarks) {
        FUZZ_CHECK(mark.status != MarkStatus::Pending);
    }

    if (letters && lettersByCharacter(expectedChars) == looseLetters(expected)) {
        for (const CharacterMark& mark : copyMarks) {
            FUZZ_CHECK(mark.status ==
                       (looseLetters(mark.ch).empty() ? MarkStatus::Pending : MarkStatus::Correct));
        }
    }
    if (strict && foldsByCharacter(typedChars) == strictNormalize(typed)) {
        for (const CharacterMark& mark : strictMarks) {
            FUZZ_CHECK(mark.status == MarkStatus::Correct);
        }
    }
    return 0;
}

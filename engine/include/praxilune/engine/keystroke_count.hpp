// How one input to an answer field counts as keystrokes (docs/statistics.md):
// the characters it added in place of part of the old answer, and how many
// of them are marked wrong right after it. An input that commits an input
// method's composition counts the keys that composed it. Shared by the
// practice session and the review run, so both count a keystroke the same
// way.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "praxilune/engine/records.hpp"

namespace praxilune {

// The bytes of `after` that an input added in place of part of `before`:
// what lies between their common beginning and common end, on character
// boundaries. Empty when the input only deleted. A paste, an input method's
// commit or a replaced selection are each one such range.
struct Insertion {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool empty() const { return end == begin; }
};
Insertion insertionOf(std::string_view before, std::string_view after);

// Characters (code points) of a UTF-8 text.
std::size_t characterCount(std::string_view text);

// How many of the typed characters [from, to) are marked wrong, with one
// mark per typed character (dictation, a cloze blank, a review answer).
std::size_t typedMarkedWrong(const std::vector<CharacterMark>& marks, std::size_t from,
                             std::size_t to);

// The keystrokes of one input that added characters, `wrongAdded` of them
// marked wrong. Typed directly (`composedKeys` 0) it is one keystroke, wrong
// when any added character is. Committing a composition it is its
// `composedKeys` keys, of which as many are wrong as it added wrong
// characters (at most all): the keys were not judged while composing, the
// text they committed is.
struct InputKeystrokes {
    int keystrokes = 0;
    int wrong = 0;
};
InputKeystrokes inputKeystrokes(int composedKeys, std::size_t wrongAdded);

// Keystrokes of an answer judged character by character (one mark per typed
// character): `count` takes each input with the marks of the new answer and
// the keys of the composition it commits, if any.
struct KeystrokeTally {
    bool hadInput = false;  // some input changed the answer
    int keystrokes = 0;
    int wrongKeystrokes = 0;

    void count(std::string_view before, std::string_view after,
               const std::vector<CharacterMark>& marksAfter, int composedKeys = 0);
    // 1 − wrong ÷ keystrokes; nothing without keystrokes.
    std::optional<double> accuracy() const;
};

}  // namespace praxilune

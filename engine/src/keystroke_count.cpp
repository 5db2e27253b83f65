/*
 * Turns each change of an input field into keystroke counts. insertionOf finds the byte range the
 * change added, and characterCount turns byte offsets into character positions. typedMarkedWrong
 * counts the Incorrect marks over those positions, and inputKeystrokes converts the result into
 * keystrokes and wrong keystrokes. KeystrokeTally adds these up into an accuracy.
 */
#include "praxilune/engine/keystroke_count.hpp"

#include <algorithm>
#include <optional>

#include "unicode_text.hpp"

namespace praxilune {

namespace {

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

Insertion insertionOf(std::string_view before, std::string_view after) {
    const std::size_t shorter = std::min(before.size(), after.size());
    std::size_t prefix = 0;
    while (prefix < shorter && before[prefix] == after[prefix]) {
        ++prefix;
    }
    // Backs off to the start of a UTF-8 character, so the range never begins inside one.
    while (prefix > 0 && prefix < after.size() && isContinuationByte(after[prefix])) {
        --prefix;
    }
    std::size_t suffix = 0;
    // The suffix may not reach into the prefix. For example, before "ab" and after "axb" give a
    // prefix of 1 and a suffix of 1, so the range is [1, 2), the "x".
    while (suffix < shorter - std::min(prefix, shorter) &&
           before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) {
        ++suffix;
    }
    while (suffix > 0 && isContinuationByte(after[after.size() - suffix])) {
        --suffix;
    }
    return {prefix, after.size() - suffix};
}

std::size_t characterCount(std::string_view text) {
    std::size_t n = 0;
    forEachUtf8Char(text, [&](std::string_view) { ++n; });
    return n;
}

std::size_t typedMarkedWrong(const std::vector<CharacterMark>& marks, std::size_t from,
                             std::size_t to) {
    std::size_t wrong = 0;
    for (std::size_t k = from; k < to && k < marks.size(); ++k) {
        wrong += marks[k].status == MarkStatus::Incorrect ? 1 : 0;
    }
    return wrong;
}

InputKeystrokes inputKeystrokes(int composedKeys, std::size_t wrongAdded) {
    // Without a composition count, one keystroke is assumed, and it is wrong if anything it added
    // is wrong. Otherwise wrong is capped at the key count, so 3 keys with 5 wrong characters give
    // 3 and 3.
    if (composedKeys <= 0) {
        return {1, wrongAdded > 0 ? 1 : 0};
    }
    const auto wrong = std::min(wrongAdded, static_cast<std::size_t>(composedKeys));
    return {composedKeys, static_cast<int>(wrong)};
}

void KeystrokeTally::count(std::string_view before, std::string_view after,
                           const std::vector<CharacterMark>& marksAfter, int composedKeys) {
    if (before == after) {
        return;
    }
    hadInput = true;
    const Insertion added = insertionOf(before, after);
    if (added.empty()) {
        return;  // a deletion
    }
    const InputKeystrokes counted = inputKeystrokes(
        composedKeys, typedMarkedWrong(marksAfter, characterCount(after.substr(0, added.begin)),
                                       characterCount(after.substr(0, added.end))));
    keystrokes += counted.keystrokes;
    wrongKeystrokes += counted.wrong;
}

std::optional<double> KeystrokeTally::accuracy() const {
    if (keystrokes == 0) {
        return std::nullopt;
    }
    // For example, 20 keystrokes with 3 wrong give 0.85.
    return 1.0 - static_cast<double>(wrongKeystrokes) / keystrokes;
}

}  // namespace praxilune

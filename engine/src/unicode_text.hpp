// Small Unicode helpers the engine's text handling shares: conversions between
// UTF-8 and UTF-16, code point iteration, the fixed white-space set, and the
// NFKC + lower-case fold with a fast path for plain ASCII (the common case on
// every keystroke, where both steps are the identity or trivial).
#pragma once

#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <string>
#include <string_view>

#include "praxilune/engine/white_space.hpp"

namespace praxilune {

inline void appendCodePoint(std::u16string& out, UChar32 c) {
    if (c <= 0xFFFF) {
        out.push_back(static_cast<char16_t>(c));
    } else {
        out.push_back(static_cast<char16_t>(U16_LEAD(c)));
        out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
}

template <class F>
void forEachCodePoint(const std::u16string& text, F&& f) {
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c;
        U16_NEXT(text.data(), i, text.size(), c);
        f(c);
    }
}

// Calls `f` with each character of a UTF-8 text as its own UTF-8 piece. An
// invalid sequence is passed on as U+FFFD.
template <class F>
void forEachUtf8Char(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) {
            f(std::string_view("\xEF\xBF\xBD"));
        } else {
            f(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
}

std::u16string toUtf16(std::string_view text);
std::string toUtf8(const std::u16string& text);

// NFKC, then lower case in the root locale.
std::u16string nfkcLower(std::string_view text);

// Lower case in the root locale, without normalisation.
std::u16string lowerUtf16(std::string_view text);

}  // namespace praxilune

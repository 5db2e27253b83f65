// The white-space set the app uses wherever text is trimmed or collapsed:
// the one of regular expressions and of trimming in the pages (tab, LF, VT,
// FF, CR, space, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000, U+FEFF), not ICU's notion of white space.
#pragma once

#include <string_view>

namespace praxilune {

constexpr bool isWhiteSpace(char32_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
        case 0xFEFF:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// `text` (UTF-8) without the white space at either end. A byte that does
// not start a well-formed sequence counts as text, so broken input is
// never cut into.
std::string_view trimWhiteSpace(std::string_view text);

}  // namespace praxilune

/*
 * Byte-level UTF-8 helpers. isValidUtf8 first checks the byte structure, then uses decode to
 * reject overlong forms, surrogates and values above U+10FFFF. codePointCount relies on valid
 * input, while asciiLower treats the text as bytes.
 */
#include "text.hpp"

#include <cstdint>

#include "praxilune/base/white_space.hpp"

namespace praxilune::text {
namespace {

// Decodes the code point at `pos` of valid UTF-8 and returns its length.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    // The lead byte alone picks the length, and continuation bytes are not checked, so callers
    // must validate first. For C3 A9, len is 2 and cp becomes (0x03 << 6) | 0x29 = 0xE9.
    std::size_t len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
    cp = b0 & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < len; ++i) {
        cp = (cp << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
    }
    return len;
}

}  // namespace

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t min;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            len = 2;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            len = 3;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            len = 4;
            min = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the string is invalid.
        if (i + len > s.size()) {
            return false;
        }
        for (std::size_t k = 1; k < len; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        char32_t cp;
        decode(s, i, cp);
        // Decoding catches what the lead-byte ranges miss. E0 80 80 decodes to 0, below 0x800, so
        // it is overlong. ED A0 80 gives 0xD800, a surrogate. F4 90 80 80 gives 0x110000, above
        // the maximum.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += len;
    }
    return true;
}

std::string_view trimWhiteSpace(std::string_view s) {
    // The app's one set (base/white_space.hpp), as the engine trims.
    return praxilune::trimWhiteSpace(s);
}

std::size_t codePointCount(std::string_view s) {
    std::size_t count = 0;
    for (char c : s) {
        // Counts every byte that is not a continuation byte (10xxxxxx). This equals the code point
        // count only for valid UTF-8; C3 A9 counts once.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Only A to Z change, so multi-byte sequences pass through untouched.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace praxilune::text

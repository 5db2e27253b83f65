/*
 * Validates UTF-8 one sequence at a time, following the Unicode byte ranges. utf8SequenceAt
 * classifies the sequence that starts at one position. isValidUtf8 uses it to stop at the first
 * bad sequence, and decodeUtf8Lossy uses it to copy good sequences and put one U+FFFD in place of
 * each bad one.
 */
#include "praxilune/store/utf8.hpp"

namespace praxilune {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
}  // namespace

// pos must lie within bytes. A bad sequence's length is how many bytes still fit before the first
// misfit, so E0 A0 41 gives {2, false} and the 41 is then read as its own character.
Utf8Sequence utf8SequenceAt(std::string_view bytes, std::size_t pos) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char b = at(pos);
    if (b < 0x80) {
        return {1, true};
    }
    std::size_t length = 0;
    // The range of the second byte: narrower after the lead bytes whose
    // sequences could otherwise be overlong, surrogates or past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        length = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        length = 3;
        // After E0 the second byte must be A0..BF, which rules out overlong forms; after ED it
        // stops at 9F, which rules out surrogates.
        lo = b == 0xE0 ? 0xA0 : 0x80;
        hi = b == 0xED ? 0x9F : 0xBF;
    } else if (b >= 0xF0 && b <= 0xF4) {
        length = 4;
        // After F0 the second byte must be 90 or more, which rules out overlong four-byte forms;
        // after F4 it stops at 8F, so nothing goes past U+10FFFF.
        lo = b == 0xF0 ? 0x90 : 0x80;
        hi = b == 0xF4 ? 0x8F : 0xBF;
    } else {
        // Continuation bytes 80..BF, the overlong leads C0 and C1, and F5..FF cannot start a
        // sequence.
        return {1, false};
    }
    std::size_t end = pos + 1;
    for (std::size_t k = 1; k < length; ++k, ++end) {
        const unsigned char lower = k == 1 ? lo : 0x80;
        const unsigned char upper = k == 1 ? hi : 0xBF;
        // Running off the end counts as a misfit too, so a sequence cut short at the end of the
        // input is ill-formed.
        if (end >= bytes.size() || at(end) < lower || at(end) > upper) {
            return {end - pos, false};
        }
    }
    return {length, true};
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;  // the common case, without the call
            continue;
        }
        const Utf8Sequence sequence = utf8SequenceAt(text, i);
        if (!sequence.wellFormed) {
            return false;
        }
        i += sequence.length;
    }
    return true;
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const Utf8Sequence sequence = utf8SequenceAt(bytes, i);
        if (sequence.wellFormed) {
            out.append(bytes.substr(i, sequence.length));
        } else {
            out += kReplacement;
        }
        // The ill-formed length is never zero, so the loop always advances; a lone bad byte
        // becomes one U+FFFD.
        i += sequence.length;
    }
    return out;
}

}  // namespace praxilune

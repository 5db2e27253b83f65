/*
 * Converts between UTF-8 and UTF-16 and applies the NFKC plus lower-case fold through ICU. Pure
 * ASCII text skips ICU, because widening each byte already gives UTF-16 and lower-casing A–Z
 * already gives the fold. The NFKC normaliser is fetched from ICU once and cached for every later
 * call.
 */
#include "unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace praxilune {

namespace {

// Any byte at 0x80 or above starts a multi-byte UTF-8 sequence; empty text counts as ASCII.
bool isAscii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Only A–Z change, and each byte becomes one code unit, which is right only for text that passed
// `isAscii`.
std::u16string asciiLower(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        out[i] = static_cast<char16_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return out;
}

const icu::Normalizer2& nfkc() {
    // A function-local static is initialised once; if the lambda throws, the next call tries the
    // initialisation again.
    static const icu::Normalizer2* instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
        if (U_FAILURE(status) || n == nullptr) {
            throw std::runtime_error("ICU NFKC normaliser unavailable");
        }
        return n;
    }();
    return *instance;
}

std::u16string toU16(const icu::UnicodeString& s) {
    return std::u16string(s.getBuffer(), static_cast<std::size_t>(s.length()));
}

}  // namespace

std::u16string toUtf16(std::string_view text) {
    if (isAscii(text)) {
        return std::u16string(text.begin(), text.end());
    }
    return toU16(icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))));
}

std::string toUtf8(const std::u16string& text) {
    std::string out;
    // The aliasing constructor (`false`: not NUL-terminated) reads `text` in place without copying
    // it.
    icu::UnicodeString(false, text.data(), static_cast<int32_t>(text.size())).toUTF8String(out);
    return out;
}

std::u16string nfkcLower(std::string_view text) {
    // ASCII is already in NFKC and lower-cases letter by letter.
    if (isAscii(text)) {
        return asciiLower(text);
    }
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString normalized = nfkc().normalize(source, status);
    // If normalisation fails, the unnormalised text is still lower-cased and returned.
    if (U_FAILURE(status)) {
        normalized = source;
    }
    // The root locale avoids language-specific case rules such as the Turkish dotted I.
    normalized.toLower(icu::Locale::getRoot());
    return toU16(normalized);
}

std::u16string lowerUtf16(std::string_view text) {
    if (isAscii(text)) {
        return asciiLower(text);
    }
    icu::UnicodeString s = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    s.toLower(icu::Locale::getRoot());
    return toU16(s);
}

}  // namespace praxilune

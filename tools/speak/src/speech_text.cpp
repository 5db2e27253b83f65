/*
 * Checks and trims a sentence before it is spoken. A text containing NUL or invalid UTF-8 is
 * refused, and Unicode white space is stripped from both ends. What remains must be non-empty and
 * at most kMaxSpeechCodePoints code points. The result is a view into the caller's string, which
 * must outlive it.
 */
#include "praxilune/speak/speech_text.hpp"

#include <glib.h>

#include "praxilune/host/system_speech.hpp"

namespace praxilune::speak {
namespace {

// The Unicode White_Space characters, as the app trims the text it speaks.
bool isWhiteSpace(gunichar c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

}  // namespace

Result<std::string_view> checkSpeechText(std::string_view text) {
    // Checked before UTF-8 validation so an embedded NUL gets its own message.
    if (text.find('\0') != std::string_view::npos) {
        return fail(kSpeechTextHasNul);
    }
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        return fail(kSpeechTextRejected);
    }
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && isWhiteSpace(g_utf8_get_char(begin))) {
        begin = g_utf8_next_char(begin);
    }
    while (end > begin) {
        // Null means no character lies before `end`, which ends the trim.
        const char* last = g_utf8_find_prev_char(begin, end);
        if (last == nullptr || !isWhiteSpace(g_utf8_get_char(last))) {
            break;
        }
        end = last;
    }
    std::string_view trimmed(begin, static_cast<std::size_t>(end - begin));
    // The limit counts code points, not bytes: "é" is two bytes but one code point.
    if (trimmed.empty() ||
        static_cast<std::size_t>(g_utf8_strlen(
            trimmed.data(), static_cast<gssize>(trimmed.size()))) > kMaxSpeechCodePoints) {
        return fail(kSpeechTextRejected);
    }
    return trimmed;
}

}  // namespace praxilune::speak

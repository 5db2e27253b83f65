/*
 * Builds search keys for a title. full replaces each Han character with its pinyin, and initials
 * replaces it with that pinyin's first letter; every other character is copied unchanged into
 * both. A title with no Han character that has a reading gives empty keys. Readings come from
 * ICU's Han-Latin transliteration and are cached per character.
 */
#include "praxilune/engine/pinyin_keys.hpp"

#include <unicode/translit.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <memory>
#include <mutex>
#include <unordered_map>

namespace praxilune {

namespace {

// The pinyin of one Han character, in lower-case ASCII letters ("" when ICU
// has none). ICU's transliterator is made once, on the first search; its
// calls and the table of readings are serialised by one mutex.
std::string readingOf(UChar32 c) {
    static std::mutex mutex;
    static std::unordered_map<UChar32, std::string> readings;
    static std::unique_ptr<icu::Transliterator> transliterator;
    static bool unavailable = false;
    std::lock_guard lock(mutex);
    // Empty readings are cached too, so each character is transliterated at most once.
    if (auto found = readings.find(c); found != readings.end()) {
        return found->second;
    }
    if (!transliterator && !unavailable) {
        UErrorCode status = U_ZERO_ERROR;
        transliterator.reset(icu::Transliterator::createInstance("Han-Latin; Latin-ASCII; Lower",
                                                                 UTRANS_FORWARD, status));
        // After a failure, the flag stops every later call from trying again, and those readings
        // are empty.
        if (U_FAILURE(status)) {
            transliterator.reset();
            unavailable = true;  // ICU without its transliteration data
        }
    }
    std::string reading;
    if (transliterator) {
        icu::UnicodeString text(c);
        transliterator->transliterate(text);
        std::string latin;
        text.toUTF8String(latin);
        // Only a to z are kept, so anything else the transliteration leaves is dropped.
        for (char ch : latin) {
            if (ch >= 'a' && ch <= 'z') {
                reading.push_back(ch);
            }
        }
    }
    readings.emplace(c, reading);
    return reading;
}

}  // namespace

PinyinKeys pinyinKeysOf(std::string_view text) {
    PinyinKeys keys;
    bool anyHan = false;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c = 0;
        // U8_NEXT advances i past one character and gives a negative c for an ill-formed sequence.
        // Such bytes are copied through like any non-Han character.
        U8_NEXT(bytes, i, length, c);
        UErrorCode status = U_ZERO_ERROR;
        const std::string reading =
            c >= 0 && uscript_getScript(c, &status) == USCRIPT_HAN ? readingOf(c) : std::string();
        if (!reading.empty()) {
            anyHan = true;
            keys.full += reading;
            // For example, two Han characters read "zhong" and "wen" give full "zhongwen" and
            // initials "zw".
            keys.initials.push_back(reading.front());
        } else {
            const std::string_view piece =
                text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
            keys.full += piece;
            keys.initials += piece;
        }
    }
    if (!anyHan) {
        return {};
    }
    return keys;
}

}  // namespace praxilune

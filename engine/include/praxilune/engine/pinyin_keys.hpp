// Pinyin keys of a Chinese title, so the course list's search finds 问路 by
// "wenlu" and by its initials "wl". Each Han character becomes its pinyin
// (ICU's Han-Latin transliteration, tone marks removed); every other
// character stays as it is.
#pragma once

#include <string>
#include <string_view>

namespace praxilune {

struct PinyinKeys {
    std::string full;      // "内置课程：入门 · 问路" → "neizhikecheng：rumen · wenlu"
    std::string initials;  // → "nzkc：rm · wl"
    bool operator==(const PinyinKeys&) const = default;
};

// Both keys empty when the text holds no Han character. Each character's
// reading is worked out once per process and remembered; safe on any thread.
PinyinKeys pinyinKeysOf(std::string_view text);

}  // namespace praxilune

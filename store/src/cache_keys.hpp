// Keys of the content cache, shared by the client and the store.
#pragma once

#include <string>
#include <string_view>

namespace praxilune {

inline constexpr std::string_view kCatalogueCacheKey = "courses";

// The current key of a lesson's content.
inline std::string lessonCacheKey(std::string_view level, std::string_view sublevel) {
    return "lesson:v4:" + std::string(level) + "/" + std::string(sublevel);
}

// Keys of earlier versions, read as fallbacks in this order after the current one.
inline std::string legacyLessonCacheKey(int form, std::string_view level,
                                        std::string_view sublevel) {
    std::string plain = std::string(level) + "/" + std::string(sublevel);
    switch (form) {
        case 0:
            return "lesson:v3:" + plain;
        case 1:
            return "v2:" + plain;
        default:
            return plain;
    }
}
inline constexpr int kLegacyLessonKeyForms = 3;

}  // namespace praxilune

// The content cache as a cache of lessons: whether one is there, filling it
// ahead of need, and clearing it.
#include "cache_keys.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/review_cards.hpp"
#include "praxilune/store/service_client.hpp"

namespace praxilune {

namespace {

constexpr std::string_view kSelectCacheKey = "select 1 from content_cache where cache_key = ?1";

// The lesson's entries are those whose key ends with "<level>/<sublevel>"
// (every key form has that tail). LIKE ignores ASCII case and treats "%" and
// "_" as wild cards, so the pattern is escaped and the tail is also compared
// exactly; one lesson's clear then never reaches another lesson's entries.
constexpr std::string_view kDeleteLessonEntries =
    "delete from content_cache where cache_key like ?1 escape '\\' "
    "and substr(cache_key, -length(?2)) = ?2";

constexpr std::string_view kDeleteAllLessonEntries =
    "delete from content_cache where cache_key glob 'lesson:*' or cache_key glob 'v2:*' "
    "or cache_key glob 'beginner/*' or cache_key glob 'intermediate/*'";

std::string escapeLike(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '%' || c == '_' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

}  // namespace

bool LocalStore::isLessonCached(std::string_view level, std::string_view sublevel) {
    bool found = false;
    db_.select(kSelectCacheKey, {lessonCacheKey(level, sublevel)},
               [&](const SqlRow&) { found = true; });
    return found;
}

void LocalStore::prefetchContent(std::string_view level, std::string_view sublevel, bool force) {
    if (!force && isLessonCached(level, sublevel)) {
        return;
    }
    std::optional<std::string> key = readApiKey();
    if (!key || key->empty()) {
        return;
    }
    HttpResponse response = service_.get(contentPath(level, sublevel), *key, kMaxLessonBytes);
    if (response.ok()) {
        writeCacheEntry(lessonCacheKey(level, sublevel), response.body);
        if (std::optional<Lesson> lesson = parseLesson(response.body)) {
            followLessonCards(level, sublevel, *lesson);
        }
    }
}

void LocalStore::followLessonCards(std::string_view level, std::string_view sublevel,
                                   const Lesson& lesson) {
    Lesson asAsked = lesson;
    // The cards were made under the level and lesson the app asked for.
    asAsked.level = std::string(level);
    asAsked.sublevel = std::string(sublevel);
    try {
        ReviewCards(db_).followLesson(asAsked);
    } catch (const std::exception&) {
        // The lesson is still good; its cards follow at its next download.
    }
}

void LocalStore::clearLessonCache(std::optional<std::string_view> level,
                                  std::optional<std::string_view> sublevel) {
    if (level && sublevel && !level->empty() && !sublevel->empty()) {
        std::string tail = std::string(*level) + "/" + std::string(*sublevel);
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 at -O2 sees an overlapping copy inside std::string's
// operator+(const char*, std::string&&) that cannot happen (GCC bug 105329).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
        db_.execute(kDeleteLessonEntries, {"%" + escapeLike(tail), tail});
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif
    } else {
        db_.execute(kDeleteAllLessonEntries);
    }
}

}  // namespace praxilune

// The JSON documents the service answers with, built from the content and
// one account's stars, and the progress upload it accepts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "praxilune/devservice/content_library.hpp"
#include "praxilune/devservice/dev_service.hpp"
#include "praxilune/devservice/progress_store.hpp"

namespace praxilune::devservice {

// A lesson is unlocked when it is the first lesson of its level in catalogue
// order, or when the lesson before it in that level has at least this many
// best stars. One star is the client's own rule for unlocking from local
// results, so the service and an offline client agree.
inline constexpr int kStarsToUnlockNext = 1;

// Path under which sentence recordings are served; a sentence's `audioUrl`
// is this followed by its id.
inline constexpr std::string_view kAudioPathPrefix = "/api/v1/app/audio/";

// {"courses": [{"level", "title", "lessons": [{"sublevel", "title", "unlocked",
// "bestStars", "stars", "stageBestStars": {"copy", "dictation", "cloze"}}]}],
// "totalStars"}. `bestStars` sums the stages' best stars, `stars` their latest.
nlohmann::json catalogueDocument(const ContentLibrary& content, const AccountStars& stars);

// {"progress": {level: {sublevel: {"stage1"|"stage2"|"stage3": {"stars",
// "best_stars"}}}}, "totalStars"}: every stage with a result.
nlohmann::json progressDocument(const ContentLibrary& content, const AccountStars& stars);

// {"level", "sublevel", "title", "sentences": [{"id", "text", "audioUrl"?, "ttsText"?}]}.
nlohmann::json lessonDocument(const ContentLesson& lesson);

// Sum of the best stars of every stage of the catalogue's lessons.
int totalStarsOf(const ContentLibrary& content, const AccountStars& stars);

// Reads an upload body {"eventId", "level", "sublevel", "stage", "stars",
// "bestStars", "completedAt"}. Throws std::invalid_argument with one of the
// kUpload texts of dev_service.hpp. Whether the lesson exists is the caller's check.
ProgressEvent progressEventFromJson(const nlohmann::json& body);

}  // namespace praxilune::devservice

// The service's progress answer (`GET /api/v1/app/progress`), read into
// plain values: LocalStore::pullProgress stores what this gives.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/engine/records.hpp"

namespace praxilune {

// One stage of the service's progress answer: `stars` and `best_stars` of
// `progress[level][sublevel][stageKey]` ("stage1" copy, "stage2" dictation,
// any other key cloze), an absent or null count being 0.
struct PulledStageStars {
    std::string level;
    std::string sublevel;
    Stage stage = Stage::Copy;
    int stars = 0;
    int bestStars = 0;
    bool operator==(const PulledStageStars&) const = default;
};

struct ParsedProgress {
    std::vector<PulledStageStars> stages;  // in the document's order
    std::int64_t totalStars = 0;           // 0 when absent or not a star count
    bool operator==(const ParsedProgress&) const = default;
};

// The progress answer; nothing when it is not a JSON object, its `progress`
// is neither an object nor null, a level, sublevel or stage is not an
// object, or a star count is not a number in 0 … 2^31 − 1 (a fraction is cut
// toward zero).
std::optional<ParsedProgress> parseProgress(std::string_view text);

}  // namespace praxilune

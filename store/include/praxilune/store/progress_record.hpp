// One finished stage's result, as the panel records it, and the small
// helpers around it: fresh event ids and the service's time format.
#pragma once

#include <string>

#include "praxilune/base/clock.hpp"
#include "praxilune/engine/records.hpp"

namespace praxilune {

struct ProgressRecord {
    std::string id;  // random UUID (version 4); the upload's `eventId`
    std::string level;
    std::string sublevel;
    Stage stage = Stage::Copy;
    int stars = 0;
    int bestStars = 0;  // the panel sets it to `stars`
    Millis createdAt = 0;

    // A record with a new event id and `bestStars` = `stars`.
    static ProgressRecord create(std::string level, std::string sublevel, Stage stage, int stars,
                                 Millis createdAt);

    bool operator==(const ProgressRecord&) const = default;
};

// A random version-4 UUID in its lower-case text form.
std::string newUuidV4();

// "YYYY-MM-DDTHH:MM:SS.sssZ" in UTC.
std::string isoUtcTime(Millis ms);

}  // namespace praxilune

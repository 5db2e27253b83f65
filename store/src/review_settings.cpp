/*
 * Keeps the desired retention in an app-state JSON record. Reads fall back to the default on any
 * fault. Saves check the range, round to two places and keep the record's other members.
 * reviewScheduler builds a scheduler from the stored value and the environment's fuzz flag.
 */
#include "praxilune/store/review_settings.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

#include "app_state.hpp"
#include "praxilune/store/review_cards.hpp"

namespace praxilune {

namespace {

std::optional<Json> readRecord(Database& db) {
    return readAppStateRecord(db, kReviewSettingsKey);
}

}  // namespace

bool isDesiredRetentionInRange(double value) {
    return value >= kMinDesiredRetention && value <= kMaxDesiredRetention;
}

// Rounds to two places: 0.876 becomes 87.6, then 88, then 0.88.
double roundDesiredRetention(double value) {
    return std::round(value * 100.0) / 100.0;
}

// The range is checked on the raw value, and only a value inside it is then rounded. An absent or
// non-object record, a missing member or an out-of-range value gives the default.
double desiredRetentionOfRecord(const std::optional<Json>& record) {
    if (!record || !record->is_object()) {
        return kDefaultDesiredRetention;
    }
    auto it = record->find(std::string(kDesiredRetentionMember));
    // Booleans are not numbers here, though the JSON library could read them so.
    if (it == record->end() || !it->is_number()) {
        return kDefaultDesiredRetention;
    }
    const double value = it->get<double>();
    return isDesiredRetentionInRange(value) ? roundDesiredRetention(value)
                                            : kDefaultDesiredRetention;
}

// Any exception while reading gives the default, so a damaged record never stops the scheduler
// from being built.
double loadDesiredRetention(Database& db) {
    try {
        return desiredRetentionOfRecord(readRecord(db));
    } catch (const std::exception&) {
        return kDefaultDesiredRetention;
    }
}

// Throws for an out-of-range value before anything is read or written. Returns the rounded value
// that was stored.
double saveDesiredRetention(Database& db, double value, Millis now) {
    if (!isDesiredRetentionInRange(value)) {
        throw std::invalid_argument("desired retention must lie between 0.80 and 0.97");
    }
    const double stored = roundDesiredRetention(value);
    // Other members a newer version may have put in the record are kept.
    Json record = Json::object();
    try {
        if (std::optional<Json> old = readRecord(db); old && old->is_object()) {
            record = std::move(*old);
        }
    } catch (const StoreError&) {
        // Unreadable: the write below reports the database's failure.
    }
    record[std::string(kDesiredRetentionMember)] = stored;
    writeAppStateRecord(db, kReviewSettingsKey, record, now);
    return stored;
}

review::Scheduler reviewScheduler(Database& db) {
    review::Parameters parameters;
    parameters.desiredRetention = loadDesiredRetention(db);
    parameters.fuzz = reviewFuzzFromEnvironment();
    return review::Scheduler(parameters);
}

}  // namespace praxilune

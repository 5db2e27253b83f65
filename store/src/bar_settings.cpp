/*
 * Keeps bar preferences as one JSON object in app_state under kBarSettingsKey. Reading starts from
 * the defaults of BarPreferences and takes each member only when its type and range fit. Saving
 * merges a patch into the stored object, keeping members the patch leaves out and members not
 * known here, then writes the object back. The merged object is read back through the same checks
 * and returned.
 */
#include "praxilune/store/bar_settings.hpp"

#include <cstdint>
#include <string>

#include "app_state.hpp"

namespace praxilune {

namespace {

bool flag(const Json& record, std::string_view member, bool fallback) {
    auto it = record.find(std::string(member));
    return it != record.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// A number that isPlaybackRate rejects falls back to the default, as does a member of any other
// type.
double rateOf(const Json& record, double fallback) {
    auto it = record.find(std::string(kPlaybackRateMember));
    return it != record.end() && it->is_number() && isPlaybackRate(it->get<double>())
               ? it->get<double>()
               : fallback;
}

// Only JSON integers count, so 2.0 stored as a float falls back. The range 1..kMaxPlaysOnArrival
// is checked on the 64-bit value before narrowing, so a huge number cannot wrap into range.
int playsOf(const Json& record, int fallback) {
    auto it = record.find(std::string(kPlaysOnArrivalMember));
    if (it == record.end() || !it->is_number_integer()) {
        return fallback;
    }
    const std::int64_t plays = it->get<std::int64_t>();
    return plays >= 1 && plays <= kMaxPlaysOnArrival ? static_cast<int>(plays) : fallback;
}

}  // namespace

BarPreferences barPreferencesOfRecord(const std::optional<Json>& record) {
    BarPreferences preferences;
    if (!record || !record->is_object()) {
        return preferences;
    }
    preferences.stayOnMiss = flag(*record, kStayOnMissMember, preferences.stayOnMiss);
    preferences.translationInCopy =
        flag(*record, kTranslationInCopyMember, preferences.translationInCopy);
    preferences.playbackRate = rateOf(*record, preferences.playbackRate);
    preferences.playsOnArrival = playsOf(*record, preferences.playsOnArrival);
    return preferences;
}

// Any exception while reading or parsing gives the defaults, so loading never throws.
BarPreferences loadBarPreferences(Database& db) {
    try {
        return barPreferencesOfRecord(readAppStateRecord(db, kBarSettingsKey));
    } catch (const std::exception&) {
        return BarPreferences{};
    }
}

// A missing record, or one that is not an object, is replaced by a fresh empty object before the
// patch is applied.
BarPreferences saveBarPreferences(Database& db, const BarPreferencesPatch& patch, Millis now) {
    Json record = Json::object();
    try {
        if (std::optional<Json> old = readAppStateRecord(db, kBarSettingsKey);
            old && old->is_object()) {
            record = std::move(*old);
        }
    } catch (const StoreError&) {
        // Unreadable: the write below reports the database's failure.
    }
    if (patch.stayOnMiss) {
        record[std::string(kStayOnMissMember)] = *patch.stayOnMiss;
    }
    if (patch.translationInCopy) {
        record[std::string(kTranslationInCopyMember)] = *patch.translationInCopy;
    }
    if (patch.playbackRate) {
        record[std::string(kPlaybackRateMember)] = *patch.playbackRate;
    }
    if (patch.playsOnArrival) {
        record[std::string(kPlaysOnArrivalMember)] = *patch.playsOnArrival;
    }
    writeAppStateRecord(db, kBarSettingsKey, record, now);
    // Patch values outside their range are written as given, but they are read back here as the
    // defaults.
    return barPreferencesOfRecord(record);
}

Json barPreferencesJson(const BarPreferences& preferences) {
    return Json{{std::string(kStayOnMissMember), preferences.stayOnMiss},
                {std::string(kTranslationInCopyMember), preferences.translationInCopy},
                {std::string(kPlaybackRateMember), preferences.playbackRate},
                {std::string(kPlaysOnArrivalMember), preferences.playsOnArrival}};
}

}  // namespace praxilune

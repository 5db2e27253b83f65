// The learner's preferences of the bar's teaching (the 偏好 tab): whether a
// miss stays until the learner goes on, whether copy always shows the
// sentence's translation, the default speed of the voice and how many times
// a sentence plays when it arrives.
//
// Kept like the desired retention: one record ("bar") of the `app_state`
// table for the whole installation. A member that is missing or not of its
// kind reads as its default (stay on a miss: on; translation in copy: off;
// speed 1.0, one of 1.0, 0.85 and 0.75; plays 1, a whole number from 1 to
// 3), so a damaged record never stops practice and a record written before
// the speed and the plays existed reads as it always did.
#pragma once

#include <optional>
#include <string_view>

#include "praxilune/base/clock.hpp"
#include "praxilune/engine/bar_machine.hpp"
#include "praxilune/store/database.hpp"

namespace praxilune {

inline constexpr std::string_view kBarSettingsKey = "bar";
inline constexpr std::string_view kStayOnMissMember = "stayOnMiss";
inline constexpr std::string_view kTranslationInCopyMember = "translationInCopy";
inline constexpr std::string_view kPlaybackRateMember = "playbackRate";
inline constexpr std::string_view kPlaysOnArrivalMember = "playsOnArrival";

// The preferences a stored record gives (defaults for what it lacks).
BarPreferences barPreferencesOfRecord(const std::optional<Json>& record);

// Reads them. Never throws: a database that cannot be read gives the
// defaults.
BarPreferences loadBarPreferences(Database& db);

// A change of some of them.
struct BarPreferencesPatch {
    std::optional<bool> stayOnMiss;
    std::optional<bool> translationInCopy;
    std::optional<double> playbackRate;  // one of kPlaybackRates
    std::optional<int> playsOnArrival;   // 1 to kMaxPlaysOnArrival
};

// Stores the members `patch` sets over the stored ones and gives the
// preferences now in force. Other members of the record are kept. Throws
// StoreError when the database cannot be written.
BarPreferences saveBarPreferences(Database& db, const BarPreferencesPatch& patch, Millis now);

Json barPreferencesJson(const BarPreferences& preferences);

}  // namespace praxilune

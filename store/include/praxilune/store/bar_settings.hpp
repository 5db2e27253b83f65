// The learner's preferences of the bar's teaching (the 偏好 tab): whether a
// miss stays until the learner goes on, and whether copy always shows the
// sentence's translation.
//
// Kept like the desired retention: one record ("bar") of the `app_state`
// table for the whole installation. A member that is missing or not a
// boolean reads as its default (stay on a miss: on; translation in copy:
// off), so a damaged record never stops practice.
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

// The preferences a stored record gives (defaults for what it lacks).
BarPreferences barPreferencesOfRecord(const std::optional<Json>& record);

// Reads them. Never throws: a database that cannot be read gives the
// defaults.
BarPreferences loadBarPreferences(Database& db);

// A change of some of them.
struct BarPreferencesPatch {
    std::optional<bool> stayOnMiss;
    std::optional<bool> translationInCopy;
};

// Stores the members `patch` sets over the stored ones and gives the
// preferences now in force. Other members of the record are kept. Throws
// StoreError when the database cannot be written.
BarPreferences saveBarPreferences(Database& db, const BarPreferencesPatch& patch, Millis now);

Json barPreferencesJson(const BarPreferences& preferences);

}  // namespace praxilune

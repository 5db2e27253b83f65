// The learner's review preference, the desired retention, and the one place
// that turns it into the scheduler reviews are graded with.
//
// The value is kept like the app's other practice preferences: one record
// ("review") of the `app_state` table, for the whole installation rather
// than per profile (the stage filter, the range mode, the bar's size and
// theme are not per profile either). A record that is missing, damaged or
// holds a value outside the range reads as the default, so a bad file can
// never stop a review.
#pragma once

#include <optional>
#include <string_view>

#include "praxilune/base/clock.hpp"
#include "praxilune/engine/records.hpp"
#include "praxilune/review/fsrs.hpp"
#include "praxilune/store/database.hpp"

namespace praxilune {

inline constexpr std::string_view kReviewSettingsKey = "review";
inline constexpr std::string_view kDesiredRetentionMember = "desiredRetention";
inline constexpr double kDefaultDesiredRetention = review::Parameters::kDefaultRetention;  // 0.90
inline constexpr double kMinDesiredRetention = 0.80;
inline constexpr double kMaxDesiredRetention = 0.97;

// Whether `value` lies in 0.80 … 0.97 (both included; NaN does not).
bool isDesiredRetentionInRange(double value);

// `value` to the nearest hundredth (the control's step): 0.853 → 0.85.
double roundDesiredRetention(double value);

// The desired retention a stored record gives: its "desiredRetention" member
// when that is a number in range (rounded to the hundredth), otherwise the
// default. Any other shape (no record, not an object, a text, null) gives
// the default too.
double desiredRetentionOfRecord(const std::optional<Json>& record);

// Reads the stored desired retention. Never throws: a database that cannot
// be read gives the default as well (reviews go on with the usual schedule).
double loadDesiredRetention(Database& db);

// Stores `value` rounded to the hundredth and gives what was stored. Throws
// std::invalid_argument when it is not in range (nothing is written) and
// StoreError when the database cannot be written.
double saveDesiredRetention(Database& db, double value, Millis now);

// The scheduler for reviews graded from now on: the FSRS defaults with the
// stored desired retention and interval fuzz as the environment says
// (reviewFuzzFromEnvironment). Read afresh on every call, so a changed
// setting applies to the next review; cards already scheduled keep their
// due time. Never throws.
review::Scheduler reviewScheduler(Database& db);

}  // namespace praxilune

// The review cards by local calendar day, for the 统计 tab and the headless
// `stats_summary`: cards due today, in the learning steps, in review, and
// the cards falling due on each of the next seven days. Defined in
// docs/statistics.md ("Review cards by day").
//
// Unlike ReviewSummary (what a review run sees: due now, the next 24-hour
// periods), these count local dates, so "today" ends at local midnight and a
// day of a clock change has 23 or 25 hours.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "praxilune/base/clock.hpp"
#include "praxilune/store/practice_stats.hpp"

namespace praxilune {

class Database;

inline constexpr int kReviewAheadDays = 7;

struct ReviewDayCount {
    std::int64_t day = 0;  // day number (practice_stats.hpp)
    int due = 0;
    bool operator==(const ReviewDayCount&) const = default;
};

struct ReviewDayFigures {
    std::int64_t today = 0;  // day number of "now"
    int dueToday = 0;        // due before the end of today: overdue ones included
    int learning = 0;        // state learning or relearning
    int review = 0;          // state review
    int total = 0;
    // today + 1 … today + 7: the cards whose due falls on that local day.
    std::array<ReviewDayCount, kReviewAheadDays> ahead{};
    bool operator==(const ReviewDayFigures&) const = default;
};

// Where today and each of the next seven local days end (exclusive):
// ends[0] is the start of tomorrow, ends[i] the start of today + i + 1.
struct ReviewDayBounds {
    std::int64_t today = 0;
    std::array<Millis, kReviewAheadDays + 1> ends{};
};
ReviewDayBounds reviewDayBounds(Millis now, const LocalCalendar& calendar);

// The figures of one profile's cards, in one statement over the database.
// Blocking (local work); throws StoreError.
ReviewDayFigures summariseReviewDays(Database& db, std::string_view profileId, Millis now,
                                     const LocalCalendar& calendar);

}  // namespace praxilune

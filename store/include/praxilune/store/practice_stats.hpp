// The practice record's figures for the 统计 tab, the headless
// `stats_summary` and the export: today, the streaks, the days of the last
// 26 weeks, the stages' speed and accuracy over the last 30 days and the
// hardest sentences. Every figure is defined in docs/statistics.md.
//
// Pure: the figures are computed from the attempts handed in, the instant
// "now" and a `LocalCalendar` (the time zone), so tests choose all three.
// Attempts are added one at a time (a streaming read of 100,000 rows never
// holds them all), in any order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/store/practice_attempt.hpp"

namespace praxilune {

// One local calendar day: its number (days since 1970-01-01, counted in
// local dates) and the instants where it begins and where the next begins.
// A day is not always 24 hours long: the clocks change on some.
struct LocalDay {
    std::int64_t number = 0;
    Millis begins = 0;
    Millis ends = 0;  // exclusive
};

// Which local day an instant falls on: the time zone of the figures.
class LocalCalendar {
  public:
    virtual ~LocalCalendar() = default;
    virtual LocalDay dayOf(Millis instant) const = 0;
};

// The system's time zone (the TZ variable, else /etc/localtime), as the C
// library reads it. Tests set TZ to choose a zone.
class SystemCalendar final : public LocalCalendar {
  public:
    LocalDay dayOf(Millis instant) const override;
};

// "YYYY-MM-DD" of a day number, and back (nothing for anything else).
std::string isoDate(std::int64_t dayNumber);
std::optional<std::int64_t> dayNumberOfIsoDate(std::string_view date);
// 0 for Monday … 6 for Sunday.
int weekdayOf(std::int64_t dayNumber);

// An attempt counts toward "minutes practised" with at most this much time,
// so a sentence left open over lunch does not count as an hour of practice.
inline constexpr Millis kMaxCountedAttemptMs = 5 * 60 * 1000;
// The windows of the calendar and of the stage lines.
inline constexpr int kCalendarWeeks = 26;
inline constexpr int kStageLineDays = 30;
inline constexpr std::size_t kHardestCount = 10;

// The attempt's time counted toward minutes practised: from start to end,
// capped at kMaxCountedAttemptMs; 0 without input (or a clock set back).
Millis countedPracticeMs(const PracticeAttempt& attempt);
// A sentence typed to its end: the outcome is correct or wrong, not skipped.
bool isFinishedSentence(const PracticeAttempt& attempt);
// Wrong submissions, plus one when the sentence was skipped.
int attemptMisses(const PracticeAttempt& attempt);

struct DayFigures {
    std::int64_t day = 0;  // day number
    int sentences = 0;     // finished sentences
    Millis practisedMs = 0;
    double minutes() const { return static_cast<double>(practisedMs) / 60000.0; }
};

struct TodayFigures {
    int sentences = 0;
    Millis practisedMs = 0;
    std::optional<double> wpm;       // median of today's finished sentences
    std::optional<double> accuracy;  // median, a fraction from 0 to 1
    double minutes() const { return static_cast<double>(practisedMs) / 60000.0; }
};

struct StageDayFigures {
    std::int64_t day = 0;
    std::optional<double> wpm;
    std::optional<double> accuracy;
};

struct HardSentence {
    std::string sentenceId;
    std::string text;
    std::string level;
    std::string sublevel;
    int misses = 0;
};

struct PracticeSummary {
    std::int64_t today = 0;  // day number of "now"
    TodayFigures todayFigures;
    int streak = 0;
    int longestStreak = 0;
    std::int64_t calendarFirstDay = 0;  // the Monday that opens the calendar's first week
    std::vector<DayFigures> days;       // calendar days with practice, oldest first
    std::array<std::vector<StageDayFigures>, 3> stages;  // by stageOrder - 1, oldest first
    std::vector<HardSentence> hardest;
    bool empty = true;  // no attempt at all in the record
};

class PracticeStatsBuilder {
  public:
    PracticeStatsBuilder(Millis now, const LocalCalendar& calendar);
    void add(const PracticeAttempt& attempt);
    // The two halves of `add`, for a reader that fetches them apart:
    // everything but the hardest sentences (needs no sentence or lesson),
    // and the hardest sentences (needs only attempts with misses).
    void addFigures(const PracticeAttempt& attempt);
    void addMisses(const PracticeAttempt& attempt);
    PracticeSummary finish() const;

  private:
    std::int64_t dayNumberOf(Millis instant);

    const LocalCalendar& calendar_;
    std::int64_t today_;
    std::int64_t calendarFirstDay_;
    LocalDay cachedDay_;
    bool haveCachedDay_ = false;
    bool any_ = false;
    // Every day with a finished sentence (the streaks), and per day of the
    // calendar window its sentences and time.
    std::map<std::int64_t, DayFigures> days_;
    std::set<std::int64_t> finishedDays_;
    std::vector<double> todayWpm_;
    std::vector<double> todayAccuracy_;
    struct StageDay {
        std::vector<double> wpm;
        std::vector<double> accuracy;
    };
    std::array<std::map<std::int64_t, StageDay>, 3> stageDays_;
    struct SentenceMisses {
        HardSentence sentence;
        Millis lastMissAt = 0;
    };
    std::unordered_map<std::string, SentenceMisses> misses_;
};

}  // namespace praxilune

namespace praxilune {

class Database;

// The figures of one profile's whole record, read from the database in one
// streaming pass. Blocking (local work); throws StoreError.
PracticeSummary summarisePractice(Database& db, std::string_view profileId, Millis now,
                                  const LocalCalendar& calendar);

}  // namespace praxilune

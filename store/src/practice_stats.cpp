/*
 * Turns a profile's stored practice attempts into a PracticeSummary: today's figures, current and
 * longest streaks, per-day totals for a calendar grid, per-stage daily medians and the most-missed
 * sentences. summarisePractice runs two ordered queries, feeds their rows to PracticeStatsBuilder
 * through addFigures and addMisses, then calls finish to build the result. Local days are integer
 * day numbers counted from 1970-01-01; the helpers here convert them to and from civil dates, and
 * to instants through the LocalCalendar. The builder caches the last local day it looked up, so
 * attempts fed in time order need about one calendar lookup per day.
 */
#include "praxilune/store/practice_stats.hpp"

#include <algorithm>
#include <ctime>
#include <tuple>

#include "praxilune/store/database.hpp"

namespace praxilune {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's algorithms, exact over the whole range of int64 years we use).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is shifted to start in March, so January and February count as months 10 and 11 of
    // the year before and the leap day falls at the end. Example: 1970-01-01 gives y 1969, era 4,
    // yoe 369, doy 306, doe 135080, and 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2 ? 1 : 0;
    // Rounds the era toward minus infinity for negative years, so yoe stays in 0..399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// A civil date as civilFromDays returns it, with month 1 to 12 and day 1 to 31.
struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Inverse of daysFromCivil. It moves day 0 to 0000-03-01, splits the count into 400-year eras of
// 146097 days, then recovers the year of the era, the day of the year and a March-based month.
// Example: z 0 becomes 719468, giving era 4, doe 135080, yoe 369, doy 306 and mp 10, so month 1,
// day 1 and year 1969 + 1 = 1970.
Civil civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {y + (m <= 2 ? 1 : 0), m, d};
}

// Divides rounding toward minus infinity, where C++ division truncates: floorDiv(-1500, 1000) is
// -1 minus 1 = -2, so an instant 1.5 s before the epoch falls in the second that starts at -2 s.
Millis floorDiv(Millis a, Millis b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// The instant local midnight of `dayNumber` begins. Where the clocks skip
// midnight, mktime moves it to the first local time that exists.
Millis localMidnight(std::int64_t dayNumber) {
    const Civil c = civilFromDays(dayNumber);
    std::tm tm{};
    tm.tm_year = static_cast<int>(c.year - 1900);
    tm.tm_mon = static_cast<int>(c.month) - 1;
    tm.tm_mday = static_cast<int>(c.day);
    // -1 lets mktime work out for itself whether daylight saving is in force on that date.
    tm.tm_isdst = -1;
    return static_cast<Millis>(std::mktime(&tm)) * 1000;
}

}  // namespace

// Finds the local date of an instant and the half-open span [begins, ends) of that day. The span
// need not be 24 h across daylight-saving changes, and dayNumberOf uses it to test its cache.
LocalDay SystemCalendar::dayOf(Millis instant) const {
    // Rounds down rather than truncating, so -1 ms lands in second -1, not second 0.
    const std::time_t seconds = static_cast<std::time_t>(floorDiv(instant, 1000));
    std::tm tm{};
    localtime_r(&seconds, &tm);
    LocalDay day;
    day.number = daysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1),
                               static_cast<unsigned>(tm.tm_mday));
    day.begins = localMidnight(day.number);
    day.ends = localMidnight(day.number + 1);
    return day;
}

// Formats a day number as YYYY-MM-DD with the year padded to at least four digits; day 0 gives
// 1970-01-01.
std::string isoDate(std::int64_t dayNumber) {
    const Civil c = civilFromDays(dayNumber);
    char text[32];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u", static_cast<long long>(c.year), c.month,
                  c.day);
    return text;
}

std::optional<std::int64_t> dayNumberOfIsoDate(std::string_view date) {
    // Only exactly ten characters with dashes at positions 4 and 7 can pass; the lambda below then
    // rejects any non-digit, so signs and spaces yield nullopt.
    if (date.size() != 10 || date[4] != '-' || date[7] != '-') {
        return std::nullopt;
    }
    auto digits = [&](std::size_t from, std::size_t count) -> std::optional<unsigned> {
        unsigned n = 0;
        for (std::size_t i = from; i < from + count; ++i) {
            if (date[i] < '0' || date[i] > '9') {
                return std::nullopt;
            }
            n = n * 10 + static_cast<unsigned>(date[i] - '0');
        }
        return n;
    };
    auto y = digits(0, 4);
    auto m = digits(5, 2);
    auto d = digits(8, 2);
    // Only the lower bound of the day is checked here; the round trip below checks the upper
    // bound.
    if (!y || !m || !d || *m < 1 || *m > 12 || *d < 1) {
        return std::nullopt;
    }
    // daysFromCivil rolls an overlong day into the next month: 2024-04-31 comes back as
    // 2024-05-01, whose month differs, so it is rejected.
    const std::int64_t number = daysFromCivil(*y, *m, *d);
    const Civil back = civilFromDays(number);
    if (back.month != *m || back.day != *d) {
        return std::nullopt;  // 31 April and the like
    }
    return number;
}

// Monday is 0 and Sunday 6. Adding 7 before the final modulo keeps negative day numbers in range:
// day -1 gives (-1 + 7 + 3) % 7 = 2, a Wednesday.
int weekdayOf(std::int64_t dayNumber) {
    // 1970-01-01 was a Thursday (3 counting from Monday as 0).
    return static_cast<int>(((dayNumber % 7) + 7 + 3) % 7);
}

// An attempt with no start, or whose start is not before its end, counts no time; any longer span
// is capped at kMaxCountedAttemptMs.
Millis countedPracticeMs(const PracticeAttempt& attempt) {
    if (!attempt.startedAt || attempt.endedAt <= *attempt.startedAt) {
        return 0;
    }
    return std::min(attempt.endedAt - *attempt.startedAt, kMaxCountedAttemptMs);
}

// Every outcome other than Skipped counts as a finished sentence.
bool isFinishedSentence(const PracticeAttempt& attempt) {
    return attempt.outcome != AttemptOutcome::Skipped;
}

// Each wrong submission is one miss and a skip adds one more, so a sentence skipped after two
// wrong tries counts 3.
int attemptMisses(const PracticeAttempt& attempt) {
    return attempt.wrongSubmissions + (attempt.outcome == AttemptOutcome::Skipped ? 1 : 0);
}

PracticeStatsBuilder::PracticeStatsBuilder(Millis now, const LocalCalendar& calendar)
    : calendar_(calendar), today_(calendar.dayOf(now).number) {
    // The grid starts on this week's Monday and then steps back kCalendarWeeks - 1 whole weeks, so
    // it spans kCalendarWeeks full weeks ending with the current one. If today is a Wednesday,
    // weekdayOf gives 2 and the first step lands two days earlier.
    calendarFirstDay_ = today_ - weekdayOf(today_) - 7 * (kCalendarWeeks - 1);
}

std::int64_t PracticeStatsBuilder::dayNumberOf(Millis instant) {
    // Attempts come mostly in time order, so nearly every one falls on the
    // day of the one before: the time zone is asked once per day.
    if (!haveCachedDay_ || instant < cachedDay_.begins || instant >= cachedDay_.ends) {
        cachedDay_ = calendar_.dayOf(instant);
        haveCachedDay_ = true;
    }
    return cachedDay_.number;
}

// Feeds one complete attempt to both halves. summarisePractice calls the halves separately because
// each of its queries selects only the columns that half reads.
void PracticeStatsBuilder::add(const PracticeAttempt& attempt) {
    addFigures(attempt);
    addMisses(attempt);
}

void PracticeStatsBuilder::addFigures(const PracticeAttempt& attempt) {
    any_ = true;
    // An attempt is dated by the local day on which it ended.
    const std::int64_t day = dayNumberOf(attempt.endedAt);
    const bool finished = isFinishedSentence(attempt);
    const Millis practised = countedPracticeMs(attempt);

    if (finished) {
        // Every finished day is kept for the streaks, however old, because the longest streak can
        // lie outside the calendar window.
        finishedDays_.insert(day);
    }
    // Per-day totals cover only the grid up to today. An unfinished attempt with no counted time
    // adds nothing here, so it never creates an empty day entry.
    if (day >= calendarFirstDay_ && day <= today_ && (finished || practised > 0)) {
        DayFigures& figures = days_[day];
        figures.day = day;
        figures.sentences += finished ? 1 : 0;
        figures.practisedMs += practised;
    }

    // The stage lines cover the kStageLineDays days ending today: with today_ T, days T -
    // kStageLineDays + 1 through T pass.
    if (finished && day > today_ - kStageLineDays && day <= today_) {
        const auto wpm = attemptWpm(attempt);
        const auto accuracy = attemptAccuracy(attempt);
        // The stage tables are indexed by stageOrder minus one.
        StageDay& stageDay =
            stageDays_[static_cast<std::size_t>(stageOrder(attempt.stage) - 1)][day];
        // An attempt with no WPM or no accuracy value adds nothing to that list.
        if (wpm) {
            stageDay.wpm.push_back(*wpm);
        }
        if (accuracy) {
            stageDay.accuracy.push_back(*accuracy);
        }
        if (day == today_) {
            if (wpm) {
                todayWpm_.push_back(*wpm);
            }
            if (accuracy) {
                todayAccuracy_.push_back(*accuracy);
            }
        }
    }
}

void PracticeStatsBuilder::addMisses(const PracticeAttempt& attempt) {
    const int misses = attemptMisses(attempt);
    if (misses > 0) {
        // The key joins level, sublevel and sentence id with the 0x1F unit separator, so splits
        // such as "a"+"bc" and "ab"+"c" give different keys.
        std::string key;
        key.reserve(attempt.level.size() + attempt.sublevel.size() + attempt.sentenceId.size() + 2);
        key.append(attempt.level).push_back('\x1f');
        key.append(attempt.sublevel).push_back('\x1f');
        key.append(attempt.sentenceId);
        SentenceMisses& entry = misses_[key];
        // Only attempts with at least one miss reach here, so after its first update an entry's
        // count is positive and its identity fields are set only once.
        if (entry.sentence.misses == 0) {
            entry.sentence.sentenceId = attempt.sentenceId;
            entry.sentence.level = attempt.level;
            entry.sentence.sublevel = attempt.sublevel;
        }
        entry.sentence.misses += misses;
        // The kept text is that of the latest miss, and on equal times the attempt seen later
        // wins; lastMissAt never moves backward.
        if (entry.sentence.text.empty() || attempt.endedAt >= entry.lastMissAt) {
            entry.sentence.text = attempt.sentenceText;
            entry.lastMissAt = std::max(entry.lastMissAt, attempt.endedAt);
        }
    }
}

// A const method that only reads the builder's totals, so calling it again gives the same summary.
PracticeSummary PracticeStatsBuilder::finish() const {
    PracticeSummary summary;
    summary.empty = !any_;
    summary.today = today_;
    summary.calendarFirstDay = calendarFirstDay_;

    // Today's sentence count and time come from the per-day map; the medians use the separate
    // today lists because the map keeps no per-attempt values.
    if (auto it = days_.find(today_); it != days_.end()) {
        summary.todayFigures.sentences = it->second.sentences;
        summary.todayFigures.practisedMs = it->second.practisedMs;
    }
    summary.todayFigures.wpm = medianOf(todayWpm_);
    summary.todayFigures.accuracy = medianOf(todayAccuracy_);

    // Streaks: runs of consecutive days with a finished sentence. The current
    // one must reach today or yesterday; a day not practised yet today does
    // not break it.
    std::int64_t runStart = 0;
    std::int64_t previous = 0;
    bool first = true;
    // The loop relies on finishedDays_ giving each day once, in ascending order. Example: finished
    // days 10, 11, 12, 14 and 15 with today 16 give runs of 3 and 2 and a longestStreak of 3; as
    // 15 >= 15, the current streak is 2. With today 17 the streak is left as the summary set it.
    for (std::int64_t day : finishedDays_) {
        if (day > today_) {
            break;  // an attempt dated after "now" (the clock was set back) starts no streak
        }
        if (first || day != previous + 1) {
            runStart = day;
        }
        first = false;
        previous = day;
        summary.longestStreak =
            std::max(summary.longestStreak, static_cast<int>(day - runStart + 1));
    }
    // !first means at least one finished day at or before today was seen.
    if (!first && previous >= today_ - 1) {
        summary.streak = static_cast<int>(previous - runStart + 1);
    }

    summary.days.reserve(days_.size());
    for (const auto& [day, figures] : days_) {
        summary.days.push_back(figures);
    }

    for (std::size_t s = 0; s < stageDays_.size(); ++s) {
        for (const auto& [day, stageDay] : stageDays_[s]) {
            summary.stages[s].push_back({day, medianOf(stageDay.wpm), medianOf(stageDay.accuracy)});
        }
    }

    // Pointers into misses_ let the ranking sort without copying entries; misses_ cannot change
    // during this const call.
    std::vector<const SentenceMisses*> ranked;
    ranked.reserve(misses_.size());
    for (const auto& [key, entry] : misses_) {
        ranked.push_back(&entry);
    }
    // Most misses first; among equals the one missed last, then by id so the
    // order never depends on the hash table.
    auto before = [](const SentenceMisses* a, const SentenceMisses* b) {
        if (a->sentence.misses != b->sentence.misses) {
            return a->sentence.misses > b->sentence.misses;
        }
        if (a->lastMissAt != b->lastMissAt) {
            return a->lastMissAt > b->lastMissAt;
        }
        return std::tie(a->sentence.level, a->sentence.sublevel, a->sentence.sentenceId) <
               std::tie(b->sentence.level, b->sentence.sublevel, b->sentence.sentenceId);
    };
    // Only the first count positions are put in order and read; with fewer entries than
    // kHardestCount, all of them are returned.
    const std::size_t count = std::min(kHardestCount, ranked.size());
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count),
                      ranked.end(), before);
    for (std::size_t i = 0; i < count; ++i) {
        summary.hardest.push_back(ranked[i]->sentence);
    }
    return summary;
}

PracticeSummary summarisePractice(Database& db, std::string_view profileId, Millis now,
                                  const LocalCalendar& calendar) {
    // Two narrow reads instead of every column of every attempt: the first
    // is answered from the index practice_attempts_figures alone, the second
    // reads only attempts with a miss (index practice_attempts_missed, whose
    // condition must stay this one: attemptMisses > 0).
    PracticeStatsBuilder builder(now, calendar);
    // One attempt object is reused for every row, and each row overwrites the fields this query
    // selects.
    PracticeAttempt a;
    // Rows come in ended_at order, so dayNumberOf reuses its cached day from row to row.
    db.select(
        "select ended_at, started_at, stage, outcome, length, keystrokes, wrong_keystrokes "
        "from practice_attempts indexed by practice_attempts_figures "
        "where profile_id = ?1 order by ended_at",
        {profileId}, [&](const SqlRow& row) {
            auto stage = stageFromName(row.textView(2));
            auto outcome = attemptOutcomeFromName(row.textView(3));
            if (!stage || !outcome) {
                return;  // written by a newer version: passed over as the record's reads do
            }
            a.endedAt = row.integer(0);
            // A null start is kept as no start, which countedPracticeMs counts as zero time.
            a.startedAt = row.isNull(1) ? std::nullopt : std::optional<Millis>(row.integer(1));
            a.stage = *stage;
            a.outcome = *outcome;
            a.length = static_cast<int>(row.integer(4));
            a.keystrokes = static_cast<int>(row.integer(5));
            a.wrongKeystrokes = static_cast<int>(row.integer(6));
            builder.addFigures(a);
        });
    // These rows go through the same stage and outcome check as the first query, so a row with an
    // unknown name is skipped by both.
    PracticeAttempt missed;
    db.select(
        "select ended_at, level, sublevel, sentence_id, sentence_text, stage, outcome, "
        "wrong_submissions from practice_attempts "
        "where profile_id = ?1 and (wrong_submissions > 0 or outcome = 'skipped') "
        "order by ended_at",
        {profileId}, [&](const SqlRow& row) {
            auto stage = stageFromName(row.textView(5));
            auto outcome = attemptOutcomeFromName(row.textView(6));
            if (!stage || !outcome) {
                return;
            }
            missed.endedAt = row.integer(0);
            missed.level.assign(row.textView(1));
            missed.sublevel.assign(row.textView(2));
            missed.sentenceId.assign(row.textView(3));
            missed.sentenceText.assign(row.textView(4));
            missed.stage = *stage;
            missed.outcome = *outcome;
            missed.wrongSubmissions = static_cast<int>(row.integer(7));
            builder.addMisses(missed);
        });
    return builder.finish();
}

}  // namespace praxilune

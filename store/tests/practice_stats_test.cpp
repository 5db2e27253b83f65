/*
 * Tests the practice summary: day numbers and weekdays, the rules for counting one attempt, and
 * PracticeStatsBuilder, which takes attempts through add and gives the summary from finish. Each
 * summary test sets the process time zone with TimeZoneScope, so local() and the builder's
 * SystemCalendar agree on where local days begin. typed and skipped build attempts around one
 * 50-character sentence, so a duration alone fixes the WPM. The last test records attempts in a
 * real database and requires summarisePractice to match the builder fed the same attempts.
 */
#include "praxilune/store/practice_stats.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "praxilune/store/practice_record.hpp"
#include "store_fixture.hpp"
#include "time_zone.hpp"

namespace praxilune {
namespace {

using testing::TimeZoneScope;

// Each call happens inside a test's TimeZoneScope, so the same text stands for different instants
// in different zones.
Millis local(const std::string& text) {
    return testing::localTime(text);
}

// std::optional::value throws on a date that does not parse, so a mistyped date in a test fails
// loudly instead of becoming a wrong day.
std::int64_t day(const std::string& iso) {
    return dayNumberOfIsoDate(iso).value();
}

// A finished copy attempt of a 50-character sentence ending at `end`, typed in
// `durationMs` with `keystrokes` of which `wrong` were wrong.
PracticeAttempt typed(Millis end, Millis durationMs, int keystrokes = 50, int wrong = 0,
                      Stage stage = Stage::Copy) {
    // 50 characters are 10 words, so a 20 s attempt is 30 WPM, and the default of 50 keystrokes
    // with none wrong gives accuracy 1.0.
    PracticeAttempt a;
    a.profileId = "p1";
    a.level = "1";
    a.sublevel = "1";
    a.sentenceId = "1-1-1";
    a.sentenceText = "The quick brown fox jumps over the lazy dog again.";
    a.stage = stage;
    a.startedAt = end - durationMs;
    a.endedAt = end;
    a.length = 50;
    a.keystrokes = keystrokes;
    a.wrongKeystrokes = wrong;
    return a;
}

// Starts from a zero-length typed attempt, then clears the start and keystrokes. The id parameter
// lets the hardest-sentence test miss several different sentences.
PracticeAttempt skipped(Millis end, std::string sentenceId = "1-1-1") {
    PracticeAttempt a = typed(end, 0);
    a.startedAt.reset();
    a.keystrokes = 0;
    a.outcome = AttemptOutcome::Skipped;
    a.sentenceId = std::move(sentenceId);
    return a;
}

// Feeds the attempts to the builder in the order given, then calls finish once.
PracticeSummary summarise(Millis now, const std::vector<PracticeAttempt>& attempts) {
    SystemCalendar calendar;
    PracticeStatsBuilder builder(now, calendar);
    for (const auto& a : attempts) {
        builder.add(a);
    }
    return builder.finish();
}

TEST(PracticeStats, IsoDatesAndWeekdays) {
    // Day numbers count from 1970-01-01 as day 0.
    EXPECT_EQ(isoDate(0), "1970-01-01");
    EXPECT_EQ(isoDate(day("2028-02-29")), "2028-02-29");
    // 2026 is not a leap year, so 28 February is followed directly by 1 March.
    EXPECT_EQ(day("2026-03-01") - day("2026-02-28"), 1);
    // Weekdays run from Monday as 0 to Sunday as 6.
    EXPECT_EQ(weekdayOf(day("2026-12-14")), 0);  // a Monday
    EXPECT_EQ(weekdayOf(day("2026-12-20")), 6);  // a Sunday
    // Day −1 must still give a weekday in 0 to 6, here Wednesday as 2, one before the epoch's
    // Thursday.
    EXPECT_EQ(weekdayOf(day("1969-12-31")), 2);  // before the epoch: a Wednesday
    // The rejected texts are a 29 February in a common year, month 13, a one-digit month, day 00
    // and letters.
    for (const char* bad :
         {"2026-02-29", "2026-13-01", "2026-1-01", "2026-01-00", "abcd-ef-gh", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(dayNumberOfIsoDate(bad).has_value());
    }
}

// Counted time is end − start, capped at 300'000 ms and 0 when the end comes first. A skip without
// a start counts no time, is not a finished sentence and counts one miss. A wrong outcome counts
// its wrong submissions as misses.
TEST(PracticeStats, PerAttemptCountingRules) {
    struct Case {
        const char* name;
        PracticeAttempt attempt;
        Millis counted;
        bool finished;
        int misses;
    };
    PracticeAttempt wrong = typed(100'000, 20'000);
    wrong.outcome = AttemptOutcome::Wrong;
    wrong.wrongSubmissions = 2;
    // Starting at 120'000 and ending at 100'000 gives a negative span, which counts as 0.
    PracticeAttempt backwards = typed(100'000, 20'000);
    backwards.startedAt = 120'000;  // the clock was set back during the attempt
    const Case cases[] = {
        {"an ordinary attempt", typed(100'000, 20'000), 20'000, true, 0},
        {"under one second still counts its time", typed(100'000, 400), 400, true, 0},
        {"an abandoned attempt is capped at five minutes", typed(10'000'000, 3'600'000), 300'000,
         true, 0},
        {"exactly five minutes", typed(1'000'000, 300'000), 300'000, true, 0},
        {"a skip without input", skipped(100'000), 0, false, 1},
        {"wrong outcome with two wrong submissions", wrong, 20'000, true, 2},
        {"an end before the start", backwards, 0, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(countedPracticeMs(c.attempt), c.counted);
        EXPECT_EQ(isFinishedSentence(c.attempt), c.finished);
        EXPECT_EQ(attemptMisses(c.attempt), c.misses);
    }
}

// Even with no attempts the summary fixes today from now, as 2026-12-15 in UTC.
TEST(PracticeStats, AnEmptyRecordHasNoFigures) {
    TimeZoneScope zone("UTC");
    PracticeSummary s = summarise(local("2026-12-15 12:00"), {});
    EXPECT_TRUE(s.empty);
    EXPECT_EQ(s.todayFigures.sentences, 0);
    EXPECT_EQ(s.todayFigures.practisedMs, 0);
    EXPECT_FALSE(s.todayFigures.wpm.has_value());
    EXPECT_FALSE(s.todayFigures.accuracy.has_value());
    EXPECT_EQ(s.streak, 0);
    EXPECT_EQ(s.longestStreak, 0);
    EXPECT_TRUE(s.days.empty());
    for (const auto& stage : s.stages) {
        EXPECT_TRUE(stage.empty());
    }
    EXPECT_TRUE(s.hardest.empty());
    EXPECT_EQ(isoDate(s.today), "2026-12-15");
}

// In the odd case the WPMs 60, 30 and 10 give 30. Accuracies 1.0, 0.9 (45/50) and 0.75 (30/40)
// give 0.9, and time 10+20+60 s makes 90'000. In the even case WPMs 60, 30, 20, 10 give (30+20)/2
// = 25, and accuracies 1.0, 0.9, 0.8, 0.5 give 0.85.
TEST(PracticeStats, TodayTakesMediansOfFinishedSentencesOnly) {
    TimeZoneScope zone("Asia/Shanghai");
    const Millis now = local("2026-12-15 20:00");
    // 50 characters are 10 words: 10 s is 60 WPM, 20 s is 30 WPM, 30 s 20 WPM,
    // 60 s 10 WPM.
    struct Case {
        const char* name;
        std::vector<PracticeAttempt> attempts;
        int sentences;
        Millis practisedMs;
        std::optional<double> wpm;
        std::optional<double> accuracy;
    };
    // Unlike skipped(), this keeps its start and keystrokes. Its 1'000 ms adds to today's time
    // (20'000 + 1'000) but to no sentence count or figure.
    PracticeAttempt fastSkip = typed(local("2026-12-15 10:05"), 1'000);
    fastSkip.outcome = AttemptOutcome::Skipped;  // typed a little, then skipped
    const Case cases[] = {
        {"odd count: the middle value",
         {typed(local("2026-12-15 10:00"), 10'000, 50, 0),
          typed(local("2026-12-15 10:01"), 20'000, 50, 5),
          typed(local("2026-12-15 10:02"), 60'000, 40, 10)},
         3,
         90'000,
         30.0,
         0.9},
        {"even count: the mean of the two middle values",
         {typed(local("2026-12-15 10:00"), 10'000, 50, 0),
          typed(local("2026-12-15 10:01"), 20'000, 50, 5),
          typed(local("2026-12-15 10:02"), 30'000, 50, 10),
          typed(local("2026-12-15 10:03"), 60'000, 50, 25)},
         4,
         120'000,
         25.0,
         0.85},
        {"an attempt under one second has no WPM but its accuracy and time count",
         {typed(local("2026-12-15 10:00"), 999, 50, 5)},
         1,
         999,
         std::nullopt,
         0.9},
        {"a skip counts its time but is no finished sentence and no figure",
         {typed(local("2026-12-15 10:00"), 20'000, 50, 0), fastSkip},
         1,
         21'000,
         30.0,
         1.0},
        {"yesterday is not today",
         {typed(local("2026-12-14 23:59"), 20'000)},
         0,
         0,
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PracticeSummary s = summarise(now, c.attempts);
        EXPECT_EQ(s.todayFigures.sentences, c.sentences);
        EXPECT_EQ(s.todayFigures.practisedMs, c.practisedMs);
        ASSERT_EQ(s.todayFigures.wpm.has_value(), c.wpm.has_value());
        if (c.wpm) {
            EXPECT_NEAR(*s.todayFigures.wpm, *c.wpm, 1e-9);
        }
        ASSERT_EQ(s.todayFigures.accuracy.has_value(), c.accuracy.has_value());
        if (c.accuracy) {
            EXPECT_NEAR(*s.todayFigures.accuracy, *c.accuracy, 1e-9);
        }
    }
}

// The streak is the run of consecutive local days with a finished sentence that ends today or
// yesterday, and longestStreak is the longest run anywhere. For example, runs of 1–4 and 14–15
// December with now on the 15th give 2 and 4.
TEST(PracticeStats, StreaksCountLocalCalendarDays) {
    struct Case {
        const char* name;
        const char* zone;
        const char* now;
        std::vector<std::string> finishedAt;  // local times of finished sentences
        std::vector<std::string> skippedAt;
        int streak;
        int longest;
    };
    const Case cases[] = {
        // 23:30 and 00:30 in Shanghai are two local days, one UTC day.
        {"across local midnight",
         "Asia/Shanghai",
         "2026-12-15 09:00",
         {"2026-12-13 23:30", "2026-12-14 00:30", "2026-12-15 08:00"},
         {},
         3,
         3},
        {"the same sentences in UTC fall on fewer days",
         "UTC",
         "2026-12-15 09:00",
         {"2026-12-13 23:30", "2026-12-14 00:30", "2026-12-15 08:00"},
         {},
         3,
         3},
        {"ending yesterday still counts",
         "Asia/Shanghai",
         "2026-12-15 09:00",
         {"2026-12-13 12:00", "2026-12-14 12:00"},
         {},
         2,
         2},
        {"ending the day before yesterday is broken",
         "Asia/Shanghai",
         "2026-12-15 09:00",
         {"2026-12-12 12:00", "2026-12-13 12:00"},
         {},
         0,
         2},
        {"a gap splits runs; the longest is kept",
         "Asia/Shanghai",
         "2026-12-15 09:00",
         {"2026-12-01 12:00", "2026-12-02 12:00", "2026-12-03 12:00", "2026-12-04 12:00",
          "2026-12-14 12:00", "2026-12-15 08:00"},
         {},
         2,
         4},
        {"a day of skips only is no practice day",
         "Asia/Shanghai",
         "2026-12-15 09:00",
         {"2026-12-13 12:00", "2026-12-15 08:00"},
         {"2026-12-14 12:00"},
         1,
         1},
        {"many sentences on one day are one day",
         "Asia/Shanghai",
         "2026-12-15 09:00",
         {"2026-12-15 08:00", "2026-12-15 08:01", "2026-12-15 08:02"},
         {},
         1,
         1},
        // 2026-03-08 has 23 hours in New York: late evening on both sides of it.
        {"across the spring clock change",
         "America/New_York",
         "2026-03-09 00:10",
         {"2026-03-07 23:30", "2026-03-08 23:30", "2026-03-09 00:05"},
         {},
         3,
         3},
        // 2026-11-01 has 25 hours: 23:30 that evening is still the 1st.
        {"across the autumn clock change",
         "America/New_York",
         "2026-11-02 12:00",
         {"2026-10-31 23:30", "2026-11-01 23:30"},
         {},
         2,
         2},
    };
    // Each case sets its own zone before local() converts the times, and every finished sentence
    // is typed in 20 s.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimeZoneScope zone(c.zone);
        std::vector<PracticeAttempt> attempts;
        for (const auto& t : c.finishedAt) {
            attempts.push_back(typed(local(t), 20'000));
        }
        for (const auto& t : c.skippedAt) {
            attempts.push_back(skipped(local(t)));
        }
        PracticeSummary s = summarise(local(c.now), attempts);
        EXPECT_EQ(s.streak, c.streak);
        EXPECT_EQ(s.longestStreak, c.longest);
    }
}

// Here now is Thursday 2026-12-17 in Shanghai, so the calendar starts at Monday 12-14 minus 175
// days. Stage lines keep per-day medians for stages[0] copy, [1] dictation and [2] cloze from 30
// days back, so 11-17 drops out and 11-18 stays.
TEST(PracticeStats, CalendarStageLinesAndHardestSentences) {
    TimeZoneScope zone("Asia/Shanghai");
    const Millis now = local("2026-12-17 21:00");  // a Thursday
    std::vector<PracticeAttempt> attempts;
    // The calendar opens on the Monday 25 weeks before this week's Monday.
    const std::int64_t firstDay = day("2026-12-14") - 25 * 7;
    // The attempt on the day before firstDay must not appear, while the one just after midnight on
    // firstDay opens the calendar.
    attempts.push_back(typed(local(isoDate(firstDay - 1) + " 12:00"), 30'000));  // just before it
    attempts.push_back(typed(local(isoDate(firstDay) + " 00:10"), 30'000));
    attempts.push_back(
        typed(local("2026-11-17 12:00"), 20'000, 50, 0, Stage::Dictation));  // 31 days ago
    attempts.push_back(
        typed(local("2026-11-18 12:00"), 20'000, 50, 5, Stage::Dictation));  // 30 days ago
    attempts.push_back(typed(local("2026-12-16 12:00"), 10'000, 50, 0, Stage::Cloze));
    attempts.push_back(typed(local("2026-12-16 12:05"), 30'000, 50, 10, Stage::Cloze));
    // This ten-minute attempt counts only 300'000 ms, and with the 400 ms attempt today totals
    // 300'400.
    attempts.push_back(
        typed(local("2026-12-17 20:00"), 600'000, 50, 0, Stage::Cloze));             // left open
    attempts.push_back(typed(local("2026-12-17 20:30"), 400, 50, 0, Stage::Cloze));  // no WPM

    // Hardest: twelve sentences missed, ordered by misses, then by the last
    // miss; the text is the sentence as last recorded.
    for (int i = 1; i <= 12; ++i) {
        // s_i ends i minutes after 10:00 on 12-10, so a higher i is a later miss. With i % 4 wrong
        // submissions, s3, s7 and s11 get 3, and s2, s6 and s10 get 2.
        PracticeAttempt a = typed(local("2026-12-10 10:00") + i * 60'000, 20'000);
        a.sentenceId = "s" + std::to_string(i);
        a.sentenceText = "Sentence " + std::to_string(i) + ".";
        a.level = "2";
        a.sublevel = std::to_string(i);
        a.outcome = AttemptOutcome::Wrong;
        a.wrongSubmissions = i % 4;  // s4, s8, s12 have none
        attempts.push_back(a);
    }
    PracticeAttempt skippedS1 = skipped(local("2026-12-11 10:00"), "s1");  // s1: 1 + 1
    skippedS1.level = "2";
    attempts.push_back(skippedS1);
    // An eleventh missed sentence, missed longest ago: cut from the ten.
    PracticeAttempt skippedS4 = skipped(local("2026-12-01 10:00"), "s4");
    skippedS4.level = "2";
    skippedS4.sublevel = "4";
    attempts.push_back(skippedS4);
    // The same id in another lesson is another sentence.
    attempts.push_back(skipped(local("2026-12-11 11:00"), "s1"));
    PracticeAttempt renamed = skipped(local("2026-12-12 10:00"), "s5");  // s5: 1 + 1, missed last
    renamed.level = "2";
    renamed.sublevel = "5";
    renamed.sentenceText = "Sentence five, corrected.";
    attempts.push_back(renamed);

    // Among the ties at 2 misses, s5 (missed last on 12-12) leads s1 (12-11), then s10, s6, s2 by
    // their end minutes. The ones are s1 at level "1" (12-11 11:00), then s9, while s4 (12-01)
    // falls off the ten.
    PracticeSummary s = summarise(now, attempts);
    EXPECT_FALSE(s.empty);
    EXPECT_EQ(s.calendarFirstDay, firstDay);
    EXPECT_EQ(weekdayOf(s.calendarFirstDay), 0);
    ASSERT_FALSE(s.days.empty());
    EXPECT_EQ(s.days.front().day, firstDay);
    for (std::size_t i = 1; i < s.days.size(); ++i) {
        EXPECT_LT(s.days[i - 1].day, s.days[i].day);
    }
    EXPECT_EQ(s.days.back().day, day("2026-12-17"));
    EXPECT_EQ(s.days.back().sentences, 2);
    EXPECT_EQ(s.days.back().practisedMs, 300'400);
    EXPECT_EQ(s.todayFigures.sentences, 2);
    EXPECT_NEAR(s.todayFigures.minutes(), 300'400 / 60000.0, 1e-12);
    // 10 words in the 10 minutes the sentence was open: its WPM is not
    // capped, only its counted time; the 0.4 s attempt has none.
    EXPECT_NEAR(*s.todayFigures.wpm, 1.0, 1e-9);
    // Today and 12-16 have finished sentences, but 12-13 to 12-15 have none, so the streak stops
    // at 2.
    EXPECT_EQ(s.streak, 2);

    ASSERT_EQ(s.stages[0].size(), 1u);  // the wrong sentences; the older copies are out
    EXPECT_EQ(s.stages[0][0].day, day("2026-12-10"));
    ASSERT_EQ(s.stages[1].size(), 1u);
    EXPECT_EQ(s.stages[1][0].day, day("2026-11-18"));
    EXPECT_NEAR(*s.stages[1][0].wpm, 30.0, 1e-9);
    EXPECT_NEAR(*s.stages[1][0].accuracy, 0.9, 1e-9);
    ASSERT_EQ(s.stages[2].size(), 2u);
    EXPECT_EQ(s.stages[2][0].day, day("2026-12-16"));
    // The two cloze attempts of 12-16 took 10 s and 30 s, which gives 60 and 20 WPM, and 50 and 40
    // right keystrokes of 50, which gives 1.0 and 0.8.
    EXPECT_NEAR(*s.stages[2][0].wpm, 40.0, 1e-9);  // median of 60 and 20
    EXPECT_NEAR(*s.stages[2][0].accuracy, 0.9, 1e-9);
    EXPECT_EQ(s.stages[2][1].day, day("2026-12-17"));

    std::vector<std::pair<std::string, int>> hardest;
    for (const auto& h : s.hardest) {
        hardest.emplace_back(h.sentenceId, h.misses);
    }
    EXPECT_EQ(hardest, (std::vector<std::pair<std::string, int>>{{"s11", 3},
                                                                 {"s7", 3},
                                                                 {"s3", 3},
                                                                 {"s5", 2},
                                                                 {"s1", 2},
                                                                 {"s10", 2},
                                                                 {"s6", 2},
                                                                 {"s2", 2},
                                                                 {"s1", 1},
                                                                 {"s9", 1}}));
    EXPECT_EQ(s.hardest[8].level, "1");
    EXPECT_EQ(s.hardest[3].text, "Sentence five, corrected.");
    EXPECT_EQ(s.hardest[3].level, "2");
    EXPECT_EQ(s.hardest[3].sublevel, "5");
}

// The database path reads the figures and the misses apart, through their
// own indexes: it must give what the builder gives for the same attempts.
TEST(PracticeStats, TheRecordInTheDatabaseGivesTheSameFigures) {
    TimeZoneScope zone("Asia/Shanghai");
    testing::TempDir dir;
    // This test uses a real file in a temporary directory, so the database path reads what
    // recordAttempt stored.
    Database db(dir.path() / "praxilune.db");
    PracticeRecord record(db);
    const Millis now = local("2026-12-17 21:00");
    SystemCalendar calendar;
    PracticeStatsBuilder expected(now, calendar);
    // The 400 attempts step back 7 hours each, about 116 days in all, which stays inside the
    // 26-week calendar and reaches past the 30-day stage lines. Durations, keystrokes, stages, ids
    // and sublevels cycle at different periods, every 17th attempt is a skip, and every 23rd has
    // no start.
    for (int i = 0; i < 400; ++i) {
        PracticeAttempt a = typed(now - static_cast<Millis>(i) * 7 * 3'600'000,
                                  3'000 + (i % 9) * 4'000, 40 + i % 20, i % 6, kAllStages[i % 3]);
        a.sentenceId = "s" + std::to_string(i % 13);
        a.sublevel = std::to_string(1 + i % 2);
        a.sentenceText = "Sentence \"" + std::to_string(i % 13) + "\", take " + std::to_string(i);
        a.wrongSubmissions = i % 5 == 0 ? 1 + i % 3 : 0;
        a.outcome = i % 17 == 0 ? AttemptOutcome::Skipped
                                : (a.wrongSubmissions > 0 ? AttemptOutcome::Wrong
                                                          : AttemptOutcome::Correct);
        if (i % 23 == 0) {
            a.startedAt.reset();
        }
        record.recordAttempt(a);
        expected.add(a);
        // The copy for p2 carries 9 wrong submissions, so any p2 row read into p1's summary would
        // change the misses and the order of the hardest sentences.
        PracticeAttempt someoneElse = a;
        someoneElse.profileId = "p2";
        someoneElse.wrongSubmissions = 9;
        record.recordAttempt(someoneElse);
    }
    const PracticeSummary want = expected.finish();
    const PracticeSummary got = summarisePractice(db, "p1", now, calendar);
    EXPECT_EQ(got.todayFigures.sentences, want.todayFigures.sentences);
    EXPECT_EQ(got.todayFigures.practisedMs, want.todayFigures.practisedMs);
    // The figures are compared with exact equality, so both paths must produce the very same
    // doubles.
    EXPECT_EQ(got.todayFigures.wpm, want.todayFigures.wpm);
    EXPECT_EQ(got.todayFigures.accuracy, want.todayFigures.accuracy);
    EXPECT_EQ(got.streak, want.streak);
    EXPECT_EQ(got.longestStreak, want.longestStreak);
    ASSERT_EQ(got.days.size(), want.days.size());
    for (std::size_t i = 0; i < got.days.size(); ++i) {
        EXPECT_EQ(got.days[i].day, want.days[i].day);
        EXPECT_EQ(got.days[i].sentences, want.days[i].sentences);
        EXPECT_EQ(got.days[i].practisedMs, want.days[i].practisedMs);
    }
    for (std::size_t s = 0; s < 3; ++s) {
        ASSERT_EQ(got.stages[s].size(), want.stages[s].size());
        for (std::size_t i = 0; i < got.stages[s].size(); ++i) {
            EXPECT_EQ(got.stages[s][i].day, want.stages[s][i].day);
            EXPECT_EQ(got.stages[s][i].wpm, want.stages[s][i].wpm);
            EXPECT_EQ(got.stages[s][i].accuracy, want.stages[s][i].accuracy);
        }
    }
    ASSERT_EQ(got.hardest.size(), want.hardest.size());
    // The list must not be empty, so the element-by-element comparison above it actually compares
    // something.
    ASSERT_FALSE(got.hardest.empty());
    for (std::size_t i = 0; i < got.hardest.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got.hardest[i].sentenceId, want.hardest[i].sentenceId);
        EXPECT_EQ(got.hardest[i].sublevel, want.hardest[i].sublevel);
        EXPECT_EQ(got.hardest[i].text, want.hardest[i].text);
        EXPECT_EQ(got.hardest[i].misses, want.hardest[i].misses);
    }
    EXPECT_GT(got.streak, 0);
    EXPECT_FALSE(summarisePractice(db, "p1", now, calendar).empty);
    // A profile with no rows gives an empty summary rather than failing.
    EXPECT_TRUE(summarisePractice(db, "nobody", now, calendar).empty);
}

}  // namespace
}  // namespace praxilune

// The review cards by local day in a real SQLite file: which day a due time
// falls on (overdue, around local midnight, at the end of the seven days,
// across clock changes), the counts by state, nothing of another profile,
// and the index they are counted from added to an older file.
#include "praxilune/store/review_days.hpp"

#include <gtest/gtest.h>

#include "praxilune/store/review_cards.hpp"
#include "store_fixture.hpp"
#include "time_zone.hpp"

namespace praxilune {
namespace {

using testing::localTime;
using testing::StoreWorld;
using testing::TimeZoneScope;

// Every card made with this helper shares a level and sublevel; only the id differs.
ReviewSentence sentence(const std::string& id) {
    ReviewSentence s;
    s.level = "beginner";
    s.sublevel = "1-1";
    s.sentenceId = id;
    s.text = "Good morning!";
    return s;
}

// Where one card due at `due` is counted: -1 nowhere but the total, 0 today,
// i the i-th day after today.
int bucketOf(const ReviewDayFigures& f) {
    // Starts at -1 so a card found in no day bucket reports "nowhere but the total".
    int found = -1;
    int places = 0;
    if (f.dueToday == 1) {
        found = 0;
        ++places;
    }
    // Bucket i + 1 is ahead[i], the i-th day after today.
    for (int i = 0; i < kReviewAheadDays; ++i) {
        if (f.ahead[static_cast<std::size_t>(i)].due == 1) {
            found = i + 1;
            ++places;
        }
    }
    // A card counted in more than one place fails here, whichever bucket is returned.
    EXPECT_LE(places, 1);
    return found;
}

TEST(ReviewDays, EachDueTimeFallsOnOneLocalDay) {
    struct Case {
        const char* name;
        const char* zone;
        const char* now;
        const char* due;
        Millis offsetMs;  // added to `due`
        int bucket;
    };
    const Case cases[] = {
        {"overdue by a week", "Asia/Shanghai", "2026-12-15 09:00", "2026-12-08 10:00", 0, 0},
        {"overdue since yesterday's last second", "Asia/Shanghai", "2026-12-15 09:00",
         "2026-12-14 23:59:59", 0, 0},
        {"due at this instant", "Asia/Shanghai", "2026-12-15 09:00", "2026-12-15 09:00", 0, 0},
        {"due later today", "Asia/Shanghai", "2026-12-15 09:00", "2026-12-15 18:00", 0, 0},
        {"the last millisecond before midnight", "Asia/Shanghai", "2026-12-15 09:00",
         "2026-12-16 00:00", -1, 0},
        {"local midnight is tomorrow", "Asia/Shanghai", "2026-12-15 09:00", "2026-12-16 00:00", 0,
         1},
        {"just after midnight", "Asia/Shanghai", "2026-12-15 09:00", "2026-12-16 00:00:01", 0, 1},
        {"within 24 hours of now but tomorrow", "Asia/Shanghai", "2026-12-15 09:00",
         "2026-12-16 08:59", 0, 1},
        {"late on the seventh day", "Asia/Shanghai", "2026-12-15 09:00", "2026-12-22 23:59:59", 0,
         7},
        {"the eighth day is beyond", "Asia/Shanghai", "2026-12-15 09:00", "2026-12-23 00:00", 0,
         -1},
        {"a minute before midnight, just after it", "Asia/Shanghai", "2026-12-15 23:59",
         "2026-12-16 00:01", 0, 1},
        {"just after midnight, a minute before it", "Asia/Shanghai", "2026-12-16 00:01",
         "2026-12-15 23:59", 0, 0},
        // The same instants read in UTC fall on other days (Shanghai is UTC+8).
        {"the zone decides the day", "UTC", "2026-12-15 01:00", "2026-12-15 16:30", 0, 0},
        // 2026-03-08 has 23 hours in New York, 2026-11-01 has 25.
        {"the short day of spring", "America/New_York", "2026-03-07 12:00", "2026-03-08 23:30", 0,
         1},
        {"after the short day", "America/New_York", "2026-03-07 12:00", "2026-03-09 00:30", 0, 2},
        {"late on the long day of autumn", "America/New_York", "2026-11-01 00:30",
         "2026-11-01 23:30", 0, 0},
    };
    // All cases share one database, and each gets its own profile so no earlier card enters its
    // figures.
    StoreWorld w;
    ReviewCards cards(*w.db);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The zone is set for this case only and restored when zone leaves scope at the end of the
        // loop body.
        TimeZoneScope zone(c.zone);
        const std::string profile = "case-" + std::to_string(++n);
        // offsetMs lets a case sit one millisecond before a local midnight that can only be
        // written as a whole time.
        cards.add(profile, sentence("s1"), localTime(c.due) + c.offsetMs);
        SystemCalendar calendar;
        const ReviewDayFigures f = summariseReviewDays(*w.db, profile, localTime(c.now), calendar);
        EXPECT_EQ(f.total, 1);
        EXPECT_EQ(bucketOf(f), c.bucket);
    }
}

TEST(ReviewDays, TheSevenDaysAreTheLocalDatesAfterToday) {
    TimeZoneScope zone("America/New_York");
    SystemCalendar calendar;
    const Millis now = localTime("2026-03-06 22:00");
    // ends[i] is the local midnight at which day i ends, counting today as day 0, so ends[0] is
    // the start of tomorrow.
    const ReviewDayBounds b = reviewDayBounds(now, calendar);
    EXPECT_EQ(isoDate(b.today), "2026-03-06");
    const char* starts[] = {"2026-03-07 00:00", "2026-03-08 00:00", "2026-03-09 00:00",
                            "2026-03-10 00:00", "2026-03-11 00:00", "2026-03-12 00:00",
                            "2026-03-13 00:00", "2026-03-14 00:00"};
    // There are eight ends, the end of today and of each of the seven days, and each must match
    // that local midnight.
    for (std::size_t i = 0; i < b.ends.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(b.ends[i], localTime(starts[i]));
    }
    EXPECT_EQ(b.ends[2] - b.ends[1], 23 * 3'600'000);  // the day the clocks go forward

    // A profile with no cards still gets the dates of all seven days, each with a count of 0.
    StoreWorld w;
    const ReviewDayFigures f = summariseReviewDays(*w.db, "nobody", now, calendar);
    EXPECT_EQ(f.total, 0);
    EXPECT_EQ(f.dueToday, 0);
    for (int i = 0; i < kReviewAheadDays; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(isoDate(f.ahead[static_cast<std::size_t>(i)].day),
                  std::string(starts[i]).substr(0, 10));
        EXPECT_EQ(f.ahead[static_cast<std::size_t>(i)].due, 0);
    }
}

TEST(ReviewDays, CountsByStateAndDayForTheProfileOnly) {
    TimeZoneScope zone("Asia/Shanghai");
    StoreWorld w;
    ReviewCards cards(*w.db);
    const Millis now = localTime("2026-12-15 09:00");
    struct Card {
        const char* id;
        const char* state;
        const char* due;
    };
    const Card made[] = {
        {"new-overdue", "new", "2026-12-14 09:00"},
        {"learning-soon", "learning", "2026-12-15 09:10"},
        {"relearning", "relearning", "2026-12-15 09:10"},
        {"review-tomorrow", "review", "2026-12-16 07:00"},
        {"review-tomorrow-2", "review", "2026-12-16 22:00"},
        {"review-day3", "review", "2026-12-18 12:00"},
        {"review-far", "review", "2027-02-01 12:00"},
    };
    // add always makes a new card, so the state is set directly in the table for each card.
    for (const Card& c : made) {
        cards.add("p1", sentence(c.id), localTime(c.due));
        w.db->execute(
            "update review_cards set state = ?1 where profile_id = 'p1' and sentence_id = ?2",
            {c.state, c.id});
    }
    cards.add("p2", sentence("other"), now);  // another learner's card

    SystemCalendar calendar;
    const ReviewDayFigures f = summariseReviewDays(*w.db, "p1", now, calendar);
    EXPECT_EQ(isoDate(f.today), "2026-12-15");
    EXPECT_EQ(f.total, 7);
    // The overdue new card and the two learning cards due in ten minutes fall on today; learning
    // counts learning and relearning alike.
    EXPECT_EQ(f.dueToday, 3);
    EXPECT_EQ(f.learning, 2);
    EXPECT_EQ(f.review, 4);
    std::array<int, kReviewAheadDays> ahead{};
    for (int i = 0; i < kReviewAheadDays; ++i) {
        ahead[static_cast<std::size_t>(i)] = f.ahead[static_cast<std::size_t>(i)].due;
    }
    // Two cards fall tomorrow and one on the third day; review-far lies beyond the seven days and
    // counts only in the total.
    EXPECT_EQ(ahead, (std::array<int, kReviewAheadDays>{2, 0, 1, 0, 0, 0, 0}));

    // A file from before the index by state gains it at its next opening,
    // with the same figures.
    w.db->execute("drop index review_cards_state");
    // Opening a new Database on the same file must create the index again, and the figures read
    // through it must not change.
    Database reopened(w.dbPath);
    EXPECT_EQ(summariseReviewDays(reopened, "p1", now, calendar), f);
    EXPECT_EQ(w.rows("select count(*) from sqlite_master where name = 'review_cards_state'")[0][0],
              "1");
}

}  // namespace
}  // namespace praxilune

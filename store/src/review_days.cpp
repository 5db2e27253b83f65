#include "praxilune/store/review_days.hpp"

#include "praxilune/store/database.hpp"

namespace praxilune {

namespace {

// Every count is read from an index alone (review_cards_state for the
// states, review_cards_due for the days), never from the cards' rows: a
// profile's 100,000 cards are counted in milliseconds rather than the
// third of a second reading every row takes. ?2 … ?9 are the ends of today
// and of the seven days after it.
constexpr std::string_view kReviewDays =
    "select "
    "(select count(*) from review_cards where profile_id = ?1), "
    "(select count(*) from review_cards where profile_id = ?1 and due < ?2), "
    "(select count(*) from review_cards where profile_id = ?1 and state in ('learning', "
    "'relearning')), "
    "(select count(*) from review_cards where profile_id = ?1 and state = 'review'), "
    "(select count(*) from review_cards where profile_id = ?1 and due >= ?2 and due < ?3), "
    "(select count(*) from review_cards where profile_id = ?1 and due >= ?3 and due < ?4), "
    "(select count(*) from review_cards where profile_id = ?1 and due >= ?4 and due < ?5), "
    "(select count(*) from review_cards where profile_id = ?1 and due >= ?5 and due < ?6), "
    "(select count(*) from review_cards where profile_id = ?1 and due >= ?6 and due < ?7), "
    "(select count(*) from review_cards where profile_id = ?1 and due >= ?7 and due < ?8), "
    "(select count(*) from review_cards where profile_id = ?1 and due >= ?8 and due < ?9)";

}  // namespace

ReviewDayBounds reviewDayBounds(Millis now, const LocalCalendar& calendar) {
    ReviewDayBounds bounds;
    LocalDay day = calendar.dayOf(now);
    bounds.today = day.number;
    bounds.ends[0] = day.ends;
    // Each next day is found from where the last one ended, so a day of 23
    // or 25 hours is one day.
    for (std::size_t i = 1; i < bounds.ends.size(); ++i) {
        day = calendar.dayOf(day.ends);
        bounds.ends[i] = day.ends;
    }
    return bounds;
}

ReviewDayFigures summariseReviewDays(Database& db, std::string_view profileId, Millis now,
                                     const LocalCalendar& calendar) {
    const ReviewDayBounds b = reviewDayBounds(now, calendar);
    ReviewDayFigures f;
    f.today = b.today;
    for (int i = 0; i < kReviewAheadDays; ++i) {
        f.ahead[static_cast<std::size_t>(i)].day = b.today + 1 + i;
    }
    db.select(kReviewDays,
              {profileId, b.ends[0], b.ends[1], b.ends[2], b.ends[3], b.ends[4], b.ends[5],
               b.ends[6], b.ends[7]},
              [&](const SqlRow& row) {
                  f.total = static_cast<int>(row.integer(0));
                  f.dueToday = static_cast<int>(row.integer(1));
                  f.learning = static_cast<int>(row.integer(2));
                  f.review = static_cast<int>(row.integer(3));
                  for (int i = 0; i < kReviewAheadDays; ++i) {
                      f.ahead[static_cast<std::size_t>(i)].due =
                          static_cast<int>(row.integer(4 + i));
                  }
              });
    return f;
}

}  // namespace praxilune

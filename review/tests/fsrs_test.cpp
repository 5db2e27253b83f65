// The scheduler's figures as docs/review.md defines them: first reviews,
// the interval for the desired retention, calendar days, and the fuzz range
// and its reproducibility.
#include "praxilune/review/fsrs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace praxilune::review {
namespace {

constexpr Millis kMinute = 60'000;
constexpr Millis kDay = 86'400'000;
// 2026-03-10 08:00:00 UTC.
constexpr Millis kNow = 1773129600000;

TEST(Fsrs, FirstReviewStartsFromTheGradesInitialMemory) {
    const auto& w = Parameters::kDefaultWeights;
    struct Case {
        Rating rating;
        CardState state;
        Millis due;
        int step;
    };
    const Case cases[] = {
        {Rating::Again, CardState::Learning, kNow + 1 * kMinute, 0},
        {Rating::Hard, CardState::Learning, kNow + 6 * kMinute, 0},
        {Rating::Good, CardState::Learning, kNow + 10 * kMinute, 1},
        // Easy leaves the steps at once: S0 = 8.2956 days at retention 0.9.
        {Rating::Easy, CardState::Review, kNow + 8 * kDay, 0},
    };
    Scheduler scheduler;
    for (const Case& c : cases) {
        const int g = static_cast<int>(c.rating);
        SCOPED_TRACE(g);
        Card card = scheduler.review(newCard(kNow - kDay), kNow, c.rating).card;
        EXPECT_EQ(card.state, c.state);
        EXPECT_EQ(card.due, c.due);
        EXPECT_EQ(card.learningStep, c.step);
        EXPECT_DOUBLE_EQ(card.stability, w[g - 1]);
        // D0 = w4 − e^((G−1)·w5) + 1, within 1 … 10 (an Easy start is 1).
        EXPECT_NEAR(card.difficulty, std::clamp(w[4] - std::exp((g - 1) * w[5]) + 1, 1.0, 10.0),
                    1e-8);
        EXPECT_EQ(card.reps, 1);
        EXPECT_EQ(card.lastReview, kNow);
    }
}

TEST(Fsrs, IntervalReachesTheDesiredRetention) {
    for (double retention : {0.80, 0.85, 0.90, 0.95, 0.97}) {
        SCOPED_TRACE(retention);
        Parameters p;
        p.desiredRetention = retention;
        Scheduler scheduler(p);
        // Large stabilities so the rounding to whole days is negligible.
        for (double s : {100.0, 400.0}) {
            EXPECT_NEAR(scheduler.retrievability(scheduler.interval(s), s), retention, 0.003);
        }
        // At 0.9 the interval is the stability itself, by definition of S.
        if (retention == 0.90) {
            EXPECT_EQ(scheduler.interval(37.4), 37);
        }
    }
    Scheduler scheduler;
    EXPECT_EQ(scheduler.interval(0.2), 1);
    EXPECT_EQ(scheduler.interval(1e6), 36500);
    Parameters bad;
    bad.desiredRetention = 0;
    EXPECT_THROW(Scheduler{bad}, std::invalid_argument);
}

TEST(Fsrs, ElapsedDaysCountUtcCalendarDays) {
    struct Case {
        Millis from, to;
        int days;
    };
    const Case cases[] = {
        {kNow, kNow + kDay - 1, 1},                           // 08:00 to 07:59:59.999 next day
        {kNow - 8 * 3600'000, kNow + 16 * 3600'000 - 1, 0},   // midnight to 23:59:59.999
        {kNow + 16 * 3600'000 - 1, kNow + 16 * 3600'000, 1},  // across midnight
        {-1, 0, 1},                                           // before the epoch floors too
        {kNow, kNow + 30 * kDay, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " " + std::to_string(c.to));
        EXPECT_EQ(calendarDaysBetween(c.from, c.to), c.days);
    }
}

TEST(Fsrs, ClockSetBackCountsAsTheSameDay) {
    Scheduler scheduler;
    Card card = scheduler.review(newCard(kNow), kNow, Rating::Easy).card;
    Scheduled again = scheduler.review(card, kNow - 3 * kDay, Rating::Good);
    EXPECT_EQ(again.elapsedDays, 0);
    EXPECT_EQ(again.card.state, CardState::Review);
    EXPECT_GT(again.card.due, kNow - 3 * kDay);
}

TEST(Fsrs, FuzzRangeWidensWithTheInterval) {
    struct Case {
        int interval, elapsed, min, max;
    };
    // delta = 1 + 0.15·(min(I,7)−2.5)⁺ + 0.10·(min(I,20)−7)⁺ + 0.05·(I−20)⁺
    const Case cases[] = {
        {3, 5, 2, 4},     // delta 1.075
        {10, 10, 8, 12},  // delta 1.975
        {10, 0, 8, 12},
        {30, 0, 27, 33},           // delta 3.475
        {100, 120, 93, 107},       // delta 6.975
        {5, 5, 4, 6},              // delta 1.375
        {20, 30, 17, 23},          // delta 2.975
        {36500, 0, 34673, 36500},  // delta 1826.975; never past the maximum
    };
    Scheduler scheduler;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + "/" + std::to_string(c.elapsed));
        auto range = scheduler.fuzzRange(c.interval, c.elapsed);
        EXPECT_EQ(range.min, c.min);
        EXPECT_EQ(range.max, c.max);
    }
    // An interval longer than the time elapsed never lands on or before it.
    EXPECT_EQ(scheduler.fuzzRange(10, 9).min, 10);
}

TEST(Fsrs, FuzzIsReproducibleAndStaysInRange) {
    Parameters p;
    p.fuzz = true;
    Scheduler fuzzed(p);
    Scheduler plain;
    // A card in review with a stability of about 20 days, reviewed on time.
    Card card = plain.review(newCard(kNow), kNow, Rating::Easy).card;
    card = plain.review(card, card.due, Rating::Good).card;
    const Millis reviewAt = card.due;
    const Card unfuzzed = plain.review(card, reviewAt, Rating::Good).card;
    ASSERT_GE(unfuzzed.scheduledDays, 7);
    const auto range = fuzzed.fuzzRange(unfuzzed.scheduledDays, card.scheduledDays);

    std::set<int> seen;
    for (int n = 0; n < 200; ++n) {
        const std::string seed = "lesson-1-" + std::to_string(n) + "3";
        SCOPED_TRACE(seed);
        Card a = fuzzed.review(card, reviewAt, Rating::Good, seed).card;
        Card b = fuzzed.review(card, reviewAt, Rating::Good, seed).card;
        EXPECT_EQ(a, b);
        EXPECT_GE(a.scheduledDays, range.min);
        EXPECT_LE(a.scheduledDays, range.max);
        EXPECT_EQ(a.due, reviewAt + a.scheduledDays * kDay);
        EXPECT_EQ(a.stability, unfuzzed.stability);
        seen.insert(a.scheduledDays);
        const double f = Scheduler::fuzzFactor(seed);
        EXPECT_GE(f, 0.0);
        EXPECT_LT(f, 1.0);
    }
    // Spread over the whole range, not stuck on one day.
    EXPECT_EQ(static_cast<int>(seen.size()), range.max - range.min + 1);

    // Short intervals (under 3 days) and the minute steps are never fuzzed.
    Card fresh = newCard(kNow);
    EXPECT_EQ(fuzzed.review(fresh, kNow, Rating::Good, "x1").card.due, kNow + 10 * kMinute);
}

// A stored card can hold anything a damaged row gives. The scheduler refuses
// what it cannot schedule soundly (before: NaN memory gave a NaN card, a
// difficulty above 10 was taken, and a count at the largest int overflowed
// on the next review), naming why, and schedules the rest.
TEST(Fsrs, RefusesCardsOutOfRangeAndSaysWhy) {
    Card reviewed;
    reviewed.state = CardState::Review;
    reviewed.stability = 5;
    reviewed.difficulty = 5;
    reviewed.reps = 3;
    reviewed.lastReview = kNow - 5 * kDay;
    const std::string memory = "card memory out of range";
    const std::string counts = "card counts out of range";
    const std::string time = "review time out of range";
    struct Case {
        const char* name;
        std::function<void(Card&, Millis&)> damage;
        std::optional<std::string> fault;
    };
    const std::vector<Case> cases = {
        {"in range", [](Card&, Millis&) {}, std::nullopt},
        {"nothing learnt yet", [](Card& c, Millis&) { c.stability = c.difficulty = 0; },
         std::nullopt},
        {"NaN stability", [](Card& c, Millis&) { c.stability = NAN; }, memory},
        {"infinite stability", [](Card& c, Millis&) { c.stability = INFINITY; }, memory},
        {"stability past the maximum", [](Card& c, Millis&) { c.stability = 36501; }, memory},
        {"negative stability", [](Card& c, Millis&) { c.stability = -1; }, memory},
        {"NaN difficulty", [](Card& c, Millis&) { c.difficulty = NAN; }, memory},
        {"difficulty above 10", [](Card& c, Millis&) { c.difficulty = 10.5; }, memory},
        {"difficulty below 1", [](Card& c, Millis&) { c.difficulty = 0.5; }, memory},
        {"one of the two 0", [](Card& c, Millis&) { c.stability = 0; }, memory},
        {"reps at the largest int",
         [](Card& c, Millis&) { c.reps = std::numeric_limits<int>::max(); }, counts},
        {"reps one below", [](Card& c, Millis&) { c.reps = std::numeric_limits<int>::max() - 1; },
         std::nullopt},
        {"lapses at the largest int",
         [](Card& c, Millis&) { c.lapses = std::numeric_limits<int>::max(); }, counts},
        {"negative reps", [](Card& c, Millis&) { c.reps = -1; }, counts},
        {"review time past the range", [](Card&, Millis& now) { now = kMaxInstant + 1; }, time},
        {"review time at the range's end", [](Card&, Millis& now) { now = kMaxInstant; },
         std::nullopt},
        {"last review before the range",
         [](Card& c, Millis&) { c.lastReview = std::numeric_limits<Millis>::min(); }, time},
    };
    const Scheduler scheduler;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Card card = reviewed;
        Millis now = kNow;
        c.damage(card, now);
        const std::optional<std::string_view> fault = cardFault(card, now);
        EXPECT_EQ(fault ? std::optional<std::string>(*fault) : std::nullopt, c.fault);
        for (Rating rating : {Rating::Again, Rating::Hard, Rating::Good, Rating::Easy}) {
            if (c.fault) {
                try {
                    scheduler.review(card, now, rating);
                    ADD_FAILURE() << "taken";
                } catch (const std::invalid_argument& e) {
                    EXPECT_EQ(e.what(), *c.fault);
                }
            } else {
                const Card next = scheduler.review(card, now, rating).card;
                EXPECT_TRUE(next.stability >= 0.001 && next.stability <= 36500);
                EXPECT_TRUE(next.difficulty >= 1 && next.difficulty <= 10);
                EXPECT_EQ(next.reps, card.reps + 1);
                EXPECT_GT(next.due, now);
            }
        }
    }
}

TEST(Fsrs, StateNamesRoundTrip) {
    for (CardState s :
         {CardState::New, CardState::Learning, CardState::Review, CardState::Relearning}) {
        EXPECT_EQ(cardStateFromName(cardStateName(s)), s);
    }
    EXPECT_EQ(cardStateFromName("graduated"), std::nullopt);
}

}  // namespace
}  // namespace praxilune::review

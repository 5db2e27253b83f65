// The review scheduler: FSRS-6 with its published default weights, short-term
// scheduling and learning steps, computed exactly as the maintained reference
// library (ts-fsrs 5.x) computes them, so a card's history gives the same
// state, due time, stability and difficulty here as there. docs/review.md
// defines every figure; review/tests checks them against recorded histories.
//
// Pure: no clock, no I/O. The review time is passed in, and the only
// randomness (the interval fuzz) comes from a generator seeded by the caller's
// text, so the same card reviewed at the same moment always lands on the same
// day.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "praxilune/base/clock.hpp"

namespace praxilune::review {

enum class CardState { New = 0, Learning = 1, Review = 2, Relearning = 3 };
enum class Rating { Again = 1, Hard = 2, Good = 3, Easy = 4 };

// "new", "learning", "review", "relearning".
std::string_view cardStateName(CardState state);
std::optional<CardState> cardStateFromName(std::string_view name);

struct Card {
    CardState state = CardState::New;
    Millis due = 0;  // ms since the epoch
    double stability = 0;
    double difficulty = 0;
    int elapsedDays = 0;    // calendar days between the last two reviews
    int scheduledDays = 0;  // days from the last review to `due` (0 inside the steps)
    int reps = 0;
    int lapses = 0;
    int learningStep = 0;  // index into the learning or relearning steps
    std::optional<Millis> lastReview;

    bool operator==(const Card&) const = default;
};

// A card never reviewed, due at `now`.
Card newCard(Millis now);

// The instants the scheduler takes (a review time, a last review): within
// 100,000,000 days of the epoch either way, the range of a JavaScript date.
inline constexpr Millis kMaxInstant = 8'640'000'000'000'000;

// Why `card` cannot be reviewed at `now`, or nothing when it can: "card
// memory out of range" (stability and difficulty must both be 0, a card
// never reviewed, or finite within 0.001 … 36500 and 1 … 10), "card counts
// out of range" (reps and lapses 0 … 2^31 − 2, so one more still fits),
// "review time out of range" (`now` or the last review beyond kMaxInstant).
// A stored card can hold anything a damaged database gives.
std::optional<std::string_view> cardFault(const Card& card, Millis now);

struct Parameters {
    // The ts-fsrs 5.x defaults (FSRS-6, 21 weights, the last one the decay).
    static constexpr std::array<double, 21> kDefaultWeights = {
        0.212,  1.2931, 2.3065, 8.2956, 6.4133, 0.8334, 3.0194, 0.001,  1.8722, 0.1666, 0.796,
        1.4835, 0.0614, 0.2629, 1.6483, 0.6014, 1.8729, 0.5425, 0.0912, 0.0658, 0.1542};
    static constexpr double kDefaultRetention = 0.9;

    std::array<double, 21> weights = kDefaultWeights;
    double desiredRetention = kDefaultRetention;  // in (0, 1]
    int maximumInterval = 36500;                  // days
    bool fuzz = false;
    // Learning steps 1 min and 10 min, relearning step 10 min (in minutes),
    // and short-term scheduling on: fixed, as the defaults have them.
};

struct Scheduled {
    Card card;
    // The calendar days since the previous review that the review was
    // computed with (0 for a new card), for the review log.
    int elapsedDays = 0;
};

class Scheduler {
  public:
    // Throws std::invalid_argument when the retention is outside (0, 1].
    explicit Scheduler(Parameters parameters = {});

    const Parameters& parameters() const { return parameters_; }

    // The card after a review with `rating` at `now`. `fuzzSeed` seeds the
    // interval fuzz when the parameters ask for it (the app passes the card's
    // id followed by its review count after this review). A `now` before the
    // last review counts as the same day. Throws std::invalid_argument with
    // the text of `cardFault` for a card that is out of range.
    Scheduled review(const Card& card, Millis now, Rating rating,
                     std::string_view fuzzSeed = {}) const;

    // The probability of recall after `elapsedDays` at `stability`, rounded to
    // 8 decimals as the scheduler uses it.
    double retrievability(double elapsedDays, double stability) const;

    // The interval in days (before fuzz) that reaches the desired retention
    // for `stability`, within 1 … maximumInterval.
    int interval(double stability) const;

    // The range of whole days the fuzz may pick for an `interval` of at least
    // 3 days when `elapsedDays` passed since the previous review.
    struct FuzzRange {
        int min = 0;
        int max = 0;
    };
    FuzzRange fuzzRange(int interval, int elapsedDays) const;

    // The first number in [0, 1) of the seeded generator the fuzz draws from
    // (Alea, seeded from the UTF-16 units of `seed`).
    static double fuzzFactor(std::string_view seed);

  private:
    int nextInterval(double stability, int elapsedDays, std::string_view seed) const;
    struct Memory {
        double difficulty;
        double stability;
    };
    Memory nextMemory(Memory memory, int elapsedDays, Rating rating,
                      std::optional<double> retrievability) const;

    Parameters parameters_;
    double decay_ = 0;
    double factor_ = 0;
    double intervalModifier_ = 0;
};

// Calendar days (UTC) from `from` to `to`, as the scheduler counts elapsed time.
int calendarDaysBetween(Millis from, Millis to);

}  // namespace praxilune::review

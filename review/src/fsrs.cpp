/*
 * Implements the scheduler: `review` checks the card with `cardFault`, counts calendar days since
 * the last review, and then branches on the card's state. New, learning and relearning cards get
 * new memory from `nextMemory` and are placed by the step logic, minutes later while inside the
 * steps or days later through `nextInterval`. Review cards compute retrievability once and derive
 * the Hard, Good and Easy outcomes from it, ordering their intervals. The constructor computes
 * `decay_`, `factor_` and `intervalModifier_` once, and `retrievability` and `interval` depend on
 * them. Figures pass through `round8` and `jsRound` at fixed points, and the fuzz comes from a
 * Mash-seeded generator over the seed's UTF-16 units.
 */
#include "praxilune/review/fsrs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

namespace praxilune::review {

namespace {

// Stability bounds shared by `cardFault` and every clamp in `nextMemory`.
constexpr double kMinStability = 0.001;
constexpr double kMaxStability = 36500;
constexpr Millis kMinuteMs = 60 * 1000;
// 86,400,000 ms; `calendarDaysBetween` and each interval of days use it, so a day is always
// exactly this long.
constexpr Millis kDayMs = 24 * 60 * kMinuteMs;

// Learning steps 1 min and 10 min; relearning step 10 min.
constexpr int kLearningSteps[] = {1, 10};
// With this single step, a relearning Hard waits jsRound(10 × 1.5) = 15 minutes.
constexpr int kRelearningSteps[] = {10};

// The reference computes in JavaScript, whose Math.round sends halves up
// (towards +infinity), unlike std::round.
double jsRound(double x) {
    double r = std::floor(x);
    // Halves go up even when negative: jsRound(-2.5) is floor -3 plus 1, giving -2, where
    // std::round gives -3.
    return x - r >= 0.5 ? r + 1 : r;
}

// Every intermediate figure is rounded to 8 decimals where the reference
// rounds it, so that histories stay identical review after review.
double round8(double x) {
    // For example 1.234567891 scales to 123456789.1, rounds to 123456789 and comes back as
    // 1.23456789.
    return jsRound(x * 1e8) / 1e8;
}

double clamp(double value, double lo, double hi) {
    return std::min(std::max(value, lo), hi);
}

Millis floorDiv(Millis a, Millis b) {
    Millis q = a / b;
    // Rounds towards minus infinity: floorDiv(-1, kDayMs) is -1, not 0, so the millisecond before
    // the epoch falls on the previous day.
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// JavaScript's ToUint32, for the generator below.
double toUint32(double x) {
    x = std::trunc(x);
    x = std::fmod(x, 4294967296.0);
    // A negative remainder wraps into [0, 2^32): -1 becomes 4294967295.
    return x < 0 ? x + 4294967296.0 : x;
}

// The seed text as UTF-16 code units, which is what the generator hashes.
std::vector<unsigned> utf16Units(std::string_view text) {
    std::vector<unsigned> units;
    units.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // A lead byte without enough bytes after it, or a byte that starts no sequence, gives
        // U+FFFD and consumes one byte.
        unsigned cp = 0xFFFD;
        std::size_t length = 1;
        if (byte < 0x80) {
            cp = byte;
        } else if ((byte >> 5) == 0x6 && i + 1 < text.size()) {
            cp = ((byte & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        } else if ((byte >> 4) == 0xE && i + 2 < text.size()) {
            cp = ((byte & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else if ((byte >> 3) == 0x1E && i + 3 < text.size()) {
            cp = ((byte & 0x07u) << 18) |
                 ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12) |
                 ((static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6) |
                 (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            length = 4;
        }
        if (cp >= 0x10000) {
            // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, giving
            // 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            cp -= 0x10000;
            units.push_back(0xD800 + (cp >> 10));
            units.push_back(0xDC00 + (cp & 0x3FF));
        } else {
            units.push_back(cp);
        }
        i += length;
    }
    return units;
}

// Baagøe's Mash hash, with its state carried from call to call.
class Mash {
  public:
    // `n_` is not reset between calls, so hashing the same units twice gives different results;
    // `fuzzFactor` relies on this for its three starting states.
    double operator()(const std::vector<unsigned>& data) {
        for (unsigned unit : data) {
            n_ += unit;
            double h = 0.02519603282416938 * n_;
            n_ = toUint32(h);
            h -= n_;
            h *= n_;
            n_ = toUint32(h);
            h -= n_;
            n_ += h * 4294967296.0;
        }
        return toUint32(n_) * 2.3283064365386963e-10;
    }

  private:
    double n_ = 4022871197.0;
};

}  // namespace

std::string_view cardStateName(CardState state) {
    switch (state) {
        case CardState::New:
            return "new";
        case CardState::Learning:
            return "learning";
        case CardState::Review:
            return "review";
        case CardState::Relearning:
            return "relearning";
    }
    // Reached only for a value outside the four enumerators, such as an integer cast to CardState.
    return "new";
}

std::optional<CardState> cardStateFromName(std::string_view name) {
    for (CardState s :
         {CardState::New, CardState::Learning, CardState::Review, CardState::Relearning}) {
        // Matching is exact and case-sensitive; any other name gives nullopt.
        if (cardStateName(s) == name) {
            return s;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> cardFault(const Card& card, Millis now) {
    // A card counts as never reviewed only when both figures are zero; a card with just one of
    // them zero must be in range like any other.
    const bool unset = card.stability == 0 && card.difficulty == 0;
    const bool inRange = card.stability >= kMinStability && card.stability <= kMaxStability &&
                         card.difficulty >= 1 && card.difficulty <= 10;  // false for NaN
    if (!unset && !inRange) {
        return "card memory out of range";
    }
    // The limit leaves room for the `reps += 1` and `lapses += 1` that a review performs, so
    // neither can overflow.
    constexpr int kMaxCount = std::numeric_limits<int>::max() - 1;
    if (card.reps < 0 || card.reps > kMaxCount || card.lapses < 0 || card.lapses > kMaxCount) {
        return "card counts out of range";
    }
    auto instant = [](Millis t) { return t >= -kMaxInstant && t <= kMaxInstant; };
    // The last review is checked only when present; a missing one is allowed.
    if (!instant(now) || (card.lastReview && !instant(*card.lastReview))) {
        return "review time out of range";
    }
    return std::nullopt;
}

Card newCard(Millis now) {
    Card card;
    card.due = now;
    return card;
}

int calendarDaysBetween(Millis from, Millis to) {
    // Counts midnights crossed in UTC, not elapsed time: 23:59 on one day to 00:01 the next is 1
    // day, and 00:01 to 23:59 the same day is 0.
    return static_cast<int>(floorDiv(to, kDayMs) - floorDiv(from, kDayMs));
}

Scheduler::Scheduler(Parameters parameters) : parameters_(parameters) {
    // Written as a negated range test so that NaN is refused as well.
    if (!(parameters_.desiredRetention > 0 && parameters_.desiredRetention <= 1)) {
        throw std::invalid_argument("desired retention must be in (0, 1]");
    }
    decay_ = -parameters_.weights[20];
    // Chosen so that (1 + factor_)^decay_ equals 0.9: retrievability at elapsed days equal to the
    // stability is 0.9, apart from the rounding.
    factor_ = round8(std::exp(std::pow(decay_, -1.0) * std::log(0.9)) - 1);
    // Solves retrievability = desiredRetention for the elapsed days; at the default 0.9 the
    // modifier is 1, so the interval equals the stability.
    intervalModifier_ = round8((std::pow(parameters_.desiredRetention, 1 / decay_) - 1) / factor_);
}

double Scheduler::retrievability(double elapsedDays, double stability) const {
    // At 0 elapsed days the base is 1, so the result is exactly 1.
    return round8(std::pow(1 + factor_ * elapsedDays / stability, decay_));
}

int Scheduler::interval(double stability) const {
    // With the default retention, stability 12.5 gives jsRound(12.5) = 13 days; stability 0.3
    // rounds to 0 and is raised to 1.
    return static_cast<int>(std::min(std::max(1.0, jsRound(stability * intervalModifier_)),
                                     static_cast<double>(parameters_.maximumInterval)));
}

Scheduler::FuzzRange Scheduler::fuzzRange(int interval, int elapsedDays) const {
    struct Band {
        double start, end, factor;
    };
    static constexpr Band kBands[] = {{2.5, 7, 0.15}, {7, 20, 0.1}, {20, INFINITY, 0.05}};
    double ivl = interval;
    double delta = 1;
    for (const Band& band : kBands) {
        // Each band adds its factor for the part of the interval inside it: an interval of 10
        // gives 1 + 0.15 × 4.5 + 0.1 × 3 = 1.975.
        delta += band.factor * std::max(std::min(ivl, band.end) - band.start, 0.0);
    }
    ivl = std::min(ivl, static_cast<double>(parameters_.maximumInterval));
    // Continuing that example with 3 elapsed days: lo = max(2, jsRound(8.025)) = 8 and hi =
    // jsRound(11.975) = 12, so 8 … 12.
    double lo = std::max(2.0, jsRound(ivl - delta));
    double hi = std::min(jsRound(ivl + delta), static_cast<double>(parameters_.maximumInterval));
    if (ivl > elapsedDays) {
        // When the interval exceeds the elapsed days, the low end is pushed past those days.
        lo = std::max(lo, static_cast<double>(elapsedDays) + 1);
    }
    // If that push passes the high end, the range collapses to the single value hi.
    lo = std::min(lo, hi);
    return {static_cast<int>(lo), static_cast<int>(hi)};
}

double Scheduler::fuzzFactor(std::string_view seed) {
    // Alea: three lagged states and a carry, seeded through Mash.
    Mash mash;
    // The single UTF-16 unit 0x20 is hashed three times to give three different starting states,
    // because Mash keeps its state.
    std::vector<unsigned> space = {0x20};
    double s0 = mash(space);
    double s1 = mash(space);
    double s2 = mash(space);
    const std::vector<unsigned> units = utf16Units(seed);
    s0 -= mash(units);
    // Each state has the seed's hash subtracted and is wrapped back into [0, 1).
    if (s0 < 0)
        s0 += 1;
    s1 -= mash(units);
    if (s1 < 0)
        s1 += 1;
    s2 -= mash(units);
    if (s2 < 0)
        s2 += 1;
    double c = 1;
    double t = 2091639 * s0 + c * 2.3283064365386963e-10;
    c = std::trunc(t);
    // Only the fractional part is returned, so the factor stays in [0, 1).
    return t - c;
}

int Scheduler::nextInterval(double stability, int elapsedDays, std::string_view seed) const {
    int ivl = interval(stability);
    // Intervals of 1 or 2 days are never fuzzed.
    if (!parameters_.fuzz || ivl < 2.5) {
        return ivl;
    }
    FuzzRange range = fuzzRange(ivl, elapsedDays);
    // Maps the factor evenly onto the whole range: range 8 … 12 with factor 0.5 gives floor(0.5 ×
    // 5 + 8) = 10.
    return static_cast<int>(std::floor(fuzzFactor(seed) * (range.max - range.min + 1) + range.min));
}

Scheduler::Memory Scheduler::nextMemory(Memory memory, int elapsedDays, Rating rating,
                                        std::optional<double> r) const {
    const auto& w = parameters_.weights;
    const int g = static_cast<int>(rating);
    auto initDifficulty = [&](int grade) {
        return round8(w[4] - std::exp((grade - 1) * w[5]) + 1);
    };
    // A card never reviewed takes its starting figures from the grade alone: Good gives stability
    // w[2] = 2.3065 with the default weights.
    if (memory.difficulty == 0 && memory.stability == 0) {
        return {clamp(initDifficulty(g), 1, 10), std::max(w[g - 1], 0.1)};
    }
    const double d = memory.difficulty;
    const double s = memory.stability;
    const double t = elapsedDays;
    // A Review card passes the retrievability it computed once, so Hard, Good and Easy see the
    // same figure; other callers pass nothing and it is computed here.
    const double recall = r ? *r : retrievability(t, s);

    double newS = 0;
    if (elapsedDays == 0) {
        // Short-term: a review the same day moves stability by the grade only.
        double sinc = std::pow(s, -w[19]) * std::exp(w[17] * (g - 3 + w[18]));
        // Hard and above never lower stability on a same-day review; Again can.
        double masked = g >= static_cast<int>(Rating::Hard) ? std::max(sinc, 1.0) : sinc;
        newS = round8(clamp(s * masked, kMinStability, kMaxStability));
    } else if (rating == Rating::Again) {
        double afterFail = round8(clamp(w[11] * std::pow(d, -w[12]) * (std::pow(s + 1, w[13]) - 1) *
                                            std::exp((1 - recall) * w[14]),
                                        kMinStability, kMaxStability));
        double floor = round8(s / std::exp(w[17] * w[18]));
        // After a lapse, stability is the floor figure, but never above `afterFail` and never
        // below kMinStability.
        newS = clamp(floor, kMinStability, afterFail);
    } else {
        double hardPenalty = rating == Rating::Hard ? w[15] : 1;
        double easyBonus = rating == Rating::Easy ? w[16] : 1;
        newS = round8(
            clamp(s * (1 + std::exp(w[8]) * (11 - d) * std::pow(s, -w[9]) *
                               (std::exp((1 - recall) * w[10]) - 1) * hardPenalty * easyBonus),
                  kMinStability, kMaxStability));
    }

    // Difficulty moves by the grade, damped near the top, and reverts a
    // little towards the difficulty of a first Easy.
    double deltaD = -w[6] * (g - 3);
    // Good leaves deltaD at 0; Again at difficulty 5 adds round8(6.0388 × 5 / 9) ≈ 3.3549, and the
    // closer d is to 10, the smaller the step.
    double nextD = d + round8(deltaD * (10 - d) / 9);
    double reverted = round8(w[7] * initDifficulty(4) + (1 - w[7]) * nextD);
    return {clamp(reverted, 1, 10), newS};
}

Scheduled Scheduler::review(const Card& card, Millis now, Rating rating,
                            std::string_view fuzzSeed) const {
    // The check runs before anything is copied, so a faulty card throws without producing a
    // result.
    if (std::optional<std::string_view> fault = cardFault(card, now)) {
        throw std::invalid_argument(std::string(*fault));
    }
    Card current = card;
    int elapsed = 0;
    // A new card, or one with no last review, always counts 0 elapsed days.
    if (card.state != CardState::New && card.lastReview) {
        // A clock set back before the last review counts as the same day.
        elapsed = std::max(0, calendarDaysBetween(*card.lastReview, now));
    }
    current.lastReview = now;
    current.elapsedDays = elapsed;
    // Reps are counted on the copy before memory and steps are applied, so every branch returns
    // the incremented count.
    current.reps += 1;

    auto withMemory = [&](Rating g, std::optional<double> r) {
        // Memory is always computed from the card as it was before this review; each call returns
        // a fresh copy, so the three grades do not affect one another.
        Memory m = nextMemory({current.difficulty, current.stability}, elapsed, g, r);
        Card next = current;
        next.difficulty = m.difficulty;
        next.stability = m.stability;
        return next;
    };

    // Within the (re)learning steps a card comes back after minutes; past
    // them it graduates to review with an interval in days.
    auto applySteps = [&](Card& next, Rating g, CardState toState) {
        const bool relearning =
            current.state == CardState::Relearning || current.state == CardState::Review;
        const int* steps = relearning ? kRelearningSteps : kLearningSteps;
        const int count = relearning ? std::size(kRelearningSteps) : std::size(kLearningSteps);
        // A negative stored step counts as the first; a step at or past the end leaves minutes at
        // 0, so the card graduates.
        const int step = std::max(0, current.learningStep);
        int minutes = 0;
        int nextStep = 0;
        if (step < count) {
            if (current.state == CardState::Review) {
                if (g == Rating::Again) {
                    minutes = steps[step];
                }
            } else if (g == Rating::Again) {
                minutes = steps[0];
            } else if (g == Rating::Hard) {
                // With the two learning steps Hard waits jsRound(11 / 2) = 6 minutes and stays on
                // the same step.
                minutes = static_cast<int>(count == 1 ? jsRound(steps[0] * 1.5)
                                                      : jsRound((steps[0] + steps[1]) / 2.0));
                nextStep = step;
            } else if (g == Rating::Good && step + 1 < count) {
                minutes = steps[step + 1];
                nextStep = step + 1;
            }
        }
        // A step of a day or more is not kept as a step; the card graduates to days instead.
        if (minutes > 0 && minutes < 1440) {
            next.learningStep = nextStep;
            next.scheduledDays = 0;
            next.state = toState;
            next.due = now + minutes * kMinuteMs;
        } else {
            next.state = CardState::Review;
            next.learningStep = 0;
            int days = nextInterval(next.stability, elapsed, fuzzSeed);
            next.scheduledDays = days;
            next.due = now + days * kDayMs;
        }
    };

    Scheduled out;
    out.elapsedDays = elapsed;
    switch (card.state) {
        case CardState::New:
        case CardState::Learning:
        case CardState::Relearning: {
            out.card = withMemory(rating, std::nullopt);
            applySteps(out.card, rating,
                       card.state == CardState::New ? CardState::Learning : card.state);
            return out;
        }
        case CardState::Review:
            break;
    }

    const double r = retrievability(elapsed, current.stability);
    if (rating == Rating::Again) {
        out.card = withMemory(Rating::Again, r);
        applySteps(out.card, Rating::Again, CardState::Relearning);
        // Lapses rise only when a Review card is rated Again.
        out.card.lapses += 1;
        return out;
    }
    // Hard, Good and Easy are kept in order: Hard never beyond Good, Good
    // and Easy each at least a day beyond the grade below.
    Card hard = withMemory(Rating::Hard, r);
    Card good = withMemory(Rating::Good, r);
    int hardDays = nextInterval(hard.stability, elapsed, fuzzSeed);
    int goodDays = nextInterval(good.stability, elapsed, fuzzSeed);
    hardDays = std::min(hardDays, goodDays);
    // For example Hard 5 and Good 4 days become Hard 4 and Good 5, so Good is always at least a
    // day beyond Hard.
    goodDays = std::max(goodDays, hardDays + 1);
    int days = 0;
    if (rating == Rating::Hard) {
        out.card = hard;
        days = hardDays;
    } else if (rating == Rating::Good) {
        out.card = good;
        days = goodDays;
    } else {
        out.card = withMemory(Rating::Easy, r);
        // Easy is likewise at least one day beyond Good.
        days = std::max(nextInterval(out.card.stability, elapsed, fuzzSeed), goodDays + 1);
    }
    out.card.state = CardState::Review;
    out.card.learningStep = 0;
    out.card.scheduledDays = days;
    // The due time is exactly `days` whole days after the review, not aligned to midnight.
    out.card.due = now + days * kDayMs;
    return out;
}

}  // namespace praxilune::review

// The review scheduler on what a stored card row can hold: any state,
// memory, counts and times (a damaged database gives any of them), graded
// at any time with any retention the learner may pick.
//
// Input: the card's fields, the review time, the retention, the fuzz flag;
// the rest is the fuzz seed. Besides never crashing (no overflow, no NaN
// reaching an integer), a review either refuses the card as out of range
// (`cardInRange` says why) or gives a card within the documented limits:
// stability 0.001 … 36500, difficulty 1 … 10, reviewed now, one more rep,
// a lapse only for Again on a card in review, due after now by the steps'
// minutes or by whole days up to the maximum interval (Good and Easy may
// each add a day to keep the grades apart), later for a higher grade; and
// the same review gives the same card.
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "fuzz_check.hpp"
#include "praxilune/review/fsrs.hpp"

namespace {

using namespace praxilune;
using namespace praxilune::review;

constexpr Millis kMinuteMs = 60'000;
constexpr Millis kDayMs = 86'400'000;

void checkReviewed(const Card& before, const Scheduled& out, Millis now, Rating rating,
                   const Parameters& parameters) {
    const Card& card = out.card;
    FUZZ_CHECK(card.state != CardState::New);
    FUZZ_CHECK(std::isfinite(card.stability) && card.stability >= 0.001 && card.stability <= 36500);
    FUZZ_CHECK(std::isfinite(card.difficulty) && card.difficulty >= 1 && card.difficulty <= 10);
    FUZZ_CHECK(card.lastReview == now);
    FUZZ_CHECK(card.reps == before.reps + 1);
    const bool lapse = before.state == CardState::Review && rating == Rating::Again;
    FUZZ_CHECK(card.lapses == before.lapses + (lapse ? 1 : 0));
    FUZZ_CHECK(out.elapsedDays >= 0 && card.elapsedDays == out.elapsedDays);
    FUZZ_CHECK(card.due > now);
    if (card.scheduledDays == 0) {
        // Inside the steps: 1, 6, 10 or 15 minutes.
        const Millis minutes = (card.due - now) / kMinuteMs;
        FUZZ_CHECK((card.due - now) % kMinuteMs == 0);
        FUZZ_CHECK(minutes == 1 || minutes == 6 || minutes == 10 || minutes == 15);
        FUZZ_CHECK(card.state != CardState::Review);
    } else {
        FUZZ_CHECK(card.state == CardState::Review);
        FUZZ_CHECK(card.learningStep == 0);
        FUZZ_CHECK(card.scheduledDays >= 1 && card.scheduledDays <= parameters.maximumInterval + 2);
        FUZZ_CHECK(card.due - now == card.scheduledDays * kDayMs);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    praxilune::fuzz::Input input(data, size);
    Card card;
    card.state = static_cast<CardState>(input.take<std::uint8_t>() % 4);
    card.due = input.take<std::int64_t>();
    card.stability = input.take<double>();
    card.difficulty = input.take<double>();
    card.elapsedDays = input.take<int>();
    card.scheduledDays = input.take<int>();
    card.reps = input.take<int>();
    card.lapses = input.take<int>();
    card.learningStep = input.take<int>();
    if (input.take<std::uint8_t>() & 1) {
        card.lastReview = input.take<std::int64_t>();
    }
    const Millis now = input.take<std::int64_t>();
    Parameters parameters;
    // The learner's choices: 0.80 … 0.97 in hundredths.
    parameters.desiredRetention = 0.80 + (input.take<std::uint8_t>() % 18) / 100.0;
    parameters.fuzz = (input.take<std::uint8_t>() & 1) != 0;
    const std::string seed(input.remaining());
    const Scheduler scheduler(parameters);

    const std::optional<std::string_view> fault = cardFault(card, now);
    Millis previousDue = std::numeric_limits<Millis>::min();
    for (Rating rating : {Rating::Again, Rating::Hard, Rating::Good, Rating::Easy}) {
        Scheduled out;
        try {
            out = scheduler.review(card, now, rating, seed);
        } catch (const std::invalid_argument&) {
            FUZZ_CHECK(fault.has_value());
            continue;
        }
        FUZZ_CHECK(!fault.has_value());
        checkReviewed(card, out, now, rating, parameters);
        FUZZ_CHECK(scheduler.review(card, now, rating, seed).card == out.card);
        FUZZ_CHECK(out.card.due >= previousDue);
        previousDue = out.card.due;
    }
    return 0;
}

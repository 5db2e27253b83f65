// Review cards: among 100,000 cards of one profile (and 20,000 of another),
// count and fetch the due ones, oldest first, then schedule and log one
// review, as a review run's step does; and the 统计 tab's count by local day.
#include <benchmark/benchmark.h>

#include <random>

#include "praxilune/store/review_cards.hpp"
#include "praxilune/store/review_days.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

constexpr Millis kNow = 1773129600000;
constexpr Millis kDay = 86'400'000;

void fill(ReviewCards& cards, Database& db, std::string_view profile, int count) {
    std::mt19937_64 random(7);
    // Due times spread from a month ago to eleven months ahead: about one
    // card in twelve is due, as in a collection reviewed now and then.
    std::uniform_int_distribution<Millis> due(kNow - 30 * kDay, kNow + 335 * kDay);
    db.transaction([&] {
        for (int i = 0; i < count; ++i) {
            ReviewSentence s;
            s.level = std::to_string(1 + i % 6);
            s.sublevel = std::to_string(1 + i % 40);
            s.sentenceId = "s" + std::to_string(i);
            s.text = "This is review sentence number " + std::to_string(i) + ".";
            s.translation = "这是第几个复习句子。";
            cards.add(profile, s, due(random));
        }
    });
}

void DueCardsAndOneReviewAmong100k(benchmark::State& state) {
    testing::StoreWorld w;
    ReviewCards cards(*w.db);
    fill(cards, *w.db, "p", 100'000);
    fill(cards, *w.db, "other", 20'000);
    review::Parameters parameters;
    parameters.fuzz = true;
    const review::Scheduler scheduler(parameters);
    std::size_t found = 0;
    for (auto _ : state) {
        int count = cards.dueCount("p", kNow);
        std::vector<ReviewCard> due = cards.due("p", kNow, static_cast<int>(state.range(0)));
        if (due.empty() || count < static_cast<int>(due.size())) {
            state.SkipWithError("no due cards");
            break;
        }
        found = due.size();
        benchmark::DoNotOptimize(
            cards.recordReview("p", due.front().cardId, review::Rating::Good, kNow, scheduler));
    }
    state.counters["due_fetched"] = static_cast<double>(found);
}
// A run's next 100 cards, and the first 1,000.
BENCHMARK(DueCardsAndOneReviewAmong100k)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// The parts alone: the count for the menu item, and one review written.
void DueCountAmong100k(benchmark::State& state) {
    testing::StoreWorld w;
    ReviewCards cards(*w.db);
    fill(cards, *w.db, "p", 100'000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cards.dueCount("p", kNow));
    }
}
BENCHMARK(DueCountAmong100k)->Unit(benchmark::kMillisecond);

void OneReviewAmong100k(benchmark::State& state) {
    testing::StoreWorld w;
    ReviewCards cards(*w.db);
    fill(cards, *w.db, "p", 100'000);
    const review::Scheduler scheduler;
    std::int64_t id = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            cards.recordReview("p", id, review::Rating::Good, kNow + id, scheduler));
        id = id % 100'000 + 1;
    }
}
BENCHMARK(OneReviewAmong100k)->Unit(benchmark::kMillisecond);

// What each showing of the 统计 tab reads of the cards: every card of the
// profile counted by state and by local day.
void ReviewDaysAmong100k(benchmark::State& state) {
    testing::StoreWorld w;
    ReviewCards cards(*w.db);
    fill(cards, *w.db, "p", 100'000);
    fill(cards, *w.db, "other", 20'000);
    SystemCalendar calendar;
    for (auto _ : state) {
        ReviewDayFigures figures = summariseReviewDays(*w.db, "p", kNow, calendar);
        if (figures.total != 100'000) {
            state.SkipWithError("cards missing");
            break;
        }
        benchmark::DoNotOptimize(figures);
    }
}
BENCHMARK(ReviewDaysAmong100k)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace praxilune

BENCHMARK_MAIN();

// Start-up path: the catalogue from the local cache, merged with local
// progress, for a 300-lesson catalogue whose lessons all carry stage stars.
#include <benchmark/benchmark.h>

#include "store_fixture.hpp"

namespace praxilune {
namespace {

std::string catalogue(int lessons) {
    Json books = Json::array();
    int made = 0;
    for (int book = 0; made < lessons; ++book) {
        Json list = Json::array();
        for (int i = 0; i < 25 && made < lessons; ++i, ++made) {
            list.push_back({{"sublevel", std::to_string(book + 1) + "-" + std::to_string(i + 1)},
                            {"title", "Lesson " + std::to_string(made)},
                            {"unlocked", i == 0},
                            {"bestStars", made % 7},
                            {"stars", made % 5},
                            {"stageBestStars",
                             {{"copy", made % 2}, {"dictation", made % 3}, {"cloze", made % 4}}}});
        }
        books.push_back({{"level", book % 2 == 0 ? "beginner" : "intermediate"},
                         {"title", "Book " + std::to_string(book)},
                         {"lessons", list}});
    }
    return Json{{"courses", books}, {"totalStars", 900}}.dump();
}

void LoadCatalogueFromCache(benchmark::State& state) {
    testing::StoreWorld world;
    world.host.setKey(testing::validKey());
    world.store->writeCacheEntry("courses", catalogue(300));
    // Some local results as well, as a learner who practised offline has.
    for (int i = 0; i < 100; ++i) {
        world.store->enqueueProgress(ProgressRecord::create(
            "beginner", "1-" + std::to_string(i % 25 + 1), kAllStages[i % 3], i % 3 + 1, i));
    }
    for (auto _ : state) {
        auto result = world.client->loadCatalogue();
        if (!result || result->entries.size() != 300 || result->stale) {
            state.SkipWithError("the cached catalogue was not served");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(LoadCatalogueFromCache)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace praxilune

BENCHMARK_MAIN();

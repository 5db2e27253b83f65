// Start-up path: the catalogue from the local cache, merged with local
// progress, for a 300-lesson catalogue whose lessons all carry stage stars;
// the same with the built-in library's books after it; and the library's
// books alone, as a first start without a key opens them.
#include <benchmark/benchmark.h>

#include "praxilune/store/built_in_library.hpp"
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

// The same start with the built-in library present (the shipped one, read
// once before the loop: a warm start), some of its lessons practised: the
// cached catalogue, then the library's books with their local results.
void LoadCatalogueWithTheLibrary(benchmark::State& state) {
    testing::StoreWorld world;
    world.host.setKey(testing::validKey());
    world.store->writeCacheEntry("courses", catalogue(300));
    BuiltInLibrary library(std::filesystem::path(PRAXILUNE_LIBRARY_SOURCE));
    UseBuiltInLibrary use(library);
    const std::shared_ptr<const Library> read = library.library();
    if (!read) {
        state.SkipWithError("the library could not be read");
        return;
    }
    for (int i = 0; i < 60; ++i) {
        world.store->saveCustomProgress(ProgressRecord::create(localLevel(libraryBookKey("a1")),
                                                               read->books[0].lessons[i % 20].id,
                                                               kAllStages[i % 3], i % 3 + 1, i));
    }
    const std::size_t expected = 300 + read->lessonCount();
    for (auto _ : state) {
        auto result = world.client->loadCatalogue();
        if (!result || result->entries.size() != expected) {
            state.SkipWithError("the catalogue and the library were not served");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(LoadCatalogueWithTheLibrary)->Unit(benchmark::kMillisecond);

// Opening the library's catalogue as a first start does: no key, nothing
// cached, the library already read (warm): the library's books alone, with
// the results of a few lessons.
void OpenTheLibraryWithoutAKey(benchmark::State& state) {
    testing::StoreWorld world;
    BuiltInLibrary library(std::filesystem::path(PRAXILUNE_LIBRARY_SOURCE));
    UseBuiltInLibrary use(library);
    const std::shared_ptr<const Library> read = library.library();
    if (!read) {
        state.SkipWithError("the library could not be read");
        return;
    }
    for (int i = 0; i < 60; ++i) {
        world.store->saveCustomProgress(ProgressRecord::create(localLevel(libraryBookKey("a1")),
                                                               read->books[0].lessons[i % 20].id,
                                                               kAllStages[i % 3], i % 3 + 1, i));
    }
    for (auto _ : state) {
        auto result = world.client->loadCatalogue();
        if (!result || result->entries.size() != read->lessonCount()) {
            state.SkipWithError("the library was not served without a key");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(OpenTheLibraryWithoutAKey)->Unit(benchmark::kMillisecond);

// The first read of the library's files (once per run, on the local lane).
void ReadTheLibrary(benchmark::State& state) {
    for (auto _ : state) {
        LibraryReading reading = readLibrary(PRAXILUNE_LIBRARY_SOURCE);
        if (!reading.usable()) {
            state.SkipWithError("the library has faults");
            break;
        }
        benchmark::DoNotOptimize(reading);
    }
}
BENCHMARK(ReadTheLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace praxilune

BENCHMARK_MAIN();

// Draining the upload queue: a flush of 50 queued results to the
// development service on loopback, one request after another.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include "praxilune/devservice/dev_service_process.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

// The service binary sits beside this one in the build's bin folder.
std::filesystem::path serviceBinary() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "praxilune-devservice";
}

void FlushFiftyQueuedRows(benchmark::State& state) {
    const std::string key = testing::validKey('B');
    devservice::DevServiceProcess service({"--key", key}, serviceBinary());
    testing::StoreWorld world;
    world.useService(service.baseUrl());
    const char* lessons[] = {"1-1", "1-2", "1-3"};
    for (auto _ : state) {
        state.PauseTiming();
        world.host.setKey(std::nullopt);  // queue without starting uploads
        for (int i = 0; i < 50; ++i) {
            world.store->enqueueProgress(ProgressRecord::create(
                "beginner", lessons[i % 3], kAllStages[i % 3], i % 2, 1'767'225'600'000 + i));
        }
        world.loop.runPending();
        world.host.setKey(key);
        state.ResumeTiming();

        world.store->flushProgressQueue();

        state.PauseTiming();
        if (world.rows("select count(*) from progress_queue")[0][0] != "0") {
            state.SkipWithError("rows were left in the queue");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(FlushFiftyQueuedRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace praxilune

BENCHMARK_MAIN();

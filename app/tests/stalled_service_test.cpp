// The store on the desktop app's real GLib loop while the learning service
// stalls: it accepts uploads and never answers them. Local work (saving a
// result, loading a cached lesson) must go on meanwhile, flushes asked for
// meanwhile must hold no thread, and quitting must keep every local write
// asked for without waiting for the service.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "praxilune/base/clock.hpp"
#include "praxilune/host/gtk/glib_loop.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Turns the default main context until `done` holds or `bound` has passed;
// gives whether `done` holds. Events wake it; nothing here polls a clock.
bool turnUntil(const std::function<bool()>& done, std::chrono::seconds bound) {
    bool expired = false;
    const guint timer = g_timeout_add_seconds(
        static_cast<guint>(bound.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!expired) {
        g_source_remove(timer);
    }
    return done();
}

// A service whose uploads arrive and are then held until released.
struct HoldingService {
    HoldingService() {
        server.server().Post("/api/v1/app/progress",
                             [this](const httplib::Request&, httplib::Response& res) {
                                 std::unique_lock lock(mutex);
                                 ++arrived;
                                 // The test waits for this on the loop thread.
                                 g_main_context_wakeup(nullptr);
                                 released.wait(lock, [&] { return !holding; });
                                 res.status = 200;
                             });
        server.start();
    }
    ~HoldingService() {
        release();
        server.stop();
    }
    int arrivals() {
        std::lock_guard lock(mutex);
        return arrived;
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        released.notify_all();
    }

    testing::TestServer server;
    std::mutex mutex;
    std::condition_variable released;
    bool holding = true;
    int arrived = 0;
};

constexpr const char* kCachedLesson =
    R"({"level":"beginner","sublevel":"1","title":"One",)"
    R"("sentences":[{"id":"beginner-1-1","text":"Good morning."}]})";

TEST(StalledService, LocalWorkGoesOnAndQuittingKeepsEveryLocalWriteWithoutWaiting) {
    HoldingService held;
    testing::TempDir dir;
    testing::FolderHost host(dir.path() / "audio");
    host.setApiBase(held.server.url());
    host.setKey(testing::validKey());
    // A short time-out: without the lanes, local work would wait this long
    // behind each stalled upload.
    ServiceSettings settings;
    settings.timeouts.connect = std::chrono::seconds(5);
    settings.timeouts.total = std::chrono::seconds(15);
    SystemClock clock;
    GlibLoop loop;
    Database db(dir.path() / "praxilune.db");
    ServiceEndpoint service(host, settings);
    LocalStore store(db, service, clock, loop);
    ServiceClient client(store, service);
    store.writeCacheEntry("lesson:v4:beginner/1", kCachedLesson);
    auto result = [&](const std::string& sublevel) {
        return ProgressRecord::create("beginner", sublevel, Stage::Copy, 2, clock.nowMs());
    };
    auto count = [&](const std::string& sql) {
        std::int64_t n = -1;
        db.select(sql, {}, [&](const SqlRow& row) { n = row.integer(0); });
        return n;
    };

    // A finished stage: stored, and its upload stalls at the service.
    loop.background([&] { store.enqueueProgress(result("1")); }, [] {});
    ASSERT_TRUE(turnUntil([&] { return held.arrivals() == 1; }, std::chrono::seconds(60)));

    // The 30-second timer's flush and the next result's flush join the
    // stalled one.
    int joinedHeard = 0;
    store.flushProgressQueue([&](bool) { ++joinedHeard; });
    store.flushProgressQueue([&](bool) { ++joinedHeard; });
    bool secondSaved = false;
    loop.background([&] { store.enqueueProgress(result("2")); }, [&] { secondSaved = true; });
    ASSERT_TRUE(turnUntil([&] { return secondSaved; }, std::chrono::seconds(60)));

    // Saving another result and loading a cached lesson finish while the
    // upload still stalls.
    const Steady::time_point asked = Steady::now();
    double savedAfter = -1;
    double loadedAfter = -1;
    std::optional<Lesson> lesson;
    loop.background([&] { store.enqueueProgress(result("3")); },
                    [&] { savedAfter = secondsSince(asked); });
    loop.background([&] { lesson = client.cachedLesson("beginner", "1"); },
                    [&] { loadedAfter = secondsSince(asked); });
    ASSERT_TRUE(
        turnUntil([&] { return savedAfter >= 0 && loadedAfter >= 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(joinedHeard, 0) << "the stalled upload ended before the local work";
    EXPECT_EQ(held.arrivals(), 1);
    ASSERT_TRUE(lesson.has_value());
    EXPECT_EQ(lesson->sentences.at(0).text, "Good morning.");
    EXPECT_EQ(count("select count(*) from stage_progress where sublevel = '3'"), 1);
    std::cout << "while the upload stalls: a result saved in " << savedAfter
              << " s, a cached lesson loaded in " << loadedAfter << " s\n";

    // Quitting right after one more result: that write is kept, the upload
    // under way is abandoned, and its row stays queued as it was.
    loop.background([&] { store.enqueueProgress(result("4")); }, [] {});
    const Steady::time_point quitting = Steady::now();
    service.abandonRequests();
    loop.stopWorkers();
    std::cout << "quitting took " << secondsSince(quitting) << " s\n";

    EXPECT_EQ(count("select count(*) from stage_progress where sublevel = '4'"), 1);
    EXPECT_EQ(count("select count(*) from progress_queue"), 4);
    // No attempt counted: the request was abandoned, not timed out.
    EXPECT_EQ(count("select count(*) from progress_queue where attempts = 0 "
                    "and next_attempt_at = 0"),
              4);
    // The flushes that joined heard the stalled one end.
    EXPECT_EQ(joinedHeard, 2);
}

}  // namespace
}  // namespace praxilune

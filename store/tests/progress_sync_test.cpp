/*
 * Exercises the progress store's recording, upload queue, retry back-off, pulls and course merging
 * against a local HTTP service that stands in for the progress API. ProgressService records each
 * POST body and can stall uploads on a condition variable, so tests can overlap flushes or cut
 * requests off mid-flight. SyncTest joins a StoreWorld to that service with a valid key, and its
 * helpers read stage_progress and progress_queue through SQL. Time and scheduling are manual:
 * tests set or advance world.clock and drive queued work with world.loop.runPending or advance.
 * The service's mutex is shared by handler threads and the test thread.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>
#include <string_view>
#include <thread>

#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::StoreWorld;
using testing::TestServer;
using testing::validKey;

// A progress service: uploads are recorded and answered with `uploadStatus`;
// downloads answer `download`.
struct ProgressService {
    // Routes must be registered before start. The POST handler records the body and Content-Type,
    // counts itself in flight, wakes anyone waiting on `arrived`, then blocks while `hold` is set.
    // This lets a test keep exactly one upload inside the service.
    ProgressService() {
        server.server().Post("/api/v1/app/progress",
                             [this](const httplib::Request& req, httplib::Response& res) {
                                 // A unique_lock is needed because condition_variable::wait
                                 // unlocks and relocks it; a lock_guard cannot be used there.
                                 std::unique_lock lock(mutex);
                                 uploads.push_back(Json::parse(req.body));
                                 contentTypes.push_back(req.get_header_value("Content-Type"));
                                 ++inFlight;
                                 // The peak number of concurrent uploads. The overlapping-flush
                                 // test expects this to stay at 1.
                                 maxInFlight = std::max(maxInFlight, inFlight);
                                 arrived.notify_all();
                                 // Waiting releases the mutex, so the test thread can take it to
                                 // clear `hold`. It must clear `hold` under the mutex and then
                                 // notify `released`, or the predicate check could miss the
                                 // change.
                                 released.wait(lock, [&] { return !hold; });
                                 --inFlight;
                                 // The status is read after the release, so a test may change
                                 // `uploadStatus` while an upload is held.
                                 res.status = uploadStatus;
                                 res.set_content(R"({"recorded":true})", "application/json");
                             });
        server.server().Get("/api/v1/app/progress",
                            [this](const httplib::Request&, httplib::Response& res) {
                                // Status and body are read under the mutex because tests reassign
                                // `download` and `downloadStatus` between calls.
                                std::lock_guard lock(mutex);
                                res.status = downloadStatus;
                                res.set_content(download, "application/json");
                            });
        server.start();
    }
    // Hands back the uploads recorded so far and leaves the list empty. Each check therefore
    // counts only the uploads made since the previous check.
    std::vector<Json> takeUploads() {
        std::lock_guard lock(mutex);
        return std::exchange(uploads, {});
    }
    // Counts GET requests in the server's request log. Adding the bool comparison adds 1 for each
    // GET and 0 for anything else.
    std::size_t gets() const {
        std::size_t n = 0;
        for (auto& r : server.requests()) {
            n += r.method == "GET";
        }
        return n;
    }

    TestServer server;
    std::mutex mutex;
    std::condition_variable arrived, released;
    // While true, every POST waits inside the handler until a test clears it and notifies
    // `released`.
    bool hold = false;
    // Both counters are guarded by `mutex`. inFlight rises on arrival and falls after release.
    int inFlight = 0, maxInFlight = 0;
    int uploadStatus = 200;
    int downloadStatus = 200;
    // The default answer carries no stages and a zero total, so a pull succeeds without changing
    // any stage rows.
    std::string download = R"({"progress":{},"totalStars":0})";
    std::vector<Json> uploads;
    std::vector<std::string> contentTypes;
};

struct SyncTest : ::testing::Test {
    // Points the store at the fake service and saves a valid key, so uploads are authorised by
    // default. Tests that need keyless (guest) rows clear the key themselves.
    void SetUp() override {
        world.useService(service.server.url());
        world.host.setKey(validKey());
    }
    // Stamps the record with the world clock's current time. A test that sets the clock first
    // therefore controls completedAt in the upload.
    ProgressRecord record(const std::string& sublevel, Stage stage, int stars) {
        auto r = ProgressRecord::create("beginner", sublevel, stage, stars, world.clock.nowMs());
        return r;
    }
    // Stage rows and queue rows for the saved key are filed under this id; keyless ones go under
    // "guest".
    std::string profile() { return profileIdOfKey(validKey()); }
    // Returns latest, best, synced latest and synced best stars, in that order, for one beginner
    // stage. It returns an empty vector when the row does not exist.
    std::vector<std::string> stageRow(const std::string& profile, const std::string& sublevel,
                                      const std::string& stage) {
        auto rows = world.rows(
            "select latest_stars, best_stars, synced_latest_stars, synced_best_stars "
            "from stage_progress where profile_id = '" +
            profile + "' and level = 'beginner' and sublevel = '" + sublevel + "' and stage = '" +
            stage + "'");
        return rows.empty() ? std::vector<std::string>{} : rows[0];
    }
    // Counts queue rows of every profile, not just the current one.
    std::size_t queued() {
        return std::stoul(world.rows("select count(*) from progress_queue")[0][0]);
    }

    // Members are built in declaration order and destroyed in reverse, so the service starts
    // before the world and outlives it.
    ProgressService service;
    StoreWorld world;
};

// Milliseconds since the epoch render as UTC with three fraction digits. The -1 case shows
// negative times floor to the previous second's .999 rather than truncating toward zero. The
// 2000-02-29 case covers a leap day.
TEST(ProgressTime, IsIsoUtcWithMilliseconds) {
    EXPECT_EQ(isoUtcTime(0), "1970-01-01T00:00:00.000Z");
    EXPECT_EQ(isoUtcTime(1'767'225'600'123), "2026-01-01T00:00:00.123Z");
    EXPECT_EQ(isoUtcTime(951'825'599'999), "2000-02-29T11:59:59.999Z");
    EXPECT_EQ(isoUtcTime(-1), "1969-12-31T23:59:59.999Z");
}

// 8-4-4-4-12 lower-case hex digits, version 4, the RFC 4122 variant. Written
// out rather than as a std::regex, whose compiler GCC 12 warns about.
bool isVersionFourUuid(const std::string& id) {
    // 32 hex digits plus 4 dashes make 36 characters.
    if (id.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        // Dashes split the id into groups of 8, 4, 4, 4 and 12.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    // The version digit sits at index 14 and must be 4. The variant digit at index 19 must be 8,
    // 9, a or b. Upper-case letters already failed the range check above.
    return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(ProgressRecord, GetsAFreshVersionFourUuid) {
    struct Case {
        std::string id;
        bool uuid;
    };
    // In order: a valid id, version 5, variant digit 7, upper case, a dash moved out of place, and
    // one digit short.
    for (const Case& c : {Case{"6f1c2a9e-3b7d-4c11-9a5e-000000000001", true},
                          Case{"6f1c2a9e-3b7d-5c11-9a5e-000000000001", false},
                          Case{"6f1c2a9e-3b7d-4c11-7a5e-000000000001", false},
                          Case{"6F1C2A9E-3B7D-4C11-9A5E-000000000001", false},
                          Case{"6f1c2a9e3b7d-4c11-9a5e-0000000000012", false},
                          Case{"6f1c2a9e-3b7d-4c11-9a5e-00000000000", false}}) {
        EXPECT_EQ(isVersionFourUuid(c.id), c.uuid) << c.id;
    }
    std::set<std::string> ids;
    // A hundred fresh records must give a hundred distinct valid ids. A new record's best equals
    // its own stars.
    for (int i = 0; i < 100; ++i) {
        auto r = ProgressRecord::create("beginner", "1", Stage::Cloze, 2, 5);
        EXPECT_TRUE(isVersionFourUuid(r.id)) << r.id;
        EXPECT_EQ(r.bestStars, 2);
        ids.insert(r.id);
    }
    EXPECT_EQ(ids.size(), 100u);
}

TEST(RetryDelay, DoublesFromTenSecondsUpToAnHour) {
    // Attempt n waits 10,000 × 2^(n−1) ms until the cap. Attempt 10 would be 5,120,000, so it and
    // every later attempt wait 3,600,000.
    const std::vector<Millis> expected = {10'000,    20'000,    40'000,   80'000,
                                          160'000,   320'000,   640'000,  1'280'000,
                                          2'560'000, 3'600'000, 3'600'000};
    for (std::size_t n = 1; n <= expected.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(uploadRetryDelay(static_cast<std::int64_t>(n)), expected[n - 1]);
    }
    // Very large attempt counts must still give the one-hour cap.
    EXPECT_EQ(uploadRetryDelay(64), 3'600'000);
    EXPECT_EQ(uploadRetryDelay(1'000'000), 3'600'000);
}

TEST_F(SyncTest, ALowerResultKeepsTheBestAndIsQueuedWithIt) {
    // With no key there is no upload, so the queue and stage rows can be inspected as enqueued.
    world.host.setKey(std::nullopt);  // no uploads here: rows stay queued as "guest"
    auto first = record("1", Stage::Cloze, 3);
    world.store->enqueueProgress(first);
    world.clock.advance(10);
    auto second = record("1", Stage::Cloze, 1);
    world.store->enqueueProgress(second);
    // Enqueueing the same record a second time adds no queue row; two rows remain, not three.
    world.store->enqueueProgress(second);
    world.loop.runPending();

    // Latest takes the newer 1, best keeps the earlier 3, and nothing is synced yet.
    EXPECT_EQ(stageRow("guest", "1", "cloze"), (std::vector<std::string>{"1", "3", "0", "0"}));
    auto rows = world.rows(
        "select id, profile_id, stars, best_stars, attempts, next_attempt_at from progress_queue "
        "order by created_at");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{first.id, "guest", "3", "3", "0", "0"}));
    // The lower result is queued with the best so far (3), not its own stars, as best_stars.
    EXPECT_EQ(rows[1], (std::vector<std::string>{second.id, "guest", "1", "3", "0", "0"}));
    EXPECT_EQ(service.server.requestCount(), 0u);
    EXPECT_FALSE(world.store->getSyncState().has_value());
}

TEST_F(SyncTest, EnqueueingHandsAFlushToTheLoopThatUploadsAndMarksTheStageSynced) {
    // 1,767,225,600,250 ms is 2026-01-01T00:00:00.250Z, as the isoUtcTime test shows; this becomes
    // completedAt in the upload.
    world.clock.set(1'767'225'600'250);
    auto r = record("2-1", Stage::Dictation, 2);
    world.store->enqueueProgress(r);
    // The queue row is written at once; the upload waits until the loop runs.
    EXPECT_EQ(queued(), 1u);
    world.loop.runPending();

    auto uploads = service.takeUploads();
    ASSERT_EQ(uploads.size(), 1u);
    // Dictation goes up as stage 2, and the record's own id is sent as eventId.
    EXPECT_EQ(uploads[0], (Json{{"eventId", r.id},
                                {"level", "beginner"},
                                {"sublevel", "2-1"},
                                {"stage", 2},
                                {"stars", 2},
                                {"bestStars", 2},
                                {"completedAt", "2026-01-01T00:00:00.250Z"}}));
    EXPECT_EQ(service.contentTypes.at(0), "application/json");
    EXPECT_EQ(service.server.requests().at(0).authorization, "Bearer " + validKey());
    EXPECT_EQ(queued(), 0u);
    // After a successful upload the synced columns match latest and best, and the sync record
    // holds the upload time.
    EXPECT_EQ(stageRow(profile(), "2-1", "dictation"),
              (std::vector<std::string>{"2", "2", "2", "2"}));
    auto sync = world.store->getSyncState();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->lastSyncAt, world.clock.nowMs());
}

TEST_F(SyncTest, AFailingRowWaitsTenTwentyFortySecondsAndAtMostAnHour) {
    // Every upload answers 500, so the single row fails on each attempt.
    service.uploadStatus = 500;
    world.store->enqueueProgress(record("1", Stage::Copy, 1));
    world.loop.runPending();
    ASSERT_EQ(service.takeUploads().size(), 1u);

    Millis failedAt = world.clock.nowMs();
    // For each attempt n the row holds attempts = n and waits uploadRetryDelay(n) from the failure
    // time. For example, after the third failure it waits 40,000 ms. One millisecond early, a
    // flush sends nothing; exactly on time, it sends the row, which fails again.
    for (int attempt = 1; attempt <= 12; ++attempt) {
        SCOPED_TRACE(attempt);
        auto row = world.rows("select attempts, next_attempt_at from progress_queue")[0];
        const Millis wait = uploadRetryDelay(attempt);
        EXPECT_EQ(row[0], std::to_string(attempt));
        EXPECT_EQ(row[1], std::to_string(failedAt + wait));
        world.clock.set(failedAt + wait - 1);
        world.store->flushProgressQueue();
        EXPECT_TRUE(service.takeUploads().empty());
        world.clock.set(failedAt + wait);
        world.store->flushProgressQueue();
        EXPECT_EQ(service.takeUploads().size(), 1u);
        failedAt = world.clock.nowMs();
    }
    // After twelve loop passes the row has failed 13 times, and its wait is the one-hour cap.
    EXPECT_EQ(world.rows("select next_attempt_at - " + std::to_string(failedAt) +
                         " from progress_queue")[0][0],
              "3600000");

    // No response at all counts the same, and the row is never dropped.
    service.server.stop();
    world.clock.advance(3'600'000);
    world.store->flushProgressQueue();
    // A request that reaches no service still counts an attempt: 13 becomes 14, and the row stays
    // queued.
    EXPECT_EQ(world.rows("select attempts from progress_queue")[0][0], "14");
}

TEST_F(SyncTest, ARowPostponedBeyondTheLongestWaitIsDueWhenTheClockWasSetBack) {
    // An upload failed while the clock ran a year ahead; the learner then
    // corrected the clock. No back-off is longer than an hour, so a wait
    // further ahead than that is the wrong clock's, not the queue's.
    struct Case {
        std::string name;
        Millis aheadOfNow;  // next_attempt_at once the clock is back
        bool dueNow;
    };
    // Any count past the doubling range gives the cap, so this is one hour.
    const Millis hour = uploadRetryDelay(64);
    const std::vector<Case> cases = {
        {"a year ahead", 365LL * 24 * hour, true},
        {"just beyond the longest wait", hour + 1, true},
        {"exactly the longest wait", hour, false},
        {"a normal back-off", uploadRetryDelay(1), false},
    };
    const Millis correct = world.clock.nowMs();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // world.rows also runs statements that return nothing; each case starts from an empty
        // queue.
        world.rows("delete from progress_queue");
        service.uploadStatus = 500;
        // The first failure waits uploadRetryDelay(1), so starting that far before the target
        // leaves next_attempt_at at exactly correct + aheadOfNow. For a year ahead, that is
        // 31,536,000,000 ms.
        world.clock.set(correct + c.aheadOfNow - uploadRetryDelay(1));
        world.store->enqueueProgress(record("1", Stage::Copy, 1));
        world.loop.runPending();
        ASSERT_EQ(service.takeUploads().size(), 1u);
        ASSERT_EQ(world.rows("select next_attempt_at from progress_queue")[0][0],
                  std::to_string(correct + c.aheadOfNow));

        service.uploadStatus = 200;
        world.clock.set(correct);
        world.store->flushProgressQueue();
        // A row due more than an hour ahead is uploaded at once. One due exactly an hour ahead
        // still waits, so the test is strictly greater than the cap.
        EXPECT_EQ(service.takeUploads().size(), c.dueNow ? 1u : 0u);
        EXPECT_EQ(queued(), c.dueNow ? 0u : 1u);
    }
}

TEST_F(SyncTest, AFlushUploadsTheFiftyOldestDueRowsAndTheNextFlushTheRest) {
    // The rows are queued as guest with no key, so nothing goes up until the key is set below.
    world.host.setKey(std::nullopt);
    std::vector<std::string> ids;
    for (int i = 0; i < 60; ++i) {
        // Recorded newest first, so insertion order is not creation order.
        auto r =
            ProgressRecord::create("beginner", std::to_string(i), Stage::Copy, 1, 1'000'000 - i);
        world.store->enqueueProgress(r);
        ids.insert(ids.begin(), r.id);
    }
    world.loop.runPending();
    world.host.setKey(validKey());
    world.store->flushProgressQueue();
    auto first = service.takeUploads();
    // One flush sends at most 50 rows, oldest created first. The remaining 10 wait for the next
    // flush.
    ASSERT_EQ(first.size(), 50u);
    for (std::size_t i = 0; i < first.size(); ++i) {
        EXPECT_EQ(first[i]["eventId"], ids[i]);
    }
    EXPECT_EQ(queued(), 10u);
    world.store->flushProgressQueue();
    EXPECT_EQ(service.takeUploads().size(), 10u);
    EXPECT_EQ(queued(), 0u);
}

TEST_F(SyncTest, ResultsMadeWithoutAKeyGoUpWithTheKeySavedLater) {
    // Rows made with no key stay queued under "guest".
    world.host.setKey(std::nullopt);
    world.store->enqueueProgress(record("1", Stage::Copy, 1));
    world.store->enqueueProgress(record("2", Stage::Copy, 1));
    world.loop.runPending();
    world.store->flushProgressQueue();  // without a key: nothing, not even the sync record
    EXPECT_EQ(service.server.requestCount(), 0u);
    EXPECT_FALSE(world.store->getSyncState().has_value());

    world.host.setKey(validKey());
    // The new profile already has a row for lesson 2 only.
    world.rows(
        "insert into stage_progress (profile_id, level, sublevel, stage, latest_stars, "
        "best_stars, updated_at) values ('" +
        profile() + "', 'beginner', '2', 'copy', 0, 0, 1)");
    // Once a key is saved, the guest rows go up under it. Only the profile's existing lesson 2 row
    // has its synced columns raised. No profile row is created for lesson 1, and the guest stage
    // row stays unsynced.
    world.store->flushProgressQueue();
    EXPECT_EQ(service.takeUploads().size(), 2u);
    EXPECT_EQ(queued(), 0u);
    EXPECT_TRUE(stageRow(profile(), "1", "copy").empty());
    EXPECT_EQ(stageRow(profile(), "2", "copy"), (std::vector<std::string>{"0", "0", "1", "1"}));
    EXPECT_EQ(stageRow("guest", "1", "copy"), (std::vector<std::string>{"1", "1", "0", "0"}));
    // Rows of another key's profile stay for that key.
    world.rows(
        "insert into progress_queue (id, profile_id, level, sublevel, stage, stars, "
        "best_stars, created_at) values ('other', 'aaaaaaaaaaaaaaaaaaaaaaaa', 'beginner', "
        "'3', 'copy', 1, 1, 1)");
    world.store->flushProgressQueue();
    EXPECT_TRUE(service.takeUploads().empty());
    EXPECT_EQ(queued(), 1u);
}

TEST_F(SyncTest, AFlushAskedForDuringAFlushStartsNoneAndHearsWhenTheRunningOneEnds) {
    // Three guest rows are queued while no key exists, then the key is set; uploads are stalled by
    // `hold` below.
    world.host.setKey(std::nullopt);
    for (int i = 0; i < 3; ++i) {
        world.store->enqueueProgress(record(std::to_string(i), Stage::Copy, 1));
    }
    world.loop.runPending();
    world.host.setKey(validKey());
    {
        std::lock_guard lock(service.mutex);
        service.hold = true;
    }
    // The manual loop runs network work inline: the first flush stalls on a
    // thread of its own, standing for a worker.
    std::atomic<int> firstHeard{0};
    std::thread first(
        [&] { world.store->flushProgressQueue([&](bool ok) { firstHeard = ok ? 1 : -1; }); });
    {
        std::unique_lock lock(service.mutex);
        // Waiting for one upload inside the service ensures the second call really overlaps a
        // running flush.
        service.arrived.wait(lock, [&] { return service.inFlight == 1; });
    }
    // Asked for again meanwhile: the call returns at once, holding no
    // thread, and its completion waits for the running flush.
    int secondHeard = 0;
    // The second call must return at once and start no upload of its own.
    world.store->flushProgressQueue([&](bool ok) { secondHeard = ok ? 1 : -1; });
    world.loop.runPending();
    // While the first flush is held, running the loop must not complete the second call.
    EXPECT_EQ(secondHeard, 0);
    {
        std::lock_guard lock(service.mutex);
        service.hold = false;
    }
    // `hold` was cleared under the mutex before this notify, so the stalled handler sees the
    // change when it wakes.
    service.released.notify_all();
    first.join();
    // Once the first flush has ended, running the loop lets both callbacks report success.
    world.loop.runPending();
    EXPECT_EQ(firstHeard, 1);
    EXPECT_EQ(secondHeard, 1);
    // Only one upload was ever in the service at a time, and each of the three rows went up
    // exactly once.
    EXPECT_EQ(service.maxInFlight, 1);
    auto uploads = service.takeUploads();
    std::set<std::string> events;
    for (auto& u : uploads) {
        events.insert(u["eventId"].get<std::string>());
    }
    EXPECT_EQ(uploads.size(), 3u);
    EXPECT_EQ(events.size(), 3u);
    // Once it has ended, the next call starts a new flush.
    world.store->enqueueProgress(record("9", Stage::Copy, 1));
    world.store->flushProgressQueue();
    EXPECT_EQ(service.takeUploads().size(), 1u);
}

TEST_F(SyncTest, AbandonedRequestsEndAStalledFlushAndLeaveItsRowsQueuedAsTheyWere) {
    world.host.setKey(std::nullopt);
    world.store->enqueueProgress(record("1", Stage::Copy, 1));
    world.store->enqueueProgress(record("2", Stage::Copy, 1));
    world.loop.runPending();
    world.host.setKey(validKey());
    const auto before = world.rows("select id, attempts, next_attempt_at from progress_queue");
    {
        std::lock_guard lock(service.mutex);
        service.hold = true;
    }
    // The promise marks the end of the flush, so the test can bound its wait instead of joining a
    // thread that might stay stalled.
    std::promise<void> ended;
    std::thread flush([&] {
        world.store->flushProgressQueue();
        ended.set_value();
    });
    {
        std::unique_lock lock(service.mutex);
        service.arrived.wait(lock, [&] { return service.inFlight == 1; });
    }
    // Quitting: the request under way ends although the service still holds
    // it (its time-out is a minute away).
    world.service->abandonRequests();
    // Thirty seconds bounds the check. `hold` is released afterwards either way, so join cannot
    // hang if the flush had not ended.
    const bool endedInTime =
        ended.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    {
        std::lock_guard lock(service.mutex);
        service.hold = false;
    }
    service.released.notify_all();
    flush.join();
    // The assertion comes after the join, so a failure never returns while the thread is still
    // joinable.
    ASSERT_TRUE(endedInTime);
    // Not a failure of the service: no attempt counted, nothing postponed,
    // no sync time; the rows go up at the next start.
    EXPECT_EQ(world.rows("select id, attempts, next_attempt_at from progress_queue"), before);
    EXPECT_FALSE(world.store->getSyncState().has_value());
    // Later requests fail at once, without reaching the service.
    const std::size_t seen = service.server.requestCount();
    // After abandoning, the pull and the flush both fail without adding a request on the service.
    EXPECT_FALSE(world.store->pullProgress().has_value());
    world.store->flushProgressQueue();
    EXPECT_EQ(service.server.requestCount(), seen);
    EXPECT_EQ(queued(), 2u);
}

TEST_F(SyncTest, APullKeepsAQueuedLocalLatestAndRaisesBestValues) {
    world.host.setKey(std::nullopt);
    // This guest row is queued before the key is set; the next one goes under the key's profile.
    world.store->enqueueProgress(record("1", Stage::Cloze, 3));
    world.host.setKey(validKey());
    // Uploads fail, so the profile's cloze result stays queued.
    service.uploadStatus = 500;
    // The result under the current profile, still waiting for upload.
    world.store->enqueueProgress(record("1", Stage::Cloze, 3));
    world.loop.runPending();
    // stage1, stage2 and stage3 arrive as copy, dictation and cloze, matching the stage number the
    // upload sends for dictation.
    service.download = R"({"progress":{"beginner":{"1":{"stage3":{"stars":1,"best_stars":2},
        "stage1":{"stars":1,"best_stars":1},"stage2":{"best_stars":2}}}},"totalStars":5})";
    world.clock.advance(1000);
    EXPECT_EQ(world.store->pullProgress(), 5);
    // Cloze keeps its queued local latest of 3, and best is max(3, 2) = 3. The synced columns take
    // the service's 1 and 2.
    EXPECT_EQ(stageRow(profile(), "1", "cloze"), (std::vector<std::string>{"3", "3", "1", "2"}));
    EXPECT_EQ(stageRow(profile(), "1", "copy"), (std::vector<std::string>{"1", "1", "1", "1"}));
    EXPECT_EQ(stageRow(profile(), "1", "dictation"),
              (std::vector<std::string>{"0", "2", "0", "2"}));
    auto sync = world.store->getSyncState();
    ASSERT_TRUE(sync);
    // The pull returns totalStars and stores it with the pull time.
    EXPECT_EQ(sync->totalStars, 5);
    EXPECT_EQ(sync->lastSyncAt, world.clock.nowMs());

    world.rows("delete from progress_queue");
    EXPECT_EQ(world.store->pullProgress(), 5);
    // With nothing queued, a pull overwrites latest with the service's 1, while best stays 3.
    EXPECT_EQ(stageRow(profile(), "1", "cloze"), (std::vector<std::string>{"1", "3", "1", "2"}));
}

TEST_F(SyncTest, AFailedPullGivesNothingAndLeavesTheSyncRecord) {
    service.download = R"({"progress":{},"totalStars":4})";
    // A successful pull first creates the sync record that every failing case must leave as it
    // was.
    ASSERT_EQ(world.store->pullProgress(), 4);
    const auto before = world.rows("select payload, updated_at from app_state");
    world.clock.advance(1000);
    struct Case {
        std::string name;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {"no key", [&] { world.host.setKey(std::nullopt); }},
        {"unreadable key", [&] { world.host.setKeyUnreadable(true); }},
        {"error status", [&] { service.downloadStatus = 401; }},
        {"not json", [&] { service.download = "<html>"; }},
        {"wrong shape", [&] { service.download = R"({"progress":[1]})"; }},
        {"stars past int",
         [&] { service.download = R"({"progress":{"beginner":{"1":{"stage1":{"stars":3e9}}}}})"; }},
        {"negative best stars",
         [&] {
             service.download = R"({"progress":{"beginner":{"1":{"stage1":{"best_stars":-1}}}}})";
         }},
        // All of the answer or none of it: a bad stage after a good one
        // leaves the good one unwritten too.
        {"good stage then bad",
         [&] {
             service.download =
                 R"({"progress":{"beginner":{"1":{"stage1":{"stars":1},"stage2":{"stars":-1}}}}})";
         }},
        {"no service", [&] { service.server.stop(); }},
    };
    const auto stagesBefore = world.rows("select * from stage_progress");
    // Each case must return nothing and leave both app_state and stage_progress byte-for-byte
    // unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_FALSE(world.store->pullProgress().has_value());
        EXPECT_EQ(world.rows("select payload, updated_at from app_state"), before);
        EXPECT_EQ(world.rows("select * from stage_progress"), stagesBefore);
        // Key and status are restored after every case, so each later case fails only for its own
        // reason. Each case that needs a body sets its own. "no service" comes last because stop
        // is not undone.
        world.host.setKey(validKey());
        world.host.setKeyUnreadable(false);
        service.downloadStatus = 200;
    }
}

// Builds a beginner catalogue entry; stars and per-stage best stars are optional.
CourseEntry entry(const std::string& sublevel, bool unlocked, std::optional<int> stars = {},
                  std::optional<std::map<std::string, int>> stageStars = {}) {
    CourseEntry e;
    e.level = "beginner";
    e.sublevel = sublevel;
    e.title = "初级 · " + sublevel;
    e.unlocked = unlocked;
    e.stars = stars;
    e.stageBestStars = stageStars;
    e.bookTitle = "Book";
    return e;
}

TEST_F(SyncTest, MergingUnlocksTheLessonAfterOneWithStars) {
    struct Case {
        std::string name;
        std::vector<CourseEntry> entries;
        std::function<void()> arrange;
        std::vector<bool> unlocked;
    };
    const std::vector<Case> cases = {
        {"no stars anywhere", {entry("1", false, 0), entry("2", false)}, [] {}, {true, false}},
        {"service stars", {entry("1", false, 1), entry("2", false)}, [] {}, {true, true}},
        {"stage stars",
         {entry("1", false, 0, std::map<std::string, int>{{"copy", 1}}), entry("2", false)},
         [] {},
         {true, true}},
        {"local rows",
         {entry("1", false, 0), entry("2", false), entry("3", false)},
         [&] { world.store->enqueueProgress(record("1", Stage::Copy, 1)); },
         {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stage rows are cleared between cases, so one case's local stars cannot unlock another's
        // lessons.
        world.rows("delete from stage_progress");
        c.arrange();
        auto merged = world.store->mergeCourseProgress(c.entries);
        ASSERT_EQ(merged.size(), c.unlocked.size());
        for (std::size_t i = 0; i < merged.size(); ++i) {
            EXPECT_EQ(merged[i].unlocked, c.unlocked[i]) << i;
            // Merging changes unlock state and stars, while title and bookTitle pass through
            // unchanged.
            EXPECT_EQ(merged[i].title, c.entries[i].title);
            EXPECT_EQ(merged[i].bookTitle, "Book");
        }
    }
    // Levels unlock on their own: the first lesson of each level is open.
    auto other = entry("1", false);
    other.level = "intermediate";
    auto merged = world.store->mergeCourseProgress({entry("1", false), entry("2", false), other});
    // The first intermediate lesson opens even though no beginner lesson before it has stars.
    EXPECT_EQ(merged[2].unlocked, true);
}

TEST_F(SyncTest, MergedStarsAreTheLargerOfTheServiceAndTheLocalStageSum) {
    auto localBests = [&](const std::string& sublevel, std::vector<int> bests) {
        for (std::size_t i = 0; i < bests.size(); ++i) {
            world.store->enqueueProgress(record(sublevel, kAllStages[i], bests[i]));
        }
    };
    localBests("1", {1, 2, 2});
    localBests("2", {1, 1});
    // Lesson 1's local bests sum to 1 + 2 + 2 = 5, which beats the service's 4. Lesson 2's sum to
    // 2, so the service's 5 is kept.
    auto merged = world.store->mergeCourseProgress({entry("1", true, 4), entry("2", true, 5)});
    EXPECT_EQ(merged[0].stars, 5);
    EXPECT_EQ(merged[1].stars, 5);
}

TEST_F(SyncTest, ATotalPastItsTypeCountsAsNone) {
    // 1e300 is past any integer, -3 is negative, and 9223372036854775808 is 2^63, one past the
    // largest int64. Each total reads as 0 from the pull and in the stored record.
    for (const char* total : {"1e300", "-3", "9223372036854775808"}) {
        SCOPED_TRACE(total);
        service.download = std::string(R"({"progress":{},"totalStars":)") + total + "}";
        EXPECT_EQ(world.store->pullProgress(), 0);
        EXPECT_EQ(world.store->getSyncState()->totalStars, 0);
    }
    // A damaged record: numbers no field can hold read as absent.
    world.rows(R"(update app_state set payload = '{"totalStars":1e300,"lastSyncAt":-1e300}')");
    auto sync = world.store->getSyncState();
    ASSERT_TRUE(sync);
    EXPECT_EQ(sync->totalStars, std::nullopt);
    EXPECT_EQ(sync->lastSyncAt, std::nullopt);
}

TEST_F(SyncTest, StoredStarsPastIntCountAsNone) {
    service.uploadStatus = 500;
    // Five billion does not fit an int, so this stored best is treated as absent.
    world.rows(
        "insert into stage_progress (profile_id, level, sublevel, stage, best_stars, updated_at) "
        "values ('" +
        profile() + "', 'beginner', '1', 'copy', 5000000000, 0)");
    // Neither the merge nor a new result's best takes the damaged value.
    EXPECT_EQ(world.store->mergeCourseProgress({entry("1", true, 2)})[0].stars, 2);
    world.store->enqueueProgress(record("1", Stage::Copy, 1));
    EXPECT_EQ(world.rows("select best_stars from progress_queue"),
              (std::vector<std::vector<std::string>>{{"1"}}));
}

TEST_F(SyncTest, MergingRecordsTheCatalogueStageStarsLocally) {
    world.store->enqueueProgress(record("1", Stage::Copy, 0));
    world.store->enqueueProgress(record("1", Stage::Cloze, 3));
    world.loop.runPending();
    auto merged = world.store->mergeCourseProgress({entry(
        "1", true, 0, std::map<std::string, int>{{"copy", 1}, {"dictation", 2}, {"cloze", 1}})});
    // Copy takes the catalogue's 1 over its local 0, dictation takes the catalogue's 2, and cloze
    // keeps its local 3: 1 + 2 + 3 = 6.
    EXPECT_EQ(merged[0].stars, 6);
    // Catalogue stars raise best and synced best only; latest stays at the local or absent value.
    EXPECT_EQ(stageRow(profile(), "1", "copy"), (std::vector<std::string>{"0", "1", "0", "1"}));
    EXPECT_EQ(stageRow(profile(), "1", "dictation"),
              (std::vector<std::string>{"0", "2", "0", "2"}));
    // Cloze was already uploaded and synced at 3, and the catalogue's lower 1 leaves it unchanged.
    EXPECT_EQ(stageRow(profile(), "1", "cloze"), (std::vector<std::string>{"3", "3", "3", "3"}));
}

TEST_F(SyncTest, BackgroundSyncPullsOnceThenFlushesEveryThirtySeconds) {
    // Rows put straight into the queue, so that only the sync's own flushes
    // can upload them.
    int next = 0;
    auto queueRow = [&] {
        world.rows(
            "insert into progress_queue (id, profile_id, level, sublevel, stage, stars, "
            "best_stars, created_at) values ('e" +
            std::to_string(++next) + "', 'guest', 'beginner', '1', 'copy', 1, 1, 1)");
    };
    queueRow();
    // Starting the sync pulls once (one GET) and flushes the queue once when the loop runs.
    BackgroundSync sync = world.store->startBackgroundSync();
    world.loop.runPending();
    EXPECT_EQ(service.gets(), 1u);
    EXPECT_EQ(service.takeUploads().size(), 1u);

    queueRow();
    // Nothing goes up until a full 30,000 ms has passed; at exactly 30,000 the flush runs.
    world.loop.advance(29'999);
    EXPECT_TRUE(service.takeUploads().empty());
    world.loop.advance(1);
    EXPECT_EQ(service.takeUploads().size(), 1u);
    queueRow();
    world.loop.advance(30'000);
    EXPECT_EQ(service.takeUploads().size(), 1u);
    // Periodic ticks only flush; the pull happened once, at start.
    EXPECT_EQ(service.gets(), 1u);

    sync.stop();
    EXPECT_FALSE(sync.running());
    queueRow();
    // After stop, no later tick uploads anything and no timer is left on the loop.
    world.loop.advance(120'000);
    EXPECT_TRUE(service.takeUploads().empty());
    EXPECT_EQ(world.loop.timerCount(), 0u);
}

TEST_F(SyncTest, AFailedFirstPullStillLetsTheFirstFlushRun) {
    // The first pull fails with 500, yet the first flush still uploads the queued row.
    service.downloadStatus = 500;
    world.rows(
        "insert into progress_queue (id, profile_id, level, sublevel, stage, stars, "
        "best_stars, created_at) values ('e1', 'guest', 'beginner', '1', 'copy', 1, 1, 1)");
    BackgroundSync sync = world.store->startBackgroundSync();
    world.loop.runPending();
    EXPECT_EQ(service.takeUploads().size(), 1u);
}

}  // namespace
}  // namespace praxilune

/*
 * Tests the lesson-content cache kept in the content_cache table: which key makes a lesson count
 * as cached, which keys a clear removes, and how a prefetch fetches a lesson from a local test
 * server and stores it. Each test builds a fresh StoreWorld, so no cache entries carry over
 * between tests. In the prefetch tests every GET goes to one handler whose status and body the
 * test reassigns between calls, so each call sees the reply set just before it.
 */
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::StoreWorld;
using testing::TestServer;
using testing::validKey;

// Returns the keys sorted by the query, so a test can compare the whole set against a sorted
// expectation.
std::vector<std::string> cacheKeys(StoreWorld& w) {
    std::vector<std::string> keys;
    for (auto& row : w.rows("select cache_key from content_cache order by cache_key")) {
        keys.push_back(row[0]);
    }
    return keys;
}

TEST(LessonCache, OnlyTheCurrentKeyCountsAsCached) {
    StoreWorld w;
    w.store->writeCacheEntry("v2:beginner/1", "{}");
    w.store->writeCacheEntry("beginner/1", "{}");
    // The older "v2:" and bare keys are present, yet the lesson still reads as not cached.
    EXPECT_FALSE(w.store->isLessonCached("beginner", "1"));
    // The payload is not parsed: a body that is not JSON, under the current key, still counts as
    // cached.
    w.store->writeCacheEntry("lesson:v4:beginner/1", "not even json");
    EXPECT_TRUE(w.store->isLessonCached("beginner", "1"));
}

TEST(LessonCache, ClearingOneLessonRemovesEveryFormOfItAndNothingElse) {
    StoreWorld w;
    const std::vector<std::string> all = {
        "courses",
        "lesson:v4:beginner/12",
        "lesson:v3:beginner/12",
        "v2:beginner/12",
        "beginner/12",
        "lesson:v4:beginner/2",
        "v2:beginner/2",
        "lesson:v4:beginner/Ab",
        "lesson:v4:beginner/a_",
        "lesson:v4:beginner/ab",
        "lesson:v4:beginner/x%",
        "lesson:v4:intermediate/12",
    };
    // Empties the cache both through the store and by direct SQL, then writes all twelve keys, so
    // each case starts from the same entries.
    auto reset = [&] {
        w.store->clearLessonCache();
        w.rows("delete from content_cache");
        for (const std::string& key : all) {
            w.store->writeCacheEntry(key, "{}");
        }
    };
    struct Case {
        std::string sublevel;
        std::vector<std::string> removed;
    };
    // In the "12" case the v4, v3, v2 and bare forms all go, while "beginner/2" and
    // "intermediate/12" stay, so the match is on the whole sublevel and the level.
    const std::vector<Case> cases = {
        {"12", {"lesson:v4:beginner/12", "lesson:v3:beginner/12", "v2:beginner/12", "beginner/12"}},
        // Pattern characters and letter case match only themselves.
        {"a_", {"lesson:v4:beginner/a_"}},
        {"ab", {"lesson:v4:beginner/ab"}},
        {"x%", {"lesson:v4:beginner/x%"}},
        {"%", {}},
        {"_", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sublevel);
        reset();
        w.store->clearLessonCache("beginner", c.sublevel);
        // The expected keys are `all` minus the removed ones, sorted to match the order cacheKeys
        // returns.
        std::vector<std::string> expected;
        for (const std::string& key : all) {
            if (std::find(c.removed.begin(), c.removed.end(), key) == c.removed.end()) {
                expected.push_back(key);
            }
        }
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(cacheKeys(w), expected);
    }
}

TEST(LessonCache, ClearingWithoutALessonRemovesEveryLessonEntryButTheCatalogue) {
    StoreWorld w;
    for (const char* key : {"courses", "lesson:v4:beginner/1", "lesson:v3:intermediate/2",
                            "v2:beginner/3", "beginner/4", "intermediate/5", "other"}) {
        w.store->writeCacheEntry(key, "{}");
    }
    // With no sublevel, every lesson key goes, including the intermediate ones despite the
    // "beginner" argument; only "courses" and "other" are left.
    w.store->clearLessonCache("beginner", std::nullopt);
    EXPECT_EQ(cacheKeys(w), (std::vector<std::string>{"courses", "other"}));
}

struct PrefetchTest : ::testing::Test {
    void SetUp() override {
        // The handler captures `this` and reads status and body when the request arrives, so a
        // later assignment changes the next reply.
        server.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            res.set_content(body, "application/json");
        });
        server.start();
        world.useService(server.url());
        world.host.setKey(validKey());
    }
    TestServer server;
    StoreWorld world;
    int status = 200;
    std::string body = "unchecked body";
};

TEST_F(PrefetchTest, StoresTheBodyUncheckedUnlessTheLessonIsAlreadyCached) {
    world.store->prefetchContent("beginner", "7");
    EXPECT_EQ(world.store->readCacheEntry("lesson:v4:beginner/7")->payload, "unchecked body");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/v1/app/content/beginner/7");
    EXPECT_EQ(server.requests()[0].authorization, "Bearer " + validKey());

    body = "second";
    // No request is made the second time because the lesson is already cached; passing true forces
    // a fetch that overwrites the entry.
    world.store->prefetchContent("beginner", "7");
    EXPECT_EQ(server.requestCount(), 1u);
    world.store->prefetchContent("beginner", "7", true);
    EXPECT_EQ(world.store->readCacheEntry("lesson:v4:beginner/7")->payload, "second");
}

TEST_F(PrefetchTest, AnErrorStatusOrNoKeyChangesNothing) {
    status = 500;
    world.store->prefetchContent("beginner", "8");
    EXPECT_FALSE(world.store->isLessonCached("beginner", "8"));
    status = 200;
    world.host.setKey(std::nullopt);
    // A missing key and an empty key both skip the request, so the count stays at the single call
    // that got the 500 reply.
    world.store->prefetchContent("beginner", "8");
    world.host.setKey("");
    world.store->prefetchContent("beginner", "8");
    EXPECT_FALSE(world.store->isLessonCached("beginner", "8"));
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(PrefetchTest, PassesOnTheKeyReadAndNetworkFailures) {
    world.host.setKeyUnreadable(true);
    // An unreadable key surfaces as std::runtime_error, and a stopped server surfaces as
    // NetworkError; prefetchContent passes both out to the caller.
    EXPECT_THROW(world.store->prefetchContent("beginner", "9"), std::runtime_error);
    world.host.setKeyUnreadable(false);
    server.stop();
    EXPECT_THROW(world.store->prefetchContent("beginner", "9"), NetworkError);
}

}  // namespace
}  // namespace praxilune

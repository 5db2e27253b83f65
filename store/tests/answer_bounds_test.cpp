// Every service answer is bounded by what its kind can need, counted after
// decompression; a larger one is abandoned and counts as no answer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <filesystem>

#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::RawHttpResponder;
using testing::StoreWorld;
using testing::TestServer;
using testing::validKey;

// Its last character is a closing brace. The compressed tests cut it off and add it back after the
// padding, so the spaces fall inside the object.
const std::string kLesson =
    R"({"level":"beginner","sublevel":"1","title":"T","sentences":[{"id":"beginner-1-1",)"
    R"("text":"Hi.","audioUrl":"/audio/beginner-1-1.mp3"}]})";
const std::string kCatalogue =
    R"({"courses":[{"level":"beginner","lessons":[{"sublevel":1,"title":"A"}]}]})";

// Valid JSON of exactly `size` bytes: the document and trailing spaces.
std::string padded(const std::string& json, std::size_t size) {
    // Trailing whitespace is valid JSON, so the body grows without changing what it parses to.
    // size must not be less than json.size().
    return json + std::string(size - json.size(), ' ');
}

// A service answering each path with a fixed body as binary data (so the
// test server sends it as it is), recordings as audio.
struct BodyService {
    BodyService() {
        // One handler serves every path the cases use. The map is also written from the test
        // thread, hence the lock.
        server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex);
            auto it = bodies.find(req.path);
            if (it == bodies.end()) {
                res.status = 404;
                return;
            }
            // A recording is only kept when it says it is audio.
            res.set_content(it->second, req.path.starts_with("/audio/")
                                            ? "audio/mpeg"
                                            : "application/octet-stream");
        });
        server.start();
    }
    void answer(const std::string& path, std::string body) {
        std::lock_guard lock(mutex);
        bodies[path] = std::move(body);
    }
    TestServer server;
    std::mutex mutex;
    std::map<std::string, std::string> bodies;
};

// service is declared before world, so the server exists before SetUp points the world at its URL,
// and it is destroyed after the world.
struct BoundsTest : ::testing::Test {
    void SetUp() override {
        world.useService(service.server.url());
        world.host.setKey(validKey());
    }
    // Counts files on disk rather than rows, so a recording written without its row still counts
    // as kept.
    std::size_t audioFiles() {
        std::size_t n = 0;
        if (std::filesystem::exists(world.host.audioDir())) {
            for ([[maybe_unused]] auto& f :
                 std::filesystem::directory_iterator(world.host.audioDir())) {
                ++n;
            }
        }
        return n;
    }
    BodyService service;
    StoreWorld world;
};

TEST_F(BoundsTest, AnAnswerPastItsKindsBoundIsNoAnswerAndNothingIsKept) {
    // Each kind once at its bound (used) and once a byte past it (not).
    struct Case {
        std::string name;
        std::string path;
        std::string document;
        std::size_t bound;
        std::function<bool()> used;  // runs the operation: was the answer used?
        std::function<bool()> kept;  // was anything cached or stored?
    };
    // Only the catalogue and lesson operations set this, since they are the two that report a
    // ServiceError.
    std::optional<ServiceError> reason;  // the last service read's
    const std::vector<Case> cases = {
        {"catalogue", "/api/v1/app/courses", kCatalogue, kMaxCatalogueBytes,
         [&] {
             auto answer = world.client->fetchCatalogue();
             reason = answer.error;
             return answer.has_value();
         },
         [&] { return world.store->readCacheEntry("courses").has_value(); }},
        {"lesson", "/api/v1/app/content/beginner/1", kLesson, kMaxLessonBytes,
         [&] {
             auto answer = world.client->downloadLessonContent("beginner", "1");
             reason = answer.error;
             return answer.has_value();
         },
         [&] { return world.store->isLessonCached("beginner", "1"); }},
        {"prefetched lesson", "/api/v1/app/content/beginner/1", kLesson, kMaxLessonBytes,
         [&] {
             try {
                 // prefetchContent reports failure by throwing NetworkError, which counts here as
                 // the answer going unused.
                 world.store->prefetchContent("beginner", "1", true);
                 return true;
             } catch (const NetworkError&) {
                 return false;
             }
         },
         [&] { return world.store->isLessonCached("beginner", "1"); }},
        {"progress", "/api/v1/app/progress", R"({"progress":{},"totalStars":3})", kMaxProgressBytes,
         [&] { return world.store->pullProgress().has_value(); },
         [&] { return world.store->getSyncState().has_value(); }},
        {"recording", "/audio/beginner-1-1.mp3", "ID3", kMaxRecordingBytes,
         [&] {
             return world.store->fetchSentenceAudio("beginner-1-1", "/audio/beginner-1-1.mp3", true)
                 .has_value();
         },
         [&] { return !world.store->listCachedAudioIds().empty() || audioFiles() > 0; }},
    };
    // Each case first gets a body one byte over its bound, then one exactly at it, on the same
    // path. Passing at the bound shows that the refusal comes from size alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.answer(c.path, padded(c.document, c.bound + 1));
        EXPECT_FALSE(c.used());
        EXPECT_FALSE(c.kept());
        // The other cases report failure by exception or by an empty result, with no error value
        // to compare.
        if (c.name == "catalogue" || c.name == "lesson") {
            EXPECT_EQ(reason, ServiceError::Unavailable);
        }
        service.answer(c.path, padded(c.document, c.bound));
        EXPECT_TRUE(c.used());
        EXPECT_TRUE(c.kept());
        // The lesson and prefetched lesson cases share a path and a cache entry, so every case has
        // to start from an empty cache.
        world.rows("delete from content_cache");
        world.rows("delete from app_state");
        world.store->clearAudioCache();
    }
}

// gzip of `prefix`, `padding` spaces and `suffix`, made piece by piece so a
// large inflated size costs little here.
std::string gzipped(const std::string& prefix, std::size_t padding, const std::string& suffix) {
    z_stream z{};
    // Window bits of 15 plus 16 select a gzip wrapper rather than a zlib one, which is what
    // Content-Encoding: gzip calls for.
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out;
    char buffer[65536];
    auto feed = [&](const std::string& piece, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        z.avail_in = static_cast<uInt>(piece.size());
        // deflate may produce more than one buffer holds; a full buffer (avail_out of zero) means
        // it must be called again.
        do {
            z.next_out = reinterpret_cast<Bytef*>(buffer);
            z.avail_out = sizeof buffer;
            deflate(&z, flush);
            out.append(buffer, sizeof buffer - z.avail_out);
        } while (z.avail_out == 0);
    };
    feed(prefix, Z_NO_FLUSH);
    // One 1 MiB block of spaces is fed again and again, so 64 MiB of padding takes 64 feeds and is
    // never held whole.
    const std::string spaces(1 << 20, ' ');
    for (std::size_t left = padding; left > 0;) {
        std::size_t n = std::min(left, spaces.size());
        feed(spaces.substr(0, n), Z_NO_FLUSH);
        left -= n;
    }
    feed(suffix, Z_FINISH);
    deflateEnd(&z);
    return out;
}

TEST(AnswerBounds, ACompressedAnswerIsBoundedByItsInflatedSize) {
    // 64 MB of lesson from about 64 KB on the wire.
    const std::string lessonStart = kLesson.substr(0, kLesson.size() - 1);
    // 64u << 20 is 67,108,864 spaces inside the lesson object, far past kMaxLessonBytes once
    // inflated.
    const std::string bomb = gzipped(lessonStart, 64u << 20, "}");
    // The wire size alone is small, so only the inflated size can be the reason for a refusal.
    ASSERT_LT(bomb.size(), 1u << 20);
    const std::string head =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Content-Encoding: gzip\r\nContent-Length: " +
        std::to_string(bomb.size()) + "\r\nConnection: close\r\n\r\n";
    RawHttpResponder service(head + bomb);
    StoreWorld world;
    world.useService(service.url());
    world.host.setKey(validKey());
    auto lesson = world.client->downloadLessonContent("beginner", "1");
    EXPECT_FALSE(lesson.has_value());
    EXPECT_EQ(lesson.error, ServiceError::Unavailable);
    EXPECT_FALSE(world.store->isLessonCached("beginner", "1"));

    // The same lesson compressed but within the bound is read.
    const std::string small = gzipped(lessonStart, 1000, "}");
    // 1,000 spaces inflate to a little over a thousand bytes, which is within the bound. This
    // answer carries no Content-Type at all.
    RawHttpResponder fine("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
                          std::to_string(small.size()) + "\r\nConnection: close\r\n\r\n" + small);
    StoreWorld other;
    other.useService(fine.url());
    other.host.setKey(validKey());
    EXPECT_TRUE(other.client->downloadLessonContent("beginner", "1").has_value());
}

TEST(AnswerBounds, AnEndlessAnswerIsAbandonedOnceItPassesTheBound) {
    TestServer server;
    std::atomic<std::size_t> sent{0};
    server.server().Get(
        "/api/v1/app/courses", [&](const httplib::Request&, httplib::Response& res) {
            // The provider is called again after each write. The first call sends the catalogue
            // without its final brace, so the document never closes and only the bound can end the
            // read.
            res.set_chunked_content_provider(
                "application/octet-stream", [&](std::size_t, httplib::DataSink& sink) {
                    static const std::string block(64 * 1024, ' ');
                    if (sent == 0 && !sink.write(kCatalogue.data(), kCatalogue.size() - 1)) {
                        return false;
                    }
                    if (!sink.write(block.data(), block.size())) {
                        return false;  // the client has gone
                    }
                    // Only the padding is counted, and the check at the end compares that count
                    // with the bound.
                    sent += block.size();
                    return true;
                });
        });
    server.start();
    ServiceSettings settings;
    settings.timeouts.total = std::chrono::milliseconds(20'000);  // only if never abandoned
    StoreWorld world(settings);
    world.useService(server.url());
    world.host.setKey(validKey());
    auto catalogue = world.client->fetchCatalogue();
    EXPECT_FALSE(catalogue.has_value());
    EXPECT_EQ(catalogue.error, ServiceError::Unavailable);
    server.stop();
    // What the client took before it let go, plus what loopback buffers held.
    EXPECT_LT(sent.load(), 2 * kMaxCatalogueBytes);
}

TEST_F(BoundsTest, ACatalogueCachedPastTheBoundIsAMissAndIsRemoved) {
    // The oversized entry is written straight into the cache, so the client meets it when it
    // loads.
    world.store->writeCacheEntry("courses", padded(kCatalogue, kMaxCatalogueBytes + 1));
    service.answer("/api/v1/app/courses", R"({"courses":[{"level":"beginner","lessons":[
        {"sublevel":1,"title":"Fresh","stageBestStars":{}}]}]})");
    auto result = world.client->loadCatalogue();
    ASSERT_TRUE(result);
    // The title comes from the fresh answer, with the level's display prefix in front, so the
    // oversized cache entry was not used.
    EXPECT_EQ(result->entries.at(0).title, "初级 · Fresh");
    // The small fresh document has replaced the oversized entry.
    EXPECT_LT(world.store->readCacheEntry("courses")->payload.size(), 1000u);
    // Offline, an oversized entry is gone rather than read at every start.
    world.store->writeCacheEntry("courses", padded(kCatalogue, kMaxCatalogueBytes + 1));
    // With the server stopped, the service cannot answer, so only the cache could supply the
    // catalogue.
    service.server.stop();
    EXPECT_FALSE(world.client->loadCatalogue().has_value());
    EXPECT_FALSE(world.store->readCacheEntry("courses").has_value());
}

}  // namespace
}  // namespace praxilune

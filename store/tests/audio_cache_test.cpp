/*
 * Tests the store's sentence-audio cache against local HTTP servers. AudioService serves fixed
 * bodies with a chosen content type for each file name. AudioTest points a StoreWorld at it with a
 * valid key and reads audio_cache rows through SQL to check level, sublevel, file path, type, size
 * and timestamps. The cases cover which sentence ids belong to a service lesson, downloading with
 * the key and serving offline, refusing foreign URLs, redirects, empty or non-audio answers and
 * missing files, whole-lesson downloads with progress, and stats and clearing per lesson.
 */
#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::StoreWorld;
using testing::TestServer;
using testing::validKey;

// Recording bytes in the form the store returns them, for comparison with fetched audio.
Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

TEST(SentenceLesson, ComesFromServiceSentenceIdsOnly) {
    struct Case {
        std::string id;
        std::optional<SentenceLesson> lesson;
    };
    // As the cases show, an id is a lowercase known level at the start, then a non-empty sublevel
    // that may contain dashes, then an all-digit number after the last dash. So "beginner-1-1-3"
    // gives sublevel "1-1" and "beginner-a--1" gives "a-", while "advanced-1-1", "beginner-1" and
    // "beginner-x-1a" give no lesson.
    const std::vector<Case> cases = {
        {"beginner-12-3", SentenceLesson{"beginner", "12"}},
        {"beginner-1-1-3", SentenceLesson{"beginner", "1-1"}},
        {"intermediate-a-b-c-17", SentenceLesson{"intermediate", "a-b-c"}},
        {"beginner-a--1", SentenceLesson{"beginner", "a-"}},
        {"beginner-x-1a", std::nullopt},
        {"beginner-x-", std::nullopt},
        {"beginner--1", std::nullopt},
        {"beginner-1", std::nullopt},
        {"advanced-1-1", std::nullopt},
        {"Beginner-1-1", std::nullopt},
        {"xbeginner-1-1", std::nullopt},
        {"my-book:s1", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(lessonOfSentenceId(c.id), c.lesson);
    }
}

// Serves "/audio/<name>" with a body and a content type per name.
struct AudioService {
    AudioService() {
        // The capture group holds the file name after /audio/, which is the key into files.
        server.server().Get(R"(/audio/(.+))",
                            [this](const httplib::Request& req, httplib::Response& res) {
                                std::lock_guard lock(mutex);
                                auto it = files.find(req.matches[1]);
                                if (it == files.end()) {
                                    res.status = 404;
                                    return;
                                }
                                res.status = 200;
                                res.body = it->second.first;
                                // An empty type sends no Content-Type header at all.
                                if (!it->second.second.empty()) {
                                    res.set_header("Content-Type", it->second.second);
                                }
                            });
        server.start();
    }
    // (Without a type of its own the server would answer "text/plain",
    // which is no recording.)
    void add(const std::string& name, const std::string& body,
             const std::string& type = "audio/mpeg") {
        std::lock_guard lock(mutex);
        files[name] = {body, type};
    }
    TestServer server;
    std::mutex mutex;
    std::map<std::string, std::pair<std::string, std::string>> files;
};

struct AudioTest : ::testing::Test {
    void SetUp() override {
        world.useService(service.server.url());
        world.host.setKey(validKey());
    }
    // Columns come back in the select's order, so index 6 is last_accessed_at; an empty vector
    // means the id has no row.
    std::vector<std::string> row(const std::string& id) {
        auto rows = world.rows(
            "select level, sublevel, relative_path, mime_type, byte_count, cached_at, "
            "last_accessed_at from audio_cache where sentence_id = '" +
            id + "'");
        return rows.empty() ? std::vector<std::string>{} : rows[0];
    }
    AudioService service;
    StoreWorld world;
};

TEST_F(AudioTest, AnUncachedSentenceIsDownloadedWithTheKeyCachedAndThenServedLocally) {
    // The served name b-1.mp3 differs from the stored file name, which is the sentence id plus
    // .mp3.
    service.add("b-1.mp3", "ID3 sound", "audio/ogg");
    auto audio = world.store->fetchSentenceAudio("beginner-1-1-1", "/audio/b-1.mp3", true);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->bytes, bytesOf("ID3 sound"));
    EXPECT_EQ(audio->mimeType, "audio/ogg");
    auto seen = service.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/audio/b-1.mp3");
    EXPECT_EQ(seen[0].authorization, "Bearer " + validKey());
    const std::string now = std::to_string(world.clock.nowMs());
    // byte_count 9 is the length of "ID3 sound"; cached_at and last_accessed_at both equal the
    // fake clock's current time.
    EXPECT_EQ(row("beginner-1-1-1"),
              (std::vector<std::string>{"beginner", "1-1", "beginner-1-1-1.mp3", "audio/ogg", "9",
                                        now, now}));
    EXPECT_EQ(world.store->listCachedAudioIds("beginner", "1-1"),
              (std::vector<std::string>{"beginner-1-1-1"}));

    // Offline now: the cached copy plays and its access time moves.
    world.clock.advance(500);
    // false here means offline, so the audio can only come from the cache.
    audio = world.store->fetchSentenceAudio("beginner-1-1-1", "/audio/b-1.mp3", false);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->mimeType, "audio/ogg");
    EXPECT_EQ(row("beginner-1-1-1")[6], std::to_string(world.clock.nowMs()));
    // Online too, the cache is used without a request.
    (void)world.store->fetchSentenceAudio("beginner-1-1-1", "/audio/b-1.mp3", true);
    // Still one request: a cache hit skips the network even when online.
    EXPECT_EQ(service.server.requestCount(), 1u);
}

TEST(AudioWithoutType, ARecordingWithoutAContentTypeIsStoredAsMpeg) {
    // The raw answer has no Content-Type line at all, and the store files such a recording as
    // audio/mpeg.
    testing::RawHttpResponder service(
        "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nbytes");
    StoreWorld world;
    world.useService(service.url());
    world.host.setKey(validKey());
    auto audio = world.store->fetchSentenceAudio("intermediate-2-1", "/audio/x.mp3", true);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->bytes, bytesOf("bytes"));
    EXPECT_EQ(audio->mimeType, "audio/mpeg");
    EXPECT_EQ(world.rows("select mime_type from audio_cache")[0][0], "audio/mpeg");
}

TEST_F(AudioTest, NothingIsRequestedWhenOfflineOrWithoutAKeyOrALesson) {
    service.add("x.mp3", "bytes");
    // Offline, then an id that is not a service sentence id, then an empty key and an absent key:
    // each returns no audio before any request is made.
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-1", "/audio/x.mp3", false));
    EXPECT_FALSE(world.store->fetchSentenceAudio("my-book:s1", "/audio/x.mp3", true));
    world.host.setKey("");
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-1", "/audio/x.mp3", true));
    world.host.setKey(std::nullopt);
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-1", "/audio/x.mp3", true));
    EXPECT_EQ(service.server.requestCount(), 0u);
    // A key that cannot be read raises an error instead of counting as no key. The request count
    // was checked before this call.
    world.host.setKeyUnreadable(true);
    EXPECT_THROW(world.store->fetchSentenceAudio("beginner-1-1", "/audio/x.mp3", true),
                 std::runtime_error);
}

TEST_F(AudioTest, OnlyPathsUnderTheServiceAreFetchedSoTheKeyNeverLeavesIt) {
    TestServer elsewhere;
    elsewhere.server().Get(
        ".*", [](const httplib::Request&, httplib::Response& res) { res.body = "stolen"; });
    elsewhere.start();
    const std::string other = "127.0.0.1:" + std::to_string(elsewhere.port());
    // A protocol-relative URL, absolute URLs, a path without its leading slash, empty text, and
    // text that would be appended to the origin as if it were part of it. None starts with a
    // single slash, so none is fetched.
    for (const std::string& url :
         {"//" + other + "/audio/x.mp3", "http://" + other + "/audio/x.mp3",
          "https://" + other + "/x", std::string("audio/x.mp3"), std::string(""),
          std::string("@" + other + "/x")}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-1", url, true));
    }
    EXPECT_EQ(elsewhere.requestCount(), 0u);
    EXPECT_EQ(service.server.requestCount(), 0u);
    EXPECT_TRUE(world.store->listCachedAudioIds().empty());
}

TEST_F(AudioTest, ARedirectElsewhereIsFollowedWithoutTheKey) {
    TestServer cdn;
    cdn.server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("cdn bytes", "audio/mpeg");
    });
    cdn.start();
    service.server.server().Get("/moved.mp3", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(cdn.url() + "/file.mp3");
    });
    // Only the first hop carries the Authorization header. The recording is still accepted because
    // the other server declares it audio/mpeg.
    auto audio = world.store->fetchSentenceAudio("beginner-4-1", "/moved.mp3", true);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->bytes, bytesOf("cdn bytes"));
    ASSERT_EQ(cdn.requestCount(), 1u);
    EXPECT_EQ(cdn.requests()[0].authorization, "");
    EXPECT_EQ(service.server.requests().at(0).authorization, "Bearer " + validKey());
}

TEST_F(AudioTest, FailedDownloadsAndRefusedFilesCacheNothing) {
    service.add("ok.mp3", "bytes");
    // A 404 caches nothing.
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-1", "/audio/missing.mp3", true));
    // The host refuses an id with a character outside letters, digits, "_" and "-".
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1.5-1", "/audio/ok.mp3", true));
    service.add("empty.mp3", "");
    // An empty body is refused even when it has an audio type.
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-2", "/audio/empty.mp3", true));
    EXPECT_TRUE(world.store->listCachedAudioIds().empty());
    // Written directly, the refused id throws instead of returning quietly.
    EXPECT_THROW(world.store->writeAudioCache("beginner-1.5-1", "beginner", "1.5", bytesOf("x")),
                 std::runtime_error);
    EXPECT_TRUE(world.store->listCachedAudioIds().empty());

    service.server.stop();
    // With the server stopped, the fetch returns nothing rather than throwing.
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-1", "/audio/ok.mp3", true));
}

TEST_F(AudioTest, AMissingFileDropsItsRowAndTheRecordingIsFetchedAgain) {
    service.add("a.mp3", "first");
    ASSERT_TRUE(world.store->fetchSentenceAudio("beginner-3-1", "/audio/a.mp3", true));
    // Removing the file outside the store leaves a row that points nowhere.
    std::filesystem::remove(world.host.audioDir() / "beginner-3-1.mp3");
    // Reading finds no file and deletes the row as well.
    EXPECT_FALSE(world.store->readAudioCache("beginner-3-1"));
    EXPECT_TRUE(row("beginner-3-1").empty());

    service.add("a.mp3", "second");
    auto audio = world.store->fetchSentenceAudio("beginner-3-1", "/audio/a.mp3", true);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->bytes, bytesOf("second"));
    // Two requests: the first fetch, and the fetch again after the row was dropped.
    EXPECT_EQ(service.server.requestCount(), 2u);
    // A path the host refuses heals the same way.
    world.rows("update audio_cache set relative_path = '../x.mp3'");
    EXPECT_FALSE(world.store->readAudioCache("beginner-3-1"));
    EXPECT_TRUE(world.store->listCachedAudioIds().empty());
}

TEST_F(AudioTest, ALessonDownloadFetchesWhatIsMissingAndCountsEverySentence) {
    std::vector<Sentence> sentences;
    // Sentences 1 to 8 have recordings of i bytes of 'a'; sentences 9 and 10 have no audio URL.
    for (int i = 1; i <= 10; ++i) {
        Sentence s;
        s.id = "beginner-7-" + std::to_string(i);
        s.text = "Sentence " + std::to_string(i) + ".";
        if (i <= 8) {
            s.audioUrl = "/audio/" + s.id + ".mp3";
            service.add(s.id + ".mp3", std::string(static_cast<std::size_t>(i), 'a'));
        }
        sentences.push_back(s);
    }
    // Two recordings the service cannot give: one it refuses, one that is
    // an error document served as success.
    for (int i = 11; i <= 12; ++i) {
        Sentence s;
        s.id = "beginner-7-" + std::to_string(i);
        s.text = "Sentence " + std::to_string(i) + ".";
        s.audioUrl = "/audio/" + s.id + ".mp3";
        sentences.push_back(s);
    }
    // Sentence 11 has no file on the server and gets a 404; sentence 12 gets JSON, which is no
    // recording.
    service.add("beginner-7-12.mp3", R"({"error":"quota"})", "application/json");
    // Sentences 1 and 2 are cached beforehand, so they are not requested.
    world.store->writeAudioCache("beginner-7-1", "beginner", "7", bytesOf("a"));
    world.store->writeAudioCache("beginner-7-2", "beginner", "7", bytesOf("aa"));
    std::vector<std::pair<std::size_t, std::size_t>> calls;
    LessonAudioDownload outcome = world.store->downloadLessonAudio(
        "beginner", "7", sentences,
        [&](std::size_t done, std::size_t total) { calls.emplace_back(done, total); });
    // Eight requests: sentences 3 to 8, plus 11 and 12.
    EXPECT_EQ(service.server.requestCount(), 8u);
    // Progress is reported once for every sentence, whether it was cached, downloaded, failed or
    // had no audio, always against a total of 12.
    ASSERT_EQ(calls.size(), 12u);
    for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i], std::make_pair(i + 1, std::size_t{12}));
    }
    // Eight recordings of 1 to 8 bytes make 36 bytes for the lesson. Sentences 9 and 10 had no URL
    // and do not count as missing.
    EXPECT_EQ(outcome.stats, (AudioCacheStats{8, 1 + 2 + 3 + 4 + 5 + 6 + 7 + 8}));
    EXPECT_EQ(outcome.missing, 2u) << "the refused and the non-audio recording";
    // The JSON answer for sentence 12 was not cached.
    EXPECT_EQ(world.store->readAudioCache("beginner-7-12"), std::nullopt);
}

TEST(AudioMediaType, OnlyAudioTypesAreRecordings) {
    struct Case {
        std::string type;
        bool audio;
    };
    // A type matches when it is "audio/" with a non-empty subtype, compared without regard to
    // case, with surrounding spaces and any parameters after ";" ignored. "audio/", "audio" and
    // "xaudio/mpeg" do not match.
    const std::vector<Case> cases = {
        {"audio/mpeg", true},
        {"audio/ogg; codecs=opus", true},
        {"  Audio/WAV ", true},
        {"AUDIO/mp4;x=1", true},
        {"application/json", false},
        {"application/json; charset=utf-8", false},
        {"text/html", false},
        {"audio/", false},
        {"audio", false},
        {"", false},
        {"video/mp4", false},
        {"xaudio/mpeg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(isAudioMediaType(c.type), c.audio);
    }
}

TEST_F(AudioTest, AnAnswerThatIsNotAudioIsNeitherPlayedNorCached) {
    service.add("json.mp3", R"({"error":"not here"})", "application/json");
    service.add("page.mp3", "<html>busy</html>", "text/html; charset=utf-8");
    service.add("ogg.mp3", "OggS", "audio/ogg");
    // The body alone does not make a recording: an ID3 body declared text/plain is still refused.
    service.add("text.mp3", "ID3", "text/plain");
    service.add("mpeg.mp3", "ID3");
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-1", "/audio/json.mp3", true));
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-2", "/audio/page.mp3", true));
    EXPECT_FALSE(world.store->fetchSentenceAudio("beginner-1-6", "/audio/text.mp3", true));
    EXPECT_TRUE(world.store->listCachedAudioIds().empty());
    auto ogg = world.store->fetchSentenceAudio("beginner-1-3", "/audio/ogg.mp3", true);
    ASSERT_TRUE(ogg);
    EXPECT_EQ(ogg->mimeType, "audio/ogg");
    auto mpeg = world.store->fetchSentenceAudio("beginner-1-4", "/audio/mpeg.mp3", true);
    ASSERT_TRUE(mpeg);
    EXPECT_EQ(mpeg->mimeType, "audio/mpeg");

    // One kept by an earlier version is dropped when read, file and row, so
    // the real recording is fetched next time.
    world.store->writeAudioCache("beginner-1-5", "beginner", "1", bytesOf("{}"),
                                 "application/json");
    // Reading deletes both the row and its file, as the next two checks show.
    EXPECT_FALSE(world.store->readAudioCache("beginner-1-5"));
    EXPECT_EQ(world.store->listCachedAudioIds(),
              (std::vector<std::string>{"beginner-1-3", "beginner-1-4"}));
    EXPECT_FALSE(std::filesystem::exists(world.host.audioDir() / "beginner-1-5.mp3"));
}

TEST_F(AudioTest, StatsListsAndClearingCoverOneLessonOnlyWhenBothAreGiven) {
    world.store->writeAudioCache("beginner-1-1", "beginner", "1", bytesOf("aaa"));
    world.store->writeAudioCache("beginner-1-2", "beginner", "1", bytesOf("aa"));
    world.store->writeAudioCache("beginner-2-1", "beginner", "2", bytesOf("a"));
    // Filtering by lesson needs both parts. ("beginner", "") counts all three recordings (6
    // bytes), and a sublevel that has no recordings gives zeros.
    EXPECT_EQ(world.store->getAudioCacheStats("beginner", "1"), (AudioCacheStats{2, 5}));
    EXPECT_EQ(world.store->getAudioCacheStats("beginner", ""), (AudioCacheStats{3, 6}));
    EXPECT_EQ(world.store->getAudioCacheStats("beginner", "9"), (AudioCacheStats{0, 0}));
    // A sublevel without a level also lists everything.
    EXPECT_EQ(world.store->listCachedAudioIds("", "1").size(), 3u);

    // With both parts given, only that lesson's rows and files go, and beginner-2-1 stays.
    world.store->clearAudioCache("beginner", "1");
    EXPECT_EQ(world.store->listCachedAudioIds(), (std::vector<std::string>{"beginner-2-1"}));
    EXPECT_FALSE(std::filesystem::exists(world.host.audioDir() / "beginner-1-1.mp3"));
    EXPECT_TRUE(std::filesystem::exists(world.host.audioDir() / "beginner-2-1.mp3"));

    world.store->writeAudioCache("beginner-1-1", "beginner", "1", bytesOf("aaa"));
    // Given only a level, clearing takes everything, and the audio directory ends up empty.
    world.store->clearAudioCache("beginner");
    EXPECT_TRUE(world.store->listCachedAudioIds().empty());
    EXPECT_TRUE(std::filesystem::is_empty(world.host.audioDir()));
}

TEST_F(AudioTest, ClearingRemovesTheRowsEvenWhenTheHostCannotDeleteFiles) {
    world.store->writeAudioCache("beginner-1-1", "beginner", "1", bytesOf("aaa"));
    // From here on, the host fails every file deletion.
    world.host.setDeleteFails(true);
    world.store->clearAudioCache();
    // The rows are cleared anyway, so the cache lists nothing.
    EXPECT_TRUE(world.store->listCachedAudioIds().empty());
}

}  // namespace
}  // namespace praxilune

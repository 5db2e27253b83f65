/*
 * Tests the service client and the catalogue and lesson parsers against a FakeService, an HTTP
 * server whose status and body per path each test sets, while StoreWorld supplies the database,
 * store, client, a host that hands out the key and API base, and a settable clock. Each test
 * arranges answers, keys, cache entries or clock time, calls a client or store method, then checks
 * the returned value, its error reason, the requests the server recorded and what was written to
 * the cache. ClientTest runs its SetUp before every test body, so the client already points at the
 * fake service and has a well-formed stored key.
 */
#include <gtest/gtest.h>

#include <condition_variable>

#include "praxilune/store/review_cards.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::StoreWorld;
using testing::TestServer;
using testing::validKey;

// One hour in milliseconds, used to age the cached catalogue around the twelve-hour line.
constexpr Millis kHour = 3'600'000;

// Only sublevel 1 comes out unlocked, and bestStars 2 with stars 1 are fixed so the parse test can
// check stars == 2 and currentStars == 1; passing false leaves out stageBestStars entirely.
Json lessonJson(int sublevel, const char* title, bool withStageStars = true) {
    Json lesson{{"sublevel", sublevel},
                {"title", title},
                {"unlocked", sublevel == 1},
                {"bestStars", 2},
                {"stars", 1}};
    if (withStageStars) {
        lesson["stageBestStars"] = {{"copy", 1}, {"dictation", 1}, {"cloze", 0}};
    }
    return lesson;
}

// Three lessons over two courses with a total of 7, the counts the cache tests expect;
// allStageStars false strips stage stars from the second beginner lesson, which makes a cached
// copy read as stale.
std::string catalogueBody(bool allStageStars = true) {
    return Json{
        {"courses",
         {{{"level", "beginner"},
           {"title", "Everyday English"},
           {"lessons", {lessonJson(1, "Greetings"), lessonJson(2, "Weather", allStageStars)}}},
          {{"level", "intermediate"},
           {"title", "At Work"},
           {"lessons", {lessonJson(1, "Meetings")}}}}},
        {"totalStars", 7}}
        .dump();
}

// The sentence id and audio path are built from level and sublevel, so ("beginner", "12") gives id
// beginner-12-1 and /audio/beginner-12-1.mp3; the title is the marker tests use to tell a cached,
// old-key or fresh copy apart.
std::string lessonBody(const std::string& level, const std::string& sublevel,
                       const std::string& title = "Greetings") {
    return Json{{"level", level},
                {"sublevel", sublevel},
                {"title", title},
                {"sentences",
                 {{{"id", level + "-" + sublevel + "-1"},
                   {"text", "Good morning."},
                   {"audioUrl", "/audio/" + level + "-" + sublevel + "-1.mp3"},
                   {"difficulty", 2}}}}}
        .dump();
}

// A service whose answer to every path can be set by the test.
struct FakeService {
    FakeService() {
        // One catch-all GET handler is registered before start(), so every path reaches it; a path
        // with no answer set gets 404, which the "404" case relies on.
        server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // The handler runs on the server's thread while the test thread calls answer() and
            // clear(), so both sides take this mutex around the map.
            std::lock_guard lock(mutex);
            auto it = answers.find(req.path);
            if (it == answers.end()) {
                res.status = 404;
                return;
            }
            // The stored status and body go out unchanged, with the JSON content type even on an
            // empty or error body.
            res.status = it->second.first;
            res.set_content(it->second.second, "application/json");
        });
        server.start();
    }
    // Replaces any earlier answer for the same exact path; the body defaults to empty, so
    // answer(path, 401) sends no content.
    void answer(const std::string& path, int status, std::string body = "") {
        std::lock_guard lock(mutex);
        answers[path] = {status, std::move(body)};
    }
    // Sends every path back to 404 until new answers are set.
    void clear() {
        std::lock_guard lock(mutex);
        answers.clear();
    }
    TestServer server;
    std::mutex mutex;
    // Keyed by req.path, so an answer matches only that exact path; the value is the status and
    // the body.
    std::map<std::string, std::pair<int, std::string>> answers;
};

// Members are built in declaration order, so the fake server is already listening when SetUp
// points the client at its URL.
struct ClientTest : ::testing::Test {
    void SetUp() override {
        world.useService(service.server.url());
        // Most tests start from a well-formed key; cases that need a missing or bad key set it
        // afterwards.
        world.host.setKey(validKey());
    }
    FakeService service;
    StoreWorld world;
};

TEST(KeyFormat, AcceptsOnlyThePrefixAndFortyThreeKeyCharacters) {
    struct Case {
        std::string key;
        bool valid;
    };
    // A well-formed key is the prefix followed by exactly 43 characters. The cases show 42 or 44
    // are refused, a space or '+' is refused even at the right length, upper and lower case
    // letters, digits, '_' and '-' are accepted (20 + 4 + 19 = 43), the prefix is case-sensitive,
    // and no leading space or trailing newline is trimmed.
    const std::string body(43, 'a');
    const std::vector<Case> cases = {
        {"px_ak_" + body, true},
        {"px_ak_" + std::string(20, 'Z') + "_-09" + std::string(19, 'q'), true},
        {"px_ak_" + std::string(42, 'a'), false},
        {"px_ak_" + std::string(44, 'a'), false},
        {"px_ak_" + std::string(42, 'a') + " ", false},
        {"px_ak_" + std::string(42, 'a') + "+", false},
        {"PX_AK_" + body, false},
        {" px_ak_" + std::string(42, 'a'), false},
        {"px_ak_" + body + "\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // The prefix is passed in rather than fixed, so the same check serves any prefix.
        EXPECT_EQ(isValidKeyFormat(c.key, "px_ak_"), c.valid);
    }
}

// The stored key is classified as it is: a trailing newline makes it InvalidFormat, an empty
// string and an absent key are both Missing, and a failing read is ReadError; only Available
// carries the key as value.
TEST_F(ClientTest, ReadKeyStatusClassifiesTheStoredKeyAsStored) {
    EXPECT_EQ(world.client->readKeyStatus().status, KeyState::Available);
    EXPECT_EQ(world.client->readKeyStatus().value, validKey());
    world.host.setKey(validKey() + "\n");
    EXPECT_EQ(world.client->readKeyStatus().status, KeyState::InvalidFormat);
    world.host.setKey("");
    EXPECT_EQ(world.client->readKeyStatus().status, KeyState::Missing);
    world.host.setKey(std::nullopt);
    EXPECT_EQ(world.client->readKeyStatus().status, KeyState::Missing);
    world.host.setKeyUnreadable(true);
    EXPECT_EQ(world.client->readKeyStatus().status, KeyState::ReadError);
}

TEST_F(ClientTest, ValidationAsksTheCatalogueWithTheKeyAndReadsOnlyTheStatus) {
    struct Case {
        int status;
        KeyValidation expected;
    };
    // Only 2xx counts as valid, 401 and 403 as a refused key, and anything else, including a 302
    // redirect, as the service being unavailable.
    for (Case c : {Case{200, KeyValidation::Valid}, Case{204, KeyValidation::Valid},
                   Case{401, KeyValidation::Invalid}, Case{403, KeyValidation::Invalid},
                   Case{500, KeyValidation::Unavailable}, Case{302, KeyValidation::Unavailable}}) {
        SCOPED_TRACE(c.status);
        service.answer("/api/v1/app/courses", c.status, catalogueBody());
        service.server.clearRequests();
        // validKey('k') differs from the stored key, so the Authorization check proves validation
        // sends the key it was given, not the stored one.
        EXPECT_EQ(world.client->validateApiKey(validKey('k')), c.expected);
        auto seen = service.server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, "/api/v1/app/courses");
        EXPECT_EQ(seen[0].authorization, "Bearer " + validKey('k'));
    }
    // Even a 200 carrying a full catalogue leaves the cache untouched during validation.
    EXPECT_FALSE(world.store->readCacheEntry("courses").has_value());

    service.server.clearRequests();
    // A key of the wrong form is refused before any request is made.
    EXPECT_EQ(world.client->validateApiKey("px_ak_short"), KeyValidation::Invalid);
    EXPECT_EQ(service.server.requestCount(), 0u);
}

TEST(ClientNetwork, ValidationWithoutAServiceIsUnavailable) {
    StoreWorld world;
    // Nothing listens on this loopback port, so the connection fails and validation reports
    // Unavailable rather than Invalid.
    world.useService("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
    EXPECT_EQ(world.client->validateApiKey(validKey()), KeyValidation::Unavailable);
}

TEST_F(ClientTest, EveryFailedReadLeavesItsReasonAndASuccessClearsIt) {
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::optional<ServiceError> reason;
        bool requestMade;
    };
    // Key problems end the read before any request; a 404 is produced by answering only another
    // path; a 200 with no lessons gives no value and also no reason, an exchange that worked but
    // had nothing usable.
    const std::vector<Case> cases = {
        {"no key", [&] { world.host.setKey(std::nullopt); }, ServiceError::MissingKey, false},
        {"empty key", [&] { world.host.setKey(""); }, ServiceError::MissingKey, false},
        {"malformed key", [&] { world.host.setKey("px_ak_short"); }, ServiceError::InvalidKey,
         false},
        {"unreadable key", [&] { world.host.setKeyUnreadable(true); }, ServiceError::ReadError,
         false},
        {"401", [&] { service.answer("/api/v1/app/courses", 401); }, ServiceError::InvalidKey,
         true},
        {"403", [&] { service.answer("/api/v1/app/courses", 403); }, ServiceError::InvalidKey,
         true},
        {"500", [&] { service.answer("/api/v1/app/courses", 500); }, ServiceError::Unavailable,
         true},
        {"404", [&] { service.answer("/elsewhere", 200); }, ServiceError::Unavailable, true},
        {"2xx without lessons",
         [&] { service.answer("/api/v1/app/courses", 200, R"({"courses":[]})"); }, std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from the same state: valid readable key, no answers, no recorded
        // requests.
        world.host.setKey(validKey());
        world.host.setKeyUnreadable(false);
        service.clear();
        service.server.clearRequests();
        c.arrange();
        auto answer = world.client->fetchCatalogue();
        EXPECT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error, c.reason);
        EXPECT_EQ(service.server.requestCount() > 0, c.requestMade);
        // No failure, with or without a request, writes the courses cache entry.
        EXPECT_FALSE(world.store->readCacheEntry("courses").has_value());
    }
    service.answer("/api/v1/app/courses", 200, catalogueBody());
    // A keyless fetch leaves MissingKey on its own answer only; the next fetch with a key reports
    // success with no reason carried over.
    world.host.setKey(std::nullopt);
    (void)world.client->fetchCatalogue();
    world.host.setKey(validKey());
    auto answer = world.client->fetchCatalogue();
    EXPECT_TRUE(answer.has_value());
    EXPECT_FALSE(answer.error.has_value());
}

TEST(ClientNetwork, NoServiceAndAStalledServiceAreUnavailable) {
    {
        StoreWorld world;
        world.host.setKey(validKey());
        world.useService("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
        EXPECT_EQ(world.client->fetchCatalogue().error, ServiceError::Unavailable);
    }
    // A service that accepts the request and never answers: the total time-out
    // ends the read instead of holding the caller.
    TestServer stalled;
    std::mutex m;
    std::condition_variable released;
    bool release = false;
    // The handler blocks until release is set, so the client's total time-out is what ends the
    // read.
    stalled.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
        std::unique_lock lock(m);
        released.wait(lock, [&] { return release; });
        res.status = 200;
    });
    stalled.start();
    ServiceSettings settings;
    // Only the total time-out is shortened, to 200 ms, which bounds the whole request, not only
    // the connect.
    settings.timeouts.total = std::chrono::milliseconds(200);
    StoreWorld world(settings);
    world.host.setKey(validKey());
    world.useService(stalled.url());
    auto lesson = world.client->loadLessonContent("beginner", "1");
    EXPECT_FALSE(lesson.has_value());
    EXPECT_EQ(lesson.error, ServiceError::Unavailable);
    {
        std::lock_guard lock(m);
        // Releasing the blocked handler lets it return before the server is stopped.
        release = true;
    }
    released.notify_all();
    stalled.stop();
}

TEST(ParseCatalogue, MakesOneEntryPerLessonTitledWithTheLevelLabel) {
    Json doc{
        {"courses",
         {{{"level", "beginner"}, {"title", "Book A"}, {"lessons", {lessonJson(12, "Greetings")}}},
          {{"level", "intermediate"}, {"title", "Book B"}, {"lessons", {lessonJson(3, "Work")}}},
          {{"level", "advanced"},
           {"title", "Book C"},
           {"lessons", {{{"sublevel", "x-1"}, {"title", "Debate"}}}}}}},
        {"totalStars", 9}};
    // One entry per lesson in course order. A numeric sublevel becomes text ("12"), a known level
    // gets its label before " · " and the lesson title, an unknown level such as advanced keeps
    // its own name, and missing stars stay absent instead of becoming 0.
    auto parsed = parseCatalogue(doc.dump());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->totalStars, 9);
    ASSERT_EQ(parsed->entries.size(), 3u);
    const CourseEntry& first = parsed->entries[0];
    EXPECT_EQ(first.level, "beginner");
    EXPECT_EQ(first.sublevel, "12");
    EXPECT_EQ(first.title, "初级 · Greetings");
    EXPECT_FALSE(first.unlocked);
    EXPECT_EQ(first.stars, 2);
    EXPECT_EQ(first.currentStars, 1);
    EXPECT_EQ(first.stageBestStars,
              (std::map<std::string, int>{{"copy", 1}, {"dictation", 1}, {"cloze", 0}}));
    EXPECT_EQ(first.source, "remote");
    EXPECT_EQ(first.bookTitle, "Book A");
    EXPECT_EQ(parsed->entries[1].title, "中级 · Work");
    EXPECT_EQ(parsed->entries[2].title, "advanced · Debate");
    EXPECT_FALSE(parsed->entries[2].stars.has_value());
    EXPECT_FALSE(parsed->entries[2].stageBestStars.has_value());

    // Refused: empty text, non-JSON, an array root, no courses, courses that are not an array,
    // lessons that are not an array, and a lesson without a sublevel. The third course above shows
    // a lesson missing its stars is still accepted.
    for (const char* bad : {"", "not json", "[]", R"({"courses":[]})", R"({"courses":{}})",
                            R"({"courses":[{"level":"beginner","lessons":[{"title":"x"}]}]})",
                            R"({"courses":[{"level":"beginner","lessons":7}]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseCatalogue(bad).has_value());
    }
}

// The same number as a lesson's bestStars, stars and copy stars (int), and as the total (64 bits);
// fractions are cut as before.
TEST(ParseCatalogue, ANumberItsFieldCannotHoldCountsAsAbsent) {
    // The same number as a lesson's bestStars, stars and copy stars (int),
    // and as the total (64 bits); fractions are cut as before.
    struct Case {
        std::string number;
        std::optional<int> stars;
        std::int64_t total;
    };
    // int fields take 0 up to 2147483647 and drop anything negative or larger, so 2147483648 and
    // 3e9 read as absent; the 64-bit total takes up to 9223372036854775807 and reads anything
    // outside as 0, not absent; 2.7 is cut to 2 in both.
    const std::vector<Case> cases = {
        {"2", 2, 2},
        {"2.7", 2, 2},
        {"0", 0, 0},
        {"2147483647", 2147483647, 2147483647},
        {"2147483648", std::nullopt, 2147483648},
        {"3e9", std::nullopt, 3'000'000'000},
        {"-1", std::nullopt, 0},
        {"-0.5", std::nullopt, 0},
        {"1e300", std::nullopt, 0},
        {"9223372036854775807", std::nullopt, 9'223'372'036'854'775'807},
        {"9223372036854775808", std::nullopt, 0},
        {"18446744073709551615", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const std::string n = c.number;
        // The one number is spliced into four places, totalStars, bestStars, stars and the copy
        // stage stars, so a single case checks every field's limit.
        auto parsed = parseCatalogue(R"({"totalStars":)" + n +
                                     R"(,"courses":[{"level":"beginner","lessons":[{"sublevel":1,
            "bestStars":)" + n + R"(,"stars":)" +
                                     n + R"(,"stageBestStars":{"copy":)" + n +
                                     R"(,"cloze":1}}]}]})");
        ASSERT_TRUE(parsed);
        const CourseEntry& entry = parsed->entries.at(0);
        EXPECT_EQ(entry.stars, c.stars);
        EXPECT_EQ(entry.currentStars, c.stars);
        // An absent copy value leaves the copy key out of the map, while cloze's 1 is kept.
        std::map<std::string, int> stageStars{{"cloze", 1}};
        if (c.stars) {
            stageStars["copy"] = *c.stars;
        }
        EXPECT_EQ(entry.stageBestStars, stageStars);
        EXPECT_EQ(parsed->totalStars, c.total);
    }
}

TEST(ParseLesson, GivesTheSentencesAsReceivedOrNothingWithoutSentences) {
    // The lesson comes back unlocked with source "remote", and sentence members other than id,
    // text and audioUrl are gathered into extra.
    auto lesson = parseLesson(lessonBody("beginner", "12"));
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->level, "beginner");
    EXPECT_EQ(lesson->sublevel, "12");
    EXPECT_TRUE(lesson->unlocked);
    EXPECT_EQ(lesson->source, "remote");
    ASSERT_EQ(lesson->sentences.size(), 1u);
    EXPECT_EQ(lesson->sentences[0].audioUrl, "/audio/beginner-12-1.mp3");
    EXPECT_EQ(lesson->sentences[0].extra, (Json{{"difficulty", 2}}));
    // A numeric sublevel becomes its decimal text, as in the catalogue.
    auto numeric = parseLesson(R"({"level":"beginner","sublevel":7,"title":"T",
                                   "sentences":[{"id":"beginner-7-1","text":"Hi."}]})");
    ASSERT_TRUE(numeric);
    EXPECT_EQ(numeric->sublevel, "7");
    // Refused: truncated JSON, an empty or missing sentences array, and a sentence without an id.
    for (const char* bad :
         {"{", R"({"sentences":[]})", R"({"title":"x"})", R"({"sentences":[{"text":"no id"}]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseLesson(bad).has_value());
    }
}

// A lesson whose sentence holds a member nested `levels` arrays deep: the
// whole document is then `levels` + 3 deep.
std::string lessonWithDeepMember(std::size_t levels) {
    // Depth count: the outer object is 1, sentences 2, the sentence object 3, then each '[' adds
    // one, giving levels + 3.
    return R"({"level":"beginner","sublevel":"1","title":"T","sentences":[{"id":"beginner-1-1",
        "text":"Hi.","deep":)" +
           std::string(levels, '[') + std::string(levels, ']') + "}]}";
}

TEST(ParseLesson, ADocumentNestedDeeperThanSixtyFourLevelsIsNone) {
    // kMaxJsonDepth - 3 arrays make the document exactly kMaxJsonDepth deep, still accepted; one
    // more array passes the limit and the whole lesson is refused.
    auto deepest = parseLesson(lessonWithDeepMember(kMaxJsonDepth - 3));
    ASSERT_TRUE(deepest);
    EXPECT_TRUE(deepest->sentences[0].extra.contains("deep"));
    EXPECT_FALSE(parseLesson(lessonWithDeepMember(kMaxJsonDepth - 2)).has_value());
    // 100,000 levels (200 KB) used to overflow the stack while the member
    // was copied.
    EXPECT_FALSE(parseLesson(lessonWithDeepMember(100'000)).has_value());
    // Brackets inside strings are text, not levels.
    auto inText =
        parseLesson(R"({"sentences":[{"id":"x","text":")" + std::string(100, '[') + R"(\"{"}]})");
    ASSERT_TRUE(inText);
    EXPECT_EQ(inText->sentences[0].text, std::string(100, '[') + "\"{");
    // A catalogue opening 100,000 objects in one lesson member is refused too.
    const std::string deepCatalogue =
        R"({"courses":[{"level":"beginner","lessons":[{"sublevel":1,"x":)" +
        std::string(100'000, '{') + "}]}]}";
    EXPECT_FALSE(parseCatalogue(deepCatalogue).has_value());
}

TEST(ParseLesson, BytesThatAreNotUtf8ReadAsTheReplacementCharacter) {
    // Each byte that does not start valid UTF-8 here becomes one replacement character, in the
    // title and in the sentence text alike.
    auto lesson = parseLesson(
        "{\"title\":\"caf\xE9\",\"sentences\":[{\"id\":\"beginner-1-1\",\"text\":\"Hi\xFF.\"}]}");
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->title, "caf\xEF\xBF\xBD");
    EXPECT_EQ(lesson->sentences[0].text, "Hi\xEF\xBF\xBD.");
}

TEST_F(ClientTest, ADeeplyNestedAnswerOrCacheEntryIsUnusable) {
    // A too-deep answer gives no lesson and is not cached; a too-deep catalogue likewise leaves no
    // courses entry.
    const std::string deep = lessonWithDeepMember(100'000);
    // From the service: nothing, and nothing cached.
    service.answer("/api/v1/app/content/beginner/1", 200, deep);
    EXPECT_FALSE(world.client->loadLessonContent("beginner", "1").has_value());
    EXPECT_FALSE(world.store->readCacheEntry("lesson:v4:beginner/1").has_value());
    service.answer("/api/v1/app/courses", 200,
                   R"({"courses":[{"level":"beginner","lessons":[{"sublevel":1,"x":)" +
                       std::string(100'000, '[') + std::string(100'000, ']') + "}]}]}");
    EXPECT_FALSE(world.client->fetchCatalogue().has_value());
    EXPECT_FALSE(world.store->readCacheEntry("courses").has_value());
    // From the cache: a miss, so the service's lesson replaces it.
    world.store->writeCacheEntry("lesson:v4:beginner/1", deep);
    service.answer("/api/v1/app/content/beginner/1", 200, lessonBody("beginner", "1", "fresh"));
    EXPECT_EQ(world.client->loadLessonContent("beginner", "1")->title, "fresh");
    EXPECT_EQ(world.store->readCacheEntry("lesson:v4:beginner/1")->payload,
              lessonBody("beginner", "1", "fresh"));
}

TEST_F(ClientTest, ALessonWithABrokenByteIsLoadedAndCachedAsReceived) {
    // The text ends in a lone \xC3 before '.', a cut-off sequence.
    const std::string body =
        "{\"title\":\"T\",\"sentences\":[{\"id\":\"beginner-2-1\",\"text\":\"Hi\xC3.\"}]}";
    service.answer("/api/v1/app/content/beginner/2", 200, body);
    auto lesson = world.client->loadLessonContent("beginner", "2");
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->sentences[0].text, "Hi\xEF\xBF\xBD.");
    // The cache keeps the bytes as received, not the repaired text, so the repair happens again on
    // each read.
    EXPECT_EQ(world.store->readCacheEntry("lesson:v4:beginner/2")->payload, body);
    // Served again from the cache, with no request.
    service.server.clearRequests();
    EXPECT_EQ(world.client->loadLessonContent("beginner", "2")->sentences[0].text,
              "Hi\xEF\xBF\xBD.");
    // The second load decodes the cached bytes to the same text without asking the service.
    EXPECT_EQ(service.server.requestCount(), 0u);
}

TEST_F(ClientTest, ACachedCatalogueIsServedWithoutARequestAndGoesStaleAfterTwelveHours) {
    world.store->writeCacheEntry("courses", catalogueBody());
    struct Case {
        Millis age;
        bool stale;
    };
    const Millis written = world.clock.nowMs();
    // The age limit is inclusive: 12 hours exactly is fresh, one millisecond more is stale, and a
    // stale catalogue is still returned from the cache without a request.
    for (Case c : {Case{11 * kHour, false}, Case{12 * kHour, false}, Case{12 * kHour + 1, true}}) {
        SCOPED_TRACE(c.age);
        world.clock.set(written + c.age);
        auto result = world.client->loadCatalogue();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->stale, c.stale);
        EXPECT_EQ(result->totalStars, 7);
        EXPECT_EQ(result->entries.size(), 3u);
    }
    EXPECT_EQ(service.server.requestCount(), 0u);

    world.clock.set(written);
    // A cached catalogue missing a lesson's stage stars reads as stale even at age zero.
    world.store->writeCacheEntry("courses", catalogueBody(false));
    auto result = world.client->loadCatalogue();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->stale);
}

TEST_F(ClientTest, WithoutACacheTheCatalogueIsFetchedMergedAndCachedAsReceived) {
    const std::string body = catalogueBody();
    // With no cache entry, loadCatalogue fetches, stores the total in the sync state, merges
    // unlocks and caches the body byte for byte.
    service.answer("/api/v1/app/courses", 200, body);
    auto result = world.client->loadCatalogue();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->stale);
    EXPECT_EQ(result->totalStars, 7);
    EXPECT_EQ(world.store->getSyncState()->totalStars, 7) << "kept as the account's total";
    ASSERT_EQ(result->entries.size(), 3u);
    // Merged: the second beginner lesson is unlocked because the first has stars.
    EXPECT_TRUE(result->entries[1].unlocked);
    EXPECT_EQ(world.store->readCacheEntry("courses")->payload, body);
    EXPECT_EQ(service.server.requests().at(0).authorization, "Bearer " + validKey());

    // A later failed fetch leaves the cached catalogue in place.
    service.answer("/api/v1/app/courses", 200, "{broken");
    EXPECT_FALSE(world.client->fetchCatalogue().has_value());
    EXPECT_EQ(world.store->readCacheEntry("courses")->payload, body);
}

TEST_F(ClientTest, TheStarTotalIsTheServicesLatestWordNotTheCachedCatalogues) {
    // The catalogue was cached with 7 stars; a pull since says 9.
    service.answer("/api/v1/app/courses", 200, catalogueBody());
    ASSERT_TRUE(world.client->fetchCatalogue());
    service.answer("/api/v1/app/progress", 200, R"({"progress":{},"totalStars":9})");
    // The total from the later progress pull overrides the cached catalogue's 7 when it is read,
    // in both cachedCatalogue and loadCatalogue.
    ASSERT_EQ(world.store->pullProgress(), 9);
    auto cached = world.client->cachedCatalogue();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->totalStars, 9);
    EXPECT_EQ(world.client->loadCatalogue()->totalStars, 9);

    // A later catalogue read is the newer word again.
    ASSERT_TRUE(world.client->fetchCatalogue());
    EXPECT_EQ(world.client->cachedCatalogue()->totalStars, 7);
    EXPECT_TRUE(world.store->getSyncState()->lastSyncAt.has_value())
        << "the pull's time stays when a catalogue read keeps its total";
}

TEST_F(ClientTest, EachReadCarriesItsOwnReason) {
    // Two reads with different outcomes: each answer keeps its own reason,
    // whatever ran after it (two workers may read at once).
    service.answer("/api/v1/app/courses", 503, "{}");
    service.answer("/api/v1/app/content/beginner/1", 200, lessonBody("beginner", "1", "fresh"));
    auto failed = world.client->fetchCatalogue();
    auto lesson = world.client->downloadLessonContent("beginner", "1");
    ASSERT_TRUE(lesson);
    EXPECT_FALSE(lesson.error.has_value());
    EXPECT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error, ServiceError::Unavailable);
    world.host.setKey(std::nullopt);
    auto keyless = world.client->downloadLessonContent("beginner", "2");
    EXPECT_EQ(keyless.error, ServiceError::MissingKey);
    EXPECT_EQ(failed.error, ServiceError::Unavailable);
}

TEST_F(ClientTest, ADownloadedLessonBringsItsReviewCardsUpToDate) {
    // Cards made from an earlier text of the lesson's sentence, and from a
    // sentence the lesson no longer has.
    ReviewCards cards(*world.db);
    // Two cards made before the download: one with older text for a sentence the lesson still has,
    // one for an id the lesson no longer has.
    ReviewSentence old{"beginner", "1", "beginner-1-1", "Good mornin."};
    ASSERT_TRUE(cards.add("p", old, 0));
    ReviewSentence gone{"beginner", "1", "beginner-1-9", "Gone."};
    ASSERT_TRUE(cards.add("p", gone, 0));
    service.answer("/api/v1/app/content/beginner/1", 200, lessonBody("beginner", "1"));
    // A download updates the matching card's text and audio URL from the lesson and deletes cards
    // whose sentence id is gone.
    ASSERT_TRUE(world.client->downloadLessonContent("beginner", "1"));
    auto card = cards.find("p", "beginner", "beginner-1-1");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->sentence.text, "Good morning.");
    EXPECT_EQ(card->sentence.audioUrl, "/audio/beginner-1-1.mp3");
    EXPECT_FALSE(cards.find("p", "beginner", "beginner-1-9"));

    // A lesson read from the cache changes nothing (only a download does).
    ASSERT_TRUE(cards.add("p", gone, 0));
    // A load served from the cache leaves the cards as they are, so the re-added card survives.
    ASSERT_TRUE(world.client->loadLessonContent("beginner", "1"));
    EXPECT_TRUE(cards.find("p", "beginner", "beginner-1-9"));
}

TEST_F(ClientTest, OfflineWithOnlyACustomBookTheCatalogueIsThatBook) {
    // With no service and no cache the catalogue fails as Unavailable.
    world.useService("http://127.0.0.1:" + std::to_string(testing::closedLoopbackPort()));
    auto none = world.client->loadCatalogue();
    EXPECT_FALSE(none.has_value());
    EXPECT_EQ(none.error, ServiceError::Unavailable);

    world.store->importCustomCourse(
        parseCustomCourseCsv("schema_version,book_id,book_title,lesson_id,lesson_title,topic,"
                             "sentence_order,sentence_id,english,chinese\n"
                             "1,my-book,My Book,l1,First,Home,1,s1,Hello there.,你好\n"),
        "my.csv");
    // With a custom book imported, the catalogue is that book alone: level "local:" plus the book
    // id, not stale, total 0, and the answer carries a value and Unavailable at once.
    auto result = world.client->loadCatalogue();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->stale);
    EXPECT_EQ(result->totalStars, 0);
    ASSERT_EQ(result->entries.size(), 1u);
    EXPECT_EQ(result->entries[0].level, "local:my-book");
    EXPECT_EQ(result.error, ServiceError::Unavailable) << "why the service's books are missing";
}

TEST_F(ClientTest, ALessonUnderAnOldKeyIsServedAndCopiedToTheCurrentKey) {
    // Three older key forms are tried; clearLessonCache runs between them so only one form is
    // present at a time.
    for (const std::string& oldKey : {std::string("lesson:v3:beginner/12"),
                                      std::string("v2:beginner/12"), std::string("beginner/12")}) {
        SCOPED_TRACE(oldKey);
        world.store->clearLessonCache();
        world.store->writeCacheEntry(oldKey, lessonBody("beginner", "12", oldKey));
        // Advancing the clock separates the copy's time from the old entry's write time, so
        // updatedAt proves a fresh write.
        world.clock.advance(1000);
        auto lesson = world.client->loadLessonContent("beginner", "12");
        ASSERT_TRUE(lesson);
        EXPECT_EQ(lesson->title, oldKey);
        auto current = world.store->readCacheEntry("lesson:v4:beginner/12");
        ASSERT_TRUE(current);
        EXPECT_EQ(current->payload, lessonBody("beginner", "12", oldKey));
        EXPECT_EQ(current->updatedAt, world.clock.nowMs());
        // The old entry is copied to the current key, not moved, so it remains.
        EXPECT_TRUE(world.store->readCacheEntry(oldKey).has_value());
    }
    // The current key wins over the older forms.
    world.store->writeCacheEntry("lesson:v4:beginner/12", lessonBody("beginner", "12", "current"));
    EXPECT_EQ(world.client->loadLessonContent("beginner", "12")->title, "current");
    EXPECT_EQ(service.server.requestCount(), 0u);
}

TEST_F(ClientTest, ACachedLessonWithoutSentencesIsFetchedAgainAndReplaced) {
    // An entry under the current key, even one with no sentences, stops the lookup of older forms.
    world.store->writeCacheEntry("lesson:v4:beginner/3", R"({"sentences":[]})");
    // A usable older form is not consulted once the current key exists.
    world.store->writeCacheEntry("beginner/3", lessonBody("beginner", "3", "old"));

    service.answer("/api/v1/app/content/beginner/3", 500);
    // The unusable entry forces a request; a 500 gives no lesson and leaves the entry in place.
    EXPECT_FALSE(world.client->loadLessonContent("beginner", "3").has_value());
    EXPECT_EQ(world.store->readCacheEntry("lesson:v4:beginner/3")->payload, R"({"sentences":[]})");

    service.answer("/api/v1/app/content/beginner/3", 200, lessonBody("beginner", "3", "fresh"));
    auto lesson = world.client->loadLessonContent("beginner", "3");
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->title, "fresh");
    EXPECT_EQ(world.store->readCacheEntry("lesson:v4:beginner/3")->payload,
              lessonBody("beginner", "3", "fresh"));
}

TEST_F(ClientTest, DownloadingALessonAlwaysAsksTheServiceAndCachesOnlyAUsableLesson) {
    world.store->writeCacheEntry("lesson:v4:beginner/1", lessonBody("beginner", "1", "cached"));
    // Downloading asks the service even when a usable lesson is cached.
    service.answer("/api/v1/app/content/beginner/1", 200, R"({"sentences":[]})");
    auto empty = world.client->downloadLessonContent("beginner", "1");
    EXPECT_FALSE(empty.has_value());
    // An empty lesson gives neither a value nor an error reason, and the cached lesson is kept.
    EXPECT_FALSE(empty.error.has_value());
    EXPECT_EQ(world.store->readCacheEntry("lesson:v4:beginner/1")->payload,
              lessonBody("beginner", "1", "cached"));
    service.answer("/api/v1/app/content/beginner/1", 200, lessonBody("beginner", "1", "new"));
    EXPECT_EQ(world.client->downloadLessonContent("beginner", "1")->title, "new");
    // Both download calls reached the service, two requests in total.
    EXPECT_EQ(service.server.requestCount(), 2u);
}

TEST_F(ClientTest, LevelAndSublevelTravelAsEncodedPathSegments) {
    struct Case {
        std::string level, sublevel, path;
    };
    // Level and sublevel are each percent-encoded as one whole segment: space, '/', '?', '#' and
    // '%' are encoded (be%2Fginner becomes be%252Fginner), ".." becomes %2E%2E so it cannot act as
    // a dot segment, a '.' inside "1.5" stays, and non-ASCII text goes out as its encoded UTF-8
    // bytes.
    const std::vector<Case> cases = {
        {"beginner", "12", "/api/v1/app/content/beginner/12"},
        {"beginner", "a b/../c?x#y", "/api/v1/app/content/beginner/a%20b%2F..%2Fc%3Fx%23y"},
        {"beginner", "..", "/api/v1/app/content/beginner/%2E%2E"},
        {"be%2Fginner", "1.5", "/api/v1/app/content/be%252Fginner/1.5"},
        {"intermediate", "课", "/api/v1/app/content/intermediate/%E8%AF%BE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sublevel);
        service.server.clearRequests();
        (void)world.client->downloadLessonContent(c.level, c.sublevel);
        auto seen = service.server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].path, c.path);
    }
}

TEST(ApiBase, FallsBackToTheDefaultOriginAndIsAskedOnce) {
    StoreWorld world;
    // An empty base falls back to the default origin.
    world.host.setApiBase("");
    EXPECT_EQ(world.client->apiBase(), ServiceSettings{}.defaultOrigin);
    world.host.setApiBase("http://elsewhere");
    // The base is read from the host once and then kept, so a later change is ignored and the host
    // sees one call.
    EXPECT_EQ(world.client->apiBase(), ServiceSettings{}.defaultOrigin);
    EXPECT_EQ(world.host.apiBaseCalls(), 1);

    StoreWorld other;
    // A non-empty base is used exactly as the host gives it.
    other.host.setApiBase("http://127.0.0.1:9");
    EXPECT_EQ(other.client->apiBase(), "http://127.0.0.1:9");
}

}  // namespace
}  // namespace praxilune

// The store against the real development service, run as a child process
// on loopback with the demo content.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/store/built_in_library.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/library.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;
using devservice::DevServiceProcess;
using testing::StoreWorld;
using testing::validKey;

// Each test gets its own service child process with a control endpoint, a progress database in a
// temporary directory and account key 'D'. Members are built in declaration order, not initializer
// order, so dir must come before service, whose arguments use dir.path(). Likewise service must
// come before control, which is built from service.baseUrl().
struct DevServiceTest : ::testing::Test {
    DevServiceTest()
        : service({"--control", "--key", validKey('D'), "--progress-db",
                   (dir.path() / "progress.db").string()}),
          control(service.baseUrl()) {}

    // Points the store at this test's service and saves the same key 'D' the service was started
    // with, so requests are accepted as that account.
    void SetUp() override {
        world.useService(service.baseUrl());
        world.host.setKey(validKey('D'));
    }

    // Registers one injected fault through the control endpoint. The service must answer 201, and
    // otherwise its body is printed to show why.
    void addFault(const Json& fault) {
        auto res = control.Post("/_control/faults", fault.dump(), "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 201) << res->body;
    }

    testing::TempDir dir;
    DevServiceProcess service;
    httplib::Client control;
    StoreWorld world;
};

// With the service running, the catalogue has six entries, and only the first of the first two is
// unlocked. The first lesson's first recording is then fetched with the network allowed. Stopping
// the service afterwards shows the lesson, the recording and the catalogue all come back from what
// the store kept. The recording's bytes must match exactly.
TEST_F(DevServiceTest, ALessonIsLoadedCachedAndHeardOffline) {
    auto catalogue = world.client->loadCatalogue();
    ASSERT_TRUE(catalogue);
    EXPECT_FALSE(catalogue->stale);
    ASSERT_EQ(catalogue->entries.size(), 6u);
    EXPECT_EQ(catalogue->entries[0].title, "初级 · 打招呼");
    EXPECT_TRUE(catalogue->entries[0].unlocked);
    EXPECT_FALSE(catalogue->entries[1].unlocked);

    auto lesson = world.client->loadLessonContent("beginner", "1-1");
    ASSERT_TRUE(lesson);
    ASSERT_FALSE(lesson->sentences.empty());
    const Sentence& first = lesson->sentences[0];
    ASSERT_TRUE(first.audioUrl);
    auto audio = world.store->fetchSentenceAudio(first.id, *first.audioUrl, true);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->mimeType, "audio/mpeg");
    EXPECT_GT(audio->bytes.size(), 100u);

    // The service goes away: the lesson and its recording still come.
    service.stop();
    auto again = world.client->loadLessonContent("beginner", "1-1");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sentences.size(), lesson->sentences.size());
    // The last argument is now false: no network is allowed, so the audio can only come from the
    // copy saved by the first fetch.
    auto cached = world.store->fetchSentenceAudio(first.id, *first.audioUrl, false);
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->bytes, audio->bytes);
    EXPECT_TRUE(world.client->loadCatalogue().has_value());
}

// Three results for lesson 1-1 are queued while no key is saved. runPending lets any work they
// scheduled run without a key, so all three are still queued when the key is restored.
TEST_F(DevServiceTest, QueuedResultsReachTheAccountAndComeBackWithAPull) {
    world.host.setKey(std::nullopt);  // recorded offline, before a key was saved
    world.store->enqueueProgress(ProgressRecord::create("beginner", "1-1", Stage::Copy, 1, 1000));
    world.store->enqueueProgress(
        ProgressRecord::create("beginner", "1-1", Stage::Dictation, 2, 2000));
    world.store->enqueueProgress(ProgressRecord::create("beginner", "1-1", Stage::Cloze, 3, 3000));
    world.loop.runPending();
    world.host.setKey(validKey('D'));

    // The first upload fails once; the others go through and it follows later.
    addFault({{"path", "/api/v1/app/progress"}, {"method", "POST"}, {"status", 503}, {"times", 1}});
    world.store->flushProgressQueue();
    EXPECT_EQ(world.rows("select stage, attempts from progress_queue"),
              (std::vector<std::vector<std::string>>{{"copy", "1"}}));
    // Moving the test clock 10,000 ms forward must make the failed record due again, so the second
    // flush sends it and empties the queue.
    world.clock.advance(10'000);
    world.store->flushProgressQueue();
    EXPECT_EQ(world.rows("select count(*) from progress_queue")[0][0], "0");

    EXPECT_EQ(world.store->pullProgress(), 6);
    auto catalogue = world.client->fetchCatalogue();
    ASSERT_TRUE(catalogue);
    // The lesson's stars sum the best of each stage pulled back from the account: copy 1 +
    // dictation 2 + cloze 3 = 6. This matches the per-stage map below.
    EXPECT_EQ((*catalogue)[0].stars, 6);
    EXPECT_EQ((*catalogue)[0].stageBestStars,
              (std::map<std::string, int>{{"copy", 1}, {"dictation", 2}, {"cloze", 3}}));
    // With results on lesson 1-1, the second entry, locked in a fresh account, is now unlocked.
    EXPECT_TRUE((*catalogue)[1].unlocked);
}

// Each fault has times 1, so it affects a single request and the next call meets the next fault. A
// 403 maps to InvalidKey and a dropped connection to Unavailable. A well-formed key the service
// has no account for is also InvalidKey, both for a fetch and for validateApiKey, while the
// service's own key validates.
TEST_F(DevServiceTest, InjectedFaultsBecomeTheirReasons) {
    addFault({{"path", "/api/v1/app/courses"}, {"status", 403}, {"times", 1}});
    EXPECT_EQ(world.client->fetchCatalogue().error, ServiceError::InvalidKey);
    addFault({{"path", "/api/v1/app/courses"}, {"drop", true}, {"times", 1}});
    EXPECT_EQ(world.client->fetchCatalogue().error, ServiceError::Unavailable);
    world.host.setKey(validKey('U'));  // well formed, but not an account of the service
    EXPECT_EQ(world.client->fetchCatalogue().error, ServiceError::InvalidKey);
    EXPECT_EQ(world.client->validateApiKey(validKey('U')), KeyValidation::Invalid);
    EXPECT_EQ(world.client->validateApiKey(validKey('D')), KeyValidation::Valid);
}

// Built without the fixture because it needs a 300 ms total timeout. The fault delays every
// progress upload by 600,000 ms, far past that limit, so the upload is abandoned as a network
// failure. The record stays queued with one attempt and is sent once the faults are cleared and
// the clock has moved on.
TEST(DevServiceTimeouts, AStalledUploadIsANetworkFailureAndIsRetriedLater) {
    testing::TempDir dir;
    DevServiceProcess service({"--control", "--key", validKey('D')});
    httplib::Client control(service.baseUrl());
    ServiceSettings settings;
    settings.timeouts.total = std::chrono::milliseconds(300);
    StoreWorld world(settings);
    world.useService(service.baseUrl());
    world.host.setKey(validKey('D'));
    auto res = control.Post("/_control/faults",
                            R"({"path":"/api/v1/app/progress","method":"POST","delayMs":600000})",
                            "application/json");
    ASSERT_TRUE(res && res->status == 201);
    world.store->enqueueProgress(ProgressRecord::create("beginner", "1-2", Stage::Copy, 1, 5));
    world.loop.runPending();
    EXPECT_EQ(world.rows("select attempts from progress_queue")[0][0], "1");
    // Deleting the faults collection removes the delay, so the retry after the 10,000 ms clock
    // advance reaches the service normally.
    ASSERT_TRUE(control.Delete("/_control/faults"));
    world.clock.advance(10'000);
    world.store->flushProgressQueue();
    EXPECT_EQ(world.rows("select count(*) from progress_queue")[0][0], "0");
}

// The sources each built-in library book is offered from: "remote" for the
// service's copy, "local" for the app's own.
std::map<std::string, std::multiset<std::string>> librarySources(
    const std::vector<CourseEntry>& entries) {
    std::map<std::string, std::multiset<std::string>> sources;
    for (const CourseEntry& entry : entries) {
        // An entry the service marks with a library book is grouped under that book. Otherwise
        // libraryBookOf maps a local level back to its book, and entries of neither kind are left
        // out. A multiset keeps duplicates, so a lesson offered by both sources shows up twice and
        // fails the comparison with allFrom.
        if (entry.libraryBook) {
            sources[*entry.libraryBook].insert(entry.source + ":" + entry.sublevel);
        } else if (std::optional<std::string> book = libraryBookOf(entry.level)) {
            sources[*book].insert(entry.source + ":" + entry.sublevel);
        }
    }
    return sources;
}

// Every lesson of every book of `library` once, from `source`.
std::map<std::string, std::multiset<std::string>> allFrom(const Library& library,
                                                          const std::string& source) {
    std::map<std::string, std::multiset<std::string>> sources;
    for (const LibraryBook& book : library.books) {
        for (std::size_t n = 1; n <= book.lessons.size(); ++n) {
            // Zero-pads to two digits: n = 3 gives "03", n = 12 gives "12".
            const std::string number = (n < 10 ? "0" : "") + std::to_string(n);
            // A local lesson's sublevel is its lesson id, the service's its number.
            sources[book.id].insert(source + ":" +
                                    (source == "remote" ? number : book.id + "-" + number));
        }
    }
    return sources;
}

TEST(DevServiceLibrary, ABookTheServiceServesIsOfferedOnceAndItsResultsSync) {
    BuiltInLibrary builtIn{fs::path(PRAXILUNE_LIBRARY_SOURCE)};
    UseBuiltInLibrary use(builtIn);
    ASSERT_NE(builtIn.library(), nullptr) << builtIn.problem();
    const Library& library = *builtIn.library();
    DevServiceProcess service({"--key", validKey('D'), "--library", PRAXILUNE_LIBRARY_SOURCE});
    // Starts a second service only to learn a free address, then stops it. The resulting base URL
    // has nothing behind it, which gives the unreachable case.
    const std::string dead = [] {
        DevServiceProcess gone({});
        std::string base = gone.baseUrl();
        gone.stop();
        return base;
    }();

    struct Case {
        const char* name;
        std::string base;
        bool key;
        const char* source;  // where every library book comes from
        std::size_t serviceLessons;
    };
    // With a key, the service's copy replaces the app's, and the demo's six non-library lessons
    // are added. Without a key, or with the service unreachable, only the app's library lessons
    // appear.
    const std::vector<Case> cases = {
        {"served with a key: the service's copy alone", service.baseUrl(), true, "remote", 6},
        {"no key: the app's own", service.baseUrl(), false, "local", 0},
        {"service unreachable: the app's own", dead, true, "local", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreWorld world;
        world.useService(c.base);
        world.host.setKey(c.key ? std::optional<std::string>(validKey('D')) : std::nullopt);
        auto catalogue = world.client->loadCatalogue();
        ASSERT_TRUE(catalogue);
        EXPECT_EQ(librarySources(catalogue->entries), allFrom(library, c.source));
        // Counts entries that belong to no library book. These are the service's own demo lessons,
        // which must remain alongside the library books.
        const std::size_t others = std::count_if(
            catalogue->entries.begin(), catalogue->entries.end(),
            [](const CourseEntry& e) { return !e.libraryBook && !libraryBookOf(e.level); });
        EXPECT_EQ(others, c.serviceLessons) << "the demo's own books stay";
        // The total shows no book is offered twice: every library lesson once, plus the service's
        // other lessons.
        EXPECT_EQ(catalogue->entries.size(), library.lessonCount() + c.serviceLessons);
    }

    // The service's copy is practised as a service lesson: its results go
    // to the account and come back with the catalogue, and the cached
    // catalogue offers each book once too.
    StoreWorld world;
    world.useService(service.baseUrl());
    world.host.setKey(validKey('D'));
    const std::string book = library.books[0].id;
    // The service's copy uses the book id as level and the two-digit number as sublevel. Its
    // sentence ids match the library's, and its result is queued and uploaded as any service
    // lesson's would be.
    auto lesson = world.client->loadLessonContent(book, "01");
    ASSERT_TRUE(lesson);
    EXPECT_EQ(lesson->sentences.at(0).id, library.books[0].lessons.at(0).sentences.at(0).id);
    world.store->enqueueProgress(ProgressRecord::create(book, "01", Stage::Copy, 2, 1000));
    world.store->flushProgressQueue();
    auto fetched = world.client->fetchCatalogue();
    ASSERT_TRUE(fetched);
    auto first = std::find_if(fetched->begin(), fetched->end(), [&](const CourseEntry& e) {
        return e.level == book && e.sublevel == "01";
    });
    ASSERT_NE(first, fetched->end());
    EXPECT_EQ(first->stars, 2);
    EXPECT_EQ(first->libraryBook, book);
    // After the service stops, the cached catalogue still lists every book lesson once, from the
    // remote source.
    service.stop();
    auto cached = world.client->loadCatalogue();
    ASSERT_TRUE(cached);
    EXPECT_EQ(librarySources(cached->entries), allFrom(library, "remote"));
}

}  // namespace
}  // namespace praxilune

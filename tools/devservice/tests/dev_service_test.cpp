// Tests of the real praxilune-devservice process, spoken to over HTTP on
// loopback.
#include "praxilune/devservice/dev_service.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>

#include "praxilune/devservice/api_keys.hpp"
#include "praxilune/devservice/content_library.hpp"
#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/devservice/fault_table.hpp"
#include "test_support.hpp"

namespace praxilune::devservice {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using ::testing::Not;

// The sample content folder, fixed at build time; its api-keys.txt is passed to the service with
// --keys-file.
const fs::path kSamples = PRAXILUNE_SAMPLES_DIR;
// A second account, given on the command line.
const std::string kOtherKey = "qa_ts_" + std::string(40, 'Q') + "a-_";

// The first key in the sample key file; at throws if the file lists none, so the test fails early.
std::string demoKey() {
    return readKeysFile(kSamples / "api-keys.txt").at(0);
}

// The Authorization header in the Bearer form the API accepts.
httplib::Headers bearer(const std::string& key) {
    return {{"Authorization", "Bearer " + key}};
}

// Reads the whole file as bytes, so recordings and the progress file compare byte for byte.
std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One progress upload body. The service checks each field, as RejectsMalformedUploadsWithTheReason
// shows: stage 1 to 3, stars and bestStars as whole numbers within a ceiling, and completedAt as
// UTC with milliseconds.
json upload(const std::string& eventId, const std::string& level, const std::string& sublevel,
            int stage, int stars, int bestStars, const std::string& completedAt) {
    return {{"eventId", eventId},
            {"level", level},
            {"sublevel", sublevel},
            {"stage", stage},
            {"stars", stars},
            {"bestStars", bestStars},
            {"completedAt", completedAt}};
}

// A version-4 style UUID whose last group is `n`, so tests can name events.
std::string eventId(int n) {
    // %012d zero-pads n to the 12 digits of the last group; 7 gives
    // 6f1c2a9e-3b7d-4c11-9a5e-000000000007. That is 36 characters plus the terminator, which fits
    // in 40.
    char text[40];
    std::snprintf(text, sizeof text, "6f1c2a9e-3b7d-4c11-9a5e-%012d", n);
    return text;
}

// status stays 0 when connecting or sending fails, when nothing arrives, or when the answer does
// not begin with an HTTP/1.1 status line.
struct RawResponse {
    int status = 0;
    std::string text;  // status line, headers and body
};

// Sends a request over a plain socket, so the target goes on the wire
// exactly as written (no client-side encoding or normalising), with the
// header lines given and nothing else (no Content-Length unless given).
RawResponse rawRequest(int port, const std::string& method, const std::string& target,
                       const std::string& headerLines, const std::string& body = "") {
    // A blocking TCP socket to loopback, on the port the service process reported.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    RawResponse response;
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return response;
    }
    // Connection: close makes the service close the connection after its answer, and that is what
    // ends the read loop below. No Content-Length is added here; only headerLines can supply one.
    const std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                                headerLines + "Connection: close\r\n\r\n" + body;
    // MSG_NOSIGNAL stops a closed peer from raising SIGPIPE and ending the test process. A partial
    // send counts as failure, since these requests are small.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size())) {
        close(fd);
        return response;
    }
    char buffer[4096];
    while (true) {
        pollfd entry{fd, POLLIN, 0};
        // Each wait for more data is capped at 10 seconds, so a service that neither answers nor
        // closes cannot hang the test.
        if (poll(&entry, 1, 10'000) <= 0) {
            break;
        }
        const auto n = recv(fd, buffer, sizeof buffer, 0);
        // A return of 0 means the service closed the connection, so the whole answer has arrived.
        if (n <= 0) {
            break;
        }
        response.text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    // The status code follows the 9 characters "HTTP/1.1 ". For "HTTP/1.1 404 Not Found", atoi
    // reads 404 and stops at the space.
    if (response.text.rfind("HTTP/1.1 ", 0) == 0) {
        response.status = std::atoi(response.text.c_str() + 9);
    }
    return response;
}

RawResponse rawGet(int port, const std::string& target, const std::string& key) {
    return rawRequest(port, "GET", target, "Authorization: Bearer " + key + "\r\n");
}

// Each test starts its own service process. It runs with the sample content, the sample key file
// plus kOtherKey as a second account, a progress file in the test's temporary folder, and the
// control endpoints switched on by --control.
class DevServiceTest : public ::testing::Test {
  protected:
    void SetUp() override { start(); }

    // The old client and process are released before the new process is created. Since dir_ is
    // kept, a restart reopens the same progress file.
    void start(std::vector<std::string> extra = {}) {
        client_.reset();
        service_.reset();
        std::vector<std::string> args{
            "--content", kSamples.string(), "--keys-file",   (kSamples / "api-keys.txt").string(),
            "--key",     kOtherKey,         "--progress-db", (dir_.path() / "progress.db").string(),
            "--control"};
        // Extra options go after the defaults. RequestPathsCannotReachFilesOutsideTheContent
        // passes a second --content this way and expects the service to serve from it.
        args.insert(args.end(), extra.begin(), extra.end());
        service_ = std::make_unique<DevServiceProcess>(args);
        client_ = newClient();
    }

    std::unique_ptr<httplib::Client> newClient() const {
        auto client = std::make_unique<httplib::Client>(service_->baseUrl());
        // A short connection time-out, but a read time-out long enough for slow answers.
        // DelayFaultHoldsTheAnswerUntilResetEndsIt makes its own client with a shorter one.
        client->set_connection_timeout(10);
        client->set_read_timeout(30);
        return client;
    }

    httplib::Result get(const std::string& path, const std::string& key) {
        return client_->Get(path.c_str(), bearer(key));
    }
    // The forms without a key argument use the demo key.
    httplib::Result get(const std::string& path) { return get(path, key_); }

    httplib::Result post(const std::string& path, const json& body, const std::string& key) {
        return client_->Post(path.c_str(), bearer(key), body.dump(), "application/json");
    }
    httplib::Result post(const std::string& path, const json& body) {
        return post(path, body, key_);
    }

    json getJson(const std::string& path, const std::string& key) {
        auto res = get(path, key);
        // A transport failure or a non-200 answer records a test failure and yields null JSON. The
        // test carries on and fails on its own comparisons.
        if (!res || res->status != 200) {
            ADD_FAILURE() << "GET " << path << " failed";
            return {};
        }
        return json::parse(res->body);
    }
    json getJson(const std::string& path) { return getJson(path, key_); }

    // The catalogue entry of one lesson.
    json lessonEntry(const json& catalogue, const std::string& level, const std::string& sublevel) {
        // Finds a lesson by level and sublevel in the courses → lessons shape the catalogue
        // endpoint returns.
        for (const auto& book : catalogue.at("courses")) {
            if (book.at("level") == level) {
                for (const auto& lesson : book.at("lessons")) {
                    if (lesson.at("sublevel") == sublevel) {
                        return lesson;
                    }
                }
            }
        }
        ADD_FAILURE() << "no lesson " << level << "/" << sublevel;
        return {};
    }

    void addFault(const json& fault) {
        // Control requests carry no Authorization header; a created fault is answered with 201.
        auto res = client_->Post("/_control/faults", fault.dump(), "application/json");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 201) << res->body;
    }

    // dir_ is declared before service_ and client_, so it is destroyed after them. The service
    // process therefore ends before its progress file's folder is removed.
    testing::TempDir dir_;
    const std::string key_ = demoKey();
    std::unique_ptr<DevServiceProcess> service_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(DevServiceTest, ApiRequestsNeedAnAcceptedBearerKey) {
    // Well formed but not configured, so it must be refused as unknown.
    const std::string unknownKey = "px_ak_" + std::string(43, 'z');
    // The error code tells four cases apart: no key (no header, "Bearer" alone, or an empty key),
    // another scheme, and a key that matches no account. A malformed key gets the unknown-key
    // code, and the scheme name is matched without regard to case.
    const struct {
        const char* name;
        std::optional<std::string> authorization;
        bool accepted;
        std::string_view error;
    } headers[] = {
        {"no header", std::nullopt, false, kErrorMissingKey},
        {"other scheme", "Basic " + key_, false, kErrorNotBearer},
        {"scheme alone", "Bearer", false, kErrorMissingKey},
        {"empty key", "Bearer ", false, kErrorMissingKey},
        {"unknown key", "Bearer " + unknownKey, false, kErrorUnknownKey},
        {"malformed key", "Bearer " + key_.substr(1), false, kErrorUnknownKey},
        {"prefix in upper case", "Bearer PX_AK_" + key_.substr(6), false, kErrorUnknownKey},
        {"demo key", "Bearer " + key_, true, {}},
        {"scheme in lower case", "bearer " + key_, true, {}},
        {"second configured key", "Bearer " + kOtherKey, true, {}},
    };
    const struct {
        const char* method;
        const char* path;
    } endpoints[] = {
        {"GET", "/api/v1/app/courses"},   {"GET", "/api/v1/app/content/beginner/1-1"},
        {"GET", "/api/v1/app/progress"},  {"GET", "/api/v1/app/audio/beginner-1-1-1"},
        {"POST", "/api/v1/app/progress"},
    };
    // Every POST reuses eventId(1). After an account's first accepted upload the rest are
    // duplicates, which still answer 200, so one body serves every accepted key.
    const auto body = upload(eventId(1), "beginner", "1-1", 1, 1, 1, "2026-01-02T03:04:05.678Z");
    for (const auto& endpoint : endpoints) {
        for (const auto& header : headers) {
            SCOPED_TRACE(std::string(endpoint.method) + " " + endpoint.path + ", " + header.name);
            httplib::Headers h;
            if (header.authorization) {
                h.emplace("Authorization", *header.authorization);
            }
            const auto res = std::string(endpoint.method) == "GET"
                                 ? client_->Get(endpoint.path, h)
                                 : client_->Post(endpoint.path, h, body.dump(), "application/json");
            ASSERT_TRUE(res);
            if (header.accepted) {
                EXPECT_EQ(res->status, 200);
            } else {
                // A refusal is a 401 with a JSON error code and a WWW-Authenticate challenge
                // naming Bearer.
                EXPECT_EQ(res->status, 401);
                EXPECT_EQ(json::parse(res->body).at("error"), header.error);
                EXPECT_THAT(res->get_header_value("WWW-Authenticate"), HasSubstr("Bearer"));
            }
        }
    }
}

TEST_F(DevServiceTest, CatalogueListsBooksLessonsStarsAndUnlocksOfAFreshAccount) {
    // The served catalogue follows books() in order. For an account with no uploads, only each
    // level's first lesson is unlocked and every star count is 0.
    const auto catalogue = getJson("/api/v1/app/courses");
    const auto library = ContentLibrary::load(kSamples);
    ASSERT_EQ(catalogue.at("courses").size(), library.books().size());
    EXPECT_EQ(catalogue.at("totalStars"), 0);
    for (std::size_t b = 0; b < library.books().size(); ++b) {
        const auto& book = catalogue["courses"][b];
        const auto& expected = library.books()[b];
        SCOPED_TRACE(expected.level);
        EXPECT_EQ(book.at("level"), expected.level);
        EXPECT_EQ(book.at("title"), expected.title);
        ASSERT_EQ(book.at("lessons").size(), expected.lessons.size());
        for (std::size_t l = 0; l < expected.lessons.size(); ++l) {
            const auto& lesson = book["lessons"][l];
            SCOPED_TRACE(expected.lessons[l].sublevel);
            EXPECT_EQ(lesson.at("sublevel"), expected.lessons[l].sublevel);
            EXPECT_TRUE(lesson.at("sublevel").is_string());
            EXPECT_EQ(lesson.at("title"), expected.lessons[l].title);
            EXPECT_EQ(lesson.at("unlocked"), l == 0);
            EXPECT_EQ(lesson.at("bestStars"), 0);
            EXPECT_EQ(lesson.at("stars"), 0);
            // Stage stars are keyed by name: copy, dictation and cloze are stages 1, 2 and 3, as
            // StagesKeepTheirBestAndTheirLatestStars shows.
            EXPECT_EQ(lesson.at("stageBestStars"),
                      (json{{"copy", 0}, {"dictation", 0}, {"cloze", 0}}));
        }
    }
    // Titles of the first book and its first lesson in the sample content.
    EXPECT_EQ(catalogue["courses"][0]["title"], "日常英语入门");
    EXPECT_EQ(catalogue["courses"][0]["lessons"][0]["title"], "打招呼");
}

TEST_F(DevServiceTest, LessonContentPointsToRecordingsUnderTheService) {
    const auto library = ContentLibrary::load(kSamples);
    const auto* expected = library.findLesson("beginner", "1-2");
    ASSERT_NE(expected, nullptr);
    const auto lesson = getJson("/api/v1/app/content/beginner/1-2");
    EXPECT_EQ(lesson.at("level"), "beginner");
    EXPECT_EQ(lesson.at("sublevel"), "1-2");
    EXPECT_EQ(lesson.at("title"), expected->title);
    ASSERT_EQ(lesson.at("sentences").size(), expected->sentences.size());
    for (std::size_t i = 0; i < expected->sentences.size(); ++i) {
        const auto& sentence = lesson["sentences"][i];
        SCOPED_TRACE(expected->sentences[i].id);
        EXPECT_EQ(sentence.at("id"), expected->sentences[i].id);
        EXPECT_EQ(sentence.at("text"), expected->sentences[i].text);
        // ttsText is held back from the client, while the translation is passed on.
        EXPECT_FALSE(sentence.contains("ttsText"));
        EXPECT_EQ(sentence.at("translation"), *expected->sentences[i].translation);
        const std::string audioUrl = sentence.at("audioUrl");
        // The client only follows a path on the same service.
        ASSERT_EQ(audioUrl.rfind('/', 0), 0u);
        // A leading "//" would be a network-path reference to another host, so it is refused just
        // like an absolute URL.
        ASSERT_NE(audioUrl.rfind("//", 0), 0u);
        // Fetching the URL with the same key must return exactly the recording file's bytes,
        // labelled audio/mpeg.
        const auto audio = get(audioUrl);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->status, 200);
        EXPECT_EQ(audio->get_header_value("Content-Type"), "audio/mpeg");
        EXPECT_EQ(audio->body, readFile(expected->sentences[i].recording->file));
    }

    // Intermediate has no lesson 1-1, since its lessons are 2-1 to 2-3. beginner-1-2 names a
    // lesson, not a sentence. A content path without a sublevel matches no route, so it gets the
    // generic not-found code rather than the unknown-lesson one.
    const struct {
        const char* path;
        int status;
        std::string_view error;
    } misses[] = {
        {"/api/v1/app/content/beginner/9-9", 404, kErrorUnknownLesson},
        {"/api/v1/app/content/advanced/1-1", 404, kErrorUnknownLesson},
        {"/api/v1/app/content/intermediate/1-1", 404, kErrorUnknownLesson},
        {"/api/v1/app/audio/beginner-1-2-99", 404, kErrorUnknownRecording},
        {"/api/v1/app/audio/beginner-1-2", 404, kErrorUnknownRecording},
        {"/api/v1/app/content/beginner", 404, kErrorNotFound},
    };
    for (const auto& miss : misses) {
        SCOPED_TRACE(miss.path);
        const auto res = get(miss.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, miss.status);
        EXPECT_EQ(json::parse(res->body).at("error"), miss.error);
    }
}

TEST_F(DevServiceTest, ProgressUploadIsIdempotentByEventIdAcrossRestarts) {
    // Event 7 gives beginner/1-1 stage 3 two stars.
    const auto first = upload(eventId(7), "beginner", "1-1", 3, 2, 2, "2026-03-01T10:00:00.000Z");
    auto res = post("/api/v1/app/progress", first);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body).at("duplicate"), false);

    // A retry of the same result changes nothing.
    res = post("/api/v1/app/progress", first);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(json::parse(res->body).at("duplicate"), true);
    // Progress nests level, then sublevel, then "stage" plus the stage number, each holding the
    // latest stars and the best stars; totalStars is 2 here.
    const json expected = {
        {"progress", {{"beginner", {{"1-1", {{"stage3", {{"stars", 2}, {"best_stars", 2}}}}}}}}},
        {"totalStars", 2}};
    EXPECT_EQ(getJson("/api/v1/app/progress"), expected);

    // The same id for another result is refused rather than silently merged.
    auto changed = first;
    // Only stars differs from the stored event, yet the answer is 409.
    changed["stars"] = 3;
    res = post("/api/v1/app/progress", changed);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 409);
    EXPECT_EQ(json::parse(res->body).at("error"), kErrorEventConflict);

    // Event ids belong to an account: another key may use the same id.
    res = post("/api/v1/app/progress", first, kOtherKey);
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body).at("duplicate"), false);

    // Progress and the memory of events live in the progress file.
    client_.reset();
    EXPECT_EQ(service_->stop(), 0);
    start();
    EXPECT_EQ(getJson("/api/v1/app/progress"), expected);
    // The retry after the restart is still a duplicate, so the seen event ids were stored along
    // with the progress.
    res = post("/api/v1/app/progress", first);
    ASSERT_TRUE(res);
    EXPECT_EQ(json::parse(res->body).at("duplicate"), true);
    EXPECT_EQ(getJson("/api/v1/app/progress"), expected);
}

TEST_F(DevServiceTest, StagesKeepTheirBestAndTheirLatestStars) {
    // For beginner/1-1 stage 2: event 2 sets 2 stars, best 2. Event 3 is newer, so the latest
    // becomes 1 while the best stays 2. Event 4 is older than event 3, so neither its 0 stars nor
    // its 0 best change anything.
    const json uploads[] = {
        upload(eventId(1), "beginner", "1-1", 1, 1, 1, "2026-03-01T10:00:00.000Z"),
        upload(eventId(2), "beginner", "1-1", 2, 2, 2, "2026-03-01T10:01:00.000Z"),
        upload(eventId(3), "beginner", "1-1", 2, 1, 2, "2026-03-01T10:02:00.000Z"),
        // An older result that arrives late (after a retry) does not replace the latest.
        upload(eventId(4), "beginner", "1-1", 2, 0, 0, "2026-03-01T09:59:00.000Z"),
        upload(eventId(5), "beginner", "1-1", 3, 3, 3, "2026-03-01T10:03:00.000Z"),
        // bestStars reported above stars raises the best.
        upload(eventId(6), "intermediate", "2-1", 3, 1, 2, "2026-03-02T08:00:00.000Z"),
    };
    for (const auto& body : uploads) {
        SCOPED_TRACE(body.dump());
        const auto res = post("/api/v1/app/progress", body);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200) << res->body;
    }

    // totalStars sums the best stars: 1 + 2 + 3 for beginner/1-1 plus 2 for intermediate/2-1 gives
    // 8.
    const json expected = {
        {"progress",
         {{"beginner",
           {{"1-1",
             {{"stage1", {{"stars", 1}, {"best_stars", 1}}},
              {"stage2", {{"stars", 1}, {"best_stars", 2}}},
              {"stage3", {{"stars", 3}, {"best_stars", 3}}}}}}},
          {"intermediate", {{"2-1", {{"stage3", {{"stars", 1}, {"best_stars", 2}}}}}}}}},
        {"totalStars", 8}};
    EXPECT_EQ(getJson("/api/v1/app/progress"), expected);

    const auto catalogue = getJson("/api/v1/app/courses");
    EXPECT_EQ(catalogue.at("totalStars"), 8);
    const auto lesson = lessonEntry(catalogue, "beginner", "1-1");
    // Per lesson, bestStars sums the stages' best stars (1+2+3=6) and stars sums their latest
    // (1+1+3=5).
    EXPECT_EQ(lesson.at("bestStars"), 6);
    EXPECT_EQ(lesson.at("stars"), 5);
    EXPECT_EQ(lesson.at("stageBestStars"), (json{{"copy", 1}, {"dictation", 2}, {"cloze", 3}}));
    const auto other = lessonEntry(catalogue, "intermediate", "2-1");
    // A stage with no upload counts 0.
    EXPECT_EQ(other.at("stageBestStars"), (json{{"copy", 0}, {"dictation", 0}, {"cloze", 2}}));

    // Another account has none of it.
    EXPECT_EQ(getJson("/api/v1/app/progress", kOtherKey),
              (json{{"progress", json::object()}, {"totalStars", 0}}));
    EXPECT_EQ(getJson("/api/v1/app/courses", kOtherKey).at("totalStars"), 0);
}

TEST_F(DevServiceTest, ALessonUnlocksOnceTheOneBeforeItInItsLevelHasAStar) {
    // The unlocked flag of every lesson, in catalogue order.
    const auto unlocked = [&] {
        const auto catalogue = getJson("/api/v1/app/courses");
        std::vector<bool> flags;
        for (const auto& book : catalogue.at("courses")) {
            for (const auto& lesson : book.at("lessons")) {
                flags.push_back(lesson.at("unlocked").get<bool>());
            }
        }
        return flags;
    };
    // beginner 1-1, 1-2, 1-3, then intermediate 2-1, 2-2, 2-3.
    EXPECT_EQ(unlocked(), (std::vector<bool>{true, false, false, true, false, false}));

    // Zero stars, even on a stage that was uploaded, leaves 1-2 locked.
    ASSERT_TRUE(post("/api/v1/app/progress",
                     upload(eventId(1), "beginner", "1-1", 1, 0, 0, "2026-03-01T10:00:00.000Z")));
    EXPECT_EQ(unlocked(), (std::vector<bool>{true, false, false, true, false, false}));

    // One star on 1-1 unlocks 1-2 only, not 1-3.
    ASSERT_TRUE(post("/api/v1/app/progress",
                     upload(eventId(2), "beginner", "1-1", 2, 1, 1, "2026-03-01T10:01:00.000Z")));
    EXPECT_EQ(unlocked(), (std::vector<bool>{true, true, false, true, false, false}));

    // Stars on a later lesson do not unlock anything before or across levels.
    ASSERT_TRUE(post("/api/v1/app/progress", upload(eventId(3), "intermediate", "2-2", 1, 1, 1,
                                                    "2026-03-01T10:02:00.000Z")));
    // A star on intermediate 2-2 unlocks 2-3 alone. 2-2 itself stays locked despite its star,
    // because its unlock depends on 2-1.
    EXPECT_EQ(unlocked(), (std::vector<bool>{true, true, false, true, false, true}));
}

TEST_F(DevServiceTest, RejectsMalformedUploadsWithTheReason) {
    const auto good = upload(eventId(1), "beginner", "1-1", 2, 2, 2, "2026-03-01T10:00:00.000Z");
    // with and without each change one field of a valid upload, so each case fails for a single
    // reason.
    const auto with = [&](const char* field, json value) {
        auto body = good;
        body[field] = std::move(value);
        return body.dump();
    };
    const auto without = [&](const char* field) {
        auto body = good;
        body.erase(field);
        return body.dump();
    };
    // good is a stage 2 upload, where 3 stars is too many, while stage 3 accepted 3 in
    // StagesKeepTheirBestAndTheirLatestStars; the ceiling depends on the stage. A wrong media type
    // answers 415, though with the same code as unparsable JSON. A well-formed upload for an
    // unknown lesson gets 404 rather than 400.
    const struct {
        const char* name;
        std::string body;
        std::string contentType;
        int status;
        std::string_view error;
    } cases[] = {
        {"not JSON", "{", "application/json", 400, kErrorNotJsonBody},
        {"wrong content type", good.dump(), "text/plain", 415, kErrorNotJsonBody},
        {"a list", "[]", "application/json", 400, kUploadNotObject},
        {"no eventId", without("eventId"), "application/json", 400, kUploadBadEventId},
        {"eventId not a UUID", with("eventId", "42"), "application/json", 400, kUploadBadEventId},
        {"numeric level", with("level", 1), "application/json", 400, kUploadBadLesson},
        {"no sublevel", without("sublevel"), "application/json", 400, kUploadBadLesson},
        {"stage 0", with("stage", 0), "application/json", 400, kUploadBadStage},
        {"stage 4", with("stage", 4), "application/json", 400, kUploadBadStage},
        {"stage as text", with("stage", "2"), "application/json", 400, kUploadBadStage},
        {"too many stars", with("stars", 3), "application/json", 400, kUploadBadStars},
        {"negative stars", with("stars", -1), "application/json", 400, kUploadBadStars},
        {"fractional stars", with("stars", 1.5), "application/json", 400, kUploadBadStars},
        {"best above maximum", with("bestStars", 3), "application/json", 400, kUploadBadStars},
        {"time without milliseconds", with("completedAt", "2026-03-01T10:00:00Z"),
         "application/json", 400, kUploadBadCompletedAt},
        {"local time", with("completedAt", "2026-03-01T10:00:00.000+08:00"), "application/json",
         400, kUploadBadCompletedAt},
        {"month 13", with("completedAt", "2026-13-01T10:00:00.000Z"), "application/json", 400,
         kUploadBadCompletedAt},
        {"unknown lesson", with("sublevel", "9-9"), "application/json", 404, kErrorUnknownLesson},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto res =
            client_->Post("/api/v1/app/progress", bearer(key_), c.body, c.contentType.c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(json::parse(res->body).at("error"), c.error);
    }
    // Nothing of it was stored.
    EXPECT_EQ(getJson("/api/v1/app/progress"),
              (json{{"progress", json::object()}, {"totalStars", 0}}));
    // The charset parameter of the media type is fine.
    const auto res = client_->Post("/api/v1/app/progress", bearer(key_), good.dump(),
                                   "application/json; charset=utf-8");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(DevServiceTest, KeyPageMakesKeysThatOpenTheApiAndSurviveARestart) {
    // The key page needs no bearer key and must not show any configured key.
    auto page = client_->Get("/settings/api-keys");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->get_header_value("Content-Type"), HasSubstr("text/html"));
    EXPECT_THAT(page->body, HasSubstr("<form method=\"post\" action=\"/settings/api-keys\">"));
    EXPECT_THAT(page->body, Not(HasSubstr(key_)));

    // An empty form post creates a key. The answer carries Cache-Control no-store, so the page
    // holding the key is not kept in a cache.
    auto made = client_->Post("/settings/api-keys", "", "application/x-www-form-urlencoded");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->status, 200);
    EXPECT_EQ(made->get_header_value("Cache-Control"), "no-store");
    const auto at = made->body.find("<code>px_ak_");
    ASSERT_NE(at, std::string::npos) << made->body;
    // The key starts after the 6 characters of "<code>" and is 49 long: the 6-character prefix
    // plus 43 key characters. "</code>", 7 characters, must follow at once.
    const std::string newKey = made->body.substr(at + 6, 49);
    EXPECT_TRUE(isValidKeyFormat(newKey)) << newKey;
    EXPECT_EQ(made->body.substr(at + 6 + 49, 7), "</code>");

    auto res = get("/api/v1/app/courses", newKey);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // After a restart with the same progress file, the new key still opens the API.
    start();
    res = get("/api/v1/app/courses", newKey);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The progress file holds accounts, never the key itself.
    EXPECT_EQ(readFile(dir_.path() / "progress.db").find(newKey), std::string::npos);
}

TEST_F(DevServiceTest, RequestPathsCannotReachFilesOutsideTheContent) {
    // A content folder with one recording, next to a file it must never serve.
    const auto content = dir_.path() / "content";
    testing::writeFile(content / "catalogue.json",
                       R"({"books": [{"level": "beginner", "title": "书", "lessons": [
                           {"sublevel": "1", "title": "课", "sentences": [{"text": "Hi."}]}]}]})");
    testing::writeFile(content / "audio" / "beginner-1-1.mp3", "ID3 the real recording");
    // The two files outside content sit one level up, and one is named exactly like the recording.
    // Any escape from content or its audio folder would therefore return TOP-SECRET.
    testing::writeFile(dir_.path() / "secret.mp3", "TOP-SECRET");
    testing::writeFile(dir_.path() / "beginner-1-1.mp3", "TOP-SECRET");
    start({"--content", content.string()});

    // Raw requests keep dots and percent escapes on the wire exactly as written, so the service
    // sees them as they are.
    const auto valid = rawGet(service_->port(), "/api/v1/app/audio/beginner-1-1", key_);
    ASSERT_EQ(valid.status, 200) << valid.text;
    EXPECT_THAT(valid.text, HasSubstr("ID3 the real recording"));

    // Plain, percent-encoded and backslash forms of "..", an encoded NUL, and a path that leaves
    // the audio folder and comes back; each must fail with 400 or 404.
    const char* targets[] = {
        "/api/v1/app/audio/..",
        "/api/v1/app/audio/%2e%2e",
        "/api/v1/app/audio/..%2Fsecret",
        "/api/v1/app/audio/..%2F..%2Fsecret",
        "/api/v1/app/audio/%2e%2e%2fsecret.mp3",
        "/api/v1/app/audio/../../secret",
        "/api/v1/app/audio/..%2Fcatalogue.json",
        "/api/v1/app/audio/beginner-1-1%2F..%2F..%2F..%2Fbeginner-1-1",
        "/api/v1/app/audio/..%5C..%5Csecret",
        "/api/v1/app/audio/beginner-1-1%00",
        "/api/v1/app/content/..%2F..%2F/secret",
        "/api/v1/app/content/beginner/..%2F..%2Fsecret",
        "/api/v1/app/content/%2e%2e/%2e%2e",
        "/api/v1/app/content/../../catalogue.json",
    };
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const auto res = rawGet(service_->port(), target, key_);
        EXPECT_TRUE(res.status == 400 || res.status == 404) << res.text;
        EXPECT_THAT(res.text, Not(HasSubstr("TOP-SECRET")));
        // Even a path that would land back on the real recording must be refused, and no target
        // may reach the catalogue.
        EXPECT_THAT(res.text, Not(HasSubstr("the real recording")));
        EXPECT_THAT(res.text, Not(HasSubstr("\"books\"")));
    }
}

TEST_F(DevServiceTest, StatusFaultAnswersMatchingRequestsForItsCount) {
    // With times 2, the fault answers two matching requests and then removes itself.
    addFault({{"path", "/api/v1/app/courses"}, {"status", 503}, {"times", 2}});
    auto faults = json::parse(client_->Get("/_control/faults")->body).at("faults");
    ASSERT_EQ(faults.size(), 1u);
    // The listed fault shows its remaining count, still 2 before any request.
    EXPECT_EQ(faults[0].at("times"), 2);

    for (int expected : {503, 503, 200}) {
        const auto res = get("/api/v1/app/courses");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, expected);
        if (expected != 200) {
            EXPECT_EQ(json::parse(res->body).at("error"), kErrorInjected);
        }
    }
    EXPECT_TRUE(json::parse(client_->Get("/_control/faults")->body).at("faults").empty());
}

TEST_F(DevServiceTest, FaultsMatchByMethodAndPathPrefixAndTheLatestWins) {
    // As the cases show, a trailing * matches by path prefix, a fault without a method matches any
    // method, and of two faults on one path the one added later applies.
    addFault({{"path", "/api/v1/app/*"}, {"method", "POST"}, {"status", 500}});
    addFault({{"path", "/api/v1/app/content/*"}, {"status", 403}});
    addFault({{"path", "/api/v1/app/audio/beginner-1-1-1"}, {"status", 500}});
    addFault({{"path", "/api/v1/app/audio/beginner-1-1-1"}, {"status", 401}});
    const struct {
        const char* method;
        const char* path;
        int status;
    } cases[] = {
        {"GET", "/api/v1/app/courses", 200},
        {"GET", "/api/v1/app/progress", 200},
        {"POST", "/api/v1/app/progress", 500},
        {"GET", "/api/v1/app/content/beginner/1-1", 403},
        {"GET", "/api/v1/app/content/intermediate/2-3", 403},
        {"GET", "/api/v1/app/audio/beginner-1-1-1", 401},
        {"GET", "/api/v1/app/audio/beginner-1-1-2", 200},
    };
    const auto body = upload(eventId(1), "beginner", "1-1", 1, 1, 1, "2026-01-02T03:04:05.678Z");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const auto res = std::string(c.method) == "GET" ? get(c.path) : post(c.path, body);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
    }
}

TEST_F(DevServiceTest, DropFaultEndsTheConnectionWithoutAnAnswer) {
    // drop closes the connection with no answer, so httplib reports an error instead of a
    // response. times 1 lets the next request through.
    addFault({{"path", "/api/v1/app/progress"}, {"drop", true}, {"times", 1}});
    const auto dropped = get("/api/v1/app/progress");
    ASSERT_FALSE(dropped);
    EXPECT_NE(dropped.error(), httplib::Error::Success);

    const auto next = get("/api/v1/app/progress");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST_F(DevServiceTest, DelayFaultHoldsTheAnswerUntilResetEndsIt) {
    // Held for ten minutes: a client with a short read time-out gives up.
    addFault({{"path", "/api/v1/app/courses"}, {"delayMs", 600000}, {"times", 1}});
    // A second client with a 1-second read time-out, leaving client_ free to send the reset while
    // the first request is held.
    auto impatient = newClient();
    impatient->set_read_timeout(1);
    const auto stalled = impatient->Get("/api/v1/app/courses", bearer(key_));
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error(), httplib::Error::Read);

    // Reset clears the faults, so the next request is answered at once.
    ASSERT_EQ(client_->Post("/_control/reset", "", "application/json")->status, 200);
    auto res = get("/api/v1/app/courses");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);

    // A delay can precede an injected status.
    addFault({{"path", "/api/v1/app/courses"}, {"delayMs", 5}, {"status", 502}});
    res = get("/api/v1/app/courses");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 502);
}

// The control requests that need no body work as curl sends them
// (`curl -X POST …/_control/reset`: no body, no Content-Length), and with
// a body declared, which is ignored.
TEST_F(DevServiceTest, BodilessControlRequestsWorkWithoutAContentLength) {
    struct Case {
        std::string method, path, headers, body;
    };
    // Two requests as curl sends them with no body, one with a declared body that must be ignored,
    // and one with Content-Length 0.
    const std::vector<Case> cases = {
        {"POST", "/_control/reset", "Accept: */*\r\n", ""},
        {"DELETE", "/_control/faults", "Accept: */*\r\n", ""},
        {"POST", "/_control/reset", "Content-Type: application/json\r\nContent-Length: 2\r\n",
         "{}"},
        {"DELETE", "/_control/faults", "Content-Length: 0\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.headers);
        // Each round adds a failing fault and triggers it. A 200 afterwards then proves the
        // control request cleared it.
        addFault({{"path", "/api/v1/app/courses"}, {"status", 500}});
        get("/api/v1/app/courses");
        const RawResponse res = rawRequest(service_->port(), c.method, c.path, c.headers, c.body);
        EXPECT_EQ(res.status, 200) << res.text;
        EXPECT_TRUE(json::parse(client_->Get("/_control/faults")->body).at("faults").empty());
        EXPECT_EQ(get("/api/v1/app/courses")->status, 200);
    }
    post("/api/v1/app/progress",
         upload(eventId(1), "beginner", "1-1", 1, 1, 1, "2026-01-02T03:04:05.678Z"));
    ASSERT_EQ(getJson("/api/v1/app/progress").at("totalStars"), 1);
    // DELETE /_control/progress, sent raw with no extra header lines, wipes the stored upload.
    EXPECT_EQ(rawRequest(service_->port(), "DELETE", "/_control/progress", "").status, 200);
    EXPECT_EQ(getJson("/api/v1/app/progress").at("totalStars"), 0);
}

TEST_F(DevServiceTest, ControlKeepsALogOfApiRequestsAndResetsIt) {
    // Reset first, so the log holds only this test's requests.
    ASSERT_EQ(client_->Post("/_control/reset", "", "application/json")->status, 200);
    addFault({{"path", "/api/v1/app/courses"}, {"status", 500}});
    get("/api/v1/app/courses");
    get("/api/v1/app/audio/beginner-1-1-1");
    post("/api/v1/app/progress",
         upload(eventId(1), "beginner", "1-1", 1, 1, 1, "2026-01-02T03:04:05.678Z"));
    const auto log = json::parse(client_->Get("/_control/requests")->body).at("requests");
    // The log keeps the method and path of API requests in order, including the one a fault
    // answered with 500. The control requests in between are not listed.
    EXPECT_EQ(log, (json::array({{{"method", "GET"}, {"path", "/api/v1/app/courses"}},
                                 {{"method", "GET"}, {"path", "/api/v1/app/audio/beginner-1-1-1"}},
                                 {{"method", "POST"}, {"path", "/api/v1/app/progress"}}})));

    ASSERT_EQ(client_->Post("/_control/reset", "", "application/json")->status, 200);
    EXPECT_TRUE(json::parse(client_->Get("/_control/requests")->body).at("requests").empty());
    // Reset empties the log and the faults but keeps progress, so totalStars is still 1 below.
    EXPECT_TRUE(json::parse(client_->Get("/_control/faults")->body).at("faults").empty());
    EXPECT_EQ(get("/api/v1/app/courses")->status, 200);

    // Wiping progress forgets results and event ids.
    EXPECT_EQ(getJson("/api/v1/app/progress").at("totalStars"), 1);
    ASSERT_EQ(client_->Delete("/_control/progress")->status, 200);
    EXPECT_EQ(getJson("/api/v1/app/progress").at("totalStars"), 0);
}

TEST_F(DevServiceTest, RejectsMalformedFaultsWithTheReason) {
    // Each field has its own code. status must be a number, and 99 and 600 both fail. delayMs
    // fails at -1 and at 600001, and times fails at 0. A fault must have some effect, and drop
    // cannot be combined with a status.
    const struct {
        std::string body;
        std::string_view error;
    } cases[] = {
        {"nonsense", kFaultNotObject},
        {R"([1])", kFaultNotObject},
        {R"({"status": 500})", kFaultBadPath},
        {R"({"path": "api/v1/app/courses", "status": 500})", kFaultBadPath},
        {R"({"path": "/x", "method": "get", "status": 500})", kFaultBadMethod},
        {R"({"path": "/x", "status": 99})", kFaultBadStatus},
        {R"({"path": "/x", "status": 600})", kFaultBadStatus},
        {R"({"path": "/x", "status": "500"})", kFaultBadStatus},
        {R"({"path": "/x", "delayMs": -1})", kFaultBadDelay},
        {R"({"path": "/x", "delayMs": 600001})", kFaultBadDelay},
        {R"({"path": "/x", "drop": "yes"})", kFaultBadDrop},
        {R"({"path": "/x", "status": 500, "times": 0})", kFaultBadTimes},
        {R"({"path": "/x"})", kFaultNoEffect},
        {R"({"path": "/x", "delayMs": 0, "drop": false})", kFaultNoEffect},
        {R"({"path": "/x", "drop": true, "status": 500})", kFaultDropWithStatus},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto res = client_->Post("/_control/faults", c.body, "application/json");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(json::parse(res->body).at("error"), c.error);
    }
    // None of the refused faults was stored.
    EXPECT_TRUE(json::parse(client_->Get("/_control/faults")->body).at("faults").empty());
}

TEST(DevServiceProcessTest, ControlEndpointsExistOnlyWithTheFlag) {
    testing::TempDir dir;
    // No --control, --keys-file or --key is given, so the control routes must answer 404.
    DevServiceProcess service(
        {"--content", kSamples.string(), "--progress-db", (dir.path() / "p.db").string()});
    httplib::Client client(service.baseUrl());
    const auto res =
        client.Post("/_control/faults", R"({"path": "/", "status": 500})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    EXPECT_EQ(client.Get("/_control/requests")->status, 404);
    // Without key options, the content folder's key file applies.
    EXPECT_EQ(client.Get("/api/v1/app/courses", bearer(demoKey()))->status, 200);
}

TEST(DevServiceProcessTest, StartupFailuresEndWithAStatusAndNoPort) {
    testing::TempDir dir;
    // Option errors end with status 2 and missing files with 1; construction then throws a
    // runtime_error naming that exit status. 70000 is above the largest TCP port, 65535, and
    // PX_AK_ fails the prefix rule.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"unknown option", {"--bogus"}, 2},
        {"malformed key", {"--key", "px_ak_short"}, 2},
        {"bad port", {"--port", "70000"}, 2},
        {"bad key prefix", {"--key-prefix", "PX_AK_"}, 2},
        {"missing content", {"--content", (dir.path() / "none").string()}, 1},
        {"missing key file", {"--keys-file", (dir.path() / "none.txt").string()}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            DevServiceProcess service(c.args);
            ADD_FAILURE() << "started on port " << service.port();
        } catch (const std::runtime_error& e) {
            EXPECT_THAT(e.what(), HasSubstr("exit status " + std::to_string(c.status)));
        }
    }
}

}  // namespace
}  // namespace praxilune::devservice

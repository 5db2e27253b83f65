// The real praxilune-server on loopback, over HTTP: the pages' flow (sign up,
// make a key, use it with the app's API, the learner's page), and a table of
// what a hostile or mistaken client must not get.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <thread>

#include "../src/pages.hpp"
#include "postgres_cluster.hpp"
#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/server/accounts.hpp"
#include "test_support.hpp"

namespace praxilune::server {
namespace {

using testing::TempDir;
using Json = nlohmann::json;

// A client that waits as long as a loaded machine needs. A password hash
// during a full parallel test run can take longer than the library's 5 s
// default, and a request given up on is an empty result that a test would
// then read through.
class Client : public httplib::Client {
  public:
    template <typename... Arguments>
    explicit Client(Arguments&&... arguments)
        : httplib::Client(std::forward<Arguments>(arguments)...) {
        set_connection_timeout(30);
        set_read_timeout(120);
        set_write_timeout(120);
    }
};

std::filesystem::path serverBinary() {
    return std::filesystem::path(std::getenv("PRAXILUNE_BIN_DIR")) / "praxilune-server";
}

// The server started on a fresh database with the demo content: the SQLite
// file dir/server.db, or `database` (a PostgreSQL URL) when given.
// With `log`, its standard error goes to that file.
struct RunningServer {
    explicit RunningServer(const std::filesystem::path& dir, std::vector<std::string> extra = {},
                           const std::string& database = "", const std::filesystem::path& log = {})
        : process(
              [&] {
                  std::vector<std::string> args = {
                      "--config",   "/dev/null",
                      "--content",  PRAXILUNE_SAMPLES_DIR,
                      "--database", database.empty() ? (dir / "server.db").string() : database};
                  args.insert(args.end(), extra.begin(), extra.end());
                  return args;
              }(),
              serverBinary(), log) {}
    devservice::DevServiceProcess process;
};

// Waits (at most a minute) until the log holds `text`.
bool waitForLog(const std::filesystem::path& log, const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (testing::readBytes(log).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// One HTTP connection driven by hand, for what a client library hides: a
// request sent in parts, an answer read to the connection's end.
class RawConnection {
  public:
    explicit RawConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval limit{60, 0};  // a server that never answers fails the test, not hangs it
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawConnection() { close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `text` has come (or the connection ends); gives all read so far.
    std::string readUntil(const std::string& text) {
        char buffer[4096];
        while (read_.find(text) == std::string::npos) {
            const auto n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            read_.append(buffer, static_cast<std::size_t>(n));
        }
        return read_;
    }
    std::string readToEnd() { return readUntil(std::string(1, '\0') + "never"); }

  private:
    int fd_;
    bool connected_ = false;
    std::string read_;
};

// A browser's part: cookies kept between requests, forms posted with the
// token of the page they came from.
class Browser {
  public:
    explicit Browser(const std::string& base) : client_(base) {}

    httplib::Result get(const std::string& path) {
        auto result = client_.Get(path.c_str(), headers());
        keep(result);
        return result;
    }
    httplib::Result post(const std::string& path, httplib::Params form,
                         httplib::Headers extra = {}) {
        auto h = headers();
        h.insert(extra.begin(), extra.end());
        auto result = client_.Post(path.c_str(), h, form);
        keep(result);
        return result;
    }
    // The CSRF token in a page's forms.
    static std::string tokenIn(const std::string& html) {
        std::smatch m;
        return std::regex_search(html, m, std::regex(R"re(name="csrf" value="([^"]+)")re"))
                   ? m[1].str()
                   : "";
    }
    // Signs up (name, password) and gives the key page's token.
    std::string signUp(const std::string& name, const std::string& password) {
        const auto page = get("/signup");
        const auto done = post(
            "/signup", {{"csrf", tokenIn(page->body)}, {"name", name}, {"password", password}});
        EXPECT_EQ(done->status, 303);
        const auto keys = get("/settings/api-keys");
        EXPECT_EQ(keys->status, 200);
        return tokenIn(keys->body);
    }
    std::string createKey(const std::string& csrf, const std::string& name) {
        const auto made = post("/settings/api-keys", {{"csrf", csrf}, {"name", name}});
        std::smatch m;
        EXPECT_TRUE(std::regex_search(made->body, m, std::regex(R"(id="new-key">([^<]+)<)")));
        return m[1].str();
    }
    std::map<std::string, std::string> cookies;

  private:
    httplib::Headers headers() const {
        std::string text;
        for (const auto& [name, value] : cookies) {
            text += (text.empty() ? "" : "; ") + name + "=" + value;
        }
        return text.empty() ? httplib::Headers{} : httplib::Headers{{"Cookie", text}};
    }
    void keep(const httplib::Result& result) {
        if (!result) {
            return;
        }
        for (const auto& [name, value] : result->headers) {
            if (name != "Set-Cookie") {
                continue;
            }
            const auto equals = value.find('=');
            const auto end = value.find(';');
            cookies[value.substr(0, equals)] = value.substr(equals + 1, end - equals - 1);
        }
    }
    Client client_;
};

httplib::Result api(const std::string& base, const std::string& key, const std::string& method,
                    const std::string& path, const Json& body = nullptr) {
    Client client(base);
    httplib::Headers headers{{"Authorization", "Bearer " + key}};
    if (method == "POST") {
        return client.Post(path.c_str(), headers, body.dump(), "application/json");
    }
    return client.Get(path.c_str(), headers);
}

Json upload(std::string eventId, int stage, int stars) {
    return {{"eventId", std::move(eventId)},
            {"level", "beginner"},
            {"sublevel", "1-1"},
            {"stage", stage},
            {"stars", stars},
            {"bestStars", stars},
            {"completedAt", "2026-03-01T10:02:00.000Z"}};
}

// The tests that hold for every backend run on an SQLite file and on a
// database of a PostgreSQL cluster of the test's own (skipped, saying why,
// when PostgreSQL 15 is not installed).
class ServerOn : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam() == "postgresql") {
            std::string whyNot;
            auto* cluster = testing::PostgresCluster::shared(whyNot);
            if (!cluster) {
                GTEST_SKIP() << "PostgreSQL tests skipped: " << whyNot;
            }
            database_ = cluster->freshDatabase();
        } else {
            database_ = (dir_.path() / "server.db").string();
        }
    }
    RunningServer start(std::vector<std::string> extra = {},
                        const std::filesystem::path& log = {}) {
        return RunningServer(dir_.path(), std::move(extra), database_, log);
    }
    TempDir dir_;
    std::string database_;
};

INSTANTIATE_TEST_SUITE_P(Backends, ServerOn, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST(Server, ALearnerSignsUpMakesAKeyAndTheAppsApiKeepsTheirStars) {
    TempDir dir;
    RunningServer server(dir.path());
    const auto base = server.process.baseUrl();
    Browser browser(base);
    EXPECT_EQ(browser.get("/progress")->status, 303);
    const auto csrf = browser.signUp("lily", "correct horse");
    const auto key = browser.createKey(csrf, "家里的电脑");
    ASSERT_EQ(key.size(), 49u);
    // The key is shown once: the list names it but never shows it again.
    const auto list = browser.get("/settings/api-keys");
    EXPECT_NE(list->body.find("家里的电脑"), std::string::npos);
    EXPECT_EQ(list->body.find(key), std::string::npos);
    EXPECT_EQ(list->get_header_value("Cache-Control"), "no-store");

    const auto courses = api(base, key, "GET", "/api/v1/app/courses");
    ASSERT_EQ(courses->status, 200);
    EXPECT_EQ(Json::parse(courses->body)["totalStars"], 0);
    EXPECT_NE(browser.get("/progress")->body.find("还没有同步过"), std::string::npos);

    const auto event = upload("6f1c2a9e-3b7d-4c11-9a5e-000000000001", 2, 2);
    EXPECT_EQ(Json::parse(api(base, key, "POST", "/api/v1/app/progress", event)->body),
              (Json{{"recorded", true}, {"duplicate", false}}));
    EXPECT_EQ(Json::parse(api(base, key, "POST", "/api/v1/app/progress", event)->body),
              (Json{{"recorded", false}, {"duplicate", true}}));
    const auto pulled = Json::parse(api(base, key, "GET", "/api/v1/app/progress")->body);
    EXPECT_EQ(pulled["progress"]["beginner"]["1-1"]["stage2"]["best_stars"], 2);
    EXPECT_EQ(pulled["totalStars"], 2);
    const auto catalogue = Json::parse(api(base, key, "GET", "/api/v1/app/courses")->body);
    EXPECT_EQ(catalogue["courses"][0]["lessons"][1]["unlocked"], true);

    const auto page = browser.get("/progress")->body;
    EXPECT_NE(page.find(R"(<strong id="total-stars">2</strong>)"), std::string::npos);
    EXPECT_NE(
        page.find(
            R"(<tr data-lesson="beginner/1-1"><td>打招呼</td><td class="n">0</td><td class="n">2</td><td class="n">0</td><td class="n lesson-stars">2</td>)"),
        std::string::npos);
    EXPECT_NE(page.find("最近同步："), std::string::npos);

    // Signing out ends the session on the server, not only in the browser.
    const auto session = browser.cookies.at("px_session");
    EXPECT_EQ(browser.post("/signout", {{"csrf", Browser::tokenIn(page)}})->status, 303);
    Browser replay(base);
    replay.cookies["px_session"] = session;
    EXPECT_EQ(replay.get("/progress")->status, 303);
}

TEST_P(ServerOn, WhatAHostileOrMistakenClientMustNotGet) {
    auto server = start();
    const auto base = server.process.baseUrl();
    Browser lily(base);
    const auto lilyCsrf = lily.signUp("lily", "correct horse");
    const auto lilyKey = lily.createKey(lilyCsrf, "laptop");
    Browser tom(base);
    const auto tomCsrf = tom.signUp("tom", "battery staple");
    const auto tomKey = tom.createKey(tomCsrf, "desktop");
    ASSERT_EQ(api(base, lilyKey, "POST", "/api/v1/app/progress",
                  upload("6f1c2a9e-3b7d-4c11-9a5e-000000000002", 3, 3))
                  ->status,
              200);

    SCOPED_TRACE("another account's progress is never readable");
    EXPECT_EQ(Json::parse(api(base, tomKey, "GET", "/api/v1/app/progress")->body)["totalStars"], 0);
    EXPECT_NE(tom.get("/progress")->body.find(R"(id="total-stars">0<)"), std::string::npos);

    struct Case {
        std::string what;
        std::function<int()> status;
        int expected;
    };
    const std::vector<Case> cases = {
        {"a form without its token",
         [&] {
             return lily.post("/settings/api-keys", {{"name", "x"}})->status;
         },
         403},
        {"a form with another session's token",
         [&] {
             return lily.post("/settings/api-keys", {{"csrf", tomCsrf}, {"name", "x"}})->status;
         },
         403},
        {"a form posted from another site",
         [&] {
             return lily
                 .post("/settings/api-keys", {{"csrf", lilyCsrf}, {"name", "x"}},
                       {{"Origin", "http://evil.example"}})
                 ->status;
         },
         403},
        {"sign-in without the form's token",
         [&] {
             return Browser(base)
                 .post("/signin", {{"name", "lily"}, {"password", "correct horse"}})
                 ->status;
         },
         403},
        {"revoking another account's key",
         [&] {
             return lily.post("/settings/api-keys/revoke", {{"csrf", lilyCsrf}, {"id", "2"}})
                 ->status;
         },
         404},
        {"the key page without a session",
         [&] { return Browser(base).get("/settings/api-keys")->status; }, 303},
        {"a key that is not one",
         [&] {
             return api(base, "px_ak_" + std::string(43, 'a'), "GET", "/api/v1/app/progress")
                 ->status;
         },
         401},
        {"a key with a changed last character",
         [&] {
             auto k = lilyKey;
             k.back() = k.back() == 'a' ? 'b' : 'a';
             return api(base, k, "GET", "/api/v1/app/progress")->status;
         },
         401},
        {"a body over 64 KiB",
         [&] {
             auto event = upload("6f1c2a9e-3b7d-4c11-9a5e-000000000003", 1, 1);
             event["padding"] = std::string(70 * 1024, 'x');
             return api(base, lilyKey, "POST", "/api/v1/app/progress", event)->status;
         },
         413},
        {"malformed JSON",
         [&] {
             Client c(base);
             return c
                 .Post("/api/v1/app/progress", {{"Authorization", "Bearer " + lilyKey}},
                       "{\"eventId\":", "application/json")
                 ->status;
         },
         400},
        {"an unknown route", [&] { return Browser(base).get("/admin/../etc/passwd")->status; },
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status(), c.expected);
    }
    // Nothing above made a key or changed lily's stars.
    EXPECT_EQ(Json::parse(api(base, lilyKey, "GET", "/api/v1/app/progress")->body)["totalStars"],
              3);
    EXPECT_EQ(lily.get("/settings/api-keys")->body.find(">x<"), std::string::npos);

    SCOPED_TRACE("a revoked key is refused at once");
    const auto keys = lily.get("/settings/api-keys")->body;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(keys, m, std::regex(R"re(name="id" value="(\d+)")re")));
    EXPECT_EQ(
        lily.post("/settings/api-keys/revoke", {{"csrf", lilyCsrf}, {"id", m[1].str()}})->status,
        303);
    const auto refused = api(base, lilyKey, "GET", "/api/v1/app/courses");
    EXPECT_EQ(refused->status, 401);
    EXPECT_EQ(Json::parse(refused->body)["error"], "unknown API key");
    EXPECT_EQ(api(base, tomKey, "GET", "/api/v1/app/courses")->status, 200);
}

// SIGTERM while a request is in flight: that request is answered and kept,
// no new connection is taken, the database is closed and the exit status
// is 0. The request announces its body (Expect: 100-continue), so the
// server is known to be reading it before the signal is sent.
TEST_P(ServerOn, AStopFinishesTheRequestInFlightThenClosesTheDatabaseAndExitsZero) {
    const auto log = dir_.path() / "server.log";
    std::string key;
    {
        auto server = start({}, log);
        const auto base = server.process.baseUrl();
        Browser lily(base);
        key = lily.createKey(lily.signUp("lily", "correct horse"), "laptop");

        RawConnection inFlight(server.process.port());
        ASSERT_TRUE(inFlight.connected());
        const auto body = upload("6f1c2a9e-3b7d-4c11-9a5e-000000000020", 3, 3).dump();
        inFlight.send(
            "POST /api/v1/app/progress HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Authorization: Bearer " +
            key +
            "\r\nContent-Type: application/json\r\n"
            "Expect: 100-continue\r\nContent-Length: " +
            std::to_string(body.size()) + "\r\n\r\n");
        ASSERT_NE(inFlight.readUntil("\r\n\r\n").find("100 Continue"), std::string::npos);

        ASSERT_EQ(kill(server.process.pid(), SIGTERM), 0);
        ASSERT_TRUE(waitForLog(log, "SIGTERM: stopping"));
        EXPECT_FALSE(RawConnection(server.process.port()).connected());

        inFlight.send(body);
        const auto answer = inFlight.readToEnd();
        EXPECT_EQ(answer.find("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"), 0u) << answer;
        EXPECT_NE(answer.find(R"({"duplicate":false,"recorded":true})"), std::string::npos)
            << answer;
        EXPECT_EQ(server.process.stop(), 0);
        EXPECT_NE(testing::readBytes(log).find("praxilune-server: stopped; database closed"),
                  std::string::npos);
    }
    // What was acknowledged is in the database for the next start.
    auto again = start();
    const auto pulled =
        Json::parse(api(again.process.baseUrl(), key, "GET", "/api/v1/app/progress")->body);
    EXPECT_EQ(pulled["totalStars"], 3);
}

// A /metrics exposition as series ("name{labels}") to values, and the
// series in their order.
struct Scraped {
    std::map<std::string, double> series;
    std::vector<std::pair<std::string, double>> inOrder;
    bool count(const std::string& name) const { return series.count(name) != 0; }
    double at(const std::string& name) const { return series.at(name); }
};
Scraped scrape(const std::string& base, const std::string& token) {
    const auto answer = Client(base).Get("/metrics", {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(answer->status, 200);
    Scraped scraped;
    std::istringstream in(answer->body);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto space = line.rfind(' ');
        const auto value = std::stod(line.substr(space + 1));
        scraped.series[line.substr(0, space)] = value;
        scraped.inOrder.emplace_back(line.substr(0, space), value);
    }
    return scraped;
}

// The database stops serving under a running server (PostgreSQL: the
// cluster stopped; SQLite: the file can no longer grow, as on a full disk,
// through the process's file size limit) and comes back: what needs it is
// answered 503 (JSON for the app, a page for a browser) with Retry-After,
// the server stays up, and serves again without a restart.
TEST_P(ServerOn, ADatabaseThatCannotServeIsA503AndTheServerServesAgainWhenItIsBack) {
    const bool postgres = GetParam() == "postgresql";
    if (postgres) {
        // A password in the URL, never to be shown (the test cluster trusts
        // every local connection, so any password is accepted).
        database_.replace(database_.find("praxilune@"), 10, "praxilune:s3cr3t-pw@");
    }
    const auto log = dir_.path() / "server.log";
    const std::string token = "m3tr1cs-t0ken-0123456789abcdef";
    std::ofstream(dir_.path() / "metrics-token") << token << "\n";
    auto server = start({"--metrics-token-file", (dir_.path() / "metrics-token").string()}, log);
    const auto base = server.process.baseUrl();
    const auto databaseErrors = [&] {
        return scrape(base, token).at("praxilune_database_errors_total");
    };
    Browser lily(base);
    const auto csrf = lily.signUp("lily", "correct horse");
    const auto key = lily.createKey(csrf, "laptop");
    const auto errorsBefore = databaseErrors();
    ASSERT_EQ(api(base, key, "POST", "/api/v1/app/progress",
                  upload("6f1c2a9e-3b7d-4c11-9a5e-000000000030", 2, 2))
                  ->status,
              200);

    std::string whyNot;
    auto* cluster = postgres ? testing::PostgresCluster::shared(whyNot) : nullptr;
    const auto wal = std::filesystem::path(database_ + "-wal");
    // The soft limit only: the hard one could not be raised again.
    const auto setFileSizeLimit = [&](std::optional<rlim_t> limit) {
        rlimit value{};
        prlimit(server.process.pid(), RLIMIT_FSIZE, nullptr, &value);
        value.rlim_cur = limit.value_or(value.rlim_max);
        return prlimit(server.process.pid(), RLIMIT_FSIZE, &value, nullptr) == 0;
    };
    if (postgres) {
        ASSERT_TRUE(cluster->stopServer());
    } else {
        // Every write of SQLite's goes to the end of its write-ahead log.
        ASSERT_TRUE(setFileSizeLimit(std::filesystem::file_size(wal)));
    }

    const auto later = upload("6f1c2a9e-3b7d-4c11-9a5e-000000000031", 3, 3);
    struct Case {
        std::string what;
        std::function<httplib::Result()> request;
        int postgresStatus;
        int sqliteStatus;  // reads still work on a full disk
        std::string body;  // in the answer when it is 503
    };
    const std::vector<Case> cases = {
        {"the health check", [&] { return Client(base).Get("/healthz"); }, 503, 200,
         "database unavailable\n"},
        {"an upload", [&] { return api(base, key, "POST", "/api/v1/app/progress", later); }, 503,
         503, R"({"error":"the database is unavailable for now; try again later"})"},
        {"a pull (which records the sync)",
         [&] { return api(base, key, "GET", "/api/v1/app/progress"); }, 503, 503,
         R"({"error":"the database is unavailable for now; try again later"})"},
        {"the catalogue", [&] { return api(base, key, "GET", "/api/v1/app/courses"); }, 503, 200,
         "the database is unavailable"},
        {"the learner's page", [&] { return lily.get("/progress"); }, 503, 200,
         "服务器暂时无法读写数据，请稍后再试。"},
        {"making a key",
         [&] {
             return lily.post("/settings/api-keys", {{"csrf", csrf}, {"name", "x"}});
         },
         503, 503, "服务器暂时无法读写数据，请稍后再试。"},
    };
    int unavailable = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = c.request();
        ASSERT_TRUE(result);
        const int expected = postgres ? c.postgresStatus : c.sqliteStatus;
        unavailable += expected == 503 ? 1 : 0;
        EXPECT_EQ(result->status, expected) << result->body;
        if (expected == 503) {
            EXPECT_NE(result->body.find(c.body), std::string::npos) << result->body;
            EXPECT_EQ(result->body.find("s3cr3t"), std::string::npos);
            if (c.what != "the health check") {
                EXPECT_EQ(result->get_header_value("Retry-After"), "30");
            }
        }
    }
    EXPECT_EQ(kill(server.process.pid(), 0), 0) << "the server ended";
    // The metrics need no database.
    EXPECT_EQ(databaseErrors() - errorsBefore, unavailable);

    if (postgres) {
        ASSERT_TRUE(cluster->startServer());
    } else {
        ASSERT_TRUE(setFileSizeLimit(std::nullopt));
    }
    EXPECT_EQ(Client(base).Get("/healthz")->status, 200);
    EXPECT_EQ(Json::parse(api(base, key, "POST", "/api/v1/app/progress", later)->body),
              (Json{{"recorded", true}, {"duplicate", false}}));
    EXPECT_EQ(Json::parse(api(base, key, "GET", "/api/v1/app/progress")->body)["totalStars"], 5);
    EXPECT_EQ(lily.get("/progress")->status, 200);
    const auto text = testing::readBytes(log);
    EXPECT_NE(text.find("POST /api/v1/app/progress failed: database: "), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
}

// SIGHUP reads the content folder again: a changed lesson is served from
// the next request on; content that cannot be loaded keeps the last good
// one, and the log says why.
TEST(Server, SighupReloadsTheContentAndABrokenContentKeepsTheOldOne) {
    TempDir dir;
    const auto content = dir.path() / "content";
    std::filesystem::copy(PRAXILUNE_SAMPLES_DIR, content, std::filesystem::copy_options::recursive);
    const auto catalogueFile = content / "catalogue.json";
    const auto log = dir.path() / "server.log";
    RunningServer server(dir.path(), {"--content", content.string()}, "", log);
    const auto base = server.process.baseUrl();
    Browser lily(base);
    const auto key = lily.createKey(lily.signUp("lily", "correct horse"), "laptop");
    const auto firstTitle = [&] {
        const auto courses = api(base, key, "GET", "/api/v1/app/courses");
        return courses && courses->status == 200
                   ? Json::parse(courses->body)["courses"][0]["lessons"][0]["title"]
                         .get<std::string>()
                   : std::string("(no catalogue)");
    };
    EXPECT_EQ(firstTitle(), "打招呼");
    const auto occurrences = [&](const std::string& text) {
        const auto all = testing::readBytes(log);
        int n = 0;
        for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    const auto hangUpAndWait = [&](const std::string& text) {
        const int before = occurrences(text);
        ASSERT_EQ(kill(server.process.pid(), SIGHUP), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (occurrences(text) == before && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GT(occurrences(text), before) << testing::readBytes(log);
    };

    auto catalogue = Json::parse(testing::readBytes(catalogueFile));
    catalogue["books"][0]["lessons"][0]["title"] = "问候";
    std::ofstream(catalogueFile) << catalogue.dump();
    hangUpAndWait("praxilune-server: content reloaded: ");
    EXPECT_EQ(firstTitle(), "问候");

    struct Broken {
        std::string what;
        std::function<void()> breakIt;
        std::string reason;  // in the log line
    };
    const std::vector<Broken> broken = {
        {"not JSON", [&] { std::ofstream(catalogueFile) << "{\"books\": ["; }, "catalogue.json"},
        {"no catalogue", [&] { std::filesystem::remove(catalogueFile); }, "catalogue.json"},
        {"a lesson without sentences",
         [&] {
             auto wrong = catalogue;
             wrong["books"][0]["lessons"][0]["sentences"] = Json::array();
             std::ofstream(catalogueFile) << wrong.dump();
         },
         "catalogue.json"},
    };
    for (const auto& c : broken) {
        SCOPED_TRACE(c.what);
        c.breakIt();
        hangUpAndWait("praxilune-server: content not reloaded, the old one kept: ");
        const auto all = testing::readBytes(log);
        const auto line = all.substr(all.rfind("content not reloaded"));
        EXPECT_NE(line.substr(0, line.find('\n')).find(c.reason), std::string::npos) << line;
        EXPECT_EQ(firstTitle(), "问候");
        const auto lesson = api(base, key, "GET", "/api/v1/app/content/beginner/1-1");
        EXPECT_EQ(lesson->status, 200);
    }
    EXPECT_EQ(server.process.stop(), 0);
}

// /metrics: only with the token; the figures move as requests are made,
// exactly by what each definition says.
TEST(Server, MetricsNeedTheTokenAndCountWhatTheyDefine) {
    TempDir dir;
    const std::string token = "m3tr1cs-t0ken-0123456789abcdef";
    const auto tokenFile = dir.path() / "metrics-token";
    std::ofstream(tokenFile) << token << "\n";
    const auto log = dir.path() / "server.log";
    RunningServer server(dir.path(), {"--metrics-token-file", tokenFile.string()}, "", log);
    const auto base = server.process.baseUrl();

    {
        SCOPED_TRACE("who may read them");
        struct Case {
            std::string what;
            httplib::Headers headers;
            int expected;
        };
        const std::vector<Case> cases = {
            {"no token", {}, 401},
            {"another scheme", {{"Authorization", "Basic " + token}}, 401},
            {"a token one character short",
             {{"Authorization", "Bearer " + token.substr(0, token.size() - 1)}},
             401},
            {"a longer token", {{"Authorization", "Bearer " + token + "x"}}, 401},
            {"the token", {{"Authorization", "Bearer " + token}}, 200},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const auto answer = Client(base).Get("/metrics", c.headers);
            EXPECT_EQ(answer->status, c.expected);
            EXPECT_EQ(answer->body.find("praxilune_http_requests_total") != std::string::npos,
                      c.expected == 200);
        }
        TempDir other;
        RunningServer without(other.path());
        EXPECT_EQ(Client(without.process.baseUrl())
                      .Get("/metrics", {{"Authorization", "Bearer " + token}})
                      ->status,
                  404);
    }

    Browser lily(base);
    const auto key = lily.createKey(lily.signUp("lily", "correct horse"), "laptop");
    const auto before = scrape(base, token);
    const auto event = upload("6f1c2a9e-3b7d-4c11-9a5e-000000000040", 2, 2);
    Client client(base);
    EXPECT_EQ(client.Get("/healthz")->status, 200);
    EXPECT_EQ(client.Get("/healthz")->status, 200);
    EXPECT_EQ(client.Get("/no/such/page")->status, 404);
    EXPECT_EQ(api(base, key, "POST", "/api/v1/app/progress", event)->status, 200);
    EXPECT_EQ(api(base, key, "POST", "/api/v1/app/progress", event)->status, 200);  // duplicate
    EXPECT_EQ(client
                  .Post("/api/v1/app/progress", {{"Authorization", "Bearer " + key}}, "{",
                        "application/json")
                  ->status,
              400);
    auto huge = event;
    huge["padding"] = std::string(70 * 1024, 'x');
    EXPECT_EQ(api(base, key, "POST", "/api/v1/app/progress", huge)->status, 413);
    ASSERT_EQ(kill(server.process.pid(), SIGHUP), 0);
    ASSERT_TRUE(waitForLog(log, "content reloaded"));
    const auto after = scrape(base, token);

    const auto moved = [&](const std::string& series) {
        const auto was = before.count(series) ? before.at(series) : 0.0;
        return (after.count(series) ? after.at(series) : 0.0) - was;
    };
    struct Moved {
        std::string series;
        double by;
    };
    const std::vector<Moved> expected = {
        {R"(praxilune_http_requests_total{route="health",status="200"})", 2},
        {R"(praxilune_http_requests_total{route="other",status="404"})", 1},
        {R"(praxilune_http_requests_total{route="api",status="200"})", 2},
        {R"(praxilune_http_requests_total{route="api",status="400"})", 1},
        {R"(praxilune_http_requests_total{route="api",status="413"})", 1},
        {R"(praxilune_http_requests_total{route="metrics",status="200"})", 1},  // the first scrape
        {R"(praxilune_http_requests_total{route="api",status="401"})", 0},
        {R"(praxilune_http_requests_total{route="pages",status="200"})", 0},
        {R"(praxilune_http_request_duration_seconds_count{route="api"})", 4},
        {R"(praxilune_http_request_duration_seconds_bucket{route="api",le="+Inf"})", 4},
        {R"(praxilune_http_request_duration_seconds_count{route="health"})", 2},
        {"praxilune_uploads_accepted_total", 1},
        {"praxilune_database_errors_total", 0},
        {R"(praxilune_content_reloads_total{result="loaded"})", 1},
        {R"(praxilune_content_reloads_total{result="failed"})", 0},
    };
    for (const auto& m : expected) {
        SCOPED_TRACE(m.series);
        EXPECT_EQ(moved(m.series), m.by);
    }
    // Buckets are cumulative and end at the count; the sum grows.
    for (const std::string route : {"api", "health", "pages", "metrics"}) {
        SCOPED_TRACE(route);
        double previous = 0;
        for (const auto& [series, value] : after.inOrder) {
            if (series.starts_with("praxilune_http_request_duration_seconds_bucket{route=\"" +
                                   route + "\"")) {
                EXPECT_GE(value, previous) << series;
                previous = value;
            }
        }
        const auto count =
            after.at("praxilune_http_request_duration_seconds_count{route=\"" + route + "\"}");
        EXPECT_EQ(previous, count);
        EXPECT_GE(after.at("praxilune_http_request_duration_seconds_sum{route=\"" + route + "\"}"),
                  0);
    }
    EXPECT_GE(after.at("praxilune_uptime_seconds"), before.at("praxilune_uptime_seconds"));
    // Totals only: no account, key or path.
    const auto text = Client(base).Get("/metrics", {{"Authorization", "Bearer " + token}})->body;
    for (const auto& secret : std::vector<std::string>{"lily", key, token, "/api/", "/no/such"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
}

TEST(Server, SessionCookiesAreHttpOnlyAndSameSiteAndSecureOnlyWhenATrustedProxySaysHttps) {
    struct Case {
        bool trustProxy;
        std::string forwardedProto;  // empty: no header
        bool secure;
    };
    const std::vector<Case> cases = {
        {false, "", false},
        {false, "https", false},  // anyone could send the header
        {true, "http", false},
        {true, "https", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.trustProxy) + " " + c.forwardedProto);
        TempDir dir;
        RunningServer server(dir.path(), c.trustProxy ? std::vector<std::string>{"--trust-proxy"}
                                                      : std::vector<std::string>{});
        Client client(server.process.baseUrl());
        httplib::Headers headers;
        if (!c.forwardedProto.empty()) {
            headers.emplace("X-Forwarded-Proto", c.forwardedProto);
        }
        const auto page = client.Get("/signup", headers);
        const auto formCookie = page->get_header_value("Set-Cookie");
        const auto token = formCookie.substr(8, formCookie.find(';') - 8);
        headers.emplace("Cookie", "px_form=" + token);
        const auto done = client.Post(
            "/signup", headers,
            httplib::Params{{"csrf", token}, {"name", "lily"}, {"password", "correct horse"}});
        ASSERT_EQ(done->status, 303);
        const auto cookie = done->get_header_value("Set-Cookie");
        EXPECT_EQ(cookie.rfind("px_session=", 0), 0u) << cookie;
        EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
        EXPECT_NE(cookie.find("; SameSite=Lax"), std::string::npos) << cookie;
        EXPECT_EQ(cookie.find("; Secure") != std::string::npos, c.secure) << cookie;
    }
}

TEST_P(ServerOn, SignInIsThrottledOverHttpAndTheRightPasswordWaitsToo) {
    auto server = start();
    const auto base = server.process.baseUrl();
    Browser(base).signUp("lily", "correct horse");
    Browser browser(base);
    const auto token = Browser::tokenIn(browser.get("/signin")->body);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(
            browser.post("/signin", {{"csrf", token}, {"name", "lily"}, {"password", "wrong"}})
                ->status,
            401);
    }
    const auto throttled =
        browser.post("/signin", {{"csrf", token}, {"name", "lily"}, {"password", "correct horse"}});
    EXPECT_EQ(throttled->status, 429);
    EXPECT_NE(throttled->body.find("登录尝试次数过多"), std::string::npos);
    EXPECT_EQ(browser.cookies.count("px_session"), 0u);
}

TEST(Server, TheBuiltInLibrarysBooksAreServedUnderTheirOwnIdsWithTheirRecordings) {
    TempDir dir;
    RunningServer server(dir.path(), {"--library", PRAXILUNE_LIBRARY_SOURCE});
    const auto base = server.process.baseUrl();
    Browser browser(base);
    const auto key = browser.createKey(browser.signUp("lily", "correct horse"), "laptop");
    const auto catalogue = Json::parse(api(base, key, "GET", "/api/v1/app/courses")->body);
    std::vector<std::string> levels;
    for (const auto& book : catalogue["courses"]) {
        levels.push_back(book["level"]);
    }
    EXPECT_EQ(levels, (std::vector<std::string>{"beginner", "intermediate", "a1", "a2", "b1"}));
    EXPECT_EQ(catalogue["courses"][2]["title"], "入门");
    // Each library book says which of the library's it is (the app then
    // offers it once); the content folder's books say nothing.
    EXPECT_EQ(catalogue["courses"][2]["libraryBook"], "a1");
    EXPECT_FALSE(catalogue["courses"][0].contains("libraryBook"));
    EXPECT_EQ(catalogue["courses"][2]["lessons"][2]["title"], "问路");
    // The first lesson of each library book is open, as the service's own.
    EXPECT_EQ(catalogue["courses"][3]["lessons"][0]["unlocked"], true);
    EXPECT_EQ(catalogue["courses"][3]["lessons"][1]["unlocked"], false);

    const auto lesson = Json::parse(api(base, key, "GET", "/api/v1/app/content/a1/01")->body);
    ASSERT_FALSE(lesson["sentences"].empty());
    EXPECT_EQ(lesson["sentences"][0]["id"], "a1-01-01");
    EXPECT_EQ(lesson["sentences"][0]["text"], "Hi, my name is Lily.");
    EXPECT_EQ(lesson["sentences"][0]["translation"], "嗨，我叫莉莉。");
    EXPECT_EQ(lesson["sentences"][0]["audioUrl"], "/api/v1/app/audio/a1-01-01");
    const auto audio = api(base, key, "GET", "/api/v1/app/audio/a1-01-01");
    EXPECT_EQ(audio->status, 200);
    EXPECT_EQ(audio->get_header_value("Content-Type"), "audio/ogg");
    EXPECT_EQ(audio->body.rfind("OggS", 0), 0u);
}

// Signs `name` in with `password` on a fresh browser.
Browser signedIn(const std::string& base, const std::string& name, const std::string& password) {
    Browser browser(base);
    const auto token = Browser::tokenIn(browser.get("/signin")->body);
    EXPECT_EQ(
        browser.post("/signin", {{"csrf", token}, {"name", name}, {"password", password}})->status,
        303);
    return browser;
}

TEST_P(ServerOn, SignUpIsThrottledPerAddressOverHttp) {
    auto server = start();
    const auto base = server.process.baseUrl();
    Browser browser(base);
    const auto token = Browser::tokenIn(browser.get("/signup")->body);
    for (int i = 0; i < kMaxSignUpsPerAddress; ++i) {
        // Taken names: no account is made, the attempts count all the same.
        EXPECT_EQ(
            browser
                .post("/signup", {{"csrf", token}, {"name", "lily"}, {"password", "correct horse"}})
                ->status,
            i == 0 ? 303 : 409);
        browser.cookies.erase("px_session");
    }
    const auto throttled =
        browser.post("/signup", {{"csrf", token}, {"name", "tom"}, {"password", "battery staple"}});
    EXPECT_EQ(throttled->status, 429);
    EXPECT_EQ(throttled->get_header_value("Retry-After"), "900");
    EXPECT_NE(throttled->body.find("注册尝试次数过多，请 15 分钟后再试。"), std::string::npos);
    EXPECT_EQ(browser.cookies.count("px_session"), 0u);
    // Signing in is another matter.
    EXPECT_EQ(signedIn(base, "lily", "correct horse").get("/progress")->status, 200);
}

std::pair<int, std::string> runToEnd(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& errFile,
                                     const std::string& input = "");

// A file's rows split on CRLF, without the byte order mark (which it must have).
std::vector<std::string> csvLines(const std::string& body) {
    EXPECT_EQ(body.rfind("\xEF\xBB\xBF", 0), 0u);
    std::vector<std::string> lines;
    std::size_t at = 3;
    while (at < body.size()) {
        const auto end = body.find("\r\n", at);
        lines.push_back(body.substr(at, end - at));
        at = end == std::string::npos ? body.size() : end + 2;
    }
    return lines;
}

TEST_P(ServerOn, TheAdministratorMakesAClassFromACsvSeesItsStarsAndDisablesALearner) {
    ASSERT_EQ(
        runToEnd({"--config", "/dev/null", "--database", database_, "--create-admin", "teacher"},
                 dir_.path() / "out", "a long enough password\n")
            .first,
        0);
    auto server = start({"--signup", "closed"});
    const auto base = server.process.baseUrl();
    auto admin = signedIn(base, "teacher", "a long enough password");
    const auto adminPage = admin.get("/admin");
    ASSERT_EQ(adminPage->status, 200);
    const auto csrf = Browser::tokenIn(adminPage->body);

    const auto sendNames = [&](const std::string& className, const std::string& csv) {
        Client client(base);
        httplib::MultipartFormDataItems form = {
            {"csrf", csrf, "", ""},
            {"class", className, "", ""},
            {"names", csv, "names.csv", "text/csv"},
        };
        return client.Post("/admin/accounts",
                           {{"Cookie", "px_session=" + admin.cookies.at("px_session")}}, form);
    };

    {
        SCOPED_TRACE("a file with a problem makes no account at all");
        struct Refused {
            std::string csv;
            std::string problem;
        };
        const std::vector<Refused> refused = {
            {"name\nlily\nx\n", "第 3 行"},
            {"lily\ntom\nlily\n", "lily 在文件中出现了两次"},
            {"lily\nteacher\n", "teacher 已被使用"},
            {"\n\n", "文件里没有用户名"},
            {"\"lily\n", "未闭合的引号"},
        };
        for (const auto& c : refused) {
            SCOPED_TRACE(c.csv);
            const auto answer = sendNames("三年二班", c.csv);
            EXPECT_EQ(answer->status, 400);
            EXPECT_NE(answer->body.find(pages::escapeHtml(c.problem)), std::string::npos)
                << answer->body;
        }
        EXPECT_EQ(admin.get("/admin")->body.find("data-account=\"lily\""), std::string::npos);
        EXPECT_EQ(sendNames("   ", "lily\n")->status, 400);
    }

    // A spreadsheet's file: a byte order mark, a header, CRLF, a quoted cell,
    // and a name a spreadsheet would read as a formula.
    const auto made =
        sendNames("三年二班", "\xEF\xBB\xBF用户名,备注\r\nlily,\"a, b\"\r\n\r\n-tom\r\n");
    ASSERT_EQ(made->status, 200);
    EXPECT_EQ(made->get_header_value("Content-Type"), "text/csv; charset=utf-8");
    EXPECT_EQ(made->get_header_value("Cache-Control"), "no-store");
    const auto lines = csvLines(made->body);
    ASSERT_EQ(lines.size(), 3u) << made->body;
    EXPECT_EQ(lines[0], "用户名,初始密码,班级");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[1], m, std::regex("lily,([a-z2-9]{12}),三年二班")))
        << lines[1];
    const auto lilyPassword = m[1].str();
    ASSERT_TRUE(std::regex_match(lines[2], m, std::regex("'-tom,([a-z2-9]{12}),三年二班")))
        << lines[2];
    const auto tomPassword = m[1].str();
    EXPECT_NE(lilyPassword, tomPassword);

    // The learner signs in with the password from the file and practises.
    auto lily = signedIn(base, "lily", lilyPassword);
    const auto key =
        lily.createKey(Browser::tokenIn(lily.get("/settings/api-keys")->body), "laptop");
    ASSERT_EQ(api(base, key, "POST", "/api/v1/app/progress",
                  upload("6f1c2a9e-3b7d-4c11-9a5e-000000000010", 3, 3))
                  ->status,
              200);
    auto tom = signedIn(base, "-tom", tomPassword);

    const auto table = admin.get("/admin/class?name=%E4%B8%89%E5%B9%B4%E4%BA%8C%E7%8F%AD");
    ASSERT_EQ(table->status, 200);
    EXPECT_NE(table->body.find(R"(<tr data-learner="lily"><td>lily</td><td class="n">3</td>)"),
              std::string::npos)
        << table->body;
    EXPECT_NE(table->body.find(R"(<tr data-learner="-tom"><td>-tom</td><td class="n">0</td>)"),
              std::string::npos);
    // The administrator is no learner of the class.
    EXPECT_EQ(table->body.find("data-learner=\"teacher\""), std::string::npos);
    const auto exported = admin.get("/admin/class.csv?name=%E4%B8%89%E5%B9%B4%E4%BA%8C%E7%8F%AD");
    ASSERT_EQ(exported->status, 200);
    const auto rows = csvLines(exported->body);
    ASSERT_EQ(rows.size(), 3u) << exported->body;
    EXPECT_EQ(rows[0].rfind("用户名,班级,已停用,beginner/1-1 打招呼,", 0), 0u) << rows[0];
    EXPECT_TRUE(rows[0].ends_with(",总星数")) << rows[0];
    const auto lessons = std::count(rows[0].begin(), rows[0].end(), ',') - 3;
    EXPECT_EQ(rows[1].rfind("'-tom,三年二班,,0,", 0), 0u) << rows[1];
    EXPECT_EQ(rows[2].rfind("lily,三年二班,,3,", 0), 0u) << rows[2];
    EXPECT_TRUE(rows[2].ends_with(",3")) << rows[2];
    EXPECT_EQ(std::count(rows[2].begin(), rows[2].end(), ','), lessons + 3);

    std::smatch id;
    const auto accountsPage = admin.get("/admin")->body;
    ASSERT_TRUE(
        std::regex_search(accountsPage, id,  // lily's disable form
                          std::regex(R"re(data-name="lily">[\s\S]*?name="id" value="(\d+)")re")));
    EXPECT_EQ(admin
                  .post("/admin/accounts/disable",
                        {{"csrf", csrf}, {"id", id[1].str()}, {"disabled", "1"}})
                  ->status,
              303);
    EXPECT_EQ(api(base, key, "GET", "/api/v1/app/progress")->status, 401);
    EXPECT_EQ(lily.get("/progress")->status, 303);
    Browser again(base);
    const auto token = Browser::tokenIn(again.get("/signin")->body);
    EXPECT_EQ(
        again.post("/signin", {{"csrf", token}, {"name", "lily"}, {"password", lilyPassword}})
            ->status,
        403);
    EXPECT_NE(
        admin.get("/admin/class?name=%E4%B8%89%E5%B9%B4%E4%BA%8C%E7%8F%AD")->body.find("已停用"),
        std::string::npos);
    // Enabled again, the same key works (it was refused, not revoked).
    EXPECT_EQ(admin
                  .post("/admin/accounts/disable",
                        {{"csrf", csrf}, {"id", id[1].str()}, {"disabled", "0"}})
                  ->status,
              303);
    EXPECT_EQ(api(base, key, "GET", "/api/v1/app/progress")->status, 200);

    SCOPED_TRACE("only an administrator reaches these pages");
    const auto tomCsrf = Browser::tokenIn(tom.get("/progress")->body);
    struct Case {
        std::string what;
        std::function<httplib::Result()> request;
        int expected;
    };
    const std::vector<Case> cases = {
        {"the admin page", [&] { return tom.get("/admin"); }, 403},
        {"the class table", [&] { return tom.get("/admin/class"); }, 403},
        {"the class CSV", [&] { return tom.get("/admin/class.csv"); }, 403},
        {"making accounts",
         [&] {
             return tom.post("/admin/accounts",
                             {{"csrf", tomCsrf}, {"class", "x"}, {"names", "eve\n"}});
         },
         403},
        {"disabling an account",
         [&] {
             return tom.post("/admin/accounts/disable",
                             {{"csrf", tomCsrf}, {"id", id[1].str()}, {"disabled", "1"}});
         },
         403},
        {"the admin page without a session", [&] { return Browser(base).get("/admin"); }, 303},
        {"the class CSV without a session", [&] { return Browser(base).get("/admin/class.csv"); },
         303},
        {"disabling without the form's token",
         [&] {
             return admin.post("/admin/accounts/disable", {{"id", id[1].str()}, {"disabled", "1"}});
         },
         403},
        {"disabling the administrator",
         [&] {
             return admin.post("/admin/accounts/disable",
                               {{"csrf", csrf}, {"id", "1"}, {"disabled", "1"}});
         },
         404},
        {"sign-up while it is closed", [&] { return Browser(base).get("/signup"); }, 403},
        {"posting a sign-up while it is closed",
         [&] {
             return Browser(base).post("/signup", {{"name", "eve12"}, {"password", "long enough"}});
         },
         403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = c.request();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->status, c.expected);
        EXPECT_EQ(result->body.find("用户名,初始密码"), std::string::npos);
    }
    EXPECT_EQ(api(base, key, "GET", "/api/v1/app/progress")->status, 200);
    EXPECT_EQ(admin.get("/admin")->body.find("data-account=\"eve"), std::string::npos);
    EXPECT_EQ(Browser(base).get("/signin")->body.find("href=\"/signup\""), std::string::npos);
}

// Runs the server with `arguments` to its end; gives the exit status and
// what it wrote on standard error.
std::pair<int, std::string> runToEnd(const std::vector<std::string>& arguments,
                                     const std::filesystem::path& errFile,
                                     const std::string& input) {
    std::vector<std::string> all{serverBinary().string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    int in[2];
    EXPECT_EQ(pipe(in), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, STDERR_FILENO);
        dup2(err, STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        close(in[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(in[0]);
    if (!input.empty()) {
        EXPECT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::readBytes(errFile)};
}

TEST(Server, AConfigurationItCannotStartWithIsOneLineAndExitStatus1) {
    TempDir dir;
    const auto db = (dir.path() / "server.db").string();
    const auto junk = dir.path() / "junk.db";
    std::ofstream(junk) << "this file is plain text and not a database at all, sorry\n";
    const auto shortToken = dir.path() / "short-token";
    std::ofstream(shortToken) << "s3cr3t\n";
    struct Case {
        std::vector<std::string> arguments;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"--config", "/dev/null", "--database", db}, "no content folder"},
        {{"--config", "/dev/null", "--content", (dir.path() / "nothing").string(), "--database",
          db},
         "catalogue.json: cannot be read"},
        {{"--config", "/dev/null", "--content", PRAXILUNE_SAMPLES_DIR, "--database", junk.string()},
         "not a database"},
        {{"--config", "/dev/null", "--content", PRAXILUNE_SAMPLES_DIR, "--database", db,
          "--library", PRAXILUNE_SAMPLES_DIR},
         "library.json"},
        {{"--config", "/dev/null", "--content", PRAXILUNE_SAMPLES_DIR, "--database",
          "postgresql://praxilune:s3cr3t-pw@/praxilune?host=%2Fnonexistent-folder"},
         "cannot connect to the database postgresql://praxilune:***@/praxilune"},
        {{"--config", "/dev/null", "--content", PRAXILUNE_SAMPLES_DIR, "--database", db, "--listen",
          "192.0.2.1", "--port", "1"},
         "cannot listen on 192.0.2.1:1"},
        {{"--config", "/dev/null", "--content", PRAXILUNE_SAMPLES_DIR, "--database", db,
          "--metrics-token-file", shortToken.string()},
         "a token of 16 to 256 printable characters"},
        {{"--config", "/dev/null", "--content", PRAXILUNE_SAMPLES_DIR, "--database", db,
          "--metrics-token-file", (dir.path() / "no-token").string()},
         "no-token: cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const auto [status, err] = runToEnd(c.arguments, dir.path() / "stderr");
        EXPECT_EQ(status, 1);
        EXPECT_EQ(err.rfind("praxilune-server: ", 0), 0u) << err;
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(err.find("s3cr3t"), std::string::npos) << err;
    }
}

// Native TLS: with a certificate and its key the server speaks HTTPS only,
// its session cookies are Secure, and plain HTTP gets no answer.
TEST(Server, WithACertificateItSpeaksHttpsOnlyAndItsCookiesAreSecure) {
    TempDir dir;
    const auto certificate = dir.path() / "server.pem";
    const auto key = dir.path() / "server.key";
    const auto made =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
        "-days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key.string() + " -out " + certificate.string() + " 2>/dev/null";
    ASSERT_EQ(std::system(made.c_str()), 0);
    const auto log = dir.path() / "server.log";
    RunningServer server(dir.path(),
                         {"--tls-certificate", certificate.string(), "--tls-key", key.string()}, "",
                         log);
    const int port = server.process.port();
    httplib::SSLClient tls("127.0.0.1", port);
    tls.set_ca_cert_path(certificate.c_str());
    tls.enable_server_certificate_verification(true);
    const auto health = tls.Get("/healthz");
    ASSERT_TRUE(health) << httplib::to_string(health.error());
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok\n");

    const auto page = tls.Get("/signup");
    const auto formCookie = page->get_header_value("Set-Cookie");
    EXPECT_NE(formCookie.find("; Secure"), std::string::npos) << formCookie;
    const auto token = formCookie.substr(8, formCookie.find(';') - 8);
    const auto done = tls.Post(
        "/signup",
        {{"Cookie", "px_form=" + token}, {"Origin", "https://127.0.0.1:" + std::to_string(port)}},
        httplib::Params{{"csrf", token}, {"name", "lily"}, {"password", "correct horse"}});
    ASSERT_EQ(done->status, 303);
    EXPECT_NE(done->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);

    EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/healthz"));
    EXPECT_NE(testing::readBytes(log).find("listening on https://127.0.0.1:"), std::string::npos);

    SCOPED_TRACE("a certificate it cannot use is one line and exit status 1");
    const auto otherKey = dir.path() / "other.key";
    ASSERT_EQ(
        std::system(("openssl genpkey -algorithm ec -pkeyopt ec_paramgen_curve:prime256v1 -out " +
                     otherKey.string() + " 2>/dev/null")
                        .c_str()),
        0);
    struct Case {
        std::vector<std::string> tls;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {{"--tls-certificate", certificate.string()}, "tls_certificate and tls_key go together"},
        {{"--tls-certificate", (dir.path() / "none.pem").string(), "--tls-key", key.string()},
         "cannot read the TLS certificate"},
        {{"--tls-certificate", certificate.string(), "--tls-key", otherKey.string()},
         "not the certificate's key"},
        {{"--tls-certificate", key.string(), "--tls-key", key.string()},
         "cannot read the TLS certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        std::vector<std::string> arguments = {"--config",   "/dev/null",
                                              "--content",  PRAXILUNE_SAMPLES_DIR,
                                              "--database", (dir.path() / "server.db").string(),
                                              "--port",     "0"};
        arguments.insert(arguments.end(), c.tls.begin(), c.tls.end());
        const auto [status, err] = runToEnd(arguments, dir.path() / "stderr");
        EXPECT_EQ(status, 1);
        EXPECT_NE(err.find(c.expected), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST(Server, CreateAdminTakesThePasswordFromStandardInputOrPrintsAGeneratedOneOnce) {
    TempDir dir;
    const auto db = (dir.path() / "server.db").string();
    const auto [status, out] =
        runToEnd({"--config", "/dev/null", "--database", db, "--create-admin", "teacher"},
                 dir.path() / "out", "a long enough password\n");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("a long enough password"), std::string::npos);
    const auto [again, twice] =
        runToEnd({"--config", "/dev/null", "--database", db, "--create-admin", "teacher"},
                 dir.path() / "out", "another password\n");
    EXPECT_EQ(again, 1);
    EXPECT_NE(twice.find("exists already"), std::string::npos);
    const auto [made, generated] = runToEnd(
        {"--config", "/dev/null", "--database", db, "--create-admin", "head"}, dir.path() / "out");
    EXPECT_EQ(made, 0);
    std::smatch m;
    ASSERT_TRUE(
        std::regex_search(generated, m, std::regex(R"(password \(shown only now\): (\S+))")));
    const auto password = m[1].str();

    RunningServer server(dir.path());
    const auto base = server.process.baseUrl();
    for (const auto& [name, secret] : std::vector<std::pair<std::string, std::string>>{
             {"teacher", "a long enough password"}, {"head", password}}) {
        SCOPED_TRACE(name);
        Browser browser(base);
        const auto token = Browser::tokenIn(browser.get("/signin")->body);
        EXPECT_EQ(browser.post("/signin", {{"csrf", token}, {"name", name}, {"password", secret}})
                      ->status,
                  303);
        EXPECT_EQ(browser.get("/progress")->status, 200);
    }
}

}  // namespace
}  // namespace praxilune::server

// The settings controller end to end: the real host on the in-memory shell
// (whose file chooser and confirmation dialog the tests answer), the real
// store in a temporary folder, the development service on loopback and a
// virtual clock. The panel is wired beside it, as in the app, so the
// catalogue broadcasts reach a real panel controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "controller_test_support.hpp"
#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/host/fake/fake_shell.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/host_commands.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/store/built_in_library.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/library.hpp"
#include "praxilune/store/review_cards.hpp"
#include "praxilune/ui/database_repair.hpp"
#include "praxilune/ui/panel_wiring.hpp"
#include "praxilune/ui/settings_wiring.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;
using devservice::DevServiceProcess;
using testing::deadBase;
using testing::HeldLoop;
using testing::kDemoKey;
using testing::kUnknownKey;
using testing::TempDir;

// Builds one app over a temporary root: a started host, the panel wiring, then the settings wiring
// over the panel's store, all sharing one router, shell tap, loop and clock. The panel comes first
// because the settings wiring takes `panel->store()`. Each test builds a fresh one in its own
// folder, so nothing carries over between cases.
class SettingsApp {
  public:
    SettingsApp(const fs::path& root, const std::string& apiBase,
                std::optional<fs::path> library = std::nullopt)
        : root_(root) {
        // The host reads its environment only through `options.environment`, which looks in this
        // map. Home, config and cache therefore all fall inside the temporary root, and speech
        // runs `/bin/true`, which does nothing and succeeds.
        env["HOME"] = root.string();
        env["XDG_CONFIG_HOME"] = (root / "config").string();
        env["XDG_CACHE_HOME"] = (root / "cache").string();
        env["PRAXILUNE_SPEECH_PROGRAM"] = "/bin/true";
        HostOptions options;
        options.arguments = {"--api-base", apiBase};
        // The lambda reads `env` through `this`; `env` is declared before `host`, so it is built
        // earlier and destroyed later than the host that calls it.
        options.environment = [this](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        options.diagnostics = &diagnostics;
        host = std::make_unique<Host>(tap, loop, clock, std::move(options));
        addHostCommands(router, *host);
        // Starting the host posts work, which `runPending` drains before the database file is
        // asked of the host.
        EXPECT_TRUE(host->start().ok());
        manual.runPending();
        Result<fs::path> database = panelDatabaseFile(*host);
        EXPECT_TRUE(database.ok());
        // The library folder is passed on as given; without one, the panel has no built-in books.
        panel = std::make_unique<PanelWiring>(router, tap, loop, clock, player, *database, true,
                                              library);
        settings = std::make_unique<SettingsWiring>(router, tap, loop, clock, panel->store());
        // Every call the settings controller makes to the host is kept as a name and its
        // arguments, so a test can look through them, for example for a saved key.
        settings->settings().setHostCallTrace([this](const std::string& name, const Json& args) {
            hostCalls.push_back({name, args});
        });
        // Events from start-up are dropped, so `states()` and `broadcasts()` see only what the
        // test causes.
        shell.clearEvents();
    }

    // The router may answer on the loop, so the pending work is run before the answer is read.
    // When nothing answered, the test fails and a failure reply "no answer" is returned, so the
    // caller can still read `error`.
    Reply invoke(const std::string& name, const Json& args = Json::object()) {
        std::optional<Reply> answer;
        router.route(name, args, Responder([&answer](Reply reply) { answer = std::move(reply); }));
        manual.runPending();
        EXPECT_TRUE(answer.has_value()) << name << " got no answer";
        return answer.value_or(Reply::failure("no answer"));
    }
    // For messages that must succeed; the error text goes into the failure.
    void send(const std::string& name, const Json& args = Json::object()) {
        Reply reply = invoke(name, args);
        EXPECT_TRUE(reply.isOk()) << name << ": " << reply.error;
    }

    // Every settings-state event must be aimed at the settings page window; a state sent anywhere
    // else fails the test.
    std::vector<Json> states() const {
        std::vector<Json> out;
        for (const FakeShell::Event& event : shell.events()) {
            if (event.name == kSettingsStateEvent) {
                EXPECT_EQ(event.target, std::optional<std::string>(kSettingsPageWindow));
                out.push_back(event.payload);
            }
        }
        return out;
    }
    // The state now; the page got the same with the last event.
    Json state() const { return settings->settings().state(); }
    // The messages shown, in order, each once per change.
    std::vector<std::string> messages() const {
        // A message is counted each time `messageId` changes, starting from the id noted by
        // `clearOutput`. With a base of 4 and states with ids 5, 5 and 6, two messages result. A
        // change to an empty message counts too, which is how a cleared message shows as `""`.
        std::vector<std::string> out;
        std::int64_t seen = baseMessageId;
        for (const Json& s : states()) {
            if (s["messageId"].get<std::int64_t>() != seen) {
                seen = s["messageId"].get<std::int64_t>();
                out.push_back(s["message"].get<std::string>());
            }
        }
        return out;
    }
    // Catalogue broadcasts must have no target window; one aimed at a single window fails the
    // test.
    std::vector<Json> broadcasts() const {
        std::vector<Json> out;
        for (const FakeShell::Event& event : shell.events()) {
            if (event.name == kCoursesRefreshedEvent) {
                EXPECT_FALSE(event.target.has_value()) << "sent to every window";
                out.push_back(event.payload);
            }
        }
        return out;
    }
    // Gives a null Json when no book has that level; tests compare against `Json()` or `is_null()`
    // for "not on the shelf".
    Json shelfBook(const std::string& level) const {
        const Json now = state();
        for (const Json& book : now["shelf"]) {
            if (book["level"] == level) {
                return book;
            }
        }
        return Json();
    }
    // Like `shelfBook`, a null Json means no row for that level and sublevel.
    Json row(const std::string& level, const std::string& sublevel) const {
        const Json now = state();
        for (const Json& r : now["lessonRows"]) {
            if (r["level"] == level && r["sublevel"] == sublevel) {
                return r;
            }
        }
        return Json();
    }
    // Stores through the host command `save_api_key`, which skips the settings controller's check
    // with the service. That is how an incomplete key can be stored for a test.
    void saveKeyDirectly(const std::string& key) {
        ASSERT_TRUE(invoke("save_api_key", {{"value", key}}).isOk());
    }
    // A failed read and a stored null both come back as no key.
    std::optional<std::string> storedKey() {
        Reply reply = invoke("read_api_key");
        if (!reply.isOk() || reply.ok->is_null()) {
            return std::nullopt;
        }
        return reply.ok->get<std::string>();
    }
    // Written in binary mode, so the bytes on disk are exactly `text`; files are placed in the
    // root, outside the app's config and cache folders.
    fs::path writeFile(const std::string& name, const std::string& text) {
        fs::path path = root_ / name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // Notes the current `messageId` as the base for `messages()`, then forgets earlier events and
    // host calls, so what follows counts only what the next steps cause.
    void clearOutput() {
        baseMessageId = state()["messageId"].get<std::int64_t>();
        shell.clearEvents();
        hostCalls.clear();
    }
    LocalStore& store() { return panel->store(); }

    fs::path root_;
    std::map<std::string, std::string> env;
    std::ostringstream diagnostics;
    // Declared in the order they depend on each other: clock, then the manual loop over it, then
    // the held loop over that; the shell before its tap.
    VirtualClock clock;
    ManualLoop manual{clock};
    // The wirings are given the held loop, while `invoke` drains the manual one. With `holding`
    // set, posted work waits in `loop` until a test releases it.
    HeldLoop loop{manual};
    FakeShell shell;
    ShellEventTap tap{shell};
    std::unique_ptr<Host> host;
    MessageRouter router;
    RecordingAudioPlayer player;
    std::unique_ptr<PanelWiring> panel;
    std::unique_ptr<SettingsWiring> settings;
    std::vector<std::pair<std::string, Json>> hostCalls;
    // The `messageId` that `messages()` starts from; 0 until `clearOutput` notes a later one.
    std::int64_t baseMessageId = 0;
};

// Ten columns, in the order each row of `bookCsv` gives its fields.
constexpr const char* kHeader =
    "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,sentence_id,"
    "english,chinese\n";

// Three sentences in two lessons: l1 has two, l2 has one. Importing two such books gives 4 lessons
// and 6 sentences, as the import message says.
std::string bookCsv(const std::string& id, const std::string& title) {
    return std::string(kHeader) + "1," + id + "," + title +
           ",l1,Greetings,daily,1,s1,Hello there.,你好。\n" + "1," + id + "," + title +
           ",l1,Greetings,daily,2,s2,Good night.,晚安。\n" + "1," + id + "," + title +
           ",l2,Food,daily,1,s3,I like rice.,我喜欢米饭。\n";
}

TEST(SettingsControllerTest, MountWithoutKeyOrNetworkShowsAnEmptyShelf) {
    TempDir dir;
    // `deadBase()` is a service address that nothing answers, so the mount works from the local
    // store alone.
    SettingsApp app(dir.path(), deadBase());
    app.send("settings_mount");

    const Json s = app.state();
    EXPECT_TRUE(s["loaded"].get<bool>());
    EXPECT_FALSE(s["keyConfigured"].get<bool>());
    EXPECT_EQ(s["keyPrefix"], "px_ak_");
    // Only the end of the address is checked, so the test does not depend on the service's host.
    EXPECT_TRUE(s["keysPageUrl"].get<std::string>().ends_with("/settings/api-keys"));
    EXPECT_EQ(s["lessonRows"], Json::array());
    // The service's books are the ones its catalogue names: without one
    // there is none to show, and no title is made up for it.
    EXPECT_EQ(s["shelf"], Json::array());
    EXPECT_TRUE(s["lastSyncAt"].is_null());
    EXPECT_EQ(s["totalStars"], 0);
    // No key is no message: the account tab says what to do.
    EXPECT_EQ(app.messages(), std::vector<std::string>{});

    // A second mount (the page reloaded) only sends the state again.
    app.clearOutput();
    app.send("settings_mount");
    EXPECT_EQ(app.states().size(), 1u);
}

TEST(SettingsControllerTest, TheShelfShowsTheServicesBooksAsItsCatalogueNamesThem) {
    DevServiceProcess service({});
    TempDir dir;
    SettingsApp app(dir.path(), service.baseUrl());
    app.saveKeyDirectly(kDemoKey);
    app.send("settings_mount");

    // The demo's catalogue (samples/catalogue.json): two books of three
    // lessons, in its order, with its titles.
    const Json shelf = app.state()["shelf"];
    ASSERT_EQ(shelf.size(), 2u);
    // Each demo book has three lessons, and `maxStars` is 18, six per lesson; nothing is cached or
    // played yet, so every count is 0.
    EXPECT_EQ(shelf[0], (Json{{"level", "beginner"},
                              {"number", "01"},
                              {"title", "日常英语入门"},
                              {"subtitle", settings_text::kServiceSubtitle},
                              {"local", false},
                              {"lessons", 3},
                              {"stars", 0},
                              {"maxStars", 18},
                              {"completed", 0},
                              {"cached", 0},
                              {"audioCount", 0},
                              {"audioBytes", 0}}));
    EXPECT_EQ(shelf[1]["level"], "intermediate");
    EXPECT_EQ(shelf[1]["number"], "02");
    EXPECT_EQ(shelf[1]["title"], "日常英语进阶");
    EXPECT_EQ(shelf[1]["lessons"], 3);
}

TEST(SettingsControllerTest, StoredKeysThatCannotBeUsedAreExplainedAtMount) {
    DevServiceProcess service({});
    struct Case {
        const char* stored;
        bool configured;
        std::vector<std::string> messages;
    };
    // The demo key is usable and says nothing. A short key is incomplete, and so is a key-shaped
    // value followed by a newline: the stored value is judged as it stands.
    const std::vector<Case> cases = {
        {kDemoKey, true, {}},
        {"px_ak_too-short", false, {settings_text::kKeyIncomplete}},
        {"px_ak_rOalekZnC1W0cjJFZC7iuiEgPkC5_IUSc8o4l3sggDO\n",
         false,
         {settings_text::kKeyIncomplete}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        TempDir dir;
        SettingsApp app(dir.path(), service.baseUrl());
        app.saveKeyDirectly(c.stored);
        app.send("settings_mount");
        EXPECT_EQ(app.state()["keyConfigured"], c.configured);
        EXPECT_EQ(app.messages(), c.messages);
    }
}

TEST(SettingsControllerTest, SavingAKeyValidatesItWithTheServiceThenStoresAndSynchronises) {
    DevServiceProcess service({});
    const std::string live = service.baseUrl();
    const std::string dead = deadBase();
    struct Case {
        const char* name;
        std::string base;
        std::string typed;
        std::vector<std::string> messages;
        bool stored;
    };
    // Cases in order: refused by form without a request; refused by the service; not checked
    // because nothing answers; trimmed and stored; and blanks alone, which do nothing.
    const std::vector<Case> cases = {
        {"malformed: refused without asking",
         live,
         "px_ak_short",
         {settings_text::kKeyInvalid},
         false},
        {"well formed but unknown: 401", live, kUnknownKey, {settings_text::kKeyInvalid}, false},
        {"service unreachable", dead, kDemoKey, {settings_text::kKeyUnverifiable}, false},
        {"valid, with blanks around it",
         live,
         std::string("  ") + kDemoKey + "\t\n",
         {settings_text::kKeySaved, settings_text::kSyncing, settings_text::kSynced},
         true},
        {"only blanks: nothing happens", live, "   ", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SettingsApp app(dir.path(), c.base);
        app.send("settings_mount");
        // A fixed clock makes `lastSyncAt` equal the value set here after a successful sync.
        app.clock.set(1'800'000'000'000);
        app.clearOutput();
        app.send("settings_save_key", {{"value", c.typed}});

        EXPECT_EQ(app.messages(), c.messages);
        if (c.stored) {
            EXPECT_EQ(app.storedKey(), std::optional<std::string>(kDemoKey));
            EXPECT_TRUE(app.state()["keyConfigured"].get<bool>());
            EXPECT_EQ(app.state()["keySaves"], 1);
            EXPECT_EQ(app.state()["lastSyncAt"], 1'800'000'000'000);
            // The catalogue came with the sync's reload.
            EXPECT_EQ(app.state()["lessonRows"].size(), 6u);
            // The key never shows in what the controller traces.
            for (const auto& [name, args] : app.hostCalls) {
                EXPECT_EQ(args.dump().find(kDemoKey), std::string::npos) << name;
            }
        } else {
            EXPECT_EQ(app.storedKey(), std::nullopt);
            EXPECT_FALSE(app.state()["keyConfigured"].get<bool>());
            EXPECT_EQ(app.state()["keySaves"], 0);
        }
    }
}

TEST(SettingsControllerTest, AValidKeySavedReloadsTheBarAtOnceAndARefusedOneLeavesIt) {
    DevServiceProcess service({});
    struct Case {
        const char* name;
        bool library;
        std::string typed;
        std::string levelBefore;  // the lesson of the bar's stage intro ("" onboarding)
        std::string levelAfter;   // the same once the key is saved
        bool refused;
    };
    // The local level of the library's "a1" book; with the library on, the bar opens on this book
    // before any key is saved.
    const std::string a1 = localLevel(libraryBookKey("a1"));
    const std::vector<Case> cases = {
        {"the setup screen starts the service's first lesson", false, kDemoKey, "", "beginner",
         false},
        {"a library lesson on screen stays, the service's books join it", true, kDemoKey, a1, a1,
         false},
        {"a refused key changes nothing in the bar", false, kUnknownKey, "", "", true},
        {"nor while the library is practised", true, kUnknownKey, a1, a1, true},
    };
    // Any status other than `stageIntro` gives "", onboarding included, so "" stands for "no
    // lesson on screen".
    const auto levelOf = [](const Json& frame) -> std::string {
        const Json& state = frame["state"];
        if (state["status"] != "stageIntro") {
            return "";
        }
        return state["lesson"]["level"];
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SettingsApp app(
            dir.path(), service.baseUrl(),
            c.library ? std::optional<fs::path>(PRAXILUNE_LIBRARY_SOURCE) : std::nullopt);
        app.send("panel_mount");
        app.send("settings_mount");
        const Json before = app.panel->panel().frame();
        EXPECT_EQ(levelOf(before), c.levelBefore);
        // Onboarding is shown exactly in the cases that expect no lesson before the key.
        EXPECT_EQ(before["state"]["status"] == "onboarding", c.levelBefore.empty());

        app.clearOutput();
        app.send("settings_save_key", {{"value", c.typed}});
        const Json after = app.panel->panel().frame();
        if (c.refused) {
            EXPECT_EQ(app.messages(), std::vector<std::string>{settings_text::kKeyInvalid});
            // A refused key must leave the bar's frame exactly as it was, field for field.
            EXPECT_EQ(after, before);
            continue;
        }
        EXPECT_EQ(levelOf(after), c.levelAfter);
        EXPECT_FALSE(after["coursesFailed"].get<bool>());
        EXPECT_FALSE(after["coursesLoading"].get<bool>());
        // No retry was pressed: the course list holds the service's books.
        app.send("panel_dispatch", {{"action", {{"type", "openCourseSelect"}}}});
        std::vector<std::string> titles;
        const Json list = app.panel->panel().frame();
        for (const Json& book : list["state"]["books"]) {
            titles.push_back(book["title"]);
        }
        ASSERT_GE(titles.size(), 2u);
        EXPECT_EQ(titles[0], "日常英语入门");
        EXPECT_EQ(titles[1], "日常英语进阶");
    }
}

// A message about something that went away goes by itself (the page also
// drops any message on a tab change, and one about the typed key once the
// field is edited): a stored key that was incomplete and is now usable or
// removed, a refresh that failed when the bar has fetched a catalogue since.
TEST(SettingsControllerTest, AMessageGoesWhenItsCauseIsGone) {
    // `--control` lets the test add faults to the service (`addServiceFault`), used for the failed
    // refresh.
    DevServiceProcess service({"--control"});
    const std::string base = service.baseUrl();
    struct Case {
        const char* name;
        // Each case gets a message with a cause, then changes that cause outside the settings
        // window; `settings_shown` must then notice the change.
        std::function<void(SettingsApp&)> before;  // says the message
        std::string message;
        std::string cause;
        std::function<void(SettingsApp&)> fix;  // outside the settings window
    };
    const std::vector<Case> cases = {
        {"an incomplete stored key, then a usable one",
         [](SettingsApp& app) { app.saveKeyDirectly("px_ak_too-short"); },
         settings_text::kKeyIncomplete, "storedKey",
         [](SettingsApp& app) { app.saveKeyDirectly(kDemoKey); }},
        {"an incomplete stored key, then none",
         [](SettingsApp& app) { app.saveKeyDirectly("px_ak_too-short"); },
         settings_text::kKeyIncomplete, "storedKey",
         [](SettingsApp& app) { ASSERT_TRUE(app.invoke("clear_api_key").isOk()); }},
        {"a failed refresh, then the bar's fetch",
         [](SettingsApp& app) { app.saveKeyDirectly(kDemoKey); }, settings_text::kRefreshFailed,
         "refresh",
         [](SettingsApp& app) {
             // The clock moves one second so the bar's fetch is later than the failed refresh.
             // Only a fetch after the failure lets its message go.
             app.clock.advance(1000);
             ASSERT_TRUE(app.panel->service().fetchCatalogue().has_value());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SettingsApp app(dir.path(), base);
        app.clock.set(1'800'000'000'000);
        c.before(app);
        app.send("settings_mount");
        if (c.cause == "refresh") {
            // The fault answers the course list with 503 once, so only this refresh fails and
            // later fetches work.
            ASSERT_TRUE(testing::addServiceFault(
                base, R"({"path": "/api/v1/app/courses", "status": 503, "times": 1})"));
            app.send("settings_refresh");
        }
        EXPECT_EQ(app.state()["message"], c.message);
        EXPECT_EQ(app.state()["messageCause"], c.cause);

        // Shown again with the cause still there: the message stays.
        app.clearOutput();
        // Nothing has changed yet, so showing the window again must not send a new message.
        app.send("settings_shown");
        EXPECT_EQ(app.messages(), std::vector<std::string>{});
        EXPECT_EQ(app.state()["message"], c.message);

        c.fix(app);
        app.send("settings_shown");
        // The message goes as one change to an empty message, and its cause is emptied with it.
        EXPECT_EQ(app.messages(), std::vector<std::string>{""});
        EXPECT_EQ(app.state()["messageCause"], "");
    }

    // An outcome is not a cause: it stays until the next message.
    TempDir dir;
    SettingsApp app(dir.path(), base);
    app.send("settings_mount");
    app.send("settings_save_key", {{"value", kUnknownKey}});
    // A key the service refused has the typed key as its cause; it goes when the next save
    // succeeds and the sync message replaces it.
    EXPECT_EQ(app.state()["messageCause"], "typedKey");  // the page drops it on an edit
    app.send("settings_save_key", {{"value", kDemoKey}});
    EXPECT_EQ(app.state()["message"], settings_text::kSynced);
    EXPECT_EQ(app.state()["messageCause"], "");
    app.clearOutput();
    app.send("settings_shown");
    // An outcome message has no cause, so showing the window again leaves it in place.
    EXPECT_EQ(app.messages(), std::vector<std::string>{});
    EXPECT_EQ(app.state()["message"], settings_text::kSynced);
}

TEST(SettingsControllerTest, SyncNowAndClearingTheKey) {
    DevServiceProcess service({});
    TempDir dir;
    SettingsApp app(dir.path(), service.baseUrl());
    app.send("settings_mount");

    // Without a key the pull gives nothing.
    app.clearOutput();
    app.send("settings_sync");
    // Without a key the sync is still tried and fails, and `lastSyncAt` stays null.
    EXPECT_EQ(app.messages(),
              (std::vector<std::string>{settings_text::kSyncing, settings_text::kSyncFailed}));
    EXPECT_TRUE(app.state()["lastSyncAt"].is_null());

    app.saveKeyDirectly(kDemoKey);
    app.clock.set(1'700'000'000'000);
    app.clearOutput();
    app.send("settings_sync");
    EXPECT_EQ(app.messages(),
              (std::vector<std::string>{settings_text::kSyncing, settings_text::kSynced}));
    EXPECT_EQ(app.state()["lastSyncAt"], 1'700'000'000'000);
    EXPECT_EQ(app.state()["totalStars"], 0);

    app.clearOutput();
    app.send("settings_clear_key");
    EXPECT_EQ(app.messages(), std::vector<std::string>{settings_text::kKeyCleared});
    EXPECT_FALSE(app.state()["keyConfigured"].get<bool>());
    EXPECT_EQ(app.storedKey(), std::nullopt);
}

TEST(SettingsControllerTest, SyncShowsTheServicesStarTotalNotTheCachedCatalogues) {
    DevServiceProcess service({});
    TempDir dir;
    SettingsApp app(dir.path(), service.baseUrl());
    app.saveKeyDirectly(kDemoKey);
    app.send("settings_mount");
    ASSERT_EQ(app.state()["totalStars"], 0) << "the catalogue, cached now, has none";

    // Stars earned elsewhere (another computer with the same key).
    const std::string result =
        R"({"eventId":"6f1c2a9e-3b7d-4c11-9a5e-000000000001","level":"beginner",)"
        R"("sublevel":"1-1","stage":2,"stars":2,"bestStars":2,)"
        R"("completedAt":"2026-03-01T10:02:00.000Z"})";
    // Stars posted straight to the service with the same key, outside this app, so only the
    // service's total can show them.
    ASSERT_TRUE(
        HttpClient().postJson(service.baseUrl() + "/api/v1/app/progress", kDemoKey, result).ok());

    app.clearOutput();
    app.send("settings_sync");
    EXPECT_EQ(app.messages(),
              (std::vector<std::string>{settings_text::kSyncing, settings_text::kSynced}));
    EXPECT_EQ(app.state()["totalStars"], 2);
    // Every later reload (here: clearing a lesson's copy) keeps it.
    app.send("settings_clear_lesson", {{"level", "beginner"}, {"sublevel", "1-2"}});
    EXPECT_EQ(app.state()["totalStars"], 2);
}

TEST(SettingsControllerTest, CachesALessonWithProgressSoItWorksOfflineThenClearsIt) {
    // Held in a `unique_ptr` so `reset` can stop the service partway through and leave the app
    // offline.
    auto service = std::make_unique<DevServiceProcess>(std::vector<std::string>{});
    TempDir dir;
    SettingsApp app(dir.path(), service->baseUrl());
    app.saveKeyDirectly(kDemoKey);
    app.send("settings_mount");
    ASSERT_EQ(app.state()["lessonRows"].size(), 6u);
    Json before = app.row("beginner", "1-1");
    EXPECT_FALSE(before["lessonCached"].get<bool>());
    EXPECT_EQ(before["audioCount"], 0);
    EXPECT_EQ(before["title"], "初级 · 打招呼");

    app.clearOutput();
    app.send("settings_cache_lesson", {{"level", "beginner"}, {"sublevel", "1-1"}});
    // One message to start, one per recording (four here), and one at the end; each is a separate
    // state change.
    const std::vector<std::string> expected = {
        "正在缓存 初级 · 打招呼…",         "正在缓存 初级 · 打招呼 音频 1/4",
        "正在缓存 初级 · 打招呼 音频 2/4", "正在缓存 初级 · 打招呼 音频 3/4",
        "正在缓存 初级 · 打招呼 音频 4/4", "初级 · 打招呼 已可离线学习"};
    EXPECT_EQ(app.messages(), expected);
    // The button read "缓存中…" while the run lasted.
    EXPECT_EQ(app.states().front()["cachingLesson"], "beginner/1-1");
    EXPECT_EQ(app.state()["cachingLesson"], "");

    Json after = app.row("beginner", "1-1");
    EXPECT_TRUE(after["lessonCached"].get<bool>());
    EXPECT_EQ(after["audioCount"], 4);
    EXPECT_GT(after["audioBytes"].get<std::int64_t>(), 1000);
    // The shelf book sums its lessons' rows: one lesson cached, with the same four recordings and
    // bytes as that row.
    const Json book = app.shelfBook("beginner");
    EXPECT_EQ(book["cached"], 1);
    EXPECT_EQ(book["audioCount"], 4);
    EXPECT_EQ(book["audioBytes"], after["audioBytes"]);
    EXPECT_EQ(book["lessons"], 3);
    EXPECT_EQ(book["maxStars"], 18);

    // Offline: the lesson and its four recordings come from the cache, so
    // the panel's practice finds every sentence audible.
    service.reset();
    // With the service stopped, the four sentences and the cache table's four rows come only from
    // what was cached.
    EXPECT_EQ(testing::lessonTexts(app.panel->service(), "beginner", "1-1").size(), 4u);
    EXPECT_EQ(testing::queryNumber(app.store(),
                                   "select count(*) from audio_cache where level = 'beginner' "
                                   "and sublevel = '1-1'"),
              4);
    // The cache lies under the `XDG_CACHE_HOME` set in the `SettingsApp` constructor.
    const fs::path audio = dir.path() / "cache" / "org.praxilune.desktop" / "audio";
    EXPECT_TRUE(fs::exists(audio / "beginner-1-1-1.mp3"));

    app.clearOutput();
    app.send("settings_clear_lesson", {{"level", "beginner"}, {"sublevel", "1-1"}});
    EXPECT_EQ(app.messages(), std::vector<std::string>{"初级 · 打招呼 本地缓存已清除"});
    after = app.row("beginner", "1-1");
    EXPECT_FALSE(after["lessonCached"].get<bool>());
    EXPECT_EQ(after["audioCount"], 0);
    EXPECT_FALSE(fs::exists(audio / "beginner-1-1-1.mp3"));
    // Clearing a lesson removes its recording files and its cache rows; the table is empty
    // afterwards because no other lesson was cached.
    EXPECT_EQ(testing::countRows(app.store(), "audio_cache"), 0);

    // Offline, caching fails at the lesson text.
    app.clearOutput();
    // Lesson 1-2 was never cached and the service is gone, so the run fails at the lesson text,
    // before any recording.
    app.send("settings_cache_lesson", {{"level", "beginner"}, {"sublevel", "1-2"}});
    EXPECT_EQ(app.messages(), (std::vector<std::string>{"正在缓存 初级 · 在咖啡馆…",
                                                        settings_text::kLessonDownloadFailed}));
    EXPECT_EQ(app.state()["cachingLesson"], "");
}

TEST(SettingsControllerTest, RecordingsThatCouldNotBeCachedAreSaidAndTheLessonIsNotCalledOffline) {
    // The service refuses the recordings, or answers them with an error
    // document served as success.
    for (const char* fault : {R"({"path":"/api/v1/app/audio/*","status":404})",
                              R"({"path":"/api/v1/app/audio/*","status":200})"}) {
        SCOPED_TRACE(fault);
        DevServiceProcess service({"--control"});
        TempDir dir;
        SettingsApp app(dir.path(), service.baseUrl());
        app.saveKeyDirectly(kDemoKey);
        app.send("settings_mount");
        ASSERT_TRUE(testing::addServiceFault(service.baseUrl(), fault));

        app.clearOutput();
        app.send("settings_cache_lesson", {{"level", "beginner"}, {"sublevel", "1-1"}});
        const std::vector<std::string> messages = app.messages();
        ASSERT_FALSE(messages.empty());
        // The last message counts the recordings that could not be cached, four here, and the
        // lesson is never said to be ready offline.
        EXPECT_EQ(messages.back(), "初级 · 打招呼 有 4 条录音未能缓存，请检查网络后重试");
        EXPECT_EQ(std::count(messages.begin(), messages.end(), "初级 · 打招呼 已可离线学习"), 0);
        const Json row = app.row("beginner", "1-1");
        // The lesson text was cached even though no recording was, so the row shows it cached with
        // no audio and no cache rows.
        EXPECT_TRUE(row["lessonCached"].get<bool>());
        EXPECT_EQ(row["audioCount"], 0);
        EXPECT_EQ(testing::countRows(app.store(), "audio_cache"), 0);
    }
}

TEST(SettingsControllerTest, OnlyTheCachingRunStartedLastMarksItsButton) {
    DevServiceProcess service({});
    TempDir dir;
    SettingsApp app(dir.path(), service.baseUrl());
    app.saveKeyDirectly(kDemoKey);
    app.send("settings_mount");

    // From here posted work waits in the held loop, so the two runs can be interleaved one step at
    // a time.
    app.loop.holding = true;
    app.send("settings_cache_lesson", {{"level", "beginner"}, {"sublevel", "1-1"}});
    app.send("settings_cache_lesson", {{"level", "beginner"}, {"sublevel", "1-2"}});
    // The mark follows the run started last as soon as it starts.
    EXPECT_EQ(app.state()["cachingLesson"], "beginner/1-2");
    ASSERT_EQ(app.loop.heldCount(), 2u);
    // Both downloads run; then the first run ends with its reload while the
    // second still waits for its own: the later run keeps its mark.
    app.loop.releaseOne();
    app.loop.releaseOne();
    // Releasing the two held downloads leaves two reloads held, one from each run.
    ASSERT_EQ(app.loop.heldCount(), 2u);
    app.loop.releaseOne();
    EXPECT_EQ(app.state()["message"], "初级 · 打招呼 已可离线学习");
    // The first run's reload finished and set its message, but the mark stays on 1-2 because that
    // run started later.
    EXPECT_EQ(app.state()["cachingLesson"], "beginner/1-2");
    app.loop.holding = false;
    // With `holding` off, the remaining held work is released until none is left.
    while (app.loop.heldCount() > 0) {
        app.loop.releaseOne();
    }
    EXPECT_EQ(app.state()["cachingLesson"], "");
    EXPECT_EQ(app.row("beginner", "1-1")["audioCount"], 4);
    // Lesson 1-2 of the demo has five recordings, against four for 1-1.
    EXPECT_EQ(app.row("beginner", "1-2")["audioCount"], 5);
    EXPECT_EQ(app.state()["message"], "初级 · 在咖啡馆 已可离线学习");
}

TEST(SettingsControllerTest, RefreshBroadcastsTheCatalogueAndKeepsTheCacheWhenItFails) {
    auto service = std::make_unique<DevServiceProcess>(std::vector<std::string>{});
    TempDir dir;
    SettingsApp app(dir.path(), service->baseUrl());
    app.saveKeyDirectly(kDemoKey);
    app.send("panel_mount");
    app.send("settings_mount");

    app.clearOutput();
    app.send("settings_refresh");
    EXPECT_EQ(app.messages(),
              (std::vector<std::string>{settings_text::kRefreshing, "课程目录已刷新，共 6 课"}));
    ASSERT_EQ(app.broadcasts().size(), 1u);
    EXPECT_EQ(app.broadcasts()[0]["courses"].size(), 6u);
    // The first state sent during the refresh has `refreshing` set, and the last one has it
    // cleared.
    EXPECT_TRUE(app.states().front()["refreshing"].get<bool>());
    EXPECT_FALSE(app.state()["refreshing"].get<bool>());

    service.reset();
    app.clearOutput();
    app.send("settings_refresh");
    EXPECT_EQ(app.messages(), (std::vector<std::string>{settings_text::kRefreshing,
                                                        settings_text::kRefreshFailed}));
    EXPECT_TRUE(app.broadcasts().empty());
    EXPECT_FALSE(app.state()["refreshing"].get<bool>());
    // The failed refresh keeps the six rows from the earlier catalogue and sends no broadcast.
    EXPECT_EQ(app.state()["lessonRows"].size(), 6u);
}

TEST(SettingsControllerTest, ImportsChosenCsvFilesAndReportsTheFirstFaultOfABadOne) {
    TempDir dir;
    SettingsApp app(dir.path(), deadBase());
    app.send("settings_mount");
    const fs::path good1 = app.writeFile("travel.csv", bookCsv("travel", "Travel English"));
    const fs::path good2 = app.writeFile("office.csv", bookCsv("office", "Office Talk"));
    std::string noChinese = bookCsv("broken", "Broken");
    // ",chinese" is eight characters; taking it off the header leaves the rows one field longer
    // than the header, and the column is reported as absent.
    noChinese.replace(noChinese.find(",chinese"), 8, "");
    const fs::path bad = app.writeFile("bad.csv", noChinese);

    // The chooser: several ".csv" files over the settings window.
    app.clearOutput();
    app.send("settings_import");
    ASSERT_EQ(app.shell.openDialogs().size(), 1u);
    // The test answers the shell's file chooser itself: several files, CSV only, opened over the
    // settings window.
    const FakeShell::Dialog dialog = app.shell.openDialogs()[0];
    EXPECT_EQ(dialog.kind, FakeShell::Dialog::Kind::Files);
    EXPECT_EQ(dialog.window, "settings");
    EXPECT_TRUE(dialog.files.multiple);
    EXPECT_EQ(dialog.files.mimeTypes, std::vector<std::string>{"text/csv"});
    EXPECT_NE(std::find(dialog.files.patterns.begin(), dialog.files.patterns.end(), "*.csv"),
              dialog.files.patterns.end());
    // A second click while the chooser is open opens nothing more.
    app.send("settings_import");
    EXPECT_EQ(app.shell.openDialogs().size(), 1u);

    // One bad file: nothing is imported.
    ASSERT_TRUE(app.shell.answerFileChooser({good1.string(), bad.string()}));
    app.manual.runPending();
    EXPECT_EQ(app.messages(), (std::vector<std::string>{"正在校验 2 个课程文件…",
                                                        "导入失败：CSV 缺少字段：chinese"}));
    EXPECT_FALSE(app.state()["importing"].get<bool>());
    EXPECT_TRUE(app.broadcasts().empty());
    EXPECT_EQ(app.state()["customBooks"].size(), 0u);

    // Cancelling the chooser does nothing.
    app.clearOutput();
    app.send("settings_import");
    // An empty answer is a cancelled chooser, which must say nothing.
    ASSERT_TRUE(app.shell.answerFileChooser({}));
    app.manual.runPending();
    EXPECT_TRUE(app.messages().empty());

    app.clearOutput();
    app.send("settings_import");
    ASSERT_TRUE(app.shell.answerFileChooser({good1.string(), good2.string()}));
    app.manual.runPending();
    EXPECT_EQ(app.messages(),
              (std::vector<std::string>{"正在校验 2 个课程文件…",
                                        "已导入 2 本本地课程，共 4 课、6 句；数据不会上传"}));
    EXPECT_TRUE(app.states().front()["importing"].get<bool>());
    EXPECT_FALSE(app.state()["importing"].get<bool>());
    ASSERT_EQ(app.broadcasts().size(), 1u);
    EXPECT_EQ(app.broadcasts()[0]["courses"].size(), 4u);
    // Books imported at the same moment are listed by id.
    EXPECT_EQ(app.broadcasts()[0]["courses"][0]["level"], "local:office");

    const Json local = app.shelfBook("local:travel");
    EXPECT_EQ(local["number"], "L2");
    EXPECT_EQ(local["title"], "Travel English");
    EXPECT_EQ(local["subtitle"], "纯本地 · 3 句 · 系统朗读");
    EXPECT_EQ(local["bookId"], "travel");
    EXPECT_EQ(local["lessons"], 2);
    // Both lessons of the imported book count as cached, since its sentences are held locally.
    EXPECT_EQ(local["cached"], 2);  // custom lessons count as held locally
    EXPECT_EQ(app.shelfBook("local:office")["number"], "L1");
    EXPECT_TRUE(app.row("local:travel", "l1")["lessonCached"].get<bool>());

    // A custom lesson has nothing to cache or clear.
    EXPECT_EQ(
        app.invoke("settings_cache_lesson", {{"level", "local:travel"}, {"sublevel", "l1"}}).error,
        kBadLesson);
}

TEST(SettingsControllerTest, OffersACourseTemplateThatImportsBackAsItIs) {
    TempDir dir;
    SettingsApp app(dir.path(), deadBase());
    app.send("settings_mount");
    // The import box shows the header row and an example sentence row.
    EXPECT_EQ(app.state()["courseTemplate"],
              (Json{{"columns", courseTemplateColumns()}, {"example", courseTemplateExample()}}));

    app.clearOutput();
    app.send("settings_save_template");
    ASSERT_EQ(app.shell.openDialogs().size(), 1u);
    const FakeShell::Dialog dialog = app.shell.openDialogs()[0];
    EXPECT_EQ(dialog.kind, FakeShell::Dialog::Kind::SaveFile);
    EXPECT_EQ(dialog.window, "settings");
    EXPECT_EQ(dialog.save.title, "保存课程模板");
    EXPECT_EQ(dialog.save.suggestedName, "praxilune-课程模板.csv");
    EXPECT_EQ(dialog.save.mimeTypes, std::vector<std::string>{"text/csv"});
    // A second press while the dialog is open opens nothing more.
    app.send("settings_save_template");
    EXPECT_EQ(app.shell.openDialogs().size(), 1u);
    // No path means the save dialog was cancelled, and nothing is said or written.
    ASSERT_TRUE(app.shell.answerSaveFile(std::nullopt));
    app.manual.runPending();
    EXPECT_TRUE(app.messages().empty());

    // Saved over a private file of the learner's: it stays private.
    const fs::path chosen = app.writeFile("mine.csv", "old");
    // The chosen file is readable and writable by its owner only; it must keep exactly these
    // permissions after the template is written over it.
    fs::permissions(chosen, fs::perms::owner_read | fs::perms::owner_write);
    app.send("settings_save_template");
    ASSERT_TRUE(app.shell.answerSaveFile(chosen.string()));
    app.manual.runPending();
    EXPECT_EQ(app.messages(),
              std::vector<std::string>{"课程模板已保存为「mine.csv」，填好后用“选择 CSV”导入"});
    std::ifstream in(chosen, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), courseTemplateCsv());
    EXPECT_EQ(fs::status(chosen).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);

    // The template imports as it is, as UTF-8 (nothing said of its encoding).
    app.clearOutput();
    app.send("settings_import");
    ASSERT_TRUE(app.shell.answerFileChooser({chosen.string()}));
    app.manual.runPending();
    EXPECT_EQ(app.messages().back(), "已导入 1 本本地课程，共 1 课、2 句；数据不会上传");
    ASSERT_EQ(app.state()["customBooks"].size(), 1u);
    EXPECT_EQ(app.state()["customBooks"][0]["title"], "我的英语课程");

    app.clearOutput();
    app.send("settings_save_template");
    // A folder that does not exist makes the save fail, and the message carries the system's error
    // text.
    ASSERT_TRUE(app.shell.answerSaveFile((dir.path() / "missing" / "t.csv").string()));
    app.manual.runPending();
    EXPECT_EQ(app.messages(), std::vector<std::string>{"模板保存失败：No such file or directory"});
}

TEST(SettingsControllerTest, DeletesACustomBookOnlyAfterConfirmationAndTellsThePanel) {
    DevServiceProcess service({});
    TempDir dir;
    SettingsApp app(dir.path(), service.baseUrl());
    app.saveKeyDirectly(kDemoKey);
    app.send("panel_mount");
    app.send("settings_mount");
    const fs::path file = app.writeFile("travel.csv", bookCsv("travel", "Travel English"));
    app.send("settings_import");
    ASSERT_TRUE(app.shell.answerFileChooser({file.string()}));
    app.manual.runPending();
    ASSERT_EQ(app.state()["customBooks"].size(), 1u);

    app.clearOutput();
    app.send("settings_delete_book", {{"bookId", "travel"}});
    ASSERT_EQ(app.shell.openDialogs().size(), 1u);
    const FakeShell::Dialog dialog = app.shell.openDialogs()[0];
    EXPECT_EQ(dialog.kind, FakeShell::Dialog::Kind::Confirmation);
    EXPECT_EQ(dialog.confirmation.message, "删除「Travel English」及其本地成绩？此操作无法撤销。");
    // Declining the confirmation leaves the book and says nothing.
    ASSERT_TRUE(app.shell.answerConfirmation(false));
    app.manual.runPending();
    EXPECT_TRUE(app.messages().empty());
    EXPECT_EQ(app.state()["customBooks"].size(), 1u);

    // Once its sentences are review cards (of two profiles here), the
    // question says they go too.
    ReviewCards cards(app.store().database());
    // Two cards of the book under two profiles, plus one card of a service lesson. The question
    // counts both of the book's cards, and only the service lesson's card is left afterwards.
    for (const char* profile : {"guest", "another"}) {
        ASSERT_TRUE(cards.add(profile, ReviewSentence{"local:travel", "l1", "s1", "Hello there."},
                              app.clock.nowMs()));
    }
    ASSERT_TRUE(cards.add("guest", ReviewSentence{"beginner", "1-1", "beginner-1-1-1", "Hi."},
                          app.clock.nowMs()));
    app.send("settings_delete_book", {{"bookId", "travel"}});
    ASSERT_EQ(app.shell.openDialogs().size(), 1u);
    EXPECT_EQ(app.shell.openDialogs()[0].confirmation.message,
              "删除「Travel English」及其本地成绩和 2 张复习卡？此操作无法撤销。");
    ASSERT_TRUE(app.shell.answerConfirmation(true));
    app.manual.runPending();
    EXPECT_EQ(app.messages(), std::vector<std::string>{"已删除本地课程「Travel English」及其成绩"});
    EXPECT_EQ(app.state()["customBooks"].size(), 0u);
    EXPECT_TRUE(app.shelfBook("local:travel").is_null());
    EXPECT_EQ(testing::countRows(app.store(), "custom_course_sentences"), 0);
    EXPECT_EQ(testing::countRows(app.store(), "review_cards"), 1) << "the service lesson's stays";
    ASSERT_EQ(app.broadcasts().size(), 1u);
    // After the delete, the broadcast catalogue holds only the service's six lessons.
    EXPECT_EQ(app.broadcasts()[0]["courses"].size(), 6u);
    // The panel took the new catalogue over.
    bool panelToldOfIt = false;
    for (const FakeShell::Event& event : app.shell.events()) {
        if (event.name == kPanelFrameEvent && event.payload["toast"] == "课程数据已刷新") {
            panelToldOfIt = true;
        }
    }
    EXPECT_TRUE(panelToldOfIt);

    // An unknown book is refused at once.
    EXPECT_EQ(app.invoke("settings_delete_book", {{"bookId", "travel"}}).error, kBadBook);
}

TEST(SettingsControllerTest, TheLibrarysBooksAreOnTheShelfAndCanBeHiddenButNotDeleted) {
    TempDir dir;
    SettingsApp app(dir.path(), deadBase(), fs::path(PRAXILUNE_LIBRARY_SOURCE));
    const Library library = readLibrary(PRAXILUNE_LIBRARY_SOURCE).library;
    app.send("panel_mount");
    app.send("settings_mount");
    const Json shelf = app.state()["shelf"];
    ASSERT_EQ(shelf.size(), library.books.size());  // no service: its books alone
    // Lesson and sentence counts are read from the library itself, so the expected card follows
    // the library's contents.
    const int lessons = static_cast<int>(library.books[0].lessons.size());
    int sentences = 0;
    for (const LibraryLesson& lesson : library.books[0].lessons) {
        sentences += static_cast<int>(lesson.sentences.size());
    }
    EXPECT_EQ(shelf[0],
              Json::parse(R"({"level": "local:library:a1", "number": "A1", "title": "入门",
        "subtitle": "内置课程 · )" +
                          std::to_string(sentences) + R"( 句 · 纯本地", "local": true,
        "bookId": "a1", "builtIn": true, "hidden": false, "recordings": )" +
                          (library.books[0].recordings ? "true" : "false") + R"(, "lessons": )" +
                          std::to_string(lessons) + R"(, "stars": 0, "maxStars": )" +
                          std::to_string(lessons * 6) + R"(, "completed": 0,
        "cached": )" + std::to_string(lessons) +
                          R"(, "audioCount": 0, "audioBytes": 0})"));
    EXPECT_EQ(shelf[2]["title"], "进阶");

    // Never deleted: the deletion knows only imported books.
    EXPECT_EQ(app.invoke("settings_delete_book", {{"bookId", "a1"}}).error, kBadBook);
    EXPECT_EQ(app.invoke("settings_delete_book", {{"bookId", "library:a1"}}).error, kBadBook);
    // Refused: an unknown book, no `hidden` flag, and a flag that is not a boolean.
    for (const Json& bad : {Json{{"bookId", "zz"}, {"hidden", true}}, Json{{"bookId", "a2"}},
                            Json{{"bookId", "a2"}, {"hidden", "yes"}}}) {
        EXPECT_EQ(app.invoke("settings_set_library_hidden", bad).error, kBadLibraryBook) << bad;
    }

    app.clearOutput();
    app.send("settings_set_library_hidden", {{"bookId", "a2"}, {"hidden", true}});
    EXPECT_EQ(app.messages(), std::vector<std::string>{"已在课程列表中隐藏「基础」，成绩保留"});
    ASSERT_EQ(app.broadcasts().size(), 1u);
    // Hiding "a2" takes its lessons out of the broadcast catalogue, but the shelf keeps its card,
    // marked hidden.
    const std::size_t shown = library.lessonCount() - library.books[1].lessons.size();
    EXPECT_EQ(app.broadcasts()[0]["courses"].size(), shown);
    EXPECT_EQ(app.shelfBook("local:library:a2")["hidden"], true);
    // Its card still lists its lessons.
    EXPECT_EQ(app.shelfBook("local:library:a2")["lessons"], library.books[1].lessons.size());

    app.clearOutput();
    app.send("settings_set_library_hidden", {{"bookId", "a2"}, {"hidden", false}});
    EXPECT_EQ(app.messages(), std::vector<std::string>{"已在课程列表中显示「基础」"});
    EXPECT_EQ(app.broadcasts().at(0)["courses"].size(), library.lessonCount());
    EXPECT_EQ(app.shelfBook("local:library:a2")["hidden"], false);
}

TEST(SettingsControllerTest, ALibraryBookTheServiceServesIsOnTheShelfOnceAsTheServices) {
    const Library library = readLibrary(PRAXILUNE_LIBRARY_SOURCE).library;
    DevServiceProcess service({"--library", PRAXILUNE_LIBRARY_SOURCE});
    TempDir dir;
    SettingsApp app(dir.path(), service.baseUrl(), fs::path(PRAXILUNE_LIBRARY_SOURCE));
    app.saveKeyDirectly(kDemoKey);
    app.send("panel_mount");
    app.send("settings_mount");

    std::vector<std::string> levels;
    const Json state = app.state();
    for (const Json& book : state["shelf"]) {
        levels.push_back(book["level"]);
    }
    // The service's two books come first, then one card per library book under the service's
    // level, which is the book's own id. No local copy of any library book is listed.
    std::vector<std::string> expected{"beginner", "intermediate"};
    for (const LibraryBook& book : library.books) {
        expected.push_back(book.id);  // the service's level for the library's book
    }
    EXPECT_EQ(levels, expected);
    const Json a1 = app.shelfBook(library.books[0].id);
    EXPECT_EQ(a1["title"], library.books[0].title);
    EXPECT_EQ(a1["subtitle"], settings_text::kServedLibrarySubtitle);
    EXPECT_EQ(a1["local"], false);
    EXPECT_EQ(a1["lessons"], library.books[0].lessons.size());

    // A hidden book's card does not come back beside the service's either.
    app.send("settings_set_library_hidden", {{"bookId", library.books[1].id}, {"hidden", true}});
    // A hidden library book loses only its local card; the card the service serves stays with all
    // its lessons.
    EXPECT_EQ(app.shelfBook(localLevel(libraryBookKey(library.books[1].id))), Json());
    EXPECT_EQ(app.shelfBook(library.books[1].id)["lessons"], library.books[1].lessons.size());
    // The bar's catalogue is the shelf's: each book once.
    ASSERT_FALSE(app.broadcasts().empty());
    // Six service lessons plus every library lesson, each counted once.
    EXPECT_EQ(app.broadcasts().back()["courses"].size(), 6u + library.lessonCount());
}

TEST(SettingsControllerTest, ADamagedDatabaseIsReportedAtStartAndSetAsideAfterConfirmation) {
    TempDir dir;
    SettingsApp app(dir.path(), deadBase());
    const fs::path database = app.store().database().path();
    fs::create_directories(database.parent_path());
    // 4096 bytes of 'G' in place of the database, so opening the file reports it as not a
    // database.
    const std::string garbage(4096, 'G');
    std::ofstream(database, std::ios::binary) << garbage;

    // At start the panel says so and opens the settings window.
    app.send("panel_mount");
    bool toasted = false;
    for (const FakeShell::Event& event : app.shell.events()) {
        toasted = toasted || (event.name == kPanelFrameEvent &&
                              event.payload["toast"] == database_text::kUnusableToast);
    }
    EXPECT_TRUE(toasted);
    // At start the panel shows a toast and makes the settings window visible.
    EXPECT_TRUE(app.shell.window("settings").visible);

    // The settings window shows what is wrong, in the database's words.
    app.send("settings_mount");
    const std::string notice = app.state()["databaseNotice"];
    EXPECT_EQ(notice,
              fillMessage(database_text::kUnusableNotice, "problem", "file is not a database"));

    // Declining changes nothing.
    app.clearOutput();
    app.send("settings_set_database_aside");
    ASSERT_EQ(app.shell.openDialogs().size(), 1u);
    EXPECT_EQ(app.shell.openDialogs()[0].confirmation.message, database_text::kSetAsideQuestion);
    EXPECT_EQ(app.shell.openDialogs()[0].confirmation.acceptLabel, database_text::kSetAsideAccept);
    ASSERT_TRUE(app.shell.answerConfirmation(false));
    app.manual.runPending();
    EXPECT_TRUE(app.messages().empty());
    EXPECT_EQ(app.state()["databaseNotice"], notice);

    // Accepting keeps the damaged file beside a new, working database.
    app.send("settings_set_database_aside");
    ASSERT_TRUE(app.shell.answerConfirmation(true));
    app.manual.runPending();
    EXPECT_EQ(app.state()["databaseNotice"], "");
    std::vector<fs::path> kept;
    for (const auto& entry : fs::directory_iterator(database.parent_path())) {
        // The damaged file is kept under a name with this prefix, byte for byte as it was.
        if (entry.path().filename().string().starts_with("praxilune-damaged-")) {
            kept.push_back(entry.path());
        }
    }
    ASSERT_EQ(kept.size(), 1u);
    std::ifstream in(kept[0], std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage);
    EXPECT_EQ(app.messages(), std::vector<std::string>{
                                  fillMessage(database_text::kSetAside, "path", kept[0].string())});
    EXPECT_FALSE(app.store().databaseProblem().has_value());
    // Writing a progress row proves the new database can be used.
    app.store().enqueueProgress(ProgressRecord::create("beginner", "1-1", Stage::Copy, 2, 1));
    EXPECT_EQ(testing::countRows(app.store(), "stage_progress"), 1);

    // With a usable database there is nothing to set aside.
    app.clearOutput();
    // With no problem left, asking to set the database aside opens no dialog.
    app.send("settings_set_database_aside");
    EXPECT_TRUE(app.shell.openDialogs().empty());
}

TEST(SettingsControllerTest, RefusesUnusableArguments) {
    TempDir dir;
    SettingsApp app(dir.path(), deadBase());
    app.send("settings_mount");
    struct Case {
        const char* name;
        Json args;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"settings_cache_lesson", Json::object(), kBadLesson},
        {"settings_clear_lesson", {{"level", "beginner"}, {"sublevel", 3}}, kBadLesson},
        {"settings_cache_lesson", {{"level", "beginner"}, {"sublevel", "9-9"}}, kBadLesson},
        {"settings_delete_book", {{"bookId", 1}}, kBadBook},
        {"settings_save_key", {{"value", nullptr}}, kBadKeyValue},
    };
    // Each bad argument is refused with the error of its kind, for example a numeric sublevel or
    // an unknown lesson with `kBadLesson`.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + c.args.dump());
        Reply reply = app.invoke(c.name, c.args);
        EXPECT_FALSE(reply.isOk());
        EXPECT_EQ(reply.error, c.error);
    }
}

}  // namespace
}  // namespace praxilune

// The panel controller end to end: the real host on the in-memory shell,
// the real store in a temporary folder, the development service on
// loopback, a virtual clock and the recording audio player.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "controller_test_support.hpp"
#include "panel_app.hpp"
#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/host/fake/fake_shell.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/host_commands.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/store/bar_settings.hpp"
#include "praxilune/store/practice_record.hpp"
#include "praxilune/store/review_cards.hpp"
#include "praxilune/ui/bar_preference.hpp"
#include "praxilune/ui/panel_wiring.hpp"
#include "praxilune/ui/review_marking.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;
using devservice::DevServiceProcess;
using testing::deadBase;
using testing::HeldLoop;
using testing::kDemoKey;
using testing::kUnknownKey;
using testing::PanelApp;
using testing::TempDir;

std::string ghostText(const Json& state) {
    std::string text;
    for (const Json& mark : state.value("ghost", Json::array())) {
        text += mark.at("char").get<std::string>();
    }
    return text;
}

TEST(PanelControllerTest, StartsOnlineWithAKeyAndOpensTheFirstLesson) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);

    ASSERT_TRUE(app.invoke("panel_mount").isOk());

    std::vector<Json> frames = app.frames();
    ASSERT_GE(frames.size(), 3u);
    EXPECT_EQ(frames.front()["state"]["status"], "booting");
    bool sawLoading = false;
    for (const Json& f : frames) {
        sawLoading = sawLoading || f["coursesLoading"].get<bool>();
    }
    EXPECT_TRUE(sawLoading);
    const Json last = app.frame();
    EXPECT_EQ(last["state"]["status"], "stageIntro");
    EXPECT_EQ(last["state"]["lesson"]["level"], "beginner");
    EXPECT_EQ(last["state"]["lesson"]["sublevel"], "1-1");
    EXPECT_FALSE(last["coursesLoading"].get<bool>());
    EXPECT_FALSE(last["coursesFailed"].get<bool>());
    EXPECT_EQ(last["panelSize"],
              (Json{{"name", "comfortable"}, {"width", 760}, {"height", 60}, {"rowHeight", 36}}));
    EXPECT_TRUE(last["focus"].is_null());
    // The host is asked for the preset once, the key once, and the height
    // only when it changes.
    auto names = app.callNames();
    EXPECT_EQ(std::count(names.begin(), names.end(), "get_panel_size"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "read_api_key"), 1);
    EXPECT_EQ(app.heights(), std::vector<int>{60});

    // Starting the stage focuses the answer field.
    app.dispatch({{"type", "key"}, {"key", "1"}});
    EXPECT_EQ(app.status(), "answering");
    EXPECT_EQ(app.frame()["focus"], "answer");
    EXPECT_FALSE(ghostText(app.frame()["state"]).empty());
}

TEST(PanelControllerTest, WithoutAKeyShowsOnboardingAndRetriesUntilTheKeyWorks) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    ASSERT_TRUE(app.invoke("panel_mount").isOk());

    EXPECT_EQ(app.status(), "onboarding");
    EXPECT_TRUE(app.frame()["coursesFailed"].get<bool>());
    EXPECT_EQ(app.frame()["failureReason"], "missing-key");

    // Opening the selector shows the setup hint (182 with this preset) and
    // starts a retry at once; without a key it fails again with its toast.
    app.dispatch({{"type", "openCourseSelect"}});
    EXPECT_EQ(app.heights(), (std::vector<int>{60, 182, 60}));
    EXPECT_EQ(app.frame()["toast"], panel_text::kStillNoCourses);
    EXPECT_EQ(app.status(), "onboarding");

    struct Case {
        const char* key;
        const char* toast;  // nullptr: the retry succeeds
        const char* reason;
    };
    const Case cases[] = {
        {kUnknownKey, panel_text::kInvalidKey, "invalid-key"},
        {kDemoKey, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        app.saveKey(c.key);
        ASSERT_TRUE(app.invoke("panel_retry").isOk());
        if (c.toast != nullptr) {
            EXPECT_EQ(app.frame()["toast"], c.toast);
            EXPECT_EQ(app.frame()["failureReason"], c.reason);
            EXPECT_TRUE(app.frame()["coursesFailed"].get<bool>());
            EXPECT_EQ(app.status(), "onboarding");
        } else {
            EXPECT_FALSE(app.frame()["coursesFailed"].get<bool>());
            EXPECT_EQ(app.status(), "stageIntro");
        }
    }
    // The toast goes after 2.2 s.
    app.advance(kToastDuration);
    EXPECT_EQ(app.frame()["toast"], "");
}

TEST(PanelControllerTest, StartsOfflineFromTheCacheAlone) {
    TempDir dir;
    {
        DevServiceProcess service({});
        PanelApp first(dir.path(), service.baseUrl());
        first.saveKey(kDemoKey);
        ASSERT_TRUE(first.invoke("panel_mount").isOk());
        ASSERT_EQ(first.status(), "stageIntro");
    }
    PanelApp app(dir.path(), deadBase());
    ASSERT_TRUE(app.invoke("panel_set_online", {{"online", false}}).isOk());
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    EXPECT_FALSE(app.frame()["coursesFailed"].get<bool>());
    EXPECT_EQ(app.status(), "stageIntro");
    EXPECT_EQ(app.frame()["state"]["lesson"]["sublevel"], "1-1");
    // The lesson itself comes from the cache too: practice can begin.
    app.dispatch({{"type", "key"}, {"key", "1"}});
    EXPECT_EQ(app.status(), "answering");
}

TEST(PanelControllerTest, AFullLessonIsStoredQueuedAndUploaded) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    ASSERT_EQ(app.status(), "stageIntro");
    const std::vector<std::string> texts =
        testing::lessonTexts(app.wiring->service(), "beginner", "1-1");
    ASSERT_FALSE(texts.empty());

    std::set<std::string> stagesSeen;
    for (int step = 0; step < 500 && app.status() != "levelResult"; ++step) {
        const Json state = app.frame()["state"];
        const std::string status = state["status"];
        if (status == "stageIntro") {
            app.dispatch({{"type", "key"}, {"key", "1"}});
        } else if (status == "answering") {
            stagesSeen.insert(state.value("stage", ""));
            if (state.contains("cloze")) {
                // The active blank is named by its segment's index.
                const Json& cloze = state["cloze"];
                const Json& segment = cloze["segments"].at(cloze["activeBlankIndex"].get<int>());
                app.dispatch({{"type", "input"}, {"value", segment["blank"]["expected"]}});
            } else {
                app.dispatch({{"type", "input"}, {"value", texts.at(state["sentenceIndex"])}});
                if (app.status() == "answering") {
                    app.dispatch({{"type", "submit"}});
                }
            }
        } else if (status == "sentenceResult" && app.frame()["miss"].is_object() &&
                   app.frame()["miss"].value("stays", false)) {
            // A look at a miss waits for the learner.
            app.dispatch({{"type", "key"}, {"key", "Enter"}});
        } else if (status == "sentenceResult" || status == "stageResult") {
            // The automatic step comes after its delay, not before.
            const Millis delay =
                status == "sentenceResult" ? kSentenceResultDelay : kStageResultDelay;
            app.advance(delay - 1);
            ASSERT_EQ(app.status(), status);
            app.advance(1);
        } else {
            FAIL() << "unexpected status " << status;
        }
    }
    ASSERT_EQ(app.status(), "levelResult") << app.frame().dump();
    EXPECT_EQ(stagesSeen, (std::set<std::string>{"copy", "dictation", "cloze"}));

    // Dictation played the recordings, downloaded and cached on the way.
    ASSERT_FALSE(app.player.played().empty());
    EXPECT_EQ(app.player.played().front().mimeType, "audio/mpeg");
    EXPECT_GT(testing::countRows(app.wiring->store(), "audio_cache"), 0);

    // Three stage results stored; the flush handed to the loop uploaded them.
    EXPECT_EQ(testing::countRows(app.wiring->store(), "stage_progress"), 3);
    EXPECT_EQ(testing::countRows(app.wiring->store(), "progress_queue"), 0);
    const std::int64_t stars =
        testing::queryNumber(app.wiring->store(), "select sum(best_stars) from stage_progress");
    EXPECT_GT(stars, 0);
    EXPECT_EQ(testing::serviceTotalStars(app.wiring->store()), std::optional<std::int64_t>(stars));
    // The catalogue reloaded after each result: the lesson shows its stars.
    app.dispatch({{"type", "openCourseSelect"}});
    app.dispatch({{"type", "selectBook"}, {"number", 1}});
    const Json rows = app.frame()["state"]["courses"];
    ASSERT_TRUE(rows.is_array());
    EXPECT_EQ(rows.at(0)["stars"], stars);
}

TEST(PanelControllerTest, WhileTheServiceStallsResultsAreSavedAndCachedLessonsOpen) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    ASSERT_EQ(app.status(), "stageIntro");
    const std::vector<std::string> texts =
        testing::lessonTexts(app.wiring->service(), "beginner", "1-1");
    ASSERT_FALSE(texts.empty());

    // From here every request to the service stalls.
    app.loop.holdingNetwork = true;
    app.dispatch({{"type", "key"}, {"key", "1"}});
    for (int step = 0; step < 100 && app.status() != "stageResult"; ++step) {
        const Json state = app.frame()["state"];
        if (state["status"] == "answering") {
            app.dispatch({{"type", "input"}, {"value", texts.at(state["sentenceIndex"])}});
            if (app.status() == "answering") {
                app.dispatch({{"type", "submit"}});
            }
        } else {
            app.advance(kSentenceResultDelay);
        }
    }
    ASSERT_EQ(app.status(), "stageResult");
    // The copy stage's result is stored and queued; its upload waits.
    EXPECT_EQ(testing::queryNumber(app.wiring->store(),
                                   "select count(*) from stage_progress where stage = 'copy'"),
              1);
    EXPECT_EQ(testing::countRows(app.wiring->store(), "progress_queue"), 1);
    EXPECT_GT(app.loop.heldCount(), 0u);
    for (const std::string& toast : app.toasts()) {
        EXPECT_NE(toast, panel_text::kProgressNotSaved);
    }

    // The cached lesson opens again without the service.
    app.dispatch({{"type", "openCourseSelect"}});
    app.dispatch({{"type", "selectBook"}, {"number", 1}});
    app.dispatch({{"type", "selectCourse"}, {"number", 1}});
    EXPECT_EQ(app.status(), "stageIntro");

    // Once the service answers, the upload goes through.
    app.loop.holdingNetwork = false;
    for (int i = 0; i < 10 && app.loop.heldCount() > 0; ++i) {
        app.loop.release();
    }
    EXPECT_EQ(testing::countRows(app.wiring->store(), "progress_queue"), 0);
}

TEST(PanelControllerTest, TheLoadingToastShowsOnlyForALoadSlowerThan150Ms) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    app.loop.holding = true;
    app.invoke("panel_mount");
    // Catalogue, stored configuration, the lesson: each waits for release.
    for (int i = 0; i < 10 && app.status() != "lessonLoading"; ++i) {
        app.loop.release();
    }
    ASSERT_EQ(app.status(), "lessonLoading");
    app.loop.holding = true;
    app.advance(kLoadingToastDelay - 1);
    EXPECT_EQ(app.frame()["toast"], "");
    app.advance(1);
    EXPECT_EQ(app.frame()["toast"], panel_text::kLessonLoading);
    // The cache is looked at first (local work), then the service asked.
    for (int i = 0; i < 10 && app.status() == "lessonLoading"; ++i) {
        app.loop.release();
    }
    EXPECT_EQ(app.status(), "stageIntro");
    EXPECT_EQ(app.frame()["toast"], "");

    // A quick load never shows it.
    TempDir otherDir;
    PanelApp quick(otherDir.path(), service.baseUrl());
    quick.saveKey(kDemoKey);
    quick.loop.holding = true;
    quick.invoke("panel_mount");
    for (int i = 0; i < 10 && quick.status() != "lessonLoading"; ++i) {
        quick.loop.release();
    }
    ASSERT_EQ(quick.status(), "lessonLoading");
    quick.advance(kLoadingToastDelay - 1);
    for (int i = 0; i < 10 && quick.status() == "lessonLoading"; ++i) {
        quick.loop.release();
    }
    quick.advance(kToastDuration);
    EXPECT_EQ(quick.status(), "stageIntro");
    EXPECT_TRUE(quick.toasts().empty());
}

TEST(PanelControllerTest, HeightsFollowTheSelectorThePresetAndARefreshedCatalogue) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    app.invoke("panel_mount");
    ASSERT_EQ(app.status(), "stageIntro");

    app.dispatch({{"type", "openCourseSelect"}});
    app.dispatch({{"type", "selectBook"}, {"number", 1}});  // three lessons
    EXPECT_EQ(app.frame()["focus"], "search");
    EXPECT_EQ(app.heights().back(), 60 + 18 + 3 * 36);

    // A catalogue of ten lessons in one book: the list is capped at 8 rows.
    Json courses = Json::array();
    for (int i = 1; i <= 10; ++i) {
        courses.push_back({{"level", "beginner"},
                           {"sublevel", "9-" + std::to_string(i)},
                           {"title", "初级 · 第" + std::to_string(i) + "课"},
                           {"unlocked", true},
                           {"source", "remote"}});
    }
    ASSERT_TRUE(app.tap.emitEvent("courses-refreshed", std::nullopt, {{"courses", courses}}).ok());
    EXPECT_EQ(app.frame()["toast"], panel_text::kCoursesRefreshed);
    app.dispatch({{"type", "key"}, {"key", "Escape"}});
    app.dispatch({{"type", "openCourseSelect"}});
    app.dispatch({{"type", "selectBook"}, {"number", 1}});
    ASSERT_EQ(app.frame()["state"]["courses"].size(), 10u);
    EXPECT_EQ(app.heights().back(), 366);

    // A new preset: its dimensions, and the height asked again even when it
    // did not change.
    const std::size_t before = app.heights().size();
    ASSERT_TRUE(app.tap.emitEvent("panel-size-changed", std::string(kPanelWindow), "large").ok());
    EXPECT_EQ(app.frame()["panelSize"]["name"], "large");
    EXPECT_EQ(app.heights().back(), 72 + 18 + 8 * 40);
    ASSERT_TRUE(app.tap.emitEvent("panel-size-changed", std::string(kPanelWindow), "large").ok());
    EXPECT_EQ(app.heights().size(), before + 2);
    ASSERT_TRUE(app.tap.emitEvent("panel-size-changed", std::string(kPanelWindow), "huge").ok());
    EXPECT_EQ(app.frame()["panelSize"]["name"], "comfortable");
}

// The course list closed as the panel hid: the height it asked for then may
// never have reached the window, so every show asks for the height again,
// whatever the panel was doing while hidden.
TEST(PanelControllerTest, EveryShowAsksForTheHeightAgain) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    app.invoke("panel_mount");
    ASSERT_EQ(app.status(), "stageIntro");
    struct Case {
        const char* name;
        std::vector<Json> whileHidden;
        int height;
    };
    const Case cases[] = {
        {"the list closed while hidden",
         {{{"type", "key"}, {"key", "Escape"}}, {{"type", "key"}, {"key", "Escape"}}},
         60},
        {"nothing done while hidden", {}, 60},
        {"the list opened while hidden",
         {{{"type", "openCourseSelect"}}, {{"type", "selectBook"}, {"number", 1}}},
         60 + 18 + 3 * 36},
    };
    app.dispatch({{"type", "openCourseSelect"}});
    app.dispatch({{"type", "selectBook"}, {"number", 1}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(app.invoke("hide_panel").isOk());
        for (const Json& action : c.whileHidden) {
            app.dispatch(action);
        }
        const std::size_t before = app.heights().size();
        ASSERT_TRUE(app.invoke("open_panel").isOk());
        ASSERT_EQ(app.heights().size(), before + 1);
        EXPECT_EQ(app.heights().back(), c.height);
    }
}

TEST(PanelControllerTest, EscapeHidesAndStopsAudioAndMovesAreSavedOnceSettled) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    app.invoke("panel_mount");
    ASSERT_TRUE(app.shell.window(kPanelWindow).visible);

    app.hostCalls.clear();
    const int stops = app.player.stopCount();
    ASSERT_TRUE(app.invoke("panel_hide").isOk());
    EXPECT_FALSE(app.shell.window(kPanelWindow).visible);
    EXPECT_GT(app.player.stopCount(), stops);
    auto names = app.callNames();
    ASSERT_GE(names.size(), 2u);
    EXPECT_EQ(names[0], "stop_system_speech");
    EXPECT_EQ(names[1], "hide_panel");
    EXPECT_EQ(app.status(), "stageIntro");  // the session keeps its place

    app.hostCalls.clear();
    for (int x : {10, 20, 30}) {
        ASSERT_TRUE(app.invoke("panel_moved", {{"x", x}, {"y", 400}}).isOk());
        app.advance(kMoveSaveDelay - 1);
    }
    EXPECT_TRUE(app.hostCalls.empty());
    app.advance(1);
    ASSERT_EQ(app.hostCalls.size(), 1u);
    EXPECT_EQ(app.hostCalls[0].first, "save_panel_position");
    EXPECT_EQ(app.hostCalls[0].second, (Json{{"x", 30}, {"y", 400}}));

    // Unusable arguments are answered with an error and change nothing.
    const std::pair<const char*, Json> bad[] = {
        {"panel_moved", {{"x", "10"}, {"y", 1}}},
        {"panel_moved", {{"x", 1.5}, {"y", 1}}},
        {"panel_set_online", {{"online", "yes"}}},
        {"panel_dispatch", Json::object()},
        {"panel_dispatch", {{"action", {{"type", "fly"}}}}},
    };
    for (const auto& [name, args] : bad) {
        SCOPED_TRACE(std::string(name) + " " + args.dump());
        EXPECT_FALSE(app.invoke(name, args).isOk());
    }
    EXPECT_EQ(app.status(), "stageIntro");
}

// The frame tells the page which playback is on, so its wave moves only
// then: each start gets a new number, a stop (hiding the panel) or a
// playback that would not start gives 0.
TEST(PanelControllerTest, TheFrameNumbersThePlaybackOnUntilItStops) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    app.invoke("panel_mount");
    EXPECT_EQ(app.frame()["voice"], 0);
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");
    EXPECT_EQ(app.frame()["voice"], 0);

    app.dispatch({{"type", "key"}, {"key", "2"}, {"meta", true}});
    ASSERT_EQ(app.player.played().size(), 1u);
    EXPECT_EQ(app.frame()["voice"], 1);
    app.dispatch({{"type", "key"}, {"key", "2"}, {"meta", true}});
    EXPECT_EQ(app.frame()["voice"], 2);

    ASSERT_TRUE(app.invoke("panel_hide").isOk());
    EXPECT_EQ(app.frame()["voice"], 0);

    app.dispatch({{"type", "key"}, {"key", "2"}, {"meta", true}});
    EXPECT_EQ(app.frame()["voice"], 3);
    app.player.setRefusing(true);
    app.dispatch({{"type", "key"}, {"key", "2"}, {"meta", true}});
    EXPECT_EQ(app.frame()["voice"], 0);
}

TEST(PanelControllerTest, OfflineDictationSkipsWhatAPlaybackFoundUncached) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    app.invoke("panel_mount");
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");
    // ⌘2 plays the first sentence while copying: it is downloaded and cached.
    app.dispatch({{"type", "key"}, {"key", "2"}, {"meta", true}});
    ASSERT_EQ(app.player.played().size(), 1u);
    EXPECT_EQ(testing::countRows(app.wiring->store(), "audio_cache"), 1);

    ASSERT_TRUE(app.invoke("panel_set_online", {{"online", false}}).isOk());
    const std::vector<std::string> texts =
        testing::lessonTexts(app.wiring->service(), "beginner", "1-1");
    for (int step = 0; step < 100 && app.frame()["state"].value("stage", "") == "copy"; ++step) {
        const Json state = app.frame()["state"];
        if (state["status"] == "answering") {
            app.dispatch({{"type", "input"}, {"value", texts.at(state["sentenceIndex"])}});
            if (app.status() == "answering") {
                app.dispatch({{"type", "submit"}});
            }
        } else {
            app.advance(kStageResultDelay + kSentenceResultDelay);
        }
    }
    while (app.status() == "stageIntro" || app.status() == "stageResult") {
        if (app.status() == "stageIntro") {
            app.dispatch({{"type", "key"}, {"key", "1"}});
        } else {
            app.advance(kStageResultDelay);
        }
    }
    // Dictation offline: only the cached first sentence is asked for; the
    // others were skipped with the session's notice.
    EXPECT_EQ(app.frame()["state"]["stage"], "dictation");
    EXPECT_EQ(app.frame()["state"]["sentenceIndex"], 0);
    app.dispatch({{"type", "input"}, {"value", texts.at(0)}});
    if (app.status() == "answering") {
        app.dispatch({{"type", "submit"}});
    }
    app.advance(kSentenceResultDelay);
    const std::vector<std::string> toasts = app.toasts();
    EXPECT_NE(std::find(toasts.begin(), toasts.end(), "离线且音频未缓存，已跳过本句"),
              toasts.end());
    EXPECT_NE(app.frame()["state"]["stage"], "dictation");
}

// What goes wrong on the way to a sentence or a lesson shows its own toast:
// a player that refuses the recording, a lesson the service will not give,
// a key file that cannot be read.
TEST(PanelControllerTest, FailuresOnTheWayShowTheirToasts) {
    enum class Trouble { PlayerRefuses, LessonUnavailable, KeyUnreadable };
    struct Case {
        const char* name;
        Trouble trouble;
        const char* toast;
    };
    const Case cases[] = {
        {"player refuses", Trouble::PlayerRefuses, panel_text::kAudioUnavailable},
        {"lesson unavailable", Trouble::LessonUnavailable, panel_text::kLessonLoadFailed},
        {"key unreadable", Trouble::KeyUnreadable, panel_text::kKeyReadError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DevServiceProcess service({"--control"});
        TempDir dir;
        PanelApp app(dir.path(), service.baseUrl());
        app.saveKey(kDemoKey);
        if (c.trouble == Trouble::LessonUnavailable) {
            // The catalogue comes, the first lesson does not.
            ASSERT_TRUE(testing::addServiceFault(
                service.baseUrl(), R"({"path":"/api/v1/app/content/*","status":503})"));
        }
        ASSERT_TRUE(app.invoke("panel_mount").isOk());
        switch (c.trouble) {
            case Trouble::PlayerRefuses:
                ASSERT_EQ(app.status(), "stageIntro");
                app.player.setRefusing(true);
                app.dispatch({{"type", "key"}, {"key", "1"}});
                ASSERT_EQ(app.status(), "answering");
                // ⌘2 plays the sentence: downloaded, then refused by the player.
                app.dispatch({{"type", "key"}, {"key", "2"}, {"meta", true}});
                EXPECT_EQ(testing::countRows(app.wiring->store(), "audio_cache"), 1);
                break;
            case Trouble::LessonUnavailable:
                EXPECT_NE(app.status(), "stageIntro");
                EXPECT_FALSE(app.frame()["coursesFailed"].get<bool>());
                break;
            case Trouble::KeyUnreadable: {
                ASSERT_EQ(app.status(), "stageIntro");
                // The key file is a folder now: reading it fails.
                const fs::path key = dir.path() / "config" / "org.praxilune.desktop" / "api-key";
                fs::remove(key);
                fs::create_directory(key);
                ASSERT_TRUE(app.invoke("panel_retry").isOk());
                EXPECT_EQ(app.frame()["failureReason"], "read-error");
                EXPECT_TRUE(app.frame()["coursesFailed"].get<bool>());
                break;
            }
        }
        const std::vector<std::string> toasts = app.toasts();
        EXPECT_NE(std::find(toasts.begin(), toasts.end(), c.toast), toasts.end())
            << (toasts.empty() ? "no toast" : toasts.back());
    }
}

// A cached catalogue older than 12 hours still starts the panel at once,
// and a fresh one is fetched behind it.
TEST(PanelControllerTest, AStaleCatalogueIsUsedAndFetchedAgain) {
    DevServiceProcess service({"--control"});
    TempDir dir;
    {
        PanelApp first(dir.path(), service.baseUrl());
        first.saveKey(kDemoKey);
        ASSERT_TRUE(first.invoke("panel_mount").isOk());
        ASSERT_EQ(first.status(), "stageIntro");
    }
    PanelApp app(dir.path(), service.baseUrl());
    app.clock.advance(13LL * 60 * 60 * 1000);
    const int before = testing::countServiceRequests(service.baseUrl(), "/api/v1/app/courses");
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    EXPECT_EQ(app.status(), "stageIntro");
    EXPECT_EQ(testing::countServiceRequests(service.baseUrl(), "/api/v1/app/courses"), before + 1);
    EXPECT_FALSE(app.frame()["coursesFailed"].get<bool>());
}

// A custom book practised by ear: the system voice that cannot start shows
// its toast, and the lesson's result is kept in the custom course tables
// (never queued for the service).
TEST(PanelControllerTest, ACustomLessonSpeaksThroughTheHostAndKeepsItsResult) {
    TempDir dir;
    PanelApp app(dir.path(), deadBase());
    app.env["PRAXILUNE_SPEECH_PROGRAM"] = (dir.path() / "no-such-voice").string();
    // A key is stored, but the service is gone: the catalogue is the book.
    app.saveKey(kUnknownKey);
    testing::importCustomBook(app.wiring->store(), {"Hello there."});
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    ASSERT_EQ(app.status(), "stageIntro") << app.frame().dump();
    app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "dictation"}}}});
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering") << app.frame().dump();
    ASSERT_EQ(app.frame()["state"]["stage"], "dictation");

    auto names = app.callNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "speak_text"), names.end());
    EXPECT_EQ(app.frame()["toast"], panel_text::kSpeechUnavailable);
    EXPECT_EQ(app.frame()["voice"], 0);
    EXPECT_TRUE(app.player.played().empty());

    app.dispatch({{"type", "input"}, {"value", "Hello there."}});
    if (app.status() == "answering") {
        app.dispatch({{"type", "submit"}});
    }
    for (int step = 0; step < 5 && app.status() != "levelResult"; ++step) {
        app.advance(kSentenceResultDelay + kStageResultDelay);
    }
    EXPECT_EQ(testing::countRows(app.wiring->store(), "custom_course_progress"), 1);
    EXPECT_EQ(testing::countRows(app.wiring->store(), "progress_queue"), 0);
    const std::vector<std::string> toasts = app.toasts();
    EXPECT_EQ(std::find(toasts.begin(), toasts.end(), panel_text::kProgressNotSaved), toasts.end());

    // Practised offline from a custom book, the sentence is recorded all
    // the same, as the book's.
    auto rows =
        PracticeRecord(app.wiring->store().database()).attempts(profileIdOfKey(kUnknownKey));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].source, LessonSource::Custom);
    EXPECT_TRUE(isLocalLevel(rows[0].level));
    EXPECT_EQ(rows[0].stage, Stage::Dictation);
    EXPECT_EQ(rows[0].sentenceText, "Hello there.");
    EXPECT_EQ(rows[0].outcome, AttemptOutcome::Correct);
}

TEST(PanelControllerTest, EveryFinishedSentenceIsRecordedWithTheClocksStartAndEnd) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    ASSERT_EQ(app.status(), "stageIntro");
    const std::vector<std::string> texts =
        testing::lessonTexts(app.wiring->service(), "beginner", "1-1");
    ASSERT_GE(texts.size(), 2u);
    app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "copy"}}}});
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");

    struct Times {
        std::optional<Millis> start;
        Millis end;
    };
    std::vector<Times> expected;
    std::vector<double> wpms;
    EXPECT_EQ(app.frame()["attemptFigures"], Json(nullptr));
    for (std::size_t i = 0; i + 1 < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        app.advance(700);  // reading the sentence is not typing it
        const Millis start = app.clock.nowMs();
        app.dispatch({{"type", "input"}, {"value", texts[i].substr(0, 3)}});
        app.advance(2000 + 100 * static_cast<Millis>(i));
        app.dispatch({{"type", "input"}, {"value", texts[i].substr(0, 2)}});  // a deletion
        app.advance(500);
        app.dispatch({{"type", "input"}, {"value", texts[i]}});
        ASSERT_EQ(app.frame()["state"]["sentenceIndex"], i + 1);
        expected.push_back({start, app.clock.nowMs()});
        // The bar shows the sentence just finished: (length ÷ 5) words over
        // the minutes from the first input, and no wrong keystroke.
        const double minutes = static_cast<double>(app.clock.nowMs() - start) / 60000.0;
        wpms.push_back(static_cast<double>(texts[i].size()) / 5.0 / minutes);
        EXPECT_EQ(app.frame()["attemptFigures"], Json({{"wpm", std::lround(wpms.back())},
                                                       {"accuracyPercent", 100},
                                                       {"stageMedianWpm", nullptr}}));
    }
    // The last one: one letter, then skipped two seconds later.
    app.advance(900);
    const Millis skipStart = app.clock.nowMs();
    app.dispatch({{"type", "input"}, {"value", texts.back().substr(0, 1)}});
    app.advance(2000);
    app.dispatch({{"type", "key"}, {"key", "1"}, {"meta", true}});
    expected.push_back({skipStart, app.clock.nowMs()});
    ASSERT_EQ(app.status(), "stageResult");
    // The skip is no finished sentence: the bar keeps the last finished
    // sentence's figures (not a letter's burst of speed), and the stage's
    // median speed is the middle of the finished sentences' speeds (the
    // mean of the two middle ones for an even count).
    const double lastFinished = wpms.back();
    std::sort(wpms.begin(), wpms.end());
    const std::size_t n = wpms.size();
    const double median = n % 2 == 1 ? wpms[n / 2] : (wpms[n / 2 - 1] + wpms[n / 2]) / 2.0;
    EXPECT_EQ(app.frame()["attemptFigures"], Json({{"wpm", std::lround(lastFinished)},
                                                   {"accuracyPercent", 100},
                                                   {"stageMedianWpm", std::lround(median)}}));
    app.advance(0);

    auto rows = PracticeRecord(app.wiring->store().database()).attempts(profileIdOfKey(kDemoKey));
    ASSERT_EQ(rows.size(), texts.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        const bool skipped = i + 1 == rows.size();
        EXPECT_EQ(rows[i].startedAt, expected[i].start);
        EXPECT_EQ(rows[i].endedAt, expected[i].end);
        EXPECT_EQ(rows[i].sentenceText, texts[i]);
        EXPECT_EQ(rows[i].level, "beginner");
        EXPECT_EQ(rows[i].sublevel, "1-1");
        EXPECT_EQ(rows[i].stage, Stage::Copy);
        EXPECT_EQ(rows[i].source, LessonSource::Service);
        EXPECT_EQ(rows[i].keystrokes, skipped ? 1 : 2);
        EXPECT_EQ(rows[i].wrongKeystrokes, 0);
        EXPECT_EQ(rows[i].outcome, skipped ? AttemptOutcome::Skipped : AttemptOutcome::Correct);
    }
    // The copy stage shows the sentence: its skip makes no review card.
    EXPECT_TRUE(ReviewCards(app.wiring->store().database()).all(profileIdOfKey(kDemoKey)).empty());
}

TEST(PanelControllerTest, AMissInDictationMakesAReviewCardDueAtOnceWithItsTranslation) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    const std::vector<std::string> texts =
        testing::lessonTexts(app.wiring->service(), "beginner", "1-1");
    ASSERT_GE(texts.size(), 3u);
    app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "dictation"}}}});
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");

    app.advance(1000);
    app.dispatch({{"type", "input"}, {"value", "Not the sentence"}});
    app.dispatch({{"type", "submit"}});
    ASSERT_EQ(app.status(), "sentenceResult");
    const Millis wrongAt = app.clock.nowMs();
    app.advance(kSentenceResultDelay);
    app.dispatch({{"type", "key"}, {"key", "Enter"}});  // the miss waits for the learner
    ASSERT_EQ(app.frame()["state"]["sentenceIndex"], 1);
    app.advance(3000);
    app.dispatch({{"type", "key"}, {"key", "1"}, {"meta", true}});  // skipped
    const Millis skippedAt = app.clock.nowMs();
    ASSERT_EQ(app.status(), "answering");
    app.dispatch({{"type", "input"}, {"value", texts[2]}});  // right: no card
    app.advance(0);

    auto cards = ReviewCards(app.wiring->store().database()).all(profileIdOfKey(kDemoKey));
    ASSERT_EQ(cards.size(), 2u);
    const Millis due[] = {wrongAt, skippedAt};
    for (std::size_t i = 0; i < cards.size(); ++i) {
        SCOPED_TRACE(i);
        const ReviewCard& c = cards[i];
        EXPECT_EQ(c.sentence.text, texts[i]);
        EXPECT_EQ(c.sentence.level, "beginner");
        EXPECT_EQ(c.sentence.sublevel, "1-1");
        EXPECT_EQ(c.sentence.source, LessonSource::Service);
        EXPECT_FALSE(c.sentence.translation.empty());  // the demo sentences carry their Chinese
        EXPECT_FALSE(c.sentence.audioUrl.empty());
        EXPECT_EQ(c.memory.state, review::CardState::New);
        EXPECT_EQ(c.memory.due, due[i]);
        EXPECT_EQ(c.memory.reps, 0);
    }
}

// Command 4, the bar's review-card key.
const Json kMarkKey = {{"type", "key"}, {"key", kReviewMarkKey}, {"meta", true}};

// The profile's card, when it has one (and never more than one).
std::optional<ReviewCard> onlyCard(LocalStore& store, const std::string& profile) {
    std::vector<ReviewCard> cards = ReviewCards(store.database()).all(profile);
    EXPECT_LE(cards.size(), 1u);
    return cards.empty() ? std::nullopt : std::optional<ReviewCard>(cards.front());
}

TEST(PanelControllerTest, TheMarkKeyAddsAndRemovesTheSentenceOnScreenInEveryStage) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    ASSERT_EQ(app.status(), "stageIntro");
    LocalStore& store = app.wiring->store();
    const std::string profile = profileIdOfKey(kDemoKey);

    // Off a sentence the key does nothing at all.
    app.dispatch(kMarkKey);
    EXPECT_EQ(app.status(), "stageIntro");
    EXPECT_TRUE(app.frame()["reviewMarked"].is_null());
    EXPECT_FALSE(onlyCard(store, profile));

    for (const char* stage : {"copy", "dictation", "cloze"}) {
        SCOPED_TRACE(stage);
        app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", stage}}}});
        app.dispatch({{"type", "key"}, {"key", "1"}});
        ASSERT_EQ(app.status(), "answering") << app.frame().dump();
        ASSERT_EQ(app.frame()["state"]["stage"], stage);
        // The lesson on screen (the demo moves on after each pass).
        const std::string level = app.frame()["state"]["lesson"]["level"];
        const std::string sublevel = app.frame()["state"]["lesson"]["sublevel"];
        ServiceAnswer<Lesson> lesson = app.wiring->service().loadLessonContent(level, sublevel);
        ASSERT_TRUE(lesson && lesson->sentences.size() >= 2);
        const Sentence& first = lesson->sentences[0];
        EXPECT_EQ(app.frame()["reviewMarked"], false);

        app.advance(4000);
        const Millis pressedAt = app.clock.nowMs();
        app.dispatch(kMarkKey);
        EXPECT_EQ(app.status(), "answering");  // the answer goes on
        EXPECT_EQ(app.frame()["reviewMarked"], true);
        EXPECT_EQ(app.frame()["toast"], review_mark_text::kAdded);
        std::optional<ReviewCard> card = onlyCard(store, profile);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->sentence.level, level);
        EXPECT_EQ(card->sentence.sublevel, sublevel);
        EXPECT_EQ(card->sentence.sentenceId, first.id);
        EXPECT_EQ(card->sentence.text, first.text);
        EXPECT_EQ(card->sentence.ttsText, first.ttsText.value_or(""));
        EXPECT_EQ(card->sentence.audioUrl, first.audioUrl.value_or(""));
        EXPECT_FALSE(card->sentence.audioUrl.empty());
        EXPECT_EQ(card->sentence.translation, translationOf(first).value_or("?"));
        EXPECT_EQ(card->sentence.source, LessonSource::Service);
        EXPECT_EQ(card->memory.state, review::CardState::New);
        EXPECT_EQ(card->memory.due, pressedAt);
        EXPECT_EQ(card->createdAt, pressedAt);

        // Reviewed once, then taken off: the card goes with its log.
        ASSERT_TRUE(ReviewCards(store.database())
                        .recordReview(profile, card->cardId, review::Rating::Good,
                                      app.clock.nowMs(), review::Scheduler()));
        ASSERT_EQ(testing::countRows(store, "review_log"), 1);
        app.advance(kToastDuration);
        app.dispatch(kMarkKey);
        EXPECT_EQ(app.frame()["reviewMarked"], false);
        EXPECT_EQ(app.frame()["toast"], review_mark_text::kRemoved);
        EXPECT_FALSE(onlyCard(store, profile));
        EXPECT_EQ(testing::countRows(store, "review_log"), 0);

        // Marked again and skipped (in dictation and cloze a miss, which
        // finds the card made), the next sentence starts unmarked.
        app.dispatch(kMarkKey);
        app.dispatch({{"type", "key"}, {"key", "1"}, {"meta", true}});
        ASSERT_EQ(app.status(), "answering");
        ASSERT_EQ(app.frame()["state"]["sentenceIndex"], 1);
        EXPECT_EQ(app.frame()["reviewMarked"], false);
        app.dispatch({{"type", "key"}, {"key", "3"}, {"meta", true}});  // ends the stage
        EXPECT_TRUE(app.frame()["reviewMarked"].is_null());
        card = onlyCard(store, profile);
        ASSERT_TRUE(card);
        EXPECT_EQ(card->sentence.sentenceId, first.id);
        for (int step = 0; step < 5 && app.status() != "stageIntro"; ++step) {
            app.advance(kStageResultDelay + kLevelResultDelay);
            if (app.status() == "levelResult") {
                app.dispatch({{"type", "key"}, {"key", "1"}});  // the same lesson again
            }
        }
        ASSERT_EQ(app.status(), "stageIntro") << app.frame().dump();
        ReviewCards(store.database()).removeLevel(level);
    }
}

TEST(PanelControllerTest, AMissShowsItsCardAtOnceAndTheKeyTakesItOffUnderTheAnswer) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "dictation"}}}});
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");
    EXPECT_EQ(app.frame()["reviewMarked"], false);

    app.dispatch({{"type", "input"}, {"value", "Not the sentence"}});
    app.dispatch({{"type", "submit"}});
    ASSERT_EQ(app.status(), "sentenceResult");
    EXPECT_EQ(app.frame()["reviewMarked"], true);  // the miss made it a card
    LocalStore& store = app.wiring->store();
    const std::string profile = profileIdOfKey(kDemoKey);
    ASSERT_EQ(ReviewCards(store.database()).all(profile).size(), 1u);

    app.dispatch(kMarkKey);
    EXPECT_EQ(app.status(), "sentenceResult");
    EXPECT_EQ(app.frame()["reviewMarked"], false);
    EXPECT_EQ(app.frame()["toast"], review_mark_text::kRemoved);
    EXPECT_TRUE(ReviewCards(store.database()).all(profile).empty());
}

TEST(PanelControllerTest, QuickPressesRunInTurnAndTheFlagWaitsForItsLookUp) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "copy"}}}});
    LocalStore& store = app.wiring->store();
    const std::string profile = profileIdOfKey(kDemoKey);

    // While the store is slow, the bar does not guess the flag.
    app.loop.holding = true;
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");
    EXPECT_TRUE(app.frame()["reviewMarked"].is_null());
    // Three presses before the store answers: they run one after another,
    // so the sentence ends up a card.
    app.dispatch(kMarkKey);
    app.dispatch(kMarkKey);
    app.dispatch(kMarkKey);
    EXPECT_TRUE(ReviewCards(store.database()).all(profile).empty());
    for (int i = 0; i < 10 && app.loop.heldCount() > 0; ++i) {
        app.loop.release();
    }
    app.loop.holding = false;
    EXPECT_EQ(app.frame()["reviewMarked"], true);
    EXPECT_EQ(app.toasts().back(), review_mark_text::kAdded);
    EXPECT_EQ(ReviewCards(store.database()).all(profile).size(), 1u);
}

TEST(PanelControllerTest, TheMarkKeyKeepsACustomSentenceWithItsBookAndTranslation) {
    TempDir dir;
    PanelApp app(dir.path(), deadBase());
    app.saveKey(kUnknownKey);
    testing::importCustomBook(app.wiring->store(), {"Hello there.", "Good night."});
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    ASSERT_EQ(app.status(), "stageIntro") << app.frame().dump();
    app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "copy"}}}});
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");
    app.dispatch({{"type", "input"}, {"value", "Hello there."}});
    ASSERT_EQ(app.frame()["state"]["sentenceIndex"], 1);
    EXPECT_EQ(app.frame()["reviewMarked"], false);

    app.dispatch(kMarkKey);
    EXPECT_EQ(app.frame()["reviewMarked"], true);
    const std::string level = app.frame()["state"]["lesson"]["level"];
    const std::string profile = profileIdOfKey(kUnknownKey);
    std::optional<ReviewCard> card = onlyCard(app.wiring->store(), profile);
    ASSERT_TRUE(card);
    EXPECT_TRUE(isLocalLevel(card->sentence.level));
    EXPECT_EQ(card->sentence.level, level);
    EXPECT_EQ(card->sentence.sublevel, app.frame()["state"]["lesson"]["sublevel"]);
    EXPECT_EQ(card->sentence.sentenceId, "practice-book:s2");
    EXPECT_EQ(card->sentence.text, "Good night.");
    EXPECT_EQ(card->sentence.ttsText, "Good night.");  // a book's sentences are spoken
    EXPECT_EQ(card->sentence.translation, "译文");
    EXPECT_EQ(card->sentence.source, LessonSource::Custom);
    EXPECT_EQ(card->memory.due, app.clock.nowMs());

    app.dispatch(kMarkKey);
    EXPECT_EQ(app.frame()["reviewMarked"], false);
    EXPECT_FALSE(onlyCard(app.wiring->store(), profile));
}

}  // namespace
}  // namespace praxilune

namespace praxilune {
namespace {

// The look at a miss waits for the learner by default and carries its word
// alignment in the frame; the hint shows the sentence's translation and
// the practice record says which attempts had it. A change of the 错误时停留
// preference in the 偏好 tab reaches the bar at once.
TEST(PanelTeachingTest, AMissWaitsForEnterAndTheHintIsOnTheRecord) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    const std::vector<std::string> texts =
        testing::lessonTexts(app.wiring->service(), "beginner", "1-1");
    ASSERT_GE(texts.size(), 4u);
    app.dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "dictation"}}}});
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");
    EXPECT_EQ(app.frame()["hint"], nullptr);

    app.dispatch({{"type", "key"}, {"key", "6"}, {"meta", true}});
    const Json hint = app.frame()["hint"];
    ASSERT_TRUE(hint.is_object());
    EXPECT_EQ(hint["missing"], false);
    EXPECT_FALSE(hint["text"].get<std::string>().empty());  // the demo sentence's Chinese

    // A wrong answer: the first word kept, one dropped, the rest left out.
    const std::string first = texts[0].substr(0, texts[0].find(' '));
    app.advance(1000);
    app.dispatch({{"type", "input"}, {"value", first}});
    app.dispatch({{"type", "submit"}});
    ASSERT_EQ(app.status(), "sentenceResult");
    Json miss = app.frame()["miss"];
    ASSERT_TRUE(miss.is_object()) << app.frame().dump();
    EXPECT_EQ(miss["stays"], true);
    EXPECT_EQ(miss["words"][0]["fit"], "same");
    EXPECT_EQ(miss["missingWords"].get<int>() + 1, static_cast<int>(miss["words"].size()));
    // It stays however long the learner looks, until Enter.
    app.advance(10 * kSentenceResultDelay);
    ASSERT_EQ(app.status(), "sentenceResult");
    app.dispatch({{"type", "key"}, {"key", "Enter"}});
    ASSERT_EQ(app.status(), "answering");
    EXPECT_EQ(app.frame()["state"]["sentenceIndex"], 1);
    EXPECT_EQ(app.frame()["miss"], nullptr);
    EXPECT_EQ(app.frame()["hint"], nullptr);  // the next sentence starts without it

    // Turned off in the 偏好 tab: the next miss goes on by itself.
    RouterPageChannel channel(app.router, app.tap);
    BarPreference preference(app.loop, app.clock, app.wiring->store().database(), channel);
    std::optional<Reply> answer;
    preference.handleMessage("set_bar_preferences", {{"stayOnMiss", false}},
                             Responder([&answer](Reply reply) { answer = std::move(reply); }));
    app.advance(0);
    ASSERT_TRUE(answer && answer->isOk());
    EXPECT_EQ(*answer->ok, Json::parse(R"({"stayOnMiss":false,"translationInCopy":false,)"
                                       R"("playbackRate":1.0,"playsOnArrival":1})"));
    app.dispatch({{"type", "input"}, {"value", "nothing like it"}});
    app.dispatch({{"type", "submit"}});
    ASSERT_EQ(app.status(), "sentenceResult");
    EXPECT_EQ(app.frame()["miss"]["stays"], false);
    app.advance(kSentenceResultDelay);
    ASSERT_EQ(app.status(), "answering");
    app.dispatch({{"type", "input"}, {"value", texts[2]}});
    app.advance(0);

    // The record: the hinted miss, the other miss, the right answer.
    EXPECT_EQ(testing::queryNumber(app.wiring->store(),
                                   "select count(*) from practice_attempts where hinted = 1 and "
                                   "outcome = 'wrong' and sentence_text = '" +
                                       texts[0] + "'"),
              1);
    EXPECT_EQ(testing::queryNumber(app.wiring->store(),
                                   "select count(*) from practice_attempts where hinted = 0"),
              2);
    // A later start reads the stored preference.
    EXPECT_EQ(loadBarPreferences(app.wiring->store().database()), (BarPreferences{false, false}));
}

// A sentence on several lines makes the bar taller: the window follows by
// what the page says, within three list rows, only while a sentence is on
// screen, and goes back when it leaves.
TEST(PanelTeachingTest, TheWindowGrowsWithTheBarWithinItsBound) {
    DevServiceProcess service({});
    TempDir dir;
    PanelApp app(dir.path(), service.baseUrl());
    app.saveKey(kDemoKey);
    ASSERT_TRUE(app.invoke("panel_mount").isOk());
    ASSERT_EQ(app.status(), "stageIntro");
    // On the stage intro the bar has nothing to grow for.
    ASSERT_TRUE(app.invoke("panel_bar_extra", {{"extra", 30}}).isOk());
    EXPECT_EQ(app.heights().back(), 60);
    app.dispatch({{"type", "key"}, {"key", "1"}});
    ASSERT_EQ(app.status(), "answering");
    struct Case {
        const char* name;
        int extra;
        int height;
    };
    const Case cases[] = {
        {"a second line", 26, 60 + 26},
        {"within the bound", 108, 60 + 108},
        {"beyond it", 500, 60 + 108},
        {"back to one line", 0, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(app.invoke("panel_bar_extra", {{"extra", c.extra}}).isOk());
        EXPECT_EQ(app.heights().back(), c.height);
        const Json& call = app.hostCalls.back().second;
        EXPECT_EQ(call["expanded"], c.extra > 0);  // grows downwards, kept on the screen
    }
    ASSERT_TRUE(app.invoke("panel_bar_extra", {{"extra", 40}}).isOk());
    EXPECT_EQ(app.heights().back(), 100);
    // A larger preset bounds it by its own rows; leaving the sentence ends it.
    ASSERT_TRUE(app.tap.emitEvent("panel-size-changed", std::string(kPanelWindow), "large").ok());
    EXPECT_EQ(app.heights().back(), 72 + 40);
    app.dispatch({{"type", "key"}, {"key", "3"}, {"meta", true}});
    ASSERT_NE(app.status(), "answering");
    EXPECT_EQ(app.heights().back(), 72);
    // Unusable sizes change nothing.
    for (const Json& bad :
         {Json{{"extra", -1}}, Json{{"extra", 1.5}}, Json{{"extra", "10"}}, Json::object()}) {
        SCOPED_TRACE(bad.dump());
        const Reply reply = app.invoke("panel_bar_extra", bad);
        EXPECT_FALSE(reply.isOk());
        EXPECT_EQ(reply.error, kBadBarExtra);
    }
}

}  // namespace
}  // namespace praxilune

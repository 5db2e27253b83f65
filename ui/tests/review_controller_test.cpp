// Review in the bar end to end: misses in dictation make cards, the stage
// intro offers them ("5 复习 {N}"), a run asks them from the Chinese (a
// custom course's "chinese" column) or by ear (a service lesson without
// translations), and each review is written with the due time FSRS gives.
// Real host on the in-memory shell, real SQLite file, the development
// service on loopback with content of the test's own, a virtual clock and
// interval fuzz off.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "controller_test_support.hpp"
#include "panel_app.hpp"
#include "praxilune/engine/review_run.hpp"
#include "praxilune/review/fsrs.hpp"
#include "praxilune/store/review_cards.hpp"
#include "praxilune/ui/settings_wiring.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;
using devservice::DevServiceProcess;
using testing::kDemoKey;
using testing::PanelApp;
using testing::TempDir;

constexpr Millis kMinute = 60'000;
constexpr Millis kDay = 86'400'000;

// A service lesson whose sentences have no translation, so a review asks
// them by ear; each has a recording (a short WAV file).
fs::path writeContent(const fs::path& root) {
    const fs::path content = root / "content";
    fs::create_directories(content / "audio");
    std::ofstream(content / "catalogue.json") << R"({"books": [{"level": "beginner",
        "title": "听写", "lessons": [{"sublevel": "1-1", "title": "问候",
        "sentences": [{"text": "Good night."}, {"text": "See you."}]}]}]})";
    for (const char* id : {"beginner-1-1-1", "beginner-1-1-2"}) {
        std::ofstream wav(content / "audio" / (std::string(id) + ".wav"), std::ios::binary);
        const unsigned char header[44] = {'R', 'I', 'F',  'F',  44,  0,   0,    0,    'W', 'A', 'V',
                                          'E', 'f', 'm',  't',  ' ', 16,  0,    0,    0,   1,   0,
                                          1,   0,   0x40, 0x1f, 0,   0,   0x40, 0x1f, 0,   0,   1,
                                          0,   8,   0,    'd',  'a', 't', 'a',  8,    0,   0,   0};
        wav.write(reinterpret_cast<const char*>(header), sizeof header);
        wav.write("\x80\x80\x80\x80\x80\x80\x80\x80", 8);
    }
    return content;
}

class ReviewFlow : public ::testing::Test {
  protected:
    ReviewFlow() : service_({"--content", writeContent(dir_.path()).string(), "--key", kDemoKey}) {
        setenv("PRAXILUNE_REVIEW_FUZZ", "0", 1);
    }
    ~ReviewFlow() override { unsetenv("PRAXILUNE_REVIEW_FUZZ"); }

    void press(const std::string& key, bool meta = false) {
        Json action{{"type", "key"}, {"key", key}};
        if (meta) {
            action["meta"] = true;
        }
        app->dispatch(action);
    }
    void type(const std::string& text) { app->dispatch({{"type", "input"}, {"value", text}}); }
    // Types `text` a character more at a time, as keys do (ASCII).
    void typeOut(const std::string& text) {
        for (std::size_t n = 1; n <= text.size(); ++n) {
            type(text.substr(0, n));
        }
    }
    Json review() const { return app->frame()["review"]; }
    // The stage intro's review item, "" when absent.
    std::string reviewItem() const {
        const Json frame = app->frame();
        for (const Json& item : frame["state"]["menu"]) {
            if (item["number"] == kReviewMenuNumber) {
                EXPECT_EQ(item["action"], "review");
                return item["label"].get<std::string>();
            }
        }
        return "";
    }
    std::vector<ReviewCard> cards() {
        return ReviewCards(app->wiring->store().database()).all(profileIdOfKey(kDemoKey));
    }
    const ReviewCard& cardOf(const std::vector<ReviewCard>& all, const std::string& text) {
        for (const ReviewCard& c : all) {
            if (c.sentence.text == text) {
                return c;
            }
        }
        ADD_FAILURE() << "no card for " << text;
        return all.front();
    }
    std::int64_t logRows() { return testing::countRows(app->wiring->store(), "review_log"); }
    // One dictation miss (a wrong answer), then the stage ends with ⌘3 and
    // comes back, repeated, to its intro.
    void missFirstSentence() {
        press("1");
        ASSERT_EQ(app->status(), "answering");
        app->advance(1000);
        type("Nothing like it");
        app->dispatch({{"type", "submit"}});
        ASSERT_EQ(app->status(), "sentenceResult");
        press("Enter");  // the look at the miss waits for the learner
        press("3", true);
        ASSERT_EQ(app->status(), "stageResult");
        app->advance(kStageResultDelay);
        ASSERT_EQ(app->status(), "stageIntro");
    }

    TempDir dir_;
    DevServiceProcess service_;
    std::unique_ptr<PanelApp> app;
};

TEST_F(ReviewFlow, MissesComeBackAsReviewsGradedAndScheduledByTheirTyping) {
    app = std::make_unique<PanelApp>(dir_.path(), service_.baseUrl());
    testing::importCustomBook(app->wiring->store(), {"I like tea.", "It is late."});
    app->saveKey(kDemoKey);
    ASSERT_TRUE(app->invoke("panel_mount").isOk());
    ASSERT_EQ(app->status(), "stageIntro");
    EXPECT_EQ(reviewItem(), "");  // nothing due: the item is absent
    app->dispatch({{"type", "setConfig"},
                   {"config", {{"stageFilter", "dictation"}, {"rangeMode", "stageRepeat"}}}});

    // A miss in the service lesson, then one in the custom course.
    missFirstSentence();
    app->dispatch({{"type", "openCourseSelect"}});
    int book = 0;
    const Json books = app->frame()["state"]["books"];
    for (const Json& b : books) {
        book = b["title"] == "练习册" ? b["number"].get<int>() : book;
    }
    ASSERT_NE(book, 0);
    app->dispatch({{"type", "selectBook"}, {"number", book}});
    app->dispatch({{"type", "selectCourse"}, {"number", 1}});
    ASSERT_EQ(app->status(), "stageIntro");
    app->advance(5000);
    missFirstSentence();
    ASSERT_EQ(cards().size(), 2u);

    // Both are due: the stage intro offers them, the specified items kept.
    app->advance(30'000);
    const Json menu = app->frame()["state"]["menu"];
    ASSERT_EQ(menu.size(), 5u);
    EXPECT_EQ(menu[0]["label"], "开始");
    EXPECT_EQ(menu[3]["label"], "设置");
    EXPECT_EQ(reviewItem(), "复习 2");

    // The run: oldest due first, so the service sentence by ear.
    const std::size_t played = app->player.played().size();
    press("5");
    ASSERT_TRUE(review().is_object());
    EXPECT_EQ(review()["badge"], "复");
    EXPECT_EQ(review()["mode"], "dictation");
    EXPECT_EQ(review()["modeLabel"], "听写");
    EXPECT_EQ(review()["position"], 1);
    EXPECT_EQ(review()["total"], 2);
    EXPECT_EQ(review()["prompt"], "");
    EXPECT_EQ(app->frame()["focus"], "answer");
    EXPECT_EQ(app->player.played().size(), played + 1);  // the recording
    EXPECT_EQ(reviewItem(), "");

    app->advance(2000);
    typeOut("Good night.");
    const Millis firstAt = app->clock.nowMs();
    EXPECT_EQ(review()["phase"], "result");
    EXPECT_EQ(review()["grade"], "good");
    EXPECT_EQ(review()["gradeLabel"], "记得");
    EXPECT_EQ(review()["comeBack"], "10 分钟后再练");  // the second learning step
    EXPECT_EQ(review()["due"], firstAt + 10 * kMinute);
    EXPECT_TRUE(app->frame()["focus"].is_null());
    // Looking at the result takes time; "2 太简单" makes it an Easy: a new
    // card graduates at once with the interval of its first stability,
    // round(w3 = 8.2956) = 8 days.
    app->advance(4000);
    press("2");
    EXPECT_EQ(review()["grade"], "easy");
    EXPECT_EQ(review()["comeBack"], "8 天后再练");
    EXPECT_EQ(logRows(), 0);  // written when the result is left
    press("Enter");

    // Then the custom sentence from its Chinese, typed with slips: Hard.
    EXPECT_EQ(logRows(), 1);
    EXPECT_EQ(review()["mode"], "translation");
    EXPECT_EQ(review()["modeLabel"], "中译英");
    EXPECT_EQ(review()["prompt"], "译文");
    EXPECT_EQ(review()["position"], 2);
    type("Iq");
    type("I");
    type("I x");
    type("I");
    type("I like tea.");
    const Millis secondAt = app->clock.nowMs();
    EXPECT_EQ(review()["grade"], "hard");
    EXPECT_EQ(review()["comeBack"], "6 分钟后再练");  // Hard keeps a new card on its step
    press("1");
    EXPECT_TRUE(review().is_null());
    EXPECT_EQ(app->status(), "stageIntro");
    EXPECT_EQ(app->toasts().back(), "复习完成：2 句，0 句需再练");
    EXPECT_EQ(reviewItem(), "");
    EXPECT_EQ(logRows(), 2);

    // The store holds what FSRS gives for these histories.
    const review::Scheduler fsrs;  // defaults, fuzz off
    std::vector<ReviewCard> all = cards();
    const ReviewCard& heard = cardOf(all, "Good night.");
    EXPECT_EQ(heard.memory.state, review::CardState::Review);
    EXPECT_EQ(heard.memory.due, firstAt + 8 * kDay);
    EXPECT_EQ(heard.memory.lastReview, std::optional<Millis>(firstAt));
    const review::Card easy =
        fsrs.review(review::newCard(heard.createdAt), firstAt, review::Rating::Easy).card;
    EXPECT_DOUBLE_EQ(heard.memory.stability, easy.stability);
    EXPECT_DOUBLE_EQ(heard.memory.difficulty, easy.difficulty);
    EXPECT_DOUBLE_EQ(heard.memory.stability, 8.2956);
    const ReviewCard& read = cardOf(all, "I like tea.");
    EXPECT_EQ(read.sentence.translation, "译文");
    EXPECT_EQ(read.memory.state, review::CardState::Learning);
    EXPECT_EQ(read.memory.due, secondAt + 6 * kMinute);
    EXPECT_DOUBLE_EQ(read.memory.stability, 1.2931);  // w1

    // Nothing is due now; the once-a-minute reading shows the custom card
    // when it falls due, without a key pressed.
    app->advance(5 * kMinute);
    EXPECT_EQ(reviewItem(), "");
    app->advance(kMinute);
    EXPECT_EQ(reviewItem(), "复习 1");

    // Escape mid-run: nothing written, back to the stage intro, still due.
    press("5");
    ASSERT_TRUE(review().is_object());
    EXPECT_EQ(review()["total"], 1);
    type("I li");
    press("Escape");
    EXPECT_TRUE(review().is_null());
    EXPECT_EQ(app->status(), "stageIntro");
    EXPECT_EQ(logRows(), 2);
    EXPECT_EQ(reviewItem(), "复习 1");

    // A skip is an Again: the sentence is shown and typed right once first.
    press("5");
    press("1", true);
    const Millis againAt = app->clock.nowMs();
    EXPECT_EQ(review()["phase"], "retyping");
    EXPECT_EQ(review()["grade"], "again");
    EXPECT_EQ(review()["answer"], "I like tea.");
    EXPECT_EQ(review()["retypeHint"], "照着正确答案再打一遍");
    EXPECT_EQ(review()["comeBack"], "1 分钟后再练");
    press("Enter");
    type("I like te");
    EXPECT_EQ(review()["phase"], "retyping");
    EXPECT_EQ(logRows(), 2);
    app->advance(3000);
    type("I like tea.");
    EXPECT_EQ(review()["phase"], "result");
    EXPECT_EQ(review()["gradeLabel"], "没记住");
    EXPECT_EQ(logRows(), 2);
    press("Enter");
    EXPECT_TRUE(review().is_null());
    EXPECT_EQ(app->toasts().back(), "复习完成：1 句，1 句需再练");
    EXPECT_EQ(logRows(), 3);
    all = cards();
    const ReviewCard& again = cardOf(all, "I like tea.");
    EXPECT_EQ(again.memory.due, againAt + kMinute);
    EXPECT_EQ(again.memory.reps, 2);
    EXPECT_EQ(again.memory.state, review::CardState::Learning);
}

TEST_F(ReviewFlow, DuringARunTheSessionStillHearsTheAppAndAFailedWriteIsSaid) {
    app = std::make_unique<PanelApp>(dir_.path(), service_.baseUrl());
    app->saveKey(kDemoKey);
    ASSERT_TRUE(app->invoke("panel_mount").isOk());
    app->dispatch({{"type", "setConfig"},
                   {"config", {{"stageFilter", "dictation"}, {"rangeMode", "stageRepeat"}}}});
    missFirstSentence();
    // The review log refuses every row from now on, as a full disk would.
    app->wiring->store().database().execute(
        "create trigger refuse before insert on review_log begin "
        "select raise(abort, 'database or disk is full'); end");

    press("5");
    ASSERT_TRUE(review().is_object());
    // A catalogue refreshed by the settings window arrives mid-run.
    Json courses = Json::array();
    courses.push_back({{"level", "intermediate"},
                       {"sublevel", "9-9"},
                       {"title", "中级 · 新课"},
                       {"unlocked", true},
                       {"source", "remote"}});
    ASSERT_TRUE(app->tap.emitEvent("courses-refreshed", std::nullopt, {{"courses", courses}}).ok());
    EXPECT_TRUE(review().is_object());  // the run goes on

    typeOut("Good night.");
    ASSERT_EQ(review()["grade"], "good");
    press("Enter");
    EXPECT_TRUE(review().is_null());
    EXPECT_EQ(app->toasts().back(), "复习记录保存失败");
    // Nothing else is lost: the card is as it was, still due and offered.
    const std::vector<ReviewCard> all = cards();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].memory.reps, 0);
    EXPECT_EQ(all[0].memory.state, review::CardState::New);
    EXPECT_EQ(reviewItem(), "复习 1");

    // The session took the refreshed catalogue under the run.
    app->dispatch({{"type", "openCourseSelect"}});
    const Json books = app->frame()["state"]["books"];
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0]["title"], "中级");
}

// The desired retention is read when a run starts; one stored in the 偏好
// tab while the run is under way schedules every review graded after it,
// and the store writes the due time the result showed.
TEST_F(ReviewFlow, ADesiredRetentionStoredDuringARunSchedulesTheReviewsGradedAfterIt) {
    app = std::make_unique<PanelApp>(dir_.path(), service_.baseUrl());
    app->saveKey(kDemoKey);
    ASSERT_TRUE(app->invoke("panel_mount").isOk());
    SettingsWiring settings(app->router, app->tap, app->loop, app->clock, app->wiring->store());
    app->dispatch({{"type", "setConfig"},
                   {"config", {{"stageFilter", "dictation"}, {"rangeMode", "stageRepeat"}}}});
    missFirstSentence();

    press("5");
    ASSERT_TRUE(review().is_object());
    ASSERT_TRUE(app->invoke("set_desired_retention", {{"value", 0.8}}).isOk());
    app->advance(2000);
    typeOut("Good night.");
    const Millis at = app->clock.nowMs();
    press("2");  // Easy: a new card graduates with an interval the retention sets
    ASSERT_EQ(review()["grade"], "easy");

    review::Parameters lower;
    lower.desiredRetention = 0.8;
    const review::Card card = cardOf(cards(), "Good night.").memory;
    const Millis expected =
        review::Scheduler(lower).review(card, at, review::Rating::Easy).card.due;
    const Millis asBefore = review::Scheduler().review(card, at, review::Rating::Easy).card.due;
    ASSERT_NE(expected, asBefore);
    EXPECT_EQ(review()["due"], expected);
    press("Enter");
    EXPECT_EQ(cardOf(cards(), "Good night.").memory.due, expected);
}

TEST_F(ReviewFlow, OfflineACardHeardOnlyThroughAnUncachedRecordingIsPassedOverAndStaysDue) {
    app = std::make_unique<PanelApp>(dir_.path(), service_.baseUrl());
    app->saveKey(kDemoKey);
    ASSERT_TRUE(app->invoke("panel_mount").isOk());
    app->dispatch({{"type", "setConfig"},
                   {"config", {{"stageFilter", "dictation"}, {"rangeMode", "stageRepeat"}}}});
    // The miss played (and so cached) the lesson's recordings; a card of a
    // sentence whose recording was never fetched is made by hand.
    missFirstSentence();
    ReviewSentence unheard;
    unheard.level = "beginner";
    unheard.sublevel = "1-1";
    unheard.sentenceId = "beginner-1-1-3";
    unheard.text = "Not heard yet.";
    unheard.audioUrl = "/api/v1/app/audio/beginner-1-1-3";
    ASSERT_TRUE(ReviewCards(app->wiring->store().database())
                    .add(profileIdOfKey(kDemoKey), unheard, app->clock.nowMs()));
    ASSERT_TRUE(app->invoke("panel_set_online", {{"online", false}}).isOk());
    app->advance(kMinute);  // the once-a-minute count
    ASSERT_EQ(reviewItem(), "复习 2");

    const std::size_t played = app->player.played().size();
    press("5");
    ASSERT_TRUE(review().is_object());
    EXPECT_EQ(review()["mode"], "dictation");
    EXPECT_EQ(review()["position"], 1);
    EXPECT_EQ(app->player.played().size(), played + 1);  // from the cache
    typeOut("Good night.");
    press("Enter");
    EXPECT_TRUE(review().is_null());
    const std::vector<std::string> toasts = app->toasts();
    ASSERT_GE(toasts.size(), 2u);
    EXPECT_EQ(toasts[toasts.size() - 2], "离线且音频未缓存，已跳过本句");
    EXPECT_EQ(toasts.back(), "复习完成：1 句，0 句需再练");
    EXPECT_EQ(logRows(), 1);
    const std::vector<ReviewCard> all = cards();
    EXPECT_EQ(cardOf(all, "Not heard yet.").memory.reps, 0);
    EXPECT_EQ(reviewItem(), "复习 1");
}

TEST_F(ReviewFlow, TheCountIsReadOnlyWhileAStageIntroIsOnScreenInAShownPanel) {
    app = std::make_unique<PanelApp>(dir_.path(), service_.baseUrl());
    app->saveKey(kDemoKey);
    ASSERT_TRUE(app->invoke("panel_mount").isOk());
    app->dispatch({{"type", "setConfig"},
                   {"config", {{"stageFilter", "dictation"}, {"rangeMode", "stageRepeat"}}}});
    missFirstSentence();
    EXPECT_EQ(reviewItem(), "复习 1");
    const std::size_t atIntro = app->manual.timerCount();

    // Answering: no count timer; back at the intro it is armed again.
    press("1");
    EXPECT_EQ(app->manual.timerCount(), atIntro - 1);
    press("3", true);
    app->advance(kStageResultDelay);
    ASSERT_EQ(app->status(), "stageIntro");
    EXPECT_EQ(app->manual.timerCount(), atIntro);

    // Hidden: nothing ticks, and the card made meanwhile is not read.
    ASSERT_TRUE(app->invoke("panel_hide").isOk());
    EXPECT_EQ(app->manual.timerCount(), atIntro - 1);
    ReviewSentence added;
    added.level = "beginner";
    added.sublevel = "1-1";
    added.sentenceId = "beginner-1-1-2";
    added.text = "See you.";
    ASSERT_TRUE(ReviewCards(app->wiring->store().database())
                    .add(profileIdOfKey(kDemoKey), added, app->clock.nowMs()));
    const std::size_t frames = app->frames().size();
    app->advance(3 * kMinute);
    EXPECT_EQ(reviewItem(), "复习 1");
    // Shown again: read at once.
    ASSERT_TRUE(app->invoke("open_panel").isOk());
    EXPECT_EQ(reviewItem(), "复习 2");
    EXPECT_GT(app->frames().size(), frames);
    EXPECT_EQ(app->manual.timerCount(), atIntro);
}

}  // namespace
}  // namespace praxilune

// The bar's state machine: which part of the bar each key goes to in each
// status, the start-up as one action, the catalogue's retry, the review
// run's start and end, the review-card flag's look-ups and the automatic
// steps.
#include "praxilune/engine/bar_machine.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "session_fixtures.hpp"

namespace praxilune {
namespace {

using testing::lessonOf;
using testing::remoteLesson;
using testing::sentence;

std::vector<BarEffectType> typesOf(const std::vector<BarEffect>& effects) {
    std::vector<BarEffectType> out;
    for (const BarEffect& e : effects) {
        out.push_back(e.type);
    }
    return out;
}

bool has(const std::vector<BarEffect>& effects, BarEffectType type) {
    for (const BarEffect& e : effects) {
        if (e.type == type) {
            return true;
        }
    }
    return false;
}

std::vector<BarEffect> key(BarMachine& bar, const std::string& k, bool meta = false) {
    return bar.dispatch(BarAction::of(SessionAction::keyPress(k, meta)));
}

ReviewItem card(std::int64_t id, std::string text, std::string chinese) {
    ReviewItem item;
    item.cardId = id;
    item.sentence.id = "s" + std::to_string(id);
    item.sentence.text = std::move(text);
    item.translation = std::move(chinese);
    return item;
}

// A bar started on a catalogue of two lessons, the first loaded with two
// sentences, on its stage intro.
class BarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        BarStart start;
        start.courses = std::vector<CourseEntry>{first, remoteLesson("1-2", true)};
        start.keyAvailable = true;
        PracticeConfigPatch stored;
        stored.stageFilter = StageFilter{Stage::Dictation};
        start.stored = stored;
        bar.dispatch(BarAction::mount());
        startEffects = bar.dispatch(BarAction::started(start));
        bar.dispatch(BarAction::of(SessionAction::loadLesson(
            lessonOf(first, {sentence("b-1", "Good morning."), sentence("b-2", "See you.")}))));
    }

    const CourseEntry first = remoteLesson("1-1", true);
    BarMachine bar;
    std::vector<BarEffect> startEffects;
};

TEST_F(BarTest, StartUpIsOneActionWithTheStoredConfiguration) {
    // The catalogue, the key and the stored configuration arrive together:
    // the first lesson is asked for, with the stored stage filter in force.
    EXPECT_FALSE(bar.coursesLoading());
    EXPECT_FALSE(bar.coursesFailed());
    ASSERT_EQ(startEffects.size(), 1u);
    EXPECT_EQ(startEffects[0].effect, Effect::requestLesson("beginner", "1-1"));
    EXPECT_EQ(bar.session().config().stageFilter, StageFilter{Stage::Dictation});
    EXPECT_EQ(bar.state().status, SessionStatus::StageIntro);
    EXPECT_EQ(bar.state().stage, Stage::Dictation);

    // A stale cached catalogue is fetched again after the start.
    BarMachine stale;
    BarStart start;
    start.courses = std::vector<CourseEntry>{first};
    start.stale = true;
    EXPECT_EQ(typesOf(stale.dispatch(BarAction::started(start))).back(),
              BarEffectType::RefetchCatalogue);

    // Without a catalogue: the onboarding screen of the reason, the reason
    // kept for the frame, and the course list retries when opened.
    BarMachine failed;
    BarStart none;
    none.failure = OnboardingReason::InvalidKey;
    failed.dispatch(BarAction::mount());
    EXPECT_TRUE(failed.coursesLoading());
    failed.dispatch(BarAction::started(none));
    EXPECT_TRUE(failed.coursesFailed());
    EXPECT_FALSE(failed.coursesLoading());
    EXPECT_EQ(failed.failureReason(), OnboardingReason::InvalidKey);
    EXPECT_EQ(failed.state().status, SessionStatus::Onboarding);
    EXPECT_EQ(failed.state().message, "API key 无效或已撤销");
    // The list is drawn as it opens, and only then the retry's loading: the
    // retry is an action of its own.
    EXPECT_TRUE(has(key(failed, "k", true), BarEffectType::RetryCourses));
    EXPECT_EQ(failed.state().status, SessionStatus::CourseSelect);
    EXPECT_FALSE(failed.coursesLoading());
    EXPECT_EQ(typesOf(failed.dispatch(BarAction::retryCourses())),
              std::vector<BarEffectType>{BarEffectType::FetchCatalogue});
    EXPECT_TRUE(failed.coursesLoading());
    // A second ask while the first is on its way fetches nothing more.
    EXPECT_TRUE(has(failed.dispatch(BarAction::of(SessionAction::openCourseSelect())),
                    BarEffectType::RetryCourses));
    EXPECT_TRUE(failed.dispatch(BarAction::retryCourses()).empty());
    failed.dispatch(BarAction::coursesFailed(OnboardingReason::Unavailable));
    EXPECT_EQ(failed.failureReason(), OnboardingReason::Unavailable);
    EXPECT_EQ(failed.state().message, "暂时无法获取课程");
    // The onboarding's 重试 is the same retry; the catalogue then starts.
    EXPECT_EQ(typesOf(key(failed, "1")), std::vector<BarEffectType>{BarEffectType::RetryCourses});
    EXPECT_EQ(typesOf(failed.dispatch(BarAction::retryCourses())),
              std::vector<BarEffectType>{BarEffectType::FetchCatalogue});
    const auto fetched = failed.dispatch(BarAction::coursesFetched({first}));
    EXPECT_FALSE(failed.coursesFailed());
    EXPECT_TRUE(failed.session().config().apiKeyAvailable);
    EXPECT_EQ(fetched.back().effect, Effect::requestLesson("beginner", "1-1"));
}

// Who opens the bar without a key: the built-in library's lessons are
// local, so a first start with no key practises its first lesson at once
// instead of asking for a key; with a key the service's lessons come first.
TEST(BarStart, WithoutAKeyTheBarOpensOnTheLibrarysFirstUnfinishedLesson) {
    const std::vector<Sentence> two = {sentence("a1-01-01", "Hello, I'm Amy.", false),
                                       sentence("a1-01-02", "Nice to meet you.", false)};
    auto library = [&](std::string lessonId, std::optional<int> stars = {}) {
        CourseEntry e =
            testing::localLesson("library:a1", std::move(lessonId), "内置课程：入门", two);
        e.stars = stars;
        return e;
    };
    struct Case {
        const char* name;
        bool key;
        std::vector<CourseEntry> courses;
        SessionStatus status;
        std::string level;  // of the lesson on screen or asked for
        std::string sublevel;
    };
    const std::vector<Case> cases = {
        {"no key, nothing practised yet: the library's first lesson",
         false,
         {library("a1-01"), library("a1-02")},
         SessionStatus::StageIntro,
         "local:library:a1",
         "a1-01"},
        {"no key, the service's lessons still cached: they need the key",
         false,
         {remoteLesson("1-1", true), library("a1-01"), library("a1-02")},
         SessionStatus::StageIntro,
         "local:library:a1",
         "a1-01"},
        {"no key, the first lesson complete: the next one",
         false,
         {library("a1-01", 6), library("a1-02", 2)},
         SessionStatus::StageIntro,
         "local:library:a1",
         "a1-02"},
        {"a key: the service's first lesson",
         true,
         {remoteLesson("1-1", true), library("a1-01")},
         SessionStatus::LessonLoading,
         "beginner",
         "1-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarMachine bar;
        bar.dispatch(BarAction::mount());
        BarStart start;
        start.courses = c.courses;
        start.keyAvailable = c.key;
        const std::vector<BarEffect> effects = bar.dispatch(BarAction::started(start));
        EXPECT_FALSE(bar.coursesFailed());
        EXPECT_EQ(bar.state().status, c.status);
        if (c.status == SessionStatus::LessonLoading) {
            ASSERT_FALSE(effects.empty());
            EXPECT_EQ(effects.back().effect, Effect::requestLesson(c.level, c.sublevel));
        } else {
            ASSERT_TRUE(bar.state().lesson.has_value());
            EXPECT_EQ(bar.state().lesson->level, c.level);
            EXPECT_EQ(bar.state().lesson->sublevel, c.sublevel);
        }
    }

    // Without a key and without any local lesson there is nothing to
    // practise: the screen that offers the key.
    BarMachine bare;
    BarStart start;
    start.courses = std::vector<CourseEntry>{remoteLesson("1-1", true)};
    bare.dispatch(BarAction::started(start));
    EXPECT_EQ(bare.state().status, SessionStatus::Onboarding);
}

// A key saved in the settings reloads the catalogue at once: the setup
// screen starts over with the service's lessons (as its retry would), while
// a lesson practised without a key stays on screen with the new catalogue
// beside it, and a fetch that fails then leaves it as it was.
TEST(BarKeySaved, TheCatalogueIsLoadedAgainWithoutMovingAPracticeUnderWay) {
    const std::vector<Sentence> two = {sentence("a1-01-01", "Hello, I'm Amy.", false),
                                       sentence("a1-01-02", "Nice to meet you.", false)};
    const CourseEntry library = testing::localLesson("library:a1", "a1-01", "内置课程：入门", two);
    const CourseEntry service = remoteLesson("1-1", true);
    struct Case {
        const char* name;
        std::vector<CourseEntry> atStart;  // without a key
        bool fetchFails;
        SessionStatus status;  // after the key's catalogue came (or failed)
        std::string level;     // of the lesson on screen or asked for ("" none)
    };
    const std::vector<Case> cases = {
        {"setup screen: the service's first lesson",
         {},
         false,
         SessionStatus::LessonLoading,
         "beginner"},
        {"setup screen, fetch fails: still the setup screen",
         {},
         true,
         SessionStatus::Onboarding,
         ""},
        {"library lesson: it stays",
         {library},
         false,
         SessionStatus::StageIntro,
         "local:library:a1"},
        {"library lesson, fetch fails: it stays",
         {library},
         true,
         SessionStatus::StageIntro,
         "local:library:a1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarMachine bar;
        bar.dispatch(BarAction::mount());
        BarStart start;
        if (!c.atStart.empty()) {
            start.courses = c.atStart;
        } else {
            start.failure = OnboardingReason::MissingKey;
        }
        bar.dispatch(BarAction::started(start));
        EXPECT_EQ(typesOf(bar.dispatch(BarAction::keySaved())),
                  std::vector<BarEffectType>{BarEffectType::FetchCatalogue});
        EXPECT_TRUE(bar.coursesLoading());
        // A second save while the first's catalogue is on its way asks for nothing more.
        EXPECT_TRUE(bar.dispatch(BarAction::keySaved()).empty());
        const std::vector<BarEffect> effects =
            c.fetchFails ? bar.dispatch(BarAction::coursesFailed(OnboardingReason::Unavailable))
                         : bar.dispatch(BarAction::coursesFetched({service, library}));
        EXPECT_FALSE(bar.coursesLoading());
        EXPECT_EQ(bar.state().status, c.status);
        if (c.status == SessionStatus::LessonLoading) {
            ASSERT_FALSE(effects.empty());
            EXPECT_EQ(effects.back().effect, Effect::requestLesson(c.level, "1-1"));
        } else if (!c.level.empty()) {
            ASSERT_TRUE(bar.state().lesson.has_value());
            EXPECT_EQ(bar.state().lesson->level, c.level);
        }
        EXPECT_EQ(bar.session().config().apiKeyAvailable, !c.fetchFails);
        if (!c.atStart.empty()) {
            // The course list: the service's book joined the library's.
            bar.dispatch(BarAction::of(SessionAction::openCourseSelect()));
            ASSERT_TRUE(bar.state().books.has_value());
            EXPECT_EQ(bar.state().books->size(), c.fetchFails ? 1u : 2u);
        }
    }
}

TEST_F(BarTest, KeysPerStatusGoWhereTheTableSays) {
    // The stage intro offers the review only while cards are due.
    EXPECT_EQ(bar.state().menu.size(), 4u);
    EXPECT_TRUE(key(bar, "5").empty());
    bar.dispatch(BarAction::dueCount(2));
    ASSERT_EQ(bar.state().menu.size(), 5u);
    EXPECT_EQ(bar.state().menu.back(), (MenuItem{5, "复习 2", "review"}));
    EXPECT_EQ(bar.session().view().menu.size(), 4u);  // the session's own stays as it is
    EXPECT_EQ(typesOf(key(bar, "5")), std::vector<BarEffectType>{BarEffectType::ReadReviewCards});
    EXPECT_TRUE(key(bar, "5").empty());  // already being read
    EXPECT_FALSE(bar.countTicking());

    // During the run the learner's keys are the run's: 1 on the intro would
    // start the stage, here it does nothing to the session.
    bar.dispatch(BarAction::reviewCardsRead({card(7, "See you.", "再见。")}));
    ASSERT_NE(bar.run(), nullptr);
    EXPECT_EQ(bar.focus(), BarFocus::Answer);
    EXPECT_TRUE(key(bar, "1").empty());
    EXPECT_EQ(bar.state().status, SessionStatus::StageIntro);
    EXPECT_EQ(bar.state().menu.size(), 4u);  // no review item during a run
    // The app's own actions still reach the session under the run.
    bar.dispatch(BarAction::of(SessionAction::setOnline(false)));
    EXPECT_FALSE(bar.session().config().online);
    bar.dispatch(BarAction::of(SessionAction::setOnline(true)));
    // A typed answer is graded at once; its due time is asked for.
    const auto graded = bar.dispatch(BarAction::of(SessionAction::input("See you.")));
    ASSERT_TRUE(has(graded, BarEffectType::PreviewDue));
    EXPECT_TRUE(graded[0].stamp);
    EXPECT_EQ(bar.run()->view().grade, ReviewGrade::Good);
    EXPECT_EQ(bar.focus(), BarFocus::None);
    bar.dispatch(BarAction::reviewDue(7, ReviewGrade::Good, 1000, 5000));
    ASSERT_TRUE(bar.duePreview());
    EXPECT_EQ(bar.duePreview()->due, 5000);
    // 2 makes the Good an Easy: a new due time, not stamped again.
    const auto easy = key(bar, "2");
    ASSERT_EQ(typesOf(easy), std::vector<BarEffectType>{BarEffectType::PreviewDue});
    EXPECT_FALSE(easy[0].stamp);
    EXPECT_EQ(easy[0].grade, ReviewGrade::Easy);
    EXPECT_FALSE(bar.duePreview());  // the Good's due time is not the Easy's
    // Enter leaves the result: the review is written, the run ends and the
    // count is read after the write.
    const auto left = key(bar, "Enter");
    ASSERT_FALSE(left.empty());
    EXPECT_EQ(left[0].type, BarEffectType::WriteReview);
    EXPECT_EQ(left[0].cardId, 7);
    EXPECT_EQ(left[0].grade, ReviewGrade::Easy);
    EXPECT_TRUE(left[0].thenCount);
    EXPECT_EQ(bar.run(), nullptr);
    EXPECT_TRUE(bar.countTicking());

    // Without a run the same keys are the session's again.
    key(bar, "1");
    EXPECT_EQ(bar.state().status, SessionStatus::Answering);
    EXPECT_EQ(bar.focus(), BarFocus::Answer);
}

TEST_F(BarTest, TheReviewCardKeyTogglesOnlyWithASentenceOnScreen) {
    // Without a sentence on screen Command 4 is the session's: on the stage
    // intro, its menu's fourth item.
    const auto intro = key(bar, kReviewMarkKey, true);
    ASSERT_EQ(intro.size(), 1u);
    EXPECT_EQ(intro[0].effect, Effect::openSettings());
    EXPECT_EQ(bar.reviewMarked(), std::nullopt);

    // A sentence on screen is looked up; the flag waits for the answer.
    const auto started = key(bar, "1");
    ASSERT_FALSE(started.empty());
    ASSERT_EQ(started[0].type, BarEffectType::LookUpCard);
    EXPECT_EQ(started[0].card.sentence.id, "b-1");
    EXPECT_EQ(started[0].card.lesson.sublevel, "1-1");
    EXPECT_TRUE(started[0].card.lesson.sentences.empty());
    const std::uint64_t lookUp = started[0].lookUp;
    EXPECT_EQ(bar.reviewMarked(), std::nullopt);

    const auto toggled = key(bar, kReviewMarkKey, true);
    ASSERT_EQ(typesOf(toggled), std::vector<BarEffectType>{BarEffectType::ToggleCard});
    EXPECT_EQ(toggled[0].card.sentence.id, "b-1");
    EXPECT_EQ(bar.state().input, "");  // the session never saw the key

    const std::uint64_t revision = bar.revision();
    bar.dispatch(BarAction::cardToggled("beginner", "b-1", true));
    EXPECT_EQ(bar.reviewMarked(), std::optional<bool>(true));
    EXPECT_GT(bar.revision(), revision);
    // The look-up made before the toggle answers late: it is overtaken.
    bar.dispatch(BarAction::cardLookedUp(lookUp, "beginner", "b-1", false));
    EXPECT_EQ(bar.reviewMarked(), std::optional<bool>(true));
    // Another sentence's answer changes nothing.
    bar.dispatch(BarAction::cardToggled("beginner", "b-2", false));
    EXPECT_EQ(bar.reviewMarked(), std::optional<bool>(true));

    // Skipped with ⌘1: the next sentence is looked up, and its answer counts.
    const auto next = key(bar, "1", true);
    ASSERT_TRUE(has(next, BarEffectType::LookUpCard));
    EXPECT_EQ(next[0].card.sentence.id, "b-2");
    EXPECT_EQ(bar.reviewMarked(), std::nullopt);
    bar.dispatch(BarAction::cardLookedUp(next[0].lookUp, "beginner", "b-2", false));
    EXPECT_EQ(bar.reviewMarked(), std::optional<bool>(false));
    // A miss makes the card: the flag follows.
    bar.dispatch(BarAction::cardAdded("beginner", "b-2"));
    EXPECT_EQ(bar.reviewMarked(), std::optional<bool>(true));
}

TEST_F(BarTest, ScreensThatGoOnByThemselvesAskForTheirStep) {
    struct Case {
        const char* name;
        SessionAction action;
        SessionStatus status;
        std::int64_t delay;
        ActionType step;
    };
    // A miss goes on by itself when the learner chose so (it waits by
    // default: AMissStaysUntilTheLearnerGoesOn).
    bar.dispatch(BarAction::preferencesRead(BarPreferences{false, false}));
    key(bar, "1");
    const Case cases[] = {
        {"a wrong answer shows the sentence", SessionAction::submit(),
         SessionStatus::SentenceResult, kSentenceResultDelayMs, ActionType::Advance},
        {"the last sentence ends the stage", SessionAction::keyPress("1", true),
         SessionStatus::StageResult, kStageResultDelayMs, ActionType::Advance},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (bar.state().status == SessionStatus::SentenceResult) {
            bar.dispatch(BarAction::of(SessionAction::advance()));
        }
        const auto effects = bar.dispatch(BarAction::of(c.action));
        ASSERT_EQ(bar.state().status, c.status);
        ASSERT_FALSE(effects.empty());
        EXPECT_EQ(effects.back().type, BarEffectType::After);
        EXPECT_EQ(effects.back().delayMs, c.delay);
        EXPECT_EQ(effects.back().action.type, c.step);
    }
    // The only stage of the filter done: the lesson is done and goes on by
    // itself; at the end of the unlocked lessons it waits for the learner.
    const auto done = bar.dispatch(BarAction::of(SessionAction::advance()));
    ASSERT_EQ(bar.state().status, SessionStatus::LevelResult);
    EXPECT_EQ(done.back().type, BarEffectType::After);
    EXPECT_EQ(done.back().delayMs, kLevelResultDelayMs);
    EXPECT_EQ(done.back().action.type, ActionType::AutoAdvance);
    bar.dispatch(BarAction::of(SessionAction::setCourses({first})));
    bar.dispatch(BarAction::of(SessionAction::autoAdvance()));
    ASSERT_EQ(bar.state().status, SessionStatus::LevelResult);
    EXPECT_EQ(bar.state().message, "已完成所有已解锁课程");
    EXPECT_FALSE(
        has(bar.dispatch(BarAction::of(SessionAction::setCourses({first}))), BarEffectType::After));
    key(bar, "1");  // 再练一次
    EXPECT_EQ(bar.state().status, SessionStatus::StageIntro);
}

TEST_F(BarTest, TheCountIsReadWhenAStageIntroComesOnScreenInAShownPanel) {
    EXPECT_TRUE(bar.countTicking());
    bar.dispatch(BarAction::panelHidden());
    EXPECT_FALSE(bar.countTicking());
    // Hidden: a stage intro coming on screen reads nothing.
    key(bar, "2");
    EXPECT_FALSE(has(key(bar, "3"), BarEffectType::ReadDueCount));
    // Shown again: read at once.
    EXPECT_EQ(typesOf(bar.dispatch(BarAction::panelShown())),
              std::vector<BarEffectType>{BarEffectType::ReadDueCount});
    EXPECT_TRUE(bar.countTicking());
    key(bar, "2");
    EXPECT_FALSE(bar.countTicking());
    EXPECT_TRUE(has(key(bar, "3"), BarEffectType::ReadDueCount));
    // Cards read but none due any more (reviewed elsewhere): the item goes.
    bar.dispatch(BarAction::dueCount(1));
    key(bar, "5");
    bar.dispatch(BarAction::reviewCardsRead({}));
    EXPECT_EQ(bar.dueCount(), 0);
    EXPECT_EQ(bar.run(), nullptr);
    EXPECT_EQ(bar.state().menu.size(), 4u);
    // Unreadable: said, and the key works again.
    bar.dispatch(BarAction::dueCount(1));
    key(bar, "5");
    const auto unreadable = bar.dispatch(BarAction::reviewCardsUnreadable());
    ASSERT_EQ(unreadable.size(), 1u);
    EXPECT_EQ(unreadable[0].effect, Effect::notice(std::string(review_text::kCardsUnreadable)));
    EXPECT_FALSE(key(bar, "5").empty());
}

// The speeds of the playbacks a dispatch asks for.
std::vector<double> playsOf(const std::vector<BarEffect>& effects) {
    std::vector<double> out;
    for (const BarEffect& e : effects) {
        if (e.type == BarEffectType::Session && e.effect.type == EffectType::PlayAudio) {
            out.push_back(e.rate);
        }
    }
    return out;
}

using Plays = std::vector<double>;

TEST_F(BarTest, TheSlowReplayPlaysTheDictationSentenceAgainSlowly) {
    // The stage intro: ⌘5 is not the slow replay (nor the review, a bare 5).
    EXPECT_FALSE(bar.slowReplayOffered());
    EXPECT_TRUE(key(bar, "5", true).empty());

    // A dictation sentence arrives at its own speed.
    EXPECT_EQ(playsOf(key(bar, "1")), (Plays{1.0}));
    ASSERT_EQ(bar.state().status, SessionStatus::Answering);
    EXPECT_TRUE(bar.slowReplayOffered());
    ASSERT_EQ(bar.state().menu.size(), 5u);
    EXPECT_EQ(bar.state().menu[3], (MenuItem{5, "⌘5 慢放", "slowReplay"}));
    EXPECT_EQ(bar.session().view().menu.size(), 3u);  // the session's own stays as it is

    struct Case {
        const char* name;
        std::string key;
        bool meta;
        Plays plays;
    };
    const Case cases[] = {
        {"⌘2 plays at the recording's speed", "2", true, {1.0}},
        {"⌘5 plays slowly", "5", true, {0.75}},
        {"a bare 5 is typing, not a key", "5", false, {}},
        {"⌘1 skips: the next sentence arrives at its own speed", "1", true, {1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(playsOf(key(bar, c.key, c.meta)), c.plays);
    }
    // The slow replay counts as a replay of the attempt, like ⌘2.
    key(bar, "5", true);
    const auto finished = bar.dispatch(BarAction::of(SessionAction::input("See you.")));
    ASSERT_FALSE(finished.empty());
    ASSERT_EQ(finished[0].effect.type, EffectType::AttemptFinished);
    EXPECT_TRUE(finished[0].effect.attempt.replayed);
    EXPECT_NE(bar.state().status, SessionStatus::Answering);
    EXPECT_FALSE(bar.slowReplayOffered());
    EXPECT_TRUE(key(bar, "5", true).empty());
    for (const MenuItem& item : bar.state().menu) {
        EXPECT_NE(item.action, "slowReplay");
    }
}

TEST_F(BarTest, TheSlowReplayInAReviewRunIsForACardAskedByEar) {
    bar.dispatch(BarAction::dueCount(2));
    key(bar, "5");
    ReviewItem byEar = card(8, "Good night.", "");
    byEar.sentence.audioUrl = "/audio/8.mp3";
    byEar.recordingCached = true;
    const auto started =
        bar.dispatch(BarAction::reviewCardsRead({card(7, "See you.", "再见。"), byEar}));
    EXPECT_TRUE(playsOf(started).empty());  // asked from the Chinese
    ASSERT_NE(bar.runView(), nullptr);
    EXPECT_FALSE(bar.slowReplayOffered());
    EXPECT_TRUE(key(bar, "5", true).empty());
    for (const MenuItem& item : bar.runView()->menu) {
        EXPECT_NE(item.action, "slowReplay");
    }
    // Skipped and retyped, then on to the card asked by ear.
    key(bar, "1", true);
    bar.dispatch(BarAction::of(SessionAction::input("See you.")));
    EXPECT_EQ(playsOf(key(bar, "Enter")), (Plays{1.0}));
    ASSERT_EQ(bar.runView()->mode, ReviewMode::Dictation);
    EXPECT_EQ(bar.runView()->menu.back(), (MenuItem{5, "⌘5 慢放", "slowReplay"}));
    EXPECT_EQ(bar.run()->view().menu.size() + 1, bar.runView()->menu.size());
    EXPECT_EQ(playsOf(key(bar, "5", true)), (Plays{0.75}));
    EXPECT_EQ(playsOf(key(bar, "2", true)), (Plays{1.0}));
    // Retyping after a skip: the key still plays, the item is not drawn.
    key(bar, "1", true);
    ASSERT_EQ(bar.runView()->phase, ReviewPhase::Retyping);
    EXPECT_EQ(playsOf(key(bar, "5", true)), (Plays{0.75}));
    EXPECT_EQ(bar.runView()->menu, bar.run()->view().menu);
}

// Each playback's speed and how many times it plays.
std::vector<std::pair<double, int>> playbacksOf(const std::vector<BarEffect>& effects) {
    std::vector<std::pair<double, int>> out;
    for (const BarEffect& e : effects) {
        if (e.type == BarEffectType::Session && e.effect.type == EffectType::PlayAudio) {
            out.emplace_back(e.rate, e.plays);
        }
    }
    return out;
}

// The learner's default speed and plays on arrival: a sentence that comes on
// screen (dictation, a card asked by ear) plays at the default speed as many
// times as chosen; ⌘2 replays once at the default speed, ⌘5 once at 0.75.
// A change reaches the next playback at once.
TEST_F(BarTest, ASentencePlaysAtTheChosenSpeedAsOftenAsChosenOnArrival) {
    using Playbacks = std::vector<std::pair<double, int>>;
    bar.dispatch(BarAction::preferencesRead(BarPreferences{true, false, 0.85, 3}));
    struct Case {
        const char* name;
        std::string key;
        bool meta;
        Playbacks played;
    };
    const Case cases[] = {
        {"the first sentence arrives", "1", false, {{0.85, 3}}},
        {"⌘2 replays once at the default speed", "2", true, {{0.85, 1}}},
        {"⌘5 replays once slowly", "5", true, {{0.75, 1}}},
        {"⌘1 skips: the next sentence arrives", "1", true, {{0.85, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(playbacksOf(key(bar, c.key, c.meta)), c.played);
    }
    bar.dispatch(BarAction::preferencesRead(BarPreferences{true, false, 1.0, 2}));
    const auto replayed = key(bar, "2", true);
    EXPECT_EQ(playbacksOf(replayed), (Playbacks{{1.0, 1}}));
    // Each playback carries the sentence as written, for the system voice
    // to read when the recording cannot be had.
    for (const BarEffect& e : replayed) {
        if (e.effect.type == EffectType::PlayAudio) {
            EXPECT_EQ(e.sentenceText, "See you.");
        }
    }
}

// A review run: the card asked by ear arrives as a sentence does.
TEST_F(BarTest, ACardAskedByEarArrivesAtTheChosenSpeedAndPlays) {
    using Playbacks = std::vector<std::pair<double, int>>;
    bar.dispatch(BarAction::preferencesRead(BarPreferences{true, false, 0.75, 2}));
    bar.dispatch(BarAction::dueCount(1));
    key(bar, "5");
    ReviewItem byEar = card(8, "Good night.", "");
    byEar.sentence.audioUrl = "/audio/8.mp3";
    byEar.recordingCached = true;
    const auto started = bar.dispatch(BarAction::reviewCardsRead({byEar}));
    EXPECT_EQ(playbacksOf(started), (Playbacks{{0.75, 2}}));
    for (const BarEffect& e : started) {
        if (e.effect.type == EffectType::PlayAudio) {
            EXPECT_EQ(e.sentenceText, "Good night.");
        }
    }
    EXPECT_EQ(playbacksOf(key(bar, "2", true)), (Playbacks{{0.75, 1}}));
}

TEST(PlaybackRates, OnlyTheThreeSpeedsAreChoices) {
    for (double rate : {1.0, 0.85, 0.75}) {
        SCOPED_TRACE(rate);
        EXPECT_TRUE(isPlaybackRate(rate));
    }
    for (double rate : {0.5, 0.8, 0.9, 1.25, 0.0, -1.0}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(isPlaybackRate(rate));
    }
}

}  // namespace
}  // namespace praxilune

namespace praxilune {
namespace {

Sentence translated(std::string id, std::string text, std::string chinese) {
    Sentence s = testing::sentence(std::move(id), std::move(text));
    if (!chinese.empty()) {
        s.extra["translation"] = std::move(chinese);
    }
    return s;
}

// A bar on the first sentence of `stage` in a lesson of `sentences`.
void startStage(BarMachine& bar, Stage stage, std::vector<Sentence> sentences,
                BarPreferences preferences = {}) {
    const CourseEntry entry = testing::remoteLesson("1-1", true);
    BarStart start;
    start.courses = std::vector<CourseEntry>{entry};
    start.keyAvailable = true;
    PracticeConfigPatch stored;
    stored.stageFilter = StageFilter{stage};
    start.stored = stored;
    bar.dispatch(BarAction::preferencesRead(preferences));
    bar.dispatch(BarAction::mount());
    bar.dispatch(BarAction::started(start));
    bar.dispatch(
        BarAction::of(SessionAction::loadLesson(testing::lessonOf(entry, std::move(sentences)))));
    bar.dispatch(BarAction::of(SessionAction::keyPress("1")));
    ASSERT_EQ(bar.state().status, SessionStatus::Answering);
}

bool menuHas(const BarMachine& bar, std::string_view action) {
    for (const MenuItem& item : bar.state().menu) {
        if (item.action == action) {
            return true;
        }
    }
    return false;
}

std::optional<AttemptReport> finishedAttempt(const std::vector<BarEffect>& effects) {
    for (const BarEffect& e : effects) {
        if (e.type == BarEffectType::Session && e.effect.type == EffectType::AttemptFinished) {
            return e.effect.attempt;
        }
    }
    return std::nullopt;
}

const std::vector<Sentence> kTwo = {translated("b-1", "My name is Lily.", "我叫莉莉。"),
                                    translated("b-2", "See you soon.", "")};

TEST(BarMiss, AMissStaysUntilTheLearnerGoesOn) {
    struct Case {
        const char* name;
        SessionAction key;
    };
    const Case cases[] = {
        {"Enter", SessionAction::keyPress("Enter")},
        {"1 (继续)", SessionAction::keyPress("1")},
        {"Command 1", SessionAction::keyPress("1", true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarMachine bar;
        startStage(bar, Stage::Dictation, kTwo);
        bar.dispatch(BarAction::of(SessionAction::input("my nme Lily")));
        const auto missed = bar.dispatch(BarAction::of(SessionAction::submit()));
        ASSERT_EQ(bar.state().status, SessionStatus::SentenceResult);
        EXPECT_FALSE(has(missed, BarEffectType::After));
        ASSERT_NE(bar.miss(), nullptr);
        EXPECT_TRUE(bar.missStays());
        EXPECT_EQ(bar.miss()->missingWords, 1);  // "is"
        EXPECT_EQ(bar.miss()->wrongWords, 2);    // "nme", "Lily" without its full stop
        EXPECT_EQ(bar.state().menu.back(), (MenuItem{1, "继续", "continue"}));

        // The timed step, a late one or one from anywhere else, and other
        // keys leave it on screen.
        bar.dispatch(BarAction::of(SessionAction::advance()));
        key(bar, "2");
        key(bar, "Escape");
        ASSERT_EQ(bar.state().status, SessionStatus::SentenceResult);
        ASSERT_NE(bar.miss(), nullptr);

        const auto next = bar.dispatch(BarAction::of(c.key));
        EXPECT_EQ(bar.state().status, SessionStatus::Answering);
        EXPECT_EQ(bar.state().sentenceIndex, 1);
        EXPECT_EQ(bar.miss(), nullptr);
        EXPECT_FALSE(menuHas(bar, "continue"));
        // Going on was not a second attempt.
        EXPECT_EQ(finishedAttempt(next), std::nullopt);
    }
}

TEST(BarMiss, WhichMissesShowTheLookAndHowLongItStays) {
    struct Case {
        const char* name;
        Stage stage;
        bool stayOnMiss;
        bool look;   // the alignment is drawn
        bool stays;  // no timed step
    };
    const Case cases[] = {
        {"dictation, staying (the default)", Stage::Dictation, true, true, true},
        {"dictation, going on by itself", Stage::Dictation, false, true, false},
        {"cloze, staying", Stage::Cloze, true, true, true},
        {"copy shows its sentence already: timed as before", Stage::Copy, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarMachine bar;
        startStage(bar, c.stage, kTwo, BarPreferences{c.stayOnMiss, false});
        bar.dispatch(BarAction::of(SessionAction::input("wrong")));
        const auto missed = bar.dispatch(BarAction::of(SessionAction::submit()));
        ASSERT_EQ(bar.state().status, SessionStatus::SentenceResult);
        EXPECT_EQ(bar.miss() != nullptr, c.look);
        EXPECT_EQ(bar.missStays(), c.stays);
        EXPECT_EQ(has(missed, BarEffectType::After), !c.stays);
        EXPECT_EQ(menuHas(bar, "continue"), c.stays);
        if (c.stays) {
            // Turned off while a miss waits: it goes on as any other.
            const auto changed =
                bar.dispatch(BarAction::preferencesRead(BarPreferences{false, false}));
            ASSERT_EQ(changed.size(), 1u);
            EXPECT_EQ(changed[0].type, BarEffectType::After);
            EXPECT_EQ(changed[0].delayMs, kSentenceResultDelayMs);
            bar.dispatch(BarAction::of(changed[0].action));
            EXPECT_EQ(bar.state().sentenceIndex, 1);
        }
    }
}

// A cloze miss sets the whole sentence against the answer as it stands:
// the blank as typed, the words around it as written.
TEST(BarMiss, AClozeMissIsTheSentenceWithTheBlanksAsTyped) {
    BarMachine bar;
    startStage(bar, Stage::Cloze, kTwo);
    const ClozeView cloze = *bar.state().cloze;
    const ClozeBlank& blank =
        cloze.segments[static_cast<std::size_t>(cloze.activeBlankIndex)].blank;
    const std::string typed = blank.expected + "x";
    bar.dispatch(BarAction::of(SessionAction::input(typed)));
    bar.dispatch(BarAction::of(SessionAction::submit()));
    ASSERT_NE(bar.miss(), nullptr);
    int same = 0;
    bool found = false;
    for (const AlignedWord& w : bar.miss()->words) {
        same += w.fit == WordFit::Same ? 1 : 0;
        if (w.fit == WordFit::Wrong) {
            EXPECT_NE(w.given.find(typed), std::string::npos) << w.given;
            found = true;
        }
    }
    EXPECT_TRUE(found);
    // Every word that was no blank is the same; the blanks not reached are
    // missing.
    EXPECT_EQ(same + bar.miss()->wrongWords + bar.miss()->missingWords, 4);
    EXPECT_EQ(bar.miss()->extraWords, 0);
}

TEST(BarHint, TheHintKeyShowsTheTranslationAndTheAttemptSaysSo) {
    BarMachine bar;
    startStage(bar, Stage::Dictation, kTwo);
    EXPECT_EQ(bar.hint(), std::nullopt);
    EXPECT_EQ(bar.state().menu.back(), (MenuItem{6, "⌘6 提示", "hint"}));
    EXPECT_TRUE(key(bar, "6", true).empty());
    ASSERT_TRUE(bar.hint());
    EXPECT_EQ(bar.hint()->text, "我叫莉莉。");
    EXPECT_FALSE(bar.hint()->missing);
    // Pressed again it hides; the attempt still had it on screen.
    key(bar, "6", true);
    EXPECT_EQ(bar.hint(), std::nullopt);
    auto finished =
        finishedAttempt(bar.dispatch(BarAction::of(SessionAction::input("My name is Lily."))));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->outcome, AttemptOutcome::Correct);
    EXPECT_TRUE(finished->hinted);

    // The next sentence starts without it; a sentence without a
    // translation says so, and that hint is no hint on the record.
    ASSERT_EQ(bar.state().sentenceIndex, 1);
    EXPECT_EQ(bar.hint(), std::nullopt);
    key(bar, "6", true);
    ASSERT_TRUE(bar.hint());
    EXPECT_TRUE(bar.hint()->missing);
    EXPECT_EQ(bar.hint()->text, bar_text::kNoTranslation);
    finished = finishedAttempt(key(bar, "1", true));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->outcome, AttemptOutcome::Skipped);
    EXPECT_FALSE(finished->hinted);
}

TEST(BarHint, WhereTheHintIsOfferedAndWhenItIsAlwaysOn) {
    struct Case {
        const char* name;
        Stage stage;
        bool inCopy;  // the preference
        bool shown;   // shown without asking
        bool key;     // the key is drawn
    };
    const Case cases[] = {
        {"copy", Stage::Copy, false, false, true},
        {"copy, always shown", Stage::Copy, true, true, false},
        {"dictation ignores the copy preference", Stage::Dictation, true, false, true},
        {"cloze", Stage::Cloze, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BarMachine bar;
        startStage(bar, c.stage, kTwo, BarPreferences{true, c.inCopy});
        EXPECT_EQ(bar.hint().has_value(), c.shown);
        EXPECT_EQ(menuHas(bar, "hint"), c.key);
        key(bar, "6", true);
        EXPECT_TRUE(bar.hint().has_value());
        const auto finished = finishedAttempt(key(bar, "1", true));
        ASSERT_TRUE(finished);
        EXPECT_TRUE(finished->hinted);
    }
    // Not on the stage intro, nor during a review run.
    BarMachine intro;
    startStage(intro, Stage::Copy, kTwo);
    key(intro, "3", true);
    EXPECT_NE(intro.state().status, SessionStatus::Answering);
    key(intro, "6", true);
    EXPECT_EQ(intro.hint(), std::nullopt);
    EXPECT_FALSE(menuHas(intro, "hint"));
}

}  // namespace
}  // namespace praxilune

/*
 * Tests for PracticeSession that dispatch actions and check both the effects each dispatch returns
 * and the render state it leaves behind. Each session is built from a config patch and given a
 * catalogue through setCourses. After that comes initialize, which picks among the courses already
 * set, or a direct loadLesson. Keys go in through the fixture helper press and text through input
 * actions. Effects such as audio, scores, lesson requests and notices are only returned for the
 * host to carry out, never executed here. A clean run earns 1 star for copy, 2 for dictation and 3
 * for cloze, which is why a full lesson totals 6.
 */
#include "praxilune/engine/practice_session.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "session_fixtures.hpp"

namespace praxilune {
namespace {

using namespace praxilune::testing;
using Types = std::vector<std::string>;

// The second sentence uses a curly apostrophe. Later tests show that copy accepts "Im fine" and
// dictation accepts "i'm fine." for it, so matching ignores that apostrophe difference and ignores
// case.
const std::vector<Sentence> kTwoSentences = {sentence("beginner-1-1-1", "Hello, world!"),
                                             sentence("beginner-1-1-2", "I\u2019m fine.")};

// A session with a key, a catalogue of three beginner lessons (the second
// locked... or not, as given), and the first lesson loaded.
class SessionTest : public ::testing::Test {
  protected:
    // Every fixture test shares this one session, built from the fixture config withKey(). Tests
    // that need another config build their own local PracticeSession instead.
    PracticeSession session{withKey()};

    // setCourses must come before initialize, because initialize chooses its lesson from the
    // catalogue already held. Swapping the two calls would leave initialize with an empty
    // catalogue.
    void startWith(std::vector<CourseEntry> courses) {
        session.dispatch(SessionAction::setCourses(std::move(courses)));
        session.dispatch(SessionAction::initialize());
    }

    // Starts the lesson "1-1" with the two sentences above.
    void loadFirstLesson(std::vector<Sentence> sentences = kTwoSentences) {
        // Giving the entry its sentences up front lets initialize go straight to the stage intro.
        // Without them it stops at LessonLoading and asks for the lesson, as the full-run test
        // shows.
        CourseEntry first = remoteLesson("1-1", true);
        first.sentences = sentences;
        startWith({first, remoteLesson("1-2", false), remoteLesson("1-3", true)});
        // An ASSERT in a void helper returns only from the helper. The calling test keeps running
        // after a failure here, but the failure is still recorded.
        ASSERT_EQ(session.view().status, SessionStatus::StageIntro);
    }

    // Each input action carries the whole text of the field, not one added character. So "hello
    // worl" followed by "hello world" is two full replacements of the field.
    std::vector<Effect> type(const std::string& text) {
        return session.dispatch(SessionAction::input(text));
    }
};

// A session that has received no action yet reports Booting with no menu and zero sentences.
TEST_F(SessionTest, StartsBootingWithItsMessage) {
    RenderState s = session.renderState();
    EXPECT_EQ(s.status, SessionStatus::Booting);
    EXPECT_EQ(s.message, "正在准备课程…");
    EXPECT_EQ(s.sentenceCount, 0);
    EXPECT_TRUE(s.menu.empty());
    // The exact JSON string pins the field names, their order and the status spelling. It also
    // shows that fields with no value yet, such as stage or lesson, are left out rather than
    // written as null.
    EXPECT_EQ(
        Json(s).dump(),
        R"({"input":"","menu":[],"message":"正在准备课程…","sentenceCount":0,"sentenceIndex":0,"status":"booting"})");
}

// Walks one lesson through copy, dictation and cloze in sequential mode. The three stages score 1,
// 2 and 3 stars, and the level result shows their sum of 6.
TEST_F(SessionTest, FullRunWithoutErrorsEarnsSixStarsAndMovesOn) {
    CourseEntry first = remoteLesson("1-1", true);
    startWith({first, remoteLesson("1-2", false), remoteLesson("1-3", true)});
    // The entry has no sentences, so initialize can only show the loading state and wait for a
    // loadLesson action.
    ASSERT_EQ(session.view().status, SessionStatus::LessonLoading);
    EXPECT_EQ(session.view().message, "正在加载「初级 · Lesson 1-1」…");

    // Loading a catalogue lesson returns prefetchLesson before stopAudio.
    auto effects = session.dispatch(SessionAction::loadLesson(lessonOf(first, kTwoSentences)));
    EXPECT_EQ(effectTypes(effects), (Types{"prefetchLesson", "stopAudio"}));
    EXPECT_EQ(session.view().status, SessionStatus::StageIntro);
    EXPECT_EQ(session.view().message, "抄写 · 初级 · Lesson 1-1");
    EXPECT_EQ(labels(session.view()), (Types{"开始", "练习模式", "选课", "设置"}));

    // Copy: each sentence completes as its last letter is typed.
    EXPECT_TRUE(press(session, "1").empty());
    EXPECT_EQ(session.view().status, SessionStatus::Answering);
    EXPECT_TRUE(type("hello worl").empty());
    EXPECT_EQ(session.view().sentenceIndex, 0);
    // Completing a sentence that is not the last returns only attemptFinished and moves
    // sentenceIndex on by one.
    EXPECT_EQ(effectTypes(type("hello world")), (Types{"attemptFinished"}));
    EXPECT_EQ(session.view().sentenceIndex, 1);
    // Finishing the last sentence returns attemptFinished and then scoreProduced for the stage. In
    // this result copy scores 1 star.
    effects = type("Im fine");
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_EQ(effects[0].attempt.outcome, AttemptOutcome::Correct);
    EXPECT_EQ(effects[1], Effect::scoreProduced("beginner", "1-1", Stage::Copy, 1));
    EXPECT_EQ(session.view().status, SessionStatus::StageResult);
    EXPECT_EQ(session.view().message, "抄写完成");
    EXPECT_EQ(session.view().stars, 1);

    // Dictation: every sentence starts with its audio.
    EXPECT_TRUE(session.dispatch(SessionAction::advance()).empty());
    EXPECT_EQ(session.view().stage, Stage::Dictation);
    // Starting dictation returns only the audio for sentence 0.
    effects = press(session, "1");
    ASSERT_EQ(effects.size(), 1u);
    EXPECT_EQ(effects[0], Effect::playAudio(kTwoSentences[0]));
    // Unlike copy, dictation needs the comma and the exclamation mark, but lower case is still
    // accepted. A finished sentence queues the audio for the next one.
    effects = type("hello, world!");
    EXPECT_EQ(effectTypes(effects), (Types{"attemptFinished", "playAudio"}));
    EXPECT_EQ(effects.back(), Effect::playAudio(kTwoSentences[1]));
    effects = type("i'm fine.");
    EXPECT_EQ(effectTypes(effects), (Types{"attemptFinished", "scoreProduced"}));
    EXPECT_EQ(effects.back(), Effect::scoreProduced("beginner", "1-1", Stage::Dictation, 2));

    // Cloze.
    session.dispatch(SessionAction::advance());
    EXPECT_EQ(session.view().stage, Stage::Cloze);
    press(session, "1");
    // solveCloze is a fixture helper that fills every blank of the current sentence. One call
    // finishes one sentence.
    EXPECT_EQ(effectTypes(solveCloze(session)), (Types{"attemptFinished"}));
    EXPECT_EQ(session.view().sentenceIndex, 1);
    effects = solveCloze(session);
    EXPECT_EQ(effectTypes(effects), (Types{"attemptFinished", "scoreProduced"}));
    EXPECT_EQ(effects.back(), Effect::scoreProduced("beginner", "1-1", Stage::Cloze, 3));

    // Advancing past the last stage gives the level result, whose stars are the sum 1 + 2 + 3.
    session.dispatch(SessionAction::advance());
    const RenderState& done = session.view();
    EXPECT_EQ(done.status, SessionStatus::LevelResult);
    EXPECT_EQ(done.stars, 6);
    EXPECT_EQ(done.message, "本关完成");
    EXPECT_EQ(done.syncMessage, "成绩已保存，等待同步");
    EXPECT_EQ(labels(done), (Types{"立即继续", "练习模式", "换课程"}));

    // The next unlocked lesson skips the locked 1-2.
    effects = session.dispatch(SessionAction::autoAdvance());
    EXPECT_EQ(effects, (std::vector<Effect>{Effect::requestLesson("beginner", "1-3")}));
    EXPECT_EQ(session.view().status, SessionStatus::LessonLoading);
}

// Each case starts from a fresh session whose config patch sets only apiKeyAvailable. It records
// whether initialize ends in Onboarding with a message or picks a lesson by its sublevel.
TEST_F(SessionTest, InitializeChoosesTheFirstUnfinishedUnlockedLesson) {
    struct Case {
        const char* name;
        bool apiKey;
        std::vector<CourseEntry> courses;
        SessionStatus status;
        std::string messageOrSublevel;
    };
    // The third argument false to sentence marks a sentence with no audio. A later test shows that
    // replaying such a sentence gives a notice instead of playAudio.
    CourseEntry custom = localLesson("b1", "l1", "我的书", {sentence("b1:1", "Hi.", false)});
    const Case cases[] = {
        {"empty catalogue", true, {}, SessionStatus::Onboarding, "还没有可继续的课程"},
        {"no key and only service lessons",
         false,
         {remoteLesson("1-1", true)},
         SessionStatus::Onboarding,
         "还没有可继续的课程"},
        {"all locked",
         true,
         {remoteLesson("1-1", false), remoteLesson("1-2", false)},
         SessionStatus::Onboarding,
         "暂无可继续的课程"},
        {"skips a complete lesson",
         true,
         {remoteLesson("1-1", true, 6), remoteLesson("1-2", true, 3)},
         SessionStatus::LessonLoading,
         "1-2"},
        {"all complete: the first unlocked",
         true,
         {remoteLesson("1-1", false), remoteLesson("1-2", true, 6), remoteLesson("1-3", true, 6)},
         SessionStatus::LessonLoading,
         "1-2"},
        {"no key: custom lessons only",
         false,
         {remoteLesson("1-1", true), custom},
         SessionStatus::StageIntro,
         "l1"},
    };
    // A session is built per case so that no catalogue or stage state carries over between cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PracticeConfigPatch config;
        config.apiKeyAvailable = c.apiKey;
        PracticeSession s(config);
        s.dispatch(SessionAction::setCourses(c.courses));
        s.dispatch(SessionAction::initialize());
        EXPECT_EQ(s.view().status, c.status);
        // Onboarding has no lesson to check, so the message stands in for the sublevel in the
        // expected-value field.
        if (c.status == SessionStatus::Onboarding) {
            EXPECT_EQ(s.view().message, c.messageOrSublevel);
        } else {
            EXPECT_EQ(s.view().lesson->sublevel, c.messageOrSublevel);
        }
    }
}

// The stage filter is changed after the lesson has already reached its intro. Pressing "1" must
// then start dictation, not copy.
TEST_F(SessionTest, DictationCompletesOnlyWithItsPunctuation) {
    loadFirstLesson();
    PracticeConfigPatch onlyDictation;
    onlyDictation.stageFilter = StageFilter{Stage::Dictation};
    session.dispatch(SessionAction::setConfig(onlyDictation));
    press(session, "1");
    ASSERT_EQ(session.view().stage, Stage::Dictation);
    // Without the closing "!" the sentence stays open and the index stays 0.
    type("hello, world");
    EXPECT_EQ(session.view().sentenceIndex, 0);
    EXPECT_EQ(session.view().status, SessionStatus::Answering);
    type("hello, world!");
    EXPECT_EQ(session.view().sentenceIndex, 1);
}

// Expected stars are the stage's clean score minus one per error, with a floor of zero. Dictation
// 2 − 3 → 0, cloze 3 − 1 → 2, copy 1 − 1 → 0. Ending the stage with ⌘3 before any error keeps
// cloze at 3.
TEST_F(SessionTest, StarsLoseOnePerErrorAndNeverGoNegative) {
    struct Case {
        const char* name;
        Stage stage;
        int wrongSubmits;
        bool finishEarly;
        int stars;
    };
    const Case cases[] = {
        {"three wrong in dictation", Stage::Dictation, 3, false, 0},
        {"one wrong in cloze", Stage::Cloze, 1, false, 2},
        {"finish on the first sentence", Stage::Cloze, 0, true, 3},
        {"one wrong in copy", Stage::Copy, 1, false, 0},
    };
    // Three sentences let a case make up to three wrong submits, one per sentence.
    const std::vector<Sentence> three = {sentence("s-1", "One."), sentence("s-2", "Two."),
                                         sentence("s-3", "Three.")};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PracticeConfigPatch config = withKey();
        config.stageFilter = StageFilter{c.stage};
        PracticeSession s(config);
        CourseEntry e = remoteLesson("1-1", true);
        e.sentences = three;
        s.dispatch(SessionAction::setCourses({e}));
        s.dispatch(SessionAction::initialize());
        press(s, "1");
        std::vector<Effect> last;
        if (c.finishEarly) {
            // The modified "3" ends the stage from the first sentence. The result must still show
            // the stage's full stars and a scoreProduced effect.
            last = press(s, "3", true);
        } else {
            for (int i = 0; i < 3; ++i) {
                if (i < c.wrongSubmits) {
                    // A wrong text followed by an explicit submit counts as one error. The session
                    // stops on SentenceResult until advance moves on.
                    s.dispatch(SessionAction::input("zzz"));
                    s.dispatch(SessionAction::submit());
                    ASSERT_EQ(s.view().status, SessionStatus::SentenceResult);
                    // The sentence result shows the expected text of the sentence that was just
                    // missed.
                    EXPECT_EQ(s.view().answer, three[static_cast<std::size_t>(i)].text);
                    last = s.dispatch(SessionAction::advance());
                } else if (c.stage == Stage::Cloze) {
                    last = solveCloze(s);
                } else {
                    // Sentences after the wrong ones are typed exactly, punctuation included, so
                    // the same input works in both copy and dictation.
                    last =
                        s.dispatch(SessionAction::input(three[static_cast<std::size_t>(i)].text));
                }
            }
        }
        ASSERT_EQ(s.view().status, SessionStatus::StageResult);
        EXPECT_EQ(s.view().stars, c.stars);
        ASSERT_FALSE(last.empty());
        // The score effect carries the same star count that the view shows.
        EXPECT_EQ(last.back(), Effect::scoreProduced("beginner", "1-1", c.stage, c.stars));
    }
}

TEST_F(SessionTest, SkipCostsAStarAndReplayPlaysOrExplains) {
    std::vector<Sentence> sentences = {sentence("s-1", "One.", false), sentence("s-2", "Two.")};
    loadFirstLesson(sentences);
    press(session, "1");
    // The first sentence has no audio, so a modified "2" (replay) returns a notice and the session
    // stays in Answering.
    EXPECT_EQ(press(session, "2", true), (std::vector<Effect>{Effect::notice("本句没有可用音频")}));
    EXPECT_EQ(session.view().status, SessionStatus::Answering);
    // A modified "1" skips the current sentence. The final 0 stars show that the skip cost copy's
    // single star.
    press(session, "1", true);
    EXPECT_EQ(session.view().sentenceIndex, 1);
    // Replay for a sentence with audio returns playAudio, even in the copy stage.
    EXPECT_EQ(press(session, "2", true), (std::vector<Effect>{Effect::playAudio(sentences[1])}));
    // A plain digit while answering is typing, not a menu choice.
    EXPECT_TRUE(press(session, "3").empty());
    EXPECT_EQ(session.view().status, SessionStatus::Answering);
    type("two");
    EXPECT_EQ(session.view().stars, 0);
}

// Offline, a dictation sentence is playable only if it is cached or has ttsText. Sentence 1 is
// neither, sentence 2 is cached and sentence 3 has ttsText. So starting the stage skips sentence 1
// with a notice and plays sentence 2.
TEST_F(SessionTest, OfflineDictationSkipsUnheardSentencesWithoutCost) {
    std::vector<Sentence> sentences = {sentence("s-1", "One."), sentence("s-2", "Two."),
                                       sentence("s-3", "Three.")};
    sentences[2].ttsText = "Three.";  // the system voice works offline
    PracticeConfigPatch config = withKey();
    config.stageFilter = StageFilter{Stage::Dictation};
    config.online = false;
    config.cachedAudioIds = std::vector<std::string>{"s-2"};
    PracticeSession s(config);
    CourseEntry e = remoteLesson("1-1", true);
    e.sentences = sentences;
    s.dispatch(SessionAction::setCourses({e}));
    s.dispatch(SessionAction::initialize());
    auto effects = press(s, "1");
    EXPECT_EQ(effects, (std::vector<Effect>{Effect::notice("离线且音频未缓存，已跳过本句"),
                                            Effect::playAudio(sentences[1])}));
    EXPECT_EQ(s.view().sentenceIndex, 1);
    effects = s.dispatch(SessionAction::input("two."));
    EXPECT_EQ(effectTypes(effects), (Types{"attemptFinished", "playAudio"}));
    EXPECT_EQ(effects.back(), Effect::playAudio(sentences[2]));

    // With nothing cached every sentence is skipped, one notice each, and
    // the stage ends with full stars.
    s.dispatch(SessionAction::setConfig(
        PracticeConfigPatch{.cachedAudioIds = std::vector<std::string>{}}));
    // With sentence 3 answering, the modified "3" ends the stage at once.
    s.dispatch(SessionAction::keyPress("3", true));
    s.dispatch(SessionAction::keyPress("1"));  // stage result: continue (sequential, one stage)
    ASSERT_EQ(s.view().status, SessionStatus::LevelResult);
    PracticeConfigPatch loop;
    loop.rangeMode = RangeMode::LessonLoop;
    s.dispatch(SessionAction::setConfig(loop));
    // In lesson-loop mode, autoAdvance stays on the same lesson. The explicit loadLesson after it
    // supplies the sentences with ttsText removed.
    s.dispatch(SessionAction::autoAdvance());
    sentences[2].ttsText.reset();
    CourseEntry unheard = remoteLesson("1-1", true);
    unheard.sentences = sentences;
    s.dispatch(SessionAction::loadLesson(lessonOf(unheard, sentences)));
    // Now no sentence is playable. The start skips all three, one notice each, and scores at once
    // with dictation's full 2 stars, because these skips cost nothing.
    effects = press(s, "1");
    EXPECT_EQ(effectTypes(effects), (Types{"notice", "notice", "notice", "scoreProduced"}));
    EXPECT_EQ(s.view().stars, 2);
}

// This config has no API key and no cached ids. A "library:" audio URL is still played offline, so
// the session treats such URLs as available without a cache entry.
TEST_F(SessionTest, OfflineDictationPlaysRecordingsThatCameWithTheApp) {
    std::vector<Sentence> sentences = {sentence("a1-01-01", "Hello, Lily."),
                                       sentence("a1-01-02", "Good morning.")};
    for (Sentence& s : sentences) {
        s.audioUrl = "library:a1/" + s.id;  // no system voice, nothing cached
    }
    PracticeConfigPatch config;
    config.stageFilter = StageFilter{Stage::Dictation};
    config.online = false;
    PracticeSession s(config);
    CourseEntry e = localLesson("library:a1", "a1-01", "内置课程：入门", sentences);
    s.dispatch(SessionAction::setCourses({e}));
    s.dispatch(SessionAction::initialize());
    // The first sentence is played rather than skipped, and the session waits in Answering at
    // index 0.
    EXPECT_EQ(press(s, "1"), (std::vector<Effect>{Effect::playAudio(sentences[0])}));
    EXPECT_EQ(s.view().status, SessionStatus::Answering);
    EXPECT_EQ(s.view().sentenceIndex, 0);
}

// Covers one sentence split into six segments. Segment 0 starts as the active blank, expecting
// "The".
TEST_F(SessionTest, ClozeTakesBlanksOneByOne) {
    loadFirstLesson({sentence("beginner-1-1", "The quick brown fox jumps over the lazy dog.")});
    PracticeConfigPatch cloze;
    cloze.stageFilter = StageFilter{Stage::Cloze};
    session.dispatch(SessionAction::setConfig(cloze));
    press(session, "1");  // first stage start: attempt 1
    const ClozeView first = *session.view().cloze;
    ASSERT_EQ(first.segments.size(), 6u);
    EXPECT_EQ(first.segments[0].blank.expected, "The");
    EXPECT_EQ(first.activeBlankIndex, 0);

    // Only the active blank takes input; a wrong case is accepted.
    type("ove");
    EXPECT_EQ(session.view().input, "ove");
    ASSERT_EQ(session.view().inputMarks->size(), 3u);
    EXPECT_EQ((*session.view().inputMarks)[0].status, MarkStatus::Incorrect);
    // "tHE" matches "The" regardless of case, so the blank is solved and keeps the expected
    // spelling. The field clears and the active blank jumps to index 2, which shows that segment 1
    // is not a blank in this plan.
    type("tHE");
    EXPECT_EQ(session.view().input, "");
    EXPECT_EQ(session.view().cloze->activeBlankIndex, 2);
    EXPECT_TRUE(session.view().cloze->segments[0].blank.solved);
    EXPECT_EQ(session.view().cloze->segments[0].blank.input, "The");
    EXPECT_EQ(session.view().sentenceIndex, 0);

    // Enter always gives the sentence up.
    session.dispatch(SessionAction::submit());
    EXPECT_EQ(session.view().status, SessionStatus::SentenceResult);
    EXPECT_EQ(session.view().answer, "The quick brown fox jumps over the lazy dog.");
    session.dispatch(SessionAction::advance());
    // One given-up sentence costs one star: 3 − 1 = 2.
    EXPECT_EQ(session.view().stars, 2);

    // A new run of the stage plans from a new seed.
    session.dispatch(SessionAction::advance());  // stage result: next (sequential, past last)
    ASSERT_EQ(session.view().status, SessionStatus::LevelResult);
    // From the level result, "2" opens the practice menu.
    press(session, "2");
    press(session, "3");  // practice menu: back to the stage intro
    press(session, "1");  // second stage start: attempt 2
    // In this second plan segment 1 is a blank expecting "quick". In the first plan it was not a
    // blank.
    EXPECT_EQ(session.view().cloze->segments[1].blank.expected, "quick");
}

TEST_F(SessionTest, ClozeAcceptsEitherApostrophe) {
    PracticeConfigPatch config = withKey();
    config.stageFilter = StageFilter{Stage::Cloze};
    // Each run uses a sentence with one form of the apostrophe and answers with the other. The
    // uppercase answer also checks that case is ignored.
    for (const char* text : {"Don't", "Don\u2019t"}) {
        SCOPED_TRACE(text);
        PracticeSession s(config);
        CourseEntry e = remoteLesson("1-1", true);
        e.sentences = {sentence("s-1", text)};
        s.dispatch(SessionAction::setCourses({e}));
        s.dispatch(SessionAction::initialize());
        press(s, "1");
        // A text without a straight apostrophe is the curly one, so the straight form is typed.
        // The reverse holds for the straight text.
        const bool curly = std::string(text).find('\'') == std::string::npos;
        auto effects = s.dispatch(SessionAction::input(curly ? "don't" : "DON\u2019T"));
        EXPECT_EQ(s.view().status, SessionStatus::StageResult);
        EXPECT_EQ(s.view().stars, 3);
    }
}

// A sentence made only of digits still produces exactly one cloze segment, and typing the number
// finishes the stage.
TEST_F(SessionTest, DigitOnlySentenceIsOneBlankOverTheWhole) {
    PracticeConfigPatch config = withKey();
    config.stageFilter = StageFilter{Stage::Cloze};
    PracticeSession s(config);
    CourseEntry e = remoteLesson("1-1", true);
    e.sentences = {sentence("s-1", "2024")};
    s.dispatch(SessionAction::setCourses({e}));
    s.dispatch(SessionAction::initialize());
    press(s, "1");
    ASSERT_EQ(s.view().cloze->segments.size(), 1u);
    s.dispatch(SessionAction::input("2024"));
    EXPECT_EQ(s.view().status, SessionStatus::StageResult);
}

TEST_F(SessionTest, StageRepeatReturnsToTheSameStage) {
    loadFirstLesson({sentence("s-1", "Hi.")});
    press(session, "2");  // practice menu
    press(session, "2");  // range mode menu
    // In the range-mode menu, "3" chooses StageRepeat. The returned configChanged effect keeps the
    // default StageFilter, meaning all stages, and the menu stays open.
    auto effects = press(session, "3");
    EXPECT_EQ(effects,
              (std::vector<Effect>{Effect::configChanged(StageFilter{}, RangeMode::StageRepeat)}));
    EXPECT_EQ(session.view().status, SessionStatus::PracticeMenu);
    EXPECT_EQ(session.view().message, "全部环节 · 单关重复");
    // "3" in the practice menu leads back to the stage intro.
    press(session, "3");
    // In StageRepeat, advance from a stage result returns to the same copy intro each round
    // instead of moving to dictation.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        EXPECT_EQ(session.view().status, SessionStatus::StageIntro);
        EXPECT_EQ(session.view().stage, Stage::Copy);
        press(session, "1");
        effects = type("hi");
        EXPECT_EQ(effects.back(), Effect::scoreProduced("beginner", "1-1", Stage::Copy, 1));
        session.dispatch(SessionAction::advance());
    }
    // Switching back to sequential goes on through the stages, and the
    // lesson total sums every stage finished since the lesson was loaded.
    press(session, "2");
    press(session, "2");
    press(session, "1");
    press(session, "3");
    EXPECT_EQ(session.view().stage, Stage::Copy);
    press(session, "1");
    type("hi");
    session.dispatch(SessionAction::advance());
    EXPECT_EQ(session.view().stage, Stage::Dictation);
    press(session, "1");
    // A modified "3" on the one sentence ends dictation with its full 2 stars, and later cloze
    // with its full 3.
    press(session, "3", true);
    session.dispatch(SessionAction::advance());
    press(session, "1");
    press(session, "3", true);
    session.dispatch(SessionAction::advance());
    EXPECT_EQ(session.view().status, SessionStatus::LevelResult);
    // The total is three repeat rounds at 1 star each, then the sequential copy (1), dictation (2)
    // and cloze (3). Nothing is reset between them because the lesson was never reloaded.
    EXPECT_EQ(session.view().stars, 3 + 1 + 2 + 3);
}

// The copy-only filter makes the lesson one stage long. So "1" on the stage result leads straight
// to the level result.
TEST_F(SessionTest, LessonLoopAndTheEndOfTheUnlockedLessons) {
    CourseEntry only = remoteLesson("1-1", true);
    only.sentences = {sentence("s-1", "Hi.")};
    PracticeConfigPatch config = withKey();
    config.stageFilter = StageFilter{Stage::Copy};
    PracticeSession s(config);
    s.dispatch(SessionAction::setCourses({only, remoteLesson("1-2", false)}));
    s.dispatch(SessionAction::initialize());
    press(s, "1");
    s.dispatch(SessionAction::input("hi"));
    press(s, "1");
    ASSERT_EQ(s.view().status, SessionStatus::LevelResult);
    EXPECT_EQ(s.view().stars, 1);

    // Sequential: nothing unlocked follows.
    EXPECT_TRUE(s.dispatch(SessionAction::autoAdvance()).empty());
    EXPECT_EQ(s.view().status, SessionStatus::LevelResult);
    EXPECT_EQ(s.view().message, "已完成所有已解锁课程");
    EXPECT_EQ(s.view().stars, 1);
    EXPECT_EQ(labels(s.view()), (Types{"再练一次", "换课程"}));
    // "4" opens the settings even though the two-entry menu does not list it.
    EXPECT_EQ(press(s, "4"), (std::vector<Effect>{Effect::openSettings()}));

    // "再练一次" starts the same lesson again from its first stage.
    press(s, "1");
    EXPECT_EQ(s.view().status, SessionStatus::StageIntro);
    EXPECT_EQ(s.view().lesson->sublevel, "1-1");

    // Lesson loop: the same lesson again, stars counted afresh.
    PracticeConfigPatch loop;
    loop.rangeMode = RangeMode::LessonLoop;
    s.dispatch(SessionAction::setConfig(loop));
    press(s, "1");
    // A wrong answer in a one-star stage brings the lesson to 0. The expected 0, rather than 1 +
    // 0, shows that the earlier run's star was dropped when the lesson was started again.
    s.dispatch(SessionAction::input("h"));
    s.dispatch(SessionAction::submit());
    s.dispatch(SessionAction::advance());
    s.dispatch(SessionAction::advance());
    EXPECT_EQ(s.view().stars, 0);
    // Lesson loop sends autoAdvance back to the same lesson. Its catalogue entry has sentences, so
    // it goes straight to the intro without loading.
    s.dispatch(SessionAction::autoAdvance());
    EXPECT_EQ(s.view().status, SessionStatus::StageIntro);
    EXPECT_EQ(s.view().lesson->sublevel, "1-1");
}

// The cases check the sync message and menu length of the level result by lesson origin and key.
// Only a catalogue lesson without a key gets a fourth menu entry, while "4" opens the settings in
// every case.
TEST_F(SessionTest, LevelResultOffersSettingsWithoutAKey) {
    struct Case {
        const char* name;
        bool apiKey;
        bool local;
        const char* sync;
        std::size_t menuSize;
    };
    const Case cases[] = {
        {"service lesson with key", true, false, "成绩已保存，等待同步", 3},
        {"service lesson without key", false, false, "未配置 API key，成绩暂不同步", 4},
        {"custom lesson", false, true, "成绩已保存到本机", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PracticeConfigPatch config;
        config.apiKeyAvailable = c.apiKey;
        config.stageFilter = StageFilter{Stage::Copy};
        PracticeSession s(config);
        CourseEntry e = c.local ? localLesson("b", "l", "书", {sentence("b:1", "Hi.", false)})
                                : remoteLesson("1-1", true);
        // loadLesson works here without setCourses or initialize. The lesson's sentences come from
        // the second argument to lessonOf, not from the entry.
        s.dispatch(SessionAction::loadLesson(lessonOf(e, {sentence("x-1", "Hi.", false)})));
        press(s, "1");
        s.dispatch(SessionAction::input("hi"));
        press(s, "1");
        ASSERT_EQ(s.view().status, SessionStatus::LevelResult);
        EXPECT_EQ(s.view().syncMessage, c.sync);
        EXPECT_EQ(s.view().menu.size(), c.menuSize);
        EXPECT_EQ(press(s, "4"), (std::vector<Effect>{Effect::openSettings()}));
    }
}

TEST_F(SessionTest, TakingLessonsAndLockedLessonsInSequentialMode) {
    loadFirstLesson();
    CourseEntry custom = localLesson("b", "l", "书", {sentence("b:1", "Hi.", false)});
    // Loading a custom lesson returns only stopAudio, with no prefetchLesson as a catalogue lesson
    // gets.
    EXPECT_EQ(effectTypes(
                  session.dispatch(SessionAction::loadLesson(lessonOf(custom, *custom.sentences)))),
              (Types{"stopAudio"}));
    // Custom lessons get a level of "local:" followed by their book id.
    EXPECT_EQ(session.view().lesson->level, "local:b");

    // A locked lesson is refused in sequential mode and changes nothing.
    Lesson locked = lessonOf(remoteLesson("1-2", false), {sentence("x", "Hi.")});
    EXPECT_EQ(session.dispatch(SessionAction::loadLesson(locked)),
              (std::vector<Effect>{Effect::notice("顺序闯关模式不能选择未解锁课程")}));
    EXPECT_EQ(session.view().lesson->level, "local:b");
    PracticeConfigPatch loop;
    loop.rangeMode = RangeMode::LessonLoop;
    session.dispatch(SessionAction::setConfig(loop));
    // The same locked lesson that was refused in sequential mode is accepted once the range mode
    // is LessonLoop.
    session.dispatch(SessionAction::loadLesson(locked));
    EXPECT_EQ(session.view().lesson->sublevel, "1-2");

    // A lesson arriving while the selector is open takes over.
    press(session, "k", true);
    ASSERT_EQ(session.view().status, SessionStatus::CourseSelect);
    session.dispatch(SessionAction::loadLesson(lessonOf(remoteLesson("1-3", true), kTwoSentences)));
    EXPECT_EQ(session.view().status, SessionStatus::StageIntro);
    EXPECT_EQ(session.view().lesson->sublevel, "1-3");
}

TEST_F(SessionTest, LoadedSentencesSurviveCatalogueReloadsUnlessDropped) {
    CourseEntry first = remoteLesson("1-1", true);
    startWith({first});
    session.dispatch(SessionAction::loadLesson(lessonOf(first, kTwoSentences)));

    // Reload keeping content: starting the lesson again needs no loading.
    session.dispatch(SessionAction::setCourses({remoteLesson("1-1", true, 2)}));
    // "3" opens the course selector from the intro. The two modified "1" presses choose the book
    // and then the lesson.
    press(session, "3");
    press(session, "1", true);
    // The kept sentences let the lesson start at once, with the same effects as a fresh
    // loadLesson.
    EXPECT_EQ(effectTypes(press(session, "1", true)), (Types{"prefetchLesson", "stopAudio"}));

    // Reload dropping content: the next start loads it again.
    session.dispatch(SessionAction::setCourses({remoteLesson("1-1", true, 2)}, false));
    press(session, "3");
    press(session, "1", true);
    EXPECT_EQ(press(session, "1", true),
              (std::vector<Effect>{Effect::requestLesson("beginner", "1-1")}));
}

TEST_F(SessionTest, FailuresShowOnboardingNamingTheLesson) {
    CourseEntry first = remoteLesson("1-1", true);
    startWith({first});
    // A load failure while 1-1 is loading turns into Onboarding whose message names that lesson.
    session.dispatch(SessionAction::lessonLoadFailed());
    EXPECT_EQ(session.view().status, SessionStatus::Onboarding);
    EXPECT_EQ(session.view().message, "「初级 · Lesson 1-1」加载失败");
    // "2" on this screen opens the course selector and stops audio.
    EXPECT_EQ(effectTypes(press(session, "2")), (Types{"stopAudio"}));
    EXPECT_EQ(session.view().status, SessionStatus::CourseSelect);

    // Without a lesson to reload, "重试" reloads the catalogue.
    PracticeSession fresh;
    fresh.dispatch(SessionAction::lessonLoadFailed());
    EXPECT_EQ(fresh.view().message, "课文加载失败");
    EXPECT_EQ(press(fresh, "1"), (std::vector<Effect>{Effect::retryCourses()}));
    EXPECT_EQ(fresh.view().status, SessionStatus::Onboarding);
}

TEST_F(SessionTest, ALessonWithoutSentencesNeverStartsAStageAndOffersItsReload) {
    // Each way to its stage intro; then every menu key is pressed, as a
    // learner hunting for the start would. No stage starts, nothing is
    // scored; where it is not loading, "重试" reloads that lesson.
    struct Case {
        const char* name;
        // reach takes a session from nothing to one of the states that stand in for the empty
        // lesson's intro.
        std::function<void(PracticeSession&)> reach;
        SessionStatus shown;
    };
    const CourseEntry first = remoteLesson("1-1", true);
    // Both lessons are unlocked and 1-1 has no sentences, so initialize leaves it in
    // LessonLoading.
    const auto start = [&](PracticeSession& s) {
        s.dispatch(SessionAction::setCourses({first, remoteLesson("1-2", true)}));
        s.dispatch(SessionAction::initialize());
    };
    const Case cases[] = {
        {"loaded without sentences",
         [&](PracticeSession& s) {
             start(s);
             // An empty sentence list is treated like a failed load, with the same Onboarding
             // message.
             s.dispatch(SessionAction::loadLesson(lessonOf(first, {})));
         },
         SessionStatus::Onboarding},
        {"failed, then the selector left with Escape",
         [&](PracticeSession& s) {
             start(s);
             s.dispatch(SessionAction::lessonLoadFailed());
             press(s, "2");
             // Leaving the selector with Escape returns to the failure screen of 1-1.
             press(s, "Escape");
         },
         SessionStatus::Onboarding},
        {"still loading, the selector left with Escape",
         [&](PracticeSession& s) {
             start(s);
             press(s, "k", true);  // opens on the lesson's book
             press(s, "Escape");   // back to the books
             press(s, "Escape");
         },
         SessionStatus::LessonLoading},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session per case, so the keys pressed in one case cannot change another.
        PracticeSession s{withKey()};
        c.reach(s);
        EXPECT_EQ(s.view().status, c.shown);
        EXPECT_EQ(s.view().lesson->sublevel, "1-1");
        if (c.shown == SessionStatus::Onboarding) {
            EXPECT_EQ(s.view().message, "「初级 · Lesson 1-1」加载失败");
            EXPECT_EQ(labels(s.view()), (Types{"重试", "选择课程"}));
        } else {
            EXPECT_EQ(s.view().message, "正在加载「初级 · Lesson 1-1」…");
        }
        // Pressing "1" first makes the Onboarding cases request the lesson again. The later keys
        // then act on the loading state.
        for (const char* key : {"1", "3", "4", "5"}) {
            for (const Effect& effect : press(s, key)) {
                EXPECT_NE(effect.type, EffectType::ScoreProduced) << key;
            }
            EXPECT_NE(s.view().status, SessionStatus::Answering) << key;
            EXPECT_NE(s.view().status, SessionStatus::StageResult) << key;
            EXPECT_NE(s.view().status, SessionStatus::LevelResult) << key;
        }
        // On the screen, "1" (重试) asked for the lesson again; a loading
        // lesson stayed loading. When it arrives with sentences, it is
        // practised as usual.
        EXPECT_EQ(s.view().status, SessionStatus::LessonLoading);
        if (c.shown == SessionStatus::Onboarding) {
            // A second session reaches the same state so that the effect of the first "1" can be
            // checked on its own, without the keys already pressed on s.
            PracticeSession t{withKey()};
            c.reach(t);
            EXPECT_EQ(press(t, "1"),
                      (std::vector<Effect>{Effect::requestLesson("beginner", "1-1")}));
        }
        // Once the lesson arrives with sentences, the stage intro and a normal start follow, as
        // for any other lesson.
        s.dispatch(SessionAction::loadLesson(lessonOf(first, kTwoSentences)));
        EXPECT_EQ(s.view().status, SessionStatus::StageIntro);
        press(s, "1");
        EXPECT_EQ(s.view().status, SessionStatus::Answering);
    }
}

TEST_F(SessionTest, LateTimersAndMisplacedActionsChangeNothing) {
    loadFirstLesson();
    // A copy of the whole render state is taken so that every action below can be compared with
    // it.
    const RenderState before = session.renderState();
    // None of these actions apply at a stage intro: no open sentence or result, no selector, no
    // menu entry "7", no shortcut "x". Even going offline leaves the shown state unchanged.
    for (const auto& action :
         {SessionAction::advance(), SessionAction::autoAdvance(), SessionAction::submit(),
          SessionAction::input("x"), SessionAction::selectCourse(1), SessionAction::selectBook(1),
          SessionAction::keyPress("7"), SessionAction::keyPress("x", true),
          SessionAction::setOnline(false)}) {
        // Printing the action as JSON identifies which one failed.
        SCOPED_TRACE(Json(action).dump());
        EXPECT_TRUE(session.dispatch(action).empty());
        EXPECT_EQ(session.view(), before);
    }
}

TEST_F(SessionTest, PracticeMenusChangeTheConfiguration) {
    loadFirstLesson();
    // The practice menu's message names the current stage filter and range mode.
    press(session, "2");
    EXPECT_EQ(session.view().message, "全部环节 · 顺序闯关");
    press(session, "1");
    EXPECT_EQ(session.view().status, SessionStatus::StageFilterMenu);
    EXPECT_EQ(labels(session.view()), (Types{"全部环节", "只抄写", "只默写", "只填空"}));
    // "4" in the filter menu selects cloze only. The returned configChanged effect repeats the
    // current range mode, Sequential, unchanged.
    EXPECT_EQ(press(session, "4"), (std::vector<Effect>{Effect::configChanged(
                                       StageFilter{Stage::Cloze}, RangeMode::Sequential)}));
    EXPECT_EQ(session.view().message, "只填空 · 顺序闯关");
    // config() reflects the change at once, before any stage runs.
    EXPECT_EQ(session.config().stageFilter, StageFilter{Stage::Cloze});
    press(session, "3");
    // Back at the intro, the stage has switched to cloze, and the message starts with the cloze
    // stage's name.
    EXPECT_EQ(session.view().status, SessionStatus::StageIntro);
    EXPECT_EQ(session.view().stage, Stage::Cloze);
    EXPECT_EQ(session.view().message, "填空 · 初级 · Lesson 1-1");
}

TEST_F(SessionTest, RenderStateSerialisesAnsweringFields) {
    loadFirstLesson();
    press(session, "1");
    // "hellp" differs from "Hello, world!" at index 4, where 'o' was expected. Index 5, the comma,
    // has not been reached yet, so it is still pending.
    type("hellp");
    Json j = session.renderState();
    EXPECT_EQ(j["status"], "answering");
    EXPECT_EQ(j["stage"], "copy");
    EXPECT_EQ(j["lesson"],
              Json::parse(R"({"level":"beginner","sublevel":"1-1","title":"初级 · Lesson 1-1"})"));
    EXPECT_EQ(j["ghost"][4], Json::parse(R"({"char":"o","status":"incorrect"})"));
    EXPECT_EQ(j["ghost"][5], Json::parse(R"({"char":",","status":"pending"})"));
    EXPECT_EQ(j["menu"][1], Json::parse(R"({"number":2,"label":"⌘2 重听","action":"replay"})"));
    // While copying, the per-character state is sent as ghost, so inputMarks is left out. The
    // message is also left out.
    EXPECT_FALSE(j.contains("inputMarks"));
    EXPECT_FALSE(j.contains("message"));
    // renderStateJson must give the same JSON as converting the render state through Json.
    EXPECT_EQ(Json::parse(renderStateJson(session.view())), j);
}

}  // namespace
}  // namespace praxilune

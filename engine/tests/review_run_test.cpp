// The review run: which cards are asked and how, the grades the typing
// gives, the retyping after a miss, the result that waits, and when each
// review is handed over to be written.
#include "praxilune/engine/review_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "praxilune/engine/practice_session.hpp"

namespace praxilune {
namespace {

// A card asked by translation: the prompt is the Chinese text and the answer the English sentence.
// The sentence id comes from the card id, so 7 gives "s7".
ReviewItem translated(std::int64_t id, std::string text, std::string chinese) {
    ReviewItem item;
    item.cardId = id;
    item.sentence.id = "s" + std::to_string(id);
    item.sentence.text = std::move(text);
    item.translation = std::move(chinese);
    return item;
}

// A card asked by ear, with a recording URL and no translation. cached tells the run the recording
// can be played offline.
ReviewItem byRecording(std::int64_t id, std::string text, bool cached = false) {
    ReviewItem item;
    item.cardId = id;
    item.sentence.id = "s" + std::to_string(id);
    item.sentence.text = std::move(text);
    item.sentence.audioUrl = "/audio/s" + std::to_string(id);
    item.recordingCached = cached;
    return item;
}

SessionAction key(const std::string& k, bool meta = false) {
    return SessionAction::keyPress(k, meta);
}

// Types `text` one character more at a time (ASCII), as keys would.
ReviewStep typeOut(ReviewRun& run, const std::string& text, const std::string& from = "") {
    ReviewStep last;
    // Starting one past from's length treats from as already on screen and sends only the longer
    // prefixes. A default ReviewStep comes back when text is no longer than from.
    for (std::size_t n = from.size() + 1; n <= text.size(); ++n) {
        last = run.dispatch(SessionAction::input(text.substr(0, n)));
    }
    return last;
}

// Collects the messages of Notice effects in the order the step emitted them.
std::vector<std::string> notices(const ReviewStep& step) {
    std::vector<std::string> out;
    for (const Effect& e : step.effects) {
        if (e.type == EffectType::Notice) {
            out.push_back(e.message);
        }
    }
    return out;
}

TEST(ReviewRunTest, TheFirstAnswersAccuracyGivesTheGrade) {
    // "abcdefghi" typed right after some wrong keys that were taken back:
    // each wrong key is one wrong keystroke among the keystrokes.
    struct Case {
        const char* name;
        int wrongKeys;
        ReviewGrade grade;
    };
    // Emptying the input adds no keystroke, since one slip gives 10 keystrokes: 1 x plus 9
    // letters. The threshold is inclusive: 9 of 10 right stays Good, while 9 of 11, about 81.8 %,
    // is Hard.
    const Case cases[] = {
        {"no slip", 0, ReviewGrade::Good},
        {"1 of 10 wrong: exactly 90 %", 1, ReviewGrade::Good},
        {"2 of 11 wrong: under 90 %", 2, ReviewGrade::Hard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second argument says whether the run is online. Online, every card can be asked.
        ReviewRun run({translated(7, "abcdefghi", "字母")}, true);
        run.start();
        for (int i = 0; i < c.wrongKeys; ++i) {
            run.dispatch(SessionAction::input("x"));
            run.dispatch(SessionAction::input(""));
        }
        const ReviewStep done = typeOut(run, "abcdefghi");
        // Typing it right is the submission, as in dictation.
        EXPECT_EQ(done.graded, std::optional<std::int64_t>(7));
        EXPECT_FALSE(done.record);
        EXPECT_EQ(run.view().phase, ReviewPhase::Result);
        EXPECT_EQ(run.view().grade, c.grade);
        EXPECT_EQ(run.view().answer, std::optional<std::string>("abcdefghi"));
        // The result waits; Enter leaves it and hands the review over.
        EXPECT_FALSE(run.dispatch(SessionAction::input("more")).record);
        const ReviewStep left = run.dispatch(key("Enter"));
        EXPECT_EQ(left.record, (ReviewRecord{7, c.grade}));
        EXPECT_TRUE(left.ended);
        // The notice counts the cards reviewed and how many of them were graded Again.
        EXPECT_EQ(notices(left), std::vector<std::string>{"复习完成：1 句，0 句需再练"});
    }
}

TEST(ReviewRunTest, AMissIsRetypedRightBeforeTheRunGoesOnAndCountsAsAgain) {
    struct Case {
        const char* name;
        std::vector<SessionAction> miss;
    };
    const Case cases[] = {
        {"wrong answer submitted", {SessionAction::input("Good mornin"), SessionAction::submit()}},
        {"skipped with ⌘1", {key("1", true)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewRun run({translated(1, "Good morning.", "早上好。"), translated(2, "Hi.", "嗨。")},
                      true);
        run.start();
        EXPECT_EQ(run.view().mode, ReviewMode::Translation);
        EXPECT_EQ(run.view().prompt, "早上好。");
        EXPECT_EQ((std::pair{run.view().position, run.view().total}), (std::pair{1, 2}));
        // Only the step of the last action of the miss is kept. For the submitted case, that is
        // the submit's step, not the input's.
        ReviewStep graded;
        for (const SessionAction& a : c.miss) {
            graded = run.dispatch(a);
        }
        // Whether submitted wrong or skipped, the card is graded Again at once. The answer is
        // shown and the input is emptied for retyping.
        EXPECT_EQ(graded.graded, std::optional<std::int64_t>(1));
        EXPECT_EQ(run.view().phase, ReviewPhase::Retyping);
        EXPECT_EQ(run.view().grade, ReviewGrade::Again);
        EXPECT_EQ(run.view().answer, std::optional<std::string>("Good morning."));
        EXPECT_EQ(run.view().input, "");
        // Neither going on nor a wrong retype leaves before it is typed right.
        EXPECT_FALSE(run.dispatch(key("Enter")).record);
        EXPECT_FALSE(run.dispatch(key("1", true)).record);
        run.dispatch(SessionAction::input("Good x"));
        // The retype is marked against the answer as it is typed, so the x is the last mark and is
        // Incorrect.
        EXPECT_EQ(run.view().inputMarks.back().status, MarkStatus::Incorrect);
        EXPECT_FALSE(run.dispatch(SessionAction::submit()).record);
        // Typing it right ends the retyping without grading again, since the grade was given at
        // the miss.
        const ReviewStep retyped = typeOut(run, "Good morning.");
        EXPECT_FALSE(retyped.record);
        EXPECT_FALSE(retyped.graded);
        // The miss's result then waits, with nothing to turn into an Easy.
        EXPECT_EQ(run.view().phase, ReviewPhase::Result);
        EXPECT_EQ(run.view().grade, ReviewGrade::Again);
        EXPECT_EQ(run.view().menu.size(), 1u);
        EXPECT_FALSE(run.dispatch(key("2")).record);
        EXPECT_EQ(run.view().grade, ReviewGrade::Again);
        // Plain 1 leaves the result as Enter does. The record goes out, and the run moves to card
        // 2 in Answering with no grade yet.
        const ReviewStep left = run.dispatch(key("1"));
        EXPECT_EQ(left.record, (ReviewRecord{1, ReviewGrade::Again}));
        EXPECT_FALSE(left.ended);
        EXPECT_EQ(run.view().position, 2);
        EXPECT_EQ(run.view().phase, ReviewPhase::Answering);
        EXPECT_FALSE(run.view().grade);

        typeOut(run, "Hi.");
        // "Hi." typed right with no slip is Good. It is the last card, so leaving its result ends
        // the run.
        const ReviewStep last = run.dispatch(key("1"));
        EXPECT_EQ(last.record, (ReviewRecord{2, ReviewGrade::Good}));
        EXPECT_TRUE(last.ended);
        EXPECT_EQ(notices(last), std::vector<std::string>{"复习完成：2 句，1 句需再练"});
        EXPECT_EQ((std::pair{run.reviewed(), run.again()}), (std::pair{2, 1}));
    }
}

// At a Good result the menu has a second entry, 太简单. Pressing 2 raises the grade to Easy and
// removes that entry, yet hands nothing over; only leaving the result sends the record, with Easy.
TEST(ReviewRunTest, TwoMakesAGoodAnEasyAndOnlyTheFinalGradeIsHandedOver) {
    ReviewRun run({translated(3, "Yes.", "是。"), translated(4, "No.", "不。")}, true);
    run.start();
    typeOut(run, "Yes.");
    ASSERT_EQ(run.view().grade, ReviewGrade::Good);
    ASSERT_EQ(run.view().menu.size(), 2u);
    EXPECT_EQ(run.view().menu[1].label, "太简单");
    EXPECT_FALSE(run.dispatch(key("2")).record);
    EXPECT_EQ(run.view().grade, ReviewGrade::Easy);
    EXPECT_EQ(run.view().menu.size(), 1u);
    EXPECT_EQ(run.dispatch(key("1")).record, (ReviewRecord{3, ReviewGrade::Easy}));

    // A Hard stays Hard.
    run.dispatch(SessionAction::input("Nx"));
    run.dispatch(SessionAction::input("N"));
    run.dispatch(SessionAction::input("Ny"));
    run.dispatch(SessionAction::input("N"));
    run.dispatch(SessionAction::input("No."));
    ASSERT_EQ(run.view().grade, ReviewGrade::Hard);
    run.dispatch(key("2"));
    EXPECT_EQ(run.dispatch(key("Enter")).record, (ReviewRecord{4, ReviewGrade::Hard}));
}

TEST(ReviewRunTest, EscapeEndsTheRunKeepingOnlyWhatWasGraded) {
    struct Case {
        const char* name;
        std::vector<SessionAction> before;
        std::optional<ReviewRecord> record;
        std::vector<std::string> notices;
    };
    // Escape hands over only a grade already fixed. Nothing is handed over while answering. The
    // Good is handed over on the result, and the Again while retyping, because it was given at the
    // miss. The closing notice comes only when a card was reviewed.
    const Case cases[] = {
        {"while answering", {SessionAction::input("Go")}, std::nullopt, {}},
        {"on the result",
         {SessionAction::input("Good.")},
         ReviewRecord{5, ReviewGrade::Good},
         {"复习完成：1 句，0 句需再练"}},
        {"while retyping",
         {SessionAction::submit()},
         ReviewRecord{5, ReviewGrade::Again},
         {"复习完成：1 句，1 句需再练"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReviewRun run({translated(5, "Good.", "好。"), translated(6, "Bad.", "坏。")}, true);
        run.start();
        for (const SessionAction& a : c.before) {
            run.dispatch(a);
        }
        const ReviewStep step = run.dispatch(key("Escape"));
        EXPECT_TRUE(step.ended);
        EXPECT_TRUE(run.ended());
        EXPECT_EQ(step.record, c.record);
        EXPECT_EQ(notices(step), c.notices);
        // Once ended, the run grades nothing more.
        EXPECT_FALSE(run.dispatch(SessionAction::input("Bad.")).graded);
    }
}

TEST(ReviewRunTest, ByEarWithoutATranslationPassingOverWhatCannotBeHeard) {
    // Offline: a recording that is not cached cannot be heard; the system
    // voice and a cached recording can.
    ReviewItem voiced = byRecording(11, "Voice.");
    voiced.sentence.audioUrl.reset();
    voiced.sentence.ttsText = "Voice.";
    ReviewRun run({byRecording(10, "Far."), voiced, byRecording(12, "Near.", true)}, false);
    // Card 10's recording is not cached and the run is offline, so it is passed over with a
    // notice. The step then ends with card 11's PlayAudio, which speaks the ttsText.
    const ReviewStep first = run.start();
    EXPECT_EQ(notices(first), std::vector<std::string>{std::string(session_text::kSkippedUnheard)});
    ASSERT_EQ(first.effects.back().type, EffectType::PlayAudio);
    EXPECT_EQ(first.effects.back().text, std::optional<std::string>("Voice."));
    EXPECT_EQ(run.view().mode, ReviewMode::Dictation);
    EXPECT_EQ(run.view().prompt, "");
    // position counts the passed-over card, so the first card asked is 2 of 3.
    EXPECT_EQ(run.view().position, 2);
    EXPECT_EQ(run.view().total, 3);
    ASSERT_EQ(run.view().menu.size(), 2u);
    EXPECT_EQ(run.view().menu[1].label, "⌘2 重听");

    // ⌘2 replays the card: one PlayAudio and no other effect.
    const ReviewStep again = run.dispatch(key("2", true));
    ASSERT_EQ(again.effects.size(), 1u);
    EXPECT_EQ(again.effects[0].type, EffectType::PlayAudio);

    typeOut(run, "Voice.");
    // Moving on emits only the next card's PlayAudio. For the cached card 12 this carries its
    // recording URL.
    const ReviewStep next = run.dispatch(key("Enter"));
    ASSERT_EQ(next.effects.size(), 1u);
    EXPECT_EQ(next.effects[0].url, std::optional<std::string>("/audio/s12"));
    EXPECT_EQ(run.view().cardId, 12);
    typeOut(run, "Near.");
    const ReviewStep done = run.dispatch(key("Enter"));
    EXPECT_TRUE(done.ended);
    // The passed-over card is not among the reviewed.
    EXPECT_EQ(notices(done), std::vector<std::string>{"复习完成：2 句，0 句需再练"});

    // Online, the same first card is asked.
    ReviewRun online({byRecording(10, "Far.")}, true);
    EXPECT_TRUE(notices(online.start()).empty());
    EXPECT_EQ(online.view().cardId, 10);
}

TEST(ReviewRunTest, WhenACardComesBackIsSaidInTheLargestUnitUnderIt) {
    // Delays are in milliseconds and rounded to the nearest unit, half up, with at least 1. Under
    // an hour they are minutes: 0 gives 1, and 59 min 29.999 s gives 59. From an hour they are
    // hours, so 5.5 h gives 6. From a day they are days with no cap, so 400 days stays in days.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "1 分钟后再练"},
        {60'000, "1 分钟后再练"},
        {6 * 60'000, "6 分钟后再练"},
        {10 * 60'000, "10 分钟后再练"},
        {59 * 60'000 + 29'999, "59 分钟后再练"},
        {60 * 60'000, "1 小时后再练"},
        {5 * 3'600'000 + 1'800'000, "6 小时后再练"},
        {86'400'000, "1 天后再练"},
        {3 * 86'400'000LL, "3 天后再练"},
        {400 * 86'400'000LL, "400 天后再练"},
    };
    for (const auto& [delay, text] : cases) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(review_text::comeBack(delay), text);
    }
    EXPECT_EQ(review_text::menuLabel(3), "复习 3");
}

}  // namespace
}  // namespace praxilune

// What the session reports of each finished sentence attempt: the counting
// rules for keystrokes, wrong keystrokes and submissions, and when an
// attempt ends.
#include <gtest/gtest.h>

#include "praxilune/engine/practice_session.hpp"
#include "session_fixtures.hpp"

namespace praxilune {
namespace {

using namespace praxilune::testing;

// Tokens that `step` turns into the skip shortcut, the replay shortcut and a submit.
constexpr const char* kSkip = "⌘1";
constexpr const char* kReplay = "⌘2";
constexpr const char* kEnter = "⏎";

// A session in `stage` only, answering the first of two sentences.
PracticeSession answering(Stage stage, const std::string& text) {
    // Two sentences, so finishing the first moves the session to sentence index 1, which every
    // case checks. The key press "1" must leave the session Answering, so each case starts from
    // the same state.
    PracticeConfigPatch config = withKey();
    config.stageFilter = StageFilter{stage};
    PracticeSession s(config);
    CourseEntry e = remoteLesson("1-1", true);
    e.sentences = {sentence("s-1", text), sentence("s-2", "Next one.")};
    s.dispatch(SessionAction::setCourses({e}));
    s.dispatch(SessionAction::initialize());
    s.dispatch(SessionAction::keyPress("1"));
    EXPECT_EQ(s.view().status, SessionStatus::Answering);
    return s;
}

std::vector<Effect> step(PracticeSession& s, const std::string& what) {
    if (what == kSkip) {
        return s.dispatch(SessionAction::keyPress("1", true));
    }
    if (what == kReplay) {
        return s.dispatch(SessionAction::keyPress("2", true));
    }
    if (what == kEnter) {
        return s.dispatch(SessionAction::submit());
    }
    // Any other string is the whole content of the answer field after one change, not one
    // character. Typing "Go" after "G" is therefore one keystroke, and so is a paste.
    return s.dispatch(SessionAction::input(what));
}

// Keeps only the reports of AttemptFinished effects; other effects are ignored.
std::vector<AttemptReport> finished(const std::vector<Effect>& effects) {
    std::vector<AttemptReport> out;
    for (const Effect& e : effects) {
        if (e.type == EffectType::AttemptFinished) {
            out.push_back(e.attempt);
        }
    }
    return out;
}

TEST(AttemptReport, CountingRulesByCase) {
    struct Case {
        const char* name;
        Stage stage;
        std::string text;
        std::vector<std::string> steps;
        int keystrokes, wrongKeystrokes, wrongSubmissions;
        AttemptOutcome outcome;
        bool hadInput = true;
        bool replayed = false;
    };
    // Each input change that adds or replaces text counts one keystroke, and a deletion counts
    // none. In the second case, nine steps with one deletion give eight keystrokes, and the "Gx"
    // step is the one wrong keystroke. A wrong submission ends the attempt as Wrong. Deleting
    // everything still leaves `hadInput` true, and a replay sets `replayed` whether or not
    // anything was typed.
    const Case cases[] = {
        {"copy typed key by key, completed by the last letter",
         Stage::Copy,
         "Go home.",
         {"G", "Go", "Go ", "Go h", "Go ho", "Go hom", "Go home"},
         7,
         0,
         0,
         AttemptOutcome::Correct},
        {"a wrong character, deleted, then right: deletions are no keystrokes",
         Stage::Copy,
         "Go home.",
         {"G", "Gx", "G", "Go", "Go ", "Go h", "Go ho", "Go hom", "Go home"},
         8,
         1,
         0,
         AttemptOutcome::Correct},
        {"a paste of the whole sentence is one keystroke",
         Stage::Copy,
         "Go home.",
         {"Go home."},
         1,
         0,
         0,
         AttemptOutcome::Correct},
        {"a paste with a wrong letter, then that letter replaced",
         Stage::Copy,
         "Go home.",
         {"Go hone", "Go home"},
         2,
         1,
         0,
         AttemptOutcome::Correct},
        {"copy ignores punctuation, so an added comma is never wrong",
         Stage::Copy,
         "Go home.",
         {"Go", "Go,", "Go, home"},
         3,
         0,
         0,
         AttemptOutcome::Correct},
        {"letters past the sentence's end are wrong; Enter then submits it wrong",
         Stage::Copy,
         "Go home.",
         {"Go home now", kEnter},
         1,
         1,
         1,
         AttemptOutcome::Wrong},
        {"replacing a selection (an input method's commit) is one keystroke",
         Stage::Dictation,
         "Yes, I do.",
         {"Yes, I dp", "Yes, I do."},
         2,
         1,
         0,
         AttemptOutcome::Correct},
        {"full-width punctuation from an input method is right",
         Stage::Dictation,
         "Yes, I do.",
         {"Yes", "Yes，", "Yes， I do."},
         3,
         0,
         0,
         AttemptOutcome::Correct},
        {"a wrong submission ends the attempt",
         Stage::Dictation,
         "Yes, I do.",
         {"Yes", "Yes,", "Yes, I", kEnter},
         3,
         0,
         1,
         AttemptOutcome::Wrong},
        {"a wrong character in dictation, corrected",
         Stage::Dictation,
         "Yes, I do.",
         {"Yep", "Ye", "Yes, I do."},
         2,
         1,
         0,
         AttemptOutcome::Correct},
        {"a skip before any input",
         Stage::Dictation,
         "Yes, I do.",
         {kSkip},
         0,
         0,
         0,
         AttemptOutcome::Skipped,
         false},
        {"typing then deleting everything, then a skip",
         Stage::Copy,
         "Go home.",
         {"Go", "", kSkip},
         1,
         0,
         0,
         AttemptOutcome::Skipped},
        {"a replay on request is noted",
         Stage::Dictation,
         "Yes, I do.",
         {kReplay, "Yes, I do."},
         1,
         0,
         0,
         AttemptOutcome::Correct,
         true,
         true},
        {"a replay with no input, then a skip",
         Stage::Copy,
         "Go home.",
         {kReplay, kSkip},
         0,
         0,
         0,
         AttemptOutcome::Skipped,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PracticeSession s = answering(c.stage, c.text);
        std::vector<AttemptReport> reports;
        for (const std::string& what : c.steps) {
            auto now = finished(step(s, what));
            reports.insert(reports.end(), now.begin(), now.end());
        }
        // Moving on from a shown answer finishes nothing more.
        if (s.view().status == SessionStatus::SentenceResult) {
            EXPECT_TRUE(finished(s.dispatch(SessionAction::advance())).empty());
        }
        // Each case must finish exactly one attempt.
        ASSERT_EQ(reports.size(), 1u);
        const AttemptReport& r = reports[0];
        EXPECT_EQ(r.sentenceId, "s-1");
        EXPECT_EQ(r.sentenceText, c.text);
        EXPECT_EQ(r.stage, c.stage);
        // The byte size equals the UTF-16 length only because these sentences are ASCII.
        EXPECT_EQ(r.length, static_cast<int>(c.text.size()));  // ASCII sentences
        EXPECT_EQ(r.keystrokes, c.keystrokes);
        EXPECT_EQ(r.wrongKeystrokes, c.wrongKeystrokes);
        EXPECT_EQ(r.wrongSubmissions, c.wrongSubmissions);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.hadInput, c.hadInput);
        EXPECT_EQ(r.replayed, c.replayed);
        EXPECT_EQ(s.view().sentenceIndex, 1);
    }
}

TEST(AttemptReport, LengthIsInUtf16CodeUnitsAndInputIsVisibleWhileAnswering) {
    // "Hi 😀." : the emoji is two UTF-16 code units.
    PracticeSession s = answering(Stage::Copy, "Hi \xF0\x9F\x98\x80.");
    EXPECT_FALSE(s.attemptHasInput());
    s.dispatch(SessionAction::input("H"));
    EXPECT_TRUE(s.attemptHasInput());
    auto reports = finished(s.dispatch(SessionAction::input("Hi")));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].length, 6);
    EXPECT_EQ(reports[0].keystrokes, 2);
    // The next sentence's attempt has had no input yet.
    EXPECT_EQ(s.view().status, SessionStatus::Answering);
    EXPECT_FALSE(s.attemptHasInput());
}

// Every blank of a cloze sentence feeds one attempt. The wrong character counts one keystroke, its
// deletion none, and each filled blank one more. Submitting with blanks left ends the attempt as
// one wrong submission.
TEST(AttemptReport, ClozeCountsEveryBlanksInputAsOneAttempt) {
    const std::string text = "Mary bought seven green apples yesterday.";
    for (bool submitEarly : {false, true}) {
        SCOPED_TRACE(submitEarly ? "submitted with blanks left" : "every blank solved");
        PracticeSession s = answering(Stage::Cloze, text);
        ASSERT_TRUE(s.view().cloze.has_value());
        std::vector<AttemptReport> reports;
        auto activeWord = [&] {
            const ClozeView& v = *s.view().cloze;
            return v.segments[static_cast<std::size_t>(v.activeBlankIndex)].blank.expected;
        };
        // One wrong character, deleted, in the first blank.
        const std::string first = activeWord();
        // Picks a letter different from the blank's first letter, so the input is surely wrong.
        const std::string wrong = first.front() == 'q' ? "z" : "q";
        EXPECT_TRUE(finished(s.dispatch(SessionAction::input(wrong))).empty());
        EXPECT_TRUE(finished(s.dispatch(SessionAction::input(""))).empty());
        int blanks = 0;
        // Stops once the sentence moves on or the status leaves Answering; the guard bounds the
        // loop at ten blanks.
        for (int guard = 0; guard < 10 && s.view().sentenceIndex == 0 &&
                            s.view().status == SessionStatus::Answering;
             ++guard) {
            if (submitEarly && blanks == 1) {
                auto now = finished(s.dispatch(SessionAction::submit()));
                reports.insert(reports.end(), now.begin(), now.end());
                break;
            }
            auto now = finished(s.dispatch(SessionAction::input(activeWord())));
            reports.insert(reports.end(), now.begin(), now.end());
            ++blanks;
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].stage, Stage::Cloze);
        EXPECT_EQ(reports[0].length, static_cast<int>(text.size()));
        EXPECT_EQ(reports[0].keystrokes, 1 + blanks);
        EXPECT_EQ(reports[0].wrongKeystrokes, 1);
        EXPECT_EQ(reports[0].wrongSubmissions, submitEarly ? 1 : 0);
        EXPECT_EQ(reports[0].outcome,
                  submitEarly ? AttemptOutcome::Wrong : AttemptOutcome::Correct);
    }
}

TEST(AttemptReport, AnAttemptLeftUnfinishedIsNotReported) {
    PracticeSession s = answering(Stage::Copy, "Go home.");
    EXPECT_TRUE(finished(s.dispatch(SessionAction::input("Go"))).empty());
    // Ending the stage early leaves the sentence unanswered: no attempt.
    auto effects = s.dispatch(SessionAction::keyPress("3", true));
    EXPECT_TRUE(finished(effects).empty());
    EXPECT_EQ(s.view().status, SessionStatus::StageResult);
}

}  // namespace
}  // namespace praxilune

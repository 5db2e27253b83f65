// Typing through an input method: an input that commits a composition
// counts the keys that composed it, judged on the text they committed; a
// perfect sentence typed through a pinyin engine counts, and grades, as it
// does typed straight in. The cases are shared with the page tests
// (tests/data/composition_cases.json), which check that the page sends
// exactly these messages for the input method's events.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "praxilune/engine/keystroke_count.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "praxilune/engine/review_run.hpp"
#include "praxilune/engine/text_match.hpp"
#include "session_fixtures.hpp"

namespace praxilune {
namespace {

using namespace praxilune::testing;

Json compositionCases() {
    std::ifstream in(std::string(PRAXILUNE_ENGINE_TEST_DATA) + "/composition_cases.json");
    EXPECT_TRUE(in.good());
    return Json::parse(in);
}

// The page's message, as the controller hands it to the session.
SessionAction actionOf(const Json& message) {
    Json action = message;
    action["type"] = "input";
    return action.get<SessionAction>();
}

// A session in `stage` only, answering `text` (then one more sentence).
PracticeSession answering(Stage stage, const std::string& text) {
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

TEST(Composition, AnInputCountsItsComposedKeysJudgedOnWhatTheyCommitted) {
    struct Case {
        const char* name;
        int composedKeys;
        std::size_t wrongAdded;
        InputKeystrokes expected;
    };
    const Case cases[] = {
        {"typed straight in, right", 0, 0, {1, 0}},
        {"typed straight in, a paste with two wrong characters: one wrong keystroke", 0, 2, {1, 1}},
        {"four keys committing a right word", 4, 0, {4, 0}},
        {"five keys committing two wrong ideographs", 5, 2, {5, 2}},
        {"two keys committing more wrong characters than keys", 2, 3, {2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const InputKeystrokes got = inputKeystrokes(c.composedKeys, c.wrongAdded);
        EXPECT_EQ(got.keystrokes, c.expected.keystrokes);
        EXPECT_EQ(got.wrong, c.expected.wrong);
    }
}

TEST(Composition, TheSharedCasesCountInDictationAndCopyAsTheTableSays) {
    const Json table = compositionCases();
    const std::string text = table.at("sentence");
    ASSERT_FALSE(table.at("cases").empty());
    for (const Json& c : table.at("cases")) {
        for (const auto& [stage, member] :
             {std::pair{Stage::Dictation, "dictation"}, std::pair{Stage::Copy, "copy"}}) {
            SCOPED_TRACE(c.at("name").get<std::string>() + " / " + member);
            PracticeSession s = answering(stage, text);
            std::vector<AttemptReport> reports;
            for (const Json& message : c.at("messages")) {
                for (const Effect& e : s.dispatch(actionOf(message))) {
                    if (e.type == EffectType::AttemptFinished) {
                        reports.push_back(e.attempt);
                    }
                }
            }
            // One message completes the sentence: the last, or in the copy
            // stage (which ignores punctuation) the one before the full stop.
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].outcome, AttemptOutcome::Correct);
            EXPECT_EQ(reports[0].keystrokes, c.at(member).at(0).get<int>());
            EXPECT_EQ(reports[0].wrongKeystrokes, c.at(member).at(1).get<int>());
        }
    }
}

TEST(Composition, APerfectAnswerThroughTheInputMethodGradesAsTypedWithoutIt) {
    const Json table = compositionCases();
    const std::string text = table.at("sentence");
    for (const Json& c : table.at("cases")) {
        SCOPED_TRACE(c.at("name").get<std::string>());
        ReviewItem item;
        item.cardId = 3;
        item.sentence.id = "s3";
        item.sentence.text = text;
        item.translation = "你好。";
        ReviewRun run({item}, true);
        run.start();
        ReviewStep last;
        for (const Json& message : c.at("messages")) {
            last = run.dispatch(actionOf(message));
        }
        EXPECT_EQ(last.graded, std::optional<std::int64_t>(3));
        ASSERT_TRUE(run.view().grade);
        EXPECT_EQ(reviewGradeName(*run.view().grade), c.at("review").get<std::string>());
    }
}

TEST(Composition, TheInputActionCarriesItsComposedKeys) {
    const SessionAction plain = Json{{"type", "input"}, {"value", "Go"}}.get<SessionAction>();
    EXPECT_EQ(plain.composedKeys, 0);
    const SessionAction composed =
        Json{{"type", "input"}, {"value", "Good"}, {"composedKeys", 4}}.get<SessionAction>();
    EXPECT_EQ(composed.value, "Good");
    EXPECT_EQ(composed.composedKeys, 4);
    EXPECT_EQ(Json(composed), (Json{{"type", "input"}, {"value", "Good"}, {"composedKeys", 4}}));
    EXPECT_EQ(Json(plain), (Json{{"type", "input"}, {"value", "Go"}}));
    // A count the page cannot mean would corrupt the figures: refused.
    for (const Json& bad : {Json(-1), Json("4"), Json(2.5)}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(
            (Json{{"type", "input"}, {"value", "x"}, {"composedKeys", bad}}.get<SessionAction>()),
            RecordError);
    }
}

TEST(Composition, AMissByAFullWidthFullStopOrCommaSaysSoAndStillMisses) {
    struct Case {
        const char* typed;
        const char* expected;
        std::optional<PunctuationSlip> slip;
    };
    const Case cases[] = {
        {"I'm fine, thank you。 And you?", "I'm fine, thank you. And you?",
         PunctuationSlip{"。", "."}},
        {"I'm fine、 thank you。 And you?", "I'm fine, thank you. And you?",
         PunctuationSlip{"、", ","}},
        {"See you｡", "See you.", PunctuationSlip{"｡", "."}},
        // Folded by the matching already (a right answer): nothing to say.
        {"I'm fine， thank you. And you？", "I'm fine, thank you. And you?", std::nullopt},
        // Another difference besides the full stop: a plain miss.
        {"I'm fine, thank you。 And yuo?", "I'm fine, thank you. And you?", std::nullopt},
        {"See you", "See you.", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(fullWidthPunctuationSlip(c.typed, c.expected), c.slip);
    }

    struct Submitted {
        Stage stage;
        const char* typed;
        std::optional<std::string> message;
    };
    const Submitted submitted[] = {
        {Stage::Dictation, "Good day。", std::string(session_text::kUseAsciiFullStop)},
        {Stage::Dictation, "Good、 day.", std::nullopt},  // the sentence has no comma there
        {Stage::Dictation, "Good dya.", std::nullopt},
    };
    for (const Submitted& c : submitted) {
        SCOPED_TRACE(c.typed);
        PracticeSession s = answering(c.stage, "Good day.");
        s.dispatch(SessionAction::input(c.typed));
        s.dispatch(SessionAction::submit());
        ASSERT_EQ(s.view().status, SessionStatus::SentenceResult);
        EXPECT_EQ(s.view().answer, std::optional<std::string>("Good day."));
        EXPECT_EQ(s.view().message, c.message);
    }
    PracticeSession comma = answering(Stage::Dictation, "Yes, please.");
    comma.dispatch(SessionAction::input("Yes、 please."));
    comma.dispatch(SessionAction::submit());
    EXPECT_EQ(comma.view().message, std::optional<std::string>(session_text::kUseAsciiComma));
}

}  // namespace
}  // namespace praxilune

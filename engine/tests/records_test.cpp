/*
 * Checks how the engine's records convert to and from Json. Sentences keep fields they do not
 * model, and optional course fields are left out until set. Every session action reads back as
 * written, and malformed actions are refused with a message naming the field. Effects write only
 * their own fields. The last group checks that the text renderStateJson builds parses to the same
 * Json as the ordinary conversion of a RenderState, and that invalid UTF-8 in it becomes U+FFFD.
 */
#include "praxilune/engine/records.hpp"

#include <gtest/gtest.h>

namespace praxilune {
namespace {

// The test reads no member for difficulty or tags, yet both must come back out. The explicit null
// ttsText reads as no value and is left out when written, so the output differs from the input by
// that key alone.
TEST(Records, SentenceCarriesUnknownFieldsThroughUntouched) {
    Json in = Json::parse(R"({"id":"beginner-1-1","text":"Hi.","audioUrl":"/a.mp3",
                              "difficulty":3,"tags":["x"],"ttsText":null})");
    Sentence s = in.get<Sentence>();
    EXPECT_EQ(s.audioUrl, "/a.mp3");
    EXPECT_FALSE(s.ttsText.has_value());
    Json out = s;
    EXPECT_EQ(out, Json::parse(R"({"id":"beginner-1-1","text":"Hi.","audioUrl":"/a.mp3",
                                   "difficulty":3,"tags":["x"]})"));
}

TEST(Records, CourseEntryOmitsAbsentOptionalFields) {
    // The four leading members are level, sublevel, title and unlocked. Source is not given, yet
    // it is written as "remote", so that is its default; stars and stageBestStars are absent from
    // the Json until set.
    CourseEntry e{"beginner", "1-1", "初级 · Greetings", true};
    EXPECT_EQ(Json(e), Json::parse(R"({"level":"beginner","sublevel":"1-1",
        "title":"初级 · Greetings","unlocked":true,"source":"remote"})"));
    e.stars = 4;
    e.stageBestStars = std::map<std::string, int>{{"copy", 1}, {"cloze", 3}};
    Json j = e;
    EXPECT_EQ(j["stars"], 4);
    EXPECT_EQ(j["stageBestStars"]["cloze"], 3);
    // Reading the written Json back must give an entry equal to the original, map included.
    EXPECT_EQ(j.get<CourseEntry>(), e);
}

TEST(Records, ActionsReadBackAsWritten) {
    // Each action is built with arguments off their defaults, written, read back and written
    // again. Comparing the two Json values checks every written field, not only the type.
    std::vector<SessionAction> actions = {
        SessionAction::initialize(),
        SessionAction::startupFailed("invalid-key"),
        SessionAction::input("I'm fine"),
        SessionAction::keyPress("k", true),
        SessionAction::selectCourse(3),
        SessionAction::setOnline(false),
        SessionAction::setConfig({StageFilter{Stage::Cloze}, RangeMode::LessonLoop}),
        SessionAction::setCourses({CourseEntry{"beginner", "1-1", "t", true}}, false),
    };
    for (const auto& a : actions) {
        Json j = a;
        SCOPED_TRACE(j.dump());
        SessionAction back = j.get<SessionAction>();
        EXPECT_EQ(Json(back), j);
    }
}

// Each line must throw a RecordError whose message is exactly the one given. Errors inside nested
// records carry their path as a prefix, such as "courses[0]: " or "config: rangeMode: ", so
// changing the wording or the prefixing breaks these cases.
TEST(Records, BadActionsNameWhatIsWrong) {
    struct Case {
        const char* line;
        const char* error;
    };
    const Case cases[] = {
        {R"([1,2])", "action must be an object"},
        {R"({})", "missing type"},
        {R"({"type":5})", "type must be a string"},
        {R"({"type":"jump"})", "unknown action type \"jump\""},
        {R"({"type":"input"})", "missing value"},
        {R"({"type":"input","value":7})", "value must be a string"},
        {R"({"type":"selectCourse","number":1.5})", "number must be an integer"},
        // Numbers beyond int are refused, never narrowed (4294967297 is 2^32 + 1).
        {R"({"type":"selectBook","number":4294967297})", "number is out of range"},
        {R"({"type":"selectBook","number":-2147483649})", "number is out of range"},
        {R"({"type":"selectBook","number":18446744073709551615})", "number is out of range"},
        {R"({"type":"selectCourse","number":1e300})", "number is out of range"},
        {R"({"type":"selectCourse","number":-1e300})", "number is out of range"},
        {R"({"type":"selectCourse","number":2147483648.0})", "number is out of range"},
        {R"({"type":"setCourses","courses":[{"level":"b","sublevel":"1","title":"t",)"
         R"("stars":4294967299}]})",
         "courses[0]: stars is out of range"},
        {R"({"type":"setCourses","courses":[{"level":"b","sublevel":"1","title":"t",)"
         R"("stageBestStars":{"copy":4294967298}}]})",
         "courses[0]: stageBestStars.copy is out of range"},
        {R"({"type":"setConfig","config":{"rangeMode":"loop"}})",
         "config: rangeMode: rangeMode must be \"sequential\", \"lessonLoop\" or \"stageRepeat\""},
        {R"({"type":"setCourses","courses":[{"level":"b"}]})", "courses[0]: missing sublevel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            (void)Json::parse(c.line).get<SessionAction>();
            // Reaching here means the line was read without error. An exception other than
            // RecordError is not caught and fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const RecordError& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// The exact edges of int are accepted. -2147483647 - 1 spells the lowest int without the
// out-of-range literal 2147483648. A double with no fractional part is read as an integer,
// including -2147483648.0, while 2147483648.0 is refused above.
TEST(Records, NumbersAtIntsLimitsAreRead) {
    const struct {
        const char* line;
        int number;
    } cases[] = {
        {R"({"type":"selectBook","number":2147483647})", 2147483647},
        {R"({"type":"selectBook","number":-2147483648})", -2147483647 - 1},
        {R"({"type":"selectCourse","number":3.0})", 3},
        {R"({"type":"selectCourse","number":-2147483648.0})", -2147483647 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Json::parse(c.line).get<SessionAction>().number, c.number);
    }
}

// Each effect's Json holds its type plus only the fields its constructor fills. The sentence here
// has no audioUrl, and its Json has no url key. An empty StageFilter is written as "all".
TEST(Records, EffectsWriteOnlyTheirOwnFields) {
    Sentence s{"beginner-1-1-1", "Hello.", std::nullopt, "Hello."};
    EXPECT_EQ(Json(Effect::playAudio(s)),
              Json::parse(R"({"type":"playAudio","sentenceId":"beginner-1-1-1","text":"Hello."})"));
    EXPECT_EQ(Json(Effect::scoreProduced("beginner", "1-1", Stage::Dictation, 2)),
              Json::parse(R"({"type":"scoreProduced","level":"beginner","sublevel":"1-1",
                              "stage":"dictation","stars":2})"));
    EXPECT_EQ(
        Json(Effect::configChanged(StageFilter{}, RangeMode::StageRepeat)),
        Json::parse(R"({"type":"configChanged","stageFilter":"all","rangeMode":"stageRepeat"})"));
    EXPECT_EQ(Json(Effect::stopAudio()), Json::parse(R"({"type":"stopAudio"})"));
    // The positional members follow the order of the keys in the expected Json, from sentenceId
    // through hinted.
    AttemptReport r{"s-1", "Go home.", Stage::Cloze,          8,    true, 3,
                    1,     1,          AttemptOutcome::Wrong, true, true};
    EXPECT_EQ(Json(Effect::attemptFinished(r)),
              Json::parse(R"({"type":"attemptFinished","attempt":{"sentenceId":"s-1",
                              "sentenceText":"Go home.","stage":"cloze","length":8,
                              "hadInput":true,"keystrokes":3,"wrongKeystrokes":1,
                              "wrongSubmissions":1,"outcome":"wrong","replayed":true,
                              "hinted":true}})"));
    // Name and parse must be inverses for all three outcomes.
    for (auto o : {AttemptOutcome::Correct, AttemptOutcome::Wrong, AttemptOutcome::Skipped}) {
        EXPECT_EQ(attemptOutcomeFromName(attemptOutcomeName(o)), o);
    }
}

}  // namespace
}  // namespace praxilune

namespace praxilune {
namespace {

// Strings hold quotes, backslashes, a control character, a closing script tag and a character
// outside the BMP, so every escaping path of renderStateJson is exercised. The default RenderState
// covers the case where every optional is absent.
TEST(Records, FastRenderStateJsonEqualsTheDocumentForm) {
    RenderState s;
    s.status = SessionStatus::CourseSelect;
    s.lesson = LessonRef{"local:b\"1", "x\\y", "书 · \n\t\x01 end"};
    s.input = "</script><b>\u2019 \xF0\x9F\x98\x80";
    s.menu = {{1, "⌘1 跳过", "skip"}};
    s.message = "「a」";
    s.stage = Stage::Cloze;
    s.ghost = std::vector<CharacterMark>{{"\"", MarkStatus::Correct}, {"\\", MarkStatus::Pending}};
    s.inputMarks = std::vector<CharacterMark>{{"x", MarkStatus::Incorrect}};
    s.cloze = ClozeView{{{false, "The ", {}}, {true, {}, {"dog", "do", false, 3}}}, 1};
    s.answer = "A";
    s.stars = 0;
    s.syncMessage = "成绩已保存到本机";
    s.courseSelectView = "courses";
    s.query = " q ";
    s.books = std::vector<BookOption>{{1, "remote:beginner", "初级", 2}};
    s.courses = std::vector<CourseRow>{{1, "beginner", "1-1", "初级 · A", "A", true, 5},
                                       {2, "beginner", "1-2", "初级 · B", "B", false, {}}};
    s.selectedBookTitle = "初级";
    s.highlight = 1;
    EXPECT_EQ(Json::parse(renderStateJson(s)), Json(s));
    EXPECT_EQ(Json::parse(renderStateJson(RenderState{})), Json(RenderState{}));
}

// \xC3 opens a two-byte sequence, but '(' is not a continuation byte, and \xFF never occurs in
// UTF-8. Each becomes one U+FFFD and the '(' after it is kept.
TEST(Records, FastRenderStateJsonReplacesInvalidUtf8) {
    RenderState s;
    s.input = "ok\xC3(\xFF";
    EXPECT_EQ(Json::parse(renderStateJson(s))["input"], "ok\uFFFD(\uFFFD");
}

}  // namespace
}  // namespace praxilune

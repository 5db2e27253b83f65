/*
 * Drives the course selector of PracticeSession: the books view that groups catalogue entries, the
 * courses view of one book, ranked search, and the onboarding screens shown when startup fails.
 * Each test dispatches actions and key presses to one session and reads session.view(), so every
 * step depends on the state the step before it left. The fixture's catalogue holds one custom book
 * whose id matches a service level, which shows that books are keyed by source as well as id.
 * pinyinKeysOf and fuzzyScore are also checked directly.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "praxilune/engine/pinyin_keys.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "session_fixtures.hpp"

namespace praxilune {
namespace {

using namespace praxilune::testing;
using Types = std::vector<std::string>;

// Dereferences courses without a check, so it is called only while the courses view is showing.
// The rows drop the "初级 · " prefix that titled() adds.
std::vector<std::string> rowTitles(const RenderState& s) {
    std::vector<std::string> out;
    for (const auto& r : *s.courses) {
        out.push_back(r.displayTitle);
    }
    return out;
}

// Puts the book name and separator before the lesson title; the courses view shows only the part
// after the separator.
CourseEntry titled(std::string sublevel, std::string lessonTitle, std::string level = "beginner") {
    CourseEntry e = remoteLesson(std::move(sublevel), true, {}, std::move(level));
    e.title = "初级 · " + lessonTitle;
    return e;
}

class SelectorTest : public ::testing::Test {
  protected:
    // A new session is made for each test, so state never carries over between tests.
    PracticeSession session{withKey()};

    // Two service books (levels) and two custom books, one of which has the
    // same id as a service level.
    void SetUp() override {
        // The order matters: book numbers follow each key's first occurrence, so lesson 1-3 still
        // counts toward book 1 even though it comes after a custom book.
        session.dispatch(SessionAction::setCourses({
            titled("1-1", "Greetings"),
            titled("1-2", "At the shop"),
            remoteLesson("2-1", true, {}, "intermediate"),
            localLesson("beginner", "a", "我的书", {sentence("beginner:1", "Hi.", false)}),
            titled("1-3", "Going home"),
            localLesson("b2", "x", "旅行", {sentence("b2:1", "Go.", false)}),
        }));
    }

    std::vector<Effect> press(const std::string& key, bool meta = false) {
        // meta stands for the ⌘ modifier, which turns digits into choices and k into the selector
        // shortcut.
        return testing::press(session, key, meta);
    }
};

TEST_F(SelectorTest, GroupsBooksByKeyInFirstOccurrenceOrder) {
    EXPECT_EQ(effectTypes(session.dispatch(SessionAction::openCourseSelect())),
              (Types{"stopAudio"}));
    const RenderState& s = session.view();
    EXPECT_EQ(s.status, SessionStatus::CourseSelect);
    EXPECT_EQ(s.courseSelectView, "books");
    EXPECT_EQ(s.query, "");
    EXPECT_TRUE(s.menu.empty());
    EXPECT_FALSE(s.message.has_value());
    // The remote: and local: prefixes keep the two "beginner" books apart; the counts are 3, 1, 1
    // and 1.
    const std::vector<BookOption> expected = {
        {1, "remote:beginner", "初级", 3},
        {2, "remote:intermediate", "中级", 1},
        {3, "local:beginner", "我的书", 1},
        {4, "local:b2", "旅行", 1},
    };
    EXPECT_EQ(*s.books, expected);
    EXPECT_EQ(
        Json(s)["books"][0],
        Json::parse(R"({"number":1,"key":"remote:beginner","title":"初级","courseCount":3})"));
}

TEST_F(SelectorTest, HighlightWrapsAroundAndEnterChooses) {
    session.dispatch(SessionAction::openCourseSelect());
    // From the first of four books, ArrowUp wraps to index 3; ArrowDown from there wraps back to
    // 0.
    press("ArrowUp");
    EXPECT_EQ(session.view().highlight, 3);
    press("ArrowDown");
    EXPECT_EQ(session.view().highlight, 0);
    // Moves to index 1, the intermediate book, which Enter then opens.
    press("ArrowDown");
    press("Enter");
    EXPECT_EQ(session.view().courseSelectView, "courses");
    EXPECT_EQ(session.view().selectedBookTitle, "中级");
    EXPECT_EQ(session.view().highlight, 0);
    // Escape goes back to the books with the first one highlighted.
    press("Escape");
    EXPECT_EQ(session.view().courseSelectView, "books");
    EXPECT_EQ(session.view().highlight, 0);
    // Escape in the books view without a lesson is left to the page.
    EXPECT_TRUE(press("Escape").empty());
    EXPECT_EQ(session.view().status, SessionStatus::CourseSelect);
    // Plain digits are search text, not choices; ⌘0 chooses nothing.
    press("1");
    // Without ⌘ the "1" goes into the search text, and ⌘0 matches no book number.
    press("0", true);
    EXPECT_EQ(session.view().courseSelectView, "books");
    press("1", true);
    ASSERT_EQ(session.view().courseSelectView, "courses");
    EXPECT_EQ(rowTitles(session.view()), (Types{"Greetings", "At the shop", "Going home"}));
}

TEST_F(SelectorTest, SearchRanksContiguousMatchesFirstAndKeepsOrderOnTies) {
    session.dispatch(SessionAction::openCourseSelect());
    session.dispatch(SessionAction::selectBook(1));
    press("ArrowDown");
    // A query of only spaces still matches all three rows and moves the highlight back to the
    // first row.
    session.dispatch(SessionAction::input("  "));
    EXPECT_EQ(session.view().highlight, 0);  // typing resets the highlight
    EXPECT_EQ(session.view().query, "  ");
    EXPECT_EQ(rowTitles(session.view()).size(), 3u);

    // A new catalogue while the courses view is open refreshes the rows in place.
    session.dispatch(
        SessionAction::setCourses({titled("1-1", "Big dog"), titled("1-2", "Good morning"),
                                   titled("1-3", "Gone"), titled("1-4", "Go")}));
    struct Case {
        const char* query;
        Types titles;
    };
    // "go" is contiguous in three titles with equal scores, so they stay in catalogue order; "Big
    // dog" holds g and o only scattered. " GON " is trimmed and matched without case. "1-4"
    // matches the sublevel id, and "beg" matches every row equally, so all keep their order.
    const Case cases[] = {
        // Contiguous matches (equal scores keep catalogue order) before a
        // scattered subsequence.
        {"go", {"Good morning", "Gone", "Go", "Big dog"}},
        {" GON ", {"Gone", "Good morning"}},
        {"1-4", {"Go"}},
        {"beg", {"Big dog", "Good morning", "Gone", "Go"}},
        {"zzz", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        session.dispatch(SessionAction::input(c.query));
        EXPECT_EQ(rowTitles(session.view()), c.titles);
    }
    // Enter and numbers on an empty list do nothing.
    EXPECT_TRUE(press("Enter").empty());
    EXPECT_TRUE(press("1", true).empty());
    EXPECT_EQ(session.view().status, SessionStatus::CourseSelect);
}

TEST_F(SelectorTest, SearchFindsChineseTitlesByPinyinAndInitials) {
    // Every title shares the book prefix 内置课程：入门, so "rumen", the pinyin of 入门, matches all six
    // rows at the same score.
    auto lesson = [](std::string id, std::string title) {
        CourseEntry e =
            localLesson("library:a1", id, "内置课程：入门", {sentence(id, "Hi.", false)});
        e.title = "内置课程：入门 · " + title;
        return e;
    };
    session.dispatch(SessionAction::setCourses({
        lesson("a1-01", "打招呼"),
        lesson("a1-02", "自我介绍"),
        lesson("a1-03", "问路"),
        lesson("a1-04", "我的家人"),
        lesson("a1-05", "Wool and lace"),
        lesson("a1-06", "wl 记号"),
    }));
    session.dispatch(SessionAction::openCourseSelect());
    session.dispatch(SessionAction::selectBook(1));
    struct Case {
        const char* query;
        Types titles;
    };
    const Case cases[] = {
        // The initials of 问路 are as contiguous as a title holding "wl"; the
        // earlier position scores higher, and only scattered letters follow.
        {"wl", {"问路", "wl 记号", "Wool and lace"}},
        {"wenlu", {"问路"}},
        {"WenLu", {"问路"}},
        {"zwjs", {"自我介绍"}},
        // Typing the Chinese itself or an English title matches as before.
        {"问路", {"问路"}},
        {"lace", {"Wool and lace"}},
        {"rumen", {"打招呼", "自我介绍", "问路", "我的家人", "Wool and lace", "wl 记号"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        session.dispatch(SessionAction::input(c.query));
        EXPECT_EQ(rowTitles(session.view()), c.titles);
    }
}

TEST(PinyinKeys, HanCharactersBecomeTheirPinyinAndEverythingElseStays) {
    // Each Han character gives its full pinyin to the first key and its initial to the second;
    // everything else, including the full-width colon, is copied unchanged.
    EXPECT_EQ(pinyinKeysOf("问路"), (PinyinKeys{"wenlu", "wl"}));
    EXPECT_EQ(pinyinKeysOf("内置课程：入门 · 问路"),
              (PinyinKeys{"neizhikecheng：rumen · wenlu", "nzkc：rm · wl"}));
    // Text with no Han characters gives empty keys rather than a copy of itself.
    EXPECT_EQ(pinyinKeysOf("Lesson 3"), PinyinKeys{});
    EXPECT_EQ(pinyinKeysOf(""), PinyinKeys{});
    EXPECT_EQ(pinyinKeysOf("A1 买票!"), (PinyinKeys{"A1 maipiao!", "A1 mp!"}));
}

TEST(FuzzyScore, ScoresAsDocumented) {
    struct Case {
        const char* query;
        const char* text;
        double score;
    };
    const double none = -std::numeric_limits<double>::infinity();
    // A contiguous match scores 1000 minus its start, counted in characters without case: "eti"
    // starts at 3 in "greeting" and scores 997. "lesson" starts after five characters, 初, 级,
    // space, · and space, so it scores 995. Scattered subsequences score far lower, an empty query
    // scores 0, and no match scores minus infinity.
    const Case cases[] = {
        {"", "anything", 0},         {"gre", "greeting", 1000},
        {"gt", "greeting", 2},       {"eti", "greeting", 997},
        {"GREET", "Greeting", 1000}, {"ti", "greeting", 996},
        {"gg", "greeting", 2},       {"grn", "greeting", 5 + 1 + 1 - 0},
        {"xq", "greeting", none},    {"lesson", "初级 · Lesson 3", 1000 - 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " in " + c.text);
        EXPECT_EQ(PracticeSession::fuzzyScore(c.query, c.text), c.score);
    }
}

TEST_F(SelectorTest, CommandKOpensTheCurrentBookAndEscapeWalksBack) {
    // Start a lesson of the second custom book, in the middle of a stage.
    session.dispatch(SessionAction::initialize());
    session.dispatch(SessionAction::openCourseSelect());
    // ⌘4 opens the fourth book, 旅行, and ⌘1 picks its only lesson.
    press("4", true);
    press("1", true);
    ASSERT_EQ(session.view().status, SessionStatus::StageIntro);
    EXPECT_EQ(session.view().lesson->level, "local:b2");

    // The menu item always starts from the books.
    press("3");
    EXPECT_EQ(session.view().courseSelectView, "books");
    press("Escape");
    EXPECT_EQ(session.view().status, SessionStatus::StageIntro);

    // Starts answering and types "g" before ⌘K.
    press("1");
    session.dispatch(SessionAction::input("g"));
    // ⌘K clears the query and opens the current lesson's book directly; like opening from the
    // menu, it only stops audio.
    EXPECT_EQ(effectTypes(press("k", true)), (Types{"stopAudio"}));
    EXPECT_EQ(session.view().courseSelectView, "courses");
    EXPECT_EQ(session.view().selectedBookTitle, "旅行");
    EXPECT_EQ(session.view().query, "");
    press("Escape");
    EXPECT_EQ(session.view().courseSelectView, "books");
    press("Escape");
    // Closing the selector returns to the stage intro, not to answering, so the half-typed input
    // is dropped and the sentence restarts.
    EXPECT_EQ(session.view().status, SessionStatus::StageIntro);
    press("1");
    EXPECT_EQ(session.view().status, SessionStatus::Answering);
    EXPECT_EQ(session.view().sentenceIndex, 0);
    EXPECT_EQ(session.view().input, "");

    // The book last chosen is remembered when the selector closes, and wins
    // over the current lesson's book at the next ⌘K.
    press("k", true);
    press("Escape");
    // Choosing book 1 here is remembered when the selector is closed.
    press("1", true);
    ASSERT_EQ(session.view().selectedBookTitle, "初级");
    CourseEntry travel = localLesson("b2", "x", "旅行", {sentence("b2:1", "Go.", false)});
    session.dispatch(SessionAction::loadLesson(lessonOf(travel, *travel.sentences)));
    ASSERT_EQ(session.view().status, SessionStatus::StageIntro);
    // Uppercase K works the same, and the remembered book wins over the loaded lesson's book 旅行.
    press("K", true);
    EXPECT_EQ(session.view().selectedBookTitle, "初级");
}

TEST_F(SelectorTest, LockedLessonsRefusedOnlyInSequentialMode) {
    // A single lesson that is not unlocked.
    session.dispatch(SessionAction::setCourses({remoteLesson("1-1", false)}));
    session.dispatch(SessionAction::openCourseSelect());
    session.dispatch(SessionAction::selectBook(1));
    const RenderState before = session.renderState();
    EXPECT_EQ(session.dispatch(SessionAction::selectCourse(1)),
              (std::vector<Effect>{Effect::notice("顺序闯关模式不能选择未解锁课程")}));
    // The refusal changes nothing in the view, only emits the notice.
    EXPECT_EQ(session.view(), before);
    session.dispatch(SessionAction::setConfig({.rangeMode = RangeMode::LessonLoop}));
    // In lesson-loop mode the same choice requests the lesson by level and sublevel.
    EXPECT_EQ(session.dispatch(SessionAction::selectCourse(1)),
              (std::vector<Effect>{Effect::requestLesson("beginner", "1-1")}));
}

TEST_F(SelectorTest, CatalogueUpdatesKeepTheViewAndClampTheHighlight) {
    session.dispatch(SessionAction::openCourseSelect());
    session.dispatch(SessionAction::selectBook(1));
    // Wraps from the first of three rows to index 2.
    press("ArrowUp");
    EXPECT_EQ(session.view().highlight, 2);
    session.dispatch(
        SessionAction::setCourses({titled("1-1", "Greetings"), titled("1-2", "Shop")}));
    EXPECT_EQ(session.view().courseSelectView, "courses");
    // The catalogue shrinks to two rows, so highlight 2 is clamped to the last index, 1.
    EXPECT_EQ(session.view().highlight, 1);
    // The selected book disappears: an empty list without a title.
    session.dispatch(SessionAction::setCourses({remoteLesson("2-1", true, {}, "intermediate")}));
    EXPECT_TRUE(session.view().courses->empty());
    EXPECT_FALSE(session.view().selectedBookTitle.has_value());
    EXPECT_EQ(session.view().highlight, 0);
    press("Escape");
    // The books are rebuilt from the new catalogue, which now holds only the intermediate book.
    EXPECT_EQ(session.view().books->size(), 1u);
}

TEST_F(SelectorTest, OnboardingScreensForEveryReason) {
    struct Case {
        const char* reason;
        const char* message;
        Types menu;
    };
    // An unknown reason falls back to the same text and menu as missing-key.
    const Case cases[] = {
        {"unavailable", "暂时无法获取课程", {"重试", "打开设置"}},
        {"no-unlocked-course", "暂无可继续的课程", {"选择课程", "重试"}},
        {"lesson-unavailable", "课文加载失败", {"重试", "选择课程"}},
        {"invalid-key", "API key 无效或已撤销", {"打开设置", "重试"}},
        {"read-error", "无法读取 API key", {"打开设置", "重试"}},
        {"missing-key", "还没有可继续的课程", {"打开设置", "重试"}},
        {"something-else", "还没有可继续的课程", {"打开设置", "重试"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        PracticeSession s;
        s.dispatch(SessionAction::startupFailed(c.reason));
        EXPECT_EQ(s.view().status, SessionStatus::Onboarding);
        EXPECT_EQ(s.view().message, c.message);
        EXPECT_EQ(labels(s.view()), c.menu);
        // Each item does what its action names; the status stays put for
        // settings and retry.
        for (int n = 1; n <= 2; ++n) {
            // A new session for each item, so pressing one item cannot affect the next.
            PracticeSession t;
            t.dispatch(SessionAction::startupFailed(c.reason));
            const std::string action = t.view().menu[static_cast<std::size_t>(n - 1)].action;
            auto effects = testing::press(t, std::to_string(n));
            ASSERT_EQ(effects.size(), 1u);
            if (action == "settings") {
                EXPECT_EQ(effects[0], Effect::openSettings());
                EXPECT_EQ(t.view().status, SessionStatus::Onboarding);
            } else if (action == "retry") {
                EXPECT_EQ(effects[0], Effect::retryCourses());
                EXPECT_EQ(t.view().status, SessionStatus::Onboarding);
            } else {
                // The only other action in these menus is choosing a course, which opens the
                // selector.
                EXPECT_EQ(t.view().status, SessionStatus::CourseSelect);
            }
        }
        // Every menu has two items, so a third number returns no effects.
        EXPECT_TRUE(testing::press(s, "3").empty());
    }
}

}  // namespace
}  // namespace praxilune

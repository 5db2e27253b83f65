// The course selector (books, then the lessons of one book with a fuzzy
// search), the onboarding screens, and the routing of keys to session
// operations.
#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "praxilune/engine/pinyin_keys.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "praxilune/engine/white_space.hpp"
#include "unicode_text.hpp"

namespace praxilune {

namespace {

using Effects = std::vector<Effect>;

// Catalogue titles read "book · lesson". The part before the first separator is the book's title
// and the part after it is the lesson's display title.
constexpr std::string_view kTitleSeparator = " · ";

// Each row's number is the digit that picks it, since selectMenu matches on it. A shared row is
// therefore declared once for each number it takes.
constexpr MenuRow kRetry{1, false, "重试", "retry", MenuChoice::Retry};
constexpr MenuRow kSettingsFirst{1, false, "打开设置", "settings", MenuChoice::Settings};
constexpr MenuRow kRetrySecond{2, false, "重试", "retry", MenuChoice::Retry};

constexpr MenuRow kUnavailableMenu[] = {kRetry,
                                        {2, false, "打开设置", "settings", MenuChoice::Settings}};
constexpr MenuRow kNoUnlockedCourseMenu[] = {
    {1, false, "选择课程", "courseSelect", MenuChoice::CourseSelect}, kRetrySecond};
constexpr MenuRow kLessonUnavailableMenu[] = {
    kRetry, {2, false, "选择课程", "courseSelect", MenuChoice::CourseSelect}};
constexpr MenuRow kSetUpKeyMenu[] = {kSettingsFirst, kRetrySecond};

struct OnboardingScreen {
    OnboardingReason reason;
    std::string_view name;
    std::string_view message;  // the lesson-unavailable screen names its lesson instead
    std::span<const MenuRow> menu;
};

// There is one row per reason. screenOf and onboardingReasonName look up by reason and
// onboardingReasonFromName looks up by name, so both names and reasons must stay unique.
const OnboardingScreen kOnboardingScreens[] = {
    {OnboardingReason::Unavailable, "unavailable", "暂时无法获取课程", kUnavailableMenu},
    {OnboardingReason::NoUnlockedCourse, "no-unlocked-course", "暂无可继续的课程",
     kNoUnlockedCourseMenu},
    {OnboardingReason::LessonUnavailable, "lesson-unavailable", "", kLessonUnavailableMenu},
    {OnboardingReason::InvalidKey, "invalid-key", "API key 无效或已撤销", kSetUpKeyMenu},
    {OnboardingReason::ReadError, "read-error", "无法读取 API key", kSetUpKeyMenu},
    {OnboardingReason::MissingKey, "missing-key", "还没有可继续的课程", kSetUpKeyMenu},
};

const OnboardingScreen& screenOf(OnboardingReason reason) {
    for (const OnboardingScreen& s : kOnboardingScreens) {
        if (s.reason == reason) {
            return s;
        }
    }
    // A reason missing from the table falls back to the last row, the missing-key screen.
    return kOnboardingScreens[std::size(kOnboardingScreens) - 1];
}

// Only a one-character key from 0 to 9 counts; "10" or "Digit1" give nothing.
std::optional<int> singleDigit(const std::string& key) {
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
        return key[0] - '0';
    }
    return std::nullopt;
}

}  // namespace

std::string_view onboardingReasonName(OnboardingReason reason) {
    return screenOf(reason).name;
}

// An unknown name falls back to the missing-key screen, as screenOf does for an unknown reason.
OnboardingReason onboardingReasonFromName(std::string_view name) {
    for (const OnboardingScreen& s : kOnboardingScreens) {
        if (s.name == name) {
            return s.reason;
        }
    }
    return OnboardingReason::MissingKey;
}

std::span<const MenuRow> onboardingMenu(OnboardingReason reason) {
    return screenOf(reason).menu;
}

// Groups entries by origin and book. Any source other than "local" counts as remote, and the level
// is used when bookId is missing, so a local entry of level "A1" without one gives "local:A1".
std::string bookKey(const CourseEntry& entry) {
    return std::string(entry.source == "local" ? "local" : "remote") + ":" +
           entry.bookId.value_or(entry.level);
}

std::string bookTitleOf(const CourseEntry& entry) {
    if (entry.bookTitle) {
        return *entry.bookTitle;
    }
    const auto at = entry.title.find(kTitleSeparator);
    return at == std::string::npos ? entry.title : entry.title.substr(0, at);
}

std::string displayTitleOf(const CourseEntry& entry) {
    const auto at = entry.title.find(kTitleSeparator);
    return at == std::string::npos ? entry.title : entry.title.substr(at + kTitleSeparator.size());
}

// Both strings are compared in lowercase UTF-16. A contiguous match scores 1000 less its position.
// Otherwise each query character must appear after the previous one's match, earning 5 when
// directly after it and 1 otherwise, so "abd" in "abcd" gives 1 + 5 + 1 = 7. A character that is
// not found gives minus infinity, which filteredCourses drops. An empty query scores 0.
double PracticeSession::fuzzyScore(std::string_view queryText, std::string_view textText) {
    const std::u16string query = lowerUtf16(queryText);
    const std::u16string text = lowerUtf16(textText);
    if (query.empty()) {
        return 0;
    }
    const auto at = text.find(query);
    if (at != std::u16string::npos) {
        return 1000.0 - static_cast<double>(at);
    }
    std::size_t searchFrom = 0;
    long previous = -2;
    double sum = 0;
    for (char16_t c : query) {
        const auto found = text.find(c, searchFrom);
        if (found == std::u16string::npos) {
            return -std::numeric_limits<double>::infinity();
        }
        sum += static_cast<long>(found) == previous + 1 ? 5 : 1;
        previous = static_cast<long>(found);
        searchFrom = found + 1;
    }
    return sum;
}

// --- onboarding -------------------------------------------------------------

Effects PracticeSession::showOnboarding(OnboardingReason reason) {
    // Recorded so that menuRows finds the same menu when a digit is pressed.
    onboardingReason_ = reason;
    RenderState s = baseState(SessionStatus::Onboarding);
    if (reason == OnboardingReason::LessonUnavailable) {
        // The lesson-unavailable screen names the lesson when one is set; its table message is
        // empty.
        s.message = lesson_ ? "「" + lesson_->title + "」加载失败" : std::string("课文加载失败");
    } else {
        s.message = std::string(screenOf(reason).message);
    }
    s.menu = menuItems(screenOf(reason).menu);
    state_ = std::move(s);
    return {};
}

// --- the selector -----------------------------------------------------------

Effects PracticeSession::openCourseSelect(bool towardsCurrentBook) {
    courseQuery_.clear();
    courseHighlight_ = 0;
    // The book to reopen is the one picked last, or else the book of the lesson in progress, taken
    // from its first matching catalogue entry.
    std::optional<std::string> candidate = selectedBookKey_;
    if (!candidate && lesson_) {
        for (const CourseEntry& e : courses_) {
            if (sameLesson(e, *lesson_)) {
                candidate = bookKey(e);
                break;
            }
        }
    }
    const bool bookHasEntries =
        candidate && std::any_of(courses_.begin(), courses_.end(),
                                 [&](const CourseEntry& e) { return bookKey(e) == *candidate; });
    // The courses view opens only when asked for and only while that book still has entries.
    // Otherwise the book list shows, with no book selected.
    if (towardsCurrentBook && bookHasEntries) {
        selectedBookKey_ = candidate;
        coursesView_ = true;
    } else {
        selectedBookKey_.reset();
        coursesView_ = false;
    }
    courseSelectState();
    return {Effect::stopAudio()};
}

std::vector<BookOption> PracticeSession::bookOptions() const {
    // Books are listed in order of first appearance in the catalogue, numbered from 1. Each is
    // titled after its first entry and counts every entry with its key.
    std::vector<BookOption> books;
    for (const CourseEntry& e : courses_) {
        const std::string key = bookKey(e);
        auto it = std::find_if(books.begin(), books.end(),
                               [&](const BookOption& b) { return b.key == key; });
        if (it == books.end()) {
            books.push_back({static_cast<int>(books.size()) + 1, key, bookTitleOf(e), 1});
        } else {
            ++it->courseCount;
        }
    }
    return books;
}

std::vector<const CourseEntry*> PracticeSession::filteredCourses() const {
    std::vector<const CourseEntry*> entries;
    if (!selectedBookKey_) {
        return entries;
    }
    for (const CourseEntry& e : courses_) {
        if (bookKey(e) == *selectedBookKey_) {
            entries.push_back(&e);
        }
    }
    // The search applies only within the selected book. An all-blank query lists the book's
    // entries in catalogue order.
    const std::string query(trimWhiteSpace(courseQuery_));
    if (query.empty()) {
        return entries;
    }
    std::vector<std::pair<double, const CourseEntry*>> scored;
    for (const CourseEntry* e : entries) {
        // A Chinese title is also found by its pinyin and its initials.
        const PinyinKeys pinyin = pinyinKeysOf(e->title);
        // The best of the five scores counts, so a match on level, sublevel, full pinyin or pinyin
        // initials is as good as one on the title. pinyinKeysOf gives empty keys for titles
        // without Han characters, and any non-empty query against empty text scores minus
        // infinity.
        const double score =
            std::max({fuzzyScore(query, e->title), fuzzyScore(query, e->level),
                      fuzzyScore(query, e->sublevel), fuzzyScore(query, pinyin.full),
                      fuzzyScore(query, pinyin.initials)});
        if (score != -std::numeric_limits<double>::infinity()) {
            scored.emplace_back(score, e);
        }
    }
    // The sort is stable and descending, so equal scores keep catalogue order.
    std::stable_sort(scored.begin(), scored.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    entries.clear();
    for (const auto& [score, e] : scored) {
        entries.push_back(e);
    }
    return entries;
}

void PracticeSession::courseSelectState() {
    RenderState s = baseState(SessionStatus::CourseSelect);
    // Keeps the highlight on an existing row after the list shrinks, and at 0 on an empty list.
    auto clampHighlight = [&](std::size_t count) {
        courseHighlight_ =
            count == 0 ? 0 : std::clamp(courseHighlight_, 0, static_cast<int>(count) - 1);
        s.highlight = courseHighlight_;
    };
    if (!coursesView_) {
        s.courseSelectView = "books";
        s.query = "";
        s.books = bookOptions();
        clampHighlight(s.books->size());
    } else {
        s.courseSelectView = "courses";
        for (const CourseEntry& e : courses_) {
            // The header title comes from the first entry of the selected book, as in bookOptions.
            if (selectedBookKey_ && bookKey(e) == *selectedBookKey_) {
                s.selectedBookTitle = bookTitleOf(e);
                break;
            }
        }
        s.query = courseQuery_;
        std::vector<CourseRow> rows;
        for (const CourseEntry* e : filteredCourses()) {
            rows.push_back({static_cast<int>(rows.size()) + 1, e->level, e->sublevel, e->title,
                            displayTitleOf(*e), e->unlocked, e->stars});
        }
        s.courses = std::move(rows);
        clampHighlight(s.courses->size());
    }
    state_ = std::move(s);
}

// number is 1-based, as shown on the books view; an out-of-range number does nothing.
Effects PracticeSession::selectBook(int number) {
    const std::vector<BookOption> books = bookOptions();
    if (number < 1 || static_cast<std::size_t>(number) > books.size()) {
        return {};
    }
    selectedBookKey_ = books[static_cast<std::size_t>(number) - 1].key;
    coursesView_ = true;
    courseQuery_.clear();
    courseHighlight_ = 0;
    courseSelectState();
    return {};
}

// number refers to the filtered, sorted rows the courses view shows, so it matches the CourseRow
// numbers built in courseSelectState.
Effects PracticeSession::selectCourse(int number) {
    if (!coursesView_) {
        return {};
    }
    const std::vector<const CourseEntry*> rows = filteredCourses();
    if (number < 1 || static_cast<std::size_t>(number) > rows.size()) {
        return {};
    }
    return startCourse(*rows[static_cast<std::size_t>(number) - 1]);
}

Effects PracticeSession::returnToBooks() {
    coursesView_ = false;
    selectedBookKey_.reset();
    courseQuery_.clear();
    courseHighlight_ = 0;
    courseSelectState();
    return {};
}

Effects PracticeSession::moveCourseHighlight(int delta) {
    const std::size_t count = coursesView_ ? filteredCourses().size() : bookOptions().size();
    if (count == 0) {
        return {};
    }
    const int n = static_cast<int>(count);
    // Wraps both ways. With 3 rows, moving up from 0 gives ((0 - 1) % 3 + 3) % 3 = 2, the last
    // row.
    courseHighlight_ = ((courseHighlight_ + delta) % n + n) % n;
    courseSelectState();
    return {};
}

// --- keys -------------------------------------------------------------------

bool PracticeSession::isCourseSelectKey(const SessionAction& action) {
    // Command (meta) together with k in either case.
    return action.type == ActionType::Key && action.meta &&
           (action.key == "k" || action.key == "K");
}

Effects PracticeSession::handleKey(const std::string& key, bool meta) {
    const std::optional<int> digit = singleDigit(key);
    const bool commandK = isCourseSelectKey(SessionAction::keyPress(key, meta));

    // The checks run in order, and Command-K comes first. Escape leaves the courses view for the
    // book list; from the book list it returns to the lesson's stage screen only when there is a
    // lesson.
    if (state_.status == SessionStatus::CourseSelect) {
        if (commandK) {
            return openCourseSelect(true);
        }
        if (key == "Escape" && coursesView_) {
            return returnToBooks();
        }
        if (key == "Escape" && lesson_) {
            stageIntroState();
            return {};
        }
        if (key == "ArrowDown") {
            return moveCourseHighlight(1);
        }
        if (key == "ArrowUp") {
            return moveCourseHighlight(-1);
        }
        // The highlight is 0-based, while the select methods take 1-based numbers.
        if (key == "Enter") {
            return coursesView_ ? selectCourse(courseHighlight_ + 1)
                                : selectBook(courseHighlight_ + 1);
        }
        if (meta && digit) {
            return coursesView_ ? selectCourse(*digit) : selectBook(*digit);
        }
        return {};
    }
    // While answering, the menu's keys are taken with Command (the bare
    // digits are typing); on every other screen with or without it.
    if (digit && (meta || state_.status != SessionStatus::Answering)) {
        return selectMenu(*digit);
    }
    if (commandK) {
        return openCourseSelect(true);
    }
    return {};
}

}  // namespace praxilune

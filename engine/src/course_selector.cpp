// The course selector (books, then the lessons of one book with a fuzzy
// search), the onboarding screens, and the routing of keys to session
// operations.
#include <algorithm>
#include <cmath>
#include <limits>

#include "praxilune/engine/pinyin_keys.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "praxilune/engine/white_space.hpp"
#include "unicode_text.hpp"

namespace praxilune {

namespace {

using Effects = std::vector<Effect>;

constexpr std::string_view kTitleSeparator = " · ";

struct OnboardingScreen {
    std::string_view reason;
    std::string_view message;
    MenuItem first;
    MenuItem second;
};

// "missing-key" doubles as the screen for any reason not listed here.
const OnboardingScreen kOnboardingScreens[] = {
    {"unavailable", "暂时无法获取课程", {1, "重试", "retry"}, {2, "打开设置", "settings"}},
    {"no-unlocked-course",
     "暂无可继续的课程",
     {1, "选择课程", "courseSelect"},
     {2, "重试", "retry"}},
    {"lesson-unavailable", "", {1, "重试", "retry"}, {2, "选择课程", "courseSelect"}},
    {"invalid-key", "API key 无效或已撤销", {1, "打开设置", "settings"}, {2, "重试", "retry"}},
    {"read-error", "无法读取 API key", {1, "打开设置", "settings"}, {2, "重试", "retry"}},
    {"missing-key", "还没有可继续的课程", {1, "打开设置", "settings"}, {2, "重试", "retry"}},
};

std::optional<int> singleDigit(const std::string& key) {
    if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') {
        return key[0] - '0';
    }
    return std::nullopt;
}

}  // namespace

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

Effects PracticeSession::showOnboarding(const std::string& reason) {
    const OnboardingScreen* screen = &kOnboardingScreens[std::size(kOnboardingScreens) - 1];
    for (const OnboardingScreen& s : kOnboardingScreens) {
        if (s.reason == reason) {
            screen = &s;
            break;
        }
    }
    onboardingReason_ = std::string(screen->reason);
    RenderState s = baseState(SessionStatus::Onboarding);
    if (screen->reason == "lesson-unavailable") {
        s.message = lesson_ ? "「" + lesson_->title + "」加载失败" : std::string("课文加载失败");
    } else {
        s.message = std::string(screen->message);
    }
    s.menu = {screen->first, screen->second};
    state_ = std::move(s);
    return {};
}

Effects PracticeSession::onboardingChoice(int number) {
    const auto item = std::find_if(state_.menu.begin(), state_.menu.end(),
                                   [&](const MenuItem& m) { return m.number == number; });
    if (item == state_.menu.end()) {
        return {};
    }
    if (item->action == "settings") {
        return {Effect::openSettings()};
    }
    if (item->action == "retry") {
        // A lesson that could not be loaded is asked for again; the
        // catalogue is reloaded only when there is no lesson to ask for.
        if (onboardingReason_ == "lesson-unavailable" && lesson_) {
            return reloadLesson();
        }
        return {Effect::retryCourses()};
    }
    if (item->action == "courseSelect") {
        return openCourseSelect(false);
    }
    return {};
}

// --- the selector -----------------------------------------------------------

Effects PracticeSession::openCourseSelect(bool towardsCurrentBook) {
    courseQuery_.clear();
    courseHighlight_ = 0;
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
    const std::string query(trimWhiteSpace(courseQuery_));
    if (query.empty()) {
        return entries;
    }
    std::vector<std::pair<double, const CourseEntry*>> scored;
    for (const CourseEntry* e : entries) {
        // A Chinese title is also found by its pinyin and its initials.
        const PinyinKeys pinyin = pinyinKeysOf(e->title);
        const double score =
            std::max({fuzzyScore(query, e->title), fuzzyScore(query, e->level),
                      fuzzyScore(query, e->sublevel), fuzzyScore(query, pinyin.full),
                      fuzzyScore(query, pinyin.initials)});
        if (score != -std::numeric_limits<double>::infinity()) {
            scored.emplace_back(score, e);
        }
    }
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
    courseHighlight_ = ((courseHighlight_ + delta) % n + n) % n;
    courseSelectState();
    return {};
}

// --- keys -------------------------------------------------------------------

Effects PracticeSession::handleKey(const std::string& key, bool meta) {
    const std::optional<int> digit = singleDigit(key);
    const bool commandK = meta && (key == "k" || key == "K");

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
        if (key == "Enter") {
            return coursesView_ ? selectCourse(courseHighlight_ + 1)
                                : selectBook(courseHighlight_ + 1);
        }
        if (meta && digit) {
            return coursesView_ ? selectCourse(*digit) : selectBook(*digit);
        }
        return {};
    }
    if (state_.status == SessionStatus::Answering && meta) {
        if (key == "1") {
            return skip();
        }
        if (key == "2") {
            return replay();
        }
        if (key == "3") {
            return finishStage();
        }
    }
    if (commandK) {
        return openCourseSelect(true);
    }
    if (digit && state_.status != SessionStatus::Answering) {
        return selectMenu(*digit);
    }
    return {};
}

}  // namespace praxilune

// The practice state machine behind the panel: it owns the catalogue, the
// lesson being practised, the current stage and sentence, the typed answer,
// the scoring, the course selector and the onboarding screens.
//
// It performs no input or output. A front end feeds it actions through
// `dispatch`, carries out the returned effects in order (play audio, load a
// lesson, save a score, show a notice, ...) and draws the render state.
// Actions that do not fit the current status change nothing and return no
// effect, so late timers are harmless.
//
// Not thread-safe: one session belongs to one front end on one thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/engine/cloze_planner.hpp"
#include "praxilune/engine/records.hpp"
#include "praxilune/engine/text_match.hpp"

namespace praxilune {

// Texts the session shows; callers and tests match some of them.
namespace session_text {
inline constexpr std::string_view kBooting = "正在准备课程…";
inline constexpr std::string_view kLockedInSequential = "顺序闯关模式不能选择未解锁课程";
inline constexpr std::string_view kSkippedUnheard = "离线且音频未缓存，已跳过本句";
inline constexpr std::string_view kNoAudio = "本句没有可用音频";
inline constexpr std::string_view kLessonDone = "本关完成";
inline constexpr std::string_view kAllUnlockedDone = "已完成所有已解锁课程";
inline constexpr std::string_view kSavedLocally = "成绩已保存到本机";
inline constexpr std::string_view kSavedAwaitingSync = "成绩已保存，等待同步";
inline constexpr std::string_view kNoKeyNoSync = "未配置 API key，成绩暂不同步";
// A dictation answer that missed only by an input method's full-width full
// stop or comma (the result's message).
inline constexpr std::string_view kUseAsciiFullStop = "句号请用英文 .";
inline constexpr std::string_view kUseAsciiComma = "逗号请用英文 ,";
}  // namespace session_text

// What a menu item does. Each screen's menu is one table of rows (number,
// label, action): the drawn items and the dispatch of a pressed number both
// come from it, so an item can never say one thing and do another.
enum class MenuChoice {
    Start,
    PracticeMenu,
    CourseSelect,
    Settings,
    StageFilterMenu,
    RangeModeMenu,
    BackToIntro,
    FilterAll,
    FilterCopy,
    FilterDictation,
    FilterCloze,
    Sequential,
    LessonLoop,
    StageRepeat,
    ContinueStage,
    NextLesson,
    RepeatLesson,
    Retry,
    Skip,
    Replay,
    FinishStage,
    Review,  // the bar's: a review run (BarMachine)
};

// When a row is drawn. A row that is never drawn still answers its number:
// the lesson-done screen's keys stay where the learner's fingers learnt them.
enum class MenuShown { Always, WithoutSync, Never };

struct MenuRow {
    int number = 0;
    bool command = false;  // taken with Command (while answering), else the bare digit
    std::string_view label;
    std::string_view name;  // the item's "action" in the render state
    MenuChoice choice = MenuChoice::Start;
    MenuShown shown = MenuShown::Always;
};

// Why the onboarding screen is shown; its name is the reason's text in the
// startupFailed action and the frame's failureReason.
enum class OnboardingReason {
    Unavailable,
    NoUnlockedCourse,
    LessonUnavailable,
    InvalidKey,
    ReadError,
    MissingKey,
};
std::string_view onboardingReasonName(OnboardingReason reason);
// Any name not listed counts as "missing-key".
OnboardingReason onboardingReasonFromName(std::string_view name);

class PracticeSession {
  public:
    // `initial` overrides the default configuration for the members it sets.
    explicit PracticeSession(const PracticeConfigPatch& initial = {});

    // Applies one action; the state has its new value when this returns.
    // Returns the effects for the caller to carry out, in order.
    std::vector<Effect> dispatch(const SessionAction& action);

    // A copy of the current render state: nothing the caller does with it can
    // change the session.
    RenderState renderState() const { return state_; }

    // The current render state without a copy; valid until the next dispatch.
    const RenderState& view() const { return state_; }
    // The lesson loaded now, with everything its sentences carry (the render
    // state names it only); nothing before the first load.
    const Lesson* currentLesson() const { return lesson_ ? &*lesson_ : nullptr; }

    const PracticeConfig& config() const { return config_; }

    // The learner's answer to the sentence on screen as a whole: the typed
    // text, and in cloze the sentence with every blank as it was typed (a
    // solved blank as expected, one not reached empty). Meant for the
    // answer shown after a miss, where the render state's `input` is only
    // the active blank's.
    std::string givenAnswer() const;

    // Whether the sentence attempt in progress has had an input that changed
    // its answer. A front end that times attempts notes the moment this turns
    // true; an input that both starts and finishes one (a pasted sentence)
    // shows only in the `attemptFinished` effect's `hadInput`.
    bool attemptHasInput() const {
        return state_.status == SessionStatus::Answering && attempt_.hadInput;
    }

    // The rows of the menu on screen now, hidden rows included (none on a
    // screen without a menu).
    std::span<const MenuRow> menuRows() const;
    // Whether `action` is the key that opens the course selector (Command K).
    static bool isCourseSelectKey(const SessionAction& action);
    // A finished lesson that goes on by itself (autoAdvance): "本关完成", not
    // the end of the unlocked lessons.
    bool levelGoesOn() const {
        return state_.status == SessionStatus::LevelResult && !allUnlockedDone_;
    }
    // The course selector shows the lessons of one book (with the search
    // field), not the list of books.
    bool lessonListShown() const {
        return state_.status == SessionStatus::CourseSelect && coursesView_;
    }

    // Fuzzy match score of `query` in `text` for the course search: 1000
    // minus the position of a contiguous match, else a subsequence score (5
    // for each character right after the previous match, 1 otherwise), else
    // minus infinity. An empty query scores 0.
    static double fuzzyScore(std::string_view query, std::string_view text);

  private:
    using Effects = std::vector<Effect>;

    // Lesson, stage and sentence flow.
    Effects chooseLesson();
    Effects startCourse(CourseEntry entry);
    Effects loadLesson(const Lesson& lesson);
    std::span<const Stage> enabledStages() const;
    Stage currentStage() const;
    const Sentence* currentSentence() const;
    bool audible(const Sentence& sentence) const;
    bool lessonHasSentences() const;
    Effects reloadLesson();
    Effects startStage();
    Effects startSentence();
    void refreshAnsweringState();
    Effects handleInput(const std::string& value, int composedKeys);
    Effects handleClozeInput(const std::string& value, int composedKeys);
    bool answerIsCorrect();
    Effects submit();
    Effects nextSentence();
    Effects skip();
    Effects replay();
    Effects finishStage();
    void beginAttempt(const Sentence& sentence);
    void countInput(std::string_view before, std::string_view after, int composedKeys);
    Effect finishAttempt(AttemptOutcome outcome);
    Effects advanceStage();
    Effects finishLevel();
    Effects autoAdvance();
    Effects restartLesson();
    Effects restartStage();
    Effects nextLesson();
    Effects selectMenu(int number);
    Effects choose(MenuChoice choice);
    std::vector<MenuItem> menuItems(std::span<const MenuRow> rows) const;
    Effects chooseStageFilter(StageFilter filter);
    Effects chooseRangeMode(RangeMode mode);
    Effects setCourses(std::vector<CourseEntry> courses, std::optional<bool> preserveContent);
    void ensureClozePlan(const Sentence& sentence);

    // Course selector, onboarding and keys.
    Effects showOnboarding(OnboardingReason reason);
    Effects openCourseSelect(bool towardsCurrentBook);
    void courseSelectState();
    std::vector<BookOption> bookOptions() const;
    std::vector<const CourseEntry*> filteredCourses() const;
    Effects selectBook(int number);
    Effects selectCourse(int number);
    Effects returnToBooks();
    Effects moveCourseHighlight(int delta);
    Effects handleKey(const std::string& key, bool meta);

    // Render states.
    RenderState baseState(SessionStatus status) const;
    void stageIntroState();
    void lessonLoadingState();
    void lessonWithoutSentencesState();
    void practiceMenuState();
    void stageFilterMenuState();
    void rangeModeMenuState();

    const CopyTarget& copyTarget(const std::string& text);
    const StrictTarget& strictTarget(const std::string& text);

    PracticeConfig config_;
    std::optional<Lesson> lesson_;
    bool lessonLoading_ = false;  // its sentences were asked for and have not come
    OnboardingReason onboardingReason_ = OnboardingReason::MissingKey;  // the screen shown
    bool allUnlockedDone_ = false;  // the level result is the end of the unlocked lessons
    int stageIndex_ = 0;
    int sentenceIndex_ = 0;
    std::string input_;
    int errors_ = 0;
    std::vector<int> stageStars_;
    std::vector<CourseEntry> courses_;
    std::string courseQuery_;
    int courseHighlight_ = 0;
    bool coursesView_ = false;  // false: books view
    std::optional<std::string> selectedBookKey_;
    std::optional<Stage> repeatStage_;
    std::optional<ClozePlan> clozePlan_;
    long clozeAttempt_ = 0;
    AttemptReport attempt_;  // the sentence attempt in progress
    RenderState state_;

    // Per-sentence preparations reused across keystrokes, keyed by the text
    // they were made from.
    std::optional<std::pair<std::string, CopyTarget>> copyTarget_;
    std::optional<std::pair<std::string, StrictTarget>> strictTarget_;
    std::optional<std::pair<std::string, StrictTarget>> blankTarget_;
};

// Whether a sentence can be heard for dictation: by the system voice (its
// `ttsText`) always, by its recording when online or when the recording is
// cached.
bool canBeHeard(const Sentence& sentence, bool online, bool recordingCached);

// Book key of a catalogue entry: "local" or "remote", a colon, then its
// `bookId`, or its `level` when it has none.
std::string bookKey(const CourseEntry& entry);
// `bookTitle`, or the part of `title` before the first " · ".
std::string bookTitleOf(const CourseEntry& entry);
// The part of `title` after the first " · " (the whole title without one).
std::string displayTitleOf(const CourseEntry& entry);

}  // namespace praxilune

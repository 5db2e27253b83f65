// A review run in the bar: the due review cards one after another, each
// asked once, from the Chinese (中译英) when the card has a translation and by
// ear (dictation) otherwise, graded from the typing (docs/review.md, "The
// review run").
//
// Pure, like the practice session: no clock, no store, no audio. A front end
// feeds it the learner's inputs, carries out the returned effects (play the
// sentence, show a notice), stamps the time of each grading and writes each
// review when the run says the learner has left its result. Answers are
// judged and keystrokes counted exactly as in the dictation stage.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/engine/keystroke_count.hpp"
#include "praxilune/engine/records.hpp"
#include "praxilune/engine/text_match.hpp"

namespace praxilune {

// Grades as the scheduler numbers them.
enum class ReviewGrade { Again = 1, Hard = 2, Good = 3, Easy = 4 };
std::string_view reviewGradeName(ReviewGrade grade);  // "again", "hard", "good", "easy"

enum class ReviewMode { Translation, Dictation };
std::string_view reviewModeName(ReviewMode mode);  // "translation", "dictation"

// Answering: the prompt waits for the answer. Retyping: after a miss, the
// right sentence is shown and typed once. Result: the grade waits for the
// learner (Enter or 1 goes on, 2 makes a Good an Easy).
enum class ReviewPhase { Answering, Retyping, Result };
std::string_view reviewPhaseName(ReviewPhase phase);  // "answering", "retyping", "result"

// Texts of the run; callers and tests match them.
namespace review_text {
inline constexpr std::string_view kBadge = "复";
inline constexpr std::string_view kTranslationMode = "中译英";
inline constexpr std::string_view kDictationMode = "听写";
inline constexpr std::string_view kRetypeHint = "照着正确答案再打一遍";
inline constexpr std::string_view kMenuLabel = "复习";
// A review that could not be written: the learner must know it was not kept.
inline constexpr std::string_view kReviewNotSaved = "复习记录保存失败";
// The due cards could not be read when the run was asked for.
inline constexpr std::string_view kCardsUnreadable = "复习卡片读取失败";
// The stage intro's item: "复习 {N}".
std::string menuLabel(int due);
// "复习完成：{n} 句，{again} 句需再练".
std::string summary(int reviewed, int again);
// When a card comes back, from the time between its review and its due
// time: under an hour "{m} 分钟后再练" (minutes rounded, at least 1), under a
// day "{h} 小时后再练" (hours rounded), else "{d} 天后再练" (days rounded).
std::string comeBack(std::int64_t delayMs);
// "没记住", "吃力", "记得", "太简单".
std::string_view gradeLabel(ReviewGrade grade);
}  // namespace review_text

// The stage intro's fifth item, present while cards are due.
inline constexpr int kReviewMenuNumber = 5;
inline constexpr std::string_view kReviewMenuAction = "review";

// What an item of the run's menu does.
enum class RunChoice { Skip, Replay, GoOn, Easy };

// One card to review: what the run needs of it.
struct ReviewItem {
    std::int64_t cardId = 0;
    Sentence sentence;        // id, text, audioUrl, ttsText
    std::string translation;  // Chinese; "" asks by ear
    bool recordingCached = false;
    bool operator==(const ReviewItem&) const = default;
};

// A review the front end is to write: the card and its final grade.
struct ReviewRecord {
    std::int64_t cardId = 0;
    ReviewGrade grade = ReviewGrade::Again;
    bool operator==(const ReviewRecord&) const = default;
};

// What one input did, besides changing the view.
struct ReviewStep {
    std::vector<Effect> effects;         // playAudio, stopAudio and notice, in order
    std::optional<std::int64_t> graded;  // this card was just graded: its review happens now
    std::optional<ReviewRecord> record;  // write this review (its result was left)
    bool ended = false;                  // the run is over (the summary is among the effects)
};

// What the bar draws of the run.
struct ReviewView {
    int position = 0;  // 1-based, among `total`
    int total = 0;
    std::int64_t cardId = 0;
    ReviewMode mode = ReviewMode::Translation;
    std::string prompt;  // the Chinese (中译英); "" by ear
    ReviewPhase phase = ReviewPhase::Answering;
    std::string input;
    std::vector<CharacterMark> inputMarks;
    std::optional<std::string> answer;  // the sentence, once graded
    std::optional<ReviewGrade> grade;
    std::vector<MenuItem> menu;
    bool operator==(const ReviewView&) const = default;
};
void to_json(Json& j, const ReviewView& view);

class ReviewRun {
  public:
    // The cards in the order they are asked (oldest due first). `online`
    // decides, with each card's cached recording, whether a card asked by
    // ear can be heard; one that cannot is passed over, unreviewed.
    ReviewRun(std::vector<ReviewItem> items, bool online);

    // Asks the first card that can be asked (or ends at once).
    ReviewStep start();
    // The session's actions as the panel forwards them: input, submit, and
    // the keys ⌘1 (skip: Again), ⌘2 (hear again), Enter or 1 (go on from a
    // result), 2 (a Good becomes an Easy) and Escape (end the run).
    ReviewStep dispatch(const SessionAction& action);
    void setOnline(bool online) { online_ = online; }

    const ReviewView& view() const { return view_; }
    bool ended() const { return ended_; }
    int reviewed() const { return reviewed_; }
    int again() const { return again_; }
    // Whether the answer field takes input now.
    bool answering() const { return !ended_ && view_.phase != ReviewPhase::Result; }

  private:
    ReviewStep input(const std::string& value, int composedKeys);
    ReviewStep submit();
    ReviewStep skip();
    ReviewStep replay();
    ReviewStep goOn();
    ReviewStep makeEasy();
    ReviewStep end();
    ReviewStep choose(RunChoice choice);
    // Asks the card at `index_` or the next that can be asked; ends after
    // the last.
    void ask(ReviewStep& step);
    void grade(ReviewStep& step, ReviewGrade grade);
    void refreshMarks();
    void refreshMenu();
    const ReviewItem& item() const { return items_[index_]; }

    std::vector<ReviewItem> items_;
    bool online_ = true;
    std::size_t index_ = 0;
    ReviewView view_;
    std::optional<StrictTarget> target_;
    KeystrokeTally tally_;  // the prompt's first answer
    bool ended_ = false;
    int reviewed_ = 0;
    int again_ = 0;
};

}  // namespace praxilune

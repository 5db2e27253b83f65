/*
 * Runs one review session over a list of cards and answers each action with a ReviewStep holding
 * effects, the graded card id, a record to store and whether the run ended. `start` asks the first
 * card that can be presented, and `dispatch` routes input, submit and key actions. A right answer
 * moves a card from Answering to Result, graded Good or Hard by keystroke accuracy. A miss or a
 * skip grades Again and goes through Retyping first, and `goOn` records the grade and asks the
 * next card. The drawn menu and the accepted keys both come from the one table `kRunMenu`. Every
 * change to input, phase or grade is followed by `refreshMarks` or `refreshMenu`, so the view
 * stays consistent.
 */
#include "praxilune/engine/review_run.hpp"

#include <cmath>

#include "praxilune/engine/practice_session.hpp"

namespace praxilune {

namespace {

// A first answer right with at least this accuracy remembers the sentence
// well (Good); right with more slips, it was hard (Hard).
constexpr double kGoodAccuracy = 0.9;

constexpr std::int64_t kMinuteMs = 60'000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// Rounds half up. For example, 90,000 ms in minutes gives (90000 + 30000) / 60000 = 2, while
// 89,999 ms gives 1.
std::int64_t roundedUnits(std::int64_t ms, std::int64_t unit) {
    return (ms + unit / 2) / unit;
}

// The run's menu: the drawn items and the keys both come from it. A row is
// drawn in one phase (and only by ear, or only on a Good, where it says so);
// its key works in the phases it is keyed in: ⌘2 hears the sentence again
// while it is retyped after a miss too, though nothing is drawn then.
enum class RunDrawn { Always, ByEar, WhenGood };

// `number` is the digit key, and `command` means the key must be pressed with meta. `drawnIn` and
// `drawnWhen` decide whether the row is shown. The three flags at the end decide in which phases
// its key is accepted.
struct RunRow {
    int number = 0;
    bool command = false;
    std::string_view label;
    std::string_view name;
    RunChoice choice = RunChoice::Skip;
    ReviewPhase drawnIn = ReviewPhase::Answering;
    RunDrawn drawnWhen = RunDrawn::Always;
    bool answering = false;  // keyed while answering
    bool retyping = false;   // keyed while retyping
    bool result = false;     // keyed on a result
};

// Digits 1 and 2 each appear twice. The `command` flag and the phase keep the rows apart when a
// key is matched.
constexpr RunRow kRunMenu[] = {
    {1, true, "⌘1 跳过", "skip", RunChoice::Skip, ReviewPhase::Answering, RunDrawn::Always, true,
     false, false},
    {2, true, "⌘2 重听", "replay", RunChoice::Replay, ReviewPhase::Answering, RunDrawn::ByEar, true,
     true, false},
    {1, false, "继续", "continue", RunChoice::GoOn, ReviewPhase::Result, RunDrawn::Always, false,
     false, true},
    {2, false, "太简单", "easy", RunChoice::Easy, ReviewPhase::Result, RunDrawn::WhenGood, false,
     false, true},
};

// The final `return false` is reached only for a value outside the three phases.
bool keyedIn(const RunRow& row, ReviewPhase phase) {
    switch (phase) {
        case ReviewPhase::Answering:
            return row.answering;
        case ReviewPhase::Retyping:
            return row.retyping;
        case ReviewPhase::Result:
            return row.result;
    }
    return false;
}

}  // namespace

std::string_view reviewGradeName(ReviewGrade grade) {
    switch (grade) {
        case ReviewGrade::Again:
            return "again";
        case ReviewGrade::Hard:
            return "hard";
        case ReviewGrade::Good:
            return "good";
        case ReviewGrade::Easy:
            return "easy";
    }
    return "again";
}

std::string_view reviewModeName(ReviewMode mode) {
    return mode == ReviewMode::Translation ? "translation" : "dictation";
}

std::string_view reviewPhaseName(ReviewPhase phase) {
    switch (phase) {
        case ReviewPhase::Answering:
            return "answering";
        case ReviewPhase::Retyping:
            return "retyping";
        case ReviewPhase::Result:
            return "result";
    }
    return "answering";
}

namespace review_text {

// For example, a due count of 12 yields the label followed by a space and "12".
std::string menuLabel(int due) {
    return std::string(kMenuLabel) + " " + std::to_string(due);
}

std::string summary(int reviewed, int again) {
    return "复习完成：" + std::to_string(reviewed) + " 句，" + std::to_string(again) + " 句需再练";
}

std::string comeBack(std::int64_t delayMs) {
    const std::int64_t ms = std::max<std::int64_t>(delayMs, 0);
    if (ms < kHourMs) {
        return std::to_string(std::max<std::int64_t>(1, roundedUnits(ms, kMinuteMs))) +
               " 分钟后再练";
    }
    if (ms < kDayMs) {
        return std::to_string(roundedUnits(ms, kHourMs)) + " 小时后再练";
    }
    return std::to_string(roundedUnits(ms, kDayMs)) + " 天后再练";
}

std::string_view gradeLabel(ReviewGrade grade) {
    switch (grade) {
        case ReviewGrade::Again:
            return "没记住";
        case ReviewGrade::Hard:
            return "吃力";
        case ReviewGrade::Good:
            return "记得";
        case ReviewGrade::Easy:
            return "太简单";
    }
    return "没记住";
}

}  // namespace review_text

// Unlike the render-state writer, unset `answer`, `grade` and `gradeLabel` are written as null
// rather than left out.
void to_json(Json& j, const ReviewView& view) {
    j = Json{
        {"position", view.position},
        {"total", view.total},
        {"cardId", view.cardId},
        {"mode", reviewModeName(view.mode)},
        {"modeLabel", view.mode == ReviewMode::Translation ? review_text::kTranslationMode
                                                           : review_text::kDictationMode},
        {"prompt", view.prompt},
        {"phase", reviewPhaseName(view.phase)},
        {"input", view.input},
        {"inputMarks", view.inputMarks},
        {"answer", view.answer ? Json(*view.answer) : Json(nullptr)},
        {"grade", view.grade ? Json(reviewGradeName(*view.grade)) : Json(nullptr)},
        {"gradeLabel", view.grade ? Json(review_text::gradeLabel(*view.grade)) : Json(nullptr)},
        {"menu", view.menu}};
}

// `total` is the full item count, and it includes cards that `ask` later passes over as unheard.
ReviewRun::ReviewRun(std::vector<ReviewItem> items, bool online)
    : items_(std::move(items)), online_(online) {
    view_.total = static_cast<int>(items_.size());
}

ReviewStep ReviewRun::start() {
    ReviewStep step;
    index_ = 0;
    ask(step);
    return step;
}

// Once the run has ended, every action yields an empty step. SetOnline only changes which
// dictation cards later calls to `ask` can present.
ReviewStep ReviewRun::dispatch(const SessionAction& action) {
    if (ended_) {
        return {};
    }
    switch (action.type) {
        case ActionType::Input:
            return input(action.value, action.composedKeys);
        case ActionType::Submit:
            return submit();
        case ActionType::SetOnline:
            online_ = action.online;
            return {};
        case ActionType::Key:
            break;
        default:
            return {};
    }
    const std::string& key = action.key;
    // Escape ends the run in any phase, with or without meta.
    if (key == "Escape") {
        return end();
    }
    // Enter goes on from a result like its 1.
    const std::string number = key == "Enter" && !action.meta ? "1" : key;
    // The first row whose meta flag, digit and phase all match wins. For example, plain 2 in
    // Result gives Easy, and ⌘2 while retyping gives Replay.
    for (const RunRow& row : kRunMenu) {
        if (row.command == action.meta && number == std::to_string(row.number) &&
            keyedIn(row, view_.phase)) {
            return choose(row.choice);
        }
    }
    return {};
}

ReviewStep ReviewRun::choose(RunChoice choice) {
    switch (choice) {
        case RunChoice::Skip:
            return skip();
        case RunChoice::Replay:
            return replay();
        case RunChoice::GoOn:
            return goOn();
        case RunChoice::Easy:
            return makeEasy();
    }
    return {};
}

// Starting at `index_`, this passes over dictation cards that cannot be heard and adds one notice
// for each. The first presentable card resets the view, target and tally. When no card is left,
// the run ends with stop-audio and a summary notice.
void ReviewRun::ask(ReviewStep& step) {
    for (; index_ < items_.size(); ++index_) {
        const ReviewItem& card = item();
        // A card with no translation is reviewed by ear, as dictation.
        const bool byEar = card.translation.empty();
        if (byEar && !canBeHeard(card.sentence, online_, card.recordingCached)) {
            // Not heard, not reviewed: the card stays due for a later run.
            step.effects.push_back(Effect::notice(std::string(session_text::kSkippedUnheard)));
            continue;
        }
        view_.position = static_cast<int>(index_) + 1;
        view_.cardId = card.cardId;
        view_.mode = byEar ? ReviewMode::Dictation : ReviewMode::Translation;
        view_.prompt = card.translation;
        view_.phase = ReviewPhase::Answering;
        view_.input.clear();
        view_.answer.reset();
        view_.grade.reset();
        // The target is built from the card's sentence text. All mark computation and answer
        // matching go through it.
        target_.emplace(card.sentence.text);
        tally_ = KeystrokeTally{};
        refreshMarks();
        refreshMenu();
        if (byEar) {
            step.effects.push_back(Effect::playAudio(card.sentence));
        }
        return;
    }
    ended_ = true;
    step.ended = true;
    step.effects.push_back(Effect::stopAudio());
    step.effects.push_back(Effect::notice(review_text::summary(reviewed_, again_)));
}

void ReviewRun::refreshMarks() {
    view_.inputMarks = target_ ? target_->marks(view_.input) : std::vector<CharacterMark>{};
}

void ReviewRun::refreshMenu() {
    view_.menu.clear();
    for (const RunRow& row : kRunMenu) {
        // A row is shown only in its drawn phase, only in dictation if it is ByEar, and only on a
        // Good grade if it is WhenGood. So once Easy is chosen, the Easy row disappears.
        const bool drawn =
            row.drawnIn == view_.phase &&
            (row.drawnWhen != RunDrawn::ByEar || view_.mode == ReviewMode::Dictation) &&
            (row.drawnWhen != RunDrawn::WhenGood || view_.grade == ReviewGrade::Good);
        if (drawn) {
            view_.menu.push_back({row.number, std::string(row.label), std::string(row.name)});
        }
    }
}

ReviewStep ReviewRun::input(const std::string& value, int composedKeys) {
    // Input is ignored on a result and before any card has been asked.
    if (view_.phase == ReviewPhase::Result || !target_) {
        return {};
    }
    // The previous input is kept so the tally can count what this keystroke changed.
    const std::string before = std::move(view_.input);
    view_.input = value;
    refreshMarks();
    ReviewStep step;
    // While retyping, keystrokes are not tallied, because the grade is already fixed at Again.
    if (view_.phase == ReviewPhase::Retyping) {
        // Typed right once: the miss's result waits like any other, so the
        // learner sees when the card comes back and keys typed on do not
        // fall into the next prompt (or, after the last card, the bar).
        if (target_->matches(view_.input)) {
            view_.phase = ReviewPhase::Result;
            refreshMenu();
        }
        return step;
    }
    tally_.count(before, view_.input, view_.inputMarks, composedKeys);
    // A matching answer is submitted as soon as it is typed, with no Enter needed.
    if (target_->matches(view_.input)) {
        return submit();
    }
    return step;
}

ReviewStep ReviewRun::submit() {
    ReviewStep step;
    if (view_.phase != ReviewPhase::Answering || !target_) {
        return step;
    }
    if (!target_->matches(view_.input)) {
        grade(step, ReviewGrade::Again);
        return step;
    }
    const std::optional<double> accuracy = tally_.accuracy();
    // With no accuracy from the tally, a right answer counts as Good. For example, 0.85 gives Hard
    // and 0.9 gives Good.
    grade(step, !accuracy || *accuracy >= kGoodAccuracy ? ReviewGrade::Good : ReviewGrade::Hard);
    return step;
}

ReviewStep ReviewRun::skip() {
    ReviewStep step;
    grade(step, ReviewGrade::Again);
    return step;
}

// The grade and the sentence to show are set first. `step.graded` reports the card at once, while
// the record waits for `goOn` or `end`. The phase changes before `refreshMenu`, so the menu
// matches the new phase.
void ReviewRun::grade(ReviewStep& step, ReviewGrade grade) {
    view_.grade = grade;
    view_.answer = item().sentence.text;
    step.graded = item().cardId;
    if (grade == ReviewGrade::Again) {
        // The right sentence is shown and typed once before the run goes on.
        view_.phase = ReviewPhase::Retyping;
        // Input is cleared, so the shown sentence is typed from scratch in Retyping.
        view_.input.clear();
        refreshMarks();
    } else {
        view_.phase = ReviewPhase::Result;
    }
    refreshMenu();
}

ReviewStep ReviewRun::replay() {
    const ReviewItem& card = item();
    if (view_.mode != ReviewMode::Dictation) {
        return {};
    }
    // A sentence with neither an audio URL nor TTS text yields a no-audio notice instead of
    // playback.
    if (!card.sentence.audioUrl && !card.sentence.ttsText) {
        return {{Effect::notice(std::string(session_text::kNoAudio))}};
    }
    return {{Effect::playAudio(card.sentence)}};
}

ReviewStep ReviewRun::makeEasy() {
    // Only a Good grade can be raised to Easy. The new grade is stored when the learner goes on.
    if (view_.grade != ReviewGrade::Good) {
        return {};
    }
    view_.grade = ReviewGrade::Easy;
    refreshMenu();
    return {};
}

// Records the grade, updates the counters and advances. The following `ask` may end the run within
// this same step.
ReviewStep ReviewRun::goOn() {
    ReviewStep step;
    if (!view_.grade) {
        return step;
    }
    step.record = ReviewRecord{item().cardId, *view_.grade};
    ++reviewed_;
    again_ += *view_.grade == ReviewGrade::Again ? 1 : 0;
    ++index_;
    ask(step);
    return step;
}

ReviewStep ReviewRun::end() {
    ReviewStep step;
    // The grade is set only while retyping or on a result. A card still being answered is ended
    // without a record.
    if (view_.grade) {
        // Graded but not yet left: the review still counts.
        step.record = ReviewRecord{item().cardId, *view_.grade};
        ++reviewed_;
        again_ += *view_.grade == ReviewGrade::Again ? 1 : 0;
    }
    ended_ = true;
    step.ended = true;
    step.effects.push_back(Effect::stopAudio());
    // The summary is shown only when at least one card was recorded.
    if (reviewed_ > 0) {
        step.effects.push_back(Effect::notice(review_text::summary(reviewed_, again_)));
    }
    return step;
}

}  // namespace praxilune

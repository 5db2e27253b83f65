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

std::int64_t roundedUnits(std::int64_t ms, std::int64_t unit) {
    return (ms + unit / 2) / unit;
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
    if (key == "Escape") {
        return end();
    }
    if (action.meta) {
        if (key == "1" && view_.phase == ReviewPhase::Answering) {
            return skip();
        }
        if (key == "2" && view_.phase != ReviewPhase::Result) {
            return replay();
        }
        return {};
    }
    if (view_.phase == ReviewPhase::Result) {
        if (key == "Enter" || key == "1") {
            return goOn();
        }
        if (key == "2") {
            return makeEasy();
        }
    }
    return {};
}

void ReviewRun::ask(ReviewStep& step) {
    for (; index_ < items_.size(); ++index_) {
        const ReviewItem& card = item();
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
    switch (view_.phase) {
        case ReviewPhase::Answering:
            view_.menu.push_back({1, "⌘1 跳过", "skip"});
            if (view_.mode == ReviewMode::Dictation) {
                view_.menu.push_back({2, "⌘2 重听", "replay"});
            }
            break;
        case ReviewPhase::Retyping:
            break;
        case ReviewPhase::Result:
            view_.menu.push_back({1, "继续", "continue"});
            if (view_.grade == ReviewGrade::Good) {
                view_.menu.push_back({2, "太简单", "easy"});
            }
            break;
    }
}

ReviewStep ReviewRun::input(const std::string& value, int composedKeys) {
    if (view_.phase == ReviewPhase::Result || !target_) {
        return {};
    }
    const std::string before = std::move(view_.input);
    view_.input = value;
    refreshMarks();
    ReviewStep step;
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
    grade(step, !accuracy || *accuracy >= kGoodAccuracy ? ReviewGrade::Good : ReviewGrade::Hard);
    return step;
}

ReviewStep ReviewRun::skip() {
    ReviewStep step;
    grade(step, ReviewGrade::Again);
    return step;
}

void ReviewRun::grade(ReviewStep& step, ReviewGrade grade) {
    view_.grade = grade;
    view_.answer = item().sentence.text;
    step.graded = item().cardId;
    if (grade == ReviewGrade::Again) {
        // The right sentence is shown and typed once before the run goes on.
        view_.phase = ReviewPhase::Retyping;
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
    if (!card.sentence.audioUrl && !card.sentence.ttsText) {
        return {{Effect::notice(std::string(session_text::kNoAudio))}};
    }
    return {{Effect::playAudio(card.sentence)}};
}

ReviewStep ReviewRun::makeEasy() {
    if (view_.grade != ReviewGrade::Good) {
        return {};
    }
    view_.grade = ReviewGrade::Easy;
    refreshMenu();
    return {};
}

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
    if (view_.grade) {
        // Graded but not yet left: the review still counts.
        step.record = ReviewRecord{item().cardId, *view_.grade};
        ++reviewed_;
        again_ += *view_.grade == ReviewGrade::Again ? 1 : 0;
    }
    ended_ = true;
    step.ended = true;
    step.effects.push_back(Effect::stopAudio());
    if (reviewed_ > 0) {
        step.effects.push_back(Effect::notice(review_text::summary(reviewed_, again_)));
    }
    return step;
}

}  // namespace praxilune

#include "attempt_recorder.hpp"

#include <cmath>

#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/practice_record.hpp"
#include "praxilune/store/practice_stats.hpp"

namespace praxilune {

std::vector<PracticeAttempt> AttemptRecorder::afterDispatch(const std::vector<Effect>& effects,
                                                            const PracticeSession& session) {
    const Millis now = clock_.nowMs();
    const RenderState& state = session.view();
    std::vector<PracticeAttempt> finished;
    for (const Effect& effect : effects) {
        if (effect.type != EffectType::AttemptFinished || !state.lesson) {
            continue;
        }
        const AttemptReport& r = effect.attempt;
        PracticeAttempt a;
        a.level = state.lesson->level;
        a.sublevel = state.lesson->sublevel;
        a.sentenceId = r.sentenceId;
        a.sentenceText = r.sentenceText;
        a.stage = r.stage;
        // An input that both began and finished the attempt (a pasted
        // sentence) started it at this same moment.
        if (r.hadInput) {
            a.startedAt = start_.value_or(now);
        }
        a.endedAt = now;
        a.length = r.length;
        a.keystrokes = r.keystrokes;
        a.wrongKeystrokes = r.wrongKeystrokes;
        a.wrongSubmissions = r.wrongSubmissions;
        a.outcome = r.outcome;
        a.replayed = r.replayed;
        a.hinted = r.hinted;
        a.source = isLocalLevel(a.level) ? LessonSource::Custom : LessonSource::Service;
        start_.reset();

        std::string key = a.level + '\n' + a.sublevel + '\n' + std::string(stageName(a.stage));
        if (key != stageKey_) {
            stageKey_ = std::move(key);
            stageWpms_.clear();
        }
        // Only a finished sentence (typed to its end) gives the bar's
        // figures: a few letters then a skip would read as a burst of speed.
        if (isFinishedSentence(a)) {
            last_ = AttemptFigures{attemptWpm(a), attemptAccuracy(a)};
            if (last_->wpm) {
                stageWpms_.push_back(*last_->wpm);
            }
        }
        finished.push_back(std::move(a));
    }
    // A new pass over a stage starts its figures afresh; an attempt left
    // unfinished (the course selector, ⌘3) drops its start.
    if (state.status == SessionStatus::StageIntro) {
        stageKey_.clear();
        stageWpms_.clear();
        last_.reset();
    }
    if (!session.attemptHasInput()) {
        start_.reset();
    } else if (!start_) {
        start_ = now;
    }
    return finished;
}

namespace {
// Whole words per minute, the nearest; accuracy in whole percent rounded
// down, so 100% is shown only for an attempt without a wrong keystroke.
Json wholeWpm(std::optional<double> wpm) {
    return wpm ? Json(static_cast<long>(std::lround(*wpm))) : Json(nullptr);
}
Json wholePercentDown(std::optional<double> accuracy) {
    return accuracy ? Json(static_cast<long>(std::floor(*accuracy * 100.0 + 1e-9))) : Json(nullptr);
}
}  // namespace

Json barFigures(const AttemptRecorder& recorder, SessionStatus status) {
    const bool stageResult = status == SessionStatus::StageResult;
    if (!(stageResult || status == SessionStatus::Answering ||
          status == SessionStatus::SentenceResult) ||
        !recorder.lastAttempt()) {
        return nullptr;
    }
    const AttemptFigures& last = *recorder.lastAttempt();
    return Json{
        {"wpm", wholeWpm(last.wpm)},
        {"accuracyPercent", wholePercentDown(last.accuracy)},
        {"stageMedianWpm", stageResult ? wholeWpm(recorder.stageMedianWpm()) : Json(nullptr)}};
}

void writeAttempt(LocalStore& store, PracticeAttempt attempt) {
    attempt.profileId = store.currentProfileId();
    PracticeRecord(store.database()).recordAttempt(attempt);
}

}  // namespace praxilune

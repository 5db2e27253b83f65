// Times the sentence attempts the practice session reports and turns them
// into practice-record rows; keeps the figures the bar shows (the last
// attempt's speed and accuracy, the stage's median speed).
//
// Loop thread only. The row is written elsewhere (`writeAttempt`, on the
// local background lane), so recording never holds up the bar.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/practice_attempt.hpp"

namespace praxilune {

struct AttemptFigures {
    std::optional<double> wpm;       // see docs/statistics.md
    std::optional<double> accuracy;  // 0 to 1
};

class AttemptRecorder {
  public:
    explicit AttemptRecorder(const Clock& clock) : clock_(clock) {}

    // Call right after each dispatch with its effects. Stamps the start of
    // the attempt in progress (its first answer-changing input) and returns
    // the attempts the dispatch finished, ended now, with their lesson and
    // source; the profile is left for `writeAttempt`, which reads the key.
    std::vector<PracticeAttempt> afterDispatch(const std::vector<Effect>& effects,
                                               const PracticeSession& session);

    // The figures of the sentence finished last (correct or wrong, never a
    // skipped attempt) in the current stage pass.
    const std::optional<AttemptFigures>& lastAttempt() const { return last_; }
    // The median WPM of the current stage pass's finished sentences (none
    // without one that has a WPM).
    std::optional<double> stageMedianWpm() const { return medianOf(stageWpms_); }

  private:
    const Clock& clock_;
    std::optional<Millis> start_;
    std::optional<AttemptFigures> last_;
    std::vector<double> stageWpms_;
    std::string stageKey_;
};

// The bar's figures for a frame drawn in `status` (docs/headless.md):
// {"wpm", "accuracyPercent", "stageMedianWpm"} while answering, on the
// sentence result and on the stage result (the median only there), each
// null when it has no value; null in every other status or before the
// stage's first finished sentence.
nlohmann::json barFigures(const AttemptRecorder& recorder, SessionStatus status);

// Writes one attempt under the profile of the stored key. Blocking (reads
// the key, writes the database): for the local background lane.
void writeAttempt(LocalStore& store, PracticeAttempt attempt);

}  // namespace praxilune

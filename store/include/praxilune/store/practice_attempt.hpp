// One finished sentence attempt, as the practice record keeps it: one row of
// the local `practice_attempts` table per attempt, in every stage, for
// service lessons and custom courses alike. Nothing of it is uploaded.
//
// The figures built on it (speed, accuracy, medians, streaks) are defined in
// docs/statistics.md; this struct only carries what was observed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/engine/records.hpp"

namespace praxilune {

// AttemptOutcome (with its names) comes from the engine, which reports it.
enum class LessonSource { Service, Custom };

struct PracticeAttempt {
    std::string profileId;
    std::string level;
    std::string sublevel;
    std::string sentenceId;
    std::string sentenceText;  // the English sentence, so the record reads without the catalogue
    Stage stage = Stage::Copy;
    // Wall-clock instants (ms since the epoch). `startedAt` is the first input
    // that changed the answer; absent when the attempt had no input (a skip).
    std::optional<Millis> startedAt;
    Millis endedAt = 0;       // the completing input or the submission
    int length = 0;           // the sentence's length in UTF-16 code units
    int keystrokes = 0;       // input actions that added characters
    int wrongKeystrokes = 0;  // of those, the ones that added a character marked wrong
    int wrongSubmissions = 0;
    AttemptOutcome outcome = AttemptOutcome::Correct;
    bool replayed = false;  // the recording or the voice was played again
    bool hinted = false;    // the translation was on screen as a hint
    LessonSource source = LessonSource::Service;

    bool operator==(const PracticeAttempt&) const = default;
};

// The texts the table stores: "service", "custom" (and the engine's
// attemptOutcomeName: "correct", "wrong", "skipped").
std::string_view lessonSourceName(LessonSource source);
std::optional<LessonSource> lessonSourceFromName(std::string_view name);

// Words per minute: (length ÷ 5) ÷ minutes from start to end. None without
// input (no start) or when the attempt lasted less than one second, where a
// single keystroke would read as an absurd speed.
std::optional<double> attemptWpm(const PracticeAttempt& attempt);

// 1 − wrong keystrokes ÷ keystrokes; none without keystrokes (a skip before
// typing, or an answer made only of deletions).
std::optional<double> attemptAccuracy(const PracticeAttempt& attempt);

// The middle value; with an even count the mean of the two middle values.
// None when empty.
std::optional<double> medianOf(std::vector<double> values);

// A figure as shown with `decimals` decimals (WPM 1, accuracy 3): the
// nearest, halves away from zero (11.25 → 11.3). The one rounding of
// `stats_summary`, the 统计 tab and the export.
double roundedFigure(double value, int decimals);

}  // namespace praxilune

/*
 * Turns practice attempts into the figures that summaries and exports show: words per minute from
 * an attempt's length and timing, accuracy from its keystrokes, and a median and a rounding for
 * lists of such figures. It also maps the lesson source to and from the names stored in the
 * database.
 */
#include "praxilune/store/practice_attempt.hpp"

#include <algorithm>
#include <cmath>

namespace praxilune {

namespace {
// Five characters make a word, the typing trainers' usual measure, so that
// speeds compare across sentences of different word lengths.
constexpr double kCharactersPerWord = 5.0;
// An attempt with no start time or shorter than a second gets no speed at all.
constexpr Millis kShortestTimedAttemptMs = 1000;
constexpr double kMsPerMinute = 60000.0;
}  // namespace

std::string_view lessonSourceName(LessonSource source) {
    return source == LessonSource::Custom ? "custom" : "service";
}

std::optional<LessonSource> lessonSourceFromName(std::string_view name) {
    if (name == "service") {
        return LessonSource::Service;
    }
    if (name == "custom") {
        return LessonSource::Custom;
    }
    return std::nullopt;
}

std::optional<double> attemptWpm(const PracticeAttempt& attempt) {
    if (!attempt.startedAt) {
        return std::nullopt;
    }
    const Millis elapsed = attempt.endedAt - *attempt.startedAt;
    if (elapsed < kShortestTimedAttemptMs) {
        return std::nullopt;
    }
    // A 50-character sentence typed in 30000 ms is 10 words in half a minute: 20 WPM.
    return (attempt.length / kCharactersPerWord) / (static_cast<double>(elapsed) / kMsPerMinute);
}

// No keystrokes gives nothing rather than a division by zero; 40 keystrokes with 4 wrong give 0.9.
std::optional<double> attemptAccuracy(const PracticeAttempt& attempt) {
    if (attempt.keystrokes <= 0) {
        return std::nullopt;
    }
    return 1.0 - static_cast<double>(attempt.wrongKeystrokes) / attempt.keystrokes;
}

// For {3, 1, 4, 2}, mid is 2, the upper middle 3, the lower 2, and the median 2.5.
std::optional<double> medianOf(std::vector<double> values) {
    if (values.empty()) {
        return std::nullopt;
    }
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) {
        return upper;
    }
    // The lower middle is the largest of the values before `mid`.
    const double lower =
        *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return (lower + upper) / 2.0;
}

// std::round sends halves away from zero: 11.25 at one decimal scales to 112.5, rounds to 113, and
// gives 11.3.
double roundedFigure(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

}  // namespace praxilune

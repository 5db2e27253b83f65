/*
 * Turns a finished attempt into a review card. missedSentenceCard only judges the attempt against
 * the lesson, and addMissedSentenceCard writes the card to the store and blocks.
 */
#include "review_intake.hpp"

#include <algorithm>

#include "praxilune/store/custom_course.hpp"

namespace praxilune {

std::optional<ReviewSentence> missedSentenceCard(const PracticeAttempt& attempt,
                                                 const Lesson* lesson) {
    const bool missed =
        attempt.outcome == AttemptOutcome::Wrong || attempt.outcome == AttemptOutcome::Skipped;
    // The lesson must be the one the attempt was made in, with the same level and sublevel, or no
    // card is made.
    if (!missed || attempt.stage == Stage::Copy || lesson == nullptr ||
        lesson->level != attempt.level || lesson->sublevel != attempt.sublevel) {
        return std::nullopt;
    }
    const auto it = std::find_if(lesson->sentences.begin(), lesson->sentences.end(),
                                 [&](const Sentence& s) { return s.id == attempt.sentenceId; });
    if (it == lesson->sentences.end()) {
        return std::nullopt;
    }
    return reviewSentenceOf(*lesson, *it);
}

void addMissedSentenceCard(LocalStore& store, const ReviewSentence& sentence, Millis now) {
    // The card goes under the current profile, due at now.
    ReviewCards(store.database()).add(store.currentProfileId(), sentence, now);
}

}  // namespace praxilune

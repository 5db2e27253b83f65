// Which finished attempts make a review card: a sentence the learner got
// wrong (a wrong submission) or skipped in the dictation or cloze stage. The
// copy stage shows the sentence, so a slip there says nothing about memory.
// The card keeps what a review needs without the lesson (its recording or
// voice text, its translation), taken from the lesson being practised.
#pragma once

#include <optional>

#include "praxilune/engine/records.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/practice_attempt.hpp"
#include "praxilune/store/review_cards.hpp"

namespace praxilune {

// Cards are made from a lesson's sentence by `reviewSentenceOf`
// (review_cards.hpp), by a miss or by hand.

// The card a finished attempt asks for; nothing when it asks for none or
// its sentence is not in `lesson` (a lesson reloaded meanwhile).
std::optional<ReviewSentence> missedSentenceCard(const PracticeAttempt& attempt,
                                                 const Lesson* lesson);

// Adds the card under the profile of the stored key, due at `now`, unless
// the profile has it already (a second miss changes nothing: the card's
// schedule is the review run's business). Blocking: for the local lane.
void addMissedSentenceCard(LocalStore& store, const ReviewSentence& sentence, Millis now);

}  // namespace praxilune

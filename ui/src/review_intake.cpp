#include "review_intake.hpp"

#include <algorithm>

#include "praxilune/store/custom_course.hpp"

namespace praxilune {

ReviewSentence reviewSentenceOf(const Lesson& lesson, const Sentence& sentence) {
    ReviewSentence card;
    card.level = lesson.level;
    card.sublevel = lesson.sublevel;
    card.sentenceId = sentence.id;
    card.text = sentence.text;
    card.ttsText = sentence.ttsText.value_or("");
    card.audioUrl = sentence.audioUrl.value_or("");
    card.translation = translationOf(sentence).value_or("");
    card.source = isLocalLevel(lesson.level) ? LessonSource::Custom : LessonSource::Service;
    return card;
}

std::optional<ReviewSentence> missedSentenceCard(const PracticeAttempt& attempt,
                                                 const Lesson* lesson) {
    const bool missed = attempt.outcome == AttemptOutcome::Wrong ||
                        attempt.outcome == AttemptOutcome::Skipped;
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
    ReviewCards(store.database()).add(store.currentProfileId(), sentence, now);
}

}  // namespace praxilune

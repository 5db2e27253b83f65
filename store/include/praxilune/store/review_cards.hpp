// Review cards: sentences the learner missed (or added by hand), each with
// its FSRS memory, in the local tables `review_cards` and `review_log`
// (docs/store.md). Per profile; never uploaded.
//
// Threading and failures as LocalStore: blocking statements on the calling
// thread's connection, StoreError for the database. Every instant is passed
// in, so the callers' clock (virtual in tests and --headless) decides what is
// due.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/engine/records.hpp"
#include "praxilune/review/fsrs.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/store/practice_attempt.hpp"

namespace praxilune {

// What a card keeps of its sentence, so that it can be reviewed without the
// lesson: a service lesson may be gone from the cache, a book re-imported.
struct ReviewSentence {
    std::string level;     // a custom course's is "local:" + book id
    std::string sublevel;  // the lesson
    std::string sentenceId;
    std::string text;
    std::string ttsText;
    std::string audioUrl;
    std::string translation;  // Chinese; "" when unknown
    LessonSource source = LessonSource::Service;
    bool operator==(const ReviewSentence&) const = default;
};

struct ReviewCard {
    std::int64_t cardId = 0;
    ReviewSentence sentence;
    review::Card memory;
    Millis createdAt = 0;
    bool operator==(const ReviewCard&) const = default;
};

struct ReviewSummary {
    int due = 0;       // due at `now` (due <= now), whatever the state
    int learning = 0;  // in the learning or relearning steps
    int review = 0;    // in review
    int total = 0;
    // Cards falling due in each of the next seven periods of 24 hours after
    // `now`: next7[i] counts now + i·24 h < due <= now + (i+1)·24 h.
    std::array<int, 7> next7{};
    bool operator==(const ReviewSummary&) const = default;
};

// A sentence's Chinese translation: the service's "translation" member, or a
// custom course's "chinese" column, carried the same way. Nothing when it is
// absent, empty or not text.
inline constexpr std::string_view kTranslationMember = "translation";
std::optional<std::string> translationOf(const Sentence& sentence);

// What a card keeps of `sentence` of `lesson`: the lesson's level and
// sublevel, the sentence's id, text, voice text, recording and translation,
// and where the lesson came from (a custom book's level, else the service).
// Every card is made through here, by a miss or by hand, and follows its
// sentence through here when the lesson changes.
ReviewSentence reviewSentenceOf(const Lesson& lesson, const Sentence& sentence);

// Fuzz is on unless the environment sets PRAXILUNE_REVIEW_FUZZ=0.
bool reviewFuzzFromEnvironment();

// The text that seeds a card's interval fuzz at its `reps`-th review.
std::string reviewFuzzSeed(std::int64_t cardId, int reps);

class ReviewCards {
  public:
    explicit ReviewCards(Database& db) : db_(db) {}

    // Makes a new card, due at `now`, unless the profile has one for the
    // sentence already (then nothing changes). True when one was made.
    bool add(std::string_view profileId, const ReviewSentence& sentence, Millis now);

    // Removes the profile's card for the sentence and its review log. True
    // when there was one.
    bool remove(std::string_view profileId, std::string_view level, std::string_view sentenceId);

    std::optional<ReviewCard> find(std::string_view profileId, std::string_view level,
                                   std::string_view sentenceId);

    // Cards due at `now`, oldest due first (then in the order they were
    // made), at most `limit`: a run takes them a hundred at a time.
    std::vector<ReviewCard> due(std::string_view profileId, Millis now, int limit = 100);

    // How many cards are due at `now` (what a review run would go through).
    int dueCount(std::string_view profileId, Millis now);

    // Every card of the profile, in the order they were made.
    std::vector<ReviewCard> all(std::string_view profileId);

    ReviewSummary summary(std::string_view profileId, Millis now);

    // Schedules one review of the card with `rating` at `now` and writes the
    // new memory and a log row in one transaction. The card as it is now;
    // nothing when the profile has no such card (removed meanwhile).
    std::optional<ReviewCard> recordReview(std::string_view profileId, std::int64_t cardId,
                                           review::Rating rating, Millis now,
                                           const review::Scheduler& scheduler);

    // Removes every card of a level, of every profile, with their logs (a
    // custom book that is deleted).
    void removeLevel(std::string_view level);
    // How many cards removeLevel would remove.
    int countLevel(std::string_view level);

    // Brings the cards made from a lesson, of every profile, in line with
    // the lesson as it is now (a service lesson downloaded again: the cards
    // of its level and sublevel). A card whose sentence is still there
    // follows what it keeps of it (text, voice text, recording,
    // translation), its schedule and log kept; a card whose sentence is gone
    // is retired: removed with its log. Gives how many cards changed.
    int followLesson(const Lesson& lesson);
    // The same for a whole custom book (`level` "local:" + book id) and its
    // lessons: a sentence may have moved to another lesson of the book.
    int followBook(std::string_view level, const std::vector<Lesson>& lessons);

  private:
    int follow(std::string_view level, std::optional<std::string_view> sublevel,
               const std::vector<ReviewSentence>& sentences);

    Database& db_;
};

}  // namespace praxilune

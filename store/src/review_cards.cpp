// Review cards and their log in the local database.
#include "praxilune/store/review_cards.hpp"

#include <cstdlib>
#include <cstring>
#include <map>

#include "numbers.hpp"
#include "praxilune/store/custom_course.hpp"

namespace praxilune {

namespace {

// This order is the column order readCard reads by index, from 0 for card_id to 19 for created_at.
// A column added or moved here must move there too.
constexpr std::string_view kCardColumns =
    "card_id, level, sublevel, sentence_id, text, tts_text, audio_url, translation, source, "
    "state, due, stability, difficulty, elapsed_days, scheduled_days, reps, lapses, "
    "learning_step, last_review, created_at";

// Statement texts are built once from the column list above.
const std::string kSelectCard = "select " + std::string(kCardColumns) +
                                " from review_cards where profile_id = ?1 and level = ?2 "
                                "and sentence_id = ?3";
// Looks a card up by its id but still scoped to the profile, so the id of another profile's card
// finds nothing.
const std::string kSelectCardById = "select " + std::string(kCardColumns) +
                                    " from review_cards where profile_id = ?1 and card_id = ?2";
// Served by the (profile_id, due) index: the due cards are the first rows of
// the profile's range, so the query stops after `limit` of them.
const std::string kSelectDue = "select " + std::string(kCardColumns) +
                               " from review_cards where profile_id = ?1 and due <= ?2 "
                               "order by due, card_id limit ?3";
// Ordered by card_id so the list comes back in the same order at each call.
const std::string kSelectAll = "select " + std::string(kCardColumns) +
                               " from review_cards where profile_id = ?1 order by card_id";

// Counts the same cards kSelectDue lists, without its limit.
constexpr std::string_view kCountDue =
    "select count(*) from review_cards where profile_id = ?1 and due <= ?2";

// ?10 fills both due and created_at, so a new card is due at once. A second add of the same
// profile, level and sentence is dropped by the conflict clause and changes no row.
constexpr std::string_view kInsertCard =
    "insert into review_cards (profile_id, level, sublevel, sentence_id, text, tts_text, "
    "audio_url, translation, source, state, due, created_at) "
    "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'new', ?10, ?10) "
    "on conflict (profile_id, level, sentence_id) do nothing";

// Must run before kDeleteCard: the subquery finds the log's cards through review_cards, so once
// the card row is gone its log rows could no longer be matched.
constexpr std::string_view kDeleteLogOfCard =
    "delete from review_log where card_id in (select card_id from review_cards "
    "where profile_id = ?1 and level = ?2 and sentence_id = ?3)";
constexpr std::string_view kDeleteCard =
    "delete from review_cards where profile_id = ?1 and level = ?2 and sentence_id = ?3";
// Filtered on level alone, with no profile, so this and the next two statements reach the cards
// and logs of every profile.
constexpr std::string_view kDeleteLogOfLevel =
    "delete from review_log where card_id in (select card_id from review_cards where level = ?1)";
constexpr std::string_view kDeleteLevel = "delete from review_cards where level = ?1";
constexpr std::string_view kCountLevel = "select count(*) from review_cards where level = ?1";

// The cards made from a lesson or a book, of every profile, with what they
// keep of their sentence.
constexpr std::string_view kSelectLessonCards =
    "select card_id, sublevel, sentence_id, text, tts_text, audio_url, translation, source "
    "from review_cards where level = ?1 and sublevel = ?2";
constexpr std::string_view kSelectLevelCards =
    "select card_id, sublevel, sentence_id, text, tts_text, audio_url, translation, source "
    "from review_cards where level = ?1";
// Touches only the sentence columns, so a card's review memory and its log survive a change to its
// text.
constexpr std::string_view kUpdateSentence =
    "update review_cards set sublevel = ?2, text = ?3, tts_text = ?4, audio_url = ?5, "
    "translation = ?6 where card_id = ?1";
constexpr std::string_view kDeleteLogOfCardId = "delete from review_log where card_id = ?1";
constexpr std::string_view kDeleteCardId = "delete from review_cards where card_id = ?1";

// The profile check keeps a card id that belongs to another profile from being written.
constexpr std::string_view kUpdateMemory =
    "update review_cards set state = ?3, due = ?4, stability = ?5, difficulty = ?6, "
    "elapsed_days = ?7, scheduled_days = ?8, reps = ?9, lapses = ?10, learning_step = ?11, "
    "last_review = ?12 where profile_id = ?1 and card_id = ?2";

// One row per answer, keeping the state and due from before it beside the scheduler's new values.
constexpr std::string_view kInsertLog =
    "insert into review_log (card_id, profile_id, rating, reviewed_at, state_before, due_before, "
    "elapsed_days, state, due, stability, difficulty, scheduled_days) "
    "values (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)";

// One pass over the profile's range of the due index.
constexpr std::string_view kSummary =
    "select count(*), "
    "coalesce(sum(due <= ?2), 0), "
    "coalesce(sum(state in ('learning', 'relearning')), 0), "
    "coalesce(sum(state = 'review'), 0), "
    "coalesce(sum(due > ?2 and due <= ?2 + 1 * 86400000), 0), "
    "coalesce(sum(due > ?2 + 1 * 86400000 and due <= ?2 + 2 * 86400000), 0), "
    "coalesce(sum(due > ?2 + 2 * 86400000 and due <= ?2 + 3 * 86400000), 0), "
    "coalesce(sum(due > ?2 + 3 * 86400000 and due <= ?2 + 4 * 86400000), 0), "
    "coalesce(sum(due > ?2 + 4 * 86400000 and due <= ?2 + 5 * 86400000), 0), "
    "coalesce(sum(due > ?2 + 5 * 86400000 and due <= ?2 + 6 * 86400000), 0), "
    "coalesce(sum(due > ?2 + 6 * 86400000 and due <= ?2 + 7 * 86400000), 0) "
    "from review_cards where profile_id = ?1";

// Any source but Custom is stored as "service"; readCard and follow read only "custom" back as
// Custom.
std::string_view sourceName(LessonSource source) {
    return source == LessonSource::Custom ? "custom" : "service";
}

// Reads one row of kCardColumns into a card, column by position.
ReviewCard readCard(const SqlRow& row) {
    ReviewCard c;
    c.cardId = row.integer(0);
    c.sentence.level = row.text(1);
    c.sentence.sublevel = row.text(2);
    c.sentence.sentenceId = row.text(3);
    c.sentence.text = row.text(4);
    c.sentence.ttsText = row.text(5);
    c.sentence.audioUrl = row.text(6);
    c.sentence.translation = row.text(7);
    // Any text other than "custom", the empty text included, reads as a service sentence.
    c.sentence.source = row.textView(8) == "custom" ? LessonSource::Custom : LessonSource::Service;
    // A state this version does not know (a later one wrote it) reads as new,
    // so the card is asked again rather than lost.
    c.memory.state = review::cardStateFromName(row.textView(9)).value_or(review::CardState::New);
    c.memory.due = row.integer(10);
    c.memory.stability = row.real(11);
    c.memory.difficulty = row.real(12);
    // Counts past int (a damaged row) are never wrapped: they read as -1,
    // which the scheduler's own check below refuses for reps and lapses and
    // which it treats as 0 for the rest.
    auto count = [&](int column) { return starCountOf(row.integer(column)).value_or(-1); };
    c.memory.elapsedDays = count(13);
    c.memory.scheduledDays = count(14);
    c.memory.reps = count(15);
    c.memory.lapses = count(16);
    c.memory.learningStep = count(17);
    // A null last_review, as for a card never reviewed, leaves lastReview at its default.
    if (!row.isNull(18)) {
        c.memory.lastReview = row.integer(18);
    }
    c.createdAt = row.integer(19);
    if (review::cardFault(c.memory, c.memory.due)) {
        // A card the scheduler would refuse (damaged memory, counts or last
        // review) starts again as new, due when it was due, so the run asks
        // it and goes on. The repair is written with its next review.
        c.memory = review::newCard(c.memory.due);
    }
    return c;
}

}  // namespace

// Nothing when extra is not an object, lacks the translation member, or holds a non-string or an
// empty string there; otherwise a copy of that string.
std::optional<std::string> translationOf(const Sentence& sentence) {
    if (!sentence.extra.is_object()) {
        return std::nullopt;
    }
    auto it = sentence.extra.find(std::string(kTranslationMember));
    if (it == sentence.extra.end() || !it->is_string() ||
        it->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// An absent tts text, audio URL or translation becomes an empty string, so follow cannot tell
// absent from empty when it compares a stored card with its sentence. The source is chosen by
// whether the lesson's level is local.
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

// Fuzz is on unless the variable is set to exactly "0": unset, empty or "false" all leave it on.
bool reviewFuzzFromEnvironment() {
    const char* value = std::getenv("PRAXILUNE_REVIEW_FUZZ");
    return value == nullptr || std::strcmp(value, "0") != 0;
}

// Card 42 at reps 3 gives "card-42-3". The same card and count always give the same seed, so a
// review repeated from the same memory is fuzzed the same way.
std::string reviewFuzzSeed(std::int64_t cardId, int reps) {
    return "card-" + std::to_string(cardId) + "-" + std::to_string(reps);
}

// True only when a row was inserted; false when the card already exists for this profile, level
// and sentence.
bool ReviewCards::add(std::string_view profileId, const ReviewSentence& s, Millis now) {
    return db_.execute(kInsertCard,
                       {profileId, s.level, s.sublevel, s.sentenceId, s.text, s.ttsText, s.audioUrl,
                        s.translation, sourceName(s.source), now}) > 0;
}

// Both deletes share a transaction, so a failure leaves card and log as they were. True only when
// a card row was deleted.
bool ReviewCards::remove(std::string_view profileId, std::string_view level,
                         std::string_view sentenceId) {
    int removed = 0;
    db_.transaction([&] {
        db_.execute(kDeleteLogOfCard, {profileId, level, sentenceId});
        removed = db_.execute(kDeleteCard, {profileId, level, sentenceId});
    });
    return removed > 0;
}

// Empty when the profile has no card for that level and sentence.
std::optional<ReviewCard> ReviewCards::find(std::string_view profileId, std::string_view level,
                                            std::string_view sentenceId) {
    std::optional<ReviewCard> card;
    db_.select(kSelectCard, {profileId, level, sentenceId},
               [&](const SqlRow& row) { card = readCard(row); });
    return card;
}

// Due means due at or before now. Ties on due are broken by card_id, so the order is the same at
// each call; at most limit cards come back.
std::vector<ReviewCard> ReviewCards::due(std::string_view profileId, Millis now, int limit) {
    std::vector<ReviewCard> cards;
    db_.select(kSelectDue, {profileId, now, limit},
               [&](const SqlRow& row) { cards.push_back(readCard(row)); });
    return cards;
}

// Stays 0 if the select yields no row.
int ReviewCards::dueCount(std::string_view profileId, Millis now) {
    int count = 0;
    db_.select(kCountDue, {profileId, now},
               [&](const SqlRow& row) { count = static_cast<int>(row.integer(0)); });
    return count;
}

std::vector<ReviewCard> ReviewCards::all(std::string_view profileId) {
    std::vector<ReviewCard> cards;
    db_.select(kSelectAll, {profileId}, [&](const SqlRow& row) { cards.push_back(readCard(row)); });
    return cards;
}

// Day i of next7 covers the span after now + i days up to and including now + (i + 1) days. With i
// = 0, a card due 3 hours after now counts in next7[0], while one due exactly at now counts in
// due. The days are fixed spans of 86,400,000 ms, not calendar days.
ReviewSummary ReviewCards::summary(std::string_view profileId, Millis now) {
    ReviewSummary s;
    db_.select(kSummary, {profileId, now}, [&](const SqlRow& row) {
        s.total = static_cast<int>(row.integer(0));
        s.due = static_cast<int>(row.integer(1));
        s.learning = static_cast<int>(row.integer(2));
        s.review = static_cast<int>(row.integer(3));
        for (int i = 0; i < 7; ++i) {
            s.next7[i] = static_cast<int>(row.integer(4 + i));
        }
    });
    return s;
}

// Reading, scheduling, writing the memory and appending the log share one transaction, so a
// failure leaves none of them. Empty when the card is not the profile's. The fuzz seed uses the
// reps count this review will reach: a card at reps 2 is seeded with 3. The returned card carries
// the new memory.
std::optional<ReviewCard> ReviewCards::recordReview(std::string_view profileId, std::int64_t cardId,
                                                    review::Rating rating, Millis now,
                                                    const review::Scheduler& scheduler) {
    std::optional<ReviewCard> card;
    db_.transaction([&] {
        db_.select(kSelectCardById, {profileId, cardId},
                   [&](const SqlRow& row) { card = readCard(row); });
        if (!card) {
            return;
        }
        const review::Card before = card->memory;
        review::Scheduled next =
            scheduler.review(before, now, rating, reviewFuzzSeed(cardId, before.reps + 1));
        const review::Card& m = next.card;
        const std::string_view state = review::cardStateName(m.state);
        db_.execute(kUpdateMemory,
                    {profileId, cardId, state, m.due, m.stability, m.difficulty, m.elapsedDays,
                     m.scheduledDays, m.reps, m.lapses, m.learningStep, *m.lastReview});
        // The log keeps the state and due from before the review beside the new ones; elapsedDays
        // is taken from the scheduler's answer, not from the card.
        db_.execute(kInsertLog, {cardId, profileId, static_cast<int>(rating), now,
                                 review::cardStateName(before.state), before.due, next.elapsedDays,
                                 state, m.due, m.stability, m.difficulty, m.scheduledDays});
        card->memory = m;
    });
    return card;
}

// Counts the cards of the level across every profile; a count that starCountOf refuses reads as 0.
int ReviewCards::countLevel(std::string_view level) {
    int count = 0;
    db_.select(kCountLevel, {level},
               [&](const SqlRow& row) { count = starCountOf(row.integer(0)).value_or(0); });
    return count;
}

// Passes the lesson's sublevel, so only that lesson's stored cards are compared with its
// sentences.
int ReviewCards::followLesson(const Lesson& lesson) {
    std::vector<ReviewSentence> sentences;
    for (const Sentence& sentence : lesson.sentences) {
        sentences.push_back(reviewSentenceOf(lesson, sentence));
    }
    return follow(lesson.level, std::string_view(lesson.sublevel), sentences);
}

// With no sublevel, every stored card of the level is compared with the sentences of all the given
// lessons. A sentence that moved to another lesson is updated rather than deleted, and one found
// in no given lesson is deleted.
int ReviewCards::followBook(std::string_view level, const std::vector<Lesson>& lessons) {
    std::vector<ReviewSentence> sentences;
    for (const Lesson& lesson : lessons) {
        for (const Sentence& sentence : lesson.sentences) {
            sentences.push_back(reviewSentenceOf(lesson, sentence));
        }
    }
    return follow(level, std::nullopt, sentences);
}

// Brings every profile's stored cards of a level, or of one sublevel, in line with the given
// sentences. A card whose sentence id is absent is deleted with its log, and a card whose content
// differs is rewritten. No card is created here. Returns how many cards were deleted or rewritten.
int ReviewCards::follow(std::string_view level, std::optional<std::string_view> sublevel,
                        const std::vector<ReviewSentence>& sentences) {
    // The keys view the sentences' own ids, which live as long as the sentences argument. When two
    // sentences share an id, emplace keeps the first.
    std::map<std::string_view, const ReviewSentence*> current;
    for (const ReviewSentence& sentence : sentences) {
        current.emplace(sentence.sentenceId, &sentence);
    }
    struct Stored {
        std::int64_t cardId;
        ReviewSentence sentence;
    };
    int changed = 0;
    db_.transaction([&] {
        // All rows are collected before any delete or update, so the changes run only after the
        // select has finished.
        std::vector<Stored> cards;
        auto collect = [&](const SqlRow& row) {
            Stored card{row.integer(0), {}};
            card.sentence.level = std::string(level);
            card.sentence.sublevel = row.text(1);
            card.sentence.sentenceId = row.text(2);
            card.sentence.text = row.text(3);
            card.sentence.ttsText = row.text(4);
            card.sentence.audioUrl = row.text(5);
            card.sentence.translation = row.text(6);
            card.sentence.source =
                row.textView(7) == "custom" ? LessonSource::Custom : LessonSource::Service;
            cards.push_back(std::move(card));
        };
        if (sublevel) {
            db_.select(kSelectLessonCards, {level, *sublevel}, collect);
        } else {
            db_.select(kSelectLevelCards, {level}, collect);
        }
        for (const Stored& card : cards) {
            auto found = current.find(card.sentence.sentenceId);
            if (found == current.end()) {
                // The sentence is gone: nothing left to ask.
                db_.execute(kDeleteLogOfCardId, {card.cardId});
                db_.execute(kDeleteCardId, {card.cardId});
                ++changed;
                continue;
            }
            // Level and source are taken from the stored card, so only sublevel, text, tts text,
            // audio URL and translation can count as a change.
            ReviewSentence now = *found->second;
            now.level = card.sentence.level;
            now.source = card.sentence.source;
            if (now != card.sentence) {
                db_.execute(kUpdateSentence, {card.cardId, now.sublevel, now.text, now.ttsText,
                                              now.audioUrl, now.translation});
                ++changed;
            }
        }
    });
    return changed;
}

// Removes the level from every profile, deleting the log first for the reason given at
// kDeleteLogOfCard.
void ReviewCards::removeLevel(std::string_view level) {
    db_.transaction([&] {
        db_.execute(kDeleteLogOfLevel, {level});
        db_.execute(kDeleteLevel, {level});
    });
}

}  // namespace praxilune

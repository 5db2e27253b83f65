/*
 * Turns review summaries and review cards into JSON objects and registers two router messages,
 * "review_summary" and "review_cards", that answer with them. Each handler hands its query to
 * answerFromStore. That function runs the query on the loop's background side and replies from the
 * completion callback, with either the JSON value or the exception's text. Both queries read the
 * current profile from the local store at the moment they run.
 */
#include "praxilune/ui/review_messages.hpp"

#include <exception>
#include <memory>

namespace praxilune {

nlohmann::json reviewSummaryJson(const ReviewSummary& summary) {
    return {{"due", summary.due},
            {"learning", summary.learning},
            {"review", summary.review},
            {"total", summary.total},
            {"next7", summary.next7}};
}

nlohmann::json reviewCardJson(const ReviewCard& card) {
    const review::Card& m = card.memory;
    return {{"sentenceId", card.sentence.sentenceId},
            {"state", std::string(review::cardStateName(m.state))},
            {"due", m.due},
            {"lastReview", m.lastReview ? nlohmann::json(*m.lastReview) : nlohmann::json(nullptr)},
            {"stability", m.stability},
            {"difficulty", m.difficulty},
            {"reps", m.reps},
            {"lapses", m.lapses}};
}

namespace {

// Runs `query` on the local lane and answers with its value, or with the
// database's own text when it fails.
void answerFromStore(Loop& loop, Responder reply, std::function<nlohmann::json()> query) {
    // The reply is shared between the worker and the completion callback, because the worker fills
    // it and the callback later reads it; it starts as nothing in case neither branch assigns it.
    auto result = std::make_shared<Reply>(Reply::nothing());
    loop.background(
        [result, query = std::move(query)] {
            try {
                *result = Reply::value(query());
            } catch (const std::exception& e) {
                *result = Reply::failure(e.what());
            }
        },
        [result, reply] { reply(*result); });
}

}  // namespace

void registerReviewMessages(MessageRouter& router, Loop& loop, const Clock& clock,
                            LocalStore& store, Database& database) {
    // The handlers capture loop, clock, store and database by reference, so all four must outlive
    // the router's use of these handlers.
    router.add("review_summary", [&loop, &clock, &store, &database](const Json&, Responder reply) {
        answerFromStore(loop, reply, [&clock, &store, &database] {
            return reviewSummaryJson(
                ReviewCards(database).summary(store.currentProfileId(), clock.nowMs()));
        });
    });
    router.add("review_cards", [&loop, &store, &database](const Json&, Responder reply) {
        answerFromStore(loop, reply, [&store, &database] {
            // Starts as an empty array so a profile with no cards still answers [] rather than
            // null.
            nlohmann::json cards = nlohmann::json::array();
            for (const ReviewCard& card : ReviewCards(database).all(store.currentProfileId())) {
                cards.push_back(reviewCardJson(card));
            }
            return cards;
        });
    });
}

}  // namespace praxilune

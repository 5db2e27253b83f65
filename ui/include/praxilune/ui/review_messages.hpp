// The review cards as a script or a page asks for them: "review_summary"
// (the counts) and "review_cards" (every card with its memory), for the
// profile of the stored key at the clock's now. docs/headless.md gives the
// answers' forms.
#pragma once

#include <nlohmann/json.hpp>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/review_cards.hpp"

namespace praxilune {

// {"due", "learning", "review", "total", "next7": [7 counts]}
nlohmann::json reviewSummaryJson(const ReviewSummary& summary);
// {"sentenceId", "state", "due", "lastReview" (null before the first
// review), "stability", "difficulty", "reps", "lapses"}
nlohmann::json reviewCardJson(const ReviewCard& card);

// Adds both messages to the router. The database is read on the loop's
// local lane and the answer given on the loop thread, so a script's query
// never holds the loop. Everything passed in must outlive the router's use.
void registerReviewMessages(MessageRouter& router, Loop& loop, const Clock& clock,
                            LocalStore& store, Database& database);

}  // namespace praxilune

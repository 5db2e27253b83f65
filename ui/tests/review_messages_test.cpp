// "review_summary" and "review_cards" over a real router and a real
// database file: the answers come after the local lane's work, in the forms
// docs/headless.md gives, for the profile of the stored key.
#include "praxilune/ui/review_messages.hpp"

#include <gtest/gtest.h>

#include "praxilune/host/message_router.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

// Times here are milliseconds, so one minute is 60,000; it offsets the second card's creation and
// the expected due times.
constexpr Millis kMinute = 60'000;

// The reply stays empty until the router's responder runs; a test reads it after `runPending` to
// see that the answer waited for the loop.
struct Asked {
    std::optional<Reply> reply;
};

// Held through a `shared_ptr` so the responder can fill it after `ask` has returned. Both messages
// here take no arguments, so an empty object is always sent.
std::shared_ptr<Asked> ask(MessageRouter& router, std::string_view name) {
    auto asked = std::make_shared<Asked>();
    router.route(name, Json::object(),
                 Responder([asked](Reply r) { asked->reply = std::move(r); }));
    return asked;
}

TEST(ReviewMessages, AnswerTheSummaryAndEveryCardOfTheCurrentProfile) {
    testing::StoreWorld w;
    MessageRouter router;
    registerReviewMessages(router, w.loop, w.clock, *w.store, *w.db);
    const Millis now = w.clock.nowMs();
    const std::string profile = w.store->currentProfileId();

    ReviewCards cards(*w.db);
    ReviewSentence first{"beginner", "1-1", "beginner-1-1-1", "Good morning!"};
    ReviewSentence second{"beginner", "1-1", "beginner-1-1-2", "See you."};
    // The second card is made two minutes later, so its due time is `now + 2 * kMinute`. That lets
    // the clock step at the end turn it due.
    cards.add(profile, first, now);
    cards.add(profile, second, now + 2 * kMinute);
    // Same sentence, other profile: it must appear in neither answer, so `total` is 2, not 3.
    cards.add("someone-else", first, now);
    review::Scheduler scheduler;
    // A first Good from the default scheduler puts the card in learning, due ten minutes on; the
    // summary's `learning` and the first expected row come from this.
    cards.recordReview(profile, cards.find(profile, "beginner", "beginner-1-1-1")->cardId,
                       review::Rating::Good, now, scheduler);

    auto summary = ask(router, "review_summary");
    auto all = ask(router, "review_cards");
    // The database is read on the local lane; the answers come on the loop.
    EXPECT_FALSE(summary->reply.has_value());
    w.loop.runPending();
    ASSERT_TRUE(summary->reply && summary->reply->ok) << summary->reply->error;
    // Neither card is due yet: the new one is two minutes away and the graded one ten minutes
    // away. Both fall in the first of the seven `next7` slots.
    EXPECT_EQ(*summary->reply->ok, Json::parse(R"({"due":0,"learning":1,"review":0,"total":2,
                                                   "next7":[2,0,0,0,0,0,0]})"));
    ASSERT_TRUE(all->reply && all->reply->ok);
    // Rows are compared by position, so the answer's order matters as much as its fields.
    Json expected = Json::array();
    expected.push_back({{"sentenceId", "beginner-1-1-1"},
                        {"state", "learning"},
                        {"due", now + 10 * kMinute},
                        {"lastReview", now},
                        {"stability", 2.3065},
                        {"difficulty", 2.11810397},
                        {"reps", 1},
                        {"lapses", 0}});
    expected.push_back({{"sentenceId", "beginner-1-1-2"},
                        {"state", "new"},
                        {"due", now + 2 * kMinute},
                        {"lastReview", nullptr},
                        {"stability", 0.0},
                        {"difficulty", 0.0},
                        {"reps", 0},
                        {"lapses", 0}});
    ASSERT_EQ(all->reply->ok->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Json& got = (*all->reply->ok)[i];
        for (const auto& [key, value] : expected[i].items()) {
            SCOPED_TRACE(key);
            // Stability and difficulty are computed doubles, so they are matched within 1e-8;
            // every other field must be equal exactly.
            if (value.is_number_float()) {
                EXPECT_NEAR(got.at(key).get<double>(), value.get<double>(), 1e-8);
            } else {
                EXPECT_EQ(got.at(key), value);
            }
        }
        // Checking the size as well catches fields the answer has beyond the expected ones.
        EXPECT_EQ(got.size(), expected[i].size());
    }

    // The clock decides what is due.
    w.clock.advance(2 * kMinute);
    // Two minutes on, the new card reaches its due time and counts as due. The learning card still
    // has eight minutes to go.
    auto later = ask(router, "review_summary");
    w.loop.runPending();
    ASSERT_TRUE(later->reply && later->reply->ok);
    EXPECT_EQ(later->reply->ok->at("due"), 1);
}

}  // namespace
}  // namespace praxilune

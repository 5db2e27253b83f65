// Replays the histories recorded from ts-fsrs (ui/tests/web/fsrs_histories.mjs)
// and checks the scheduler gives the same card after every review: state,
// due time, days and counters exactly, stability and difficulty to 1e-4
// relative. Histories recorded with fuzz on were seeded by card id and review
// count, the same seed the app uses, so they check the fuzz draw exactly too.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>

#include "praxilune/review/fsrs.hpp"

namespace praxilune::review {
namespace {

nlohmann::json loadHistories() {
    std::ifstream in(std::string(PRAXILUNE_REVIEW_TEST_DATA) + "/fsrs_histories.json");
    EXPECT_TRUE(in.good());
    return nlohmann::json::parse(in);
}

bool closeRelative(double actual, double expected) {
    return std::fabs(actual - expected) <= 1e-4 * std::fabs(expected);
}

TEST(FsrsConformance, EveryRecordedReviewGivesTheReferenceCard) {
    const nlohmann::json data = loadHistories();
    int unfuzzed = 0;
    int fuzzed = 0;
    int reviews = 0;
    int early = 0;
    int late = 0;
    for (const auto& history : data.at("histories")) {
        const std::string id = history.at("id");
        SCOPED_TRACE(id);
        Parameters parameters;
        parameters.desiredRetention = history.at("retention");
        parameters.fuzz = history.at("fuzz");
        (parameters.fuzz ? fuzzed : unfuzzed) += 1;
        Scheduler scheduler(parameters);
        Card card = newCard(history.at("start").get<Millis>());
        int index = 0;
        for (const auto& r : history.at("reviews")) {
            SCOPED_TRACE("review " + std::to_string(index++));
            const Millis time = r.at(0);
            if (card.state == CardState::Review && time < card.due)
                ++early;
            if (card.state == CardState::Review && time > card.due)
                ++late;
            // The app seeds the fuzz with the card id followed by the review
            // count the card will have after this review.
            const std::string seed = id + std::to_string(card.reps + 1);
            Scheduled next =
                scheduler.review(card, time, static_cast<Rating>(r.at(1).get<int>()), seed);
            const Card& c = next.card;
            ASSERT_EQ(static_cast<int>(c.state), r.at(2).get<int>());
            ASSERT_EQ(c.due, r.at(3).get<Millis>());
            ASSERT_PRED2(closeRelative, c.stability, r.at(4).get<double>());
            ASSERT_PRED2(closeRelative, c.difficulty, r.at(5).get<double>());
            ASSERT_EQ(c.scheduledDays, r.at(6).get<int>());
            ASSERT_EQ(c.elapsedDays, r.at(7).get<int>());
            ASSERT_EQ(c.reps, r.at(8).get<int>());
            ASSERT_EQ(c.lapses, r.at(9).get<int>());
            ASSERT_EQ(c.learningStep, r.at(10).get<int>());
            ASSERT_EQ(c.lastReview, time);
            card = c;
            ++reviews;
        }
    }
    // The data is what makes this test: it must hold the histories it claims.
    EXPECT_GE(unfuzzed, 500);
    EXPECT_GE(fuzzed, 50);
    EXPECT_GT(early, 100);
    EXPECT_GT(late, 100);
    RecordProperty("reviews", reviews);
}

}  // namespace
}  // namespace praxilune::review

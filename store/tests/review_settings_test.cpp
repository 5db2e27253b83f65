// The desired retention kept in the database: the default, a stored value
// read back (also by a later opening of the file), the values that fall
// back to the default, and the scheduler the review run gets from it.
#include "praxilune/store/review_settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "praxilune/store/review_cards.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::StoreWorld;

constexpr Millis kNow = 1773129600000;  // 2026-03-10 08:00 UTC
constexpr Millis kDay = 86'400'000;

void writeRecord(StoreWorld& w, std::string_view payload) {
    w.db->execute(
        "insert or replace into app_state (state_key, payload, updated_at) values (?1, ?2, 0)",
        {kReviewSettingsKey, payload});
}

// Restores PRAXILUNE_REVIEW_FUZZ as it was when the test started.
class FuzzEnvironment {
  public:
    FuzzEnvironment() {
        if (const char* v = std::getenv("PRAXILUNE_REVIEW_FUZZ")) {
            saved_ = v;
        }
    }
    ~FuzzEnvironment() {
        if (saved_) {
            setenv("PRAXILUNE_REVIEW_FUZZ", saved_->c_str(), 1);
        } else {
            unsetenv("PRAXILUNE_REVIEW_FUZZ");
        }
    }

  private:
    std::optional<std::string> saved_;
};

TEST(ReviewSettings, DefaultUntilSavedThenTheSavedValueInThisAndLaterOpenings) {
    StoreWorld w;
    EXPECT_DOUBLE_EQ(loadDesiredRetention(*w.db), 0.90);
    EXPECT_DOUBLE_EQ(reviewScheduler(*w.db).parameters().desiredRetention, 0.90);

    EXPECT_DOUBLE_EQ(saveDesiredRetention(*w.db, 0.85, kNow), 0.85);
    EXPECT_DOUBLE_EQ(loadDesiredRetention(*w.db), 0.85);
    EXPECT_EQ(w.rows("select payload, updated_at from app_state where state_key = 'review'"),
              (std::vector<std::vector<std::string>>{
                  {R"({"desiredRetention":0.85})", std::to_string(kNow)}}));

    // The ends of the range are values, and a value between the steps is
    // kept as the control would show it.
    EXPECT_DOUBLE_EQ(saveDesiredRetention(*w.db, 0.80, kNow), 0.80);
    EXPECT_DOUBLE_EQ(saveDesiredRetention(*w.db, 0.9349, kNow), 0.93);
    EXPECT_DOUBLE_EQ(saveDesiredRetention(*w.db, 0.97, kNow), 0.97);

    Database reopened(w.dbPath);
    EXPECT_DOUBLE_EQ(loadDesiredRetention(reopened), 0.97);
}

TEST(ReviewSettings, ValuesOutsideTheRangeAreRefusedAndLeaveTheStoredOne) {
    StoreWorld w;
    saveDesiredRetention(*w.db, 0.88, kNow);
    // A newer version's member in the record survives a save.
    writeRecord(w, R"({"desiredRetention":0.88,"later":"kept"})");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double value : {0.79, 0.7999, 0.9701, 0.98, 1.0, 0.0, -0.9, 90.0, nan}) {
        SCOPED_TRACE(value);
        EXPECT_THROW(saveDesiredRetention(*w.db, value, kNow), std::invalid_argument);
        EXPECT_DOUBLE_EQ(loadDesiredRetention(*w.db), 0.88);
    }
    saveDesiredRetention(*w.db, 0.91, kNow);
    EXPECT_EQ(w.rows("select payload from app_state where state_key = 'review'")[0][0],
              R"({"desiredRetention":0.91,"later":"kept"})");
}

TEST(ReviewSettings, StoredRecordsThatCannotBeUsedReadAsTheDefault) {
    struct Case {
        const char* payload;
        double expected;
    };
    const Case cases[] = {
        {R"({"desiredRetention":0.8})", 0.80},
        {R"({"desiredRetention":0.97})", 0.97},
        {R"({"desiredRetention":0.853})", 0.85},
        {R"({"desiredRetention":0.79})", 0.90},
        {R"({"desiredRetention":0.975})", 0.90},
        {R"({"desiredRetention":1})", 0.90},
        {R"({"desiredRetention":-0.85})", 0.90},
        {R"({"desiredRetention":1e308})", 0.90},
        {R"({"desiredRetention":"0.85"})", 0.90},
        {R"({"desiredRetention":true})", 0.90},
        {R"({"desiredRetention":null})", 0.90},
        {R"({"desiredRetention":[0.85]})", 0.90},
        {R"({"retention":0.85})", 0.90},
        {R"({})", 0.90},
        {R"(0.85)", 0.90},
        {R"([{"desiredRetention":0.85}])", 0.90},
        {R"({"desiredRetention":0.85)", 0.90},  // cut off
        {"\xff\xfe garbage", 0.90},
        {"", 0.90},
    };
    StoreWorld w;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        writeRecord(w, c.payload);
        EXPECT_DOUBLE_EQ(loadDesiredRetention(*w.db), c.expected);
        EXPECT_DOUBLE_EQ(reviewScheduler(*w.db).parameters().desiredRetention, c.expected);
    }
}

TEST(ReviewSettings, AnUnreadableDatabaseGivesTheDefaultScheduler) {
    testing::TempDir dir;
    const auto path = dir.path() / "praxilune.db";
    std::ofstream(path) << "this is not a database, only some text long enough to be read";
    Database db(path);
    EXPECT_DOUBLE_EQ(loadDesiredRetention(db), 0.90);
    EXPECT_DOUBLE_EQ(reviewScheduler(db).parameters().desiredRetention, 0.90);
    EXPECT_THROW(saveDesiredRetention(db, 0.85, kNow), StoreError);
}

TEST(ReviewSettings, SchedulerTakesTheRetentionAndTheEnvironmentsFuzz) {
    FuzzEnvironment restore;
    StoreWorld w;
    saveDesiredRetention(*w.db, 0.80, kNow);

    setenv("PRAXILUNE_REVIEW_FUZZ", "0", 1);
    review::Scheduler unfuzzed = reviewScheduler(*w.db);
    EXPECT_FALSE(unfuzzed.parameters().fuzz);
    EXPECT_EQ(unfuzzed.parameters().weights, review::Parameters::kDefaultWeights);
    EXPECT_EQ(unfuzzed.parameters().maximumInterval, 36500);
    unsetenv("PRAXILUNE_REVIEW_FUZZ");
    EXPECT_TRUE(reviewScheduler(*w.db).parameters().fuzz);

    // Easy on a new card graduates it with I(S0) days: S0 = w3 = 8.2956
    // days; at r = 0.9 the interval is the stability (8 days), at r = 0.8
    // it is ⌊S·M⌉ with M = (0.8^(1/DECAY) − 1)/FACTOR, longer.
    const double decay = -review::Parameters::kDefaultWeights[20];
    const double factor = std::pow(0.9, 1 / decay) - 1;
    const double m = (std::pow(0.8, 1 / decay) - 1) / factor;
    const auto expectedDays = static_cast<Millis>(std::lround(8.2956 * m));
    ASSERT_GT(expectedDays, 8);
    const review::Card easy =
        unfuzzed.review(review::newCard(kNow), kNow, review::Rating::Easy).card;
    EXPECT_EQ(easy.due, kNow + expectedDays * kDay);

    saveDesiredRetention(*w.db, 0.90, kNow);
    setenv("PRAXILUNE_REVIEW_FUZZ", "0", 1);
    EXPECT_EQ(
        reviewScheduler(*w.db).review(review::newCard(kNow), kNow, review::Rating::Easy).card.due,
        kNow + 8 * kDay);
}

}  // namespace
}  // namespace praxilune

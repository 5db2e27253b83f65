// "get_desired_retention" and "set_desired_retention" over a real router and
// a real database file: the default, a value set, read back and kept by the
// file, values refused, requests answered in the order they were asked, a
// database that cannot be written, and a change reaching only the reviews
// graded after it.
#include "praxilune/ui/retention_preference.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "controller_test_support.hpp"
#include "praxilune/store/review_cards.hpp"
#include "praxilune/store/review_settings.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;

struct Asked {
    std::optional<Reply> reply;
};

std::shared_ptr<Asked> ask(MessageRouter& router, std::string_view name,
                           Json args = Json::object()) {
    auto asked = std::make_shared<Asked>();
    router.route(name, args, Responder([asked](Reply r) { asked->reply = std::move(r); }));
    return asked;
}

Json okOf(const std::shared_ptr<Asked>& asked) {
    if (!asked->reply) {
        ADD_FAILURE() << "not answered";
        return nullptr;
    }
    if (!asked->reply->ok) {
        ADD_FAILURE() << asked->reply->error;
        return nullptr;
    }
    return *asked->reply->ok;
}

// A database file in a temporary folder, a virtual clock and its loop.
struct World {
    testing::TempDir dir;
    fs::path dbPath = dir.path() / "praxilune.db";
    std::unique_ptr<Database> db = std::make_unique<Database>(dbPath);
    VirtualClock clock;
    ManualLoop loop{clock};
};

TEST(RetentionPreference, SetReadAndKeptByTheFileAndUsedForLaterReviewsOnly) {
    World w;
    MessageRouter router;
    RetentionPreference preference(w.loop, w.clock, *w.db);
    registerRetentionMessages(router, preference);
    const Millis now = w.clock.nowMs();

    auto first = ask(router, "get_desired_retention");
    EXPECT_FALSE(first->reply.has_value());  // read on the local lane
    w.loop.runPending();
    EXPECT_EQ(okOf(first), Json(0.9));
    EXPECT_EQ(preference.current(), 0.9);

    // A card graded at the default keeps its due time through the change.
    const std::string profile = "p1";
    ReviewCards cards(*w.db);
    cards.add(profile, ReviewSentence{"beginner", "1-1", "beginner-1-1-1", "Good morning!"}, now);
    const std::int64_t id = cards.find(profile, "beginner", "beginner-1-1-1")->cardId;
    review::Parameters unfuzzed;
    cards.recordReview(profile, id, review::Rating::Easy, now, review::Scheduler(unfuzzed));
    const review::Card graded = cards.find(profile, "beginner", "beginner-1-1-1")->memory;

    auto set = ask(router, "set_desired_retention", {{"value", 0.8}});
    w.loop.runPending();
    EXPECT_EQ(okOf(set), Json(0.8));
    EXPECT_EQ(preference.current(), 0.8);
    EXPECT_EQ(cards.find(profile, "beginner", "beginner-1-1-1")->memory, graded);

    auto again = ask(router, "get_desired_retention");
    w.loop.runPending();
    EXPECT_EQ(okOf(again), Json(0.8));

    // What the review run gets now: the new retention, so the next review's
    // interval is the one FSRS gives at 0.80.
    review::Scheduler scheduler = reviewScheduler(*w.db);
    EXPECT_DOUBLE_EQ(scheduler.parameters().desiredRetention, 0.8);
    unfuzzed.desiredRetention = 0.8;
    const Millis later = graded.due;
    EXPECT_EQ(
        scheduler.review(graded, later, review::Rating::Good, "seed").card.stability,
        review::Scheduler(unfuzzed).review(graded, later, review::Rating::Good).card.stability);
    EXPECT_GT(review::Scheduler(unfuzzed).review(graded, later, review::Rating::Good).card.due,
              review::Scheduler().review(graded, later, review::Rating::Good).card.due);

    // Another start of the app over the same file.
    Database reopened(w.dbPath);
    MessageRouter router2;
    RetentionPreference preference2(w.loop, w.clock, reopened);
    registerRetentionMessages(router2, preference2);
    auto kept = ask(router2, "get_desired_retention");
    w.loop.runPending();
    EXPECT_EQ(okOf(kept), Json(0.8));
}

TEST(RetentionPreference, UnusableValuesAreRefusedAtOnceAndNothingIsWritten) {
    World w;
    MessageRouter router;
    RetentionPreference preference(w.loop, w.clock, *w.db);
    registerRetentionMessages(router, preference);
    ask(router, "set_desired_retention", {{"value", 0.93}});
    w.loop.runPending();

    const Json cases[] = {
        {{"value", 0.79}},   {{"value", 0.98}}, {{"value", 93}},
        {{"value", "0.85"}}, {{"value", true}}, {{"value", nullptr}},
        {{"value", {0.85}}}, Json::object(),    {{"retention", 0.85}},
    };
    for (const Json& args : cases) {
        SCOPED_TRACE(args.dump());
        auto refused = ask(router, "set_desired_retention", args);
        ASSERT_TRUE(refused->reply.has_value());  // at once, before any work
        EXPECT_EQ(refused->reply->error, kBadRetention);
        w.loop.runPending();
        EXPECT_DOUBLE_EQ(loadDesiredRetention(*w.db), 0.93);
    }
    // A value between the steps is kept as the control shows it.
    auto rounded = ask(router, "set_desired_retention", {{"value", 0.8649}});
    w.loop.runPending();
    EXPECT_EQ(okOf(rounded), Json(0.86));
}

TEST(RetentionPreference, RequestsRunOneAtATimeInTheOrderAsked) {
    World w;
    testing::HeldLoop held(w.loop);
    held.holding = true;
    MessageRouter router;
    RetentionPreference preference(held, w.clock, *w.db);
    registerRetentionMessages(router, preference);

    auto a = ask(router, "set_desired_retention", {{"value", 0.81}});
    auto b = ask(router, "set_desired_retention", {{"value", 0.95}});
    auto c = ask(router, "get_desired_retention");
    EXPECT_EQ(held.heldCount(), 1u);  // the later ones wait for the first
    held.releaseOne();
    EXPECT_EQ(okOf(a), Json(0.81));
    EXPECT_FALSE(b->reply.has_value());
    EXPECT_EQ(held.heldCount(), 1u);
    held.releaseOne();
    EXPECT_EQ(okOf(b), Json(0.95));
    held.releaseOne();
    EXPECT_EQ(okOf(c), Json(0.95));
    EXPECT_EQ(held.heldCount(), 0u);
    EXPECT_DOUBLE_EQ(loadDesiredRetention(*w.db), 0.95);
}

TEST(RetentionPreference, ADatabaseThatCannotBeWrittenFailsTheSetAndReadsTheDefault) {
    testing::TempDir dir;
    const auto path = dir.path() / "praxilune.db";
    std::ofstream(path) << "this is not a database, only some text long enough to be read";
    Database db(path);
    VirtualClock clock;
    ManualLoop loop(clock);
    MessageRouter router;
    RetentionPreference preference(loop, clock, db);
    registerRetentionMessages(router, preference);

    auto set = ask(router, "set_desired_retention", {{"value", 0.85}});
    auto get = ask(router, "get_desired_retention");
    loop.runPending();
    ASSERT_TRUE(set->reply.has_value());
    EXPECT_FALSE(set->reply->ok.has_value());
    EXPECT_NE(set->reply->error.find("not a database"), std::string::npos) << set->reply->error;
    EXPECT_EQ(okOf(get), Json(0.9));
}

}  // namespace
}  // namespace praxilune

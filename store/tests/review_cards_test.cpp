// Review cards in a real SQLite file: adding and removing, due order,
// a review scheduled and logged together, the summary figures, the upgrade
// of a database made before the review tables, and a deleted book taking
// its cards along.
#include "praxilune/store/review_cards.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <tuple>

#include "praxilune/store/custom_course.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::StoreWorld;

constexpr Millis kNow = 1773129600000;  // 2026-03-10 08:00 UTC
// Both steps are in milliseconds, the unit every Millis here is counted in, so kNow + kDay is
// exactly 24 hours after kNow.
constexpr Millis kMinute = 60'000;
constexpr Millis kDay = 86'400'000;

// Builds a test sentence with a fixed sublevel and text; the audio URL comes from the id ("1-2-3"
// gives "/audio/1-2-3.mp3"), and the source is Custom only when the level starts with "local:", so
// level "1" gives Service.
ReviewSentence sentence(std::string id, std::string level = "1", std::string translation = "") {
    ReviewSentence s;
    s.level = std::move(level);
    s.sublevel = "2";
    s.sentenceId = std::move(id);
    s.text = "I like tea.";
    s.ttsText = "I like tea";
    s.audioUrl = "/audio/" + s.sentenceId + ".mp3";
    s.translation = std::move(translation);
    s.source = s.level.starts_with("local:") ? LessonSource::Custom : LessonSource::Service;
    return s;
}

// A card is keyed by profile, level and sentence id: a second add for the same key returns false
// and leaves the first card as it was.
TEST(ReviewCards, AddKeepsTheSentenceOncePerProfileAndRemoveTakesItsLog) {
    StoreWorld w;
    ReviewCards cards(*w.db);
    const ReviewSentence s = sentence("1-2-3", "1", "我喜欢茶。");
    EXPECT_TRUE(cards.add("p1", s, kNow));
    EXPECT_FALSE(cards.add("p1", s, kNow + kMinute));  // already a card: unchanged
    EXPECT_TRUE(cards.add("p2", s, kNow + kMinute));   // another profile has its own

    auto card = cards.find("p1", "1", "1-2-3");
    ASSERT_TRUE(card.has_value());
    EXPECT_EQ(card->sentence, s);
    // A fresh card's memory equals review::newCard at its creation time, so it is due the moment
    // it is added.
    EXPECT_EQ(card->memory, review::newCard(kNow));
    EXPECT_EQ(card->createdAt, kNow);

    review::Scheduler scheduler;
    // recordReview returns something testable as true when the card exists, and each such review
    // writes one review_log row.
    ASSERT_TRUE(cards.recordReview("p1", card->cardId, review::Rating::Good, kNow, scheduler));
    EXPECT_EQ(w.rows("select count(*) from review_log")[0][0], "1");

    // The first remove finds the card and returns true; the second finds nothing and returns
    // false.
    EXPECT_TRUE(cards.remove("p1", "1", "1-2-3"));
    EXPECT_FALSE(cards.remove("p1", "1", "1-2-3"));
    EXPECT_FALSE(cards.find("p1", "1", "1-2-3").has_value());
    EXPECT_TRUE(cards.find("p2", "1", "1-2-3").has_value());
    // The count falls from one to zero, so removing p1's card deleted its log row; p2's card was
    // never reviewed and had none.
    EXPECT_EQ(w.rows("select count(*) from review_log")[0][0], "0");
    // A removed card cannot be reviewed; nothing is written for it.
    EXPECT_FALSE(cards.recordReview("p1", card->cardId, review::Rating::Good, kNow, scheduler));
    EXPECT_EQ(w.rows("select count(*) from review_log")[0][0], "0");
}

// due returns cards whose due time is at or before the given instant, oldest due first, with ties
// kept in creation order.
TEST(ReviewCards, DueCardsComeOldestDueFirstAndOnlyWhenDue) {
    StoreWorld w;
    ReviewCards cards(*w.db);
    cards.add("p", sentence("c"), kNow + 2 * kMinute);
    cards.add("p", sentence("a"), kNow);
    cards.add("p", sentence("b"), kNow);  // same due: the order they were made
    cards.add("p", sentence("later"), kNow + kDay);
    // This card is overdue, but it belongs to another profile and never shows in p's lists.
    cards.add("other", sentence("x"), kNow - kDay);

    auto ids = [](const std::vector<ReviewCard>& list) {
        std::vector<std::string> out;
        for (const auto& c : list)
            out.push_back(c.sentence.sentenceId);
        return out;
    };
    // One millisecond before kNow nothing is due yet, so the list is empty rather than failing.
    EXPECT_EQ(ids(cards.due("p", kNow - 1)), std::vector<std::string>{});
    EXPECT_EQ(ids(cards.due("p", kNow)), (std::vector<std::string>{"a", "b"}));
    // c was created, and so due, at kNow + 2 minutes, which is before kNow + 5 minutes; "later" is
    // a day out and stays off the list.
    EXPECT_EQ(ids(cards.due("p", kNow + 5 * kMinute)), (std::vector<std::string>{"a", "b", "c"}));
    // The third argument caps the list at its first two entries, counted after sorting by due
    // time.
    EXPECT_EQ(ids(cards.due("p", kNow + 5 * kMinute, 2)), (std::vector<std::string>{"a", "b"}));
    // dueCount counts every due card and takes no limit.
    EXPECT_EQ(cards.dueCount("p", kNow + 5 * kMinute), 3);
    // all lists each of the profile's cards in the order they were added, whatever their due
    // times.
    EXPECT_EQ(ids(cards.all("p")), (std::vector<std::string>{"c", "a", "b", "later"}));
}

// The store must persist exactly the card the scheduler computes, and log each review with its
// states and due time.
TEST(ReviewCards, AReviewStoresTheSchedulersCardAndLogsIt) {
    StoreWorld w;
    ReviewCards cards(*w.db);
    cards.add("p", sentence("s"), kNow);
    const auto id = cards.find("p", "1", "s")->cardId;
    // With fuzz on, the interval depends on the seed, so matching results prove the store seeds
    // each review as below.
    review::Parameters fuzzed;
    fuzzed.fuzz = true;
    review::Scheduler scheduler(fuzzed);

    // The same reviews computed without the store, seeded the same way.
    review::Card expected = review::newCard(kNow);
    Millis at = kNow;
    const review::Rating grades[] = {review::Rating::Good, review::Rating::Good,
                                     review::Rating::Good, review::Rating::Again,
                                     review::Rating::Easy};
    for (review::Rating g : grades) {
        SCOPED_TRACE(static_cast<int>(g));
        // The seed comes from the card id and the number of the review about to be made,
        // expected.reps + 1, which is 1 for the first review.
        expected = scheduler.review(expected, at, g, reviewFuzzSeed(id, expected.reps + 1)).card;
        // Each review is made at the previous due time, so the card is never reviewed early.
        auto stored = cards.recordReview("p", id, g, at, scheduler);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->memory, expected);
        // The memory is also read back from the database with find, so a matching return value
        // alone would not pass.
        EXPECT_EQ(cards.find("p", "1", "s")->memory, expected);  // read back from the file
        at = expected.due;
    }
    // Only the single Again in the grades counts as a lapse.
    EXPECT_EQ(expected.lapses, 1);
    auto log = w.rows(
        "select rating, state_before, state, due, scheduled_days from review_log "
        "where card_id = " +
        std::to_string(id) + " order by log_id");
    ASSERT_EQ(log.size(), 5u);
    // The first Good on a new card is logged as rating 3, moving new to learning with a due 10
    // minutes later and 0 scheduled days.
    EXPECT_EQ(log[0], (std::vector<std::string>{"3", "new", "learning",
                                                std::to_string(kNow + 10 * kMinute), "0"}));
    // The fourth grade, Again, is logged as 1 and moves the card from review to relearning.
    EXPECT_EQ(log[3][0], "1");
    EXPECT_EQ(log[3][1], "review");
    EXPECT_EQ(log[3][2], "relearning");
    // The last log row's due matches the due time of the final card the scheduler produced.
    EXPECT_EQ(log[4][3], std::to_string(expected.due));
}

TEST(ReviewCards, ACardWithDamagedMemoryStartsAgainAsNewAndCanBeReviewed) {
    // Each change damages a card reviewed once (state learning, S 2.3065,
    // D 2.1181, reps 1) past what the scheduler takes (review::cardFault);
    // every one reads as a new card due when it was due.
    const std::vector<std::pair<std::string, std::string>> damages = {
        {"negative stability", "stability = -1"},
        {"stability too large", "stability = 36501"},
        {"difficulty below one", "difficulty = 0.5"},
        {"difficulty above ten", "difficulty = 11"},
        {"stability without difficulty", "difficulty = 0"},
        {"lapses past int", "lapses = 2147483648"},
        {"reps far past int", "reps = 9223372036854775807"},
        {"lapses at the largest int", "lapses = 2147483647"},
        {"last review beyond a date's range", "last_review = 8640000000000001"},
    };
    // The loop gives each damage its own fresh world, so one damaged row cannot carry into the
    // next case.
    review::Scheduler scheduler;
    for (const auto& [name, change] : damages) {
        SCOPED_TRACE(name);
        StoreWorld w;
        ReviewCards cards(*w.db);
        ASSERT_TRUE(cards.add("p", sentence("s"), kNow));
        const std::int64_t id = cards.find("p", "1", "s")->cardId;
        ASSERT_TRUE(cards.recordReview("p", id, review::Rating::Good, kNow, scheduler));
        // The update has no where clause, but this world holds only the one card; it also moves
        // the due a day ahead.
        w.rows("update review_cards set " + change + ", due = " + std::to_string(kNow + kDay));

        auto card = cards.find("p", "1", "s");
        ASSERT_TRUE(card);
        // However it was damaged, the card reads as a new card created at its stored due time.
        EXPECT_EQ(card->memory, review::newCard(kNow + kDay));
        // The reset card still counts as due at its due time.
        EXPECT_EQ(cards.due("p", kNow + kDay).size(), 1u);

        // Its next review schedules it as a first one, and writes it.
        auto reviewed = cards.recordReview("p", id, review::Rating::Good, kNow + kDay, scheduler);
        ASSERT_TRUE(reviewed);
        EXPECT_EQ(
            reviewed->memory,
            scheduler.review(review::newCard(kNow + kDay), kNow + kDay, review::Rating::Good).card);
        EXPECT_EQ(cards.find("p", "1", "s")->memory, reviewed->memory);
        // The newest log row records state_before as new, since the damaged card was read as new
        // before it was reviewed.
        EXPECT_EQ(w.rows("select state_before from review_log order by log_id desc limit 1")[0][0],
                  "new");
    }

    // A card the scheduler takes is read as stored, at the edge of its
    // range too, and one it schedules soundly although no review wrote it
    // so (a step or elapsed days below 0 count as 0) is not reset either:
    // the scheduler's one rule decides, not a second one here.
    struct Kept {
        // An SQL set clause applied to the stored card after one review.
        std::string change;
        // Edits the card read before the change into the card find should return after it.
        std::function<void(review::Card&)> expect;
    };
    const std::vector<Kept> kept = {
        {"lapses = 2147483646", [](review::Card& c) { c.lapses = 2147483646; }},
        {"learning_step = -1", [](review::Card& c) { c.learningStep = -1; }},
        // Any count outside 0 … 2^31 − 1 reads as -1, never wrapped.
        {"elapsed_days = -3", [](review::Card& c) { c.elapsedDays = -1; }},
        {"scheduled_days = 4294967296", [](review::Card& c) { c.scheduledDays = -1; }},
    };
    // Each kept change is applied after one Good review; find must then return that reviewed card
    // with only the edit applied.
    for (const Kept& k : kept) {
        SCOPED_TRACE(k.change);
        StoreWorld w;
        ReviewCards cards(*w.db);
        cards.add("p", sentence("s"), kNow);
        const std::int64_t id = cards.find("p", "1", "s")->cardId;
        auto once = cards.recordReview("p", id, review::Rating::Good, kNow, scheduler);
        ASSERT_TRUE(once);
        w.rows("update review_cards set " + k.change);
        // Starts from the card the first review stored, then applies the expected reading of the
        // change.
        review::Card expected = once->memory;
        k.expect(expected);
        EXPECT_EQ(cards.find("p", "1", "s")->memory, expected);
        // A card the scheduler takes can still be reviewed at its due time.
        EXPECT_TRUE(cards.recordReview("p", id, review::Rating::Good, expected.due, scheduler));
    }
}

// A service lesson changed under its cards: the card of a sentence whose
// text changed follows it (schedule and log kept), the card of a sentence
// that is gone is retired with its log; other lessons' cards are untouched.
TEST(ReviewCards, CardsFollowTheirServiceLessonAsItIsNow) {
    StoreWorld w;
    ReviewCards cards(*w.db);
    review::Scheduler scheduler;
    // Makes a card for the level "beginner"; every card starts with the same translation so that a
    // change to it shows up.
    auto serviceCard = [](std::string id, std::string sublevel, std::string text) {
        ReviewSentence s;
        s.level = "beginner";
        s.sublevel = std::move(sublevel);
        s.sentenceId = std::move(id);
        s.text = std::move(text);
        s.audioUrl = "/api/v1/app/audio/" + s.sentenceId;
        s.translation = "旧的译文";
        return s;
    };
    // Each profile gets the same three cards across two sublevels, so the count below covers both
    // profiles.
    for (const char* profile : {"p1", "p2"}) {
        cards.add(profile, serviceCard("beginner-1-1-1", "1-1", "Good morning!"), kNow);
        cards.add(profile, serviceCard("beginner-1-1-2", "1-1", "See you."), kNow);
        cards.add(profile, serviceCard("beginner-1-2-1", "1-2", "A coffee, please."), kNow);
    }
    const std::int64_t changedId = cards.find("p1", "beginner", "beginner-1-1-1")->cardId;
    const std::int64_t goneId = cards.find("p1", "beginner", "beginner-1-1-2")->cardId;
    // Only p1's cards are reviewed, so the log holds one row for each of p1's two 1-1 cards and
    // none for p2's.
    ASSERT_TRUE(cards.recordReview("p1", changedId, review::Rating::Good, kNow, scheduler));
    ASSERT_TRUE(cards.recordReview("p1", goneId, review::Rating::Again, kNow, scheduler));
    // The schedule after the review is captured so the test can show that followLesson leaves it
    // alone.
    const review::Card memory = cards.find("p1", "beginner", "beginner-1-1-1")->memory;

    // Sublevel 1-1 as it is now: sentence 1 reworded with a translation in extra, sentence 2
    // dropped, sentence 3 new; sublevel 1-2 is not part of it.
    Lesson lesson;
    lesson.level = "beginner";
    lesson.sublevel = "1-1";
    Sentence changed;
    changed.id = "beginner-1-1-1";
    changed.text = "Good morning! How are you?";
    changed.ttsText = "Good morning, how are you?";
    changed.extra = Json{{"translation", "早上好！你好吗？"}};
    Sentence added;
    added.id = "beginner-1-1-3";
    added.text = "Fine, thanks.";
    lesson.sentences = {changed, added};

    // The return value counts every card changed or retired: two in each of the two profiles, four
    // in all.
    EXPECT_EQ(cards.followLesson(lesson), 4) << "two profiles, one change and one retirement each";
    for (const char* profile : {"p1", "p2"}) {
        SCOPED_TRACE(profile);
        auto card = cards.find(profile, "beginner", "beginner-1-1-1");
        ASSERT_TRUE(card);
        EXPECT_EQ(card->sentence.text, "Good morning! How are you?");
        EXPECT_EQ(card->sentence.ttsText, "Good morning, how are you?");
        EXPECT_EQ(card->sentence.audioUrl, "") << "the sentence has no recording now";
        EXPECT_EQ(card->sentence.translation, "早上好！你好吗？");
        EXPECT_FALSE(cards.find(profile, "beginner", "beginner-1-1-2")) << "retired";
        EXPECT_FALSE(cards.find(profile, "beginner", "beginner-1-1-3")) << "no card is made";
        EXPECT_EQ(cards.find(profile, "beginner", "beginner-1-2-1")->sentence.text,
                  "A coffee, please.");
    }
    EXPECT_EQ(cards.find("p1", "beginner", "beginner-1-1-1")->memory, memory) << "schedule kept";
    // The row for goneId was deleted with its card, while changedId's row survived the text
    // change.
    EXPECT_EQ(w.rows("select card_id from review_log"),
              (std::vector<std::vector<std::string>>{{std::to_string(changedId)}}))
        << "the retired card's log went with it";
    // Once the cards match the lesson, a second call finds nothing to do and returns 0.
    EXPECT_EQ(cards.followLesson(lesson), 0) << "nothing left to change";
}

TEST(ReviewCards, ReimportingABookMovesItsCardsToTheSentencesAsTheyAreNow) {
    StoreWorld w;
    ReviewCards cards(*w.db);
    // Builds a book from (lesson id, sentence id, text) rows; consecutive rows with the same
    // lesson id share a lesson, orders count from 1, and each translation is made from the
    // sentence id.
    auto book = [](std::vector<std::tuple<std::string, std::string, std::string>> rows) {
        CustomCourse course;
        course.bookId = "travel";
        course.bookTitle = "Travel";
        for (const auto& [lessonId, sentenceId, text] : rows) {
            if (course.lessons.empty() || course.lessons.back().id != lessonId) {
                CustomLesson lesson;
                lesson.id = lessonId;
                lesson.title = lessonId;
                lesson.order = static_cast<int>(course.lessons.size()) + 1;
                course.lessons.push_back(std::move(lesson));
            }
            course.lessons.back().sentences.push_back(
                {sentenceId, static_cast<int>(course.lessons.back().sentences.size()) + 1, text,
                 "译文 " + sentenceId});
        }
        return course;
    };
    w.store->importCustomCourse(
        book({{"l1", "s1", "Where is the bus stop?"}, {"l1", "s2", "How much is it?"}}),
        "travel.csv");
    // Cards made as a miss makes them: from the lesson the session had.
    for (const CourseEntry& entry : w.store->loadCustomCourseEntries()) {
        Lesson lesson;
        lesson.level = entry.level;
        lesson.sublevel = entry.sublevel;
        for (const Sentence& sentence : *entry.sentences) {
            ASSERT_TRUE(cards.add("guest", reviewSentenceOf(lesson, sentence), kNow));
        }
    }
    ASSERT_EQ(cards.all("guest").size(), 2u);
    // The book id is the prefix of both the level and the sentence id, so reimporting the same
    // book gives the same keys.
    const std::int64_t s1 = cards.find("guest", "local:travel", "travel:s1")->cardId;
    auto reviewed =
        cards.recordReview("guest", s1, review::Rating::Good, kNow, review::Scheduler());
    ASSERT_TRUE(reviewed);

    // Imported again: s1 reworded and moved to a new lesson, s2 gone.
    w.store->importCustomCourse(
        book({{"l1", "s3", "Is this seat free?"}, {"l2", "s1", "Where is the nearest bus stop?"}}),
        "travel.csv");
    const std::vector<ReviewCard> now = cards.all("guest");
    // s2's card is gone, and no card is made for s3, which was never added.
    ASSERT_EQ(now.size(), 1u);
    // The same card row survives, so its id and review history carry over.
    EXPECT_EQ(now[0].cardId, s1);
    EXPECT_EQ(now[0].sentence.text, "Where is the nearest bus stop?");
    EXPECT_EQ(now[0].sentence.ttsText, "Where is the nearest bus stop?");
    // The sublevel now names the lesson s1 moved into.
    EXPECT_EQ(now[0].sentence.sublevel, "l2");
    EXPECT_EQ(now[0].sentence.translation, "译文 s1");
    EXPECT_EQ(now[0].sentence.source, LessonSource::Custom);
    EXPECT_EQ(now[0].memory, reviewed->memory) << "schedule kept";
}

TEST(ReviewCards, SummaryCountsByStateAndByDayAhead) {
    StoreWorld w;
    ReviewCards cards(*w.db);
    review::Scheduler scheduler;
    struct Case {
        std::string id;
        // A new card's due time is its creation time, so this sets both.
        Millis createdDue;
        std::optional<review::Rating> grade;  // one review at kNow
    };
    // Due now: n1 (new, due now), n2 (new, due an hour ago).
    // Learning: l1 (Good → 10 min), l2 (Again → 1 min): due in day 1.
    // Review: e1 (Easy → 8 days: past the week), e2 new but due in 3.5 days.
    const Case cases[] = {
        {"n1", kNow, std::nullopt},
        {"n2", kNow - 60 * kMinute, std::nullopt},
        {"l1", kNow, review::Rating::Good},
        {"l2", kNow, review::Rating::Again},
        {"e1", kNow, review::Rating::Easy},
        {"f1", kNow + 3 * kDay + kDay / 2, std::nullopt},
        {"f2", kNow + 7 * kDay, std::nullopt},  // the last instant of the week
    };
    // Graded cases get one review at kNow right after they are added; the others stay new.
    for (const Case& c : cases) {
        cards.add("p", sentence(c.id), c.createdDue);
        if (c.grade) {
            cards.recordReview("p", cards.find("p", "1", c.id)->cardId, *c.grade, kNow, scheduler);
        }
    }
    // A card for another profile, which must not enter p's figures.
    cards.add("q", sentence("n1"), kNow);
    ReviewSummary expected;
    // n1 and n2 are due at or before kNow; l1 and l2 count as learning, e1 as review, and total
    // counts all seven cards of p.
    expected.due = 2;
    expected.learning = 2;
    expected.review = 1;
    expected.total = 7;
    // Bucket i holds cards due after kNow + i days up to and including kNow + (i + 1) days: l1 and
    // l2 fall in the first, f1 at 3.5 days in the fourth, f2 at exactly 7 days in the seventh; e1
    // at 8 days falls outside, and the due cards n1 and n2 appear in none.
    expected.next7 = {2, 0, 0, 1, 0, 0, 1};
    EXPECT_EQ(cards.summary("p", kNow), expected);
    // A profile with no cards gets an all-zero default summary.
    EXPECT_EQ(cards.summary("nobody", kNow), ReviewSummary{});
}

TEST(ReviewCards, ADatabaseFromBeforeReviewsGainsTheTablesAndKeepsItsRows) {
    StoreWorld w;
    // The file as the previous version left it: its tables, one result.
    {
        // sqlite3_open creates a missing file, but not its directory.
        std::filesystem::create_directories(w.dbPath.parent_path());
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(w.dbPath.c_str(), &db), SQLITE_OK);
        // Only the stage_progress table, holding one row, is written, with no review tables.
        const char* old =
            "create table stage_progress (profile_id text not null, level text not null, "
            "sublevel text not null, stage text not null, latest_stars integer not null default 0, "
            "best_stars integer not null default 0, synced_latest_stars integer not null default "
            "0, "
            "synced_best_stars integer not null default 0, updated_at integer not null, "
            "primary key (profile_id, level, sublevel, stage));"
            "insert into stage_progress values ('p', '1', '2', 'copy', 3, 3, 3, 3, 100);";
        ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK);
        // The raw handle is closed before the store opens the same file.
        sqlite3_close(db);
    }
    ReviewCards cards(*w.db);
    // Adding and counting work on the old file, so the review tables were created on opening it.
    EXPECT_TRUE(cards.add("p", sentence("s"), kNow));
    EXPECT_EQ(cards.dueCount("p", kNow), 1);
    // The old row keeps its values through the upgrade.
    EXPECT_EQ(w.rows("select best_stars from stage_progress")[0][0], "3");
    // The previous version's own statements still run on the upgraded file.
    EXPECT_EQ(w.rows("pragma quick_check")[0][0], "ok");
    EXPECT_EQ(w.rows("select count(*) from stage_progress where profile_id = 'p'")[0][0], "1");
}

TEST(ReviewCards, DeletingABookDeletesItsCardsOnly) {
    StoreWorld w;
    // Imports book bk with the single sentence s1.
    w.store->importCustomCourse(
        parseCustomCourseCsv("schema_version,book_id,book_title,lesson_id,lesson_title,topic,"
                             "sentence_order,sentence_id,english,chinese\n"
                             "1,bk,Book,l1,Lesson,Topic,1,s1,I like tea.,我喜欢茶。\n"),
        "b.csv");
    ReviewCards cards(*w.db);
    // p and q each have a card for bk's s1; p also has an s1 card for another book and a card for
    // a service lesson.
    cards.add("p", sentence("s1", localLevel("bk"), "我喜欢茶。"), kNow);
    cards.add("q", sentence("s1", localLevel("bk")), kNow);
    cards.add("p", sentence("s1", localLevel("bk2")), kNow);
    cards.add("p", sentence("1-1-1"), kNow);
    review::Scheduler scheduler;
    // The only log row belongs to p's card for bk.
    cards.recordReview("p", cards.find("p", localLevel("bk"), "s1")->cardId, review::Rating::Hard,
                       kNow, scheduler);

    w.store->deleteCustomBook("bk");
    EXPECT_FALSE(cards.find("p", localLevel("bk"), "s1"));
    EXPECT_FALSE(cards.find("q", localLevel("bk"), "s1"));
    EXPECT_TRUE(cards.find("p", localLevel("bk2"), "s1"));
    EXPECT_TRUE(cards.find("p", "1", "1-1-1"));
    // The log row went with its card.
    EXPECT_EQ(w.rows("select count(*) from review_log")[0][0], "0");
}

// translationOf yields a value only for a non-empty string member named translation; missing,
// empty, number and null all give nullopt.
TEST(ReviewCards, TranslationIsTheSentencesTextMemberWhenPresent) {
    struct Case {
        const char* json;
        std::optional<std::string> translation;
    };
    const Case cases[] = {
        {R"({"id":"a","text":"Hi.","translation":"你好。"})", "你好。"},
        {R"({"id":"a","text":"Hi."})", std::nullopt},
        {R"({"id":"a","text":"Hi.","translation":""})", std::nullopt},
        {R"({"id":"a","text":"Hi.","translation":3})", std::nullopt},
        {R"({"id":"a","text":"Hi.","translation":null})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Sentence s = Json::parse(c.json).get<Sentence>();
        EXPECT_EQ(translationOf(s), c.translation);
        // Carried through as it came, whatever it holds.
        EXPECT_EQ(Json(s), Json::parse(c.json));
    }
}

TEST(ReviewCards, FuzzFollowsTheEnvironment) {
    struct Case {
        const char* value;  // nullptr: unset
        bool fuzz;
    };
    // Only "0" turns fuzz off; unset, "1" and even the empty string leave it on.
    const Case cases[] = {{nullptr, true}, {"0", false}, {"1", true}, {"", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
        if (c.value == nullptr) {
            unsetenv("PRAXILUNE_REVIEW_FUZZ");
        } else {
            setenv("PRAXILUNE_REVIEW_FUZZ", c.value, 1);
        }
        EXPECT_EQ(reviewFuzzFromEnvironment(), c.fuzz);
    }
    // Unset at the end so the variable does not reach other tests in the same process.
    unsetenv("PRAXILUNE_REVIEW_FUZZ");
    // The seed must tell these apart, so it is not a plain joining of the two numbers' digits.
    EXPECT_NE(reviewFuzzSeed(1, 12), reviewFuzzSeed(11, 2));
}

}  // namespace
}  // namespace praxilune

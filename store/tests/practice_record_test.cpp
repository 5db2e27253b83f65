/*
 * Tests PracticeRecord, which keeps each practice attempt in a practice_attempts table of the
 * app's SQLite database. The first test builds a database the way the previous schema did, then
 * checks that the record's table joins it without changing the old rows, and that the old schema
 * can still run on the file afterwards. Later tests check that every field comes back in order of
 * end time with profile and window filters, and that a windowed read costs steps independent of
 * other rows. The last tests cover the per-attempt figures, medians, name mappings and the one
 * rounding shared with the export. rawExec and rawRows use connections of their own, outside
 * Database.
 */
#include "praxilune/store/practice_record.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>

#include "praxilune/store/practice_export.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

// The schema the app created before the practice record existed, exactly as
// that version ran it at every opening (its tables all "if not exists").
constexpr const char* kPreviousSchema =
    "pragma journal_mode = wal;"
    "create table if not exists progress_queue (id text primary key, "
    "profile_id text not null default 'legacy', level text not null, sublevel text not null, "
    "stage text not null, stars integer not null, best_stars integer not null, "
    "created_at integer not null, attempts integer not null default 0, "
    "next_attempt_at integer not null default 0);"
    "create table if not exists stage_progress (profile_id text not null, level text not null, "
    "sublevel text not null, stage text not null, latest_stars integer not null default 0, "
    "best_stars integer not null default 0, synced_latest_stars integer not null default 0, "
    "synced_best_stars integer not null default 0, updated_at integer not null, "
    "primary key (profile_id, level, sublevel, stage));"
    "create table if not exists content_cache (cache_key text primary key, payload text not null, "
    "updated_at integer not null);"
    "create table if not exists audio_cache (sentence_id text primary key, level text not null, "
    "sublevel text not null, relative_path text not null, mime_type text not null, "
    "byte_count integer not null, cached_at integer not null, last_accessed_at integer not null);"
    "create table if not exists app_state (state_key text primary key, payload text not null, "
    "updated_at integer not null);"
    "create table if not exists custom_course_books (book_id text primary key, "
    "title text not null, source_filename text not null, imported_at integer not null);"
    "create table if not exists custom_course_lessons (book_id text not null, "
    "lesson_id text not null, title text not null, topic text not null, "
    "lesson_order integer not null, primary key (book_id, lesson_id));"
    "create table if not exists custom_course_sentences (book_id text not null, "
    "lesson_id text not null, sentence_id text not null, sentence_order integer not null, "
    "text text not null, translation text not null default '', "
    "primary key (book_id, sentence_id));"
    "create table if not exists custom_course_progress (book_id text not null, "
    "lesson_id text not null, stage text not null, latest_stars integer not null default 0, "
    "best_stars integer not null default 0, updated_at integer not null, "
    "primary key (book_id, lesson_id, stage));";

// One row goes into each of the four tables that previousTablesDump reads, so the dump before the
// record exists has exactly four lines. The progress_queue insert names its columns, so
// profile_id, attempts and next_attempt_at take their defaults.
constexpr const char* kPreviousRows =
    "insert into stage_progress values ('p1', 'beginner', '1', 'copy', 1, 1, 1, 1, 100);"
    "insert into app_state values ('sync', '{\"totalStars\":4}', 200);"
    "insert into custom_course_books values ('local-b1', 'Book', 'b.csv', 300);"
    "insert into progress_queue (id, level, sublevel, stage, stars, best_stars, created_at) "
    "values ('e1', 'beginner', '2', 'cloze', 3, 3, 400);";

// Runs SQL on the file with a connection of its own, as another program
// (here: the previous version of the app) would.
void rawExec(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // sqlite3_exec runs the statements in the string one after another and stops at the first
    // error. The error text is copied into message before sqlite3_free releases it.
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    std::string message = error ? error : "";
    sqlite3_free(error);
    // The connection closes before the result is checked, so a failing statement still leaves the
    // file closed for the next opener.
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

// Flattens each result row into one string, with its columns joined by "|" and a NULL column
// written as "NULL", so whole tables can be compared as vectors of strings.
std::vector<std::string> rawRows(const std::filesystem::path& path, const std::string& sql) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    // Any result other than SQLITE_ROW ends the loop, so both the end of the rows and an error
    // stop the read.
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        std::string line;
        for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
            const auto* t = sqlite3_column_text(stmt, i);
            // sqlite3_column_text converts integer columns to their decimal text, so 26000 is read
            // back as "26000".
            line += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char*>(t) : "NULL");
        }
        out.push_back(line);
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
}

// Reads the four older tables in a fixed order, so comparing two dumps catches any changed, added
// or lost row in them.
std::vector<std::string> previousTablesDump(const std::filesystem::path& path) {
    std::vector<std::string> all;
    for (const char* sql : {"select * from stage_progress", "select * from app_state",
                            "select * from custom_course_books", "select * from progress_queue"}) {
        auto rows = rawRows(path, sql);
        all.insert(all.end(), rows.begin(), rows.end());
    }
    return all;
}

// The sentence id is made from the end time, so ended 10'000 gives "s-10000" and every attempt in
// a test is distinct. The start is 4 s before the end, and the 12 keystrokes include one wrong.
PracticeAttempt attempt(std::string profile, Millis ended, Stage stage = Stage::Copy) {
    PracticeAttempt a;
    a.profileId = std::move(profile);
    a.level = "beginner";
    a.sublevel = "3";
    a.sentenceId = "s-" + std::to_string(ended);
    a.sentenceText = "I like tea.";
    a.stage = stage;
    a.startedAt = ended - 4000;
    a.endedAt = ended;
    a.length = 11;
    a.keystrokes = 12;
    a.wrongKeystrokes = 1;
    return a;
}

TEST(PracticeRecord, AnExistingDatabaseGainsTheRecordWithItsRowsIntactAndTheOlderAppStillOpensIt) {
    testing::TempDir dir;
    auto path = dir.path() / "praxilune.db";
    // The old schema and its rows are written before any Database has opened the file, just as a
    // database from that version would look.
    rawExec(path, std::string(kPreviousSchema) + kPreviousRows);
    const auto before = previousTablesDump(path);
    ASSERT_EQ(before.size(), 4u);

    {
        // This block closes Database and PracticeRecord before the raw connections below reopen
        // the file.
        Database db(path);
        PracticeRecord record(db);
        // A database that has no attempts yet reads as empty rather than failing.
        EXPECT_TRUE(record.attempts("p1").empty());
        record.recordAttempt(attempt("p1", 10'000));
    }
    // Adding the practice table must leave every old row exactly as it was.
    EXPECT_EQ(previousTablesDump(path), before);
    EXPECT_EQ(rawRows(path, "select count(*) from practice_attempts"),
              std::vector<std::string>{"1"});

    // The previous version opens the file as it always did, reads and
    // writes its own tables, and the record is still there afterwards.
    rawExec(path, std::string(kPreviousSchema) +
                      "update stage_progress set best_stars = 2, updated_at = 500;"
                      "insert into app_state values ('practice-config', '{}', 600);");
    // The old schema's statements ran again on the file, and the old update is visible.
    EXPECT_EQ(rawRows(path, "select best_stars from stage_progress"),
              std::vector<std::string>{"2"});
    // quick_check yields the single row "ok" only when the file's structure checks out after both
    // versions have written to it.
    EXPECT_EQ(rawRows(path, "pragma quick_check"), std::vector<std::string>{"ok"});

    // On a second opening the attempt from the first session is still there, and the new one sorts
    // after it by end time (10'000 before 20'000).
    Database db(path);
    PracticeRecord record(db);
    record.recordAttempt(attempt("p1", 20'000));
    auto kept = record.attempts("p1");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], attempt("p1", 10'000));
    EXPECT_EQ(kept[1], attempt("p1", 20'000));
}

TEST(PracticeRecord, EveryFieldRoundTripsInOrderOfEndPerProfileAndWindow) {
    testing::StoreWorld w;
    PracticeRecord record(*w.db);

    // The skip has no start and no keystrokes, and its text mixes quotes with SQL. It must come
    // back byte for byte, and the table must survive.
    PracticeAttempt skipped = attempt("p1", 50'000, Stage::Cloze);
    skipped.startedAt.reset();
    skipped.keystrokes = 0;
    skipped.wrongKeystrokes = 0;
    skipped.outcome = AttemptOutcome::Skipped;
    skipped.source = LessonSource::Custom;
    skipped.level = "local-book";
    skipped.sentenceText = "It's \"done\"'); drop table practice_attempts; --";

    PracticeAttempt wrong = attempt("p1", 30'000, Stage::Dictation);
    wrong.outcome = AttemptOutcome::Wrong;
    wrong.wrongSubmissions = 2;
    wrong.replayed = true;
    // Accented letters and a four-byte emoji must round-trip unchanged.
    wrong.sentenceText = "Café 😀 naïve";
    wrong.length = 13;

    // sameEnd ends at 50'000 like skipped and is recorded after it, which tests the tie-break on
    // equal end times.
    PracticeAttempt sameEnd = attempt("p1", 50'000);
    PracticeAttempt other = attempt("p2", 40'000);

    // The returned ids must rise in recording order, starting above 0.
    std::int64_t previous = 0;
    for (const auto* a : {&skipped, &wrong, &sameEnd, &other}) {
        std::int64_t id = record.recordAttempt(*a);
        EXPECT_GT(id, previous);
        previous = id;
    }

    // Ordered by end; the two ending together in the order they were recorded.
    EXPECT_EQ(record.attempts("p1"), (std::vector<PracticeAttempt>{wrong, skipped, sameEnd}));
    EXPECT_EQ(record.attempts("p2"), std::vector<PracticeAttempt>{other});
    EXPECT_TRUE(record.attempts("nobody").empty());
    // The window includes its from and excludes its until. From 30'001 until 50'000 drops wrong
    // (end 30'000) and both attempts ending at 50'000, leaving 0. From 30'000 until 50'001 keeps
    // all 3.
    EXPECT_EQ(record.attempts("p1", {.from = 30'001, .until = 50'000}).size(), 0u);
    EXPECT_EQ(record.attempts("p1", {.from = 30'000, .until = 50'001}).size(), 3u);
    EXPECT_EQ(record.attempts("p1", {.from = 40'000}),
              (std::vector<PracticeAttempt>{skipped, sameEnd}));
    EXPECT_EQ(record.attempts("p1", {.until = 50'000}), std::vector<PracticeAttempt>{wrong});

    // Stored as the texts the table documents.
    EXPECT_EQ(
        w.rows("select stage, started_at, outcome, replayed, source from practice_attempts "
               "order by id"),
        (std::vector<std::vector<std::string>>{{"cloze", "NULL", "skipped", "0", "custom"},
                                               {"dictation", "26000", "wrong", "1", "service"},
                                               {"copy", "46000", "correct", "0", "service"},
                                               {"copy", "36000", "correct", "0", "service"}}));

    // A row a newer version wrote with a stage this one does not know is
    // passed over, not a failure of the whole read.
    w.db->execute("update practice_attempts set stage = 'shadowing' where id = 1");
    // The unknown stage is set on id 1, the skipped attempt that was recorded first. Only that
    // attempt drops out, and the other two still read.
    EXPECT_EQ(record.attempts("p1"), (std::vector<PracticeAttempt>{wrong, sameEnd}));
}

// Counts the database's statement steps to show that a windowed read of one profile does not scan
// the rows of other profiles or older rows.
TEST(PracticeRecord, ReadingOneProfilesRecentAttemptsDoesNotWalkTheRest) {
    testing::StoreWorld w;
    PracticeRecord record(*w.db);
    // Measures how many steps one windowed read of p1 costs, from 1'000'000 on. It also checks
    // each time that exactly the five recent attempts are seen.
    auto stepsToRead = [&] {
        std::int64_t before = w.db->statementSteps();
        int seen = 0;
        record.forEachAttempt("p1", [&](const PracticeAttempt&) { ++seen; }, {.from = 1'000'000});
        EXPECT_EQ(seen, 5);
        return w.db->statementSteps() - before;
    };
    for (int i = 0; i < 5; ++i) {
        record.recordAttempt(attempt("p1", 1'000'000 + i));
    }
    // This is the baseline, taken while the table holds only the five rows.
    const auto few = stepsToRead();
    // All 4000 inserts run inside one transaction call.
    w.db->transaction([&] {
        for (int i = 0; i < 2000; ++i) {
            record.recordAttempt(attempt("p2", 1'000'000 + i));
            // These p1 rows end between 1'000 and 2'999, well before the window's 1'000'000, while
            // the p2 rows fall inside the window but belong to another profile.
            record.recordAttempt(attempt("p1", 1'000 + i));  // older than the window
        }
    });
    // A deeper index costs a step or two more; a walk over the other
    // profile's or the older rows would cost thousands.
    EXPECT_LT(stepsToRead(), few + 20);
}

TEST(PracticeAttemptFigures, DefinitionsByCase) {
    struct Case {
        const char* name;
        std::optional<Millis> start;
        Millis end;
        int length, keystrokes, wrong;
        std::optional<double> wpm, accuracy;
    };
    // WPM is length / 5 words over elapsed minutes. It is absent with no start or under 1000 ms,
    // including a negative span. Accuracy is (keystrokes − wrong) / keystrokes and is absent at
    // zero keystrokes. Example: 50 characters are 10 words in half a minute, so 20 WPM, and 57 of
    // 60 keystrokes right gives 0.95.
    const Case cases[] = {
        // 50 characters = 10 words in 30 s = 20 WPM.
        {"half a minute", 0, 30'000, 50, 60, 3, 20.0, 0.95},
        // exactly one second is timed: 2 words in 1/60 minute.
        {"one second", 1'000, 2'000, 10, 10, 0, 120.0, 1.0},
        {"under one second", 1'000, 1'999, 10, 10, 10, std::nullopt, 0.0},
        {"no input (a skip)", std::nullopt, 9'000, 10, 0, 0, std::nullopt, std::nullopt},
        {"deletions only, no keystroke", 0, 5'000, 10, 0, 0, 24.0, std::nullopt},
        {"a pasted sentence counts once", 0, 60'000, 25, 1, 0, 5.0, 1.0},
        {"start after end (clock set back)", 5'000, 1'000, 10, 3, 1, std::nullopt, 2.0 / 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PracticeAttempt a;
        a.startedAt = c.start;
        a.endedAt = c.end;
        a.length = c.length;
        a.keystrokes = c.keystrokes;
        a.wrongKeystrokes = c.wrong;
        auto wpm = attemptWpm(a);
        ASSERT_EQ(wpm.has_value(), c.wpm.has_value());
        if (wpm) {
            EXPECT_NEAR(*wpm, *c.wpm, 1e-9);
        }
        auto accuracy = attemptAccuracy(a);
        ASSERT_EQ(accuracy.has_value(), c.accuracy.has_value());
        if (accuracy) {
            EXPECT_NEAR(*accuracy, *c.accuracy, 1e-9);
        }
    }

    struct Median {
        std::vector<double> values;
        std::optional<double> median;
    };
    // An even count takes the mean of the two middle sorted values: {40,10,30,20} sorts to
    // 10,20,30,40, and (20+30)/2 = 25. An empty list has no median.
    const Median medians[] = {
        {{}, std::nullopt},       {{7}, 7.0},          {{30, 10, 20}, 20.0},
        {{40, 10, 30, 20}, 25.0}, {{5, 5, 1, 9}, 5.0}, {{2.5, 1.0}, 1.75},
    };
    for (const Median& m : medians) {
        SCOPED_TRACE(::testing::PrintToString(m.values));
        EXPECT_EQ(medianOf(m.values), m.median);
    }

    struct Name {
        AttemptOutcome outcome;
        const char* text;
    };
    // Each outcome maps to its lowercase name and back again.
    for (auto [outcome, text] :
         {Name{AttemptOutcome::Correct, "correct"}, Name{AttemptOutcome::Wrong, "wrong"},
          Name{AttemptOutcome::Skipped, "skipped"}}) {
        EXPECT_EQ(attemptOutcomeName(outcome), text);
        EXPECT_EQ(attemptOutcomeFromName(text), outcome);
    }
    // Reading a name is case-sensitive, and an unknown source name gives no value rather than a
    // default.
    EXPECT_EQ(attemptOutcomeFromName("Correct"), std::nullopt);
    EXPECT_EQ(lessonSourceFromName(lessonSourceName(LessonSource::Custom)), LessonSource::Custom);
    EXPECT_EQ(lessonSourceFromName(lessonSourceName(LessonSource::Service)), LessonSource::Service);
    EXPECT_EQ(lessonSourceFromName("cloud"), std::nullopt);
}

// Checks that halves round away from zero (11.25 to 11.3, 0.0625 to 0.063) and that other values
// round to the nearest figure.
TEST(PracticeAttemptFigures, OneRoundingForTheSummaryAndTheExport) {
    struct Case {
        double value;
        int decimals;
        double rounded;
    };
    // Halves exact in binary, so the rule and not the representation shows.
    const Case cases[] = {
        {11.25, 1, 11.3}, {11.75, 1, 11.8}, {0.0625, 3, 0.063},  {0.8125, 3, 0.813},
        {11.24, 1, 11.2}, {60.0, 1, 60.0},  {1.4285714, 1, 1.4}, {0.875, 3, 0.875},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.value));
        EXPECT_DOUBLE_EQ(roundedFigure(c.value, c.decimals), c.rounded);
    }

    // 45 characters (9 words) in 48 s: 11.25 WPM exactly; 8 keystrokes of
    // which one wrong: 0.875 accuracy. The export writes what the summary
    // shows (11.3), not printf's halves to even (11.2).
    PracticeAttempt a;
    a.level = "1";
    a.sublevel = "2";
    a.sentenceId = "1-2-3";
    a.sentenceText = "Short.";
    a.startedAt = 0;
    a.endedAt = 48'000;
    a.length = 45;
    a.keystrokes = 8;
    a.wrongKeystrokes = 1;
    a.hinted = true;  // the last column, after the figures
    // Asserting the exact half first ensures the row below tests the rounding and not an inexact
    // WPM.
    ASSERT_DOUBLE_EQ(*attemptWpm(a), 11.25);
    std::string row;
    appendPracticeCsvRow(row, a);
    // The row ends with WPM to one decimal, accuracy to three, then the hinted flag written as 1.
    EXPECT_TRUE(row.ends_with(",11.3,0.875,1\r\n")) << row;
}

}  // namespace
}  // namespace praxilune

/*
 * Tests the SQLite layer beneath the store: the schema made on first use, in-place upgrades of
 * files left by older versions, a remembered failed open, per-thread connections, nested
 * transactions, writes that must be atomic across a thrown fault or a killed process, detecting
 * and setting aside a damaged file, profile ids, app state and the content cache. Old files are
 * built through rawExec with the bare sqlite3 API, so no upgrade runs while they are made. The
 * atomic cases are described once as AtomicWrite records and run by two tests, one throwing at a
 * fault point and one killing a forked child there.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "praxilune/store/practice_record.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::StoreWorld;

struct Column {
    std::string name, type;
    bool notNull;
    std::string defaultValue;  // "NULL" when none
    int primaryKey;
};

std::vector<Column> columnsOf(StoreWorld& w, const std::string& table) {
    std::vector<Column> out;
    for (auto& r : w.rows("pragma table_info(" + table + ")")) {
        out.push_back({r[1], r[2], r[3] == "1", r[4], std::stoi(r[5])});
    }
    return out;
}

// Runs SQL on the file directly, the way an older version of the app left it.
void rawExec(const std::filesystem::path& path, const std::string& sql) {
    // Makes the folder first, because sqlite3_open creates a missing file but not missing
    // directories.
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // The message is copied before sqlite3_free and the assertion comes after sqlite3_close, so
    // the connection is closed even when the SQL fails.
    std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
}

TEST(Database, FirstUseCreatesTheFileWithEveryTableAndColumn) {
    StoreWorld w;
    // Making the store does not make the file; the first read opens it, creates the schema and,
    // with no rows, answers nothing.
    EXPECT_FALSE(std::filesystem::exists(w.dbPath));
    EXPECT_FALSE(w.store->loadPracticeConfig().has_value());
    EXPECT_FALSE(w.store->getSyncState().has_value());
    EXPECT_TRUE(std::filesystem::exists(w.dbPath));

    // Ordering sqlite_master by rowid follows creation, so this also checks the order the tables
    // are made in.
    auto tables = w.rows("select name from sqlite_master where type = 'table' order by rowid");
    std::vector<std::string> names;
    for (auto& t : tables) {
        names.push_back(t[0]);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{
                  "progress_queue", "stage_progress", "content_cache", "audio_cache", "app_state",
                  "custom_course_books", "custom_course_lessons", "custom_course_sentences",
                  "custom_course_progress", "practice_attempts", "review_cards", "review_log"}));
    // SQLite's own autoindexes for primary keys and unique constraints are left out; no triggers
    // or views are expected.
    auto indexes = w.rows(
        "select name, tbl_name from sqlite_master where type in ('index', 'trigger', 'view') "
        "and name not like 'sqlite_autoindex_%'");
    EXPECT_EQ(indexes, (std::vector<std::vector<std::string>>{
                           {"practice_attempts_by_profile_end", "practice_attempts"},
                           {"practice_attempts_figures", "practice_attempts"},
                           {"practice_attempts_missed", "practice_attempts"},
                           {"review_cards_due", "review_cards"},
                           {"review_log_card", "review_log"},
                           {"review_cards_state", "review_cards"}}));
    std::vector<std::string> indexed;
    // Column 2 of index_info is the indexed column's name, listed in key order.
    for (auto& r : w.rows("pragma index_info(practice_attempts_by_profile_end)")) {
        indexed.push_back(r[2]);
    }
    EXPECT_EQ(indexed, (std::vector<std::string>{"profile_id", "ended_at"}));
    indexed.clear();
    for (auto& r : w.rows("pragma index_info(review_cards_due)")) {
        indexed.push_back(r[2]);
    }
    EXPECT_EQ(indexed, (std::vector<std::string>{"profile_id", "due"}));

    struct Expected {
        std::string table;
        std::vector<Column> columns;
    };
    // Single primary-key columns declared without not null report notNull false: only an INTEGER
    // primary key is a rowid alias, and SQLite does not force not null on the others.
    const std::vector<Expected> expected = {
        {"progress_queue",
         {{"id", "TEXT", false, "NULL", 1},
          {"profile_id", "TEXT", true, "'legacy'", 0},
          {"level", "TEXT", true, "NULL", 0},
          {"sublevel", "TEXT", true, "NULL", 0},
          {"stage", "TEXT", true, "NULL", 0},
          {"stars", "INTEGER", true, "NULL", 0},
          {"best_stars", "INTEGER", true, "NULL", 0},
          {"created_at", "INTEGER", true, "NULL", 0},
          {"attempts", "INTEGER", true, "0", 0},
          {"next_attempt_at", "INTEGER", true, "0", 0}}},
        {"stage_progress",
         {{"profile_id", "TEXT", true, "NULL", 1},
          {"level", "TEXT", true, "NULL", 2},
          {"sublevel", "TEXT", true, "NULL", 3},
          {"stage", "TEXT", true, "NULL", 4},
          {"latest_stars", "INTEGER", true, "0", 0},
          {"best_stars", "INTEGER", true, "0", 0},
          {"synced_latest_stars", "INTEGER", true, "0", 0},
          {"synced_best_stars", "INTEGER", true, "0", 0},
          {"updated_at", "INTEGER", true, "NULL", 0}}},
        {"content_cache",
         {{"cache_key", "TEXT", false, "NULL", 1},
          {"payload", "TEXT", true, "NULL", 0},
          {"updated_at", "INTEGER", true, "NULL", 0}}},
        {"audio_cache",
         {{"sentence_id", "TEXT", false, "NULL", 1},
          {"level", "TEXT", true, "NULL", 0},
          {"sublevel", "TEXT", true, "NULL", 0},
          {"relative_path", "TEXT", true, "NULL", 0},
          {"mime_type", "TEXT", true, "NULL", 0},
          {"byte_count", "INTEGER", true, "NULL", 0},
          {"cached_at", "INTEGER", true, "NULL", 0},
          {"last_accessed_at", "INTEGER", true, "NULL", 0}}},
        {"app_state",
         {{"state_key", "TEXT", false, "NULL", 1},
          {"payload", "TEXT", true, "NULL", 0},
          {"updated_at", "INTEGER", true, "NULL", 0}}},
        {"custom_course_books",
         {{"book_id", "TEXT", false, "NULL", 1},
          {"title", "TEXT", true, "NULL", 0},
          {"source_filename", "TEXT", true, "NULL", 0},
          {"imported_at", "INTEGER", true, "NULL", 0}}},
        {"custom_course_lessons",
         {{"book_id", "TEXT", true, "NULL", 1},
          {"lesson_id", "TEXT", true, "NULL", 2},
          {"title", "TEXT", true, "NULL", 0},
          {"topic", "TEXT", true, "NULL", 0},
          {"lesson_order", "INTEGER", true, "NULL", 0}}},
        {"custom_course_sentences",
         {{"book_id", "TEXT", true, "NULL", 1},
          {"lesson_id", "TEXT", true, "NULL", 0},
          {"sentence_id", "TEXT", true, "NULL", 2},
          {"sentence_order", "INTEGER", true, "NULL", 0},
          {"text", "TEXT", true, "NULL", 0},
          {"translation", "TEXT", true, "''", 0}}},
        {"custom_course_progress",
         {{"book_id", "TEXT", true, "NULL", 1},
          {"lesson_id", "TEXT", true, "NULL", 2},
          {"stage", "TEXT", true, "NULL", 3},
          {"latest_stars", "INTEGER", true, "0", 0},
          {"best_stars", "INTEGER", true, "0", 0},
          {"updated_at", "INTEGER", true, "NULL", 0}}},
        {"practice_attempts",
         {{"id", "INTEGER", false, "NULL", 1},
          {"profile_id", "TEXT", true, "NULL", 0},
          {"level", "TEXT", true, "NULL", 0},
          {"sublevel", "TEXT", true, "NULL", 0},
          {"sentence_id", "TEXT", true, "NULL", 0},
          {"sentence_text", "TEXT", true, "NULL", 0},
          {"stage", "TEXT", true, "NULL", 0},
          {"started_at", "INTEGER", false, "NULL", 0},
          {"ended_at", "INTEGER", true, "NULL", 0},
          {"length", "INTEGER", true, "NULL", 0},
          {"keystrokes", "INTEGER", true, "NULL", 0},
          {"wrong_keystrokes", "INTEGER", true, "NULL", 0},
          {"wrong_submissions", "INTEGER", true, "NULL", 0},
          {"outcome", "TEXT", true, "NULL", 0},
          {"replayed", "INTEGER", true, "NULL", 0},
          {"source", "TEXT", true, "NULL", 0},
          {"hinted", "INTEGER", true, "0", 0}}},
        {"review_cards",
         {{"card_id", "INTEGER", false, "NULL", 1},   {"profile_id", "TEXT", true, "NULL", 0},
          {"level", "TEXT", true, "NULL", 0},         {"sublevel", "TEXT", true, "NULL", 0},
          {"sentence_id", "TEXT", true, "NULL", 0},   {"text", "TEXT", true, "NULL", 0},
          {"tts_text", "TEXT", true, "''", 0},        {"audio_url", "TEXT", true, "''", 0},
          {"translation", "TEXT", true, "''", 0},     {"source", "TEXT", true, "NULL", 0},
          {"state", "TEXT", true, "'new'", 0},        {"due", "INTEGER", true, "NULL", 0},
          {"stability", "REAL", true, "0", 0},        {"difficulty", "REAL", true, "0", 0},
          {"elapsed_days", "INTEGER", true, "0", 0},  {"scheduled_days", "INTEGER", true, "0", 0},
          {"reps", "INTEGER", true, "0", 0},          {"lapses", "INTEGER", true, "0", 0},
          {"learning_step", "INTEGER", true, "0", 0}, {"last_review", "INTEGER", false, "NULL", 0},
          {"created_at", "INTEGER", true, "NULL", 0}}},
        {"review_log",
         {{"log_id", "INTEGER", false, "NULL", 1},
          {"card_id", "INTEGER", true, "NULL", 0},
          {"profile_id", "TEXT", true, "NULL", 0},
          {"rating", "INTEGER", true, "NULL", 0},
          {"reviewed_at", "INTEGER", true, "NULL", 0},
          {"state_before", "TEXT", true, "NULL", 0},
          {"due_before", "INTEGER", true, "NULL", 0},
          {"elapsed_days", "INTEGER", true, "NULL", 0},
          {"state", "TEXT", true, "NULL", 0},
          {"due", "INTEGER", true, "NULL", 0},
          {"stability", "REAL", true, "NULL", 0},
          {"difficulty", "REAL", true, "NULL", 0},
          {"scheduled_days", "INTEGER", true, "NULL", 0}}},
    };
    // Comparing index by index means position counts, so a column added by an upgrade has to show
    // up last, where it is expected.
    for (const Expected& table : expected) {
        SCOPED_TRACE(table.table);
        auto actual = columnsOf(w, table.table);
        ASSERT_EQ(actual.size(), table.columns.size());
        for (std::size_t i = 0; i < actual.size(); ++i) {
            SCOPED_TRACE(table.columns[i].name);
            EXPECT_EQ(actual[i].name, table.columns[i].name);
            EXPECT_EQ(actual[i].type, table.columns[i].type);
            EXPECT_EQ(actual[i].notNull, table.columns[i].notNull);
            EXPECT_EQ(actual[i].defaultValue, table.columns[i].defaultValue);
            EXPECT_EQ(actual[i].primaryKey, table.columns[i].primaryKey);
        }
    }
}

TEST(Database, OldQueueRowsGainTheProfileColumnAsLegacy) {
    testing::TempDir dir;
    auto path = dir.path() / "praxilune.db";
    // The old table lacks profile_id, and its two rows were written before profiles existed.
    rawExec(path,
            "create table progress_queue (id text primary key, level text not null, "
            "sublevel text not null, stage text not null, stars integer not null, "
            "best_stars integer not null, created_at integer not null, "
            "attempts integer not null default 0, next_attempt_at integer not null default 0);"
            "insert into progress_queue (id, level, sublevel, stage, stars, best_stars, created_at)"
            " values ('e1', 'beginner', '1', 'copy', 1, 1, 5), "
            "('e2', 'beginner', '2', 'cloze', 2, 3, 6);");
    // Opening the file runs the upgrade, and the new column's 'legacy' default fills the existing
    // rows.
    Database db(path);
    db.open();
    std::vector<std::string> profiles;
    db.select("select profile_id from progress_queue order by id", {},
              [&](const SqlRow& row) { profiles.push_back(row.text(0)); });
    EXPECT_EQ(profiles, (std::vector<std::string>{"legacy", "legacy"}));
}

TEST(Database, OldStageRowsGainTheLatestColumnsWithZeroAndReopeningAddsNothing) {
    testing::TempDir dir;
    auto path = dir.path() / "praxilune.db";
    // The old stage_progress has only best and synced best stars.
    rawExec(path,
            "create table stage_progress (profile_id text not null, level text not null, "
            "sublevel text not null, stage text not null, best_stars integer not null default 0, "
            "synced_best_stars integer not null default 0, updated_at integer not null, "
            "primary key (profile_id, level, sublevel, stage));"
            "insert into stage_progress values ('p', 'beginner', '1', 'copy', 1, 1, 7);");
    // Each call opens a new Database on the file, so the second call opens a file that is already
    // upgraded.
    auto columns = [&] {
        std::vector<std::string> names;
        Database db(path);
        db.select("pragma table_info(stage_progress)", {},
                  [&](const SqlRow& row) { names.push_back(row.text(1)); });
        return names;
    };
    auto first = columns();
    EXPECT_EQ(first, (std::vector<std::string>{"profile_id", "level", "sublevel", "stage",
                                               "best_stars", "synced_best_stars", "updated_at",
                                               "latest_stars", "synced_latest_stars"}));
    // Reopening leaves the list as it was, so the upgrade runs on every open without adding the
    // columns twice.
    EXPECT_EQ(columns(), first);
    Database db(path);
    std::vector<std::int64_t> values;
    db.select("select latest_stars, synced_latest_stars, best_stars from stage_progress", {},
              [&](const SqlRow& row) {
                  values = {row.integer(0), row.integer(1), row.integer(2)};
              });
    // Old rows read 0 in both new columns and keep best_stars 1.
    EXPECT_EQ(values, (std::vector<std::int64_t>{0, 0, 1}));
}

// A record kept by a version without hints: its file is upgraded in place
// when opened, its rows read as attempts without a hint, and new attempts
// keep theirs.
TEST(Database, AnOldPracticeRecordGainsTheHintColumnInPlace) {
    testing::TempDir dir;
    auto path = dir.path() / "praxilune.db";
    rawExec(path,
            "create table practice_attempts (id integer primary key, profile_id text not null, "
            "level text not null, sublevel text not null, sentence_id text not null, "
            "sentence_text text not null, stage text not null, started_at integer, "
            "ended_at integer not null, length integer not null, keystrokes integer not null, "
            "wrong_keystrokes integer not null, wrong_submissions integer not null, "
            "outcome text not null, replayed integer not null, source text not null);"
            "insert into practice_attempts (profile_id, level, sublevel, sentence_id, "
            "sentence_text, stage, started_at, ended_at, length, keystrokes, wrong_keystrokes, "
            "wrong_submissions, outcome, replayed, source) values ('p', 'beginner', '1-1', 's1', "
            "'Hello.', 'dictation', 1000, 5000, 6, 6, 0, 0, 'correct', 1, 'service');");
    const auto before = std::filesystem::file_size(path);
    {
        Database db(path);
        PracticeRecord record(db);
        // Reading through PracticeRecord runs the upgrade; the old row reads as unhinted, and the
        // copy saved with a later end and a hint keeps its flag.
        std::vector<PracticeAttempt> old = record.attempts("p");
        ASSERT_EQ(old.size(), 1u);
        EXPECT_EQ(old[0].sentenceText, "Hello.");
        EXPECT_TRUE(old[0].replayed);
        EXPECT_FALSE(old[0].hinted);
        PracticeAttempt hinted = old[0];
        hinted.endedAt = 9000;
        hinted.hinted = true;
        record.recordAttempt(hinted);
        std::vector<PracticeAttempt> both = record.attempts("p");
        ASSERT_EQ(both.size(), 2u);
        EXPECT_FALSE(both[0].hinted);
        EXPECT_TRUE(both[1].hinted);
    }
    // The same file, not a new one beside it; opening it again adds nothing.
    EXPECT_GE(std::filesystem::file_size(path), before);
    Database again(path);
    std::vector<std::string> names;
    again.select("pragma table_info(practice_attempts)", {},
                 [&](const SqlRow& row) { names.push_back(row.text(1)); });
    // 16 old columns plus hinted make 17, with hinted appended last.
    ASSERT_EQ(names.size(), 17u);
    EXPECT_EQ(names.back(), "hinted");
    std::int64_t rows = 0;
    again.select("select count(*) from practice_attempts", {},
                 [&](const SqlRow& row) { rows = row.integer(0); });
    EXPECT_EQ(rows, 2);
}

TEST(Database, AFailedOpeningStaysTheAnswerOfEveryLaterOperation) {
    StoreWorld w;
    std::filesystem::create_directories(w.dbPath);  // a folder where the file should be
    std::string first;
    try {
        // The first operation attempts the open and fails with a StoreError.
        w.store->writeCacheEntry("courses", "{}");
        FAIL() << "opening a folder as the database succeeded";
    } catch (const StoreError& e) {
        first = e.what();
    }
    EXPECT_FALSE(first.empty());
    std::filesystem::remove(w.dbPath);  // the remembered failure does not retry
    try {
        (void)w.store->readCacheEntry("courses");
        FAIL() << "a later operation succeeded";
    } catch (const StoreError& e) {
        // The very same message comes back, so the failure is kept and rethrown rather than
        // attempted again.
        EXPECT_EQ(e.what(), first);
    }
}

TEST(Database, ThreadsWriteThroughTheirOwnConnectionsWithoutLosingRows) {
    StoreWorld w;
    // Opened once before any thread starts.
    w.store->openDatabase();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each write 50 distinct keys and read a shared one; 4 × 50 = 200 rows must
        // all land.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                w.store->writeCacheEntry("k" + std::to_string(t) + "-" + std::to_string(i),
                                         std::to_string(i));
                (void)w.store->readCacheEntry("k0-0");
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(w.rows("select count(*) from content_cache")[0][0], "200");
}

TEST(Database, ATransactionCommitsWholeOrRollsBackWholeAndNestsAsASavepoint) {
    StoreWorld w;
    // Concatenates the single-letter keys in order, so the table reads as one string such as "ab".
    auto keys = [&] {
        std::string out;
        for (auto& r : w.rows("select cache_key from content_cache order by cache_key")) {
            out += r[0];
        }
        return out;
    };
    w.db->transaction([&] {
        w.store->writeCacheEntry("a", "1");
        w.store->writeCacheEntry("b", "1");
    });
    EXPECT_EQ(keys(), "ab");

    // An exception leaves the transaction, rolls back c and is rethrown with its own type.
    EXPECT_THROW(w.db->transaction([&] {
        w.store->writeCacheEntry("c", "1");
        throw std::runtime_error("fault");
    }),
                 std::runtime_error);
    EXPECT_EQ(keys(), "ab");

    // A failing statement rolls back what came before it.
    EXPECT_THROW(w.db->transaction([&] {
        w.store->writeCacheEntry("c", "1");
        w.db->execute("insert into no_such_table values (1)");
    }),
                 StoreError);
    EXPECT_EQ(keys(), "ab");

    // The inner failure undoes the inner part only; the outer one goes on.
    w.db->transaction([&] {
        w.store->writeCacheEntry("c", "1");
        // The inner transaction acts as a savepoint: its rollback removes d, while c and the later
        // nested e commit with the outer one.
        EXPECT_THROW(w.db->transaction([&] {
            w.store->writeCacheEntry("d", "1");
            throw std::runtime_error("inner");
        }),
                     std::runtime_error);
        w.db->transaction([&] { w.store->writeCacheEntry("e", "1"); });
    });
    EXPECT_EQ(keys(), "abce");

    // Other threads' connections see nothing until the commit.
    std::string seenInside;
    w.db->transaction([&] {
        w.store->writeCacheEntry("f", "1");
        // The read runs on a new thread with its own connection, so it sees the table as it was
        // before the outer commit.
        std::thread([&] { seenInside = keys(); }).join();
    });
    EXPECT_EQ(seenInside, "abce");
    EXPECT_EQ(keys(), "abcef");
}

// Writes that belong together, each with the point between its two writes,
// and what the database holds with the whole change and with none of it.
struct AtomicWrite {
    std::string name;
    // Name passed to the fault hook between the two writes of the change.
    std::string_view point;
    std::function<void(LocalStore&)> before;  // the state to start from
    std::function<void(LocalStore&)> change;
    // Renders the affected tables as one string, so states before and after compare directly.
    std::function<std::string(StoreWorld&)> state;
};

// Cells end in "," and rows in ";", so rows {a,b} and {c} give "a,b,;c,;" and an empty table gives
// "".
std::string joinedRows(StoreWorld& w, const std::string& sql) {
    std::string out;
    for (auto& row : w.rows(sql)) {
        for (auto& cell : row) {
            out += cell + ",";
        }
        out += ";";
    }
    return out;
}

// Builds book "book" with lessons numbered from 1 in the given order, each holding one sentence
// "<id>-s1" with a translation.
CustomCourse bookOf(const std::vector<std::string>& lessons) {
    CustomCourse course;
    course.bookId = "book";
    course.bookTitle = "Book";
    int order = 0;
    for (const std::string& id : lessons) {
        CustomLesson lesson{id, "Title " + id, "Topic", ++order, {}};
        lesson.sentences.push_back(CustomSentence{id + "-s1", 1, "Sentence " + id + ".", "句子"});
        course.lessons.push_back(lesson);
    }
    return course;
}

std::vector<AtomicWrite> atomicWrites() {
    const ProgressRecord result =
        ProgressRecord::create("beginner", "1-1", Stage::Dictation, 2, 1'000);
    // enqueueProgress writes stage_progress and progress_queue, with kFaultProgressStored between
    // them; this case needs no setup.
    return {
        {"a stage result and its upload", LocalStore::kFaultProgressStored, [](LocalStore&) {},
         [result](LocalStore& s) { s.enqueueProgress(result); },
         [](StoreWorld& w) {
             return joinedRows(w, "select level, sublevel, stage, best_stars from stage_progress") +
                    "|" + joinedRows(w, "select id, stage, stars from progress_queue");
         }},
        {"a book imported again", LocalStore::kFaultBookLessonsStored,
         [](LocalStore& s) {
             // The book starts with lessons a and b from old.csv; reimporting a and c must switch
             // file name, lessons and sentences together, with kFaultBookLessonsStored between its
             // writes.
             s.importCustomCourse(bookOf({"a", "b"}), "old.csv");
         },
         [](LocalStore& s) {
             s.importCustomCourse(bookOf({"a", "c"}), "new.csv");
         },
         [](StoreWorld& w) {
             // Covers all three tables the reimport touches, sorted so the string does not depend
             // on row order.
             return joinedRows(w, "select source_filename from custom_course_books") + "|" +
                    joinedRows(w,
                               "select lesson_id from custom_course_lessons order by lesson_id") +
                    "|" +
                    joinedRows(w,
                               "select lesson_id, sentence_id from custom_course_sentences "
                               "order by sentence_id");
         }},
    };
}

TEST(AtomicWrites, AFailureBetweenTheTwoWritesLeavesNoneOfTheChange) {
    for (const AtomicWrite& c : atomicWrites()) {
        SCOPED_TRACE(c.name);
        StoreWorld w;
        // The starting state is recorded before the hook is set.
        c.before(*w.store);
        const std::string none = c.state(w);
        // Throws only at the named point, after the first write has been made.
        w.store->setFaultHook([&](std::string_view point) {
            if (point == c.point) {
                throw StoreError("disk I/O error");
            }
        });
        EXPECT_THROW(c.change(*w.store), StoreError);
        EXPECT_EQ(c.state(w), none);
        // The connection is not left inside the failed transaction.
        w.store->setFaultHook({});
        // With the hook cleared the same change succeeds and the state moves away from none.
        c.change(*w.store);
        EXPECT_NE(c.state(w), none);
    }
}

TEST(AtomicWrites, AProcessKilledBetweenTheTwoWritesLeavesNoneOfTheChange) {
    for (const AtomicWrite& c : atomicWrites()) {
        SCOPED_TRACE(c.name);
        StoreWorld w;
        c.before(*w.store);
        const std::string none = c.state(w);
        // The whole change, made in a copy of the file, for comparison.
        std::string whole;
        {
            StoreWorld other;
            c.before(*other.store);
            c.change(*other.store);
            whole = c.state(other);
        }
        // Guards the test itself: if the change altered nothing, matching none afterwards would
        // prove nothing.
        ASSERT_NE(whole, none);

        // A child process makes the change on the same file with its own
        // connection and is killed at the point between the two writes. No
        // connection of ours crosses the fork.
        w.client.reset();
        w.store.reset();
        w.db.reset();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child builds its own Database, endpoint, clock, loop and store on its stack, using
        // nothing of the parent's.
        if (child == 0) {
            Database db(w.dbPath);
            ServiceEndpoint service(w.host);
            VirtualClock clock;
            ManualLoop loop(clock);
            LocalStore store(db, service, clock, loop);
            // SIGKILL ends the process at once, with no destructors, rollback or flush, as a crash
            // would.
            store.setFaultHook([&](std::string_view point) {
                if (point == c.point) {
                    ::kill(::getpid(), SIGKILL);
                }
            });
            // Errors are swallowed so only reaching the point counts; _exit leaves without the
            // parent's exit handlers or test teardown running in the child.
            try {
                c.change(store);
            } catch (...) {
            }
            ::_exit(3);  // the point was never reached
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Anything but death by SIGKILL means the point was missed.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

        // A fresh Database reads the file as the next start of the app would.
        w.db = std::make_unique<Database>(w.dbPath);
        // The killed process's uncommitted transaction must not be visible, so the file reads as
        // the starting state.
        EXPECT_EQ(c.state(w), none);
    }
}

// Reads the whole file as bytes, to check the kept copy is identical.
std::string fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(DamagedDatabase, IsReportedThenSetAsideWholeForANewOne) {
    namespace fs = std::filesystem;
    struct Case {
        std::string name;
        std::function<void(const fs::path&)> damage;
    };
    const std::vector<Case> cases = {
        {"garbage",
         [](const fs::path& path) {
             // Fills the file with bytes that do not form a database.
             std::ofstream out(path, std::ios::binary);
             for (int i = 0; i < 5000; ++i) {
                 out.put(static_cast<char>((i * 131 + 7) % 251));
             }
         }},
        {"cut off in the middle",
         [](const fs::path& path) {
             {
                 Database db(path);
                 // 300 rows of 500 bytes spread the table over many pages, so halving the file
                 // cuts through live data.
                 for (int i = 0; i < 300; ++i) {
                     db.execute(
                         "insert or replace into content_cache (cache_key, payload, updated_at) "
                         "values (?1, ?2, 1)",
                         {std::to_string(i), std::string(500, 'x')});
                 }
             }  // the last connection folds the log into the file
             fs::resize_file(path, fs::file_size(path) / 2);
         }},
        {"a folder in its place",
         [](const fs::path& path) {
             // A folder with a file inside, so setting it aside has to move the folder with its
             // contents.
             fs::create_directories(path);
             std::ofstream(path / "inside") << "kept";
         }},
        {"a file that cannot be opened",
         [](const fs::path& path) { fs::create_symlink(path.filename(), path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreWorld w;
        fs::create_directories(w.dbPath.parent_path());
        c.damage(w.dbPath);
        // symlink_status does not follow links, so the link to its own name, which loops and
        // cannot be opened, is not taken for a regular file and its bytes are not read.
        const bool isFile = fs::is_regular_file(fs::symlink_status(w.dbPath));
        const std::string bytes = isFile ? fileBytes(w.dbPath) : "";

        // The damage is reported as a non-empty message rather than thrown.
        const std::optional<std::string> problem = w.store->databaseProblem();
        ASSERT_TRUE(problem.has_value());
        EXPECT_FALSE(problem->empty());
        // Saving a result fails loudly, as it did before.
        const ProgressRecord result = ProgressRecord::create("beginner", "1", Stage::Copy, 2, 1);
        EXPECT_THROW(w.store->enqueueProgress(result), StoreError);

        w.clock.set(1'767'256'200'000);  // 2026-01-01T08:30:00Z
        // The kept name is built from the clock's time, next to the database, and the entry moves
        // as it was: same bytes for a file, still a folder for the folder.
        const fs::path kept = w.store->setDatabaseAside();
        EXPECT_EQ(kept, w.dbPath.parent_path() / "praxilune-damaged-20260101T083000Z.db");
        ASSERT_TRUE(fs::exists(fs::symlink_status(kept)));
        if (isFile) {
            EXPECT_EQ(fileBytes(kept), bytes);
        }
        EXPECT_EQ(fs::is_directory(fs::symlink_status(kept)), c.name == "a folder in its place");

        // The new database works at once; nothing is wrong with it.
        EXPECT_FALSE(w.store->databaseProblem().has_value());
        w.store->enqueueProgress(result);
        EXPECT_EQ(w.rows("select count(*) from progress_queue")[0][0], "1");
    }
}

TEST(DamagedDatabase, AKeptNameAlreadyTakenIsNeverOverwritten) {
    namespace fs = std::filesystem;
    StoreWorld w;
    fs::create_directories(w.dbPath.parent_path());
    std::ofstream(w.dbPath) << "not a database, but long enough to be read as one that is damaged";
    const fs::path taken = w.dbPath.parent_path() / "praxilune-damaged-20260101T083000Z.db";
    std::ofstream(taken) << "an earlier one";
    w.clock.set(1'767'256'200'000);
    // The name for this time is taken, so "-2" goes before the extension and the earlier file
    // keeps its bytes.
    EXPECT_EQ(w.store->setDatabaseAside(),
              w.dbPath.parent_path() / "praxilune-damaged-20260101T083000Z-2.db");
    EXPECT_EQ(fileBytes(taken), "an earlier one");
}

TEST(DamagedDatabase, AHealthyDatabaseHasNoProblem) {
    StoreWorld w;
    // No problem is reported either before the first open or after a write.
    EXPECT_FALSE(w.store->databaseProblem().has_value());
    w.store->writeCacheEntry("courses", "{}");
    EXPECT_FALSE(w.store->databaseProblem().has_value());
}

TEST(ProfileId, IsTheFirstTwelveBytesOfTheKeysSha256InHex) {
    // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223…
    EXPECT_EQ(profileIdOfKey("abc"), "ba7816bf8f01cfea414140de");
    StoreWorld w;
    w.host.setKey(testing::validKey('A'));
    // Twelve bytes of the hash in lowercase hex make 24 characters; the same key gives the same id
    // on each call, and another key gives another.
    std::string a = w.store->currentProfileId();
    EXPECT_EQ(a, profileIdOfKey(testing::validKey('A')));
    EXPECT_EQ(a.size(), 24u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(w.store->currentProfileId(), a);
    w.host.setKey(testing::validKey('B'));
    EXPECT_NE(w.store->currentProfileId(), a);
    // Hashed as stored: no trimming and no format check.
    w.host.setKey(" x\n");
    EXPECT_EQ(w.store->currentProfileId(), profileIdOfKey(" x\n"));
}

TEST(ProfileId, IsGuestWithoutAUsableKey) {
    StoreWorld w;
    // With no key, an empty one, or one that cannot be read, the profile is "guest".
    EXPECT_EQ(w.store->currentProfileId(), "guest");
    w.host.setKey("");
    EXPECT_EQ(w.store->currentProfileId(), "guest");
    w.host.setKey(testing::validKey());
    w.host.setKeyUnreadable(true);
    EXPECT_EQ(w.store->currentProfileId(), "guest");
}

TEST(AppState, ReadsBackWhatWasWrittenAndNothingForTextThatIsNotJson) {
    StoreWorld w;
    const std::string hostileKey = "x'); drop table app_state; --";
    // A key containing SQL round-trips unchanged, so keys reach the statement as bound values, not
    // as statement text.
    w.store->writeAppState(hostileKey, Json{{"a", 1}});
    EXPECT_EQ(w.store->readAppState(hostileKey), (Json{{"a", 1}}));
    w.rows("insert into app_state values ('broken', '{not json', 1)");
    // Text that does not parse as JSON reads as no value, the same as a key never written.
    EXPECT_FALSE(w.store->readAppState("broken").has_value());
    EXPECT_FALSE(w.store->readAppState("absent").has_value());
}

TEST(AppState, PracticeConfigRoundTripsAndUnknownNamesFallBackToDefaults) {
    StoreWorld w;
    w.store->savePracticeConfig(StageFilter{Stage::Cloze}, RangeMode::StageRepeat);
    // The stored payload puts rangeMode before stageFilter, with no spaces.
    EXPECT_EQ(w.rows("select payload from app_state where state_key = 'practice-config'")[0][0],
              R"({"rangeMode":"stageRepeat","stageFilter":"cloze"})");
    auto config = w.store->loadPracticeConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->stageFilter, StageFilter{Stage::Cloze});
    EXPECT_EQ(config->rangeMode, RangeMode::StageRepeat);

    // Names the loader does not take fall back: "all" gives the empty filter and an unknown
    // rangeMode gives none, while the config itself still loads.
    w.store->writeAppState("practice-config", Json{{"stageFilter", "all"}, {"rangeMode", "x"}});
    config = w.store->loadPracticeConfig();
    ASSERT_TRUE(config);
    EXPECT_EQ(config->stageFilter, StageFilter{});
    EXPECT_FALSE(config->rangeMode.has_value());
}

TEST(ContentCache, WritingAKeyTwiceKeepsOneRowWithTheLaterPayloadAndTime) {
    StoreWorld w;
    w.store->writeCacheEntry("courses", "first");
    w.clock.advance(5);
    w.store->writeCacheEntry("courses", "second");
    // The second write replaces the first in the same row, and updatedAt is the clock after the
    // advance of 5.
    auto entry = w.store->readCacheEntry("courses");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->payload, "second");
    EXPECT_EQ(entry->updatedAt, w.clock.nowMs());
    EXPECT_EQ(w.rows("select count(*) from content_cache")[0][0], "1");
}

}  // namespace
}  // namespace praxilune

#include "praxilune/store/database.hpp"

#include <sqlite3.h>

#include <system_error>
#include <vector>

namespace praxilune {

namespace {

// Every table in creation order, with its full column list, so that a new
// database has every column at once and the migrations below change nothing.
constexpr std::string_view kCreateProgressQueue =
    "create table if not exists progress_queue ("
    "id text primary key, "
    "profile_id text not null default 'legacy', "
    "level text not null, "
    "sublevel text not null, "
    "stage text not null, "
    "stars integer not null, "
    "best_stars integer not null, "
    "created_at integer not null, "
    "attempts integer not null default 0, "
    "next_attempt_at integer not null default 0)";

constexpr std::string_view kCreateStageProgress =
    "create table if not exists stage_progress ("
    "profile_id text not null, "
    "level text not null, "
    "sublevel text not null, "
    "stage text not null, "
    "latest_stars integer not null default 0, "
    "best_stars integer not null default 0, "
    "synced_latest_stars integer not null default 0, "
    "synced_best_stars integer not null default 0, "
    "updated_at integer not null, "
    "primary key (profile_id, level, sublevel, stage))";

constexpr std::string_view kCreateLaterTables[] = {
    "create table if not exists content_cache ("
    "cache_key text primary key, "
    "payload text not null, "
    "updated_at integer not null)",

    "create table if not exists audio_cache ("
    "sentence_id text primary key, "
    "level text not null, "
    "sublevel text not null, "
    "relative_path text not null, "
    "mime_type text not null, "
    "byte_count integer not null, "
    "cached_at integer not null, "
    "last_accessed_at integer not null)",

    "create table if not exists app_state ("
    "state_key text primary key, "
    "payload text not null, "
    "updated_at integer not null)",

    "create table if not exists custom_course_books ("
    "book_id text primary key, "
    "title text not null, "
    "source_filename text not null, "
    "imported_at integer not null)",

    "create table if not exists custom_course_lessons ("
    "book_id text not null, "
    "lesson_id text not null, "
    "title text not null, "
    "topic text not null, "
    "lesson_order integer not null, "
    "primary key (book_id, lesson_id))",

    "create table if not exists custom_course_sentences ("
    "book_id text not null, "
    "lesson_id text not null, "
    "sentence_id text not null, "
    "sentence_order integer not null, "
    "text text not null, "
    "translation text not null default '', "
    "primary key (book_id, sentence_id))",

    "create table if not exists custom_course_progress ("
    "book_id text not null, "
    "lesson_id text not null, "
    "stage text not null, "
    "latest_stars integer not null default 0, "
    "best_stars integer not null default 0, "
    "updated_at integer not null, "
    "primary key (book_id, lesson_id, stage))",

    // The practice record: one row per finished sentence attempt. A new
    // table leaves an older app's file readable: it creates only its own
    // tables and never looks at this one.
    "create table if not exists practice_attempts ("
    "id integer primary key, "
    "profile_id text not null, "
    "level text not null, "
    "sublevel text not null, "
    "sentence_id text not null, "
    "sentence_text text not null, "
    "stage text not null, "
    "started_at integer, "
    "ended_at integer not null, "
    "length integer not null, "
    "keystrokes integer not null, "
    "wrong_keystrokes integer not null, "
    "wrong_submissions integer not null, "
    "outcome text not null, "
    "replayed integer not null, "
    "source text not null, "
    "hinted integer not null default 0)",

    // Review cards and their log: local only. A card keeps its sentence so
    // it can be reviewed without the lesson. New tables, so an older app
    // still opens the file: it never looks at them.
    "create table if not exists review_cards ("
    "card_id integer primary key, "
    "profile_id text not null, "
    "level text not null, "
    "sublevel text not null, "
    "sentence_id text not null, "
    "text text not null, "
    "tts_text text not null default '', "
    "audio_url text not null default '', "
    "translation text not null default '', "
    "source text not null, "
    "state text not null default 'new', "
    "due integer not null, "
    "stability real not null default 0, "
    "difficulty real not null default 0, "
    "elapsed_days integer not null default 0, "
    "scheduled_days integer not null default 0, "
    "reps integer not null default 0, "
    "lapses integer not null default 0, "
    "learning_step integer not null default 0, "
    "last_review integer, "
    "created_at integer not null, "
    "unique (profile_id, level, sentence_id))",

    "create table if not exists review_log ("
    "log_id integer primary key, "
    "card_id integer not null, "
    "profile_id text not null, "
    "rating integer not null, "
    "reviewed_at integer not null, "
    "state_before text not null, "
    "due_before integer not null, "
    "elapsed_days integer not null, "
    "state text not null, "
    "due integer not null, "
    "stability real not null, "
    "difficulty real not null, "
    "scheduled_days integer not null)",
};

// Every read of the record is one profile's attempts in order of their end,
// often over a span of days; the row id in the index breaks ties in the same
// order without a sort.
constexpr std::string_view kCreateIndexes[] = {
    "create index if not exists practice_attempts_by_profile_end "
    "on practice_attempts (profile_id, ended_at)",
    // The statistics read every attempt of a profile but only these columns:
    // answered from the index alone, 100,000 attempts never touch the table.
    "create index if not exists practice_attempts_figures "
    "on practice_attempts (profile_id, ended_at, started_at, stage, outcome, length, keystrokes, "
    "wrong_keystrokes)",
    // The hardest sentences need the sentence only of attempts with a miss,
    // a small part of the record. The condition is the statistics' own,
    // word for word, so the query can use the index.
    "create index if not exists practice_attempts_missed "
    "on practice_attempts (profile_id, ended_at) "
    "where wrong_submissions > 0 or outcome = 'skipped'",
    // The due cards are the first rows of a profile's range; a card's log
    // goes with it.
    "create index if not exists review_cards_due on review_cards (profile_id, due)",
    "create index if not exists review_log_card on review_log (card_id)",
    // The 统计 tab counts a profile's cards by state at every showing: from
    // this index alone, 100,000 cards are counted without reading a row.
    "create index if not exists review_cards_state on review_cards (profile_id, state)",
};

// Writers of other threads wait this long for the file's write lock.
constexpr int kBusyTimeoutMs = 5000;

struct Prepared {
    sqlite3_stmt* stmt = nullptr;
    bool inUse = false;
};

}  // namespace

struct Database::Connection {
    sqlite3* db = nullptr;
    std::unordered_map<std::string, Prepared> statements;
    std::int64_t steps = 0;
    int transactionDepth = 0;

    ~Connection() {
        for (auto& [sql, p] : statements) {
            sqlite3_finalize(p.stmt);
        }
        sqlite3_close_v2(db);
    }

    [[noreturn]] void fail() const {
        throw StoreError(sqlite3_errmsg(db), sqlite3_errcode(db) & 0xff);
    }

    void check(int rc) const {
        if (rc != SQLITE_OK) {
            fail();
        }
    }

    // Runs one statement on this connection. Statements are prepared once per
    // connection and reused; a statement that is still being stepped (a
    // nested call from inside a row callback) gets a fresh one.
    void run(std::string_view sql, SqlParams params,
             const std::function<void(const SqlRow&)>* onRow, int* changes) {
        Prepared* cached = nullptr;
        sqlite3_stmt* stmt = nullptr;
        auto it = statements.find(std::string(sql));
        if (it != statements.end() && !it->second.inUse) {
            cached = &it->second;
            stmt = cached->stmt;
        } else {
            check(sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                     it == statements.end() ? SQLITE_PREPARE_PERSISTENT : 0, &stmt,
                                     nullptr));
            if (it == statements.end()) {
                cached = &statements.emplace(std::string(sql), Prepared{stmt}).first->second;
            }
        }
        struct Release {
            sqlite3_stmt* stmt;
            Prepared* cached;
            std::int64_t& steps;
            ~Release() {
                steps += sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_VM_STEP, 1);
                sqlite3_reset(stmt);
                sqlite3_clear_bindings(stmt);
                if (cached != nullptr) {
                    cached->inUse = false;
                } else {
                    sqlite3_finalize(stmt);
                }
            }
        } release{stmt, cached, steps};
        if (cached != nullptr) {
            cached->inUse = true;
        }

        int index = 1;
        for (const SqlParam& p : params) {
            int rc = std::visit(
                [&](const auto& v) -> int {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, std::monostate>) {
                        return sqlite3_bind_null(stmt, index);
                    } else if constexpr (std::is_same_v<V, std::int64_t>) {
                        return sqlite3_bind_int64(stmt, index, v);
                    } else if constexpr (std::is_same_v<V, double>) {
                        return sqlite3_bind_double(stmt, index, v);
                    } else {
                        return sqlite3_bind_text64(stmt, index, v.data(), v.size(), SQLITE_STATIC,
                                                   SQLITE_UTF8);
                    }
                },
                p.value());
            check(rc);
            ++index;
        }

        for (;;) {
            int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                break;
            }
            if (rc != SQLITE_ROW) {
                fail();
            }
            if (onRow != nullptr) {
                (*onRow)(SqlRow(stmt));
            }
        }
        if (changes != nullptr) {
            *changes = sqlite3_changes(db);
        }
    }
};

bool SqlRow::isNull(int column) const {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::string_view SqlRow::textView(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    if (p == nullptr) {
        return {};
    }
    return {p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string SqlRow::text(int column) const {
    return std::string(textView(column));
}

std::int64_t SqlRow::integer(int column) const {
    return sqlite3_column_int64(stmt_, column);
}

double SqlRow::real(int column) const {
    return sqlite3_column_double(stmt_, column);
}

int SqlRow::columnCount() const {
    return sqlite3_column_count(stmt_);
}

Database::Database(std::filesystem::path path) : path_(std::move(path)) {}

Database::~Database() = default;

Database::Connection& Database::openConnection() {
    std::lock_guard lock(connectionsMutex_);
    auto& slot = connections_[std::this_thread::get_id()];
    if (slot) {
        return *slot;
    }
    auto c = std::make_unique<Connection>();
    int rc =
        sqlite3_open_v2(path_.c_str(), &c->db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string message = c->db != nullptr ? sqlite3_errmsg(c->db) : sqlite3_errstr(rc);
        throw StoreError(message, rc & 0xff);
    }
    c->check(sqlite3_busy_timeout(c->db, kBusyTimeoutMs));
    // WAL keeps readers and the single writer of other threads from blocking
    // each other; NORMAL syncs at checkpoints, which survives a crash of the
    // application (not of the machine) without an fsync per statement.
    c->run("pragma synchronous = normal", {}, nullptr, nullptr);
    // The statistics read a profile's whole practice record (several MiB of
    // index for a long one) each time the tab is shown; with SQLite's 2 MiB
    // default every read would fetch those pages from the file again. The
    // cache grows only as far as a connection's reads need it.
    c->run("pragma cache_size = -16384", {}, nullptr, nullptr);
    slot = std::move(c);
    return *slot;
}

void Database::createSchema(Connection& c) {
    c.run("pragma journal_mode = wal", {}, nullptr, nullptr);
    c.run(kCreateProgressQueue, {}, nullptr, nullptr);
    ensureColumn("progress_queue", "profile_id", "text not null default 'legacy'");
    c.run(kCreateStageProgress, {}, nullptr, nullptr);
    ensureColumn("stage_progress", "latest_stars", "integer not null default 0");
    ensureColumn("stage_progress", "synced_latest_stars", "integer not null default 0");
    for (std::string_view sql : kCreateLaterTables) {
        c.run(sql, {}, nullptr, nullptr);
    }
    // Whether the attempt had the translation on screen as a hint; the rows
    // of an older record had none.
    ensureColumn("practice_attempts", "hinted", "integer not null default 0");
    for (std::string_view sql : kCreateIndexes) {
        c.run(sql, {}, nullptr, nullptr);
    }
}

void Database::open() {
    std::lock_guard lock(openMutex_);
    if (openError_) {
        std::rethrow_exception(openError_);
    }
    if (opened_) {
        return;
    }
    try {
        if (path_.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(path_.parent_path(), ec);
            if (ec) {
                throw StoreError(ec.message());
            }
        }
        // Mark opened before the schema steps so that ensureColumn's own
        // statements do not come back here.
        opened_ = true;
        createSchema(openConnection());
    } catch (...) {
        openError_ = std::current_exception();
        throw;
    }
}

Database::Connection& Database::connection() {
    open();
    return openConnection();
}

int Database::execute(std::string_view sql, SqlParams params) {
    int changes = 0;
    connection().run(sql, params, nullptr, &changes);
    return changes;
}

void Database::select(std::string_view sql, SqlParams params,
                      const std::function<void(const SqlRow&)>& onRow) {
    connection().run(sql, params, &onRow, nullptr);
}

void Database::transaction(const std::function<void()>& work) {
    Connection& c = connection();
    const bool outermost = c.transactionDepth == 0;
    // "immediate" takes the write lock now, waiting on the busy timeout; a
    // deferred transaction that reads first could instead fail at its first
    // write when another connection wrote in between.
    c.run(outermost ? "begin immediate" : "savepoint nested_write", {}, nullptr, nullptr);
    ++c.transactionDepth;
    auto undo = [&] {
        --c.transactionDepth;
        try {
            if (outermost) {
                if (sqlite3_get_autocommit(c.db) == 0) {
                    c.run("rollback", {}, nullptr, nullptr);
                }
            } else {
                c.run("rollback to nested_write", {}, nullptr, nullptr);
                c.run("release nested_write", {}, nullptr, nullptr);
            }
        } catch (const StoreError&) {
            // The original failure is the one worth reporting; SQLite has
            // already undone the transaction when it cannot roll back.
        }
    };
    try {
        work();
    } catch (...) {
        undo();
        throw;
    }
    try {
        c.run(outermost ? "commit" : "release nested_write", {}, nullptr, nullptr);
    } catch (...) {
        undo();
        throw;
    }
    --c.transactionDepth;
}

std::int64_t Database::statementSteps() {
    return connection().steps;
}

std::optional<std::string> Database::problem() {
    try {
        Connection& c = connection();
        std::string first;
        std::function<void(const SqlRow&)> onRow = [&](const SqlRow& row) {
            if (first.empty()) {
                first = row.text(0);
            }
        };
        c.run("pragma quick_check", {}, &onRow, nullptr);
        if (first == "ok") {
            return std::nullopt;
        }
        return first.empty() ? std::string(sqlite3_errstr(SQLITE_CORRUPT)) : first;
    } catch (const StoreError& e) {
        if (e.code() == SQLITE_BUSY || e.code() == SQLITE_LOCKED) {
            return std::nullopt;  // in use elsewhere, not damaged
        }
        return std::string(*e.what() != '\0' ? e.what() : sqlite3_errstr(SQLITE_CANTOPEN));
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
}

void Database::moveAside(const std::filesystem::path& kept) {
    namespace fs = std::filesystem;
    std::lock_guard openLock(openMutex_);
    std::lock_guard lock(connectionsMutex_);
    std::error_code ec;
    fs::rename(path_, kept, ec);
    if (ec) {
        throw StoreError(ec.message());
    }
    // A log or journal left beside the new file would be replayed into it.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        fs::path companion = path_;
        companion += suffix;
        if (!fs::exists(fs::symlink_status(companion, ec))) {
            continue;
        }
        fs::path keptCompanion = kept;
        keptCompanion += suffix;
        fs::rename(companion, keptCompanion, ec);
        if (ec) {
            std::error_code removed;
            fs::remove(companion, removed);
            if (removed) {
                throw StoreError(removed.message());
            }
        }
    }
    for (auto& [thread, connection] : connections_) {
        retired_.push_back(std::move(connection));
    }
    connections_.clear();
    opened_ = false;
    openError_ = nullptr;
}

void Database::ensureColumn(std::string_view table, std::string_view column,
                            std::string_view definition) {
    Connection& c = openConnection();
    bool present = false;
    std::function<void(const SqlRow&)> onRow = [&](const SqlRow& row) {
        if (row.textView(1) == column) {
            present = true;
        }
    };
    c.run("pragma table_info(" + std::string(table) + ")", {}, &onRow, nullptr);
    if (!present) {
        c.run("alter table " + std::string(table) + " add column " + std::string(column) + " " +
                  std::string(definition),
              {}, nullptr, nullptr);
    }
}

}  // namespace praxilune

/*
 * Keeps each account's progress uploads in one SQLite file: every upload is a row of
 * progress_events keyed by (account, event_id), and stage_stars holds each stage's summary of best
 * and latest stars, which starsOf reads back. record checks for an earlier event with the same id,
 * then inserts the event and updates the summary inside one Transaction, so either both rows are
 * written or neither is. generated_accounts lists the accounts added through addGeneratedAccount,
 * in creation order. The public methods share the single connection db_ and each takes mutex_
 * first, so calls from several threads run one after another; Statement and Transaction release
 * their SQLite resources when they leave scope, including when an exception is thrown.
 */
#include "praxilune/devservice/progress_store.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace praxilune::devservice {
namespace {

// Every CREATE uses IF NOT EXISTS, so reopening an existing progress file keeps its data. event_id
// is unique only within an account, and stage_stars has at most one row per account, level,
// sublevel and stage, which is the conflict target of the upsert in record.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS progress_events (
    account TEXT NOT NULL,
    event_id TEXT NOT NULL,
    level TEXT NOT NULL,
    sublevel TEXT NOT NULL,
    stage INTEGER NOT NULL,
    stars INTEGER NOT NULL,
    best_stars INTEGER NOT NULL,
    completed_at TEXT NOT NULL,
    received_at INTEGER NOT NULL,
    PRIMARY KEY (account, event_id)
);
CREATE TABLE IF NOT EXISTS stage_stars (
    account TEXT NOT NULL,
    level TEXT NOT NULL,
    sublevel TEXT NOT NULL,
    stage INTEGER NOT NULL,
    best_stars INTEGER NOT NULL,
    latest_stars INTEGER NOT NULL,
    latest_completed_at TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (account, level, sublevel, stage)
);
CREATE TABLE IF NOT EXISTS generated_accounts (
    account TEXT PRIMARY KEY,
    created_at INTEGER NOT NULL
);
)sql";

// A prepared statement that finalises itself; values are bound by position.
class Statement {
  public:
    // A failed prepare throws before stmt_ is set, so the destructor never runs for a half-built
    // Statement.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("progress store: ") + sqlite3_errmsg(db));
        }
    }
    // Finalising a null statement is a no-op in SQLite, so this also covers any case where stmt_
    // stayed null.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Indexes are 1-based, matching ?1, ?2 in the SQL. SQLITE_TRANSIENT makes SQLite copy the
    // text, so the viewed string does not have to outlive the statement.
    Statement& bind(int index, std::string_view text) {
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    // The int fields of ProgressEvent, such as stage and stars, convert to sqlite3_int64 and
    // resolve to this overload.
    Statement& bind(int index, sqlite3_int64 value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }

    // True while a row is available.
    bool step() {
        // SQLITE_ROW means a row is ready, and SQLITE_DONE means the statement finished. Any other
        // code, such as a busy or constraint error, becomes an exception that unwinds through any
        // open Transaction.
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            throw std::runtime_error(std::string("progress store: ") + sqlite3_errmsg(db_));
        }
        return false;
    }

    std::string text(int column) const {
        // The column text is fetched before its byte count, and the length comes from
        // sqlite3_column_bytes, so embedded NUL bytes are kept. A NULL column comes back as an
        // empty string.
        const auto* p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    int integer(int column) const { return sqlite3_column_int(stmt_, column); }

  private:
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            throw std::runtime_error(std::string("progress store: ") + sqlite3_errmsg(db_));
        }
    }

    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    // sqlite3_exec runs every ';'-separated statement in sql, which the schema and clearProgress
    // rely on. The message it allocates must be released with sqlite3_free, so it is copied into
    // text before freeing.
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        throw std::runtime_error("progress store: " + text);
    }
}

// Rolls back unless committed, so a failed statement never leaves an event
// recorded without its stars (a retry would then be taken for a duplicate).
class Transaction {
  public:
    // IMMEDIATE takes the write lock at BEGIN rather than at the first write, so the duplicate
    // check in record and the inserts that follow cannot interleave with another connection's
    // writes. If the lock is held elsewhere, the 5000 ms busy timeout set in the constructor
    // applies.
    explicit Transaction(sqlite3* db) : db_(db) { execute(db_, "BEGIN IMMEDIATE"); }
    ~Transaction() {
        if (!committed_) {
            // The result is ignored because a destructor must not throw. This also runs when
            // record returns Duplicate or Conflict, which have written nothing.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit() {
        execute(db_, "COMMIT");
        // committed_ is set only after COMMIT succeeds, so a failed commit still rolls back in the
        // destructor.
        committed_ = true;
    }

  private:
    sqlite3* db_;
    bool committed_ = false;
};

}  // namespace

ProgressStore::ProgressStore(const std::filesystem::path& file, const Clock& clock)
    : clock_(clock) {
    // With OPEN_CREATE a missing file is created, as is the empty temporary file that main makes.
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        // SQLite may hand back a handle even when opening fails, and that handle must still be
        // closed. A null db_ here is SQLite's out-of-memory case.
        std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
        sqlite3_close(db_);
        throw std::runtime_error("progress store " + file.string() + ": " + text);
    }
    // The destructor does not run when a constructor throws, so any setup failure closes db_ here
    // before rethrowing.
    try {
        sqlite3_busy_timeout(db_, 5000);
        // WAL mode keeps -wal and -shm files beside the database, which is why main removes those
        // along with a temporary file.
        execute(db_, "PRAGMA journal_mode=WAL");
        // In WAL mode NORMAL keeps the file consistent and skips an fsync per
        // upload; at worst a power cut loses the last few results, which a
        // development service can afford.
        execute(db_, "PRAGMA synchronous=NORMAL");
        execute(db_, kSchema);
    } catch (...) {
        sqlite3_close(db_);
        throw;
    }
}

ProgressStore::~ProgressStore() {
    sqlite3_close(db_);
}

// The outcome is Duplicate when this account already has the event id with identical fields (a
// retried upload), Conflict when the id exists with any differing field, and Recorded once both
// rows are committed.
RecordOutcome ProgressStore::record(std::string_view account, const ProgressEvent& event) {
    std::lock_guard lock(mutex_);
    Transaction transaction(db_);
    {
        Statement existing(db_,
                           "SELECT level, sublevel, stage, stars, best_stars, completed_at "
                           "FROM progress_events WHERE account = ?1 AND event_id = ?2");
        existing.bind(1, account).bind(2, event.eventId);
        if (existing.step()) {
            const bool same =
                existing.text(0) == event.level && existing.text(1) == event.sublevel &&
                existing.integer(2) == event.stage && existing.integer(3) == event.stars &&
                existing.integer(4) == event.bestStars && existing.text(5) == event.completedAt;
            return same ? RecordOutcome::Duplicate : RecordOutcome::Conflict;
        }
    }
    // The time is read once, so the event's received_at and the summary's updated_at are equal.
    const auto now = clock_.nowMs();
    Statement insert(db_,
                     "INSERT INTO progress_events (account, event_id, level, sublevel, stage, "
                     "stars, best_stars, completed_at, received_at) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    insert.bind(1, account)
        .bind(2, event.eventId)
        .bind(3, event.level)
        .bind(4, event.sublevel)
        .bind(5, event.stage)
        .bind(6, event.stars)
        .bind(7, event.bestStars)
        .bind(8, event.completedAt)
        .bind(9, now);
    insert.step();
    // best_stars only grows: a new row takes max(stars, bestStars), and an existing row keeps the
    // larger of its own and that value. latest_* is replaced only when the new completedAt is not
    // earlier, as text. For example, a stored best 2 and latest 2 with a later stored time than a
    // new event carrying 1 and 1 keeps 2 and 2 and changes only updated_at. A new event with a
    // later time and stars 1 gives latest 1 and best 2.
    Statement upsert(db_,
                     "INSERT INTO stage_stars (account, level, sublevel, stage, best_stars, "
                     "latest_stars, latest_completed_at, updated_at) "
                     "VALUES (?1, ?2, ?3, ?4, max(?5, ?6), ?5, ?7, ?8) "
                     "ON CONFLICT (account, level, sublevel, stage) DO UPDATE SET "
                     "best_stars = max(best_stars, excluded.best_stars), "
                     "latest_stars = CASE WHEN excluded.latest_completed_at >= latest_completed_at "
                     "THEN excluded.latest_stars ELSE latest_stars END, "
                     "latest_completed_at = max(latest_completed_at, "
                     "excluded.latest_completed_at), "
                     "updated_at = excluded.updated_at");
    upsert.bind(1, account)
        .bind(2, event.level)
        .bind(3, event.sublevel)
        .bind(4, event.stage)
        .bind(5, event.stars)
        .bind(6, event.bestStars)
        .bind(7, event.completedAt)
        .bind(8, now);
    upsert.step();
    transaction.commit();
    return RecordOutcome::Recorded;
}

AccountStars ProgressStore::starsOf(std::string_view account) const {
    std::lock_guard lock(mutex_);
    Statement select(db_,
                     "SELECT level, sublevel, stage, best_stars, latest_stars FROM stage_stars "
                     "WHERE account = ?1");
    select.bind(1, account);
    AccountStars stars;
    while (select.step()) {
        // The map key is (level, sublevel, stage). best_stars (column 3) is passed before
        // latest_stars (column 4).
        stars[{select.text(0), select.text(1), select.integer(2)}] =
            StageStars{select.integer(3), select.integer(4)};
    }
    return stars;
}

void ProgressStore::addGeneratedAccount(std::string_view account) {
    std::lock_guard lock(mutex_);
    // OR IGNORE leaves an existing account and its original created_at untouched, so adding the
    // same account twice is harmless.
    Statement insert(db_,
                     "INSERT OR IGNORE INTO generated_accounts (account, created_at) "
                     "VALUES (?1, ?2)");
    insert.bind(1, account).bind(2, clock_.nowMs());
    insert.step();
}

std::vector<std::string> ProgressStore::generatedAccounts() const {
    std::lock_guard lock(mutex_);
    // Oldest account first.
    Statement select(db_, "SELECT account FROM generated_accounts ORDER BY created_at");
    std::vector<std::string> accounts;
    while (select.step()) {
        accounts.push_back(select.text(0));
    }
    return accounts;
}

void ProgressStore::clearProgress() {
    std::lock_guard lock(mutex_);
    // Only results are removed; generated_accounts keeps its rows.
    execute(db_, "DELETE FROM progress_events; DELETE FROM stage_stars;");
}

}  // namespace praxilune::devservice

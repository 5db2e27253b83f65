// The SQLite backend of Storage: one file in WAL mode, one connection under a
// mutex (SQLite writes one at a time anyway), schema migrations numbered in
// PRAGMA user_version.
#include <sqlite3.h>

#include <array>
#include <mutex>
#include <stdexcept>

#include "praxilune/server/storage.hpp"

namespace praxilune::server {
namespace {

// Each entry moves the schema from version (index) to version (index + 1).
// Entries are never edited once released: a change is a new entry, so a
// database made by any earlier server is upgraded in place, step by step.
constexpr std::array<const char*, 4> kMigrations = {
    // 1: accounts and their progress.
    R"sql(
CREATE TABLE accounts (
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    admin INTEGER NOT NULL DEFAULT 0,
    disabled INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE progress_events (
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    event_id TEXT NOT NULL,
    level TEXT NOT NULL,
    sublevel TEXT NOT NULL,
    stage INTEGER NOT NULL,
    stars INTEGER NOT NULL,
    best_stars INTEGER NOT NULL,
    completed_at TEXT NOT NULL,
    received_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, event_id)
);
CREATE TABLE stage_stars (
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    level TEXT NOT NULL,
    sublevel TEXT NOT NULL,
    stage INTEGER NOT NULL,
    best_stars INTEGER NOT NULL,
    latest_stars INTEGER NOT NULL,
    latest_completed_at TEXT NOT NULL,
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (account_id, level, sublevel, stage)
);
)sql",
    // 2: API keys, sign-in sessions and failed sign-ins.
    R"sql(
CREATE TABLE api_keys (
    id INTEGER PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    name TEXT NOT NULL,
    lookup TEXT NOT NULL UNIQUE,
    digest TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    last_used_at INTEGER,
    revoked_at INTEGER
);
CREATE INDEX api_keys_of_account ON api_keys (account_id);
CREATE TABLE sessions (
    token_digest TEXT PRIMARY KEY,
    account_id INTEGER NOT NULL REFERENCES accounts(id),
    csrf_token TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    expires_at INTEGER NOT NULL
);
CREATE TABLE sign_in_failures (
    scope INTEGER NOT NULL,
    subject TEXT NOT NULL,
    at INTEGER NOT NULL
);
CREATE INDEX sign_in_failures_by_subject ON sign_in_failures (scope, subject, at);
)sql",
    // 3: when each account last synchronised.
    R"sql(
ALTER TABLE accounts ADD COLUMN last_sync_at INTEGER;
)sql",
    // 4: the class an administrator made an account for.
    R"sql(
ALTER TABLE accounts ADD COLUMN class_name TEXT NOT NULL DEFAULT '';
)sql",
};

// Failures that come from the file's surroundings rather than from the
// statement: the disk full, the file read-only or gone, another process
// holding the lock past the busy time-out. They pass when those do.
bool isUnavailable(int code) {
    // SQLite extended result codes keep the primary code in the low byte, so masking with 0xff
    // lets one case cover a whole family. For example, an I/O write error arrives as an extended
    // SQLITE_IOERR code and still counts as unavailable here.
    switch (code & 0xff) {
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_NOMEM:
        case SQLITE_PROTOCOL:
        case SQLITE_PERM:
            return true;
        default:
            return false;
    }
}

// Splits failures into two exception types so callers can tell a database that may recover
// (DatabaseUnavailable) from a statement that failed on its own. Both messages get the same
// "database: " prefix.
[[noreturn]] void fail(int code, const std::string& text) {
    if (isUnavailable(code)) {
        throw DatabaseUnavailable("database: " + text);
    }
    throw std::runtime_error("database: " + text);
}

// Reads the extended code and message of the connection's most recent failure, so it must be
// called before any other call on db replaces that error state. The extended code still classifies
// correctly because isUnavailable masks it.
[[noreturn]] void fail(sqlite3* db) {
    fail(sqlite3_extended_errcode(db), sqlite3_errmsg(db));
}

// sqlite3_exec runs every statement in sql in order, with no row callback. Migration 1, which
// holds several CREATE TABLE statements, depends on this. The message is allocated by SQLite and
// freed here before throwing; when it is null, the connection's own message is used instead.
void execute(sqlite3* db, const char* sql) {
    char* message = nullptr;
    if (const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message); rc != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        fail(rc, text);
    }
}

// A prepared statement that finalises itself; values are bound by position.
class Statement {
  public:
    // Only the first statement in sql is prepared, because the tail pointer is ignored. A length
    // of -1 reads up to the terminating NUL. On failure the constructor throws through fail, so no
    // Statement object exists afterwards.
    Statement(sqlite3* db, const char* sql) : db_(db) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            fail(db);
        }
    }
    // Copying is deleted, so each prepared statement has exactly one owner and is finalised
    // exactly once.
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameter indexes are 1-based and match the ?1..?N placeholders in the SQL. SQLITE_TRANSIENT
    // makes SQLite copy the bytes at once, so the view may point at a temporary. Passing an
    // explicit length means the view does not need a NUL terminator. Each bind returns *this so
    // calls can be chained.
    Statement& bind(int index, std::string_view text) {
        check(sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()),
                                SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int index, std::int64_t value) {
        check(sqlite3_bind_int64(stmt_, index, value));
        return *this;
    }
    // Plain ints, including the 0/1 flags and enum values bound elsewhere, are widened and stored
    // as 64-bit integers.
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }

    // Returns true for each result row and false once the statement is done. Any other code
    // throws, including SQLITE_BUSY after the busy time-out, which fail reports as
    // DatabaseUnavailable.
    bool step() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) {
            return true;
        }
        if (rc != SQLITE_DONE) {
            fail(db_);
        }
        return false;
    }
    // Whether the last step changed a row.
    int changes() const { return sqlite3_changes(db_); }

    // The text pointer is read before the byte count, so the length matches the converted text.
    // Exactly that many bytes are copied. A NULL column comes back as an empty string.
    std::string text(int column) const {
        const auto* p = sqlite3_column_text(stmt_, column);
        return p ? std::string(reinterpret_cast<const char*>(p),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                 : std::string();
    }
    // SQLite returns 0 for a NULL column here. optionalInteger checks the column type first so
    // NULL stays distinct from 0, as needed for last_sync_at and last_used_at.
    std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }
    std::optional<std::int64_t> optionalInteger(int column) const {
        if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) {
            return std::nullopt;
        }
        return integer(column);
    }

  private:
    // Converts a failed bind into the same exceptions that step and prepare throw.
    void check(int rc) const {
        if (rc != SQLITE_OK) {
            fail(db_);
        }
    }

    // The connection is borrowed from SqliteStorage, which closes it; the Statement must not
    // outlive it.
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// Rolls back unless committed.
class Transaction {
  public:
    // BEGIN IMMEDIATE takes the write lock at the start. A database locked by another process
    // therefore fails here, after the busy time-out, rather than partway through the writes.
    explicit Transaction(sqlite3* db) : db_(db) { execute(db_, "BEGIN IMMEDIATE"); }
    // The rollback result is ignored because a destructor must not throw. This path runs on early
    // returns, such as setDisabled with no matching row or recordProgress finding an existing
    // event, and also when an exception unwinds.
    ~Transaction() {
        if (!committed_) {
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        }
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    // committed_ is set only after COMMIT succeeds. If COMMIT throws, the destructor still issues
    // the rollback.
    void commit() {
        execute(db_, "COMMIT");
        committed_ = true;
    }

  private:
    sqlite3* db_;
    bool committed_ = false;
};

// The column order here must match the indexes read in accountFrom; adding a column means updating
// both.
constexpr const char* kAccountColumns =
    "id, name, password_hash, admin, disabled, created_at, last_sync_at, class_name";

// Any nonzero admin or disabled value becomes true. A NULL last_sync_at, meaning the account has
// never synchronised, becomes nullopt.
Account accountFrom(const Statement& row) {
    Account account;
    account.id = row.integer(0);
    account.name = row.text(1);
    account.passwordHash = row.text(2);
    account.admin = row.integer(3) != 0;
    account.disabled = row.integer(4) != 0;
    account.createdAt = row.integer(5);
    account.lastSyncAt = row.optionalInteger(6);
    account.className = row.text(7);
    return account;
}

// revoked_at is not selected; every query that uses this list filters on revoked_at IS NULL
// instead. The order must match the indexes read in keyFrom.
constexpr const char* kKeyColumns =
    "id, account_id, name, lookup, digest, created_at, last_used_at";

ApiKeyRecord keyFrom(const Statement& row) {
    ApiKeyRecord key;
    key.id = row.integer(0);
    key.accountId = row.integer(1);
    key.name = row.text(2);
    key.lookup = row.text(3);
    key.digest = row.text(4);
    key.createdAt = row.integer(5);
    key.lastUsedAt = row.optionalInteger(6);
    return key;
}

// Each public method holds mutex_ for its whole body, so the single connection, its last-insert
// rowid and its change count are used by one thread at a time.
class SqliteStorage final : public Storage {
  public:
    // sqlite3_open_v2 can hand back a handle even when it fails, so the handle is closed before
    // throwing. db_ is null only when SQLite could not allocate one.
    SqliteStorage(const std::filesystem::path& file, int targetVersion) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) != SQLITE_OK) {
            std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            throw std::runtime_error("cannot open the database " + file.string() + ": " + text);
        }
        try {
            // For up to 5000 ms, a lock held by another process is waited on before SQLITE_BUSY is
            // reported.
            sqlite3_busy_timeout(db_, 5000);
            execute(db_, "PRAGMA journal_mode=WAL");
            // The foreign-key setting belongs to the connection, so it is applied on every open.
            // With it on, a row naming a missing accounts.id is rejected with a constraint error.
            execute(db_, "PRAGMA foreign_keys=ON");
            migrate(file, targetVersion);
        } catch (const std::runtime_error& e) {
            sqlite3_close(db_);
            throw std::runtime_error(file.string() + ": " + e.what());
        }
    }
    ~SqliteStorage() override { sqlite3_close(db_); }

    int schemaVersion() const override {
        std::lock_guard lock(mutex_);
        return readVersion();
    }

    // Reads the schema from the file, not only the connection's memory.
    void check() const override {
        std::lock_guard lock(mutex_);
        Statement statement(db_, "SELECT count(*) FROM sqlite_master");
        statement.step();
    }

    // ON CONFLICT (name) DO NOTHING turns a taken name into zero changed rows, which is returned
    // as nullopt rather than thrown. Because the mutex is held, both changes() and
    // last_insert_rowid refer to this insert.
    std::optional<std::int64_t> createAccount(std::string_view name, std::string_view passwordHash,
                                              bool admin, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Statement insert(db_,
                         "INSERT INTO accounts (name, password_hash, admin, created_at) "
                         "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (name) DO NOTHING");
        insert.bind(1, name).bind(2, passwordHash).bind(3, admin ? 1 : 0).bind(4, now);
        insert.step();
        if (insert.changes() == 0) {
            return std::nullopt;
        }
        return sqlite3_last_insert_rowid(db_);
    }

    // Names are compared with SQLite's default binary collation, so the match is exact and
    // case-sensitive.
    std::optional<Account> accountByName(std::string_view name) const override {
        std::lock_guard lock(mutex_);
        Statement select(
            db_,
            (std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE name = ?1").c_str());
        select.bind(1, name);
        return select.step() ? std::optional(accountFrom(select)) : std::nullopt;
    }

    std::optional<Account> accountById(std::int64_t id) const override {
        std::lock_guard lock(mutex_);
        Statement select(
            db_,
            (std::string("SELECT ") + kAccountColumns + " FROM accounts WHERE id = ?1").c_str());
        select.bind(1, id);
        return select.step() ? std::optional(accountFrom(select)) : std::nullopt;
    }

    // Accounts with no class have class_name '' and sort first. Within a class, accounts are
    // ordered by name.
    std::vector<Account> allAccounts() const override {
        std::lock_guard lock(mutex_);
        Statement select(db_, (std::string("SELECT ") + kAccountColumns +
                               " FROM accounts ORDER BY class_name, name")
                                  .c_str());
        std::vector<Account> accounts;
        while (select.step()) {
            accounts.push_back(accountFrom(select));
        }
        return accounts;
    }

    // An unknown id changes no row and gives no error.
    void setClassName(std::int64_t accountId, std::string_view className) override {
        std::lock_guard lock(mutex_);
        Statement update(db_, "UPDATE accounts SET class_name = ?2 WHERE id = ?1");
        update.bind(1, accountId).bind(2, className);
        update.step();
    }

    // One transaction covers the flag and the session deletion, so a disabled account is never
    // left with live sessions. An unknown id returns false, and the destructor rolls back. SQLite
    // counts rows matched by the WHERE clause, so disabling an account that is already disabled
    // still returns true.
    bool setDisabled(std::int64_t accountId, bool disabled) override {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        Statement update(db_, "UPDATE accounts SET disabled = ?2 WHERE id = ?1");
        update.bind(1, accountId).bind(2, disabled ? 1 : 0);
        update.step();
        if (update.changes() == 0) {
            return false;
        }
        if (disabled) {
            Statement sessions(db_, "DELETE FROM sessions WHERE account_id = ?1");
            sessions.bind(1, accountId);
            sessions.step();
        }
        transaction.commit();
        return true;
    }

    // lookup is UNIQUE, so a repeated lookup fails with a constraint error. That error is not in
    // isUnavailable's list, so it is thrown as std::runtime_error. An account id that does not
    // exist fails the same way because foreign keys are on.
    std::int64_t addKey(std::int64_t accountId, std::string_view name, std::string_view lookup,
                        std::string_view digest, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Statement insert(db_,
                         "INSERT INTO api_keys (account_id, name, lookup, digest, created_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, accountId).bind(2, name).bind(3, lookup).bind(4, digest).bind(5, now);
        insert.step();
        return sqlite3_last_insert_rowid(db_);
    }

    // Only unrevoked keys are returned, oldest first. id breaks ties between keys created in the
    // same millisecond.
    std::vector<ApiKeyRecord> keysOf(std::int64_t accountId) const override {
        std::lock_guard lock(mutex_);
        Statement select(db_, (std::string("SELECT ") + kKeyColumns +
                               " FROM api_keys WHERE account_id = ?1 AND revoked_at IS NULL "
                               "ORDER BY created_at, id")
                                  .c_str());
        select.bind(1, accountId);
        std::vector<ApiKeyRecord> keys;
        while (select.step()) {
            keys.push_back(keyFrom(select));
        }
        return keys;
    }

    // The key must belong to accountId, so one account cannot revoke another's key. A second
    // revoke of the same key matches nothing and returns false.
    bool revokeKey(std::int64_t accountId, std::int64_t keyId, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Statement update(db_,
                         "UPDATE api_keys SET revoked_at = ?3 "
                         "WHERE id = ?1 AND account_id = ?2 AND revoked_at IS NULL");
        update.bind(1, keyId).bind(2, accountId).bind(3, now);
        update.step();
        return update.changes() > 0;
    }

    // Because lookup is UNIQUE, at most one row can match. A revoked key is not found at all.
    std::optional<ApiKeyRecord> keyByLookup(std::string_view lookup) const override {
        std::lock_guard lock(mutex_);
        Statement select(db_, (std::string("SELECT ") + kKeyColumns +
                               " FROM api_keys WHERE lookup = ?1 AND revoked_at IS NULL")
                                  .c_str());
        select.bind(1, lookup);
        return select.step() ? std::optional(keyFrom(select)) : std::nullopt;
    }

    // Both timestamps change together or not at all. Neither update checks changes(), so an
    // unknown id is silently skipped.
    void markSync(std::int64_t keyId, std::int64_t accountId, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        Statement key(db_, "UPDATE api_keys SET last_used_at = ?2 WHERE id = ?1");
        key.bind(1, keyId).bind(2, now);
        key.step();
        Statement account(db_, "UPDATE accounts SET last_sync_at = ?2 WHERE id = ?1");
        account.bind(1, accountId).bind(2, now);
        account.step();
        transaction.commit();
    }

    // The two statements run outside any transaction, so each commits on its own. The sweep's <=
    // is the complement of sessionOf's >, so a session removed here could not have been returned
    // anyway.
    void addSession(std::string_view tokenDigest, std::int64_t accountId,
                    std::string_view csrfToken, std::int64_t now, std::int64_t expiresAt) override {
        std::lock_guard lock(mutex_);
        // Expired sessions go whenever a new one comes, so the table stays small.
        Statement sweep(db_, "DELETE FROM sessions WHERE expires_at <= ?1");
        sweep.bind(1, now);
        sweep.step();
        Statement insert(db_,
                         "INSERT INTO sessions (token_digest, account_id, csrf_token, created_at, "
                         "expires_at) VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, tokenDigest)
            .bind(2, accountId)
            .bind(3, csrfToken)
            .bind(4, now)
            .bind(5, expiresAt);
        insert.step();
    }

    // A session is valid only strictly before expires_at. With expires_at 1000 and now 1000, the
    // result is nullopt.
    std::optional<SessionRecord> sessionOf(std::string_view tokenDigest,
                                           std::int64_t now) const override {
        std::lock_guard lock(mutex_);
        Statement select(db_,
                         "SELECT account_id, csrf_token, expires_at FROM sessions "
                         "WHERE token_digest = ?1 AND expires_at > ?2");
        select.bind(1, tokenDigest).bind(2, now);
        if (!select.step()) {
            return std::nullopt;
        }
        return SessionRecord{select.integer(0), select.text(1), select.integer(2)};
    }

    // Deleting an unknown digest removes nothing and is not an error.
    void removeSession(std::string_view tokenDigest) override {
        std::lock_guard lock(mutex_);
        Statement remove(db_, "DELETE FROM sessions WHERE token_digest = ?1");
        remove.bind(1, tokenDigest);
        remove.step();
    }

    // The scope is stored as the enum's integer value, so the enum's numbering must stay stable
    // for rows already on disk to keep matching.
    void addSignInFailure(FailureScope scope, std::string_view subject, std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Statement insert(db_,
                         "INSERT INTO sign_in_failures (scope, subject, at) VALUES (?1, ?2, ?3)");
        insert.bind(1, static_cast<int>(scope)).bind(2, subject).bind(3, now);
        insert.step();
    }

    // The lower bound is inclusive, so a failure at exactly since counts. The (scope, subject, at)
    // index covers this query. count(*) always yields one row, so step's result is not checked.
    int signInFailuresSince(FailureScope scope, std::string_view subject,
                            std::int64_t since) const override {
        std::lock_guard lock(mutex_);
        Statement count(db_,
                        "SELECT count(*) FROM sign_in_failures "
                        "WHERE scope = ?1 AND subject = ?2 AND at >= ?3");
        count.bind(1, static_cast<int>(scope)).bind(2, subject).bind(3, since);
        count.step();
        return static_cast<int>(count.integer(0));
    }

    // Removes every failure for the subject in this scope, of any age.
    void clearSignInFailures(FailureScope scope, std::string_view subject) override {
        std::lock_guard lock(mutex_);
        Statement remove(db_, "DELETE FROM sign_in_failures WHERE scope = ?1 AND subject = ?2");
        remove.bind(1, static_cast<int>(scope)).bind(2, subject);
        remove.step();
    }

    // An event is recorded once per (account, event_id). A repeat with identical fields returns
    // Duplicate and a repeat with different fields returns Conflict. In both cases nothing is
    // written, and the early return rolls the transaction back.
    RecordOutcome recordProgress(std::int64_t accountId, const ProgressEvent& event,
                                 std::int64_t now) override {
        std::lock_guard lock(mutex_);
        Transaction transaction(db_);
        {
            Statement existing(db_,
                               "SELECT level, sublevel, stage, stars, best_stars, completed_at "
                               "FROM progress_events WHERE account_id = ?1 AND event_id = ?2");
            existing.bind(1, accountId).bind(2, event.eventId);
            if (existing.step()) {
                const bool same =
                    existing.text(0) == event.level && existing.text(1) == event.sublevel &&
                    existing.integer(2) == event.stage && existing.integer(3) == event.stars &&
                    existing.integer(4) == event.bestStars && existing.text(5) == event.completedAt;
                return same ? RecordOutcome::Duplicate : RecordOutcome::Conflict;
            }
        }
        Statement insert(db_,
                         "INSERT INTO progress_events (account_id, event_id, level, sublevel, "
                         "stage, stars, best_stars, completed_at, received_at) "
                         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
        insert.bind(1, accountId)
            .bind(2, event.eventId)
            .bind(3, event.level)
            .bind(4, event.sublevel)
            .bind(5, event.stage)
            .bind(6, event.stars)
            .bind(7, event.bestStars)
            .bind(8, event.completedAt)
            .bind(9, now);
        // The primary key on (account_id, event_id) also guards against a second insert of the
        // same event. received_at is the server's own time, not the client's.
        insert.step();
        // Best: the largest ever reported; latest: the result completed last
        // (a result retried late does not hide a newer one).
        Statement upsert(db_,
                         "INSERT INTO stage_stars (account_id, level, sublevel, stage, best_stars, "
                         "latest_stars, latest_completed_at, updated_at) "
                         "VALUES (?1, ?2, ?3, ?4, max(?5, ?6), ?5, ?7, ?8) "
                         "ON CONFLICT (account_id, level, sublevel, stage) DO UPDATE SET "
                         "best_stars = max(best_stars, excluded.best_stars), "
                         "latest_stars = CASE WHEN excluded.latest_completed_at >= "
                         "latest_completed_at THEN excluded.latest_stars ELSE latest_stars END, "
                         "latest_completed_at = max(latest_completed_at, "
                         "excluded.latest_completed_at), updated_at = excluded.updated_at");
        // Worked example: the stored row has best 2 and latest 2, and an event arrives with stars
        // 1, bestStars 3 and a later completedAt. The new best is max(2, max(1,3)) = 3, and latest
        // becomes 1. The completedAt values are compared as text, so they order by time only if
        // the client's strings sort that way. On equal timestamps the later arrival wins.
        upsert.bind(1, accountId)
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

    // Builds a map keyed by (level, sublevel, stage) to the best and latest stars. The stored
    // integers are narrowed to int.
    AccountStars starsOf(std::int64_t accountId) const override {
        std::lock_guard lock(mutex_);
        Statement select(db_,
                         "SELECT level, sublevel, stage, best_stars, latest_stars FROM stage_stars "
                         "WHERE account_id = ?1");
        select.bind(1, accountId);
        AccountStars stars;
        while (select.step()) {
            stars[{select.text(0), select.text(1), static_cast<int>(select.integer(2))}] =
                devservice::StageStars{static_cast<int>(select.integer(3)),
                                       static_cast<int>(select.integer(4))};
        }
        return stars;
    }

  private:
    // A newly created file reports user_version 0, so migrate then applies every entry from the
    // first.
    int readVersion() const {
        Statement version(db_, "PRAGMA user_version");
        version.step();
        return static_cast<int>(version.integer(0));
    }

    // Each step runs in its own transaction together with its version bump. A failed step
    // therefore leaves the file at the last completed version, and the next start resumes from
    // there. For example, current 0 and target 2 apply entries 1 and 2 and set user_version to 2.
    // A target at or below current applies nothing; there is no downgrade.
    void migrate(const std::filesystem::path& file, int targetVersion) {
        const int latest = static_cast<int>(kMigrations.size());
        const int current = readVersion();
        if (current > latest) {
            throw std::runtime_error("schema version " + std::to_string(current) +
                                     " is newer than this server knows (" + std::to_string(latest) +
                                     "); use a newer praxilune-server");
        }
        (void)file;
        for (int version = current; version < targetVersion && version < latest; ++version) {
            Transaction transaction(db_);
            execute(db_, kMigrations[static_cast<std::size_t>(version)]);
            // PRAGMA takes no bound parameter; the value is our own integer.
            execute(db_, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
            transaction.commit();
        }
    }

    // mutable so that const readers such as accountById can lock it.
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace

// Equals the number of migration entries, which is currently 4.
int latestSchemaVersion() {
    return static_cast<int>(kMigrations.size());
}

// The constructor opens, configures and migrates the file, so any failure throws here and no
// Storage is returned.
std::unique_ptr<Storage> openSqliteStorage(const std::filesystem::path& file, int targetVersion) {
    return std::make_unique<SqliteStorage>(file, targetVersion);
}

}  // namespace praxilune::server

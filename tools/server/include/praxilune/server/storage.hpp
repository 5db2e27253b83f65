// What praxilune-server keeps, behind one narrow interface: accounts, their
// API keys (only a digest of each), sign-in sessions (only a digest of each
// token), failed sign-ins (for throttling) and progress. Everything a request
// needs lives here rather than in the process, so that several instances can
// one day share one database.
//
// SQLite (openSqliteStorage) and PostgreSQL (openPostgresStorage) are the
// backends; every value reaches SQL as
// a bound parameter, never as text of a statement. Members are thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/devservice/progress_store.hpp"

namespace praxilune::server {

using devservice::AccountStars;
using devservice::ProgressEvent;
using devservice::RecordOutcome;

struct Account {
    std::int64_t id = 0;
    std::string name;
    std::string passwordHash;  // libsodium's Argon2id string
    bool admin = false;
    bool disabled = false;
    std::int64_t createdAt = 0;              // ms since the epoch
    std::optional<std::int64_t> lastSyncAt;  // the last upload or pull by one of its keys
    std::string className;                   // the class an administrator made it for, or ""
};

struct ApiKeyRecord {
    std::int64_t id = 0;
    std::int64_t accountId = 0;
    std::string name;
    // The key's lookup part (see api_key_secret.hpp): finds the row, is no
    // secret by itself.
    std::string lookup;
    std::string digest;  // hex SHA-256 of the whole key
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> lastUsedAt;
};

struct SessionRecord {
    std::int64_t accountId = 0;
    std::string csrfToken;
    std::int64_t expiresAt = 0;
};

// Thrown by a Storage member when the database cannot serve for now: down,
// unreachable, out of space, read-only or locked too long. The same request
// may succeed later, unchanged, and nothing of it was kept. Any other
// failure is std::runtime_error.
class DatabaseUnavailable : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Scopes of failed sign-ins (and of sign-up attempts, kept alike). The
// values are stored: new ones go at the end.
enum class FailureScope { Account, Address, SignUpAddress };

class Storage {
  public:
    virtual ~Storage() = default;

    virtual int schemaVersion() const = 0;

    // A trivial query, for the health check: throws DatabaseUnavailable (or
    // std::runtime_error) when the database does not answer it.
    virtual void check() const = 0;

    // Accounts. createAccount gives nothing when the name is taken.
    virtual std::optional<std::int64_t> createAccount(std::string_view name,
                                                      std::string_view passwordHash, bool admin,
                                                      std::int64_t now) = 0;
    virtual std::optional<Account> accountByName(std::string_view name) const = 0;
    virtual std::optional<Account> accountById(std::int64_t id) const = 0;
    // Every account, by class name and then by name.
    virtual std::vector<Account> allAccounts() const = 0;
    virtual void setClassName(std::int64_t accountId, std::string_view className) = 0;
    // Disabling also ends the account's sessions, in the same transaction;
    // its keys are refused because the account is (Accounts::ownerOfKey).
    // False when there is no such account.
    virtual bool setDisabled(std::int64_t accountId, bool disabled) = 0;

    // API keys. keyByLookup finds only keys not revoked.
    virtual std::int64_t addKey(std::int64_t accountId, std::string_view name,
                                std::string_view lookup, std::string_view digest,
                                std::int64_t now) = 0;
    virtual std::vector<ApiKeyRecord> keysOf(std::int64_t accountId) const = 0;
    // Revokes the account's key; false when it has no such key in use.
    virtual bool revokeKey(std::int64_t accountId, std::int64_t keyId, std::int64_t now) = 0;
    virtual std::optional<ApiKeyRecord> keyByLookup(std::string_view lookup) const = 0;
    // A sync by this key: the key's last use and its account's last sync.
    virtual void markSync(std::int64_t keyId, std::int64_t accountId, std::int64_t now) = 0;

    // Sessions, by the digest of their token. sessionOf gives nothing for an
    // unknown or expired session.
    virtual void addSession(std::string_view tokenDigest, std::int64_t accountId,
                            std::string_view csrfToken, std::int64_t now,
                            std::int64_t expiresAt) = 0;
    virtual std::optional<SessionRecord> sessionOf(std::string_view tokenDigest,
                                                   std::int64_t now) const = 0;
    virtual void removeSession(std::string_view tokenDigest) = 0;

    // Failed sign-ins: recorded, counted since a time, forgotten after a
    // successful sign-in (for the account's scope).
    virtual void addSignInFailure(FailureScope scope, std::string_view subject,
                                  std::int64_t now) = 0;
    virtual int signInFailuresSince(FailureScope scope, std::string_view subject,
                                    std::int64_t since) const = 0;
    virtual void clearSignInFailures(FailureScope scope, std::string_view subject) = 0;

    // Progress: as the development service's progress file, per account.
    virtual RecordOutcome recordProgress(std::int64_t accountId, const ProgressEvent& event,
                                         std::int64_t now) = 0;
    virtual AccountStars starsOf(std::int64_t accountId) const = 0;
};

// The newest schema version this server knows.
int latestSchemaVersion();

// Opens (creating when missing) an SQLite database in WAL mode and brings its
// schema to `targetVersion` (the newest by default; tests ask for an older one
// to make a database of an older server), each migration in its own
// transaction. Throws std::runtime_error with one readable line when the file
// cannot be opened, is not a database, or has a schema newer than this server.
std::unique_ptr<Storage> openSqliteStorage(const std::filesystem::path& file,
                                           int targetVersion = latestSchemaVersion());

// Connects to PostgreSQL (`url`: a libpq connection URI, postgresql://…) and
// brings the schema (its version in the table praxilune_schema) to
// `targetVersion` with the same numbered migrations as the SQLite file,
// under an advisory lock so that instances starting together migrate once.
// Throws std::runtime_error with one readable line (the URL's password
// masked) when it cannot connect or the schema is newer than this server.
std::unique_ptr<Storage> openPostgresStorage(const std::string& url,
                                             int targetVersion = latestSchemaVersion());
int latestPostgresSchemaVersion();

// A database URL fit for a log or a message: a password in its user part
// (postgresql://user:secret@host) or in a password= parameter is replaced by
// "***".
std::string maskedDatabaseUrl(std::string_view url);

}  // namespace praxilune::server

// The service's own record of every account's progress, in an SQLite file:
// each accepted upload (so that a repeated upload is recognised by its event
// id) and, per account, lesson and stage, the best and the latest stars.
// It also remembers the accounts of keys made on the key page, so that they
// keep working when the service is restarted on the same file.
//
// Accounts are account ids (see accountIdOfKey), never keys. Every value
// reaches SQL as a bound parameter. All members are thread-safe: one
// connection is shared under a mutex, which is ample for a development
// service.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "praxilune/base/clock.hpp"

struct sqlite3;

namespace praxilune::devservice {

// One finished stage as a client reports it. `completedAt` is ISO 8601 UTC
// with milliseconds ("2026-01-01T08:30:00.000Z"), so that texts compare in
// time order.
struct ProgressEvent {
    std::string eventId;
    std::string level;
    std::string sublevel;
    int stage = 1;  // 1 copy, 2 dictation, 3 cloze
    int stars = 0;
    int bestStars = 0;
    std::string completedAt;
};

enum class RecordOutcome {
    Recorded,   // a new event: the stage's stars were updated
    Duplicate,  // the same event again (same id and content): nothing changed
    Conflict,   // the id was already used by this account for a different result
};

struct StageStars {
    int best = 0;
    int latest = 0;
};

// Stars of one account, by (level, sublevel, stage number).
using AccountStars = std::map<std::tuple<std::string, std::string, int>, StageStars>;

// Where the learning API (learning_api.hpp) keeps each account's progress. `account` is whatever
// the authenticator returned for the request's key.
class ProgressBackend {
  public:
    virtual ~ProgressBackend() = default;
    // Records one upload atomically with its effect on the stage's stars;
    // throws std::runtime_error on a storage failure (answered 500).
    virtual RecordOutcome record(std::string_view account, const ProgressEvent& event) = 0;
    virtual AccountStars starsOf(std::string_view account) const = 0;
    // Called when the account uploaded or pulled its progress (a sync).
    virtual void synced(std::string_view /*account*/) {}
};

class ProgressStore : public ProgressBackend {
  public:
    // Opens or creates the file and its tables. Throws std::runtime_error
    // with SQLite's text when the file cannot be opened or prepared.
    ProgressStore(const std::filesystem::path& file, const Clock& clock);
    ~ProgressStore();
    ProgressStore(const ProgressStore&) = delete;
    ProgressStore& operator=(const ProgressStore&) = delete;

    // Records an event of `account` atomically with its effect on the stage:
    // best = the largest of the stored best, `stars` and `bestStars`; latest =
    // `stars` unless the stage already holds a result completed later (an old
    // result that arrives late, after a retry, does not hide a newer one).
    // Throws std::runtime_error on a database failure.
    RecordOutcome record(std::string_view account, const ProgressEvent& event) override;

    AccountStars starsOf(std::string_view account) const override;

    // Accounts of keys made on the key page.
    void addGeneratedAccount(std::string_view account);
    std::vector<std::string> generatedAccounts() const;

    // Forgets every account's events and stars (the control endpoint's reset
    // of progress); generated accounts stay.
    void clearProgress();

  private:
    const Clock& clock_;
    mutable std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace praxilune::devservice

// The SQLite storage: migrations bring a database of any older schema up in
// place with its data; a newer or foreign file is refused with one line;
// progress is per account and idempotent by event id.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "praxilune/server/storage.hpp"
#include "test_support.hpp"

namespace praxilune::server {
namespace {

using testing::TempDir;

ProgressEvent event(std::string id, int stage, int stars, std::string completedAt) {
    return ProgressEvent{std::move(id),         "beginner", "1-1", stage, stars, stars,
                         std::move(completedAt)};
}

void setUserVersion(const std::filesystem::path& file, int version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const auto sql = "PRAGMA user_version = " + std::to_string(version);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(SqliteStorage, ADatabaseOfEveryOlderVersionIsUpgradedInPlaceKeepingItsData) {
    ASSERT_GE(latestSchemaVersion(), 3);
    for (int from = 1; from < latestSchemaVersion(); ++from) {
        SCOPED_TRACE("from version " + std::to_string(from));
        TempDir dir;
        const auto file = dir.path() / "server.db";
        std::int64_t id = 0;
        {
            auto old = openSqliteStorage(file, from);
            ASSERT_EQ(old->schemaVersion(), from);
            id = *old->createAccount("lily", "hash", false, 1000);
            ASSERT_EQ(old->recordProgress(id,
                                          event("00000000-0000-0000-0000-000000000001", 2, 2,
                                                "2026-03-01T10:00:00.000Z"),
                                          2000),
                      RecordOutcome::Recorded);
        }
        auto storage = openSqliteStorage(file);
        EXPECT_EQ(storage->schemaVersion(), latestSchemaVersion());
        const auto account = storage->accountByName("lily");
        ASSERT_TRUE(account);
        EXPECT_EQ(account->id, id);
        EXPECT_FALSE(account->lastSyncAt);
        const auto stars = storage->starsOf(id);
        ASSERT_EQ(stars.size(), 1u);
        EXPECT_EQ(stars.at({"beginner", "1-1", 2}).best, 2);
        // The newer tables and columns work on the upgraded file.
        const auto key = storage->addKey(id, "laptop", "lookup000001", "digest", 3000);
        storage->markSync(key, id, 4000);
        EXPECT_EQ(storage->accountById(id)->lastSyncAt, 4000);
        storage->addSession("token", id, "csrf", 3000, 9000);
        EXPECT_EQ(storage->sessionOf("token", 5000)->accountId, id);
        storage->setClassName(id, "三年二班");
        EXPECT_EQ(storage->allAccounts().at(0).className, "三年二班");
        // Disabling ends the account's sessions.
        EXPECT_TRUE(storage->setDisabled(id, true));
        EXPECT_FALSE(storage->sessionOf("token", 5000));
        EXPECT_TRUE(storage->accountById(id)->disabled);
        EXPECT_FALSE(storage->setDisabled(id + 100, true));
        // A second start finds nothing left to do.
        storage.reset();
        EXPECT_EQ(openSqliteStorage(file)->schemaVersion(), latestSchemaVersion());
    }
}

TEST(SqliteStorage, AFileItCannotUseIsRefusedWithOneLineNamingIt) {
    TempDir dir;
    const auto newer = dir.path() / "newer.db";
    openSqliteStorage(newer).reset();
    setUserVersion(newer, latestSchemaVersion() + 1);
    const auto notDatabase = dir.path() / "notes.db";
    {
        std::ofstream out(notDatabase);
        out << "these are not the pages of a database, just some text long enough to tell\n";
    }
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {newer, "is newer than this server knows"},
        {notDatabase, "not a database"},
        {dir.path() / "missing" / "folder" / "server.db", "cannot open the database"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file.string());
        try {
            openSqliteStorage(file);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(file.string()), std::string::npos) << what;
            EXPECT_NE(what.find(reason), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

TEST(SqliteStorage, ProgressBelongsToItsAccountAndAnEventIdCountsOncePerAccount) {
    TempDir dir;
    auto storage = openSqliteStorage(dir.path() / "server.db");
    const auto lily = *storage->createAccount("lily", "h", false, 1);
    const auto tom = *storage->createAccount("tom", "h", false, 1);
    EXPECT_FALSE(storage->createAccount("lily", "h2", false, 2));
    const std::string id = "00000000-0000-0000-0000-0000000000aa";
    struct Case {
        std::int64_t account;
        ProgressEvent event;
        RecordOutcome outcome;
    };
    const std::vector<Case> cases = {
        {lily, event(id, 3, 2, "2026-03-01T10:00:00.000Z"), RecordOutcome::Recorded},
        {lily, event(id, 3, 2, "2026-03-01T10:00:00.000Z"), RecordOutcome::Duplicate},
        {lily, event(id, 3, 3, "2026-03-01T10:00:00.000Z"), RecordOutcome::Conflict},
        // The same id is another event for another account.
        {tom, event(id, 3, 1, "2026-03-01T11:00:00.000Z"), RecordOutcome::Recorded},
        // An older result arriving late keeps the newer latest.
        {lily, event("00000000-0000-0000-0000-0000000000ab", 3, 0, "2026-02-01T10:00:00.000Z"),
         RecordOutcome::Recorded},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(storage->recordProgress(cases[i].account, cases[i].event, 10), cases[i].outcome);
    }
    const auto lilyStars = storage->starsOf(lily).at({"beginner", "1-1", 3});
    EXPECT_EQ(lilyStars.best, 2);
    EXPECT_EQ(lilyStars.latest, 2);
    const auto tomStars = storage->starsOf(tom).at({"beginner", "1-1", 3});
    EXPECT_EQ(tomStars.best, 1);
}

TEST(SqliteStorage, AKeyIsRevokedOnlyByItsOwnAccountAndThenNoLongerFound) {
    TempDir dir;
    auto storage = openSqliteStorage(dir.path() / "server.db");
    const auto lily = *storage->createAccount("lily", "h", false, 1);
    const auto tom = *storage->createAccount("tom", "h", false, 1);
    const auto key = storage->addKey(lily, "home", "AAAAAAAAAAAA", "d", 5);
    EXPECT_FALSE(storage->revokeKey(tom, key, 6));
    ASSERT_TRUE(storage->keyByLookup("AAAAAAAAAAAA"));
    EXPECT_TRUE(storage->revokeKey(lily, key, 7));
    EXPECT_FALSE(storage->keyByLookup("AAAAAAAAAAAA"));
    EXPECT_TRUE(storage->keysOf(lily).empty());
    EXPECT_FALSE(storage->revokeKey(lily, key, 8));
}

}  // namespace
}  // namespace praxilune::server

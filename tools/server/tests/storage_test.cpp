// The storage behind the Storage interface, on each backend (an SQLite file
// and a PostgreSQL database of a cluster the test starts): migrations bring
// a database of any older schema up in place with its data; progress is per
// account and idempotent by event id, also between two instances sharing
// one database; keys are revoked only by their own account; disabling an
// account ends its sessions.
#include "praxilune/server/storage.hpp"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <thread>

#include "postgres_cluster.hpp"
#include "test_support.hpp"

namespace praxilune::server {
namespace {

using testing::PostgresCluster;
using testing::TempDir;

// Builds an event in "beginner", level "1-1", at `stage`; `stars` fills both star fields of the
// event.
ProgressEvent event(std::string id, int stage, int stars, std::string completedAt) {
    return ProgressEvent{std::move(id),         "beginner", "1-1", stage, stars, stars,
                         std::move(completedAt)};
}

// Runs each test once per backend name. For "postgresql" it uses the shared cluster, or skips when
// none can start; for "sqlite" the files live in dir_ and are numbered by made_.
class StorageOn : public ::testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        if (GetParam() == "postgresql") {
            std::string whyNot;
            cluster_ = PostgresCluster::shared(whyNot);
            if (!cluster_) {
                GTEST_SKIP() << "PostgreSQL tests skipped: " << whyNot;
            }
        }
        // Called here so the first open() of a test finds an empty database: made_ becomes 1, so
        // SQLite opens server1.db.
        renew();
    }
    // Moves on to a new, empty database.
    void renew() {
        // For SQLite the counter alone picks the next file. Calling open() again without renew()
        // reaches the same file or URL, and the two-instance test relies on that.
        ++made_;
        if (cluster_) {
            url_ = cluster_->freshDatabase();
        }
    }
    // `version` lets a test build a database at an older schema, then reopen it at the latest so
    // that it is upgraded.
    std::unique_ptr<Storage> open(int version = latestSchemaVersion()) {
        if (cluster_) {
            return openPostgresStorage(url_, version);
        }
        return openSqliteStorage(dir_.path() / ("server" + std::to_string(made_) + ".db"), version);
    }

    TempDir dir_;
    PostgresCluster* cluster_ = nullptr;
    std::string url_;
    int made_ = 0;
};

// The name generator ends each test's name with its backend, for example
// "Backends/StorageOn.X/sqlite".
INSTANTIATE_TEST_SUITE_P(Backends, StorageOn, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

TEST_P(StorageOn, ADatabaseOfEveryOlderVersionIsUpgradedInPlaceKeepingItsData) {
    // The loop below must cover at least versions 1 to 3, and both backends must share one latest
    // number for a single loop to serve both.
    ASSERT_GE(latestSchemaVersion(), 4);
    ASSERT_EQ(latestPostgresSchemaVersion(), latestSchemaVersion());
    // Each older version gets its own fresh database, written at that version and then opened at
    // the latest.
    for (int from = 1; from < latestSchemaVersion(); ++from) {
        SCOPED_TRACE("from version " + std::to_string(from));
        renew();
        std::int64_t id = 0;
        {
            // Scoped so that the old storage is closed before the upgrade opens the same database.
            auto old = open(from);
            ASSERT_EQ(old->schemaVersion(), from);
            // The account is made with name "lily", hash "hash", the flag false and time 1000; its
            // id is kept to check that the upgrade does not renumber it.
            id = *old->createAccount("lily", "hash", false, 1000);
            ASSERT_EQ(old->recordProgress(id,
                                          event("00000000-0000-0000-0000-000000000001", 2, 2,
                                                "2026-03-01T10:00:00.000Z"),
                                          2000),
                      RecordOutcome::Recorded);
        }
        // Opening at the latest runs every migration from `from` onward.
        auto storage = open();
        EXPECT_EQ(storage->schemaVersion(), latestSchemaVersion());
        const auto account = storage->accountByName("lily");
        ASSERT_TRUE(account);
        EXPECT_EQ(account->id, id);
        // Fields from later schemas come up empty on migrated rows: no last sync, and an empty
        // class name.
        EXPECT_FALSE(account->lastSyncAt);
        EXPECT_EQ(account->className, "");
        const auto stars = storage->starsOf(id);
        ASSERT_EQ(stars.size(), 1u);
        // Stars are keyed by pack, level and stage; the event recorded before the upgrade had
        // stage 2 and 2 stars.
        EXPECT_EQ(stars.at({"beginner", "1-1", 2}).best, 2);
        // The newer tables and columns work on the upgraded database.
        const auto key = storage->addKey(id, "laptop", "lookup000001", "digest", 3000);
        storage->markSync(key, id, 4000);
        EXPECT_EQ(storage->accountById(id)->lastSyncAt, 4000);
        storage->addSession("token", id, "csrf", 3000, 9000);
        EXPECT_EQ(storage->sessionOf("token", 5000)->accountId, id);
        // A non-ASCII class name must come back unchanged.
        storage->setClassName(id, "三年二班");
        EXPECT_EQ(storage->allAccounts().at(0).className, "三年二班");
        // Disabling ends the account's sessions.
        EXPECT_TRUE(storage->setDisabled(id, true));
        EXPECT_FALSE(storage->sessionOf("token", 5000));
        EXPECT_TRUE(storage->accountById(id)->disabled);
        // An id with no account gives false rather than an error.
        EXPECT_FALSE(storage->setDisabled(id + 100, true));
        // A second start finds nothing left to do.
        storage.reset();
        // A database already at the latest opens at that version again.
        EXPECT_EQ(open()->schemaVersion(), latestSchemaVersion());
    }
}

TEST_P(StorageOn, ProgressBelongsToItsAccountAndAnEventIdCountsOncePerAccount) {
    auto storage = open();
    const auto lily = *storage->createAccount("lily", "h", false, 1);
    const auto tom = *storage->createAccount("tom", "h", false, 1);
    // A second account with a taken name is refused, whatever its hash.
    EXPECT_FALSE(storage->createAccount("lily", "h2", false, 2));
    const std::string id = "00000000-0000-0000-0000-0000000000aa";
    struct Case {
        std::int64_t account;
        ProgressEvent event;
        RecordOutcome outcome;
    };
    // The cases run in order, and each outcome depends on the earlier ones: first Recorded; the
    // same payload again is Duplicate; the same id with 3 stars is Conflict; the same id for tom
    // is Recorded; a new id for lily is Recorded.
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
    // Lily's best stays 2 because the conflicting 3 was not stored. Latest stays 2 because the
    // 0-star event finished a month earlier.
    const auto lilyStars = storage->starsOf(lily).at({"beginner", "1-1", 3});
    EXPECT_EQ(lilyStars.best, 2);
    EXPECT_EQ(lilyStars.latest, 2);
    const auto tomStars = storage->starsOf(tom).at({"beginner", "1-1", 3});
    EXPECT_EQ(tomStars.best, 1);
}

TEST_P(StorageOn, AKeyIsRevokedOnlyByItsOwnAccountAndThenNoLongerFound) {
    auto storage = open();
    const auto lily = *storage->createAccount("lily", "h", false, 1);
    const auto tom = *storage->createAccount("tom", "h", false, 1);
    const auto key = storage->addKey(lily, "home", "AAAAAAAAAAAA", "d", 5);
    // Tom cannot revoke lily's key, and the next line shows it is still found.
    EXPECT_FALSE(storage->revokeKey(tom, key, 6));
    ASSERT_TRUE(storage->keyByLookup("AAAAAAAAAAAA"));
    EXPECT_TRUE(storage->revokeKey(lily, key, 7));
    EXPECT_FALSE(storage->keyByLookup("AAAAAAAAAAAA"));
    EXPECT_TRUE(storage->keysOf(lily).empty());
    // A key already revoked cannot be revoked a second time.
    EXPECT_FALSE(storage->revokeKey(lily, key, 8));
    // A lookup is unique: a second key with it is refused, not stored.
    EXPECT_THROW(storage->addKey(tom, "again", "AAAAAAAAAAAA", "d", 9), std::runtime_error);
}

// Two servers on one database: what one writes, the other reads at once
// (sessions, failed sign-ins, progress), and one event id uploaded to both
// at the same moment is recorded once.
TEST_P(StorageOn, TwoInstancesOnOneDatabaseShareSessionsThrottlingAndProgressExactlyOnce) {
    // Without renew() both opens reach the same SQLite file or PostgreSQL database.
    auto first = open();
    auto second = open();
    const auto lily = *first->createAccount("lily", "h", false, 1);
    first->addSession("digest", lily, "csrf", 10, 1000);
    EXPECT_EQ(second->sessionOf("digest", 20)->accountId, lily);
    for (int i = 0; i < 3; ++i) {
        first->addSignInFailure(FailureScope::Address, "192.0.2.7", 100 + i);
    }
    // The failures were at times 100, 101 and 102. Since 0 counts all three; since 102 counts one,
    // so the bound includes its own time.
    EXPECT_EQ(second->signInFailuresSince(FailureScope::Address, "192.0.2.7", 0), 3);
    EXPECT_EQ(second->signInFailuresSince(FailureScope::Address, "192.0.2.7", 102), 1);
    // Disabling through the second instance must end the session that the first instance reads.
    EXPECT_TRUE(second->setDisabled(lily, true));
    EXPECT_FALSE(first->sessionOf("digest", 20));
    EXPECT_TRUE(first->accountById(lily)->disabled);

    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        // Each round has a new 36-character id, ending in 110 through 129.
        const auto id = "00000000-0000-0000-0000-0000000001" + std::to_string(10 + round);
        RecordOutcome a{};
        RecordOutcome b{};
        // Both instances record the same event at the same moment, each on its own thread.
        std::thread one([&] {
            a = first->recordProgress(lily, event(id, 1, 2, "2026-03-01T10:00:00.000Z"), 5);
        });
        std::thread two([&] {
            b = second->recordProgress(lily, event(id, 1, 2, "2026-03-01T10:00:00.000Z"), 5);
        });
        one.join();
        two.join();
        // Summing the bools counts results: exactly one must be Recorded and one Duplicate, never
        // two recordings and never a Conflict.
        EXPECT_EQ((a == RecordOutcome::Recorded) + (b == RecordOutcome::Recorded), 1);
        EXPECT_EQ((a == RecordOutcome::Duplicate) + (b == RecordOutcome::Duplicate), 1);
    }
    // All 20 rounds were stage 1 with 2 stars, so the best is 2.
    EXPECT_EQ(first->starsOf(lily).at({"beginner", "1-1", 1}).best, 2);
}

// PostgreSQL's own refusals: one line, never the password of the URL.
TEST(PostgresStorage, ADatabaseItCannotUseIsOneLineWithThePasswordMasked) {
    std::string whyNot;
    auto* cluster = PostgresCluster::shared(whyNot);
    if (!cluster) {
        GTEST_SKIP() << "PostgreSQL tests skipped: " << whyNot;
    }
    const auto newer = cluster->freshDatabase();
    // Creates the database at the latest schema and closes it; the block below then raises its
    // version row by one directly.
    openPostgresStorage(newer).reset();
    {
        PGconn* c = PQconnectdb(newer.c_str());
        PQclear(PQexec(c, "UPDATE praxilune_schema SET version = version + 1"));
        PQfinish(c);
    }
    const auto missing = cluster->url("absent");
    // Puts a password into the missing database's URL after the user name, keeping the rest of the
    // cluster's URL.
    const auto withPassword = "postgresql://praxilune:s3cr3t-pw@" +
                              missing.substr(std::string("postgresql://praxilune@").size());
    struct Case {
        std::string url;
        std::string reason;
    };
    // Three cases: a schema one too new; a password in the URL's user part, which must show as
    // "***"; and a password in the query with a socket folder that does not exist, where only the
    // general phrase is checked.
    const std::vector<Case> cases = {
        {newer, "is newer than this server knows"},
        {withPassword, "cannot connect to the database postgresql://praxilune:***@/absent"},
        {"postgresql://praxilune@/x?host=%2Fnonexistent-folder&password=s3cr3t-pw",
         "cannot connect to the database"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            openPostgresStorage(c.url);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.reason), std::string::npos) << what;
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
            // No message may contain the password, wherever the URL carried it.
            EXPECT_EQ(what.find("s3cr3t"), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace praxilune::server

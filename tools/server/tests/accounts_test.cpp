// Accounts over a real SQLite file with a virtual clock: what a name and a
// password must be, sign-in throttling per name and per address, and keys
// that are stored only as digests and found only whole.
#include "praxilune/server/accounts.hpp"

#include <gtest/gtest.h>

#include "praxilune/server/secrets.hpp"
#include "test_support.hpp"

namespace praxilune::server {
namespace {

using testing::TempDir;

// Each test gets a fresh database in its own temporary directory and a virtual clock set to a
// fixed millisecond value. Throttle windows therefore move only through clock.advance, never with
// wall time. The "px_ak_" prefix given to Accounts is the one the key test checks for.
class AccountsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        initialiseSecrets();
        clock.set(1'800'000'000'000);
        storage = openSqliteStorage(dir.path() / "server.db");
        accounts = std::make_unique<Accounts>(*storage, clock, "px_ak_");
    }

    TempDir dir;
    VirtualClock clock;
    std::unique_ptr<Storage> storage;
    std::unique_ptr<Accounts> accounts;
};

// All cases run in order against one database, so the second "lily" finds the first already taken.
// The boundaries are 8 and 128 characters accepted, 7 and 129 refused. Names of 2 or 33
// characters, non-ASCII names and names with a quote are refused.
TEST_F(AccountsTest, SignUpTakesValidNamesAndPasswordsOnceAndKeepsOnlyAnArgon2idHash) {
    struct Case {
        std::string name;
        std::string password;
        SignUpResult result;
    };
    const std::vector<Case> cases = {
        {"lily", "correct horse", SignUpResult::Created},
        {"lily", "another password", SignUpResult::NameTaken},
        {"Lily.Wang-2", "12345678", SignUpResult::Created},
        {"li", "12345678", SignUpResult::BadName},
        {std::string(33, 'a'), "12345678", SignUpResult::BadName},
        {"李雷", "12345678", SignUpResult::BadName},
        {"lily'--", "12345678", SignUpResult::BadName},
        {"tom", "1234567", SignUpResult::BadPassword},
        {"tom", std::string(129, 'x'), SignUpResult::BadPassword},
        {"tom", std::string(128, 'x'), SignUpResult::Created},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + " / " + std::to_string(c.password.size()));
        EXPECT_EQ(accounts->signUp(c.name, c.password, false), c.result);
    }
    const auto lily = storage->accountByName("lily");
    ASSERT_TRUE(lily);
    // Beyond the stored hash, the raw bytes of the database file are also searched for the
    // plaintext password.
    EXPECT_EQ(lily->passwordHash.rfind("$argon2id$", 0), 0u) << lily->passwordHash;
    EXPECT_EQ(lily->passwordHash.find("correct horse"), std::string::npos);
    EXPECT_EQ(testing::readBytes(dir.path() / "server.db").find("correct horse"),
              std::string::npos);
}

TEST_F(AccountsTest, SignInIsThrottledPerNameAndPerAddressForTheWindow) {
    ASSERT_EQ(accounts->signUp("lily", "correct horse", false), SignUpResult::Created);
    ASSERT_EQ(accounts->signUp("tom", "battery staple", false), SignUpResult::Created);

    EXPECT_EQ(accounts->signIn("lily", "correct horse", "10.0.0.1").result, SignInResult::SignedIn);
    // Each wrong attempt comes from a different address, so only lily's per-name count reaches its
    // limit.
    for (int i = 0; i < kMaxFailuresPerAccount; ++i) {
        EXPECT_EQ(accounts->signIn("lily", "wrong", "10.0.0." + std::to_string(i + 2)).result,
                  SignInResult::Wrong);
    }
    // The right password is refused too while the name is throttled, from
    // any address; another name is not.
    EXPECT_EQ(accounts->signIn("lily", "correct horse", "10.0.0.99").result,
              SignInResult::Throttled);
    EXPECT_EQ(accounts->signIn("tom", "battery staple", "10.0.0.2").result, SignInResult::SignedIn);
    // The test expects a full window of elapsed time to lift the name's throttle.
    clock.advance(kThrottleWindowMs);
    EXPECT_EQ(accounts->signIn("lily", "correct horse", "10.0.0.99").result,
              SignInResult::SignedIn);

    // One address guessing many names is stopped as a whole.
    for (int i = 0; i < kMaxFailuresPerAddress; ++i) {
        // Every guess uses a new name, so each per-name count stays at one while the one address
        // reaches its limit.
        EXPECT_EQ(accounts->signIn("guess" + std::to_string(i), "wrong", "192.0.2.7").result,
                  SignInResult::Wrong);
    }
    // Correct credentials are refused from the throttled address, while the same account signs in
    // from a neighbouring address.
    EXPECT_EQ(accounts->signIn("tom", "battery staple", "192.0.2.7").result,
              SignInResult::Throttled);
    EXPECT_EQ(accounts->signIn("tom", "battery staple", "192.0.2.8").result,
              SignInResult::SignedIn);
}

TEST_F(AccountsTest, SignUpIsThrottledPerAddressWhetherAttemptsMakeAnAccountOrNot) {
    // Every kind of attempt counts: a taken name tells that it exists.
    const std::vector<std::pair<std::string, SignUpResult>> attempts = {
        {"lily", SignUpResult::Created}, {"lily", SignUpResult::NameTaken},
        {"li", SignUpResult::BadName},   {"tom", SignUpResult::Created},
        {"ann", SignUpResult::Created},  {"bob", SignUpResult::Created},
        {"cat", SignUpResult::Created},  {"dan", SignUpResult::Created},
        {"eve", SignUpResult::Created},  {"fay", SignUpResult::Created},
    };
    // The list must hold exactly the per-address limit for the eleventh attempt below to be the
    // first one refused. The attempts are one second apart, spanning 9000 ms.
    ASSERT_EQ(attempts.size(), static_cast<std::size_t>(kMaxSignUpsPerAddress));
    for (const auto& [name, result] : attempts) {
        SCOPED_TRACE(name);
        EXPECT_EQ(accounts->signUpFrom(name, "correct horse", "192.0.2.7"), result);
        clock.advance(1000);
    }
    // The refused attempt creates nothing and, as the later check shows, is not counted against
    // the address.
    EXPECT_EQ(accounts->signUpFrom("gus", "correct horse", "192.0.2.7"), SignUpResult::Throttled);
    EXPECT_FALSE(storage->accountByName("gus"));
    // Another address is not held back, nor an administrator's accounts.
    EXPECT_EQ(accounts->signUpFrom("gus", "correct horse", "192.0.2.8"), SignUpResult::Created);
    // signUp takes no address and is not subject to the per-address limit.
    EXPECT_EQ(accounts->signUp("hal", "correct horse", false), SignUpResult::Created);
    // The first attempt leaves the window: one more may come, and only one
    // (throttled attempts were not counted).
    clock.advance(kThrottleWindowMs - 10 * 1000);
    // The clock now stands a full window after the first attempt, so exactly one slot is free
    // again.
    EXPECT_EQ(accounts->signUpFrom("ivy", "correct horse", "192.0.2.7"), SignUpResult::Created);
    EXPECT_EQ(accounts->signUpFrom("jon", "correct horse", "192.0.2.7"), SignUpResult::Throttled);
}

TEST_F(AccountsTest, AKeyIsStoredAsADigestAndOnlyTheWholeKeyOfAnAccountInUseOpensIt) {
    ASSERT_EQ(accounts->signUp("lily", "correct horse", false), SignUpResult::Created);
    const auto id = storage->accountByName("lily")->id;
    const auto key = accounts->createKey(id, "家里的电脑");
    // The test fixes the key's total length and its prefix.
    ASSERT_EQ(key.size(), 49u);
    EXPECT_EQ(key.rfind("px_ak_", 0), 0u);
    const auto owner = accounts->ownerOfKey(key);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->accountId, id);

    auto lastChanged = key;
    // Replacing the last character with whichever of 'A' or 'B' it is not guarantees that it
    // differs from the original.
    lastChanged.back() = lastChanged.back() == 'A' ? 'B' : 'A';
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"last character changed", lastChanged},
        {"lookup part only", key.substr(0, 18)},
        {"other prefix", "xx_yy_" + key.substr(6)},
        {"empty", ""},
    };
    for (const auto& [what, candidate] : refused) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(accounts->ownerOfKey(candidate));
    }
    // The database holds neither the key nor its secret part.
    const auto bytes = testing::readBytes(dir.path() / "server.db");
    // Only the prefix may appear in the file; the stored digest is sha256Hex of the whole key,
    // prefix included.
    EXPECT_EQ(bytes.find(key.substr(6)), std::string::npos);
    EXPECT_EQ(storage->keysOf(id).at(0).digest, sha256Hex(key));

    // After revocation, keyByLookup's revoked_at filter no longer finds the key, so ownerOfKey
    // refuses it.
    ASSERT_TRUE(storage->revokeKey(id, owner->keyId, clock.nowMs()));
    EXPECT_FALSE(accounts->ownerOfKey(key));
}

}  // namespace
}  // namespace praxilune::server

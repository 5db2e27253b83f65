// Accounts, sign-in and API keys as rules over Storage, apart from HTTP:
// what a valid name and password are, when sign-in is throttled, how a key
// is made and recognised. The clock is injected, so throttling windows are
// tested without waiting.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "praxilune/base/clock.hpp"
#include "praxilune/server/storage.hpp"

namespace praxilune::server {

// A user name: 3 to 32 characters from the ASCII letters, the digits, "_",
// "-" and "."; compared exactly (case matters).
bool isValidUserName(std::string_view name);
// A password: 8 to 128 bytes.
inline constexpr std::size_t kMinPasswordBytes = 8;
inline constexpr std::size_t kMaxPasswordBytes = 128;
bool isValidPassword(std::string_view password);
// A key's name on the key page: 1 to 64 bytes of UTF-8 text.
inline constexpr std::size_t kMaxKeyNameBytes = 64;

// Sign-in throttling: within the window, this many failures for one account
// name, or from one address, refuse further attempts (right or wrong) until
// the oldest failure leaves the window.
inline constexpr std::int64_t kThrottleWindowMs = 15 * 60 * 1000;
inline constexpr int kMaxFailuresPerAccount = 5;
inline constexpr int kMaxFailuresPerAddress = 20;

// Sign-up throttling: within the same window, this many sign-up attempts
// (made or not: a taken name tells that it exists) from one address refuse
// further ones until the oldest leaves the window. Each attempt costs an
// Argon2id hash, and accounts are not to be made in bulk by strangers.
inline constexpr int kMaxSignUpsPerAddress = 10;

// How long a sign-in session lasts.
inline constexpr std::int64_t kSessionLifetimeMs = std::int64_t{14} * 24 * 60 * 60 * 1000;

enum class SignUpResult { Created, BadName, BadPassword, NameTaken, Throttled };
enum class SignInResult { SignedIn, Wrong, Throttled, Disabled };

struct SignIn {
    SignInResult result = SignInResult::Wrong;
    std::int64_t accountId = 0;
};

struct KeyOwner {
    std::int64_t accountId = 0;
    std::int64_t keyId = 0;
};

class Accounts {
  public:
    Accounts(Storage& storage, const Clock& clock, std::string keyPrefix);

    SignUpResult signUp(std::string_view name, std::string_view password, bool admin,
                        std::int64_t* accountId = nullptr);
    // A learner's own sign-up from `address`: throttled first (a throttled
    // attempt is not counted and costs no hashing), then counted, then as
    // signUp.
    SignUpResult signUpFrom(std::string_view name, std::string_view password,
                            std::string_view address, std::int64_t* accountId = nullptr);

    // Checks throttling first (a throttled attempt costs no hashing and is not
    // counted), then the password; a wrong one counts against the name and
    // the address, a right one clears the name's failures.
    SignIn signIn(std::string_view name, std::string_view password, std::string_view address);

    // A new key for the account, named `name` (trimmed by the caller). The key
    // itself is returned once and only its lookup and digest are stored.
    std::string createKey(std::int64_t accountId, std::string_view name);

    // The owner of a key of the valid form, when it exists, is not revoked and
    // its account is not disabled. The digest is compared in constant time.
    std::optional<KeyOwner> ownerOfKey(std::string_view key) const;

  private:
    Storage& storage_;
    const Clock& clock_;
    std::string keyPrefix_;
    // A hash to verify against when the name is unknown, so that an unknown
    // name costs as much as a wrong password and cannot be told apart by time.
    std::string decoyHash_;
};

}  // namespace praxilune::server

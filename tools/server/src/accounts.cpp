/*
 * Checks user names and passwords, creates accounts, signs people in with throttling by name and
 * by address, and issues and resolves API keys, all through the Storage and Clock it is given.
 * Failed sign-ins and every sign-up attempt are recorded as failures in storage and counted over a
 * sliding window before any password work is done. A key is stored as a lookup part plus a digest,
 * so resolving one takes a format check, a lookup and a constant-time digest comparison.
 */
#include "praxilune/server/accounts.hpp"

#include "praxilune/devservice/api_keys.hpp"
#include "praxilune/server/secrets.hpp"

namespace praxilune::server {

bool isValidUserName(std::string_view name) {
    if (name.size() < 3 || name.size() > 32) {
        return false;
    }
    // Only ASCII letters, digits, '_', '-' and '.' pass; any byte of a multibyte UTF-8 character
    // fails.
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

bool isValidPassword(std::string_view password) {
    return password.size() >= kMinPasswordBytes && password.size() <= kMaxPasswordBytes;
}

Accounts::Accounts(Storage& storage, const Clock& clock, std::string keyPrefix)
    : storage_(storage),
      clock_(clock),
      keyPrefix_(std::move(keyPrefix)),
      decoyHash_(hashPassword(randomToken(16))) {}

SignUpResult Accounts::signUp(std::string_view name, std::string_view password, bool admin,
                              std::int64_t* accountId) {
    if (!isValidUserName(name)) {
        return SignUpResult::BadName;
    }
    if (!isValidPassword(password)) {
        return SignUpResult::BadPassword;
    }
    // createAccount giving back no id is read as the name being in use.
    const auto id = storage_.createAccount(name, hashPassword(password), admin, clock_.nowMs());
    if (!id) {
        return SignUpResult::NameTaken;
    }
    if (accountId != nullptr) {
        *accountId = *id;
    }
    return SignUpResult::Created;
}

SignUpResult Accounts::signUpFrom(std::string_view name, std::string_view password,
                                  std::string_view address, std::int64_t* accountId) {
    const auto now = clock_.nowMs();
    // Every attempt from the address is counted, even one that then fails validation or succeeds,
    // so this caps attempts per window, not accounts made. With a window of 1000 ms and now at
    // 5000, entries from 4001 on count.
    if (storage_.signInFailuresSince(FailureScope::SignUpAddress, address,
                                     now - kThrottleWindowMs + 1) >= kMaxSignUpsPerAddress) {
        return SignUpResult::Throttled;
    }
    storage_.addSignInFailure(FailureScope::SignUpAddress, address, now);
    return signUp(name, password, false, accountId);
}

SignIn Accounts::signIn(std::string_view name, std::string_view password,
                        std::string_view address) {
    const auto now = clock_.nowMs();
    const auto since = now - kThrottleWindowMs + 1;
    // A name too long to be one is still counted, under its first characters.
    const auto subject = name.substr(0, 64);
    if (storage_.signInFailuresSince(FailureScope::Account, subject, since) >=
            kMaxFailuresPerAccount ||
        storage_.signInFailuresSince(FailureScope::Address, address, since) >=
            kMaxFailuresPerAddress) {
        return {SignInResult::Throttled, 0};
    }
    // An invalid name never reaches storage; the comma expression still runs the decoy check, then
    // yields false.
    const auto account = isValidUserName(name) ? storage_.accountByName(name) : std::nullopt;
    const bool matches = account ? passwordMatches(account->passwordHash, password)
                                 : (passwordMatches(decoyHash_, password), false);
    if (!matches) {
        // An invalid name is counted too: guessing is guessing.
        storage_.addSignInFailure(FailureScope::Account, subject, now);
        storage_.addSignInFailure(FailureScope::Address, address, now);
        return {SignInResult::Wrong, 0};
    }
    // Disabled is only reported after a matching password, so a wrong guess cannot tell a disabled
    // account from any other.
    if (account->disabled) {
        return {SignInResult::Disabled, 0};
    }
    // Only the account's count is reset; the address keeps its failures. name equals subject here,
    // since a valid name is at most 32 characters.
    storage_.clearSignInFailures(FailureScope::Account, name);
    return {SignInResult::SignedIn, account->id};
}

std::string Accounts::createKey(std::int64_t accountId, std::string_view name) {
    auto made = generateApiKey(keyPrefix_);
    // A lookup is 72 random bits; should two ever meet, the UNIQUE index
    // refuses the second and a fresh key is drawn.
    for (int attempt = 0;; ++attempt) {
        try {
            storage_.addKey(accountId, name, made.lookup, made.digest, clock_.nowMs());
            return std::move(made.key);
        } catch (const DatabaseUnavailable&) {
            throw;
        } catch (const std::runtime_error&) {
            if (attempt >= 2) {
                throw;
            }
            made = generateApiKey(keyPrefix_);
        }
    }
}

std::optional<KeyOwner> Accounts::ownerOfKey(std::string_view key) const {
    // The format check comes before any storage access, so a malformed key costs no query.
    if (!devservice::isValidKeyFormat(key)) {
        return std::nullopt;
    }
    const auto record = storage_.keyByLookup(keyLookup(key));
    // The lookup only finds a candidate; the key is accepted only when the stored digest equals
    // its SHA-256 hex, compared in constant time.
    if (!record || !equalInConstantTime(record->digest, sha256Hex(key))) {
        return std::nullopt;
    }
    const auto account = storage_.accountById(record->accountId);
    if (!account || account->disabled) {
        return std::nullopt;
    }
    return KeyOwner{record->accountId, record->id};
}

}  // namespace praxilune::server

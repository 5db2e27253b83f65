// The server's secrets and how they are kept: passwords as Argon2id strings
// (libsodium), API keys and session tokens as SHA-256 digests, all compared in
// constant time. Nothing here ever logs or returns a secret it was given.
#pragma once

#include <string>
#include <string_view>

namespace praxilune::server {

// Sets libsodium up; call once before any other function here (main and the
// tests do). Throws std::runtime_error when the library cannot start.
void initialiseSecrets();

// libsodium's Argon2id string for `password` (interactive limits: 2 passes,
// 64 MiB). Throws std::runtime_error when memory runs out.
std::string hashPassword(std::string_view password);
// Whether `password` matches `hash` (false for a hash of another form).
bool passwordMatches(std::string_view hash, std::string_view password);

// `bytes` random bytes from the system, as base64url text without padding.
std::string randomToken(std::size_t bytes);

// A first-time password of `length` characters from lower-case letters and
// digits without the ones easily mistaken for each other (31 symbols, so 12
// characters hold 59 bits). It never starts with a character a spreadsheet
// would take for a formula, so the CSV that hands it out shows it as it is.
std::string randomPassword(std::size_t length);

// Lower-case hexadecimal SHA-256.
std::string sha256Hex(std::string_view text);

// Equality of two texts whose time depends only on their lengths.
bool equalInConstantTime(std::string_view a, std::string_view b);

// An API key: the app's form (prefix, then 43 characters of A-Z a-z 0-9 _ -).
// Its first kKeyLookupLength characters after the prefix find its row; the
// whole key's SHA-256 is what is stored and compared.
inline constexpr std::size_t kKeyLookupLength = 12;

struct NewApiKey {
    std::string key;     // shown once, never stored
    std::string lookup;  // stored, finds the row
    std::string digest;  // stored, compared
};

NewApiKey generateApiKey(std::string_view prefix);
// The lookup part of a key of the valid form.
std::string keyLookup(std::string_view key);

}  // namespace praxilune::server

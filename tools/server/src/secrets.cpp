/*
 * Wraps libsodium for the server's secrets: Argon2id password hashes and their checks, random
 * tokens, passwords for children, SHA-256 hex digests, comparison of secrets, and API key
 * generation. initialiseSecrets has to run before any other function here, since libsodium
 * requires sodium_init before its other calls. Hashing and verifying share one four-slot semaphore
 * through HashingSlot, so at most four Argon2id runs are in progress at once. An API key is its
 * prefix plus 43 random characters, and its lookup part and SHA-256 hex are both derived from that
 * whole key.
 */
#include "praxilune/server/secrets.hpp"

#include <sodium.h>

#include <semaphore>
#include <stdexcept>
#include <vector>

#include "praxilune/devservice/api_keys.hpp"

namespace praxilune::server {
namespace {

// Exactly 64 characters, URL-safe, so each key character carries 6 bits: 43 of them give 258
// random bits.
constexpr std::string_view kKeyAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::size_t kKeySecretLength = 43;

// Each Argon2id computation holds 64 MiB: at most this many at once, so a
// burst of sign-ins queues instead of taking the machine's memory.
std::counting_semaphore<> hashingSlots(4);

// Takes a slot for its lifetime and gives it back on destruction, including when the hashing call
// throws; copies are deleted so a slot is never released twice.
class HashingSlot {
  public:
    HashingSlot() { hashingSlots.acquire(); }
    ~HashingSlot() { hashingSlots.release(); }
    HashingSlot(const HashingSlot&) = delete;
    HashingSlot& operator=(const HashingSlot&) = delete;
};

}  // namespace

// sodium_init returns 1 when it was already initialised, which is not below zero, so calling this
// more than once is accepted.
void initialiseSecrets() {
    if (sodium_init() < 0) {
        throw std::runtime_error("libsodium cannot start");
    }
}

std::string hashPassword(std::string_view password) {
    std::string hash(crypto_pwhash_STRBYTES, '\0');
    // The slot is taken only after the output buffer exists, so a thread waiting for a slot has
    // already allocated just this small string.
    const HashingSlot slot;
    if (crypto_pwhash_str_alg(
            hash.data(), password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13) != 0) {
        throw std::runtime_error("out of memory hashing a password");
    }
    // libsodium writes a NUL-terminated string shorter than crypto_pwhash_STRBYTES; cutting at the
    // first NUL leaves only the encoded hash to store.
    hash.resize(hash.find('\0'));
    return hash;
}

bool passwordMatches(std::string_view hash, std::string_view password) {
    // libsodium wants a terminated string of at most crypto_pwhash_STRBYTES.
    if (hash.size() >= crypto_pwhash_STRBYTES) {
        // An over-long stored value is refused before a slot is taken, so it never makes a caller
        // wait.
        return false;
    }
    // The copy adds the terminator that a string_view does not guarantee.
    const std::string terminated(hash);
    const HashingSlot slot;
    return crypto_pwhash_str_verify(terminated.c_str(), password.data(), password.size()) == 0;
}

// For 32 bytes the URL-safe, unpadded encoding gives 43 characters; the encoded length libsodium
// reports includes a terminator, which the resize removes.
std::string randomToken(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    const auto variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    std::string text(sodium_base64_ENCODED_LEN(bytes, variant), '\0');
    sodium_bin2base64(text.data(), text.size(), raw.data(), raw.size(), variant);
    text.resize(text.find('\0'));
    // The raw bytes are wiped once encoded, so the copy in this vector does not outlive the call.
    sodium_memzero(raw.data(), raw.size());
    return text;
}

std::string randomPassword(std::size_t length) {
    // No 0/O, 1/l/I: read off a sheet of paper and typed by a child.
    constexpr std::string_view kAlphabet = "abcdefghjkmnpqrstuvwxyz23456789";
    std::string password;
    for (std::size_t i = 0; i < length; ++i) {
        // 31 letters and digits; randombytes_uniform picks each one without modulo bias, about
        // 4.95 bits per character.
        password.push_back(kAlphabet[randombytes_uniform(kAlphabet.size())]);
    }
    return password;
}

std::string sha256Hex(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    // 32 digest bytes become 64 hex characters plus the terminator sodium_bin2hex writes, which
    // pop_back then drops.
    std::string hex(crypto_hash_sha256_BYTES * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), digest, sizeof digest);
    hex.pop_back();
    return hex;
}

bool equalInConstantTime(std::string_view a, std::string_view b) {
    // Different lengths fail at once, so only the contents are compared in time independent of
    // where they differ.
    if (a.size() != b.size()) {
        return false;
    }
    // Two empty strings are equal without calling sodium_memcmp.
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

NewApiKey generateApiKey(std::string_view prefix) {
    // The prefix is checked first, so a bad prefix never yields a key.
    if (!devservice::isValidKeyPrefix(prefix)) {
        throw std::invalid_argument("invalid key prefix");
    }
    NewApiKey made;
    made.key = std::string(prefix);
    for (std::size_t i = 0; i < kKeySecretLength; ++i) {
        // The alphabet has 64 characters: uniform without any bias.
        made.key.push_back(kKeyAlphabet[randombytes_uniform(kKeyAlphabet.size())]);
    }
    // The lookup and digest are both taken from the full key, prefix included.
    made.lookup = keyLookup(made.key);
    made.digest = sha256Hex(made.key);
    return made;
}

std::string keyLookup(std::string_view key) {
    // Takes kKeyLookupLength characters after a span as long as the default prefix;
    // std::string_view::substr throws std::out_of_range if the key is shorter than that prefix,
    // and gives fewer characters if the key ends early.
    return std::string(key.substr(devservice::kDefaultKeyPrefix.size(), kKeyLookupLength));
}

}  // namespace praxilune::server

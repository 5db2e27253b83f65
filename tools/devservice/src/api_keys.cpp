/*
 * Checks, reads and makes API keys and turns a key into its account id. A key is a six-character
 * prefix (two lower-case letters, "_", two lower-case letters, "_") followed by 43 characters from
 * a 64-symbol alphabet, 49 characters in all. readKeysFile and generateKey both hold keys to that
 * form. accountIdOfKey gives the lower-case hex SHA-256 of the key text.
 */
#include "praxilune/devservice/api_keys.hpp"

#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <random>
#include <stdexcept>

namespace praxilune::devservice {
namespace {

constexpr std::size_t kPrefixLength = 6;
constexpr std::size_t kSecretLength = 43;
constexpr std::string_view kSecretAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";

bool isLowerAscii(char c) {
    return c >= 'a' && c <= 'z';
}

bool isSecretChar(char c) {
    return kSecretAlphabet.find(c) != std::string_view::npos;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

}  // namespace

bool isValidKeyPrefix(std::string_view prefix) {
    return prefix.size() == kPrefixLength && isLowerAscii(prefix[0]) && isLowerAscii(prefix[1]) &&
           prefix[2] == '_' && isLowerAscii(prefix[3]) && isLowerAscii(prefix[4]) &&
           prefix[5] == '_';
}

// The length is checked first, so the substr calls below never run past the end: a text of 48 or
// 50 characters fails at once.
bool isValidKeyFormat(std::string_view key) {
    if (key.size() != kPrefixLength + kSecretLength ||
        !isValidKeyPrefix(key.substr(0, kPrefixLength))) {
        return false;
    }
    for (char c : key.substr(kPrefixLength)) {
        if (!isSecretChar(c)) {
            return false;
        }
    }
    return true;
}

// A 32-byte SHA-256 digest becomes 64 hex characters, high nibble first: a byte 0xA7 gives "a"
// then "7".
std::string accountIdOfKey(std::string_view key) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(key.data(), key.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(static_cast<std::size_t>(length) * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
    }
    return hex;
}

std::vector<std::string> readKeysFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) {
        throw std::runtime_error(std::string(kKeyFileUnreadable) + " " + file.string());
    }
    std::vector<std::string> keys;
    std::string line;
    int number = 0;
    // `number` counts every line, including blank and "#" lines that are skipped, so the
    // "file:line" in the error points at the real line.
    while (std::getline(in, line)) {
        ++number;
        const auto text = trimmed(line);
        if (text.empty() || text.front() == '#') {
            continue;
        }
        if (!isValidKeyFormat(text)) {
            throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": line " +
                                     std::string(kKeyFileBadLine));
        }
        keys.emplace_back(text);
    }
    // getline stops on end of file and on a read error alike; only bad() tells the two apart.
    if (in.bad()) {
        throw std::runtime_error(std::string(kKeyFileUnreadable) + " " + file.string());
    }
    return keys;
}

std::string generateKey(std::string_view prefix) {
    if (!isValidKeyPrefix(prefix)) {
        throw std::invalid_argument("invalid key prefix");
    }
    // Each of the 43 characters is drawn uniformly from the 64-symbol alphabet through
    // std::random_device.
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, kSecretAlphabet.size() - 1);
    std::string key(prefix);
    for (std::size_t i = 0; i < kSecretLength; ++i) {
        key.push_back(kSecretAlphabet[pick(device)]);
    }
    return key;
}

}  // namespace praxilune::devservice

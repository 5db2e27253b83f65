// API keys as the development service sees them: their form, the key file
// that lists the accepted ones, the account a key stands for, and fresh keys
// for the key page.
//
// A key is never kept, written or printed by the service in its usable form:
// it is reduced at once to its account id (a SHA-256 digest), which is what
// the progress file stores and what requests are checked against.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace praxilune::devservice {

// Prefix of the keys the key page creates unless the command line names
// another one. Configured keys may carry any prefix of the right form.
inline constexpr std::string_view kDefaultKeyPrefix = "px_ak_";

// Failure texts of `readKeysFile`; the message adds the file and line number.
inline constexpr std::string_view kKeyFileUnreadable = "cannot read the key file";
inline constexpr std::string_view kKeyFileBadLine = "is not an API key of the service's form";

// Whether `prefix` has the form of a key prefix: two lower-case ASCII letters,
// "_", two lower-case ASCII letters, "_".
bool isValidKeyPrefix(std::string_view prefix);

// Whether `key` is a key prefix followed by exactly 43 characters from the
// ASCII letters, the digits, "_" and "-" (49 characters in all, compared
// case-sensitively, nothing before or after).
bool isValidKeyFormat(std::string_view key);

// The account a key stands for: the lower-case hexadecimal SHA-256 of the key.
std::string accountIdOfKey(std::string_view key);

// Reads a key file: one key per line; blank lines and lines whose first
// non-blank character is "#" are skipped; white space around a key is
// ignored. Throws std::runtime_error naming the file (and line) when the file
// cannot be read or a line is not a key; the offending text is never quoted.
std::vector<std::string> readKeysFile(const std::filesystem::path& file);

// A new random key: `prefix` followed by 43 characters drawn from the system's
// random device. `prefix` must satisfy isValidKeyPrefix.
std::string generateKey(std::string_view prefix);

}  // namespace praxilune::devservice

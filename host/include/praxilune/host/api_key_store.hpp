// The learner's API key for the learning service, and the service endpoint.
//
// The key lives in the file "api-key" of the configuration directory, alone
// (no line break added), readable and writable by its owner only (0600). It
// is never written to a log, standard output or standard error; failure texts
// never contain it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/host/result.hpp"
#include "praxilune/host/user_directories.hpp"

namespace praxilune {

inline constexpr std::string_view kApiKeyFile = "api-key";
// read_api_key on a file whose content is not UTF-8 text.
inline constexpr const char* kApiKeyNotText = "stream did not contain valid UTF-8";

class ApiKeyStore {
  public:
    explicit ApiKeyStore(const UserDirectories& directories) : directories_(directories) {}

    // The key file's path; creates the configuration directory when absent.
    Result<std::filesystem::path> apiKeyPath() const;

    // The file's content unchanged (no trimming, no check of its form), or
    // nothing when the file does not exist. Other failures (no permission,
    // not UTF-8, a directory in its place) give the system's text; a file
    // over 4 KiB gives "File too large" and a named pipe or a device
    // "not a regular file", at once.
    Result<std::optional<std::string>> read() const;

    // Writes the key to a new file of mode 0600 beside the old one (created
    // exclusively, following no link), then renames it over the old: the old
    // file is never truncated or rewritten, so any failure leaves the old key
    // as it was, and a link at the key's name is replaced, not written
    // through. An empty key is written like any other.
    Status save(std::string_view key) const;

    // Deletes the file; a missing file is success.
    Status clear() const;

  private:
    const UserDirectories& directories_;
};

// The service base URL named on the command line or in the environment:
// the first argument that is "--api-base" (value: the next argument) or
// begins with "--api-base=" (value: the rest); without such a value, the
// variable PRAXILUNE_API_BASE. The value is trimmed of white space and of
// every trailing "/"; empty (or not UTF-8) gives nothing. A command-line
// value that cleans to empty gives nothing even when the variable is set.
// `arguments` are the command line after the program path.
std::optional<std::string> apiBaseOverride(const std::vector<std::string>& arguments,
                                           const EnvironmentLookup& environment);

inline constexpr const char* kApiBaseVariable = "PRAXILUNE_API_BASE";

// The key-creation page: the default origin followed by "/settings/api-keys".
std::string apiKeysPageUrl();

}  // namespace praxilune

// The per-user directories of the bundle identifier:
//   configuration: $XDG_CONFIG_HOME/org.praxilune.desktop (else ~/.config/...)
//   cache:         $XDG_CACHE_HOME/org.praxilune.desktop  (else ~/.cache/...)
// As the XDG base directory rules say, an empty or relative XDG variable is
// ignored. The home directory is $HOME, else the password database's entry.
//
// Every lookup creates the directory with all missing parents (mode 0700)
// when it is absent, so callers can write into it at once. The environment is
// read at each call.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "praxilune/host/result.hpp"

namespace praxilune {

// Reads one environment variable; nothing when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment (getenv).
EnvironmentLookup processEnvironment();

// Failure text when neither $HOME nor the password database names a home.
inline constexpr const char* kHomeNotFound = "home directory not found";

class UserDirectories {
  public:
    explicit UserDirectories(EnvironmentLookup environment);

    // The configuration directory, created when absent; or the text of the
    // lookup's or the creation's failure.
    Result<std::filesystem::path> configDirectory() const;
    // The cache directory, created when absent.
    Result<std::filesystem::path> cacheDirectory() const;
    // The user's configuration home itself ($XDG_CONFIG_HOME, else
    // ~/.config), shared with every other program: not created.
    Result<std::filesystem::path> configHome() const;
    // `configDirectory()` joined with a file name.
    Result<std::filesystem::path> configFile(std::string_view fileName) const;

  private:
    Result<std::filesystem::path> baseDirectory(const char* variable,
                                                const char* homeFallback) const;
    Result<std::filesystem::path> resolve(const char* variable, const char* homeFallback) const;
    EnvironmentLookup environment_;
};

// Creates `dir` and its missing parents with mode 0700. Fails with the
// system's text (for example "Not a directory" when a file is in the way).
Status createDirectories(const std::filesystem::path& dir);

}  // namespace praxilune

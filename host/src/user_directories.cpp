/*
 * Finds the per-user configuration and cache folders from the XDG variables, falling back to $HOME
 * and then the password database. It creates the app's own folder inside them. Every variable is
 * read through the injected EnvironmentLookup. resolve and its callers create folders, while
 * baseDirectory and configHome only compute paths.
 */
#include "praxilune/host/user_directories.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "file_io.hpp"
#include "praxilune/host/app_config.hpp"

namespace praxilune {

EnvironmentLookup processEnvironment() {
    // An unset variable gives nullopt. A set but empty one gives an empty string, which
    // baseDirectory treats like unset.
    return [](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) {
            return std::nullopt;
        }
        return std::string(value);
    };
}

Status createDirectories(const std::filesystem::path& dir) {
    // Walk up to the first existing ancestor, then create downward.
    std::vector<std::filesystem::path> missing;
    std::filesystem::path current = dir;
    for (;;) {
        struct stat st {};
        if (::stat(current.c_str(), &st) == 0) {
            // An existing non-directory anywhere on the way gives ENOTDIR's text, as when a plain
            // file sits where the folder should be.
            if (!S_ISDIR(st.st_mode)) {
                return fail(files::errorText(ENOTDIR));
            }
            break;
        }
        if (errno != ENOENT) {
            return fail(files::errorText(errno));
        }
        // For /a/b/c where only /a exists, missing becomes /a/b/c then /a/b, and the loop below
        // creates them in reverse order.
        missing.push_back(current);
        std::filesystem::path parent = current.parent_path();
        // A relative path stops once its parent is empty, and / is its own parent, so the walk
        // always ends.
        if (parent == current || parent.empty()) {
            break;
        }
        current = parent;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        // New folders are made owner-only (0700, narrowed further by umask), and existing folders
        // keep their mode. EEXIST is accepted in case the folder appeared after the stat.
        if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
            return fail(files::errorText(errno));
        }
    }
    return Status::success();
}

UserDirectories::UserDirectories(EnvironmentLookup environment)
    : environment_(std::move(environment)) {}

Result<std::filesystem::path> UserDirectories::baseDirectory(const char* variable,
                                                             const char* homeFallback) const {
    std::filesystem::path base;
    std::optional<std::string> xdg = environment_(variable);
    // The XDG value counts only when it is absolute; "relative/path" falls back to HOME plus
    // homeFallback.
    if (xdg && !xdg->empty() && (*xdg)[0] == '/') {
        base = *xdg;
    } else {
        std::optional<std::string> home = environment_("HOME");
        if (!home || home->empty()) {
            // No $HOME: the password database's entry for this user.
            struct passwd entry {};
            struct passwd* found = nullptr;
            // The buffer has a fixed 16384 bytes. An entry that does not fit makes getpwuid_r
            // fail, which leads to kHomeNotFound.
            std::vector<char> buffer(16384);
            if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
                found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
                home = std::string(found->pw_dir);
            } else {
                return fail(kHomeNotFound);
            }
        }
        base = std::filesystem::path(*home) / homeFallback;
    }
    return base;
}

Result<std::filesystem::path> UserDirectories::resolve(const char* variable,
                                                       const char* homeFallback) const {
    Result<std::filesystem::path> base = baseDirectory(variable, homeFallback);
    if (!base) {
        return base.failure();
    }
    // The app's folder sits inside the base and is created, if missing, on every call.
    std::filesystem::path dir = *base / std::string(kBundleIdentifier);
    Status created = createDirectories(dir);
    if (!created) {
        return created.failure();
    }
    return dir;
}

Result<std::filesystem::path> UserDirectories::configDirectory() const {
    return resolve("XDG_CONFIG_HOME", ".config");
}

// Gives the base without the app's folder and creates nothing.
Result<std::filesystem::path> UserDirectories::configHome() const {
    return baseDirectory("XDG_CONFIG_HOME", ".config");
}

Result<std::filesystem::path> UserDirectories::cacheDirectory() const {
    return resolve("XDG_CACHE_HOME", ".cache");
}

Result<std::filesystem::path> UserDirectories::configFile(std::string_view fileName) const {
    Result<std::filesystem::path> dir = configDirectory();
    if (!dir) {
        return dir.failure();
    }
    // Only the folder is created; the file itself is not touched.
    return *dir / std::string(fileName);
}

}  // namespace praxilune

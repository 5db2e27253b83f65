/*
 * Keeps the API key in one file of the configuration directory, which can be read, replaced or
 * deleted, and works out the service's base address from a command-line option or the environment.
 * Each key operation first resolves the file through `configFile`, which creates the directory
 * when it is absent, and passes any failure of that lookup on unchanged. The file helpers report a
 * system error number, where 0 means success, and that number is turned into the failure text.
 */
#include "praxilune/host/api_key_store.hpp"

#include <unistd.h>

#include <cerrno>

#include "file_io.hpp"
#include "praxilune/host/service_settings.hpp"
#include "text.hpp"

namespace praxilune {

Result<std::filesystem::path> ApiKeyStore::apiKeyPath() const {
    return directories_.configFile(kApiKeyFile);
}

Result<std::optional<std::string>> ApiKeyStore::read() const {
    Result<std::filesystem::path> path = apiKeyPath();
    if (!path) {
        return path.failure();
    }
    files::ReadOutcome read = files::readWholeFile(*path, files::kApiKeyFileLimit);
    // A missing file means no key was ever saved: that is a success holding nothing, not a
    // failure.
    if (read.error == ENOENT) {
        return std::optional<std::string>();
    }
    if (read.error != 0) {
        return fail(files::errorText(read.error));
    }
    // Content that is not valid UTF-8 is refused with kApiKeyNotText instead of being handed back
    // as a key.
    if (!text::isValidUtf8(read.content)) {
        return fail(kApiKeyNotText);
    }
    return std::optional<std::string>(std::move(read.content));
}

Status ApiKeyStore::save(std::string_view key) const {
    Result<std::filesystem::path> path = apiKeyPath();
    if (!path) {
        return path.failure();
    }
    // Asks for mode 0600, so only the owner can read and write the key.
    if (int error = files::replaceWholeFile(*path, key, 0600); error != 0) {
        return fail(files::errorText(error));
    }
    return Status::success();
}

Status ApiKeyStore::clear() const {
    Result<std::filesystem::path> path = apiKeyPath();
    if (!path) {
        return path.failure();
    }
    // An absent file counts as already cleared, so clearing twice succeeds.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) {
        return fail(files::errorText(errno));
    }
    return Status::success();
}

std::optional<std::string> apiBaseOverride(const std::vector<std::string>& arguments,
                                           const EnvironmentLookup& environment) {
    constexpr std::string_view kOption = "--api-base";
    std::optional<std::string> value;
    // The first match wins, written either as "--api-base VALUE" or as "--api-base=VALUE". A final
    // "--api-base" with nothing after it stops the search with no value, so the environment is
    // used instead.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == kOption) {
            if (i + 1 < arguments.size()) {
                value = arguments[i + 1];
            }
            break;
        }
        // The size check keeps the index in range, and the '=' test keeps "--api-based" from
        // matching.
        if (argument.size() > kOption.size() && argument.compare(0, kOption.size(), kOption) == 0 &&
            argument[kOption.size()] == '=') {
            value = argument.substr(kOption.size() + 1);
            break;
        }
    }
    if (!value) {
        value = environment(kApiBaseVariable);
    }
    // An argument that is not valid UTF-8 gives nothing at all; the environment is not tried in
    // its place.
    if (!value || !text::isValidUtf8(*value)) {
        return std::nullopt;
    }
    std::string_view cleaned = text::trimWhiteSpace(*value);
    while (!cleaned.empty() && cleaned.back() == '/') {
        cleaned.remove_suffix(1);
    }
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return std::string(cleaned);
}

std::string apiKeysPageUrl() {
    return std::string(kDefaultServiceOrigin) + std::string(kApiKeysPagePath);
}

}  // namespace praxilune

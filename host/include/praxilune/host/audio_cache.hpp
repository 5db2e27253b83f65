// Downloaded sentence recordings, stored as files in the folder "audio" of
// the cache directory so dictation works offline. The pages hand over the
// bytes and keep the relative path (the file name alone); the host checks
// every relative path so no request reaches outside that folder, and never
// removes a directory.
//
// Loop thread only; no state of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/host/result.hpp"
#include "praxilune/host/user_directories.hpp"

namespace praxilune {

inline constexpr const char* kInvalidAudioCachePath = "invalid audio cache path";
inline constexpr const char* kInvalidAudioCachePayload = "invalid audio cache payload";
inline constexpr std::string_view kAudioDirectory = "audio";

// Accepted: not empty, no "/", no "\", no ".." anywhere, no NUL character.
bool isValidRelativeAudioPath(std::string_view path);
// Accepted: not empty, only ASCII letters, digits, "_" and "-".
bool isValidSentenceId(std::string_view id);

class AudioCache {
  public:
    explicit AudioCache(const UserDirectories& directories) : directories_(directories) {}

    // The audio folder, created with its missing parents when absent.
    Result<std::filesystem::path> directory() const;

    // Stores `bytes` as "<sentence id>.mp3" (written to a new file of a
    // fresh name beside it, created exclusively so no link planted in the
    // folder is followed, then renamed over the final name, so a reader
    // never sees half a file) and gives that file name. Fails with
    // "invalid audio cache payload" for a bad id or no bytes, or with the
    // system's text.
    Result<std::string> write(std::string_view sentenceId,
                              const std::vector<std::uint8_t>& bytes) const;

    // The bytes of the file at the relative path. Fails with
    // "invalid audio cache path" or the system's text (a missing file too;
    // "File too large" beyond 32 MiB; "not a regular file" for a named
    // pipe, a device or a socket).
    Result<std::vector<std::uint8_t>> read(std::string_view relativePath) const;

    // Deletes the file at the relative path; a missing file is success. A
    // directory is never removed: naming one fails with the system's text.
    Status remove(std::string_view relativePath) const;

  private:
    const UserDirectories& directories_;
};

}  // namespace praxilune

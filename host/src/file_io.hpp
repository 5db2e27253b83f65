// Whole-file reads and writes with the operating system's error texts. Host
// files are small, so they are always read and written whole.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace praxilune::files {

// What a read accepts, by kind of file. The settings files hold a few dozen
// bytes and the key a few dozen characters; recordings are sentence-long
// MP3 files of tens of kilobytes. The bounds leave room for hand-edited
// files and long sentences while keeping a file of any size (or a link to
// an endless device) from taking memory without end.
inline constexpr std::size_t kSettingsFileLimit = 64 * 1024;
inline constexpr std::size_t kApiKeyFileLimit = 4 * 1024;
inline constexpr std::size_t kRecordingFileLimit = 32 * 1024 * 1024;

// A read failure that has no errno of its own: something other than a
// regular file or a directory (a named pipe, a device, a socket) is where
// the file should be.
inline constexpr int kNotARegularFile = -1;

// The operating system's text for an errno value, for example
// "No such file or directory"; "not a regular file" for kNotARegularFile.
std::string errorText(int error);

struct ReadOutcome {
    std::string content;
    int error = 0;  // errno of the failure, or kNotARegularFile; 0 on success
};

// Reads the whole file, of at most `limit` bytes (a larger one fails with
// EFBIG). Only a regular file (a link to one too) is read: a directory fails
// with EISDIR, anything else with kNotARegularFile, at once; a named pipe
// with no writer is never waited on.
ReadOutcome readWholeFile(const std::filesystem::path& path, std::size_t limit);

// Writes `content` as the whole file (created or truncated). Gives 0 or the
// errno of the failure.
int writeWholeFile(const std::filesystem::path& path, std::string_view content, mode_t mode);

// Replaces the file with one holding `content`, with exactly `mode`: a new
// file is created beside it under a fresh name (exclusively, so no link
// planted there is followed), written, flushed to disk and renamed over
// `path`. Until the rename the old file stays whole, and a reader never sees
// half a file; a link at `path` is replaced, not followed. On failure the
// new file is removed. Gives 0 or the errno of the failure.
int replaceWholeFile(const std::filesystem::path& path, std::string_view content, mode_t mode);

}  // namespace praxilune::files

// Whole-file reads and writes with the operating system's error texts. Host
// files are small, so they are always read and written whole.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace praxilune::files {

// The operating system's text for an errno value, for example
// "No such file or directory".
std::string errorText(int error);

struct ReadOutcome {
    std::string content;
    int error = 0;  // errno of the failure; 0 on success
};

// Reads the whole file (a directory in its place fails with EISDIR).
ReadOutcome readWholeFile(const std::filesystem::path& path);

// Writes `content` as the whole file (created or truncated). With
// `enforceMode` the mode is set on the open file before anything is written,
// so a file that existed with wider permissions never holds the new content
// under them. Gives 0 or the errno of the failure.
int writeWholeFile(const std::filesystem::path& path, std::string_view content, mode_t mode,
                   bool enforceMode = false);

}  // namespace praxilune::files

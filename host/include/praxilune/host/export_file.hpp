// Files the learner asks the app to write where they chose (an export):
// written through the same whole-file replace as the app's own files, so a
// failure or a crash midway leaves the old file as it was.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace praxilune {

// Replaces the file at `path` with `content`. A regular file already there
// keeps its permission bits; a new file (or one replacing a link) is 0644,
// the learner's own document, readable like any file they save. A path
// holding a NUL is refused ("Invalid argument"), never cut short. Gives the
// system's text of a failure, for example "Permission denied"; nothing on
// success.
std::optional<std::string> writeExportFile(const std::filesystem::path& path,
                                           std::string_view content);

}  // namespace praxilune

#include "praxilune/host/export_file.hpp"

#include <sys/stat.h>

#include "file_io.hpp"

namespace praxilune {

std::optional<std::string> writeExportFile(const std::filesystem::path& path,
                                           std::string_view content) {
    if (path.empty()) {
        return files::errorText(ENOENT);
    }
    // The system would read the path only up to a NUL and write elsewhere
    // than asked.
    if (path.native().find('\0') != std::string::npos) {
        return files::errorText(EINVAL);
    }
    // An export over a file the learner already has keeps its permissions
    // (a record kept private stays private); a new file is 0644, readable
    // like any document they save. Only the permission bits are kept.
    mode_t mode = 0644;
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        mode = info.st_mode & 0777;
    }
    if (int error = files::replaceWholeFile(path, content, mode); error != 0) {
        return files::errorText(error);
    }
    return std::nullopt;
}

}  // namespace praxilune

#include "praxilune/host/export_file.hpp"

#include "file_io.hpp"

namespace praxilune {

std::optional<std::string> writeExportFile(const std::filesystem::path& path, std::string_view content) {
    if (path.empty()) {
        return files::errorText(ENOENT);
    }
    if (int error = files::replaceWholeFile(path, content, 0644); error != 0) {
        return files::errorText(error);
    }
    return std::nullopt;
}

}  // namespace praxilune

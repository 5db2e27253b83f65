// Small helpers shared by the development service's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace praxilune::devservice::testing {

// A fresh folder under the temporary directory, removed with its content.
class TempDir {
  public:
    TempDir() {
        // mkdtemp replaces the trailing six X's in place, so the string's own buffer is handed
        // over and afterwards holds the name of the created folder.
        auto pattern =
            (std::filesystem::temp_directory_path() / "praxilune-devservice-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path_ = pattern;
    }
    ~TempDir() {
        // Removal errors go into an ignored error_code, so the destructor never throws, even when
        // the folder is already gone.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted because two copies would both remove the same folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline void writeFile(const std::filesystem::path& file, std::string_view content) {
    // Missing parent folders are created first, and binary plus trunc replaces any earlier content
    // exactly; the stream state is checked only after the write, so a failed open or a failed
    // write both throw.
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace praxilune::devservice::testing

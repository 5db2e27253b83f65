// Small helpers shared by the server's tests.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace praxilune::server::testing {

// A fresh folder under the temporary directory, removed with its content.
class TempDir {
  public:
    // mkdtemp replaces the XXXXXX in place with a unique suffix and creates the folder; if it
    // fails, the constructor throws and no object exists.
    TempDir() {
        auto pattern =
            (std::filesystem::temp_directory_path() / "praxilune-server-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // Errors are dropped so that the destructor never throws; a folder that cannot be removed
        // stays on disk.
        std::filesystem::remove_all(path_, ignored);
    }
    // Not copyable, so only one object ever removes the folder.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

inline std::string readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Reads the whole file as bytes; a file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace praxilune::server::testing

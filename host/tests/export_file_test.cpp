// The files the learner exports: an export over a file they already have
// keeps its permissions, a new one is 0644, and a path holding a NUL is
// refused rather than cut short (which would write somewhere else).
#include "praxilune/host/export_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "test_support.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeFile;

// Every mode bit, set-user-id included.
mode_t fullModeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(ExportFiles, KeepTheModeOfTheFileTheyReplaceAndAreNewlyReadable) {
    TempDir dir;
    struct Case {
        const char* name;
        std::optional<mode_t> existing;  // none: no file there yet
        mode_t expected;
    };
    const Case cases[] = {
        {"a new file", std::nullopt, 0644},
        {"over a private file", 0600, 0600},
        {"over a group-readable file", 0640, 0640},
        {"over a file with set-user-id: the permission bits only", 04755, 0755},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir.path() / (std::string(c.name) + ".csv");
        if (c.existing) {
            writeFile(path, "old");
            ASSERT_EQ(::chmod(path.c_str(), *c.existing), 0);
        }
        EXPECT_EQ(writeExportFile(path, "new"), std::nullopt);
        EXPECT_EQ(fullModeOf(path), c.expected);
        EXPECT_EQ(testing::readFile(path), "new");
    }
}

TEST(ExportFiles, APathHoldingANulIsRefusedNotCut) {
    TempDir dir;
    const std::string cut = (dir.path() / "record.csv").string();
    const fs::path withNul(cut + std::string("\0.txt", 5));
    EXPECT_EQ(writeExportFile(withNul, "text"), "Invalid argument");
    EXPECT_FALSE(fs::exists(cut));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace praxilune

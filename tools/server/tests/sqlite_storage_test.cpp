// The SQLite file's own refusals: a newer or foreign file is refused with
// one line. What holds for every backend is in storage_test.cpp.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "praxilune/server/storage.hpp"
#include "test_support.hpp"

namespace praxilune::server {
namespace {

using testing::TempDir;

void setUserVersion(const std::filesystem::path& file, int version) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const auto sql = "PRAGMA user_version = " + std::to_string(version);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST(SqliteStorage, AFileItCannotUseIsRefusedWithOneLineNamingIt) {
    TempDir dir;
    const auto newer = dir.path() / "newer.db";
    // Makes a real database at the latest schema and closes it at once, so the next line can raise
    // its version by one.
    openSqliteStorage(newer).reset();
    setUserVersion(newer, latestSchemaVersion() + 1);
    // Plain text, so SQLite finds no database in it.
    const auto notDatabase = dir.path() / "notes.db";
    {
        std::ofstream out(notDatabase);
        out << "these are not the pages of a database, just some text long enough to tell\n";
    }
    // Each file is paired with the phrase its message must contain: a schema one past the latest,
    // a file that is not SQLite, and a path whose folders do not exist.
    const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
        {newer, "is newer than this server knows"},
        {notDatabase, "not a database"},
        {dir.path() / "missing" / "folder" / "server.db", "cannot open the database"},
    };
    for (const auto& [file, reason] : cases) {
        SCOPED_TRACE(file.string());
        try {
            // Every case must throw; reaching the next line means the file was opened.
            openSqliteStorage(file);
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(file.string()), std::string::npos) << what;
            EXPECT_NE(what.find(reason), std::string::npos) << what;
            // Besides the reason, the message must name the file and stay on a single line.
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
    }
}

}  // namespace
}  // namespace praxilune::server

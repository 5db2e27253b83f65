// The built-in library's reader: the shipped library reads without fault,
// and every damage is named by file, line and rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library_fixture.hpp"
#include "praxilune/store/library.hpp"
#include "store_fixture.hpp"  // TempDir

namespace praxilune {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

using testing::lessonJson;
using testing::writeLibrary;
const auto write = testing::writeFile;

TEST(LibraryReader, TheShippedLibraryReadsWithoutFault) {
    LibraryReading reading = readLibrary(PRAXILUNE_LIBRARY_SOURCE);
    for (const LibraryFault& fault : reading.faults) {
        ADD_FAILURE() << describe(fault);
    }
    ASSERT_TRUE(reading.usable());
    EXPECT_EQ(reading.library.format, kLibraryFormat);
    ASSERT_EQ(reading.library.books.size(), 3u);
    EXPECT_EQ(reading.library.books[0].id, "a1");
    EXPECT_GE(reading.library.lessonCount(), 75u);
    EXPECT_GE(reading.library.sentenceCount(), 1500u);
    const LibraryLesson& asking = reading.library.books[0].lessons.at(2);
    EXPECT_EQ(asking.id, "a1-03");
    EXPECT_EQ(asking.title, "问路");
    EXPECT_EQ(asking.sentences.front().id, "a1-03-01");
    EXPECT_EQ(asking.sentences.front().line, 6);  // one sentence a line, after the header
}

TEST(LibraryReader, EveryDamageIsNamedByFileLineAndRule) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string file;
        int line;
        std::string rule;
        bool missing = false;
        bool newer = false;
    };
    const std::vector<Case> cases = {
        {"no library", [](const fs::path& f) { fs::remove(f / "library.json"); }, "library.json", 0,
         "missing", true},
        {"broken JSON",
         [](const fs::path& f) { write(f / "library.json", "{\n\"format\": 1,\n\"books\": [\n"); },
         "library.json", 4, "json"},
        {"newer format",
         [](const fs::path& f) {
             write(f / "library.json",
                   "{\n  \"format\": 2,\n  \"edition\": 9,\n  \"books\": []\n}");
         },
         "library.json", 2, "newer-format", false, true},
        {"a listed book without folder", [](const fs::path& f) { fs::remove_all(f / "bb"); },
         "bb/book.json", 0, "missing"},
        {"lesson id of another file",
         [](const fs::path& f) { write(f / "aa" / "02.json", lessonJson("aa-07", "买票", 2)); },
         "aa/02.json", 2, "lesson-id"},
        {"sentence ids out of order",
         [](const fs::path& f) { write(f / "aa" / "02.json", lessonJson("aa-02", "买票", 2, 2)); },
         "aa/02.json", 6, "sentence-id"},
        {"a gap in the lesson files",
         [](const fs::path& f) { fs::rename(f / "aa" / "02.json", f / "aa" / "03.json"); },
         "aa/03.json", 0, "lesson-order"},
        {"a sentence without text",
         [](const fs::path& f) {
             write(f / "bb" / "01.json",
                   "{\"id\": \"bb-01\", \"title\": \"天气\", \"topic\": \"t\", \"sentences\": [\n"
                   "  {\"id\": \"bb-01-01\", \"text\": \"Hi there you.\", \"translation\": "
                   "\"你好。\"},\n"
                   "  {\"id\": \"bb-01-02\", \"translation\": \"你好。\"}\n]}");
         },
         "bb/01.json", 3, "shape"},
        {"bytes that are not UTF-8",
         [](const fs::path& f) {
             write(f / "aa" / "book.json", "{\"id\": \"aa\",\n\"title\": \"\xff\"}");
         },
         "aa/book.json", 2, "json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeLibrary(dir.path());
        c.damage(dir.path());
        LibraryReading reading = readLibrary(dir.path());
        EXPECT_FALSE(reading.usable());
        EXPECT_EQ(reading.missing, c.missing);
        EXPECT_EQ(reading.newerFormat, c.newer);
        ASSERT_FALSE(reading.faults.empty());
        const LibraryFault& fault = reading.faults.front();
        EXPECT_EQ(fault.file, c.file) << describe(fault);
        EXPECT_EQ(fault.line, c.line) << describe(fault);
        EXPECT_EQ(fault.rule, c.rule) << describe(fault);
    }
}

}  // namespace
}  // namespace praxilune

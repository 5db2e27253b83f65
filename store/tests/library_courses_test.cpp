// The built-in library in the app: read once or not at all (said in one
// sentence), its books as local catalogue entries with local results,
// hiding, a new edition keeping the results of the lessons that remain, and
// its recordings.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "library_fixture.hpp"
#include "praxilune/store/built_in_library.hpp"
#include "praxilune/store/library.hpp"
#include "praxilune/store/service_client.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;
using testing::StoreWorld;
using testing::TempDir;

using testing::lessonJson;
using testing::writeLibrary;
const auto write = testing::writeFile;

// A correct library is written, one damage is applied, and then it is read. The library is usable
// exactly when the problem sentence is empty. Passing no path at all gives neither a library nor a
// problem.
TEST(BuiltInLibrary, AnUnusableLibraryIsLeftOutWithOneSentenceSaying) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
        std::string_view problem;
    };
    const std::vector<Case> cases = {
        {"usable", [](const fs::path&) {}, ""},
        {"missing", [](const fs::path& f) { fs::remove_all(f); }, kLibraryMissing},
        {"damaged", [](const fs::path& f) { write(f / "aa" / "01.json", "{\"id\": "); },
         kLibraryDamaged},
        {"newer", [](const fs::path& f) { write(f / "library.json", "{\"format\": 99}"); },
         kLibraryTooNew},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        writeLibrary(dir.path() / "library");
        c.damage(dir.path() / "library");
        BuiltInLibrary library(dir.path() / "library");
        EXPECT_EQ(library.problem(), c.problem);
        EXPECT_EQ(library.library() != nullptr, c.problem.empty());
    }
    BuiltInLibrary none(std::nullopt);
    EXPECT_EQ(none.problem(), "");
    EXPECT_EQ(none.library(), nullptr);
}

// With no key or service, the catalogue is the library's three lessons followed by the custom
// book's one: 3 + 1 = 4. Library books are keyed "local:library:<id>" and custom books
// "local:<id>", so both books called aa can coexist.
TEST(LibraryCourses, WithoutKeyOrServiceTheCatalogueIsTheLibraryThenTheCustomBooks) {
    StoreWorld w;
    TempDir dir;
    writeLibrary(dir.path());
    BuiltInLibrary library(dir.path());
    UseBuiltInLibrary use(library);
    w.store->importCustomCourse(
        parseCustomCourseCsv("schema_version,book_id,book_title,lesson_id,lesson_title,topic,"
                             "sentence_order,sentence_id,english,chinese\n"
                             "1,aa,Mine,l1,One,T,1,s1,Hello there.,你好\n"),
        "mine.csv");

    ServiceAnswer<CatalogueResult> catalogue = w.client->loadCatalogue();
    ASSERT_TRUE(catalogue);
    ASSERT_EQ(catalogue->entries.size(), 4u);
    const CourseEntry& first = catalogue->entries[0];
    EXPECT_EQ(first.level, "local:library:aa");
    EXPECT_EQ(first.sublevel, "aa-01");
    EXPECT_EQ(first.bookId, "library:aa");
    // The title joins a prefix, the book title and the lesson title. The edition test shows the
    // last part following the lesson file.
    EXPECT_EQ(first.title, "内置课程：书aa · 问路");
    EXPECT_EQ(first.source, "local");
    EXPECT_TRUE(first.unlocked);
    ASSERT_TRUE(first.sentences);
    ASSERT_EQ(first.sentences->size(), 3u);
    EXPECT_EQ(first.sentences->at(0).id, "aa-01-01");
    EXPECT_EQ(first.sentences->at(0).extra.at("translation"), "第01句。");
    EXPECT_EQ(catalogue->entries[2].level, "local:library:bb");
    // A custom book of the same id is another book: its key differs.
    EXPECT_EQ(catalogue->entries[3].level, "local:aa");
    EXPECT_EQ(catalogue->entries[3].bookId, "aa");
}

// Library results are saved locally through saveCustomProgress and never enter the upload queue.
// Lesson aa-01 gets 2 stars in each of three stages, 6 in total and completed. Lesson aa-02 gets
// only copy, 1 star and not completed.
TEST(LibraryCourses, ResultsAreLocalAndHidingKeepsThem) {
    StoreWorld w;
    TempDir dir;
    writeLibrary(dir.path());
    BuiltInLibrary library(dir.path());
    UseBuiltInLibrary use(library);
    const std::string level = localLevel(libraryBookKey("aa"));
    for (Stage stage : {Stage::Copy, Stage::Dictation, Stage::Cloze}) {
        w.store->saveCustomProgress(ProgressRecord::create(level, "aa-01", stage, 2, 5));
    }
    w.store->saveCustomProgress(ProgressRecord::create(level, "aa-02", Stage::Copy, 1, 5));
    // Never queued for the service.
    EXPECT_TRUE(w.rows("select * from progress_queue").empty());

    std::vector<CourseEntry> entries = loadLibraryEntries(*w.store);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].stars, 6);
    EXPECT_EQ(entries[0].completed, true);
    EXPECT_EQ(entries[1].stars, 1);
    EXPECT_EQ(entries[1].completed, false);

    std::vector<LibraryBookSummary> books = listLibraryBooks(*w.store);
    ASSERT_EQ(books.size(), 2u);
    // The book's star total is 7: 6 from aa-01 plus 1 from aa-02.
    EXPECT_EQ(books[0], (LibraryBookSummary{"aa", "书aa", "A1", 2, 5, 7, 1, false}));

    // Hiding book aa drops its two entries, leaving only bb-01 by default. Passing true includes
    // hidden books, and the saved results survive in both the summary and after unhiding.
    setLibraryBookHidden(*w.store, "aa", true);
    entries = loadLibraryEntries(*w.store);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].sublevel, "bb-01");
    EXPECT_EQ(loadLibraryEntries(*w.store, true).size(), 3u);
    books = listLibraryBooks(*w.store);
    EXPECT_TRUE(books[0].hidden);
    EXPECT_EQ(books[0].stars, 7);  // hidden, not forgotten

    setLibraryBookHidden(*w.store, "aa", false);
    EXPECT_EQ(loadLibraryEntries(*w.store).size(), 3u);
    EXPECT_EQ(loadLibraryEntries(*w.store)[0].stars, 6);
}

// Results are saved while edition 1 is in use. Edition 2 is then read, with aa-02 removed, aa-01
// rewritten with four sentences and bb-02 added.
TEST(LibraryCourses, ANewEditionKeepsTheResultsOfTheLessonsThatRemain) {
    StoreWorld w;
    TempDir dir;
    writeLibrary(dir.path() / "v1");
    {
        BuiltInLibrary first(dir.path() / "v1");
        UseBuiltInLibrary use(first);
        const std::string level = localLevel(libraryBookKey("aa"));
        w.store->saveCustomProgress(ProgressRecord::create(level, "aa-01", Stage::Copy, 2, 5));
        w.store->saveCustomProgress(ProgressRecord::create(level, "aa-02", Stage::Copy, 1, 5));
    }
    // Edition 2: lesson aa-02 is gone, aa-01 rewritten, a lesson added to bb.
    writeLibrary(dir.path() / "v2", 2);
    fs::remove(dir.path() / "v2" / "aa" / "02.json");
    write(dir.path() / "v2" / "aa" / "01.json", lessonJson("aa-01", "问路（新）", 4));
    write(dir.path() / "v2" / "bb" / "02.json", lessonJson("bb-02", "下雨", 2));
    BuiltInLibrary second(dir.path() / "v2");
    UseBuiltInLibrary use(second);
    ASSERT_EQ(second.library()->edition, 2);

    std::vector<CourseEntry> entries = loadLibraryEntries(*w.store);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].sublevel, "aa-01");
    EXPECT_EQ(entries[0].title, "内置课程：书aa · 问路（新）");
    EXPECT_EQ(entries[0].sentences->size(), 4u);
    // aa-01 keeps its 2 stars because its lesson id is unchanged. The new bb-02 starts at 0.
    EXPECT_EQ(entries[0].stars, 2);
    EXPECT_EQ(entries[2].sublevel, "bb-02");
    EXPECT_EQ(entries[2].stars, 0);
    // The dropped lesson's result no longer counts for its book.
    EXPECT_EQ(listLibraryBooks(*w.store)[0].stars, 2);
}

TEST(LibraryCourses, ABookWithRecordingsIsHeardFromThemOfflineAndOnlyFromThem) {
    StoreWorld w;
    TempDir dir;
    writeLibrary(dir.path());
    // A recording is looked up as <book>/audio/<sentence id>.opus. The file outside any book is
    // what the traversal addresses below would point at.
    write(dir.path() / "aa" / "audio" / "aa-01-02.opus", "OggS recording of aa-01-02");
    write(dir.path() / "secret.opus", "not a recording of the library");
    BuiltInLibrary library(dir.path());
    UseBuiltInLibrary use(library);

    std::vector<CourseEntry> entries = loadLibraryEntries(*w.store);
    const Sentence& recorded = entries[0].sentences->at(1);
    // A sentence with a recording gets a library: address of book and sentence id, and no
    // system-voice text. Sentences without one fall back to ttsText equal to their text.
    EXPECT_EQ(recorded.audioUrl, "library:aa/aa-01-02");
    EXPECT_FALSE(recorded.ttsText);  // not the system voice
    // A book without recordings is read by the system voice.
    const Sentence& spoken = entries[2].sentences->at(0);
    EXPECT_FALSE(spoken.audioUrl);
    EXPECT_EQ(spoken.ttsText, spoken.text);
    EXPECT_TRUE(listLibraryBooks(*w.store)[0].recordings);
    EXPECT_FALSE(listLibraryBooks(*w.store)[1].recordings);

    // Offline (no network allowed, no key): straight from the file.
    std::optional<AudioData> audio =
        w.store->fetchSentenceAudio(recorded.id, *recorded.audioUrl, false);
    ASSERT_TRUE(audio);
    EXPECT_EQ(std::string(audio->bytes.begin(), audio->bytes.end()), "OggS recording of aa-01-02");
    // A library recording is read straight from its file, even with the network disallowed, and
    // .opus is served as audio/ogg.
    EXPECT_EQ(audio->mimeType, "audio/ogg");
    // The address only picks among the library's own sentences.
    for (const char* url :
         {"library:aa/aa-01-01", "library:aa/../secret", "library:zz/aa-01-02",
          "library:aa/aa-01-02/../../secret", "library:aa", "library:../secret"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(w.store->fetchSentenceAudio("aa-01-01", url, true));
    }
}

}  // namespace
}  // namespace praxilune

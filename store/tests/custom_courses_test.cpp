/*
 * Exercises local courses imported from CSV through the store: parsing and importing books,
 * turning them into catalogue entries with stars and completion, saving per-stage results,
 * reimporting and deleting books, and importing whole files with their encodings and limits. Most
 * tests build a StoreWorld, import text made by bookCsv, save results made by result, then read
 * back through loadCustomCourseEntries, listCustomBooks or raw SQL through rows. ImportFilesTest
 * places regular files, pipes, links and folders in the fixture's folder so importCourseFiles is
 * checked end to end, where one failing file must leave nothing imported.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "praxilune/store/review_cards.hpp"
#include "store_fixture.hpp"

namespace praxilune {
namespace {

using testing::StoreWorld;

const std::string kHeader =
    "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,sentence_id,"
    "english,chinese\n";

// A book with the given lessons, each of `sentences` sentences.
std::string bookCsv(const std::string& bookId, const std::string& title,
                    const std::vector<std::string>& lessons, int sentences = 2) {
    // Each row has schema 1, lesson title "Title <lesson>", sentence_order i and sentence_id
    // "<lesson>-s<i>"; lessons {"b","a"} with the default 2 give rows b-s1, b-s2, a-s1, a-s2 in
    // that order.
    std::string text = kHeader;
    for (const std::string& lesson : lessons) {
        for (int i = 1; i <= sentences; ++i) {
            text += "1," + bookId + "," + title + "," + lesson + ",Title " + lesson + ",Topic," +
                    std::to_string(i) + "," + lesson + "-s" + std::to_string(i) + ",Sentence " +
                    lesson + " " + std::to_string(i) + ".,句子\n";
        }
    }
    return text;
}

// localLevel turns the book id into the level, "local:zeta" for "zeta" as the first test checks;
// the time defaults to 1 where a test does not look at it.
ProgressRecord result(const std::string& bookId, const std::string& lesson, Stage stage, int stars,
                      Millis at = 1) {
    return ProgressRecord::create(localLevel(bookId), lesson, stage, stars, at);
}

TEST(CustomCourses, ImportedBooksBecomeCatalogueEntriesInImportOrder) {
    StoreWorld w;
    // Zeta is imported first and Alpha after the clock moves, so entries follow import order
    // across books and CSV lesson order within a book, which puts b before a.
    w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("zeta", "Zeta", {"b", "a"})), "z.csv");
    w.clock.advance(1);
    w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("alpha", "Alpha", {"x"}, 1)), "a.csv");
    // Copy with 1 star and Dictation with 2 make a.stars 3 below, so an entry's stars add up its
    // stages; lesson b, with no result, shows 0.
    w.store->saveCustomProgress(result("zeta", "a", Stage::Copy, 1));
    w.store->saveCustomProgress(result("zeta", "a", Stage::Dictation, 2));

    auto entries = w.store->loadCustomCourseEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].level, "local:zeta");
    EXPECT_EQ(entries[0].sublevel, "b");
    EXPECT_EQ(entries[1].sublevel, "a");
    EXPECT_EQ(entries[2].level, "local:alpha");
    const CourseEntry& a = entries[1];
    EXPECT_EQ(a.title, "Zeta · Title a");
    EXPECT_TRUE(a.unlocked);
    EXPECT_EQ(a.stars, 3);
    EXPECT_EQ(a.completed, false);
    EXPECT_EQ(a.source, "local");
    EXPECT_EQ(a.bookId, "zeta");
    EXPECT_EQ(a.bookTitle, "Zeta");
    ASSERT_TRUE(a.sentences);
    ASSERT_EQ(a.sentences->size(), 2u);
    // Sentence ids are prefixed with the book id, so equal sentence_ids in two books stay
    // distinct; the spoken text equals the English text and there is no audio.
    EXPECT_EQ((*a.sentences)[0].id, "zeta:a-s1");
    EXPECT_EQ((*a.sentences)[0].text, "Sentence a 1.");
    EXPECT_EQ((*a.sentences)[0].ttsText, "Sentence a 1.");
    EXPECT_FALSE((*a.sentences)[0].audioUrl.has_value());
    EXPECT_EQ(translationOf((*a.sentences)[0]), "句子");
    EXPECT_EQ(entries[0].stars, 0);
}

TEST(CustomCourses, AnEmptyChineseCellGivesNoTranslation) {
    StoreWorld w;
    w.store->importCustomCourse(
        parseCustomCourseCsv(kHeader + "1,bk,Book,l1,Lesson,Topic,1,s1,I like tea.,\n"
                                       "1,bk,Book,l1,Lesson,Topic,2,s2,Me too.,我也是。\n"),
        "b.csv");
    const auto entries = w.store->loadCustomCourseEntries();
    ASSERT_EQ(entries.size(), 1u);
    const auto& sentences = *entries[0].sentences;
    ASSERT_EQ(sentences.size(), 2u);
    // The empty last cell after the trailing comma yields no translation at all, and the JSON form
    // leaves out the key rather than writing an empty string.
    EXPECT_EQ(translationOf(sentences[0]), std::nullopt);
    EXPECT_FALSE(Json(sentences[0]).contains("translation"));
    EXPECT_EQ(translationOf(sentences[1]), "我也是。");
    EXPECT_EQ(Json(sentences[1]).at("translation"), "我也是。");
}

TEST(CustomCourses, ALessonIsCompletedOnceThreeStagesHaveAResultEvenWithZeroStars) {
    StoreWorld w;
    w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("bk", "Book", {"l1"})), "b.csv");
    w.store->saveCustomProgress(result("bk", "l1", Stage::Copy, 1));
    w.store->saveCustomProgress(result("bk", "l1", Stage::Dictation, 2));
    EXPECT_EQ(w.store->loadCustomCourseEntries()[0].completed, false);
    EXPECT_EQ(w.store->listCustomBooks()[0].completedLessons, 0);
    // A third stage with zero stars completes the lesson, since completion counts stages with a
    // saved result, not stars; the entry and the book's completedLessons change together.
    w.store->saveCustomProgress(result("bk", "l1", Stage::Cloze, 0));
    EXPECT_EQ(w.store->loadCustomCourseEntries()[0].completed, true);
    EXPECT_EQ(w.store->listCustomBooks()[0].completedLessons, 1);
}

TEST(CustomCourses, AResultKeepsTheBestAndTakesTheLatest) {
    StoreWorld w;
    // No book is imported here, so saving only checks the level. The later save lowers
    // latest_stars to 1 while best_stars stays 3 and updated_at takes 20.
    w.store->saveCustomProgress(result("bk", "l1", Stage::Cloze, 3, 10));
    w.store->saveCustomProgress(result("bk", "l1", Stage::Cloze, 1, 20));
    EXPECT_EQ(w.rows("select book_id, lesson_id, stage, latest_stars, best_stars, updated_at "
                     "from custom_course_progress"),
              (std::vector<std::vector<std::string>>{{"bk", "l1", "cloze", "1", "3", "20"}}));
    // Each is refused: a level without the local prefix, the prefix with an empty book id, and the
    // prefix without its colon.
    for (const char* level : {"beginner", "local:", "local"}) {
        SCOPED_TRACE(level);
        auto r = ProgressRecord::create(level, "l1", Stage::Copy, 1, 1);
        try {
            w.store->saveCustomProgress(r);
            ADD_FAILURE() << "accepted";
        } catch (const CustomCourseError& e) {
            EXPECT_STREQ(e.what(), "不是有效的本地课程成绩");
        }
    }
}

TEST(CustomCourses, ReimportingKeepsResultsOfSurvivingLessonsAndMovesTheBookLast) {
    StoreWorld w;
    // Book one has lessons a and b and is later reimported with b and c, three sentences each,
    // under a new title and file name; book two is untouched.
    w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("one", "One", {"a", "b"})), "1.csv");
    w.clock.advance(1);
    w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("two", "Two", {"x"})), "2.csv");
    w.store->saveCustomProgress(result("one", "a", Stage::Copy, 1));
    w.store->saveCustomProgress(result("one", "b", Stage::Cloze, 3));
    w.store->saveCustomProgress(result("two", "x", Stage::Copy, 1));

    w.clock.advance(1);
    w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("one", "One again", {"b", "c"}, 3)),
                                "renamed.csv");
    auto books = w.store->listCustomBooks();
    ASSERT_EQ(books.size(), 2u);
    EXPECT_EQ(books[0].bookId, "two");
    // One now comes after two with its import time set to now; 2 lessons of 3 sentences give the
    // 6, and the 3 matches b's kept cloze stars, with no lesson completed.
    EXPECT_EQ(books[1], (CustomBookSummary{"one", "One again", w.clock.nowMs(), 2, 6, 3, 0}));
    EXPECT_EQ(w.rows("select source_filename from custom_course_books where book_id = 'one'")[0][0],
              "renamed.csv");
    // Lesson a left the book and its result went with it; ordered by book_id, one's b comes before
    // two's x.
    EXPECT_EQ(w.rows("select lesson_id, stage from custom_course_progress order by book_id"),
              (std::vector<std::vector<std::string>>{{"b", "cloze"}, {"x", "copy"}}));
    auto entries = w.store->loadCustomCourseEntries();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[1].sublevel, "b");
    // Entries run two's x first, then one's b and c; b keeps its 3 stars and now has the 3 newly
    // imported sentences.
    EXPECT_EQ(entries[1].stars, 3);
    EXPECT_EQ(entries[1].sentences->size(), 3u);
    EXPECT_EQ(entries[2].title, "One again · Title c");
}

TEST(CustomCourses, DeletingABookRemovesItAndAllItsResults) {
    StoreWorld w;
    w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("gone", "Gone", {"a"})), "g.csv");
    w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("kept", "Kept", {"a"})), "k.csv");
    w.store->saveCustomProgress(result("gone", "a", Stage::Copy, 1));
    // The deleted book must leave no row in any of the four tables, progress included, while the
    // other book stays listed.
    w.store->deleteCustomBook("gone");
    for (const char* table : {"custom_course_books", "custom_course_lessons",
                              "custom_course_sentences", "custom_course_progress"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(
            w.rows(std::string("select count(*) from ") + table + " where book_id = 'gone'")[0][0],
            "0");
    }
    EXPECT_EQ(w.store->listCustomBooks().size(), 1u);
}

TEST(CustomCourses, StoredStarsPastIntCountAsNone) {
    StoreWorld w;
    w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("bk", "Book", {"a"})), "b.csv");
    // Written straight into the table, 5000000000 does not fit a 32-bit int; the entry reports no
    // stars rather than a wrapped value, and the book summary counts it as 0.
    w.rows(
        "insert into custom_course_progress (book_id, lesson_id, stage, best_stars, updated_at) "
        "values ('bk', 'a', 'copy', 5000000000, 0)");
    EXPECT_EQ(w.store->loadCustomCourseEntries().at(0).stars, std::nullopt);
    EXPECT_EQ(w.store->listCustomBooks().at(0).stars, 0);
}

TEST(CustomCourses, ReadingBooksCostsInProportionToTheirSize) {
    // Work is counted in SQLite's steps, not in time: twice the lessons must
    // cost about twice as much (a lookup of each lesson's sentences through
    // its whole book made it four times as much).
    auto stepsToLoad = [](int lessonCount) {
        StoreWorld w;
        std::vector<std::string> lessons;
        for (int i = 1; i <= lessonCount; ++i) {
            lessons.push_back("l" + std::to_string(i));
        }
        w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("bk", "Book", lessons, 5)),
                                    "b.csv");
        // A second book of the same size, so the load spans more than one book and its sentences
        // must be matched to lessons of the right book.
        w.store->importCustomCourse(parseCustomCourseCsv(bookCsv("other", "Other", lessons, 5)),
                                    "o.csv");
        // Only the load is measured; the steps taken by the imports are subtracted.
        const std::int64_t before = w.db->statementSteps();
        std::vector<CourseEntry> entries = w.store->loadCustomCourseEntries();
        const std::int64_t steps = w.db->statementSteps() - before;
        EXPECT_EQ(entries.size(), 2u * lessonCount);
        EXPECT_EQ(entries.back().sentences->size(), 5u);
        EXPECT_EQ(entries.back().sentences->back().id,
                  "other:l" + std::to_string(lessonCount) + "-s5");
        return steps;
    };
    // 200 and 400 lessons per book over two books are the 400 and 800 of the message; linear cost
    // gives about 2x, and the 3x bound allows for fixed costs while ruling out 4x.
    const std::int64_t small = stepsToLoad(200);
    const std::int64_t large = stepsToLoad(400);
    EXPECT_LT(large, 3 * small) << small << " steps for 400 lessons, " << large << " for 800";
}

// Fixture for importCourseFiles: each helper creates one kind of filesystem entry under the
// fixture's temporary folder and returns its path as a string.
struct ImportFilesTest : ::testing::Test {
    std::string file(const std::string& name, const std::string& text) {
        auto path = world.dir.path() / name;
        // Binary mode writes the bytes as given, so NULs, CRLF and non-UTF-8 bytes reach the
        // importer unchanged.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }
    std::string fifo(const std::string& name) {
        auto path = world.dir.path() / name;
        // A FIFO with no writer: opening it for reading would block, so the import has to refuse
        // it before reading.
        EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
        return path.string();
    }
    std::string link(const std::string& name, const std::string& target) {
        auto path = world.dir.path() / name;
        // The target may lie outside the folder, as /dev/zero does below.
        std::filesystem::create_symlink(target, path);
        return path.string();
    }
    std::string directory(const std::string& name) {
        auto path = world.dir.path() / name;
        std::filesystem::create_directory(path);
        return path.string();
    }
    // Returns the error's message, or "(imported)" when the call succeeds, so each case compares a
    // single string.
    std::string failureOf(const std::vector<std::string>& paths) {
        try {
            (void)world.store->importCourseFiles(paths);
        } catch (const CustomCourseError& e) {
            return e.message();
        }
        return "(imported)";
    }
    StoreWorld world;
};

TEST_F(ImportFilesTest, ImportsEveryFileAndCountsLessonsAndSentences) {
    auto summary =
        world.store->importCourseFiles({file("one.csv", bookCsv("one", "One", {"a", "b"})),
                                        file("two.csv", bookCsv("two", "Two", {"c"}, 3))});
    // Two books, 2 + 1 = 3 lessons and 2×2 + 1×3 = 7 sentences; the stored source filename is the
    // base name, not the full path.
    EXPECT_EQ(summary.message(), "已导入 2 本本地课程，共 3 课、7 句；数据不会上传");
    EXPECT_EQ(world.rows("select book_id, source_filename from custom_course_books order by 1"),
              (std::vector<std::vector<std::string>>{{"one", "one.csv"}, {"two", "two.csv"}}));
}

TEST_F(ImportFilesTest, OneBadFileImportsNothing) {
    const std::string good = bookCsv("good", "Good", {"a"});
    std::string withNul = bookCsv("nul", "Nul", {"a"});
    // Replaces the 8 bytes of "Sentence" with 12 bytes holding a NUL; the explicit length keeps
    // the string from ending at the NUL.
    withNul.replace(withNul.find("Sentence"), 8, std::string("Hello\0 world", 12));
    // 2001 characters of English, one past the 2000 the message names.
    std::string longSentence = kHeader + "1,long,Long,a,A,T,1,s1," + std::string(2001, 'x') + ",\n";
    // A valid book padded past the size limit with blank lines.
    std::string oversized = bookCsv("big", "Big", {"a"});
    // Pads to exactly one byte past kMaxCourseFileBytes.
    oversized.append(kMaxCourseFileBytes + 1 - oversized.size(), '\n');
    // Past the limit in UTF-16 too: the limit is the file's size, whatever
    // its encoding.
    std::string bigUtf16("\xFF\xFE");
    // The byte-order mark plus kMaxCourseFileBytes bytes is two over the limit, though it would
    // decode to far fewer characters.
    bigUtf16.append(kMaxCourseFileBytes, '\0');
    // The mark, one whole code unit and one stray byte: five bytes, an odd count.
    std::string oddUtf16 = "\xFF\xFE" + std::string("a\0", 2);
    oddUtf16.push_back('b');
    struct Case {
        std::string name;
        std::string path;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no data", file("bad.csv", kHeader), "导入失败：CSV 没有课程数据"},
        {"read in no encoding", file("latin1.csv", bookCsv("latin", "Caf\xE9 ok", {"a"})),
         "导入失败：第 2 行「book_title」列含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV"},
        {"UTF-16 past 16 MB", file("big16.csv", bigUtf16), "导入失败：CSV 文件不能超过 16 MB"},
        {"UTF-16 of an odd number of bytes", file("odd16.csv", oddUtf16),
         "导入失败：CSV 文件的 UTF-16 编码不完整（字节数为奇数）：请将文件另存为 UTF-8 编码的 CSV"},
        {"absent", (world.dir.path() / "absent.csv").string(),
         "导入失败：No such file or directory"},
        {"a NUL byte", file("nul.csv", withNul),
         "导入失败：CSV 含有空字符（NUL），请另存为 UTF-8 文本后再导入"},
        {"a sentence of 2,001 characters", file("long.csv", longSentence),
         "导入失败：第 2 行 english 不能超过 2000 个字符"},
        {"a file past 16 MB", file("big.csv", oversized), "导入失败：CSV 文件不能超过 16 MB"},
        // Refused at once: a pipe with no writer is never waited on, and an
        // endless device never read.
        {"a named pipe", fifo("pipe.csv"), "导入失败：not a regular file"},
        {"a link to a device", link("zero.csv", "/dev/zero"), "导入失败：not a regular file"},
        {"a directory", directory("folder.csv"), "导入失败：Is a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each bad file follows a good one and the list stays empty, so the files of a call import
        // all together or not at all.
        EXPECT_EQ(failureOf({file("good.csv", good), c.path}), c.message);
        EXPECT_TRUE(world.store->listCustomBooks().empty());
    }
}

TEST_F(ImportFilesTest, FilesSavedAsGbkOrUtf16AreStoredAsTheirTextAndNamed) {
    // The book as a spreadsheet on a Chinese system saves it: "CSV" in GBK,
    // "Unicode text" in UTF-16 with tabs.
    const std::string gbk(
        "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,"
        "sentence_id,english,chinese\r\n"
        "1,office,\xB0\xEC\xB9\xAB\xCA\xD2\xD3\xA2\xD3\xEF,l1,\xBF\xAA\xBB\xE1,\xD6\xB0\xB3\xA1,"
        "1,s1,Hello.,\xC4\xE3\xBA\xC3\r\n");  // 办公室英语, 开会, 职场, 你好
    // A zero after each ASCII byte, behind the FF FE mark, gives UTF-16 little-endian; tabs
    // separate fields, so the comma in "Hi, there." stays inside one cell.
    std::string utf16("\xFF\xFE");
    for (char c : std::string("schema_version\tbook_id\tbook_title\tlesson_id\tlesson_title\t"
                              "topic\tsentence_order\tsentence_id\tenglish\tchinese\r\n"
                              "1\ttrip\tTrip\tl1\tL\tT\t1\ts1\tHi, there.\t\r\n")) {
        utf16.push_back(c);
        utf16.push_back('\0');
    }
    const CourseImportSummary summary = world.store->importCourseFiles(
        {file("办公.csv", gbk), file("plain.csv", bookCsv("plain", "Plain", {"a"})),
         file("trip.txt", utf16)});
    // Office and trip have one sentence each and plain's single lesson has two, 4 in all; only
    // files not read as UTF-8 are named with their encoding.
    EXPECT_EQ(summary.message(),
              "已导入 3 本本地课程，共 3 课、4 句；数据不会上传；「办公.csv」已按 GBK 编码读取，"
              "「trip.txt」已按 UTF-16 编码读取");
    EXPECT_EQ(world.rows("select book_id, title from custom_course_books order by 1"),
              (std::vector<std::vector<std::string>>{
                  {"office", "办公室英语"}, {"plain", "Plain"}, {"trip", "Trip"}}));
    // Trip's empty translation cell is stored as an empty string.
    EXPECT_EQ(world.rows("select book_id, sentence_id, text, translation from "
                         "custom_course_sentences where book_id <> 'plain' order by 1"),
              (std::vector<std::vector<std::string>>{{"office", "s1", "Hello.", "你好"},
                                                     {"trip", "s1", "Hi, there.", ""}}));
    EXPECT_EQ(world.rows("select title, topic from custom_course_lessons where book_id = 'office'"),
              (std::vector<std::vector<std::string>>{{"开会", "职场"}}));
}

TEST(CustomCourseErrors, CarryTheirMessageWhole) {
    // The explicit length of 14 keeps bytes after the NUL in the string, and message() must return
    // all of them.
    const std::string message("第 2 行\0 之后", 14);
    EXPECT_EQ(CustomCourseError(message).message(), message);
}

// Both files carry book bk; within one call the later file replaces the earlier, leaving only
// lesson b.
TEST_F(ImportFilesTest, TwoFilesOfOneBookLeaveTheLaterOne) {
    (void)world.store->importCourseFiles({file("v1.csv", bookCsv("bk", "First", {"a"})),
                                          file("v2.csv", bookCsv("bk", "Second", {"b"}))});
    auto books = world.store->listCustomBooks();
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0].title, "Second");
    EXPECT_EQ(world.store->loadCustomCourseEntries()[0].sublevel, "b");
}

}  // namespace
}  // namespace praxilune

/*
 * Tests the CSV reader for custom courses: splitting the text into rows, finding columns by header
 * name, checking each row and reporting a Chinese message that names the row or column, the size
 * limits, and helpers for local level names and message filling. failureOf turns a parse into its
 * error text, or "(accepted)", so each case compares one string. Row numbers in the messages count
 * the header as row 1 and skip blank rows: in the "chinese of 2,001 characters" case a blank line
 * follows the header, yet the bad row is still row 2. Cases start from kHeader plus row(), whose
 * defaults make a valid row, so each case changes one field.
 */
#include <gtest/gtest.h>

#include "praxilune/store/custom_course.hpp"

namespace praxilune {
namespace {

// The trailing "\n" lets data rows be appended directly; the order matches row().
const std::string kHeader =
    "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,sentence_id,"
    "english,chinese\n";

// For example, row("l1","1","s1") gives "1,my-book,My Book,l1,Lesson l1,Home,1,s1,Hello.,你好\n".
// Cells are joined without quoting, so an argument must not contain a comma, a quote or a line
// break, or the columns shift.
std::string row(const std::string& lesson, const std::string& order, const std::string& id,
                const std::string& english = "Hello.", const std::string& book = "my-book",
                const std::string& title = "My Book", const std::string& version = "1",
                const std::string& lessonTitle = "", const std::string& topic = "Home") {
    return version + "," + book + "," + title + "," + lesson + "," +
           (lessonTitle.empty() ? "Lesson " + lesson : lessonTitle) + "," + topic + "," + order +
           "," + id + "," + english + ",你好\n";
}

// Used for lengths counted in characters: with the piece "好" each repetition adds three UTF-8
// bytes but one character.
std::string repeated(const std::string& piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

std::string failureOf(const std::string& text) {
    try {
        (void)parseCustomCourseCsv(text);
    } catch (const CustomCourseError& e) {
        // This returns what(), where the encoding tests use message().
        return e.what();
    }
    return "(accepted)";
}

TEST(CsvRows, QuotedCellsHoldCommasLineBreaksAndDoubledQuotes) {
    // A quote starts a quoted cell only at the start of a cell, so in "x\"y" it is kept as text.
    // Text after a closing quote is appended, giving "qtail". Rows made only of whitespace and
    // separators, and empty lines, are dropped. The last row needs no line ending.
    auto rows = parseCsvRows(
        "a,\"b,c\",\"line\nbreak\",\"say \"\"hi\"\"\"\r\n"
        "x\"y,\"q\"tail,\"\"\n"
        "  ,\t\n"
        "\n"
        "last,row");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"a", "b,c", "line\nbreak", "say \"hi\""}));
    EXPECT_EQ(rows[1], (std::vector<std::string>{"x\"y", "qtail", ""}));
    EXPECT_EQ(rows[2], (std::vector<std::string>{"last", "row"}));
    // The reader rejects an unclosed quote on its own, before any course checks run.
    EXPECT_THROW(parseCsvRows("a,\"open\n"), CustomCourseError);
    EXPECT_EQ(failureOf(kHeader + "1,\"unterminated"), "CSV 存在未闭合的引号");
}

TEST(CustomCourseCsv, ReadsABookWithItsLessonsInFileOrderAndSentencesByOrder) {
    // Columns are found by their trimmed header name (" lesson_id "), in any order, and the
    // "extra" column is ignored; the leading byte order mark is stripped, and the quoted " Second.
    // " is trimmed.
    const std::string text = "\xEF\xBB\xBF" +
                             std::string(
                                 "english,chinese,extra, lesson_id ,schema_version,book_id,"
                                 "book_title,lesson_title,topic,sentence_order,"
                                 "sentence_id\r\n") +
                             "\" Second. \",第二,x,b,1,my-book,My Book,Later,Work,2,s2\r\n" +
                             "First.,第一,x,b,1,my-book,My Book,Later,Work,1,s1\r\n" +
                             "Only.,,x,a,1,my-book,My Book,Earlier,Home,3.0,s3\r\n" +
                             "Two.,,x,a,1,my-book,My Book,Earlier,Home,1,s4\r\n" +
                             "Three.,,x,a,1,my-book,My Book,Earlier,Home,2,s5";
    CustomCourse course = parseCustomCourseCsv(text);
    EXPECT_EQ(course.bookId, "my-book");
    EXPECT_EQ(course.bookTitle, "My Book");
    ASSERT_EQ(course.lessons.size(), 2u);
    const CustomLesson& b = course.lessons[0];
    // Lesson b comes first and gets order 1 because it appears first in the file; its sentences
    // are sorted by sentence_order, so s1 comes before s2 even though s2 came first in the file.
    EXPECT_EQ(b.id, "b");
    EXPECT_EQ(b.title, "Later");
    EXPECT_EQ(b.topic, "Work");
    EXPECT_EQ(b.order, 1);
    EXPECT_EQ(b.sentences, (std::vector<CustomSentence>{{"s1", 1, "First.", "第一"},
                                                        {"s2", 2, "Second.", "第二"}}));
    EXPECT_EQ(course.lessons[1].order, 2);
    ASSERT_EQ(course.lessons[1].sentences.size(), 3u);
    // s3, written "3.0", is read as 3 and sorts after s4 (1) and s5 (2).
    EXPECT_EQ(course.lessons[1].sentences[2].id, "s3");
    EXPECT_EQ(course.sentenceCount(), 5u);
}

TEST(CustomCourseCsv, ALaterColumnOfTheSameNameWinsAndShortRowsReadEmptyCells) {
    const std::string text =
        "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,"
        "sentence_id,english,english,chinese\n"
        "1,bk,B,l,L,T,1,s1,ignored,used\n";
    // The header has "english" twice, and the row's second value, "used", is the one kept.
    EXPECT_EQ(parseCustomCourseCsv(text).lessons[0].sentences[0].text, "used");
    // "chinese" is missing from the short row and reads as empty.
    EXPECT_EQ(
        parseCustomCourseCsv(kHeader + "1,bk,B,l,L,T,1,s1,Hi.").lessons[0].sentences[0].translation,
        "");
}

TEST(CustomCourseCsv, InvalidUtf8ReadsAsTheReplacementCharacterAndIsRefusedWhereItIs) {
    // Not GB18030 either (0xE9 before a space): nothing would read it.
    EXPECT_EQ(failureOf(kHeader + row("l", "1", "s1", "caf\xE9 ok")),
              "第 2 行「english」列含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV");
    // The cut-off sequence before "b" becomes one replacement character, while the three bytes
    // after "b" become three, one for each byte; the last, valid character is kept unchanged.
    EXPECT_EQ(decodeUtf8Lossy("a\xF0\x9F\x98"
                              "b\xED\xA0\x80z\xE4\xBD\xA0"),
              "a\xEF\xBF\xBD"
              "b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz\xE4\xBD\xA0");
}

TEST(CustomCourseCsv, EveryFaultHasItsOwnMessage) {
    struct Case {
        std::string name;
        std::string text;
        std::string message;
    };
    // ok is a valid first data row (row 2), so a bad row appended after it is reported as row 3.
    const std::string ok = row("l1", "1", "s1");
    // Book ids must be 2–64 characters, lowercase, and not start with a dash. "1.0" repeats order
    // 1 because orders are compared as numbers. The "x{order}" lesson id shows that values put
    // into a message are not filled in again. An unclosed quote is reported ahead of a row error,
    // and a lack of data is reported ahead of a missing column.
    const std::vector<Case> cases = {
        {"empty file", "", "CSV 没有课程数据"},
        {"header only", kHeader, "CSV 没有课程数据"},
        {"blank rows after the header", kHeader + " , ,\n\n\r\n", "CSV 没有课程数据"},
        {"missing chinese",
         "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,"
         "sentence_id,english\n1,bk,B,l,L,T,1,s,Hi\n",
         "CSV 缺少字段：chinese"},
        {"every missing column named", "book_id,book_title,english\nbk,B,Hi\n",
         "CSV 缺少字段：schema_version、lesson_id、lesson_title、topic、sentence_order、"
         "sentence_id、chinese"},
        {"schema version", kHeader + ok + row("l1", "2", "s2", "Hi.", "my-book", "My Book", "2"),
         "第 3 行 schema_version 必须为 1"},
        {"book id of one character", kHeader + row("l1", "1", "s1", "Hi.", "a"),
         "第 2 行 book_id 格式无效"},
        {"book id with a leading dash", kHeader + row("l1", "1", "s1", "Hi.", "-ab"),
         "第 2 行 book_id 格式无效"},
        {"book id with a capital", kHeader + row("l1", "1", "s1", "Hi.", "aB"),
         "第 2 行 book_id 格式无效"},
        {"book id of 65 characters", kHeader + row("l1", "1", "s1", "Hi.", std::string(65, 'a')),
         "第 2 行 book_id 格式无效"},
        {"no book title", kHeader + row("l1", "1", "s1", "Hi.", "my-book", " "),
         "第 2 行缺少 book_title"},
        {"two books", kHeader + ok + row("l1", "2", "s2", "Hi.", "other-book"),
         "一个 CSV 只能包含一本书"},
        {"two titles", kHeader + ok + row("l1", "2", "s2", "Hi.", "my-book", "Other"),
         "一个 CSV 只能包含一本书"},
        {"empty english", kHeader + ok + row("l1", "2", "s2", "  "), "第 3 行存在必填空值"},
        {"empty sentence id", kHeader + row("l1", "1", ""), "第 2 行存在必填空值"},
        {"empty topic", kHeader + row("l1", "1", "s1", "Hi.", "my-book", "My Book", "1", "T", ""),
         "第 2 行存在必填空值"},
        {"order 0", kHeader + row("l1", "0", "s1"), "第 2 行 sentence_order 必须是 1–10 的整数"},
        {"order 11", kHeader + row("l1", "11", "s1"), "第 2 行 sentence_order 必须是 1–10 的整数"},
        {"empty order", kHeader + row("l1", "", "s1"), "第 2 行 sentence_order 必须是 1–10 的整数"},
        {"order 1.5", kHeader + row("l1", "1.5", "s1"),
         "第 2 行 sentence_order 必须是 1–10 的整数"},
        {"order text", kHeader + row("l1", "one", "s1"),
         "第 2 行 sentence_order 必须是 1–10 的整数"},
        {"same id in two lessons", kHeader + ok + row("l2", "1", "s1"), "sentence_id 重复：s1"},
        {"lesson title changes",
         kHeader + ok + row("l1", "2", "s2", "Hi.", "my-book", "My Book", "1", "Other title"),
         "课次 l1 的标题或主题不一致"},
        {"lesson topic changes",
         kHeader + ok + row("l1", "2", "s2", "Hi.", "my-book", "My Book", "1", "", "Work"),
         "课次 l1 的标题或主题不一致"},
        {"order twice", kHeader + ok + row("l1", "1.0", "s2"), "课次 l1 的 sentence_order 1 重复"},
        {"lesson id holding a placeholder",
         kHeader + row("x{order}", "1", "s1") + row("x{order}", "1", "s2"),
         "课次 x{order} 的 sentence_order 1 重复"},
        {"gap", kHeader + ok + row("l1", "2", "s2") + row("l1", "4", "s3"),
         "课次 l1 的句子顺序必须从 1 连续编号"},
        {"not from one", kHeader + row("l1", "2", "s1"), "课次 l1 的句子顺序必须从 1 连续编号"},
        {"a NUL byte", kHeader + row("l1", "1", "s1", std::string("Hello\0 world", 12)),
         "CSV 含有空字符（NUL），请另存为 UTF-8 文本后再导入"},
        {"english of 2,001 characters", kHeader + row("l1", "1", "s1", std::string(2001, 'a')),
         "第 2 行 english 不能超过 2000 个字符"},
        {"chinese of 2,001 characters",
         kHeader + "\n1,bk,B,l,L,T,1,s1,Hi.," + repeated("好", 2001) + "\n",
         "第 2 行 chinese 不能超过 2000 个字符"},
        {"one byte past 16 MB",
         kHeader + ok + std::string(kMaxCourseFileBytes - kHeader.size() - ok.size() + 1, ' '),
         "CSV 文件不能超过 16 MB"},
        {"an open quote after a bad row", kHeader + row("l1", "0", "s1") + "1,\"open",
         "CSV 存在未闭合的引号"},
        {"no data before a missing column", "book_id\n \n", "CSV 没有课程数据"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.text), c.message);
    }
}

TEST(CustomCourseCsv, SentencesOfTwoThousandCharactersAndFilesOfSixteenMegabytesPass) {
    // Each "é" takes two UTF-8 bytes, so the 4,000 bytes here still pass.
    const std::string english = repeated("é", 2000);  // characters, not bytes, count
    const std::string chinese = repeated("好", 2000);
    std::string text = kHeader + "1,bk,B,l,L,T,1,s1,\"" + english + "\"," + chinese + "\n";
    // Newlines pad the file to exactly kMaxCourseFileBytes; the blank rows they make are dropped,
    // so a file at the limit is accepted.
    text.append(kMaxCourseFileBytes - text.size(), '\n');
    CustomCourse course = parseCustomCourseCsv(text);
    ASSERT_EQ(course.sentenceCount(), 1u);
    EXPECT_EQ(course.lessons[0].sentences[0].text, english);
    EXPECT_EQ(course.lessons[0].sentences[0].translation, chinese);
}

TEST(CustomCourseCsv, BookIdsOfTwoToSixtyFourCharactersPass) {
    // "0-a-" shows that a leading digit and a trailing dash are accepted, while a leading dash is
    // not.
    for (const std::string& id : {std::string("ab"), std::string(64, 'z'), std::string("0-a-")}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(parseCustomCourseCsv(kHeader + row("l1", "1", "s1", "Hi.", id)).bookId, id);
    }
}

TEST(CustomCourseCsv, OrdersAreReadAsNumbers) {
    // Sentences a and b take orders 1 and 2, so c reads as 3 only if the cell parses as 3; any
    // other value would give a gap or range error. The hexadecimal "0x3" is accepted too.
    for (const char* order : {"3.0", "+3", "3e0", "0.3e1", "0x3"}) {
        SCOPED_TRACE(order);
        auto course = parseCustomCourseCsv(kHeader + row("l", "1", "a") + row("l", "2", "b") +
                                           row("l", order, "c"));
        EXPECT_EQ(course.lessons[0].sentences[2].order, 3);
    }
}

TEST(LocalLevels, NameTheBookOfACustomLesson) {
    // localLevel adds the "local:" prefix; localBookId removes it and returns an empty optional
    // for levels without it.
    EXPECT_EQ(localLevel("my-book"), "local:my-book");
    EXPECT_EQ(localBookId("local:my-book"), "my-book");
    EXPECT_FALSE(localBookId("beginner").has_value());
    EXPECT_TRUE(isLocalLevel("local:x"));
    EXPECT_FALSE(isLocalLevel("beginner"));
}

TEST(Messages, AreFilledInOnePassOverThePattern) {
    struct Case {
        std::string pattern;
        std::string expected;
    };
    // Placeholders are replaced from left to right in one pass, and inserted values are not
    // scanned again, so {a} becomes the literal "{b}". An unknown or unclosed placeholder is left
    // as written, and in "{ {a} }" only the inner {a} is replaced.
    const std::vector<Case> cases = {
        {"{a} and {b}", "{b} and {a}"},  // values are copied, never filled again
        {"{b}{a}", "{a}{b}"},
        {"{c} {a}", "{c} {b}"},  // an unknown placeholder stays as written
        {"{ {a} }", "{ {b} }"},
        {"open {a", "open {a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(fillMessage(c.pattern, {{"a", "{b}"}, {"b", "{a}"}}), c.expected);
    }
}

TEST(ImportMessages, FillTheirPlaceholders) {
    EXPECT_EQ(importValidatingMessage(3), "正在校验 3 个课程文件…");
    EXPECT_EQ(importFailedMessage("CSV 没有课程数据"), "导入失败：CSV 没有课程数据");
    // A summary built from three counts has no files listed in notUtf8, so its message has no
    // encoding clause.
    EXPECT_EQ((CourseImportSummary{2, 5, 31}.message()),
              "已导入 2 本本地课程，共 5 课、31 句；数据不会上传");
}

}  // namespace
}  // namespace praxilune

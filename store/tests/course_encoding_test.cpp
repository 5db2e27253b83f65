// Course files as spreadsheets on Chinese systems save them: the same book in
// UTF-8, GBK/GB18030 and UTF-16 reads the same; text that no encoding reads
// is refused where it is, never stored as U+FFFD.
//
// The fixtures are converted with the C library's iconv, not with ICU, which
// the reader uses: two converters agreeing is the check.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "praxilune/store/custom_course.hpp"

namespace praxilune {
namespace {

std::string convert(const std::string& utf8, const char* to) {
    iconv_t cd = iconv_open(to, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("no converter to ") + to);
    }
    std::string out(utf8.size() * 4 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1)) {
        throw std::runtime_error(std::string("cannot convert to ") + to);
    }
    out.resize(out.size() - outLeft);
    return out;
}

// A file's rows joined with `separator`, cells quoted as a spreadsheet
// quotes them, records ending in CRLF.
std::string csv(const std::vector<std::vector<std::string>>& rows, char separator) {
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string& cell = row[i];
            if (i > 0) {
                out.push_back(separator);
            }
            if (cell.find_first_of(std::string("\"\r\n") + separator) == std::string::npos) {
                out += cell;
                continue;
            }
            out.push_back('"');
            for (char c : cell) {
                out += c == '"' ? "\"\"" : std::string(1, c);
            }
            out.push_back('"');
        }
        out += "\r\n";
    }
    return out;
}

const std::vector<std::string> kColumns = {
    "schema_version", "book_id",        "book_title",  "lesson_id", "lesson_title",
    "topic",          "sentence_order", "sentence_id", "english",   "chinese"};

// A book as a learner writes it in a spreadsheet: Chinese titles and
// translations, a cell holding a comma, quotes and a line break.
std::vector<std::vector<std::string>> officeBook(const std::string& secondTranslation) {
    return {kColumns,
            {"1", "office", "办公室英语", "l1", "第一课 开会", "职场", "1", "s1",
             "The meeting starts at nine.", "会议九点开始。"},
            {"1", "office", "办公室英语", "l1", "第一课 开会", "职场", "2", "s2",
             "Please \"reply\", then\nforward it.", secondTranslation}};
}

std::string failureOf(const std::string& bytes) {
    try {
        (void)readCustomCourseCsv(bytes);
    } catch (const CustomCourseError& e) {
        return e.message();
    }
    return "(accepted)";
}

TEST(CourseEncodings, OneBookReadsTheSameInEveryEncodingASpreadsheetSaves) {
    const std::string utf8 = csv(officeBook("请回复，然后转发。"), ',');
    const CustomCourse expected = parseCustomCourseCsv(utf8);
    ASSERT_EQ(expected.bookTitle, "办公室英语");
    // "©" has only GB18030's four-byte form, which GBK lacks.
    const std::string withFourByteForm = csv(officeBook("请回复，然后转发。©"), ',');
    struct Case {
        std::string name;
        std::string bytes;
        CourseEncoding encoding;
        std::string lastTranslation;
    };
    const std::vector<Case> cases = {
        {"UTF-8", utf8, CourseEncoding::Utf8, "请回复，然后转发。"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF" + utf8, CourseEncoding::Utf8,
         "请回复，然后转发。"},
        {"GBK", convert(utf8, "GB18030"), CourseEncoding::Gbk, "请回复，然后转发。"},
        {"GB18030 with a four-byte character", convert(withFourByteForm, "GB18030"),
         CourseEncoding::Gb18030, "请回复，然后转发。©"},
        {"UTF-16LE with a byte order mark, tab-separated",
         "\xFF\xFE" + convert(csv(officeBook("请回复，然后转发。"), '\t'), "UTF-16LE"),
         CourseEncoding::Utf16LE, "请回复，然后转发。"},
        {"UTF-16BE with a byte order mark", "\xFE\xFF" + convert(utf8, "UTF-16BE"),
         CourseEncoding::Utf16BE, "请回复，然后转发。"},
        {"UTF-16LE with a character outside the BMP",
         "\xFF\xFE" + convert(csv(officeBook("请回复，然后转发。😀"), ','), "UTF-16LE"),
         CourseEncoding::Utf16LE, "请回复，然后转发。😀"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CourseFile file = readCustomCourseCsv(c.bytes);
        EXPECT_EQ(file.encoding, c.encoding);
        CustomCourse want = expected;
        want.lessons[0].sentences[1].translation = c.lastTranslation;
        EXPECT_EQ(file.course, want);
    }
}

TEST(CourseEncodings, TextThatNoEncodingReadsIsRefusedWhereItIs) {
    const std::string header = csv({kColumns}, ',');
    const std::string good = csv({officeBook("好")[1]}, ',');
    struct Case {
        std::string name;
        std::string bytes;
        std::string message;
    };
    const std::vector<Case> cases = {
        // Valid UTF-8 with a stray Latin-1 "é" (0xE9 before a comma, which no
        // GB18030 sequence has).
        {"UTF-8 with a stray Latin-1 byte",
         header + good + "1,office,办公室英语,l1,第一课 开会,职场,2,s2,Caf\xE9,咖啡\xE9,\r\n",
         "第 3 行「english」列含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV"},
        {"after blank rows and a quoted line break",
         header + "\r\n , \r\n" + good +
             "1,office,办公室英语,l1,第一课 开会,职场,2,s2,\"Two\nlines\",\xFF\r\n",
         "第 3 行「chinese」列含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV"},
        {"in the header", "book\xFF_id\n" + good,
         "第 1 行含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV"},
        {"in a column without a name", header + "1,office,B,l,L,T,1,s1,Hi.,好,extra\x80\n",
         "第 2 行含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV"},
        // A UTF-8 mark says UTF-8: GBK bytes after it are not taken for GBK.
        {"GBK after a UTF-8 byte order mark", "\xEF\xBB\xBF" + convert(header + good, "GB18030"),
         "第 2 行「book_title」列含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV"},
        // Not GBK for its last byte, so read as UTF-8: the first character
        // that UTF-8 does not read is named.
        {"a GBK lead byte cut off at the end", convert(header + good, "GB18030") + "\xB0",
         "第 2 行「book_title」列含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV"},
        {"UTF-16 of an odd number of bytes", "\xFF\xFE" + convert(header + good, "UTF-16LE") + "x",
         "CSV 文件的 UTF-16 编码不完整（字节数为奇数）：请将文件另存为 UTF-8 编码的 CSV"},
        {"UTF-16 with a lone surrogate",
         "\xFF\xFE" + convert(header, "UTF-16LE") +
             convert("1,office,B,l,L,T,1,s1,Hi.,", "UTF-16LE") + std::string("\x00\xD8", 2) +
             convert("\r\n", "UTF-16LE"),
         "第 2 行「chinese」列含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV"},
        {"UTF-16 holding a NUL character",
         "\xFE\xFF" + convert(header, "UTF-16BE") + std::string("\0\0", 2),
         "CSV 含有空字符（NUL），请另存为 UTF-8 文本后再导入"},
        {"UTF-16 without a byte order mark", convert(header + good, "UTF-16LE"),
         "CSV 含有空字符（NUL），请另存为 UTF-8 文本后再导入"},
        {"an open quote comes first", header + "1,office,B,l,L,T,1,s1,\xFF,\"open",
         "CSV 存在未闭合的引号"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(failureOf(c.bytes), c.message);
    }
}

TEST(CourseEncodings, OnlyUtf16TextSeparatedByTabsIsReadSo) {
    const std::string tabbed = csv(officeBook("好"), '\t');
    // UTF-8 stays comma-separated: its header row is one cell.
    EXPECT_EQ(failureOf(tabbed),
              "CSV 缺少字段：schema_version、book_id、book_title、lesson_id、lesson_title、"
              "topic、sentence_order、sentence_id、english、chinese");
    EXPECT_EQ(readCustomCourseCsv("\xFF\xFE" + convert(tabbed, "UTF-16LE")).course.bookTitle,
              "办公室英语");
    // A header row that holds a comma is comma-separated, tabs or not; the
    // header row is the first that is not blank.
    std::string mixed = " \t \r\n" + csv(officeBook("好"), ',');
    mixed.insert(mixed.find("chinese"), "\t");
    const CourseFile file = readCustomCourseCsv("\xFE\xFF" + convert(mixed, "UTF-16BE"));
    EXPECT_EQ(file.course.lessons[0].sentences[0].translation, "会议九点开始。");
}

TEST(CourseEncodings, ValidUtf8IsTakenAsItIsEvenWhereItIsAlsoValidGbk) {
    // "浣犲ソ" is what GBK makes of the UTF-8 bytes of "你好"; those bytes
    // are valid in both, and UTF-8 wins.
    const std::string text = csv(officeBook("你好"), ',');
    const CourseFile file = readCustomCourseCsv(text);
    EXPECT_EQ(file.encoding, CourseEncoding::Utf8);
    EXPECT_EQ(file.course.lessons[0].sentences[1].translation, "你好");
    EXPECT_EQ(decodeCourseText(text).text, text);
    EXPECT_EQ(decodeCourseText("\xEF\xBB\xBF" + text).text, text);
}

TEST(CourseEncodings, TheImportNamesEveryFileReadInAnotherEncoding) {
    CourseImportSummary summary{3, 4, 9, {}};
    EXPECT_EQ(summary.message(), "已导入 3 本本地课程，共 4 课、9 句；数据不会上传");
    summary.notUtf8 = {{"办公.csv", CourseEncoding::Gbk}, {"travel.txt", CourseEncoding::Utf16LE}};
    EXPECT_EQ(summary.message(),
              "已导入 3 本本地课程，共 4 课、9 句；数据不会上传；「办公.csv」已按 GBK 编码读取，"
              "「travel.txt」已按 UTF-16 编码读取");
    EXPECT_EQ(courseEncodingName(CourseEncoding::Gb18030), "GB18030");
    EXPECT_EQ(courseEncodingName(CourseEncoding::Utf16BE), "UTF-16");
}

TEST(CourseTemplate, IsUtf8WithAByteOrderMarkAndImportsAsItIs) {
    const std::string text = courseTemplateCsv();
    ASSERT_TRUE(text.starts_with("\xEF\xBB\xBF"));
    EXPECT_TRUE(text.substr(3).starts_with(std::string(courseTemplateColumns()) + "\r\n" +
                                           std::string(courseTemplateExample()) + "\r\n"));
    const CourseFile file = readCustomCourseCsv(text);
    EXPECT_EQ(file.encoding, CourseEncoding::Utf8);
    EXPECT_EQ(file.course.bookId, "my-course");
    ASSERT_EQ(file.course.lessons.size(), 1u);
    EXPECT_EQ(file.course.sentenceCount(), 2u);
    EXPECT_EQ(file.course.lessons[0].sentences[0].translation, "早上好。");
    // Every column the reader needs is in the template's header, in its order.
    EXPECT_EQ(courseTemplateColumns(),
              "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,"
              "sentence_id,english,chinese");
}

}  // namespace
}  // namespace praxilune

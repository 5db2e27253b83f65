// Custom courses: books of lessons that learners write as CSV files, import
// into the local database and practise without the service.
//
// The CSV format (one book per file, UTF-8, optional byte order mark; files
// saved by spreadsheets as UTF-16 or GBK/GB18030 are read too) and its
// validation rules are described in docs/store.md. Every failure of reading
// or validating a file is a CustomCourseError whose `message()` is the
// message shown to the learner.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/store/utf8.hpp"  // decodeUtf8Lossy, which reads a file's text

namespace praxilune {

// The learner's message travels as a string (`message()`), whole, whatever
// bytes it holds; `what()` gives the same text for generic handlers.
class CustomCourseError : public std::runtime_error {
  public:
    explicit CustomCourseError(std::string message)
        : std::runtime_error(message), message_(std::move(message)) {}
    const std::string& message() const { return message_; }

  private:
    std::string message_;
};

struct CustomSentence {
    std::string id;
    int order = 0;
    std::string text;         // "english"
    std::string translation;  // "chinese"
    bool operator==(const CustomSentence&) const = default;
};

struct CustomLesson {
    std::string id;
    std::string title;
    std::string topic;
    int order = 0;                          // 1 for the first lesson of the file, then 2, 3 …
    std::vector<CustomSentence> sentences;  // sorted by order
    bool operator==(const CustomLesson&) const = default;
};

struct CustomCourse {
    std::string bookId;
    std::string bookTitle;
    std::vector<CustomLesson> lessons;  // in file order
    bool operator==(const CustomCourse&) const = default;

    std::size_t sentenceCount() const;
};

// One imported book as the settings window lists it.
struct CustomBookSummary {
    std::string bookId;
    std::string title;
    Millis importedAt = 0;
    int lessonCount = 0;
    int sentenceCount = 0;
    int stars = 0;             // sum of the best stars of all the book's stage results
    int completedLessons = 0;  // lessons with results for three distinct stages
    bool operator==(const CustomBookSummary&) const = default;
};

// Reads CSV text into rows of cells: quotes may hold commas, line breaks and
// doubled quotes; carriage returns outside quotes are dropped; rows whose
// cells are all blank are left out (as soon as they end, so they cost
// nothing). Throws "CSV 存在未闭合的引号".
std::vector<std::vector<std::string>> parseCsvRows(std::string_view text);

// The encoding a course file was read in. Spreadsheets on Chinese systems
// save "CSV" as GBK (GB18030 when a character needs its four-byte form) and
// "Unicode text" as UTF-16 with a byte order mark, tab-separated.
enum class CourseEncoding { Utf8, Utf16LE, Utf16BE, Gbk, Gb18030 };

// "UTF-8", "UTF-16", "GBK", "GB18030": as the import names it.
std::string_view courseEncodingName(CourseEncoding encoding);

// A file's text as UTF-8, whatever it was saved in (docs/store.md):
// - a UTF-8 byte order mark, or bytes that are valid UTF-8: UTF-8, the mark
//   removed;
// - a UTF-16 byte order mark (LE or BE): UTF-16 converted, tab-separated
//   when its header row holds a tab and no comma;
// - otherwise bytes that are valid GB18030 (GBK and GB2312 are part of it);
// - otherwise UTF-8 read lossily, each broken sequence one U+FFFD, and
//   `firstReplaced` its offset in `text`: such a file is refused.
// Throws for a NUL character and for UTF-16 of an odd number of bytes.
struct CourseText {
    std::string text;
    CourseEncoding encoding = CourseEncoding::Utf8;
    char separator = ',';
    std::optional<std::size_t> firstReplaced;
};
CourseText decodeCourseText(std::string_view bytes);

// A book and the encoding its file was read in.
struct CourseFile {
    CustomCourse course;
    CourseEncoding encoding = CourseEncoding::Utf8;
};

// Validates a whole file and gives its book; throws the first fault's
// message. `bytes` are the file's, read as decodeCourseText says; a file
// with characters that no encoding reads is refused, naming the row and
// column of the first. Time and memory follow the file's size: rows are
// checked as they are read and only the book is kept. A file larger than
// kMaxCourseFileBytes, or holding a NUL character, is refused before its
// rows are read.
CourseFile readCustomCourseCsv(std::string_view bytes);
CustomCourse parseCustomCourseCsv(std::string_view bytes);  // readCustomCourseCsv's book

// Levels of custom lessons: "local:" + book id.
std::string localLevel(std::string_view bookId);
std::optional<std::string> localBookId(std::string_view level);
bool isLocalLevel(std::string_view level);

// A real course of thousands of sentences is well under a megabyte; a file
// past this size is refused whole.
inline constexpr std::size_t kMaxCourseFileBytes = 16 * 1024 * 1024;
// Longer than any real sentence ("english" and "chinese" cells, trimmed).
inline constexpr std::size_t kMaxSentenceCharacters = 2000;

// Messages of the CSV reader and validator, "{…}" being the placeholders.
inline constexpr std::string_view kCsvUnclosedQuote = "CSV 存在未闭合的引号";
inline constexpr std::string_view kCsvNoData = "CSV 没有课程数据";
inline constexpr std::string_view kCsvFileTooLarge = "CSV 文件不能超过 16 MB";
inline constexpr std::string_view kCsvHasNul = "CSV 含有空字符（NUL），请另存为 UTF-8 文本后再导入";
inline constexpr std::string_view kCsvCellTooLong = "第 {m} 行 {column} 不能超过 2000 个字符";
// Every missing column at once, in the header's order, joined by "、".
inline constexpr std::string_view kCsvMissingColumn = "CSV 缺少字段：{column}";
inline constexpr std::string_view kCsvColumnJoiner = "、";
inline constexpr std::string_view kCsvOddUtf16 =
    "CSV 文件的 UTF-16 编码不完整（字节数为奇数）：请将文件另存为 UTF-8 编码的 CSV";
inline constexpr std::string_view kCsvUnreadableCell =
    "第 {m} 行「{column}」列含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV";
// The same where the cell's column has no name (the header row itself, or a
// cell past the named columns).
inline constexpr std::string_view kCsvUnreadableRow =
    "第 {m} 行含有无法识别的字符：请将文件另存为 UTF-8 编码的 CSV";
inline constexpr std::string_view kCsvBadSchemaVersion = "第 {m} 行 schema_version 必须为 1";
inline constexpr std::string_view kCsvBadBookId = "第 {m} 行 book_id 格式无效";
inline constexpr std::string_view kCsvMissingBookTitle = "第 {m} 行缺少 book_title";
inline constexpr std::string_view kCsvSeveralBooks = "一个 CSV 只能包含一本书";
inline constexpr std::string_view kCsvEmptyRequired = "第 {m} 行存在必填空值";
inline constexpr std::string_view kCsvBadOrder = "第 {m} 行 sentence_order 必须是 1–10 的整数";
inline constexpr std::string_view kCsvDuplicateSentence = "sentence_id 重复：{id}";
inline constexpr std::string_view kCsvLessonMismatch = "课次 {lesson_id} 的标题或主题不一致";
inline constexpr std::string_view kCsvDuplicateOrder =
    "课次 {lesson_id} 的 sentence_order {order} 重复";
inline constexpr std::string_view kCsvOrderGap = "课次 {lesson_id} 的句子顺序必须从 1 连续编号";
inline constexpr std::string_view kInvalidCustomProgress = "不是有效的本地课程成绩";

// Messages of importing several files at once (the settings window).
inline constexpr std::string_view kImportValidating = "正在校验 {count} 个课程文件…";
inline constexpr std::string_view kImportFailed = "导入失败：{message}";
inline constexpr std::string_view kImportDone =
    "已导入 {files} 本本地课程，共 {lessons} 课、{sentences} 句；数据不会上传";
// Added to kImportDone ("；" before the first, "，" between) for each file
// that was not UTF-8.
inline constexpr std::string_view kImportReadAs = "「{file}」已按 {encoding} 编码读取";

// One placeholder's value: "{name}" stands for `value`.
struct MessageValue {
    std::string_view name;
    std::string_view value;
};

// Fills every placeholder of `pattern` in one pass over the pattern, so a
// value that itself holds "{…}" is copied as it is, never filled again. A
// placeholder without a value stays as written.
std::string fillMessage(std::string_view pattern, std::initializer_list<MessageValue> values);
std::string fillMessage(std::string_view pattern, std::string_view name, std::string_view value);

std::string importValidatingMessage(std::size_t fileCount);
std::string importFailedMessage(std::string_view message);

// What an import of several files brought in.
struct CourseImportSummary {
    struct ReadAs {
        std::string fileName;
        CourseEncoding encoding = CourseEncoding::Utf8;
    };
    std::size_t files = 0;
    std::size_t lessons = 0;
    std::size_t sentences = 0;
    std::vector<ReadAs> notUtf8;  // files read in another encoding, in import order
    std::string message() const;  // "已导入 …"
};

// The course template the settings window offers: the header row and two
// example sentences of one lesson, UTF-8 with a byte order mark (so that a
// spreadsheet on a Chinese system opens it right), records ending in CRLF.
// It imports as it is.
std::string courseTemplateCsv();
// The header row and the first example row, without line ends, for the
// import box to show.
std::string_view courseTemplateColumns();
std::string_view courseTemplateExample();

}  // namespace praxilune

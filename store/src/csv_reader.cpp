// The CSV format of custom courses: reading rows and validating a book.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "praxilune/engine/white_space.hpp"
#include "praxilune/store/custom_course.hpp"

namespace praxilune {

namespace {

// The order here fixes the Column positions below, and each header cell is matched against these
// names exactly, after trimming, so case and spelling must agree.
constexpr std::string_view kRequiredColumns[] = {
    "schema_version", "book_id",        "book_title",  "lesson_id", "lesson_title",
    "topic",          "sentence_order", "sentence_id", "english",   "chinese",
};

constexpr std::string_view kLocalPrefix = "local:";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A cell read as a number the way JavaScript's Number() reads text; nothing
// stands for NaN. The text is already trimmed.
std::optional<double> readNumber(std::string_view s) {
    // An empty cell reads as zero, as Number("") does. For sentence_order that zero is then
    // refused by the range check in addSentence.
    if (s.empty()) {
        return 0.0;
    }
    // Prefixed forms take no sign and need at least one digit after the prefix. For example,
    // "0x1A" reads as 26, while "0b102" gives nothing because the digit 2 is not below base 2.
    if (s.size() > 2 && s[0] == '0' &&
        std::string_view("xXoObB").find(s[1]) != std::string_view::npos) {
        int base = (s[1] == 'x' || s[1] == 'X') ? 16 : (s[1] == 'o' || s[1] == 'O') ? 8 : 2;
        double value = 0;
        for (char c : s.substr(2)) {
            // Any character that is not a hex digit maps to 99, which is above every base, so it
            // always fails the check below.
            int digit = (c >= '0' && c <= '9')   ? c - '0'
                        : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                 : 99;
            if (digit >= base) {
                return std::nullopt;
            }
            value = value * base + digit;
        }
        return value;
    }
    std::string_view body = s;
    bool negative = false;
    // Only the decimal form takes a sign; "-0x1" reaches here and then fails the digit scan at
    // 'x'.
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    // Only this exact spelling is read, with an optional sign; "inf" or "infinity" fail the digit
    // scan.
    if (body == "Infinity") {
        return negative ? -INFINITY : INFINITY;
    }
    // Digits with an optional fraction and exponent; at least one digit
    // before the exponent. from_chars does not take a sign or "inf" here.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
        ++i, ++digits;
    }
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            ++i, ++digits;
        }
    }
    // Rejects ".", "e5" and "+" alone. "5." and ".5" each count one digit and pass.
    if (digits == 0) {
        return std::nullopt;
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < body.size() && (body[j] == '+' || body[j] == '-')) {
            ++j;
        }
        std::size_t expDigits = 0;
        while (j < body.size() && body[j] >= '0' && body[j] <= '9') {
            ++j, ++expDigits;
        }
        if (expDigits == 0) {
            return std::nullopt;
        }
        i = j;
    }
    // Any trailing text, such as "1x" or "1 2", leaves i short of the end and gives nothing.
    if (i != body.size()) {
        return std::nullopt;
    }
    double value = 0;
    std::string normalized(body);
    // ".5" is passed to from_chars as "0.5".
    if (normalized.front() == '.') {
        normalized.insert(normalized.begin(), '0');
    }
    auto [end, ec] =
        std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
    // For example, "1e999" overflows and becomes infinity, which addSentence then refuses through
    // isfinite.
    if (ec == std::errc::result_out_of_range) {
        value = INFINITY;
    } else if (ec != std::errc() || end != normalized.data() + normalized.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

// Fills the {m} placeholder with the row number, counted as CourseBuilder counts rows.
std::string rowMessage(std::string_view pattern, std::size_t row) {
    return fillMessage(pattern, "m", std::to_string(row));
}

// "my-course" and "a1" pass. "-a" (leading hyphen), "A1" (capital) and "x" (too short) fail.
bool isValidBookId(std::string_view id) {
    if (id.size() < 2 || id.size() > 64) {
        return false;
    }
    auto allowed = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    };
    return id[0] != '-' && std::all_of(id.begin(), id.end(), allowed);
}

}  // namespace

std::string fillMessage(std::string_view pattern, std::initializer_list<MessageValue> values) {
    std::string out;
    out.reserve(pattern.size());
    std::size_t i = 0;
    while (i < pattern.size()) {
        // Placeholders are "{name}" with no nesting. For example, with m=3, "row {m} {x}" becomes
        // "row 3 {x}", because unknown names stay in the text.
        std::size_t open = pattern.find('{', i);
        if (open == std::string_view::npos) {
            break;
        }
        // A "{" with no "}" after it ends substitution, and the rest is copied verbatim below.
        std::size_t close = pattern.find('}', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        std::string_view name = pattern.substr(open + 1, close - open - 1);
        const MessageValue* match = nullptr;
        for (const MessageValue& v : values) {
            if (v.name == name) {
                match = &v;
                break;
            }
        }
        if (match == nullptr) {
            // Not one of ours: keep the "{" and look again after it.
            out.append(pattern.substr(i, open + 1 - i));
            // Restarting just after the "{" lets a known placeholder inside it still be found,
            // e.g. "{{m}" becomes "{3".
            i = open + 1;
            continue;
        }
        out.append(pattern.substr(i, open - i));
        out.append(match->value);
        i = close + 1;
    }
    // Copies whatever follows the last replaced placeholder, or the whole pattern if none matched.
    out.append(pattern.substr(i));
    return out;
}

std::string fillMessage(std::string_view pattern, std::string_view name, std::string_view value) {
    return fillMessage(pattern, {{name, value}});
}

namespace {

// Walks CSV text cell by cell: `onCell(cell, lastOfRow, end)` for every
// cell, in order, `end` being the offset in `text` where the cell ended (its
// separator, its line feed or the end). Holds one cell at a time, so memory
// follows the longest cell, not the file. Quotes may hold separators, line
// breaks and doubled quotes; carriage returns outside quotes are dropped.
// Gives false when a quote is left open.
template <class OnCell>
bool scanCsv(std::string_view text, char separator, OnCell&& onCell) {
    std::string cell;
    bool inQuotes = false;
    bool rowStarted = false;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (inQuotes) {
            // Inside quotes the text is copied in one piece up to the next quote, not one
            // character at a time.
            std::size_t quote = text.find('"', i);
            if (quote == std::string_view::npos) {
                return false;
            }
            cell.append(text.substr(i, quote - i));
            if (quote + 1 < n && text[quote + 1] == '"') {
                cell.push_back('"');
                // Leaving i on the second quote makes the loop's ++i step past both quotes of the
                // doubled pair.
                i = quote + 1;
            } else {
                inQuotes = false;
                // The loop's ++i then moves past the closing quote, so the closing quote itself
                // never enters the cell.
                i = quote;
            }
            continue;
        }
        const char c = text[i];
        // A quote opens quoting only at the very start of a cell. In a"b the quote stays literal,
        // and after a closing quote any further text is appended unquoted.
        if (c == '"' && cell.empty()) {
            inQuotes = true;
        } else if (c == separator) {
            onCell(std::string_view(cell), false, i);
            cell.clear();
            rowStarted = true;
        } else if (c == '\n') {
            onCell(std::string_view(cell), true, i);
            cell.clear();
            rowStarted = false;
        } else if (c != '\r') {
            cell.push_back(c);
        }
    }
    if (inQuotes) {
        return false;
    }
    // A last row without a line feed still ends here. Text ending in "\n" adds no empty row, but a
    // row ending in a separator keeps its empty last cell.
    if (!cell.empty() || rowStarted) {
        onCell(std::string_view(cell), true, n);
    }
    return true;
}

bool isBlank(std::string_view cell) {
    return trimWhiteSpace(cell).empty();
}

// Characters (code points) of valid UTF-8 text.
std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). For example, "早上好"
        // is 9 bytes and 3 characters.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

constexpr std::size_t kColumnCount = std::size(kRequiredColumns);

// Column positions in kRequiredColumns.
enum Column : std::size_t {
    kSchemaVersion,
    kBookId,
    kBookTitle,
    kLessonId,
    kLessonTitle,
    kTopic,
    kSentenceOrder,
    kSentenceId,
    kEnglish,
    kChinese,
};

// Builds the book while the rows stream past: the first row that is not
// blank is the header, every later one a sentence. Only the cells of the
// ten known columns are kept, and only for the row being read; blank rows
// are skipped without being counted.
class CourseBuilder {
  public:
    // cellIndex_ advances for blank cells too, so positions in sentence rows line up with the
    // header's columns.
    void cell(std::string_view text, bool lastOfRow) {
        // A blank cell names no column and leaves its value empty, as it is.
        if (std::string_view trimmed = trimWhiteSpace(text); !trimmed.empty()) {
            rowHasContent_ = true;
            keep(trimmed);
        }
        ++cellIndex_;
        if (lastOfRow) {
            endRow();
        }
    }

    CustomCourse finish() {
        if (!headerRead_ || sentenceRows_ == 0) {
            // Raised for a file with no rows, or with a header but no sentence rows; the
            // missing-column check never runs in that case.
            throw CustomCourseError(std::string(kCsvNoData));
        }
        // After sorting, orders must run 1..n with no gaps. For example, {2,1,4} sorts to 1,2,4
        // and fails at the third sentence, which should be 3.
        for (CustomLesson& lesson : course_.lessons) {
            std::sort(
                lesson.sentences.begin(), lesson.sentences.end(),
                [](const CustomSentence& a, const CustomSentence& b) { return a.order < b.order; });
            for (std::size_t i = 0; i < lesson.sentences.size(); ++i) {
                if (lesson.sentences[i].order != static_cast<int>(i) + 1) {
                    throw CustomCourseError(fillMessage(kCsvOrderGap, "lesson_id", lesson.id));
                }
            }
        }
        return std::move(course_);
    }

  private:
    void keep(std::string_view trimmed) {
        for (std::size_t k = 0; k < kColumnCount; ++k) {
            // While the header is being read, positions are recorded; afterwards only cells at
            // recorded positions are kept. Cells past the header's width are dropped.
            if (!headerRead_) {
                // A repeated name: the later column wins.
                if (trimmed == kRequiredColumns[k]) {
                    indexOf_[k] = cellIndex_;
                }
            } else if (indexOf_[k] == cellIndex_) {
                values_[k].assign(trimmed);
            }
        }
    }

    void endRow() {
        const bool counted = rowHasContent_;
        rowHasContent_ = false;
        cellIndex_ = 0;
        // Blank rows set no value, so returning without clearing values_ leaves them empty.
        if (!counted) {
            return;  // blank: no value was set
        }
        ++rowNumber_;
        if (!headerRead_) {
            headerRead_ = true;
            return;
        }
        // The post-increment makes sentenceRows_ equal 1 during the first addSentence call.
        // Missing columns are checked once, on that first sentence row. For example, a header
        // lacking book_id and topic lists both, joined by kCsvColumnJoiner.
        if (sentenceRows_++ == 0) {
            std::string missing;
            for (std::size_t k = 0; k < kColumnCount; ++k) {
                if (!indexOf_[k]) {
                    missing += missing.empty() ? "" : kCsvColumnJoiner;
                    missing += kRequiredColumns[k];
                }
            }
            if (!missing.empty()) {
                throw CustomCourseError(fillMessage(kCsvMissingColumn, "column", missing));
            }
        }
        addSentence();
        // Clearing after each row keeps a blank cell from inheriting the previous row's value.
        for (std::string& v : values_) {
            v.clear();
        }
    }

    void addSentence() {
        // The header is row 1, so the first sentence row is 2. Because blank rows are not counted,
        // m can differ from the row's place in the file.
        const std::size_t m = rowNumber_;
        auto cell = [&](Column k) -> std::string_view { return values_[k]; };
        if (cell(kSchemaVersion) != "1") {
            throw CustomCourseError(rowMessage(kCsvBadSchemaVersion, m));
        }
        if (!isValidBookId(cell(kBookId))) {
            throw CustomCourseError(rowMessage(kCsvBadBookId, m));
        }
        if (cell(kBookTitle).empty()) {
            throw CustomCourseError(rowMessage(kCsvMissingBookTitle, m));
        }
        // The first sentence row fixes the book's id and title; every later row must repeat both
        // exactly.
        if (sentenceRows_ == 1) {
            course_.bookId = cell(kBookId);
            course_.bookTitle = cell(kBookTitle);
        } else if (cell(kBookId) != course_.bookId || cell(kBookTitle) != course_.bookTitle) {
            throw CustomCourseError(std::string(kCsvSeveralBooks));
        }
        // chinese is the only column that may be left empty, though it is still length-checked
        // below.
        for (Column k : {kLessonId, kLessonTitle, kTopic, kSentenceId, kEnglish}) {
            if (cell(k).empty()) {
                throw CustomCourseError(rowMessage(kCsvEmptyRequired, m));
            }
        }
        for (Column k : {kEnglish, kChinese}) {
            if (characterCount(cell(k)) > kMaxSentenceCharacters) {
                throw CustomCourseError(fillMessage(
                    kCsvCellTooLong, {{"m", std::to_string(m)}, {"column", kRequiredColumns[k]}}));
            }
        }
        std::optional<double> order = readNumber(cell(kSentenceOrder));
        // Only whole numbers 1 to 10 are accepted. "3.0" passes as 3, while "2.5", "0", "11" and
        // an empty cell fail. Together with the duplicate check below, this caps a lesson at ten
        // sentences.
        if (!order || !std::isfinite(*order) || std::floor(*order) != *order || *order < 1 ||
            *order > 10) {
            throw CustomCourseError(rowMessage(kCsvBadOrder, m));
        }
        const int sentenceOrder = static_cast<int>(*order);
        std::string_view sentenceId = cell(kSentenceId);
        // Sentence ids must be unique across the whole book, not just within a lesson.
        if (!sentenceIds_.insert(std::string(sentenceId)).second) {
            throw CustomCourseError(fillMessage(kCsvDuplicateSentence, "id", sentenceId));
        }
        std::string_view lessonId = cell(kLessonId);
        auto found = lessonIndex_.find(lessonId);
        if (found == lessonIndex_.end()) {
            // An index is stored rather than a pointer because push_back may reallocate lessons. A
            // lesson's order is its place of first appearance, starting at 1.
            found = lessonIndex_.emplace(std::string(lessonId), course_.lessons.size()).first;
            course_.lessons.push_back(CustomLesson{std::string(lessonId),
                                                   std::string(cell(kLessonTitle)),
                                                   std::string(cell(kTopic)),
                                                   static_cast<int>(course_.lessons.size()) + 1,
                                                   {}});
        }
        CustomLesson& lesson = course_.lessons[found->second];
        // Every row of a lesson must repeat the title and topic of its first row.
        if (lesson.title != cell(kLessonTitle) || lesson.topic != cell(kTopic)) {
            throw CustomCourseError(fillMessage(kCsvLessonMismatch, "lesson_id", lessonId));
        }
        for (const CustomSentence& s : lesson.sentences) {
            if (s.order == sentenceOrder) {
                throw CustomCourseError(fillMessage(
                    kCsvDuplicateOrder,
                    {{"lesson_id", lessonId}, {"order", std::to_string(sentenceOrder)}}));
            }
        }
        lesson.sentences.push_back(CustomSentence{std::string(sentenceId), sentenceOrder,
                                                  std::string(cell(kEnglish)),
                                                  std::string(cell(kChinese))});
    }

    // An empty slot means the header never named that column. values_ holds only the current row's
    // trimmed cells.
    std::array<std::optional<std::size_t>, kColumnCount> indexOf_;
    std::array<std::string, kColumnCount> values_;
    std::size_t cellIndex_ = 0;
    bool rowHasContent_ = false;
    bool headerRead_ = false;
    std::size_t rowNumber_ = 0;  // rows that are not blank, the header being 1
    std::size_t sentenceRows_ = 0;
    CustomCourse course_;
    // The transparent std::less<> lets find take a string_view without building a string.
    std::set<std::string, std::less<>> sentenceIds_;
    std::map<std::string, std::size_t, std::less<>> lessonIndex_;
};

}  // namespace

// Always splits on commas and keeps cells untrimmed. Rows whose cells are all blank are dropped.
std::vector<std::vector<std::string>> parseCsvRows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    bool blank = true;
    bool closed = scanCsv(text, ',', [&](std::string_view cell, bool lastOfRow, std::size_t) {
        blank = blank && isBlank(cell);
        row.emplace_back(cell);
        if (lastOfRow) {
            if (!blank) {
                rows.push_back(std::move(row));
            }
            row.clear();
            blank = true;
        }
    });
    if (!closed) {
        throw CustomCourseError(std::string(kCsvUnclosedQuote));
    }
    return rows;
}

namespace {

// The message naming the row (counted as the validator counts them) and the
// column of the cell that holds `offset`.
std::string unreadableMessage(std::string_view text, char separator, std::size_t offset) {
    std::vector<std::string> header;
    std::vector<std::string> row;
    bool blank = true;
    std::size_t rowNumber = 0;  // rows that are not blank, the header being 1
    std::string message;
    (void)scanCsv(text, separator, [&](std::string_view cell, bool lastOfRow, std::size_t end) {
        // Once the message is set, the remaining cells of the scan are ignored.
        if (!message.empty()) {
            return;
        }
        // The first cell whose end offset passes `offset` is the one holding that character;
        // column is its position in the current row.
        if (end > offset) {
            const std::size_t column = row.size();
            const std::string m = std::to_string(rowNumber + 1);
            // Falls back to naming only the row when the character lies in the header, past the
            // header's width, or under a blank header name.
            if (rowNumber == 0 || column >= header.size() || header[column].empty()) {
                message = fillMessage(kCsvUnreadableRow, "m", m);
            } else {
                message = fillMessage(kCsvUnreadableCell, {{"m", m}, {"column", header[column]}});
            }
            return;
        }
        blank = blank && isBlank(cell);
        row.emplace_back(trimWhiteSpace(cell));
        if (lastOfRow) {
            if (!blank) {
                // Rows are counted as the builder counts them: blank rows are skipped and the
                // first other row is the header.
                if (++rowNumber == 1) {
                    header = std::move(row);
                }
            }
            row.clear();
            blank = true;
        }
    });
    // When no cell ends past the offset, the row after the last counted one is named.
    return message.empty() ? fillMessage(kCsvUnreadableRow, "m", std::to_string(rowNumber + 1))
                           : message;
}

}  // namespace

CourseFile readCustomCourseCsv(std::string_view bytes) {
    // The size limit is checked on the raw bytes, before any decoding work.
    if (bytes.size() > kMaxCourseFileBytes) {
        throw CustomCourseError(std::string(kCsvFileTooLarge));
    }
    const CourseText decoded = decodeCourseText(bytes);
    const std::string_view text = decoded.text;
    const char separator = decoded.separator;
    // An open quote anywhere is reported before any fault of a row.
    if (!scanCsv(text, separator, [](std::string_view, bool, std::size_t) {})) {
        throw CustomCourseError(std::string(kCsvUnclosedQuote));
    }
    // Characters that no encoding reads are never stored: the learner is
    // told where the first one is and how to save the file instead.
    if (decoded.firstReplaced) {
        throw CustomCourseError(unreadableMessage(text, separator, *decoded.firstReplaced));
    }
    // The first scan already proved that every quote closes in this same text with this separator,
    // so the result of this scan is ignored.
    CourseBuilder builder;
    (void)scanCsv(text, separator, [&](std::string_view cell, bool lastOfRow, std::size_t) {
        builder.cell(cell, lastOfRow);
    });
    // finish may still throw for missing data or gaps in sentence order.
    return CourseFile{builder.finish(), decoded.encoding};
}

CustomCourse parseCustomCourseCsv(std::string_view bytes) {
    return readCustomCourseCsv(bytes).course;
}

std::size_t CustomCourse::sentenceCount() const {
    std::size_t n = 0;
    for (const CustomLesson& lesson : lessons) {
        n += lesson.sentences.size();
    }
    return n;
}

// For example, "my-course" becomes "local:my-course"; localBookId reverses this.
std::string localLevel(std::string_view bookId) {
    return std::string(kLocalPrefix) + std::string(bookId);
}

std::optional<std::string> localBookId(std::string_view level) {
    // A bare "local:" passes this check and yields an empty book id.
    if (!isLocalLevel(level)) {
        return std::nullopt;
    }
    return std::string(level.substr(kLocalPrefix.size()));
}

bool isLocalLevel(std::string_view level) {
    return level.starts_with(kLocalPrefix);
}

std::string importValidatingMessage(std::size_t fileCount) {
    return fillMessage(kImportValidating, "count", std::to_string(fileCount));
}

std::string importFailedMessage(std::string_view message) {
    return fillMessage(kImportFailed, "message", message);
}

std::string CourseImportSummary::message() const {
    std::string out = fillMessage(kImportDone, {{"files", std::to_string(files)},
                                                {"lessons", std::to_string(lessons)},
                                                {"sentences", std::to_string(sentences)}});
    for (std::size_t i = 0; i < notUtf8.size(); ++i) {
        // The first file named after the summary follows "；" and each later one follows "，".
        out += i == 0 ? "；" : "，";
        out += fillMessage(kImportReadAs, {{"file", notUtf8[i].fileName},
                                           {"encoding", courseEncodingName(notUtf8[i].encoding)}});
    }
    return out;
}

namespace {
constexpr std::string_view kTemplateColumns =
    "schema_version,book_id,book_title,lesson_id,lesson_title,topic,sentence_order,sentence_id,"
    "english,chinese";
constexpr std::string_view kTemplateExample =
    "1,my-course,我的英语课程,lesson-1,第一课 问候,日常生活,1,s1,Good morning.,早上好。";
constexpr std::string_view kTemplateSecondExample =
    "1,my-course,我的英语课程,lesson-1,第一课 问候,日常生活,2,s2,How are you today?,你今天好吗？";
}  // namespace

std::string_view courseTemplateColumns() {
    return kTemplateColumns;
}

std::string_view courseTemplateExample() {
    return kTemplateExample;
}

std::string courseTemplateCsv() {
    // The byte order mark comes first and each line ends in CRLF; scanCsv drops the carriage
    // returns outside quotes, so the template reads back as three rows.
    std::string out(kByteOrderMark);
    for (std::string_view line : {kTemplateColumns, kTemplateExample, kTemplateSecondExample}) {
        out += line;
        out += "\r\n";
    }
    return out;
}

}  // namespace praxilune

// The CSV format of custom courses: reading rows and validating a book.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "praxilune/engine/white_space.hpp"
#include "praxilune/store/custom_course.hpp"

namespace praxilune {

namespace {

constexpr std::string_view kRequiredColumns[] = {
    "schema_version", "book_id",        "book_title",  "lesson_id", "lesson_title",
    "topic",          "sentence_order", "sentence_id", "english",   "chinese",
};

constexpr std::string_view kLocalPrefix = "local:";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// A cell read as a number the way JavaScript's Number() reads text; nothing
// stands for NaN. The text is already trimmed.
std::optional<double> readNumber(std::string_view s) {
    if (s.empty()) {
        return 0.0;
    }
    if (s.size() > 2 && s[0] == '0' &&
        std::string_view("xXoObB").find(s[1]) != std::string_view::npos) {
        int base = (s[1] == 'x' || s[1] == 'X') ? 16 : (s[1] == 'o' || s[1] == 'O') ? 8 : 2;
        double value = 0;
        for (char c : s.substr(2)) {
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
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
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
    if (i != body.size()) {
        return std::nullopt;
    }
    double value = 0;
    std::string normalized(body);
    if (normalized.front() == '.') {
        normalized.insert(normalized.begin(), '0');
    }
    auto [end, ec] =
        std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
    if (ec == std::errc::result_out_of_range) {
        value = INFINITY;
    } else if (ec != std::errc() || end != normalized.data() + normalized.size()) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

std::string rowMessage(std::string_view pattern, std::size_t row) {
    return fillMessage(pattern, "m", std::to_string(row));
}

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
        std::size_t open = pattern.find('{', i);
        if (open == std::string_view::npos) {
            break;
        }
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
            i = open + 1;
            continue;
        }
        out.append(pattern.substr(i, open - i));
        out.append(match->value);
        i = close + 1;
    }
    out.append(pattern.substr(i));
    return out;
}

std::string fillMessage(std::string_view pattern, std::string_view name, std::string_view value) {
    return fillMessage(pattern, {{name, value}});
}

std::string decodeUtf8Lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < n) {
        unsigned char b = at(i);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            lo = b == 0xE0 ? 0xA0 : 0x80;
            hi = b == 0xED ? 0x9F : 0xBF;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            lo = b == 0xF0 ? 0x90 : 0x80;
            hi = b == 0xF4 ? 0x8F : 0xBF;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        // The longest valid prefix of a broken sequence becomes one U+FFFD.
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 1; k < length; ++k, ++j) {
            unsigned char lower = k == 1 ? lo : 0x80;
            unsigned char upper = k == 1 ? hi : 0xBF;
            if (j >= n || at(j) < lower || at(j) > upper) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(bytes.substr(i, length));
        } else {
            out += kReplacement;
        }
        i = j;
    }
    return out;
}

std::vector<std::vector<std::string>> parseCsvRows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row;
    std::string cell;
    bool inQuotes = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inQuotes) {
            if (c == '"') {
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    cell.push_back('"');
                    ++i;
                } else {
                    inQuotes = false;
                }
            } else {
                cell.push_back(c);
            }
        } else if (c == '"' && cell.empty()) {
            inQuotes = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n') {
            row.push_back(std::move(cell));
            cell.clear();
            rows.push_back(std::move(row));
            row.clear();
        } else if (c != '\r') {
            cell.push_back(c);
        }
    }
    if (inQuotes) {
        throw CustomCourseError(std::string(kCsvUnclosedQuote));
    }
    if (!cell.empty() || !row.empty()) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    std::erase_if(rows, [](const std::vector<std::string>& r) {
        return std::all_of(r.begin(), r.end(),
                           [](const std::string& c) { return trimWhiteSpace(c).empty(); });
    });
    return rows;
}

CustomCourse parseCustomCourseCsv(std::string_view input) {
    std::string text = decodeUtf8Lossy(input);
    if (std::string_view(text).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.erase(0, kByteOrderMark.size());
    }
    std::vector<std::vector<std::string>> rows = parseCsvRows(text);
    if (rows.size() < 2) {
        throw CustomCourseError(std::string(kCsvNoData));
    }

    std::map<std::string, std::size_t, std::less<>> columnOf;
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
        columnOf[std::string(trimWhiteSpace(rows[0][i]))] = i;  // a repeated name: the later column wins
    }
    std::map<std::string_view, std::size_t> column;
    for (std::string_view name : kRequiredColumns) {
        auto it = columnOf.find(name);
        if (it == columnOf.end()) {
            throw CustomCourseError(fillMessage(kCsvMissingColumn, "column", name));
        }
        column[name] = it->second;
    }

    CustomCourse course;
    std::set<std::string, std::less<>> sentenceIds;
    std::map<std::string, std::size_t, std::less<>> lessonIndex;
    for (std::size_t r = 1; r < rows.size(); ++r) {
        const std::size_t m = r + 1;
        const std::vector<std::string>& cells = rows[r];
        auto cell = [&](std::string_view name) -> std::string_view {
            std::size_t i = column[name];
            return i < cells.size() ? trimWhiteSpace(cells[i]) : std::string_view();
        };

        if (cell("schema_version") != "1") {
            throw CustomCourseError(rowMessage(kCsvBadSchemaVersion, m));
        }
        if (!isValidBookId(cell("book_id"))) {
            throw CustomCourseError(rowMessage(kCsvBadBookId, m));
        }
        if (cell("book_title").empty()) {
            throw CustomCourseError(rowMessage(kCsvMissingBookTitle, m));
        }
        if (r == 1) {
            course.bookId = cell("book_id");
            course.bookTitle = cell("book_title");
        } else if (cell("book_id") != course.bookId || cell("book_title") != course.bookTitle) {
            throw CustomCourseError(std::string(kCsvSeveralBooks));
        }
        for (std::string_view name :
             {"lesson_id", "lesson_title", "topic", "sentence_id", "english"}) {
            if (cell(name).empty()) {
                throw CustomCourseError(rowMessage(kCsvEmptyRequired, m));
            }
        }
        std::optional<double> order = readNumber(cell("sentence_order"));
        if (!order || !std::isfinite(*order) || std::floor(*order) != *order || *order < 1 ||
            *order > 10) {
            throw CustomCourseError(rowMessage(kCsvBadOrder, m));
        }
        const int sentenceOrder = static_cast<int>(*order);
        std::string_view sentenceId = cell("sentence_id");
        if (!sentenceIds.insert(std::string(sentenceId)).second) {
            throw CustomCourseError(fillMessage(kCsvDuplicateSentence, "id", sentenceId));
        }
        std::string_view lessonId = cell("lesson_id");
        auto found = lessonIndex.find(lessonId);
        if (found == lessonIndex.end()) {
            found = lessonIndex.emplace(std::string(lessonId), course.lessons.size()).first;
            course.lessons.push_back(CustomLesson{std::string(lessonId),
                                                  std::string(cell("lesson_title")),
                                                  std::string(cell("topic")),
                                                  static_cast<int>(course.lessons.size()) + 1,
                                                  {}});
        }
        CustomLesson& lesson = course.lessons[found->second];
        if (lesson.title != cell("lesson_title") || lesson.topic != cell("topic")) {
            throw CustomCourseError(fillMessage(kCsvLessonMismatch, "lesson_id", lessonId));
        }
        for (const CustomSentence& s : lesson.sentences) {
            if (s.order == sentenceOrder) {
                throw CustomCourseError(
                    fillMessage(kCsvDuplicateOrder, {{"lesson_id", lessonId},
                                                     {"order", std::to_string(sentenceOrder)}}));
            }
        }
        lesson.sentences.push_back(CustomSentence{std::string(sentenceId), sentenceOrder,
                                                  std::string(cell("english")),
                                                  std::string(cell("chinese"))});
    }

    for (CustomLesson& lesson : course.lessons) {
        std::sort(
            lesson.sentences.begin(), lesson.sentences.end(),
            [](const CustomSentence& a, const CustomSentence& b) { return a.order < b.order; });
        for (std::size_t i = 0; i < lesson.sentences.size(); ++i) {
            if (lesson.sentences[i].order != static_cast<int>(i) + 1) {
                throw CustomCourseError(fillMessage(kCsvOrderGap, "lesson_id", lesson.id));
            }
        }
    }
    return course;
}

std::size_t CustomCourse::sentenceCount() const {
    std::size_t n = 0;
    for (const CustomLesson& lesson : lessons) {
        n += lesson.sentences.size();
    }
    return n;
}

std::string localLevel(std::string_view bookId) {
    return std::string(kLocalPrefix) + std::string(bookId);
}

std::optional<std::string> localBookId(std::string_view level) {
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
    return fillMessage(kImportDone, {{"files", std::to_string(files)},
                                     {"lessons", std::to_string(lessons)},
                                     {"sentences", std::to_string(sentences)}});
}

}  // namespace praxilune

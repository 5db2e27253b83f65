// The CSV course reader: a file the learner chose, any bytes.
//
// Besides never crashing or hanging, a file is either refused with a
// message for the learner (a CustomCourseError, and nothing else) or gives
// a book within the documented limits (docs/store.md): a valid book id, a
// title, lessons numbered from 1 with their ids, titles and topics, each
// holding sentences ordered 1, 2, 3 … (at most 10) with ids unique in the
// book and English of 1 … 2000 characters, every text trimmed valid UTF-8.
// That book, written back as a CSV file, reads back the same. The row
// reader's rows, written back with every cell quoted, read back the same.
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.hpp"
#include "praxilune/engine/white_space.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/utf8.hpp"

namespace {

using namespace praxilune;

std::size_t characters(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

bool cleanText(std::string_view text) {
    return isValidUtf8(text) && trimWhiteSpace(text) == text;
}

bool validBookId(std::string_view id) {
    if (id.size() < 2 || id.size() > 64 || id[0] == '-') {
        return false;
    }
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) {
            return false;
        }
    }
    return true;
}

std::string quoted(std::string_view cell) {
    std::string out = "\"";
    for (char c : cell) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

std::string csvOf(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            out += (i == 0 ? "" : ",") + quoted(row[i]);
        }
        out += "\r\n";
    }
    return out;
}

std::string courseCsv(const CustomCourse& course) {
    std::vector<std::vector<std::string>> rows = {
        {"schema_version", "book_id", "book_title", "lesson_id", "lesson_title", "topic",
         "sentence_order", "sentence_id", "english", "chinese"}};
    for (const CustomLesson& lesson : course.lessons) {
        for (const CustomSentence& s : lesson.sentences) {
            rows.push_back({"1", course.bookId, course.bookTitle, lesson.id, lesson.title,
                            lesson.topic, std::to_string(s.order), s.id, s.text, s.translation});
        }
    }
    return csvOf(rows);
}

void checkCourse(const CustomCourse& course) {
    FUZZ_CHECK(validBookId(course.bookId));
    FUZZ_CHECK(!course.bookTitle.empty() && cleanText(course.bookTitle));
    FUZZ_CHECK(!course.lessons.empty());
    std::set<std::string> sentenceIds;
    std::set<std::string> lessonIds;
    std::size_t sentences = 0;
    for (std::size_t l = 0; l < course.lessons.size(); ++l) {
        const CustomLesson& lesson = course.lessons[l];
        FUZZ_CHECK(lesson.order == static_cast<int>(l) + 1);
        FUZZ_CHECK(lessonIds.insert(lesson.id).second);
        for (const std::string* text : {&lesson.id, &lesson.title, &lesson.topic}) {
            FUZZ_CHECK(!text->empty() && cleanText(*text));
        }
        FUZZ_CHECK(!lesson.sentences.empty() && lesson.sentences.size() <= 10);
        for (std::size_t i = 0; i < lesson.sentences.size(); ++i) {
            const CustomSentence& s = lesson.sentences[i];
            FUZZ_CHECK(s.order == static_cast<int>(i) + 1);
            FUZZ_CHECK(!s.id.empty() && cleanText(s.id));
            FUZZ_CHECK(sentenceIds.insert(s.id).second);
            FUZZ_CHECK(!s.text.empty() && cleanText(s.text));
            FUZZ_CHECK(characters(s.text) <= kMaxSentenceCharacters);
            FUZZ_CHECK(cleanText(s.translation));
            FUZZ_CHECK(characters(s.translation) <= kMaxSentenceCharacters);
        }
        sentences += lesson.sentences.size();
    }
    FUZZ_CHECK(course.sentenceCount() == sentences);
}

void checkRows(std::string_view text) {
    std::vector<std::vector<std::string>> rows;
    try {
        rows = parseCsvRows(text);
    } catch (const CustomCourseError& e) {
        FUZZ_CHECK(e.message() == kCsvUnclosedQuote);
        return;
    }
    for (const auto& row : rows) {
        bool blank = true;
        for (const std::string& cell : row) {
            blank = blank && trimWhiteSpace(cell).empty();
        }
        FUZZ_CHECK(!blank);
    }
    FUZZ_CHECK(parseCsvRows(csvOf(rows)) == rows);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkRows(bytes);
    CustomCourse course;
    try {
        course = parseCustomCourseCsv(bytes);
    } catch (const CustomCourseError& e) {
        FUZZ_CHECK(!e.message().empty() && isValidUtf8(e.message()));
        return 0;
    }
    checkCourse(course);
    FUZZ_CHECK(parseCustomCourseCsv(courseCsv(course)) == course);
    return 0;
}

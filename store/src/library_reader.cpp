// Reads the built-in library's files (docs/library.md) and names every
// fault by file, line and rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string_view>

#include "praxilune/store/library.hpp"

namespace praxilune {

namespace {

namespace fs = std::filesystem;

// The two names' forms, written out rather than as std::regex, whose
// compiler makes GCC 12 warn (-Wmaybe-uninitialized) in every build.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// 1-16 lower-case ASCII letters and digits.
bool isBookId(std::string_view id) {
    // "b2" passes; "B2", the empty string and a 17-character id fail.
    return !id.empty() && id.size() <= 16 && std::all_of(id.begin(), id.end(), [](char c) {
        return isDigit(c) || (c >= 'a' && c <= 'z');
    });
}

// A position as the library numbers it: at least two digits ("07", "12",
// "100").
std::string twoDigits(std::size_t n) {
    // n 7 gives "07", 12 gives "12", and 100 gives "100", so numbers from 10 up are written
    // unpadded.
    return (n < 10 ? "0" : "") + std::to_string(n);
}

// Two digits and ".json".
bool isLessonFileName(std::string_view name) {
    // "07.json" passes; "7.json", "07.JSON" and "100.json" do not, so at most 99 lessons are
    // recognised per book.
    return name.size() == 7 && isDigit(name[0]) && isDigit(name[1]) && name.substr(2) == ".json";
}
using Json = nlohmann::json;

// When error is set, text may still hold what was read before the failure. missing separates a
// file that does not exist from one that cannot be read.
struct FileText {
    std::string text;
    std::string error;  // empty when read
    bool missing = false;
};

// A whole file of at most kMaxLibraryFileBytes; only a regular file is read
// (a pipe or device put in its place is refused, never waited on).
FileText readBounded(const fs::path& path) {
    FileText out;
    // O_NONBLOCK keeps open from waiting for a writer when a FIFO sits at the path; the fstat
    // check below then refuses it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        out.missing = errno == ENOENT;
        out.error = std::strerror(errno);
        return out;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        out.error = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        ::close(fd);
        return out;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            // A read interrupted by a signal is retried rather than reported as an error.
            if (errno == EINTR) {
                continue;
            }
            out.error = std::strerror(errno);
            break;
        }
        if (n == 0) {
            break;
        }
        out.text.append(buffer, static_cast<std::size_t>(n));
        // Reading stops as soon as the limit is passed, so at most one buffer beyond the limit is
        // held.
        if (out.text.size() > kMaxLibraryFileBytes) {
            out.error = "larger than 1 MiB";
            break;
        }
    }
    ::close(fd);
    return out;
}

int lineAt(std::string_view text, std::size_t offset) {
    offset = std::min(offset, text.size());
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + offset, '\n'));
}

// The line of the first `"name"` key in the text (1 when absent).
int lineOfMember(std::string_view text, std::string_view name) {
    const std::string quoted = "\"" + std::string(name) + "\"";
    const std::size_t at = text.find(quoted);
    return at == std::string_view::npos ? 1 : lineAt(text, at);
}

// Offsets of the objects directly inside the array of member `name`, found
// by a scan that skips strings: each sentence's line, whatever the layout.
std::vector<std::size_t> elementOffsets(std::string_view text, std::string_view name) {
    std::vector<std::size_t> offsets;
    const std::string quoted = "\"" + std::string(name) + "\"";
    std::size_t at = text.find(quoted);
    if (at == std::string_view::npos) {
        return offsets;
    }
    // The scan starts at the array's bracket, which raises depth to 1, so objects opened at depth
    // 1 are the array's own elements and nested ones are ignored.
    at = text.find('[', at + quoted.size());
    if (at == std::string_view::npos) {
        return offsets;
    }
    int depth = 0;
    bool inString = false;
    for (std::size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // A backslash skips the next character, so an escaped quote inside a string does not
            // end it.
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // In [ {"a":"}"}, {} ] the brace inside the string is skipped, and only the two
            // element braces are recorded.
            if (depth == 1 && c == '{') {
                offsets.push_back(i);
            }
            ++depth;
        } else if (c == ']' || c == '}') {
            // The array's closing bracket returns depth to 0 and ends the scan, so later members
            // of the file are never counted.
            if (--depth == 0) {
                break;
            }
        }
    }
    return offsets;
}

// Reads library.json, then each listed book, then each book's lessons, adding every problem found
// to reading_.faults and going on wherever it can, so one run reports as many faults as possible.
class Reader {
  public:
    explicit Reader(const fs::path& folder) { reading_.library.folder = folder; }

    // run moves its result out, so each Reader is good for a single run.
    LibraryReading run() {
        readIndex();
        return std::move(reading_);
    }

  private:
    // A line of 0 means the fault has no line; describe then omits it.
    void fault(std::string file, int line, std::string rule, std::string detail) {
        reading_.faults.push_back(
            LibraryFault{std::move(file), line, std::move(rule), std::move(detail)});
    }

    // The file parsed as one JSON object; nothing (with a fault) otherwise.
    std::optional<Json> object(const std::string& file, FileText& text) {
        // The caller's FileText receives the raw text, so that later faults can be placed on lines
        // and readIndex can see missing.
        text = readBounded(reading_.library.folder / file);
        if (!text.error.empty()) {
            fault(file, 0, text.missing ? "missing" : "unreadable", text.error);
            return std::nullopt;
        }
        try {
            Json doc = Json::parse(text.text);
            if (!doc.is_object()) {
                fault(file, 1, "shape", "not a JSON object");
                return std::nullopt;
            }
            return doc;
        } catch (const Json::parse_error& e) {
            // The parser's byte position is stepped back by one, unless it is 0, before being
            // turned into a line.
            fault(file, lineAt(text.text, e.byte == 0 ? 0 : e.byte - 1), "json", e.what());
            return std::nullopt;
        }
    }

    // A string member; a fault when it is absent, not a string or empty.
    std::string text(const Json& doc, const char* name, const std::string& file,
                     std::string_view raw, int line = 0) {
        auto it = doc.find(name);
        // An empty string is reported just like an absent member, and the empty return tells
        // callers to skip checks that depend on the value.
        if (it == doc.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
            // A non-zero line, passed for a sentence, is used in place of searching for the name,
            // because that search would find the first sentence's member.
            fault(file, line ? line : lineOfMember(raw, name), "shape",
                  std::string("\"") + name + "\" must be a non-empty string");
            return {};
        }
        return it->get<std::string>();
    }

    void readIndex() {
        const std::string file = "library.json";
        FileText raw;
        std::optional<Json> doc = object(file, raw);
        if (!doc) {
            // Only the absence of library.json is recorded in missing; a missing book or lesson
            // file only adds a fault.
            reading_.missing = raw.missing;
            return;
        }
        Library& library = reading_.library;
        auto format = doc->find("format");
        // The format must be a whole number of at least 1; without a usable format nothing further
        // is read and books stays empty.
        if (format == doc->end() || !format->is_number_integer() || format->get<int>() < 1) {
            fault(file, lineOfMember(raw.text, "format"), "format",
                  "\"format\" must be a whole number from 1");
            return;
        }
        library.format = format->get<int>();
        // A newer format also stops the reading at this point, flagged by newerFormat, so none of
        // its books are interpreted.
        if (library.format > kLibraryFormat) {
            reading_.newerFormat = true;
            fault(file, lineOfMember(raw.text, "format"), "newer-format",
                  "format " + std::to_string(library.format) + " is newer than " +
                      std::to_string(kLibraryFormat));
            return;
        }
        auto edition = doc->find("edition");
        // An edition fault does not stop the reading; edition keeps its default value.
        if (edition == doc->end() || !edition->is_number_integer() || edition->get<int>() < 1) {
            fault(file, lineOfMember(raw.text, "edition"), "edition",
                  "\"edition\" must be a whole number from 1");
        } else {
            library.edition = edition->get<int>();
        }
        auto books = doc->find("books");
        if (books == doc->end() || !books->is_array() || books->empty()) {
            fault(file, lineOfMember(raw.text, "books"), "shape",
                  "\"books\" must list the books' folders");
            return;
        }
        // A malformed id is skipped with a fault, while its siblings are still read.
        for (const Json& id : *books) {
            if (!id.is_string() || !isBookId(id.get_ref<const std::string&>())) {
                fault(file, lineOfMember(raw.text, "books"), "book-id",
                      "a book is named by 1-16 lower-case letters and digits: " + id.dump());
                continue;
            }
            const std::string bookId = id.get<std::string>();
            // readBook always appends a book, even a broken one, so a second mention of the same
            // id is caught here.
            const bool seen = std::any_of(library.books.begin(), library.books.end(),
                                          [&](const LibraryBook& b) { return b.id == bookId; });
            if (seen) {
                fault(file, lineOfMember(raw.text, "books"), "duplicate-id",
                      "book " + bookId + " is listed twice");
                continue;
            }
            readBook(bookId);
        }
    }

    void readBook(const std::string& bookId) {
        LibraryBook book;
        book.id = bookId;
        const std::string file = bookId + "/book.json";
        FileText raw;
        // A missing or malformed book.json still leaves its lessons to be read; the book's fields
        // then stay empty.
        if (std::optional<Json> doc = object(file, raw)) {
            const std::string id = text(*doc, "id", file, raw.text);
            if (!id.empty() && id != bookId) {
                fault(file, lineOfMember(raw.text, "id"), "book-id",
                      "\"" + id + "\" is not its folder's name " + bookId);
            }
            book.title = text(*doc, "title", file, raw.text);
            book.level = text(*doc, "level", file, raw.text);
            book.description = text(*doc, "description", file, raw.text);
        }
        // Lesson files NN.json in name order; anything else in the folder
        // (words.txt, audio/) is not a lesson.
        std::vector<std::string> names;
        std::error_code error;
        // An iteration error ends the loop without a fault of its own. A missing folder therefore
        // shows up only as the "no lesson files" fault below.
        for (fs::directory_iterator it(reading_.library.folder / bookId, error), end;
             !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            if (isLessonFileName(name)) {
                names.push_back(name);
            }
        }
        // The names are two digits of fixed width, so sorting by name also sorts them by number.
        std::sort(names.begin(), names.end());
        if (names.empty()) {
            fault(bookId + "/", 0, "missing", "the book has no lesson files NN.json");
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string number = names[i].substr(0, 2);
            const std::string expected = twoDigits(i + 1);
            // With files 01 and 03, the second file expects "02" and gets a fault. It is still
            // read, with lesson id bookId-03 taken from its own name.
            if (number != expected) {
                fault(bookId + "/" + names[i], 0, "lesson-order",
                      std::string("expected lesson file ") + expected + ".json here");
            }
            readLesson(book, bookId + "/" + names[i], bookId + "-" + number);
        }
        // The same error_code is reused; a failed check counts as having no recordings.
        book.recordings = fs::is_directory(reading_.library.folder / bookId / "audio", error);
        reading_.library.books.push_back(std::move(book));
    }

    void readLesson(LibraryBook& book, const std::string& file, const std::string& lessonId) {
        FileText raw;
        std::optional<Json> doc = object(file, raw);
        if (!doc) {
            return;
        }
        LibraryLesson lesson;
        lesson.file = file;
        lesson.id = text(*doc, "id", file, raw.text);
        if (!lesson.id.empty() && lesson.id != lessonId) {
            fault(file, lineOfMember(raw.text, "id"), "lesson-id",
                  "\"" + lesson.id + "\" should be " + lessonId);
        }
        // The lesson's id is always taken from its file's name, whatever the file says, once any
        // mismatch has been reported.
        lesson.id = lessonId;
        lesson.title = text(*doc, "title", file, raw.text);
        lesson.topic = text(*doc, "topic", file, raw.text);
        auto sentences = doc->find("sentences");
        if (sentences == doc->end() || !sentences->is_array()) {
            fault(file, lineOfMember(raw.text, "sentences"), "shape",
                  "\"sentences\" must be a list");
            // The lesson is kept even without sentences, so it still appears in the book and in
            // the lesson count.
            book.lessons.push_back(std::move(lesson));
            return;
        }
        const std::vector<std::size_t> offsets = elementOffsets(raw.text, "sentences");
        for (std::size_t i = 0; i < sentences->size(); ++i) {
            const Json& s = (*sentences)[i];
            // Sentences past the offsets found fall back to the line of the "sentences" key.
            const int line = i < offsets.size() ? lineAt(raw.text, offsets[i])
                                                : lineOfMember(raw.text, "sentences");
            // Ids follow the position in the list: the third sentence of lesson "ab-02" must be
            // "ab-02-03".
            const std::string expectedId = lessonId + "-" + twoDigits(i + 1);
            if (!s.is_object()) {
                fault(file, line, "shape", "a sentence must be an object");
                // A skipped element still uses up its position, so the ids of later sentences do
                // not shift.
                continue;
            }
            LibrarySentence sentence;
            sentence.line = line;
            sentence.id = text(s, "id", file, raw.text, line);
            if (!sentence.id.empty() && sentence.id != expectedId) {
                fault(file, line, "sentence-id", "\"" + sentence.id + "\" should be " + expectedId);
            }
            sentence.id = expectedId;
            sentence.text = text(s, "text", file, raw.text, line);
            auto translation = s.find("translation");
            // Unlike text, the translation may be an empty string; only absence or a wrong type is
            // a fault.
            if (translation == s.end() || !translation->is_string()) {
                fault(file, line, "shape", "\"translation\" must be a string");
            } else {
                sentence.translation = translation->get<std::string>();
            }
            lesson.sentences.push_back(std::move(sentence));
        }
        book.lessons.push_back(std::move(lesson));
    }

    LibraryReading reading_;
};

}  // namespace

// Sums the lessons kept across all books, including lessons that were kept without sentences.
std::size_t Library::lessonCount() const {
    std::size_t n = 0;
    for (const LibraryBook& book : books) {
        n += book.lessons.size();
    }
    return n;
}

std::size_t Library::sentenceCount() const {
    std::size_t n = 0;
    for (const LibraryBook& book : books) {
        for (const LibraryLesson& lesson : book.lessons) {
            n += lesson.sentences.size();
        }
    }
    return n;
}

// A fault produces "ab/01.json:4: shape: detail", or "ab/: missing: detail" when its line is 0.
std::string describe(const LibraryFault& fault) {
    std::string out = fault.file;
    if (fault.line > 0) {
        out += ":" + std::to_string(fault.line);
    }
    return out + ": " + fault.rule + ": " + fault.detail;
}

LibraryReading readLibrary(const std::filesystem::path& folder) {
    return Reader(folder).run();
}

// Book "ab" and sentence "ab-01-03" give folder/ab/audio/ab-01-03 followed by
// kLibraryRecordingExtension. The path is only built here; the file may not exist.
std::filesystem::path libraryRecordingPath(const std::filesystem::path& folder,
                                           std::string_view bookId, std::string_view sentenceId) {
    return folder / std::string(bookId) / "audio" /
           (std::string(sentenceId) + std::string(kLibraryRecordingExtension));
}

}  // namespace praxilune

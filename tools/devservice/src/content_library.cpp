/*
 * Builds the in-memory course content from a catalogue JSON file and, optionally, from a library
 * folder of per-book JSON files. Books hold lessons, lessons hold sentences, and each sentence may
 * have a recording file found on disk. While loading, lessonIndex_ maps (level, sublevel) and
 * sentenceIndex_ maps a sentence id to positions in books_, so findLesson and findSentence answer
 * by lookup rather than by search. Malformed input throws std::runtime_error naming the file. The
 * pointers the finders return point into books_ and its nested vectors, so they stay valid only
 * while those vectors are unchanged.
 */
#include "praxilune/devservice/content_library.hpp"

#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <tuple>

namespace praxilune::devservice {
namespace {

constexpr std::size_t kMaxSegmentLength = 64;

// Recording formats looked for, in this order, with the media type served.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kRecordingTypes{{
    {".mp3", "audio/mpeg"},
    {".wav", "audio/wav"},
    {".ogg", "audio/ogg"},
    {".m4a", "audio/mp4"},
}};

// A level is 1 to 64 lower-case ASCII letters; digits, capitals, "_" and "-" are refused, unlike
// in isSafePathSegment.
bool isLevel(std::string_view level) {
    if (level.empty() || level.size() > kMaxSegmentLength) {
        return false;
    }
    for (char c : level) {
        if (c < 'a' || c > 'z') {
            return false;
        }
    }
    return true;
}

// Errors name the catalogue file and a JSON-pointer-like place such as
// "books[0].lessons[2].sentences[1].text".
class CatalogueReader {
  public:
    explicit CatalogueReader(std::filesystem::path file) : file_(std::move(file)) {}

    [[noreturn]] void fail(const std::string& place, const std::string& problem) const {
        throw std::runtime_error(file_.string() + ": " + place + ": " + problem);
    }

    const nlohmann::json& member(const nlohmann::json& object, const std::string& place,
                                 const char* name) const {
        const auto it = object.find(name);
        if (it == object.end()) {
            fail(place, std::string("missing \"") + name + "\"");
        }
        return *it;
    }

    std::string text(const nlohmann::json& object, const std::string& place,
                     const char* name) const {
        const auto& value = member(object, place, name);
        // An empty string is refused, so an optional field read through text() must be left out
        // rather than given as "".
        if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
            fail(place + "." + name, "must be a non-empty text");
        }
        return value.get<std::string>();
    }

    const nlohmann::json& list(const nlohmann::json& object, const std::string& place,
                               const char* name) const {
        const auto& value = member(object, place, name);
        // An empty array is refused as well, so every book read through list() has a lesson and
        // every lesson a sentence.
        if (!value.is_array() || value.empty()) {
            fail(place + "." + name, "must be a non-empty list");
        }
        return value;
    }

  private:
    std::filesystem::path file_;
};

std::optional<Recording> findRecording(const std::filesystem::path& audioFolder,
                                       const std::string& id) {
    // The first existing file in kRecordingTypes order wins: with both <id>.mp3 and <id>.wav
    // present, the mp3 is served as audio/mpeg. The error_code overload makes an unreadable entry
    // count as missing instead of throwing.
    for (const auto& [extension, mediaType] : kRecordingTypes) {
        auto file = audioFolder / (id + std::string(extension));
        std::error_code error;
        if (std::filesystem::is_regular_file(file, error)) {
            return Recording{std::move(file), std::string(mediaType)};
        }
    }
    return std::nullopt;
}

}  // namespace

// Only letters, digits, "_" and "-", 1 to 64 of them: there is no "/" or ".", so a segment joined
// to a folder path names an entry directly inside that folder.
bool isSafePathSegment(std::string_view segment) {
    if (segment.empty() || segment.size() > kMaxSegmentLength) {
        return false;
    }
    for (char c : segment) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

ContentLibrary ContentLibrary::load(const std::filesystem::path& folder) {
    const auto file = folder / kCatalogueFileName;
    const CatalogueReader reader(file);
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error(file.string() + ": cannot be read");
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Parsing with exceptions off turns malformed JSON into a discarded value, which is then
    // reported with the file name instead of as a library exception.
    const auto document = nlohmann::json::parse(buffer.str(), nullptr, false);
    if (document.is_discarded()) {
        throw std::runtime_error(file.string() + ": not valid JSON");
    }
    if (!document.is_object()) {
        reader.fail("(top)", "must be an object");
    }

    const auto audioFolder = folder / kAudioFolderName;
    ContentLibrary library;
    const auto& books = reader.list(document, "(top)", "books");
    for (std::size_t b = 0; b < books.size(); ++b) {
        const auto bookPlace = "books[" + std::to_string(b) + "]";
        const auto& bookJson = books[b];
        if (!bookJson.is_object()) {
            reader.fail(bookPlace, "must be an object");
        }
        ContentBook book;
        book.level = reader.text(bookJson, bookPlace, "level");
        if (!isLevel(book.level)) {
            reader.fail(bookPlace + ".level", "must be a lower-case ASCII word");
        }
        book.title = reader.text(bookJson, bookPlace, "title");
        const auto& lessons = reader.list(bookJson, bookPlace, "lessons");
        for (std::size_t l = 0; l < lessons.size(); ++l) {
            const auto lessonPlace = bookPlace + ".lessons[" + std::to_string(l) + "]";
            const auto& lessonJson = lessons[l];
            if (!lessonJson.is_object()) {
                reader.fail(lessonPlace, "must be an object");
            }
            ContentLesson lesson;
            lesson.level = book.level;
            lesson.sublevel = reader.text(lessonJson, lessonPlace, "sublevel");
            if (!isSafePathSegment(lesson.sublevel)) {
                reader.fail(lessonPlace + ".sublevel",
                            "must be 1 to 64 ASCII letters, digits, \"_\" or \"-\"");
            }
            // `library` is new here, so the index holds only lessons read earlier from this file;
            // a second lesson with the same level and sublevel is refused, even in another book of
            // the same level.
            if (library.lessonIndex_.count(std::pair(lesson.level, lesson.sublevel)) != 0) {
                reader.fail(lessonPlace,
                            "lesson " + lesson.level + "/" + lesson.sublevel + " is listed twice");
            }
            lesson.title = reader.text(lessonJson, lessonPlace, "title");
            const auto& sentences = reader.list(lessonJson, lessonPlace, "sentences");
            for (std::size_t s = 0; s < sentences.size(); ++s) {
                const auto sentencePlace = lessonPlace + ".sentences[" + std::to_string(s) + "]";
                const auto& sentenceJson = sentences[s];
                if (!sentenceJson.is_object()) {
                    reader.fail(sentencePlace, "must be an object");
                }
                ContentSentence sentence;
                // Catalogue sentence ids are derived, not read: level "basic", sublevel "l1" and
                // the third sentence (s = 2) give "basic-l1-3", which is also the base name of the
                // recording file looked for.
                sentence.id = lesson.level + "-" + lesson.sublevel + "-" + std::to_string(s + 1);
                sentence.text = reader.text(sentenceJson, sentencePlace, "text");
                // ttsText and translation are optional, but when present each must be a non-empty
                // text.
                if (sentenceJson.contains("ttsText")) {
                    sentence.ttsText = reader.text(sentenceJson, sentencePlace, "ttsText");
                }
                if (sentenceJson.contains("translation")) {
                    sentence.translation = reader.text(sentenceJson, sentencePlace, "translation");
                }
                sentence.recording = findRecording(audioFolder, sentence.id);
                lesson.sentences.push_back(std::move(sentence));
            }
            book.lessons.push_back(std::move(lesson));
            // Indexes are filled as we go so that duplicates are caught above.
            library.lessonIndex_.emplace(std::pair(book.level, book.lessons.back().sublevel),
                                         std::pair(library.books_.size(), book.lessons.size() - 1));
            // Sentence positions reuse the lesson's (book, lesson) pair. The book is not yet in
            // books_, so books_.size() is the slot it takes at the push_back below. The lesson was
            // just pushed, so its slot is size() - 1. For the first book's second lesson, the
            // third sentence maps to (0, 1, 2).
            const auto& added = book.lessons.back();
            for (std::size_t s = 0; s < added.sentences.size(); ++s) {
                library.sentenceIndex_.emplace(
                    added.sentences[s].id,
                    std::tuple(library.books_.size(), book.lessons.size() - 1, s));
            }
        }
        library.books_.push_back(std::move(book));
    }
    return library;
}

namespace {

// A library file is small; the bound keeps a damaged or hostile folder from
// making the service read something huge.
constexpr std::uintmax_t kMaxLibraryFileBytes = std::uintmax_t{1} << 20;

nlohmann::json readLibraryJson(const std::filesystem::path& file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        throw std::runtime_error(file.string() + ": cannot be read");
    }
    // The size is checked before any byte is read; the limit is 1,048,576 bytes, so a file one
    // byte longer is refused.
    if (size > kMaxLibraryFileBytes) {
        throw std::runtime_error(file.string() + ": larger than 1 MiB");
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (!in) {
        throw std::runtime_error(file.string() + ": cannot be read");
    }
    auto document = nlohmann::json::parse(buffer.str(), nullptr, false);
    // Valid JSON that is not an object, such as a list, is refused with the same text as malformed
    // JSON.
    if (document.is_discarded() || !document.is_object()) {
        throw std::runtime_error(file.string() + ": not a JSON object");
    }
    return document;
}

// Pads with a zero only below 10: 1 gives "01", 12 gives "12", 100 gives "100".
std::string twoDigits(std::size_t n) {
    return (n < 10 ? "0" : "") + std::to_string(n);
}

}  // namespace

ContentLibrary ContentLibrary::load(const std::filesystem::path& folder,
                                    const std::filesystem::path& libraryFolder) {
    // The catalogue is read first, so library books are checked against its levels and sentence
    // ids; any failure throws before a library is returned.
    auto library = load(folder);
    library.addLibraryBooks(libraryFolder);
    return library;
}

void ContentLibrary::addLibraryBooks(const std::filesystem::path& libraryFolder) {
    const auto listFile = libraryFolder / "library.json";
    const CatalogueReader list(listFile);
    const auto document = readLibraryJson(listFile);
    const auto& format = list.member(document, "(top)", "format");
    // Only the integer 1 passes; 1.0 or "1" is refused.
    if (!format.is_number_integer() || format.get<int>() != 1) {
        list.fail("(top).format", "must be 1 (the only library format this service reads)");
    }
    const auto& bookIds = list.list(document, "(top)", "books");
    for (std::size_t b = 0; b < bookIds.size(); ++b) {
        const auto place = "books[" + std::to_string(b) + "]";
        if (!bookIds[b].is_string() || !isSafePathSegment(bookIds[b].get<std::string>())) {
            list.fail(place, "must be a book id (letters and digits)");
        }
        const auto id = bookIds[b].get<std::string>();
        // books_ grows as library books are added, so an id repeated in the list is refused here
        // too, as well as one that clashes with a catalogue level.
        for (const auto& existing : books_) {
            if (existing.level == id) {
                list.fail(place, "book " + id + " uses a level the catalogue already has");
            }
        }
        const auto bookFolder = libraryFolder / id;
        const auto bookFile = bookFolder / "book.json";
        const CatalogueReader bookReader(bookFile);
        const auto bookJson = readLibraryJson(bookFile);
        ContentBook book;
        book.level = id;
        book.libraryBook = id;
        book.title = bookReader.text(bookJson, "(top)", "title");
        // Lesson files are tried as 01.json, 02.json and so on, and reading stops at the first
        // number with no file: with 01, 02 and 04 present, only two lessons are read.
        for (std::size_t n = 1;; ++n) {
            const auto lessonFile = bookFolder / (twoDigits(n) + ".json");
            std::error_code error;
            if (!std::filesystem::is_regular_file(lessonFile, error)) {
                break;
            }
            const CatalogueReader lessonReader(lessonFile);
            const auto lessonJson = readLibraryJson(lessonFile);
            ContentLesson lesson;
            lesson.level = id;
            lesson.sublevel = twoDigits(n);
            lesson.title = lessonReader.text(lessonJson, "(top)", "title");
            const auto& sentences = lessonReader.list(lessonJson, "(top)", "sentences");
            for (std::size_t s = 0; s < sentences.size(); ++s) {
                const auto sentencePlace = "sentences[" + std::to_string(s) + "]";
                if (!sentences[s].is_object()) {
                    lessonReader.fail(sentencePlace, "must be an object");
                }
                ContentSentence sentence;
                sentence.id = lessonReader.text(sentences[s], sentencePlace, "id");
                // Library sentences carry their own ids, which must be unused across everything
                // loaded so far, catalogue sentences included.
                if (!isSafePathSegment(sentence.id) || sentenceIndex_.count(sentence.id) != 0) {
                    lessonReader.fail(sentencePlace + ".id", "must be a new sentence id");
                }
                sentence.text = lessonReader.text(sentences[s], sentencePlace, "text");
                if (sentences[s].contains("translation")) {
                    sentence.translation =
                        lessonReader.text(sentences[s], sentencePlace, "translation");
                }
                // For library books only <id>.opus in the book's audio folder counts as a
                // recording, and it is served as audio/ogg.
                const auto recording = bookFolder / kAudioFolderName / (sentence.id + ".opus");
                if (std::filesystem::is_regular_file(recording, error)) {
                    sentence.recording = Recording{recording, "audio/ogg"};
                }
                // Positions are taken before the push_backs that fill them: the sentence's slot is
                // the current sentences size, the lesson's slot is the current lessons size, and
                // the book's slot is books_.size().
                sentenceIndex_.emplace(sentence.id, std::tuple(books_.size(), book.lessons.size(),
                                                               lesson.sentences.size()));
                lesson.sentences.push_back(std::move(sentence));
            }
            lessonIndex_.emplace(std::pair(lesson.level, lesson.sublevel),
                                 std::pair(books_.size(), book.lessons.size()));
            book.lessons.push_back(std::move(lesson));
        }
        // A book folder without 01.json yields no lesson at all, and the book is refused.
        if (book.lessons.empty()) {
            bookReader.fail("(top)", "the book has no lesson file 01.json");
        }
        books_.push_back(std::move(book));
    }
}

const ContentLesson* ContentLibrary::findLesson(std::string_view level,
                                                std::string_view sublevel) const {
    // Builds std::string keys for the lookup; an unknown pair gives nullptr rather than throwing.
    const auto it = lessonIndex_.find(std::pair(std::string(level), std::string(sublevel)));
    if (it == lessonIndex_.end()) {
        return nullptr;
    }
    return &books_[it->second.first].lessons[it->second.second];
}

const ContentSentence* ContentLibrary::findSentence(std::string_view id) const {
    const auto it = sentenceIndex_.find(id);
    if (it == sentenceIndex_.end()) {
        return nullptr;
    }
    const auto& [b, l, s] = it->second;
    return &books_[b].lessons[l].sentences[s];
}

// Counts, over all books, the sentences that found a recording file at load time; files added to
// the disk later are not seen.
std::size_t ContentLibrary::recordingCount() const {
    std::size_t count = 0;
    for (const auto& book : books_) {
        for (const auto& lesson : book.lessons) {
            for (const auto& sentence : lesson.sentences) {
                count += sentence.recording ? 1 : 0;
            }
        }
    }
    return count;
}

}  // namespace praxilune::devservice

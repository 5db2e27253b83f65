// The built-in library's books in the store: catalogue entries with the
// learner's local results, the settings window's summaries and hidden books.
// Results of library lessons are kept with those of custom books (book id
// "library:<id>"), so they are saved, counted and never uploaded alike.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "library_recordings.hpp"
#include "numbers.hpp"
#include "praxilune/engine/bundled_recording.hpp"
#include "praxilune/store/built_in_library.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/review_cards.hpp"  // kTranslationMember

namespace praxilune {

namespace {

// Every library book's results: book ids from "library:" up to "library;"
// (the next character after ':').
constexpr std::string_view kSelectLibraryResults =
    "select book_id, lesson_id, coalesce(sum(best_stars), 0), count(distinct stage) "
    "from custom_course_progress where book_id >= 'library:' and book_id < 'library;' "
    "group by book_id, lesson_id";

// The app state record under this key holds {"hidden": [book ids]}; hiddenBooks reads it and
// setLibraryBookHidden rewrites it whole.
constexpr std::string_view kLibraryStateKey = "library";
constexpr std::string_view kTitleSeparator = " · ";
// Shown before a library book's title in the course list.
constexpr std::string_view kLibraryTitlePrefix = "内置课程：";

// stars is the sum of a lesson's best stars over its stages; stages is how many distinct stages
// have a row, and 3 or more marks the lesson completed.
struct LessonResult {
    int stars = 0;
    int stages = 0;
};

// (book key, lesson id) -> its results.
using Results = std::map<std::pair<std::string, std::string>, LessonResult, std::less<>>;

// Builds the (book key, lesson id) map from one query over all library books; a sum or count that
// is negative or past int is stored as 0 rather than left out.
Results readResults(Database& db) {
    Results results;
    db.select(kSelectLibraryResults, {}, [&](const SqlRow& row) {
        results[{row.text(0), row.text(1)}] = LessonResult{starCountOf(row.integer(2)).value_or(0),
                                                           starCountOf(row.integer(3)).value_or(0)};
    });
    return results;
}

// Null when no built-in library is in use; each public function here then returns an empty list or
// nothing.
std::shared_ptr<const Library> libraryInUse() {
    BuiltInLibrary* library = builtInLibraryInUse();
    return library ? library->library() : nullptr;
}

// A missing record, a record that is not an object, or a "hidden" that is not an array gives the
// empty set, so every book shows; entries that are not strings are skipped.
std::set<std::string> hiddenBooks(LocalStore& store) {
    std::set<std::string> hidden;
    std::optional<Json> record = store.readAppState(kLibraryStateKey);
    if (!record || !record->is_object()) {
        return hidden;
    }
    auto list = record->find("hidden");
    if (list == record->end() || !list->is_array()) {
        return hidden;
    }
    for (const Json& id : *list) {
        if (id.is_string()) {
            hidden.insert(id.get<std::string>());
        }
    }
    return hidden;
}

}  // namespace

std::optional<AudioData> bundledRecording(std::string_view audioUrl) {
    std::shared_ptr<const Library> read = libraryInUse();
    if (!read || !isBundledRecording(audioUrl)) {
        return std::nullopt;
    }
    // The text after the scheme splits at its first slash: for the scheme followed by "b1/s3", the
    // book id is "b1" and the sentence id "s3"; anything after a second slash stays part of the
    // sentence id.
    const std::string_view rest = audioUrl.substr(kBundledRecordingScheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view bookId = rest.substr(0, slash);
    const std::string_view sentenceId = rest.substr(slash + 1);
    // Only a book whose id matches and that has recordings is searched; the first sentence with
    // that id in any of its lessons is the one read.
    for (const LibraryBook& book : read->books) {
        if (book.id != bookId || !book.recordings) {
            continue;
        }
        for (const LibraryLesson& lesson : book.lessons) {
            for (const LibrarySentence& s : lesson.sentences) {
                if (s.id != sentenceId) {
                    continue;
                }
                // The path is made from the library's own ids only.
                std::ifstream in(libraryRecordingPath(read->folder, book.id, s.id),
                                 std::ios::binary);
                if (!in) {
                    return std::nullopt;
                }
                Bytes bytes;
                char buffer[65536];
                // Reads in 64 KiB chunks: a short last chunk sets the stream's fail state but
                // gcount is still positive, so it is kept, and the next pass reads nothing and
                // ends the loop.
                while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
                    bytes.insert(bytes.end(), buffer, buffer + in.gcount());
                    // A file past the bound gives nothing rather than a cut-off recording.
                    if (bytes.size() > kMaxLibraryRecordingBytes) {
                        return std::nullopt;
                    }
                }
                return AudioData{std::move(bytes), std::string(kLibraryRecordingType)};
            }
        }
    }
    return std::nullopt;
}

// One entry per lesson of each book shown; includeHidden skips reading the hidden list so that
// every book is included. With no library in use the list is empty.
std::vector<CourseEntry> loadLibraryEntries(LocalStore& store, bool includeHidden) {
    std::vector<CourseEntry> entries;
    std::shared_ptr<const Library> library = libraryInUse();
    if (!library) {
        return entries;
    }
    const Results results = readResults(store.database());
    const std::set<std::string> hidden =
        includeHidden ? std::set<std::string>{} : hiddenBooks(store);
    entries.reserve(library->lessonCount());
    for (const LibraryBook& book : library->books) {
        if (hidden.contains(book.id)) {
            continue;
        }
        const std::string bookKey = libraryBookKey(book.id);
        const std::string bookTitle = std::string(kLibraryTitlePrefix) + book.title;
        for (const LibraryLesson& lesson : book.lessons) {
            CourseEntry entry;
            // Entries use the book's "library:<id>" key, the same key its results are stored
            // under, so each entry finds its own results.
            entry.level = localLevel(bookKey);
            entry.sublevel = lesson.id;
            entry.bookTitle = bookTitle;
            entry.title = bookTitle + std::string(kTitleSeparator) + lesson.title;
            entry.unlocked = true;
            entry.source = "local";
            entry.bookId = bookKey;
            LessonResult result;
            // A lesson with no stored results keeps zero stars and is not completed.
            if (auto found = results.find(std::pair{bookKey, lesson.id}); found != results.end()) {
                result = found->second;
            }
            entry.stars = result.stars;
            entry.completed = result.stages >= 3;
            std::vector<Sentence>& sentences = entry.sentences.emplace();
            sentences.reserve(lesson.sentences.size());
            for (const LibrarySentence& s : lesson.sentences) {
                Sentence sentence;
                sentence.id = s.id;
                sentence.text = s.text;
                // Dictation plays the book's own recording when it has
                // them, else the system voice reads the text.
                if (book.recordings) {
                    // This URL is what bundledRecording later splits back into the book and
                    // sentence ids.
                    sentence.audioUrl = std::string(kBundledRecordingScheme) + book.id + "/" + s.id;
                } else {
                    sentence.ttsText = s.text;
                }
                if (!s.translation.empty()) {
                    sentence.extra[std::string(kTranslationMember)] = s.translation;
                }
                sentences.push_back(std::move(sentence));
            }
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// Unlike loadLibraryEntries, every book is listed, hidden ones with their flag set, so that the
// settings window can offer to show them again.
std::vector<LibraryBookSummary> listLibraryBooks(LocalStore& store) {
    std::vector<LibraryBookSummary> books;
    std::shared_ptr<const Library> library = libraryInUse();
    if (!library) {
        return books;
    }
    const Results results = readResults(store.database());
    const std::set<std::string> hidden = hiddenBooks(store);
    for (const LibraryBook& book : library->books) {
        LibraryBookSummary summary;
        summary.bookId = book.id;
        summary.title = book.title;
        summary.level = book.level;
        summary.hidden = hidden.contains(book.id);
        summary.recordings = book.recordings;
        summary.lessonCount = static_cast<int>(book.lessons.size());
        const std::string bookKey = libraryBookKey(book.id);
        for (const LibraryLesson& lesson : book.lessons) {
            summary.sentenceCount += static_cast<int>(lesson.sentences.size());
            // Only the lessons of this edition count: results of a lesson a
            // later edition dropped stay stored but are not shown.
            if (auto found = results.find(std::pair{bookKey, lesson.id}); found != results.end()) {
                summary.stars += found->second.stars;
                summary.completedLessons += found->second.stages >= 3 ? 1 : 0;
            }
        }
        books.push_back(std::move(summary));
    }
    return books;
}

// Hiding a book twice, or showing one that is not hidden, leaves the list as it was; the whole
// list is written back, sorted as the set keeps it.
void setLibraryBookHidden(LocalStore& store, std::string_view bookId, bool hidden) {
    // Read and written in one transaction: two changes never lose one.
    store.database().transaction([&] {
        std::set<std::string> books = hiddenBooks(store);
        if (hidden) {
            books.insert(std::string(bookId));
        } else {
            books.erase(std::string(bookId));
        }
        store.writeAppState(kLibraryStateKey, Json{{"hidden", Json(books)}});
    });
}

}  // namespace praxilune

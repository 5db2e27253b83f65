// The service's content: books of lessons of sentences, and the sentences'
// recordings, read once at start from a content folder:
//
//   <folder>/catalogue.json    books, lessons and sentences (format in docs/devservice.md)
//   <folder>/audio/<id>.<ext>  the recording of sentence <id>; .mp3, .wav, .ogg or .m4a
//
// Sentence ids are derived, never written by hand: level, "-", sublevel, "-"
// and the sentence's 1-based position in its lesson. Levels are lower-case
// ASCII words and sublevels are made of ASCII letters, digits, "_" and "-",
// so every id and every name derived from one is a safe single path segment.
//
// A loaded library is immutable and may be read from any number of threads.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace praxilune::devservice {

// Name of the catalogue file and of the recordings folder inside a content folder.
inline constexpr std::string_view kCatalogueFileName = "catalogue.json";
inline constexpr std::string_view kAudioFolderName = "audio";

struct Recording {
    std::filesystem::path file;
    std::string mediaType;  // from the file's extension, for example "audio/mpeg"
};

struct ContentSentence {
    std::string id;
    std::string text;
    std::optional<std::string> ttsText;
    std::optional<std::string> translation;  // Chinese, served as the sentence's "translation"
    std::optional<Recording> recording;      // absent when the audio folder has no file for it
};

struct ContentLesson {
    std::string level;
    std::string sublevel;
    std::string title;
    std::vector<ContentSentence> sentences;  // never empty
};

struct ContentBook {
    std::string level;
    std::string title;
    // The built-in library's id of this book when it is one of the library's
    // (addLibraryBooks), empty for a content folder's book. The catalogue
    // sends it as "libraryBook", so the app offers the book once.
    std::string libraryBook;
    std::vector<ContentLesson> lessons;  // never empty
};

// Whether a segment of a request path can name content at all: 1 to 64
// characters from the ASCII letters, the digits, "_" and "-". Anything else
// (empty, ".", "..", separators, percent-decoded bytes) cannot.
bool isSafePathSegment(std::string_view segment);

class ContentLibrary {
  public:
    // Reads the catalogue and indexes the recordings of `folder`. Throws
    // std::runtime_error whose text names the file and the place of the first
    // problem (unreadable or malformed JSON, a missing or ill-formed field, a
    // lesson listed twice, a lesson without sentences, an empty sentence).
    static ContentLibrary load(const std::filesystem::path& folder);

    // The same, followed by the books of a built-in library folder
    // (data/library's layout: library.json, BOOK/book.json, BOOK/NN.json,
    // BOOK/audio/ID.opus). Each library book is served as level = the book's
    // id ("a1"), each lesson as sublevel = its number ("03"), and each
    // sentence under the library's own permanent id ("a1-03-07"). Throws
    // std::runtime_error naming the file and the problem, also when a book's
    // id is a level the catalogue already uses.
    static ContentLibrary load(const std::filesystem::path& folder,
                               const std::filesystem::path& libraryFolder);

    // Books in catalogue order.
    const std::vector<ContentBook>& books() const { return books_; }

    // The lesson or sentence with that identity, or nullptr.
    const ContentLesson* findLesson(std::string_view level, std::string_view sublevel) const;
    const ContentSentence* findSentence(std::string_view id) const;

    std::size_t lessonCount() const { return lessonIndex_.size(); }
    std::size_t sentenceCount() const { return sentenceIndex_.size(); }
    std::size_t recordingCount() const;

  private:
    void addLibraryBooks(const std::filesystem::path& libraryFolder);

    std::vector<ContentBook> books_;
    // Positions (book, lesson, sentence) into books_, which never moves after load.
    std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::size_t>, std::less<>>
        lessonIndex_;
    std::map<std::string, std::tuple<std::size_t, std::size_t, std::size_t>, std::less<>>
        sentenceIndex_;
};

}  // namespace praxilune::devservice

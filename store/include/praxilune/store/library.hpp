// The built-in library: books of graded lessons shipped with the app as JSON
// files (format in docs/library.md), read from a folder beside the program.
//
// `readLibrary` is the one reader of those files: the app uses what it gives
// only when it found no fault, and the library's lint runs its own content
// rules over the same reading. Every fault names the file (relative to the
// library folder), the line and the rule it breaks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace praxilune {

// The format this version reads. A library of a higher format is refused
// whole (the app starts without it); the edition only counts releases of the
// content, and any edition of a known format is read.
inline constexpr int kLibraryFormat = 1;

struct LibrarySentence {
    std::string id;  // "<lesson id>-SS"
    std::string text;
    std::string translation;
    int line = 0;  // in its lesson file
};

struct LibraryLesson {
    std::string id;  // "<book id>-NN", NN being its file's number
    std::string title;
    std::string topic;
    std::string file;  // "<book id>/NN.json"
    std::vector<LibrarySentence> sentences;
};

struct LibraryBook {
    std::string id;  // the folder's name: lower-case letters and digits
    std::string title;
    std::string level;  // "A1", "A2", "B1" …
    std::string description;
    std::vector<LibraryLesson> lessons;  // in file name order
    bool recordings = false;             // the book has its audio/ folder
};

struct Library {
    int format = 0;
    int edition = 0;
    std::filesystem::path folder;
    std::vector<LibraryBook> books;  // in the order library.json lists them

    std::size_t lessonCount() const;
    std::size_t sentenceCount() const;
};

struct LibraryFault {
    std::string file;  // relative to the library folder
    int line = 0;      // 1-based; 0 when the fault has no line
    std::string rule;  // a short name: "missing", "json", "newer-format", "sentence-id" …
    std::string detail;
};

// "a1/03.json:7: sentence-id: …"
std::string describe(const LibraryFault& fault);

struct LibraryReading {
    Library library;  // everything that could be read, faults or not
    std::vector<LibraryFault> faults;
    bool missing = false;      // no library.json at all
    bool newerFormat = false;  // library.json names a format above kLibraryFormat

    bool usable() const { return faults.empty(); }
};

// Reads library.json and every book it lists: book.json and the lesson
// files NN.json in name order. Checks the files' shape and the ids (well
// formed, in order, matching their file and book) and collects every fault
// instead of stopping at the first. Never throws for anything the files
// hold; every file is read with a size bound, so a damaged one costs little.
LibraryReading readLibrary(const std::filesystem::path& folder);

// Bound of one library file: a lesson is a few kilobytes.
inline constexpr std::size_t kMaxLibraryFileBytes = 1024 * 1024;

// A recording of the library: BOOK/audio/<sentence id>.opus.
inline constexpr std::string_view kLibraryRecordingExtension = ".opus";
inline constexpr std::string_view kLibraryRecordingType = "audio/ogg";
std::filesystem::path libraryRecordingPath(const std::filesystem::path& folder,
                                           std::string_view bookId, std::string_view sentenceId);

}  // namespace praxilune

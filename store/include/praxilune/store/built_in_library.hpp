// The built-in library as the app holds it: read from its folder once, the
// first time anything asks (on the store's local lane, never the loop
// thread), then shared by every reader for the rest of the run. The library
// beside the program is one per process: the app makes it the one in use
// (`UseBuiltInLibrary`), and the store's operations below read that one.
//
// A library that is missing, damaged or of a newer format than this version
// reads is not used at all; `problem()` then gives the one sentence the
// learner is told. The books are offered as local books ("local:library:"
// + book id), practised and recorded like custom books.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "praxilune/engine/records.hpp"
#include "praxilune/store/library.hpp"

namespace praxilune {

class LocalStore;

// Texts of a library that cannot be used (said once, as a toast).
inline constexpr std::string_view kLibraryMissing = "找不到内置课程，本次启动不含内置课程";
inline constexpr std::string_view kLibraryDamaged = "内置课程文件已损坏，本次启动不含内置课程";
inline constexpr std::string_view kLibraryTooNew = "内置课程的版本比本应用新，请更新 Praxilune";

// The library's books travel as local books whose id begins "library:",
// which no custom book id can (they are letters, digits and "-").
inline constexpr std::string_view kLibraryBookPrefix = "library:";
std::string libraryBookKey(std::string_view bookId);  // "library:a1"
// The library book of a local level or book key ("local:library:a1" or
// "library:a1" → "a1"); nothing for any other.
std::optional<std::string> libraryBookOf(std::string_view levelOrBookKey);

// Where the app looks for its library: PREFIX/share/praxilune/library beside
// the program (PREFIX/bin/praxilune; a build tree's build/bin/praxilune finds
// build/share/praxilune/library, which points at the repository's), or
// $PRAXILUNE_LIBRARY_DIR when set. Set but empty: no library at all, and
// nothing said (the screens a learner without any lesson meets).
std::optional<std::filesystem::path> defaultLibraryFolder();

// One book of the library as the settings window lists it.
struct LibraryBookSummary {
    std::string bookId;  // "a1"
    std::string title;
    std::string level;
    int lessonCount = 0;
    int sentenceCount = 0;
    int stars = 0;             // best stars of all its lessons' stages
    int completedLessons = 0;  // lessons with results in three stages
    bool hidden = false;       // left out of the course list by the learner
    bool recordings = false;   // dictation plays the book's own recordings
    bool operator==(const LibraryBookSummary&) const = default;
};

class BuiltInLibrary {
  public:
    // No folder: the app runs without a library and says nothing.
    explicit BuiltInLibrary(std::optional<std::filesystem::path> folder)
        : folder_(std::move(folder)) {}

    // The library when it is usable; nullptr otherwise. Reads it on the
    // first call; safe on any thread.
    std::shared_ptr<const Library> library();

    // The learner's sentence when a library was expected and cannot be
    // used; empty otherwise. Reads it on the first call.
    std::string problem();

  private:
    void load();

    std::optional<std::filesystem::path> folder_;
    std::once_flag once_;
    std::shared_ptr<const Library> library_;
    std::string problem_;
};

// Makes `library` the process's library while this lives (the app's wiring
// holds one; tests use their own). Without one there is no library: no
// books, no problem to tell.
class UseBuiltInLibrary {
  public:
    explicit UseBuiltInLibrary(BuiltInLibrary& library);
    ~UseBuiltInLibrary();
    UseBuiltInLibrary(const UseBuiltInLibrary&) = delete;
    UseBuiltInLibrary& operator=(const UseBuiltInLibrary&) = delete;

  private:
    BuiltInLibrary* previous_;
};
// The library in use, nullptr when none.
BuiltInLibrary* builtInLibraryInUse();

// ---- The library's books in the store (docs/library.md) ----------------------
// Results of library lessons are kept with those of custom books (book id
// "library:<id>", `LocalStore::saveCustomProgress`), so they are saved and
// counted alike and never uploaded. Each operation throws the database's
// failures.

// Catalogue entries of the library's books in the library's order, as local
// lessons with their stars and completion; books the learner hid are left
// out unless `includeHidden`. Nothing without a usable library.
std::vector<CourseEntry> loadLibraryEntries(LocalStore& store, bool includeHidden = false);
std::vector<LibraryBookSummary> listLibraryBooks(LocalStore& store);
// Hides a book from the course list or shows it again (the "library" record
// of app_state); its results stay either way.
void setLibraryBookHidden(LocalStore& store, std::string_view bookId, bool hidden);
// The learner's sentence when the library in use cannot be used; empty when
// it can or when there is none.
std::string libraryProblem();

}  // namespace praxilune

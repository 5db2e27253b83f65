/*
 * Loads the built-in library at most once per BuiltInLibrary and keeps a process-wide pointer to
 * the library in use. UseBuiltInLibrary sets that pointer for its lifetime and restores the prior
 * one when destroyed, so scopes can nest. A library book's key is kLibraryBookPrefix followed by
 * the book id.
 */
#include "praxilune/store/built_in_library.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "praxilune/store/custom_course.hpp"

namespace praxilune {

namespace {

std::atomic<BuiltInLibrary*> inUse{nullptr};

}  // namespace

// exchange returns the previous pointer for the destructor to restore. Guards must end in reverse
// order of creation for the right pointer to come back.
UseBuiltInLibrary::UseBuiltInLibrary(BuiltInLibrary& library)
    : previous_(inUse.exchange(&library)) {}

UseBuiltInLibrary::~UseBuiltInLibrary() {
    inUse.store(previous_);
}

BuiltInLibrary* builtInLibraryInUse() {
    return inUse.load();
}

std::string libraryProblem() {
    BuiltInLibrary* library = builtInLibraryInUse();
    return library ? library->problem() : std::string();
}

std::string libraryBookKey(std::string_view bookId) {
    return std::string(kLibraryBookPrefix) + std::string(bookId);
}

// Accepts either a local book id that wraps a library key, or the library key itself. A local book
// whose inner id lacks the prefix is not a library book.
std::optional<std::string> libraryBookOf(std::string_view levelOrBookKey) {
    std::string_view key = levelOrBookKey;
    if (std::optional<std::string> book = localBookId(levelOrBookKey)) {
        std::string rest = *book;
        if (!rest.starts_with(kLibraryBookPrefix)) {
            return std::nullopt;
        }
        return rest.substr(kLibraryBookPrefix.size());
    }
    if (!key.starts_with(kLibraryBookPrefix)) {
        return std::nullopt;
    }
    return std::string(key.substr(kLibraryBookPrefix.size()));
}

// A set but empty PRAXILUNE_LIBRARY_DIR turns the library off. When it is unset, the folder is
// found from the executable's path, so /usr/bin/praxilune gives /usr/share/praxilune/library. If
// /proc/self/exe cannot be read as an absolute path, there is no default.
std::optional<std::filesystem::path> defaultLibraryFolder() {
    if (const char* set = std::getenv("PRAXILUNE_LIBRARY_DIR"); set != nullptr) {
        if (*set == '\0') {
            return std::nullopt;
        }
        return std::filesystem::path(set);
    }
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.is_absolute()) {
        return std::nullopt;
    }
    return self.parent_path().parent_path() / "share" / "praxilune" / "library";
}

// With no folder, or an empty one, both library_ and problem_ stay empty. With an unusable
// reading, problem_ takes one of three messages, with missing checked before a newer format.
void BuiltInLibrary::load() {
    if (!folder_ || folder_->empty()) {
        return;
    }
    LibraryReading reading = readLibrary(*folder_);
    if (reading.usable()) {
        library_ = std::make_shared<const Library>(std::move(reading.library));
        return;
    }
    problem_ = std::string(reading.missing       ? kLibraryMissing
                           : reading.newerFormat ? kLibraryTooNew
                                                 : kLibraryDamaged);
    // For whoever looks into why: the first fault, by file and line.
    std::fprintf(stderr, "praxilune: built-in library not used: %s\n",
                 describe(reading.faults.front()).c_str());
}

std::shared_ptr<const Library> BuiltInLibrary::library() {
    // call_once runs the load once even when library() and problem() are called at the same time
    // from different threads, and both calls wait for it to finish.
    std::call_once(once_, [this] { load(); });
    return library_;
}

std::string BuiltInLibrary::problem() {
    std::call_once(once_, [this] { load(); });
    return problem_;
}

}  // namespace praxilune

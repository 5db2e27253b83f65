// The built-in library's lint: the reader's faults (shape, ids and their
// order) and the content rules of docs/library.md, each failure named by
// file, line and rule.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "praxilune/store/library.hpp"

namespace praxilune {

struct LintCounts {
    std::size_t books = 0;
    std::size_t lessons = 0;
    std::size_t sentences = 0;
    std::size_t words = 0;  // white-space separated tokens of every sentence
};

struct LintReport {
    LintCounts counts;
    std::vector<LibraryFault> failures;
};

struct LintOptions {
    // Hunspell's dictionary, without the .aff / .dic ending.
    std::filesystem::path dictionary = "/usr/share/hunspell/en_US";
    // Whether a recording decodes; empty: only its presence is checked.
    // Gives the decoder's complaint, empty when it decodes.
    std::function<std::string(const std::filesystem::path&)> decode;
};

// The word range of a book's level ("A1": 3-8, "A2": 6-14, "B1": 10-25).
struct WordRange {
    int min = 0;
    int max = 0;
};
std::optional<WordRange> wordRangeOf(std::string_view level);

// Beside a book's recordings: the text each was spoken from, one
// "ID<tab>TEXT" a line.
inline constexpr const char* kRecordedTextsFile = "audio/sentences.tsv";

inline constexpr std::size_t kMinLessonSentences = 15;
inline constexpr std::size_t kMaxLessonSentences = 25;

// Lints the library in `folder`. Throws std::runtime_error when the
// dictionary cannot be opened (the lint cannot say anything then).
LintReport lintLibrary(const std::filesystem::path& folder, const LintOptions& options = {});

// The number of white-space separated tokens.
int countWords(std::string_view text);

// The text compared for duplicates: ASCII letters lower-cased and digits,
// nothing else.
std::string duplicateKey(std::string_view text);

}  // namespace praxilune

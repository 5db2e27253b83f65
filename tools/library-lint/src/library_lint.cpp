/*
 * Checks a library folder against its content rules and collects every failure instead of stopping
 * at the first. lintLibrary starts from the reader's own faults, then walks books, lessons and
 * sentences in order, passing each sentence through helpers for translation, word count, ASCII,
 * punctuation, time notation, duplicates, spelling, cloze blanks and recordings. A hunspell
 * speller is built for each book, so words from that book's words.txt are accepted only there,
 * while the duplicate map spans the whole library. Recording checks run only for a book with an
 * audio folder, and decoding runs only when the options carry a decoder.
 */
#include "library_lint.hpp"

#include <fstream>
#include <hunspell.hxx>
#include <map>
#include <memory>
#include <stdexcept>

#include "praxilune/engine/cloze_planner.hpp"

namespace praxilune {

namespace {

namespace fs = std::filesystem;

// Whether the text holds a Han character (the CJK Unified Ideographs and
// their extension A), read from UTF-8.
bool holdsChinese(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Only three-byte UTF-8 lead bytes are decoded, which covers both ranges, and the bound
        // check makes sure both continuation bytes exist; e.g. E4 B8 AD gives 0x4000 | 0xE00 |
        // 0x2D = 0x4E2D, inside 0x4E00-0x9FFF.
        if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
            const char32_t cp = (static_cast<char32_t>(c & 0x0F) << 12) |
                                (static_cast<char32_t>(text[i + 1] & 0x3F) << 6) |
                                static_cast<char32_t>(text[i + 2] & 0x3F);
            if ((cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0x3400 && cp <= 0x4DBF)) {
                return true;
            }
            // Skips the two continuation bytes, so together with the loop's ++i the next byte read
            // is a new lead byte.
            i += 2;
        }
    }
    return false;
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The words hunspell checks: runs of letters and apostrophes between
// anything else, apostrophes at either end dropped; numbers are not words.
std::vector<std::string> spellingWords(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Strips apostrophes at either end so a quoted 'Come' becomes Come, while an inner one, as in
    // don't, stays for hunspell to judge.
    auto flush = [&] {
        while (!word.empty() && word.front() == '\'') {
            word.erase(word.begin());
        }
        while (!word.empty() && word.back() == '\'') {
            word.pop_back();
        }
        if (!word.empty()) {
            words.push_back(word);
        }
        word.clear();
    };
    for (char c : text) {
        // Every other byte, digits included, ends a word: "4:00" yields no word and "ab1cd" yields
        // ab and cd.
        if (isAsciiLetter(c) || c == '\'') {
            word.push_back(c);
        } else {
            flush();
        }
    }
    flush();
    return words;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// What is wrong with the way the text writes a time of day, empty when
// nothing: the library writes every time as figures on the 12-hour clock,
// H:MM ("8:00", "10:45"), so a round hour never reads "eight o'clock" in
// one sentence and "8:00" in the next, and a learner types times one way.
std::string timeFault(std::string_view text) {
    // The lower-cased copy serves only the o'clock search, so "O'Clock" is caught as well; the
    // colon scan below reads the original text.
    std::string lower;
    for (char c : text) {
        lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    if (lower.find("o'clock") != std::string::npos) {
        return "write the hour as figures (10:00), not o'clock";
    }
    // Each colon is widened to the digit runs on both sides: "at 10:45." gives hours "10" and
    // minutes "45" and passes, while "13:00", "08:00" and "8:5" each fail.
    for (std::size_t colon = text.find(':'); colon != std::string_view::npos;
         colon = text.find(':', colon + 1)) {
        std::size_t start = colon;
        while (start > 0 && isDigit(text[start - 1])) {
            --start;
        }
        std::size_t end = colon + 1;
        while (end < text.size() && isDigit(text[end])) {
            ++end;
        }
        const std::string_view hours = text.substr(start, colon - start);
        const std::string_view minutes = text.substr(colon + 1, end - colon - 1);
        if (hours.empty() || minutes.empty()) {
            continue;  // a colon of the sentence, not of a time
        }
        const std::string time(text.substr(start, end - start));
        // Both substrings hold only digits here, and neither is empty, so stoi reads each one
        // whole.
        const int h = std::stoi(std::string(hours));
        const int m = std::stoi(std::string(minutes));
        if (hours.size() > 2 || hours.front() == '0' || h < 1 || h > 12 || minutes.size() != 2 ||
            m > 59) {
            return "\"" + time + "\" is not a time of the 12-hour clock written H:MM";
        }
    }
    return {};
}

// One word a line; trailing CR and spaces are trimmed so CRLF files work, blank lines are skipped,
// and a missing file simply gives an empty list.
std::vector<std::string> readWordList(const fs::path& file) {
    std::vector<std::string> words;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
            line.pop_back();
        }
        if (!line.empty()) {
            words.push_back(line);
        }
    }
    return words;
}

// The texts a book's recordings were spoken from (audio/sentences.tsv, one
// "ID<tab>TEXT" a line, written by scripts/make-library-recordings.sh), or
// nothing when the file is missing.
std::optional<std::map<std::string, std::string>> recordedTexts(const fs::path& file) {
    std::ifstream in(file);
    if (!in) {
        return std::nullopt;
    }
    std::map<std::string, std::string> texts;
    std::string line;
    while (std::getline(in, line)) {
        const std::size_t tab = line.find('\t');
        // Lines without a tab are ignored, and a repeated id keeps the text of its last line.
        if (tab != std::string::npos) {
            texts[line.substr(0, tab)] = line.substr(tab + 1);
        }
    }
    return texts;
}

// Why a sentence's recording is not of its text, empty when it is (or when
// the recorded texts are missing, which is said once for the book).
std::string staleRecording(const std::optional<std::map<std::string, std::string>>& recorded,
                           const LibrarySentence& s) {
    // A missing texts file gives no complaint per sentence, because lintLibrary reports it once
    // for the book.
    if (!recorded) {
        return {};
    }
    auto it = recorded->find(s.id);
    // The comparison is exact, so any change to the text, even of punctuation, marks the recording
    // as stale.
    if (it != recorded->end() && it->second == s.text) {
        return {};
    }
    const std::string said =
        it == recorded->end() ? std::string("no text") : "\"" + it->second + "\"";
    return "the recording says " + said +
           "; make the recordings again (scripts/make-library-recordings.sh)";
}

}  // namespace

// Any other level gives nullopt, which lintLibrary reports once for the book and which then skips
// every length check in it.
std::optional<WordRange> wordRangeOf(std::string_view level) {
    if (level == "A1") {
        return WordRange{3, 8};
    }
    if (level == "A2") {
        return WordRange{6, 14};
    }
    if (level == "B1") {
        return WordRange{10, 25};
    }
    return std::nullopt;
}

// Counts the starts of runs of bytes other than space, tab, CR and LF, so punctuation sticks to
// its word: "Hi,  there." counts 2.
int countWords(std::string_view text) {
    int n = 0;
    bool inWord = false;
    for (char c : text) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (!space && !inWord) {
            ++n;
        }
        inWord = !space;
    }
    return n;
}

// Every other byte is dropped, so "Hello, world!" and "hello world" both give "helloworld" and
// count as duplicates.
std::string duplicateKey(std::string_view text) {
    std::string key;
    for (char c : text) {
        if (c >= 'A' && c <= 'Z') {
            key.push_back(static_cast<char>(c - 'A' + 'a'));
        } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            key.push_back(c);
        }
    }
    return key;
}

LintReport lintLibrary(const fs::path& folder, const LintOptions& options) {
    const std::string aff = options.dictionary.string() + ".aff";
    const std::string dic = options.dictionary.string() + ".dic";
    // Both files are checked before the library is read, so a missing dictionary throws instead of
    // flagging every word as misspelt.
    if (!fs::is_regular_file(aff) || !fs::is_regular_file(dic)) {
        throw std::runtime_error("no hunspell dictionary at " + options.dictionary.string() +
                                 ".{aff,dic} (Debian's hunspell-en-us)");
    }
    LibraryReading reading = readLibrary(folder);
    LintReport report;
    // The reader's faults come first, in its order, followed by the content failures in walk
    // order.
    report.failures = reading.faults;
    const Library& library = reading.library;
    auto fail = [&](const std::string& file, int line, const char* rule, std::string detail) {
        report.failures.push_back(LibraryFault{file, line, rule, std::move(detail)});
    };

    // The first sentence of each text: a second one names it.
    std::map<std::string, std::string> firstOf;
    for (const LibraryBook& book : library.books) {
        ++report.counts.books;
        // One dictionary per book: en_US plus the book's own words.
        Hunspell speller(aff.c_str(), dic.c_str());
        for (const std::string& word : readWordList(folder / book.id / "words.txt")) {
            speller.add(word);
        }
        const std::optional<WordRange> range = wordRangeOf(book.level);
        if (!range) {
            fail(book.id + "/book.json", 0, "level",
                 "level \"" + book.level + "\" has no word range (A1, A2, B1)");
        }
        // The audio folder alone switches on every recording check for the book's sentences.
        const bool recordings = fs::is_directory(folder / book.id / "audio");
        // A sentence improved under its id keeps its old recording until the
        // recordings are made again: the texts they were made from say so.
        std::optional<std::map<std::string, std::string>> recorded;
        if (recordings) {
            recorded = recordedTexts(folder / book.id / kRecordedTextsFile);
            if (!recorded) {
                fail(book.id + "/" + kRecordedTextsFile, 0, "recording",
                     "missing: the texts the recordings were spoken from "
                     "(scripts/make-library-recordings.sh writes it)");
            }
        }
        for (const LibraryLesson& lesson : book.lessons) {
            ++report.counts.lessons;
            const std::size_t n = lesson.sentences.size();
            // The bounds are inclusive: 15 and 25 sentences both pass.
            if (n < kMinLessonSentences || n > kMaxLessonSentences) {
                fail(lesson.file, 1, "lesson-size",
                     std::to_string(n) + " sentences; a lesson has 15-25");
            }
            for (const LibrarySentence& s : lesson.sentences) {
                ++report.counts.sentences;
                const int words = countWords(s.text);
                report.counts.words += static_cast<std::size_t>(words);
                const std::string& file = lesson.file;
                if (!holdsChinese(s.translation)) {
                    fail(file, s.line, "translation", s.id + ": the translation holds no Chinese");
                }
                // Without a known range the length check is skipped, since the level failure was
                // already reported.
                if (range && (words < range->min || words > range->max)) {
                    fail(file, s.line, "length",
                         s.id + ": " + std::to_string(words) + " words; " + book.level + " has " +
                             std::to_string(range->min) + "-" + std::to_string(range->max));
                }
                bool ascii = true;
                for (char c : s.text) {
                    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
                }
                if (!ascii) {
                    fail(file, s.line, "ascii", s.id + ": the text must be plain ASCII");
                }
                // A quotation that closes the sentence keeps its mark inside:
                // 'It said, "Come at 4:00."'
                std::string_view end = s.text;
                // Only one closing double quote is removed before the final mark is checked.
                if (end.ends_with('"')) {
                    end.remove_suffix(1);
                }
                if (end.empty() || (end.back() != '.' && end.back() != '?' && end.back() != '!')) {
                    fail(file, s.line, "punctuation",
                         s.id + ": the text ends with . ? or ! (before a closing quote)");
                }
                if (std::string fault = timeFault(s.text); !fault.empty()) {
                    fail(file, s.line, "time", s.id + ": " + fault);
                }
                const std::string key = duplicateKey(s.text);
                // firstOf spans every book, so a repeat of a sentence from an earlier book is
                // reported too and names the first id; the first holder itself is never flagged.
                if (auto [it, fresh] = firstOf.emplace(key, s.id); !fresh) {
                    fail(file, s.line, "duplicate", s.id + " repeats " + it->second);
                }
                for (const std::string& word : spellingWords(s.text)) {
                    if (!speller.spell(word)) {
                        fail(file, s.line, "spelling", s.id + ": \"" + word + "\"");
                    }
                }
                if (planCloze(s.text, s.id).blanks.empty()) {
                    fail(file, s.line, "cloze", s.id + ": the cloze planner finds no blank");
                }
                if (recordings) {
                    // The branches stop at the first problem: a missing file skips the staleness
                    // check and a stale one skips decoding, so a sentence gets at most one
                    // recording failure.
                    const fs::path audio = libraryRecordingPath(folder, book.id, s.id);
                    if (!fs::is_regular_file(audio)) {
                        fail(file, s.line, "recording", s.id + ": no " + audio.filename().string());
                    } else if (std::string stale = staleRecording(recorded, s); !stale.empty()) {
                        fail(file, s.line, "recording", s.id + ": " + stale);
                    } else if (options.decode) {
                        if (std::string complaint = options.decode(audio); !complaint.empty()) {
                            fail(file, s.line, "recording",
                                 s.id + ": " + audio.filename().string() +
                                     " does not decode: " + complaint);
                        }
                    }
                }
            }
        }
    }
    return report;
}

}  // namespace praxilune

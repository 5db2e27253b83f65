// The library's lint on small libraries it must pass and damaged copies it
// must fail, each failure named by file, line and rule.
#include "library_lint.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace praxilune {
namespace {

namespace fs = std::filesystem;

const char* const kNumbers[] = {"one",      "two",      "three",   "four",   "five",   "six",
                                "seven",    "eight",    "nine",    "ten",    "eleven", "twelve",
                                "thirteen", "fourteen", "fifteen", "sixteen"};

class Fixture {
  public:
    Fixture() {
        char pattern[] = "/tmp/praxilune-lint-XXXXXX";
        root_ = ::mkdtemp(pattern);
        write("library.json", "{\"format\": 1, \"edition\": 1, \"books\": [\"a1\"]}\n");
        write("a1/book.json",
              "{\"id\": \"a1\", \"title\": \"入门\", \"level\": \"A1\", \"description\": "
              "\"简介\"}\n");
        write("a1/words.txt", "Larkhaven\n");
        for (int i = 0; i < 15; ++i) {
            texts_.push_back(std::string("I have ") + kNumbers[i] + " red apples.");
        }
        writeLesson();
    }
    ~Fixture() { fs::remove_all(root_); }

    const fs::path& root() const { return root_; }
    std::vector<std::string>& texts() { return texts_; }
    std::vector<std::string>& translations() { return translations_; }

    void write(const std::string& file, const std::string& text) {
        fs::create_directories((root_ / file).parent_path());
        std::ofstream(root_ / file) << text;
    }

    // a1/01.json from the texts, one sentence a line from line 6 on.
    void writeLesson() {
        translations_.resize(texts_.size(), "我有红苹果。");
        std::string text =
            "{\n  \"id\": \"a1-01\",\n  \"title\": \"苹果\",\n  \"topic\": \"apples\",\n"
            "  \"sentences\": [\n";
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            const std::string id = (i < 9 ? "a1-01-0" : "a1-01-") + std::to_string(i + 1);
            text += "    {\"id\": \"" + id + "\", \"text\": \"" + texts_[i] +
                    "\", \"translation\": \"" + translations_[i] + "\"}" +
                    (i + 1 < texts_.size() ? ",\n" : "\n");
        }
        write("a1/01.json", text + "  ]\n}\n");
    }

    // a1/audio/: a file for every sentence but `missing` (1-based; 0 none)
    // and the texts they were spoken from.
    void writeRecordings(int missing = 0) {
        std::string texts;
        for (std::size_t i = 0; i < texts_.size(); ++i) {
            const std::string id = (i < 9 ? "a1-01-0" : "a1-01-") + std::to_string(i + 1);
            if (static_cast<int>(i + 1) != missing) {
                write(std::string("a1/audio/") + id + ".opus", "x");
            }
            texts += id + "\t" + texts_[i] + "\n";
        }
        write("a1/audio/sentences.tsv", texts);
    }

  private:
    fs::path root_;
    std::vector<std::string> texts_;
    std::vector<std::string> translations_;
};

TEST(LibraryLint, ACleanLibraryPassesWithItsCounts) {
    Fixture f;
    f.texts()[3] = "Larkhaven has four red apples.";  // a name of the book's word list
    f.texts()[4] = "Tom says, \\\"I have five.\\\"";  // a quotation ends it
    f.texts()[5] = "We meet at 12:05 today.";         // a time as the library writes it
    f.texts()[6] = "Seven apples: we eat them.";      // a colon that is no time
    f.writeLesson();
    LintReport report = lintLibrary(f.root());
    for (const LibraryFault& fault : report.failures) {
        ADD_FAILURE() << describe(fault);
    }
    EXPECT_EQ(report.counts.books, 1u);
    EXPECT_EQ(report.counts.lessons, 1u);
    EXPECT_EQ(report.counts.sentences, 15u);
    EXPECT_EQ(report.counts.words, 75u);
}

TEST(LibraryLint, EachRuleNamesTheFileLineAndRule) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> damage;
        std::string file;
        int line;
        std::string rule;
    };
    const std::vector<Case> cases = {
        {"a translation without Chinese",
         [](Fixture& f) {
             f.translations() = std::vector<std::string>(15, "我有红苹果。");
             f.translations()[2] = "I have apples.";
             f.writeLesson();
         },
         "a1/01.json", 8, "translation"},
        {"a sentence twice, cased and punctuated otherwise",
         [](Fixture& f) {
             f.texts()[9] = "i have TWO red apples!";
             f.writeLesson();
         },
         "a1/01.json", 15, "duplicate"},
        {"a misspelt word",
         [](Fixture& f) {
             f.texts()[0] = "I have one red aples.";
             f.writeLesson();
         },
         "a1/01.json", 6, "spelling"},
        {"a name missing from the word list",
         [](Fixture& f) {
             f.write("a1/words.txt", "");
             f.texts()[3] = "Larkhaven has four red apples.";
             f.writeLesson();
         },
         "a1/01.json", 9, "spelling"},
        {"too long for its book",
         [](Fixture& f) {
             f.texts()[4] = "I have five red apples and six green pears.";
             f.writeLesson();
         },
         "a1/01.json", 10, "length"},
        {"too short for its book",
         [](Fixture& f) {
             f.texts()[4] = "Five apples.";
             f.writeLesson();
         },
         "a1/01.json", 10, "length"},
        {"a lesson of fourteen sentences",
         [](Fixture& f) {
             f.texts().pop_back();
             f.writeLesson();
         },
         "a1/01.json", 1, "lesson-size"},
        {"a lesson of twenty-six sentences",
         [](Fixture& f) {
             for (int i = 0; i < 11; ++i) {
                 f.texts().push_back("We eat " + std::string(kNumbers[i]) + " pears.");
             }
             f.writeLesson();
         },
         "a1/01.json", 1, "lesson-size"},
        {"no final stop",
         [](Fixture& f) {
             f.texts()[1] = "I have two red apples";
             f.writeLesson();
         },
         "a1/01.json", 7, "punctuation"},
        {"a curly apostrophe",
         [](Fixture& f) {
             f.texts()[1] = "I don\u2019t have two apples.";
             f.writeLesson();
         },
         "a1/01.json", 7, "ascii"},
        {"a round hour in words",
         [](Fixture& f) {
             f.texts()[2] = "We meet at Three O'clock.";
             f.writeLesson();
         },
         "a1/01.json", 8, "time"},
        {"a time of the 24-hour clock",
         [](Fixture& f) {
             f.texts()[2] = "We meet at 14:30 today.";
             f.writeLesson();
         },
         "a1/01.json", 8, "time"},
        {"an hour with a leading zero",
         [](Fixture& f) {
             f.texts()[2] = "We meet at 07:30 today.";
             f.writeLesson();
         },
         "a1/01.json", 8, "time"},
        {"minutes of one figure",
         [](Fixture& f) {
             f.texts()[2] = "We meet at 7:5 today.";
             f.writeLesson();
         },
         "a1/01.json", 8, "time"},
        {"a sentence id out of order (the reader's rule)",
         [](Fixture& f) {
             f.write("a1/01.json",
                     "{\"id\": \"a1-01\", \"title\": \"t\", \"topic\": \"t\",\n"
                     "\"sentences\": [\n{\"id\": \"a1-01-02\", \"text\": \"I have "
                     "one red apple.\", \"translation\": \"我\"}]}");
         },
         "a1/01.json", 3, "sentence-id"},
        {"recordings begun but one missing", [](Fixture& f) { f.writeRecordings(12); },
         "a1/01.json", 17, "recording"},
        {"a sentence improved after its recording was made",
         [](Fixture& f) {
             f.writeRecordings();
             f.texts()[6] = "I have seven green apples.";
             f.writeLesson();
         },
         "a1/01.json", 12, "recording"},
        {"recordings without the texts they were made from",
         [](Fixture& f) {
             f.writeRecordings();
             fs::remove(f.root() / "a1/audio/sentences.tsv");
         },
         "a1/audio/sentences.tsv", 0, "recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        c.damage(f);
        LintReport report = lintLibrary(f.root());
        ASSERT_FALSE(report.failures.empty());
        const LibraryFault& fault = report.failures.front();
        EXPECT_EQ(fault.file, c.file) << describe(fault);
        EXPECT_EQ(fault.line, c.line) << describe(fault);
        EXPECT_EQ(fault.rule, c.rule) << describe(fault);
    }
}

TEST(LibraryLint, ARecordingThatDoesNotDecodeFails) {
    Fixture f;
    f.writeRecordings();
    LintOptions options;
    options.decode = [](const fs::path& file) -> std::string {
        return file.filename() == "a1-01-05.opus" ? "not an Ogg stream" : "";
    };
    LintReport report = lintLibrary(f.root(), options);
    ASSERT_EQ(report.failures.size(), 1u);
    EXPECT_EQ(describe(report.failures[0]),
              "a1/01.json:10: recording: a1-01-05: a1-01-05.opus does not decode: not an Ogg "
              "stream");
}

TEST(LibraryLint, WordsAreWhiteSpaceSeparatedTokens) {
    EXPECT_EQ(countWords("It's 7:30, Mr. Brown."), 4);
    EXPECT_EQ(countWords("  Hello   there  "), 2);
    EXPECT_EQ(duplicateKey("It's 7:30, Mr. Brown!"), "its730mrbrown");
}

TEST(LibraryLint, NoDictionaryIsAnErrorNotAPass) {
    Fixture f;
    LintOptions options;
    options.dictionary = f.root() / "nowhere";
    EXPECT_THROW(lintLibrary(f.root(), options), std::runtime_error);
}

}  // namespace
}  // namespace praxilune

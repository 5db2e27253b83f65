/*
 * Exercises ContentLibrary against the shipped sample content and against small catalogues written
 * to temporary folders. load reads catalogue.json and an audio folder beside it. Each sentence
 * gets an id made of its level, its sublevel and its 1-based position, plus a recording when a
 * file named after that id exists. The tests check that these ids map back through clientLessonOf
 * to their lesson, that a malformed catalogue fails with the file name and a JSON-style location,
 * and that isSafePathSegment admits only short plain names.
 */
#include "praxilune/devservice/content_library.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_support.hpp"

namespace praxilune::devservice {
namespace {

using ::testing::HasSubstr;

const std::filesystem::path kSamples = PRAXILUNE_SAMPLES_DIR;

// The lesson a client derives from a sentence id, by its rule: the level is
// "beginner" or "intermediate", the sublevel the longest text between the
// level's "-" and a final "-" followed by digits only.
std::optional<std::pair<std::string, std::string>> clientLessonOf(const std::string& id) {
    // Only these two levels are recognised; an id that starts with any other word maps to no
    // lesson.
    for (const std::string level : {"beginner", "intermediate"}) {
        if (id.rfind(level + "-", 0) != 0) {
            continue;
        }
        // For "beginner-1-1-3" the last '-' is at index 12, the number is "3", and the sublevel is
        // the 3 characters from index 9, "1-1". Splitting at the last dash is what lets a sublevel
        // contain dashes.
        const auto dash = id.rfind('-');
        const auto number = id.substr(dash + 1);
        // The dash test catches an empty sublevel. For "beginner-3" the last dash is at index 8,
        // right after the level, which is not above 9, so the id maps to nothing.
        if (dash <= level.size() + 1 || number.empty() ||
            number.find_first_not_of("0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::pair(level, id.substr(level.size() + 1, dash - level.size() - 1));
    }
    return std::nullopt;
}

// The demo content is what a fresh clone serves: it must load, hold a few
// lessons per level with Chinese titles, and have a recording per sentence
// whose id the client can map back to its lesson.
TEST(ContentLibrary, ShippedDemoContentIsCompleteAndRecorded) {
    const auto library = ContentLibrary::load(kSamples);
    // Book order is checked because the service test compares the served catalogue with books()
    // index by index.
    ASSERT_EQ(library.books().size(), 2u);
    EXPECT_EQ(library.books()[0].level, "beginner");
    EXPECT_EQ(library.books()[1].level, "intermediate");
    for (const auto& book : library.books()) {
        SCOPED_TRACE(book.level);
        EXPECT_EQ(book.lessons.size(), 3u);
        for (const auto& lesson : book.lessons) {
            SCOPED_TRACE(lesson.sublevel);
            // Chinese titles: the first character is outside ASCII.
            EXPECT_GE(static_cast<unsigned char>(lesson.title[0]), 0x80);
            EXPECT_GE(lesson.sentences.size(), 3u);
            EXPECT_LE(lesson.sentences.size(), 5u);
            for (const auto& sentence : lesson.sentences) {
                SCOPED_TRACE(sentence.id);
                // Every sentence id must parse back, by the client's rule, to the lesson that
                // holds it.
                EXPECT_EQ(clientLessonOf(sentence.id), std::pair(lesson.level, lesson.sublevel));
                // Every demo sentence has its Chinese, for reviews from Chinese.
                ASSERT_TRUE(sentence.translation.has_value());
                EXPECT_GE(static_cast<unsigned char>((*sentence.translation)[0]), 0x80);
                ASSERT_TRUE(sentence.recording.has_value());
                EXPECT_EQ(sentence.recording->mediaType, "audio/mpeg");
                // An empty or near-empty audio file fails this size check.
                EXPECT_GT(std::filesystem::file_size(sentence.recording->file), 1000u);
            }
        }
    }
    // Equal counts mean no sentence in the samples lacks a recording.
    EXPECT_EQ(library.recordingCount(), library.sentenceCount());
}

TEST(ContentLibrary, DerivesIdsAndFindsRecordingsByExtension) {
    testing::TempDir dir;
    // Three sentences get the ids beginner-7-a-1 to beginner-7-a-3. The audio folder holds files
    // for sentences 1 (.wav) and 2 (.ogg), plus one for a ninth sentence that does not exist.
    testing::writeFile(dir.path() / "catalogue.json", R"({"books": [{
        "level": "beginner", "title": "书", "lessons": [{
            "sublevel": "7-a", "title": "课",
            "sentences": [{"text": "One."}, {"text": "Two.", "ttsText": "two"},
                          {"text": "Three.", "translation": "三。"}]
        }]}]})");
    testing::writeFile(dir.path() / "audio" / "beginner-7-a-1.wav", "RIFF");
    testing::writeFile(dir.path() / "audio" / "beginner-7-a-2.ogg", "OggS");
    testing::writeFile(dir.path() / "audio" / "beginner-7-a-9.mp3", "ID3");

    const auto library = ContentLibrary::load(dir.path());
    const auto* lesson = library.findLesson("beginner", "7-a");
    ASSERT_NE(lesson, nullptr);
    ASSERT_EQ(lesson->sentences.size(), 3u);
    EXPECT_EQ(lesson->sentences[0].id, "beginner-7-a-1");
    EXPECT_EQ(lesson->sentences[0].recording->mediaType, "audio/wav");
    EXPECT_EQ(lesson->sentences[1].recording->mediaType, "audio/ogg");
    EXPECT_EQ(lesson->sentences[1].ttsText, "two");
    // Sentence 3 has no file, and beginner-7-a-9.mp3 matches no sentence. So only two recordings
    // are counted, and findSentence does not know the -9 id.
    EXPECT_FALSE(lesson->sentences[2].recording.has_value());
    EXPECT_FALSE(lesson->sentences[0].ttsText.has_value());
    EXPECT_EQ(lesson->sentences[2].translation, "三。");
    EXPECT_FALSE(lesson->sentences[0].translation.has_value());
    EXPECT_EQ(library.findSentence("beginner-7-a-2"), &lesson->sentences[1]);
    EXPECT_EQ(library.findSentence("beginner-7-a-9"), nullptr);
    // findLesson needs the exact sublevel: "7" does not match "7-a".
    EXPECT_EQ(library.findLesson("beginner", "7"), nullptr);
    EXPECT_EQ(library.recordingCount(), 2u);
}

TEST(ContentLibrary, RejectsMalformedCataloguesNamingThePlace) {
    // The lambdas splice a level, a sublevel or a sentence list into an otherwise valid catalogue.
    // Each case therefore breaks one field, and its expected message names that field's path, such
    // as books[0].lessons[1] for the second lesson.
    const auto lesson = [](const std::string& sublevel, const std::string& sentences) {
        return R"({"sublevel": ")" + sublevel + R"(", "title": "课", "sentences": )" + sentences +
               "}";
    };
    const auto book = [](const std::string& level, const std::string& lessons) {
        return R"({"books": [{"level": ")" + level + R"(", "title": "书", "lessons": [)" + lessons +
               "]}]}";
    };
    const std::string oneSentence = R"([{"text": "Hi."}])";
    // Some messages are matched only in part: the slash case checks just the field path, while
    // traversal must also state the 1 to 64 rule. Numeric text shares the empty-text message,
    // since both fail the non-empty text rule.
    const struct {
        const char* name;
        std::string catalogue;
        const char* message;
    } cases[] = {
        {"not JSON", "{", "not valid JSON"},
        {"no books", "{}", "missing \"books\""},
        {"empty books", R"({"books": []})", "books: must be a non-empty list"},
        {"upper-case level", book("Beginner", lesson("1", oneSentence)),
         "books[0].level: must be a lower-case ASCII word"},
        {"level with a dash", book("be-ginner", lesson("1", oneSentence)),
         "books[0].level: must be a lower-case ASCII word"},
        {"traversing sublevel", book("beginner", lesson("../x", oneSentence)),
         "books[0].lessons[0].sublevel: must be 1 to 64"},
        {"sublevel with a slash", book("beginner", lesson("a/b", oneSentence)),
         "books[0].lessons[0].sublevel"},
        {"lesson twice",
         book("beginner", lesson("1", oneSentence) + "," + lesson("1", oneSentence)),
         "books[0].lessons[1]: lesson beginner/1 is listed twice"},
        {"no sentences", book("beginner", lesson("1", "[]")),
         "books[0].lessons[0].sentences: must be a non-empty list"},
        {"empty text", book("beginner", lesson("1", R"([{"text": ""}])")),
         "books[0].lessons[0].sentences[0].text: must be a non-empty text"},
        {"numeric text", book("beginner", lesson("1", R"([{"text": 3}])")),
         "sentences[0].text: must be a non-empty text"},
        {"empty ttsText", book("beginner", lesson("1", R"([{"text": "A.", "ttsText": ""}])")),
         "sentences[0].ttsText: must be a non-empty text"},
        {"numeric translation",
         book("beginner", lesson("1", R"([{"text": "A.", "translation": 3}])")),
         "sentences[0].translation: must be a non-empty text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder, so no catalogue from an earlier case can be loaded.
        testing::TempDir dir;
        testing::writeFile(dir.path() / "catalogue.json", c.catalogue);
        try {
            ContentLibrary::load(dir.path());
            ADD_FAILURE() << "loaded";
        } catch (const std::runtime_error& e) {
            // Every error must name catalogue.json as well as the place within it.
            EXPECT_THAT(e.what(), HasSubstr("catalogue.json"));
            EXPECT_THAT(e.what(), HasSubstr(c.message));
        }
    }
    testing::TempDir empty;
    // A folder with no catalogue.json also fails to load.
    EXPECT_THROW(ContentLibrary::load(empty.path()), std::runtime_error);
}

TEST(ContentLibrary, OnlyPlainSegmentsCanNameContent) {
    // These cases accept letters, digits, '-' and '_' up to 64 characters. They reject empty and
    // dot-only names, slashes and backslashes, percent escapes, blanks, NUL and non-ASCII bytes.
    const struct {
        std::string segment;
        bool safe;
    } cases[] = {
        {"beginner", true},
        {"1-1", true},
        {"beginner-1-1-3", true},
        {"A_z-09", true},
        {"", false},
        {".", false},
        {"..", false},
        {"a/b", false},
        {"a\\b", false},
        {"..%2F", false},
        {"a b", false},
        {std::string("a\0b", 3), false},
        {"caf\xc3\xa9", false},
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
    };
    // The NUL case is built with an explicit length of 3. Built from a plain C string it would
    // stop at the NUL and test just "a", which is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.segment);
        EXPECT_EQ(isSafePathSegment(c.segment), c.safe);
    }
}

}  // namespace
}  // namespace praxilune::devservice

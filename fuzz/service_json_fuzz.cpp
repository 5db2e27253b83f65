// The service's JSON documents as the app reads them from the network and
// from its cache: the catalogue, a lesson and the progress answer.
//
// The input is one body, read as each of the three. Besides never crashing
// (any bytes, any nesting), a document that is accepted gives values within
// the readers' limits (star counts not negative, a catalogue with lessons,
// a lesson with sentences, titles as the catalogue shows them), and those
// values written back as a document of the same kind read back equal.
#include <algorithm>
#include <string>
#include <string_view>
#include <tuple>

#include "fuzz_check.hpp"
#include "praxilune/store/progress_answer.hpp"
#include "praxilune/store/service_client.hpp"

namespace {

using namespace praxilune;

constexpr std::string_view kTitleSeparator = " · ";

void checkCatalogue(std::string_view body) {
    const std::optional<ParsedCatalogue> parsed = parseCatalogue(body);
    if (!parsed) {
        return;
    }
    FUZZ_CHECK(!parsed->entries.empty());
    FUZZ_CHECK(parsed->totalStars >= 0);
    Json courses = Json::array();
    std::string bookLevel;
    std::optional<std::string> bookTitle;
    for (const CourseEntry& entry : parsed->entries) {
        FUZZ_CHECK(entry.source == "remote");
        FUZZ_CHECK(!entry.stars || *entry.stars >= 0);
        FUZZ_CHECK(!entry.currentStars || *entry.currentStars >= 0);
        if (entry.stageBestStars) {
            for (const auto& [stage, stars] : *entry.stageBestStars) {
                FUZZ_CHECK(stars >= 0);
            }
        }
        const std::string prefix = levelLabel(entry.level) + std::string(kTitleSeparator);
        FUZZ_CHECK(entry.title.starts_with(prefix));

        // Lessons of one book follow each other; a new book begins where
        // the level or the book's title changes.
        if (courses.empty() || bookLevel != entry.level || bookTitle != entry.bookTitle) {
            bookLevel = entry.level;
            bookTitle = entry.bookTitle;
            Json book = {{"level", entry.level}, {"lessons", Json::array()}};
            if (entry.bookTitle) {
                book["title"] = *entry.bookTitle;
            }
            courses.push_back(book);
        }
        Json lesson = {{"sublevel", entry.sublevel},
                       {"title", entry.title.substr(prefix.size())},
                       {"unlocked", entry.unlocked}};
        if (entry.stars) {
            lesson["bestStars"] = *entry.stars;
        }
        if (entry.currentStars) {
            lesson["stars"] = *entry.currentStars;
        }
        if (entry.stageBestStars) {
            lesson["stageBestStars"] = *entry.stageBestStars;
        }
        courses.back()["lessons"].push_back(lesson);
    }
    const Json again = {{"courses", courses}, {"totalStars", parsed->totalStars}};
    const std::optional<ParsedCatalogue> reread = parseCatalogue(again.dump());
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->entries == parsed->entries);
    FUZZ_CHECK(reread->totalStars == parsed->totalStars);
}

void checkLesson(std::string_view body) {
    const std::optional<Lesson> lesson = parseLesson(body);
    if (!lesson) {
        return;
    }
    FUZZ_CHECK(!lesson->sentences.empty());
    FUZZ_CHECK(lesson->unlocked && lesson->source == "remote");
    const Json again = {{"level", lesson->level},
                        {"sublevel", lesson->sublevel},
                        {"title", lesson->title},
                        {"sentences", lesson->sentences}};
    const std::optional<Lesson> reread = parseLesson(again.dump());
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(*reread == *lesson);
}

std::string wireKey(Stage stage) {
    switch (stage) {
        case Stage::Copy:
            return "stage1";
        case Stage::Dictation:
            return "stage2";
        case Stage::Cloze:
            break;
    }
    return "stage3";
}

void checkProgress(std::string_view body) {
    const std::optional<ParsedProgress> parsed = parseProgress(body);
    if (!parsed) {
        return;
    }
    FUZZ_CHECK(parsed->totalStars >= 0);
    // Every key that is neither "stage1" nor "stage2" is the cloze stage, so
    // one sublevel may hold several cloze entries: each is written back
    // under a key of its own, and the rows are compared as sets.
    Json progress = Json::object();
    int extra = 0;
    for (const PulledStageStars& row : parsed->stages) {
        FUZZ_CHECK(row.stars >= 0 && row.bestStars >= 0);
        Json& stages = progress[row.level][row.sublevel];
        std::string key = wireKey(row.stage);
        if (stages.contains(key)) {
            FUZZ_CHECK(row.stage == Stage::Cloze);
            key = "stage3-" + std::to_string(++extra);
        }
        stages[key] = {{"stars", row.stars}, {"best_stars", row.bestStars}};
    }
    const Json again = {{"progress", progress}, {"totalStars", parsed->totalStars}};
    std::optional<ParsedProgress> reread = parseProgress(again.dump());
    FUZZ_CHECK(reread.has_value());
    FUZZ_CHECK(reread->totalStars == parsed->totalStars);
    auto order = [](const PulledStageStars& a, const PulledStageStars& b) {
        return std::tie(a.level, a.sublevel, a.stage, a.stars, a.bestStars) <
               std::tie(b.level, b.sublevel, b.stage, b.stars, b.bestStars);
    };
    std::vector<PulledStageStars> before = parsed->stages;
    std::sort(before.begin(), before.end(), order);
    std::sort(reread->stages.begin(), reread->stages.end(), order);
    FUZZ_CHECK(reread->stages == before);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    checkCatalogue(body);
    checkLesson(body);
    checkProgress(body);
    return 0;
}

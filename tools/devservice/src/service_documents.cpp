/*
 * Turns the content library and one account's AccountStars map into the catalogue, progress and
 * lesson JSON documents, and checks a progress upload body before turning it into a ProgressEvent.
 * Stars are looked up by (level, sublevel, stage) for stages 1 to 3, and a stage with no stored
 * result counts as a default StageStars. The validation helpers throw std::invalid_argument
 * carrying the text the caller passes in, so each bad field maps to its own message.
 */
#include "service_documents.hpp"

#include <array>
#include <map>
#include <stdexcept>

namespace praxilune::devservice {
namespace {

// Indexed by stage - 1: stage 1 is "copy" in the catalogue and "stage1" in the progress document.
constexpr std::array<const char*, 3> kStageNames = {"copy", "dictation", "cloze"};
constexpr std::array<const char*, 3> kStageKeys = {"stage1", "stage2", "stage3"};

StageStars starsOfStage(const AccountStars& stars, const ContentLesson& lesson, int stage) {
    const auto it = stars.find({lesson.level, lesson.sublevel, stage});
    return it == stars.end() ? StageStars{} : it->second;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// 8-4-4-4-12 hexadecimal digits, either case.
bool isUuidText(std::string_view text) {
    // The string is 36 characters with dashes at 8, 13, 18 and 23, and hex digits everywhere else.
    // Only the shape is checked, so any version or variant digit passes.
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? text[i] != '-' : !isHex(text[i])) {
            return false;
        }
    }
    return true;
}

// YYYY-MM-DDTHH:MM:SS.sssZ with plausible field ranges, so that stored times
// compare correctly as texts.
bool isUtcMillisTime(std::string_view text) {
    constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != kShape.size()) {
        return false;
    }
    // The shape is checked before any stoi call, so stoi only ever sees digits and cannot throw.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (kShape[i] == 'd' ? !isDigit(text[i]) : text[i] != kShape[i]) {
            return false;
        }
    }
    const auto number = [&](std::size_t at, std::size_t length) {
        return std::stoi(std::string(text.substr(at, length)));
    };
    const int month = number(5, 2);
    const int day = number(8, 2);
    // Only these ranges are checked: month 1–12, day 1–31 whatever the month, hour up to 23,
    // minute up to 59 and second up to 60. Year and milliseconds need only be digits.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && number(11, 2) <= 23 &&
           number(14, 2) <= 59 && number(17, 2) <= 60;
}

int integerIn(const nlohmann::json& body, const char* name, int low, int high,
              std::string_view failure) {
    const auto it = body.find(name);
    // A float such as 2.0 or a numeric string such as "2" is rejected because only JSON integers
    // pass.
    if (it == body.end() || !it->is_number_integer()) {
        throw std::invalid_argument(std::string(failure));
    }
    const auto value = it->get<std::int64_t>();
    // The bounds are inclusive. For example, with stage 2 the stars field may be 0, 1 or 2, and 3
    // throws.
    if (value < low || value > high) {
        throw std::invalid_argument(std::string(failure));
    }
    return static_cast<int>(value);
}

const std::string& textOf(const nlohmann::json& body, const char* name, std::string_view failure) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string()) {
        throw std::invalid_argument(std::string(failure));
    }
    // The reference points into body, so it is valid only while body lives. progressEventFromJson
    // copies it straight into the event.
    return it->get_ref<const std::string&>();
}

}  // namespace

int totalStarsOf(const ContentLibrary& content, const AccountStars& stars) {
    int total = 0;
    for (const auto& book : content.books()) {
        for (const auto& lesson : book.lessons) {
            for (int stage = 1; stage <= 3; ++stage) {
                // Stored stars for lessons that are not in the content are never visited, so they
                // do not count.
                total += starsOfStage(stars, lesson, stage).best;
            }
        }
    }
    return total;
}

nlohmann::json catalogueDocument(const ContentLibrary& content, const AccountStars& stars) {
    auto courses = nlohmann::json::array();
    // Best stars of the previous lesson of each level, in catalogue order.
    std::map<std::string, int> previousBest;
    int total = 0;
    for (const auto& book : content.books()) {
        auto lessons = nlohmann::json::array();
        for (const auto& lesson : book.lessons) {
            int best = 0;
            int latest = 0;
            auto stageBest = nlohmann::json::object();
            for (int stage = 1; stage <= 3; ++stage) {
                const auto s = starsOfStage(stars, lesson, stage);
                best += s.best;
                latest += s.latest;
                stageBest[kStageNames[stage - 1]] = s.best;
            }
            const auto previous = previousBest.find(lesson.level);
            // Only the lesson just before in the same level matters. For example, if the first
            // lesson has 0 best stars, the second is locked; if the first has 1, the second is
            // unlocked whatever the second's own stars.
            const bool unlocked =
                previous == previousBest.end() || previous->second >= kStarsToUnlockNext;
            previousBest[lesson.level] = best;
            // total ends equal to totalStarsOf over the same content and stars.
            total += best;
            lessons.push_back({{"sublevel", lesson.sublevel},
                               {"title", lesson.title},
                               {"unlocked", unlocked},
                               {"bestStars", best},
                               {"stars", latest},
                               {"stageBestStars", std::move(stageBest)}});
        }
        nlohmann::json entry{
            {"level", book.level}, {"title", book.title}, {"lessons", std::move(lessons)}};
        if (!book.libraryBook.empty()) {
            entry["libraryBook"] = book.libraryBook;
        }
        courses.push_back(std::move(entry));
    }
    return {{"courses", std::move(courses)}, {"totalStars", total}};
}

nlohmann::json progressDocument(const ContentLibrary& content, const AccountStars& stars) {
    auto progress = nlohmann::json::object();
    for (const auto& book : content.books()) {
        for (const auto& lesson : book.lessons) {
            for (int stage = 1; stage <= 3; ++stage) {
                const auto it = stars.find({lesson.level, lesson.sublevel, stage});
                if (it == stars.end()) {
                    continue;
                }
                // operator[] creates the level and sublevel objects on first use, so only levels
                // and lessons that have at least one result appear.
                progress[lesson.level][lesson.sublevel][kStageKeys[stage - 1]] = {
                    {"stars", it->second.latest}, {"best_stars", it->second.best}};
            }
        }
    }
    return {{"progress", std::move(progress)}, {"totalStars", totalStarsOf(content, stars)}};
}

nlohmann::json lessonDocument(const ContentLesson& lesson) {
    auto sentences = nlohmann::json::array();
    for (const auto& sentence : lesson.sentences) {
        nlohmann::json json{{"id", sentence.id}, {"text", sentence.text}};
        if (sentence.recording) {
            // For example, a sentence with id "s1" gets "/api/v1/app/audio/s1". Sentences without
            // a recording have no audioUrl key at all.
            json["audioUrl"] = std::string(kAudioPathPrefix) + sentence.id;
        }
        if (sentence.ttsText) {
            json["ttsText"] = *sentence.ttsText;
        }
        if (sentence.translation) {
            json["translation"] = *sentence.translation;
        }
        sentences.push_back(std::move(json));
    }
    return {{"level", lesson.level},
            {"sublevel", lesson.sublevel},
            {"title", lesson.title},
            {"sentences", std::move(sentences)}};
}

// The checks run in field order, and the first failure decides the message. stage is read before
// stars and bestStars because it is their upper bound.
ProgressEvent progressEventFromJson(const nlohmann::json& body) {
    if (!body.is_object()) {
        throw std::invalid_argument(std::string(kUploadNotObject));
    }
    ProgressEvent event;
    event.eventId = textOf(body, "eventId", kUploadBadEventId);
    if (!isUuidText(event.eventId)) {
        throw std::invalid_argument(std::string(kUploadBadEventId));
    }
    event.level = textOf(body, "level", kUploadBadLesson);
    event.sublevel = textOf(body, "sublevel", kUploadBadLesson);
    event.stage = integerIn(body, "stage", 1, 3, kUploadBadStage);
    event.stars = integerIn(body, "stars", 0, event.stage, kUploadBadStars);
    event.bestStars = integerIn(body, "bestStars", 0, event.stage, kUploadBadStars);
    event.completedAt = textOf(body, "completedAt", kUploadBadCompletedAt);
    if (!isUtcMillisTime(event.completedAt)) {
        throw std::invalid_argument(std::string(kUploadBadCompletedAt));
    }
    return event;
}

}  // namespace praxilune::devservice

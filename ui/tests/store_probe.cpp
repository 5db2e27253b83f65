/*
 * Test helpers that read a lesson's sentence texts through the service client, run single-number
 * SQL queries on the local store, and pull progress totals. They also post faults to and count
 * requests on a development service's control endpoints, and import a one-lesson custom book. Each
 * function stands alone and shares no state.
 */
#include "store_probe.hpp"

#include <nlohmann/json.hpp>

#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/http_client.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/service_client.hpp"

namespace praxilune::testing {

std::vector<std::string> lessonTexts(ServiceClient& service, const std::string& level,
                                     const std::string& sublevel) {
    std::vector<std::string> texts;
    // A missing lesson gives an empty vector rather than an error.
    if (std::optional<Lesson> lesson = service.loadLessonContent(level, sublevel)) {
        for (const Sentence& sentence : lesson->sentences) {
            texts.push_back(sentence.text);
        }
    }
    return texts;
}

std::int64_t queryNumber(LocalStore& store, const std::string& sql) {
    // The value stays -1 when the query yields no rows; the callback runs per row, so it ends up
    // holding the first column of the last row delivered.
    std::int64_t value = -1;
    store.database().select(sql, {}, [&value](const SqlRow& row) { value = row.integer(0); });
    return value;
}

std::int64_t countRows(LocalStore& store, const std::string& table) {
    // The table name is pasted unquoted into the SQL, so it must be a bare table name.
    return queryNumber(store, "select count(*) from " + table);
}

std::optional<std::int64_t> serviceTotalStars(LocalStore& store) {
    return store.pullProgress();
}

}  // namespace praxilune::testing

namespace praxilune::testing {

bool addServiceFault(const std::string& baseUrl, const std::string& faultJson) {
    return HttpClient().postJson(baseUrl + "/_control/faults", "", faultJson).ok();
}

}  // namespace praxilune::testing

namespace praxilune::testing {

int countServiceRequests(const std::string& baseUrl, const std::string& path) {
    const HttpResponse response = HttpClient().get(baseUrl + "/_control/requests", "");
    // Parsing without exceptions turns a malformed body into a non-object, so the count stays 0.
    const nlohmann::json log = nlohmann::json::parse(response.body, nullptr, false);
    int count = 0;
    if (log.is_object()) {
        for (const nlohmann::json& request : log.value("requests", nlohmann::json::array())) {
            count += request.value("path", "") == path ? 1 : 0;
        }
    }
    return count;
}

}  // namespace praxilune::testing

namespace praxilune::testing {

void importCustomBook(LocalStore& store, const std::vector<std::string>& sentences) {
    CustomCourse course;
    course.bookId = "practice-book";
    course.bookTitle = "练习册";
    CustomLesson lesson;
    lesson.id = "lesson-1";
    lesson.title = "第一课";
    lesson.order = 1;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        // Ids and order are 1-based from the index; two sentences give s1 with order 1 and s2 with
        // order 2.
        lesson.sentences.push_back(
            {"s" + std::to_string(i + 1), static_cast<int>(i + 1), sentences[i], "译文"});
    }
    course.lessons.push_back(std::move(lesson));
    store.importCustomCourse(course, "practice-book.csv");
}

}  // namespace praxilune::testing

#include "store_probe.hpp"

#include <nlohmann/json.hpp>

#include "praxilune/store/http_client.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/service_client.hpp"

namespace praxilune::testing {

std::vector<std::string> lessonTexts(ServiceClient& service, const std::string& level,
                                     const std::string& sublevel) {
    std::vector<std::string> texts;
    if (std::optional<Lesson> lesson = service.loadLessonContent(level, sublevel)) {
        for (const Sentence& sentence : lesson->sentences) {
            texts.push_back(sentence.text);
        }
    }
    return texts;
}

std::int64_t queryNumber(LocalStore& store, const std::string& sql) {
    std::int64_t value = -1;
    store.database().select(sql, {}, [&value](const SqlRow& row) { value = row.integer(0); });
    return value;
}

std::int64_t countRows(LocalStore& store, const std::string& table) {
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

// Shared by the controller tests: the dev service's keys, a dead address,
// a temporary folder, a loop that holds background work, and looks into
// the panel's store and the dev service.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "praxilune/base/loop.hpp"
#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/http_client.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/service_client.hpp"

namespace praxilune::testing {

namespace fs = std::filesystem;
using devservice::DevServiceProcess;

// The demo key the development service accepts (samples/api-keys.txt).
constexpr const char* kDemoKey = "px_ak_rOalekZnC1W0cjJFZC7iuiEgPkC5_IUSc8o4l3sggDO";
// Well formed, but not a key the service knows.
constexpr const char* kUnknownKey = "px_ak_AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
// Nothing listens here once the service that had it stopped.
inline std::string deadBase() {
    DevServiceProcess gone({});
    std::string base = gone.baseUrl();
    gone.stop();
    return base;
}

class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "praxilune-ui-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// A loop whose background work waits until the test lets it run, so that
// a slow store can be played with the virtual clock and flows can be made
// to overlap.
class HeldLoop final : public Loop {
  public:
    explicit HeldLoop(ManualLoop& inner) : inner_(inner) {}
    void post(std::function<void()> task) override { inner_.post(std::move(task)); }
    TimerId after(Millis ms, std::function<void()> task) override {
        return inner_.after(ms, std::move(task));
    }
    void cancel(TimerId id) override { inner_.cancel(id); }
    void background(std::function<void()> work, std::function<void()> done) override {
        if (!holding) {
            inner_.background(std::move(work), std::move(done));
            return;
        }
        held_.emplace_back(std::move(work), std::move(done));
    }
    // Network work is held in the same line, in the order it was asked for;
    // with `holdingNetwork` it is held while local work runs at once, as a
    // stalled service would leave it.
    void backgroundNetwork(std::function<void()> work, std::function<void()> done) override {
        if (!holding && !holdingNetwork) {
            inner_.backgroundNetwork(std::move(work), std::move(done));
            return;
        }
        held_.emplace_back(std::move(work), std::move(done));
    }
    // Runs the work held now; work it starts is held again while holding.
    void release() {
        for (std::size_t n = held_.size(); n > 0 && !held_.empty(); --n) {
            auto [work, done] = std::move(held_.front());
            held_.pop_front();
            work();
            inner_.post(std::move(done));
            inner_.runPending();
        }
    }
    // Runs the oldest held work and what follows from it.
    void releaseOne() {
        auto [work, done] = std::move(held_.front());
        held_.pop_front();
        work();
        inner_.post(std::move(done));
        inner_.runPending();
    }
    // Runs the newest held work (a later request overtaking an earlier one)
    // and what follows from it.
    void releaseNewest() {
        auto [work, done] = std::move(held_.back());
        held_.pop_back();
        work();
        inner_.post(std::move(done));
        inner_.runPending();
    }
    std::size_t heldCount() const { return held_.size(); }
    bool holding = false;
    bool holdingNetwork = false;

  private:
    ManualLoop& inner_;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> held_;
};

// ---- The store and the dev service ----------------------------------------

// The sentence texts of a lesson as the store gives it (cache first).
inline std::vector<std::string> lessonTexts(ServiceClient& service, const std::string& level,
                                            const std::string& sublevel) {
    std::vector<std::string> texts;
    if (ServiceAnswer<Lesson> lesson = service.loadLessonContent(level, sublevel)) {
        for (const Sentence& sentence : lesson->sentences) {
            texts.push_back(sentence.text);
        }
    }
    return texts;
}

// The first column of the first row of a query (-1 without one).
inline std::int64_t queryNumber(LocalStore& store, const std::string& sql) {
    std::int64_t value = -1;
    store.database().select(sql, {}, [&value](const SqlRow& row) { value = row.integer(0); });
    return value;
}

inline std::int64_t countRows(LocalStore& store, const std::string& table) {
    return queryNumber(store, "select count(*) from " + table);
}

// The account's total stars on the service, as a pull sees them.
inline std::optional<std::int64_t> serviceTotalStars(LocalStore& store) {
    return store.pullProgress();
}

// Adds a fault to a development service started with "--control" (the
// fault's JSON form, docs/devservice.md); false when it was refused.
inline bool addServiceFault(const std::string& baseUrl, const std::string& faultJson) {
    return HttpClient().postJson(baseUrl + "/_control/faults", "", faultJson).ok();
}

// How many requests for exactly `path` a "--control" service has seen.
inline int countServiceRequests(const std::string& baseUrl, const std::string& path) {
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

// Imports a custom book "练习册" of one lesson with the given sentences.
inline void importCustomBook(LocalStore& store, const std::vector<std::string>& sentences) {
    CustomCourse course;
    course.bookId = "practice-book";
    course.bookTitle = "练习册";
    CustomLesson lesson;
    lesson.id = "lesson-1";
    lesson.title = "第一课";
    lesson.order = 1;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        lesson.sentences.push_back(
            {"s" + std::to_string(i + 1), static_cast<int>(i + 1), sentences[i], "译文"});
    }
    course.lessons.push_back(std::move(lesson));
    store.importCustomCourse(course, "practice-book.csv");
}

}  // namespace praxilune::testing

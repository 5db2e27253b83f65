// Shared by the controller tests: the dev service's keys, a dead address,
// a temporary folder and a loop that holds background work.
#pragma once

#include <stdlib.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>

#include "praxilune/base/loop.hpp"
#include "praxilune/devservice/dev_service_process.hpp"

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
    std::size_t heldCount() const { return held_.size(); }
    bool holding = false;

  private:
    ManualLoop& inner_;
    std::deque<std::pair<std::function<void()>, std::function<void()>>> held_;
};

}  // namespace praxilune::testing

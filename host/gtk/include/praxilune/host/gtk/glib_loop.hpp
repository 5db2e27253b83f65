// The desktop app's Loop: the GLib main loop of the default main context,
// with a small pool of worker threads for blocking work. Every task runs on
// the thread running the GLib main loop; background results are posted back
// to it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "praxilune/base/loop.hpp"

namespace praxilune {

class GlibLoop final : public Loop {
  public:
    explicit GlibLoop(unsigned workers = 2);
    // Stops the workers after the work they are running; queued work that
    // has not started is dropped.
    ~GlibLoop() override;
    GlibLoop(const GlibLoop&) = delete;
    GlibLoop& operator=(const GlibLoop&) = delete;

    void post(std::function<void()> task) override;
    TimerId after(Millis ms, std::function<void()> task) override;
    void cancel(TimerId id) override;
    void background(std::function<void()> work, std::function<void()> done) override;

  private:
    struct Timer;
    void workerMain();
    static int fire(void* data);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::map<TimerId, unsigned> timers_;  // id -> GLib source id
    TimerId nextId_ = 0;
};

}  // namespace praxilune

// The desktop app's Loop: the GLib main loop of the default main context,
// with a small pool of worker threads for blocking work. Every task runs on
// the thread running the GLib main loop; background results are posted back
// to it.
#pragma once

#include <atomic>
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

    // Drops queued work and waits for the workers to finish what they run,
    // turning the main context meanwhile: a worker may be waiting for the
    // loop thread (a host command routed from it). Call on the loop thread
    // once the main loop has returned, before what the work uses goes away.
    // Later background work is dropped.
    void stopWorkers();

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
    std::atomic<unsigned> runningWorkers_ = 0;
    std::map<TimerId, unsigned> timers_;  // id -> GLib source id
    TimerId nextId_ = 0;
};

}  // namespace praxilune

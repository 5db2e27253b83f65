// The desktop app's Loop: the GLib main loop of the default main context,
// with two small pools of worker threads for blocking work, one per lane:
// local work and network work never share a thread, so a stalled service
// cannot hold up local work. Every task runs on the thread running the GLib
// main loop; background results are posted back to it.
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
    explicit GlibLoop(unsigned localWorkers = 2, unsigned networkWorkers = 2);
    // Stops the workers after the work they are running; queued work that
    // has not started is dropped.
    ~GlibLoop() override;
    GlibLoop(const GlibLoop&) = delete;
    GlibLoop& operator=(const GlibLoop&) = delete;

    // Quitting: runs every piece of local work that was asked for (also what
    // it leads to meanwhile), drops network work that has not started and
    // waits for the network work under way, turning the main context
    // meanwhile (a worker may be waiting for the loop thread: a host command
    // routed from it). Network work under way is not interrupted here: have
    // its requests abandoned first, or this waits for their time-outs. Call
    // on the loop thread once the main loop has returned, before what the
    // work uses goes away. Later background work is dropped.
    void stopWorkers();

    void post(std::function<void()> task) override;
    TimerId after(Millis ms, std::function<void()> task) override;
    void cancel(TimerId id) override;
    void background(std::function<void()> work, std::function<void()> done) override;
    void backgroundNetwork(std::function<void()> work, std::function<void()> done) override;

  private:
    struct Timer;
    // One pool: its queue, its threads and how many of them run a job.
    struct Lane {
        std::deque<std::function<void()>> queue;
        std::vector<std::thread> threads;
        unsigned busy = 0;
        bool accepting = true;
    };
    void start(Lane& lane, unsigned workers);
    void enqueue(Lane& lane, std::function<void()> work, std::function<void()> done);
    void workerMain(Lane& lane);
    bool idle() const;  // with mutex_ held
    void joinWorkers();
    static int fire(void* data);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    Lane local_;
    Lane network_;
    std::map<TimerId, unsigned> timers_;  // id -> GLib source id
    TimerId nextId_ = 0;
};

}  // namespace praxilune

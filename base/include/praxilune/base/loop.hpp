// The main loop as the controllers and the host see it: run something on the
// loop thread soon, run something after a delay, cancel a delayed run, and run
// blocking work off the loop with its result handed back on the loop.
//
// Blocking work goes to one of two lanes that never share a thread. Local
// work (the database, files, the host's commands) is short. Network work may
// wait on the learning service for as long as its time-outs allow. Keeping
// them apart means a stalled service can never hold up saving a result or
// reading a cached lesson.
//
// The desktop build implements it over the GLib main loop and a worker pool
// per lane; tests and the headless mode use ManualLoop, whose timers follow a
// VirtualClock and whose background work of either lane runs inline.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "praxilune/base/clock.hpp"

namespace praxilune {

using TimerId = std::uint64_t;

class Loop {
  public:
    virtual ~Loop() = default;

    // Runs `task` on the loop thread after the current work. Thread-safe.
    virtual void post(std::function<void()> task) = 0;

    // Runs `task` on the loop thread `ms` milliseconds from now. Loop thread only.
    virtual TimerId after(Millis ms, std::function<void()> task) = 0;

    // Cancels a timer that has not fired; unknown or fired ids are ignored.
    virtual void cancel(TimerId id) = 0;

    // Runs local `work` off the loop thread (it may block on the disk, never
    // on the network), then `done` on the loop thread. Loop thread only.
    // `work` must not touch loop-owned state.
    virtual void background(std::function<void()> work, std::function<void()> done) = 0;

    // The same for work that may wait on the network. It runs on workers of
    // its own, so it never delays local work, and it may be abandoned when
    // the app quits.
    virtual void backgroundNetwork(std::function<void()> work, std::function<void()> done) = 0;
};

// A deterministic loop for tests and the headless mode. Posted tasks run when
// `runPending` (or `advance`) is called; timers fire in time order (ties in the
// order they were set) as `advance` moves the virtual clock; background work
// of either lane runs inline at once and its `done` is posted. Timers follow
// the clock's monotonic reading, so setting the wall clock neither fires nor
// delays them.
class ManualLoop final : public Loop {
  public:
    explicit ManualLoop(VirtualClock& clock) : clock_(clock) {}

    void post(std::function<void()> task) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(task));
    }

    TimerId after(Millis ms, std::function<void()> task) override {
        TimerId id = ++nextId_;
        timers_.emplace(Key{clock_.monotonicMs() + (ms < 0 ? 0 : ms), id}, std::move(task));
        return id;
    }

    void cancel(TimerId id) override {
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->first.id == id) {
                timers_.erase(it);
                return;
            }
        }
    }

    void background(std::function<void()> work, std::function<void()> done) override {
        work();
        post(std::move(done));
    }

    void backgroundNetwork(std::function<void()> work, std::function<void()> done) override {
        work();
        post(std::move(done));
    }

    // Runs posted tasks (including those they post) until none is left.
    void runPending() {
        for (;;) {
            std::vector<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex_);
                batch.swap(posted_);
            }
            if (batch.empty()) {
                return;
            }
            for (auto& task : batch) {
                task();
            }
        }
    }

    // Moves the clock forward by `ms`, firing every timer that falls due on
    // the way at its own time, and running posted work after each.
    void advance(Millis ms) {
        const Millis end = clock_.monotonicMs() + (ms < 0 ? 0 : ms);
        runPending();
        while (!timers_.empty() && timers_.begin()->first.due <= end) {
            auto node = timers_.extract(timers_.begin());
            if (node.key().due > clock_.monotonicMs()) {
                clock_.advance(node.key().due - clock_.monotonicMs());
            }
            node.mapped()();
            runPending();
        }
        clock_.advance(end - clock_.monotonicMs());
    }

    bool hasPending() const {
        std::lock_guard lock(mutex_);
        return !posted_.empty();
    }
    std::size_t timerCount() const { return timers_.size(); }

  private:
    struct Key {
        Millis due;
        TimerId id;
        bool operator<(const Key& o) const { return due != o.due ? due < o.due : id < o.id; }
    };

    VirtualClock& clock_;
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> posted_;
    std::map<Key, std::function<void()>> timers_;
    TimerId nextId_ = 0;
};

}  // namespace praxilune

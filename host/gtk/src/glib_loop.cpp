/*
 * Runs the host's tasks on the default GLib main context. Posted tasks and timers run on the loop
 * thread, and background work runs on two worker pools, local and network, each of which posts its
 * done callback back to the loop. The lanes' queues, busy counts and accepting flags, along with
 * stopping_, are shared under mutex_ and wake_. Shutdown is stopWorkers, which lets local work
 * settle, followed by joinWorkers; the destructor calls joinWorkers again.
 */
#include "praxilune/host/gtk/glib_loop.hpp"

#include <glib.h>

#include <iostream>
#include <memory>

namespace praxilune {
namespace {

// Runs a task from GLib, never letting an exception reach C.
void runGuarded(const std::function<void()>& task) {
    try {
        task();
    } catch (const std::exception& e) {
        std::cerr << "Praxilune: a task failed: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "Praxilune: a task failed\n";
    }
}

// Takes ownership of the heap function that post allocated, so the function is freed after it runs
// even when it threw.
gboolean runPosted(gpointer data) {
    std::unique_ptr<std::function<void()>> task(static_cast<std::function<void()>*>(data));
    runGuarded(*task);
    return G_SOURCE_REMOVE;
}

}  // namespace

struct GlibLoop::Timer {
    GlibLoop* loop;
    TimerId id;
    std::function<void()> task;
};

// Each worker captures this and a reference to its lane, so the threads must be joined before the
// lanes go away; the destructor does this through joinWorkers.
GlibLoop::GlibLoop(unsigned localWorkers, unsigned networkWorkers) {
    start(local_, localWorkers);
    start(network_, networkWorkers);
}

void GlibLoop::start(Lane& lane, unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) {
        lane.threads.emplace_back([this, &lane] { workerMain(lane); });
    }
}

// The caller must hold mutex_.
bool GlibLoop::idle() const {
    return local_.queue.empty() && local_.busy == 0 && network_.queue.empty() && network_.busy == 0;
}

void GlibLoop::stopWorkers() {
    {
        std::lock_guard lock(mutex_);
        // Queued network jobs are discarded, and their done callbacks never run.
        network_.accepting = false;
        network_.queue.clear();
    }
    // Local work keeps being accepted until everything has settled: what a
    // finished job posts back may ask for more local work (a result saved
    // after the one before it), and that was asked for before quitting too.
    for (;;) {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                if (idle()) {
                    break;
                }
            }
            // Blocks until some source is ready; a worker finishing a job wakes the context, so
            // the idle check runs again.
            g_main_context_iteration(nullptr, TRUE);
        }
        // What the finished work posted back runs now, while its owners live
        // (bounded: the windows' own sources may keep the context busy).
        for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) {
            g_main_context_iteration(nullptr, FALSE);
        }
        std::lock_guard lock(mutex_);
        if (idle()) {
            local_.accepting = false;
            break;
        }
    }
    joinWorkers();
}

// Setting stopping_ makes workers return even with work queued. A second call finds the thread
// lists empty, so nothing is joined twice.
void GlibLoop::joinWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        local_.accepting = false;
        network_.accepting = false;
        local_.queue.clear();
        network_.queue.clear();
    }
    wake_.notify_all();
    for (Lane* lane : {&local_, &network_}) {
        for (std::thread& worker : lane->threads) {
            worker.join();
        }
        lane->threads.clear();
    }
}

GlibLoop::~GlibLoop() {
    joinWorkers();
    for (const auto& [id, source] : timers_) {
        // Removing a source runs its destroy notify, which deletes the Timer.
        g_source_remove(source);
    }
}

void GlibLoop::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(task)),
                    nullptr);
}

int GlibLoop::fire(void* data) {
    auto* timer = static_cast<Timer*>(data);
    // The id is erased before the task runs, so a cancel of this id from inside the task finds
    // nothing and leaves the running source alone.
    timer->loop->timers_.erase(timer->id);
    runGuarded(timer->task);
    return G_SOURCE_REMOVE;
}

TimerId GlibLoop::after(Millis ms, std::function<void()> task) {
    const TimerId id = ++nextId_;
    auto* timer = new Timer{this, id, std::move(task)};
    const unsigned source =
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(ms < 0 ? 0 : ms), fire, timer,
                           [](gpointer data) { delete static_cast<Timer*>(data); });
    timers_[id] = source;
    return id;
}

void GlibLoop::cancel(TimerId id) {
    if (auto it = timers_.find(id); it != timers_.end()) {
        g_source_remove(it->second);
        timers_.erase(it);
    }
}

void GlibLoop::background(std::function<void()> work, std::function<void()> done) {
    enqueue(local_, std::move(work), std::move(done));
}

void GlibLoop::backgroundNetwork(std::function<void()> work, std::function<void()> done) {
    enqueue(network_, std::move(work), std::move(done));
}

void GlibLoop::enqueue(Lane& lane, std::function<void()> work, std::function<void()> done) {
    {
        std::lock_guard lock(mutex_);
        // Once a lane stops accepting, both the work and its done callback are silently dropped.
        if (!lane.accepting) {
            return;
        }
        // done is posted back to the loop even when work threw, because runGuarded catches the
        // exception.
        lane.queue.push_back([this, work = std::move(work), done = std::move(done)]() mutable {
            runGuarded(work);
            post(std::move(done));
        });
    }
    wake_.notify_all();
}

void GlibLoop::workerMain(Lane& lane) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !lane.queue.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(lane.queue.front());
            lane.queue.pop_front();
            // busy is counted while the lock is still held, so idle() never sees a job that has
            // been popped but is not yet counted.
            ++lane.busy;
        }
        job();
        {
            std::lock_guard lock(mutex_);
            --lane.busy;
        }
        // Wakes the loop thread if it is waiting in stopWorkers.
        g_main_context_wakeup(nullptr);
    }
}

}  // namespace praxilune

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

GlibLoop::GlibLoop(unsigned workers) {
    runningWorkers_ = workers;
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            workerMain();
            --runningWorkers_;
            // Wakes the loop thread if it is waiting in stopWorkers.
            g_main_context_wakeup(nullptr);
        });
    }
}

void GlibLoop::stopWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    while (runningWorkers_ > 0) {
        g_main_context_iteration(nullptr, TRUE);
    }
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    // What the finished work posted back runs now, while its owners live
    // (bounded: the windows' own sources may keep the context busy).
    for (int i = 0; i < 1000 && g_main_context_pending(nullptr); ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
}

GlibLoop::~GlibLoop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers_) {
        worker.join();
    }
    workers_.clear();
    for (const auto& [id, source] : timers_) {
        g_source_remove(source);
    }
}

void GlibLoop::post(std::function<void()> task) {
    g_idle_add_full(G_PRIORITY_DEFAULT, runPosted, new std::function<void()>(std::move(task)),
                    nullptr);
}

int GlibLoop::fire(void* data) {
    auto* timer = static_cast<Timer*>(data);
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
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queue_.push_back([this, work = std::move(work), done = std::move(done)]() mutable {
            runGuarded(work);
            post(std::move(done));
        });
    }
    wake_.notify_one();
}

void GlibLoop::workerMain() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        job();
    }
}

}  // namespace praxilune

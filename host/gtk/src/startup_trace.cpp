/*
 * Prints each startup step once, as "startup: <step> <microseconds since the epoch>" on stderr,
 * and only when tracing is on. mark reads the clock before it takes the lock. A set of seen step
 * names, shared by all calls and guarded by that lock, drops repeated marks of the same step.
 */
#include "praxilune/host/gtk/startup_trace.hpp"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <set>

namespace praxilune::startup {

bool tracing() {
    // Runs on the first call only, so later changes to the environment have no effect; any value
    // other than exactly "1" leaves tracing off.
    static const bool on = [] {
        const char* value = std::getenv(kTraceVariable);
        return value != nullptr && std::string_view(value) == "1";
    }();
    return on;
}

std::string traceLine(std::string_view step, std::int64_t epochMicroseconds) {
    return "startup: " + std::string(step) + ' ' + std::to_string(epochMicroseconds);
}

void mark(std::string_view step) {
    if (!tracing()) {
        return;
    }
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    static std::mutex mutex;
    static std::set<std::string, std::less<>> seen;
    std::lock_guard lock(mutex);
    if (!seen.insert(std::string(step)).second) {
        return;
    }
    std::cerr << traceLine(step, now) << std::endl;
}

}  // namespace praxilune::startup

/*
 * Reads the system's clocks: system_clock for milliseconds since the Unix epoch, steady_clock for
 * monotonic milliseconds whose differences alone mean anything.
 */
#include "praxilune/base/clock.hpp"

#include <chrono>

namespace praxilune {

Millis SystemClock::nowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Millis SystemClock::monotonicMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace praxilune

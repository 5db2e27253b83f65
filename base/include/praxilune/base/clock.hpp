// Time for everything that has rules about time (back-off, staleness, the
// shortcut suppression window, toast and advance timers). Production code
// reads the system's clocks; tests and the headless mode use VirtualClock,
// which only moves when told, so no test ever sleeps.
//
// Two readings: the wall clock (`nowMs`) for instants that are stored or
// shown (when something happened, when a retry is due across restarts), and
// the monotonic clock (`monotonicMs`) for every duration measured while the
// process runs. The wall clock jumps when the learner or the network sets
// it; the monotonic one never goes back, so a window of two seconds stays two
// seconds whatever happens to the date.
#pragma once

#include <atomic>
#include <cstdint>

namespace praxilune {

// Milliseconds; since the Unix epoch for wall-clock instants, since an
// arbitrary start for monotonic ones.
using Millis = std::int64_t;

class Clock {
  public:
    virtual ~Clock() = default;
    // Current time in milliseconds since the Unix epoch. Thread-safe.
    virtual Millis nowMs() const = 0;
    // Milliseconds since an arbitrary start that never moves back; only
    // differences of two readings mean anything. Thread-safe.
    virtual Millis monotonicMs() const = 0;
};

class SystemClock final : public Clock {
  public:
    Millis nowMs() const override;
    Millis monotonicMs() const override;
};

// A clock that stands still until `advance` or `set` moves it. `advance`
// moves both readings (time passing); `set` moves only the wall clock, as
// setting the system's date does. Thread-safe.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(Millis start = 1'767'225'600'000) : now_(start) {}  // 2026-01-01T00:00Z
    Millis nowMs() const override { return now_.load(); }
    Millis monotonicMs() const override { return monotonic_.load(); }
    void advance(Millis ms) {
        now_ += ms;
        monotonic_ += ms;
    }
    void set(Millis ms) { now_ = ms; }

  private:
    std::atomic<Millis> now_;
    std::atomic<Millis> monotonic_{0};
};

}  // namespace praxilune

// Time for everything that has rules about time (back-off, staleness, the
// shortcut suppression window, toast and advance timers). Production code
// reads the system clock; tests and the headless mode use VirtualClock, which
// only moves when told, so no test ever sleeps.
#pragma once

#include <atomic>
#include <cstdint>

namespace praxilune {

// Milliseconds since the Unix epoch.
using Millis = std::int64_t;

class Clock {
  public:
    virtual ~Clock() = default;
    // Current time in milliseconds since the Unix epoch. Thread-safe.
    virtual Millis nowMs() const = 0;
};

class SystemClock final : public Clock {
  public:
    Millis nowMs() const override;
};

// A clock that stands still until `advance` or `set` moves it. Thread-safe.
class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(Millis start = 1'767'225'600'000) : now_(start) {}  // 2026-01-01T00:00Z
    Millis nowMs() const override { return now_.load(); }
    void advance(Millis ms) { now_ += ms; }
    void set(Millis ms) { now_ = ms; }

  private:
    std::atomic<Millis> now_;
};

}  // namespace praxilune

// Where the time to the first drawn panel frame goes. With
// PRAXILUNE_STARTUP_TRACE=1 the app writes one line per step of its start
// to standard error, "startup: STEP MICROSECONDS", the wall clock in
// microseconds since the epoch (so a script that noted when it launched the
// app can subtract), each step once. scripts/measure-desktop.sh reads them;
// docs/performance.md names the steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace praxilune::startup {

inline constexpr const char* kTraceVariable = "PRAXILUNE_STARTUP_TRACE";

// Whether the variable is "1" (read once).
bool tracing();

// "startup: STEP MICROSECONDS", without a line break.
std::string traceLine(std::string_view step, std::int64_t epochMicroseconds);

// Writes the line for STEP with the current time, the first time only, when
// tracing.
void mark(std::string_view step);

}  // namespace praxilune::startup

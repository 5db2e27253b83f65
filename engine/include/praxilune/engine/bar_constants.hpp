// Keys and timings of the bar that its state machine, the controller that
// carries out its effects, the pages' tests and the controller's users
// share. Small on purpose: users of the panel controller's header include it
// without compiling the engine.
#pragma once

#include <cstdint>

namespace praxilune {

// The digit that, with Command (Ctrl on Linux), makes the sentence being
// answered a review card by hand or takes it off the cards again: a key no
// practice menu uses.
inline constexpr const char* kReviewMarkKey = "4";

// Delays of the automatic steps, in milliseconds: after a sentence's
// result, a stage's result and a finished lesson.
inline constexpr std::int64_t kSentenceResultDelayMs = 1500;
inline constexpr std::int64_t kStageResultDelayMs = 1200;
inline constexpr std::int64_t kLevelResultDelayMs = 1800;

}  // namespace praxilune

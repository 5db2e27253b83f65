// The fundamental frequency of speech, for tests that check a slower rate
// keeps the voice's pitch.
#pragma once

#include <optional>

#include "praxilune/speak/wave.hpp"

namespace praxilune::speak::testing {

// The median fundamental frequency (Hz) over the voiced frames of `wave`,
// from 70 to 400 Hz, or none when no frame is voiced.
//
// Frames of 40 ms every 10 ms; frames quieter than a tenth of the loudest
// are skipped. In each frame the normalised autocorrelation is computed for
// every lag of the range; a frame is voiced when its best value is at least
// 0.6, and its period is the shortest lag within 90 % of the best (so a
// peak at twice the period does not halve the frequency).
std::optional<double> medianF0(const Wave& wave);

}  // namespace praxilune::speak::testing

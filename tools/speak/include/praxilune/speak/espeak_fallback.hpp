// espeak-ng as the speaker of last resort, for a flite voice that is not
// installed. It is given the same text, US English, at the same rate.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "praxilune/host/result.hpp"
#include "praxilune/speak/wave.hpp"

namespace praxilune::speak {

// espeak-ng's words a minute at rate 1.0: a little slower than its own
// default of 175, as for the demo recordings.
inline constexpr int kEspeakWordsPerMinute = 140;

// The arguments after "espeak-ng": voice en-us, the rate's words a minute,
// "-w FILE" when `waveFile` is not empty, then "--" and the text.
std::vector<std::string> espeakArguments(std::string_view text, double rate,
                                         const std::string& waveFile);

// Replaces this process by espeak-ng speaking `text`, so whoever stops the
// program by killing it stops espeak-ng too. Returns only when espeak-ng
// cannot be started: "espeak-ng: <the system's text>".
Failure execEspeak(std::string_view text, double rate);

// Runs espeak-ng writing into a private temporary folder and gives the
// wave it wrote. Fails with "espeak-ng: <the system's text>" when it cannot
// start, "espeak-ng failed" when it exits with an error.
Result<Wave> espeakWave(std::string_view text, double rate);

}  // namespace praxilune::speak

// Plays a wave through the desktop's sound: GStreamer's automatic sink
// (PulseAudio or PipeWire where they run, else ALSA), or the sink that
// PRAXILUNE_AUDIO_SINK names (the app's tests use "fakesink").
#pragma once

#include <optional>
#include <string>

#include "praxilune/host/result.hpp"
#include "praxilune/speak/wave.hpp"

namespace praxilune::speak {

inline constexpr const char* kAudioSinkVariable = "PRAXILUNE_AUDIO_SINK";

// Blocks until the wave has been played to its end. `sinkName`: a
// GStreamer element factory's name, or none for "autoaudiosink". Fails with
// "no audio output \"NAME\"" or GStreamer's own text of the error.
Status playWave(const Wave& wave, const std::optional<std::string>& sinkName);

}  // namespace praxilune::speak

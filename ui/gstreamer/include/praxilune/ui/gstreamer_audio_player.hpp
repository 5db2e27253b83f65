// The desktop app's player of recorded sentence audio, over GStreamer's
// playbin.
//
// The recording is handed to the pipeline from memory (an "appsrc://"
// source fed the bytes in one buffer), so no copy of it is written anywhere;
// its type is found from the bytes themselves, so MP3 and WAV play whatever
// media type the service announced. `play` waits for the pipeline to preroll
// (the first decoded audio reached the output), which is where a missing
// sound device, a missing plug-in or bytes that are not audio show up, and
// gives that as its reason (the automatic output choosing a fake sink,
// because no device or sound server answered, is such a reason); nothing
// here can crash on such a failure. An error later in the recording ends
// playback and releases it.
//
// A stop never clicks: the samples fade from full to nothing over
// kAudioFadeMs (applied in the pipeline, to the samples after those the
// output already holds), and the pipeline is closed once the fade and a
// little silence have been heard, which is within the output's buffer
// (80 ms asked of the sound server) plus the fade. A recording started
// meanwhile is prerolled at once and starts when the one before is quiet,
// so two never sound together. A recording stopped before it was heard is
// closed at once.
//
// Threading: the loop thread only; bus messages are handled on the default
// GLib main context, which that thread runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "praxilune/ui/audio_player.hpp"

namespace praxilune {

// Names the output, as a GStreamer bin description ("fakesink sync=true"
// plays into nothing at the recording's pace): for machines without sound
// and for tests.
inline constexpr const char* kAudioSinkVariable = "PRAXILUNE_AUDIO_SINK";
inline constexpr const char* kDefaultAudioSink = "autoaudiosink";

// Reasons `play` gives (a detail follows some of them).
inline constexpr const char* kAudioEmpty = "the recording is empty";
inline constexpr const char* kAudioGStreamerUnavailable = "GStreamer could not start: ";
inline constexpr const char* kAudioMissingElement = "GStreamer element missing: ";
inline constexpr const char* kAudioBadSink = "audio output unusable: ";
inline constexpr const char* kAudioRefused = "playback refused: ";
inline constexpr const char* kAudioNoDevice = "no audio output device is available";
inline constexpr const char* kAudioPrerollTimeout = "playback did not start in time";

// The length of the fade that ends a stopped recording.
inline constexpr int kAudioFadeMs = 10;

struct GStreamerAudioPlayerOptions {
    std::string sink = kDefaultAudioSink;
    // How long `play` waits for the pipeline to preroll.
    std::chrono::milliseconds startTimeout{3000};
};

class GStreamerAudioPlayer final : public AudioPlayer {
  public:
    // How a playback that started came to its end: at the end of the
    // recording (nothing), or with the error text. A stop is not an end.
    using EndHandler = std::function<void(const std::optional<std::string>& error)>;

    explicit GStreamerAudioPlayer(GStreamerAudioPlayerOptions options = {});
    ~GStreamerAudioPlayer() override;
    GStreamerAudioPlayer(const GStreamerAudioPlayer&) = delete;
    GStreamerAudioPlayer& operator=(const GStreamerAudioPlayer&) = delete;

    using AudioPlayer::play;
    std::optional<std::string> play(const std::vector<std::uint8_t>& bytes,
                                    const std::string& mimeType, double rate) override;
    void stop() override;

    // True from a `play` that started until the end of the recording, an
    // error or a stop (a recording fading out is stopped).
    bool playing() const;
    // True while a recording plays or a stopped one still fades out.
    bool sounding() const;
    void setEndHandler(EndHandler handler);

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The options the environment asks for: the sink of PRAXILUNE_AUDIO_SINK
// when it is set and not empty.
GStreamerAudioPlayerOptions audioPlayerOptionsFromEnvironment();

}  // namespace praxilune

// The panel's player of recorded sentence audio.
//
// The desktop build plays through GStreamer; the headless mode and the tests
// use RecordingAudioPlayer, which keeps (and may print) what it was asked to
// play. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace praxilune {

class AudioPlayer {
  public:
    virtual ~AudioPlayer() = default;
    // Stops what is playing, then starts the recording. Gives nothing once
    // playback has started, or the player's reason when it refuses.
    virtual std::optional<std::string> play(const std::vector<std::uint8_t>& bytes,
                                            const std::string& mimeType) = 0;
    // Stops playback and releases the recording; playing nothing is fine.
    virtual void stop() = 0;
};

inline constexpr const char* kRecordingPlayerRefused = "playback refused";

class RecordingAudioPlayer final : public AudioPlayer {
  public:
    struct Played {
        std::size_t byteCount = 0;
        std::string mimeType;
        bool operator==(const Played&) const = default;
    };
    // "play <mime type> <byte count>" for each play, "stop" for a stop that
    // ended a playback.
    using Trace = std::function<void(const std::string& line)>;

    std::optional<std::string> play(const std::vector<std::uint8_t>& bytes,
                                    const std::string& mimeType) override;
    void stop() override;

    // Every later play fails, as an output device that refuses would.
    void setRefusing(bool refusing) { refusing_ = refusing; }
    void setTrace(Trace trace) { trace_ = std::move(trace); }

    const std::vector<Played>& played() const { return played_; }
    int stopCount() const { return stops_; }
    bool playing() const { return playing_; }

  private:
    std::vector<Played> played_;
    int stops_ = 0;
    bool playing_ = false;
    bool refusing_ = false;
    Trace trace_;
};

}  // namespace praxilune

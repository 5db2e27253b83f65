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
    // Stops what is playing, then starts the recording at `rate` times its
    // speed (pitch kept; 1.0 as recorded). Gives nothing once playback has
    // started, or the player's reason when it refuses.
    virtual std::optional<std::string> play(const std::vector<std::uint8_t>& bytes,
                                            const std::string& mimeType, double rate) = 0;
    std::optional<std::string> play(const std::vector<std::uint8_t>& bytes,
                                    const std::string& mimeType) {
        return play(bytes, mimeType, 1.0);
    }
    // Stops playback and releases the recording; playing nothing is fine.
    virtual void stop() = 0;

    // Called on the loop thread when a playback that started has come to
    // its end (the end of the recording, or an error on the way); never for
    // a stop.
    void setFinishedListener(std::function<void()> listener) { finished_ = std::move(listener); }

  protected:
    void finished() {
        if (finished_) {
            finished_();
        }
    }

  private:
    std::function<void()> finished_;
};

inline constexpr const char* kRecordingPlayerRefused = "playback refused";

class RecordingAudioPlayer final : public AudioPlayer {
  public:
    struct Played {
        std::size_t byteCount = 0;
        std::string mimeType;
        double rate = 1.0;
        bool operator==(const Played&) const = default;
    };
    // "play <mime type> <byte count>" for each play, "stop" for a stop that
    // ended a playback.
    using Trace = std::function<void(const std::string& line)>;

    using AudioPlayer::play;
    std::optional<std::string> play(const std::vector<std::uint8_t>& bytes,
                                    const std::string& mimeType, double rate) override;
    void stop() override;
    // The recording playing comes to its end (as a real output would).
    void finish();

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

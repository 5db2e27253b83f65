#include "praxilune/ui/audio_player.hpp"

#include <sstream>

namespace praxilune {

std::optional<std::string> RecordingAudioPlayer::play(const std::vector<std::uint8_t>& bytes,
                                                      const std::string& mimeType, double rate) {
    stop();
    if (trace_) {
        // The speed only when it is not the recording's own, so the line
        // reads as it always has at the default speed.
        std::string line = "play " + mimeType + " " + std::to_string(bytes.size());
        if (rate != 1.0) {
            std::ostringstream speed;
            speed << rate;
            line += " at " + speed.str();
        }
        trace_(line);
    }
    if (refusing_) {
        return std::string(kRecordingPlayerRefused);
    }
    played_.push_back({bytes.size(), mimeType, rate});
    playing_ = true;
    return std::nullopt;
}

void RecordingAudioPlayer::finish() {
    if (!playing_) {
        return;
    }
    playing_ = false;
    finished();
}

void RecordingAudioPlayer::stop() {
    ++stops_;
    // Only a stop that silences something is worth a line.
    if (playing_ && trace_) {
        trace_("stop");
    }
    playing_ = false;
}

}  // namespace praxilune

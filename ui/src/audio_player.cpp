#include "praxilune/ui/audio_player.hpp"

namespace praxilune {

std::optional<std::string> RecordingAudioPlayer::play(const std::vector<std::uint8_t>& bytes,
                                                      const std::string& mimeType) {
    stop();
    if (trace_) {
        trace_("play " + mimeType + " " + std::to_string(bytes.size()));
    }
    if (refusing_) {
        return std::string(kRecordingPlayerRefused);
    }
    played_.push_back({bytes.size(), mimeType});
    playing_ = true;
    return std::nullopt;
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

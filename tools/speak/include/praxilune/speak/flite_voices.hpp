// The voices of libflite the program speaks with, synthesised in-process.
//
// Each voice is a shared library of its own (libflite_cmu_us_NAME.so.1, in
// Debian's libflite1), opened when it is first asked for, so a voice that is
// not installed is found at run time and the caller can fall back to
// another speaker. Not thread-safe: libflite keeps global state.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "praxilune/host/result.hpp"
#include "praxilune/speak/wave.hpp"

namespace praxilune::speak {

struct VoiceInfo {
    std::string_view name;         // as given to --voice
    std::string_view description;  // for --list-voices
};

// The voice spoken with when none is asked for: the one with the lowest
// word error rate among the fast voices (docs/voice.md).
inline constexpr std::string_view kDefaultVoice = "rms";

// The voices the program knows, the default first. Only these names are
// accepted: a name never becomes a path or a URL.
std::span<const VoiceInfo> knownVoices();
const VoiceInfo* findVoice(std::string_view name);

// PRAXILUNE_FLITE_VOICE_DIR names a folder to load the voice libraries from
// instead of the system's library path.
inline constexpr const char* kVoiceDirVariable = "PRAXILUNE_FLITE_VOICE_DIR";

class FliteVoices {
  public:
    // `voiceDir`: the folder of the voice libraries, or none for the
    // system's library search path.
    explicit FliteVoices(std::optional<std::string> voiceDir);
    ~FliteVoices();
    FliteVoices(const FliteVoices&) = delete;
    FliteVoices& operator=(const FliteVoices&) = delete;

    // True when the known voice's library can be loaded (it stays loaded).
    bool available(const VoiceInfo& voice);

    // The voice's library could not be loaded: the loader's text.
    struct Missing {
        std::string reason;
    };

    // Speaks `text` with `voice` at `rate` (kMinRate to kMaxRate): the
    // phone durations are stretched by 1/rate, which the voices' models
    // turn into slower speech at the same pitch. Fails with a Missing when
    // the voice is not installed.
    Result<Wave> synthesise(const VoiceInfo& voice, std::string_view text, double rate,
                            Missing* missing = nullptr);

  private:
    struct Loaded;
    Loaded* load(const VoiceInfo& voice, std::string* reason);

    std::optional<std::string> voiceDir_;
    std::unique_ptr<Loaded[]> loaded_;
};

}  // namespace praxilune::speak

// praxilune-speak: speaks a sentence with a libflite voice, or writes it to
// a WAV file; espeak-ng stands in for a voice that is not installed. The app
// starts it as `praxilune-speak -- TEXT` and stops it by killing it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "praxilune/speak/audio_output.hpp"
#include "praxilune/speak/espeak_fallback.hpp"
#include "praxilune/speak/flite_voices.hpp"
#include "praxilune/speak/speak_options.hpp"
#include "praxilune/speak/speech_text.hpp"

namespace {

using namespace praxilune;
using namespace praxilune::speak;

int complain(const std::string& text, int status) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return status;
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

int listVoices() {
    FliteVoices voices(environment(kVoiceDirVariable));
    for (const VoiceInfo& voice : knownVoices()) {
        std::string line = std::string(voice.name) + "\t" + std::string(voice.description);
        if (voice.name == kDefaultVoice) {
            line += "\tdefault";
        }
        if (!voices.available(voice)) {
            line += "\tnot installed";
        }
        std::printf("%s\n", line.c_str());
    }
    return 0;
}

int run(const SpeakOptions& options) {
    const std::string voiceName =
        options.voice.empty() ? std::string(kDefaultVoice) : options.voice;
    const VoiceInfo* voice = findVoice(voiceName);
    if (voice == nullptr) {
        return complain("praxilune-speak: unknown voice \"" + voiceName +
                            "\" (praxilune-speak --list-voices lists them)",
                        kExitBadInput);
    }
    Result<std::string_view> text = checkSpeechText(options.text);
    if (!text) {
        return complain("praxilune-speak: " + text.error(), kExitBadInput);
    }
    // The output's folder is tried before any sound is made, so a name that
    // cannot be written is refused at once.
    std::optional<AtomicFile> output;
    if (options.output) {
        Result<AtomicFile> opened = AtomicFile::open(*options.output);
        if (!opened) {
            return complain("praxilune-speak: cannot write " + opened.error(), kExitBadInput);
        }
        output.emplace(std::move(*opened));
    }

    FliteVoices voices(environment(kVoiceDirVariable));
    FliteVoices::Missing missing;
    Result<Wave> wave = voices.synthesise(*voice, *text, options.rate, &missing);
    if (!wave && !missing.reason.empty()) {
        complain("praxilune-speak: the voice \"" + voiceName + "\" is not installed (" +
                     missing.reason + "); speaking with espeak-ng instead",
                 0);
        if (!output) {
            // Exec, not a child: the app stops speech by killing the process
            // it started, and that must stop espeak-ng itself.
            return complain("praxilune-speak: " + execEspeak(*text, options.rate).text,
                            kExitFailed);
        }
        wave = espeakWave(*text, options.rate);
    }
    if (!wave) {
        return complain("praxilune-speak: " + wave.error(), kExitFailed);
    }
    if (output) {
        if (Status written = output->commit(riffBytes(*wave)); !written) {
            return complain("praxilune-speak: cannot write " + written.error(), kExitFailed);
        }
        return 0;
    }
    if (Status played = playWave(*wave, environment(kAudioSinkVariable)); !played) {
        return complain("praxilune-speak: " + played.error(), kExitFailed);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    Result<SpeakOptions> options = parseArguments(arguments);
    if (!options) {
        return complain(options.error(), kExitBadInput);
    }
    switch (options->action) {
        case SpeakAction::help:
            std::fputs(usageText().c_str(), stdout);
            return 0;
        case SpeakAction::version:
            std::printf("praxilune-speak %s\n", PRAXILUNE_VERSION);
            return 0;
        case SpeakAction::listVoices:
            return listVoices();
        case SpeakAction::speak:
            break;
    }
    return run(*options);
}

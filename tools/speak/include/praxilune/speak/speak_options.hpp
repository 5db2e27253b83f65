// The command line of praxilune-speak:
//
//   praxilune-speak [--voice NAME] [--rate R] [--output FILE.wav] [--] TEXT...
//   praxilune-speak --list-voices | --help | --version
//
// Words after "--" are text even when they begin with "-" (the app always
// puts "--" before the sentence); several text words are joined with one
// space. An option given twice takes its last value.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "praxilune/host/result.hpp"

namespace praxilune::speak {

// The exit status of every refusal of the input (options, text, output
// file, voice name): the caller made a mistake, nothing was spoken or
// written. Failures while speaking or writing exit with 1.
inline constexpr int kExitBadInput = 2;
inline constexpr int kExitFailed = 1;

inline constexpr double kMinRate = 0.5;
inline constexpr double kMaxRate = 1.0;

enum class SpeakAction { speak, listVoices, help, version };

struct SpeakOptions {
    SpeakAction action = SpeakAction::speak;
    // Empty: the default voice.
    std::string voice;
    // 1.0 is the voice's own pace; 0.75 takes a third longer at the same pitch.
    double rate = 1.0;
    // Write a WAV file instead of playing.
    std::optional<std::string> output;
    // Not yet checked: see checkSpeechText.
    std::string text;
};

// Reads the arguments after the program name. Fails with a one-line text
// meant for standard error (the caller exits with kExitBadInput): an
// unknown option, an option without its value, a rate that is not a
// number from 0.5 to 1.0, an empty output name, or no text to speak.
// --help, --version and --list-voices need no text and win over speaking.
Result<SpeakOptions> parseArguments(std::span<const std::string_view> arguments);

// Parses a rate: a plain decimal number ("0.75", "1", ".5") from kMinRate to
// kMaxRate. Nothing else is accepted (no "nan", no trailing characters).
std::optional<double> parseRate(std::string_view text);

// The text of --help.
std::string usageText();

}  // namespace praxilune::speak

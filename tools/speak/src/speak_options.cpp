/*
 * Turns the command-line words into a SpeakOptions and supplies the usage text. parseArguments
 * walks the words once. --help, --version and --list-voices choose an action, and --voice, --rate
 * and --output take a value joined by '=' or given as the next word. Every other word that does
 * not start with '-', and every word after "--", becomes text, joined by single spaces. A chosen
 * action ends the parse without needing text; otherwise at least one text word is required, and
 * any malformed option fails at once.
 */
#include "praxilune/speak/speak_options.hpp"

#include <charconv>
#include <cmath>

#include "praxilune/speak/flite_voices.hpp"

namespace praxilune::speak {
namespace {

constexpr std::string_view kProgram = "praxilune-speak: ";

// "--name=value" or "--name value": the value, advancing `i` past it.
std::optional<std::string_view> optionValue(std::span<const std::string_view> arguments,
                                            std::size_t& i, std::string_view name) {
    // The caller has already checked the word with isOption. "--rate=0.8" gives "0.8" and leaves i
    // alone; "--rate 0.8" gives the next word, taken as is even when it starts with '-', and
    // advances i. "--rate" as the last word gives nothing.
    std::string_view argument = arguments[i];
    if (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
        argument[name.size()] == '=') {
        return argument.substr(name.size() + 1);
    }
    if (i + 1 >= arguments.size()) {
        return std::nullopt;
    }
    return arguments[++i];
}

// The character after the name must be '=', so "--voices" does not match "--voice".
bool isOption(std::string_view argument, std::string_view name) {
    return argument == name ||
           (argument.size() > name.size() && argument.substr(0, name.size()) == name &&
            argument[name.size()] == '=');
}

}  // namespace

// "1.2.3" passes the character filter but from_chars stops at the second point, so the end check
// rejects it; "." alone fails to parse. Both ends of the range are accepted.
std::optional<double> parseRate(std::string_view text) {
    // Digits and one point only: from_chars alone would take "inf", "nan"
    // and exponents.
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value < kMinRate || value > kMaxRate) {
        return std::nullopt;
    }
    return value;
}

Result<SpeakOptions> parseArguments(std::span<const std::string_view> arguments) {
    SpeakOptions options;
    // --help wins whatever the order. Of --version and --list-voices the first one given is kept:
    // "--list-voices --version" lists voices.
    std::optional<SpeakAction> only;
    std::string text;
    bool anyText = false;
    // anyText is tracked apart from text.empty() so that a lone empty word still counts as text,
    // and the text check later rejects it.
    auto addText = [&](std::string_view word) {
        if (anyText) {
            text += ' ';
        }
        text += word;
        anyText = true;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        if (argument == "--") {
            for (++i; i < arguments.size(); ++i) {
                addText(arguments[i]);
            }
            break;
        }
        if (argument == "--help" || argument == "-h") {
            only = SpeakAction::help;
        } else if (argument == "--version") {
            // value_or keeps an action chosen earlier.
            only = only.value_or(SpeakAction::version);
        } else if (argument == "--list-voices") {
            only = only.value_or(SpeakAction::listVoices);
        } else if (isOption(argument, "--voice")) {
            std::optional<std::string_view> value = optionValue(arguments, i, "--voice");
            if (!value || value->empty()) {
                return fail(std::string(kProgram) + "--voice needs a voice name");
            }
            options.voice = *value;
        } else if (isOption(argument, "--rate")) {
            std::optional<std::string_view> value = optionValue(arguments, i, "--rate");
            if (!value) {
                return fail(std::string(kProgram) + "--rate needs a number from 0.5 to 1.0");
            }
            std::optional<double> rate = parseRate(*value);
            if (!rate) {
                return fail(std::string(kProgram) +
                            "--rate must be a number from 0.5 to 1.0, not \"" +
                            std::string(*value) + "\"");
            }
            options.rate = *rate;
        } else if (isOption(argument, "--output")) {
            std::optional<std::string_view> value = optionValue(arguments, i, "--output");
            if (!value || value->empty()) {
                return fail(std::string(kProgram) + "--output needs a file name");
            }
            options.output = std::string(*value);
        } else if (argument.size() > 1 && argument[0] == '-') {
            return fail(std::string(kProgram) + "unknown option \"" + std::string(argument) +
                        "\" (praxilune-speak --help lists the options)");
        } else {
            addText(argument);
        }
    }
    // Any text and other options that were parsed are ignored when an action was chosen.
    if (only) {
        options.action = *only;
        return options;
    }
    if (!anyText) {
        return fail(std::string(kProgram) +
                    "no text to speak (usage: praxilune-speak [OPTIONS] -- TEXT)");
    }
    options.text = std::move(text);
    return options;
}

// kDefaultVoice is spliced between two raw string pieces so the help names the current default.
std::string usageText() {
    return R"(Usage: praxilune-speak [OPTIONS] [--] TEXT...
Speaks English text aloud with a natural voice, or writes it to a WAV file.
Praxilune starts it for sentences that have no recording.

Options:
  --voice NAME       the voice (praxilune-speak --list-voices); the default is )" +
           std::string(kDefaultVoice) + R"(
  --rate R           the pace, from 0.5 to 1.0 (0.75: a third slower, same pitch)
  --output FILE.wav  write a WAV file instead of playing; the file appears
                     only once it is complete
  --list-voices      list the voices and whether they are installed
  --help             show this text
  --version          show the version

Put "--" before a text that begins with "-". A text is refused when it is
empty, longer than 2000 characters or not valid UTF-8.
Exit status: 0 done, 1 speaking or writing failed, 2 wrong input.
)";
}

}  // namespace praxilune::speak

/*
 * Turns the program's arguments into a CommandLine holding mode flags, one remote action and the
 * first usage error. The kActions table is the single source of action names: parseCommandLine
 * matches "--" plus a name against it through actionFromName, and actionName reads the same
 * entries back. Parsing never stops at a bad argument, so later options still set their flags,
 * while the refuse helper keeps only the first message. The help and version texts are built on
 * demand for the caller to print.
 */
#include "command_line.hpp"

#include <array>
#include <utility>

#include "praxilune/host/version.hpp"

namespace praxilune {
namespace {

// Each entry's text is both the option name after "--" and the name passed to another instance;
// None has no entry, so no option selects it.
constexpr std::array<std::pair<std::string_view, RemoteAction>, 5> kActions{{
    {"toggle", RemoteAction::Toggle},
    {"show", RemoteAction::Show},
    {"hide", RemoteAction::Hide},
    {"settings", RemoteAction::Settings},
    {"quit", RemoteAction::Quit},
}};

}  // namespace

CommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    // Only the first error is kept: for {"--show", "file.csv", "--nope"} the message names
    // 'file.csv' and the later '--nope' is dropped.
    auto refuse = [&line](std::string error) {
        if (line.error.empty()) {
            line.error = std::move(error);
        }
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--api-base") {
            // A trailing "--api-base" is an error; in every case the next argument is skipped, so
            // {"--api-base", "--quit"} sets no action. The URL is not stored here.
            if (i + 1 == arguments.size()) {
                refuse("option '--api-base' needs a URL");
            }
            ++i;  // its value is never an option of ours
            continue;
        }
        if (argument.starts_with("--api-base=")) {
            continue;
        }
        if (argument == "--headless") {
            line.headless = true;
        } else if (argument == "--version") {
            line.version = true;
        } else if (argument == "--help" || argument == "-h") {
            line.help = true;
        } else if (argument == "--hidden") {
            line.hidden = true;
        } else if (std::optional<RemoteAction> action = argument.starts_with("--")
                                                            ? actionFromName(argument.substr(2))
                                                            : std::nullopt) {
            // A later action replaces an earlier one, so {"--show", "--hide"} gives Hide. Matching
            // is exact and case-sensitive, so "--Toggle" and "--toggle=1" fall through as
            // unrecognised.
            line.action = *action;
        } else if (argument.starts_with("-")) {
            // Everything else starting with "-" lands here, including a bare "--" and "-x".
            refuse("unrecognised option '" + argument + "'");
        } else {
            refuse("unexpected argument '" + argument + "'");
        }
    }
    // Flags read before or after an error stay set, so callers check error first.
    return line;
}

std::string_view actionName(RemoteAction action) {
    for (const auto& [name, value] : kActions) {
        if (value == action) {
            return name;
        }
    }
    // Reached only for None, the one value with no table entry.
    return {};
}

std::optional<RemoteAction> actionFromName(std::string_view name) {
    for (const auto& [text, value] : kActions) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

bool actionNeedsRunningInstance(RemoteAction action) {
    // Show, Toggle and Settings may start a fresh instance; only these two need one already
    // running.
    return action == RemoteAction::Hide || action == RemoteAction::Quit;
}

std::string versionText() {
    return "praxilune " + std::string(kVersion);
}

std::string helpText() {
    return "Usage: praxilune [OPTION]\n"
           "Practise typing English sentences in a floating bar.\n"
           "\n"
           "Commands for the running Praxilune (started first where needed):\n"
           "  --toggle          show the bar when hidden, hide it when shown\n"
           "  --show            show the bar\n"
           "  --hide            hide the bar (only when Praxilune runs)\n"
           "  --settings        open the settings window\n"
           "  --quit            quit Praxilune (only when Praxilune runs)\n"
           "\n"
           "Starting:\n"
           "  --hidden          start with the bar hidden (for login)\n"
           "  --api-base URL    use another learning service\n"
           "  --headless        drive the app with JSON lines on standard input\n"
           "  --version         print the version and exit\n"
           "  --help            print this help and exit\n";
}

}  // namespace praxilune

// The praxilune command line: which mode to run, and the one action another
// instance (or a fresh one) is asked to carry out.
//
//   --toggle     show the panel when hidden, hide it when shown
//   --show       show and focus the panel
//   --hide       hide the panel (needs a running instance)
//   --settings   open the settings window
//   --quit       quit the running instance (needs a running instance)
//   --hidden     start with the panel hidden (login autostart)
//   --version    print "praxilune VERSION" and exit
//   --help       print the options and exit
//   --headless   the JSON-lines mode (never single-instance)
//   --api-base URL   the learning service's base URL
//
// Anything else (an unknown option, a stray word, --api-base without its
// URL) is a usage error: `error` says which, and the program prints it with
// the usage and exits 2 before doing anything. The host reads "--api-base"
// itself. The last action named wins.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace praxilune {

enum class RemoteAction { None, Toggle, Show, Hide, Settings, Quit };

struct CommandLine {
    bool headless = false;
    bool version = false;
    bool help = false;
    bool hidden = false;
    RemoteAction action = RemoteAction::None;
    std::string error;  // the first usage error; empty when the line is usable
};

// The exit status of a usage error.
inline constexpr int kUsageExitCode = 2;

CommandLine parseCommandLine(const std::vector<std::string>& arguments);

// The action's name as exported on the bus ("toggle", "show", ...); empty for
// None.
std::string_view actionName(RemoteAction action);
std::optional<RemoteAction> actionFromName(std::string_view name);

// Whether the action means nothing without a running instance: hiding or
// quitting an app that does not run is reported, not started.
bool actionNeedsRunningInstance(RemoteAction action);

// "praxilune " and the project's version (kVersion).
std::string versionText();
// The --help text, one option per line.
std::string helpText();

}  // namespace praxilune

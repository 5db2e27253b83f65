// The praxilune executable.
//
//   praxilune               the desktop app (needs the GTK shell)
//   praxilune --headless    the real host on the in-memory shell and a
//                           virtual clock, speaking JSON lines on standard
//                           input and output (docs/headless.md)
//   --api-base URL          overrides the learning service's base URL
//   --toggle, --show, --hide, --settings, --quit, --hidden, --version,
//   --help                  see command_line.hpp
#include <iostream>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/autostart.hpp"
#include "praxilune/host/fake/fake_shell.hpp"
#include "praxilune/host/fake/headless_driver.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/host_commands.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/ui/audio_player.hpp"
#include "praxilune/ui/panel_wiring.hpp"
#include "praxilune/ui/settings_wiring.hpp"
#include "praxilune/ui/shell_event_tap.hpp"

#ifdef PRAXILUNE_HAVE_DESKTOP
#include "desktop_main.hpp"
#endif

namespace {

[[maybe_unused]] constexpr const char* kNoDesktopShell =
    "the desktop shell is not part of this build yet; run with --headless";

int runHeadless(const std::vector<std::string>& arguments) {
    using namespace praxilune;
    VirtualClock clock;
    ManualLoop loop(clock);
    FakeShell shell;
    // Every event is printed as it comes and `inspect` shows only the state:
    // keeping them all would grow without bound over a long script.
    shell.setKeepsHistory(false);
    ShellEventTap tap(shell);
    HostOptions options;
    options.arguments = arguments;
    Host host(tap, loop, clock, std::move(options));
    MessageRouter router;
    addHostCommands(router, host);
    // Start at login: the settings window's switch over the autostart entry.
    Autostart autostart(processEnvironment(), runningExecutable());
    addAutostartCommands(router, autostart);
    HeadlessDriver driver(loop, shell, router, std::cout);

    if (Status started = host.start(); !started) {
        std::cerr << kFailedToRun << ": " << started.error() << '\n';
        return 1;
    }
    loop.runPending();

    // The panel's controller, with its host calls and playback printed so a
    // script's output can be followed.
    Result<std::filesystem::path> database = panelDatabaseFile(host);
    if (!database) {
        std::cerr << kFailedToRun << ": " << database.error() << '\n';
        return 1;
    }
    RecordingAudioPlayer player;
    player.setTrace([](const std::string& line) {
        std::cout << Json{{"audio", line}}.dump() << '\n';
    });
    PanelWiring panel(router, tap, loop, clock, player, *database, true, defaultLibraryFolder());
    auto printHostCall = [](const std::string& name, const Json& args) {
        std::cout << Json{{"hostCall", name}, {"args", args}}.dump() << '\n';
    };
    panel.panel().setHostCallTrace(printHostCall);
    // The recording "plays" until a script says it ended.
    driver.setAudioEnds([&player] { player.finish(); });
    SettingsWiring settings(router, tap, loop, clock, panel.store());
    settings.settings().setHostCallTrace(printHostCall);
    return driver.run(std::cin);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const praxilune::CommandLine line = praxilune::parseCommandLine(arguments);
    if (!line.error.empty()) {
        // Before anything runs: a mistyped option neither starts the app
        // nor reaches a running one.
        std::cerr << "praxilune: " << line.error << "\n\n" << praxilune::helpText();
        return praxilune::kUsageExitCode;
    }
    if (line.help) {
        std::cout << praxilune::helpText();
        return 0;
    }
    if (line.version) {
        std::cout << praxilune::versionText() << '\n';
        return 0;
    }
    try {
        // The headless mode is a scripted, private run: never single-instance.
        if (line.headless) {
            return runHeadless(arguments);
        }
#ifdef PRAXILUNE_HAVE_DESKTOP
        return praxilune::runDesktop(arguments, line);
#else
        std::cerr << praxilune::kFailedToRun << ": " << kNoDesktopShell << '\n';
        return 1;
#endif
    } catch (const std::exception& e) {
        std::cerr << praxilune::kFailedToRun << ": " << e.what() << '\n';
        return 1;
    }
}

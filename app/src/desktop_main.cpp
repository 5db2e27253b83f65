#include "desktop_main.hpp"

#include <filesystem>
#include <iostream>

#include "praxilune/base/clock.hpp"
#include "praxilune/host/app_config.hpp"
#include "praxilune/host/autostart.hpp"
#include "praxilune/host/gtk/app_instance.hpp"
#include "praxilune/host/gtk/glib_loop.hpp"
#include "praxilune/host/gtk/gtk_shell.hpp"
#include "praxilune/host/gtk/network_watch.hpp"
#include "praxilune/host/gtk/startup_trace.hpp"
#include "praxilune/host/gtk/wayland_shortcuts.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/host_commands.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/host/user_directories.hpp"
#include "praxilune/ui/gstreamer_audio_player.hpp"
#include "praxilune/ui/panel_wiring.hpp"
#include "praxilune/ui/settings_wiring.hpp"
#include "praxilune/ui/shell_event_tap.hpp"

namespace praxilune {
namespace {

// Runs a command from another process (or the command line of this one).
// toggle and hide are the shortcuts' own actions, suppression included: a
// desktop's custom shortcut bound to `praxilune --toggle` acts as the key.
void runCommand(std::string_view command, Host& host, GtkShell& shell) {
    if (command == "toggle") {
        host.shortcuts().pressToggle();
    } else if (command == "hide") {
        host.shortcuts().pressHide();
    } else if (command == "show" || command == "activate") {
        (void)host.panel().show();
    } else if (command == "settings") {
        (void)host.showSettings();
    } else if (command == "quit") {
        shell.quit(0);
    }
}

}  // namespace

int runDesktop(const std::vector<std::string>& arguments, const CommandLine& line) {
    startup::mark("main");
    const std::string_view action = actionName(line.action);
    if (actionNeedsRunningInstance(line.action)) {
        // Hiding or quitting an app that does not run starts nothing.
        if (Status sent = forwardToRunningInstance(kApplicationId, action); !sent) {
            std::cerr << sent.error() << '\n';
            return 1;
        }
        return 0;
    }
    std::unique_ptr<AppInstance> instance = AppInstance::claim(kApplicationId);
    if (instance->role() == AppInstance::Role::Remote) {
        // A plain second start shows the running panel; a second start for
        // login ("--hidden") leaves the running app as it is.
        if (action.empty() && line.hidden) {
            return 0;
        }
        if (Status sent = instance->forward(action.empty() ? "activate" : action); !sent) {
            std::cerr << sent.error() << '\n';
            return 1;
        }
        return 0;
    }
    UserDirectories directories(processEnvironment());
    Result<std::filesystem::path> cache = directories.cacheDirectory();
    if (!cache) {
        std::cerr << kFailedToRun << ": " << cache.error() << '\n';
        return 1;
    }
    GtkShellOptions shellOptions;
    // Local storage of the pages lives with the user's data, per the XDG
    // rules ($XDG_DATA_HOME, else ~/.local/share).
    shellOptions.dataDirectory = userDataDirectory() / std::string(kBundleIdentifier);
    shellOptions.cacheDirectory = *cache;

    Result<std::unique_ptr<GtkShell>> created = GtkShell::create(shellOptions);
    if (!created) {
        std::cerr << kFailedToRun << ": " << created.error() << '\n';
        return 1;
    }
    GtkShell& shell = **created;
    startup::mark("shell");
    // Said once the app does run (a start that fails says only why).
    if (instance->role() == AppInstance::Role::Unavailable) {
        std::cerr << kRemoteCommandsUnavailablePrefix << instance->unavailableReason() << '\n';
    }
    SystemClock clock;
    GlibLoop loop;
    // The host is built over the tap so the panel's controller hears the
    // events the host sends to the pages.
    ShellEventTap tap(shell);
    HostOptions options;
    options.arguments = arguments;
    // "--hidden" is for a start at login; an explicit --show or --toggle
    // wins over it.
    options.startHidden =
        line.hidden && line.action != RemoteAction::Show && line.action != RemoteAction::Toggle;
    Host host(tap, loop, clock, std::move(options));
    MessageRouter router;
    addHostCommands(router, host);
    // Start at login: the settings window's switch over the autostart entry.
    Autostart autostart(processEnvironment(), runningExecutable());
    addAutostartCommands(router, autostart);
    shell.setMessageRouter(&router);

    if (Status started = host.start(); !started) {
        std::cerr << kFailedToRun << ": " << started.error() << '\n';
        return 1;
    }

    startup::mark("host");
    // The panel's controller and its page messages, as in the headless mode
    // but on the GLib loop and the system clock.
    Result<std::filesystem::path> database = panelDatabaseFile(host);
    if (!database) {
        std::cerr << kFailedToRun << ": " << database.error() << '\n';
        return 1;
    }
    // Recordings play through GStreamer; PRAXILUNE_AUDIO_SINK names another
    // output (for example "fakesink" on a machine without sound).
    GStreamerAudioPlayer player(audioPlayerOptionsFromEnvironment());
    // The online flag follows the system's network monitor: its verdict at
    // start, then each change.
    NetworkWatch network;
    PanelWiring panel(router, tap, loop, clock, player, *database, network.available(),
                      defaultLibraryFolder());
    startup::mark("store");
    // The settings window works on the panel's store: one database, one
    // upload queue.
    SettingsWiring settings(router, tap, loop, clock, panel.store());
    network.setChangeHandler([&panel](bool available) {
        (void)panel.panel().handleMessage("panel_set_online", Json{{"online", available}});
    });
    shell.setPanelMovedHandler([&panel](PhysicalPosition position) {
        (void)panel.panel().handleMessage("panel_moved",
                                          Json{{"x", position.x}, {"y", position.y}});
    });

    // On a Wayland session the shortcuts go through the desktop portal where
    // it offers them; the key grabs taken at start-up stay until it has.
    std::unique_ptr<WaylandShortcuts> wayland;
    if (isWaylandSession(processEnvironment())) {
        wayland = std::make_unique<WaylandShortcuts>(
            host, instance->bus(),
            [&shell](bool suspended) { shell.setKeyGrabsSuspended(suspended); });
        wayland->start();
    }

    if (line.action == RemoteAction::Settings) {
        (void)host.showSettings();
    }
    instance->setCommandHandler(
        [&host, &shell](std::string_view command) { runCommand(command, host, shell); });

    startup::mark("loop");
    const int code = shell.run();

    instance->setCommandHandler(nullptr);
    wayland.reset();

    shell.setPanelMovedHandler(nullptr);
    network.setChangeHandler(nullptr);
    panel.panel().unmount();
    // Quitting waits for no service: requests under way end now and later
    // ones fail at once (an upload's row stays queued for the next start).
    panel.store().service().abandonRequests();
    // Every local write asked for (a result just finished) still runs, and
    // work on a worker may wait for the loop thread (a host command routed
    // from it), so the loop keeps turning until the workers are done.
    loop.stopWorkers();
    shell.setMessageRouter(nullptr);
    return code;
}

}  // namespace praxilune

#include "desktop_main.hpp"

#include <filesystem>
#include <iostream>

#include "praxilune/base/clock.hpp"
#include "praxilune/host/app_config.hpp"
#include "praxilune/host/gtk/glib_loop.hpp"
#include "praxilune/host/gtk/gtk_shell.hpp"
#include "praxilune/host/gtk/network_watch.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/host_commands.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/host/user_directories.hpp"
#include "praxilune/ui/gstreamer_audio_player.hpp"
#include "praxilune/ui/panel_wiring.hpp"
#include "praxilune/ui/settings_wiring.hpp"
#include "praxilune/ui/shell_event_tap.hpp"

namespace praxilune {

int runDesktop(const std::vector<std::string>& arguments) {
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
    SystemClock clock;
    GlibLoop loop;
    // The host is built over the tap so the panel's controller hears the
    // events the host sends to the pages.
    ShellEventTap tap(shell);
    HostOptions options;
    options.arguments = arguments;
    Host host(tap, loop, clock, std::move(options));
    MessageRouter router;
    addHostCommands(router, host);
    shell.setMessageRouter(&router);

    if (Status started = host.start(); !started) {
        std::cerr << kFailedToRun << ": " << started.error() << '\n';
        return 1;
    }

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
    PanelWiring panel(router, tap, loop, clock, player, *database, network.available());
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

    const int code = shell.run();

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

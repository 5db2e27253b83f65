#include "desktop_main.hpp"

#include <filesystem>
#include <iostream>

#include "praxilune/base/clock.hpp"
#include "praxilune/host/app_config.hpp"
#include "praxilune/host/gtk/glib_loop.hpp"
#include "praxilune/host/gtk/gtk_shell.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/host_commands.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/host/user_directories.hpp"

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

    Result<std::unique_ptr<GtkShell>> shell = GtkShell::create(shellOptions);
    if (!shell) {
        std::cerr << kFailedToRun << ": " << shell.error() << '\n';
        return 1;
    }
    SystemClock clock;
    GlibLoop loop;
    HostOptions options;
    options.arguments = arguments;
    Host host(**shell, loop, clock, std::move(options));
    MessageRouter router;
    addHostCommands(router, host);
    // The panel controller's messages join the same router here once its
    // wiring exists.
    (*shell)->setMessageRouter(&router);

    if (Status started = host.start(); !started) {
        std::cerr << kFailedToRun << ": " << started.error() << '\n';
        return 1;
    }
    const int code = (*shell)->run();
    (*shell)->setMessageRouter(nullptr);
    return code;
}

}  // namespace praxilune

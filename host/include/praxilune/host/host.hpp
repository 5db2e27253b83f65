// The native host: start-up, the status-bar item and its menu, the windows'
// close behaviour, and the host operations the command table runs.
//
// Everything runs on the loop thread, one at a time; the host calls the shell
// only from there and the shell calls the host's handlers only from there.
// No exception leaves a handler the host installs into the shell.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/api_key_store.hpp"
#include "praxilune/host/audio_cache.hpp"
#include "praxilune/host/global_shortcuts.hpp"
#include "praxilune/host/panel_geometry.hpp"
#include "praxilune/host/panel_window.hpp"
#include "praxilune/host/result.hpp"
#include "praxilune/host/shell.hpp"
#include "praxilune/host/shortcut_mechanism.hpp"
#include "praxilune/host/system_speech.hpp"
#include "praxilune/host/user_directories.hpp"

namespace praxilune {

inline constexpr const char* kSettingsWindowNotFound = "settings window not found";
inline constexpr const char* kDefaultIconNotFound = "default app icon not found";
// Printed, followed by ": " and the error, when start-up fails.
inline constexpr const char* kFailedToRun = "failed to run Praxilune";

inline constexpr const char* kStatusItemId = "praxilune-tray";
inline constexpr const char* kMenuShowPanel = "show-panel";
inline constexpr const char* kMenuHidePanel = "hide-panel";
inline constexpr const char* kMenuOpenSettings = "open-settings";
inline constexpr const char* kMenuQuit = "quit";

// The status-bar item with its four entries and the separator before "quit".
StatusItemSpec statusItemSpec();

inline constexpr const char* kOpenKeysPageFailed = "无法打开 API key 创建页面";
inline constexpr const char* kUrlOpenerVariable = "PRAXILUNE_URL_OPENER";
inline constexpr const char* kDefaultUrlOpener = "xdg-open";

struct HostOptions {
    // The command line after the program path (for "--api-base").
    std::vector<std::string> arguments;
    // The environment: per-user directories, PRAXILUNE_API_BASE and the
    // helper programs are read through it at each use.
    EnvironmentLookup environment = processEnvironment();
    // Where the start-up diagnostic line goes; standard error when null.
    std::ostream* diagnostics = nullptr;
    // Leave the panel hidden at the end of start-up (a start at login: the
    // learner calls the panel up with the shortcut when wanted).
    bool startHidden = false;
};

class Host {
  public:
    // The shell, loop and clock must outlive the host. The toggle
    // suppression starts at the clock's current instant.
    Host(Shell& shell, Loop& loop, const Clock& clock, HostOptions options);

    // Installs the host's handlers into the shell (hot keys, window close),
    // then runs the set-up routine: turns "main" into the floating panel,
    // applies the stored size and then the stored position (errors ignored),
    // creates the status-bar item, registers the shortcuts (a failure is one
    // line "Praxilune global shortcuts unavailable: ..." on the diagnostics
    // stream; start-up goes on) and shows the panel (unless `startHidden`). Fails with
    // "main window not found", the conversion's text,
    // "default app icon not found", the status-bar item's text or the text
    // of showing the panel; the caller then ends the process with
    // "failed to run Praxilune: " and that text.
    Status start();

    // Un-minimises, shows and focuses the settings window, stopping at the
    // first failure. Fails with "settings window not found" or the shell's text.
    Status showSettings();

    // The service base URL named on the command line or in the environment.
    std::optional<std::string> apiBase() const;

    // Opens the key-creation page with the URL opener ($PRAXILUNE_URL_OPENER,
    // default "xdg-open") and waits for it to exit, off the loop thread so a
    // slow opener never freezes the app. `done` runs on the loop thread with
    // success, the system's text when the opener cannot be started, or
    // "无法打开 API key 创建页面" when it exits with a failure status.
    void openApiKeysPage(std::function<void(Status)> done);

    // The handlers the host installs into the shell. A close request on
    // "main" is the panel's hide ("panel-hidden" first, then hidden); one on
    // "settings" hides that window; both windows live as long as the app.
    void onMenuEntry(const std::string& entryId);
    void onTrayIcon(const TrayIconEvent& event);
    bool onCloseRequested(const std::string& label);

    Shell& shell() { return shell_; }
    const UserDirectories& directories() const { return directories_; }
    PanelWindow& panel() { return panel_; }
    PanelGeometry& geometry() { return geometry_; }
    GlobalShortcuts& shortcuts() { return shortcuts_; }
    ShortcutMechanism& shortcutMechanism() { return mechanism_; }
    const ApiKeyStore& apiKeys() const { return apiKeys_; }
    SystemSpeech& speech() { return speech_; }
    const AudioCache& audioCache() const { return audioCache_; }

  private:
    Status setUp();

    Shell& shell_;
    Loop& loop_;
    HostOptions options_;
    UserDirectories directories_;
    PanelWindow panel_;
    PanelGeometry geometry_;
    GlobalShortcuts shortcuts_;
    ShortcutMechanism mechanism_;
    ApiKeyStore apiKeys_;
    SystemSpeech speech_;
    AudioCache audioCache_;
};

}  // namespace praxilune

// The desktop shell: GTK 3 on X11 with two WebKitGTK views ("main", the
// floating panel, and "settings"), the page bridge, global hot keys through
// X key grabs and the status-bar item through AppIndicator.
//
// The pages come from the bundle built into the program and are served
// under the app-private scheme "praxilune:" with a strict content-security
// policy: they load nothing from the network. A page calls the host with
// `invoke(name, args)` (a Promise of the JSON answer), and gets the events
// sent to its window; docs/desktop.md describes the bridge.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "praxilune/host/message_router.hpp"
#include "praxilune/host/shell.hpp"

namespace praxilune {

inline constexpr const char* kMainWindowTitle = "Praxilune";
inline constexpr const char* kSettingsWindowTitle = "Praxilune 设置";
inline constexpr const char* kPageScheme = "praxilune";
// The windows' WM_CLASS is (kProgramName, kWindowClass), whatever the
// program file is called (GDK makes the class from the name): the menu
// entry's StartupWMClass names the class, so a desktop matches the windows
// to the entry and its icon.
inline constexpr const char* kProgramName = "praxilune";
inline constexpr const char* kWindowClass = "Praxilune";
// The app icon's name in the hicolor icon theme, as it is installed. Where
// the theme does not have it (a build run from its tree), the windows and
// the tray use the same picture drawn at start-up.
inline constexpr const char* kIconName = "org.praxilune.desktop";
inline constexpr const char* kNoDisplay = "cannot open display";
inline constexpr const char* kUnknownWindowPrefix = "window not found: ";
inline constexpr const char* kHotKeyUnregistrablePrefix = "Unable to register hotkey: ";
inline constexpr const char* kHotKeyTakenPrefix = "HotKey already registered: ";
// Set to "1" to have every bridge message and its outcome written to
// standard error (used by the desktop smoke test).
inline constexpr const char* kBridgeTraceVariable = "PRAXILUNE_BRIDGE_TRACE";
// "view" or "empty": the panel page measures each keystroke to its painted
// frame (with the frames drawn, or not drawn for the floor) and writes the
// samples to standard output as "praxilune-latency [ms, ...]" lines.
// For benchmarks only.
inline constexpr const char* kLatencyProbeVariable = "PRAXILUNE_LATENCY_PROBE";

struct GtkShellOptions {
    // Where WebKit keeps the pages' website data (local storage) and cache.
    std::filesystem::path dataDirectory;
    std::filesystem::path cacheDirectory;
    // The page each window loads, under the app's scheme.
    std::string page = "index.html";
};

// The per-user data directory as the XDG rules give it ($XDG_DATA_HOME,
// else ~/.local/share).
std::filesystem::path userDataDirectory();

class GtkShell final : public Shell {
  public:
    // Starts GTK on X11 and creates both windows, hidden, with their pages
    // loading. Fails with "cannot open display" (and the display's name)
    // when there is no X display.
    static Result<std::unique_ptr<GtkShell>> create(const GtkShellOptions& options);
    ~GtkShell() override;

    // Where the pages' messages go; must outlive the shell (or be reset).
    void setMessageRouter(const MessageRouter* router);
    // Called with the new outer position when "main" moves.
    void setPanelMovedHandler(std::function<void(PhysicalPosition)> handler);

    // Releases the key grabs while another mechanism (the desktop portal)
    // holds the shortcuts, and takes them again; registrations made
    // meanwhile are kept and checked but not grabbed.
    void setKeyGrabsSuspended(bool suspended);

    // Runs the GLib main loop until `quit`; gives the exit code. SIGINT and
    // SIGTERM quit with 0.
    int run();

    bool hasWindow(std::string_view label) const override;
    Status makeFloatingPanel(std::string_view label,
                             const FloatingPanelConfiguration& config) override;
    Status showWindow(std::string_view label) override;
    Status focusWindow(std::string_view label) override;
    Status unminimizeWindow(std::string_view label) override;
    Status hideWindow(std::string_view label) override;
    Result<bool> isWindowVisible(std::string_view label) const override;
    Result<double> scaleFactor(std::string_view label) const override;
    Result<PhysicalPosition> outerPosition(std::string_view label) const override;
    Result<PhysicalSize> outerSize(std::string_view label) const override;
    Status setSize(std::string_view label, PhysicalSize size) override;
    Status setPosition(std::string_view label, PhysicalPosition position) override;
    Result<std::optional<Monitor>> monitorOf(std::string_view label) const override;
    Result<std::optional<Monitor>> primaryMonitor() const override;
    Status emitEvent(std::string_view name, const std::optional<std::string>& target,
                     const Json& payload) override;
    void setHotKeyHandler(HotKeyHandler handler) override;
    Status registerHotKey(const HotKey& key) override;
    Status unregisterAllHotKeys() override;
    bool hasDefaultWindowIcon() const override;
    Status createStatusItem(const StatusItemSpec& spec, MenuHandler onMenu,
                            TrayIconHandler onIcon) override;
    void setCloseRequestHandler(CloseRequestHandler handler) override;
    void chooseFiles(std::string_view parentLabel, const FileChooserRequest& request,
                     FilesChosenHandler done) override;
    void confirm(std::string_view parentLabel, const ConfirmationRequest& request,
                 ConfirmationHandler done) override;
    void chooseSaveFile(std::string_view parentLabel, const SaveFileRequest& request,
                        SaveFileChosenHandler done) override;
    void quit(int exitCode) override;

    struct Impl;

  private:
    explicit GtkShell(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace praxilune

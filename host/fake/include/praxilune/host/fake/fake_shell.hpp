// An in-memory Shell for tests and the headless mode.
//
// It starts with the windows of the configuration ("main", "settings"),
// invisible, at (0, 0), sized as configured times the scale factor, on one
// primary 1920 x 1080 monitor at scale 1. It records hot-key registrations,
// status-bar item, events sent to pages and the order of window calls, and
// lets a test play the window system's part: mark a hot key as held by
// another program, press a hot key, choose a menu entry, click the tray icon,
// ask to close a window, and make any shell call fail with a given text.
//
// Not thread-safe: like the real shell, it is used from the loop thread.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/host/shell.hpp"

namespace praxilune {

// The shell calls a test can make fail.
enum class FakeCall {
    MakeFloatingPanel,
    ShowWindow,
    FocusWindow,
    UnminimizeWindow,
    HideWindow,
    IsWindowVisible,
    ScaleFactor,
    OuterPosition,
    OuterSize,
    SetSize,
    SetPosition,
    MonitorOf,
    PrimaryMonitor,
    EmitEvent,
    RegisterHotKey,
    UnregisterAllHotKeys,
    CreateStatusItem,
};

// Failure texts of the fake window system.
inline constexpr const char* kFakeWindowNotFound = "window not found: ";
inline constexpr const char* kFakeHotKeyTaken =
    "Unable to register hotkey: held by another program: ";
inline constexpr const char* kFakeHotKeyRegistered = "HotKey already registered: ";

class FakeShell final : public Shell {
  public:
    struct Window {
        std::string label;
        PhysicalPosition position;
        PhysicalSize size;
        bool visible = false;
        bool minimized = false;
        bool focused = false;
        std::optional<FloatingPanelConfiguration> panel;  // set once made a floating panel
    };

    struct Event {
        std::string name;
        std::optional<std::string> target;  // nothing: every window
        Json payload;
        bool operator==(const Event&) const = default;
    };

    FakeShell();

    // ---- Shell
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
    bool hasDefaultWindowIcon() const override { return hasIcon_; }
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

    // ---- The test's side of the window system.

    // Replaces the monitors; the first is the primary one. An empty list
    // means no monitor is attached.
    void setMonitors(std::vector<Monitor> monitors);
    const std::vector<Monitor>& monitors() const { return monitors_; }
    // Direct access to a window (it must exist); changes go unrecorded.
    Window& window(std::string_view label);
    void removeWindow(std::string_view label);
    void setHasDefaultWindowIcon(bool has) { hasIcon_ = has; }

    // Makes every later `call` fail with `text`, until cleared.
    void failOn(FakeCall call, std::string text);
    void clearFailure(FakeCall call);

    // Another program holds the hot key: registering it fails.
    void takeHotKey(const HotKey& key);
    // Delivers a press and then a release of a hot key, as the window system
    // would; only a hot key the application registered is delivered. Gives
    // whether it was.
    bool pressHotKey(const HotKey& key);
    void chooseMenuEntry(const std::string& entryId);
    void sendTrayIconEvent(const TrayIconEvent& event);
    // A close request as from the window's close button: without a handler
    // preventing it, the window is hidden (the shell's default keeps windows
    // alive). Gives whether the handler prevented it.
    bool requestClose(const std::string& label);

    // A dialog the application opened and the learner has not answered yet.
    struct Dialog {
        enum class Kind { Files, Confirmation, SaveFile };
        Kind kind = Kind::Files;
        std::string window;
        FileChooserRequest files;          // for Kind::Files
        ConfirmationRequest confirmation;  // for Kind::Confirmation
        SaveFileRequest save;              // for Kind::SaveFile
    };
    // The learner's answer to the oldest open file chooser (an empty list
    // cancels it) or confirmation dialog. Gives false when none is open.
    bool answerFileChooser(std::vector<std::string> paths);
    // Answers the open save dialog (nothing: cancelled); gives whether one was open.
    bool answerSaveFile(std::optional<std::string> path);
    bool answerConfirmation(bool accepted);
    std::vector<Dialog> openDialogs() const;
    // Called for every dialog as it opens (the headless driver prints it).
    void setDialogListener(std::function<void(const Dialog&)> listener);

    // ---- What the application did.
    const std::set<HotKey>& registeredHotKeys() const { return registered_; }
    const std::set<HotKey>& takenHotKeys() const { return taken_; }
    const std::vector<Event>& events() const { return events_; }
    void clearEvents() { events_.clear(); }
    // Called for every event as it is sent (the headless driver prints it).
    void setEventListener(std::function<void(const Event&)> listener);
    const std::optional<StatusItemSpec>& statusItem() const { return statusItem_; }
    // Window calls and events in order, as "show main", "focus settings",
    // "emit panel-hidden main" ("*" for every window), ...
    const std::vector<std::string>& calls() const { return calls_; }
    void clearCalls() { calls_.clear(); }
    // Whether events() and calls() keep what happens (on by default, for
    // tests). Off, they stay empty and memory stays flat however long the
    // run (the headless mode prints each event as it comes and inspects
    // only the state); the event listener still sees every event.
    void setKeepsHistory(bool keeps) { keepsHistory_ = keeps; }
    std::optional<int> quitCode() const { return quitCode_; }

    // The whole state as JSON (windows, monitors, hot keys, status item).
    Json snapshot() const;

  private:
    Window* find(std::string_view label);
    const Window* find(std::string_view label) const;
    std::optional<Failure> failure(FakeCall call) const;
    Failure missing(std::string_view label) const;
    void recordCall(std::string call);

    std::map<std::string, Window, std::less<>> windows_;
    std::vector<Monitor> monitors_;
    std::map<FakeCall, std::string> failures_;
    std::set<HotKey> registered_;
    std::set<HotKey> taken_;
    std::vector<Event> events_;
    std::function<void(const Event&)> eventListener_;
    std::vector<std::string> calls_;
    bool keepsHistory_ = true;
    std::optional<StatusItemSpec> statusItem_;
    bool hasIcon_ = true;
    std::optional<int> quitCode_;
    HotKeyHandler hotKeyHandler_;
    MenuHandler menuHandler_;
    TrayIconHandler trayHandler_;
    CloseRequestHandler closeHandler_;
    struct OpenDialog {
        Dialog dialog;
        FilesChosenHandler files;
        ConfirmationHandler confirmation;
        SaveFileChosenHandler save;
    };
    std::vector<OpenDialog> dialogs_;
    std::function<void(const Dialog&)> dialogListener_;
};

}  // namespace praxilune

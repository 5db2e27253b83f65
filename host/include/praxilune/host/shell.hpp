// What the host needs of the desktop shell, by role. The real shell (GTK 3,
// WebKitGTK, X11) and the in-memory shell of the tests and the headless mode
// implement it; every host operation is written against it.
//
// Contract for every implementation:
// - All calls are made on the loop thread (the GLib main loop in the desktop
//   app), one at a time, and every handler below is called on that thread.
// - Handlers are called with no exception crossing back into the shell: the
//   host wraps them, and a shell must not let its own exceptions escape into
//   C or GLib callbacks either.
// - Positions and sizes are physical pixels in desktop coordinates: origin at
//   the top-left corner of the primary monitor, x to the right, y downward.
//   Positions and sizes of windows are their outer frame.
// - Failures are the shell's or the window system's own texts, passed on by
//   the host unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/host/hot_key.hpp"
#include "praxilune/host/result.hpp"

namespace praxilune {

using Json = nlohmann::json;

struct PhysicalPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PhysicalPosition&) const = default;
};

struct PhysicalSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PhysicalSize&) const = default;
};

// A monitor's whole frame (not the work area left by panels and docks) and
// the scale factor of windows on it.
struct Monitor {
    PhysicalPosition position;
    PhysicalSize size;
    double scaleFactor = 1.0;
    bool operator==(const Monitor&) const = default;
};

// How the shell turns the window "main" into the floating learning panel.
// Every member describes a behaviour the panel needs; the shell maps it to
// the window system (for GTK: no decorations, keep-above, sticky, skip task
// bar and pager, utility type hint, RGBA visual).
struct FloatingPanelConfiguration {
    bool decorated = false;  // no title bar or border
    bool resizableByUser = false;
    bool keepAbove = true;              // above other applications' windows
    bool onAllWorkspaces = true;        // on every workspace, beside full-screen windows
    bool skipTaskSwitcher = true;       // not in the task bar, pager or switcher
    bool takesKeyboardFocus = true;     // typing goes to the page once shown
    bool activatesApplication = false;  // showing it keeps the active application's place
    bool contentFollowsSize = true;     // the web view always fills the window
    bool operator==(const FloatingPanelConfiguration&) const = default;
};

inline constexpr FloatingPanelConfiguration kFloatingPanel{};

enum class HotKeyState { Pressed, Released };

// An event of the status-bar item's icon. On Linux many tray hosts deliver
// none of these (the menu is the only interaction); the host's handling is
// the same either way.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    enum class Button { Left, Right, Middle };
    enum class ButtonState { Up, Down };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    ButtonState buttonState = ButtonState::Up;
};

// One entry of the status-bar menu; a separator has no id or label.
struct MenuEntry {
    std::string id;
    std::string label;
    bool separator = false;
    bool operator==(const MenuEntry&) const = default;
};

// The status-bar item: its identifier, its menu (all entries enabled, no
// keyboard accelerators) and whether a left click opens the menu. Its image is
// the application's default window icon.
struct StatusItemSpec {
    std::string id;
    std::vector<MenuEntry> menu;
    bool menuOnLeftClick = false;
    bool operator==(const StatusItemSpec&) const = default;
};

using HotKeyHandler = std::function<void(const HotKey& key, HotKeyState state)>;
using MenuHandler = std::function<void(const std::string& entryId)>;
using TrayIconHandler = std::function<void(const TrayIconEvent& event)>;
// Answers true to prevent the close (the handler then deals with the window).
using CloseRequestHandler = std::function<bool(const std::string& label)>;

// The system's file chooser for opening files, shown over a window.
struct FileChooserRequest {
    std::string title;
    std::string filterName;              // the label of the one file filter
    std::vector<std::string> patterns;   // file name patterns, e.g. "*.csv"
    std::vector<std::string> mimeTypes;  // media types, e.g. "text/csv"
    bool multiple = false;               // several files may be chosen
    bool operator==(const FileChooserRequest&) const = default;
};
// The chosen files' absolute paths; empty when the learner cancelled.
using FilesChosenHandler = std::function<void(std::vector<std::string> paths)>;

// The save dialog: where to write a new file. The dialog itself asks before
// an existing file is replaced, so the chosen path may be written at once.
struct SaveFileRequest {
    std::string title;
    std::string filterName;
    std::vector<std::string> patterns;
    std::vector<std::string> mimeTypes;
    std::string suggestedName;  // the file name the dialog starts with
    bool operator==(const SaveFileRequest&) const = default;
};
// The chosen file's absolute path; nothing when the learner cancelled.
using SaveFileChosenHandler = std::function<void(std::optional<std::string> path)>;

// A modal question with two buttons, shown over a window.
struct ConfirmationRequest {
    std::string message;
    std::string acceptLabel;
    std::string cancelLabel;
    bool operator==(const ConfirmationRequest&) const = default;
};
// True when the learner accepted; closing the dialog counts as cancelling.
using ConfirmationHandler = std::function<void(bool accepted)>;

class Shell {
  public:
    virtual ~Shell() = default;

    // ---- Windows, by label ("main", "settings"). Both exist from start-up,
    // invisible; every call below on an unknown label fails.
    virtual bool hasWindow(std::string_view label) const = 0;

    // Turns a window into the floating panel, in place (it keeps its page).
    // The panel stays one for its whole life: states the window system
    // forgets while the window is hidden (on every workspace, above, out of
    // the task bar and pager) are asserted again by each `showWindow`.
    virtual Status makeFloatingPanel(std::string_view label,
                                     const FloatingPanelConfiguration& config) = 0;

    // Maps the window and raises it above the others. Showing a shown window
    // raises it again; it never creates a second window.
    virtual Status showWindow(std::string_view label) = 0;
    // Gives the window (its web view) the keyboard focus.
    virtual Status focusWindow(std::string_view label) = 0;
    virtual Status unminimizeWindow(std::string_view label) = 0;
    // Unmaps the window; its page stays loaded.
    virtual Status hideWindow(std::string_view label) = 0;
    virtual Result<bool> isWindowVisible(std::string_view label) const = 0;

    virtual Result<double> scaleFactor(std::string_view label) const = 0;
    virtual Result<PhysicalPosition> outerPosition(std::string_view label) const = 0;
    virtual Result<PhysicalSize> outerSize(std::string_view label) const = 0;
    // Keeps the top-left corner where it is.
    virtual Status setSize(std::string_view label, PhysicalSize size) = 0;
    virtual Status setPosition(std::string_view label, PhysicalPosition position) = 0;

    // The monitor holding the window; nothing when it is on none.
    virtual Result<std::optional<Monitor>> monitorOf(std::string_view label) const = 0;
    // Nothing when no monitor is attached.
    virtual Result<std::optional<Monitor>> primaryMonitor() const = 0;

    // ---- Events to pages: `target` is a window label, or nothing for every
    // window. The payload is delivered as JSON.
    virtual Status emitEvent(std::string_view name, const std::optional<std::string>& target,
                             const Json& payload) = 0;

    // ---- System-wide hot keys. The handler is called for each press and
    // each release of a registered hot key. A failure text is the reason,
    // for example "Unable to register hotkey: ..." or
    // "HotKey already registered: ...".
    virtual void setHotKeyHandler(HotKeyHandler handler) = 0;
    virtual Status registerHotKey(const HotKey& key) = 0;
    // Unregisters every hot key the application registered.
    virtual Status unregisterAllHotKeys() = 0;

    // ---- Status-bar item.
    virtual bool hasDefaultWindowIcon() const = 0;
    // Creates the item with the default window icon and its menu; the
    // handlers get the chosen entry's id and the icon's events.
    virtual Status createStatusItem(const StatusItemSpec& spec, MenuHandler onMenu,
                                    TrayIconHandler onIcon) = 0;

    // ---- Window events: a close request of any window goes to the handler
    // first; when it answers false the shell's default applies.
    virtual void setCloseRequestHandler(CloseRequestHandler handler) = 0;

    // ---- Dialogs over a window. They do not block: the handler is called
    // later, on the loop thread, exactly once (cancelled / not accepted when
    // the window does not exist or the dialog cannot be shown).
    virtual void chooseFiles(std::string_view parentLabel, const FileChooserRequest& request,
                             FilesChosenHandler done) = 0;
    virtual void confirm(std::string_view parentLabel, const ConfirmationRequest& request,
                         ConfirmationHandler done) = 0;
    virtual void chooseSaveFile(std::string_view parentLabel, const SaveFileRequest& request,
                                SaveFileChosenHandler done) = 0;

    // ---- Lifetime: ends the event loop; the process exits with the code.
    virtual void quit(int exitCode) = 0;
};

}  // namespace praxilune

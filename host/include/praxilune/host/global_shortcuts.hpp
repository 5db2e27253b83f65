// The two system-wide shortcuts: "toggle" shows the panel when it is hidden
// and hides it when it is shown; "hide" only hides it.
//
// The pair lives in "shortcuts.json" in the configuration directory: one
// object {"toggle":"...","hide":"..."}, members in that order, compact, no
// final line break. Loading tolerates white space and ignores other members;
// anything else wrong (not JSON, a member missing, repeated or not a string,
// trailing text) gives the defaults for both: a partly valid file is never
// merged with them. Loading never writes the file; only a successful change
// does.
//
// Loop thread only. `ActiveShortcuts` ("shortcuts lock") holds the pair in
// force; `ToggleSuppression` ("suppression lock") the instant, on the clock's
// monotonic reading, until which the toggle shortcut is ignored. No lock is held while hot keys are
// registered or the panel is shown or hidden, and never both at once.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "praxilune/base/clock.hpp"
#include "praxilune/host/guarded.hpp"
#include "praxilune/host/hot_key.hpp"
#include "praxilune/host/panel_window.hpp"
#include "praxilune/host/result.hpp"
#include "praxilune/host/shell.hpp"
#include "praxilune/host/user_directories.hpp"

namespace praxilune {

inline constexpr std::string_view kShortcutsFile = "shortcuts.json";
inline constexpr const char* kShortcutsEqual = "两个快捷键不能相同";
inline constexpr const char* kUnrecognisedAcceleratorPrefix = "无法识别快捷键：";
inline constexpr const char* kRegisterFailedPrefix = "注册 ";
inline constexpr const char* kRegisterFailedInfix = " 失败：";
inline constexpr const char* kShortcutsUnavailablePrefix =
    "Praxilune global shortcuts unavailable: ";
// get_shortcuts before start-up registered the pair in force.
inline constexpr const char* kShortcutsNotReady = "shortcuts not loaded yet";
// A toggle press within this time after a hide press is ignored.
inline constexpr Millis kToggleSuppressionMs = 2000;

struct ShortcutSettings {
    std::string toggle = "Shift+Alt+B";
    std::string hide = "Shift+Alt+H";
    bool operator==(const ShortcutSettings&) const = default;
};

ShortcutSettings parseShortcutsFile(std::string_view text);
std::string serializeShortcuts(const ShortcutSettings& settings);

class GlobalShortcuts {
  public:
    // All must outlive this object. The toggle suppression starts at the
    // clock's current instant, so nothing is suppressed at first.
    GlobalShortcuts(Shell& shell, const UserDirectories& directories, PanelWindow& panel,
                    const Clock& clock);

    Result<std::filesystem::path> shortcutsPath() const;

    // The stored pair, or the defaults; never fails and never writes.
    ShortcutSettings load() const;

    // Parses both accelerators, then registers toggle, then hide, stopping at
    // the first failure: "无法识别快捷键：" + text, or "注册 " + text + " 失败：" +
    // the shell's reason. A failed hide leaves the toggle registered.
    Status registerPair(const ShortcutSettings& settings);

    // Start-up: loads and registers the pair; on failure writes the one line
    // "Praxilune global shortcuts unavailable: " + error to `diagnostics`.
    // Then `ActiveShortcuts` holds the loaded pair either way.
    void startUp(std::ostream& diagnostics);

    // The pair in force (not the file).
    Result<ShortcutSettings> active();

    // set_shortcuts: refuses equal texts ("两个快捷键不能相同") and texts that do
    // not parse, changing nothing; otherwise re-registers. When the new pair
    // registers it is in force and stored (a failed write is reported but the
    // pair stays in force); when it does not, the previous pair is registered
    // again and the registration's error is given.
    Status change(const ShortcutSettings& wanted);

    // The hot-key handler: a press of "hide" hides the panel and suppresses
    // the toggle for 2 seconds; a press of "toggle" toggles the panel unless
    // suppressed. "hide" is tested first. Releases and presses before
    // start-up do nothing.
    void onGlobalShortcut(const HotKey& key, HotKeyState state);

    // The two shortcuts' actions by name, for the other ways they arrive (the
    // desktop portal's activations, `praxilune --toggle` / `--hide` bound in
    // the desktop's keyboard settings): the same hide with suppression, and
    // the same toggle unless suppressed.
    void pressHide();
    void pressToggle();

    // Called after each change that took effect (`change` succeeded), with
    // the new pair: another mechanism carrying the shortcuts follows it.
    void setChangedHandler(std::function<void(const ShortcutSettings&)> handler) {
        onChanged_ = std::move(handler);
    }

    // The managed states, for inspection.
    Guarded<ShortcutSettings>* activeShortcuts() { return active_.get(); }
    Guarded<Millis>& toggleSuppression() { return suppression_; }

  private:
    Shell& shell_;
    const UserDirectories& directories_;
    PanelWindow& panel_;
    const Clock& clock_;
    Guarded<Millis> suppression_;
    std::unique_ptr<Guarded<ShortcutSettings>> active_;
    std::function<void(const ShortcutSettings&)> onChanged_;
};

}  // namespace praxilune

// The floating learning panel: the window "main", turned into a panel that
// floats above other applications' windows on every workspace and takes
// keystrokes without taking the active application's place; and the three
// operations that show, hide and toggle it.
//
// Loop thread only.
#pragma once

#include <string_view>

#include "praxilune/host/result.hpp"
#include "praxilune/host/shell.hpp"

namespace praxilune {

inline constexpr std::string_view kPanelHiddenEvent = "panel-hidden";
// `show()` before the panel was converted (or once its window is gone).
inline constexpr const char* kPanelNotFound = "panel \"main\" not found";

class PanelWindow {
  public:
    explicit PanelWindow(Shell& shell) : shell_(shell) {}

    // Turns "main" into the floating panel (`kFloatingPanel`). Fails with
    // "main window not found" or the shell's conversion text.
    Status convert();

    // Shows the panel in front and gives it the keyboard focus. On a shown
    // panel, brings it to the front and focuses it again. Fails with
    // "panel \"main\" not found" or the shell's text.
    Status show();

    // Sends "panel-hidden" (payload null) to "main" first, so the page can
    // stop its audio, then hides the panel. Never fails.
    void hide();

    // Hides a visible panel, shows a hidden one. Never fails.
    void toggle();

    bool converted() const { return converted_; }

  private:
    bool found() const;

    Shell& shell_;
    bool converted_ = false;
};

}  // namespace praxilune

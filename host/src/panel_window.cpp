/*
 * Makes the main window a floating panel and shows, hides or toggles it through the Shell. convert
 * must succeed before show, hide or toggle act on the window, because found needs both the
 * converted flag and an existing window.
 */
#include "praxilune/host/panel_window.hpp"

#include "praxilune/host/app_config.hpp"
#include "praxilune/host/panel_geometry.hpp"

namespace praxilune {

Status PanelWindow::convert() {
    if (!shell_.hasWindow(kMainWindow)) {
        return fail(kMainWindowNotFound);
    }
    if (Status made = shell_.makeFloatingPanel(kMainWindow, kFloatingPanel); !made) {
        return made;
    }
    converted_ = true;
    return Status::success();
}

bool PanelWindow::found() const {
    return converted_ && shell_.hasWindow(kMainWindow);
}

Status PanelWindow::show() {
    if (!found()) {
        return fail(kPanelNotFound);
    }
    if (Status shown = shell_.showWindow(kMainWindow); !shown) {
        return shown;
    }
    // A failed show skips the focus call.
    return shell_.focusWindow(kMainWindow);
}

void PanelWindow::hide() {
    // Whatever hid the panel, the page hears it first; a failed send changes
    // nothing about hiding.
    (void)shell_.emitEvent(kPanelHiddenEvent, std::string(kMainWindow), Json(nullptr));
    // The hidden event is sent even when the panel is not found, so the page hears it in every
    // case.
    if (!found()) {
        return;
    }
    (void)shell_.hideWindow(kMainWindow);
}

void PanelWindow::toggle() {
    if (!found()) {
        return;
    }
    // If visibility cannot be read, the toggle does nothing.
    Result<bool> visible = shell_.isWindowVisible(kMainWindow);
    if (!visible) {
        return;
    }
    if (*visible) {
        hide();
    } else {
        (void)show();
    }
}

}  // namespace praxilune

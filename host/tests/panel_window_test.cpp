/*
 * Checks how the host shows, hides and toggles the main panel through commands, direct calls and
 * window-manager close requests, using the fake shell's call log, events and window flags. In
 * these cases a hide emits panel-hidden to the page before the window is hidden, and the emit
 * still happens when the window is missing. An emit failure does not stop the hide. A show is
 * followed by a focus, and start-up gives a floating-panel configuration only to the main window.
 */
#include "praxilune/host/panel_window.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace praxilune {
namespace {

using testing::HostHarness;

TEST(PanelWindow, HidingTellsThePageFirstAndShowingFocuses) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    ASSERT_TRUE(h.shell.window("main").visible);
    h.shell.clearCalls();

    EXPECT_EQ(h.invoke("hide_panel"), Reply::nothing());
    EXPECT_EQ(h.shell.calls(), (std::vector<std::string>{"emit panel-hidden main", "hide main"}));
    EXPECT_EQ(h.shell.events(),
              (std::vector<FakeShell::Event>{{"panel-hidden", "main", Json(nullptr)}}));
    EXPECT_FALSE(h.shell.window("main").visible);

    h.shell.clearCalls();
    EXPECT_EQ(h.invoke("open_panel"), Reply::nothing());
    EXPECT_EQ(h.shell.calls(), (std::vector<std::string>{"show main", "focus main"}));
    EXPECT_TRUE(h.shell.window("main").visible);
    EXPECT_TRUE(h.shell.window("main").focused);

    // Showing a shown panel brings it forward and focuses it again.
    h.shell.window("main").focused = false;
    EXPECT_EQ(h.invoke("open_panel"), Reply::nothing());
    EXPECT_TRUE(h.shell.window("main").focused);
}

// A close request on the panel (Alt+F4, a task switcher's close) hides it
// the way the hide shortcut does: the page hears "panel-hidden" first.
TEST(PanelWindow, AWindowManagersCloseHidesThroughTheHostsHide) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    h.shell.clearCalls();
    h.shell.clearEvents();
    // requestClose returns true when the host prevents the shell's default close. The panel is
    // then hidden through the same path as hide_panel.
    EXPECT_TRUE(h.shell.requestClose("main")) << "the shell's own hiding is prevented";
    EXPECT_EQ(h.shell.calls(), (std::vector<std::string>{"emit panel-hidden main", "hide main"}));
    EXPECT_FALSE(h.shell.window("main").visible);
    EXPECT_TRUE(h.shell.hasWindow("main"));
}

TEST(PanelWindow, ToggleAlternatesAndEachHideSendsOneEvent) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    h.shell.clearEvents();
    PanelWindow& panel = h.host->panel();
    panel.toggle();
    EXPECT_FALSE(h.shell.window("main").visible);
    panel.toggle();
    EXPECT_TRUE(h.shell.window("main").visible);
    panel.toggle();
    EXPECT_FALSE(h.shell.window("main").visible);
    // Three toggles make two hides, and each hide sends one panel-hidden event; the show in
    // between sends none.
    EXPECT_EQ(h.shell.events().size(), 2u);
}

TEST(PanelWindow, MissingPanel) {
    HostHarness h;
    h.create();
    // Not converted yet: showing fails, hiding still tells the page, toggling does nothing.
    EXPECT_EQ(h.invoke("open_panel"), Reply::failure("panel \"main\" not found"));
    EXPECT_EQ(h.invoke("hide_panel"), Reply::nothing());
    // Even with no main window, hide_panel succeeds, and the only recorded call is its emit.
    EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"emit panel-hidden main"});
    h.host->panel().toggle();
    // Toggle records no call at all, neither an emit nor a show.
    EXPECT_EQ(h.shell.calls().size(), 1u);

    // The event failing to go out does not stop the hiding.
    HostHarness started;
    ASSERT_TRUE(started.start().ok());
    started.shell.failOn(FakeCall::EmitEvent, "page gone");
    // The emit failure is swallowed, and the command still succeeds.
    EXPECT_EQ(started.invoke("hide_panel"), Reply::nothing());
    EXPECT_FALSE(started.shell.window("main").visible);
}

TEST(PanelWindow, ConversionAppliesTheFloatingPanelConfiguration) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    ASSERT_TRUE(h.shell.window("main").panel.has_value());
    const FloatingPanelConfiguration& config = *h.shell.window("main").panel;
    EXPECT_FALSE(config.decorated);
    EXPECT_TRUE(config.keepAbove);
    EXPECT_TRUE(config.onAllWorkspaces);
    EXPECT_TRUE(config.skipTaskSwitcher);
    EXPECT_TRUE(config.takesKeyboardFocus);
    EXPECT_FALSE(config.activatesApplication);
    EXPECT_TRUE(config.contentFollowsSize);
    // Only the main window is converted; the settings window has no panel configuration.
    EXPECT_FALSE(h.shell.window("settings").panel.has_value());
}

}  // namespace
}  // namespace praxilune

/*
 * Drives HostHarness::start() and checks the start-up sequence through the fake shell's call log
 * and state. The sequence converts the main window to a floating panel, resizes it to the preset,
 * places it, and then shows and focuses it, while the status item and shortcuts are set up as
 * well. The error text of a failing fatal step becomes the start() result, whereas a shortcut held
 * by another program only prints a diagnostic line. The tray menu, tray icon events and the
 * settings window's open and close handling are then exercised through the same fake shell.
 */
#include <gtest/gtest.h>

#include <functional>

#include "praxilune/host/host.hpp"
#include "test_support.hpp"

namespace praxilune {
namespace {

using testing::HostHarness;

TEST(StartUp, ConvertsSizesPlacesBuildsTheMenuRegistersAndShowsInThatOrder) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    // The first setPosition comes from the resize, which keeps the centre and bottom edge; the
    // second is the default placement on the primary monitor.
    EXPECT_EQ(h.shell.calls(), (std::vector<std::string>{
                                   "makeFloatingPanel main",
                                   "setSize main 760x60",
                                   "setPosition main -60,-12",  // keeps bottom and centre
                                   "setPosition main 580,964",
                                   "show main",
                                   "focus main",
                               }));
    ASSERT_TRUE(h.shell.statusItem().has_value());
    // The status item must equal statusItemSpec(), and the checks below pin that spec down field
    // by field.
    EXPECT_EQ(*h.shell.statusItem(), statusItemSpec());
    EXPECT_EQ(h.shell.statusItem()->id, "praxilune-tray");
    EXPECT_FALSE(h.shell.statusItem()->menuOnLeftClick);
    EXPECT_EQ(h.shell.statusItem()->menu,
              (std::vector<MenuEntry>{{"show-panel", "显示学习条", false},
                                      {"hide-panel", "隐藏学习条", false},
                                      {"open-settings", "打开设置…", false},
                                      {"", "", true},
                                      {"quit", "退出 Praxilune", false}}));
    // The default pair is Shift+Alt+B for toggle and Shift+Alt+H for hide, compared as parsed
    // HotKeys.
    EXPECT_EQ(h.shell.registeredHotKeys(), (std::set<HotKey>{*parseAccelerator("Shift+Alt+B"),
                                                             *parseAccelerator("Shift+Alt+H")}));
    EXPECT_FALSE(h.shell.window("settings").visible);
    // A clean start writes nothing to diagnostics.
    EXPECT_EQ(h.diagnostics.str(), "");
}

// A start at login: everything is set up as usual, the shortcuts are in
// force, and only the panel stays hidden until it is called up.
TEST(StartUp, StartingHiddenSetsUpEverythingButShowsNoPanel) {
    HostHarness h;
    h.startHidden = true;
    ASSERT_TRUE(h.start().ok());
    // The same calls as a normal start, minus the final show and focus.
    EXPECT_EQ(h.shell.calls(), (std::vector<std::string>{
                                   "makeFloatingPanel main",
                                   "setSize main 760x60",
                                   "setPosition main -60,-12",
                                   "setPosition main 580,964",
                               }));
    EXPECT_FALSE(h.shell.window("main").visible);
    EXPECT_TRUE(h.shell.statusItem().has_value());
    EXPECT_EQ(h.shell.registeredHotKeys().size(), 2u);
    // The registered toggle shortcut shows the hidden panel.
    h.host->shortcuts().pressToggle();
    EXPECT_TRUE(h.shell.window("main").visible);
}

TEST(StartUp, FailsWithTheTextOfTheStepThatFailed) {
    const struct {
        const char* name;
        std::function<void(FakeShell&)> arrange;
        std::string error;
    } cases[] = {
        {"no main window", [](FakeShell& s) { s.removeWindow("main"); }, "main window not found"},
        {"conversion refused",
         [](FakeShell& s) { s.failOn(FakeCall::MakeFloatingPanel, "no panel for you"); },
         "no panel for you"},
        {"no default icon", [](FakeShell& s) { s.setHasDefaultWindowIcon(false); },
         "default app icon not found"},
        {"status item refused",
         [](FakeShell& s) { s.failOn(FakeCall::CreateStatusItem, "no tray"); }, "no tray"},
        {"panel cannot be shown",
         [](FakeShell& s) { s.failOn(FakeCall::ShowWindow, "unmappable"); }, "unmappable"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        // Each arrangement breaks exactly one step, and start() must return that step's own text.
        c.arrange(h.shell);
        Status started = h.start();
        ASSERT_FALSE(started.ok());
        EXPECT_EQ(started.error(), c.error);
    }
}

TEST(StartUp, TakenShortcutPrintsOneLineAndTheAppStillRuns) {
    HostHarness h;
    // Another program holds the toggle key before start-up.
    h.shell.takeHotKey(*parseAccelerator("Shift+Alt+B"));
    ASSERT_TRUE(h.start().ok());
    // One diagnostic line names the accelerator and carries the shell's error. start() still
    // succeeds and the panel is shown.
    EXPECT_EQ(h.diagnostics.str(),
              "Praxilune global shortcuts unavailable: 注册 Shift+Alt+B 失败：Unable to register "
              "hotkey: held by another program: Alt+Shift+B\n");
    EXPECT_TRUE(h.shell.window("main").visible);
    EXPECT_EQ(h.invoke("get_shortcuts"),
              Reply::value({{"toggle", "Shift+Alt+B"}, {"hide", "Shift+Alt+H"}}))
        << "the unregistered pair is the pair in force";

    // A refused hide half leaves the toggle half registered.
    HostHarness half;
    half.shell.takeHotKey(*parseAccelerator("Shift+Alt+H"));
    ASSERT_TRUE(half.start().ok());
    // The toggle key stays registered; only the taken hide key is missing.
    EXPECT_EQ(half.shell.registeredHotKeys(), std::set<HotKey>{*parseAccelerator("Shift+Alt+B")});
}

TEST(StartUp, MenuEntriesAndIconClicks) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    h.shell.chooseMenuEntry("hide-panel");
    EXPECT_FALSE(h.shell.window("main").visible);
    h.shell.chooseMenuEntry("show-panel");
    EXPECT_TRUE(h.shell.window("main").visible);
    // An unknown menu id is ignored.
    h.shell.chooseMenuEntry("no-such-entry");
    EXPECT_TRUE(h.shell.window("main").visible);
    // No quit code exists until the quit entry is chosen.
    EXPECT_FALSE(h.shell.quitCode().has_value());

    // Only a released left click shows the panel; nothing ever hides it.
    using Kind = TrayIconEvent::Kind;
    using Button = TrayIconEvent::Button;
    using State = TrayIconEvent::ButtonState;
    const struct {
        TrayIconEvent event;
        bool shows;
    } clicks[] = {
        {{Kind::Click, Button::Left, State::Up}, true},
        {{Kind::Click, Button::Left, State::Down}, false},
        {{Kind::Click, Button::Right, State::Up}, false},
        {{Kind::DoubleClick, Button::Left, State::Up}, false},
        {{Kind::Enter, Button::Left, State::Up}, false},
    };
    for (const auto& c : clicks) {
        // Each event starts from a hidden panel, so visibility reflects only that event.
        h.shell.chooseMenuEntry("hide-panel");
        h.shell.sendTrayIconEvent(c.event);
        EXPECT_EQ(h.shell.window("main").visible, c.shows);
    }
    // Two clicks in a row leave the panel shown, because a click never toggles it back.
    h.shell.sendTrayIconEvent({Kind::Click, Button::Left, State::Up});
    h.shell.sendTrayIconEvent({Kind::Click, Button::Left, State::Up});
    EXPECT_TRUE(h.shell.window("main").visible) << "clicking a shown panel leaves it shown";

    h.shell.chooseMenuEntry("quit");
    // The quit entry ends the app with exit code 0.
    EXPECT_EQ(h.shell.quitCode(), 0);
}

TEST(StartUp, SettingsWindowOpensFocusedAndOnlyHidesOnClose) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    h.shell.window("settings").minimized = true;
    h.shell.clearCalls();
    // Opening settings unminimises, shows and focuses, in that order.
    h.shell.chooseMenuEntry("open-settings");
    EXPECT_EQ(h.shell.calls(),
              (std::vector<std::string>{"unminimize settings", "show settings", "focus settings"}));
    EXPECT_EQ(h.invoke("open_settings"), Reply::nothing());
    EXPECT_TRUE(h.shell.window("settings").visible);
    EXPECT_TRUE(h.shell.window("settings").focused);
    EXPECT_FALSE(h.shell.window("settings").minimized);

    EXPECT_TRUE(h.shell.requestClose("settings")) << "the close is prevented";
    EXPECT_TRUE(h.shell.hasWindow("settings"));
    EXPECT_FALSE(h.shell.window("settings").visible);
    EXPECT_FALSE(h.shell.requestClose("other")) << "other windows keep the shell's default";

    h.shell.failOn(FakeCall::UnminimizeWindow, "cannot unminimise");
    h.shell.clearCalls();
    // The unminimise failure becomes the command's error, and show and focus are not attempted.
    EXPECT_EQ(h.invoke("open_settings"), Reply::failure("cannot unminimise"));
    EXPECT_EQ(h.shell.calls(), std::vector<std::string>{"unminimize settings"})
        << "later steps are not attempted";

    h.shell.removeWindow("settings");
    // With the settings window removed, the command fails with its own text.
    EXPECT_EQ(h.invoke("open_settings"), Reply::failure("settings window not found"));
    h.shell.chooseMenuEntry("open-settings");  // the menu ignores the error
}

}  // namespace
}  // namespace praxilune

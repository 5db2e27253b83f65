/*
 * Runs the shortcut pair through a HostHarness: at start the host loads shortcuts.json, registers
 * both hot keys with the fake shell, answers get_shortcuts and set_shortcuts, and turns presses
 * into hiding or toggling the main window. A change registers the new pair before storing it. A
 * refused registration leaves the old pair and no file, while a failed store leaves the new pair
 * in force.
 */
#include "praxilune/host/global_shortcuts.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace praxilune {
namespace {

using testing::HostHarness;
using testing::readFile;
using testing::writeFile;

// Dereferences without a check, so only texts that parse may be passed.
HotKey key(const char* accelerator) {
    return *parseAccelerator(accelerator);
}

// Serves both as set_shortcuts arguments and as the get_shortcuts answer.
Json pair(const char* toggle, const char* hide) {
    return {{"toggle", toggle}, {"hide", hide}};
}

TEST(GlobalShortcuts, WithoutAFileTheDefaultsAreInForceAndNothingIsWritten) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    // With no file, Shift+Alt+B toggles and Shift+Alt+H hides.
    EXPECT_EQ(h.invoke("get_shortcuts"), Reply::value(pair("Shift+Alt+B", "Shift+Alt+H")));
    EXPECT_TRUE(std::filesystem::is_directory(h.configDir()));
    EXPECT_FALSE(std::filesystem::exists(h.configDir() / "shortcuts.json"));
}

TEST(GlobalShortcuts, FileIsReadWholeOrNotAtAll) {
    // Only a JSON object holding both keys once, each a string, yields a pair; order, white space
    // and extra keys don't matter. Any other file gives the whole default pair, never half of one.
    const ShortcutSettings defaults;
    const struct {
        std::string file;
        ShortcutSettings expected;
    } cases[] = {
        {R"({"toggle":"Ctrl+1","hide":"Ctrl+2"})", {"Ctrl+1", "Ctrl+2"}},
        {" {\r\n\t\"hide\" : \"Ctrl+2\", \"toggle\":\"Ctrl+1\", \"note\": [1]}\n",
         {"Ctrl+1", "Ctrl+2"}},
        {R"({"toggle":"not a key","hide":"Ctrl+2"})", {"not a key", "Ctrl+2"}},  // not checked
        {R"({"toggle":"Ctrl+1"})", defaults},
        {R"({"toggle":"Ctrl+1","hide":2})", defaults},
        {R"({"toggle":"Ctrl+1","hide":"Ctrl+2","hide":"Ctrl+3"})", defaults},
        {R"({"toggle":"Ctrl+1","hide":"Ctrl+2"} trailing)", defaults},
        {R"(["Ctrl+1","Ctrl+2"])", defaults},
        {"", defaults},
        {"{\"toggle\":\"\xFF\",\"hide\":\"x\"}", defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The third case shows accelerator texts are not parsed while loading, so a bad text
        // survives it.
        EXPECT_EQ(parseShortcutsFile(c.file), c.expected);
    }
    HostHarness h;
    writeFile(h.configDir() / "shortcuts.json", R"({"toggle":"Ctrl+1","hide":"Ctrl+2","x":0})");
    ASSERT_TRUE(h.start().ok());
    EXPECT_EQ(h.invoke("get_shortcuts"), Reply::value(pair("Ctrl+1", "Ctrl+2")));
    EXPECT_EQ(h.shell.registeredHotKeys(), (std::set<HotKey>{key("Ctrl+1"), key("Ctrl+2")}));
    // The extra "x" key remains because loading only reads.
    EXPECT_EQ(readFile(h.configDir() / "shortcuts.json"),
              R"({"toggle":"Ctrl+1","hide":"Ctrl+2","x":0})")
        << "loading never rewrites the file";
}

TEST(GlobalShortcuts, ChangeRegistersStoresAndTakesEffect) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    EXPECT_EQ(h.invoke("set_shortcuts",
                       {{"toggle", "Ctrl+Shift+K"}, {"hide", "Ctrl+Shift+J"}, {"extra", true}}),
              Reply::nothing());
    EXPECT_EQ(h.shell.registeredHotKeys(),
              (std::set<HotKey>{key("Ctrl+Shift+K"), key("Ctrl+Shift+J")}));
    EXPECT_EQ(readFile(h.configDir() / "shortcuts.json"),
              R"({"toggle":"Ctrl+Shift+K","hide":"Ctrl+Shift+J"})");
    EXPECT_EQ(h.invoke("get_shortcuts"), Reply::value(pair("Ctrl+Shift+K", "Ctrl+Shift+J")));

    // pressHotKey returns false for a key the shell no longer holds, so the old hide key was
    // released.
    EXPECT_FALSE(h.shell.pressHotKey(key("Shift+Alt+H"))) << "the old pair is gone";
    EXPECT_TRUE(h.shell.pressHotKey(key("Ctrl+Shift+J")));
    EXPECT_FALSE(h.shell.window("main").visible);
}

// For "same hot key", both texts parse to one HotKey, so registering hide clashes with the toggle;
// the inner text names the canonical Alt+Shift+B.
TEST(GlobalShortcuts, RefusedChangesLeaveEverythingAsItWas) {
    const struct {
        const char* name;
        Json args;
        std::string error;
    } cases[] = {
        {"equal texts", pair("Shift+Alt+B", "Shift+Alt+B"), "两个快捷键不能相同"},
        {"toggle does not parse", pair("Shift+Alt+", "Ctrl+1"), "无法识别快捷键：Shift+Alt+"},
        {"hide does not parse", pair("Ctrl+1", "Hyper+X"), "无法识别快捷键：Hyper+X"},
        {"same hot key, different spelling", pair("shift+alt+b", "Shift+Alt+B"),
         "注册 Shift+Alt+B 失败：HotKey already registered: Alt+Shift+B"},
        {"missing hide",
         {{"toggle", "Ctrl+1"}},
         "missing argument \"hide\" for command \"set_shortcuts\""},
        {"toggle not a string",
         {{"toggle", 1}, {"hide", "Ctrl+1"}},
         "invalid argument \"toggle\" for command \"set_shortcuts\": expected a string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh harness per case keeps one refusal from leaking into the next.
        HostHarness h;
        ASSERT_TRUE(h.start().ok());
        const std::set<HotKey> before = h.shell.registeredHotKeys();
        EXPECT_EQ(h.invoke("set_shortcuts", c.args), Reply::failure(c.error));
        EXPECT_EQ(h.shell.registeredHotKeys(), before);
        EXPECT_EQ(h.invoke("get_shortcuts"), Reply::value(pair("Shift+Alt+B", "Shift+Alt+H")));
        EXPECT_FALSE(std::filesystem::exists(h.configDir() / "shortcuts.json"));
    }
}

TEST(GlobalShortcuts, HideKeyHeldElsewhereRollsBackToThePreviousPair) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    // takeHotKey makes the shell treat Ctrl+2 as held elsewhere; the expected set shows no part of
    // the new pair left registered.
    h.shell.takeHotKey(key("Ctrl+2"));
    EXPECT_EQ(
        h.invoke("set_shortcuts", pair("Ctrl+1", "Ctrl+2")),
        Reply::failure("注册 Ctrl+2 失败：Unable to register hotkey: held by another program: "
                       "Control+2"));
    EXPECT_EQ(h.shell.registeredHotKeys(),
              (std::set<HotKey>{key("Shift+Alt+B"), key("Shift+Alt+H")}));
    EXPECT_EQ(h.invoke("get_shortcuts"), Reply::value(pair("Shift+Alt+B", "Shift+Alt+H")));
    EXPECT_FALSE(std::filesystem::exists(h.configDir() / "shortcuts.json"));
}

TEST(GlobalShortcuts, UnwritableFileIsReportedButTheNewPairStaysInForce) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    // A folder at the file's path fails the store after registration succeeded, so the reply fails
    // yet the new pair stays.
    std::filesystem::create_directories(h.configDir() / "shortcuts.json");
    EXPECT_EQ(h.invoke("set_shortcuts", pair("Ctrl+1", "Ctrl+2")),
              Reply::failure("Is a directory"));
    EXPECT_EQ(h.invoke("get_shortcuts"), Reply::value(pair("Ctrl+1", "Ctrl+2")));
    EXPECT_EQ(h.shell.registeredHotKeys(), (std::set<HotKey>{key("Ctrl+1"), key("Ctrl+2")}));
}

// Hide at 0 ms; toggles at 1000 and 1999 ms are ignored, and at 2000 ms it shows. Ignored toggles
// don't restart the window, or 1999 would push its end to 3999.
TEST(GlobalShortcuts, HideSuppressesTheToggleForTwoSeconds) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    ASSERT_TRUE(h.shell.window("main").visible);

    EXPECT_TRUE(h.shell.pressHotKey(key("Shift+Alt+H")));
    EXPECT_FALSE(h.shell.window("main").visible);
    h.loop.advance(1000);
    h.shell.pressHotKey(key("Shift+Alt+B"));
    EXPECT_FALSE(h.shell.window("main").visible) << "toggle 1 s after hide is ignored";
    h.loop.advance(999);
    h.shell.pressHotKey(key("Shift+Alt+B"));
    EXPECT_FALSE(h.shell.window("main").visible) << "still within 2 s";
    h.loop.advance(1);
    h.shell.pressHotKey(key("Shift+Alt+B"));
    EXPECT_TRUE(h.shell.window("main").visible) << "toggle 2 s after hide shows the panel";
    h.shell.pressHotKey(key("Shift+Alt+B"));
    EXPECT_FALSE(h.shell.window("main").visible) << "and toggles on";
}

// The two seconds are measured on the monotonic clock: setting the date
// back (or forward) right after a hide changes nothing.
TEST(GlobalShortcuts, TheSuppressionLastsTwoSecondsWhateverTheDateDoes) {
    // A one-hour jump either way; only loop time counts toward the two seconds.
    for (const Millis jump : {-3'600'000, 3'600'000}) {
        SCOPED_TRACE(jump);
        HostHarness h;
        ASSERT_TRUE(h.start().ok());
        h.shell.pressHotKey(key("Shift+Alt+H"));
        h.clock.set(h.clock.nowMs() + jump);
        h.shell.pressHotKey(key("Shift+Alt+B"));
        EXPECT_FALSE(h.shell.window("main").visible) << "still within 2 s";
        h.loop.advance(2000);
        h.shell.pressHotKey(key("Shift+Alt+B"));
        EXPECT_TRUE(h.shell.window("main").visible) << "2 s after the hide the toggle works";
    }
}

TEST(GlobalShortcuts, NothingIsSuppressedRightAfterStartAndReleasesDoNothing) {
    HostHarness h;
    ASSERT_TRUE(h.start().ok());
    // Calling onGlobalShortcut directly skips the shell's registered set, so an unregistered
    // Ctrl+Q must be ignored by the host itself.
    h.host->shortcuts().onGlobalShortcut(key("Shift+Alt+B"), HotKeyState::Released);
    EXPECT_TRUE(h.shell.window("main").visible);
    h.host->shortcuts().onGlobalShortcut(key("Shift+Alt+B"), HotKeyState::Pressed);
    EXPECT_FALSE(h.shell.window("main").visible);
    h.host->shortcuts().onGlobalShortcut(key("Ctrl+Q"), HotKeyState::Pressed);
    EXPECT_FALSE(h.shell.window("main").visible) << "other hot keys do nothing";
}

TEST(GlobalShortcuts, HideWinsWhenBothNameTheSameHotKey) {
    HostHarness h;
    // Both texts parse to one HotKey; start still succeeds and only logs the clash.
    writeFile(h.configDir() / "shortcuts.json", R"({"toggle":"Ctrl+1","hide":"ctrl+digit1"})");
    ASSERT_TRUE(h.start().ok());
    EXPECT_NE(h.diagnostics.str().find("HotKey already registered"), std::string::npos);
    h.host->shortcuts().onGlobalShortcut(key("Ctrl+1"), HotKeyState::Pressed);
    EXPECT_FALSE(h.shell.window("main").visible);
    h.host->shortcuts().onGlobalShortcut(key("Ctrl+1"), HotKeyState::Pressed);
    EXPECT_FALSE(h.shell.window("main").visible) << "hide again, never toggle";
}

TEST(GlobalShortcuts, PressesBeforeStartUpOrWithABrokenStateAreDropped) {
    HostHarness h;
    // create() skips start, so the panel is shown by hand and the shortcuts are never loaded.
    h.create();
    ASSERT_TRUE(h.host->panel().convert().ok());
    ASSERT_TRUE(h.host->panel().show().ok());
    h.host->shortcuts().onGlobalShortcut(key("Shift+Alt+H"), HotKeyState::Pressed);
    EXPECT_TRUE(h.shell.window("main").visible);
    EXPECT_EQ(h.invoke("get_shortcuts"), Reply::failure("shortcuts not loaded yet"));

    HostHarness broken;
    ASSERT_TRUE(broken.start().ok());
    testing::poison(*broken.host->shortcuts().activeShortcuts());
    // The shell delivers the press, but the host drops it under the poisoned lock.
    EXPECT_TRUE(broken.shell.pressHotKey(key("Shift+Alt+H")));
    EXPECT_TRUE(broken.shell.window("main").visible);
    EXPECT_EQ(broken.invoke("get_shortcuts"), Reply::failure("shortcuts lock poisoned"));
    EXPECT_EQ(broken.invoke("set_shortcuts", pair("Ctrl+1", "Ctrl+2")),
              Reply::failure("shortcuts lock poisoned"));

    HostHarness suppressionBroken;
    ASSERT_TRUE(suppressionBroken.start().ok());
    testing::poison(suppressionBroken.host->shortcuts().toggleSuppression());
    suppressionBroken.shell.pressHotKey(key("Shift+Alt+B"));
    EXPECT_TRUE(suppressionBroken.shell.window("main").visible);
}

}  // namespace
}  // namespace praxilune

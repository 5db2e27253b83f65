// The desktop app under a virtual X display with a small window manager
// (openbox, four workspaces): its windows, the panel's window state across
// hides, shows and workspace switches, the toggle shortcut, a close through
// the window manager, a host command through the page bridge, a screenshot
// with Chinese text, and a clean exit with no process left behind. Skipped
// where Xvfb is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/review_cards.hpp"
#include "support/desktop_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace praxilune::desktop_test;

class DesktopSmoke : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!onPath("Xvfb") || !onPath("openbox") || !onPath("xdotool") || !onPath("xprop") ||
            !onPath("import")) {
            GTEST_SKIP() << "Xvfb, openbox, xdotool, xprop or ImageMagick not installed";
        }
        dir_ = fs::temp_directory_path() / ("praxilune-smoke-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        for (const char* sub : {"config", "cache", "data"}) {
            fs::create_directories(dir_ / sub);
        }
        // Xvfb picks a free display and writes its number to the pipe.
        const Reported xvfb = spawnReporting(
            {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            dir_ / "xvfb.log");
        xvfb_ = xvfb.pid;
        ASSERT_FALSE(xvfb.line.empty()) << readFile(dir_ / "xvfb.log");
        setenv("DISPLAY", (":" + xvfb.line).c_str(), 1);
        // No session bus unless a test starts its own: never the user's, where
        // a Praxilune of theirs (or of another test) would take the commands.
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        windowManager_ = startWindowManager(dir_ / "openbox.log");
    }

    void TearDown() override {
        unsetenv("XDG_SESSION_TYPE");
        if (windowManager_ > 0) {
            kill(windowManager_, SIGCONT);  // a test may have held it
        }
        stop(app_);
        stop(sessionBus_);
        stop(windowManager_);
        stop(xvfb_);
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    // Windows whose title is exactly `title` (xdotool's search ignores case,
    // and the tray icon's window is called "praxilune").
    std::vector<std::string> windowsTitled(const std::string& title, bool visibleOnly) {
        std::vector<std::string> found;
        std::istringstream ids(windowsNamed(title, visibleOnly));
        for (std::string id; std::getline(ids, id);) {
            std::string name = capture("xdotool getwindowname " + id + " 2>/dev/null");
            if (!name.empty() && name.back() == '\n') {
                name.pop_back();
            }
            if (name == title) {
                found.push_back(id);
            }
        }
        return found;
    }

    // The app's folders in the test's own, the bridge traced, and stand-ins
    // for the system voice and the browser.
    void useTemporaryProfile() {
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        setenv("PRAXILUNE_BRIDGE_TRACE", "1", 1);
        setenv("PRAXILUNE_SPEECH_PROGRAM", "true", 1);
        setenv("PRAXILUNE_URL_OPENER", "true", 1);
    }

    // GTK, WebKit, fontconfig and GLib keep caches for the life of the
    // process that LeakSanitizer would report at exit: those are suppressed,
    // every other leak fails the run (exit code 23).
    static void checkLeaksOutsideSystemLibraries() {
        setenv("ASAN_OPTIONS", "detect_leaks=1:exitcode=23", 1);
        setenv("LSAN_OPTIONS",
               "suppressions=" PRAXILUNE_LEAK_SUPPRESSIONS ":print_suppressions=0:exitcode=23", 1);
    }

    // The panel is hidden as far as the window manager is concerned: not
    // viewable, and withdrawn (openbox erases WM_STATE once it is done with
    // an unmapped window; ICCCM also allows "Withdrawn"). Unmapped is not
    // enough: the manager withdraws a window after the unmap reached it, and
    // as it does it erases the window's _NET_WM_DESKTOP and _NET_WM_STATE,
    // so a show that gets in before that (a busy machine delays the manager)
    // has the sticky and above states it set for the new map wiped, and the
    // panel comes back on one workspace only.
    bool panelWithdrawn() {
        if (!windowsNamed("Praxilune", true).empty()) {
            return false;
        }
        for (const std::string& id : windowsTitled("Praxilune", false)) {
            const std::string state = capture("xprop -id " + id + " WM_STATE 2>/dev/null");
            if (state.find("window state: Normal") != std::string::npos ||
                state.find("window state: Iconic") != std::string::npos) {
                return false;
            }
        }
        return true;
    }

    std::string windowsNamed(const std::string& name, bool visibleOnly) {
        return capture("xdotool search " + std::string(visibleOnly ? "--onlyvisible " : "") +
                       "--name '^" + name + "$' 2>/dev/null");
    }

    // A private session bus for this test (dbus-daemon writes its address to
    // the pipe), made the one the app's processes use.
    void startSessionBus() {
        const Reported bus = spawnReporting(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"},
            dir_ / "dbus.log");
        sessionBus_ = bus.pid;
        ASSERT_FALSE(bus.line.empty()) << readFile(dir_ / "dbus.log");
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.line.c_str(), 1);
    }

    struct Run {
        int exitCode = -1;
        std::string errors;
    };
    // Runs `praxilune ARGUMENTS` to its end (a later start, a command).
    Run runPraxilune(const std::vector<std::string>& arguments) {
        static int count = 0;
        const fs::path errors = dir_ / ("command-" + std::to_string(++count) + ".err");
        std::vector<std::string> argv = {
            (fs::path(std::getenv("PRAXILUNE_BIN_DIR")) / "praxilune").string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const pid_t pid = spawn(argv, errors);
        int status = 0;
        Run run;
        if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
            stop(pid);
            run.errors = "did not end: " + readFile(errors);
            return run;
        }
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.errors = readFile(errors);
        // Its whole process group is gone: nothing of it stays running.
        EXPECT_TRUE(waitFor([&] { return kill(-pid, 0) != 0; }, 20s))
            << "praxilune " << arguments.front() << " left processes behind";
        return run;
    }

    fs::path dir_;
    pid_t sessionBus_ = -1;
    pid_t xvfb_ = -1;
    pid_t windowManager_ = -1;
    pid_t app_ = -1;
};

// The app against the development service with the demo key stored: the
// panel page mounts and draws the lesson the controller sends; a tray (the
// legacy XEmbed one of trayer) shows the icon, whose left click brings the
// hidden panel back and whose menu's "退出 Praxilune" ends the app with 0.
TEST_F(DesktopSmoke, PanelPractisesAgainstTheServiceAndTheTrayMenuQuits) {
    if (!onPath("trayer")) {
        GTEST_SKIP() << "trayer (a system tray) not installed";
    }
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    praxilune::devservice::DevServiceProcess service({});
    const fs::path profile = dir_ / "config" / "org.praxilune.desktop";
    fs::create_directories(profile);
    fs::permissions(profile, fs::perms::owner_all);
    {
        std::ofstream key(profile / "api-key");
        key << "px_ak_rOalekZnC1W0cjJFZC7iuiEgPkC5_IUSc8o4l3sggDO";  // samples/api-keys.txt
    }
    fs::permissions(profile / "api-key", fs::perms::owner_read | fs::perms::owner_write);

    const pid_t tray = spawn({"trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                              "--width", "100", "--height", "32"},
                             dir_ / "trayer.log");
    const fs::path errors = dir_ / "praxilune.err";
    useTemporaryProfile();
    // The icon installed in a data folder of the session: the windows and
    // the tray use it by name.
    const fs::path icons = dir_ / "share" / "icons" / "hicolor" / "48x48" / "apps";
    fs::create_directories(icons);
    fs::copy_file(fs::path(PRAXILUNE_ICON_DIR) / "48x48/apps/org.praxilune.desktop.png",
                  icons / "org.praxilune.desktop.png");
    const char* dataDirs = std::getenv("XDG_DATA_DIRS");
    setenv("XDG_DATA_DIRS",
           ((dir_ / "share").string() + ":" +
            (dataDirs != nullptr && *dataDirs != '\0' ? dataDirs : "/usr/local/share:/usr/share"))
               .c_str(),
           1);
    setenv("PRAXILUNE_AUDIO_SINK", "fakesink", 1);
    // No session bus: the tray protocol of AppIndicator is not there, so the
    // app takes the legacy tray.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    checkLeaksOutsideSystemLibraries();
    setenv("UBSAN_OPTIONS", "print_stacktrace=1", 1);
    app_ =
        spawn({(fs::path(binDir) / "praxilune").string(), "--api-base", service.baseUrl()}, errors);

    // The page mounted the panel, and frames of the first lesson reached it.
    ASSERT_TRUE(waitFor([&] {
        return readFile(errors).find("bridge: panel_mount ok null") != std::string::npos;
    })) << readFile(errors);
    ASSERT_TRUE(waitFor([&] {
        const std::string text = readFile(errors);
        const std::size_t frame = text.find("event: panel-frame to main {");
        return frame != std::string::npos &&
               text.find("\"status\":\"stageIntro\"", frame) != std::string::npos &&
               text.find("\"sublevel\":\"1-1\"", frame) != std::string::npos;
    })) << readFile(errors);
    ASSERT_FALSE(windowsTitled("Praxilune", true).empty());
    EXPECT_NE(readFile(errors).find("icon: org.praxilune.desktop\n"), std::string::npos)
        << readFile(errors);

    // The tray icon is docked; hide the panel, and a left click on the icon
    // shows it again.
    std::vector<std::string> icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = windowsTitled("praxilune", true)).empty(); }, 30s))
        << readFile(errors);
    std::system("xdotool key shift+alt+b");
    ASSERT_TRUE(waitFor([&] { return windowsTitled("Praxilune", true).empty(); }, 20s));
    std::system(("xdotool mousemove --window " + icon.front() + " 8 8 click 1").c_str());
    EXPECT_TRUE(waitFor([&] { return !windowsTitled("Praxilune", true).empty(); }, 20s))
        << readFile(errors);

    // A right click opens the menu; its last entry, "退出 Praxilune", quits.
    std::system(("xdotool mousemove --window " + icon.front() + " 8 8 click 3").c_str());
    ASSERT_TRUE(
        waitFor([&] { return readFile(errors).find("tray: menu") != std::string::npos; }, 20s));
    std::system("xdotool key Up Return");
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return waitpid(app_, &status, WNOHANG) == app_; }, 30s))
        << readFile(errors);
    const pid_t group = app_;
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errors);
    EXPECT_TRUE(waitFor([&] { return kill(-group, 0) != 0; }, 20s)) << "processes left behind";
    EXPECT_EQ(readFile(errors).find("runtime error"), std::string::npos) << readFile(errors);
    stop(tray);
}

TEST_F(DesktopSmoke, RunsTogglesAnswersThroughTheBridgeAndQuitsCleanly) {
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const fs::path errors = dir_ / "praxilune.err";
    useTemporaryProfile();
    checkLeaksOutsideSystemLibraries();
    setenv("UBSAN_OPTIONS", "print_stacktrace=1", 1);
    app_ = spawn({(fs::path(binDir) / "praxilune").string()}, errors);

    ASSERT_TRUE(waitFor([&] { return !windowsNamed("Praxilune", true).empty(); }))
        << readFile(errors);
    ASSERT_TRUE(waitFor([&] { return !windowsNamed("Praxilune 设置", false).empty(); }))
        << readFile(errors);

    std::string panel = windowsNamed("Praxilune", true);
    panel = panel.substr(0, panel.find('\n'));
    const std::string state = capture("xprop -id " + panel + " _NET_WM_STATE _NET_WM_DESKTOP");
    EXPECT_NE(state.find("_NET_WM_STATE_ABOVE"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
    // Sticky: on every desktop.
    EXPECT_TRUE(state.find("_NET_WM_STATE_STICKY") != std::string::npos ||
                state.find("4294967295") != std::string::npos)
        << state;

    // Both windows carry the class the menu entry's StartupWMClass names,
    // so a desktop matches them to the entry and its icon.
    const std::string entry = readFile(PRAXILUNE_DESKTOP_ENTRY);
    const std::size_t key = entry.find("\nStartupWMClass=");
    ASSERT_NE(key, std::string::npos);
    const std::size_t value = key + std::string("\nStartupWMClass=").size();
    const std::string wmClass = entry.substr(value, entry.find('\n', value) - value);
    std::string settingsWindow = windowsNamed("Praxilune 设置", false);
    settingsWindow = settingsWindow.substr(0, settingsWindow.find('\n'));
    for (const std::string& window : {panel, settingsWindow}) {
        SCOPED_TRACE(window);
        EXPECT_EQ(capture("xprop -id " + window + " WM_CLASS"),
                  "WM_CLASS(STRING) = \"praxilune\", \"" + wmClass + "\"\n");
    }
    // Without an installed icon (none in the system's theme here) the
    // drawn one is used.
    bool systemHasIcon = false;
    for (const char* base : {"/usr/share/icons/hicolor", "/usr/local/share/icons/hicolor"}) {
        systemHasIcon = systemHasIcon ||
                        fs::exists(fs::path(base) / "scalable/apps/org.praxilune.desktop.svg") ||
                        fs::exists(fs::path(base) / "48x48/apps/org.praxilune.desktop.png");
    }
    if (!systemHasIcon) {
        EXPECT_NE(readFile(errors).find("icon: drawn\n"), std::string::npos) << readFile(errors);
    }

    // The panel's page mounts its controller through the bridge; the
    // settings page is loaded only once its window is shown.
    ASSERT_TRUE(waitFor([&] {
        return readFile(errors).find("bridge: panel_mount ok null") != std::string::npos;
    })) << readFile(errors);
    EXPECT_EQ(readFile(errors).find("bridge: settings_mount"), std::string::npos)
        << readFile(errors);

    const fs::path shot = dir_ / "screen.png";
    ASSERT_EQ(std::system(("import -window root " + shot.string()).c_str()), 0);
    const std::string spread =
        capture("convert " + shot.string() + " -format '%[fx:standard_deviation]' info:");
    EXPECT_GT(std::atof(spread.c_str()), 0.01) << "the screen is blank";

    // The toggle shortcut hides the panel, and again shows it.
    std::system("xdotool key shift+alt+b");
    EXPECT_TRUE(waitFor([&] { return panelWithdrawn(); }, 20s));
    std::system("xdotool key shift+alt+b");
    EXPECT_TRUE(waitFor([&] { return !windowsNamed("Praxilune", true).empty(); }, 20s));

    // Shown again, it is still on every workspace (the window manager puts a
    // window it withdrew back on the current one unless told again): on the
    // next workspace it is there, and the toggle hides it.
    const auto desktopOfPanel = [&] { return capture("xprop -id " + panel + " _NET_WM_DESKTOP"); };
    EXPECT_TRUE(
        waitFor([&] { return desktopOfPanel().find("4294967295") != std::string::npos; }, 20s))
        << desktopOfPanel();
    std::system("xdotool set_num_desktops 4");
    ASSERT_TRUE(waitFor([&] { return capture("xdotool get_num_desktops") == "4\n"; }, 20s))
        << "openbox " << (kill(windowManager_, 0) == 0 ? "runs" : "has exited") << ": "
        << readFile(dir_ / "openbox.log");
    std::system("xdotool set_desktop 1");
    ASSERT_TRUE(waitFor([&] { return capture("xdotool get_desktop") == "1\n"; }, 20s));
    EXPECT_TRUE(waitFor([&] { return !windowsNamed("Praxilune", true).empty(); }, 20s))
        << "the panel left the other workspaces: " << desktopOfPanel();
    std::system("xdotool key shift+alt+b");
    EXPECT_TRUE(waitFor([&] { return panelWithdrawn(); }, 20s));
    std::system("xdotool key shift+alt+b");
    EXPECT_TRUE(waitFor([&] { return !windowsNamed("Praxilune", true).empty(); }, 20s));
    std::system("xdotool set_desktop 0");
    ASSERT_TRUE(waitFor([&] { return capture("xdotool get_desktop") == "0\n"; }, 20s));
    EXPECT_TRUE(waitFor([&] { return !windowsNamed("Praxilune", true).empty(); }, 20s));

    // Dragging the bar by a spot that is neither a field nor a button moves
    // the panel, and the new place is reported back as a move.
    const std::vector<std::string> shown = windowsTitled("Praxilune", true);
    ASSERT_FALSE(shown.empty());
    panel = shown.front();
    const auto origin = [&] {
        std::istringstream shell(capture("xdotool getwindowgeometry --shell " + panel));
        int x = -1;
        int y = -1;
        for (std::string line; std::getline(shell, line);) {
            if (line.starts_with("X="))
                x = std::atoi(line.c_str() + 2);
            if (line.starts_with("Y="))
                y = std::atoi(line.c_str() + 2);
        }
        return std::pair{x, y};
    };
    const auto before = origin();
    std::system(("xdotool mousemove --window " + panel + " 6 6 mousedown 1").c_str());
    ASSERT_TRUE(waitFor(
        [&] { return readFile(errors).find("bridge: drag main") != std::string::npos; }, 20s))
        << readFile(errors);
    for (int step = 1; step <= 5; ++step) {
        std::system("xdotool mousemove_relative -- 30 20 sleep 0.05");
    }
    std::system("xdotool mouseup 1");
    EXPECT_TRUE(waitFor(
        [&] {
            const auto after = origin();
            return after.first > before.first + 100 && after.second > before.second + 60;
        },
        20s))
        << before.first << "," << before.second;

    // Closing the panel through the window manager (Alt+F4) hides it the
    // way the hide shortcut does: the page hears "panel-hidden" first.
    const auto hiddenEvents = [&] {
        const std::string text = readFile(errors);
        std::size_t count = 0;
        for (std::size_t at = text.find("event: panel-hidden to main"); at != std::string::npos;
             at = text.find("event: panel-hidden to main", at + 1)) {
            ++count;
        }
        return count;
    };
    const std::size_t hiddenBefore = hiddenEvents();
    std::system(("xdotool windowactivate --sync " + panel + " key alt+F4").c_str());
    EXPECT_TRUE(waitFor([&] { return panelWithdrawn(); }, 20s));
    EXPECT_TRUE(waitFor([&] { return hiddenEvents() == hiddenBefore + 1; }, 20s))
        << readFile(errors);
    std::system("xdotool key shift+alt+b");
    EXPECT_TRUE(waitFor([&] { return !windowsNamed("Praxilune", true).empty(); }, 20s))
        << "the closed panel comes back";

    // Quit: the whole process group (web processes included) ends.
    ASSERT_EQ(kill(app_, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(app_, &status, 0), app_);
    const pid_t group = app_;
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errors);
    EXPECT_TRUE(waitFor([&] { return kill(-group, 0) != 0; }, 20s)) << "processes left behind";
    EXPECT_EQ(readFile(errors).find("runtime error"), std::string::npos) << readFile(errors);
}

// A review run in the real bar, by typing: a card due now is offered on the
// stage intro, key 5 asks it from its Chinese, the typed English is graded,
// Enter ends the run. Screenshots of the prompt and the result are kept in
// the temporary folder's praxilune-desktop-tests to look at.
TEST_F(DesktopSmoke, AReviewRunInTheBarByTyping) {
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    praxilune::devservice::DevServiceProcess service({});
    const std::string key =
        "px_ak_rOalekZnC1W0cjJFZC7iuiEgPkC5_IUSc8o4l3sggDO";  // samples/api-keys.txt
    const fs::path profile = dir_ / "config" / "org.praxilune.desktop";
    fs::create_directories(profile);
    fs::permissions(profile, fs::perms::owner_all);
    {
        std::ofstream(profile / "api-key") << key;
        fs::permissions(profile / "api-key", fs::perms::owner_read | fs::perms::owner_write);
        praxilune::Database db(profile / "praxilune.db");
        const praxilune::Millis now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count();
        praxilune::ReviewSentence sentence{"beginner", "1-1", "beginner-1-1-4", "See you tomorrow!",
                                           "",         "",    "明天见！"};
        ASSERT_TRUE(
            praxilune::ReviewCards(db).add(praxilune::profileIdOfKey(key), sentence, now - 60'000));
    }
    const fs::path shots = fs::temp_directory_path() / "praxilune-desktop-tests";
    fs::create_directories(shots);
    const fs::path errors = dir_ / "praxilune.err";
    useTemporaryProfile();
    setenv("PRAXILUNE_AUDIO_SINK", "fakesink", 1);
    checkLeaksOutsideSystemLibraries();
    setenv("UBSAN_OPTIONS", "print_stacktrace=1", 1);
    app_ =
        spawn({(fs::path(binDir) / "praxilune").string(), "--api-base", service.baseUrl()}, errors);
    const auto logged = [&](const std::string& text) {
        return waitFor([&] { return readFile(errors).find(text) != std::string::npos; });
    };
    ASSERT_TRUE(logged(R"("label":"复习 1")")) << readFile(errors);
    std::string panel = windowsNamed("Praxilune", true);
    panel = panel.substr(0, panel.find('\n'));
    ASSERT_FALSE(panel.empty());

    std::system(("xdotool windowactivate --sync " + panel + " key 5").c_str());
    ASSERT_TRUE(logged(R"("phase":"answering")")) << readFile(errors);
    EXPECT_NE(readFile(errors).find(R"("prompt":"明天见！")"), std::string::npos);
    // The field takes the focus when the frame is drawn: a first letter is
    // typed until the answer shows it, then the rest.
    bool focused = false;
    for (int attempt = 0; attempt < 20 && !focused; ++attempt) {
        std::system(("xdotool windowactivate --sync " + panel + " type S").c_str());
        focused = waitFor(
            [&] { return readFile(errors).find(R"("input":"S")") != std::string::npos; }, 1s);
    }
    ASSERT_TRUE(focused) << readFile(errors);
    ASSERT_EQ(
        std::system(("import -window root " + (shots / "review-prompt.png").string()).c_str()), 0);
    std::system(
        ("xdotool windowactivate --sync " + panel + " type --delay 40 'ee you tomorrow!'").c_str());
    ASSERT_TRUE(logged(R"("phase":"result")")) << readFile(errors);
    EXPECT_NE(readFile(errors).find(R"("grade":"good")"), std::string::npos) << readFile(errors);
    ASSERT_EQ(
        std::system(("import -window root " + (shots / "review-result.png").string()).c_str()), 0);
    std::system(("xdotool windowactivate --sync " + panel + " key Return").c_str());
    ASSERT_TRUE(logged("复习完成：1 句，0 句需再练")) << readFile(errors);

    ASSERT_EQ(kill(app_, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(app_, &status, 0), app_);
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errors);
    EXPECT_EQ(readFile(errors).find("runtime error"), std::string::npos) << readFile(errors);
    // Written: the card left the new state with its one review.
    praxilune::Database db(profile / "praxilune.db");
    const auto card = praxilune::ReviewCards(db).find(praxilune::profileIdOfKey(key), "beginner",
                                                      "beginner-1-1-4");
    ASSERT_TRUE(card);
    EXPECT_EQ(card->memory.reps, 1);
    EXPECT_EQ(card->memory.state, praxilune::review::CardState::Learning);
}

// A window manager that lags (a busy machine) withdraws the hidden panel only
// after the app has shown it again, and as it withdraws it erases the
// sticky and above states the app set for the new map: the panel must put
// them back once it is mapped, or it stays on one workspace, under other
// windows. The manager is held (SIGSTOP) across the hide and the show to
// make that order certain.
TEST_F(DesktopSmoke, AShowThatOvertakesTheWindowManagersWithdrawalKeepsThePanelOnTopEverywhere) {
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const fs::path errors = dir_ / "praxilune.err";
    useTemporaryProfile();
    checkLeaksOutsideSystemLibraries();
    setenv("UBSAN_OPTIONS", "print_stacktrace=1", 1);
    app_ = spawn({(fs::path(binDir) / "praxilune").string()}, errors);
    ASSERT_TRUE(waitFor([&] { return windowsTitled("Praxilune", true).size() == 1; }))
        << readFile(errors);
    const std::string panel = windowsTitled("Praxilune", true).front();
    const auto states = [&] {
        return capture("xprop -id " + panel + " _NET_WM_DESKTOP _NET_WM_STATE 2>/dev/null");
    };
    const auto onTopEverywhere = [&] {
        const std::string now = states();
        return now.find("_NET_WM_DESKTOP(CARDINAL) = 4294967295") != std::string::npos &&
               now.find("_NET_WM_STATE_ABOVE") != std::string::npos;
    };
    ASSERT_TRUE(waitFor(onTopEverywhere, 20s)) << states();
    // Started: the shortcuts are registered by the time the page mounts.
    ASSERT_TRUE(waitFor([&] {
        return readFile(errors).find("bridge: panel_mount ok null") != std::string::npos;
    })) << readFile(errors);

    ASSERT_EQ(kill(windowManager_, SIGSTOP), 0);
    std::system("xdotool key shift+alt+b");
    ASSERT_TRUE(waitFor([&] { return windowsTitled("Praxilune", true).empty(); }, 20s));
    // What the manager will erase when it catches up; the app writes it
    // again as it shows the window, which tells the show has happened.
    std::system(("xprop -id " + panel + " -remove _NET_WM_STATE").c_str());
    ASSERT_TRUE(
        waitFor([&] { return states().find("_NET_WM_STATE(ATOM)") == std::string::npos; }, 20s));
    std::system("xdotool key shift+alt+b");
    const bool shown =
        waitFor([&] { return states().find("_NET_WM_STATE(ATOM)") != std::string::npos; }, 20s);
    ASSERT_EQ(kill(windowManager_, SIGCONT), 0);
    ASSERT_TRUE(shown) << states();

    EXPECT_TRUE(waitFor([&] { return !windowsTitled("Praxilune", true).empty(); }, 20s));
    EXPECT_TRUE(waitFor(onTopEverywhere, 20s)) << states();
}

// One app per session: started hidden for login, a later plain start only
// shows its panel, the commands act on it, --quit ends it and then has
// nothing to act on.
TEST_F(DesktopSmoke, ALaterStartAndTheCommandsActOnTheRunningApp) {
    if (!onPath("dbus-daemon")) {
        GTEST_SKIP() << "dbus-daemon not installed";
    }
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    startSessionBus();
    const fs::path errors = dir_ / "praxilune.err";
    useTemporaryProfile();
    checkLeaksOutsideSystemLibraries();
    setenv("UBSAN_OPTIONS", "print_stacktrace=1", 1);
    app_ = spawn({(fs::path(binDir) / "praxilune").string(), "--hidden"}, errors);

    // Started hidden: both windows exist, neither is shown.
    ASSERT_TRUE(waitFor([&] { return !windowsTitled("Praxilune 设置", false).empty(); }))
        << readFile(errors);
    ASSERT_TRUE(waitFor([&] { return !windowsTitled("Praxilune", false).empty(); }))
        << readFile(errors);
    ASSERT_TRUE(waitFor([&] {
        return readFile(errors).find("bridge: panel_mount ok") != std::string::npos;
    })) << readFile(errors);
    EXPECT_TRUE(windowsTitled("Praxilune", true).empty()) << "--hidden showed the panel";

    // A second plain start shows the first one's panel, and ends with 0
    // without a window of its own.
    Run second = runPraxilune({"--api-base", "http://127.0.0.1:9"});
    EXPECT_EQ(second.exitCode, 0) << second.errors;
    EXPECT_TRUE(waitFor([&] { return windowsTitled("Praxilune", true).size() == 1; }, 20s));
    EXPECT_EQ(windowsTitled("Praxilune", false).size(), 1u) << "a second panel appeared";
    EXPECT_EQ(waitpid(app_, nullptr, WNOHANG), 0) << "the first app ended";

    struct Step {
        const char* option;
        std::function<bool()> done;
    };
    const auto panelShown = [&] { return !windowsTitled("Praxilune", true).empty(); };
    const auto settingsShown = [&] { return !windowsTitled("Praxilune 设置", true).empty(); };
    const Step steps[] = {
        {"--toggle", [&] { return !panelShown(); }},     {"--toggle", [&] { return panelShown(); }},
        {"--hide", [&] { return !panelShown(); }},       {"--show", [&] { return panelShown(); }},
        {"--settings", [&] { return settingsShown(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.option);
        Run run = runPraxilune({step.option});
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        EXPECT_TRUE(waitFor(step.done, 20s)) << readFile(errors);
    }
    EXPECT_EQ(windowsTitled("Praxilune", false).size(), 1u);
    EXPECT_EQ(windowsTitled("Praxilune 设置", false).size(), 1u);
    EXPECT_EQ(readFile(errors).find("remote commands unavailable"), std::string::npos)
        << readFile(errors);

    // --quit ends the app with 0 and leaves no process of it behind.
    Run quit = runPraxilune({"--quit"});
    EXPECT_EQ(quit.exitCode, 0) << quit.errors;
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return waitpid(app_, &status, WNOHANG) == app_; }, 30s))
        << readFile(errors);
    const pid_t group = app_;
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errors);
    EXPECT_TRUE(waitFor([&] { return kill(-group, 0) != 0; }, 20s)) << "processes left behind";
    EXPECT_EQ(readFile(errors).find("runtime error"), std::string::npos) << readFile(errors);

    // With none running, --quit and --hide start nothing and say so.
    for (const char* option : {"--quit", "--hide"}) {
        SCOPED_TRACE(option);
        Run again = runPraxilune({option});
        EXPECT_EQ(again.exitCode, 1);
        EXPECT_EQ(again.errors, "Praxilune is not running\n");
        EXPECT_TRUE(windowsTitled("Praxilune", false).empty());
    }
}

// A Wayland session whose portal offers no global shortcuts: the key grabs
// stay in force, and the settings window (opened by --settings) says so and
// how to bind the two commands in the desktop's keyboard settings.
TEST_F(DesktopSmoke, OnAWaylandSessionWithoutThePortalTheSettingsWindowShowsTheFallback) {
    if (!onPath("dbus-daemon")) {
        GTEST_SKIP() << "dbus-daemon not installed";
    }
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    startSessionBus();
    setenv("XDG_SESSION_TYPE", "wayland", 1);
    const fs::path errors = dir_ / "praxilune.err";
    useTemporaryProfile();
    app_ = spawn({(fs::path(binDir) / "praxilune").string(), "--settings"}, errors);
    ASSERT_TRUE(waitFor([&] { return !windowsTitled("Praxilune 设置", true).empty(); }))
        << readFile(errors);
    // The page asked which mechanism is in force, and heard the fall-back
    // (straight away, or first "pending" and then the event).
    ASSERT_TRUE(waitFor([&] {
        const std::string text = readFile(errors);
        return text.find("\"mechanism\":\"keyGrabsFallback\"") != std::string::npos &&
               text.find("bridge: get_shortcut_mechanism ok") != std::string::npos;
    })) << readFile(errors);

    // The preferences tab holds the shortcut section; the page is drawn once
    // the controller's first state has reached it.
    ASSERT_TRUE(waitFor([&] {
        return readFile(errors).find("event: settings-state to settings") != std::string::npos;
    })) << readFile(errors);
    const std::string settings = windowsTitled("Praxilune 设置", true).front();
    const fs::path shot = dir_ / "settings.png";
    const auto drawn = [&] {
        std::system(("import -window " + settings + " " + shot.string() + " 2>/dev/null").c_str());
        const std::string spread =
            capture("convert " + shot.string() + " -format '%[fx:standard_deviation]' info:");
        return std::atof(spread.c_str()) > 0.01;
    };
    ASSERT_TRUE(waitFor(drawn)) << "the settings window stays blank";
    std::system(("xdotool windowactivate --sync " + settings + " mousemove --window " + settings +
                 " 88 83 click 1")
                    .c_str());  // the "偏好" tab
    const std::string coursesTab = readFile(shot);
    ASSERT_TRUE(waitFor([&] { return drawn() && readFile(shot) != coursesTab; }, 20s))
        << "the preferences tab did not open";
    // Scrolled down to the shortcut section.
    const std::string top = readFile(shot);
    std::system(
        ("xdotool mousemove --window " + settings + " 210 300 click --repeat 10 5").c_str());
    ASSERT_TRUE(waitFor([&] { return drawn() && readFile(shot) != top; }, 20s));
    // PRAXILUNE_KEEP_SCREENSHOT=FILE keeps the picture for a look.
    if (const char* keep = std::getenv("PRAXILUNE_KEEP_SCREENSHOT")) {
        fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
    }

    // The key grabs are in force: the toggle key hides the panel.
    ASSERT_TRUE(waitFor([&] { return !windowsTitled("Praxilune", true).empty(); }));
    std::system("xdotool key shift+alt+b");
    EXPECT_TRUE(waitFor([&] { return windowsTitled("Praxilune", true).empty(); }, 20s));
    Run quit = runPraxilune({"--quit"});
    EXPECT_EQ(quit.exitCode, 0) << quit.errors;
}

// The settings page is loaded when its window is first shown and then kept:
// closed and opened again, it does not mount a second time and shows the tab
// it was left on.
TEST_F(DesktopSmoke, TheSettingsWindowComesBackOnTheTabItWasLeftOn) {
    if (!onPath("dbus-daemon")) {
        GTEST_SKIP() << "dbus-daemon not installed";
    }
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    startSessionBus();
    const fs::path errors = dir_ / "praxilune.err";
    useTemporaryProfile();
    app_ = spawn({(fs::path(binDir) / "praxilune").string(), "--settings"}, errors);
    const auto count = [&](const std::string& text) {
        const std::string log = readFile(errors);
        std::size_t n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos;
             at = log.find(text, at + 1)) {
            ++n;
        }
        return n;
    };
    ASSERT_TRUE(waitFor([&] { return count("bridge: settings_mount ok") == 1; }))
        << readFile(errors);
    std::string settings;
    ASSERT_TRUE(waitFor([&] {
        const std::vector<std::string> shown = windowsTitled("Praxilune 设置", true);
        settings = shown.empty() ? "" : shown.front();
        return !settings.empty();
    }));
    const auto take = [&](const std::string& name) {
        const fs::path shot = dir_ / (name + ".png");
        std::system(("import -window " + settings + " " + shot.string() + " 2>/dev/null").c_str());
        return shot;
    };
    // How many pixels two pictures differ in (ImageMagick's count).
    const auto differ = [&](const fs::path& a, const fs::path& b) {
        return std::atol(
            capture("compare -metric AE " + a.string() + " " + b.string() + " null: 2>&1").c_str());
    };
    // The controller's state drawn, then the "偏好" tab chosen.
    ASSERT_TRUE(waitFor([&] { return count("event: settings-state to settings") > 0; }));
    const auto drawn = [&](const fs::path& shot) {
        const std::string spread =
            capture("convert " + shot.string() + " -format '%[fx:standard_deviation]' info:");
        return std::atof(spread.c_str()) > 0.01;
    };
    ASSERT_TRUE(waitFor([&] { return drawn(take("courses")); })) << "the window stays blank";
    std::this_thread::sleep_for(1s);
    const fs::path courses = take("courses");
    std::system(("xdotool windowactivate --sync " + settings + " mousemove --window " + settings +
                 " 88 83 click 1 mousemove --window " + settings + " 400 20")
                    .c_str());
    ASSERT_TRUE(waitFor([&] { return differ(take("preferences"), courses) > 5000; }, 20s))
        << "the tab did not open";
    std::this_thread::sleep_for(1s);
    const fs::path preferences = take("preferences");

    // Closed through the window manager: hidden.
    std::system(("xdotool windowactivate --sync " + settings + " key alt+F4").c_str());
    ASSERT_TRUE(waitFor([&] { return windowsTitled("Praxilune 设置", true).empty(); }, 20s));
    // Opened again: the same page, on the same tab: its picture is far
    // nearer the one left than the first tab's (they may differ in a scroll
    // bar shown for a moment or a focus ring).
    Run again = runPraxilune({"--settings"});
    EXPECT_EQ(again.exitCode, 0) << again.errors;
    ASSERT_TRUE(waitFor([&] { return !windowsTitled("Praxilune 设置", true).empty(); }));
    std::system(("xdotool mousemove --window " + settings + " 400 20").c_str());
    EXPECT_TRUE(waitFor(
        [&] {
            const fs::path again = take("again");
            return differ(again, preferences) * 3 < differ(again, courses);
        },
        20s))
        << "the settings window did not come back as it was left: "
        << differ(dir_ / "again.png", preferences) << " pixels differ from it, "
        << differ(dir_ / "again.png", courses) << " from the first tab";
    EXPECT_EQ(count("bridge: settings_mount ok"), 1u) << "the page was loaded again";
    if (const char* keep = std::getenv("PRAXILUNE_KEEP_SCREENSHOT")) {
        fs::copy_file(dir_ / "again.png", keep, fs::copy_options::overwrite_existing);
    }
    Run quit = runPraxilune({"--quit"});
    EXPECT_EQ(quit.exitCode, 0) << quit.errors;
}

// Without a session bus the app runs as before and says once that it takes
// no commands; --quit then has nothing to reach.
TEST_F(DesktopSmoke, WithoutASessionBusItRunsAloneAndSaysSoOnce) {
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const fs::path errors = dir_ / "praxilune.err";
    useTemporaryProfile();
    app_ = spawn({(fs::path(binDir) / "praxilune").string()}, errors);
    ASSERT_TRUE(waitFor([&] { return !windowsTitled("Praxilune", true).empty(); }))
        << readFile(errors);
    const std::string text = readFile(errors);
    const std::string line = "Praxilune remote commands unavailable: no session bus";
    EXPECT_NE(text.find(line), std::string::npos) << text;
    EXPECT_EQ(text.find(line), text.rfind(line)) << text;
    Run quit = runPraxilune({"--quit"});
    EXPECT_EQ(quit.exitCode, 1);
    EXPECT_NE(quit.errors.find("Praxilune remote commands unavailable: "), std::string::npos)
        << quit.errors;
    EXPECT_EQ(waitpid(app_, nullptr, WNOHANG), 0) << "the app ended";
}

}  // namespace

namespace {

TEST(DesktopStart, WithoutADisplayItFailsWithTheReason) {
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    const fs::path errors =
        fs::temp_directory_path() / ("praxilune-nodisplay-" + std::to_string(getpid()));
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY " +
                                (fs::path(binDir) / "praxilune").string() + " 2>" + errors.string();
    const int status = std::system(command.c_str());
    const std::string text = readFile(errors);
    fs::remove(errors);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << text;
    EXPECT_NE(text.find("failed to run Praxilune: cannot open display: DISPLAY is not set"),
              std::string::npos)
        << text;
}

}  // namespace

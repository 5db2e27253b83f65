// The bar across hides and shows, as a learner who keeps it all day meets
// them, in the real app under a virtual X display with openbox (which places
// every window it maps anew) against the development service: the bar keeps
// the learner's place and never saves the window manager's, the first key
// typed after a show reaches the answer, a height asked for as the bar hid
// is the height it comes back with, and the settings window reopened on its
// 统计 tab shows the sentences practised meanwhile. Skipped where Xvfb,
// openbox, xdotool or dbus-daemon are not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "praxilune/devservice/dev_service_process.hpp"
#include "support/desktop_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace praxilune::desktop_test;

constexpr const char* kDemoKey = "px_ak_rOalekZnC1W0cjJFZC7iuiEgPkC5_IUSc8o4l3sggDO";

struct Geometry {
    int x = -1;
    int y = -1;
    int width = -1;
    int height = -1;
};

class DesktopBar : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!onPath("Xvfb") || !onPath("openbox") || !onPath("xdotool") || !onPath("xprop") ||
            !onPath("dbus-daemon")) {
            GTEST_SKIP() << "Xvfb, openbox, xdotool, xprop or dbus-daemon not installed";
        }
        dir_ = fs::temp_directory_path() / ("praxilune-bar-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        for (const char* sub : {"config", "cache", "data"}) {
            fs::create_directories(dir_ / sub);
        }
        // Keys repeat only after 10 s: on a loaded machine a key xdotool
        // holds a little long would otherwise be typed twice.
        const Reported xvfb =
            spawnReporting({"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24",
                            "-nolisten", "tcp", "-ardelay", "10000"},
                           dir_ / "xvfb.log");
        xvfb_ = xvfb.pid;
        ASSERT_FALSE(xvfb.line.empty()) << readFile(dir_ / "xvfb.log");
        setenv("DISPLAY", (":" + xvfb.line).c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        windowManager_ = startWindowManager(dir_ / "openbox.log");
        // A session bus of the test's own, for --show, --hide and
        // --settings.
        const Reported bus = spawnReporting(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"},
            dir_ / "dbus.log");
        sessionBus_ = bus.pid;
        ASSERT_FALSE(bus.line.empty()) << readFile(dir_ / "dbus.log");
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.line.c_str(), 1);

        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        setenv("PRAXILUNE_BRIDGE_TRACE", "1", 1);
        setenv("PRAXILUNE_SPEECH_PROGRAM", "true", 1);
        setenv("PRAXILUNE_URL_OPENER", "true", 1);
        setenv("PRAXILUNE_AUDIO_SINK", "fakesink", 1);
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        profile_ = dir_ / "config" / "org.praxilune.desktop";
        fs::create_directories(profile_);
        fs::permissions(profile_, fs::perms::owner_all);
        std::ofstream(profile_ / "api-key") << kDemoKey;
        fs::permissions(profile_ / "api-key", fs::perms::owner_read | fs::perms::owner_write);
    }

    void TearDown() override {
        if (windowManager_ > 0) {
            kill(windowManager_, SIGCONT);
        }
        stop(app_);
        stop(sessionBus_);
        stop(windowManager_);
        stop(xvfb_);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // PRAXILUNE_KEEP_LOG=FILE keeps the app's standard error of a failed
        // test.
        if (const char* keep = std::getenv("PRAXILUNE_KEEP_LOG"); keep && HasFailure()) {
            std::error_code ignored;
            fs::copy_file(errors_, keep, fs::copy_options::overwrite_existing, ignored);
        }
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    // Starts the app against the service and waits for the first lesson's
    // stage intro in a shown bar.
    void startApp(const praxilune::devservice::DevServiceProcess& service) {
        const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
        ASSERT_NE(binDir, nullptr);
        errors_ = dir_ / "praxilune.err";
        app_ = spawn({(fs::path(binDir) / "praxilune").string(), "--api-base", service.baseUrl()},
                     errors_);
        ASSERT_TRUE(logged(R"("status":"stageIntro")")) << log();
        ASSERT_TRUE(waitFor([&] { return !panel().empty(); })) << log();
    }

    std::string log() const { return readFile(errors_); }

    bool logged(const std::string& text, std::chrono::seconds limit = 60s) const {
        return waitFor([&] { return log().find(text) != std::string::npos; }, limit);
    }

    std::size_t count(const std::string& text) const {
        const std::string all = log();
        std::size_t n = 0;
        for (std::size_t at = all.find(text); at != std::string::npos;
             at = all.find(text, at + 1)) {
            ++n;
        }
        return n;
    }

    // The shown window titled exactly `title`, or "".
    static std::string shownWindow(const std::string& title) {
        std::istringstream ids(
            capture("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
        for (std::string id; std::getline(ids, id);) {
            std::string name = capture("xdotool getwindowname " + id + " 2>/dev/null");
            if (!name.empty() && name.back() == '\n') {
                name.pop_back();
            }
            if (name == title) {
                return id;
            }
        }
        return "";
    }
    static std::string panel() { return shownWindow("Praxilune"); }

    static Geometry geometryOf(const std::string& window) {
        Geometry g;
        std::istringstream shell(capture("xdotool getwindowgeometry --shell " + window));
        for (std::string line; std::getline(shell, line);) {
            const int value = std::atoi(line.c_str() + line.find('=') + 1);
            if (line.starts_with("X="))
                g.x = value;
            else if (line.starts_with("Y="))
                g.y = value;
            else if (line.starts_with("WIDTH="))
                g.width = value;
            else if (line.starts_with("HEIGHT="))
                g.height = value;
        }
        return g;
    }

    // Runs `praxilune OPTION` (a command to the running app) to its end.
    int command(const std::string& option) {
        static int n = 0;
        const fs::path errors = dir_ / ("command-" + std::to_string(++n) + ".err");
        const pid_t pid = spawn(
            {(fs::path(std::getenv("PRAXILUNE_BIN_DIR")) / "praxilune").string(), option}, errors);
        int status = 0;
        if (!waitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60s)) {
            stop(pid);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string storedPosition() const { return readFile(profile_ / "panel-position.json"); }

    fs::path dir_;
    fs::path profile_;
    fs::path errors_;
    pid_t xvfb_ = -1;
    pid_t windowManager_ = -1;
    pid_t sessionBus_ = -1;
    pid_t app_ = -1;
};

// Moved by the learner, the bar stays where they put it across every way of
// hiding and showing it, although openbox places each window it maps anew;
// the place saved is the learner's, never the window manager's.
TEST_F(DesktopBar, ThePlaceTheLearnerGaveTheBarSurvivesHidesAndShows) {
    praxilune::devservice::DevServiceProcess service({});
    startApp(service);
    const std::string bar = panel();
    ASSERT_FALSE(bar.empty());
    // The first placement is not the learner's: nothing is saved for it.
    EXPECT_TRUE(storedPosition().empty()) << storedPosition();

    std::system(("xdotool windowmove " + bar + " 100 650").c_str());
    ASSERT_TRUE(waitFor([&] { return storedPosition() == R"({"x":100,"y":650})"; }, 20s))
        << storedPosition();

    struct Cycle {
        const char* name;
        std::function<void()> hide;
        std::function<void()> show;
    };
    const std::vector<Cycle> cycles = {
        {"Escape, then the shortcut",
         [&] { std::system(("xdotool windowactivate --sync " + bar + " key Escape").c_str()); },
         [] { std::system("xdotool key shift+alt+b"); }},
        {"--hide, then --show", [&] { EXPECT_EQ(command("--hide"), 0); },
         [&] { EXPECT_EQ(command("--show"), 0); }},
        {"the shortcut twice", [] { std::system("xdotool key shift+alt+b"); },
         [] { std::system("xdotool key shift+alt+b"); }},
    };
    for (const Cycle& cycle : cycles) {
        SCOPED_TRACE(cycle.name);
        cycle.hide();
        ASSERT_TRUE(waitFor([] { return panel().empty(); }, 20s));
        // A hide holds the toggle off for 2 seconds.
        std::this_thread::sleep_for(2200ms);
        cycle.show();
        ASSERT_TRUE(waitFor([] { return !panel().empty(); }, 20s));
        // Settled where the learner left it, and nothing else saved.
        EXPECT_TRUE(waitFor(
            [&] {
                const Geometry g = geometryOf(panel());
                return g.x == 100 && g.y == 650;
            },
            20s))
            << geometryOf(panel()).x << "," << geometryOf(panel()).y;
        std::this_thread::sleep_for(1s);
        const Geometry g = geometryOf(panel());
        EXPECT_EQ(g.x, 100);
        EXPECT_EQ(g.y, 650);
        EXPECT_EQ(storedPosition(), R"({"x":100,"y":650})");
    }

    // A move after all that is saved as before.
    std::system(("xdotool windowmove " + panel() + " 300 500").c_str());
    EXPECT_TRUE(waitFor([&] { return storedPosition() == R"({"x":300,"y":500})"; }, 20s))
        << storedPosition();
}

// The first key typed right after the bar is shown again is part of the
// answer, whichever way it was shown.
TEST_F(DesktopBar, TheFirstKeyAfterAShowReachesTheAnswer) {
    praxilune::devservice::DevServiceProcess service({});
    startApp(service);
    std::system(("xdotool windowactivate --sync " + panel() + " key 1").c_str());
    ASSERT_TRUE(logged(R"("status":"answering")")) << log();
    // The first sentence ("Good morning! How are you today?") begins with
    // these: the first is typed until the answer shows it (the field takes
    // the focus once its frame is drawn), then each show types the next one
    // at once.
    const std::string letters = "Good m";
    bool focused = false;
    for (int attempt = 0; attempt < 20 && !focused; ++attempt) {
        std::system("xdotool type G");
        focused = logged(R"("input":"G")", 1s);
    }
    ASSERT_TRUE(focused) << log();
    struct Show {
        const char* name;
        std::function<void()> hide;
        std::function<void()> show;
    };
    const std::vector<Show> shows = {
        {"--show after --hide", [&] { EXPECT_EQ(command("--hide"), 0); },
         [&] { EXPECT_EQ(command("--show"), 0); }},
        {"the shortcut after Escape",
         [] { std::system(("xdotool windowactivate --sync " + panel() + " key Escape").c_str()); },
         [] { std::system("xdotool key shift+alt+b"); }},
        {"the shortcut after the shortcut", [] { std::system("xdotool key shift+alt+b"); },
         [] { std::system("xdotool key shift+alt+b"); }},
        {"--show after Escape",
         [] { std::system(("xdotool windowactivate --sync " + panel() + " key Escape").c_str()); },
         [&] { EXPECT_EQ(command("--show"), 0); }},
    };
    std::string typed = "G";
    for (std::size_t i = 0; i < shows.size(); ++i) {
        SCOPED_TRACE(shows[i].name);
        shows[i].hide();
        ASSERT_TRUE(waitFor([] { return panel().empty(); }, 20s));
        // A hide holds the toggle off for 2 seconds.
        std::this_thread::sleep_for(2200ms);
        shows[i].show();
        // Typed as soon as the bar has the keyboard (the window manager
        // gives it, after the map).
        ASSERT_TRUE(waitFor(
            [] {
                const std::string bar = panel();
                return !bar.empty() && capture("xdotool getwindowfocus") == bar + "\n";
            },
            20s));
        std::system(("xdotool type '" + letters.substr(i + 1, 1) + "'").c_str());
        typed += letters[i + 1];
        EXPECT_TRUE(logged(R"("input":")" + typed + R"(")", 20s))
            << "the key typed after the show was lost; typed so far: " << typed;
    }
}

// Hidden right after the course list closed, before the window could take
// the bar's height again: shown again, the bar has its height, not the
// list's (GTK takes the window manager's late answer for the size and keeps
// its size hints at the list's height; the shell asks again).
TEST_F(DesktopBar, AHeightAskedForAsTheBarHidIsTheHeightItComesBackWith) {
    praxilune::devservice::DevServiceProcess service({});
    startApp(service);
    const int barHeight = geometryOf(panel()).height;
    ASSERT_GT(barHeight, 0);
    // The course list (asked again until it opens: a key may come before
    // the page has the keyboard).
    bool opened = false;
    for (int attempt = 0; attempt < 10 && !opened; ++attempt) {
        std::system(("xdotool windowactivate --sync " + panel() + " key ctrl+k").c_str());
        opened = logged(R"("status":"courseSelect")", 3s);
    }
    ASSERT_TRUE(opened) << log();
    ASSERT_TRUE(waitFor([&] { return geometryOf(panel()).height > barHeight + 40; }, 30s));
    // The list closes (the lesson's intro again: Escape goes from the
    // lessons to the books, from the books to the intro) and the bar hides
    // in one go, while the window manager is held: it handles the resize
    // only once the window is hidden.
    std::system("xdotool key Escape");
    ASSERT_TRUE(logged(R"("courseSelectView":"books")")) << log();
    const std::size_t introsBefore = count(R"("status":"stageIntro")");
    ASSERT_EQ(kill(windowManager_, SIGSTOP), 0);
    std::system("xdotool key Escape");
    const bool closed =
        waitFor([&] { return count(R"("status":"stageIntro")") > introsBefore; }, 20s);
    std::system("xdotool key Escape");
    const bool hidden = waitFor([] { return panel().empty(); }, 20s);
    ASSERT_EQ(kill(windowManager_, SIGCONT), 0);
    ASSERT_TRUE(closed) << log();
    ASSERT_TRUE(hidden) << log();
    std::this_thread::sleep_for(2200ms);
    std::system("xdotool key shift+alt+b");
    ASSERT_TRUE(waitFor([] { return !panel().empty(); }, 20s));
    EXPECT_TRUE(waitFor([&] { return geometryOf(panel()).height == barHeight; }, 20s))
        << geometryOf(panel()).height;
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(geometryOf(panel()).height, barHeight);
}

// The settings window closed on its 统计 tab and opened again after some
// practice shows the figures with that practice.
TEST_F(DesktopBar, TheStatisticsTabReopenedShowsThePracticeSince) {
    praxilune::devservice::DevServiceProcess service({});
    startApp(service);
    const std::regex today(R"re("today":\{[^}]*"sentences":(\d+))re");
    // The figures of the last "stats-state" sent, or -1 before the first.
    const auto sentencesToday = [&] {
        const std::string all = log();
        const std::size_t at = all.rfind("event: stats-state to settings");
        if (at == std::string::npos) {
            return -1;
        }
        const std::string line = all.substr(at, all.find('\n', at) - at);
        std::smatch match;
        return std::regex_search(line, match, today) ? std::stoi(match[1]) : -1;
    };
    ASSERT_EQ(command("--settings"), 0);
    std::string settings;
    ASSERT_TRUE(waitFor([&] { return !(settings = shownWindow("Praxilune 设置")).empty(); }));
    ASSERT_TRUE(logged("event: settings-state to settings")) << log();
    std::this_thread::sleep_for(1s);
    // The 统计 tab, the last of the tab bar: the second tab clicked, then
    // End.
    // Tried again until the page asks for the figures: a click may come
    // before the page is laid out.
    const std::size_t loadsBefore = count("bridge: stats_load");
    bool chosen = false;
    for (int attempt = 0; attempt < 10 && !chosen; ++attempt) {
        std::system(("xdotool windowactivate --sync " + settings + " mousemove --window " +
                     settings + " 88 83 click 1 sleep 0.5 key End")
                        .c_str());
        chosen = waitFor([&] { return count("bridge: stats_load") > loadsBefore; }, 3s);
    }
    ASSERT_TRUE(chosen) << log();
    ASSERT_TRUE(waitFor([&] { return sentencesToday() == 0; }, 20s)) << log();
    std::system(("xdotool windowactivate --sync " + settings + " key alt+F4").c_str());
    ASSERT_TRUE(waitFor([] { return shownWindow("Praxilune 设置").empty(); }, 20s));

    // Two sentences of the first lesson copied in the bar.
    const std::string bar = panel();
    std::system(("xdotool windowactivate --sync " + bar + " key 1").c_str());
    ASSERT_TRUE(logged(R"("status":"answering")")) << log();
    // The field takes the focus once its frame is drawn: the first letter
    // is typed until the answer shows it, then the rest.
    const auto copy = [&](const std::string& sentence) {
        const std::string first = sentence.substr(0, 1);
        bool focused = false;
        for (int attempt = 0; attempt < 20 && !focused; ++attempt) {
            std::system(("xdotool type '" + first + "'").c_str());
            focused = logged(R"("input":")" + first + R"(")", 1s);
        }
        ASSERT_TRUE(focused) << log();
        std::system(("xdotool type --delay 30 \"" + sentence.substr(1) + "\"").c_str());
    };
    // A copied sentence completes with its last letter: its final mark is
    // not typed (it would go to the next sentence).
    copy("Good morning! How are you today");
    ASSERT_TRUE(logged(R"("sentenceIndex":1,"stage":"copy","status":"answering")")) << log();
    copy("I'm fine, thank you. And you");
    ASSERT_TRUE(logged(R"("sentenceIndex":2,"stage":"copy","status":"answering")")) << log();

    // Opened again, on the tab it was left on: the figures as of now.
    const std::size_t loadsAtReopen = count("bridge: stats_load");
    ASSERT_EQ(command("--settings"), 0);
    EXPECT_TRUE(waitFor([&] { return count("bridge: stats_load") > loadsAtReopen; }, 20s))
        << "the reopened 统计 tab did not ask for its figures";
    EXPECT_TRUE(waitFor([&] { return sentencesToday() == 2; }, 20s))
        << "sentences today: " << sentencesToday();
}

}  // namespace

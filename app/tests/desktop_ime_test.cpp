// Typing through a real Chinese input method: fcitx5 with its pinyin engine
// under a virtual X display, on the test's own session bus, its profile
// written into a private home. The same first sentence of the demo lesson
// is typed in the copy and the dictation stage twice, once with the input
// method off and once in its pinyin mode (each word composed and committed
// raw with Enter, as learners type English with it on); the recorded
// keystrokes and wrong keystrokes must be the same. The bar sends nothing
// while a word is composing (the screenshot of a composition in progress is
// kept in the temporary folder's praxilune-desktop-tests to look at), and
// after a sentence is accepted the next one's field takes the next key
// through the input method. Skipped where Xvfb, xdotool, ImageMagick,
// dbus-daemon or fcitx5 with its pinyin engine and GTK module are not
// installed (scripts/install-deps.sh installs them).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/engine/records.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/practice_record.hpp"
#include "support/desktop_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace praxilune::desktop_test;
using praxilune::Json;

constexpr const char* kDemoKey =
    "px_ak_rOalekZnC1W0cjJFZC7iuiEgPkC5_IUSc8o4l3sggDO";               // samples/api-keys.txt
constexpr const char* kSentence = "Good morning! How are you today?";  // the demo's first

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// The fcitx5 profile of a Chinese learner: the US keyboard and pinyin, the
// input method off in a new field until switched on (fcitx5-remote -o).
constexpr const char* kFcitxProfile = R"([Groups/0]
Name=Default
Default Layout=us
DefaultIM=pinyin

[Groups/0/Items/0]
Name=keyboard-us
Layout=

[Groups/0/Items/1]
Name=pinyin
Layout=

[GroupOrder]
0=Default
)";
constexpr const char* kFcitxConfig = R"([Behavior]
ActiveByDefault=False
ShareInputState=No
)";

class DesktopIme : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program : {"Xvfb", "openbox", "xdotool", "xprop", "import", "dbus-daemon",
                                    "fcitx5", "fcitx5-remote"}) {
            if (!onPath(program)) {
                GTEST_SKIP() << program << " is not installed";
            }
        }
        if (!fs::exists("/usr/share/fcitx5/inputmethod/pinyin.conf")) {
            GTEST_SKIP() << "fcitx5's pinyin engine (fcitx5-chinese-addons) is not installed";
        }
        if (capture("ls /usr/lib/*/gtk-3.0/3.0.0/immodules/im-fcitx5.so 2>/dev/null").empty()) {
            GTEST_SKIP() << "fcitx5's GTK 3 module (fcitx5-frontend-gtk3) is not installed";
        }
        dir_ = fs::temp_directory_path() / ("praxilune-ime-" + std::to_string(getpid()));
        home_ = dir_ / "home";
        fs::create_directories(home_);
        fs::permissions(dir_, fs::perms::owner_all);
        writeFile(home_ / ".config" / "fcitx5" / "profile", kFcitxProfile);
        writeFile(home_ / ".config" / "fcitx5" / "config", kFcitxConfig);

        const Reported xvfb = spawnReporting(
            {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            dir_ / "xvfb.log");
        xvfb_ = xvfb.pid;
        const std::string display = xvfb.line;
        ASSERT_FALSE(display.empty()) << readFile(dir_ / "xvfb.log");
        const Reported dbus = spawnReporting(
            {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address={fd}"},
            dir_ / "dbus.log");
        bus_ = dbus.pid;
        const std::string bus = dbus.line;
        ASSERT_FALSE(bus.empty()) << readFile(dir_ / "dbus.log");
        // Everything below (the window manager, the input method, the app,
        // xdotool and fcitx5-remote) runs on this display and bus, with the
        // private home: never the user's session.
        setenv("DISPLAY", (":" + display).c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1);
        setenv("HOME", home_.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home_ / ".cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home_ / ".local" / "share").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        windowManager_ = startWindowManager(dir_ / "openbox.log");
        // The pinyin engine and what it needs; nothing that looks for a
        // desktop's panel, tray or notifications.
        fcitx_ = spawn({"fcitx5", "--disable=all",
                        "--enable=keyboard,pinyin,punctuation,classicui,xcb,dbus,dbusfrontend"},
                       dir_ / "fcitx5.log");
        ASSERT_TRUE(waitFor([] { return std::system("fcitx5-remote >/dev/null 2>&1") == 0; }, 30s))
            << readFile(dir_ / "fcitx5.log");
    }

    void TearDown() override {
        stop(app_);
        stop(fcitx_);
        stop(windowManager_);
        stop(bus_);
        stop(xvfb_);
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    // The frames the bar was sent, as the bridge trace logged them.
    std::vector<Json> frames() const {
        std::vector<Json> out;
        std::istringstream lines(readFile(errors_));
        const std::string prefix = "event: panel-frame to main ";
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with(prefix)) {
                Json frame = Json::parse(line.substr(prefix.size()), nullptr, false);
                if (!frame.is_discarded()) {
                    out.push_back(std::move(frame));
                }
            }
        }
        return out;
    }

    // Presses `keys` (xdotool key names) in the panel, then waits for a
    // frame after them that satisfies `drawn`.
    bool press(const std::string& keys, const std::function<bool(const Json&)>& drawn) {
        const std::size_t before = frames().size();
        std::system(("xdotool key --delay 60 " + keys).c_str());
        return waitFor(
            [&] {
                const std::vector<Json> now = frames();
                for (std::size_t i = before; i < now.size(); ++i) {
                    if (drawn(now[i])) {
                        return true;
                    }
                }
                return false;
            },
            30s);
    }

    Json lastFrame() const {
        const std::vector<Json> all = frames();
        return all.empty() ? Json() : all.back();
    }

    static bool answering(const Json& frame, const std::string& stage, int sentence) {
        const Json& state = frame["state"];
        return state.value("status", "") == "answering" && state.value("stage", "") == stage &&
               state.value("sentenceIndex", -1) == sentence;
    }

    // The panel's window while it is shown, else "".
    static std::string visiblePanel() {
        const std::string found = capture("xdotool search --onlyvisible --name '^Praxilune$'");
        return found.substr(0, found.find('\n'));
    }

    // The input method's state in the focused field: 2 active, 1 off.
    static std::string imeState() { return capture("fcitx5-remote 2>/dev/null"); }

    // Types `sentence` with the input method off, key by key.
    static void typeDirectly(const std::string& sentence) {
        std::system(("xdotool type --delay 60 '" + sentence + "'").c_str());
    }

    // Types `sentence` in pinyin mode as a learner does: each word composed
    // letter by letter and committed raw with Enter; spaces and punctuation
    // typed between words (the engine gives those at once, as full-width
    // forms for ! and ?). `whileComposing` runs while the second word is
    // composed and not yet committed.
    static void typeInPinyinMode(const std::string& sentence,
                                 const std::function<void()>& whileComposing = nullptr) {
        std::string word;
        bool composedOne = false;
        const auto commit = [&] {
            if (word.empty()) {
                return;
            }
            std::system(("xdotool type --delay 60 '" + word + "'").c_str());
            if (whileComposing && composedOne && word.size() > 3) {
                whileComposing();
            }
            std::system("xdotool key --delay 60 Return");
            composedOne = true;
            word.clear();
        };
        for (char c : sentence) {
            if (std::isalpha(static_cast<unsigned char>(c)) != 0) {
                word += c;
                continue;
            }
            commit();
            if (c == ' ') {
                std::system("xdotool key --delay 60 space");
            } else {
                std::system(("xdotool type --delay 60 '" + std::string(1, c) + "'").c_str());
            }
        }
        commit();
    }

    fs::path dir_;
    fs::path home_;
    fs::path errors_;
    pid_t xvfb_ = -1;
    pid_t bus_ = -1;
    pid_t windowManager_ = -1;
    pid_t fcitx_ = -1;
    pid_t app_ = -1;
};

TEST_F(DesktopIme, ASentenceTypedInPinyinModeCountsAsTypedWithTheInputMethodOff) {
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    praxilune::devservice::DevServiceProcess service({});
    const fs::path profile = home_ / ".config" / "org.praxilune.desktop";
    fs::create_directories(profile);
    fs::permissions(profile, fs::perms::owner_all);
    std::ofstream(profile / "api-key") << kDemoKey;
    fs::permissions(profile / "api-key", fs::perms::owner_read | fs::perms::owner_write);
    const fs::path shots = fs::temp_directory_path() / "praxilune-desktop-tests";
    fs::create_directories(shots);

    errors_ = dir_ / "praxilune.err";
    app_ =
        spawn({(fs::path(binDir) / "praxilune").string(), "--api-base", service.baseUrl()}, errors_,
              {.environment = {{"GTK_IM_MODULE", "fcitx"},
                               {"XMODIFIERS", "@im=fcitx"},
                               {"PRAXILUNE_BRIDGE_TRACE", "1"},
                               {"PRAXILUNE_SPEECH_PROGRAM", "true"},
                               {"PRAXILUNE_URL_OPENER", "true"},
                               {"PRAXILUNE_AUDIO_SINK", "fakesink"},
                               {"ASAN_OPTIONS", "detect_leaks=0"},
                               {"UBSAN_OPTIONS", "print_stacktrace=1"}}});
    ASSERT_TRUE(waitFor([&] {
        const Json frame = lastFrame();
        return frame.is_object() && frame["state"].value("status", "") == "stageIntro";
    })) << readFile(errors_);
    ASSERT_FALSE(visiblePanel().empty());
    std::system(("xdotool windowactivate --sync " + visiblePanel()).c_str());

    // One stage at a time, repeated: 练习模式 → 选择范围 → 单关重复, then
    // 选择环节 → 只抄写 (and later 只默写), 返回.
    const auto status = [](const std::string& name) {
        return [name](const Json& f) { return f["state"].value("status", "") == name; };
    };
    ASSERT_TRUE(press("2", status("practiceMenu")));
    ASSERT_TRUE(press("2", status("rangeModeMenu")));
    ASSERT_TRUE(press("3", status("practiceMenu")));

    struct Pass {
        std::string stage;
        std::string filterKey;
    };
    for (const Pass& pass : {Pass{"copy", "2"}, Pass{"dictation", "3"}}) {
        SCOPED_TRACE(pass.stage);
        ASSERT_TRUE(press("1", status("stageFilterMenu")));
        ASSERT_TRUE(press(pass.filterKey, status("practiceMenu")));
        ASSERT_TRUE(press("3", [&](const Json& f) {
            return f["state"].value("status", "") == "stageIntro" &&
                   f["state"].value("stage", "") == pass.stage;
        }));

        // With the input method off, key by key.
        ASSERT_TRUE(press("1", [&](const Json& f) { return answering(f, pass.stage, 0); }));
        ASSERT_TRUE(waitFor([] { return imeState() == "1\n"; }, 20s)) << imeState();
        typeDirectly(kSentence);
        ASSERT_TRUE(waitFor([&] { return answering(lastFrame(), pass.stage, 1); }))
            << lastFrame().dump();

        // The stage again, in pinyin mode.
        ASSERT_TRUE(press("ctrl+3", status("stageResult")));
        ASSERT_TRUE(press("1", status("stageIntro")));
        ASSERT_TRUE(press("1", [&](const Json& f) { return answering(f, pass.stage, 0); }));
        ASSERT_TRUE(waitFor(
            [] {
                std::system("fcitx5-remote -o");
                return imeState() == "2\n";
            },
            20s))
            << imeState();
        if (pass.stage == "dictation") {
            // A word half composed when the panel is hidden: cancelled, so
            // nothing of it is sent, now or when the panel comes back (the
            // keystrokes compared below would show it counted).
            std::system("xdotool type --delay 60 'goo'");
            std::system("xdotool key shift+alt+b");
            ASSERT_TRUE(waitFor([] { return visiblePanel().empty(); }, 20s));
            std::this_thread::sleep_for(2500ms);  // past the toggle's suppression
            std::system("xdotool key shift+alt+b");
            ASSERT_TRUE(waitFor([] { return !visiblePanel().empty(); }, 20s));
            std::system(("xdotool windowactivate --sync " + visiblePanel()).c_str());
            std::this_thread::sleep_for(1s);
            const Json frame = lastFrame();
            EXPECT_TRUE(answering(frame, pass.stage, 0)) << frame.dump();
            EXPECT_EQ(frame["state"].value("input", "?"), "") << frame.dump();
            ASSERT_TRUE(waitFor(
                [] {
                    std::system("fcitx5-remote -o");
                    return imeState() == "2\n";
                },
                20s))
                << imeState();
        }
        bool sentNothingWhileComposing = false;
        typeInPinyinMode(kSentence, [&] {
            if (sentNothingWhileComposing) {
                return;
            }
            // A word half composed: the field holds the engine's preedit,
            // the bar has only what was committed.
            std::this_thread::sleep_for(500ms);
            const Json frame = lastFrame();
            const std::string input = frame["state"].value("input", "");
            sentNothingWhileComposing = answering(frame, pass.stage, 0) && input == "Good ";
            EXPECT_TRUE(sentNothingWhileComposing) << frame.dump();
            if (pass.stage == "copy") {
                ASSERT_EQ(std::system(
                              ("import -window root " + (shots / "ime-composing-copy.png").string())
                                  .c_str()),
                          0);
            }
        });
        EXPECT_TRUE(sentNothingWhileComposing);
        ASSERT_TRUE(waitFor([&] { return answering(lastFrame(), pass.stage, 1); }))
            << lastFrame().dump();

        // The next sentence's field has the caret: the next word composed
        // and committed reaches it, after what was typed past the end (the
        // copy stage is done at the last letter, before the "？").
        std::this_thread::sleep_for(1s);
        const std::string carried = lastFrame()["state"].value("input", "");
        std::system("xdotool type --delay 60 'I'");
        std::system("xdotool key --delay 60 Return");
        EXPECT_TRUE(waitFor(
            [&] {
                const Json frame = lastFrame();
                return answering(frame, pass.stage, 1) &&
                       frame["state"].value("input", "") == carried + "I";
            },
            20s))
            << carried << " " << lastFrame().dump();
        std::system("fcitx5-remote -c");
        ASSERT_TRUE(press("ctrl+3", status("stageResult")));
        ASSERT_TRUE(press("2", status("practiceMenu")));
    }

    ASSERT_EQ(kill(app_, SIGTERM), 0);
    int exit = 0;
    ASSERT_EQ(waitpid(app_, &exit, 0), app_);
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(exit) && WEXITSTATUS(exit) == 0) << readFile(errors_);

    // Recorded: per stage, the sentence off and on, the same figures.
    praxilune::Database db(profile / "praxilune.db");
    std::vector<praxilune::PracticeAttempt> rows =
        praxilune::PracticeRecord(db).attempts(praxilune::profileIdOfKey(kDemoKey));
    ASSERT_EQ(rows.size(), 4u);
    const praxilune::Stage stages[] = {praxilune::Stage::Copy, praxilune::Stage::Dictation};
    for (std::size_t pass = 0; pass < 2; ++pass) {
        const praxilune::PracticeAttempt& off = rows[2 * pass];
        const praxilune::PracticeAttempt& on = rows[2 * pass + 1];
        SCOPED_TRACE(static_cast<int>(stages[pass]));
        for (const praxilune::PracticeAttempt* row : {&off, &on}) {
            EXPECT_EQ(row->stage, stages[pass]);
            EXPECT_EQ(row->sentenceText, kSentence);
            EXPECT_EQ(row->outcome, praxilune::AttemptOutcome::Correct);
        }
        // A key per character; the copy stage, which ignores punctuation,
        // is done before the final "?".
        const int length = static_cast<int>(std::string(kSentence).size());
        EXPECT_EQ(off.keystrokes, length - (pass == 0 ? 1 : 0));
        EXPECT_EQ(off.wrongKeystrokes, 0);
        EXPECT_EQ(on.keystrokes, off.keystrokes);
        EXPECT_EQ(on.wrongKeystrokes, off.wrongKeystrokes);
    }
}

}  // namespace

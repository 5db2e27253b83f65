// The desktop app's sound, heard: the real app under a virtual X display
// plays through a sound server of the test's own (PulseAudio with a null
// sink, started per test), whose monitor the test records and reads sample
// by sample. Recordings are tones, so their level is known at every
// moment. Skipped where Xvfb, openbox, xdotool or PulseAudio's programs are
// not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "praxilune/devservice/dev_service_process.hpp"
#include "praxilune/store/database.hpp"
#include "praxilune/store/http_client.hpp"
#include "support/desktop_process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace praxilune::desktop_test;

constexpr int kRate = 48000;           // the null sink's and the recordings' rate
constexpr int kWindow = kRate / 1000;  // 1 ms of samples
constexpr double kAmplitude = 16000;   // the tones' level
constexpr const char* kKey = "px_ak_rOalekZnC1W0cjJFZC7iuiEgPkC5_IUSc8o4l3sggDO";

void putLittleEndian(std::string& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<char>(value >> (8 * i)));
    }
}

// A mono 16-bit WAV file of a steady tone.
std::string toneWav(double frequency, double seconds) {
    const auto samples = static_cast<std::uint32_t>(kRate * seconds);
    std::string out = "RIFF";
    putLittleEndian(out, 36 + samples * 2, 4);
    out += "WAVEfmt ";
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, 1, 2);
    putLittleEndian(out, 1, 2);
    putLittleEndian(out, kRate, 4);
    putLittleEndian(out, kRate * 2, 4);
    putLittleEndian(out, 2, 2);
    putLittleEndian(out, 16, 2);
    out += "data";
    putLittleEndian(out, samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double value = std::sin(2 * M_PI * frequency * i / kRate) * kAmplitude;
        putLittleEndian(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), 2);
    }
    return out;
}

// The recording of the monitor: signed 16-bit mono samples at kRate.
std::vector<std::int16_t> samplesOf(const fs::path& raw) {
    const std::string bytes = readFile(raw);
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
    }
    return samples;
}

// The level of each millisecond: its largest sample, as a share of the
// tones' level (a window holds a whole period of the 1 kHz tone).
std::vector<double> levels(const std::vector<std::int16_t>& samples) {
    std::vector<double> out;
    for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
        int peak = 0;
        for (std::size_t i = start; i < start + kWindow; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        }
        out.push_back(peak / kAmplitude);
    }
    return out;
}

class DesktopAudio : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* program :
             {"Xvfb", "openbox", "xdotool", "xprop", "pulseaudio", "parec", "pactl"}) {
            if (!onPath(program)) {
                GTEST_SKIP() << program << " not installed";
            }
        }
        dir_ = fs::temp_directory_path() / ("praxilune-audio-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        for (const char* sub : {"config", "cache", "data", "home", "pulse"}) {
            fs::create_directories(dir_ / sub);
        }
        const Reported xvfb = spawnReporting(
            {"Xvfb", "-displayfd", "{fd}", "-screen", "0", "1280x800x24", "-nolisten", "tcp"},
            dir_ / "xvfb.log");
        xvfb_ = xvfb.pid;
        ASSERT_FALSE(xvfb.line.empty()) << readFile(dir_ / "xvfb.log");
        setenv("DISPLAY", (":" + xvfb.line).c_str(), 1);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        setenv("HOME", (dir_ / "home").c_str(), 1);
        windowManager_ = startWindowManager(dir_ / "openbox.log");

        // The sound server: this test's own, reached only through its socket
        // (it works the same run as root, as CI does: --system=false keeps
        // it a per-user daemon with its files under this folder). The null
        // sink plays into nothing at the recordings' rate; its monitor is
        // what was played.
        const std::string socket = (dir_ / "pulse" / "native").string();
        pulse_ =
            spawn({"pulseaudio", "--daemonize=no", "--system=false", "--exit-idle-time=-1",
                   "--use-pid-file=no", "-n",
                   "--load=module-null-sink sink_name=praxilune rate=" + std::to_string(kRate) +
                       " channels=1",
                   "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket},
                  dir_ / "pulseaudio.log");
        setenv("PULSE_SERVER", ("unix:" + socket).c_str(), 1);
        unsetenv("PIPEWIRE_REMOTE");
        ASSERT_TRUE(waitFor([] { return std::system("pactl info >/dev/null 2>&1") == 0; }, 20s))
            << readFile(dir_ / "pulseaudio.log");
    }

    void TearDown() override {
        stop(recorder_);
        stop(app_);
        stop(pulse_);
        stop(windowManager_);
        stop(xvfb_);
        unsetenv("PULSE_SERVER");
        if (!dir_.empty()) {
            std::error_code ignored;
            fs::remove_all(dir_, ignored);
        }
    }

    std::string visiblePanel() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            std::istringstream ids(
                capture("xdotool search --onlyvisible --name '^Praxilune$' 2>/dev/null"));
            for (std::string id; std::getline(ids, id);) {
                if (capture("xdotool getwindowname " + id + " 2>/dev/null") == "Praxilune\n") {
                    return id;
                }
            }
        }
        return "";
    }

    fs::path dir_;
    pid_t xvfb_ = -1;
    pid_t windowManager_ = -1;
    pid_t pulse_ = -1;
    pid_t recorder_ = -1;
    pid_t app_ = -1;
};

// Dictation, with every recording download held 0.8 s by the service: the
// first sentence's recording plays; ⌘1 skips to the next sentence, whose
// recording is on its way, and Escape hides the bar at once. The recording
// heard stops with a fade of about 10 ms, and nothing is heard after it:
// the next sentence's recording arrives, is cached, and never plays.
TEST_F(DesktopAudio, AfterTheHideNothingPlaysAndTheStopFadesOut) {
    const char* binDir = std::getenv("PRAXILUNE_BIN_DIR");
    ASSERT_NE(binDir, nullptr);
    // A lesson of two sentences with long tones: 1 kHz for the first,
    // 1.5 kHz for the second.
    const fs::path content = dir_ / "content";
    fs::create_directories(content / "audio");
    std::ofstream(content / "catalogue.json") << R"({"books": [{"level": "beginner",
        "title": "听写", "lessons": [{"sublevel": "1-1", "title": "问候",
        "sentences": [{"text": "Good night."}, {"text": "See you."}]}]}]})";
    std::ofstream(content / "audio" / "beginner-1-1-1.wav", std::ios::binary) << toneWav(1000, 8.0);
    std::ofstream(content / "audio" / "beginner-1-1-2.wav", std::ios::binary) << toneWav(1500, 4.0);
    praxilune::devservice::DevServiceProcess service(
        {"--control", "--content", content.string(), "--key", kKey});
    ASSERT_TRUE(praxilune::HttpClient()
                    .postJson(service.baseUrl() + "/_control/faults", "",
                              R"({"path": "/api/v1/app/audio/*", "delayMs": 800})")
                    .ok());

    // The key, and practice in dictation only.
    const fs::path profile = dir_ / "config" / "org.praxilune.desktop";
    fs::create_directories(profile);
    fs::permissions(profile, fs::perms::owner_all);
    std::ofstream(profile / "api-key") << kKey;
    fs::permissions(profile / "api-key", fs::perms::owner_read | fs::perms::owner_write);
    {
        praxilune::Database db(profile / "praxilune.db");
        db.execute(
            "insert or replace into app_state (state_key, payload, updated_at) values (?1, ?2, 0)",
            {"practice-config", R"({"stageFilter":"dictation","rangeMode":"sequential"})"});
    }

    const fs::path recording = dir_ / "monitor.raw";
    recorder_ = spawn({"parec", "--device=praxilune.monitor", "--format=s16le",
                       "--rate=" + std::to_string(kRate), "--channels=1", "--latency-msec=20"},
                      dir_ / "parec.log", {.output = recording});
    const auto recordedMs = [&] {
        return static_cast<long>(fs::exists(recording) ? fs::file_size(recording) / 2 / kWindow
                                                       : 0);
    };
    ASSERT_TRUE(waitFor([&] { return recordedMs() > 100; }, 20s)) << readFile(dir_ / "parec.log");

    const fs::path errors = dir_ / "praxilune.err";
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("PRAXILUNE_BRIDGE_TRACE", "1", 1);
    setenv("PRAXILUNE_SPEECH_PROGRAM", "true", 1);
    setenv("PRAXILUNE_URL_OPENER", "true", 1);
    unsetenv("PRAXILUNE_AUDIO_SINK");  // the automatic output: the sound server
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
    setenv("UBSAN_OPTIONS", "print_stacktrace=1", 1);
    app_ =
        spawn({(fs::path(binDir) / "praxilune").string(), "--api-base", service.baseUrl()}, errors);
    const auto logged = [&](const std::string& text, std::chrono::seconds limit = 60s) {
        return waitFor([&] { return readFile(errors).find(text) != std::string::npos; }, limit);
    };
    ASSERT_TRUE(logged(R"("stage":"dictation")")) << readFile(errors);
    std::string panel;
    ASSERT_TRUE(waitFor([&] { return !(panel = visiblePanel()).empty(); }));

    // The first sentence: its recording comes after the delay and plays.
    std::system(("xdotool windowactivate --sync " + panel + " key 1").c_str());
    ASSERT_TRUE(logged(R"("voice":1)")) << readFile(errors);
    // Heard for a while (the monitor holds the tone), so the stop falls in
    // the middle of it.
    const auto loudMs = [&] {
        const std::vector<double> level = levels(samplesOf(recording));
        return std::count_if(level.begin(), level.end(), [](double l) { return l > 0.5; });
    };
    ASSERT_TRUE(waitFor([&] { return loudMs() > 500; }, 30s)) << readFile(errors);

    // ⌘1 (the next sentence, its recording on its way), then Escape at once.
    std::system(
        ("xdotool windowactivate --sync " + panel + " key --delay 20 ctrl+1 Escape").c_str());
    ASSERT_TRUE(waitFor([&] { return visiblePanel().empty(); }, 20s)) << readFile(errors);
    // The next sentence's recording arrives and is cached...
    const fs::path cache = dir_ / "cache" / "org.praxilune.desktop";
    const auto cachedFiles = [&] {
        int count = 0;
        if (fs::exists(cache)) {
            for (const auto& entry : fs::recursive_directory_iterator(cache)) {
                count += entry.is_regular_file() &&
                                 entry.path().string().find("beginner-1-1-2") != std::string::npos
                             ? 1
                             : 0;
            }
        }
        return count;
    };
    ASSERT_TRUE(waitFor([&] { return cachedFiles() > 0; }, 30s)) << readFile(errors);
    // ...and the monitor is recorded for 1.5 s more.
    const long cachedAt = recordedMs();
    ASSERT_TRUE(waitFor([&] { return recordedMs() > cachedAt + 1500; }, 30s));
    stop(recorder_);
    recorder_ = -1;

    const std::vector<std::int16_t> samples = samplesOf(recording);
    const std::vector<double> level = levels(samples);
    // The last millisecond with sound; after it, only silence to the end.
    std::size_t last = level.size();
    for (std::size_t i = level.size(); i-- > 0;) {
        if (level[i] > 0.02) {
            last = i;
            break;
        }
    }
    ASSERT_LT(last, level.size()) << "nothing was heard";
    EXPECT_GE(static_cast<long>(level.size() - last), 1500)
        << "sound within 1.5 s of the end: something played after the hide";
    // The sound before it is the first sentence's tone (1 kHz: two zero
    // crossings a millisecond), steady at its level, and was cut short.
    std::size_t fadeStart = last;
    while (fadeStart > 0 && level[fadeStart - 1] < 0.97) {
        --fadeStart;
    }
    ASSERT_GT(fadeStart, 300u);
    // Counted in the milliseconds at the tone's full level only: on a busy
    // machine the sound server may drop a few milliseconds, which are no
    // other tone.
    int crossings = 0;
    int loudWindows = 0;
    for (std::size_t ms = fadeStart - 300; ms < fadeStart - 50; ++ms) {
        if (level[ms] < 0.9) {
            continue;
        }
        ++loudWindows;
        for (std::size_t i = ms * kWindow + 1; i < (ms + 1) * kWindow; ++i) {
            crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
        }
    }
    ASSERT_GT(loudWindows, 150) << "the tone was not heard steadily before the stop";
    // 1 kHz crosses zero twice a millisecond, the second sentence's 1.5 kHz
    // three times; the margin takes the odd sample the server drops.
    EXPECT_NEAR(static_cast<double>(crossings) / loudWindows, 2.0, 0.4)
        << "not the first sentence's tone";
    EXPECT_LT(loudMs(), 7000) << "the recording played to its end: no stop was heard";

    // The stop's last milliseconds: from the tone's full level down to
    // silence, never rising, over about 10 ms (a cut would fall in one).
    const double fadeMs = static_cast<double>(last + 1 - fadeStart);
    std::cout << "fade heard: " << fadeMs << " ms (levels";
    for (std::size_t i = fadeStart > 2 ? fadeStart - 2 : 0; i <= last + 1 && i < level.size();
         ++i) {
        std::cout << ' ' << std::round(level[i] * 100) / 100;
    }
    std::cout << ")\n";
    EXPECT_GE(fadeMs, 7.0);
    EXPECT_LE(fadeMs, 14.0);
    for (std::size_t i = fadeStart + 1; i <= last; ++i) {
        EXPECT_LE(level[i], level[i - 1] + 0.03) << "the fade rises at " << i - fadeStart << " ms";
    }

    // The app hid the bar and ends cleanly.
    ASSERT_EQ(kill(app_, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(app_, &status, 0), app_);
    app_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(errors);
    EXPECT_EQ(readFile(errors).find("runtime error"), std::string::npos) << readFile(errors);
    EXPECT_EQ(readFile(errors).find("audio playback failed"), std::string::npos)
        << readFile(errors);
}

}  // namespace

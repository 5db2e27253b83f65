// The GStreamer player on real recordings: a WAV made here and an MP3 of the
// demo content, played into a fakesink (no sound card needed) to the end of
// the stream; a stop in the middle; and the reasons it gives for what it
// cannot play.
#include "praxilune/ui/gstreamer_audio_player.hpp"

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace praxilune {
namespace {

using Bytes = std::vector<std::uint8_t>;

void putLittleEndian(Bytes& out, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

constexpr std::uint32_t kRate = 16000;
constexpr double kToneLevel = 8000;

// A mono 16-bit PCM WAV file of a tone (440 Hz unless told).
Bytes toneWav(int milliseconds, double frequency = 440) {
    const std::uint32_t samples = kRate * static_cast<std::uint32_t>(milliseconds) / 1000;
    Bytes out;
    auto text = [&](const char* s) { out.insert(out.end(), s, s + 4); };
    text("RIFF");
    putLittleEndian(out, 36 + samples * 2, 4);
    text("WAVE");
    text("fmt ");
    putLittleEndian(out, 16, 4);
    putLittleEndian(out, 1, 2);  // PCM
    putLittleEndian(out, 1, 2);  // mono
    putLittleEndian(out, kRate, 4);
    putLittleEndian(out, kRate * 2, 4);
    putLittleEndian(out, 2, 2);
    putLittleEndian(out, 16, 2);
    text("data");
    putLittleEndian(out, samples * 2, 4);
    for (std::uint32_t i = 0; i < samples; ++i) {
        const double value = std::sin(2 * M_PI * frequency * i / kRate) * kToneLevel;
        putLittleEndian(out, static_cast<std::uint16_t>(static_cast<std::int16_t>(value)), 2);
    }
    return out;
}

Bytes sampleMp3() {
    std::ifstream in(std::filesystem::path(PRAXILUNE_SAMPLES_DIR) / "audio" / "beginner-1-1-1.mp3",
                     std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

GStreamerAudioPlayerOptions intoNothing(bool realTime) {
    GStreamerAudioPlayerOptions options;
    options.sink = realTime ? "fakesink sync=true" : "fakesink sync=false";
    return options;
}

// Turns the GLib main context (where the player's bus messages arrive)
// until `done` holds or a generous limit passes.
bool turnUntil(const std::function<bool()>& done) {
    bool expired = false;
    const guint limit = g_timeout_add(
        20000,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return FALSE;
        },
        &expired);
    while (!done() && !expired) {
        g_main_context_iteration(nullptr, TRUE);
    }
    if (!expired) {
        g_source_remove(limit);
    }
    return done();
}

struct Ending {
    bool ended = false;
    std::optional<std::string> error;
};

void recordEnd(GStreamerAudioPlayer& player, Ending& ending) {
    player.setEndHandler([&ending](const std::optional<std::string>& error) {
        ending.ended = true;
        ending.error = error;
    });
}

TEST(GStreamerAudioPlayer, PlaysWavAndMp3ToTheEndOfTheStream) {
    struct Case {
        const char* name;
        Bytes bytes;
        const char* mimeType;
    };
    const Case cases[] = {
        {"wav", toneWav(200), "audio/wav"},
        {"mp3", sampleMp3(), "audio/mpeg"},
        // The announced type is not trusted: the bytes say what they are.
        {"mp3 announced as wav", sampleMp3(), "audio/wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        GStreamerAudioPlayer player(intoNothing(false));
        Ending ending;
        recordEnd(player, ending);
        EXPECT_EQ(player.play(c.bytes, c.mimeType), std::nullopt);
        EXPECT_TRUE(player.playing());
        ASSERT_TRUE(turnUntil([&] { return ending.ended; }));
        EXPECT_EQ(ending.error, std::nullopt);
        EXPECT_FALSE(player.playing());
    }
}

// Played slower, a recording lasts longer at the same pitch: a 1 kHz tone
// of one second at 0.75 gives about 1.33 s of samples, still crossing zero
// twice a millisecond; the listener hears of its end. WAV and MP3 alike.
TEST(GStreamerAudioPlayer, ASlowerRateIsLongerAtTheSamePitch) {
    struct Case {
        const char* name;
        Bytes bytes;
        double seconds;  // the recording's length at its own speed
        bool tone;       // a 1 kHz tone, whose pitch is checked
    };
    const Case cases[] = {
        {"wav", toneWav(1000, 1000), 1.0, true},
        {"mp3", sampleMp3(), 0.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::size_t> lengths;
        for (const double rate : {1.0, 0.75}) {
            SCOPED_TRACE(rate);
            char pattern[] = "/tmp/praxilune-rate-XXXXXX";
            const int fd = mkstemp(pattern);
            ASSERT_GE(fd, 0);
            close(fd);
            const std::filesystem::path out = pattern;
            GStreamerAudioPlayerOptions options;
            options.sink =
                "audioconvert ! audioresample ! audio/x-raw,format=S16LE,channels=1,rate=16000 ! "
                "filesink sync=false location=" +
                out.string();
            GStreamerAudioPlayer player(options);
            Ending ending;
            recordEnd(player, ending);
            bool finished = false;
            player.setFinishedListener([&finished] { finished = true; });
            ASSERT_EQ(player.play(c.bytes, "audio/wav", rate), std::nullopt);
            ASSERT_TRUE(turnUntil([&] { return ending.ended; }));
            EXPECT_EQ(ending.error, std::nullopt);
            EXPECT_TRUE(finished);
            std::ifstream in(out, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            std::filesystem::remove(out);
            const std::size_t samples = bytes.size() / 2;
            lengths.push_back(samples);
            if (c.tone) {
                EXPECT_NEAR(static_cast<double>(samples) / kRate, c.seconds / rate, 0.08);
                // The pitch: zero crossings per millisecond in the middle.
                int crossings = 0;
                std::int16_t before = 0;
                const std::size_t from = samples / 4;
                const std::size_t to = samples * 3 / 4;
                for (std::size_t i = from; i < to; ++i) {
                    const auto sample = static_cast<std::int16_t>(
                        static_cast<std::uint8_t>(bytes[2 * i]) |
                        (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
                    crossings += i > from && (before < 0) != (sample < 0) ? 1 : 0;
                    before = sample;
                }
                const double perMs = crossings / ((to - from) * 1000.0 / kRate);
                EXPECT_NEAR(perMs, 2.0, 0.2);
            }
        }
        ASSERT_EQ(lengths.size(), 2u);
        EXPECT_GE(static_cast<double>(lengths[1]), 1.25 * static_cast<double>(lengths[0]));
        EXPECT_LE(static_cast<double>(lengths[1]), 1.45 * static_cast<double>(lengths[0]));
    }
}

TEST(GStreamerAudioPlayer, StopEndsPlaybackWithoutAnEndAndThePlayerPlaysAgain) {
    GStreamerAudioPlayer player(intoNothing(true));
    Ending ending;
    recordEnd(player, ending);
    const Bytes mp3 = sampleMp3();
    ASSERT_EQ(player.play(mp3, "audio/mpeg"), std::nullopt);
    EXPECT_TRUE(player.playing());
    player.stop();
    EXPECT_FALSE(player.playing());
    player.stop();  // stopping nothing is fine
    for (int i = 0; i < 20 && g_main_context_pending(nullptr); ++i) {
        g_main_context_iteration(nullptr, FALSE);
    }
    EXPECT_FALSE(ending.ended);

    // A new play replaces the one that runs: only the second reaches its end.
    ASSERT_EQ(player.play(mp3, "audio/mpeg"), std::nullopt);
    ASSERT_EQ(player.play(toneWav(100), "audio/wav"), std::nullopt);
    ASSERT_TRUE(turnUntil([&] { return ending.ended; }));
    EXPECT_EQ(ending.error, std::nullopt);
    EXPECT_FALSE(player.playing());
}

// A stop in the middle of a tone: what reaches the output falls from the
// tone's level to nothing over kAudioFadeMs, then silence, and only then is
// the output closed. Played in real time into a file (16-bit samples).
TEST(GStreamerAudioPlayer, AStopFadesOutBeforeTheOutputCloses) {
    char pattern[] = "/tmp/praxilune-fade-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::filesystem::path out = pattern;
    GStreamerAudioPlayerOptions options;
    options.sink =
        "audioconvert ! audio/x-raw,format=S16LE,channels=1 ! filesink sync=true "
        "location=" +
        out.string();
    GStreamerAudioPlayer player(options);
    Ending ending;
    recordEnd(player, ending);
    // 1 kHz: a millisecond at 16 kHz holds one whole period.
    ASSERT_EQ(player.play(toneWav(3000, 1000), "audio/wav"), std::nullopt);
    bool heard = false;
    const guint timer = g_timeout_add(
        300,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            return FALSE;
        },
        &heard);
    ASSERT_TRUE(turnUntil([&] { return heard; }));
    (void)timer;
    player.stop();
    EXPECT_FALSE(player.playing());
    EXPECT_TRUE(player.sounding());  // fading
    ASSERT_TRUE(turnUntil([&] { return !player.sounding(); }));
    EXPECT_FALSE(ending.ended);  // a stop is not an end

    std::ifstream in(out, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    constexpr std::size_t kWindow = kRate / 1000;
    std::vector<double> level;
    for (std::size_t start = 0; start + 2 * kWindow <= bytes.size(); start += 2 * kWindow) {
        int peak = 0;
        for (std::size_t i = start; i < start + 2 * kWindow; i += 2) {
            const auto sample =
                static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[i]) |
                                          (static_cast<std::uint8_t>(bytes[i + 1]) << 8));
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        level.push_back(peak / kToneLevel);
    }
    // Cut short, well before the tone's 3 s.
    ASSERT_GT(level.size(), 250u);
    ASSERT_LT(level.size(), 2500u);
    std::size_t last = level.size();
    while (last > 0 && level[last - 1] <= 0.01) {
        --last;
    }
    ASSERT_GT(last, 100u);
    // Silence after the fade before the output closed.
    EXPECT_GE(level.size() - last, 5u);
    std::size_t fadeStart = last;
    while (fadeStart > 0 && level[fadeStart - 1] < 0.97) {
        --fadeStart;
    }
    const std::size_t fadeMs = last - fadeStart;
    EXPECT_GE(fadeMs, static_cast<std::size_t>(kAudioFadeMs) - 2);
    EXPECT_LE(fadeMs, static_cast<std::size_t>(kAudioFadeMs) + 2);
    for (std::size_t i = fadeStart + 1; i < last; ++i) {
        EXPECT_LE(level[i], level[i - 1] + 0.02) << "the fade rises at " << i - fadeStart << " ms";
    }
    // Before the fade, the tone at its full level.
    for (std::size_t i = fadeStart - 50; i < fadeStart; ++i) {
        EXPECT_GT(level[i], 0.97) << i;
    }
}

TEST(GStreamerAudioPlayer, WhatCannotPlayGivesItsReason) {
    const std::string garbageText(4096, 'x');
    Bytes truncatedWav = toneWav(200);
    truncatedWav.resize(30);
    struct Case {
        const char* name;
        std::string sink;
        Bytes bytes;
        std::string reasonStart;
    };
    const Case cases[] = {
        {"nothing", "fakesink", {}, kAudioEmpty},
        {"not audio", "fakesink", Bytes(garbageText.begin(), garbageText.end()), kAudioRefused},
        {"a cut-off header", "fakesink", truncatedWav, kAudioRefused},
        {"no such output", "nosuchaudiosink", toneWav(100), kAudioBadSink},
        // An output that cannot be opened, as a missing sound card.
        {"output that cannot open", "filesink location=/nonexistent/dir/out", toneWav(100),
         kAudioRefused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GStreamerAudioPlayerOptions options;
        options.sink = c.sink;
        GStreamerAudioPlayer player(options);
        Ending ending;
        recordEnd(player, ending);
        const std::optional<std::string> reason = player.play(c.bytes, "audio/mpeg");
        ASSERT_TRUE(reason.has_value());
        EXPECT_TRUE(reason->starts_with(c.reasonStart)) << *reason;
        EXPECT_GT(reason->size(), c.reasonStart.size() - (c.bytes.empty() ? 1 : 0)) << *reason;
        EXPECT_FALSE(player.playing());
        EXPECT_FALSE(ending.ended);
        // The refusal leaves the player usable.
        GStreamerAudioPlayer good(intoNothing(false));
        EXPECT_EQ(good.play(toneWav(50), "audio/wav"), std::nullopt);
    }
}

// An error in the middle of the recording ends playback with its text and
// leaves nothing running.
TEST(GStreamerAudioPlayer, AnErrorDuringPlaybackEndsItCleanly) {
    GStreamerAudioPlayerOptions options;
    options.sink = "identity error-after=5 ! fakesink sync=false";
    GStreamerAudioPlayer player(options);
    Ending ending;
    recordEnd(player, ending);
    ASSERT_EQ(player.play(sampleMp3(), "audio/mpeg"), std::nullopt);
    ASSERT_TRUE(turnUntil([&] { return ending.ended; }));
    ASSERT_TRUE(ending.error.has_value());
    EXPECT_FALSE(ending.error->empty());
    EXPECT_FALSE(player.playing());
    // The next recording plays.
    ASSERT_EQ(player.play(toneWav(50), "audio/wav"), std::nullopt);
    player.stop();
}

// With no sound card and no sound server, the automatic output would play
// into nothing; the player says so instead of pretending to play.
TEST(GStreamerAudioPlayer, NoSoundDeviceIsARefusal) {
    if (std::filesystem::exists("/dev/snd")) {
        GTEST_SKIP() << "this machine has a sound card";
    }
    setenv("PULSE_SERVER", "unix:/nonexistent/praxilune-test", 1);
    setenv("PIPEWIRE_REMOTE", "/nonexistent/praxilune-test", 1);
    GStreamerAudioPlayer player;
    const std::optional<std::string> reason = player.play(toneWav(100), "audio/wav");
    EXPECT_EQ(reason, std::string(kAudioRefused) + kAudioNoDevice);
    EXPECT_FALSE(player.playing());
    unsetenv("PULSE_SERVER");
    unsetenv("PIPEWIRE_REMOTE");
}

TEST(GStreamerAudioPlayer, TheEnvironmentNamesTheOutput) {
    unsetenv(kAudioSinkVariable);
    EXPECT_EQ(audioPlayerOptionsFromEnvironment().sink, kDefaultAudioSink);
    setenv(kAudioSinkVariable, "", 1);
    EXPECT_EQ(audioPlayerOptionsFromEnvironment().sink, kDefaultAudioSink);
    setenv(kAudioSinkVariable, "fakesink sync=true", 1);
    EXPECT_EQ(audioPlayerOptionsFromEnvironment().sink, "fakesink sync=true");
    unsetenv(kAudioSinkVariable);
}

}  // namespace
}  // namespace praxilune

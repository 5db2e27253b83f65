// The panel's voice end to end: recordings that arrive after the learner
// moved on, and one voice at a time across recordings and the system
// voice. The real host on the in-memory shell (with a real speech process),
// the real store in a folder, the development service on loopback with
// content of the test's own, a virtual clock, the recording audio player,
// and downloads held back by the test as a slow service would hold them.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "controller_test_support.hpp"
#include "panel_app.hpp"
#include "praxilune/store/bar_settings.hpp"
#include "praxilune/store/review_cards.hpp"
#include "praxilune/ui/bar_preference.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;
using devservice::DevServiceProcess;
using testing::kDemoKey;
using testing::PanelApp;
using testing::TempDir;

constexpr const char* kFirst = "beginner-1-1-1";
constexpr const char* kSecond = "beginner-1-1-2";

// A lesson of two sentences, each with a short recording (a WAV file of
// 8 bytes of samples for the first, 16 for the second, so the player's
// record tells them apart), without translations (a review asks them by
// ear).
fs::path writeContent(const fs::path& root) {
    const fs::path content = root / "content";
    fs::create_directories(content / "audio");
    std::ofstream(content / "catalogue.json") << R"({"books": [{"level": "beginner",
        "title": "听写", "lessons": [{"sublevel": "1-1", "title": "问候",
        "sentences": [{"text": "Good night."}, {"text": "See you."}]}]}]})";
    for (const char* id : {kFirst, kSecond}) {
        const unsigned char samples = id == std::string(kFirst) ? 8 : 16;
        std::ofstream wav(content / "audio" / (std::string(id) + ".wav"), std::ios::binary);
        const unsigned char header[44] = {
            'R',     'I', 'F', 'F',  static_cast<unsigned char>(36 + samples),
            0,       0,   0,   'W',  'A',
            'V',     'E', 'f', 'm',  't',
            ' ',     16,  0,   0,    0,
            1,       0,   1,   0,    0x40,
            0x1f,    0,   0,   0x40, 0x1f,
            0,       0,   1,   0,    8,
            0,       'd', 'a', 't',  'a',
            samples, 0,   0,   0};
        wav.write(reinterpret_cast<const char*>(header), sizeof header);
        wav.write(std::string(samples, '\x80').data(), samples);
    }
    return content;
}

// Which sentence a played recording was, by its size.
std::string sentenceOfSize(std::size_t bytes) {
    return bytes == 44 + 8 ? kFirst : bytes == 44 + 16 ? kSecond : "?";
}

std::string audioPath(const std::string& id) {
    return "/api/v1/app/audio/" + id;
}

class Playback : public ::testing::Test {
  protected:
    Playback()
        : service_(
              {"--control", "--content", writeContent(dir_.path()).string(), "--key", kDemoKey}) {}

    // The app at the lesson's dictation intro, downloads held from now on.
    void openDictation() {
        app = std::make_unique<PanelApp>(dir_.path(), service_.baseUrl());
        app->saveKey(kDemoKey);
        ASSERT_TRUE(app->invoke("panel_mount").isOk());
        app->dispatch({{"type", "setConfig"}, {"config", {{"stageFilter", "dictation"}}}});
        ASSERT_EQ(app->status(), "stageIntro") << app->frame().dump();
        app->loop.holdingNetwork = true;
    }
    void press(const std::string& key, bool meta = false) {
        Json action{{"type", "key"}, {"key", key}};
        if (meta) {
            action["meta"] = true;
        }
        app->dispatch(action);
    }
    std::vector<std::string> cached() {
        return app->wiring->store().listCachedAudioIds("beginner", "1-1");
    }
    // The toasts that speak of a playback.
    std::vector<std::string> audioToasts() const {
        std::vector<std::string> found;
        for (const std::string& toast : app->toasts()) {
            for (const char* text : {panel_text::kOfflineNotCached, panel_text::kAudioUnavailable,
                                     panel_text::kNoAudio, panel_text::kSpeechUnavailable}) {
                if (toast == text) {
                    found.push_back(toast);
                }
            }
        }
        return found;
    }
    // A speech program that speaks until it is stopped or killed.
    fs::path longVoice() const {
        const fs::path voice = dir_.path() / "long-voice";
        std::ofstream(voice) << "#!/bin/sh\nexec sleep 60\n";
        fs::permissions(voice, fs::perms::owner_all);
        return voice;
    }
    // A review card of a lesson the bar does not download here, so the
    // system voice speaks it.
    static ReviewSentence spokenBySystem() {
        ReviewSentence spoken;
        spoken.level = "beginner";
        spoken.sublevel = "1-2";
        spoken.sentenceId = "beginner-1-2-9";
        spoken.text = "Spoken by the system.";
        spoken.ttsText = "Spoken by the system.";
        return spoken;
    }
    // Regular files anywhere under the app's cache folder.
    int filesInCache() const {
        int count = 0;
        const fs::path cache = dir_.path() / "cache";
        if (!fs::exists(cache)) {
            return 0;
        }
        for (const auto& entry : fs::recursive_directory_iterator(cache)) {
            count += entry.is_regular_file() ? 1 : 0;
        }
        return count;
    }

    TempDir dir_;
    DevServiceProcess service_;
    std::unique_ptr<PanelApp> app;
};

// A recording still downloading when the learner stops it, hides the bar,
// asks again or moves on is never played; what was downloaded stays
// cached, and nothing is said about it.
TEST_F(Playback, ARecordingThatArrivesAfterTheLearnerMovedOnNeverPlaysAndStaysCached) {
    enum class Release { InOrder, NewestFirst };
    struct Case {
        const char* name;
        std::function<void()> then;  // done while the download is held
        std::size_t requests;        // downloads held by then (at least)
        Release order;
        std::vector<std::string> played;  // sentence recordings that play
    };
    const Case cases[] = {
        {"stopped (the course list)",
         [this] {
             app->dispatch({{"type", "openCourseSelect"}});
         },
         1,
         Release::InOrder,
         {}},
        {"hidden with Escape",
         [this] { ASSERT_TRUE(app->invoke("panel_hide").isOk()); },
         1,
         Release::InOrder,
         {}},
        {"hidden by the host (shortcut, tray, --hide)",
         [this] { ASSERT_TRUE(app->invoke("hide_panel").isOk()); },
         1,
         Release::InOrder,
         {}},
        {"moved on: the stage ended (⌘3)", [this] { press("3", true); }, 1, Release::InOrder, {}},
        {"moved on: the next sentence (⌘1), the older arriving first",
         [this] { press("1", true); },
         2,
         Release::InOrder,
         {kSecond}},
        {"moved on: the next sentence (⌘1), the older arriving last",
         [this] { press("1", true); },
         2,
         Release::NewestFirst,
         {kSecond}},
        {"asked again (⌘2), the older arriving first",
         [this] { press("2", true); },
         2,
         Release::InOrder,
         {kFirst}},
        {"asked again (⌘2), the older arriving last",
         [this] { press("2", true); },
         2,
         Release::NewestFirst,
         {kFirst}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openDictation();
        press("1");
        ASSERT_EQ(app->status(), "answering");
        ASSERT_EQ(app->loop.heldCount(), 1u);  // the first sentence's download
        c.then();
        // (Ending the stage also holds its result's upload.)
        ASSERT_GE(app->loop.heldCount(), c.requests);
        EXPECT_EQ(app->frame()["voice"], 0);

        while (app->loop.heldCount() > 0) {
            if (c.order == Release::NewestFirst) {
                app->loop.releaseNewest();
            } else {
                app->loop.releaseOne();
            }
        }
        std::vector<std::string> played;
        for (const RecordingAudioPlayer::Played& p : app->player.played()) {
            played.push_back(sentenceOfSize(p.byteCount));
        }
        EXPECT_EQ(played, c.played);
        EXPECT_EQ(app->frame()["voice"], c.played.empty() ? 0 : 1);
        // Every download that finished is cached, the void one too.
        const std::vector<std::string> ids = cached();
        EXPECT_NE(std::find(ids.begin(), ids.end(), kFirst), ids.end());
        for (const std::string& id : c.played) {
            EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
        }
        EXPECT_TRUE(audioToasts().empty()) << app->frame().dump();
        app.reset();
        fs::remove_all(dir_.path() / "config");
        fs::remove_all(dir_.path() / "cache");
    }
}

// A download that fails after the learner moved on, or never ends: nothing
// plays, nothing is said, nothing is cached, and the bar goes on.
TEST_F(Playback, ADownloadThatFailsOrNeverEndsAfterTheLearnerMovedOnLeavesNothing) {
    struct Case {
        const char* name;
        bool fails;  // else it never ends
    };
    for (const Case c : {Case{"fails", true}, Case{"never ends", false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testing::addServiceFault(
            service_.baseUrl(), R"({"path": "/api/v1/app/audio/*", "drop": true, "times": 1})"));
        openDictation();
        const int filesBefore = filesInCache();
        press("1");
        ASSERT_EQ(app->loop.heldCount(), 1u);
        ASSERT_TRUE(app->invoke("panel_hide").isOk());
        if (c.fails) {
            app->loop.releaseOne();
            EXPECT_EQ(testing::countServiceRequests(service_.baseUrl(), audioPath(kFirst)), 1);
        }
        EXPECT_TRUE(app->player.played().empty());
        EXPECT_TRUE(audioToasts().empty()) << app->frame().dump();
        EXPECT_TRUE(cached().empty());
        EXPECT_EQ(filesInCache(), filesBefore);

        // Shown again, the bar plays what is asked now; the download held
        // behind it holds nothing up.
        ASSERT_TRUE(app->invoke("open_panel").isOk());
        app->loop.holdingNetwork = false;
        ASSERT_TRUE(HttpClient().postJson(service_.baseUrl() + "/_control/reset", "", "{}").ok());
        press("2", true);
        EXPECT_EQ(app->player.played().size(), 1u);
        EXPECT_EQ(app->frame()["voice"], 1);
        EXPECT_EQ(cached(), std::vector<std::string>{kFirst});
        app.reset();
        fs::remove_all(dir_.path() / "config");
        fs::remove_all(dir_.path() / "cache");
    }
}

// One voice at a time: in a review by ear, a card spoken by the system
// voice and a card with a recording follow each other (⌘1 skips); each
// voice that starts stops the other.
TEST_F(Playback, ARecordingStopsTheSystemVoiceAndTheSystemVoiceTheRecording) {
    const fs::path voice = longVoice();

    // From a lesson the bar does not download here: a card of the lesson it
    // downloads follows that lesson's sentences (and this one, not among
    // them, would be retired).
    const ReviewSentence spoken = spokenBySystem();
    ReviewSentence recorded;
    recorded.level = "beginner";
    recorded.sublevel = "1-1";
    recorded.sentenceId = kFirst;
    recorded.text = "Good night.";
    recorded.audioUrl = audioPath(kFirst);

    struct Case {
        const char* name;
        bool spokenFirst;
    };
    for (const Case c :
         {Case{"spoken, then recorded", true}, Case{"recorded, then spoken", false}}) {
        SCOPED_TRACE(c.name);
        app = std::make_unique<PanelApp>(dir_.path(), service_.baseUrl());
        app->env["PRAXILUNE_SPEECH_PROGRAM"] = voice.string();
        app->saveKey(kDemoKey);
        {
            ReviewCards cards(app->wiring->store().database());
            const Millis now = app->clock.nowMs();
            // The older due comes first.
            ASSERT_TRUE(cards.add(profileIdOfKey(kDemoKey), c.spokenFirst ? spoken : recorded,
                                  now - 120'000));
            ASSERT_TRUE(cards.add(profileIdOfKey(kDemoKey), c.spokenFirst ? recorded : spoken,
                                  now - 60'000));
        }
        ASSERT_TRUE(app->invoke("panel_mount").isOk());
        ASSERT_EQ(app->status(), "stageIntro");
        const auto speaking = [&]() -> std::optional<pid_t> {
            return **app->host->speech().state().lock();
        };

        press("5");
        ASSERT_TRUE(app->frame()["review"].is_object()) << app->frame().dump();
        ASSERT_EQ(app->frame()["review"]["mode"], "dictation");
        const std::optional<pid_t> firstSpeech = speaking();
        if (c.spokenFirst) {
            ASSERT_TRUE(firstSpeech.has_value());
            EXPECT_EQ(kill(*firstSpeech, 0), 0);
            EXPECT_TRUE(app->player.played().empty());
        } else {
            EXPECT_FALSE(firstSpeech.has_value());
            ASSERT_EQ(app->player.played().size(), 1u);
            EXPECT_TRUE(app->player.playing());
        }
        EXPECT_EQ(app->frame()["voice"], 1);

        // Skipped (graded Again), the answer retyped, then on to the other
        // card: going on starts its voice without a stop before it.
        press("1", true);
        ASSERT_EQ(app->frame()["review"]["phase"], "retyping") << app->frame().dump();
        app->dispatch({{"type", "input"}, {"value", app->frame()["review"]["answer"]}});
        ASSERT_EQ(app->frame()["review"]["phase"], "result") << app->frame().dump();
        press("Enter");
        ASSERT_EQ(app->frame()["review"]["position"], 2) << app->frame().dump();
        if (c.spokenFirst) {
            // The recording started and the speech process is gone.
            ASSERT_EQ(app->player.played().size(), 1u);
            EXPECT_TRUE(app->player.playing());
            EXPECT_FALSE(speaking().has_value());
            EXPECT_NE(kill(*firstSpeech, 0), 0);
        } else {
            // The system voice started and the recording stopped.
            EXPECT_FALSE(app->player.playing());
            ASSERT_TRUE(speaking().has_value());
            EXPECT_EQ(kill(*speaking(), 0), 0);
        }
        EXPECT_EQ(app->frame()["voice"], 2);
        EXPECT_TRUE(audioToasts().empty()) << app->frame().dump();

        // Ending the run silences whichever speaks.
        press("Escape");
        EXPECT_FALSE(app->player.playing());
        EXPECT_FALSE(speaking().has_value());
        EXPECT_EQ(app->frame()["voice"], 0);
        app.reset();
        fs::remove_all(dir_.path() / "config");
        fs::remove_all(dir_.path() / "cache");
    }
}

// The slow replay plays the sentence again at 0.75 (the frame says the
// speed while it plays), and the voice is over when the recording ends: the
// frame's voice goes to 0 and the speed back to 1, so the wave stops with
// the sound. A stop is not an end.
TEST_F(Playback, TheSlowReplayPlaysSlowlyAndTheVoiceEndsWithTheRecording) {
    openDictation();
    app->loop.holdingNetwork = false;
    press("1");
    ASSERT_EQ(app->player.played().size(), 1u);
    EXPECT_EQ(app->player.played()[0].rate, 1.0);
    EXPECT_EQ(app->frame()["voice"], 1);
    EXPECT_EQ(app->frame()["speed"], 1.0);
    // The slow replay comes after the session's items (the hint after it).
    ASSERT_EQ(app->frame()["state"]["menu"][3]["action"], "slowReplay");

    press("5", true);
    ASSERT_EQ(app->player.played().size(), 2u);
    EXPECT_EQ(app->player.played()[1].rate, 0.75);
    EXPECT_EQ(sentenceOfSize(app->player.played()[1].byteCount), kFirst);
    EXPECT_EQ(app->frame()["voice"], 2);
    EXPECT_EQ(app->frame()["speed"], 0.75);

    app->player.finish();
    EXPECT_EQ(app->frame()["voice"], 0);
    EXPECT_EQ(app->frame()["speed"], 1.0);
    // Heard again at its own speed; a stop (the course list opened) is not
    // an end but silences it too.
    press("2", true);
    EXPECT_EQ(app->player.played().back().rate, 1.0);
    EXPECT_EQ(app->frame()["voice"], 3);
    app->dispatch({{"type", "openCourseSelect"}});
    EXPECT_FALSE(app->player.playing());
    EXPECT_EQ(app->frame()["voice"], 0);
    EXPECT_TRUE(audioToasts().empty()) << app->frame().dump();
}

// The learner's default speed and plays on arrival: a dictation sentence
// plays at the chosen speed as many times as chosen, each play starting a
// pause after the one before ended (the loop's timer, on the virtual clock).
// A replay, a slow replay or a stop cuts the plays still to come.
TEST_F(Playback, ASentencePlaysAsOftenAsChosenAndAReplayOrStopCutsThePlaysLeft) {
    struct Case {
        const char* name;
        std::function<void()> afterFirstEnd;  // while the pause runs
        std::vector<double> played;           // the speeds of every play, in order
    };
    const Case cases[] = {
        {"left alone: three plays", [] {}, {0.85, 0.85, 0.85}},
        {"⌘5 in the pause: the slow replay, then nothing",
         [this] { press("5", true); },
         {0.85, 0.75}},
        {"⌘2 in the pause: the replay once", [this] { press("2", true); }, {0.85, 0.85}},
        {"the course list opened: a stop",
         [this] {
             app->dispatch({{"type", "openCourseSelect"}});
         },
         {0.85}},
        {"hidden", [this] { ASSERT_TRUE(app->invoke("panel_hide").isOk()); }, {0.85}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openDictation();
        app->loop.holdingNetwork = false;
        BarPreferencesPatch patch;
        patch.playbackRate = 0.85;
        patch.playsOnArrival = 3;
        saveBarPreferences(app->wiring->store().database(), patch, app->clock.nowMs());
        app->tap.emitEvent(kBarPreferencesEvent, std::string(kPanelWindow),
                           barPreferencesJson(loadBarPreferences(app->wiring->store().database())));
        press("1");
        ASSERT_EQ(app->player.played().size(), 1u);
        EXPECT_EQ(app->frame()["speed"], 0.85);
        // Nothing plays again before the first play ends, however long.
        app->advance(10 * kPauseBetweenPlaysMs);
        ASSERT_EQ(app->player.played().size(), 1u);
        app->player.finish();
        EXPECT_EQ(app->frame()["voice"], 0);
        c.afterFirstEnd();
        // Each further play a pause after the end of the one before.
        for (int more = 0; more < 4; ++more) {
            const std::size_t before = app->player.played().size();
            app->advance(kPauseBetweenPlaysMs - 1);
            EXPECT_EQ(app->player.played().size(), before);
            app->advance(1);
            app->player.finish();
        }
        std::vector<double> played;
        for (const RecordingAudioPlayer::Played& p : app->player.played()) {
            EXPECT_EQ(sentenceOfSize(p.byteCount), kFirst);
            played.push_back(p.rate);
        }
        EXPECT_EQ(played, c.played);
        EXPECT_TRUE(audioToasts().empty()) << app->frame().dump();
        app.reset();
        fs::remove_all(dir_.path() / "config");
        fs::remove_all(dir_.path() / "cache");
    }
}

// The system voice's end: when the speaking program exits by itself the
// voice is over (the wave stops) and the next play follows after the pause;
// a program killed for a replay never ends the replay's voice.
TEST_F(Playback, TheSystemVoiceEndsWhenTheProgramExitsAndAKilledOneEndsNothing) {
    const fs::path voice = longVoice();
    const ReviewSentence spoken = spokenBySystem();

    app = std::make_unique<PanelApp>(dir_.path(), service_.baseUrl());
    app->env["PRAXILUNE_SPEECH_PROGRAM"] = voice.string();
    app->saveKey(kDemoKey);
    {
        ReviewCards cards(app->wiring->store().database());
        ASSERT_TRUE(cards.add(profileIdOfKey(kDemoKey), spoken, app->clock.nowMs() - 60'000));
        BarPreferencesPatch patch;
        patch.playbackRate = 0.75;
        patch.playsOnArrival = 2;
        saveBarPreferences(app->wiring->store().database(), patch, app->clock.nowMs());
    }
    ASSERT_TRUE(app->invoke("panel_mount").isOk());
    const auto speaking = [&]() -> std::optional<pid_t> {
        return **app->host->speech().state().lock();
    };
    // Until the loop has run the end the program's watch posted.
    const auto voiceEnds = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (app->frame()["voice"] != 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
            app->manual.runPending();
        }
        return app->frame()["voice"] == 0;
    };
    const auto speakTexts = [&] {
        std::vector<Json> calls;
        for (const auto& [name, args] : app->hostCalls) {
            if (name == "speak_text") {
                calls.push_back(args);
            }
        }
        return calls;
    };

    press("5");
    ASSERT_EQ(app->frame()["review"]["mode"], "dictation") << app->frame().dump();
    const std::optional<pid_t> first = speaking();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(app->frame()["voice"], 1);
    EXPECT_EQ(app->frame()["speed"], 0.75);
    ASSERT_EQ(speakTexts().size(), 1u);
    EXPECT_EQ(speakTexts()[0]["rate"], 0.75);

    // The program ends by itself: the voice is over, the process collected.
    ASSERT_EQ(kill(*first, SIGTERM), 0);
    ASSERT_TRUE(voiceEnds());
    EXPECT_FALSE(speaking().has_value());
    // While nothing plays the frame says the learner's speed.
    EXPECT_EQ(app->frame()["speed"], 0.75);
    // The second play, a pause later.
    app->advance(kPauseBetweenPlaysMs - 1);
    EXPECT_EQ(speakTexts().size(), 1u);
    app->advance(1);
    ASSERT_EQ(speakTexts().size(), 2u);
    const std::optional<pid_t> second = speaking();
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(app->frame()["voice"], 2);

    // ⌘2 kills the second program for the replay: the killed one's end is
    // not the replay's end (its watch has reported before speak_text
    // answered, and the loop has run it).
    press("2", true);
    ASSERT_EQ(speakTexts().size(), 3u);
    EXPECT_NE(kill(*second, 0), 0);
    const std::optional<pid_t> replay = speaking();
    ASSERT_TRUE(replay.has_value());
    app->manual.runPending();
    EXPECT_EQ(app->frame()["voice"], 3);
    EXPECT_EQ(kill(*replay, 0), 0);

    // The replay ends by itself: it played once, nothing follows.
    ASSERT_EQ(kill(*replay, SIGTERM), 0);
    ASSERT_TRUE(voiceEnds());
    app->advance(10 * kPauseBetweenPlaysMs);
    EXPECT_EQ(speakTexts().size(), 3u);
    EXPECT_FALSE(speaking().has_value());
    EXPECT_TRUE(audioToasts().empty()) << app->frame().dump();
}

// The service cannot give a recording that is not cached while the
// machine is online: the system voice reads the sentence instead (at the
// learner's speed), so the learner can still answer; only when the system
// voice cannot start either does the bar say "离线且音频未缓存".
TEST_F(Playback, ARecordingTheServiceCannotGiveIsReadByTheSystemVoice) {
    const fs::path voice = longVoice();
    struct Case {
        const char* name;
        fs::path program;
        std::vector<std::string> toasts;
        int voice;
    };
    const Case cases[] = {
        {"the system voice reads it", voice, {}, 1},
        {"the system voice cannot start",
         dir_.path() / "no-such-voice",
         {panel_text::kOfflineNotCached},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(testing::addServiceFault(
            service_.baseUrl(), R"({"path": "/api/v1/app/audio/*", "drop": true, "times": 100})"));
        openDictation();
        app->env["PRAXILUNE_SPEECH_PROGRAM"] = c.program.string();
        app->loop.holdingNetwork = false;
        BarPreferencesPatch patch;
        patch.playbackRate = 0.85;
        saveBarPreferences(app->wiring->store().database(), patch, app->clock.nowMs());
        app->tap.emitEvent(kBarPreferencesEvent, std::string(kPanelWindow),
                           barPreferencesJson(loadBarPreferences(app->wiring->store().database())));
        press("1");
        ASSERT_EQ(app->status(), "answering");
        EXPECT_GE(testing::countServiceRequests(service_.baseUrl(), audioPath(kFirst)), 1);
        EXPECT_TRUE(app->player.played().empty());
        std::vector<Json> spoken;
        for (const auto& [name, args] : app->hostCalls) {
            if (name == "speak_text") {
                spoken.push_back(args);
            }
        }
        ASSERT_EQ(spoken.size(), 1u);
        EXPECT_EQ(spoken[0]["text"], "Good night.");
        EXPECT_EQ(spoken[0]["rate"], 0.85);
        EXPECT_EQ(app->frame()["voice"], c.voice);
        EXPECT_EQ(audioToasts(), c.toasts) << app->frame().dump();
        EXPECT_TRUE(cached().empty());
        // Still answerable: the sentence typed right is right.
        app->dispatch({{"type", "input"}, {"value", "Good night."}});
        EXPECT_EQ(app->frame()["state"]["sentenceIndex"], 1) << app->frame().dump();
        app.reset();
        ASSERT_TRUE(HttpClient().postJson(service_.baseUrl() + "/_control/reset", "", "{}").ok());
        fs::remove_all(dir_.path() / "config");
        fs::remove_all(dir_.path() / "cache");
    }
}

}  // namespace
}  // namespace praxilune

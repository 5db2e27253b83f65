// The system voice for sentences without a recording. At most one speech
// process runs at a time: a new request cuts off the one before, and the host
// never waits for speech to end.
//
// The program is $PRAXILUNE_SPEECH_PROGRAM, by default praxilune-speak (the
// project's own voice, tools/speak/) from the app's own folder, else searched
// on PATH. It is started directly as `PROGRAM -- TEXT` (or, slower,
// `PROGRAM --rate RATE -- TEXT`) with its output
// discarded; the "--" makes a text that begins with "-" be spoken, not read
// as an option.
//
// The host never waits for speech, but it hears when the program exits by
// itself: a small thread per process blocks on the process's pidfd (which
// becomes readable when the process ends, killed or not) and posts the end
// to the loop, where the end of the process still recorded, and only that
// one, is reported to the end listener with the request's number (the
// host's "system-speech-ended" event) and the process is collected. A
// process killed for a newer one or by `stop` is never reported. Where the
// system has no pidfds (Linux before 5.3) no end is reported.
//
// Loop thread only. `SystemSpeech` ("speech lock") holds the process last
// started; it is held while a process is killed, collected and started, never
// while speech plays.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "praxilune/host/guarded.hpp"
#include "praxilune/host/result.hpp"
#include "praxilune/host/user_directories.hpp"

namespace praxilune {

// The main loop (praxilune/base/loop.hpp); declared only, so that the
// speaking program can share this header's texts without the base library.
class Loop;

inline constexpr const char* kSpeechTextRejected = "朗读文本为空或过长";
inline constexpr const char* kSpeechTextHasNul = "朗读文本含有空字符";
inline constexpr const char* kSpeechRateRejected = "朗读速度须在 0.5 到 1.0 之间";
inline constexpr std::size_t kMaxSpeechCodePoints = 2000;
inline constexpr const char* kSpeechProgramVariable = "PRAXILUNE_SPEECH_PROGRAM";
inline constexpr const char* kDefaultSpeechProgram = "praxilune-speak";
// The event to the panel window when the speech program exited by itself:
// payload {"request": N}, the number its speak_text was given (0 without).
inline constexpr const char* kSystemSpeechEndedEvent = "system-speech-ended";

// The program started when $PRAXILUNE_SPEECH_PROGRAM is unset or empty: the
// executable praxilune-speak in the folder of `app` (the running program:
// installed together, and in a build tree every program lands in one
// folder), otherwise the bare name, found on PATH when started.
std::string defaultSpeechProgram(const std::filesystem::path& app);

class SystemSpeech {
  public:
    // `loop` hears of the processes' ends (posted from their watching
    // threads).
    SystemSpeech(EnvironmentLookup environment, Loop& loop);
    // Stops speech still running, so quitting the app silences it.
    ~SystemSpeech();
    SystemSpeech(const SystemSpeech&) = delete;
    SystemSpeech& operator=(const SystemSpeech&) = delete;

    // Speaks `text` trimmed of white space. Refuses an empty text or one of
    // more than 2000 code points ("朗读文本为空或过长") and one holding a NUL
    // character ("朗读文本含有空字符"); the current speech goes on. Kills
    // (signal 9) and collects the process before, then starts the new one
    // and returns at once. Fails with "speech lock poisoned" or the system's
    // text of the start (nothing is recorded then: a collected process id is
    // never signalled again).
    // `rate` below 1.0 speaks slower at the same pitch: the program is
    // started as `PROGRAM --rate RATE -- TEXT` (praxilune-speak's option);
    // at 1.0 exactly as before. A rate outside 0.5–1.0 is refused
    // ("朗读速度须在 0.5 到 1.0 之间").
    // `request` names the process in its end's report.
    Status speak(std::string_view text, double rate = 1.0, std::uint64_t request = 0);

    // Called on the loop thread when the process last started exits by
    // itself, with its request.
    void setEndListener(std::function<void(std::uint64_t request)> listener) {
        ended_ = std::move(listener);
    }

    // Kills and collects the recorded process, if any. Fails only with
    // "speech lock poisoned".
    Status stop();

    // The managed state: the process id last started.
    Guarded<std::optional<pid_t>>& state() { return process_; }

  private:
    // Kills and collects the recorded process (the lock held) and ends its
    // watch.
    void forget(std::optional<pid_t>& recorded);
    void watch(pid_t pid, std::uint64_t request);
    void endWatch();
    void exited(std::uint64_t generation, pid_t pid, std::uint64_t request);

    EnvironmentLookup environment_;
    Loop& loop_;
    Guarded<std::optional<pid_t>> process_{"speech lock", std::nullopt};
    std::function<void(std::uint64_t)> ended_;
    // The watch of the recorded process: its pidfd and its thread; the
    // generation tells a current end from a stale one.
    int pidfd_ = -1;
    std::thread watcher_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace praxilune

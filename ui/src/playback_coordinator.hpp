// The panel's voice: recorded sentences (AudioPlayer) and the system voice
// (the host's speak_text), and the requests to play that are still on
// their way. Private to the ui library.
//
// Every request to play gets an identity when it is made, together with
// the context it was made in (which sentence or review card was on
// screen). A recording that is not cached is downloaded first, and the
// learner may have moved on by the time it arrives. So a request that has
// not started becomes void when
//   - the voice is stopped (`stop`: the session's stop, a hide, unmounting),
//   - a newer request is made (any `play`), or
//   - the panel follows a new context (`follow`: the sentence or card on
//     screen changed).
// A void request's download still runs to its end and its recording stays
// cached (the store writes it whole, or not at all), but it is never
// played, and nothing is said of it: not its arrival, not its failure.
// What the panel waits for after a request (`done`) goes on once the
// request started, failed or became void, so a download that never ends
// holds nothing up.
//
// One voice at a time: starting a recording stops the system voice, and
// starting the system voice stops the recording.
//
// A recording that is not cached and cannot be downloaded (the service
// unreachable while the machine is online) is replaced by the system voice
// reading the sentence; "离线且音频未缓存" is said only when the system
// voice cannot start either.
//
// A request plays at the speed it was made with (pitch kept), as many times
// as it was made for: each further play starts kPauseBetweenPlaysMs (a
// timer of the loop) after the voice before it ended, as long as nothing
// else was asked meanwhile: a newer request, a stop or a new context cancel
// the plays still to come. The system voice's end comes from the host
// (`systemSpeechEnded`, its "system-speech-ended" event).
//
// The voice number (`voice`) counts the playbacks started, from 1; it is 0
// while none is on (never started, stopped, refused, or played to its end:
// the player says when a recording ended). The page moves its wave only
// while it is not 0.
//
// Threading: loop thread only; the store's work runs on the loop's lanes
// (cache reads on the local one, downloads on the network one).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "praxilune/base/loop.hpp"
#include "praxilune/engine/bar_machine.hpp"
#include "praxilune/engine/records.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/ui/audio_player.hpp"
#include "praxilune/ui/page_channel.hpp"

namespace praxilune {

class PlaybackCoordinator {
  public:
    using Done = std::function<void()>;
    using RequestId = std::uint64_t;

    // What the coordinator needs of the panel.
    struct Hooks {
        // Routes a host command (speak_text, stop_system_speech).
        std::function<void(const std::string& name, const Json& args,
                           PageChannel::ReplyHandler reply)>
            callHost;
        std::function<void(const std::string& text)> notify;
        // The voice number changed: the frame is sent again.
        std::function<void()> redraw;
        // A recording was read or downloaded: the session's list of cached
        // recordings is read again, then `done`.
        std::function<void(Done done)> recordingStored;
    };

    PlaybackCoordinator(Loop& loop, LocalStore& store, AudioPlayer& player, Hooks hooks);
    ~PlaybackCoordinator();
    PlaybackCoordinator(const PlaybackCoordinator&) = delete;
    PlaybackCoordinator& operator=(const PlaybackCoordinator&) = delete;

    // Plays a playAudio effect's sentence: its speech text through the
    // system voice, else its recording (from the cache; downloaded first
    // when it is not cached and `online`). Every earlier request not yet
    // started becomes void. `done` runs once the playback started, could
    // not, or the request became void.
    // `rate` is the speed (pitch kept; 1.0 as recorded), `plays` how many
    // times it plays (the first start alone runs `done`), `sentenceText`
    // what the system voice reads when the recording cannot be had ("":
    // nothing, the recording's absence is said).
    RequestId play(const Effect& effect, double rate, int plays, std::string sentenceText,
                   std::string context, bool online, Done done);

    // The host says the speech process started with `request` (the
    // speak_text argument) has ended. An end of a process that was stopped
    // or cut off by a newer one is ignored.
    void systemSpeechEnded(std::uint64_t request);

    // Stops both voices; every request not yet started becomes void.
    void stop();

    // The panel now shows `context`: requests made in any other become void.
    void follow(const std::string& context);

    std::uint64_t voice() const { return voice_; }
    // The speed of the voice on (1.0 while none is).
    double rate() const { return voice_ != 0 ? rate_ : 1.0; }
    // Requests made and not yet started, failed or void.
    std::size_t waiting() const { return waiting_.size(); }

  private:
    struct Waiting {
        std::string context;
        Done done;
        double rate = 1.0;
        std::string sentenceText;  // what the system voice reads without the recording
    };
    using Fetched = std::optional<std::optional<AudioData>>;

    // What a request still has to play after the voice on now.
    struct Repeat {
        Effect effect;
        double rate = 1.0;
        int left = 0;
        std::string sentenceText;
        std::string context;
        bool online = true;
    };

    void start(const Effect& effect, double rate, std::string sentenceText, std::string context,
               bool online, Done done);
    // `standingIn`: speaking a sentence whose recording could not be had.
    void speak(const std::string& text, double rate, bool standingIn);
    // The voice on came to its own end: it stops, and the next play of the
    // request, if any, starts after the pause.
    void voiceEnded();
    void cancelRepeat();
    void fetched(RequestId id, Fetched audio, bool downloaded);
    void startRecording(const AudioData& audio, double rate);
    // The player says the recording ended: the voice stops.
    void recordingFinished();
    // Makes void every waiting request for which `drop` holds; their `done`
    // runs from the loop, never inside the call that voided them.
    void voidWhere(const std::function<bool(const Waiting&)>& drop);
    void setVoice(std::uint64_t voice);

    Loop& loop_;
    LocalStore& store_;
    AudioPlayer& player_;
    Hooks hooks_;
    RequestId lastRequest_ = 0;
    std::map<RequestId, Waiting> waiting_;
    std::uint64_t voice_ = 0;
    std::uint64_t voicesStarted_ = 0;
    double rate_ = 1.0;
    // The system voice was started and not stopped since.
    bool systemVoiceOn_ = false;
    // The last speak_text request made (its "request" argument).
    std::uint64_t speechRequest_ = 0;
    std::optional<Repeat> repeat_;
    std::optional<TimerId> repeatTimer_;
    // Work that finishes after the coordinator is gone is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace praxilune

#include "playback_coordinator.hpp"

#include <utility>
#include <vector>

#include "background_work.hpp"
#include "praxilune/ui/panel_controller.hpp"

namespace praxilune {

PlaybackCoordinator::PlaybackCoordinator(Loop& loop, LocalStore& store, AudioPlayer& player,
                                         Hooks hooks)
    : loop_(loop), store_(store), player_(player), hooks_(std::move(hooks)) {
    player_.setFinishedListener([this] { recordingFinished(); });
}

PlaybackCoordinator::~PlaybackCoordinator() {
    cancelRepeat();
    alive_.reset();
    player_.setFinishedListener({});
}

PlaybackCoordinator::RequestId PlaybackCoordinator::play(const Effect& effect, double rate,
                                                         int plays, std::string sentenceText,
                                                         std::string context, bool online,
                                                         Done done) {
    // A new request cuts whatever the one before still had to play.
    cancelRepeat();
    if (plays > 1) {
        repeat_ = Repeat{effect, rate, plays - 1, sentenceText, context, online};
    }
    start(effect, rate, std::move(sentenceText), std::move(context), online, std::move(done));
    return lastRequest_;
}

void PlaybackCoordinator::start(const Effect& effect, double rate, std::string sentenceText,
                                std::string context, bool online, Done done) {
    const RequestId id = ++lastRequest_;
    voidWhere([](const Waiting&) { return true; });
    if (effect.text && !effect.text->empty()) {
        speak(*effect.text, rate, false);
        done();
        return;
    }
    if (!effect.url || effect.url->empty()) {
        cancelRepeat();
        hooks_.notify(panel_text::kNoAudio);
        done();
        return;
    }
    waiting_.emplace(id, Waiting{std::move(context), std::move(done), rate, sentenceText});
    // The cached recording plays at once; only a recording that is not
    // cached waits for the service.
    using Audio = std::optional<AudioData>;
    LocalStore* store = &store_;
    auto fetch = [store, sentence = effect.sentenceId, url = *effect.url](bool networkAllowed) {
        return std::function<Audio()>([store, sentence, url, networkAllowed] {
            return store->fetchSentenceAudio(sentence, url, networkAllowed);
        });
    };
    runInBackground<Audio>(loop_, Lane::Local, alive_, fetch(false),
                           [this, id, fetch, online](Fetched cached, const std::string&) {
                               if (waiting_.count(id) == 0) {
                                   return;  // void: nothing more to fetch for it
                               }
                               if (cached && !*cached && online) {
                                   runInBackground<Audio>(
                                       loop_, Lane::Network, alive_, fetch(true),
                                       [this, id](Fetched audio, const std::string&) {
                                           fetched(id, std::move(audio), true);
                                       });
                                   return;
                               }
                               fetched(id, std::move(cached), false);
                           });
}

void PlaybackCoordinator::fetched(RequestId id, Fetched audio, bool downloaded) {
    auto waiting = waiting_.find(id);
    if (waiting == waiting_.end()) {
        // Void: the learner moved on. What was downloaded is cached (or, when
        // the download failed, nothing is): the session hears of the cache,
        // the learner of nothing.
        if (downloaded && audio && *audio) {
            hooks_.recordingStored([] {});
        }
        return;
    }
    Done done = std::move(waiting->second.done);
    const double rate = waiting->second.rate;
    const std::string text = std::move(waiting->second.sentenceText);
    waiting_.erase(waiting);
    if (!audio) {
        // The cache index or the key could not be read: no sound and
        // nothing useful to tell the learner.
        cancelRepeat();  // nothing to play again either
        done();
        return;
    }
    if (!*audio) {
        // Not cached, and the service could not give it (unreachable, or
        // the machine offline): the system voice reads the sentence
        // rather than leave the learner only a skip. Only when it cannot
        // either is the recording's absence said.
        if (!text.empty()) {
            speak(text, rate, true);
        } else {
            cancelRepeat();
            hooks_.notify(panel_text::kOfflineNotCached);
        }
        done();
        return;
    }
    startRecording(**audio, rate);
    hooks_.recordingStored(std::move(done));
}

void PlaybackCoordinator::startRecording(const AudioData& audio, double rate) {
    if (systemVoiceOn_) {
        // One voice at a time: the sentence spoken before stops first.
        systemVoiceOn_ = false;
        hooks_.callHost("stop_system_speech", Json::object(), [](const PageChannel::HostReply&) {});
    }
    if (player_.play(audio.bytes, audio.mimeType, rate)) {
        cancelRepeat();
        setVoice(0);
        hooks_.notify(panel_text::kAudioUnavailable);
        return;
    }
    rate_ = rate;
    setVoice(++voicesStarted_);
}

void PlaybackCoordinator::recordingFinished() {
    // Only the recording's own end reaches here (a stop is not an end), and
    // the system voice is never on at the same time: the voice is over.
    if (!systemVoiceOn_) {
        voiceEnded();
    }
}

void PlaybackCoordinator::systemSpeechEnded(std::uint64_t request) {
    // A process killed for a newer one (or stopped) may still be reported:
    // only the one last asked for, while it is on, ends the voice.
    if (systemVoiceOn_ && request == speechRequest_) {
        systemVoiceOn_ = false;
        voiceEnded();
    }
}

void PlaybackCoordinator::voiceEnded() {
    setVoice(0);
    if (!repeat_ || repeatTimer_) {
        return;
    }
    repeatTimer_ = loop_.after(kPauseBetweenPlaysMs, [this] {
        repeatTimer_.reset();
        if (!repeat_) {
            return;
        }
        Repeat next = *repeat_;
        if (--repeat_->left <= 0) {
            repeat_.reset();
        }
        start(next.effect, next.rate, std::move(next.sentenceText), std::move(next.context),
              next.online, [] {});
    });
}

void PlaybackCoordinator::cancelRepeat() {
    repeat_.reset();
    if (repeatTimer_) {
        loop_.cancel(*repeatTimer_);
        repeatTimer_.reset();
    }
}

void PlaybackCoordinator::speak(const std::string& text, double rate, bool standingIn) {
    // One voice at a time: the recording stops before the system voice
    // starts.
    player_.stop();
    const std::uint64_t request = ++speechRequest_;
    // The host names the process's end by the request.
    Json args{{"text", text}, {"request", request}};
    if (rate != 1.0) {
        args["rate"] = rate;  // the speaking program's --rate
    }
    systemVoiceOn_ = false;
    hooks_.callHost("speak_text", args,
                    [this, rate, standingIn,
                     alive = std::weak_ptr<bool>(alive_)](const PageChannel::HostReply& reply) {
                        if (!alive.lock()) {
                            return;
                        }
                        if (!reply.ok) {
                            systemVoiceOn_ = false;
                            cancelRepeat();
                            setVoice(0);
                            // Standing in for a recording, what the learner misses is
                            // the recording.
                            hooks_.notify(standingIn ? panel_text::kOfflineNotCached
                                                     : panel_text::kSpeechUnavailable);
                            return;
                        }
                        systemVoiceOn_ = true;
                        rate_ = rate;
                        setVoice(++voicesStarted_);
                    });
}

void PlaybackCoordinator::stop() {
    cancelRepeat();
    voidWhere([](const Waiting&) { return true; });
    player_.stop();
    systemVoiceOn_ = false;
    // Stopped whether or not this run started it: a stop must silence.
    hooks_.callHost("stop_system_speech", Json::object(), [](const PageChannel::HostReply&) {});
    setVoice(0);
}

void PlaybackCoordinator::follow(const std::string& context) {
    if (repeat_ && repeat_->context != context) {
        cancelRepeat();
    }
    voidWhere([&context](const Waiting& waiting) { return waiting.context != context; });
}

void PlaybackCoordinator::voidWhere(const std::function<bool(const Waiting&)>& drop) {
    std::vector<Done> released;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        if (drop(it->second)) {
            released.push_back(std::move(it->second.done));
            it = waiting_.erase(it);
        } else {
            ++it;
        }
    }
    for (Done& done : released) {
        loop_.post([alive = std::weak_ptr<bool>(alive_), done = std::move(done)] {
            if (alive.lock() && done) {
                done();
            }
        });
    }
}

void PlaybackCoordinator::setVoice(std::uint64_t voice) {
    // The page moves its wave only while a playback is on: it hears of
    // every start and every stop, and of nothing else.
    if (voice_ == voice) {
        return;
    }
    voice_ = voice;
    hooks_.redraw();
}

}  // namespace praxilune

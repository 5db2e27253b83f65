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
    alive_.reset();
    player_.setFinishedListener({});
}

PlaybackCoordinator::RequestId PlaybackCoordinator::play(const Effect& effect, double rate,
                                                         std::string context, bool online,
                                                         Done done) {
    const RequestId id = ++lastRequest_;
    voidWhere([](const Waiting&) { return true; });
    if (effect.text && !effect.text->empty()) {
        speak(*effect.text, rate);
        done();
        return id;
    }
    if (!effect.url || effect.url->empty()) {
        hooks_.notify(panel_text::kNoAudio);
        done();
        return id;
    }
    waiting_.emplace(id, Waiting{std::move(context), std::move(done), rate});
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
    return id;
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
    waiting_.erase(waiting);
    if (!audio) {
        // The cache index or the key could not be read: no sound and
        // nothing useful to tell the learner.
        done();
        return;
    }
    if (!*audio) {
        hooks_.notify(panel_text::kOfflineNotCached);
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
        setVoice(0);
    }
}

void PlaybackCoordinator::speak(const std::string& text, double rate) {
    // One voice at a time: the recording stops before the system voice
    // starts.
    player_.stop();
    Json args{{"text", text}};
    if (rate != 1.0) {
        args["rate"] = rate;  // the speaking program's --rate
    }
    hooks_.callHost(
        "speak_text", args,
        [this, rate, alive = std::weak_ptr<bool>(alive_)](const PageChannel::HostReply& reply) {
            if (!alive.lock()) {
                return;
            }
            if (!reply.ok) {
                systemVoiceOn_ = false;
                setVoice(0);
                hooks_.notify(panel_text::kSpeechUnavailable);
                return;
            }
            systemVoiceOn_ = true;
            rate_ = rate;
            setVoice(++voicesStarted_);
        });
}

void PlaybackCoordinator::stop() {
    voidWhere([](const Waiting&) { return true; });
    player_.stop();
    systemVoiceOn_ = false;
    // Stopped whether or not this run started it: a stop must silence.
    hooks_.callHost("stop_system_speech", Json::object(), [](const PageChannel::HostReply&) {});
    setVoice(0);
}

void PlaybackCoordinator::follow(const std::string& context) {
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

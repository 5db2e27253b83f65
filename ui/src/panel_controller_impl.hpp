// The panel controller's workings (see panel_controller.hpp). Private to
// the ui library: it includes the practice engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "attempt_recorder.hpp"
#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/service_client.hpp"
#include "praxilune/ui/audio_player.hpp"
#include "praxilune/ui/page_channel.hpp"
#include "praxilune/ui/panel_controller.hpp"
#include "praxilune/ui/panel_size.hpp"
#include "review_controller.hpp"
#include "review_marking.hpp"

namespace praxilune {

class PanelControllerImpl {
  public:
    using Dependencies = PanelController::Dependencies;
    using HostCallTrace = PanelController::HostCallTrace;

    explicit PanelControllerImpl(Dependencies deps, bool online = true);
    ~PanelControllerImpl();
    PanelControllerImpl(const PanelControllerImpl&) = delete;
    PanelControllerImpl& operator=(const PanelControllerImpl&) = delete;

    // A page message; gives the failure text of bad arguments.
    std::optional<std::string> handleMessage(std::string_view name, const Json& args);
    void setHostCallTrace(HostCallTrace trace) { trace_ = std::move(trace); }

    // The page's side (what the messages do).
    void mount();
    void dispatchAction(const SessionAction& action);
    void hidePanel();
    void retryCourses();
    void openSettings();
    void windowMoved(std::int32_t x, std::int32_t y);
    void setOnline(bool online);
    // Removes the listeners, stops audio, the move timer and the
    // synchronisation. The destructor does the same (without host calls).
    void unmount();

    // The frame the page would draw now.
    Json frame() const;

    // Read access for tests and diagnostics.
    const PracticeSession& session() const { return session_; }
    const AttemptRecorder& recorder() const { return recorder_; }
    const ReviewController& review() const { return review_; }
    const std::string& toast() const { return toast_; }
    bool coursesFailed() const { return coursesFailed_; }
    bool coursesLoading() const { return coursesLoading_; }
    const std::string& failureReason() const { return failureReason_; }
    const PanelSizePreset& panelSize() const { return size_; }
    int lastRequestedHeight() const { return lastHeight_; }
    bool online() const { return online_; }
    bool mounted() const { return mounted_; }

  private:
    using Done = std::function<void()>;

    void dispatchThen(const SessionAction& action, Done done);
    void runEffects(std::shared_ptr<std::vector<Effect>> effects, std::size_t index, Done done);
    void runEffect(const Effect& effect, Done done);
    void afterDispatch(const SessionAction& action);
    void notify(const std::string& text);
    void sendFrame();
    void loadCourses();
    void continueStart(std::shared_ptr<CatalogueResult> catalogue, bool keyAvailable);
    void refetchStaleCatalogue();
    void retryCoursesThen(Done done);
    void playAudio(const Effect& effect, Done done);
    // Plays what fetching gave: nothing when it failed, an empty optional
    // when the recording is not to be had.
    void playFetchedAudio(std::optional<std::optional<AudioData>> audio, Done done);
    void refreshCachedAudio(Done done);
    void stopAudio();
    void setVoice(std::uint64_t voice);
    void requestLesson(const std::string& level, const std::string& sublevel, Done done);
    void saveProgress(const Effect& effect, Done done);
    void recordAttempt(PracticeAttempt attempt);
    void updatePanelHeight();
    void applyPanelSize(const std::string& name);
    void onHostEvent(std::string_view name, const std::optional<std::string>& target,
                     const Json& payload);

    // Routes a host command; `done` gets its answer (now, for the host's
    // synchronous commands).
    void callHost(const std::string& name, const Json& args, PageChannel::ReplyHandler done);
    void callHost(const std::string& name, const Json& args = Json::object());

    // Runs local `work` with Loop::background and hands its outcome (or the
    // text of what it threw) to `done` on the loop thread, unless the
    // controller is gone by then.
    template <class T>
    void inBackground(std::function<T()> work,
                      std::function<void(std::optional<T>, std::string error)> done);
    // The same for work that may wait on the service (Loop::backgroundNetwork).
    template <class T>
    void onNetwork(std::function<T()> work,
                   std::function<void(std::optional<T>, std::string error)> done);
    // `local` first; `network` only when it gives nothing (runCacheFirst).
    template <class T>
    void cacheFirst(std::function<std::optional<T>()> local, std::function<T()> network,
                    std::function<void(std::optional<T>, std::string error)> done);

    Dependencies deps_;
    PracticeSession session_;
    AttemptRecorder recorder_{deps_.clock};
    bool online_ = true;
    std::string toast_;
    std::optional<TimerId> toastTimer_;
    bool coursesFailed_ = false;
    bool coursesLoading_ = false;
    std::string failureReason_ = kDefaultFailureReason;
    PanelSizePreset size_;
    int lastHeight_ = 0;
    std::optional<TimerId> moveTimer_;
    // The playback started last, while it has not been stopped (0: none).
    std::uint64_t voice_ = 0;
    std::uint64_t voicesStarted_ = 0;
    std::optional<PageChannel::ListenerId> listener_;
    BackgroundSync sync_;
    bool mounted_ = false;
    HostCallTrace trace_;
    // Work that finishes after the controller is gone is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // The bar's review-card key and flag (after alive_, which it holds).
    ReviewMarking marking_{deps_.loop, deps_.clock, deps_.store, alive_,
                           ReviewMarking::Hooks{[this] { sendFrame(); },
                                                [this](const std::string& text) { notify(text); }}};
    // The review run and the stage intro's count of due cards.
    ReviewController review_;
};

}  // namespace praxilune

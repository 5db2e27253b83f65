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
#include "playback_coordinator.hpp"
#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/engine/bar_machine.hpp"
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
    void hidePanel();
    void openSettings();
    void windowMoved(std::int32_t x, std::int32_t y);
    void setOnline(bool online);
    // Removes the listeners, stops audio, the move timer and the
    // synchronisation. The destructor does the same (without host calls).
    void unmount();

    // The frame the page would draw now.
    Json frame() const;

  private:
    using Done = std::function<void()>;

    // Hands one action to the bar's state machine, sends the frame when
    // what it shows moved and carries out its effects one after another;
    // `done` runs when the last one has finished.
    void dispatch(const BarAction& action, Done done = {});
    void runEffects(std::shared_ptr<std::vector<BarEffect>> effects, std::size_t index, Done done);
    void runEffect(const BarEffect& effect, Done done);
    void runSessionEffect(const Effect& effect, Done done);
    void notify(const std::string& text);
    void sendFrame();
    void loadCourses();
    void continueStart(std::shared_ptr<CatalogueResult> catalogue, bool keyAvailable);
    void refetchStaleCatalogue();
    void fetchCatalogue();
    void playAudio(const BarEffect& effect, Done done);
    void refreshCachedAudio(Done done);
    void stopAudio();
    // What the bar shows that a playback belongs to: the review card, or
    // the session's sentence (or its screen). A request made for another
    // becomes void (PlaybackCoordinator::follow).
    std::string audioContext() const;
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
    // The bar's state: the session, the review run and its count, the
    // review-card flag, the catalogue's loading. Every key is decided there.
    BarMachine bar_;
    std::uint64_t drawn_ = 0;  // the machine's revision the last frame showed
    AttemptRecorder recorder_{deps_.clock};
    bool online_ = true;
    std::string toast_;
    std::uint64_t toastsShown_ = 0;  // numbers each toast
    std::optional<TimerId> toastTimer_;
    PanelSizePreset size_;
    int lastHeight_ = 0;
    // How much taller than at rest the page says the bar is (panel_bar_extra).
    int barExtra_ = 0;
    std::optional<TimerId> moveTimer_;
    std::optional<PageChannel::ListenerId> listener_;
    BackgroundSync sync_;
    bool mounted_ = false;
    HostCallTrace trace_;
    // Work that finishes after the controller is gone is dropped.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    // Recordings and the system voice, and the requests still on their way.
    PlaybackCoordinator playback_{
        deps_.loop, deps_.store, deps_.player,
        PlaybackCoordinator::Hooks{
            [this](const std::string& name, const Json& args, PageChannel::ReplyHandler reply) {
                callHost(name, args, std::move(reply));
            },
            [this](const std::string& text) { notify(text); }, [this] { sendFrame(); },
            [this](Done done) { refreshCachedAudio(std::move(done)); }}};
    // The review-card flag's store work (after alive_, which it holds).
    ReviewMarking marking_{
        deps_.loop, deps_.clock, deps_.store, alive_,
        ReviewMarking::Hooks{[this](const BarAction& action) { dispatch(action); },
                             [this](const std::string& text) { notify(text); }}};
    // The review run's store work and the count's timer.
    ReviewController review_;
};

}  // namespace praxilune

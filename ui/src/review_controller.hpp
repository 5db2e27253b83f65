// The review run behind the bar: the count of due cards the stage intro
// offers ("5 复习 {N}"), the run it starts (ReviewRun, engine), and the
// reviews it writes. The panel controller delegates to it: it asks whether
// an action belongs to the review, tells it of the session's new state and
// of the panel being shown or hidden, and draws its frame member.
//
// Threading: loop thread only. Every database read and write runs on the
// local lane; the loop never waits for one.
//
// The count is current without costing anything at rest: it is read when
// the panel is shown, when a stage intro comes on screen, after a run and
// then once a minute by a one-shot timer that is armed only while a stage
// intro is on screen in a visible panel (never while hidden, answering or
// in a run).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/engine/records.hpp"
#include "praxilune/engine/review_run.hpp"
#include "praxilune/review/fsrs.hpp"
#include "praxilune/store/local_store.hpp"

namespace praxilune {

namespace review_controller_text {
// A review that could not be written: the learner must know it was not kept.
inline constexpr const char* kReviewNotSaved = "复习记录保存失败";
// The due cards could not be read when the run was asked for.
inline constexpr const char* kCardsUnreadable = "复习卡片读取失败";
}  // namespace review_controller_text

// How often the count is read again while a stage intro is on screen.
inline constexpr Millis kReviewCountRefresh = 60'000;
// How many due cards one run takes (the oldest due first).
inline constexpr int kReviewRunSize = 100;

class ReviewController {
  public:
    using Done = std::function<void()>;
    // What the review needs of the panel controller.
    struct Panel {
        std::function<void(const Effect&, Done)> playAudio;
        std::function<void()> stopAudio;
        std::function<void(const std::string&)> notify;
        std::function<void()> redraw;  // send the frame again
    };

    ReviewController(Loop& loop, const Clock& clock, LocalStore& store, Panel panel);
    ~ReviewController();
    ReviewController(const ReviewController&) = delete;
    ReviewController& operator=(const ReviewController&) = delete;

    // Takes the action when it belongs to the review: the learner's input,
    // submission and keys while a run is on, key 5 on a stage intro that
    // offers it. `session` is the session's state now.
    bool take(const SessionAction& action, const RenderState& session);

    // The session's state after a dispatch: a stage intro coming on screen
    // reads the count; the timer follows whether one is on screen.
    void sessionChanged(const RenderState& session);
    void panelShown(const RenderState& session);
    void panelHidden();
    void setOnline(bool online);

    // The stage intro's item, while cards are due and no run is on.
    std::optional<MenuItem> menuItem(const RenderState& session) const;
    // The frame's "review" member: null without a run.
    Json frameMember() const;
    bool running() const { return run_ != nullptr; }
    bool answering() const { return run_ && run_->answering(); }
    int dueCount() const { return due_; }
    bool timerArmed() const { return timer_.has_value(); }

  private:
    struct Graded {
        std::int64_t cardId = 0;
        Millis at = 0;
    };
    void refreshCount();
    void reconsiderTimer();
    void startRun();
    void apply(ReviewStep step);
    void runEffects(std::shared_ptr<std::vector<Effect>> effects, std::size_t index);
    void record(const ReviewRecord& record, bool thenCount);
    std::optional<Millis> previewDue() const;

    Loop& loop_;
    const Clock& clock_;
    LocalStore& store_;
    Panel panel_;
    bool online_ = true;
    bool visible_ = true;
    bool stageIntro_ = false;  // the session shows a stage intro
    int due_ = 0;
    std::optional<TimerId> timer_;
    bool starting_ = false;  // the cards of a run are being read
    std::unique_ptr<ReviewRun> run_;
    std::string profileId_;  // the run's profile, read with its cards
    std::optional<review::Scheduler> scheduler_;
    std::map<std::int64_t, review::Card> memories_;  // the run's cards as read
    std::optional<Graded> graded_;                   // the grading of the card shown
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace praxilune

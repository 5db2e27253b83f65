// The review run's work in the store, for the bar's state machine
// (BarMachine, engine): it reads the count of due cards, reads the cards of
// a run, writes each review and says when a graded card comes back. It
// decides nothing about keys or screens: it carries out the machine's
// effects and hands their results back as actions.
//
// Threading: loop thread only. Every database read and write runs on the
// local lane; the loop never waits for one.
//
// The count is current without costing anything at rest: the machine asks
// for it when the panel is shown, when a stage intro comes on screen, after
// a run, and once a minute by a one-shot timer that is armed only while the
// machine wants it (a stage intro on screen in a visible panel, no run).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/engine/bar_machine.hpp"
#include "praxilune/review/fsrs.hpp"
#include "praxilune/store/local_store.hpp"

namespace praxilune {

// How often the count is read again while a stage intro is on screen.
inline constexpr Millis kReviewCountRefresh = 60'000;
// How many due cards one run takes (the oldest due first).
inline constexpr int kReviewRunSize = 100;

class ReviewController {
  public:
    // What the review needs of the panel controller.
    struct Panel {
        std::function<void(const BarAction&)> dispatch;  // a result, back to the machine
        std::function<void(const std::string&)> notify;  // a toast
    };

    ReviewController(Loop& loop, const Clock& clock, LocalStore& store, Panel panel);
    ~ReviewController();
    ReviewController(const ReviewController&) = delete;
    ReviewController& operator=(const ReviewController&) = delete;

    // ReadDueCount: dispatches DueCount (an unreadable count keeps the last).
    void readDueCount();
    // ReadReviewCards: dispatches ReviewCardsRead or ReviewCardsUnreadable.
    void readCards();
    // WriteReview, with the time the card was graded at; a failure is said.
    void write(std::int64_t cardId, ReviewGrade grade, bool thenCount);
    // PreviewDue: a computation, answered at once (none without the card).
    std::optional<BarAction> previewDue(std::int64_t cardId, ReviewGrade grade, bool stamp);
    // A desired retention stored during a run: the reviews graded from now
    // on are scheduled with it (a value out of range is ignored).
    void useDesiredRetention(double retention);
    // Arms or cancels the count's timer; when it fires it dispatches CountDue.
    void keepTimer(bool wanted);
    bool timerArmed() const { return timer_.has_value(); }

  private:
    // The grading of the card shown, with the scheduler it was graded with:
    // the review is written as the result showed it, even when the desired
    // retention changes before the learner moves on.
    struct Graded {
        std::int64_t cardId = 0;
        Millis at = 0;
        std::optional<review::Scheduler> scheduler;
    };

    Loop& loop_;
    const Clock& clock_;
    LocalStore& store_;
    Panel panel_;
    std::optional<TimerId> timer_;
    std::string profileId_;  // the run's profile, read with its cards
    std::optional<review::Scheduler> scheduler_;
    std::map<std::int64_t, review::Card> memories_;  // the run's cards as read
    std::optional<Graded> graded_;                   // the grading of the card shown
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace praxilune

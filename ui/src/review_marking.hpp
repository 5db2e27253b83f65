// The review-card flag's work in the store, for the bar's state machine
// (BarMachine, engine), which decides when the flag is looked up and what
// the review-card key (Command 4) does: this looks a sentence up and adds
// or removes its card on the local lane, and hands the results back as
// actions. The practice flow itself knows nothing of cards.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/engine/bar_machine.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/review_cards.hpp"

namespace praxilune {

// Adds the card, due at `now`, or removes it (and its review log) when the
// profile of the stored key has it. True when it is a card afterwards.
// Blocking: for the local lane.
bool toggleReviewCard(LocalStore& store, const ReviewSentence& sentence, Millis now);

class ReviewMarking {
  public:
    struct Hooks {
        std::function<void(const BarAction&)> dispatch;  // a result, back to the machine
        std::function<void(const std::string&)> notify;  // a toast
    };

    // `alive` expires when the owner goes: work finishing later is dropped.
    ReviewMarking(Loop& loop, const Clock& clock, LocalStore& store, std::weak_ptr<bool> alive,
                  Hooks hooks);

    // LookUpCard: dispatches CardLookedUp (a failed look-up leaves the flag
    // off rather than guess).
    void lookUp(const CardSentence& card, std::uint64_t lookUp);

    // ToggleCard: toggles run one after another, in the order of the
    // presses, so quick presses never race each other; each dispatches
    // CardToggled and toasts what it did.
    void toggle(const CardSentence& card);

  private:
    void runNextToggle();

    Loop& loop_;
    const Clock& clock_;
    LocalStore& store_;
    std::weak_ptr<bool> alive_;
    Hooks hooks_;
    std::deque<std::pair<ReviewSentence, Millis>> toggles_;
    bool toggling_ = false;
};

}  // namespace praxilune

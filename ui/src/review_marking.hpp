// Marking the sentence being answered for review by hand (Command 4), beside
// the panel controller: the practice flow itself knows nothing of cards.
//
// The bar shows whether the sentence is a card. That is looked up on the
// local lane when a sentence starts and then kept current by what this app
// does to the card: a toggle, or the card a miss makes. The frame carries it
// as `reviewMarked`: true or false while a sentence is answered (or its
// answer shown), null otherwise and while the first look-up is on its way.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "praxilune/store/local_store.hpp"
#include "praxilune/store/review_cards.hpp"

namespace praxilune {

// The card the sentence on screen would make: while it is answered or its
// answer is shown after a miss. Nothing on every other screen.
std::optional<ReviewSentence> sentenceOnScreen(const PracticeSession& session);

// Adds the card, due at `now`, or removes it (and its review log) when the
// profile of the stored key has it. True when it is a card afterwards.
// Blocking: for the local lane.
bool toggleReviewCard(LocalStore& store, const ReviewSentence& sentence, Millis now);

class ReviewMarking {
  public:
    struct Hooks {
        std::function<void()> changed;                   // the frame must be sent again
        std::function<void(const std::string&)> notify;  // a toast
    };

    // `alive` expires when the owner goes: work finishing later is dropped.
    ReviewMarking(Loop& loop, const Clock& clock, LocalStore& store, std::weak_ptr<bool> alive,
                  Hooks hooks);

    // Command with the marking digit.
    static bool isToggleKey(const SessionAction& action);

    // Called after every dispatch: when another sentence has come on screen,
    // looks up whether it is a card.
    void follow(const PracticeSession& session);

    // Adds or removes the card of the sentence on screen; false (nothing
    // done) when there is none. Toggles run one after another, in the order
    // of the presses, so quick presses never race each other.
    bool toggle(const PracticeSession& session);

    // A card the app made otherwise (a miss) has been written.
    void cardAdded(const ReviewSentence& sentence);

    // The frame's `reviewMarked` (see above).
    Json frameValue() const;

  private:
    static std::string cardKey(const ReviewSentence& sentence);
    void runNextToggle();

    Loop& loop_;
    const Clock& clock_;
    LocalStore& store_;
    std::weak_ptr<bool> alive_;
    Hooks hooks_;
    // The sentence on screen (level, sublevel, stage, index, id); "" when none.
    std::string turn_;
    // The card the flag is about (level and sentence id) and the flag.
    std::string card_;
    std::optional<bool> marked_;
    // Bumped by every change of the flag, so that a look-up overtaken by a
    // toggle or by a miss's card does not put an older answer back.
    std::uint64_t version_ = 0;
    std::deque<std::pair<ReviewSentence, Millis>> toggles_;
    bool toggling_ = false;
};

}  // namespace praxilune

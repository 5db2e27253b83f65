/*
 * Looks up and toggles review cards on the local lane. toggle queues each press with its time, and
 * runNextToggle runs one toggle at a time. Each reply starts the next toggle, and toggling_ is
 * true while one is running. Results go back through the hooks as a dispatched action and a toast.
 */
#include "review_marking.hpp"

#include <utility>

#include "background_work.hpp"
#include "praxilune/ui/review_marking.hpp"
#include "review_intake.hpp"

namespace praxilune {

bool toggleReviewCard(LocalStore& store, const ReviewSentence& sentence, Millis now) {
    const std::string profile = store.currentProfileId();
    ReviewCards cards(store.database());
    // The code removes first and adds only when nothing was removed. Two presses therefore add the
    // card, then take it away.
    if (cards.remove(profile, sentence.level, sentence.sentenceId)) {
        return false;
    }
    cards.add(profile, sentence, now);
    return true;
}

ReviewMarking::ReviewMarking(Loop& loop, const Clock& clock, LocalStore& store,
                             std::weak_ptr<bool> alive, Hooks hooks)
    : loop_(loop),
      clock_(clock),
      store_(store),
      alive_(std::move(alive)),
      hooks_(std::move(hooks)) {}

void ReviewMarking::lookUp(const CardSentence& card, std::uint64_t lookUp) {
    LocalStore* store = &store_;
    runInBackground<bool>(
        loop_, Lane::Local, alive_,
        [store, level = card.lesson.level, id = card.sentence.id] {
            return ReviewCards(store->database())
                .find(store->currentProfileId(), level, id)
                .has_value();
        },
        [this, lookUp, level = card.lesson.level, id = card.sentence.id](std::optional<bool> found,
                                                                         const std::string&) {
            // A failed look-up dispatches nothing.
            if (found) {
                hooks_.dispatch(BarAction::cardLookedUp(lookUp, level, id, *found));
            }
        });
}

void ReviewMarking::toggle(const CardSentence& card) {
    // The time is taken at the press, not when the toggle later runs.
    toggles_.emplace_back(reviewSentenceOf(card.lesson, card.sentence), clock_.nowMs());
    if (!toggling_) {
        runNextToggle();
    }
}

void ReviewMarking::runNextToggle() {
    if (toggles_.empty()) {
        toggling_ = false;
        return;
    }
    toggling_ = true;
    auto [sentence, now] = std::move(toggles_.front());
    toggles_.pop_front();
    LocalStore* store = &store_;
    // level and id are copied before sentence moves into the work, so the reply can still name the
    // card.
    const std::string level = sentence.level;
    const std::string id = sentence.sentenceId;
    runInBackground<bool>(
        loop_, Lane::Local, alive_,
        [store, sentence = std::move(sentence), now] {
            return toggleReviewCard(*store, sentence, now);
        },
        [this, level, id](std::optional<bool> marked, const std::string&) {
            // A failure is only toasted and nothing is dispatched.
            if (!marked) {
                hooks_.notify(review_mark_text::kFailed);
            } else {
                hooks_.dispatch(BarAction::cardToggled(level, id, *marked));
                hooks_.notify(*marked ? review_mark_text::kAdded : review_mark_text::kRemoved);
            }
            // The next toggle starts even after a failure.
            runNextToggle();
        });
}

}  // namespace praxilune

#include "review_marking.hpp"

#include <utility>

#include "background_work.hpp"
#include "review_intake.hpp"
#include "praxilune/ui/review_marking.hpp"

namespace praxilune {

std::optional<ReviewSentence> sentenceOnScreen(const PracticeSession& session) {
    const RenderState& state = session.view();
    if (state.status != SessionStatus::Answering && state.status != SessionStatus::SentenceResult) {
        return std::nullopt;
    }
    const Lesson* lesson = session.currentLesson();
    // The state names the lesson it shows; a lesson loaded meanwhile is not it.
    if (lesson == nullptr || !state.lesson || state.lesson->level != lesson->level ||
        state.lesson->sublevel != lesson->sublevel || state.sentenceIndex < 0 ||
        static_cast<std::size_t>(state.sentenceIndex) >= lesson->sentences.size()) {
        return std::nullopt;
    }
    return reviewSentenceOf(*lesson, lesson->sentences[static_cast<std::size_t>(state.sentenceIndex)]);
}

bool toggleReviewCard(LocalStore& store, const ReviewSentence& sentence, Millis now) {
    const std::string profile = store.currentProfileId();
    ReviewCards cards(store.database());
    if (cards.remove(profile, sentence.level, sentence.sentenceId)) {
        return false;
    }
    cards.add(profile, sentence, now);
    return true;
}

ReviewMarking::ReviewMarking(Loop& loop, const Clock& clock, LocalStore& store,
                             std::weak_ptr<bool> alive, Hooks hooks)
    : loop_(loop), clock_(clock), store_(store), alive_(std::move(alive)), hooks_(std::move(hooks)) {}

bool ReviewMarking::isToggleKey(const SessionAction& action) {
    return action.type == ActionType::Key && action.meta && action.key == kReviewMarkKey;
}

std::string ReviewMarking::cardKey(const ReviewSentence& sentence) {
    // Cards are one per profile, level and sentence id.
    return sentence.level + '\x1f' + sentence.sentenceId;
}

void ReviewMarking::follow(const PracticeSession& session) {
    const std::optional<ReviewSentence> sentence = sentenceOnScreen(session);
    if (!sentence) {
        turn_.clear();
        return;
    }
    const RenderState& state = session.view();
    std::string turn = cardKey(*sentence) + '\x1f' + sentence->sublevel + '\x1f' +
                       std::string(state.stage ? stageName(*state.stage) : "") + '\x1f' +
                       std::to_string(state.sentenceIndex);
    if (turn == turn_) {
        return;
    }
    turn_ = std::move(turn);
    // The same sentence again (another stage) keeps its flag on screen while
    // it is looked up afresh: it is very likely unchanged.
    const std::string card = cardKey(*sentence);
    if (card != card_) {
        card_ = card;
        marked_.reset();
    }
    const std::uint64_t version = ++version_;
    LocalStore* store = &store_;
    runInBackground<bool>(
        loop_, Lane::Local, alive_,
        [store, level = sentence->level, id = sentence->sentenceId] {
            return ReviewCards(store->database())
                .find(store->currentProfileId(), level, id)
                .has_value();
        },
        [this, version, card](std::optional<bool> found, const std::string&) {
            // A failed look-up leaves the hint off rather than guess.
            if (version != version_ || card != card_ || !found) {
                return;
            }
            marked_ = *found;
            hooks_.changed();
        });
}

bool ReviewMarking::toggle(const PracticeSession& session) {
    std::optional<ReviewSentence> sentence = sentenceOnScreen(session);
    if (!sentence) {
        return false;
    }
    toggles_.emplace_back(std::move(*sentence), clock_.nowMs());
    if (!toggling_) {
        runNextToggle();
    }
    return true;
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
    const std::string card = cardKey(sentence);
    runInBackground<bool>(
        loop_, Lane::Local, alive_,
        [store, sentence = std::move(sentence), now] {
            return toggleReviewCard(*store, sentence, now);
        },
        [this, card](std::optional<bool> marked, const std::string&) {
            if (!marked) {
                hooks_.notify(review_mark_text::kFailed);
            } else {
                if (card == card_) {
                    ++version_;
                    marked_ = *marked;
                }
                hooks_.notify(*marked ? review_mark_text::kAdded : review_mark_text::kRemoved);
            }
            runNextToggle();
        });
}

void ReviewMarking::cardAdded(const ReviewSentence& sentence) {
    if (cardKey(sentence) != card_ || marked_ == true) {
        return;
    }
    ++version_;
    marked_ = true;
    hooks_.changed();
}

Json ReviewMarking::frameValue() const {
    if (turn_.empty() || !marked_) {
        return nullptr;
    }
    return *marked_;
}

}  // namespace praxilune

/*
 * Carries out the review machine's store effects on the local lane and dispatches their results
 * back. readCards sets the run's state: its profile, its scheduler and memories_, which holds each
 * card as it was read. write and previewDue both depend on that state. graded_ ties the grading
 * time and scheduler of the card on screen to the review that is written later, so a stamping
 * previewDue before write makes the written due time match the one shown. readDueCount and the
 * one-shot timer keep the count current.
 */
#include "review_controller.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "background_work.hpp"
#include "praxilune/store/review_cards.hpp"
#include "praxilune/store/review_settings.hpp"

namespace praxilune {

namespace {

review::Rating ratingOf(ReviewGrade grade) {
    // The grade becomes a rating by its integer value, so the two enums must keep the same
    // numbering.
    return static_cast<review::Rating>(static_cast<int>(grade));
}

// What a run reads before it starts, on the local lane.
struct RunStart {
    std::string profileId;
    std::vector<ReviewCard> cards;
    std::set<std::string> cachedRecordings;  // sentence ids
    review::Scheduler scheduler;
};

}  // namespace

ReviewController::ReviewController(Loop& loop, const Clock& clock, LocalStore& store, Panel panel)
    : loop_(loop), clock_(clock), store_(store), panel_(std::move(panel)) {}

ReviewController::~ReviewController() {
    alive_.reset();
    if (timer_) {
        // A timer left pending would call back into a destroyed object, so it is cancelled here.
        loop_.cancel(*timer_);
    }
}

// ---- The count and its timer ------------------------------------------------

void ReviewController::readDueCount() {
    LocalStore* store = &store_;
    const Millis now = clock_.nowMs();
    runInBackground<int>(
        loop_, Lane::Local, alive_,
        [store, now] {
            return ReviewCards(store->database()).dueCount(store->currentProfileId(), now);
        },
        [this](std::optional<int> count, const std::string&) {
            // An unreadable count keeps the last one: the run says so itself.
            if (count) {
                panel_.dispatch(BarAction::dueCount(*count));
            }
        });
}

void ReviewController::keepTimer(bool wanted) {
    // A second keepTimer(true) while the timer is armed keeps the timer that is already pending.
    if (wanted && !timer_) {
        std::weak_ptr<bool> alive = alive_;
        timer_ = loop_.after(kReviewCountRefresh, [this, alive] {
            if (!alive.lock()) {
                return;
            }
            // The timer is cleared before the dispatch, so a keepTimer(true) from the CountDue
            // that follows can arm a fresh one-shot.
            timer_.reset();
            panel_.dispatch(BarAction::countDue());
        });
    } else if (!wanted && timer_) {
        loop_.cancel(*timer_);
        timer_.reset();
    }
}

// ---- The run ----------------------------------------------------------------

void ReviewController::readCards() {
    LocalStore* store = &store_;
    const Millis now = clock_.nowMs();
    runInBackground<RunStart>(
        loop_, Lane::Local, alive_,
        [store, now] {
            // The scheduler is read together with the cards, so the run starts with the desired
            // retention stored at that moment.
            RunStart start{store->currentProfileId(), {}, {}, reviewScheduler(store->database())};
            start.cards = ReviewCards(store->database()).due(start.profileId, now, kReviewRunSize);
            // Which recordings can be played offline: one look per lesson.
            std::set<std::pair<std::string, std::string>> lessons;
            for (const ReviewCard& card : start.cards) {
                // Only cards with a recording need a look, and the set lists each level and
                // sublevel pair once. For example, 30 cards from two lessons take two listings.
                if (!card.sentence.audioUrl.empty()) {
                    lessons.emplace(card.sentence.level, card.sentence.sublevel);
                }
            }
            for (const auto& [level, sublevel] : lessons) {
                for (std::string& id : store->listCachedAudioIds(level, sublevel)) {
                    start.cachedRecordings.insert(std::move(id));
                }
            }
            return start;
        },
        [this](std::optional<RunStart> start, const std::string&) {
            if (!start) {
                panel_.dispatch(BarAction::reviewCardsUnreadable());
                return;
            }
            std::vector<ReviewItem> items;
            // Clearing memories_ means a card from an earlier run can never be previewed or
            // stamped.
            memories_.clear();
            for (ReviewCard& card : start->cards) {
                ReviewItem item;
                item.cardId = card.cardId;
                item.sentence.id = card.sentence.sentenceId;
                item.sentence.text = card.sentence.text;
                // An empty URL or voice text is not copied, so the item keeps its default.
                if (!card.sentence.audioUrl.empty()) {
                    item.sentence.audioUrl = card.sentence.audioUrl;
                }
                if (!card.sentence.ttsText.empty()) {
                    item.sentence.ttsText = card.sentence.ttsText;
                }
                item.translation = card.sentence.translation;
                item.recordingCached = start->cachedRecordings.count(card.sentence.sentenceId) > 0;
                memories_.emplace(card.cardId, card.memory);
                items.push_back(std::move(item));
            }
            profileId_ = std::move(start->profileId);
            scheduler_.emplace(std::move(start->scheduler));
            // A grading stamped in an earlier run is dropped, so write cannot reuse its time or
            // scheduler.
            graded_.reset();
            panel_.dispatch(BarAction::reviewCardsRead(std::move(items)));
        });
}

// The review is written with the time it was graded at, so its due time is
// the one the result showed however long the learner looked at it.
void ReviewController::write(std::int64_t cardId, ReviewGrade grade, bool thenCount) {
    if (!scheduler_) {
        return;  // no run was read
    }
    // The stamp is used only when it is for this same card. For example, a card graded at t=1000
    // and written at t=5000 is recorded at 1000, with the scheduler it was graded with.
    const bool shown = graded_ && graded_->cardId == cardId && graded_->scheduler;
    const Millis at = shown ? graded_->at : clock_.nowMs();
    review::Scheduler scheduler = shown ? *graded_->scheduler : *scheduler_;
    LocalStore* store = &store_;
    runInBackground<bool>(
        loop_, Lane::Local, alive_,
        [store, profile = profileId_, cardId, grade, at, scheduler = std::move(scheduler)] {
            ReviewCards(store->database())
                .recordReview(profile, cardId, ratingOf(grade), at, scheduler);
            return true;
        },
        [this, thenCount](std::optional<bool> written, const std::string&) {
            // A failed write is only toasted, and the count is still read again when thenCount
            // asks for it.
            if (!written) {
                panel_.notify(std::string(review_text::kReviewNotSaved));
            }
            if (thenCount) {
                readDueCount();
            }
        });
}

void ReviewController::useDesiredRetention(double retention) {
    if (!scheduler_ || !isDesiredRetentionInRange(retention)) {
        return;  // a run reads the stored value when it starts
    }
    review::Parameters parameters = scheduler_->parameters();
    parameters.desiredRetention = roundDesiredRetention(retention);
    // graded_ keeps its own scheduler, so a card that is already graded is still written with the
    // old retention.
    scheduler_.emplace(parameters);
}

// ---- When the card comes back --------------------------------------------------

std::optional<BarAction> ReviewController::previewDue(std::int64_t cardId, ReviewGrade grade,
                                                      bool stamp) {
    if (stamp) {
        // Stamping records the grading time and the current scheduler. A later call without the
        // stamp for the same card reuses them, so the shown due time stays put.
        graded_ = Graded{cardId, clock_.nowMs(), scheduler_};
    }
    auto memory = memories_.find(cardId);
    // There is no answer without a stamp for this card, a run, or the card in this run.
    if (!graded_ || graded_->cardId != cardId || !scheduler_ || memory == memories_.end()) {
        return std::nullopt;
    }
    // The same computation the store makes when it writes the review: the
    // card as read, the grading time, the seed of this review.
    const review::Scheduler& scheduler = graded_->scheduler ? *graded_->scheduler : *scheduler_;
    const Millis due = scheduler
                           .review(memory->second, graded_->at, ratingOf(grade),
                                   reviewFuzzSeed(cardId, memory->second.reps + 1))
                           .card.due;
    return BarAction::reviewDue(cardId, grade, graded_->at, due);
}

}  // namespace praxilune

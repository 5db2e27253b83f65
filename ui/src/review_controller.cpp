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
        loop_.cancel(*timer_);
    }
}

// ---- The count and its timer ------------------------------------------------

void ReviewController::refreshCount() {
    LocalStore* store = &store_;
    const Millis now = clock_.nowMs();
    runInBackground<int>(
        loop_, Lane::Local, alive_,
        [store, now] {
            return ReviewCards(store->database()).dueCount(store->currentProfileId(), now);
        },
        [this](std::optional<int> count, const std::string&) {
            // An unreadable count keeps the last one: the run says so itself.
            if (count && *count != due_) {
                due_ = *count;
                if (stageIntro_ && !run_) {
                    panel_.redraw();
                }
            }
        });
}

void ReviewController::reconsiderTimer() {
    const bool wanted = visible_ && stageIntro_ && !run_ && !starting_;
    if (wanted && !timer_) {
        std::weak_ptr<bool> alive = alive_;
        timer_ = loop_.after(kReviewCountRefresh, [this, alive] {
            if (!alive.lock()) {
                return;
            }
            timer_.reset();
            refreshCount();
            reconsiderTimer();
        });
    } else if (!wanted && timer_) {
        loop_.cancel(*timer_);
        timer_.reset();
    }
}

void ReviewController::sessionChanged(const RenderState& session) {
    const bool intro = session.status == SessionStatus::StageIntro;
    const bool cameOn = intro && !stageIntro_;
    stageIntro_ = intro;
    if (cameOn && visible_ && !run_) {
        refreshCount();
    }
    reconsiderTimer();
}

void ReviewController::panelShown(const RenderState& session) {
    visible_ = true;
    stageIntro_ = session.status == SessionStatus::StageIntro;
    refreshCount();
    reconsiderTimer();
}

void ReviewController::panelHidden() {
    visible_ = false;
    reconsiderTimer();
}

void ReviewController::setOnline(bool online) {
    online_ = online;
    if (run_) {
        run_->setOnline(online);
    }
}

std::optional<MenuItem> ReviewController::menuItem(const RenderState& session) const {
    if (session.status != SessionStatus::StageIntro || run_ || due_ <= 0) {
        return std::nullopt;
    }
    return MenuItem{kReviewMenuNumber, review_text::menuLabel(due_),
                    std::string(kReviewMenuAction)};
}

// ---- Actions ----------------------------------------------------------------

bool ReviewController::take(const SessionAction& action, const RenderState& session) {
    if (run_) {
        // The learner's inputs are the run's; what the app itself dispatches
        // meanwhile (a refreshed catalogue, a loaded lesson, the network's
        // verdict) still reaches the session under the run.
        const bool learners = action.type == ActionType::Input ||
                              action.type == ActionType::Submit || action.type == ActionType::Key;
        if (!learners) {
            if (action.type == ActionType::SetOnline) {
                run_->setOnline(action.online);
            }
            return false;
        }
        ReviewStep step = run_->dispatch(action);
        apply(std::move(step));
        return true;
    }
    const bool startKey = action.type == ActionType::Key && !action.meta &&
                          action.key == std::to_string(kReviewMenuNumber);
    if (!startKey || !menuItem(session)) {
        return false;
    }
    if (!starting_) {
        startRun();
    }
    return true;
}

void ReviewController::startRun() {
    starting_ = true;
    reconsiderTimer();
    LocalStore* store = &store_;
    const Millis now = clock_.nowMs();
    runInBackground<RunStart>(
        loop_, Lane::Local, alive_,
        [store, now] {
            RunStart start{store->currentProfileId(), {}, {}, reviewScheduler(store->database())};
            start.cards = ReviewCards(store->database()).due(start.profileId, now, kReviewRunSize);
            // Which recordings can be played offline: one look per lesson.
            std::set<std::pair<std::string, std::string>> lessons;
            for (const ReviewCard& card : start.cards) {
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
            starting_ = false;
            if (!start) {
                panel_.notify(review_controller_text::kCardsUnreadable);
                reconsiderTimer();
                return;
            }
            if (start->cards.empty()) {
                // Reviewed elsewhere meanwhile: the item goes.
                due_ = 0;
                panel_.redraw();
                reconsiderTimer();
                return;
            }
            std::vector<ReviewItem> items;
            memories_.clear();
            for (ReviewCard& card : start->cards) {
                ReviewItem item;
                item.cardId = card.cardId;
                item.sentence.id = card.sentence.sentenceId;
                item.sentence.text = card.sentence.text;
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
            graded_.reset();
            run_ = std::make_unique<ReviewRun>(std::move(items), online_);
            reconsiderTimer();
            apply(run_->start());
        });
}

void ReviewController::apply(ReviewStep step) {
    if (step.record) {
        record(*step.record, step.ended);
    }
    if (step.graded) {
        graded_ = Graded{*step.graded, clock_.nowMs()};
    }
    if (step.ended) {
        run_.reset();
        graded_.reset();
        memories_.clear();
        if (!step.record) {
            refreshCount();
        }
        reconsiderTimer();
    }
    panel_.redraw();
    runEffects(std::make_shared<std::vector<Effect>>(std::move(step.effects)), 0);
}

void ReviewController::runEffects(std::shared_ptr<std::vector<Effect>> effects, std::size_t index) {
    for (; index < effects->size(); ++index) {
        const Effect& effect = (*effects)[index];
        switch (effect.type) {
            case EffectType::PlayAudio: {
                // The next effect waits for the playback to start, as the
                // session's effects do.
                std::weak_ptr<bool> alive = alive_;
                panel_.playAudio(effect, [this, alive, effects, index] {
                    if (alive.lock()) {
                        runEffects(effects, index + 1);
                    }
                });
                return;
            }
            case EffectType::StopAudio:
                panel_.stopAudio();
                break;
            case EffectType::Notice:
                panel_.notify(effect.message);
                break;
            default:
                break;
        }
    }
}

// The review is written with the time it was graded at, so its due time is
// the one the result showed however long the learner looked at it.
void ReviewController::record(const ReviewRecord& record, bool thenCount) {
    const Millis at = graded_ && graded_->cardId == record.cardId ? graded_->at : clock_.nowMs();
    LocalStore* store = &store_;
    runInBackground<bool>(
        loop_, Lane::Local, alive_,
        [store, profile = profileId_, record, at, scheduler = *scheduler_] {
            ReviewCards(store->database())
                .recordReview(profile, record.cardId, ratingOf(record.grade), at, scheduler);
            return true;
        },
        [this, thenCount](std::optional<bool> written, const std::string&) {
            if (!written) {
                panel_.notify(review_controller_text::kReviewNotSaved);
            }
            if (thenCount) {
                refreshCount();
            }
        });
}

// ---- The frame --------------------------------------------------------------

std::optional<Millis> ReviewController::previewDue() const {
    const ReviewView& view = run_->view();
    if (!view.grade || !graded_ || graded_->cardId != view.cardId || !scheduler_) {
        return std::nullopt;
    }
    auto memory = memories_.find(view.cardId);
    if (memory == memories_.end()) {
        return std::nullopt;
    }
    // The same computation the store makes when it writes the review: the
    // card as read, the grading time, the seed of this review.
    return scheduler_
        ->review(memory->second, graded_->at, ratingOf(*view.grade),
                 reviewFuzzSeed(view.cardId, memory->second.reps + 1))
        .card.due;
}

Json ReviewController::frameMember() const {
    if (!run_) {
        return nullptr;
    }
    Json member = run_->view();
    member["badge"] = review_text::kBadge;
    const std::optional<Millis> due = previewDue();
    member["due"] = due ? Json(*due) : Json(nullptr);
    member["comeBack"] = due ? Json(review_text::comeBack(*due - graded_->at)) : Json(nullptr);
    member["retypeHint"] = run_->view().phase == ReviewPhase::Retyping
                               ? Json(review_text::kRetypeHint)
                               : Json(nullptr);
    return member;
}

}  // namespace praxilune

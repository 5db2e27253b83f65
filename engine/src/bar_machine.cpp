// The bar's state machine: which part of the bar each action goes to, the
// catalogue's start-up and retry, the review run and its count, the
// review-card flag and the automatic steps.
#include "praxilune/engine/bar_machine.hpp"

#include <utility>

#include "praxilune/engine/white_space.hpp"

namespace praxilune {

namespace {

using Effects = std::vector<BarEffect>;

// The stage intro's row the bar adds while cards are due: its label is
// followed by the count.
constexpr MenuRow kReviewRow{kReviewMenuNumber, false, review_text::kMenuLabel, kReviewMenuAction,
                             MenuChoice::Review};

bool isLearners(const SessionAction& action) {
    return action.type == ActionType::Input || action.type == ActionType::Submit ||
           action.type == ActionType::Key;
}

bool isReviewMarkKey(const SessionAction& action) {
    return action.type == ActionType::Key && action.meta && action.key == kReviewMarkKey;
}

// The slow replay: the session's or the run's replay, slower. Drawn after
// the answering menu's items (⌘4 is the review-card key, drawn apart).
constexpr MenuRow kSlowReplayRow{5, true, "⌘5 慢放", "slowReplay", MenuChoice::Replay};
// The replay key the slow replay hands on.
const SessionAction kReplayKey = SessionAction::keyPress("2", true);

bool isSlowReplayKey(const SessionAction& action) {
    return action.type == ActionType::Key && action.meta && action.key == kSlowReplayKey;
}

// The hint: the sentence's translation, shown on request. Drawn after the
// slow replay.
constexpr MenuRow kHintRow{6, true, bar_text::kHintLabel, "hint", MenuChoice::Replay};
// Going on from a miss that stays: Enter, or 1 with or without Command.
constexpr MenuRow kContinueRow{1, false, bar_text::kContinueLabel, "continue",
                               MenuChoice::ContinueStage};

bool isHintKey(const SessionAction& action) {
    return action.type == ActionType::Key && action.meta && action.key == kHintKey;
}

bool isContinueKey(const SessionAction& action) {
    return action.type == ActionType::Key &&
           ((action.key == "Enter" && !action.meta) || action.key == "1");
}

bool isRowKey(const SessionAction& action, const MenuRow& row) {
    return action.type == ActionType::Key && action.meta == row.command &&
           action.key == std::to_string(row.number);
}

// Cards are one per profile, level and sentence id.
std::string cardKey(std::string_view level, std::string_view sentenceId) {
    std::string key(level);
    key += '\x1f';
    key += sentenceId;
    return key;
}

}  // namespace

// ---- Records ------------------------------------------------------------------

BarAction BarAction::of(SessionAction action) {
    BarAction a{BarActionType::Session};
    a.session = std::move(action);
    return a;
}

BarAction BarAction::started(BarStart start) {
    BarAction a{BarActionType::Start};
    a.start = std::move(start);
    return a;
}

BarAction BarAction::coursesFetched(std::vector<CourseEntry> courses) {
    BarAction a{BarActionType::CoursesFetched};
    a.courses = std::move(courses);
    return a;
}

BarAction BarAction::coursesFailed(OnboardingReason reason) {
    BarAction a{BarActionType::CoursesFailed};
    a.failure = reason;
    return a;
}

BarAction BarAction::dueCount(int count) {
    BarAction a{BarActionType::DueCount};
    a.count = count;
    return a;
}

BarAction BarAction::reviewCardsRead(std::vector<ReviewItem> items) {
    BarAction a{BarActionType::ReviewCardsRead};
    a.items = std::move(items);
    return a;
}

BarAction BarAction::reviewDue(std::int64_t cardId, ReviewGrade grade, std::int64_t gradedAt,
                               std::int64_t due) {
    BarAction a{BarActionType::ReviewDue};
    a.cardId = cardId;
    a.grade = grade;
    a.gradedAt = gradedAt;
    a.due = due;
    return a;
}

BarAction BarAction::cardLookedUp(std::uint64_t lookUp, std::string level, std::string sentenceId,
                                  bool marked) {
    BarAction a{BarActionType::CardLookedUp};
    a.lookUp = lookUp;
    a.level = std::move(level);
    a.sentenceId = std::move(sentenceId);
    a.marked = marked;
    return a;
}

BarAction BarAction::cardToggled(std::string level, std::string sentenceId, bool marked) {
    BarAction a = cardLookedUp(0, std::move(level), std::move(sentenceId), marked);
    a.type = BarActionType::CardToggled;
    return a;
}

BarAction BarAction::cardAdded(std::string level, std::string sentenceId) {
    BarAction a = cardLookedUp(0, std::move(level), std::move(sentenceId), true);
    a.type = BarActionType::CardAdded;
    return a;
}

BarAction BarAction::preferencesRead(BarPreferences preferences) {
    BarAction a{BarActionType::Preferences};
    a.preferences = preferences;
    return a;
}

BarEffect BarEffect::of(Effect effect) {
    BarEffect e{BarEffectType::Session};
    e.effect = std::move(effect);
    return e;
}

BarEffect BarEffect::after(std::int64_t delayMs, SessionAction action) {
    BarEffect e{BarEffectType::After};
    e.delayMs = delayMs;
    e.action = std::move(action);
    return e;
}

BarEffect BarEffect::writeReview(std::int64_t cardId, ReviewGrade grade, bool thenCount) {
    BarEffect e{BarEffectType::WriteReview};
    e.cardId = cardId;
    e.grade = grade;
    e.thenCount = thenCount;
    return e;
}

BarEffect BarEffect::previewDue(std::int64_t cardId, ReviewGrade grade, bool stamp) {
    BarEffect e{BarEffectType::PreviewDue};
    e.cardId = cardId;
    e.grade = grade;
    e.stamp = stamp;
    return e;
}

BarEffect BarEffect::lookUpCard(CardSentence card, std::uint64_t lookUp) {
    BarEffect e{BarEffectType::LookUpCard};
    e.card = std::move(card);
    e.lookUp = lookUp;
    return e;
}

BarEffect BarEffect::toggleCard(CardSentence card) {
    BarEffect e{BarEffectType::ToggleCard};
    e.card = std::move(card);
    return e;
}

bool isPlaybackRate(double rate) {
    for (double allowed : kPlaybackRates) {
        if (rate == allowed) {
            return true;
        }
    }
    return false;
}

// ---- The machine --------------------------------------------------------------

BarMachine::BarMachine(bool online, const PracticeConfigPatch& initial)
    : session_(initial), online_(online) {}

std::vector<BarEffect> BarMachine::dispatch(const BarAction& action) {
    Effects out = decide(action);
    tunePlayback(action, out);
    return out;
}

// Every playback is at the learner's default speed but the slow replay's.
// A sentence that arrives plays as many times as the learner chose; a
// replay (⌘2, ⌘5) is asked for once and plays once.
void BarMachine::tunePlayback(const BarAction& action, Effects& effects) const {
    const bool session = action.type == BarActionType::Session;
    const bool slow = session && isSlowReplayKey(action.session);
    const bool replay = slow || (session && action.session.type == kReplayKey.type &&
                                 action.session.meta && action.session.key == kReplayKey.key);
    for (BarEffect& effect : effects) {
        if (effect.type == BarEffectType::Session && effect.effect.type == EffectType::PlayAudio) {
            effect.rate = slow ? kSlowReplayRate : preferences_.playbackRate;
            effect.plays = replay ? 1 : preferences_.playsOnArrival;
            effect.sentenceText = textOf(effect.effect.sentenceId);
        }
    }
}

// Every action is decided here, once: which part of the bar it goes to.
std::vector<BarEffect> BarMachine::decide(const BarAction& action) {
    Effects out;
    switch (action.type) {
        case BarActionType::Session: {
            const SessionAction& a = action.session;
            if (a.type == ActionType::SetOnline) {
                online_ = a.online;
                if (run_) {
                    run_->setOnline(a.online);
                }
            }
            if (isSlowReplayKey(a)) {
                // The replay, slower (tunePlayback); elsewhere the key does
                // nothing.
                if (!slowReplayOffered()) {
                    return {};
                }
                return run_ ? run(kReplayKey) : session(kReplayKey);
            }
            if (run_ && isLearners(a)) {
                // During a run the learner's inputs are the run's; what the
                // app itself dispatches meanwhile (a refreshed catalogue, a
                // loaded lesson, the network's verdict) still reaches the
                // session under it.
                return run(a);
            }
            if (missStays()) {
                // The look at the miss waits for the learner, and only for
                // the learner: the timed step of a sentence result is not
                // theirs.
                if (isContinueKey(a)) {
                    return session(SessionAction::advance());
                }
                if (a.type == ActionType::Advance) {
                    return {};
                }
            }
            if (isHintKey(a) && hintOffered()) {
                hintAsked_ = !hintAsked_;
                noteHint();
                redraw();
                return {};
            }
            if (isReviewMarkKey(a)) {
                if (std::optional<CardSentence> card = sentenceOnScreen()) {
                    return {BarEffect::toggleCard(std::move(*card))};
                }
                // Elsewhere the key goes to the session, which ignores it.
            }
            if (isRowKey(a, kReviewRow) && reviewOffered()) {
                if (!starting_) {
                    starting_ = true;
                    out.push_back(BarEffect::simple(BarEffectType::ReadReviewCards));
                }
                return out;
            }
            return session(a);
        }
        case BarActionType::Mount:
            coursesLoading_ = true;
            ++revision_;
            return {BarEffect::simple(BarEffectType::LoadCatalogue)};
        case BarActionType::Start:
            return start(action.start);
        case BarActionType::RetryCourses:
            return retryCourses();
        case BarActionType::KeySaved:
            return keySaved();
        case BarActionType::CoursesFetched:
            return coursesFetched(action.courses);
        case BarActionType::CoursesFailed:
            return coursesFailed(action.failure);
        case BarActionType::PanelShown:
            visible_ = true;
            stageIntro_ = session_.view().status == SessionStatus::StageIntro;
            return {BarEffect::simple(BarEffectType::ReadDueCount)};
        case BarActionType::PanelHidden:
            visible_ = false;
            return {};
        case BarActionType::CountDue:
            return {BarEffect::simple(BarEffectType::ReadDueCount)};
        case BarActionType::DueCount:
            if (action.count != due_) {
                due_ = action.count;
                redraw();
            }
            return {};
        case BarActionType::ReviewCardsRead:
            starting_ = false;
            if (action.items.empty()) {
                // Reviewed elsewhere meanwhile: the item goes.
                due_ = 0;
                redraw();
                return {};
            }
            return startRun(action.items);
        case BarActionType::ReviewCardsUnreadable:
            starting_ = false;
            return {BarEffect::of(Effect::notice(std::string(review_text::kCardsUnreadable)))};
        case BarActionType::ReviewDue:
            if (run_ && run_->view().cardId == action.cardId &&
                run_->view().grade == action.grade) {
                preview_ = Preview{action.cardId, action.grade, action.gradedAt, action.due};
                ++revision_;
            }
            return {};
        case BarActionType::CardLookedUp:
            // A look-up overtaken by a change of the flag keeps quiet.
            if (action.lookUp == version_ && cardKey(action.level, action.sentenceId) == card_) {
                marked_ = action.marked;
                ++revision_;
            }
            return {};
        case BarActionType::CardToggled:
            if (cardKey(action.level, action.sentenceId) == card_) {
                ++version_;
                marked_ = action.marked;
                ++revision_;
            }
            return {};
        case BarActionType::Preferences:
            if (action.preferences != preferences_) {
                const bool stayed = missStays();
                preferences_ = action.preferences;
                noteHint();
                if (stayed && !missStays()) {
                    // A miss that waited goes on as any other would.
                    out.push_back(
                        BarEffect::after(kSentenceResultDelayMs, SessionAction::advance()));
                }
                redraw();
            }
            return out;
        case BarActionType::CardAdded:
            if (cardKey(action.level, action.sentenceId) == card_ && marked_ != true) {
                ++version_;
                marked_ = true;
                ++revision_;
            }
            return {};
    }
    return out;
}

// ---- The session --------------------------------------------------------------

BarMachine::Effects BarMachine::session(const SessionAction& action) {
    Effects out;
    adopt(session_.dispatch(action), out);
    // The course list opened while the catalogue could not be had: try again.
    if (session_.view().status == SessionStatus::CourseSelect && coursesFailed_ &&
        (action.type == ActionType::OpenCourseSelect ||
         PracticeSession::isCourseSelectKey(action))) {
        out.push_back(BarEffect::simple(BarEffectType::RetryCourses));
    }
    follow(out);
    return out;
}

void BarMachine::adopt(std::vector<Effect> from, Effects& to) {
    for (Effect& effect : from) {
        if (effect.type == EffectType::AttemptFinished && hintSeen_) {
            // Reported by the dispatch that ends it, before follow() moves
            // the hint on to the next sentence.
            effect.attempt.hinted = true;
        }
        if (effect.type == EffectType::RetryCourses) {
            // The screen the learner asked from is drawn first, then the
            // retry's loading (a retry already on its way is not repeated).
            to.push_back(BarEffect::simple(BarEffectType::RetryCourses));
        } else {
            to.push_back(BarEffect::of(std::move(effect)));
        }
    }
}

// After the session moved: the review-card flag follows the sentence on
// screen, a stage intro coming on screen reads the count, and the screens
// that go on by themselves ask for their step. The look-ups go first, as
// they are about the screen the session's effects start from.
void BarMachine::follow(Effects& to) {
    Effects first;
    const std::optional<CardSentence> sentence = sentenceOnScreen();
    if (!sentence) {
        turn_.clear();
    } else {
        const RenderState& state = session_.view();
        const std::string card = cardKey(sentence->lesson.level, sentence->sentence.id);
        std::string turn = card + '\x1f' + sentence->lesson.sublevel + '\x1f' +
                           std::string(state.stage ? stageName(*state.stage) : "") + '\x1f' +
                           std::to_string(state.sentenceIndex);
        if (turn != turn_) {
            turn_ = std::move(turn);
            // The same sentence again (another stage) keeps its flag on
            // screen while it is looked up afresh: it is very likely
            // unchanged.
            if (card != card_) {
                card_ = card;
                marked_.reset();
            }
            first.push_back(BarEffect::lookUpCard(*sentence, ++version_));
            hintAsked_ = false;
            hintSeen_ = false;
        }
    }
    const RenderState& shown = session_.view();
    if (shown.status == SessionStatus::SentenceResult && shown.stage &&
        *shown.stage != Stage::Copy && shown.answer) {
        if (!miss_) {
            miss_ = alignAnswer(*shown.answer, session_.givenAnswer());
        }
    } else {
        miss_.reset();
    }
    noteHint();
    const bool intro = session_.view().status == SessionStatus::StageIntro;
    const bool cameOn = intro && !stageIntro_;
    stageIntro_ = intro;
    if (cameOn && visible_ && !run_) {
        first.push_back(BarEffect::simple(BarEffectType::ReadDueCount));
    }
    to.insert(to.begin(), first.begin(), first.end());

    switch (session_.view().status) {
        case SessionStatus::SentenceResult:
            if (!missStays()) {
                to.push_back(BarEffect::after(kSentenceResultDelayMs, SessionAction::advance()));
            }
            break;
        case SessionStatus::StageResult:
            to.push_back(BarEffect::after(kStageResultDelayMs, SessionAction::advance()));
            break;
        case SessionStatus::LevelResult:
            if (session_.levelGoesOn()) {
                to.push_back(BarEffect::after(kLevelResultDelayMs, SessionAction::autoAdvance()));
            }
            break;
        default:
            break;
    }
    redraw();
}

std::optional<CardSentence> BarMachine::sentenceOnScreen() const {
    const RenderState& state = session_.view();
    if (state.status != SessionStatus::Answering && state.status != SessionStatus::SentenceResult) {
        return std::nullopt;
    }
    const Lesson* lesson = session_.currentLesson();
    // The state names the lesson it shows; a lesson loaded meanwhile is not it.
    if (lesson == nullptr || !state.lesson || state.lesson->level != lesson->level ||
        state.lesson->sublevel != lesson->sublevel || state.sentenceIndex < 0 ||
        static_cast<std::size_t>(state.sentenceIndex) >= lesson->sentences.size()) {
        return std::nullopt;
    }
    CardSentence card;
    card.lesson = Lesson{lesson->level,    lesson->sublevel, lesson->title,
                         lesson->unlocked, lesson->source,   {}};
    card.sentence = lesson->sentences[static_cast<std::size_t>(state.sentenceIndex)];
    return card;
}

// ---- The catalogue ------------------------------------------------------------

BarMachine::Effects BarMachine::start(const BarStart& start) {
    Effects out;
    coursesLoading_ = false;
    PracticeConfigPatch patch;
    patch.online = online_;
    if (!start.courses) {
        coursesFailed_ = true;
        failureReason_ = start.failure;
        patch.apiKeyAvailable = false;
        adopt(session_.dispatch(SessionAction::setConfig(patch)), out);
        adopt(session_.dispatch(SessionAction::setCourses({})), out);
        adopt(session_.dispatch(
                  SessionAction::startupFailed(std::string(onboardingReasonName(start.failure)))),
              out);
        follow(out);
        return out;
    }
    coursesFailed_ = false;
    patch.apiKeyAvailable = start.keyAvailable;
    if (start.stored) {
        patch.stageFilter = start.stored->stageFilter;
        patch.rangeMode = start.stored->rangeMode;
    }
    adopt(session_.dispatch(SessionAction::setConfig(patch)), out);
    adopt(session_.dispatch(SessionAction::setCourses(*start.courses)), out);
    adopt(session_.dispatch(SessionAction::initialize()), out);
    follow(out);
    if (start.stale) {
        // The practice already begun goes on undisturbed: loaded sentences stay.
        out.push_back(BarEffect::simple(BarEffectType::RefetchCatalogue));
    }
    return out;
}

BarMachine::Effects BarMachine::retryCourses() {
    if (coursesLoading_) {
        return {};
    }
    coursesLoading_ = true;
    ++revision_;
    return {BarEffect::simple(BarEffectType::FetchCatalogue)};
}

// A key was saved that the service accepted. Without a catalogue (the
// onboarding screen, the start-up still loading) the bar starts over with
// the service's, as the retry would; while the learner practises (the
// built-in library needs no key), the new catalogue joins what is on
// screen, so the sentence being typed is not lost.
BarMachine::Effects BarMachine::keySaved() {
    const SessionStatus status = session_.view().status;
    keepScreen_ =
        !coursesFailed_ && status != SessionStatus::Onboarding && status != SessionStatus::Booting;
    if (coursesLoading_) {
        return {};  // the load under way reads the key now saved
    }
    coursesLoading_ = true;
    ++revision_;
    return {BarEffect::simple(BarEffectType::FetchCatalogue)};
}

BarMachine::Effects BarMachine::coursesFetched(const std::vector<CourseEntry>& courses) {
    Effects out;
    coursesLoading_ = false;
    coursesFailed_ = false;
    PracticeConfigPatch patch;
    patch.apiKeyAvailable = true;
    patch.online = online_;
    adopt(session_.dispatch(SessionAction::setConfig(patch)), out);
    adopt(session_.dispatch(SessionAction::setCourses(courses)), out);
    if (std::exchange(keepScreen_, false)) {
        ++revision_;  // the loading mark goes; the screen stays
    } else {
        adopt(session_.dispatch(SessionAction::initialize()), out);
    }
    follow(out);
    return out;
}

BarMachine::Effects BarMachine::coursesFailed(OnboardingReason reason) {
    Effects out;
    coursesLoading_ = false;
    if (std::exchange(keepScreen_, false)) {
        // The practice on screen goes on with the catalogue it has.
        ++revision_;
        return out;
    }
    coursesFailed_ = true;
    failureReason_ = reason;
    adopt(
        session_.dispatch(SessionAction::startupFailed(std::string(onboardingReasonName(reason)))),
        out);
    follow(out);
    return out;
}

// ---- The review run -----------------------------------------------------------

bool BarMachine::reviewOffered() const {
    return session_.view().status == SessionStatus::StageIntro && !run_ && due_ > 0;
}

bool BarMachine::countTicking() const {
    return visible_ && stageIntro_ && !run_ && !starting_;
}

BarMachine::Effects BarMachine::startRun(std::vector<ReviewItem> items) {
    runTexts_.clear();
    for (const ReviewItem& item : items) {
        runTexts_[item.sentence.id] = item.sentence.text;
    }
    run_.emplace(std::move(items), online_);
    preview_.reset();
    return applyStep(run_->start());
}

BarMachine::Effects BarMachine::run(const SessionAction& action) {
    return applyStep(run_->dispatch(action));
}

BarMachine::Effects BarMachine::applyStep(ReviewStep step) {
    Effects out;
    if (step.record) {
        // The count is read again once the run's last review is written.
        out.push_back(BarEffect::writeReview(step.record->cardId, step.record->grade, step.ended));
    }
    if (step.ended) {
        run_.reset();
        preview_.reset();
        if (!step.record) {
            out.push_back(BarEffect::simple(BarEffectType::ReadDueCount));
        }
    } else if (const ReviewView& view = run_->view(); view.grade) {
        // A new grade (or a Good made Easy) needs its due time; the time of
        // the grading itself is stamped when it happens.
        if (step.graded || !preview_ || preview_->cardId != view.cardId ||
            preview_->grade != *view.grade) {
            out.push_back(BarEffect::previewDue(view.cardId, *view.grade, step.graded.has_value()));
        }
    }
    for (Effect& effect : step.effects) {
        out.push_back(BarEffect::of(std::move(effect)));
    }
    redraw();
    return out;
}

std::optional<BarMachine::DuePreview> BarMachine::duePreview() const {
    if (!run_ || !preview_ || !run_->view().grade || preview_->cardId != run_->view().cardId ||
        preview_->grade != *run_->view().grade) {
        return std::nullopt;
    }
    return DuePreview{preview_->gradedAt, preview_->due};
}

// ---- The view -----------------------------------------------------------------

void BarMachine::redraw() {
    // Copied only while an item of the bar's own is offered: elsewhere the
    // session's state is drawn as it is.
    ++revision_;
    const bool review = reviewOffered();
    const bool slow = !run_ && slowReplayOffered();
    const bool hint = hintOffered();
    const bool stays = missStays();
    offered_ = review || slow || hint || stays;
    if (offered_) {
        state_ = session_.view();
        if (review) {
            state_.menu.push_back(
                {kReviewRow.number, review_text::menuLabel(due_), std::string(kReviewRow.name)});
        }
        if (slow) {
            state_.menu.push_back({kSlowReplayRow.number, std::string(kSlowReplayRow.label),
                                   std::string(kSlowReplayRow.name)});
        }
        if (hint) {
            state_.menu.push_back(
                {kHintRow.number, std::string(kHintRow.label), std::string(kHintRow.name)});
        }
        if (stays) {
            state_.menu.push_back({kContinueRow.number, std::string(kContinueRow.label),
                                   std::string(kContinueRow.name)});
        }
    }
    if (run_) {
        runView_ = run_->view();
        // Drawn where the run draws its own replay: a card asked by ear,
        // while it is answered.
        if (runView_.mode == ReviewMode::Dictation && runView_.phase == ReviewPhase::Answering) {
            runView_.menu.push_back({kSlowReplayRow.number, std::string(kSlowReplayRow.label),
                                     std::string(kSlowReplayRow.name)});
        }
    }
}

std::string BarMachine::textOf(const std::string& sentenceId) const {
    if (run_) {
        auto it = runTexts_.find(sentenceId);
        return it != runTexts_.end() ? it->second : std::string();
    }
    if (const Lesson* lesson = session_.currentLesson()) {
        for (const Sentence& sentence : lesson->sentences) {
            if (sentence.id == sentenceId) {
                return sentence.text;
            }
        }
    }
    return {};
}

bool BarMachine::slowReplayOffered() const {
    if (run_) {
        const ReviewView& view = run_->view();
        return run_->answering() && view.mode == ReviewMode::Dictation;
    }
    const RenderState& state = session_.view();
    return state.status == SessionStatus::Answering && state.stage == Stage::Dictation;
}

bool BarMachine::missStays() const {
    return miss_ && preferences_.stayOnMiss && !run_ &&
           session_.view().status == SessionStatus::SentenceResult;
}

bool BarMachine::hintAlways() const {
    return preferences_.translationInCopy && session_.view().stage == Stage::Copy;
}

bool BarMachine::hintOffered() const {
    return !run_ && session_.view().status == SessionStatus::Answering && !turn_.empty() &&
           !hintAlways();
}

std::string BarMachine::translationOnScreen() const {
    const std::optional<CardSentence> card = sentenceOnScreen();
    if (!card) {
        return {};
    }
    const Json& extra = card->sentence.extra;
    auto it = extra.find("translation");
    if (it == extra.end() || !it->is_string()) {
        return {};
    }
    // A translation of white space alone is no translation.
    const std::string text = it->get<std::string>();
    return trimWhiteSpace(text).empty() ? std::string() : text;
}

std::optional<BarMachine::Hint> BarMachine::hint() const {
    const SessionStatus status = session_.view().status;
    if (run_ || turn_.empty() ||
        (status != SessionStatus::Answering && status != SessionStatus::SentenceResult) ||
        !(hintAsked_ || hintAlways())) {
        return std::nullopt;
    }
    std::string text = translationOnScreen();
    if (text.empty()) {
        return Hint{std::string(bar_text::kNoTranslation), true};
    }
    return Hint{std::move(text), false};
}

void BarMachine::noteHint() {
    if (std::optional<Hint> shown = hint(); shown && !shown->missing) {
        hintSeen_ = true;
    }
}

std::optional<bool> BarMachine::reviewMarked() const {
    if (turn_.empty()) {
        return std::nullopt;
    }
    return marked_;
}

BarFocus BarMachine::focus() const {
    if (run_) {
        return run_->answering() ? BarFocus::Answer : BarFocus::None;
    }
    if (session_.view().status == SessionStatus::Answering) {
        return BarFocus::Answer;
    }
    return session_.lessonListShown() ? BarFocus::Search : BarFocus::None;
}

}  // namespace praxilune

// The bar's one state machine: every key pressed in the bar, every result
// of the work the bar asked for and every change of the panel comes here as
// a `BarAction`, and what the front end must do comes back as `BarEffect`s.
//
// It owns what the bar shows: the practice session, the review run (and the
// count of due cards that offers it), the review-card flag of the sentence on
// screen and the state of the catalogue's loading and retrying. Which of
// them a key goes to is decided in `dispatch` and nowhere else
// (docs/architecture.md has the table of keys per status).
//
// Pure, like the session it holds: no I/O, clock, timer or randomness. The
// front end carries out the effects in order, feeds their results back as
// actions and draws the view; it never changes what it is given to draw.
//
// Not thread-safe: one machine belongs to one front end on one thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/engine/answer_alignment.hpp"
#include "praxilune/engine/bar_constants.hpp"
#include "praxilune/engine/practice_session.hpp"
#include "praxilune/engine/records.hpp"
#include "praxilune/engine/review_run.hpp"

namespace praxilune {

// The digit that, with Command, plays the sentence being answered by ear
// again slowly (pitch kept), and the speed it plays at.
inline constexpr const char* kSlowReplayKey = "5";
inline constexpr double kSlowReplayRate = 0.75;
// The digit that, with Command, shows the sentence's Chinese translation
// while it is answered (and hides it again).
inline constexpr const char* kHintKey = "6";

// Texts of the bar's own items.
namespace bar_text {
inline constexpr std::string_view kHintLabel = "⌘6 提示";
inline constexpr std::string_view kContinueLabel = "继续";
// The hint of a sentence that came without a translation.
inline constexpr std::string_view kNoTranslation = "本句暂无中文译文";
}  // namespace bar_text

// The learner's choices in the 偏好 tab that change what the bar does.
struct BarPreferences {
    // After a wrong dictation or cloze answer the look at the miss stays
    // until Enter or 1 (继续), instead of going on after 1500 ms.
    bool stayOnMiss = true;
    // In copy the sentence's translation is always shown under it.
    bool translationInCopy = false;
    // The speed every playback of a sentence is at (pitch kept) but the slow
    // replay's: one of kPlaybackRates.
    double playbackRate = 1.0;
    // How many times a sentence plays when it comes on screen (1 to
    // kMaxPlaysOnArrival), with kPauseBetweenPlaysMs of silence between; a
    // replay plays once.
    int playsOnArrival = 1;
    bool operator==(const BarPreferences&) const = default;
};

// The speeds a learner may choose as the default, fastest first.
inline constexpr double kPlaybackRates[] = {1.0, 0.85, 0.75};
inline constexpr int kMaxPlaysOnArrival = 3;
// The silence between two plays of a sentence on its arrival: long enough to
// hear the end of the sentence as an end, short enough to keep it together.
inline constexpr std::int64_t kPauseBetweenPlaysMs = 800;
// Whether `rate` is one of kPlaybackRates.
bool isPlaybackRate(double rate);

enum class BarActionType {
    Session,                // a session action: the learner's (page) or the app's
    Mount,                  // the bar is up: load the catalogue (cache first)
    Start,                  // the catalogue read at start-up, or why it could not be
    RetryCourses,           // the setup hint's retry
    CoursesFetched,         // a retry brought the catalogue
    CoursesFailed,          // a retry failed
    PanelShown,             // the panel came on screen
    PanelHidden,            // the panel left the screen
    CountDue,               // time to read the count of due cards again
    DueCount,               // the count was read
    ReviewCardsRead,        // the cards of a run were read (none: nothing due any more)
    ReviewCardsUnreadable,  // they could not be read
    ReviewDue,              // when a graded card comes back
    CardLookedUp,           // whether the sentence on screen is a card
    CardToggled,            // the review-card key's change was written
    CardAdded,              // a miss made its sentence a card
    Preferences,            // the learner's preferences, read or changed
    KeySaved,               // a key the service accepted was saved: load the catalogue again
};

// The start-up's catalogue and what goes with it.
struct BarStart {
    std::optional<std::vector<CourseEntry>> courses;  // none: loading failed
    bool stale = false;                               // the cached catalogue is old: refetch it
    bool keyAvailable = false;
    std::optional<PracticeConfigPatch> stored;  // the stored stage filter and range mode
    OnboardingReason failure = OnboardingReason::Unavailable;  // without courses
};

// The review card of a sentence: the lesson it is in (without its sentences)
// and the sentence.
struct CardSentence {
    Lesson lesson;
    Sentence sentence;
    bool operator==(const CardSentence&) const = default;
};

struct BarAction {
    BarActionType type = BarActionType::Session;
    SessionAction session;                                     // session
    BarStart start;                                            // start
    std::vector<CourseEntry> courses;                          // coursesFetched
    OnboardingReason failure = OnboardingReason::Unavailable;  // coursesFailed
    int count = 0;                                             // dueCount
    std::vector<ReviewItem> items;                             // reviewCardsRead
    std::int64_t cardId = 0;                                   // reviewDue
    ReviewGrade grade = ReviewGrade::Again;                    // reviewDue
    std::int64_t gradedAt = 0;   // reviewDue: when the card was graded
    std::int64_t due = 0;        // reviewDue
    std::uint64_t lookUp = 0;    // cardLookedUp: the look-up's number
    std::string level;           // cardLookedUp, cardToggled, cardAdded
    std::string sentenceId;      // cardLookedUp, cardToggled, cardAdded
    bool marked = false;         // cardLookedUp, cardToggled
    BarPreferences preferences;  // preferences

    static BarAction of(SessionAction action);
    static BarAction mount() { return {BarActionType::Mount}; }
    static BarAction started(BarStart start);
    static BarAction retryCourses() { return {BarActionType::RetryCourses}; }
    static BarAction keySaved() { return {BarActionType::KeySaved}; }
    static BarAction coursesFetched(std::vector<CourseEntry> courses);
    static BarAction coursesFailed(OnboardingReason reason);
    static BarAction panelShown() { return {BarActionType::PanelShown}; }
    static BarAction panelHidden() { return {BarActionType::PanelHidden}; }
    static BarAction countDue() { return {BarActionType::CountDue}; }
    static BarAction dueCount(int count);
    static BarAction reviewCardsRead(std::vector<ReviewItem> items);
    static BarAction reviewCardsUnreadable() { return {BarActionType::ReviewCardsUnreadable}; }
    static BarAction reviewDue(std::int64_t cardId, ReviewGrade grade, std::int64_t gradedAt,
                               std::int64_t due);
    static BarAction cardLookedUp(std::uint64_t lookUp, std::string level, std::string sentenceId,
                                  bool marked);
    static BarAction cardToggled(std::string level, std::string sentenceId, bool marked);
    static BarAction cardAdded(std::string level, std::string sentenceId);
    static BarAction preferencesRead(BarPreferences preferences);
};

enum class BarEffectType {
    Session,         // one of the session's or the run's effects (`effect`)
    After,           // dispatch `action` after `delayMs` (never cancelled: a late step is ignored)
    LoadCatalogue,   // start-up: read the catalogue, the key and the stored configuration
    RetryCourses,    // dispatch retryCourses once the frame of this dispatch is out
    FetchCatalogue,  // fetch the catalogue from the service (retry)
    RefetchCatalogue,  // the cached catalogue is stale: fetch it, practice goes on meanwhile
    ReadDueCount,      // count the due cards
    ReadReviewCards,   // read the cards of a run (the oldest due first)
    WriteReview,       // write `cardId`'s review with `grade`; `thenCount` reads the count after
    PreviewDue,        // when would `cardId` come back with `grade`; `stamp`: it was graded now
    LookUpCard,        // is `card` a review card (answer with `lookUp`)
    ToggleCard,        // make `card` a card or take it off (in the order asked)
};

struct BarEffect {
    BarEffectType type = BarEffectType::Session;
    Effect effect;  // session
    // A session effect that plays (playAudio): its speed (pitch kept; 1.0
    // as recorded), and how many times it plays (with kPauseBetweenPlaysMs
    // between: a sentence arriving; a replay plays once).
    double rate = 1.0;
    int plays = 1;
    // ... and the sentence as written, which the system voice reads when
    // its recording cannot be had.
    std::string sentenceText;
    std::int64_t delayMs = 0;                // after
    SessionAction action;                    // after
    std::int64_t cardId = 0;                 // writeReview, previewDue
    ReviewGrade grade = ReviewGrade::Again;  // writeReview, previewDue
    bool thenCount = false;                  // writeReview
    bool stamp = false;                      // previewDue
    CardSentence card;                       // lookUpCard, toggleCard
    std::uint64_t lookUp = 0;                // lookUpCard

    static BarEffect of(Effect effect);
    static BarEffect after(std::int64_t delayMs, SessionAction action);
    static BarEffect simple(BarEffectType type) { return {type}; }
    static BarEffect writeReview(std::int64_t cardId, ReviewGrade grade, bool thenCount);
    static BarEffect previewDue(std::int64_t cardId, ReviewGrade grade, bool stamp);
    static BarEffect lookUpCard(CardSentence card, std::uint64_t lookUp);
    static BarEffect toggleCard(CardSentence card);
};

// Where the answer goes.
enum class BarFocus { None, Answer, Search };

class BarMachine {
  public:
    explicit BarMachine(bool online = true, const PracticeConfigPatch& initial = {});

    // Applies one action; returns the effects to carry out, in order.
    std::vector<BarEffect> dispatch(const BarAction& action);

    // ---- The view -----------------------------------------------------------
    // The session under the bar (during a run, the stage intro it came from).
    const PracticeSession& session() const { return session_; }
    // The session's render state with the stage intro's review item added
    // while cards are due and no run is on.
    const RenderState& state() const { return offered_ ? state_ : session_.view(); }
    // The review run under way, if any.
    const ReviewRun* run() const { return run_ ? &*run_ : nullptr; }
    // The run's view as the bar draws it (with the slow replay's item while
    // a card is asked by ear); none without a run.
    const ReviewView* runView() const { return run_ ? &runView_ : nullptr; }
    // Whether the slow replay's key plays the sentence on screen again: a
    // dictation sentence being answered, or a card asked by ear being
    // answered or retyped.
    bool slowReplayOffered() const;
    // When the graded card on screen comes back: its grading time and due
    // time, once the front end has said (PreviewDue).
    struct DuePreview {
        std::int64_t gradedAt = 0;
        std::int64_t due = 0;
    };
    std::optional<DuePreview> duePreview() const;
    // Whether the sentence on screen is a review card: true or false while a
    // sentence is answered or its answer shown, none otherwise and while
    // the first look-up is on its way.
    std::optional<bool> reviewMarked() const;
    BarFocus focus() const;
    // The look at a miss: after a wrong dictation or cloze answer, the
    // sentence set word by word against the learner's answer, while that
    // answer is on screen; none otherwise.
    const AnswerAlignment* miss() const { return miss_ ? &*miss_ : nullptr; }
    // Whether that look stays until the learner goes on (Enter or 1).
    bool missStays() const;
    // The hint on screen: the sentence's translation (kNoTranslation when it
    // has none; `missing` then), while a sentence is answered or its answer
    // shown and the learner asked for it (or always in copy by preference).
    struct Hint {
        std::string text;
        bool missing = false;
    };
    std::optional<Hint> hint() const;
    const BarPreferences& preferences() const { return preferences_; }
    bool coursesFailed() const { return coursesFailed_; }
    bool coursesLoading() const { return coursesLoading_; }
    OnboardingReason failureReason() const { return failureReason_; }
    int dueCount() const { return due_; }
    // Counts the changes of what the view shows: a front end sends a frame
    // when it moved (the toast and the voice are the front end's own).
    std::uint64_t revision() const { return revision_; }
    // Whether the count of due cards should be read again a while from now:
    // only while a stage intro is on screen in a shown panel, no run on.
    bool countTicking() const;

  private:
    using Effects = std::vector<BarEffect>;

    Effects decide(const BarAction& action);
    Effects session(const SessionAction& action);
    Effects run(const SessionAction& action);
    Effects applyStep(ReviewStep step);
    Effects start(const BarStart& start);
    Effects coursesFetched(const std::vector<CourseEntry>& courses);
    Effects coursesFailed(OnboardingReason reason);
    Effects retryCourses();
    Effects keySaved();
    Effects startRun(std::vector<ReviewItem> items);
    // Carries the session's effects over, taking the catalogue retry it asks
    // for; then follows the session's new screen.
    void adopt(std::vector<Effect> from, Effects& to);
    void follow(Effects& to);
    void redraw();
    // Sets the speed, the plays and the text of the playbacks `action`
    // asked for.
    void tunePlayback(const BarAction& action, Effects& effects) const;
    // The text of the sentence `sentenceId` on screen (the run's cards, else
    // the lesson's); "" when unknown.
    std::string textOf(const std::string& sentenceId) const;
    std::optional<CardSentence> sentenceOnScreen() const;
    bool reviewOffered() const;
    // The hint key is drawn and answers: a sentence is answered outside a
    // run, and in copy only while the preference does not show it anyway.
    bool hintOffered() const;
    bool hintAlways() const;
    // The translation of the sentence on screen ("" without one).
    std::string translationOnScreen() const;
    // Notes that the attempt on screen had its translation shown.
    void noteHint();

    PracticeSession session_;
    RenderState state_;  // with the bar's items, while one is offered
    bool offered_ = false;
    ReviewView runView_;  // the run's view with the bar's items
    bool online_ = true;

    // The catalogue.
    bool coursesFailed_ = false;
    bool coursesLoading_ = false;
    OnboardingReason failureReason_ = OnboardingReason::MissingKey;
    // The catalogue on its way was asked for by a saved key while the
    // learner was practising: it joins the practice without moving it.
    bool keepScreen_ = false;

    // Review: the count, the run and when a graded card comes back.
    bool visible_ = true;
    bool stageIntro_ = false;  // a stage intro is on screen
    int due_ = 0;
    bool starting_ = false;  // the cards of a run are being read
    std::optional<ReviewRun> run_;
    // The run's sentences as written, by id (for the system voice).
    std::map<std::string, std::string> runTexts_;
    struct Preview {
        std::int64_t cardId = 0;
        ReviewGrade grade = ReviewGrade::Again;
        std::int64_t gradedAt = 0;
        std::int64_t due = 0;
    };
    std::optional<Preview> preview_;

    // The review-card flag: the sentence on screen (its card, lesson, stage
    // and place; "" when none), its card and the flag.
    std::string turn_;
    std::string card_;
    std::optional<bool> marked_;
    // Bumped by every change of the flag, so that a look-up overtaken by a
    // toggle or by a miss's card does not put an older answer back.
    std::uint64_t version_ = 0;
    std::uint64_t revision_ = 0;

    // The look at a miss and the hint, for the sentence on screen (turn_).
    BarPreferences preferences_;
    std::optional<AnswerAlignment> miss_;
    bool hintAsked_ = false;  // the learner asked for the hint on this turn
    bool hintSeen_ = false;   // a translation was on screen during this attempt
};

}  // namespace praxilune

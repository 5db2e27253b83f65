// The records the whole front end shares: catalogue entries, lessons,
// sentences, the session's actions, effects and render state.
//
// Every record has a JSON form whose member names are the camelCase names
// the pages, the headless driver and the store use. Optional members that are
// absent are omitted when writing; when reading, a member that is null counts
// as absent. Reading throws `RecordError` with a text naming the offending
// member when a required member is missing or has the wrong JSON type, or
// when an enumerated text is not one of its values.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace praxilune {

using Json = nlohmann::json;

// Thrown by the `from_json` readers below; `what()` names the member.
class RecordError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------------------
// Stages, filters and range modes

enum class Stage { Copy, Dictation, Cloze };

inline constexpr Stage kAllStages[] = {Stage::Copy, Stage::Dictation, Stage::Cloze};

std::string_view stageName(Stage stage);  // "copy", "dictation", "cloze"
std::optional<Stage> stageFromName(std::string_view name);
int stageOrder(Stage stage);                     // 1, 2, 3: also its maximum stars
std::string_view stageLabel(Stage stage);        // "抄写", "默写", "填空"
std::string_view stageShortLabel(Stage stage);   // "抄", "默", "填"
std::string_view stageFilterLabel(Stage stage);  // "只抄写", "只默写", "只填空"

// "all" or one stage name.
struct StageFilter {
    std::optional<Stage> only;  // none: all stages
    bool operator==(const StageFilter&) const = default;
};
std::string stageFilterName(StageFilter filter);
std::optional<StageFilter> stageFilterFromName(std::string_view name);
std::string_view stageFilterDisplayLabel(StageFilter filter);  // "全部环节" or "只…"

enum class RangeMode { Sequential, LessonLoop, StageRepeat };
std::string_view rangeModeName(RangeMode mode);  // "sequential", "lessonLoop", "stageRepeat"
std::optional<RangeMode> rangeModeFromName(std::string_view name);
std::string_view rangeModeLabel(RangeMode mode);  // "顺序闯关", "单篇循环", "单关重复"

// ---------------------------------------------------------------------------
// Catalogue and lessons

// One practice sentence. Members other than the four below that a source
// supplies are kept in `extra` and written back unchanged.
struct Sentence {
    std::string id;
    std::string text;
    std::optional<std::string> audioUrl;
    std::optional<std::string> ttsText;
    Json extra = Json::object();

    bool operator==(const Sentence&) const = default;
};

// One lesson of the catalogue.
struct CourseEntry {
    std::string level;
    std::string sublevel;
    std::string title;
    bool unlocked = false;
    std::optional<int> stars;
    std::optional<int> currentStars;
    std::optional<std::map<std::string, int>> stageBestStars;  // stage name -> best stars
    std::string source = "remote";                             // "remote" or "local"
    std::optional<std::string> bookId;
    std::optional<std::string> bookTitle;
    // A service's lesson whose book is its copy of the built-in library's
    // book with this id ("a1"): the app then offers the service's copy only.
    std::optional<std::string> libraryBook;
    std::optional<bool> completed;
    std::optional<std::vector<Sentence>> sentences;

    bool operator==(const CourseEntry&) const = default;
};

// The lesson being practised.
struct Lesson {
    std::string level;
    std::string sublevel;
    std::string title;
    bool unlocked = true;
    std::string source = "remote";
    std::vector<Sentence> sentences;

    bool operator==(const Lesson&) const = default;
};

// Two catalogue entries, or an entry and a lesson, are the same lesson when
// level and sublevel both agree.
template <class A, class B>
bool sameLesson(const A& a, const B& b) {
    return a.level == b.level && a.sublevel == b.sublevel;
}

// ---------------------------------------------------------------------------
// Practice configuration

struct PracticeConfig {
    StageFilter stageFilter;
    RangeMode rangeMode = RangeMode::Sequential;
    bool online = true;
    std::vector<std::string> cachedAudioIds;
    bool apiKeyAvailable = false;

    bool operator==(const PracticeConfig&) const = default;
};

// A partial configuration: only the members that are set are applied.
struct PracticeConfigPatch {
    std::optional<StageFilter> stageFilter;
    std::optional<RangeMode> rangeMode;
    std::optional<bool> online;
    std::optional<std::vector<std::string>> cachedAudioIds;
    std::optional<bool> apiKeyAvailable;

    void applyTo(PracticeConfig& config) const;
    bool operator==(const PracticeConfigPatch&) const = default;
};

// ---------------------------------------------------------------------------
// Render state

struct MenuItem {
    int number = 0;
    std::string label;
    std::string action;
    bool operator==(const MenuItem&) const = default;
};

enum class MarkStatus { Correct, Incorrect, Pending };
std::string_view markStatusName(MarkStatus status);

struct CharacterMark {
    std::string ch;  // one Unicode character, UTF-8; "char" in JSON
    MarkStatus status = MarkStatus::Pending;
    bool operator==(const CharacterMark&) const = default;
};

struct ClozeBlank {
    std::string expected;
    std::string input;
    bool solved = false;
    int placeholderLength = 2;
    bool operator==(const ClozeBlank&) const = default;
};

// {type "text", text} or {type "blank", blank}.
struct ClozeSegment {
    bool isBlank = false;
    std::string text;
    ClozeBlank blank;
    bool operator==(const ClozeSegment&) const = default;
};

struct ClozeView {
    std::vector<ClozeSegment> segments;
    int activeBlankIndex = 0;
    bool operator==(const ClozeView&) const = default;
};

struct BookOption {
    int number = 0;
    std::string key;
    std::string title;
    int courseCount = 0;
    bool operator==(const BookOption&) const = default;
};

struct CourseRow {
    int number = 0;
    std::string level;
    std::string sublevel;
    std::string title;
    std::string displayTitle;
    bool unlocked = false;
    std::optional<int> stars;
    bool operator==(const CourseRow&) const = default;
};

enum class SessionStatus {
    Booting,
    Onboarding,
    CourseSelect,
    LessonLoading,
    StageIntro,
    PracticeMenu,
    StageFilterMenu,
    RangeModeMenu,
    Answering,
    SentenceResult,
    StageResult,
    LevelResult,
};
std::string_view statusName(SessionStatus status);
std::optional<SessionStatus> statusFromName(std::string_view name);

struct LessonRef {
    std::string level;
    std::string sublevel;
    std::string title;
    bool operator==(const LessonRef&) const = default;
};

struct RenderState {
    SessionStatus status = SessionStatus::Booting;
    std::optional<LessonRef> lesson;
    int sentenceIndex = 0;
    int sentenceCount = 0;
    std::string input;
    std::vector<MenuItem> menu;

    std::optional<std::string> message;
    std::optional<Stage> stage;
    std::optional<std::vector<CharacterMark>> ghost;
    std::optional<std::vector<CharacterMark>> inputMarks;
    std::optional<ClozeView> cloze;
    std::optional<std::string> answer;
    std::optional<int> stars;
    std::optional<std::string> syncMessage;

    // Course selector ("courseSelect" only).
    std::optional<std::string> courseSelectView;  // "books" or "courses"
    std::optional<std::string> query;
    std::optional<std::vector<BookOption>> books;
    std::optional<std::vector<CourseRow>> courses;
    std::optional<std::string> selectedBookTitle;
    std::optional<int> highlight;

    bool operator==(const RenderState&) const = default;
};

// ---------------------------------------------------------------------------
// Actions and effects

enum class ActionType {
    Initialize,
    StartupFailed,
    LessonLoadFailed,
    OpenCourseSelect,
    SetCourses,
    LoadLesson,
    SelectCourse,
    SelectBook,
    Input,
    Submit,
    Advance,
    AutoAdvance,
    Key,
    SetOnline,
    SetConfig,
};
std::string_view actionTypeName(ActionType type);

// One input to `PracticeSession::dispatch`. Only the members its type names
// are meaningful; the factories below build well-formed actions.
struct SessionAction {
    ActionType type = ActionType::Initialize;
    std::string reason;                   // startupFailed
    std::vector<CourseEntry> courses;     // setCourses
    std::optional<bool> preserveContent;  // setCourses
    Lesson lesson;                        // loadLesson
    int number = 0;                       // selectCourse, selectBook
    std::string value;                    // input
    int composedKeys = 0;                 // input: keys of the composition it commits (see below)
    std::string key;                      // key
    bool meta = false;                    // key
    bool online = true;                   // setOnline
    PracticeConfigPatch config;           // setConfig

    static SessionAction initialize() { return {ActionType::Initialize}; }
    static SessionAction startupFailed(std::string reason);
    static SessionAction lessonLoadFailed() { return {ActionType::LessonLoadFailed}; }
    static SessionAction openCourseSelect() { return {ActionType::OpenCourseSelect}; }
    static SessionAction setCourses(std::vector<CourseEntry> courses,
                                    std::optional<bool> preserveContent = std::nullopt);
    static SessionAction loadLesson(Lesson lesson);
    static SessionAction selectCourse(int number);
    static SessionAction selectBook(int number);
    // `composedKeys`: when the input commits an input method's composition,
    // the keys the learner pressed to compose it (letters and punctuation,
    // docs/statistics.md); 0 for an input typed directly.
    static SessionAction input(std::string value, int composedKeys = 0);
    static SessionAction submit() { return {ActionType::Submit}; }
    static SessionAction advance() { return {ActionType::Advance}; }
    static SessionAction autoAdvance() { return {ActionType::AutoAdvance}; }
    static SessionAction keyPress(std::string key, bool meta = false);
    static SessionAction setOnline(bool online);
    static SessionAction setConfig(PracticeConfigPatch config);
};

// How a sentence attempt ended: answered right (by typing it or submitting
// it), submitted wrong (the answer is then shown), or skipped with the skip
// key.
enum class AttemptOutcome { Correct, Wrong, Skipped };
std::string_view attemptOutcomeName(AttemptOutcome outcome);  // "correct", "wrong", "skipped"
std::optional<AttemptOutcome> attemptOutcomeFromName(std::string_view name);

// What the session observed of one finished sentence attempt; the front end
// adds the times, the learner and the lesson's source. The counting rules
// are in docs/statistics.md.
struct AttemptReport {
    std::string sentenceId;
    std::string sentenceText;
    Stage stage = Stage::Copy;
    int length = 0;           // the sentence in UTF-16 code units
    bool hadInput = false;    // some input changed the answer
    int keystrokes = 0;       // input actions that added characters
    int wrongKeystrokes = 0;  // of those, the ones that added a character marked wrong
    int wrongSubmissions = 0;
    AttemptOutcome outcome = AttemptOutcome::Correct;
    bool replayed = false;  // the recording or the voice was played again on request
    // The sentence's translation was on screen as a hint during the attempt
    // (asked for with the hint key, or always in copy by the learner's
    // preference). It changes no figure and no star: the record says so.
    bool hinted = false;
    bool operator==(const AttemptReport&) const = default;
};

enum class EffectType {
    PlayAudio,
    RequestLesson,
    StopAudio,
    PrefetchLesson,
    OpenSettings,
    RetryCourses,
    ConfigChanged,
    Notice,
    ScoreProduced,
    AttemptFinished,
};
std::string_view effectTypeName(EffectType type);

// One instruction from the session to the page. Only the members its type
// names are meaningful and written to JSON.
struct Effect {
    EffectType type = EffectType::StopAudio;
    std::string sentenceId;                       // playAudio
    std::optional<std::string> url;               // playAudio
    std::optional<std::string> text;              // playAudio
    std::string level;                            // requestLesson, prefetchLesson, scoreProduced
    std::string sublevel;                         // requestLesson, prefetchLesson, scoreProduced
    StageFilter stageFilter;                      // configChanged
    RangeMode rangeMode = RangeMode::Sequential;  // configChanged
    std::string message;                          // notice
    Stage stage = Stage::Copy;                    // scoreProduced
    int stars = 0;                                // scoreProduced
    AttemptReport attempt;                        // attemptFinished

    static Effect playAudio(const Sentence& sentence);
    static Effect requestLesson(std::string level, std::string sublevel);
    static Effect stopAudio() { return {EffectType::StopAudio}; }
    static Effect prefetchLesson(std::string level, std::string sublevel);
    static Effect openSettings() { return {EffectType::OpenSettings}; }
    static Effect retryCourses() { return {EffectType::RetryCourses}; }
    static Effect configChanged(StageFilter filter, RangeMode mode);
    static Effect notice(std::string message);
    static Effect scoreProduced(std::string level, std::string sublevel, Stage stage, int stars);
    static Effect attemptFinished(AttemptReport report);

    bool operator==(const Effect&) const = default;
};

// ---------------------------------------------------------------------------
// JSON forms

void to_json(Json& j, Stage stage);
void from_json(const Json& j, Stage& stage);
void to_json(Json& j, const StageFilter& filter);
void from_json(const Json& j, StageFilter& filter);
void to_json(Json& j, RangeMode mode);
void from_json(const Json& j, RangeMode& mode);
void to_json(Json& j, const Sentence& s);
void from_json(const Json& j, Sentence& s);
void to_json(Json& j, const CourseEntry& e);
void from_json(const Json& j, CourseEntry& e);
void to_json(Json& j, const Lesson& l);
void from_json(const Json& j, Lesson& l);
void to_json(Json& j, const PracticeConfig& c);
void from_json(const Json& j, PracticeConfig& c);
void to_json(Json& j, const PracticeConfigPatch& c);
void from_json(const Json& j, PracticeConfigPatch& c);
void to_json(Json& j, const MenuItem& m);
void to_json(Json& j, const CharacterMark& m);
void to_json(Json& j, const ClozeBlank& b);
void to_json(Json& j, const ClozeSegment& s);
void to_json(Json& j, const ClozeView& v);
void to_json(Json& j, const BookOption& b);
void to_json(Json& j, const CourseRow& r);
void to_json(Json& j, const LessonRef& r);
void to_json(Json& j, const RenderState& s);
void to_json(Json& j, const SessionAction& a);
void from_json(const Json& j, SessionAction& a);
void to_json(Json& j, const AttemptReport& r);
void to_json(Json& j, const Effect& e);

// Compact JSON text of a render state (the panel sends one per keystroke).
std::string renderStateJson(const RenderState& state);

}  // namespace praxilune

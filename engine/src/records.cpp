/*
 * Converts the practice engine's enumerations, catalogue records, configuration, render state,
 * actions and effects to and from JSON, and supplies their stable wire names and display labels.
 * Each enumeration's wire names live in one constant table that is scanned both ways, so a name
 * written out is the same name accepted back. Incoming JSON passes through strict readers that
 * treat a null member as absent and throw RecordError naming the offending member. Nested failures
 * are re-thrown with the enclosing member's name prefixed, so a message builds a path such as
 * "lesson: sentences[1]: missing id". Writers leave out unset optionals, so output never carries
 * nulls for them.
 */
#include "praxilune/engine/records.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace praxilune {

namespace {

// Pairs each enumerator with its wire name; a table is searched linearly both ways, which is
// enough for tables this small.
template <class E, std::size_t N>
using NameTable = std::array<std::pair<E, std::string_view>, N>;

constexpr NameTable<Stage, 3> kStageNames{
    {{Stage::Copy, "copy"}, {Stage::Dictation, "dictation"}, {Stage::Cloze, "cloze"}}};

constexpr NameTable<RangeMode, 3> kRangeModeNames{{{RangeMode::Sequential, "sequential"},
                                                   {RangeMode::LessonLoop, "lessonLoop"},
                                                   {RangeMode::StageRepeat, "stageRepeat"}}};

constexpr NameTable<SessionStatus, 12> kStatusNames{{
    {SessionStatus::Booting, "booting"},
    {SessionStatus::Onboarding, "onboarding"},
    {SessionStatus::CourseSelect, "courseSelect"},
    {SessionStatus::LessonLoading, "lessonLoading"},
    {SessionStatus::StageIntro, "stageIntro"},
    {SessionStatus::PracticeMenu, "practiceMenu"},
    {SessionStatus::StageFilterMenu, "stageFilterMenu"},
    {SessionStatus::RangeModeMenu, "rangeModeMenu"},
    {SessionStatus::Answering, "answering"},
    {SessionStatus::SentenceResult, "sentenceResult"},
    {SessionStatus::StageResult, "stageResult"},
    {SessionStatus::LevelResult, "levelResult"},
}};

constexpr NameTable<ActionType, 15> kActionNames{{
    {ActionType::Initialize, "initialize"},
    {ActionType::StartupFailed, "startupFailed"},
    {ActionType::LessonLoadFailed, "lessonLoadFailed"},
    {ActionType::OpenCourseSelect, "openCourseSelect"},
    {ActionType::SetCourses, "setCourses"},
    {ActionType::LoadLesson, "loadLesson"},
    {ActionType::SelectCourse, "selectCourse"},
    {ActionType::SelectBook, "selectBook"},
    {ActionType::Input, "input"},
    {ActionType::Submit, "submit"},
    {ActionType::Advance, "advance"},
    {ActionType::AutoAdvance, "autoAdvance"},
    {ActionType::Key, "key"},
    {ActionType::SetOnline, "setOnline"},
    {ActionType::SetConfig, "setConfig"},
}};

constexpr NameTable<EffectType, 10> kEffectNames{{
    {EffectType::PlayAudio, "playAudio"},
    {EffectType::RequestLesson, "requestLesson"},
    {EffectType::StopAudio, "stopAudio"},
    {EffectType::PrefetchLesson, "prefetchLesson"},
    {EffectType::OpenSettings, "openSettings"},
    {EffectType::RetryCourses, "retryCourses"},
    {EffectType::ConfigChanged, "configChanged"},
    {EffectType::Notice, "notice"},
    {EffectType::ScoreProduced, "scoreProduced"},
    {EffectType::AttemptFinished, "attemptFinished"},
}};

constexpr NameTable<AttemptOutcome, 3> kOutcomeNames{{
    {AttemptOutcome::Correct, "correct"},
    {AttemptOutcome::Wrong, "wrong"},
    {AttemptOutcome::Skipped, "skipped"},
}};

template <class E, std::size_t N>
std::string_view nameOf(const NameTable<E, N>& table, E value) {
    // Linear scan in table order; the first matching enumerator wins.
    for (const auto& [v, name] : table) {
        if (v == value) {
            return name;
        }
    }
    // An enumerator that has no row yields an empty view rather than throwing.
    return {};
}

template <class E, std::size_t N>
std::optional<E> valueOf(const NameTable<E, N>& table, std::string_view name) {
    // Comparison is exact and case-sensitive, so "Copy" does not match "copy".
    for (const auto& [v, n] : table) {
        if (n == name) {
            return v;
        }
    }
    // An unknown name gives nullopt, and each caller chooses its own error message.
    return std::nullopt;
}

// --- strict readers ---------------------------------------------------------
// The readers name the member that is wrong so that a bad line from a script
// or a page says exactly what to fix.

const Json* member(const Json& j, const char* name) {
    // A member present but set to null counts as absent, so a required member given as null is
    // reported as "missing", and an optional one reads as unset.
    auto it = j.find(name);
    if (it == j.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

void requireObject(const Json& j, std::string_view what) {
    if (!j.is_object()) {
        // The `what` argument names the record in the message, for example "lesson must be an
        // object".
        throw RecordError(std::string(what) + " must be an object");
    }
}

std::string readString(const Json& j, const char* name) {
    const Json* v = member(j, name);
    if (v == nullptr) {
        throw RecordError(std::string("missing ") + name);
    }
    if (!v->is_string()) {
        throw RecordError(std::string(name) + " must be a string");
    }
    // Reached only after the type check, so get cannot meet a non-string here.
    return v->get<std::string>();
}

std::optional<std::string> readOptString(const Json& j, const char* name) {
    // Absent and null both give nullopt; only a present value of the wrong type throws.
    const Json* v = member(j, name);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->is_string()) {
        throw RecordError(std::string(name) + " must be a string");
    }
    return v->get<std::string>();
}

std::optional<bool> readOptBool(const Json& j, const char* name) {
    const Json* v = member(j, name);
    if (v == nullptr) {
        return std::nullopt;
    }
    if (!v->is_boolean()) {
        throw RecordError(std::string(name) + " must be a boolean");
    }
    return v->get<bool>();
}

bool readBool(const Json& j, const char* name) {
    // Built on readOptBool so that absent and null produce "missing", while a wrong type keeps the
    // "must be a boolean" message.
    auto v = readOptBool(j, name);
    if (!v) {
        throw RecordError(std::string("missing ") + name);
    }
    return *v;
}

// A JSON number as an int. The parser keeps integers as 64-bit values and
// other numbers as doubles; narrowing either would quietly change the value
// (4294967297 would become 1) or, for a double beyond int's range, be
// undefined, so numbers that do not fit are refused.
int intOf(const Json& v, const std::string& name, bool wholeDoublesToo) {
    constexpr auto kMin = std::numeric_limits<int>::min();
    constexpr auto kMax = std::numeric_limits<int>::max();
    // Tested before the signed branch because a non-negative integer also satisfies
    // is_number_integer; this branch reads it as unsigned so that values above the signed 64-bit
    // range are still compared correctly. For example, 3000000000 exceeds kMax and is refused as
    // out of range.
    if (v.is_number_unsigned()) {
        const auto value = v.get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(kMax)) {
            throw RecordError(name + " is out of range");
        }
        return static_cast<int>(value);
    }
    // Negative integers land here; -5 passes, and -3000000000 falls below kMin and is refused.
    if (v.is_number_integer()) {
        const auto value = v.get<std::int64_t>();
        if (value < kMin || value > kMax) {
            throw RecordError(name + " is out of range");
        }
        return static_cast<int>(value);
    }
    // Only readers that pass true accept a float. In that case 4.0 becomes 4, while 2.5, NaN and
    // infinity all fall through to "must be an integer".
    if (wholeDoublesToo && v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d)) {
            // Both bounds are exact as doubles, so 2147483647.0 is accepted and 2147483648.0 is
            // refused before the cast, which would otherwise be undefined.
            if (d < static_cast<double>(kMin) || d > static_cast<double>(kMax)) {
                throw RecordError(name + " is out of range");
            }
            return static_cast<int>(d);
        }
    }
    throw RecordError(name + " must be an integer");
}

std::optional<int> readOptInt(const Json& j, const char* name) {
    const Json* v = member(j, name);
    if (v == nullptr) {
        return std::nullopt;
    }
    // Optional integers accept whole floats, so "stars": 3.0 reads as 3.
    return intOf(*v, name, /*wholeDoublesToo=*/true);
}

int readInt(const Json& j, const char* name) {
    auto v = readOptInt(j, name);
    if (!v) {
        throw RecordError(std::string("missing ") + name);
    }
    return *v;
}

// Reads a required array, converting every element through T's from_json, and keeps the input
// order.
template <class T>
std::vector<T> readList(const Json& j, const char* name) {
    const Json* v = member(j, name);
    if (v == nullptr) {
        throw RecordError(std::string("missing ") + name);
    }
    if (!v->is_array()) {
        throw RecordError(std::string(name) + " must be a list");
    }
    std::vector<T> out;
    out.reserve(v->size());
    std::size_t i = 0;
    for (const Json& item : *v) {
        // Only RecordError is wrapped with the position, so a failing third element reports, for
        // example, "sentences[2]: missing id".
        try {
            out.push_back(item.get<T>());
        } catch (const RecordError& e) {
            // The index counts from zero across the whole array, including elements that converted
            // successfully.
            throw RecordError(std::string(name) + "[" + std::to_string(i) + "]: " + e.what());
        }
        ++i;
    }
    return out;
}

// Reads a required nested record and prefixes its name to any RecordError from inside. Nesting
// stacks the prefixes, as in "lesson: sentences[0]: missing text".
template <class T>
T readRecord(const Json& j, const char* name) {
    const Json* v = member(j, name);
    if (v == nullptr) {
        throw RecordError(std::string("missing ") + name);
    }
    try {
        return v->get<T>();
    } catch (const RecordError& e) {
        throw RecordError(std::string(name) + ": " + e.what());
    }
}

// Writes the member only when set, so an empty optional leaves no key at all rather than a null.
template <class T>
void putOpt(Json& j, const char* name, const std::optional<T>& v) {
    if (v) {
        j[name] = *v;
    }
}

}  // namespace

// --- names and labels -------------------------------------------------------

std::string_view stageName(Stage stage) {
    return nameOf(kStageNames, stage);
}
std::optional<Stage> stageFromName(std::string_view name) {
    return valueOf(kStageNames, name);
}
int stageOrder(Stage stage) {
    // One-based: the enumerator's integer value plus one, so the result depends on the order of
    // enumerators in Stage.
    return static_cast<int>(stage) + 1;
}

// Display text for each stage; these labels are shown to the user and are never parsed back.
std::string_view stageLabel(Stage stage) {
    switch (stage) {
        case Stage::Copy:
            return "抄写";
        case Stage::Dictation:
            return "默写";
        case Stage::Cloze:
            return "填空";
    }
    // Reached only for a value outside the enumeration, and gives an empty view.
    return {};
}

std::string_view stageShortLabel(Stage stage) {
    switch (stage) {
        case Stage::Copy:
            return "抄";
        case Stage::Dictation:
            return "默";
        case Stage::Cloze:
            return "填";
    }
    return {};
}

std::string_view stageFilterLabel(Stage stage) {
    switch (stage) {
        case Stage::Copy:
            return "只抄写";
        case Stage::Dictation:
            return "只默写";
        case Stage::Cloze:
            return "只填空";
    }
    return {};
}

// An empty `only` is written as "all"; any other value uses the stage's wire name, which
// stageFilterFromName reads back.
std::string stageFilterName(StageFilter filter) {
    return filter.only ? std::string(stageName(*filter.only)) : std::string("all");
}

std::optional<StageFilter> stageFilterFromName(std::string_view name) {
    // "all" is checked first, so it is never looked up as a stage name.
    if (name == "all") {
        return StageFilter{};
    }
    if (auto stage = stageFromName(name)) {
        return StageFilter{*stage};
    }
    return std::nullopt;
}

std::string_view stageFilterDisplayLabel(StageFilter filter) {
    // Without a single stage, the filter falls back to the all-stages label.
    return filter.only ? stageFilterLabel(*filter.only) : std::string_view("全部环节");
}

std::string_view rangeModeName(RangeMode mode) {
    return nameOf(kRangeModeNames, mode);
}
std::optional<RangeMode> rangeModeFromName(std::string_view name) {
    return valueOf(kRangeModeNames, name);
}

std::string_view rangeModeLabel(RangeMode mode) {
    switch (mode) {
        case RangeMode::Sequential:
            return "顺序闯关";
        case RangeMode::LessonLoop:
            return "单篇循环";
        case RangeMode::StageRepeat:
            return "单关重复";
    }
    return {};
}

// Not table-driven: the wire name for each mark is fixed here and only ever written, never read.
std::string_view markStatusName(MarkStatus status) {
    switch (status) {
        case MarkStatus::Correct:
            return "correct";
        case MarkStatus::Incorrect:
            return "incorrect";
        case MarkStatus::Pending:
            return "pending";
    }
    return {};
}

std::string_view statusName(SessionStatus status) {
    return nameOf(kStatusNames, status);
}
std::optional<SessionStatus> statusFromName(std::string_view name) {
    return valueOf(kStatusNames, name);
}
std::string_view actionTypeName(ActionType type) {
    return nameOf(kActionNames, type);
}
std::string_view effectTypeName(EffectType type) {
    return nameOf(kEffectNames, type);
}
std::string_view attemptOutcomeName(AttemptOutcome outcome) {
    return nameOf(kOutcomeNames, outcome);
}
// Outcomes are written in attempt reports; this reverse lookup lets a caller parse them back.
std::optional<AttemptOutcome> attemptOutcomeFromName(std::string_view name) {
    return valueOf(kOutcomeNames, name);
}

// Overwrites only the fields the patch sets, leaving the rest of the configuration untouched. A
// set cachedAudioIds replaces the whole list; it is not merged with the existing entries.
void PracticeConfigPatch::applyTo(PracticeConfig& config) const {
    if (stageFilter) {
        config.stageFilter = *stageFilter;
    }
    if (rangeMode) {
        config.rangeMode = *rangeMode;
    }
    if (online) {
        config.online = *online;
    }
    if (cachedAudioIds) {
        config.cachedAudioIds = *cachedAudioIds;
    }
    if (apiKeyAvailable) {
        config.apiKeyAvailable = *apiKeyAvailable;
    }
}

// --- factories --------------------------------------------------------------

SessionAction SessionAction::startupFailed(std::string reason) {
    SessionAction a{ActionType::StartupFailed};
    a.reason = std::move(reason);
    return a;
}

SessionAction SessionAction::setCourses(std::vector<CourseEntry> courses,
                                        std::optional<bool> preserveContent) {
    SessionAction a{ActionType::SetCourses};
    a.courses = std::move(courses);
    a.preserveContent = preserveContent;
    return a;
}

SessionAction SessionAction::loadLesson(Lesson lesson) {
    SessionAction a{ActionType::LoadLesson};
    a.lesson = std::move(lesson);
    return a;
}

SessionAction SessionAction::selectCourse(int number) {
    SessionAction a{ActionType::SelectCourse};
    a.number = number;
    return a;
}

SessionAction SessionAction::selectBook(int number) {
    SessionAction a{ActionType::SelectBook};
    a.number = number;
    return a;
}

// composedKeys of zero is left out by to_json and restored as zero by from_json, so the default
// survives a round trip.
SessionAction SessionAction::input(std::string value, int composedKeys) {
    SessionAction a{ActionType::Input};
    a.value = std::move(value);
    a.composedKeys = composedKeys;
    return a;
}

// A false meta flag is omitted on output and read back as false.
SessionAction SessionAction::keyPress(std::string key, bool meta) {
    SessionAction a{ActionType::Key};
    a.key = std::move(key);
    a.meta = meta;
    return a;
}

SessionAction SessionAction::setOnline(bool online) {
    SessionAction a{ActionType::SetOnline};
    a.online = online;
    return a;
}

SessionAction SessionAction::setConfig(PracticeConfigPatch config) {
    SessionAction a{ActionType::SetConfig};
    a.config = std::move(config);
    return a;
}

// Copies the sentence's id, audio URL and TTS text. The two optionals are omitted from JSON when
// unset, letting the consumer choose between the URL and spoken text.
Effect Effect::playAudio(const Sentence& sentence) {
    Effect e{EffectType::PlayAudio};
    e.sentenceId = sentence.id;
    e.url = sentence.audioUrl;
    e.text = sentence.ttsText;
    return e;
}

Effect Effect::requestLesson(std::string level, std::string sublevel) {
    Effect e{EffectType::RequestLesson};
    e.level = std::move(level);
    e.sublevel = std::move(sublevel);
    return e;
}

Effect Effect::prefetchLesson(std::string level, std::string sublevel) {
    Effect e{EffectType::PrefetchLesson};
    e.level = std::move(level);
    e.sublevel = std::move(sublevel);
    return e;
}

Effect Effect::configChanged(StageFilter filter, RangeMode mode) {
    Effect e{EffectType::ConfigChanged};
    e.stageFilter = filter;
    e.rangeMode = mode;
    return e;
}

Effect Effect::notice(std::string message) {
    Effect e{EffectType::Notice};
    e.message = std::move(message);
    return e;
}

Effect Effect::scoreProduced(std::string level, std::string sublevel, Stage stage, int stars) {
    Effect e{EffectType::ScoreProduced};
    e.level = std::move(level);
    e.sublevel = std::move(sublevel);
    e.stage = stage;
    e.stars = stars;
    return e;
}

Effect Effect::attemptFinished(AttemptReport report) {
    Effect e{EffectType::AttemptFinished};
    e.attempt = std::move(report);
    return e;
}

// --- JSON: enumerations -----------------------------------------------------

void to_json(Json& j, Stage stage) {
    // Enumerations travel as their wire-name strings rather than as integers.
    j = std::string(stageName(stage));
}

void from_json(const Json& j, Stage& stage) {
    // A non-string becomes nullopt, so it gets the same message as an unknown name, with no
    // separate type error.
    auto s = j.is_string() ? stageFromName(j.get_ref<const std::string&>()) : std::nullopt;
    if (!s) {
        throw RecordError("stage must be \"copy\", \"dictation\" or \"cloze\"");
    }
    stage = *s;
}

void to_json(Json& j, const StageFilter& filter) {
    j = stageFilterName(filter);
}

void from_json(const Json& j, StageFilter& filter) {
    auto f = j.is_string() ? stageFilterFromName(j.get_ref<const std::string&>()) : std::nullopt;
    if (!f) {
        throw RecordError("stageFilter must be \"all\", \"copy\", \"dictation\" or \"cloze\"");
    }
    filter = *f;
}

void to_json(Json& j, RangeMode mode) {
    j = std::string(rangeModeName(mode));
}

void from_json(const Json& j, RangeMode& mode) {
    auto m = j.is_string() ? rangeModeFromName(j.get_ref<const std::string&>()) : std::nullopt;
    if (!m) {
        throw RecordError("rangeMode must be \"sequential\", \"lessonLoop\" or \"stageRepeat\"");
    }
    mode = *m;
}

// --- JSON: catalogue --------------------------------------------------------

void to_json(Json& j, const Sentence& s) {
    // Unknown members kept in extra are written first, and the known fields are assigned
    // afterwards, so a stray "id" in extra can never override the real one.
    j = s.extra.is_object() ? s.extra : Json::object();
    j["id"] = s.id;
    j["text"] = s.text;
    putOpt(j, "audioUrl", s.audioUrl);
    putOpt(j, "ttsText", s.ttsText);
}

void from_json(const Json& j, Sentence& s) {
    requireObject(j, "sentence");
    s.id = readString(j, "id");
    s.text = readString(j, "text");
    s.audioUrl = readOptString(j, "audioUrl");
    s.ttsText = readOptString(j, "ttsText");
    // extra is reset on every read so that no members from an earlier value of s can survive.
    s.extra = Json::object();
    for (auto it = j.begin(); it != j.end(); ++it) {
        const std::string& k = it.key();
        // Every member outside the four known keys is kept, including null ones, so writing the
        // sentence back reproduces them.
        if (k != "id" && k != "text" && k != "audioUrl" && k != "ttsText") {
            s.extra[k] = it.value();
        }
    }
}

void to_json(Json& j, const CourseEntry& e) {
    j = Json::object();
    j["level"] = e.level;
    j["sublevel"] = e.sublevel;
    j["title"] = e.title;
    j["unlocked"] = e.unlocked;
    putOpt(j, "stars", e.stars);
    putOpt(j, "currentStars", e.currentStars);
    putOpt(j, "stageBestStars", e.stageBestStars);
    j["source"] = e.source;
    putOpt(j, "bookId", e.bookId);
    putOpt(j, "bookTitle", e.bookTitle);
    putOpt(j, "libraryBook", e.libraryBook);
    putOpt(j, "completed", e.completed);
    putOpt(j, "sentences", e.sentences);
}

void from_json(const Json& j, CourseEntry& e) {
    requireObject(j, "course");
    e.level = readString(j, "level");
    e.sublevel = readString(j, "sublevel");
    e.title = readString(j, "title");
    // A course missing "unlocked" counts as locked, whereas a lesson defaults to unlocked.
    e.unlocked = readOptBool(j, "unlocked").value_or(false);
    e.stars = readOptInt(j, "stars");
    e.currentStars = readOptInt(j, "currentStars");
    // Cleared first so that an absent or null member leaves the field empty on a reused object.
    e.stageBestStars.reset();
    if (const Json* m = member(j, "stageBestStars")) {
        if (!m->is_object()) {
            throw RecordError("stageBestStars must be an object");
        }
        std::map<std::string, int> best;
        for (auto it = m->begin(); it != m->end(); ++it) {
            best[it.key()] =
                intOf(it.value(), "stageBestStars." + it.key(), /*wholeDoublesToo=*/false);
        }
        e.stageBestStars = std::move(best);
    }
    // A missing source defaults to "remote"; any value other than the two allowed ones is rejected
    // rather than stored.
    e.source = readOptString(j, "source").value_or("remote");
    if (e.source != "remote" && e.source != "local") {
        throw RecordError("source must be \"remote\" or \"local\"");
    }
    e.bookId = readOptString(j, "bookId");
    e.bookTitle = readOptString(j, "bookTitle");
    e.libraryBook = readOptString(j, "libraryBook");
    e.completed = readOptBool(j, "completed");
    e.sentences.reset();
    // sentences stays unset when absent or null; when present, it must be a valid list.
    if (member(j, "sentences") != nullptr) {
        e.sentences = readList<Sentence>(j, "sentences");
    }
}

void to_json(Json& j, const Lesson& l) {
    // Every field is written unconditionally, and sentences is always a list even when empty.
    j = Json{{"level", l.level},       {"sublevel", l.sublevel}, {"title", l.title},
             {"unlocked", l.unlocked}, {"source", l.source},     {"sentences", l.sentences}};
}

void from_json(const Json& j, Lesson& l) {
    requireObject(j, "lesson");
    l.level = readString(j, "level");
    l.sublevel = readString(j, "sublevel");
    l.title = readString(j, "title");
    // Defaults to unlocked, the opposite of CourseEntry.
    l.unlocked = readOptBool(j, "unlocked").value_or(true);
    l.source = readOptString(j, "source").value_or("remote");
    if (l.source != "remote" && l.source != "local") {
        throw RecordError("source must be \"remote\" or \"local\"");
    }
    // An absent or null sentences member gives an empty list instead of an error.
    l.sentences =
        member(j, "sentences") ? readList<Sentence>(j, "sentences") : std::vector<Sentence>{};
}

// --- JSON: configuration ----------------------------------------------------

void to_json(Json& j, const PracticeConfig& c) {
    j = Json{{"stageFilter", c.stageFilter},
             {"rangeMode", c.rangeMode},
             {"online", c.online},
             {"cachedAudioIds", c.cachedAudioIds},
             {"apiKeyAvailable", c.apiKeyAvailable}};
}

void from_json(const Json& j, PracticeConfig& c) {
    // Parsed as a patch and applied to a default-constructed configuration, so missing members
    // take PracticeConfig's defaults and the strict checks stay in one place.
    PracticeConfigPatch patch = j.get<PracticeConfigPatch>();
    c = PracticeConfig{};
    patch.applyTo(c);
}

void to_json(Json& j, const PracticeConfigPatch& c) {
    j = Json::object();
    putOpt(j, "stageFilter", c.stageFilter);
    putOpt(j, "rangeMode", c.rangeMode);
    putOpt(j, "online", c.online);
    putOpt(j, "cachedAudioIds", c.cachedAudioIds);
    putOpt(j, "apiKeyAvailable", c.apiKeyAvailable);
}

void from_json(const Json& j, PracticeConfigPatch& c) {
    requireObject(j, "config");
    // Reset first so that fields missing from this JSON stay unset instead of keeping earlier
    // values.
    c = PracticeConfigPatch{};
    if (member(j, "stageFilter")) {
        c.stageFilter = readRecord<StageFilter>(j, "stageFilter");
    }
    if (member(j, "rangeMode")) {
        c.rangeMode = readRecord<RangeMode>(j, "rangeMode");
    }
    c.online = readOptBool(j, "online");
    if (member(j, "cachedAudioIds")) {
        // Reached only when member() found a non-null value, so this lookup finds that same
        // member.
        const Json& ids = j["cachedAudioIds"];
        if (!ids.is_array()) {
            throw RecordError("cachedAudioIds must be a list");
        }
        std::vector<std::string> out;
        for (const Json& id : ids) {
            // The error gives no index, unlike readList, and one non-string entry rejects the
            // whole list.
            if (!id.is_string()) {
                throw RecordError("cachedAudioIds must hold strings");
            }
            out.push_back(id.get<std::string>());
        }
        c.cachedAudioIds = std::move(out);
    }
    c.apiKeyAvailable = readOptBool(j, "apiKeyAvailable");
}

// --- JSON: render state -----------------------------------------------------

void to_json(Json& j, const MenuItem& m) {
    j = Json{{"number", m.number}, {"label", m.label}, {"action", m.action}};
}

void to_json(Json& j, const CharacterMark& m) {
    // The member is named "char", and the status is written by name.
    j = Json{{"char", m.ch}, {"status", markStatusName(m.status)}};
}

void to_json(Json& j, const ClozeBlank& b) {
    j = Json{{"expected", b.expected},
             {"input", b.input},
             {"solved", b.solved},
             {"placeholderLength", b.placeholderLength}};
}

void to_json(Json& j, const ClozeSegment& s) {
    // A tagged union: "type" selects the member that is present, so a blank never carries "text"
    // and a text segment never carries "blank".
    if (s.isBlank) {
        j = Json{{"type", "blank"}, {"blank", s.blank}};
    } else {
        j = Json{{"type", "text"}, {"text", s.text}};
    }
}

void to_json(Json& j, const ClozeView& v) {
    j = Json{{"segments", v.segments}, {"activeBlankIndex", v.activeBlankIndex}};
}

void to_json(Json& j, const BookOption& b) {
    j = Json{
        {"number", b.number}, {"key", b.key}, {"title", b.title}, {"courseCount", b.courseCount}};
}

void to_json(Json& j, const CourseRow& r) {
    j = Json{{"number", r.number},
             {"level", r.level},
             {"sublevel", r.sublevel},
             {"title", r.title},
             {"displayTitle", r.displayTitle},
             {"unlocked", r.unlocked}};
    putOpt(j, "stars", r.stars);
}

void to_json(Json& j, const LessonRef& r) {
    j = Json{{"level", r.level}, {"sublevel", r.sublevel}, {"title", r.title}};
}

void to_json(Json& j, const RenderState& s) {
    j = Json::object();
    // Status goes out as its wire name. Every optional view field below appears only when set, so
    // a consumer can test for a key's presence.
    j["status"] = statusName(s.status);
    putOpt(j, "lesson", s.lesson);
    j["sentenceIndex"] = s.sentenceIndex;
    j["sentenceCount"] = s.sentenceCount;
    j["input"] = s.input;
    j["menu"] = s.menu;
    putOpt(j, "message", s.message);
    putOpt(j, "stage", s.stage);
    putOpt(j, "ghost", s.ghost);
    putOpt(j, "inputMarks", s.inputMarks);
    putOpt(j, "cloze", s.cloze);
    putOpt(j, "answer", s.answer);
    putOpt(j, "stars", s.stars);
    putOpt(j, "syncMessage", s.syncMessage);
    putOpt(j, "courseSelectView", s.courseSelectView);
    putOpt(j, "query", s.query);
    putOpt(j, "books", s.books);
    putOpt(j, "courses", s.courses);
    putOpt(j, "selectedBookTitle", s.selectedBookTitle);
    putOpt(j, "highlight", s.highlight);
}

// --- JSON: actions and effects ----------------------------------------------

void to_json(Json& j, const SessionAction& a) {
    // Only the fields belonging to this action's type are written. Types without payload, such as
    // submit or advance, reach the default case and carry just "type".
    j = Json{{"type", actionTypeName(a.type)}};
    switch (a.type) {
        case ActionType::StartupFailed:
            j["reason"] = a.reason;
            break;
        case ActionType::SetCourses:
            j["courses"] = a.courses;
            putOpt(j, "preserveContent", a.preserveContent);
            break;
        case ActionType::LoadLesson:
            j["lesson"] = a.lesson;
            break;
        case ActionType::SelectCourse:
        case ActionType::SelectBook:
            j["number"] = a.number;
            break;
        case ActionType::Input:
            j["value"] = a.value;
            // Zero is left out; from_json reads an absent value back as zero.
            if (a.composedKeys != 0) {
                j["composedKeys"] = a.composedKeys;
            }
            break;
        case ActionType::Key:
            j["key"] = a.key;
            if (a.meta) {
                j["meta"] = true;
            }
            break;
        case ActionType::SetOnline:
            j["online"] = a.online;
            break;
        case ActionType::SetConfig:
            j["config"] = a.config;
            break;
        default:
            break;
    }
}

void from_json(const Json& j, SessionAction& a) {
    requireObject(j, "action");
    // The type is checked by hand before dispatch so that a bad type gets its own message naming
    // the unknown value.
    const Json* typeMember = member(j, "type");
    if (typeMember == nullptr) {
        throw RecordError("missing type");
    }
    if (!typeMember->is_string()) {
        throw RecordError("type must be a string");
    }
    const auto& typeName = typeMember->get_ref<const std::string&>();
    auto type = valueOf(kActionNames, std::string_view(typeName));
    if (!type) {
        throw RecordError("unknown action type \"" + typeName + "\"");
    }
    // Reset to a fresh action of the parsed type, so members from a previous use of `a` do not
    // leak into the result.
    a = SessionAction{*type};
    switch (*type) {
        case ActionType::StartupFailed:
            a.reason = readString(j, "reason");
            break;
        case ActionType::SetCourses:
            a.courses = readList<CourseEntry>(j, "courses");
            a.preserveContent = readOptBool(j, "preserveContent");
            break;
        case ActionType::LoadLesson:
            a.lesson = readRecord<Lesson>(j, "lesson");
            break;
        case ActionType::SelectCourse:
        case ActionType::SelectBook:
            // Goes through readInt, so a whole float such as 2.0 is accepted as 2.
            a.number = readInt(j, "number");
            break;
        case ActionType::Input:
            a.value = readString(j, "value");
            a.composedKeys = readOptInt(j, "composedKeys").value_or(0);
            // Negative counts are refused after parsing, since intOf on its own accepts any int.
            if (a.composedKeys < 0) {
                throw RecordError("composedKeys must not be negative");
            }
            break;
        case ActionType::Key:
            a.key = readString(j, "key");
            a.meta = readOptBool(j, "meta").value_or(false);
            break;
        case ActionType::SetOnline:
            // Required here: a setOnline action without "online" fails, unlike the optional online
            // member in a config patch.
            a.online = readBool(j, "online");
            break;
        case ActionType::SetConfig:
            a.config = readRecord<PracticeConfigPatch>(j, "config");
            break;
        default:
            break;
    }
}

void to_json(Json& j, const AttemptReport& r) {
    // The outcome is written by name. Stage goes through its own to_json, so it also appears as a
    // wire name.
    j = Json{{"sentenceId", r.sentenceId},
             {"sentenceText", r.sentenceText},
             {"stage", r.stage},
             {"length", r.length},
             {"hadInput", r.hadInput},
             {"keystrokes", r.keystrokes},
             {"wrongKeystrokes", r.wrongKeystrokes},
             {"wrongSubmissions", r.wrongSubmissions},
             {"outcome", attemptOutcomeName(r.outcome)},
             {"replayed", r.replayed},
             {"hinted", r.hinted}};
}

void to_json(Json& j, const Effect& e) {
    // Mirrors the SessionAction writer: payload is written per type, and stopAudio, openSettings
    // and retryCourses carry only "type".
    j = Json{{"type", effectTypeName(e.type)}};
    switch (e.type) {
        case EffectType::PlayAudio:
            j["sentenceId"] = e.sentenceId;
            putOpt(j, "url", e.url);
            putOpt(j, "text", e.text);
            break;
        case EffectType::RequestLesson:
        case EffectType::PrefetchLesson:
            j["level"] = e.level;
            j["sublevel"] = e.sublevel;
            break;
        case EffectType::ConfigChanged:
            j["stageFilter"] = e.stageFilter;
            j["rangeMode"] = e.rangeMode;
            break;
        case EffectType::Notice:
            j["message"] = e.message;
            break;
        case EffectType::ScoreProduced:
            // The level, sublevel and stage identify what was scored; stars is written as given,
            // without range checks.
            j["level"] = e.level;
            j["sublevel"] = e.sublevel;
            j["stage"] = e.stage;
            j["stars"] = e.stars;
            break;
        case EffectType::AttemptFinished:
            j["attempt"] = e.attempt;
            break;
        default:
            break;
    }
}

}  // namespace praxilune

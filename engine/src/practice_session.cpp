// Lesson, stage and sentence flow of the practice session. The course
// selector, onboarding and key routing live in course_selector.cpp.
#include "praxilune/engine/practice_session.hpp"

#include <algorithm>
#include <numeric>

#include "praxilune/engine/bundled_recording.hpp"
#include "praxilune/engine/keystroke_count.hpp"
#include "unicode_text.hpp"

namespace praxilune {

// Gives the onboarding screens' menus for menuRows.
std::span<const MenuRow> onboardingMenu(OnboardingReason reason);  // course_selector.cpp

namespace {

using Effects = std::vector<Effect>;

// Moves the effects of from onto the end of to, keeping their order.
void append(Effects& to, Effects&& from) {
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Counts a string's length in UTF-16 code units, the unit the attempt report uses. For example,
// "a" followed by one emoji gives 1 + 2 = 3.
int utf16Length(std::string_view text) {
    int n = 0;
    forEachUtf8Char(text, [&](std::string_view ch) {
        // Four-byte sequences are the characters outside the BMP: two units.
        n += ch.size() == 4 ? 2 : 1;
    });
    return n;
}

// The copy stage marks the sentence, not the typed text: the sentence's
// letters are judged in order against the typed letters, so the k-th judged
// mark belongs to the k-th typed letter. Letters typed past the sentence's
// last letter have no mark and count as wrong; added spaces and punctuation
// are never wrong, as the copy stage ignores them. Gives how many of the
// typed letters [from, to) are wrong.
std::size_t typedLettersMarkedWrong(const std::vector<CharacterMark>& sentenceMarks,
                                    std::size_t from, std::size_t to) {
    std::size_t k = 0;
    std::size_t wrong = 0;
    for (const CharacterMark& m : sentenceMarks) {
        if (m.status == MarkStatus::Pending) {
            continue;
        }
        if (k >= from && k < to && m.status == MarkStatus::Incorrect) {
            ++wrong;
        }
        ++k;
    }
    // Letters past the k judged marks are added as wrong. With 5 judged marks and [3, 7), marks 3
    // and 4 are checked and letters 5 and 6 count as wrong.
    return wrong + (to > std::max(k, from) ? to - std::max(k, from) : 0);
}

// The menus of the practice screens (the onboarding screens' are beside
// them in course_selector.cpp).
constexpr MenuRow kAnsweringMenu[] = {
    {1, true, "⌘1 跳过", "skip", MenuChoice::Skip},
    {2, true, "⌘2 重听", "replay", MenuChoice::Replay},
    {3, true, "⌘3 结束", "finish", MenuChoice::FinishStage},
};
constexpr MenuRow kStageIntroMenu[] = {
    {1, false, "开始", "start", MenuChoice::Start},
    {2, false, "练习模式", "practiceMenu", MenuChoice::PracticeMenu},
    {3, false, "选课", "courseSelect", MenuChoice::CourseSelect},
    {4, false, "设置", "settings", MenuChoice::Settings},
};
constexpr MenuRow kPracticeMenu[] = {
    {1, false, "选择环节", "stageFilter", MenuChoice::StageFilterMenu},
    {2, false, "选择范围", "rangeMode", MenuChoice::RangeModeMenu},
    {3, false, "返回", "back", MenuChoice::BackToIntro},
};
constexpr MenuRow kStageFilterMenu[] = {
    {1, false, "全部环节", "all", MenuChoice::FilterAll},
    {2, false, "只抄写", "copy", MenuChoice::FilterCopy},
    {3, false, "只默写", "dictation", MenuChoice::FilterDictation},
    {4, false, "只填空", "cloze", MenuChoice::FilterCloze},
};
constexpr MenuRow kRangeModeMenu[] = {
    {1, false, "顺序闯关", "sequential", MenuChoice::Sequential},
    {2, false, "单篇循环", "lessonLoop", MenuChoice::LessonLoop},
    {3, false, "单关重复", "stageRepeat", MenuChoice::StageRepeat},
};
constexpr MenuRow kStageResultMenu[] = {
    {1, false, "继续", "continue", MenuChoice::ContinueStage},
    {2, false, "练习模式", "practiceMenu", MenuChoice::PracticeMenu},
    {3, false, "选课", "courseSelect", MenuChoice::CourseSelect},
};
constexpr MenuRow kLessonDoneMenu[] = {
    {1, false, "立即继续", "next", MenuChoice::NextLesson},
    {2, false, "练习模式", "practiceMenu", MenuChoice::PracticeMenu},
    {3, false, "换课程", "courseSelect", MenuChoice::CourseSelect},
    {4, false, "打开设置", "settings", MenuChoice::Settings, MenuShown::WithoutSync},
};
// After the last unlocked lesson there is nothing to continue to: 1
// practises the same lesson again from its first stage and 2 opens the
// course list, as the two items say.
constexpr MenuRow kAllUnlockedDoneMenu[] = {
    {1, false, "再练一次", "repeat", MenuChoice::RepeatLesson},
    {2, false, "换课程", "courseSelect", MenuChoice::CourseSelect},
    {3, false, "换课程", "courseSelect", MenuChoice::CourseSelect, MenuShown::Never},
    {4, false, "打开设置", "settings", MenuChoice::Settings, MenuShown::Never},
};

}  // namespace

// The initial patch is applied over the default config. The session shows its booting message
// until Initialize chooses a lesson.
PracticeSession::PracticeSession(const PracticeConfigPatch& initial) {
    initial.applyTo(config_);
    state_.status = SessionStatus::Booting;
    state_.message = std::string(session_text::kBooting);
}

// --- dispatch ---------------------------------------------------------------

std::vector<Effect> PracticeSession::dispatch(const SessionAction& action) {
    // Each action enters here and returns the effects it produced; the new screen is left in
    // state_.
    switch (action.type) {
        case ActionType::Initialize:
            return chooseLesson();
        case ActionType::StartupFailed:
            return showOnboarding(onboardingReasonFromName(action.reason));
        case ActionType::LessonLoadFailed:
            lessonLoading_ = false;
            return showOnboarding(OnboardingReason::LessonUnavailable);
        case ActionType::OpenCourseSelect:
            return openCourseSelect(false);
        case ActionType::SetCourses:
            return setCourses(action.courses, action.preserveContent);
        case ActionType::LoadLesson:
            return loadLesson(action.lesson);
        case ActionType::SelectCourse:
            return state_.status == SessionStatus::CourseSelect ? selectCourse(action.number)
                                                                : Effects{};
        case ActionType::SelectBook:
            return state_.status == SessionStatus::CourseSelect ? selectBook(action.number)
                                                                : Effects{};
        case ActionType::Input:
            // In the courses view, typing sets the search query, and the highlight goes back to
            // the top row, the best match.
            if (state_.status == SessionStatus::CourseSelect && coursesView_) {
                courseQuery_ = action.value;
                courseHighlight_ = 0;
                courseSelectState();
                return {};
            }
            if (state_.status == SessionStatus::Answering) {
                return handleInput(action.value, action.composedKeys);
            }
            return {};
        case ActionType::Submit:
            return submit();
        case ActionType::Advance:
            // Advance means the next sentence after a wrong answer's result, and the next stage
            // after a stage result. Elsewhere it does nothing.
            if (state_.status == SessionStatus::SentenceResult) {
                return nextSentence();
            }
            if (state_.status == SessionStatus::StageResult) {
                return advanceStage();
            }
            return {};
        case ActionType::AutoAdvance:
            return autoAdvance();
        case ActionType::Key:
            return handleKey(action.key, action.meta);
        // The online state and config change without a redraw; later renders and decisions read
        // them.
        case ActionType::SetOnline:
            config_.online = action.online;
            return {};
        case ActionType::SetConfig:
            action.config.applyTo(config_);
            return {};
    }
    return {};
}

// --- render states ----------------------------------------------------------

RenderState PracticeSession::baseState(SessionStatus status) const {
    // Holds the fields every screen shares. Without a lesson, the lesson and sentence count stay
    // unset.
    RenderState s;
    s.status = status;
    if (lesson_) {
        s.lesson = LessonRef{lesson_->level, lesson_->sublevel, lesson_->title};
        s.sentenceCount = static_cast<int>(lesson_->sentences.size());
    }
    s.sentenceIndex = sentenceIndex_;
    s.input = input_;
    return s;
}

// A stage needs sentences: a lesson still loading shows its loading line,
// one that came without any (or failed to come) the screen that offers its
// reload. Every way to a stage passes through its intro or startStage.
void PracticeSession::stageIntroState() {
    if (!lessonHasSentences()) {
        lessonWithoutSentencesState();
        return;
    }
    RenderState s = baseState(SessionStatus::StageIntro);
    const Stage stage = currentStage();
    s.stage = stage;
    s.message = std::string(stageLabel(stage)) + " · " + (lesson_ ? lesson_->title : "");
    s.menu = menuItems(kStageIntroMenu);
    state_ = std::move(s);
}

void PracticeSession::lessonLoadingState() {
    RenderState s = baseState(SessionStatus::LessonLoading);
    s.message = "正在加载「" + (lesson_ ? lesson_->title : std::string()) + "」…";
    state_ = std::move(s);
}

void PracticeSession::lessonWithoutSentencesState() {
    // lessonLoading_ is set by reloadLesson and cleared by loadLesson and by LessonLoadFailed, so
    // it tells a pending request from a failed or empty one.
    if (lesson_ && lessonLoading_) {
        lessonLoadingState();
    } else {
        showOnboarding(OnboardingReason::LessonUnavailable);
    }
}

void PracticeSession::practiceMenuState() {
    RenderState s = baseState(SessionStatus::PracticeMenu);
    s.message = std::string(stageFilterDisplayLabel(config_.stageFilter)) + " · " +
                std::string(rangeModeLabel(config_.rangeMode));
    s.menu = menuItems(kPracticeMenu);
    state_ = std::move(s);
}

void PracticeSession::stageFilterMenuState() {
    RenderState s = baseState(SessionStatus::StageFilterMenu);
    s.message = "选择练习环节";
    s.menu = menuItems(kStageFilterMenu);
    state_ = std::move(s);
}

void PracticeSession::rangeModeMenuState() {
    RenderState s = baseState(SessionStatus::RangeModeMenu);
    s.message = "选择练习范围";
    s.menu = menuItems(kRangeModeMenu);
    state_ = std::move(s);
}

// --- choosing and taking lessons --------------------------------------------

Effects PracticeSession::chooseLesson() {
    // Without an API key, only local entries can be started.
    std::vector<const CourseEntry*> candidates;
    for (const CourseEntry& e : courses_) {
        if (config_.apiKeyAvailable || e.source == "local") {
            candidates.push_back(&e);
        }
    }
    if (candidates.empty()) {
        return showOnboarding(OnboardingReason::MissingKey);
    }
    // Resume the first unfinished unlocked lesson; a lesson with six stars is
    // complete.
    const CourseEntry* chosen = nullptr;
    for (const CourseEntry* e : candidates) {
        if (e->unlocked && e->stars.value_or(0) < 6) {
            chosen = e;
            break;
        }
    }
    // Every unlocked lesson has six stars, so the first unlocked one is started again.
    if (chosen == nullptr) {
        for (const CourseEntry* e : candidates) {
            if (e->unlocked) {
                chosen = e;
                break;
            }
        }
    }
    if (chosen == nullptr) {
        return showOnboarding(OnboardingReason::NoUnlockedCourse);
    }
    return startCourse(*chosen);
}

Effects PracticeSession::startCourse(CourseEntry entry) {
    // In sequential mode, a locked entry is refused with a notice and the selector is redrawn.
    if (config_.rangeMode == RangeMode::Sequential && !entry.unlocked) {
        courseSelectState();
        return {Effect::notice(std::string(session_text::kLockedInSequential))};
    }
    // Sentences kept in the catalogue by loadLesson or setCourses start the lesson at once.
    // Otherwise the lesson is set without sentences and requested.
    if (entry.sentences && !entry.sentences->empty()) {
        return loadLesson(Lesson{entry.level, entry.sublevel, entry.title, entry.unlocked,
                                 entry.source, *entry.sentences});
    }
    lesson_ = Lesson{entry.level, entry.sublevel, entry.title, entry.unlocked, entry.source, {}};
    return reloadLesson();
}

// Asks for the current lesson's sentences (again).
Effects PracticeSession::reloadLesson() {
    // Requires lesson_ to be set. The flag makes the stage screens show the loading line until
    // loadLesson or LessonLoadFailed arrives.
    lessonLoading_ = true;
    lessonLoadingState();
    return {Effect::requestLesson(lesson_->level, lesson_->sublevel)};
}

bool PracticeSession::lessonHasSentences() const {
    return lesson_ && !lesson_->sentences.empty();
}

Effects PracticeSession::loadLesson(const Lesson& lesson) {
    // A locked lesson in sequential mode only gives a notice; the current lesson and screen stay
    // as they are.
    if (config_.rangeMode == RangeMode::Sequential && !lesson.unlocked) {
        return {Effect::notice(std::string(session_text::kLockedInSequential))};
    }
    // Keep the sentences in the catalogue so a later start needs no loading.
    for (CourseEntry& e : courses_) {
        if (sameLesson(e, lesson)) {
            e.sentences = lesson.sentences;
        }
    }
    // A new lesson starts over: first stage, first sentence, no errors or stars, and no pinned
    // repeat stage.
    lesson_ = lesson;
    lessonLoading_ = false;
    stageIndex_ = 0;
    sentenceIndex_ = 0;
    errors_ = 0;
    stageStars_.clear();
    repeatStage_.reset();
    stageIntroState();
    Effects effects;
    // Only non-local lessons get a prefetch effect; stopAudio always comes last.
    if (lesson.source != "local") {
        effects.push_back(Effect::prefetchLesson(lesson.level, lesson.sublevel));
    }
    effects.push_back(Effect::stopAudio());
    return effects;
}

Effects PracticeSession::setCourses(std::vector<CourseEntry> courses,
                                    std::optional<bool> preserveContent) {
    // Unless told not to, sentences already loaded are carried over to the matching entries of the
    // new catalogue, so a refresh does not force lessons to load again.
    if (preserveContent.value_or(true)) {
        for (CourseEntry& entry : courses) {
            for (const CourseEntry& old : courses_) {
                if (sameLesson(entry, old) && old.sentences && !old.sentences->empty()) {
                    entry.sentences = old.sentences;
                    break;
                }
            }
        }
    }
    courses_ = std::move(courses);
    // Only the selector shows the catalogue, so only it is redrawn.
    if (state_.status == SessionStatus::CourseSelect) {
        courseSelectState();
    }
    return {};
}

// --- stages and sentences ---------------------------------------------------

std::span<const Stage> PracticeSession::enabledStages() const {
    // The stage list is asked for on every keystroke: a view into the fixed
    // table avoids building a list each time. The table is in stage order,
    // so a single filtered stage is the one-element slice at its order.
    if (config_.stageFilter.only) {
        // stageOrder is 1-based, so a stage whose order is 2 is the slice at index 1.
        return std::span<const Stage>(kAllStages)
            .subspan(static_cast<std::size_t>(stageOrder(*config_.stageFilter.only) - 1), 1);
    }
    return kAllStages;
}

Stage PracticeSession::currentStage() const {
    // A pinned repeat stage overrides the stage index.
    if (repeatStage_) {
        return *repeatStage_;
    }
    const std::span<const Stage> stages = enabledStages();
    if (stageIndex_ >= 0 && static_cast<std::size_t>(stageIndex_) < stages.size()) {
        return stages[static_cast<std::size_t>(stageIndex_)];
    }
    // An index past the enabled stages falls back to the first one.
    return stages.front();
}

// Returns null when there is no lesson or the index has run past the last sentence; startSentence
// takes this as the end of the stage.
const Sentence* PracticeSession::currentSentence() const {
    if (!lesson_ || sentenceIndex_ < 0 ||
        static_cast<std::size_t>(sentenceIndex_) >= lesson_->sentences.size()) {
        return nullptr;
    }
    return &lesson_->sentences[static_cast<std::size_t>(sentenceIndex_)];
}

bool canBeHeard(const Sentence& sentence, bool online, bool recordingCached) {
    // The system voice needs no download, so a sentence with a text to speak
    // can always be heard, online or not.
    if (sentence.ttsText) {
        return true;
    }
    // So can a recording that came with the app.
    if (sentence.audioUrl && isBundledRecording(*sentence.audioUrl)) {
        return true;
    }
    // A remote recording needs the network or a cached copy. A sentence with neither a text to
    // speak nor a recording can never be heard.
    if (!sentence.audioUrl) {
        return false;
    }
    return online || recordingCached;
}

bool PracticeSession::audible(const Sentence& sentence) const {
    const auto& ids = config_.cachedAudioIds;
    // cachedAudioIds is searched linearly for the sentence's id.
    return canBeHeard(sentence, config_.online,
                      std::find(ids.begin(), ids.end(), sentence.id) != ids.end());
}

Effects PracticeSession::startStage() {
    if (!lessonHasSentences()) {
        lessonWithoutSentencesState();
        return {};
    }
    // A new count changes the cloze seed, so each start of a stage blanks out a new choice of
    // words.
    ++clozeAttempt_;
    sentenceIndex_ = 0;
    errors_ = 0;
    return startSentence();
}

Effects PracticeSession::startSentence() {
    Effects effects;
    // Loops to skip dictation sentences that cannot be heard, adding one notice for each. Running
    // past the last sentence finishes the stage. Effects come back in order: the notices, then
    // either the stage result or the audio for the sentence being asked.
    for (;;) {
        input_.clear();
        const Sentence* sentence = currentSentence();
        if (sentence == nullptr) {
            append(effects, finishStage());
            return effects;
        }
        if (currentStage() == Stage::Dictation && !audible(*sentence)) {
            ++sentenceIndex_;
            effects.push_back(Effect::notice(std::string(session_text::kSkippedUnheard)));
            continue;
        }
        beginAttempt(*sentence);
        refreshAnsweringState();
        if (currentStage() == Stage::Dictation) {
            effects.push_back(Effect::playAudio(*sentence));
        }
        return effects;
    }
}

// A one-entry cache keyed by text, since the marks are taken on every keystroke. The returned
// reference lasts until a call with other text replaces the entry.
const CopyTarget& PracticeSession::copyTarget(const std::string& text) {
    if (!copyTarget_ || copyTarget_->first != text) {
        copyTarget_.emplace(text, CopyTarget(text));
    }
    return copyTarget_->second;
}

const StrictTarget& PracticeSession::strictTarget(const std::string& text) {
    if (!strictTarget_ || strictTarget_->first != text) {
        strictTarget_.emplace(text, StrictTarget(text));
    }
    return strictTarget_->second;
}

void PracticeSession::ensureClozePlan(const Sentence& sentence) {
    // The seed ties the plan to a sentence and a stage start: sentence "s1" on the third start
    // gives "s1:3". While the seed stays the same, the plan and the blanks typed so far are kept
    // across redraws.
    std::string seed = sentence.id + ":" + std::to_string(clozeAttempt_);
    if (!clozePlan_ || clozePlan_->key != seed) {
        clozePlan_ = planCloze(sentence.text, seed);
        clozePlan_->key = std::move(seed);
    }
}

// Without a current sentence, the previous screen is left as it is.
void PracticeSession::refreshAnsweringState() {
    const Sentence* sentence = currentSentence();
    if (sentence == nullptr) {
        return;
    }
    RenderState s = baseState(SessionStatus::Answering);
    const Stage stage = currentStage();
    s.stage = stage;
    s.menu = menuItems(kAnsweringMenu);
    // Copy marks the sentence as a ghost under the typing, and dictation marks the typed text.
    // Cloze marks the typed text against the active blank's word and sends the segments with the
    // active one's position.
    switch (stage) {
        case Stage::Copy:
            s.ghost = copyTarget(sentence->text).marks(input_);
            break;
        case Stage::Dictation:
            s.inputMarks = strictTarget(sentence->text).marks(input_);
            break;
        case Stage::Cloze: {
            ensureClozePlan(*sentence);
            const auto active = static_cast<std::size_t>(clozePlan_->activeIndex);
            if (active < clozePlan_->blanks.size()) {
                const std::string& expected = clozePlan_->blanks[active].expected;
                // The blank's target is cached by its word, like copyTarget and strictTarget.
                if (!blankTarget_ || blankTarget_->first != expected) {
                    blankTarget_.emplace(expected, StrictTarget(expected));
                }
                s.inputMarks = blankTarget_->second.marks(input_);
            } else {
                // With no active blank left, the marks are empty.
                s.inputMarks = std::vector<CharacterMark>{};
            }
            s.cloze = ClozeView{clozePlan_->segmentView(), clozePlan_->activeSegmentIndex()};
            break;
        }
    }
    state_ = std::move(s);
}

Effects PracticeSession::handleInput(const std::string& value, int composedKeys) {
    if (currentStage() == Stage::Cloze) {
        return handleClozeInput(value, composedKeys);
    }
    // The order matters. The redraw computes the marks of the new answer, countInput then reads
    // them from state_, and a correct answer is submitted at once without Enter.
    const std::string before = std::move(input_);
    input_ = value;
    refreshAnsweringState();
    countInput(before, input_, composedKeys);
    if (answerIsCorrect()) {
        return submit();
    }
    return {};
}

Effects PracticeSession::handleClozeInput(const std::string& value, int composedKeys) {
    if (!clozePlan_) {
        return {};
    }
    auto& blanks = clozePlan_->blanks;
    const auto active = static_cast<std::size_t>(clozePlan_->activeIndex);
    // Input to a solved blank, or past the last blank, is ignored.
    if (active >= blanks.size() || blanks[active].solved) {
        return {};
    }
    ClozeBlank& blank = blanks[active];
    const std::string before = std::move(blank.input);
    blank.input = value;
    input_ = value;
    if (strictMatch(value, blank.expected)) {
        // A blank's solving input has every character right by definition.
        if (value != before) {
            attempt_.hadInput = true;
            // Only an insertion counts keystrokes, all of them right. A deletion that lands on the
            // word only sets hadInput.
            if (!insertionOf(before, value).empty()) {
                attempt_.keystrokes += inputKeystrokes(composedKeys, 0).keystrokes;
            }
        }
        blank.solved = true;
        // The blank is stored as its expected word, which segmentView and givenAnswer then show.
        blank.input = blank.expected;
        // Solving the last blank finishes the attempt as correct and moves on without a
        // submission.
        if (clozePlan_->allSolved()) {
            Effects effects{finishAttempt(AttemptOutcome::Correct)};
            append(effects, nextSentence());
            return effects;
        }
        // The next active blank is the first unsolved one counting from the start, not the one
        // after this blank.
        for (std::size_t i = 0; i < blanks.size(); ++i) {
            if (!blanks[i].solved) {
                clozePlan_->activeIndex = static_cast<int>(i);
                break;
            }
        }
        input_.clear();
        refreshAnsweringState();
        return {};
    }
    // A wrong or partial word is only redrawn and counted; the blank stays active.
    refreshAnsweringState();
    countInput(before, input_, composedKeys);
    return {};
}

bool PracticeSession::answerIsCorrect() {
    const Sentence* sentence = currentSentence();
    if (sentence == nullptr) {
        return false;
    }
    // Each stage has its own rule: copy and dictation match the whole typed text against the
    // sentence, while cloze needs every blank solved.
    switch (currentStage()) {
        case Stage::Copy:
            return copyTarget(sentence->text).matches(input_);
        case Stage::Dictation:
            return strictTarget(sentence->text).matches(input_);
        case Stage::Cloze:
            return clozePlan_ && clozePlan_->allSolved();
    }
    return false;
}

Effects PracticeSession::submit() {
    if (state_.status != SessionStatus::Answering) {
        return {};
    }
    const Sentence* sentence = currentSentence();
    if (sentence == nullptr) {
        return {};
    }
    if (answerIsCorrect()) {
        Effects effects{finishAttempt(AttemptOutcome::Correct)};
        append(effects, nextSentence());
        return effects;
    }
    // Each error costs the stage a star in finishStage.
    ++errors_;
    // A wrong submission ends the attempt: the answer is shown and the
    // sentence is not asked again in this pass.
    ++attempt_.wrongSubmissions;
    Effects effects{finishAttempt(AttemptOutcome::Wrong)};
    // The result screen shows the answer; Advance then goes on to the next sentence.
    RenderState s = baseState(SessionStatus::SentenceResult);
    s.stage = currentStage();
    s.answer = sentence->text;
    if (s.stage == Stage::Dictation) {
        // The matching demands ASCII punctuation; a miss that is only an
        // input method's full-width full stop or comma says so.
        if (auto slip = fullWidthPunctuationSlip(input_, sentence->text)) {
            // Any slip other than the full stop is treated as the comma.
            s.message = std::string(slip->ascii == "." ? session_text::kUseAsciiFullStop
                                                       : session_text::kUseAsciiComma);
        }
    }
    state_ = std::move(s);
    return effects;
}

std::string PracticeSession::givenAnswer() const {
    // For cloze, the answer is the sentence rebuilt with each blank's input in its place;
    // otherwise it is the typed text.
    if (state_.stage != Stage::Cloze || !clozePlan_) {
        return input_;
    }
    std::string answer;
    for (const ClozeSegment& segment : clozePlan_->segmentView()) {
        answer += segment.isBlank ? segment.blank.input : segment.text;
    }
    return answer;
}

// Moving past the last sentence ends the stage through startSentence.
Effects PracticeSession::nextSentence() {
    ++sentenceIndex_;
    return startSentence();
}

Effects PracticeSession::skip() {
    // A skip counts as an error, like a wrong submission, but shows no answer.
    ++errors_;
    Effects effects{finishAttempt(AttemptOutcome::Skipped)};
    append(effects, nextSentence());
    return effects;
}

void PracticeSession::beginAttempt(const Sentence& sentence) {
    attempt_ = AttemptReport{};
    attempt_.sentenceId = sentence.id;
    attempt_.sentenceText = sentence.text;
    attempt_.stage = currentStage();
    attempt_.length = utf16Length(sentence.text);
}

// Counts one input of the attempt in progress, after the render state has
// the marks of the new answer (`after`): the marks at that moment decide
// whether the characters it added are wrong.
void PracticeSession::countInput(std::string_view before, std::string_view after,
                                 int composedKeys) {
    // Equal texts are no edit. A deletion sets hadInput but adds no keystrokes.
    if (before == after) {
        return;
    }
    attempt_.hadInput = true;
    const Insertion added = insertionOf(before, after);
    if (added.empty()) {
        return;  // a deletion
    }
    std::size_t wrong = 0;
    // Copy positions are counted in letters, since the ghost marks follow the sentence's letters.
    // Other stages count characters against the marks of the typed text.
    if (attempt_.stage == Stage::Copy) {
        if (state_.ghost) {
            wrong = typedLettersMarkedWrong(*state_.ghost,
                                            looseLetters(after.substr(0, added.begin)).size(),
                                            looseLetters(after.substr(0, added.end)).size());
        }
    } else if (state_.inputMarks) {
        wrong = typedMarkedWrong(*state_.inputMarks, characterCount(after.substr(0, added.begin)),
                                 characterCount(after.substr(0, added.end)));
    }
    const InputKeystrokes counted = inputKeystrokes(composedKeys, wrong);
    attempt_.keystrokes += counted.keystrokes;
    attempt_.wrongKeystrokes += counted.wrong;
}

Effect PracticeSession::finishAttempt(AttemptOutcome outcome) {
    attempt_.outcome = outcome;
    Effect effect = Effect::attemptFinished(attempt_);
    // Only hadInput is reset; the rest of the report stays until beginAttempt replaces it.
    attempt_.hadInput = false;
    return effect;
}

Effects PracticeSession::replay() {
    const Sentence* sentence = currentSentence();
    if (sentence == nullptr) {
        return {};
    }
    // Replay offers any audio the sentence has, without checking whether it can be heard now, and
    // marks the attempt as replayed.
    if (sentence->audioUrl || sentence->ttsText) {
        attempt_.replayed = true;
        return {Effect::playAudio(*sentence)};
    }
    return {Effect::notice(std::string(session_text::kNoAudio))};
}

Effects PracticeSession::finishStage() {
    if (!lesson_) {
        return {};
    }
    const Stage stage = currentStage();
    // A stage is worth its order in stars, less one per error, and never less than 0. For example,
    // order 3 with 1 error gives 2.
    const int stars = std::max(0, stageOrder(stage) - errors_);
    stageStars_.push_back(stars);
    RenderState s = baseState(SessionStatus::StageResult);
    s.stage = stage;
    s.stars = stars;
    s.message = std::string(stageLabel(stage)) + "完成";
    s.menu = menuItems(kStageResultMenu);
    state_ = std::move(s);
    return {Effect::scoreProduced(lesson_->level, lesson_->sublevel, stage, stars)};
}

Effects PracticeSession::advanceStage() {
    // In stage-repeat mode the stage is pinned instead of advanced. Otherwise the session moves to
    // the next enabled stage, or to the lesson's result after the last one.
    if (config_.rangeMode == RangeMode::StageRepeat) {
        repeatStage_ = currentStage();
    } else {
        ++stageIndex_;
        if (static_cast<std::size_t>(stageIndex_) >= enabledStages().size()) {
            return finishLevel();
        }
    }
    sentenceIndex_ = 0;
    errors_ = 0;
    stageIntroState();
    return {};
}

Effects PracticeSession::finishLevel() {
    if (!lesson_) {
        return {};
    }
    // The lesson total is the sum of the stage stars recorded since the lesson was loaded or last
    // restarted. Scores were already reported stage by stage.
    const int total = std::accumulate(stageStars_.begin(), stageStars_.end(), 0);
    const bool local = lesson_->source == "local";
    RenderState s = baseState(SessionStatus::LevelResult);
    s.stars = total;
    s.message = std::string(session_text::kLessonDone);
    s.syncMessage = std::string(local                     ? session_text::kSavedLocally
                                : config_.apiKeyAvailable ? session_text::kSavedAwaitingSync
                                                          : session_text::kNoKeyNoSync);
    // Clearing the flag makes menuRows pick the ordinary lesson-done menu.
    allUnlockedDone_ = false;
    s.menu = menuItems(kLessonDoneMenu);
    state_ = std::move(s);
    return {};
}

Effects PracticeSession::autoAdvance() {
    if (state_.status != SessionStatus::LevelResult) {
        return {};
    }
    // Also reached through the lesson-done menu's first item; the range mode decides what
    // continuing means.
    switch (config_.rangeMode) {
        case RangeMode::LessonLoop:
            return restartLesson();
        case RangeMode::StageRepeat:
            return restartStage();
        case RangeMode::Sequential:
            return nextLesson();
    }
    return {};
}

// Starts the same lesson over from its first enabled stage, dropping its stars and any pinned
// repeat stage.
Effects PracticeSession::restartLesson() {
    stageIndex_ = 0;
    repeatStage_.reset();
    sentenceIndex_ = 0;
    errors_ = 0;
    stageStars_.clear();
    stageIntroState();
    return {};
}

// Repeats the stage shown on the current screen, or else the pinned one, or else the current
// stage.
Effects PracticeSession::restartStage() {
    if (state_.stage) {
        repeatStage_ = *state_.stage;
    } else if (!repeatStage_) {
        repeatStage_ = currentStage();
    }
    sentenceIndex_ = 0;
    errors_ = 0;
    stageStars_.clear();
    stageIntroState();
    return {};
}

Effects PracticeSession::nextLesson() {
    // The next lesson is the first unlocked entry after the current one in catalogue order;
    // earlier entries are not searched.
    auto current = std::find_if(courses_.begin(), courses_.end(), [&](const CourseEntry& e) {
        return lesson_ && sameLesson(e, *lesson_);
    });
    if (current != courses_.end()) {
        auto next = std::find_if(std::next(current), courses_.end(),
                                 [](const CourseEntry& e) { return e.unlocked; });
        if (next != courses_.end()) {
            return startCourse(*next);
        }
    }
    // When none is left, the result screen keeps its stars and switches to the all-done menu.
    RenderState s = baseState(SessionStatus::LevelResult);
    s.stars = state_.stars;
    s.message = std::string(session_text::kAllUnlockedDone);
    allUnlockedDone_ = true;
    s.menu = menuItems(kAllUnlockedDoneMenu);
    state_ = std::move(s);
    return {};
}

// --- menus ------------------------------------------------------------------

Effects PracticeSession::chooseStageFilter(StageFilter filter) {
    config_.stageFilter = filter;
    // The stage index counts within the enabled stages, which the filter changes, so the lesson
    // goes back to its first enabled stage.
    stageIndex_ = 0;
    repeatStage_.reset();
    practiceMenuState();
    // Both filter and mode choices return configChanged carrying the full filter and mode.
    return {Effect::configChanged(config_.stageFilter, config_.rangeMode)};
}

Effects PracticeSession::chooseRangeMode(RangeMode mode) {
    // Entering stage-repeat pins the stage being practised; any other mode unpins it.
    const Stage before = currentStage();
    config_.rangeMode = mode;
    if (mode == RangeMode::StageRepeat) {
        repeatStage_ = before;
    } else {
        repeatStage_.reset();
    }
    practiceMenuState();
    return {Effect::configChanged(config_.stageFilter, config_.rangeMode)};
}

// These full tables, not the rendered items, decide what a digit picks. Rows that menuItems hides,
// such as rows 3 and 4 of the all-done menu, still act on their digit.
std::span<const MenuRow> PracticeSession::menuRows() const {
    switch (state_.status) {
        case SessionStatus::Onboarding:
            return onboardingMenu(onboardingReason_);
        case SessionStatus::StageIntro:
            return kStageIntroMenu;
        case SessionStatus::PracticeMenu:
            return kPracticeMenu;
        case SessionStatus::StageFilterMenu:
            return kStageFilterMenu;
        case SessionStatus::RangeModeMenu:
            return kRangeModeMenu;
        case SessionStatus::Answering:
            return kAnsweringMenu;
        case SessionStatus::StageResult:
            return kStageResultMenu;
        case SessionStatus::LevelResult:
            // allUnlockedDone_ is set by nextLesson and cleared by finishLevel.
            return allUnlockedDone_ ? std::span<const MenuRow>(kAllUnlockedDoneMenu)
                                    : std::span<const MenuRow>(kLessonDoneMenu);
        default:
            return {};
    }
}

std::vector<MenuItem> PracticeSession::menuItems(std::span<const MenuRow> rows) const {
    // The settings item of a finished lesson is there only while its result
    // cannot be synchronised for want of a key.
    const bool withoutSync = lesson_ && lesson_->source != "local" && !config_.apiKeyAvailable;
    std::vector<MenuItem> items;
    for (const MenuRow& row : rows) {
        if (row.shown == MenuShown::Always ||
            (row.shown == MenuShown::WithoutSync && withoutSync)) {
            items.push_back({row.number, std::string(row.label), std::string(row.name)});
        }
    }
    return items;
}

Effects PracticeSession::selectMenu(int number) {
    // The first row with that number wins; a digit with no row does nothing.
    for (const MenuRow& row : menuRows()) {
        if (row.number == number) {
            return choose(row.choice);
        }
    }
    return {};
}

Effects PracticeSession::choose(MenuChoice choice) {
    switch (choice) {
        case MenuChoice::Start:
            // startStage falls back to the loading or unavailable screen when the lesson has no
            // sentences.
            return startStage();
        case MenuChoice::PracticeMenu:
            practiceMenuState();
            return {};
        case MenuChoice::CourseSelect:
            return openCourseSelect(false);
        case MenuChoice::Settings:
            return {Effect::openSettings()};
        case MenuChoice::StageFilterMenu:
            stageFilterMenuState();
            return {};
        case MenuChoice::RangeModeMenu:
            rangeModeMenuState();
            return {};
        case MenuChoice::BackToIntro:
            stageIntroState();
            return {};
        case MenuChoice::FilterAll:
            return chooseStageFilter(StageFilter{});
        case MenuChoice::FilterCopy:
            return chooseStageFilter(StageFilter{Stage::Copy});
        case MenuChoice::FilterDictation:
            return chooseStageFilter(StageFilter{Stage::Dictation});
        case MenuChoice::FilterCloze:
            return chooseStageFilter(StageFilter{Stage::Cloze});
        case MenuChoice::Sequential:
            return chooseRangeMode(RangeMode::Sequential);
        case MenuChoice::LessonLoop:
            return chooseRangeMode(RangeMode::LessonLoop);
        case MenuChoice::StageRepeat:
            return chooseRangeMode(RangeMode::StageRepeat);
        case MenuChoice::ContinueStage:
            return advanceStage();
        case MenuChoice::NextLesson:
            // Goes through autoAdvance, so it acts only on the lesson result screen and follows
            // the range mode.
            return autoAdvance();
        case MenuChoice::RepeatLesson:
            return restartLesson();
        case MenuChoice::Retry:
            // A lesson that could not be loaded is asked for again; the
            // catalogue is reloaded only when there is no lesson to ask for.
            if (onboardingReason_ == OnboardingReason::LessonUnavailable && lesson_) {
                return reloadLesson();
            }
            return {Effect::retryCourses()};
        case MenuChoice::Skip:
            return skip();
        case MenuChoice::Replay:
            return replay();
        case MenuChoice::FinishStage:
            return finishStage();
        case MenuChoice::Review:
            return {};  // the bar's own (BarMachine)
    }
    return {};
}

}  // namespace praxilune

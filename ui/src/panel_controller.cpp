#include "praxilune/ui/panel_controller.hpp"

#include <algorithm>
#include <utility>

#include "background_work.hpp"
#include "library_notice.hpp"
#include "panel_controller_impl.hpp"
#include "praxilune/host/system_speech.hpp"
#include "praxilune/store/bar_settings.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/progress_record.hpp"
#include "praxilune/ui/database_repair.hpp"
#include "praxilune/ui/retention_preference.hpp"
#include "praxilune/ui/settings_controller.hpp"
#include "review_intake.hpp"

namespace praxilune {

namespace {

// Why the catalogue could not be had, as the onboarding screen and the
// frame's failureReason say it; a failure without a service error (the
// work itself failed) counts as the service being unavailable.
OnboardingReason reasonOf(const std::optional<ServiceError>& error) {
    if (!error) {
        return OnboardingReason::Unavailable;
    }
    switch (*error) {
        case ServiceError::MissingKey:
            return OnboardingReason::MissingKey;
        case ServiceError::InvalidKey:
            return OnboardingReason::InvalidKey;
        case ServiceError::ReadError:
            return OnboardingReason::ReadError;
        case ServiceError::Unavailable:
            return OnboardingReason::Unavailable;
    }
    return OnboardingReason::Unavailable;
}

// The toast of a retry that failed.
const char* stillNoCoursesText(OnboardingReason reason) {
    switch (reason) {
        case OnboardingReason::InvalidKey:
            return panel_text::kInvalidKey;
        case OnboardingReason::ReadError:
            return panel_text::kKeyReadError;
        default:
            return panel_text::kStillNoCourses;
    }
}

// The frame's "review": the run's view with what the bar adds to it.
// The look at a miss: the alignment and whether it waits for the learner.
Json missMember(const BarMachine& bar) {
    const AnswerAlignment* miss = bar.miss();
    if (miss == nullptr) {
        return nullptr;
    }
    Json j = *miss;
    j["stays"] = bar.missStays();
    return j;
}

Json hintMember(const BarMachine& bar) {
    const std::optional<BarMachine::Hint> hint = bar.hint();
    if (!hint) {
        return nullptr;
    }
    return Json{{"text", hint->text}, {"missing", hint->missing}};
}

Json reviewMember(const BarMachine& bar) {
    const ReviewView* view = bar.runView();
    if (view == nullptr) {
        return nullptr;
    }
    Json member = *view;
    member["badge"] = review_text::kBadge;
    const std::optional<BarMachine::DuePreview> due = bar.duePreview();
    member["due"] = due ? Json(due->due) : Json(nullptr);
    member["comeBack"] =
        due ? Json(review_text::comeBack(due->due - due->gradedAt)) : Json(nullptr);
    member["retypeHint"] =
        view->phase == ReviewPhase::Retyping ? Json(review_text::kRetypeHint) : Json(nullptr);
    return member;
}

}  // namespace

template <class T>
void PanelControllerImpl::inBackground(std::function<T()> work,
                                       std::function<void(std::optional<T>, std::string)> done) {
    runInBackground<T>(deps_.loop, Lane::Local, alive_, std::move(work), std::move(done));
}

template <class T>
void PanelControllerImpl::onNetwork(std::function<T()> work,
                                    std::function<void(std::optional<T>, std::string)> done) {
    runInBackground<T>(deps_.loop, Lane::Network, alive_, std::move(work), std::move(done));
}

template <class T>
void PanelControllerImpl::cacheFirst(std::function<std::optional<T>()> local,
                                     std::function<T()> network,
                                     std::function<void(std::optional<T>, std::string)> done) {
    runCacheFirst<T>(deps_.loop, alive_, std::move(local), std::move(network), std::move(done));
}

PanelControllerImpl::PanelControllerImpl(Dependencies deps, bool online)
    : deps_(deps),
      bar_(online),
      online_(online),
      size_(panelSizePreset(kDefaultPanelSizeName)),
      lastHeight_(size_.height),
      review_(deps_.loop, deps_.clock, deps_.store,
              ReviewController::Panel{[this](const BarAction& action) { dispatch(action); },
                                      [this](const std::string& text) { notify(text); }}) {}

PanelControllerImpl::~PanelControllerImpl() {
    alive_.reset();
    if (listener_) {
        deps_.channel.removeEventListener(*listener_);
    }
    if (moveTimer_) {
        deps_.loop.cancel(*moveTimer_);
    }
    if (toastTimer_) {
        deps_.loop.cancel(*toastTimer_);
    }
    sync_.stop();
    deps_.player.stop();
}

// ---- Messages ---------------------------------------------------------------

std::optional<std::string> PanelControllerImpl::handleMessage(std::string_view name,
                                                              const Json& args) {
    if (name == "panel_mount") {
        mount();
    } else if (name == "panel_dispatch") {
        SessionAction action;
        try {
            if (!args.contains("action")) {
                return std::string(kBadAction) + "missing";
            }
            action = args.at("action").get<SessionAction>();
        } catch (const std::exception& e) {
            return std::string(kBadAction) + e.what();
        }
        dispatch(BarAction::of(std::move(action)));
    } else if (name == "panel_hide") {
        hidePanel();
    } else if (name == "panel_retry") {
        dispatch(BarAction::retryCourses());
    } else if (name == "panel_open_settings") {
        openSettings();
    } else if (name == "panel_moved") {
        const Json x = args.value("x", Json());
        const Json y = args.value("y", Json());
        if (!x.is_number_integer() || !y.is_number_integer()) {
            return std::string(kBadPosition);
        }
        const auto xi = x.get<std::int64_t>();
        const auto yi = y.get<std::int64_t>();
        constexpr std::int64_t kMin = INT32_MIN;
        constexpr std::int64_t kMax = INT32_MAX;
        if (xi < kMin || xi > kMax || yi < kMin || yi > kMax) {
            return std::string(kBadPosition);
        }
        windowMoved(static_cast<std::int32_t>(xi), static_cast<std::int32_t>(yi));
    } else if (name == "panel_set_online") {
        const Json online = args.value("online", Json());
        if (!online.is_boolean()) {
            return std::string(kBadOnline);
        }
        setOnline(online.get<bool>());
    } else if (name == "panel_bar_extra") {
        const Json extra = args.value("extra", Json());
        if (!extra.is_number_integer() || extra.get<std::int64_t>() < 0) {
            return std::string(kBadBarExtra);
        }
        barExtra_ = static_cast<int>(std::min<std::int64_t>(extra.get<std::int64_t>(), 1 << 16));
        updatePanelHeight();
    } else {
        return std::string(kUnknownPanelMessage) + std::string(name);
    }
    return std::nullopt;
}

// ---- Lifecycle --------------------------------------------------------------

void PanelControllerImpl::mount() {
    if (mounted_) {
        // The page was loaded again: it only needs the current picture.
        sendFrame();
        return;
    }
    mounted_ = true;
    callHost("get_panel_size", Json::object(), [this](const PageChannel::HostReply& reply) {
        if (reply.ok && reply.value.is_string()) {
            applyPanelSize(reply.value.get<std::string>());
        } else {
            sendFrame();
        }
    });
    if (deps_.channel.windowVisible(kPanelWindow) == std::optional<bool>(false)) {
        dispatch(BarAction::panelHidden());  // started hidden: nothing ticks until it is shown
    }
    listener_ = deps_.channel.addEventListener(
        [this](std::string_view name, const std::optional<std::string>& target,
               const Json& payload) { onHostEvent(name, target, payload); });
    sync_ = deps_.store.startBackgroundSync();
    // The learner's teaching preferences (how long a miss stays, the
    // translation in copy); changes come as the "bar-preferences" event.
    Database& db = deps_.store.database();
    runInBackground<BarPreferences>(
        deps_.loop, Lane::Local, alive_, [&db] { return loadBarPreferences(db); },
        [this](std::optional<BarPreferences> read, std::string) {
            if (read) {
                dispatch(BarAction::preferencesRead(*read));
            }
        });
    dispatch(BarAction::mount());
    announceLibraryProblem(deps_.loop, alive_, [this](std::string text) { notify(text); });
    // An unusable database would lose every result without a word: say so
    // and open the settings window, which offers to set the file aside.
    checkDatabase(deps_.loop, alive_, deps_.store, [this](std::string problem) {
        if (!problem.empty()) {
            notify(database_text::kUnusableToast);
            openSettings();
        }
    });
}

void PanelControllerImpl::unmount() {
    if (listener_) {
        deps_.channel.removeEventListener(*listener_);
        listener_.reset();
    }
    stopAudio();
    if (moveTimer_) {
        deps_.loop.cancel(*moveTimer_);
        moveTimer_.reset();
    }
    sync_.stop();
    mounted_ = false;
}

void PanelControllerImpl::onHostEvent(std::string_view name,
                                      const std::optional<std::string>& target,
                                      const Json& payload) {
    if (target && *target != kPanelWindow) {
        return;
    }
    if (name == "panel-hidden") {
        stopAudio();
        dispatch(BarAction::panelHidden());
    } else if (name == kWindowShownEvent) {
        // A height asked for while the panel hid (the course list closing
        // as it went) may not have reached the window: the host hears the
        // height again with every show.
        lastHeight_ = 0;
        dispatch(BarAction::panelShown());
    } else if (name == "panel-size-changed") {
        if (payload.is_string()) {
            applyPanelSize(payload.get<std::string>());
        }
    } else if (name == kDesiredRetentionChangedEvent) {
        if (payload.is_number()) {
            review_.useDesiredRetention(payload.get<double>());
        }
    } else if (name == kSystemSpeechEndedEvent) {
        // The speaking program exited by itself: the voice is over.
        if (payload.is_object() && payload.contains("request") &&
            payload["request"].is_number_integer() && payload["request"].get<std::int64_t>() >= 0) {
            playback_.systemSpeechEnded(payload["request"].get<std::uint64_t>());
        }
    } else if (name == "bar-preferences") {
        dispatch(BarAction::preferencesRead(barPreferencesOfRecord(
            payload.is_object() ? std::optional<Json>(payload) : std::nullopt)));
    } else if (name == kApiKeySavedEvent) {
        dispatch(BarAction::keySaved());
    } else if (name == "courses-refreshed") {
        std::vector<CourseEntry> courses;
        try {
            courses = payload.at("courses").get<std::vector<CourseEntry>>();
        } catch (const std::exception&) {
            return;  // not a catalogue: keep the one we have
        }
        dispatch(BarAction::of(SessionAction::setCourses(std::move(courses), false)),
                 [this] { notify(panel_text::kCoursesRefreshed); });
    }
}

// ---- Dispatching ------------------------------------------------------------

void PanelControllerImpl::dispatch(const BarAction& action, Done done) {
    std::vector<BarEffect> effects = bar_.dispatch(action);
    // A recording still on its way for what the learner has left never plays.
    playback_.follow(audioContext());
    std::vector<Effect> finished;
    for (const BarEffect& effect : effects) {
        if (effect.type == BarEffectType::PreviewDue) {
            // A computation, answered before the frame so that the grade and
            // when the card comes back are drawn together.
            if (std::optional<BarAction> due =
                    review_.previewDue(effect.cardId, effect.grade, effect.stamp)) {
                bar_.dispatch(*due);
            }
        } else if (effect.type == BarEffectType::Session &&
                   effect.effect.type == EffectType::AttemptFinished) {
            finished.push_back(effect.effect);
        }
    }
    // Timed here, at the input that finished them, not when their turn in
    // the effects comes (an audio fetch before it could take a while).
    for (PracticeAttempt& attempt : recorder_.afterDispatch(finished, bar_.session())) {
        recordAttempt(std::move(attempt));
    }
    review_.keepTimer(bar_.countTicking());
    if (bar_.revision() != drawn_) {
        sendFrame();
    }
    if (effects.empty()) {
        // Nothing to carry out: the screen may still have changed its height.
        updatePanelHeight();
        if (done) {
            done();
        }
        return;
    }
    runEffects(std::make_shared<std::vector<BarEffect>>(std::move(effects)), 0,
               [this, done = std::move(done)] {
                   updatePanelHeight();
                   if (done) {
                       done();
                   }
               });
}

void PanelControllerImpl::runEffects(std::shared_ptr<std::vector<BarEffect>> effects,
                                     std::size_t index, Done done) {
    if (index >= effects->size()) {
        done();
        return;
    }
    const BarEffect& effect = (*effects)[index];
    runEffect(effect, [this, effects, index, done = std::move(done)]() mutable {
        runEffects(std::move(effects), index + 1, std::move(done));
    });
}

void PanelControllerImpl::runEffect(const BarEffect& effect, Done done) {
    switch (effect.type) {
        case BarEffectType::Session:
            if (effect.effect.type == EffectType::PlayAudio) {
                playAudio(effect, std::move(done));
                return;
            }
            runSessionEffect(effect.effect, std::move(done));
            return;
        case BarEffectType::After: {
            // Never cancelled: the machine ignores a step that arrives in
            // another status.
            std::weak_ptr<bool> alive = alive_;
            deps_.loop.after(effect.delayMs, [this, alive, next = effect.action] {
                if (alive.lock()) {
                    dispatch(BarAction::of(next));
                }
            });
            break;
        }
        case BarEffectType::LoadCatalogue:
            loadCourses();
            break;
        case BarEffectType::RetryCourses:
            dispatch(BarAction::retryCourses());
            break;
        case BarEffectType::FetchCatalogue:
            fetchCatalogue();
            break;
        case BarEffectType::RefetchCatalogue:
            refetchStaleCatalogue();
            break;
        case BarEffectType::ReadDueCount:
            review_.readDueCount();
            break;
        case BarEffectType::ReadReviewCards:
            review_.readCards();
            break;
        case BarEffectType::WriteReview:
            review_.write(effect.cardId, effect.grade, effect.thenCount);
            break;
        case BarEffectType::PreviewDue:
            break;  // answered as it was dispatched (dispatch)
        case BarEffectType::LookUpCard:
            marking_.lookUp(effect.card, effect.lookUp);
            break;
        case BarEffectType::ToggleCard:
            marking_.toggle(effect.card);
            break;
    }
    done();
}

void PanelControllerImpl::runSessionEffect(const Effect& effect, Done done) {
    switch (effect.type) {
        case EffectType::PlayAudio:
            break;  // with its speed and plays (runEffect)
        case EffectType::RequestLesson:
            requestLesson(effect.level, effect.sublevel, std::move(done));
            return;
        case EffectType::StopAudio:
            stopAudio();
            break;
        case EffectType::PrefetchLesson: {
            // Ahead-of-need work: a failure only means the lesson loads from
            // the service when it is started, so the effects after it do not
            // wait for it (a stalled service would hold them up).
            LocalStore* store = &deps_.store;
            onNetwork<bool>(
                [store, level = effect.level, sublevel = effect.sublevel] {
                    store->prefetchContent(level, sublevel);
                    return true;
                },
                [](std::optional<bool>, const std::string&) {});
            break;
        }
        case EffectType::OpenSettings:
            openSettings();
            break;
        case EffectType::RetryCourses:
            break;  // the machine takes it (FetchCatalogue)
        case EffectType::ConfigChanged: {
            LocalStore* store = &deps_.store;
            inBackground<bool>(
                [store, filter = effect.stageFilter, mode = effect.rangeMode] {
                    store->savePracticeConfig(filter, mode);
                    return true;
                },
                [done = std::move(done)](std::optional<bool>, const std::string&) { done(); });
            return;
        }
        case EffectType::Notice:
            notify(effect.message);
            break;
        case EffectType::ScoreProduced:
            saveProgress(effect, std::move(done));
            return;
        case EffectType::AttemptFinished:
            break;  // recorded as it was dispatched (dispatch)
    }
    done();
}

// ---- Toasts and frames ------------------------------------------------------

void PanelControllerImpl::notify(const std::string& text) {
    toast_ = text;
    ++toastsShown_;
    if (toastTimer_) {
        deps_.loop.cancel(*toastTimer_);
    }
    std::weak_ptr<bool> alive = alive_;
    toastTimer_ = deps_.loop.after(kToastDuration, [this, alive] {
        if (!alive.lock()) {
            return;
        }
        toastTimer_.reset();
        toast_.clear();
        sendFrame();
    });
    sendFrame();
}

Json PanelControllerImpl::frame() const {
    const RenderState& state = bar_.state();
    Json focus = nullptr;
    switch (bar_.focus()) {
        case BarFocus::Answer:
            focus = "answer";
            break;
        case BarFocus::Search:
            focus = "search";
            break;
        case BarFocus::None:
            break;
    }
    const std::optional<bool> marked = bar_.reviewMarked();
    return Json{
        {"state", state},
        {"toast", toast_},
        {"coursesFailed", bar_.coursesFailed()},
        {"coursesLoading", bar_.coursesLoading()},
        {"failureReason", onboardingReasonName(bar_.failureReason())},
        {"panelSize", size_},
        {"focus", focus},
        {"voice", playback_.voice()},
        // The speed of the voice on, else the learner's default
        // speed that the next playback takes (the page shows it
        // beside the wave when it is not 1).
        {"speed", playback_.voice() != 0 ? playback_.rate() : bar_.preferences().playbackRate},
        {"attemptFigures", barFigures(recorder_, state.status)},
        {"reviewMarked", marked ? Json(*marked) : Json(nullptr)},
        {"review", reviewMember(bar_)},
        {"miss", missMember(bar_)},
        {"hint", hintMember(bar_)}};
}

void PanelControllerImpl::sendFrame() {
    // A page that is not there yet gets the whole picture when it mounts.
    drawn_ = bar_.revision();
    deps_.channel.emitToPage(kPanelFrameEvent, kPanelWindow, frame());
}

// ---- Host commands ----------------------------------------------------------

void PanelControllerImpl::callHost(const std::string& name, const Json& args,
                                   PageChannel::ReplyHandler done) {
    if (trace_) {
        trace_(name, args);
    }
    std::weak_ptr<bool> alive = alive_;
    deps_.channel.callHost(name, args,
                           [alive, done = std::move(done)](const PageChannel::HostReply& reply) {
                               if (alive.lock() && done) {
                                   done(reply);
                               }
                           });
}

void PanelControllerImpl::callHost(const std::string& name, const Json& args) {
    // Window adjustments and speech stops fail silently: nothing the
    // learner could do about them.
    callHost(name, args, [](const PageChannel::HostReply&) {});
}

void PanelControllerImpl::hidePanel() {
    stopAudio();
    callHost("hide_panel");
}

void PanelControllerImpl::openSettings() {
    callHost("open_settings");
}

void PanelControllerImpl::windowMoved(std::int32_t x, std::int32_t y) {
    if (moveTimer_) {
        deps_.loop.cancel(*moveTimer_);
    }
    std::weak_ptr<bool> alive = alive_;
    moveTimer_ = deps_.loop.after(kMoveSaveDelay, [this, alive, x, y] {
        if (!alive.lock()) {
            return;
        }
        moveTimer_.reset();
        callHost("save_panel_position", Json{{"x", x}, {"y", y}});
    });
}

void PanelControllerImpl::setOnline(bool online) {
    online_ = online;
    dispatch(BarAction::of(SessionAction::setOnline(online)));
}

// ---- Catalogue --------------------------------------------------------------

void PanelControllerImpl::loadCourses() {
    // No std::optional inside: GCC's optimiser reads a copied empty optional
    // (of the catalogue or of the reason) as "maybe uninitialized". The
    // catalogue is shared (null when there is none), the reason a plain
    // enum, always set.
    struct Start {
        std::shared_ptr<CatalogueResult> catalogue;
        OnboardingReason reason = OnboardingReason::Unavailable;
    };
    ServiceClient* service = &deps_.service;
    cacheFirst<Start>(
        [service]() -> std::optional<Start> {
            std::optional<CatalogueResult> cached = service->cachedCatalogue();
            if (!cached) {
                return std::nullopt;
            }
            return Start{std::make_shared<CatalogueResult>(std::move(*cached)),
                         OnboardingReason::Unavailable};
        },
        [service] {
            ServiceAnswer<CatalogueResult> answer = service->loadCatalogue();
            return Start{answer ? std::make_shared<CatalogueResult>(std::move(*answer)) : nullptr,
                         reasonOf(answer.error)};
        },
        [this](std::optional<Start> start, const std::string&) {
            if (!start || !start->catalogue) {
                BarStart failed;
                failed.failure = start ? start->reason : OnboardingReason::Unavailable;
                dispatch(BarAction::started(std::move(failed)));
                return;
            }
            std::shared_ptr<CatalogueResult> catalogue = std::move(start->catalogue);
            // A key that cannot be read counts as no key.
            callHost("read_api_key", Json::object(),
                     [this, catalogue](const PageChannel::HostReply& reply) {
                         const bool keyAvailable = reply.ok && reply.value.is_string() &&
                                                   !reply.value.get<std::string>().empty();
                         continueStart(catalogue, keyAvailable);
                     });
        });
}

void PanelControllerImpl::continueStart(std::shared_ptr<CatalogueResult> catalogue,
                                        bool keyAvailable) {
    LocalStore* store = &deps_.store;
    inBackground<std::optional<PracticeConfigPatch>>(
        [store] { return store->loadPracticeConfig(); },
        [this, catalogue, keyAvailable](std::optional<std::optional<PracticeConfigPatch>> stored,
                                        const std::string&) {
            BarStart start;
            start.courses = std::move(catalogue->entries);
            start.stale = catalogue->stale;
            start.keyAvailable = keyAvailable;
            if (stored && *stored) {
                start.stored = **stored;
            }
            dispatch(BarAction::started(std::move(start)));
        });
}

void PanelControllerImpl::refetchStaleCatalogue() {
    // The practice already begun goes on undisturbed: loaded sentences stay.
    ServiceClient* service = &deps_.service;
    using Entries = std::optional<std::vector<CourseEntry>>;
    onNetwork<Entries>(
        [service] { return std::move(service->fetchCatalogue().value); },
        [this](std::optional<Entries> fresh, const std::string&) {
            if (fresh && *fresh) {
                dispatch(BarAction::of(SessionAction::setCourses(std::move(**fresh), true)));
            }
        });
}

void PanelControllerImpl::fetchCatalogue() {
    using Entries = std::optional<std::vector<CourseEntry>>;
    // The service's verdict is read on the worker that made the request, so
    // the reason travels with the result.
    struct Fetch {
        Entries entries;
        OnboardingReason reason = OnboardingReason::Unavailable;  // as Start's above
    };
    ServiceClient* service = &deps_.service;
    onNetwork<Fetch>(
        [service] {
            ServiceAnswer<std::vector<CourseEntry>> answer = service->fetchCatalogue();
            return Fetch{std::move(answer.value), reasonOf(answer.error)};
        },
        [this](std::optional<Fetch> fetch, const std::string&) {
            if (fetch && fetch->entries) {
                dispatch(BarAction::coursesFetched(std::move(*fetch->entries)));
                return;
            }
            const OnboardingReason reason = fetch ? fetch->reason : OnboardingReason::Unavailable;
            dispatch(BarAction::coursesFailed(reason),
                     [this, reason] { notify(stillNoCoursesText(reason)); });
        });
}

// ---- Lessons and results ----------------------------------------------------

void PanelControllerImpl::requestLesson(const std::string& level, const std::string& sublevel,
                                        Done done) {
    std::weak_ptr<bool> alive = alive_;
    // The number of the loading toast, once it is shown.
    auto loadingToast = std::make_shared<std::optional<std::uint64_t>>();
    const TimerId timer = deps_.loop.after(kLoadingToastDelay, [this, alive, loadingToast] {
        if (alive.lock()) {
            notify(panel_text::kLessonLoading);
            *loadingToast = toastsShown_;
        }
    });
    ServiceClient* service = &deps_.service;
    // A cached lesson starts at once, however stalled the service is.
    cacheFirst<std::optional<Lesson>>(
        [service, level, sublevel]() -> std::optional<std::optional<Lesson>> {
            std::optional<Lesson> lesson = service->cachedLesson(level, sublevel);
            if (!lesson) {
                return std::nullopt;
            }
            return lesson;
        },
        [service, level, sublevel] {
            return std::move(service->downloadLessonContent(level, sublevel).value);
        },
        [this, timer, loadingToast, done = std::move(done)](
            std::optional<std::optional<Lesson>> lesson, const std::string&) {
            deps_.loop.cancel(timer);
            // "Loading" is over: do not leave it up for the rest of its time
            // (unless another toast has taken its place).
            if (*loadingToast == toastsShown_) {
                toast_.clear();
                if (toastTimer_) {
                    deps_.loop.cancel(*toastTimer_);
                    toastTimer_.reset();
                }
            }
            if (lesson && *lesson) {
                dispatch(BarAction::of(SessionAction::loadLesson(std::move(**lesson))), done);
                return;
            }
            dispatch(BarAction::of(SessionAction::lessonLoadFailed()), [this, done] {
                notify(panel_text::kLessonLoadFailed);
                done();
            });
        });
}

void PanelControllerImpl::recordAttempt(PracticeAttempt attempt) {
    LocalStore* store = &deps_.store;
    // A miss in dictation or cloze also makes the sentence a review card,
    // due at once. The lesson is read here, on the loop thread, where the
    // session lives.
    std::optional<ReviewSentence> card =
        missedSentenceCard(attempt, bar_.session().currentLesson());
    // Local work off the loop thread; nothing waits for it.
    inBackground<bool>(
        [store, attempt = std::move(attempt), card] {
            writeAttempt(*store, attempt);
            if (card) {
                addMissedSentenceCard(*store, *card, attempt.endedAt);
            }
            return true;
        },
        [this, card](std::optional<bool> written, const std::string&) {
            if (!written) {
                notify(panel_text::kAttemptNotRecorded);
            } else if (card) {
                dispatch(BarAction::cardAdded(card->level, card->sentenceId));
            }
        });
}

void PanelControllerImpl::saveProgress(const Effect& effect, Done done) {
    struct Saved {
        std::string saveError;
        std::optional<CatalogueResult> catalogue;
    };
    ProgressRecord record = ProgressRecord::create(effect.level, effect.sublevel, effect.stage,
                                                   effect.stars, deps_.clock.nowMs());
    LocalStore* store = &deps_.store;
    ServiceClient* service = &deps_.service;
    // Saving is local work and never waits for the upload (that goes on the
    // network lane) nor for the service's catalogue: the courses are redrawn
    // from the cached catalogue, and only without one from the service.
    inBackground<Saved>(
        [store, service, record] {
            Saved saved;
            try {
                if (isLocalLevel(record.level)) {
                    store->saveCustomProgress(record);
                } else {
                    store->enqueueProgress(record);
                }
            } catch (const std::exception& e) {
                saved.saveError = failureText(e);
            }
            saved.catalogue = service->cachedCatalogue();
            return saved;
        },
        [this, service, done = std::move(done)](std::optional<Saved> saved, const std::string&) {
            if (!saved || !saved->saveError.empty()) {
                notify(panel_text::kProgressNotSaved);
            }
            if (saved && saved->catalogue) {
                dispatch(BarAction::of(
                             SessionAction::setCourses(std::move(saved->catalogue->entries), true)),
                         done);
                return;
            }
            onNetwork<std::optional<CatalogueResult>>(
                [service] { return std::move(service->loadCatalogue().value); },
                [this, done](std::optional<std::optional<CatalogueResult>> catalogue,
                             const std::string&) {
                    if (catalogue && *catalogue) {
                        dispatch(BarAction::of(SessionAction::setCourses(
                                     std::move((*catalogue)->entries), true)),
                                 done);
                        return;
                    }
                    done();
                });
        });
}

// ---- Audio ------------------------------------------------------------------

void PanelControllerImpl::stopAudio() {
    playback_.stop();
}

void PanelControllerImpl::playAudio(const BarEffect& effect, Done done) {
    playback_.play(effect.effect, effect.rate, effect.plays, effect.sentenceText, audioContext(),
                   online_, std::move(done));
}

std::string PanelControllerImpl::audioContext() const {
    if (const ReviewRun* run = bar_.run()) {
        const ReviewView& view = run->view();
        return "review " + std::to_string(view.position) + " " + std::to_string(view.cardId);
    }
    const RenderState& state = bar_.session().view();
    if ((state.status == SessionStatus::Answering ||
         state.status == SessionStatus::SentenceResult) &&
        state.lesson && state.stage) {
        return "sentence " + state.lesson->level + "/" + state.lesson->sublevel + " " +
               std::string(stageName(*state.stage)) + " " + std::to_string(state.sentenceIndex);
    }
    return std::string(statusName(state.status));
}

void PanelControllerImpl::refreshCachedAudio(Done done) {
    std::string level;
    std::string sublevel;
    if (const auto& lesson = bar_.session().view().lesson) {
        level = lesson->level;
        sublevel = lesson->sublevel;
    }
    LocalStore* store = &deps_.store;
    using Ids = std::vector<std::string>;
    inBackground<Ids>(
        [store, level, sublevel] { return store->listCachedAudioIds(level, sublevel); },
        [this, done](std::optional<Ids> ids, const std::string&) {
            if (!ids) {
                done();
                return;
            }
            PracticeConfigPatch patch;
            patch.cachedAudioIds = std::move(*ids);
            dispatch(BarAction::of(SessionAction::setConfig(patch)), done);
        });
}

// ---- Size and height --------------------------------------------------------

namespace {
int barGrowthLimit(const PanelSizePreset& size) {
    return kBarGrowthRows * size.rowHeight;
}
}  // namespace

void PanelControllerImpl::updatePanelHeight() {
    const RenderState& state = bar_.session().view();
    const bool expanded = state.status == SessionStatus::CourseSelect;
    // A sentence on several lines or the look at a miss makes the bar
    // taller, and so does a toast, which gets a strip of its own under the
    // bar's line rather than covering the menu: the window grows with it
    // (downwards, kept on the screen, as for the list), up to three list rows.
    const bool practising =
        bar_.run() == nullptr &&
        (state.status == SessionStatus::Answering || state.status == SessionStatus::SentenceResult);
    const int grown =
        practising || !toast_.empty() ? std::min(barExtra_, barGrowthLimit(size_)) : 0;
    int wanted = size_.height + grown;
    if (expanded) {
        const bool coursesView = bar_.session().lessonListShown();
        std::size_t count = 0;
        if (coursesView) {
            count = state.courses ? state.courses->size() : 0;
        } else {
            count = state.books ? state.books->size() : 0;
        }
        const int rows = static_cast<int>(std::clamp<std::size_t>(count, 1, kMaxListRows));
        const bool hasLessons = coursesView && state.courses && !state.courses->empty();
        const int list =
            bar_.coursesFailed() && !hasLessons ? kSetupHintHeight : rows * size_.rowHeight;
        wanted += kListGap + list;
    }
    if (wanted == lastHeight_) {
        return;
    }
    lastHeight_ = wanted;
    callHost("set_panel_height", Json{{"height", wanted}, {"expanded", expanded || grown > 0}});
}

void PanelControllerImpl::applyPanelSize(const std::string& name) {
    size_ = panelSizePreset(name);
    lastHeight_ = 0;  // the host hears the height again after every change
    updatePanelHeight();
    sendFrame();
}

}  // namespace praxilune

// ---- The public face --------------------------------------------------------

namespace praxilune {

PanelController::PanelController(Dependencies deps, bool online)
    : impl_(std::make_unique<PanelControllerImpl>(deps, online)) {}

PanelController::~PanelController() = default;

const std::vector<std::string>& PanelController::messageNames() {
    static const std::vector<std::string> names{
        "panel_mount",         "panel_dispatch", "panel_hide",       "panel_retry",
        "panel_open_settings", "panel_moved",    "panel_set_online", "panel_bar_extra"};
    return names;
}

std::optional<std::string> PanelController::handleMessage(std::string_view name,
                                                          const nlohmann::json& args) {
    return impl_->handleMessage(name, args);
}

void PanelController::setHostCallTrace(HostCallTrace trace) {
    impl_->setHostCallTrace(std::move(trace));
}

void PanelController::unmount() {
    impl_->unmount();
}

nlohmann::json PanelController::frame() const {
    return impl_->frame();
}

}  // namespace praxilune

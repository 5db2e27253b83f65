#include "praxilune/ui/panel_controller.hpp"

#include <algorithm>
#include <utility>

#include "background_work.hpp"
#include "panel_controller_impl.hpp"
#include "praxilune/store/custom_course.hpp"
#include "praxilune/store/progress_record.hpp"
#include "praxilune/ui/database_repair.hpp"
#include "review_intake.hpp"

namespace praxilune {

namespace {

bool isCommandK(const SessionAction& action) {
    return action.type == ActionType::Key && action.meta &&
           (action.key == "k" || action.key == "K");
}

std::string reasonOf(const std::optional<ServiceError>& error) {
    return error ? std::string(serviceErrorName(*error)) : std::string(kUnavailableReason);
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
      online_(online),
      size_(panelSizePreset(kDefaultPanelSizeName)),
      lastHeight_(size_.height),
      review_(deps_.loop, deps_.clock, deps_.store,
              ReviewController::Panel{
                  [this](const Effect& effect, Done done) { playAudio(effect, std::move(done)); },
                  [this] { stopAudio(); }, [this](const std::string& text) { notify(text); },
                  [this] { sendFrame(); }}) {}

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
        dispatchAction(action);
    } else if (name == "panel_hide") {
        hidePanel();
    } else if (name == "panel_retry") {
        retryCourses();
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
        review_.panelHidden();  // started hidden: nothing ticks until it is shown
    }
    listener_ = deps_.channel.addEventListener(
        [this](std::string_view name, const std::optional<std::string>& target,
               const Json& payload) { onHostEvent(name, target, payload); });
    sync_ = deps_.store.startBackgroundSync();
    loadCourses();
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
        review_.panelHidden();
    } else if (name == kWindowShownEvent) {
        review_.panelShown(session_.view());
    } else if (name == "panel-size-changed") {
        if (payload.is_string()) {
            applyPanelSize(payload.get<std::string>());
        }
    } else if (name == "courses-refreshed") {
        std::vector<CourseEntry> courses;
        try {
            courses = payload.at("courses").get<std::vector<CourseEntry>>();
        } catch (const std::exception&) {
            return;  // not a catalogue: keep the one we have
        }
        dispatchThen(SessionAction::setCourses(std::move(courses), false),
                     [this] { notify(panel_text::kCoursesRefreshed); });
    }
}

// ---- Dispatching ------------------------------------------------------------

void PanelControllerImpl::dispatchAction(const SessionAction& action) {
    // The review-card key is the controller's own: the session would ignore it.
    if (!review_.running() && ReviewMarking::isToggleKey(action) && marking_.toggle(session_)) {
        return;
    }
    dispatchThen(action, {});
}

void PanelControllerImpl::dispatchThen(const SessionAction& action, Done done) {
    if (review_.take(action, session_.view())) {
        if (done) {
            done();
        }
        return;
    }
    auto effects = std::make_shared<std::vector<Effect>>(session_.dispatch(action));
    // Timed here, at the input that finished them, not when their turn in
    // the effects comes (an audio fetch before it could take a while).
    for (PracticeAttempt& attempt : recorder_.afterDispatch(*effects, session_)) {
        recordAttempt(std::move(attempt));
    }
    marking_.follow(session_);
    review_.sessionChanged(session_.view());
    sendFrame();
    runEffects(effects, 0, [this, action, done = std::move(done)] {
        afterDispatch(action);
        if (done) {
            done();
        }
    });
}

void PanelControllerImpl::runEffects(std::shared_ptr<std::vector<Effect>> effects,
                                     std::size_t index, Done done) {
    if (index >= effects->size()) {
        done();
        return;
    }
    const Effect& effect = (*effects)[index];
    runEffect(effect, [this, effects, index, done = std::move(done)]() mutable {
        runEffects(std::move(effects), index + 1, std::move(done));
    });
}

void PanelControllerImpl::afterDispatch(const SessionAction& action) {
    const RenderState& state = session_.view();
    std::weak_ptr<bool> alive = alive_;
    auto later = [this, alive](Millis ms, SessionAction next) {
        // Never cancelled: the session ignores a step that arrives in
        // another status.
        deps_.loop.after(ms, [this, alive, next = std::move(next)] {
            if (alive.lock()) {
                dispatchAction(next);
            }
        });
    };
    switch (state.status) {
        case SessionStatus::SentenceResult:
            later(kSentenceResultDelay, SessionAction::advance());
            break;
        case SessionStatus::StageResult:
            later(kStageResultDelay, SessionAction::advance());
            break;
        case SessionStatus::LevelResult:
            if (state.message == session_text::kLessonDone) {
                later(kLevelResultDelay, SessionAction::autoAdvance());
            }
            break;
        case SessionStatus::CourseSelect:
            if (coursesFailed_ &&
                (action.type == ActionType::OpenCourseSelect || isCommandK(action))) {
                retryCourses();
            }
            break;
        default:
            break;
    }
    updatePanelHeight();
}

void PanelControllerImpl::runEffect(const Effect& effect, Done done) {
    switch (effect.type) {
        case EffectType::PlayAudio:
            playAudio(effect, std::move(done));
            return;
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
            retryCoursesThen(std::move(done));
            return;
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
            break;  // recorded as it was dispatched (dispatchThen)
    }
    done();
}

// ---- Toasts and frames ------------------------------------------------------

void PanelControllerImpl::notify(const std::string& text) {
    toast_ = text;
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
    const RenderState& state = session_.view();
    Json focus = nullptr;
    if (review_.running()) {
        focus = review_.answering() ? Json("answer") : Json(nullptr);
    } else if (state.status == SessionStatus::Answering) {
        focus = "answer";
    } else if (state.status == SessionStatus::CourseSelect && state.courseSelectView == "courses") {
        focus = "search";
    }
    Json drawn{{"state", state},
               {"toast", toast_},
               {"coursesFailed", coursesFailed_},
               {"coursesLoading", coursesLoading_},
               {"failureReason", failureReason_},
               {"panelSize", size_},
               {"focus", focus},
               {"voice", voice_},
               {"attemptFigures", barFigures(recorder_, state.status)},
               {"reviewMarked", marking_.frameValue()},
               {"review", review_.frameMember()}};
    if (std::optional<MenuItem> item = review_.menuItem(state)) {
        drawn["state"]["menu"].push_back(*item);
    }
    return drawn;
}

void PanelControllerImpl::sendFrame() {
    // A page that is not there yet gets the whole picture when it mounts.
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
    review_.setOnline(online);
    dispatchAction(SessionAction::setOnline(online));
}

// ---- Catalogue --------------------------------------------------------------

void PanelControllerImpl::loadCourses() {
    struct Start {
        std::optional<CatalogueResult> catalogue;
        std::optional<ServiceError> error;
    };
    coursesLoading_ = true;
    sendFrame();
    ServiceClient* service = &deps_.service;
    cacheFirst<Start>(
        [service]() -> std::optional<Start> {
            std::optional<CatalogueResult> cached = service->cachedCatalogue();
            if (!cached) {
                return std::nullopt;
            }
            return Start{std::move(cached), std::nullopt};
        },
        [service] {
            Start start;
            start.catalogue = service->loadCatalogue();
            start.error = service->lastServiceError();
            return start;
        },
        [this](std::optional<Start> start, const std::string&) {
            coursesLoading_ = false;
            if (!start || !start->catalogue) {
                coursesFailed_ = true;
                failureReason_ = start ? reasonOf(start->error) : std::string(kUnavailableReason);
                PracticeConfigPatch patch;
                patch.apiKeyAvailable = false;
                patch.online = online_;
                const std::string reason = failureReason_;
                dispatchThen(SessionAction::setConfig(patch), [this, reason] {
                    dispatchThen(SessionAction::setCourses({}), [this, reason] {
                        dispatchAction(SessionAction::startupFailed(reason));
                    });
                });
                return;
            }
            coursesFailed_ = false;
            auto catalogue = std::make_shared<CatalogueResult>(std::move(*start->catalogue));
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
            PracticeConfigPatch patch;
            patch.apiKeyAvailable = keyAvailable;
            patch.online = online_;
            if (stored && *stored) {
                patch.stageFilter = (*stored)->stageFilter;
                patch.rangeMode = (*stored)->rangeMode;
            }
            dispatchThen(SessionAction::setConfig(patch), [this, catalogue] {
                dispatchThen(SessionAction::setCourses(catalogue->entries), [this, catalogue] {
                    dispatchThen(SessionAction::initialize(), [this, catalogue] {
                        if (catalogue->stale) {
                            refetchStaleCatalogue();
                        }
                    });
                });
            });
        });
}

void PanelControllerImpl::refetchStaleCatalogue() {
    // The practice already begun goes on undisturbed: loaded sentences stay.
    ServiceClient* service = &deps_.service;
    using Entries = std::optional<std::vector<CourseEntry>>;
    onNetwork<Entries>([service] { return service->fetchCatalogue(); },
                       [this](std::optional<Entries> fresh, const std::string&) {
                           if (fresh && *fresh) {
                               dispatchAction(SessionAction::setCourses(std::move(**fresh), true));
                           }
                       });
}

void PanelControllerImpl::retryCourses() {
    retryCoursesThen([] {});
}

void PanelControllerImpl::retryCoursesThen(Done done) {
    if (coursesLoading_) {
        done();
        return;
    }
    using Entries = std::optional<std::vector<CourseEntry>>;
    struct Fetch {
        Entries entries;
        std::optional<ServiceError> error;
    };
    coursesLoading_ = true;
    sendFrame();
    ServiceClient* service = &deps_.service;
    onNetwork<Fetch>(
        [service] {
            Fetch fetch;
            fetch.entries = service->fetchCatalogue();
            fetch.error = service->lastServiceError();
            return fetch;
        },
        [this, done = std::move(done)](std::optional<Fetch> fetch, const std::string&) {
            coursesLoading_ = false;
            if (fetch && fetch->entries) {
                coursesFailed_ = false;
                PracticeConfigPatch patch;
                patch.apiKeyAvailable = true;
                patch.online = online_;
                auto entries =
                    std::make_shared<std::vector<CourseEntry>>(std::move(*fetch->entries));
                dispatchThen(SessionAction::setConfig(patch), [this, entries, done] {
                    dispatchThen(SessionAction::setCourses(*entries),
                                 [this, done] { dispatchThen(SessionAction::initialize(), done); });
                });
                return;
            }
            coursesFailed_ = true;
            failureReason_ = fetch ? reasonOf(fetch->error) : std::string(kUnavailableReason);
            std::string toast = panel_text::kStillNoCourses;
            if (failureReason_ == serviceErrorName(ServiceError::InvalidKey)) {
                toast = panel_text::kInvalidKey;
            } else if (failureReason_ == serviceErrorName(ServiceError::ReadError)) {
                toast = panel_text::kKeyReadError;
            }
            dispatchThen(SessionAction::startupFailed(failureReason_), [this, toast, done] {
                notify(toast);
                done();
            });
        });
}

// ---- Lessons and results ----------------------------------------------------

void PanelControllerImpl::requestLesson(const std::string& level, const std::string& sublevel,
                                        Done done) {
    std::weak_ptr<bool> alive = alive_;
    auto toastShown = std::make_shared<bool>(false);
    const TimerId timer = deps_.loop.after(kLoadingToastDelay, [this, alive, toastShown] {
        if (alive.lock()) {
            *toastShown = true;
            notify(panel_text::kLessonLoading);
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
        [service, level, sublevel] { return service->downloadLessonContent(level, sublevel); },
        [this, timer, toastShown, done = std::move(done)](
            std::optional<std::optional<Lesson>> lesson, const std::string&) {
            deps_.loop.cancel(timer);
            // "Loading" is over: do not leave it up for the rest of its time.
            if (*toastShown && toast_ == panel_text::kLessonLoading) {
                toast_.clear();
                if (toastTimer_) {
                    deps_.loop.cancel(*toastTimer_);
                    toastTimer_.reset();
                }
            }
            if (lesson && *lesson) {
                dispatchThen(SessionAction::loadLesson(std::move(**lesson)), done);
                return;
            }
            dispatchThen(SessionAction::lessonLoadFailed(), [this, done] {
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
    std::optional<ReviewSentence> card = missedSentenceCard(attempt, session_.currentLesson());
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
                marking_.cardAdded(*card);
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
                dispatchThen(SessionAction::setCourses(std::move(saved->catalogue->entries), true),
                             done);
                return;
            }
            onNetwork<std::optional<CatalogueResult>>(
                [service] { return service->loadCatalogue(); },
                [this, done](std::optional<std::optional<CatalogueResult>> catalogue,
                             const std::string&) {
                    if (catalogue && *catalogue) {
                        dispatchThen(
                            SessionAction::setCourses(std::move((*catalogue)->entries), true),
                            done);
                        return;
                    }
                    done();
                });
        });
}

// ---- Audio ------------------------------------------------------------------

void PanelControllerImpl::stopAudio() {
    deps_.player.stop();
    callHost("stop_system_speech");
    setVoice(0);
}

void PanelControllerImpl::setVoice(std::uint64_t voice) {
    // The page moves its wave only while a playback is on: it hears of
    // every start and every stop, and of nothing else.
    if (voice_ == voice) {
        return;
    }
    voice_ = voice;
    sendFrame();
}

void PanelControllerImpl::playAudio(const Effect& effect, Done done) {
    if (effect.text && !effect.text->empty()) {
        deps_.player.stop();
        callHost("speak_text", Json{{"text", *effect.text}},
                 [this](const PageChannel::HostReply& reply) {
                     if (!reply.ok) {
                         setVoice(0);
                         notify(panel_text::kSpeechUnavailable);
                         return;
                     }
                     setVoice(++voicesStarted_);
                 });
        done();
        return;
    }
    if (!effect.url || effect.url->empty()) {
        notify(panel_text::kNoAudio);
        done();
        return;
    }
    // The cached recording plays at once; only a recording that is not
    // cached waits for the service.
    using Audio = std::optional<AudioData>;
    LocalStore* store = &deps_.store;
    auto fetch = [store, id = effect.sentenceId, url = *effect.url](bool networkAllowed) {
        return std::function<Audio()>([store, id, url, networkAllowed] {
            return store->fetchSentenceAudio(id, url, networkAllowed);
        });
    };
    inBackground<Audio>(fetch(false), [this, fetch, online = online_, done = std::move(done)](
                                          std::optional<Audio> cached, const std::string&) {
        if (cached && !*cached && online) {
            onNetwork<Audio>(fetch(true),
                             [this, done](std::optional<Audio> audio, const std::string&) {
                                 playFetchedAudio(std::move(audio), done);
                             });
            return;
        }
        playFetchedAudio(std::move(cached), done);
    });
}

void PanelControllerImpl::playFetchedAudio(std::optional<std::optional<AudioData>> audio,
                                           Done done) {
    if (!audio) {
        // The cache index or the key could not be read: no sound and
        // nothing useful to tell the learner.
        done();
        return;
    }
    if (!*audio) {
        notify(panel_text::kOfflineNotCached);
        done();
        return;
    }
    if (deps_.player.play((*audio)->bytes, (*audio)->mimeType)) {
        setVoice(0);
        notify(panel_text::kAudioUnavailable);
    } else {
        setVoice(++voicesStarted_);
    }
    refreshCachedAudio(done);
}

void PanelControllerImpl::refreshCachedAudio(Done done) {
    std::string level;
    std::string sublevel;
    if (const auto& lesson = session_.view().lesson) {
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
            dispatchThen(SessionAction::setConfig(patch), done);
        });
}

// ---- Size and height --------------------------------------------------------

void PanelControllerImpl::updatePanelHeight() {
    const RenderState& state = session_.view();
    const bool expanded = state.status == SessionStatus::CourseSelect;
    int wanted = size_.height;
    if (expanded) {
        const bool coursesView = state.courseSelectView == "courses";
        std::size_t count = 0;
        if (coursesView) {
            count = state.courses ? state.courses->size() : 0;
        } else {
            count = state.books ? state.books->size() : 0;
        }
        const int rows = static_cast<int>(std::clamp<std::size_t>(count, 1, kMaxListRows));
        const bool hasLessons = coursesView && state.courses && !state.courses->empty();
        const int list = coursesFailed_ && !hasLessons ? kSetupHintHeight : rows * size_.rowHeight;
        wanted = size_.height + kListGap + list;
    }
    if (wanted == lastHeight_) {
        return;
    }
    lastHeight_ = wanted;
    callHost("set_panel_height", Json{{"height", wanted}, {"expanded", expanded}});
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
        "panel_mount",         "panel_dispatch", "panel_hide",      "panel_retry",
        "panel_open_settings", "panel_moved",    "panel_set_online"};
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

// PanelController: the practice loop behind the panel page.
//
// It owns the bar's state machine (BarMachine, engine: the practice
// session, the review run, the review-card flag, the catalogue's loading),
// which decides what every key and every result does. The controller only
// carries out: the page forwards the learner's actions as messages, the
// controller hands them to the machine, sends the page a "panel-frame" to
// draw whenever what the machine shows, the toast or the voice changed,
// carries out the machine's effects one after another (each finished before
// the next: store work, audio, timers of the automatic steps), keeps the
// panel window's height in step with what is shown and passes on the
// host's events ("panel-hidden", "window-shown", "panel-size-changed",
// "courses-refreshed", "api-key-saved" (a valid key saved in the settings:
// the catalogue is loaded again at once) and "bar-preferences" from the
// 偏好 tab).
//
// Page messages (`messageNames`; arguments are JSON objects):
//   panel_mount                 the page is ready: mount (once; later calls
//                               only send the current frame again)
//   panel_dispatch {action}     dispatch one session action (its JSON form)
//   panel_hide                  Escape that the session does not take
//   panel_retry                 the setup hint's retry button
//   panel_open_settings         the setup hint's settings button
//   panel_moved {x, y}          the window moved; saved 250 ms after the last move
//   panel_set_online {online}   the network monitor's verdict
//   panel_bar_extra {extra}     the bar is `extra` pixels taller than at rest
//                               (a sentence on several lines, a look at a
//                               miss): the window grows by as much, at most
//                               kBarGrowthRows list rows, while a sentence
//                               is on screen
//
// The frame: {state (the render state, with the stage intro's review item),
// toast, coursesFailed, coursesLoading, failureReason, panelSize {name,
// width, height, rowHeight}, focus ("answer", "search" or null), voice,
// attemptFigures, reviewMarked, review, miss, hint}; docs/headless.md describes each
// member. `voice` numbers the playback
// (recording or system voice) started last, counting from 1, for as long as
// it has not been stopped; 0 when none was started or the last one was
// stopped. Neither the player nor the system voice reports the end of a
// sentence, so the page bounds how long it shows a playback.
//
// Threading: loop thread only. Store work is handed to Loop::background and
// its result comes back on the loop thread; the loop never waits for it.
// The session and the store's types stay behind PanelControllerImpl
// (src/panel_controller_impl.hpp), so users of this header do not compile
// the engine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/engine/bar_constants.hpp"
#include "praxilune/ui/audio_player.hpp"
#include "praxilune/ui/page_channel.hpp"

namespace praxilune {

class LocalStore;
class ServiceClient;
class PanelControllerImpl;

// Toasts of the panel itself (the session's notices come on top).
namespace panel_text {
inline constexpr const char* kSpeechUnavailable = "系统朗读暂不可用";
inline constexpr const char* kNoAudio = "本句没有可用音频";
inline constexpr const char* kOfflineNotCached = "离线且音频未缓存";
inline constexpr const char* kAudioUnavailable = "音频暂不可用";
inline constexpr const char* kLessonLoading = "正在加载课程…";
inline constexpr const char* kLessonLoadFailed = "课程加载失败，请检查网络或 API key";
inline constexpr const char* kInvalidKey = "API key 无效，请重新配置";
inline constexpr const char* kKeyReadError = "无法读取本地 API key 配置";
inline constexpr const char* kStillNoCourses = "仍无法获取课程，请检查服务和网络";
inline constexpr const char* kCoursesRefreshed = "课程数据已刷新";
// A result that could not be stored: the learner must know it was not kept.
inline constexpr const char* kProgressNotSaved = "成绩保存失败";
// The same for a sentence's practice record (speed, accuracy).
inline constexpr const char* kAttemptNotRecorded = "练习记录保存失败";
}  // namespace panel_text

// Failure texts of the panel's messages.
inline constexpr const char* kBadAction = "invalid action: ";
inline constexpr const char* kBadPosition = "invalid position: expected integers x and y";
inline constexpr const char* kBadOnline = "invalid online flag: expected a boolean";
inline constexpr const char* kBadBarExtra =
    "invalid bar height: expected a whole number of pixels from 0";
inline constexpr const char* kUnknownPanelMessage = "unknown panel message: ";

// Timings of the panel, in milliseconds.
inline constexpr Millis kSentenceResultDelay = kSentenceResultDelayMs;
inline constexpr Millis kStageResultDelay = kStageResultDelayMs;
inline constexpr Millis kLevelResultDelay = kLevelResultDelayMs;
inline constexpr Millis kLoadingToastDelay = 150;
inline constexpr Millis kToastDuration = 2200;
inline constexpr Millis kMoveSaveDelay = 250;

// Height rules of the panel, in logical pixels.
inline constexpr int kListGap = 18;
inline constexpr int kSetupHintHeight = 104;
inline constexpr int kMaxListRows = 8;
// The most the bar grows for a sentence on several lines: three list rows
// of its preset (96, 108, 120 px), as the page's style sheet bounds it too.
inline constexpr int kBarGrowthRows = 3;

inline constexpr const char* kPanelFrameEvent = "panel-frame";
inline constexpr const char* kPanelWindow = "main";

class PanelController {
  public:
    struct Dependencies {
        Loop& loop;
        const Clock& clock;
        PageChannel& channel;  // host commands, frames out, host events in
        LocalStore& store;
        ServiceClient& service;
        AudioPlayer& player;
    };
    // Sees every host command the controller issues, before it is routed.
    using HostCallTrace = std::function<void(const std::string& name, const nlohmann::json& args)>;

    explicit PanelController(Dependencies deps, bool online = true);
    ~PanelController();
    PanelController(const PanelController&) = delete;
    PanelController& operator=(const PanelController&) = delete;

    // The page messages this controller answers.
    static const std::vector<std::string>& messageNames();
    // Handles one page message; gives the failure text when its arguments
    // are unusable (nothing happened then).
    std::optional<std::string> handleMessage(std::string_view name, const nlohmann::json& args);

    void setHostCallTrace(HostCallTrace trace);

    // Removes the listeners, stops audio, the move timer and the
    // synchronisation. The destructor does the same without host calls.
    void unmount();

    // The frame the page would draw now.
    nlohmann::json frame() const;

  private:
    std::unique_ptr<PanelControllerImpl> impl_;
};

}  // namespace praxilune

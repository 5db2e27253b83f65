// SettingsController: the data flows behind the settings page.
//
// The page keeps its own view state (tab, open book, key field, shortcut
// fields, appearance preferences) and calls the host commands of the
// shortcuts, the panel size, the panel and the key page itself. Everything
// that reads or writes the store, the service or the stored key runs here:
// reloading the shelf (catalogue, custom books, sync state, per-lesson cache
// figures), refreshing the catalogue, caching a lesson for offline use with
// progress, clearing a lesson's cache, importing CSV books chosen in the
// system file chooser, deleting a custom book after the system's
// confirmation, saving (after validating it with the service) and clearing
// the key, and synchronising.
//
// Page messages (`messageNames`; arguments are JSON objects; each answers at
// once, the work it starts goes on afterwards):
//   settings_mount                       the page is ready: reads the key's
//                                        state and reloads (once; later calls
//                                        only send the state again)
//   settings_shown                       the window came to the front again:
//                                        reads the key's state and reloads,
//                                        and drops a message whose cause is
//                                        gone (a stored key now usable or
//                                        removed; a failed refresh after
//                                        which a catalogue was fetched)
//   settings_refresh                     "刷新目录" (ignored while one runs)
//   settings_cache_lesson {level, sublevel}   "缓存到本地"
//   settings_clear_lesson {level, sublevel}   "清除"
//   settings_import                      "选择 CSV": file chooser, then import
//                                        (ignored while one runs)
//   settings_save_template               "下载模板": save dialog, then the
//                                        course template written there
//   settings_delete_book {bookId}        "删除本地课程": confirmation, then delete
//   settings_save_key {value}            "保存": validate, store, synchronise
//   settings_clear_key                   "清除" of the key
//   settings_sync                        "立即同步"
//
// After every change the controller sends the page the event
// "settings-state" (to the window "settings"); its members are listed in
// docs/headless.md. After an import, a deletion or a refresh it sends
// "courses-refreshed" {courses} to every window; after a key is saved,
// "api-key-saved" {} (kApiKeySavedEvent).
//
// Threading: loop thread only. Store and service work runs on
// Loop::background; the loop never waits. This header names no engine or
// host type (see page_channel.hpp).
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/ui/page_channel.hpp"

namespace praxilune {

class LocalStore;
class SettingsControllerImpl;

// The learner's messages of the settings window; "{…}" are placeholders.
namespace settings_text {
inline constexpr const char* kKeyIncomplete = "已保存的 API key 不完整，请重新创建并粘贴完整 key";
inline constexpr const char* kKeyUnreadable = "无法读取本地 API key 配置文件，请检查文件权限";
inline constexpr const char* kRefreshing = "正在刷新课程数据…";
inline constexpr const char* kRefreshFailed = "刷新失败，已保留原有缓存，请检查 API key 和网络";
inline constexpr const char* kRefreshed = "课程目录已刷新，共 {n} 课";
inline constexpr const char* kCaching = "正在缓存 {title}…";
inline constexpr const char* kLessonDownloadFailed = "课文下载失败";
inline constexpr const char* kCachingAudio = "正在缓存 {title} 音频 {done}/{total}";
inline constexpr const char* kCached = "{title} 已可离线学习";
// Some recordings could not be fetched (refused, too large, not audio): the
// lesson is not said to work offline.
inline constexpr const char* kAudioMissing = "{title} 有 {n} 条录音未能缓存，请检查网络后重试";
inline constexpr const char* kCleared = "{title} 本地缓存已清除";
inline constexpr const char* kDeleteQuestion = "删除「{title}」及其本地成绩？此操作无法撤销。";
// The same when the book's sentences are review cards (of any profile): they
// and their review log go with it. "Some" when they could not be counted.
inline constexpr const char* kDeleteQuestionWithCards =
    "删除「{title}」及其本地成绩和 {n} 张复习卡？此操作无法撤销。";
inline constexpr const char* kDeleteQuestionWithSomeCards =
    "删除「{title}」及其本地成绩和复习卡？此操作无法撤销。";
inline constexpr const char* kDeleted = "已删除本地课程「{title}」及其成绩";
inline constexpr const char* kKeyInvalid = "API key 无效或不完整，请粘贴创建后显示的完整 key";
inline constexpr const char* kKeyUnverifiable = "无法连接服务验证 API key，请检查服务地址和网络";
inline constexpr const char* kKeySaved = "API key 已保存到本地配置文件";
inline constexpr const char* kKeySaveFailed = "保存失败，请检查本地配置目录权限";
inline constexpr const char* kKeyCleared = "API key 已清除";
inline constexpr const char* kKeyClearFailed = "清除失败";
inline constexpr const char* kSyncing = "正在同步…";
inline constexpr const char* kSynced = "同步完成";
inline constexpr const char* kSyncFailed = "同步失败，请检查网络和 API key";
// Failures the flows above leave open, worded like their neighbours.
inline constexpr const char* kClearFailed = "{title} 本地缓存清除失败";
inline constexpr const char* kDeleteFailed = "删除本地课程失败：{message}";
// The built-in library's books: shown on the shelf, hidden or shown again in
// the course list, never deleted.
inline constexpr const char* kLibrarySubtitle = "内置课程 · {n} 句 · 纯本地";
// The service's books, titled as the service titles them; a library book the
// service serves itself is shown once, as the service's.
inline constexpr const char* kServiceSubtitle = "学习服务 · 成绩同步";
inline constexpr const char* kServedLibrarySubtitle = "内置课程 · 由学习服务同步成绩";
inline constexpr const char* kLibraryHidden = "已在课程列表中隐藏「{title}」，成绩保留";
inline constexpr const char* kLibraryShown = "已在课程列表中显示「{title}」";
inline constexpr const char* kLibraryHideFailed = "内置课程设置保存失败：{message}";
// The dialogs.
inline constexpr const char* kChooserTitle = "选择 CSV 课程文件";
inline constexpr const char* kChooserFilter = "CSV 课程文件";
inline constexpr const char* kTemplateTitle = "保存课程模板";
inline constexpr const char* kTemplateFileName = "praxilune-课程模板.csv";
inline constexpr const char* kTemplateSaved = "课程模板已保存为「{name}」，填好后用“选择 CSV”导入";
inline constexpr const char* kTemplateFailed = "模板保存失败：{message}";
inline constexpr const char* kDeleteAccept = "删除";
inline constexpr const char* kDeleteCancel = "取消";
}  // namespace settings_text

// Failure texts of the settings messages (unusable arguments).
inline constexpr const char* kBadLesson =
    "invalid lesson: expected the level and sublevel of a service lesson";
inline constexpr const char* kBadBook = "invalid book: expected the id of an imported book";
inline constexpr const char* kBadLibraryBook =
    "invalid library book: expected the bookId of a built-in book and hidden as a boolean";
inline constexpr const char* kBadKeyValue = "invalid key: expected a text value";
inline constexpr const char* kUnknownSettingsMessage = "unknown settings message: ";

inline constexpr const char* kSettingsStateEvent = "settings-state";
inline constexpr const char* kSettingsPageWindow = "settings";
inline constexpr const char* kCoursesRefreshedEvent = "courses-refreshed";
// Sent to every window once a key the service accepted is saved: the panel
// loads its catalogue again at once (PanelController).
inline constexpr const char* kApiKeySavedEvent = "api-key-saved";

class SettingsController {
  public:
    struct Dependencies {
        Loop& loop;
        const Clock& clock;
        PageChannel& channel;  // host commands, state out, dialogs
        LocalStore& store;     // shared with the panel; the service client is the page's own
    };
    // Sees every host command the controller issues, before it is routed;
    // the key of "save_api_key" is shown as "***".
    using HostCallTrace = std::function<void(const std::string& name, const nlohmann::json& args)>;

    explicit SettingsController(Dependencies deps);
    ~SettingsController();
    SettingsController(const SettingsController&) = delete;
    SettingsController& operator=(const SettingsController&) = delete;

    static const std::vector<std::string>& messageNames();
    // Handles one page message; gives the failure text when its arguments
    // are unusable (nothing happened then).
    std::optional<std::string> handleMessage(std::string_view name, const nlohmann::json& args);

    void setHostCallTrace(HostCallTrace trace);

    // The state the page would draw now.
    nlohmann::json state() const;

  private:
    std::unique_ptr<SettingsControllerImpl> impl_;
};

}  // namespace praxilune

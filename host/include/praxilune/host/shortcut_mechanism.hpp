// Which mechanism carries the two global shortcuts, as the settings window
// shows it.
//
// On an X11 session the app grabs the keys itself. On a Wayland session key
// grabs only see keys typed into X11 windows, so the shortcuts go through the
// desktop portal's GlobalShortcuts service when there is one; while it is
// asked the state is "portalPending", and where it is missing or refuses, the
// key grabs stay and the learner is told how to bind the two commands in the
// desktop's own keyboard settings.
//
// Loop thread only. Every change is sent to the settings window as the event
// "shortcut-mechanism" with the same JSON as `get_shortcut_mechanism`:
//   {"mechanism": "keyGrabs" | "portalPending" | "portal" | "keyGrabsFallback",
//    "summary": text, "hint": text (empty when there is nothing to do)}
#pragma once

#include <string>
#include <string_view>

#include "praxilune/host/shell.hpp"

namespace praxilune {

inline constexpr std::string_view kShortcutMechanismEvent = "shortcut-mechanism";

inline constexpr const char* kMechanismKeyGrabs = "快捷键由 Praxilune 直接监听（X11 会话）";
inline constexpr const char* kMechanismPortalPending = "正在向桌面申请全局快捷键…";
inline constexpr const char* kMechanismPortal =
    "快捷键已通过桌面的全局快捷键服务注册（Wayland 会话），也可在桌面设置中修改";
inline constexpr const char* kMechanismPortalMissing =
    "桌面没有提供全局快捷键服务，快捷键只在 X11 程序的窗口中有效";
inline constexpr const char* kMechanismPortalRefusedPrefix = "桌面未同意注册全局快捷键：";
inline constexpr const char* kMechanismFallbackSuffix = "，快捷键只在 X11 程序的窗口中有效";
inline constexpr const char* kMechanismFallbackHint =
    "请在桌面的键盘设置中添加两个自定义快捷键：命令 praxilune --toggle 用于呼出 / 隐藏学习条，"
    "命令 praxilune --hide 用于立即隐藏";

struct ShortcutMechanismStatus {
    enum class Kind { KeyGrabs, PortalPending, Portal, PortalMissing, PortalRefused };
    Kind kind = Kind::KeyGrabs;
    // PortalRefused: the portal's reason, shown after the prefix.
    std::string reason;

    bool operator==(const ShortcutMechanismStatus&) const = default;
};

// The JSON the settings window draws.
Json shortcutMechanismJson(const ShortcutMechanismStatus& status);

class ShortcutMechanism {
  public:
    explicit ShortcutMechanism(Shell& shell) : shell_(shell) {}

    const ShortcutMechanismStatus& status() const { return status_; }
    // Takes the new status and, when it differs, tells the settings window.
    void set(ShortcutMechanismStatus status);

  private:
    Shell& shell_;
    ShortcutMechanismStatus status_;
};

}  // namespace praxilune

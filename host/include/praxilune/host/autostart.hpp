// Start at login through the desktop's autostart folder: the entry
// $XDG_CONFIG_HOME/autostart/org.praxilune.desktop.desktop (else
// ~/.config/autostart/...) makes a freedesktop.org session start the app
// with --hidden when the user logs in, so the bar waits for its shortcut
// instead of appearing over the desktop.
//
// The file itself is the setting: it is enabled exactly while the entry is
// there as a regular file that a session starts (it does not say
// Hidden=true, and the desktop's loader takes it: its Exec's first argument
// and any TryExec name executable programs), so removing, adding or
// breaking it by hand, or with the desktop's own tool, is what the settings
// window shows next time it asks.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "praxilune/host/message_router.hpp"
#include "praxilune/host/result.hpp"
#include "praxilune/host/user_directories.hpp"

namespace praxilune {

inline constexpr std::string_view kAutostartFolder = "autostart";
inline constexpr std::string_view kAutostartFileName = "org.praxilune.desktop.desktop";

// Failure texts, each followed by the system's reason.
inline constexpr std::string_view kAutostartReadFailed = "无法读取登录时启动设置：";
inline constexpr std::string_view kAutostartEnableFailed = "无法开启登录时启动：";
inline constexpr std::string_view kAutostartDisableFailed = "无法关闭登录时启动：";
// Why no entry is written for a program path that is not UTF-8.
inline constexpr std::string_view kAutostartPathNotUtf8 =
    "程序所在路径含有无法写入启动项的字符，请把 Praxilune 放到其他文件夹后再试";

class Autostart {
  public:
    // `executable` is the program the entry starts (the running app's own
    // absolute path, so a build started from anywhere starts itself again).
    Autostart(EnvironmentLookup environment, std::filesystem::path executable);

    // Where the entry lives.
    Result<std::filesystem::path> entryPath() const;
    // Whether the session will start the app at login.
    Result<bool> enabled() const;
    // Writes the entry (replacing whatever was there, Hidden=true included).
    Status enable();
    // Removes the entry; nothing to do when there is none.
    Status disable();
    // The entry's text.
    std::string entryText() const;

  private:
    EnvironmentLookup environment_;  // the PATH the session's loader searches
    UserDirectories directories_;
    std::filesystem::path executable_;
};

// The Exec value of a desktop entry that runs `program` with `arguments`:
// each piece quoted when it holds a character the Exec grammar reserves,
// then escaped as a desktop entry string.
std::string desktopExecLine(const std::filesystem::path& program,
                            std::initializer_list<std::string_view> arguments);

// The Exec value of the autostart entry: `program --hidden`, quoted as
// desktopExecLine does; a path holding "%" (which the desktop's loader
// would look for as written, "%%" and all) is started through /bin/sh.
std::string autostartExecLine(const std::filesystem::path& program);

// The absolute path of the running program (/proc/self/exe), or "praxilune"
// to be found on the PATH when the system does not say.
std::filesystem::path runningExecutable();

// Registers "get_autostart" (answers true or false) and "set_autostart"
// {enabled: boolean} (answers the state read back after the change).
void addAutostartCommands(MessageRouter& router, Autostart& autostart);

}  // namespace praxilune

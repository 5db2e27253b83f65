// One Praxilune per user session, and the commands other programs send it.
//
// The app owns its application id on the session bus through GApplication
// (uniqueness, and the freedesktop.org actions interface: org.gtk.Actions
// and org.freedesktop.Application at the id's object path). The first start
// becomes the primary instance and exports the actions; a later start finds
// the name taken and forwards its command to the primary instead.
//
// Only the user's own session bus is used, and only when it belongs to the
// user: the bus daemon at the other end of the socket must run as our user,
// so every peer that can reach the exported actions is the same user (a
// session bus admits only its owner's connections). Any other bus, or one we
// cannot check, leaves the app without remote commands.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "praxilune/host/result.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace praxilune {

inline constexpr const char* kApplicationId = "org.praxilune.desktop";
// Written once to standard error when the app runs without a usable bus.
inline constexpr const char* kRemoteCommandsUnavailablePrefix =
    "Praxilune remote commands unavailable: ";
// An action that needs a running instance when none runs.
inline constexpr const char* kNotRunning = "Praxilune is not running";

// The actions the primary instance exports (also the command line's names).
inline constexpr std::string_view kInstanceActions[] = {"toggle", "show", "hide", "settings",
                                                        "quit"};

class AppInstance {
  public:
    enum class Role {
        Primary,      // this process owns the id and takes commands
        Remote,       // another process owns it: forward and exit
        Unavailable,  // no usable session bus: run alone, no remote commands
    };

    // Claims the application id on the session bus (on the thread of the
    // default main context, before its loop runs). `unavailableReason` tells
    // why the role is Unavailable.
    static std::unique_ptr<AppInstance> claim(std::string_view applicationId);
    ~AppInstance();
    AppInstance(const AppInstance&) = delete;
    AppInstance& operator=(const AppInstance&) = delete;

    Role role() const { return role_; }
    // The checked session bus (the desktop portal is asked there too); null
    // when the role is Unavailable.
    GDBusConnection* bus() const;
    const std::string& unavailableReason() const { return reason_; }

    // Primary: runs on the loop thread for every exported action activated
    // from outside ("toggle", "show", ...), and with "activate" for a plain
    // activation (a second start, a desktop launching us over D-Bus).
    void setCommandHandler(std::function<void(std::string_view command)> handler);

    // Remote: asks the primary to run `command` ("activate" for a plain
    // start) and waits for its answer.
    Status forward(std::string_view command);

    struct Impl;

  private:
    AppInstance();
    Role role_ = Role::Unavailable;
    std::string reason_;
    std::unique_ptr<Impl> impl_;
};

// Sends `command` to the running instance without starting one (the bus may
// otherwise start the app through D-Bus activation). Fails with
// "Praxilune is not running" when none runs.
Status forwardToRunningInstance(std::string_view applicationId, std::string_view command);

}  // namespace praxilune

// The global shortcuts on a Wayland session: the host's pair bound through
// the desktop portal, its activations acting as the key grab's presses, and
// the key grabs kept as the fall-back where the portal is missing or refuses.
//
// While the portal holds the shortcuts the key grabs are suspended (a key
// would otherwise act twice where the compositor also hands it to an X11
// window); a changed pair is bound again in a new portal session. The
// host's ShortcutMechanism tells the settings window which way is in force.
//
// Loop thread only.
#pragma once

#include <functional>
#include <memory>

#include "praxilune/host/gtk/portal_shortcuts.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/user_directories.hpp"

namespace praxilune {

// Descriptions the desktop shows next to the shortcuts (the settings
// window's own names for them).
inline constexpr const char* kPortalToggleDescription = "呼出 / 隐藏学习条";
inline constexpr const char* kPortalHideDescription = "老板键 · 立即隐藏";

// A Wayland session: XDG_SESSION_TYPE is "wayland", or a Wayland display is
// named (the app itself still draws through Xwayland).
bool isWaylandSession(const EnvironmentLookup& environment);

class WaylandShortcuts {
  public:
    // `suspendKeyGrabs(true)` releases the key grabs (keeping the pair for
    // later), `(false)` takes them again. `bus` may be null (no session
    // bus): the portal is then missing.
    WaylandShortcuts(Host& host, GDBusConnection* bus, std::function<void(bool)> suspendKeyGrabs);
    ~WaylandShortcuts();
    WaylandShortcuts(const WaylandShortcuts&) = delete;
    WaylandShortcuts& operator=(const WaylandShortcuts&) = delete;

    // Binds the pair in force (after the host's start-up); the mechanism is
    // "portalPending" until the portal answers.
    void start();

  private:
    void bind(const ShortcutSettings& pair);

    Host& host_;
    std::function<void(bool)> suspendKeyGrabs_;
    std::unique_ptr<PortalShortcuts> portal_;
};

}  // namespace praxilune

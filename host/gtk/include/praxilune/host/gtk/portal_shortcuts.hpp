// A client of the XDG desktop portal's GlobalShortcuts interface: the way a
// program gets system-wide shortcuts on a Wayland session, where X key grabs
// only see keys typed into X11 windows.
//
// The portal works in sessions: CreateSession, then one BindShortcuts per
// session, each call answered later by a Response signal on the call's
// Request object (the Request/Response pattern: the object path is known
// before the call from our bus name and a token we choose, so we listen
// there first). Binding again closes the session and opens a new one. The
// desktop may show a dialog, so an answer can take as long as the learner
// does; nothing waits for it.
//
// Loop thread only (the default main context).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "praxilune/host/hot_key.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace praxilune {

inline constexpr const char* kPortalBusName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalObjectPath = "/org/freedesktop/portal/desktop";
inline constexpr const char* kGlobalShortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";

struct PortalShortcut {
    std::string id;           // "toggle", "hide"
    std::string description;  // shown by the desktop
    std::string trigger;      // preferred trigger, as portalTrigger gives it
};

// The preferred trigger of a hot key in the freedesktop.org shortcuts
// notation: modifiers CTRL, ALT, SHIFT, LOGO, then the key's XKB key symbol
// name, joined by "+" ("Shift+Alt+B" gives "ALT+SHIFT+b"); empty when the
// key has no key symbol.
std::string portalTrigger(const HotKey& key);

class PortalShortcuts {
  public:
    enum class Outcome {
        Bound,    // the desktop holds the shortcuts; activations will come
        Missing,  // no portal, or one without GlobalShortcuts
        Refused,  // the portal (or the learner in its dialog) said no
    };
    using Done = std::function<void(Outcome outcome, const std::string& reason)>;
    // The shortcut's id and whether it was pressed (Activated) or released
    // (Deactivated).
    using Activation = std::function<void(const std::string& id, bool pressed)>;

    explicit PortalShortcuts(GDBusConnection* bus);
    // Closes the session; no handler runs afterwards.
    ~PortalShortcuts();
    PortalShortcuts(const PortalShortcuts&) = delete;
    PortalShortcuts& operator=(const PortalShortcuts&) = delete;

    // Closes any session and binds `shortcuts` in a new one; `done` runs once
    // with the outcome, unless a later `bind` (or the destructor) comes first.
    void bind(std::vector<PortalShortcut> shortcuts, Done done);
    void setActivationHandler(Activation handler);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace praxilune

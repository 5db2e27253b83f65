/*
 * Binds the host's toggle and hide shortcut pair through the desktop portal on Wayland and reports
 * each stage in the host's shortcut mechanism status. Portal activations are forwarded as presses
 * to the host's shortcuts. The suspendKeyGrabs callback is told whether the portal now owns the
 * keys. start must run first: it registers the changed handler and does the first bind. The
 * destructor removes that handler because it captures this.
 */
#include "praxilune/host/gtk/wayland_shortcuts.hpp"

#include <gio/gio.h>

namespace praxilune {

// XDG_SESSION_TYPE equal to "wayland" decides alone; otherwise any non-empty WAYLAND_DISPLAY
// counts, and an unset variable reads as empty.
bool isWaylandSession(const EnvironmentLookup& environment) {
    if (environment("XDG_SESSION_TYPE").value_or("") == "wayland") {
        return true;
    }
    return !environment("WAYLAND_DISPLAY").value_or("").empty();
}

WaylandShortcuts::WaylandShortcuts(Host& host, GDBusConnection* bus,
                                   std::function<void(bool)> suspendKeyGrabs)
    : host_(host), suspendKeyGrabs_(std::move(suspendKeyGrabs)) {
    if (bus != nullptr) {
        portal_ = std::make_unique<PortalShortcuts>(bus);
        // An activation is the key grab's press: the same hide with its
        // suppression, the same suppressed toggle. Releases do nothing, as
        // with the keys.
        portal_->setActivationHandler([this](const std::string& id, bool pressed) {
            if (!pressed) {
                return;
            }
            try {
                if (id == "hide") {
                    host_.shortcuts().pressHide();
                } else if (id == "toggle") {
                    host_.shortcuts().pressToggle();
                }
            } catch (...) {
                // Nothing may leave a GLib callback.
            }
        });
    }
}

WaylandShortcuts::~WaylandShortcuts() {
    // The handler installed by start captures this, so it is cleared before the object is gone.
    host_.shortcuts().setChangedHandler(nullptr);
}

void WaylandShortcuts::start() {
    // Every later change rebinds through the same path. A failed read of the active pair binds a
    // default-constructed pair instead of leaving the old binding.
    host_.shortcuts().setChangedHandler([this](const ShortcutSettings& pair) { bind(pair); });
    Result<ShortcutSettings> pair = host_.shortcuts().active();
    bind(pair ? *pair : ShortcutSettings{});
}

void WaylandShortcuts::bind(const ShortcutSettings& pair) {
    using Kind = ShortcutMechanismStatus::Kind;
    // With no bus there is no portal, so the status goes straight to PortalMissing and
    // suspendKeyGrabs is not called.
    if (!portal_) {
        host_.shortcutMechanism().set({Kind::PortalMissing, ""});
        return;
    }
    std::vector<PortalShortcut> shortcuts;
    for (const auto& [id, text, description] :
         {std::tuple{"toggle", pair.toggle, kPortalToggleDescription},
          std::tuple{"hide", pair.hide, kPortalHideDescription}}) {
        // An accelerator that fails to parse still sends its shortcut, with an empty trigger.
        std::optional<HotKey> key = parseAccelerator(text);
        shortcuts.push_back({id, description, key ? portalTrigger(*key) : std::string()});
    }
    // The status stays pending until the portal answers through the callback below.
    host_.shortcutMechanism().set({Kind::PortalPending, ""});
    portal_->bind(std::move(shortcuts),
                  [this](PortalShortcuts::Outcome outcome, const std::string& reason) {
                      switch (outcome) {
                          case PortalShortcuts::Outcome::Bound:
                              // Bound means the portal delivers the keys, so key grabs are
                              // suspended. Missing and Refused resume them, and Refused carries
                              // the portal's reason into the status.
                              suspendKeyGrabs_(true);
                              host_.shortcutMechanism().set({Kind::Portal, ""});
                              break;
                          case PortalShortcuts::Outcome::Missing:
                              suspendKeyGrabs_(false);
                              host_.shortcutMechanism().set({Kind::PortalMissing, ""});
                              break;
                          case PortalShortcuts::Outcome::Refused:
                              suspendKeyGrabs_(false);
                              host_.shortcutMechanism().set({Kind::PortalRefused, reason});
                              break;
                      }
                  });
}

}  // namespace praxilune

/*
 * Turns the shortcut mechanism status into the JSON that the settings window displays. That JSON
 * is emitted as an event only when the stored status actually changes.
 */
#include "praxilune/host/shortcut_mechanism.hpp"

#include "praxilune/host/app_config.hpp"

namespace praxilune {

Json shortcutMechanismJson(const ShortcutMechanismStatus& status) {
    using Kind = ShortcutMechanismStatus::Kind;
    std::string mechanism;
    std::string summary;
    std::string hint;
    // Both fallback kinds report the mechanism as "keyGrabsFallback" with the fallback hint. The
    // other kinds send an empty hint string.
    switch (status.kind) {
        case Kind::KeyGrabs:
            mechanism = "keyGrabs";
            summary = kMechanismKeyGrabs;
            break;
        case Kind::PortalPending:
            mechanism = "portalPending";
            summary = kMechanismPortalPending;
            break;
        case Kind::Portal:
            mechanism = "portal";
            summary = kMechanismPortal;
            break;
        case Kind::PortalMissing:
            mechanism = "keyGrabsFallback";
            summary = kMechanismPortalMissing;
            hint = kMechanismFallbackHint;
            break;
        case Kind::PortalRefused:
            mechanism = "keyGrabsFallback";
            // The refusal reason sits between a fixed prefix and a fixed suffix.
            summary = std::string(kMechanismPortalRefusedPrefix) + status.reason +
                      kMechanismFallbackSuffix;
            hint = kMechanismFallbackHint;
            break;
    }
    return Json{{"mechanism", mechanism}, {"summary", summary}, {"hint", hint}};
}

void ShortcutMechanism::set(ShortcutMechanismStatus status) {
    // An equal status sends no event, so repeated reports of one state stay silent. status_ is
    // assigned before emitting because the argument has been moved from.
    if (status == status_) {
        return;
    }
    status_ = std::move(status);
    (void)shell_.emitEvent(kShortcutMechanismEvent, std::string(kSettingsWindow),
                           shortcutMechanismJson(status_));
}

}  // namespace praxilune

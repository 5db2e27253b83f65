/*
 * Wraps the shell in inner_ so that the events it emits and the windows it shows are also reported
 * to local listeners kept by id. emitEvent forwards to the shell and then tells listeners whatever
 * the status; showWindow tells them a window-shown event only when the shell succeeded.
 */
#include "praxilune/ui/shell_event_tap.hpp"

#include <vector>

namespace praxilune {

ShellEventTap::ListenerId ShellEventTap::addListener(Listener listener) {
    // Pre-increment gives each listener a fresh id, so a stale id passed to removeListener never
    // erases a newer listener.
    const ListenerId id = ++nextId_;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void ShellEventTap::removeListener(ListenerId id) {
    listeners_.erase(id);
}

Status ShellEventTap::emitEvent(std::string_view name, const std::optional<std::string>& target,
                                const Json& payload) {
    Status status = inner_.emitEvent(name, target, payload);
    tell(name, target, payload);
    return status;
}

Status ShellEventTap::showWindow(std::string_view label) {
    Status status = inner_.showWindow(label);
    if (status) {
        tell(kWindowShownEvent, std::string(label), Json(nullptr));
    }
    return status;
}

void ShellEventTap::tell(std::string_view name, const std::optional<std::string>& target,
                         const Json& payload) {
    // A listener may add or remove listeners while it runs: call a snapshot,
    // skipping any removed meanwhile.
    std::vector<ListenerId> ids;
    ids.reserve(listeners_.size());
    for (const auto& [id, listener] : listeners_) {
        ids.push_back(id);
    }
    for (ListenerId id : ids) {
        auto it = listeners_.find(id);
        if (it != listeners_.end()) {
            // The listener is copied before the call, so it stays valid even if it removes itself
            // from listeners_ while running.
            Listener listener = it->second;
            listener(name, target, payload);
        }
    }
}

}  // namespace praxilune

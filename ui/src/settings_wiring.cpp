#include "praxilune/ui/settings_wiring.hpp"

namespace praxilune {

void registerSettingsMessages(MessageRouter& router, SettingsController& settings) {
    for (const std::string& name : SettingsController::messageNames()) {
        router.addSync(name, [&settings, name](const Json& args) {
            std::optional<std::string> failure = settings.handleMessage(name, args);
            return failure ? Reply::failure(*failure) : Reply::nothing();
        });
    }
}

SettingsWiring::SettingsWiring(MessageRouter& router, ShellEventTap& shell, Loop& loop,
                               const Clock& clock, LocalStore& store)
    : channel_(router, shell),
      settings_(std::make_unique<SettingsController>(
          SettingsController::Dependencies{loop, clock, channel_, store})) {
    registerSettingsMessages(router, *settings_);
}

SettingsWiring::~SettingsWiring() = default;

}  // namespace praxilune

/*
 * Connects the settings page's message names to handlers on the router: settings messages answer
 * at once with a failure text or nothing, while stats messages answer later through a responder.
 * SettingsWiring builds the page channel first and hands it to the settings controller, the stats
 * view and the retention and bar preferences, registering each one on the router as soon as it
 * exists.
 */
#include "praxilune/ui/settings_wiring.hpp"

namespace praxilune {

void registerSettingsMessages(MessageRouter& router, SettingsController& settings) {
    for (const std::string& name : SettingsController::messageNames()) {
        // The name is captured by value so each handler knows which message it serves; settings is
        // captured by reference, so it must outlive the router's entries.
        router.addSync(name, [&settings, name](const Json& args) {
            std::optional<std::string> failure = settings.handleMessage(name, args);
            return failure ? Reply::failure(*failure) : Reply::nothing();
        });
    }
}

void registerStatsMessages(MessageRouter& router, StatsView& stats) {
    for (const std::string& name : StatsView::messageNames()) {
        // The responder is copied into the stats callback so the answer can be sent after this
        // handler has returned, once the stats work finishes.
        router.add(name, [&stats, name](const Json& args, Responder reply) {
            stats.handleMessage(name, args, [reply](std::optional<Json> ok, std::string error) {
                reply(ok ? Reply::value(std::move(*ok)) : Reply::failure(std::move(error)));
            });
        });
    }
}

// channel_ goes into the dependencies of every component built here, so it has to be constructed
// before any of them.
SettingsWiring::SettingsWiring(MessageRouter& router, ShellEventTap& shell, Loop& loop,
                               const Clock& clock, LocalStore& store)
    : channel_(router, shell),
      settings_(std::make_unique<SettingsController>(
          SettingsController::Dependencies{loop, clock, channel_, store})) {
    registerSettingsMessages(router, *settings_);
    stats_ = std::make_unique<StatsView>(
        StatsView::Dependencies{loop, clock, channel_, store, calendar_});
    registerStatsMessages(router, *stats_);
    // A review run under way in the bar grades with the new value from now on.
    retention_ = std::make_unique<RetentionPreference>(
        loop, clock, store.database(),
        [this](double value) { channel_.emitToAll(kDesiredRetentionChangedEvent, Json(value)); });
    registerRetentionMessages(router, *retention_);
    barPreference_ = std::make_unique<BarPreference>(loop, clock, store.database(), channel_);
    registerBarPreferenceMessages(router, *barPreference_);
}

SettingsWiring::~SettingsWiring() = default;

}  // namespace praxilune

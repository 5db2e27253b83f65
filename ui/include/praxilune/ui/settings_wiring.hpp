// The settings window's part of the app: its controller over the panel's
// store (one database, one upload queue), its page messages on the router.
// Built after PanelWiring, on the loop thread, by the headless mode and the
// desktop start-up alike.
#pragma once

#include <memory>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/ui/bar_preference.hpp"
#include "praxilune/ui/panel_wiring.hpp"
#include "praxilune/ui/retention_preference.hpp"
#include "praxilune/ui/settings_controller.hpp"
#include "praxilune/ui/shell_event_tap.hpp"
#include "praxilune/ui/stats_view.hpp"

namespace praxilune {

// Adds the settings messages to the router, answering each at once.
void registerSettingsMessages(MessageRouter& router, SettingsController& settings);
// Adds the 统计 tab's messages to the router, each answered when its work is done.
void registerStatsMessages(MessageRouter& router, StatsView& stats);

class SettingsWiring {
  public:
    // `router` must already hold the host commands. Everything passed in
    // must outlive the wiring.
    SettingsWiring(MessageRouter& router, ShellEventTap& shell, Loop& loop, const Clock& clock,
                   LocalStore& store);
    ~SettingsWiring();

    SettingsController& settings() { return *settings_; }
    StatsView& stats() { return *stats_; }
    RetentionPreference& retention() { return *retention_; }
    BarPreference& barPreference() { return *barPreference_; }

  private:
    RouterPageChannel channel_;
    std::unique_ptr<SettingsController> settings_;
    SystemCalendar calendar_;
    std::unique_ptr<StatsView> stats_;
    std::unique_ptr<RetentionPreference> retention_;
    std::unique_ptr<BarPreference> barPreference_;
};

}  // namespace praxilune

// What PRAXILUNE_BRIDGE_TRACE=1 writes for the answer of a page's message.
// Pure, so it can be tested without a display.
#pragma once

#include <string>
#include <string_view>

#include "praxilune/host/message_router.hpp"

namespace praxilune::bridge {

// "bridge: NAME ok JSON" (the result as the page receives it) or
// "bridge: NAME error TEXT", without a line break. A result the router marks
// secret (the API key) shows as "***" unless it is null, as the headless
// mode shows it: a trace is often pasted into a bug report.
std::string traceLine(const MessageRouter& router, std::string_view name, const Reply& reply);

}  // namespace praxilune::bridge

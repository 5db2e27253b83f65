/*
 * Formats one bridge reply as a trace line: errors show their text, and non-null results that the
 * router marks secret are shown as "***".
 */
#include "praxilune/host/gtk/bridge_trace.hpp"

namespace praxilune::bridge {

std::string traceLine(const MessageRouter& router, std::string_view name, const Reply& reply) {
    std::string line = "bridge: " + std::string(name);
    if (!reply.isOk()) {
        return line + " error " + reply.error;
    }
    if (router.hasSecretResult(name) && !reply.ok->is_null()) {
        return line + " ok ***";
    }
    return line + " ok " + reply.ok->dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace praxilune::bridge

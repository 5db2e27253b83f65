/*
 * Checks the bridge trace line for a reply: "bridge: <name> ok <JSON>" for a value and "error
 * <message>" for a failure. A value from a command registered with secretResult is shown as ***,
 * while a null from that same command still shows as null and its failures show their message.
 */
#include "praxilune/host/gtk/bridge_trace.hpp"

#include <gtest/gtest.h>

namespace praxilune::bridge {
namespace {

TEST(BridgeTrace, ShowsAnswersButNeverASecretResult) {
    MessageRouter router;
    router.addSync("read_api_key", [](const Json&) { return Reply::nothing(); },
                   {.secretResult = true});
    router.addSync("get_api_base", [](const Json&) { return Reply::nothing(); });
    const struct {
        const char* name;
        Reply reply;
        std::string line;
    } cases[] = {
        {"read_api_key", Reply::value("px_ak_secret"), "bridge: read_api_key ok ***"},
        {"read_api_key", Reply::nothing(), "bridge: read_api_key ok null"},
        {"read_api_key", Reply::failure("Is a directory"),
         "bridge: read_api_key error Is a directory"},
        {"get_api_base", Reply::value("http://127.0.0.1:8080"),
         "bridge: get_api_base ok \"http://127.0.0.1:8080\""},
        {"get_shortcuts", Reply::value(Json{{"toggle", "Shift+Alt+B"}}),
         "bridge: get_shortcuts ok {\"toggle\":\"Shift+Alt+B\"}"},
        {"settings_mount", Reply::value("朗读"), "bridge: settings_mount ok \"\\u6717\\u8bfb\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(traceLine(router, c.name, c.reply), c.line);
    }
}

}  // namespace
}  // namespace praxilune::bridge

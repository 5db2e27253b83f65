// One panel app for the controller tests: the real host on the in-memory
// shell, the real store in a folder, the development service it is given,
// a virtual clock and the recording audio player.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "controller_test_support.hpp"
#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/fake/fake_shell.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/host_commands.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/ui/panel_wiring.hpp"

namespace praxilune::testing {

namespace fs = std::filesystem;

// One app: host, command table, store and controller over one folder.
class PanelApp {
  public:
    // The environment map points HOME and the XDG folders into root, so the key file,
    // configuration and database stay in the test's folder. The lambda looks names up when asked,
    // so a test's later change to env is seen by later lookups.
    PanelApp(const fs::path& root, const std::string& apiBase) {
        env["HOME"] = root.string();
        env["XDG_CONFIG_HOME"] = (root / "config").string();
        env["XDG_CACHE_HOME"] = (root / "cache").string();
        env["PRAXILUNE_SPEECH_PROGRAM"] = "/bin/true";
        HostOptions options;
        options.arguments = {"--api-base", apiBase};
        options.environment = [this](const std::string& name) -> std::optional<std::string> {
            auto it = env.find(name);
            return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        options.diagnostics = &diagnostics;
        host = std::make_unique<Host>(tap, loop, clock, std::move(options));
        addHostCommands(router, *host);
        EXPECT_TRUE(host->start().ok());
        // Runs the loop work that start queued before the database path is asked for.
        manual.runPending();
        Result<fs::path> database = panelDatabaseFile(*host);
        EXPECT_TRUE(database.ok());
        wiring = std::make_unique<PanelWiring>(router, tap, loop, clock, player, *database);
        wiring->panel().setHostCallTrace([this](const std::string& name, const Json& args) {
            hostCalls.push_back({name, args});
        });
        // Drops the events from construction, so frames() starts from the test's own actions.
        shell.clearEvents();
    }

    // Routes the command, then runs the loop's pending work so a reply posted there arrives. Work
    // held by HeldLoop stays held. With no answer, the test records a failure and gets a "no
    // answer" failure reply.
    Reply invoke(const std::string& name, const Json& args = Json::object()) {
        std::optional<Reply> answer;
        router.route(name, args, Responder([&answer](Reply reply) { answer = std::move(reply); }));
        manual.runPending();
        EXPECT_TRUE(answer.has_value()) << name << " got no answer";
        return answer.value_or(Reply::failure("no answer"));
    }
    void dispatch(const Json& action) {
        Reply reply = invoke("panel_dispatch", {{"action", action}});
        EXPECT_TRUE(reply.isOk()) << reply.error;
    }
    void advance(Millis ms) { manual.advance(ms); }

    // Each panel frame event the shell recorded, oldest first; each must target the panel window.
    std::vector<Json> frames() const {
        std::vector<Json> out;
        for (const FakeShell::Event& event : shell.events()) {
            if (event.name == kPanelFrameEvent) {
                EXPECT_EQ(event.target, std::optional<std::string>(kPanelWindow));
                out.push_back(event.payload);
            }
        }
        return out;
    }
    // The newest frame, or a null Json before any frame.
    Json frame() const {
        std::vector<Json> all = frames();
        return all.empty() ? Json() : all.back();
    }
    std::string status() const { return frame()["state"].value("status", ""); }
    std::vector<std::string> callNames() const {
        std::vector<std::string> names;
        for (const auto& [name, args] : hostCalls) {
            names.push_back(name);
        }
        return names;
    }
    // The height argument of each set_panel_height call, in call order.
    std::vector<int> heights() const {
        std::vector<int> out;
        for (const auto& [name, args] : hostCalls) {
            if (name == "set_panel_height") {
                out.push_back(args.at("height").get<int>());
            }
        }
        return out;
    }
    // Every toast text the frames showed, in order, without repeats in a row.
    std::vector<std::string> toasts() const {
        // Empty toasts are skipped without breaking a run, so toast texts A, "", A, B give [A, B].
        std::vector<std::string> out;
        for (const Json& f : frames()) {
            const std::string text = f.value("toast", "");
            if (!text.empty() && (out.empty() || out.back() != text)) {
                out.push_back(text);
            }
        }
        return out;
    }
    void saveKey(const std::string& key) {
        ASSERT_TRUE(invoke("save_api_key", {{"value", key}}).isOk());
    }

    // Members are initialized in declaration order before the constructor body runs, so clock
    // comes before manual, manual before loop, and shell before tap.
    std::map<std::string, std::string> env;
    std::ostringstream diagnostics;
    VirtualClock clock;
    ManualLoop manual{clock};
    HeldLoop loop{manual};
    FakeShell shell;
    ShellEventTap tap{shell};
    std::unique_ptr<Host> host;
    MessageRouter router;
    RecordingAudioPlayer player;
    std::unique_ptr<PanelWiring> wiring;
    // Filled by the panel's host-call trace, one entry per host call.
    std::vector<std::pair<std::string, Json>> hostCalls;
};

}  // namespace praxilune::testing

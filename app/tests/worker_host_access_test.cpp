// The store's host access as the desktop app runs it: store work on a real
// worker thread of the GLib loop, each host command posted to the loop
// thread and waited for. No display is needed.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/host/fake/fake_shell.hpp"
#include "praxilune/host/gtk/glib_loop.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/host_commands.hpp"
#include "praxilune/host/message_router.hpp"
#include "praxilune/ui/router_host_access.hpp"

namespace praxilune {
namespace {

namespace fs = std::filesystem;

// The body runs on the thread that later iterates the GLib default context, so that thread is the
// loop thread and the work handed to background below is expected to run elsewhere.
TEST(RouterHostAccessOnAWorker, RunsHostCommandsOnTheLoopThreadAndCarriesTheirFailures) {
    // mkdtemp rewrites the XXXXXX in place in pattern's own buffer, so pattern then names the new
    // directory; a null result means none was made and the test stops.
    std::string pattern = (fs::temp_directory_path() / "praxilune-worker-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    // options.environment below answers lookups from this map, so HOME and the XDG directories
    // point inside the temporary root and the cache checked at the end lives under root/cache.
    std::map<std::string, std::string> env{{"HOME", root.string()},
                                           {"XDG_CONFIG_HOME", (root / "config").string()},
                                           {"XDG_CACHE_HOME", (root / "cache").string()}};
    SystemClock clock;
    GlibLoop loop;
    FakeShell shell;
    HostOptions options;
    options.arguments = {"--api-base", "http://127.0.0.1:9/base/"};
    // Any name missing from the map reads as unset (nullopt), not as an empty value.
    options.environment = [&env](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    Host host(shell, loop, clock, std::move(options));
    MessageRouter hostCommands;
    addHostCommands(hostCommands, host);
    // The access's commands reach the host's own through this table, which
    // notes whether each recording crossed as one binary value.
    MessageRouter router;
    std::vector<std::string> forms;
    // Classifies how a bytes value crossed the table, so the final check can tell one binary value
    // from an array holding one JSON value per byte.
    auto formOf = [](const Json& value) {
        return value.is_binary() ? "binary" : value.is_array() ? "array" : "other";
    };
    for (const char* name : {"get_api_base", "read_api_key", "write_audio_cache",
                             "read_audio_cache", "delete_audio_cache"}) {
        // Each handler keeps its own std::string copy of the name, because the loop variable ends
        // with the loop while the handlers stay in the router.
        router.add(name, [&, name = std::string(name)](const Json& args, Responder reply) {
            if (name == "write_audio_cache") {
                forms.push_back("write " + std::string(formOf(args.value("bytes", Json()))));
            }
            // reply is captured by value, so it is still there if the host answers after this
            // handler has returned.
            hostCommands.route(name, args, Responder([&, name, reply](Reply answer) {
                                   if (name == "read_audio_cache" && answer.isOk()) {
                                       forms.push_back("read " + std::string(formOf(*answer.ok)));
                                   }
                                   reply(std::move(answer));
                               }));
        });
    }
    RouterHostAccess access(router, loop);

    const std::thread::id loopThread = std::this_thread::get_id();
    std::thread::id workerThread;
    std::optional<std::string> base;
    std::optional<std::string> key;
    std::string path;
    Bytes readBack;
    std::string missingError;
    bool finished = false;
    // Each access call blocks the worker while its command is posted to the loop thread, which is
    // why the loop thread must keep iterating below until done runs.
    loop.background(
        [&] {
            workerThread = std::this_thread::get_id();
            base = access.apiBase();
            key = access.readApiKey();
            path = access.writeAudioCache("beginner-1-1-1", Bytes{1, 2, 3, 255});
            readBack = access.readAudioCache(path);
            access.deleteAudioCache(path);
            // Reading an entry that was just deleted has to fail, and that failure should reach
            // the worker as a HostCommandError.
            try {
                (void)access.readAudioCache(path);
            } catch (const HostCommandError& e) {
                missingError = e.what();
            }
        },
        [&] { finished = true; });
    // Blocks on the default context until the done callback sets finished; without these
    // iterations nothing posted to the loop would run.
    while (!finished) {
        g_main_context_iteration(nullptr, TRUE);
    }

    EXPECT_NE(workerThread, loopThread);
    EXPECT_EQ(base, "http://127.0.0.1:9/base");  // trailing slash dropped
    EXPECT_EQ(key, std::nullopt);
    EXPECT_FALSE(path.empty());
    EXPECT_EQ(readBack, (Bytes{1, 2, 3, 255}));
    // Never a JSON value per byte: a recording of megabytes would cost
    // gigabytes as an array.
    EXPECT_EQ(forms, (std::vector<std::string>{"write binary", "read binary"}));
    EXPECT_FALSE(missingError.empty());
    EXPECT_FALSE(fs::exists(root / "cache" / "org.praxilune.desktop" / path));
    // The workers are stopped before the temporary directory is removed.
    loop.stopWorkers();
    fs::remove_all(root);
}

}  // namespace
}  // namespace praxilune

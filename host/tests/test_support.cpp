/*
 * Test helpers that give each host a throwaway world. TempDir creates a unique directory under the
 * system temporary folder and deletes it with its contents when destroyed. HostHarness builds a
 * Host on the fake shell, the manual loop and the virtual clock, and registers the host commands
 * in a fresh router. The host reads its environment through a callback that looks in `env` at each
 * call, so a test may change `env` even after `create`. `invoke` and `start` create the host on
 * first use and run the loop's posted work before returning.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "praxilune/host/host_commands.hpp"

namespace praxilune::testing {

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "praxilune-host-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so on success `pattern`
    // holds the directory it made.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // Every filesystem call takes this error code, so the destructor never throws; a failure only
    // leaves files behind.
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A link is left alone: changing its mode would change its target's.
        if (it->is_symlink(ec)) {
            continue;
        }
        // Adding owner read, write and search lets remove_all enter and empty folders a test made
        // read-only.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file gives an empty string rather than an error.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

unsigned modeOf(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return 0;
    }
    // The mask keeps the permission bits together with the setuid, setgid and sticky bits, and
    // drops the file-type bits.
    return st.st_mode & 07777;
}

void writeScript(const std::filesystem::path& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
}

std::filesystem::path binDir() {
    const char* dir = std::getenv("PRAXILUNE_BIN_DIR");
    // When the variable is unset the result is an empty path, so binDir() / "name" is just the
    // relative "name".
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

HostHarness::HostHarness() {
    env["XDG_CONFIG_HOME"] = (temp.path() / "config").string();
    env["XDG_CACHE_HOME"] = (temp.path() / "cache").string();
    env["HOME"] = (temp.path() / "home").string();
}

HostHarness::~HostHarness() = default;

void HostHarness::create(std::vector<std::string> arguments) {
    HostOptions options;
    options.arguments = std::move(arguments);
    // The lambda captures `this`; `host` is declared after `env`, so it is destroyed first and
    // never calls the lambda with `env` gone.
    options.environment = [this](const std::string& name) -> std::optional<std::string> {
        auto it = env.find(name);
        if (it == env.end()) {
            return std::nullopt;
        }
        return it->second;
    };
    options.diagnostics = &diagnostics;
    options.startHidden = startHidden;
    host = std::make_unique<Host>(shell, loop, clock, std::move(options));
    // A fresh router keeps a second `create` from leaving commands bound to the previous host.
    router = MessageRouter();
    addHostCommands(router, *host);
}

Status HostHarness::start() {
    if (!host) {
        create();
    }
    Status started = host->start();
    loop.runPending();
    return started;
}

Reply HostHarness::invoke(const std::string& name, const Json& args) {
    if (!host) {
        create();
    }
    std::optional<Reply> answer;
    int answers = 0;
    router.route(name, args, Responder([&](Reply reply) {
                     answer = std::move(reply);
                     ++answers;
                 }));
    // Running posted work here lets a command that answers from the loop be seen before the count
    // is checked.
    loop.runPending();
    // Zero answers and two answers both fail the test; with no answer the caller gets the "<no
    // answer>" failure.
    EXPECT_EQ(answers, 1) << name << " must be answered exactly once";
    return answer.value_or(Reply::failure("<no answer>"));
}

std::filesystem::path HostHarness::configDir() const {
    return temp.path() / "config" / "org.praxilune.desktop";
}

std::filesystem::path HostHarness::cacheDir() const {
    return temp.path() / "cache" / "org.praxilune.desktop";
}

}  // namespace praxilune::testing

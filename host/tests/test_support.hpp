// A host on the in-memory shell with its per-user directories in a fresh
// temporary folder, driven through the command table as the pages drive it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "praxilune/base/clock.hpp"
#include "praxilune/base/loop.hpp"
#include "praxilune/host/fake/fake_shell.hpp"
#include "praxilune/host/guarded.hpp"
#include "praxilune/host/host.hpp"
#include "praxilune/host/message_router.hpp"

namespace praxilune::testing {

// A directory removed with its content at the end of the test.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& content);
// Permission bits of a file (for example 0600).
unsigned modeOf(const std::filesystem::path& path);
// An executable shell script with the given body after "#!/bin/sh".
void writeScript(const std::filesystem::path& path, const std::string& body);
// build/bin, where test programs are built (from PRAXILUNE_BIN_DIR).
std::filesystem::path binDir();

class HostHarness {
  public:
    // The environment points XDG_CONFIG_HOME, XDG_CACHE_HOME and HOME into the
    // temporary folder; the host is created by `create` (or `start`).
    HostHarness();
    ~HostHarness();

    // Environment seen by the host; may be changed at any time.
    std::map<std::string, std::string> env;
    // Passed to the host by `create`.
    bool startHidden = false;

    void create(std::vector<std::string> arguments = {});
    // create() when needed, then the host's start-up.
    Status start();

    // Routes one command through the command table and runs posted work;
    // fails the test when no answer came.
    Reply invoke(const std::string& name, const Json& args = Json::object());

    std::filesystem::path configDir() const;  // .../config/org.praxilune.desktop
    std::filesystem::path cacheDir() const;   // .../cache/org.praxilune.desktop
    const std::filesystem::path& root() const { return temp.path(); }

    TempDir temp;
    VirtualClock clock;
    ManualLoop loop{clock};
    FakeShell shell;
    std::ostringstream diagnostics;
    std::unique_ptr<Host> host;
    MessageRouter router;
};

}  // namespace praxilune::testing

namespace praxilune::testing {

// Fails a holder of the state's lock, as a crash inside an operation would.
template <class T>
void poison(Guarded<T>& state) {
    try {
        auto access = state.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace praxilune::testing

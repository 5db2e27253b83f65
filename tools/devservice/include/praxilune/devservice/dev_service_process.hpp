// Runs the real praxilune-devservice as a child process, for tests of any
// module that talk HTTP to it on loopback:
//
//   DevServiceProcess service({"--control", "--progress-db", dir / "progress.db"});
//   httplib::Client client(service.baseUrl());
//
// The child is started with "--port 0" in front of the given arguments and
// is stopped with SIGTERM when the object goes away; it also receives
// SIGTERM should the test process die first.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace praxilune::devservice {

class DevServiceProcess {
  public:
    // Starts the service and waits (at most 60 seconds) for the port line.
    // The binary is `binary`, or praxilune-devservice in the folder named by
    // the environment variable PRAXILUNE_BIN_DIR (which the test registration
    // sets). Throws std::runtime_error when it does not start, with its exit
    // status when it ended.
    // With `stderrFile`, the child's standard error goes to that file (made
    // or emptied) instead of the test's.
    explicit DevServiceProcess(std::vector<std::string> arguments,
                               std::filesystem::path binary = {},
                               std::filesystem::path stderrFile = {});
    ~DevServiceProcess();
    DevServiceProcess(const DevServiceProcess&) = delete;
    DevServiceProcess& operator=(const DevServiceProcess&) = delete;

    int port() const { return port_; }
    // The child's process id while it runs, else -1.
    pid_t pid() const { return pid_; }
    // "http://127.0.0.1:<port>", without a trailing slash.
    std::string baseUrl() const;

    // Sends SIGTERM and waits for the end (SIGKILL after 30 seconds). Gives
    // the exit status, or 128 + the signal number when a signal ended it.
    // Later calls give the same value.
    int stop();

    // The path of the service binary as the constructor finds it by default.
    static std::filesystem::path defaultBinary();

  private:
    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int port_ = 0;
    int exitStatus_ = -1;
};

}  // namespace praxilune::devservice

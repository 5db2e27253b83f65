// The process toolkit the desktop tests share: starting the programs a
// virtual desktop is made of (Xvfb, a window manager, a session bus, a sound
// server, the app) in process groups of their own so that stopping one
// stops everything it started, reading what they wrote, and waiting on the
// real clock for what a real desktop does in its own time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace praxilune::desktop_test {

inline bool onPath(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

// What a shell command printed on its standard output.
inline std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return out;
    }
    char buffer[4096];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

// Polls until `condition` holds or `limit` has passed; a desktop's programs
// answer in their own time, so these tests wait on the real clock.
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return condition();
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

struct SpawnOptions {
    std::filesystem::path output = "/dev/null";      // standard output goes here
    std::map<std::string, std::string> environment;  // added to this process's
    int keepFd = -1;  // stays open in the child (a pipe it reports on)
};

// Starts a program in its own process group, standard error to `errors`.
inline pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& errors,
                   const SpawnOptions& options = {}) {
    pid_t pid = fork();
    if (pid == 0) {
        setpgid(0, 0);
        for (const auto& [name, value] : options.environment) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err, 2);
        int out = open(options.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        for (int other = 3; other < 256; ++other) {
            if (other != options.keepFd) {
                close(other);
            }
        }
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

// A program that says where it can be reached on a pipe it is handed
// (Xvfb's display number, dbus-daemon's address): `argv` holds "{fd}" where
// the pipe's number goes, and `line` is the first line it wrote (empty when
// it ended without one).
struct Reported {
    pid_t pid = -1;
    std::string line;
};

inline Reported spawnReporting(std::vector<std::string> argv, const std::filesystem::path& errors) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    for (std::string& arg : argv) {
        if (const auto at = arg.find("{fd}"); at != std::string::npos) {
            arg.replace(at, 4, std::to_string(fds[1]));
        }
    }
    Reported started;
    started.pid = spawn(argv, errors, {.keepFd = fds[1]});
    close(fds[1]);
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') {
        started.line += c;
    }
    close(fds[0]);
    return started;
}

// Stops a program started by `spawn` and everything it started.
inline void stop(pid_t pid) {
    if (pid > 0) {
        kill(-pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
}

// Whether a window manager manages the display's screen (its check window
// is on the root), waited for up to `limit`.
inline bool windowManagerRuns(std::chrono::seconds limit) {
    return waitFor(
        [] {
            return capture("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null").find("window id") !=
                   std::string::npos;
        },
        limit);
}

// Starts openbox on the current display and waits until it manages the
// screen, so the app's windows are mapped under it. In CI an openbox now
// and then had not managed the screen 20 s on, with nothing in its log: one
// that has not after 30 s is stopped and started once more. If that one
// does not either, the test goes on without a window manager (what needs
// one then fails on its own account) and says so.
inline pid_t startWindowManager(const std::filesystem::path& log) {
    for (int attempt = 1;; ++attempt) {
        const pid_t pid = spawn({"openbox"}, log);
        if (windowManagerRuns(std::chrono::seconds(30))) {
            return pid;
        }
        if (attempt == 2) {
            std::cerr << "openbox does not manage the screen after two starts; its log: "
                      << readFile(log) << '\n';
            return pid;
        }
        stop(pid);
    }
}

}  // namespace praxilune::desktop_test

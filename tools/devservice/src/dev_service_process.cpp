/*
 * Starts the dev service binary as a child process for tests, reads the port it reports, and stops
 * it again. The constructor forks and execs the binary with "--port 0" ahead of the caller's
 * arguments, sends its stdout into a pipe and, optionally, its stderr into a file. It then waits
 * up to a minute for the first stdout line, which must be the port that baseUrl uses. stop() sends
 * SIGTERM, waits up to 30 seconds, falls back to SIGKILL, and keeps the exit status; once the
 * child is reaped, later calls, including the destructor's, only return that status.
 */
#include "praxilune/devservice/dev_service_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

namespace praxilune::devservice {
namespace {

constexpr int kStartTimeoutMs = 60'000;
constexpr int kStopTimeoutMs = 30'000;

// Maps a wait status to a shell-style code: an exit returns its code, a signal returns 128 plus
// its number (SIGTERM, 15, gives 143), and anything else returns -1.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

// Waits for the child for at most `timeoutMs`; true when it has ended.
bool waitFor(pid_t pid, int timeoutMs, int& waitStatus) {
    // A pidfd becomes readable when the child exits, which gives poll a timeout that waitpid does
    // not have.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd entry{pidfd, POLLIN, 0};
        int ready = 0;
        do {
            ready = poll(&entry, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        close(pidfd);
        // Timed out: the child is still running and has not been reaped.
        if (ready == 0) {
            return false;
        }
    }
    // Either the child has ended or pidfd is unavailable: wait without a limit.
    while (waitpid(pid, &waitStatus, 0) < 0) {
        if (errno != EINTR) {
            // Any other waitpid error counts as ended, with status 0, which statusOf turns into 0.
            waitStatus = 0;
            return true;
        }
    }
    return true;
}

}  // namespace

std::filesystem::path DevServiceProcess::defaultBinary() {
    const char* dir = std::getenv("PRAXILUNE_BIN_DIR");
    // An empty value counts as unset.
    if (dir == nullptr || *dir == '\0') {
        throw std::runtime_error("PRAXILUNE_BIN_DIR is not set; cannot find praxilune-devservice");
    }
    return std::filesystem::path(dir) / "praxilune-devservice";
}

DevServiceProcess::DevServiceProcess(std::vector<std::string> arguments,
                                     std::filesystem::path binary,
                                     std::filesystem::path stderrFile) {
    if (binary.empty()) {
        binary = defaultBinary();
    }
    // Port 0 makes the service pick a free port and print it, which the loop below reads.
    std::vector<std::string> all{binary.string(), "--port", "0"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (auto& a : all) {
        // argv points into the strings in all, which stay alive until execv in the child.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int errFd = -1;
    if (!stderrFile.empty()) {
        // O_CLOEXEC closes this descriptor on exec, while the dup2 copy on STDERR_FILENO has no
        // such flag and stays open.
        errFd = open(stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (errFd < 0) {
            throw std::runtime_error("cannot open " + stderrFile.string());
        }
    }
    int pipeFds[2];
    // Both ends close on exec; only the dup2 copy on stdout survives into the service.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot create a pipe for praxilune-devservice");
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ < 0) {
        if (errFd >= 0) {
            close(errFd);
        }
        close(pipeFds[0]);
        close(pipeFds[1]);
        throw std::runtime_error("cannot fork praxilune-devservice");
    }
    if (pid_ == 0) {
        // Only async-signal-safe calls between fork and exec.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent ended before prctl ran, no signal would ever come, so the child exits at
        // once.
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(pipeFds[1], STDOUT_FILENO);
        if (errFd >= 0) {
            dup2(errFd, STDERR_FILENO);
        }
        execv(argv[0], argv.data());
        // Exit code 127 marks a failed execv, which the read loop then reports as the exit status.
        _exit(127);
    }
    // The parent closes its write end so that EOF reaches the read loop once the child exits.
    close(pipeFds[1]);
    if (errFd >= 0) {
        close(errFd);
    }
    stdoutFd_ = pipeFds[0];

    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    // Reads one byte at a time up to the newline, so nothing after the port line is taken from the
    // pipe.
    while (line.empty() || line.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        pollfd entry{stdoutFd_, POLLIN, 0};
        // Once the deadline has passed, ready is 0 without polling, which counts as a failure
        // below.
        const int ready = left > 0 ? poll(&entry, 1, static_cast<int>(left)) : 0;
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        char c = 0;
        // A timeout, a poll error, EOF or a read error all stop the child and report its exit
        // status, for example 127 when execv failed.
        if (ready <= 0 || read(stdoutFd_, &c, 1) != 1) {
            const int status = stop();
            throw std::runtime_error("praxilune-devservice did not report its port (exit status " +
                                     std::to_string(status) + ")");
        }
        line.push_back(c);
    }
    // atoi stops at the newline, so "41231\n" gives 41231; text that is not a number gives 0 and
    // is rejected.
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) {
        stop();
        throw std::runtime_error("praxilune-devservice reported no port: " + line);
    }
}

DevServiceProcess::~DevServiceProcess() {
    stop();
}

std::string DevServiceProcess::baseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

int DevServiceProcess::stop() {
    // pid_ is set to -1 once the child is reaped, so the child is signalled and waited for only
    // once.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int waitStatus = 0;
        if (!waitFor(pid_, kStopTimeoutMs, waitStatus)) {
            kill(pid_, SIGKILL);
            // After SIGKILL the wait is repeated; if it times out again, waitStatus stays 0.
            waitFor(pid_, kStopTimeoutMs, waitStatus);
        }
        exitStatus_ = statusOf(waitStatus);
        pid_ = -1;
    }
    if (stdoutFd_ >= 0) {
        close(stdoutFd_);
        stdoutFd_ = -1;
    }
    return exitStatus_;
}

}  // namespace praxilune::devservice

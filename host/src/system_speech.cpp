#include "praxilune/host/system_speech.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <utility>
#include <vector>

#include "praxilune/base/loop.hpp"
#include "praxilune/host/autostart.hpp"
#include "process.hpp"
#include "text.hpp"

namespace praxilune {

std::string defaultSpeechProgram(const std::filesystem::path& app) {
    if (app.has_parent_path()) {
        const std::filesystem::path beside = app.parent_path() / kDefaultSpeechProgram;
        std::error_code error;
        if (::access(beside.c_str(), X_OK) == 0 && !std::filesystem::is_directory(beside, error)) {
            return beside.string();
        }
    }
    return kDefaultSpeechProgram;
}

SystemSpeech::SystemSpeech(EnvironmentLookup environment, Loop& loop)
    : environment_(std::move(environment)), loop_(loop) {}

SystemSpeech::~SystemSpeech() {
    (void)stop();
    endWatch();
    alive_.reset();
}

Status SystemSpeech::speak(std::string_view requested, double rate, std::uint64_t request) {
    if (!(rate >= 0.5 && rate <= 1.0)) {
        return fail(kSpeechRateRejected);
    }
    if (!text::isValidUtf8(requested)) {
        return fail(kSpeechTextRejected);
    }
    // The program gets the text as a C string: everything after a NUL would
    // be cut off silently.
    if (requested.find('\0') != std::string_view::npos) {
        return fail(kSpeechTextHasNul);
    }
    std::string_view trimmed = text::trimWhiteSpace(requested);
    if (trimmed.empty() || text::codePointCount(trimmed) > kMaxSpeechCodePoints) {
        return fail(kSpeechTextRejected);
    }
    auto recorded = process_.lock();
    if (!recorded) {
        return recorded.failure();
    }
    // Once collected, the id is no longer ours (the system may hand it to
    // any new process), so it is forgotten before anything can fail.
    forget(**recorded);
    std::string program = environment_(kSpeechProgramVariable).value_or("");
    if (program.empty()) {
        program = defaultSpeechProgram(runningExecutable());
    }
    std::vector<std::string> arguments;
    if (rate != 1.0) {
        std::ostringstream speed;
        speed << rate;
        arguments = {"--rate", speed.str()};
    }
    arguments.push_back("--");
    arguments.emplace_back(trimmed);
    Result<pid_t> started = process::startQuiet(program, arguments);
    if (!started) {
        return started.failure();
    }
    **recorded = *started;
    watch(*started, request);
    return Status::success();
}

Status SystemSpeech::stop() {
    auto recorded = process_.lock();
    if (!recorded) {
        return recorded.failure();
    }
    forget(**recorded);
    return Status::success();
}

void SystemSpeech::forget(std::optional<pid_t>& recorded) {
    ++generation_;  // an end of it already posted is stale from now on
    if (std::optional<pid_t> previous = std::exchange(recorded, std::nullopt)) {
        process::killAndCollect(*previous);
    }
    // Dead now, so its pidfd is readable and the thread is done or about to be.
    endWatch();
}

void SystemSpeech::watch(pid_t pid, std::uint64_t request) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        return;  // no pidfds here: the end goes unreported
    }
    pidfd_ = fd;
    const std::uint64_t generation = generation_;
    watcher_ =
        std::thread([this, fd, generation, pid, request, alive = std::weak_ptr<bool>(alive_)] {
            pollfd ready{fd, POLLIN, 0};
            while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {
            }
            loop_.post([this, alive, generation, pid, request] {
                if (alive.lock()) {
                    exited(generation, pid, request);
                }
            });
        });
}

void SystemSpeech::endWatch() {
    if (watcher_.joinable()) {
        watcher_.join();
    }
    if (pidfd_ >= 0) {
        ::close(pidfd_);
        pidfd_ = -1;
    }
}

void SystemSpeech::exited(std::uint64_t generation, pid_t pid, std::uint64_t request) {
    if (generation != generation_) {
        return;  // killed for a newer one, or stopped: not an end of speech
    }
    {
        auto recorded = process_.lock();
        if (!recorded || **recorded != pid) {
            return;
        }
        // It has ended: collected now, so it is never signalled again.
        ::waitpid(pid, nullptr, 0);
        **recorded = std::nullopt;
    }
    ++generation_;
    endWatch();
    if (ended_) {
        ended_(request);
    }
}

}  // namespace praxilune

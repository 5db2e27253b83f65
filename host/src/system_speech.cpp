#include "praxilune/host/system_speech.hpp"

#include <unistd.h>

#include <sstream>
#include <utility>
#include <vector>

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

SystemSpeech::SystemSpeech(EnvironmentLookup environment) : environment_(std::move(environment)) {}

SystemSpeech::~SystemSpeech() {
    (void)stop();
}

Status SystemSpeech::speak(std::string_view requested, double rate) {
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
    if (std::optional<pid_t> previous = std::exchange(**recorded, std::nullopt)) {
        process::killAndCollect(*previous);
    }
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
    return Status::success();
}

Status SystemSpeech::stop() {
    auto recorded = process_.lock();
    if (!recorded) {
        return recorded.failure();
    }
    std::optional<pid_t> previous = **recorded;
    **recorded = std::nullopt;
    if (previous) {
        process::killAndCollect(*previous);
    }
    return Status::success();
}

}  // namespace praxilune

#include "praxilune/host/system_speech.hpp"

#include <utility>

#include "process.hpp"
#include "text.hpp"

namespace praxilune {

SystemSpeech::SystemSpeech(EnvironmentLookup environment) : environment_(std::move(environment)) {}

SystemSpeech::~SystemSpeech() {
    (void)stop();
}

Status SystemSpeech::speak(std::string_view requested) {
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
        program = kDefaultSpeechProgram;
    }
    Result<pid_t> started = process::startQuiet(program, {"--", std::string(trimmed)});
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

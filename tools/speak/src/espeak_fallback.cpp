/*
 * Runs the espeak-ng program, either in place of the current process or as a child that writes a
 * WAV file, and both paths share one argument builder. espeakArguments builds the option list
 * without the program name. Each caller puts "espeak-ng" in front and turns the strings into a
 * null-terminated char* array. espeakWave makes a private temporary folder, spawns espeak-ng with
 * its output silenced, waits for it and reads the file back through parseRiff. Each return after
 * the folder exists removes it.
 */
#include "praxilune/speak/espeak_fallback.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

// Declared here so espeakWave can hand the current environment to posix_spawnp.
extern char** environ;

namespace praxilune::speak {
namespace {

// The pointers point into the strings' own buffers, so `arguments` must outlive the result and
// must not be resized meanwhile; the trailing nullptr is the terminator that exec and posix_spawn
// require.
std::vector<char*> argumentVector(std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return argv;
}

}  // namespace

std::vector<std::string> espeakArguments(std::string_view text, double rate,
                                         const std::string& waveFile) {
    // The speed is kEspeakWordsPerMinute scaled by rate and rounded to a whole number, because -s
    // takes an integer.
    std::vector<std::string> arguments{"-v", "en-us", "-s",
                                       std::to_string(std::lround(kEspeakWordsPerMinute * rate))};
    if (!waveFile.empty()) {
        arguments.push_back("-w");
        arguments.push_back(waveFile);
    }
    // "--" ends option parsing, so a text beginning with '-' is not taken as an option.
    arguments.push_back("--");
    arguments.emplace_back(text);
    return arguments;
}

Failure execEspeak(std::string_view text, double rate) {
    std::vector<std::string> arguments = espeakArguments(text, rate, "");
    arguments.insert(arguments.begin(), "espeak-ng");
    std::vector<char*> argv = argumentVector(arguments);
    ::execvp("espeak-ng", argv.data());
    // execvp returns only when it failed, so errno tells why.
    return fail(std::string("espeak-ng: ") + std::strerror(errno));
}

Result<Wave> espeakWave(std::string_view text, double rate) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the XXXXXX in place, which is why it gets the string's mutable buffer.
    std::string pattern = (fs::temp_directory_path() / "praxilune-speak-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail(std::string("espeak-ng: ") + std::strerror(errno));
    }
    const fs::path folder = pattern;
    const std::string file = (folder / "speech.wav").string();
    std::vector<std::string> arguments = espeakArguments(text, rate, file);
    arguments.insert(arguments.begin(), "espeak-ng");
    std::vector<char*> argv = argumentVector(arguments);

    // espeak-ng's own chatter would only confuse the one line the caller
    // prints; its standard output and error go nowhere.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // posix_spawnp returns its error number instead of setting errno, hence strerror(error) below.
    int error = ::posix_spawnp(&pid, "espeak-ng", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    auto cleanUp = [&] {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    };
    if (error != 0) {
        cleanUp();
        return fail(std::string("espeak-ng: ") + std::strerror(error));
    }
    int status = 0;
    // Retries a wait that a signal interrupted.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal counts as a failure, the same as a nonzero exit.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        cleanUp();
        return fail("espeak-ng failed");
    }
    // The file is read before cleanUp deletes it; an unreadable file leaves `bytes` empty, which
    // parseRiff rejects.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    cleanUp();
    Result<Wave> wave = parseRiff(bytes.str());
    if (!wave) {
        return fail("espeak-ng failed: " + wave.error());
    }
    return wave;
}

}  // namespace praxilune::speak

/*
 * Starts helper programs directly with posix_spawn and later reaps them. The child's standard
 * output and error go to /dev/null, and its signal mask and dispositions are reset. A pid from
 * startQuiet is meant to be collected once, by killAndCollect or by waitSucceeded. Both retry
 * waitpid on EINTR, so an interrupted wait does not leave the child unreaped.
 */
#include "process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "file_io.hpp"

// The child inherits the host's current environment, which is passed explicitly to both spawn
// calls.
extern char** environ;

namespace praxilune::process {

Result<pid_t> startQuiet(const std::string& program, const std::vector<std::string>& arguments) {
    // argvStrings owns the text that argv points into, so it must outlive the spawn call. argv
    // holds the program as given, then the arguments, then the terminating null pointer.
    std::vector<std::string> argvStrings;
    argvStrings.reserve(arguments.size() + 1);
    argvStrings.push_back(program);
    argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(argvStrings.size() + 1);
    for (std::string& s : argvStrings) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The child starts with the default signal dispositions and an empty
    // signal mask, whatever the host's loop has set up.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // posix_spawn returns the error number itself rather than setting errno, so that value is what
    // becomes the failure text.
    int error =
        program.find('/') == std::string::npos
            ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ)
            : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return fail(files::errorText(error));
    }
    return pid;
}

void killAndCollect(pid_t pid) {
    (void)::kill(pid, SIGKILL);
    int status = 0;
    // Only EINTR repeats the wait. Any other failure, such as ECHILD, ends it silently.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

Result<bool> waitSucceeded(pid_t pid) {
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) >= 0) {
            break;
        }
        if (errno != EINTR) {
            return fail(files::errorText(errno));
        }
    }
    // A child killed by a signal is not WIFEXITED and counts as false, as does any non-zero exit
    // such as 3.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace praxilune::process

// Starting, killing and waiting for helper programs (the system voice, the
// URL opener). Programs are started directly, never through a shell, so no
// text given to them can change what runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "praxilune/host/result.hpp"

namespace praxilune::process {

// Starts `program` (searched on PATH when it has no "/") with `arguments`
// after the program name. Standard output and standard error go to
// /dev/null; standard input is inherited. Gives the process id or the
// system's text of the start's failure (for example "No such file or
// directory").
Result<pid_t> startQuiet(const std::string& program, const std::vector<std::string>& arguments);

// Sends signal 9 and collects the process, which must be ours and not yet
// collected (once collected, its id may belong to any other process). A
// process that already ended is only collected; failures are ignored.
void killAndCollect(pid_t pid);

// Waits for the process to end. Gives true when it exited with status 0.
Result<bool> waitSucceeded(pid_t pid);

}  // namespace praxilune::process

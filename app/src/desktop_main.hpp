// The desktop app: the GTK shell, the GLib loop and the host, run until the
// user quits.
#pragma once

#include <string>
#include <vector>

namespace praxilune {

// Runs the desktop app with the command line after the program path; gives
// the process's exit code. Start-up failures are printed as
// "failed to run Praxilune: " and their text.
int runDesktop(const std::vector<std::string>& arguments);

}  // namespace praxilune

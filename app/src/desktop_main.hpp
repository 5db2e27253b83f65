// The desktop app: the GTK shell, the GLib loop and the host, run until the
// user quits.
#pragma once

#include <string>
#include <vector>

#include "command_line.hpp"

namespace praxilune {

// Runs the desktop app with the command line after the program path (and its
// parsed form); gives the process's exit code. Start-up failures are printed
// as "failed to run Praxilune: " and their text.
//
// One instance per user session: when another already runs, the command
// (or, with none, "show the panel") goes to it and this process ends with 0.
// `--hide` and `--quit` never start the app: with none running they print
// "Praxilune is not running" and end with 1.
int runDesktop(const std::vector<std::string>& arguments, const CommandLine& line);

}  // namespace praxilune

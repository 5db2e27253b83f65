// Runs a piece of a GLib/GTK/WebKit callback, never letting an exception
// reach C (it would end the process): the failure is said on standard error.
#pragma once

#include <exception>
#include <iostream>

namespace praxilune {

template <class F>
void guarded(const char* where, F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        std::cerr << "Praxilune: " << where << ": " << e.what() << '\n';
    } catch (...) {
        std::cerr << "Praxilune: " << where << ": unknown failure\n";
    }
}

}  // namespace praxilune

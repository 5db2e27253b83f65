// The application's identity and its two windows, fixed at build time. The
// shell creates the windows from these definitions before the host's set-up
// runs.
#pragma once

#include <cstdint>
#include <string_view>

namespace praxilune {

inline constexpr std::string_view kBundleIdentifier = "org.praxilune.desktop";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kSettingsWindow = "settings";

// One window of the configuration. Options not listed keep the shell's
// defaults (created at start, can be minimised, maximised and closed, accept
// files dropped onto the web view).
struct WindowDefinition {
    std::string_view label;
    std::string_view page;  // both load the embedded "index.html"
    std::string_view title;
    std::uint32_t width;   // logical pixels
    std::uint32_t height;  // logical pixels
    bool resizable;
    bool decorated;
    bool transparent;
    bool shadow;
    bool alwaysOnTop;
    bool skipTaskbar;
    bool visible;   // at start
    bool focus;     // takes focus when shown
    bool centered;  // at creation
};

// "main" is the learning panel (640 x 48 equals the "compact" preset; the
// stored preset replaces it during start-up), "settings" the settings window.
inline constexpr WindowDefinition kWindowDefinitions[] = {
    {kMainWindow, "index.html", "Praxilune", 640, 48, false, false, true, false, true, true, false,
     true, false},
    {kSettingsWindow, "index.html", "Praxilune 设置", 420, 560, false, true, false, true, false,
     false, false, true, false},
};

}  // namespace praxilune

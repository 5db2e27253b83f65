// The learning panel's size presets, its temporary expansion for the course
// list, and its stored position.
//
// Sizes from the pages are logical pixels; the host multiplies them by the
// panel's scale factor and takes the nearest whole physical pixel (halves
// away from zero). Everything else here is physical pixels in desktop
// coordinates (see shell.hpp).
//
// Files in the configuration directory, UTF-8, compact, no final line break:
//   "panel-size.json"      one JSON string naming a preset: "large"
//   "panel-position.json"  {"x":812,"y":1290}
// A missing or damaged file means its default; reading never rewrites it.
//
// Loop thread only. `PanelAnchor` (the top edge remembered while the page has
// the panel expanded) is the only lock here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "praxilune/host/guarded.hpp"
#include "praxilune/host/result.hpp"
#include "praxilune/host/shell.hpp"
#include "praxilune/host/user_directories.hpp"

namespace praxilune {

inline constexpr const char* kMainWindowNotFound = "main window not found";
inline constexpr const char* kPrimaryMonitorNotFound = "primary monitor not found";
inline constexpr std::string_view kPanelSizeFile = "panel-size.json";
inline constexpr std::string_view kPanelPositionFile = "panel-position.json";
inline constexpr std::string_view kPanelSizeChangedEvent = "panel-size-changed";

enum class PanelSize { Compact, Comfortable, Large };
inline constexpr PanelSize kDefaultPanelSize = PanelSize::Comfortable;

struct PanelPreset {
    std::string_view name;  // "compact", "comfortable", "large"
    std::uint32_t width;    // logical pixels
    std::uint32_t height;   // logical pixels
};

PanelPreset panelPreset(PanelSize size);  // 640x48, 760x60, 900x72
std::string_view panelSizeName(PanelSize size);
std::optional<PanelSize> panelSizeFromName(std::string_view name);

// nearest(logical x scale), halves away from zero, clamped to 0..2^32-1.
std::uint32_t toPhysical(double logical, double scale);

// The stored top-left corner of the panel.
struct PanelPosition {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PanelPosition&) const = default;
};

// File forms. Reading: "panel-size.json" holds a preset's name as a JSON
// string (or an object whose single member is named after a preset, with
// value null); anything else is the default. "panel-position.json" holds an
// object with integer members "x" and "y" in the 32-bit range (other members
// ignored, none repeated) or an array of exactly two such integers; anything
// else is nothing. White space around the value is allowed.
PanelSize parsePanelSizeFile(std::string_view text);
std::optional<PanelPosition> parsePanelPositionFile(std::string_view text);
std::string serializePanelSize(PanelSize size);              // "\"large\""
std::string serializePanelPosition(PanelPosition position);  // {"x":812,"y":1290}

class PanelGeometry {
  public:
    // Both must outlive this object.
    PanelGeometry(Shell& shell, const UserDirectories& directories);

    // The files' paths; creates the configuration directory when absent.
    Result<std::filesystem::path> panelSizePath() const;
    Result<std::filesystem::path> positionPath() const;

    // The stored preset, read from the file at each call; never fails.
    PanelSize loadPanelSize() const;

    // Resizes the panel to the preset, keeping its bottom edge and its
    // horizontal centre (the x shift is (old width - new width) / 2,
    // truncated toward zero). Fails with "main window not found" or the
    // shell's text.
    Status applyPanelSize(PanelSize size);

    // Empties the anchor, applies the preset, stores it, then sends
    // "panel-size-changed" with the preset's name to "main". Fails with
    // "anchor lock poisoned" (nothing changed), the resize's text (nothing
    // stored), the file's text (panel already resized, no event) or the
    // shell's text of the event.
    Status setPanelSize(PanelSize size);

    // Sets the panel's height (logical pixels) for the page's content; the
    // width stays. While `expanded`, the top edge from before the first
    // expansion is remembered and a panel that would reach below its monitor
    // moves up to end 8 physical pixels above the monitor's bottom; a
    // collapse (`expanded` false) puts the top edge back. Fails with
    // "main window not found", "anchor lock poisoned" or the shell's text.
    Status setPanelHeight(double height, bool expanded);

    // Stores the position as given; no lock, no check.
    Status savePanelPosition(PanelPosition position);

    // Start-up placement: the stored position as stored; without a usable
    // one, centred on the primary monitor with the bottom edge 56 physical
    // pixels above the monitor's bottom. Fails with "main window not found",
    // "primary monitor not found" or the shell's text.
    Status restorePanelPosition();

    // The managed state `PanelAnchor`; its lock is "anchor lock".
    Guarded<std::optional<std::int32_t>>& anchor() { return anchor_; }

  private:
    // The panel window's scale factor, outer position and outer size, read
    // together by every operation that resizes it.
    struct Frame {
        double scale;
        PhysicalPosition position;
        PhysicalSize size;
    };
    Result<Frame> readPanelFrame() const;

    Shell& shell_;
    const UserDirectories& directories_;
    Guarded<std::optional<std::int32_t>> anchor_{"anchor lock", std::nullopt};
};

}  // namespace praxilune

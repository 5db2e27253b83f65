// The panel's size presets as the panel page sees them: the window's width
// and height (the same as the host's table) and the height of one row of
// the course list, in logical pixels.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace praxilune {

struct PanelSizePreset {
    std::string name;
    int width = 0;
    int height = 0;
    int rowHeight = 0;
    bool operator==(const PanelSizePreset&) const = default;
};

// Not kDefaultPanelSize: that is the host's enum value, and two inline
// variables of one name in one namespace are one symbol to the linker, so an
// unoptimised build read the enum's bytes as this view.
inline constexpr std::string_view kDefaultPanelSizeName = "comfortable";

// The name when it is "compact", "comfortable" or "large"; otherwise
// "comfortable".
std::string normalizePanelSize(std::string_view name);
// The row of a preset name (normalised first).
PanelSizePreset panelSizePreset(std::string_view name);

// {name, width, height, rowHeight}
void to_json(nlohmann::json& j, const PanelSizePreset& preset);

}  // namespace praxilune

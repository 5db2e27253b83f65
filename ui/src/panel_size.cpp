/*
 * Maps a panel size name to one of three fixed presets, falling back to the default name for any
 * unknown name, and writes a preset as JSON for the page.
 */
#include "praxilune/ui/panel_size.hpp"

#include <array>

namespace praxilune {

namespace {

const std::array<PanelSizePreset, 3> kPresets{{
    {"compact", 640, 48, 32},
    {"comfortable", 760, 60, 36},
    {"large", 900, 72, 40},
}};

}  // namespace

// Only an exact, case-sensitive match keeps its name; any other name becomes
// kDefaultPanelSizeName.
std::string normalizePanelSize(std::string_view name) {
    for (const PanelSizePreset& preset : kPresets) {
        if (preset.name == name) {
            return preset.name;
        }
    }
    return std::string(kDefaultPanelSizeName);
}

PanelSizePreset panelSizePreset(std::string_view name) {
    const std::string normal = normalizePanelSize(name);
    for (const PanelSizePreset& preset : kPresets) {
        if (preset.name == normal) {
            return preset;
        }
    }
    // Reached only if the default name matches no preset; the middle preset is then used.
    return kPresets[1];
}

void to_json(nlohmann::json& j, const PanelSizePreset& preset) {
    j = nlohmann::json{{"name", preset.name},
                       {"width", preset.width},
                       {"height", preset.height},
                       {"rowHeight", preset.rowHeight}};
}

}  // namespace praxilune

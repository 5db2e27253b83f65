/*
 * Sizes and places the main panel window in physical pixels, and keeps its preset size and its
 * position in two small JSON files found through UserDirectories. Reading those files never fails
 * outward: unreadable, malformed or unknown content falls back to the default size or to a
 * computed position. PanelGeometry reads the window's scale, position and size through the Shell,
 * resizes to a preset or to a requested height, then moves the window so the chosen edge stays
 * put. A guarded anchor, shared by setPanelSize and setPanelHeight, remembers the top edge from
 * before an expansion so that a collapse can return there.
 */
#include "praxilune/host/panel_geometry.hpp"

#include <cmath>
#include <limits>

#include "file_io.hpp"
#include "json_file.hpp"
#include "praxilune/host/app_config.hpp"

namespace praxilune {
namespace {

// Indexed by the PanelSize value, so this order must match the enum's. Widths and heights are
// logical pixels that toPhysical scales.
constexpr PanelPreset kPresets[] = {
    {"compact", 640, 48},
    {"comfortable", 760, 60},
    {"large", 900, 72},
};

// The space kept between the bottom of the default-placed panel and the
// bottom of the primary monitor, and between an expanded panel and the bottom
// of its monitor (physical pixels).
constexpr std::int64_t kDefaultBottomMargin = 56;
constexpr std::int64_t kExpandedBottomMargin = 8;

// Out-of-range results saturate at the int32 limits instead of wrapping.
std::int32_t clampToInt32(std::int64_t v) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v < kMin ? kMin : v > kMax ? kMax : v);
}

// Accepts only JSON integers in int32 range; nlohmann stores parsed non-negative integers as
// unsigned, hence the separate branch. Floats, strings and out-of-range values give nothing.
std::optional<std::int32_t> asInt32(const nlohmann::json& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
            return static_cast<std::int32_t>(n);
        }
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() &&
            n <= std::numeric_limits<std::int32_t>::max()) {
            return static_cast<std::int32_t>(n);
        }
    }
    return std::nullopt;
}

// a - b in unsigned 32-bit arithmetic that stops at 0.
std::uint32_t saturatingSub(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : 0;
}

}  // namespace

PanelPreset panelPreset(PanelSize size) {
    return kPresets[static_cast<int>(size)];
}

std::string_view panelSizeName(PanelSize size) {
    return panelPreset(size).name;
}

std::optional<PanelSize> panelSizeFromName(std::string_view name) {
    // Matching is exact and case-sensitive, so "Large" gives nothing.
    for (int i = 0; i < 3; ++i) {
        if (kPresets[i].name == name) {
            return static_cast<PanelSize>(i);
        }
    }
    return std::nullopt;
}

// Rounds to the nearest pixel, so 760 at scale 1.25 gives 950. Zero, negative and NaN products
// give 0, and very large ones saturate at the uint32 maximum.
std::uint32_t toPhysical(double logical, double scale) {
    double v = std::round(logical * scale);
    if (!(v > 0)) {
        return 0;
    }
    if (v >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(v);
}

// Two file shapes name a preset: a bare string such as "large", or an object with one null-valued
// member such as {"large": null}. Anything else, an unknown name included, yields
// kDefaultPanelSize.
PanelSize parsePanelSizeFile(std::string_view text) {
    std::optional<nlohmann::json> value = jsonfile::parseStrict(text);
    if (!value) {
        return kDefaultPanelSize;
    }
    if (value->is_string()) {
        return panelSizeFromName(value->get<std::string>()).value_or(kDefaultPanelSize);
    }
    if (value->is_object() && value->size() == 1 && value->begin().value().is_null()) {
        return panelSizeFromName(value->begin().key()).value_or(kDefaultPanelSize);
    }
    return kDefaultPanelSize;
}

// Accepts {"x": 10, "y": 20}, ignoring any other members, or a two-element array [10, 20]. Both
// coordinates must be integers in int32 range, or the result is nothing.
std::optional<PanelPosition> parsePanelPositionFile(std::string_view text) {
    std::optional<nlohmann::json> value = jsonfile::parseStrict(text);
    if (!value) {
        return std::nullopt;
    }
    std::optional<std::int32_t> x;
    std::optional<std::int32_t> y;
    if (value->is_object()) {
        if (auto it = value->find("x"); it != value->end()) {
            x = asInt32(*it);
        }
        if (auto it = value->find("y"); it != value->end()) {
            y = asInt32(*it);
        }
    } else if (value->is_array() && value->size() == 2) {
        x = asInt32((*value)[0]);
        y = asInt32((*value)[1]);
    }
    if (!x || !y) {
        return std::nullopt;
    }
    return PanelPosition{*x, *y};
}

std::string serializePanelSize(PanelSize size) {
    return jsonfile::compact(nlohmann::ordered_json(std::string(panelSizeName(size))));
}

// ordered_json keeps x before y in the written text, giving {"x":10,"y":20}.
std::string serializePanelPosition(PanelPosition position) {
    nlohmann::ordered_json object;
    object["x"] = position.x;
    object["y"] = position.y;
    return jsonfile::compact(object);
}

PanelGeometry::PanelGeometry(Shell& shell, const UserDirectories& directories)
    : shell_(shell), directories_(directories) {}

Result<std::filesystem::path> PanelGeometry::panelSizePath() const {
    return directories_.configFile(kPanelSizeFile);
}

Result<std::filesystem::path> PanelGeometry::positionPath() const {
    return directories_.configFile(kPanelPositionFile);
}

// Every failure, from the path lookup to the parse, yields the default size instead of an error.
PanelSize PanelGeometry::loadPanelSize() const {
    Result<std::filesystem::path> path = panelSizePath();
    if (!path) {
        return kDefaultPanelSize;
    }
    files::ReadOutcome read = files::readWholeFile(*path, files::kSettingsFileLimit);
    if (read.error != 0) {
        return kDefaultPanelSize;
    }
    return parsePanelSizeFile(read.content);
}

// Gathers the scale factor, outer position and outer size into one Frame, stopping at the first
// failure.
Result<PanelGeometry::Frame> PanelGeometry::readPanelFrame() const {
    const std::string_view label = kMainWindow;
    if (!shell_.hasWindow(label)) {
        return fail(kMainWindowNotFound);
    }
    Result<double> scale = shell_.scaleFactor(label);
    if (!scale) {
        return scale.failure();
    }
    Result<PhysicalPosition> position = shell_.outerPosition(label);
    if (!position) {
        return position.failure();
    }
    Result<PhysicalSize> size = shell_.outerSize(label);
    if (!size) {
        return size.failure();
    }
    return Frame{*scale, *position, *size};
}

Status PanelGeometry::applyPanelSize(PanelSize size) {
    const std::string_view label = kMainWindow;
    Result<Frame> frame = readPanelFrame();
    if (!frame) {
        return frame.failure();
    }
    const double scale = frame->scale;
    const PhysicalPosition position = frame->position;
    const PhysicalSize current = frame->size;
    const PanelPreset preset = panelPreset(size);
    const PhysicalSize target{toPhysical(preset.width, scale), toPhysical(preset.height, scale)};
    // Resizes first; if that fails, the window is not moved.
    if (Status resized = shell_.setSize(label, target); !resized) {
        return resized;
    }
    // Keep the horizontal centre and the bottom edge; the division truncates
    // toward zero, as C++ integer division does.
    const std::int64_t dx =
        (static_cast<std::int64_t>(current.width) - static_cast<std::int64_t>(target.width)) / 2;
    const std::int64_t dy =
        static_cast<std::int64_t>(current.height) - static_cast<std::int64_t>(target.height);
    // Going from 760x60 at (100, 900) to 900x72 at scale 1 gives dx -70 and dy -12. The window
    // moves to (30, 888), keeping its centre at 480 and its bottom at 960.
    return shell_.setPosition(label,
                              {clampToInt32(position.x + dx), clampToInt32(position.y + dy)});
}

// Clears the anchor inside its own scope, so the lock is released before applyPanelSize runs; a
// preset change discards any remembered top. The file is written only after the resize succeeds,
// and the event is sent only after the file is written.
Status PanelGeometry::setPanelSize(PanelSize size) {
    {
        Result<Guarded<std::optional<std::int32_t>>::Access> anchor = anchor_.lock();
        if (!anchor) {
            return anchor.failure();
        }
        **anchor = std::nullopt;
    }
    if (Status applied = applyPanelSize(size); !applied) {
        return applied;
    }
    Result<std::filesystem::path> path = panelSizePath();
    if (!path) {
        return path.failure();
    }
    if (int error = files::writeWholeFile(*path, serializePanelSize(size), 0644); error != 0) {
        return fail(files::errorText(error));
    }
    return shell_.emitEvent(kPanelSizeChangedEvent, std::string(kMainWindow),
                            Json(std::string(panelSizeName(size))));
}

Status PanelGeometry::setPanelHeight(double height, bool expanded) {
    const std::string_view label = kMainWindow;
    Result<Frame> frame = readPanelFrame();
    if (!frame) {
        return frame.failure();
    }
    const double scale = frame->scale;
    const PhysicalPosition position = frame->position;
    const PhysicalSize current = frame->size;
    // Held to the end, so an expansion and a collapse never interleave.
    Result<Guarded<std::optional<std::int32_t>>::Access> anchor = anchor_.lock();
    if (!anchor) {
        return anchor.failure();
    }
    // Only the first expansion records the top, so a second expansion before a collapse keeps the
    // original value.
    if (expanded && !(**anchor).has_value()) {
        **anchor = position.y;
    }
    const std::uint32_t newHeight = toPhysical(height, scale);
    if (Status resized = shell_.setSize(label, {current.width, newHeight}); !resized) {
        return resized;
    }
    if (expanded) {
        // Pushes the window up just far enough to leave kExpandedBottomMargin above the monitor's
        // bottom. At y 1000 on a monitor at 0 with height 1080, a new height of 300 gives overflow
        // 1300 - 1080 + 8 = 228 and a new y of 772. If no monitor is found, the window stays put
        // and the call still succeeds.
        Result<std::optional<Monitor>> monitor = shell_.monitorOf(label);
        if (monitor && monitor->has_value()) {
            const Monitor& m = **monitor;
            const std::int64_t overflow =
                (static_cast<std::int64_t>(position.y) + newHeight) -
                (static_cast<std::int64_t>(m.position.y) + m.size.height) + kExpandedBottomMargin;
            if (overflow > 0) {
                return shell_.setPosition(label, {position.x, clampToInt32(position.y - overflow)});
            }
        }
        return Status::success();
    }
    // A collapse restores the recorded top and clears it. Without a recorded top, the window keeps
    // its position.
    std::optional<std::int32_t> top = **anchor;
    **anchor = std::nullopt;
    if (top) {
        return shell_.setPosition(label, {position.x, *top});
    }
    return Status::success();
}

// Writes the given position as it is, with no check against any monitor.
Status PanelGeometry::savePanelPosition(PanelPosition position) {
    std::string text = serializePanelPosition(position);
    Result<std::filesystem::path> path = positionPath();
    if (!path) {
        return path.failure();
    }
    if (int error = files::writeWholeFile(*path, text, 0644); error != 0) {
        return fail(files::errorText(error));
    }
    return Status::success();
}

Status PanelGeometry::restorePanelPosition() {
    const std::string_view label = kMainWindow;
    if (!shell_.hasWindow(label)) {
        return fail(kMainWindowNotFound);
    }
    std::optional<PanelPosition> stored;
    // A missing path, an unreadable file or unparsable content all fall through to the default
    // placement.
    if (Result<std::filesystem::path> path = positionPath(); path) {
        files::ReadOutcome read = files::readWholeFile(*path, files::kSettingsFileLimit);
        if (read.error == 0) {
            stored = parsePanelPositionFile(read.content);
        }
    }
    if (stored) {
        // Applied as stored, even when no attached screen shows it.
        return shell_.setPosition(label, {stored->x, stored->y});
    }
    Result<std::optional<Monitor>> primary = shell_.primaryMonitor();
    if (!primary) {
        return primary.failure();
    }
    if (!primary->has_value()) {
        return fail(kPrimaryMonitorNotFound);
    }
    Result<PhysicalSize> size = shell_.outerSize(label);
    if (!size) {
        return size.failure();
    }
    // Centres the panel horizontally on the primary monitor and leaves kDefaultBottomMargin below
    // it; a 1920x1080 monitor at (0, 0) with a 760x60 panel gives (580, 964). saturatingSub puts a
    // panel larger than the monitor at the monitor's edge instead of wrapping.
    const Monitor& m = **primary;
    const std::int64_t x =
        static_cast<std::int64_t>(m.position.x) + saturatingSub(m.size.width, size->width) / 2;
    const std::int64_t y = static_cast<std::int64_t>(m.position.y) +
                           saturatingSub(saturatingSub(m.size.height, size->height),
                                         static_cast<std::uint32_t>(kDefaultBottomMargin));
    return shell_.setPosition(label, {clampToInt32(x), clampToInt32(y)});
}

}  // namespace praxilune

/*
 * Converts between GTK's logical pixels and physical pixels by a monitor's scale, and picks the
 * monitor that holds a window. Every conversion first replaces a scale of zero or less with 1.
 */
#include "praxilune/host/gtk/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace praxilune::geometry {
namespace {

double usable(double scale) {
    return scale > 0 ? scale : 1.0;
}

// Gives the length shared by two half-open ranges, or 0 when they are disjoint; for example,
// [0,10) and [5,20) share 5.
std::int64_t overlap(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
    return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

}  // namespace

PhysicalPosition toPhysical(int x, int y, double scale) {
    scale = usable(scale);
    return {static_cast<std::int32_t>(std::lround(x * scale)),
            static_cast<std::int32_t>(std::lround(y * scale))};
}

PhysicalSize toPhysicalSize(int width, int height, double scale) {
    scale = usable(scale);
    // A negative product is clamped to 0 before the cast to unsigned.
    return {static_cast<std::uint32_t>(std::max(0L, std::lround(width * scale))),
            static_cast<std::uint32_t>(std::max(0L, std::lround(height * scale)))};
}

LogicalRect toLogical(PhysicalPosition position, PhysicalSize size, double scale) {
    scale = usable(scale);
    auto length = [scale](std::uint32_t physical) {
        int logical = static_cast<int>(std::lround(physical / scale));
        // A non-zero physical length never rounds down to nothing: at scale 3, one physical pixel
        // is lround(0.33) = 0 and becomes 1.
        return physical > 0 && logical == 0 ? 1 : logical;
    };
    return {static_cast<int>(std::lround(position.x / scale)),
            static_cast<int>(std::lround(position.y / scale)), length(size.width),
            length(size.height)};
}

Monitor monitorFrom(const LogicalRect& frame, double scale) {
    return {toPhysical(frame.x, frame.y, scale), toPhysicalSize(frame.width, frame.height, scale),
            usable(scale)};
}

// The monitor with the largest overlap area wins, and on a tie the earlier one stays. The centre
// test after it catches a window with no overlapping area, such as a zero-size window at a point
// inside a monitor.
std::optional<Monitor> monitorHolding(PhysicalPosition position, PhysicalSize size,
                                      const std::vector<Monitor>& monitors) {
    // 64-bit arithmetic keeps a signed 32-bit position plus an unsigned 32-bit size from
    // overflowing.
    const std::int64_t x0 = position.x;
    const std::int64_t y0 = position.y;
    const std::int64_t x1 = x0 + size.width;
    const std::int64_t y1 = y0 + size.height;
    std::optional<Monitor> best;
    std::int64_t bestArea = 0;
    for (const Monitor& m : monitors) {
        const std::int64_t mx1 = std::int64_t{m.position.x} + m.size.width;
        const std::int64_t my1 = std::int64_t{m.position.y} + m.size.height;
        const std::int64_t area =
            overlap(x0, x1, m.position.x, mx1) * overlap(y0, y1, m.position.y, my1);
        if (area > bestArea) {
            bestArea = area;
            best = m;
        }
    }
    if (best) {
        return best;
    }
    const std::int64_t cx = x0 + size.width / 2;
    const std::int64_t cy = y0 + size.height / 2;
    for (const Monitor& m : monitors) {
        if (cx >= m.position.x && cx < std::int64_t{m.position.x} + m.size.width &&
            cy >= m.position.y && cy < std::int64_t{m.position.y} + m.size.height) {
            return m;
        }
    }
    return std::nullopt;
}

}  // namespace praxilune::geometry

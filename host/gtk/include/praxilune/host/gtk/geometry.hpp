// Conversions between GTK's logical pixels and the physical pixels the host
// works in, and which monitor holds a window. Pure, so they can be tested
// without a display.
#pragma once

#include <optional>
#include <vector>

#include "praxilune/host/shell.hpp"

namespace praxilune::geometry {

// A rectangle in GTK's logical (application) pixels.
struct LogicalRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const LogicalRect&) const = default;
};

// Logical to physical: scaled and rounded to the nearest pixel; negative
// sizes count as zero.
PhysicalPosition toPhysical(int x, int y, double scale);
PhysicalSize toPhysicalSize(int width, int height, double scale);
// Physical to logical: rounded to the nearest pixel, never a zero size for a
// non-zero request. A scale that is not positive counts as 1.
LogicalRect toLogical(PhysicalPosition position, PhysicalSize size, double scale);

// A monitor from its logical frame and scale.
Monitor monitorFrom(const LogicalRect& frame, double scale);

// The monitor holding most of the window (physical frames); when it overlaps
// none, the one holding its centre; nothing when neither.
std::optional<Monitor> monitorHolding(PhysicalPosition position, PhysicalSize size,
                                      const std::vector<Monitor>& monitors);

}  // namespace praxilune::geometry

/*
 * Checks conversion between logical and physical pixels. Values are multiplied by the scale and
 * rounded half away from zero, negative sizes clamp to zero, and a non-positive scale counts as 1.
 * It also checks round trips at whole scales, building a physical monitor from a logical frame,
 * and choosing the monitor that overlaps a window most.
 */
#include "praxilune/host/gtk/geometry.hpp"

#include <gtest/gtest.h>

namespace praxilune::geometry {
namespace {

TEST(Geometry, LogicalToPhysicalScalesAndRounds) {
    EXPECT_EQ(toPhysical(10, -20, 1.0), (PhysicalPosition{10, -20}));
    EXPECT_EQ(toPhysical(10, -20, 2.0), (PhysicalPosition{20, -40}));
    EXPECT_EQ(toPhysical(3, 5, 1.5), (PhysicalPosition{5, 8}));  // 4.5 and 7.5 round away
    EXPECT_EQ(toPhysicalSize(640, 48, 2.0), (PhysicalSize{1280, 96}));
    // A negative logical size clamps to zero before scaling.
    EXPECT_EQ(toPhysicalSize(-5, 10, 1.0), (PhysicalSize{0, 10}));
    EXPECT_EQ(toPhysical(7, 9, 0.0), (PhysicalPosition{7, 9}));  // no usable scale: 1
}

TEST(Geometry, PhysicalToLogicalRoundTrips) {
    for (double scale : {1.0, 2.0, 3.0}) {
        SCOPED_TRACE(scale);
        const LogicalRect logical{-300, 120, 640, 48};
        const PhysicalPosition p = toPhysical(logical.x, logical.y, scale);
        const PhysicalSize s = toPhysicalSize(logical.width, logical.height, scale);
        EXPECT_EQ(toLogical(p, s, scale), logical);
    }
}

TEST(Geometry, PhysicalToLogicalNeverShrinksASizeToZero) {
    // 1 / 3 would round to 0, but a non-zero physical size keeps at least one logical pixel, while
    // a zero size stays zero.
    EXPECT_EQ(toLogical({0, 0}, {1, 1}, 3.0), (LogicalRect{0, 0, 1, 1}));
    EXPECT_EQ(toLogical({0, 0}, {0, 0}, 2.0), (LogicalRect{0, 0, 0, 0}));
    // A negative scale counts as 1, like the zero scale above.
    EXPECT_EQ(toLogical({4, 4}, {8, 8}, -1.0), (LogicalRect{4, 4, 8, 8}));
}

TEST(Geometry, MonitorFromLogicalFrame) {
    // Origin and size both scale: 1920 × 2 = 3840, 1280 × 2 = 2560 and 720 × 2 = 1440.
    EXPECT_EQ(monitorFrom({1920, 0, 1280, 720}, 2.0), (Monitor{{3840, 0}, {2560, 1440}, 2.0}));
}

TEST(Geometry, TheMonitorHoldingMostOfTheWindow) {
    const Monitor left{{0, 0}, {1920, 1080}, 1.0};
    const Monitor right{{1920, 0}, {2560, 1440}, 2.0};
    const std::vector<Monitor> monitors{left, right};
    // "mostly right" spans x 1800 to 2440, which is 120 px on the left and 520 on the right.
    // "mostly left" spans 1500 to 2140, which is 420 left and 220 right. A zero-size window is
    // expected on the monitor that holds its position.
    const struct {
        const char* what;
        PhysicalPosition position;
        PhysicalSize size;
        std::optional<Monitor> expected;
    } cases[] = {
        {"inside the left", {100, 100}, {640, 48}, left},
        {"inside the right", {2000, 500}, {640, 48}, right},
        {"mostly right", {1800, 10}, {640, 48}, right},
        {"mostly left", {1500, 10}, {640, 48}, left},
        {"off every monitor", {-5000, -5000}, {640, 48}, std::nullopt},
        {"zero size on the right", {2000, 10}, {0, 0}, right},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(monitorHolding(c.position, c.size, monitors), c.expected);
    }
    // An empty monitor list gives nullopt.
    EXPECT_EQ(monitorHolding({0, 0}, {10, 10}, {}), std::nullopt);
}

}  // namespace
}  // namespace praxilune::geometry

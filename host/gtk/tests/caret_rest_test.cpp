/*
 * Checks that CaretRest hands the engine the desktop's blink settings until the timeout passes
 * with no input, then switches to a resting caret that needs no timer. The next input switches
 * back. input and check return true only when the engine's settings change.
 */
#include "praxilune/host/gtk/caret_rest.hpp"

#include <gtest/gtest.h>

namespace praxilune {
namespace {

constexpr CaretBlink kDesktop{true, 1200, 10};
constexpr CaretBlink kResting{true, kRestingBlinkTimeMs, 10};

TEST(CaretRest, BlinksUntilTheTimeoutWithoutInputThenRestsUntilTheNextInput) {
    CaretRest rest(kDesktop, 1000);
    EXPECT_EQ(rest.engine(), kDesktop);
    // Due is the last input plus the timeout in seconds: 1000 + 10 × 1000 = 11000.
    EXPECT_EQ(rest.due(), 11000);
    // Each input moves the end of the blinking on.
    EXPECT_FALSE(rest.input(5000));
    EXPECT_EQ(rest.due(), 15000);
    EXPECT_FALSE(rest.check(14999));
    EXPECT_EQ(rest.engine(), kDesktop);
    // The switch happens exactly at due, and it is reported once.
    EXPECT_TRUE(rest.check(15000));
    EXPECT_TRUE(rest.resting());
    EXPECT_EQ(rest.engine(), kResting);
    EXPECT_EQ(rest.due(), std::nullopt);  // nothing runs while it rests
    EXPECT_FALSE(rest.check(60000));
    // Input wakes it with the desktop's own settings.
    EXPECT_TRUE(rest.input(70000));
    EXPECT_EQ(rest.engine(), kDesktop);
    EXPECT_EQ(rest.due(), 80000);
    EXPECT_FALSE(rest.input(70500));  // already blinking: nothing to change
}

TEST(CaretRest, ADesktopWithoutBlinkingGetsTheRestingCaretForGood) {
    const CaretBlink still{false, 1200, 10};
    // Because the desktop does not blink, CaretRest rests from the start, and input never wakes
    // it.
    CaretRest rest(still, 0);
    EXPECT_TRUE(rest.resting());
    EXPECT_EQ(rest.engine(), (CaretBlink{true, kRestingBlinkTimeMs, 10}));
    EXPECT_FALSE(rest.input(100));
    EXPECT_TRUE(rest.resting());
    EXPECT_EQ(rest.due(), std::nullopt);
}

TEST(CaretRest, ATimeoutBelowOneSecondCountsAsOne) {
    for (int timeout : {0, -3}) {
        SCOPED_TRACE(timeout);
        CaretRest rest(CaretBlink{true, 1000, timeout}, 0);
        // Zero and negative timeouts become one second, so due is 0 + 1000.
        EXPECT_EQ(rest.due(), 1000);
        EXPECT_FALSE(rest.check(999));
        EXPECT_TRUE(rest.check(1000));
    }
}

}  // namespace
}  // namespace praxilune

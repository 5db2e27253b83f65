/*
 * Checks ManualLoop against a VirtualClock: timers fire in due order at their own virtual time, a
 * timer set from inside a timer included, and a cancelled timer never fires. A wall-clock jump
 * neither fires nor delays a timer, and background work runs inline with its done posted.
 */
#include "praxilune/base/loop.hpp"

#include <gtest/gtest.h>

#include <string>

namespace praxilune {
namespace {

TEST(ManualLoop, FiresTimersInTimeOrderAtTheirOwnTime) {
    VirtualClock clock(1000);
    ManualLoop loop(clock);
    std::string log;
    loop.after(300, [&] { log += "b@" + std::to_string(clock.nowMs()) + " "; });
    loop.after(100, [&] {
        log += "a@" + std::to_string(clock.nowMs()) + " ";
        // Set at 1100, this timer is due at 1150, inside the same advance, so it fires before b.
        loop.after(50, [&] { log += "c@" + std::to_string(clock.nowMs()) + " "; });
    });
    TimerId cancelled = loop.after(200, [&] { log += "x "; });
    loop.cancel(cancelled);
    // Ends at 1299, one short of b's due time of 1300.
    loop.advance(299);
    EXPECT_EQ(log, "a@1100 c@1150 ");
    EXPECT_EQ(clock.nowMs(), 1299);
    loop.advance(1);
    EXPECT_EQ(log, "a@1100 c@1150 b@1300 ");
}

// Setting the date (the learner, or the network time service) moves only
// the wall clock; durations and timers follow the monotonic reading.
TEST(VirtualClock, SettingTheDateLeavesDurationsAndTimersAlone) {
    VirtualClock clock(5000);
    ManualLoop loop(clock);
    const Millis started = clock.monotonicMs();
    bool fired = false;
    loop.after(100, [&] { fired = true; });

    // The timer is still due at monotonic 100, so this hour's jump fires nothing.
    clock.set(5000 + 3'600'000);
    loop.advance(0);
    EXPECT_FALSE(fired) << "a jump forward fires nothing";
    clock.set(5000 - 3'600'000);
    loop.advance(99);
    EXPECT_FALSE(fired);
    loop.advance(1);
    EXPECT_TRUE(fired) << "a jump back delays nothing";
    EXPECT_EQ(clock.monotonicMs() - started, 100);
    EXPECT_EQ(clock.nowMs(), 5000 - 3'600'000 + 100) << "the wall clock runs on from its new date";
}

TEST(ManualLoop, BackgroundWorkRunsInlineAndHandsBackThroughPost) {
    VirtualClock clock;
    ManualLoop loop(clock);
    int value = 0;
    bool done = false;
    loop.background([&] { value = 42; }, [&] { done = value == 42; });
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(done);
    EXPECT_TRUE(loop.hasPending());
    loop.runPending();
    EXPECT_TRUE(done);
}

}  // namespace
}  // namespace praxilune

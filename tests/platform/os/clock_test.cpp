#include "platform/os/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(Clock, OverrideReplacesAndRestoresTheCounters)
{
    platform::ManualClock outer(100, 5000), inner(0xFFFFFFFFu, 1);
    {
        platform::ScopedClockOverride useOuter(&outer);
        EXPECT_EQ(platform::TickCount(), 100u);
        EXPECT_EQ(platform::PerfCounter(), 5000);
        {
            platform::ScopedClockOverride useInner(&inner);
            EXPECT_EQ(platform::TickCount(), 0xFFFFFFFFu);
            EXPECT_EQ(platform::PerfCounter(), 1);
        }
        EXPECT_EQ(platform::TickCount(), 100u);
    }
    EXPECT_EQ(platform::SetClockOverride(nullptr), nullptr);

    // The real performance counter never runs backwards.
    int64_t a = platform::PerfCounter();
    int64_t b = platform::PerfCounter();
    EXPECT_LE(a, b);
    EXPECT_EQ(platform::PerfCounterFrequency(), 10'000'000);
}

TEST(Clock, ManualClockKeepsTicksAndCounterInStep)
{
    platform::ManualClock clock(0xFFFFFFFEu, 0);
    clock.AdvanceMs(5); // the tick counter wraps
    EXPECT_EQ(clock.TickCount(), 3u);
    EXPECT_EQ(clock.PerfCounter(), 5 * 10000);
    clock.AdvancePerf(7);
    EXPECT_EQ(clock.TickCount(), 3u);
    EXPECT_EQ(clock.PerfCounter(), 50007);
    clock.Set(9, 99);
    EXPECT_EQ(clock.TickCount(), 9u);
    EXPECT_EQ(clock.PerfCounter(), 99);
}

} // namespace

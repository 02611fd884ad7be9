/*
 * Checks tick differences and stopwatch readings against a clock the tests move by hand, so every
 * expected value is exact. Each test puts a ManualClock in place through a ScopedClockOverride,
 * then sets or advances it and compares what the timing functions return. The tick cases work on a
 * 32-bit millisecond count that wraps, while the stopwatch cases start from 64-bit performance
 * counter values.
 */
#include "tq_core/util/tqtime.h"

#include "platform/os/clock.h"

#include <gtest/gtest.h>

namespace {

TEST(TickDelta, CountsAcrossTheWrap)
{
    platform::ManualClock clock;
    platform::ScopedClockOverride use(&clock);
    struct Case {
        uint32_t start, now, want;
    } cases[] = {
        {100, 150, 50},
        {7, 7, 0},
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu},
        // Across the wrap the count is one short of the exact difference.
        {0xFFFFFFF0u, 0x10, 0x1F},
        {0xFFFFFFFFu, 0, 0},
        {0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFEu},
    };
    for (const Case& c : cases) {
        clock.Set(c.now, 0);
        EXPECT_EQ(GetTickDelta(c.start), c.want) << std::hex << c.start << " -> " << c.now;
    }
}

TEST(TickDelta, TicksFollowTheClock)
{
    platform::ManualClock clock(0xFFFFFF00u, 0);
    platform::ScopedClockOverride use(&clock);
    uint32_t start = TQGetTickCount();
    clock.AdvanceMs(1000);
    EXPECT_EQ(TQGetTickCount(), 0xFFFFFF00u + 1000u);
    // The clock passes zero on the way: 255 ticks from 0xFFFFFF00 to 0xFFFFFFFF plus the new count
    // of 744 gives 999, one short of the 1000 ms advanced.
    EXPECT_EQ(GetTickDelta(start), 999u);
}

TEST(StopWatch, MeasuresCounterTime)
{
    InitStopWatchFrequency();
    InitPerfFrequency();
    ASSERT_EQ(GetStopWatchFrequency(), platform::kPerfCounterFrequency);
    ASSERT_EQ(GetPerfFrequency(), platform::kPerfCounterFrequency);

    struct Case {
        const char* what;
        int64_t startPerf;
        uint32_t advanceMs;
        int64_t extraUnits;
        uint32_t want;
    } cases[] = {
        {"plain", 5, 1234, 0, 1234},
        {"part of a millisecond", 5, 10, 9999, 10},
        {"across the low 32 counter bits", 0xFFFFF000LL, 2, 0, 2},
        // 300 s is more than 2^31 counter units: the low bits alone would
        // give a negative difference.
        {"longer than 2^31 units", 0x7FFFFFF0LL, 300000, 0, 300000},
        {"far along the counter", 0x123456789ABCLL, 42, 0, 42},
    };
    for (const Case& c : cases) {
        // A new clock for each case lets the counter begin at that case's startPerf. It is
        // declared before the override, so it outlives it.
        platform::ManualClock clock(0, c.startPerf);
        platform::ScopedClockOverride use(&clock);
        CStopWatch watch;
        watch.Start();
        EXPECT_EQ(watch.GetElapsedMs(), 0u) << c.what;
        clock.AdvanceMs(c.advanceMs);
        // Adds raw counter units on top of whole milliseconds; 9999 of them must not round 10 ms
        // up to 11.
        clock.AdvancePerf(c.extraUnits);
        EXPECT_EQ(watch.GetElapsedMs(), c.want) << c.what;
    }
}

TEST(StopWatch, AddsBaseAndExtraTime)
{
    platform::ManualClock clock(0, 1000);
    platform::ScopedClockOverride use(&clock);
    CStopWatch watch;
    watch.Start();
    // Carried time has to be set after Start, which zeroes both fields. The 2999 us count as 2
    // whole milliseconds, so the total is 522.
    watch.baseMs = 500;
    watch.extraUs = 2999;
    clock.AdvanceMs(20);
    EXPECT_EQ(watch.GetElapsedMs(), 500u + 20u + 2u);

    // Start clears carried time.
    watch.Start();
    EXPECT_EQ(watch.baseMs, 0u);
    EXPECT_EQ(watch.extraUs, 0u);
    EXPECT_EQ(watch.GetElapsedMs(), 0u);
}

} // namespace

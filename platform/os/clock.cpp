/*
 * Reads each counter from the installed override when there is one, otherwise from CLOCK_MONOTONIC
 * scaled to that counter's unit.
 */
#include "platform/os/clock.h"

#include <time.h>

namespace platform {

namespace {

std::atomic<Clock*> g_override{nullptr};

timespec Monotonic()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts;
}

} // namespace

uint32_t TickCount()
{
    if (Clock* c = g_override.load())
        return c->TickCount();
    timespec ts = Monotonic();
    uint64_t ms = uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
    // The cast keeps the low 32 bits: 4294967297 ms becomes 1.
    return static_cast<uint32_t>(ms);
}

int64_t PerfCounter()
{
    if (Clock* c = g_override.load())
        return c->PerfCounter();
    timespec ts = Monotonic();
    // Whole 100 ns units: 2 s and 550 ns give 20000005.
    return int64_t(ts.tv_sec) * kPerfCounterFrequency + int64_t(ts.tv_nsec) / 100;
}

int64_t PerfCounterFrequency()
{
    return kPerfCounterFrequency;
}

Clock* SetClockOverride(Clock* clock)
{
    return g_override.exchange(clock);
}

} // namespace platform

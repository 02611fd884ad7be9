#include "tq_core/util/tqtime.h"

#include "platform/os/clock.h"

#include <atomic>

namespace {

std::atomic<int64_t> g_stopWatchFrequency{platform::kPerfCounterFrequency};
std::atomic<int64_t> g_perfFrequency{platform::kPerfCounterFrequency};

int64_t Checked(int64_t frequency)
{
    // A counter without a frequency would make every division below fail.
    return frequency > 0 ? frequency : platform::kPerfCounterFrequency;
}

} // namespace

uint32_t TQGetTickCount()
{
    return platform::TickCount();
}

int64_t TQGetPerfCounter()
{
    return platform::PerfCounter();
}

uint32_t GetTickDelta(uint32_t startTick)
{
    uint32_t now = platform::TickCount();
    if (now >= startTick)
        return now - startTick;
    return (0xFFFFFFFFu - startTick) + now;
}

void InitStopWatchFrequency()
{
    g_stopWatchFrequency.store(Checked(platform::PerfCounterFrequency()));
}

void InitPerfFrequency()
{
    g_perfFrequency.store(Checked(platform::PerfCounterFrequency()));
}

int64_t GetStopWatchFrequency()
{
    return g_stopWatchFrequency.load();
}

int64_t GetPerfFrequency()
{
    return g_perfFrequency.load();
}

void CStopWatch::Start()
{
    baseMs = 0;
    extraUs = 0;
    start = platform::PerfCounter();
}

uint32_t CStopWatch::GetElapsedMs() const
{
    // The full 64-bit difference: the low 32 bits alone would turn negative
    // after 2^31 counter units (about 214 s at 10 MHz).
    int64_t units = platform::PerfCounter() - start;
    int64_t frequency = GetStopWatchFrequency();
    // Whole seconds and the remainder apart, so no product can overflow.
    int64_t ms = units / frequency * 1000 + units % frequency * 1000 / frequency;
    return baseMs + static_cast<uint32_t>(ms) + extraUs / 1000u;
}

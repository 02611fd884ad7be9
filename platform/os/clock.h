// Monotonic clocks of the platform: a 32-bit millisecond tick counter and a
// 10 MHz performance counter, both from CLOCK_MONOTONIC.
//
// The tick counter is the low 32 bits of the monotonic milliseconds, so it
// wraps after about 49.7 days exactly as the tick counter the timing code was
// written for; callers take differences through GetTickDelta. The performance
// counter counts 100 ns units in 64 bits and never wraps in practice.
//
// Tests replace both counters with a ManualClock (SetClockOverride), so that
// timers, animations and stop watches run on time the test controls and no
// test sleeps. The override is process-wide and meant for tests only.
//
// Threads: every function here may be called from any thread; the override
// pointer is swapped atomically (install it before starting the threads that
// read it, remove it after they are done).
#pragma once

#include <atomic>
#include <cstdint>

namespace platform {

// Performance-counter units per second.
constexpr int64_t kPerfCounterFrequency = 10'000'000;

class Clock {
public:
    virtual ~Clock() = default;
    virtual uint32_t TickCount() = 0;
    virtual int64_t PerfCounter() = 0;
};

// Milliseconds, wrapping at 2^32.
uint32_t TickCount();
// 100 ns units.
int64_t PerfCounter();
int64_t PerfCounterFrequency();

// Installs a clock in place of CLOCK_MONOTONIC (nullptr restores it) and
// returns the previous override. Tests only.
Clock* SetClockOverride(Clock* clock);

// A clock that moves only when told. Both counters start where the test puts
// them and advance together.
class ManualClock : public Clock {
public:
    ManualClock(uint32_t tick = 0, int64_t perf = 0) : m_tick(tick), m_perf(perf) {}

    uint32_t TickCount() override { return m_tick.load(); }
    int64_t PerfCounter() override { return m_perf.load(); }

    void Set(uint32_t tick, int64_t perf)
    {
        m_tick.store(tick);
        m_perf.store(perf);
    }
    // Moves both counters on by `ms` milliseconds (the tick counter wraps).
    void AdvanceMs(uint32_t ms)
    {
        m_tick.fetch_add(ms);
        m_perf.fetch_add(int64_t(ms) * (kPerfCounterFrequency / 1000));
    }
    // Moves only the performance counter, in its own units.
    void AdvancePerf(int64_t units) { m_perf.fetch_add(units); }

private:
    std::atomic<uint32_t> m_tick;
    std::atomic<int64_t> m_perf;
};

// Installs a clock for the lifetime of a test scope.
class ScopedClockOverride {
public:
    explicit ScopedClockOverride(Clock* clock) : m_previous(SetClockOverride(clock)) {}
    ~ScopedClockOverride() { SetClockOverride(m_previous); }
    ScopedClockOverride(const ScopedClockOverride&) = delete;
    ScopedClockOverride& operator=(const ScopedClockOverride&) = delete;

private:
    Clock* m_previous;
};

} // namespace platform

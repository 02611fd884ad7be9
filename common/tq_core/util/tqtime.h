// Tick counter, performance counter and stop watch.
//
// The tick counter is a 32-bit millisecond count that wraps; time-outs take
// differences through GetTickDelta. The performance counter is 64-bit; its
// frequency is read once at start-up by InitStopWatchFrequency (stop
// watches) and InitPerfFrequency (surf timing), before any thread starts.
// Both counters come from platform/os/clock.h, where tests put a ManualClock.
//
// Threads: all of it may be used from any thread; nothing here keeps shared
// state apart from the two frequencies.
#pragma once

#include <cstdint>

// The platform's millisecond tick counter (wraps at 2^32).
uint32_t TQGetTickCount();
// The platform's performance counter.
int64_t TQGetPerfCounter();

// Milliseconds since `startTick`. Across the wrap the result is
// (0xFFFFFFFF - start) + now, one less than the exact difference; the
// time-outs of the program were tuned with that count.
uint32_t GetTickDelta(uint32_t startTick);

void InitStopWatchFrequency();
void InitPerfFrequency();
// Counter units per second as read at start-up (the platform's frequency
// before that, so it is never 0).
int64_t GetStopWatchFrequency();
int64_t GetPerfFrequency();

// Elapsed time as base milliseconds plus extra microseconds plus the counter
// time since `start`. Plain record: owners may set base and extra to carry
// time over from an earlier run.
struct CStopWatch {
    uint32_t baseMs = 0;
    uint32_t extraUs = 0;
    int64_t start = 0;

    // base and extra 0, start = now.
    void Start();
    // base + counter time since start + extra / 1000, in milliseconds; the
    // counter difference is taken in 64 bits, so any interval is measured
    // (the result wraps at 2^32 ms).
    uint32_t GetElapsedMs() const;
};

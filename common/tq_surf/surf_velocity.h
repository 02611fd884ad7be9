// CSurfVelocity: the pointer's speed over the last moments of a drag, for
// the fling that follows the release. The dragging widgets (the scroll
// view, the spinner) feed it every move and ask it once at the release.
//
// A move becomes a sample only when more than 5 ms have passed since the
// last one: closer moves would give speeds made of rounding. At the
// release the samples of the last 100 ms count, newest first, and their
// mean is the velocity; older ones belong to an earlier part of the drag.
//
// Times come from the performance counter (platform/os/clock.h), so tests
// drive them with the fake clock.
//
// Threads: main thread under the root's render lock, as its owner's input
// handlers.
#pragma once

#include <cstdint>

class CSurfVelocity {
public:
    static constexpr int kSamples = 32;

    // A press at (x, y): the samples start over from here and now.
    void Start(int x, int y);
    // A move to (x, y): a sample in pixels per second when enough time
    // has passed since the last one.
    void Add(int x, int y);
    // The mean of the recent samples at the release (0, 0 without any);
    // the samples it took are used up.
    void TakeRelease(int* vx, int* vy);

private:
    struct Sample {
        int vx;
        int vy;
        int64_t time;
    };
    Sample m_samples[kSamples] = {};
    int m_count = 0;
    // Where the next sample goes.
    int m_index = 0;
    int m_lastX = 0;
    int m_lastY = 0;
    int64_t m_lastTime = 0;
};

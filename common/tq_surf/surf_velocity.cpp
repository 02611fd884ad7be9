/*
 * Measures pointer speed from a ring of samples: Start empties it, Add writes one speed per
 * accepted move, and TakeRelease walks back from the newest and averages.
 */
#include "tq_surf/surf_velocity.h"

#include <algorithm>

#include "platform/os/clock.h"
#include "tq_core/util/tqutil.h"

namespace {

// Samples are at least this far apart; older ones than the window do not
// count at the release.
constexpr int64_t kSampleMinMs = 5;
constexpr int64_t kWindowMs = 100;

int64_t PerfMs(int64_t from, int64_t to)
{
    return (to - from) * 1000 / platform::kPerfCounterFrequency;
}

} // namespace

void CSurfVelocity::Start(int x, int y)
{
    m_count = 0;
    m_index = 0;
    m_lastX = x;
    m_lastY = y;
    m_lastTime = platform::PerfCounter();
}

void CSurfVelocity::Add(int x, int y)
{
    const int64_t now = platform::PerfCounter();
    const int64_t ms = PerfMs(m_lastTime, now);
    // A move that comes too soon leaves the last position and time alone, so its distance counts
    // in the next sample. The test also keeps the division below from dividing by zero.
    if (ms <= kSampleMinMs)
        return;
    Sample& s = m_samples[m_index];
    s.vx = ClampInt64ToInt((int64_t(x) - m_lastX) * 1000 / ms);
    s.vy = ClampInt64ToInt((int64_t(y) - m_lastY) * 1000 / ms);
    s.time = now;
    m_index = (m_index + 1) % kSamples;
    m_count = std::min(m_count + 1, kSamples);
    m_lastX = x;
    m_lastY = y;
    m_lastTime = now;
}

void CSurfVelocity::TakeRelease(int* vx, int* vy)
{
    const int64_t now = platform::PerfCounter();
    int64_t sx = 0, sy = 0;
    int taken = 0;
    while (m_count > 0) {
        const int i = (m_index + kSamples - 1) % kSamples;
        const Sample& s = m_samples[i];
        // Samples lie in time order, so the first one that is too old ends the walk.
        if (PerfMs(s.time, now) > kWindowMs)
            break;
        sx += s.vx;
        sy += s.vy;
        ++taken;
        m_index = i;
        --m_count;
    }
    *vx = taken > 0 ? int(sx / taken) : 0;
    *vy = taken > 0 ? int(sy / taken) : 0;
}

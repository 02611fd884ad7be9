#include "tq_media/media/camera_pacer.h"

#include "tq_media/rtsp/rtp_packet.h"

#include <algorithm>
#include <cmath>
#include <limits>

void CCameraPacer::Reset()
{
    *this = CCameraPacer();
}

void CCameraPacer::Start(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t ready, uint32_t now)
{
    Reset();
    m_started = true;
    m_ssrc = ssrc;
    m_lastTimestamp = timestamp;
    m_lastReleased = released;
    m_lastShown = now;
    m_recent[0] = {0, ready, 0, true, false};
    m_count = 1;
    m_next = 1;
}

uint32_t CCameraPacer::IntervalTicks() const
{
    uint32_t interval = 0;
    for (size_t i = 0; i < m_count; ++i)
        if (m_recent[i].gap != 0 && (interval == 0 || m_recent[i].gap < interval))
            interval = m_recent[i].gap;
    return interval;
}

uint32_t CCameraPacer::HoldUntimed()
{
    Reset();
    return 0;
}

void CCameraPacer::Shown(uint32_t at)
{
    if (m_started)
        m_lastShown = at;
}

uint32_t CCameraPacer::PaceMs(uint32_t gap, uint32_t ready, uint32_t now, bool first, bool* early) const
{
    *early = !first;
    const uint32_t interval = IntervalTicks();
    if (interval == 0)
        return 0;
    const double intervalMs = double(interval) / kTicksPerMs;
    const double gapMs = double(gap) / kTicksPerMs;
    // Places by the timestamps (ms from now) that the first pictures of
    // the runs in the window give this one: the earliest of the runs before
    // its own, and the latest of them all (its own run's first, and itself
    // when it is one, included). Newest first. Ticks are recent, so their
    // distances from now fit 32 bits across the tick counter's wrap.
    bool ownRun = true;
    bool placed = false;
    double latest = std::numeric_limits<double>::lowest();
    double earliestBefore = 0;
    // A stream that came in bursts lately: a burst whose first picture a
    // busy camera sent early or late can leave the window without an
    // early picture for a while.
    const bool bursts = m_sinceEarly < kBurstMemory;
    for (size_t k = 1; k <= m_count; ++k) {
        const Recent& r = m_recent[(m_next + kWindow - k) % kWindow];
        if (!r.first)
            continue;
        const double at = double(int32_t(r.ready - now)) + double(m_ticks - r.ticks) / kTicksPerMs;
        latest = std::max(latest, at);
        if (ownRun) {
            ownRun = false;
            continue;
        }
        earliestBefore = placed ? std::min(earliestBefore, at) : at;
        placed = true;
    }
    if (first && !bursts)
        return 0; // a steady stream's pictures go at once
    if (!first) {
        // Early: released more than half an interval before even its
        // earliest place (a burst's; one read on time together with a late
        // picture is not, however late the pictures before were read).
        *early = !placed || earliestBefore - double(int32_t(ready - now)) > intervalMs / 2;
        if (!bursts && !*early) {
            // A stream that has lately come in steady pictures only holds
            // a picture read together with a late one its gap after that
            // one was shown, and no later than its place: past it the next
            // picture is due, and holding it only moves the late one's
            // short stand to it.
            const double due = std::min(double(int32_t(m_lastShown - now)) + gapMs, earliestBefore);
            return due < 0.5 ? 0 : uint32_t(std::lround(std::min(due, intervalMs)));
        }
    }
    // A stream that comes in bursts: each picture at its place by the
    // latest of the last few runs (a burst read late holds the next one,
    // within an interval), and no sooner than three quarters of its gap
    // after the picture before was shown. So a picture shown late (held,
    // decoded or drawn late on a busy machine) is caught up a quarter
    // interval at a time, never by cutting the one before short. Only a
    // stream that has fallen far behind (a stalled thread's backlog) goes
    // at once.
    double due = latest;
    if (-latest < kCatchUpIntervals * intervalMs)
        due = std::max(due, double(int32_t(m_lastShown - now)) + gapMs * 3 / 4);
    if (due < 0.5)
        return 0;
    return uint32_t(std::lround(std::min(due, intervalMs)));
}

uint32_t CCameraPacer::HoldMs(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t ready, uint32_t now)
{
    const int32_t gap = RtpTimestampDiff(timestamp, m_lastTimestamp);
    if (!m_started || ssrc != m_ssrc || gap < 0 || gap > kMaxGapTicks) {
        Start(ssrc, timestamp, released, ready, now);
        return 0;
    }
    // Released half the timestamps' distance after the picture before, or
    // later: it begins a run; sooner: it came with that picture.
    const bool first = int64_t(int32_t(released - m_lastReleased)) * 2 * kTicksPerMs >= int64_t(gap);
    m_lastTimestamp = timestamp;
    m_lastReleased = released;
    m_ticks += gap;
    Recent& recent = m_recent[m_next];
    recent = {m_ticks, ready, uint32_t(gap), first, false};
    m_next = (m_next + 1) % kWindow;
    m_count = std::min(m_count + 1, kWindow);
    const uint32_t hold = PaceMs(uint32_t(gap), ready, now, first, &recent.early);
    m_sinceEarly = recent.early ? 0 : std::min(m_sinceEarly + 1, kBurstMemory);
    m_lastShown = now + hold;
    return hold;
}

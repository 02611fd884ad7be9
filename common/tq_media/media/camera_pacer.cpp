#include "tq_media/media/camera_pacer.h"

#include "tq_media/rtsp/rtp_packet.h"

#include <algorithm>
#include <cmath>

void CCameraPacer::Reset()
{
    *this = CCameraPacer();
}

void CCameraPacer::Start(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t now)
{
    Reset();
    m_started = true;
    m_ssrc = ssrc;
    m_lastTimestamp = timestamp;
    m_lastReleased = released;
    m_lastShown = now;
    m_recent[0] = {0, released, 0, true, false};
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

uint32_t CCameraPacer::PaceMs(uint32_t gap, uint32_t released, uint32_t now, bool first, bool* early) const
{
    *early = !first;
    const uint32_t interval = IntervalTicks();
    if (interval == 0)
        return 0;
    const double intervalMs = double(interval) / kTicksPerMs;
    // Places by the timestamps (ms from now): where the latest, and the
    // earliest, of the first pictures of earlier runs put this one. Newest first: the
    // picture itself, the rest of its run, the picture that began the run
    // (unless it is that one), then the earlier ones. Ticks are recent, so
    // their distances from now fit 32 bits across the tick counter's wrap.
    bool runBegun = first;
    bool placed = false;
    bool bursts = false;
    double place = 0;
    double onTime = 0;
    for (size_t k = 2; k <= m_count; ++k) {
        const Recent& r = m_recent[(m_next + kWindow - k) % kWindow];
        bursts = bursts || r.early;
        if (!r.first)
            continue;
        if (!runBegun) {
            runBegun = true;
            continue;
        }
        const double at = double(int32_t(r.released - now)) + double(m_ticks - r.ticks) / kTicksPerMs;
        place = placed ? std::max(place, at) : at;
        onTime = placed ? std::min(onTime, at) : at;
        placed = true;
    }
    double due = 0;
    if (first) {
        // A stream that comes in bursts: the next burst keeps the pace of
        // the last few (a burst read late holds the next one, within an
        // interval). A steady stream's pictures go at once.
        if (!bursts)
            return 0;
        due = placed ? place : 0;
        // And, unless it is a backlog's, no sooner than half an interval
        // after the picture before was shown: a burst held (or drawn) late
        // loses up to half an interval to the next one's place, not all of
        // it, and no delay is carried on.
        if (double(int32_t(now - released)) < intervalMs)
            due = std::max(due, double(int32_t(m_lastShown - now)) + double(gap) / kTicksPerMs / 2);
    } else {
        // The gap after the picture before was shown.
        due = double(int32_t(m_lastShown - now)) + double(gap) / kTicksPerMs;
        // Early: released more than half an interval before even its
        // earliest place (a burst's; one read on time together with a late
        // picture is not, however late the pictures before were read).
        *early = !placed || onTime - double(int32_t(released - now)) > intervalMs / 2;
        // A stream that has lately come in steady pictures only holds a
        // picture read together with a late one no later than that place:
        // past it the next picture is due, and holding it only moves the
        // late one's short stand to it.
        if (placed && !bursts)
            due = std::min(due, onTime);
    }
    if (due < 0.5)
        return 0;
    return uint32_t(std::lround(std::min(due, intervalMs)));
}

uint32_t CCameraPacer::HoldMs(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t now)
{
    const int32_t gap = RtpTimestampDiff(timestamp, m_lastTimestamp);
    if (!m_started || ssrc != m_ssrc || gap < 0 || gap > kMaxGapTicks) {
        Start(ssrc, timestamp, released, now);
        return 0;
    }
    // Released half the timestamps' distance after the picture before, or
    // later: it begins a run; sooner: it came with that picture.
    const bool first = int64_t(int32_t(released - m_lastReleased)) * 2 * kTicksPerMs >= int64_t(gap);
    m_lastTimestamp = timestamp;
    m_lastReleased = released;
    m_ticks += gap;
    Recent& recent = m_recent[m_next];
    recent = {m_ticks, released, uint32_t(gap), first, false};
    m_next = (m_next + 1) % kWindow;
    m_count = std::min(m_count + 1, kWindow);
    const uint32_t hold = PaceMs(uint32_t(gap), released, now, first, &recent.early);
    m_lastShown = now + hold;
    return hold;
}

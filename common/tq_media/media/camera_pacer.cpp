#include "tq_media/media/camera_pacer.h"

#include "tq_media/rtsp/rtp_packet.h"

#include <algorithm>
#include <cmath>

void CCameraPacer::Reset()
{
    *this = CCameraPacer();
}

void CCameraPacer::Start(uint32_t ssrc, uint32_t timestamp, uint32_t released)
{
    Reset();
    m_started = true;
    m_ssrc = ssrc;
    m_lastTimestamp = timestamp;
    m_recent[0] = {0, released, 0};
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

uint32_t CCameraPacer::HoldMs(uint32_t ssrc, uint32_t timestamp, uint32_t released, uint32_t now)
{
    const int32_t gap = RtpTimestampDiff(timestamp, m_lastTimestamp);
    if (!m_started || ssrc != m_ssrc || gap < 0 || gap > kMaxGapTicks) {
        Start(ssrc, timestamp, released);
        return 0;
    }
    m_lastTimestamp = timestamp;
    m_ticks += gap;
    m_recent[m_next] = {m_ticks, released, uint32_t(gap)};
    m_next = (m_next + 1) % kWindow;
    m_count = std::min(m_count + 1, kWindow);
    const uint32_t interval = IntervalTicks();
    if (interval == 0)
        return 0;
    // Due (ms from now): the timestamp plus the latest offset of release
    // against timestamp. Releases are recent, so their distances from now
    // fit 32 bits across the tick counter's wrap.
    double due = -1e300;
    for (size_t i = 0; i < m_count; ++i) {
        const double releasedMs = double(int32_t(m_recent[i].released - now));
        due = std::max(due, releasedMs + double(m_ticks - m_recent[i].ticks) / kTicksPerMs);
    }
    const double intervalMs = double(interval) / kTicksPerMs;
    if (due * 2 < intervalMs)
        return 0;
    return uint32_t(std::lround(std::min(due, intervalMs)));
}

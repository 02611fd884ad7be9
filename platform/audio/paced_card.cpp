#include "platform/audio/paced_card.h"

#include <algorithm>

namespace platform {

PacedCard::PacedCard(double pace, int blockFrames, int ringBlocks, int rate)
    : m_blockFrames(std::max(blockFrames, 1)), m_ringBlocks(std::max(ringBlocks, 1)),
      m_periodMs(1000.0 * double(std::max(blockFrames, 1)) / double(rate) / pace)
{}

void PacedCard::Queue(const int16_t* samples, size_t count)
{
    if (count == 0)
        return;
    m_queue.emplace_back(samples, samples + count);
    m_queued += count;
}

size_t PacedCard::DropOldest(size_t keep)
{
    size_t dropped = 0;
    while (m_queued > keep && !m_queue.empty()) {
        const size_t n = std::min(m_queued - keep, m_queue.front().size() - m_offset);
        m_offset += n;
        m_queued -= n;
        dropped += n;
        if (m_offset == m_queue.front().size()) {
            m_queue.pop_front();
            m_offset = 0;
        }
    }
    return dropped;
}

std::vector<int16_t> PacedCard::TakePlayed()
{
    std::vector<int16_t> out;
    out.swap(m_played);
    m_countFrom = 0;
    m_countTo = 0;
    return out;
}

void PacedCard::Refill()
{
    while (int(m_ring.size()) < m_ringBlocks) {
        std::vector<int16_t> block(size_t(m_blockFrames), 0);
        size_t at = 0;
        while (at < block.size() && !m_queue.empty()) {
            const std::vector<int16_t>& b = m_queue.front();
            const size_t n = std::min(block.size() - at, b.size() - m_offset);
            std::copy(b.begin() + long(m_offset), b.begin() + long(m_offset + n), block.begin() + long(at));
            at += n;
            m_offset += n;
            m_queued -= n;
            m_taken += n;
            if (m_offset == b.size()) {
                m_queue.pop_front();
                m_offset = 0;
            }
        }
        if (m_counting && at < block.size()) {
            m_zeros += block.size() - at;
            if (!m_zeroBefore)
                m_zeroRuns++;
        }
        m_zeroBefore = at < block.size();
        m_ring.push_back(std::move(block));
    }
}

void PacedCard::Run(double nowMs)
{
    if (!m_started) {
        if (m_queue.empty())
            return;
        // Opened with the first buffer: the thread fills the ring at once.
        m_started = true;
        Refill();
        m_nextPlay = nowMs + m_periodMs;
    }
    for (;;) {
        const bool wake = m_wakeAt >= 0 && m_wakeAt <= nowMs && (m_wakeAt < m_nextPlay);
        if (wake) {
            m_wakeAt = -1;
            Refill();
            continue;
        }
        if (m_nextPlay > nowMs)
            break;
        const double at = m_nextPlay;
        m_nextPlay += m_periodMs;
        if (m_counting && !m_countFromSet) {
            m_countFromSet = true;
            m_countFrom = m_played.size();
        }
        if (m_ring.empty()) {
            m_played.insert(m_played.end(), size_t(m_blockFrames), int16_t(0));
            if (m_counting)
                m_underruns++;
        } else {
            m_played.insert(m_played.end(), m_ring.front().begin(), m_ring.front().end());
            m_ring.pop_front();
        }
        if (m_counting)
            m_countTo = m_played.size();
        // The device thread wakes for the block now free (a thread that is
        // still to wake keeps its time).
        if (m_wakeAt < 0) {
            const double late = m_lateMs ? std::max(0.0, m_lateMs(at)) : 0;
            m_wakeAt = at + late;
            if (late == 0) {
                m_wakeAt = -1;
                Refill();
            }
        }
    }
}

} // namespace platform

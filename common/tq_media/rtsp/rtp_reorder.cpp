#include "tq_media/rtsp/rtp_reorder.h"

#include <cstring>
#include <new>

#include "tq_core/util/tqtrace.h"
#include "tq_media/rtsp/rtp_packet.h"

CRtpReorderBuffer::CRtpReorderBuffer(int payloadType, int maxBytes)
    : m_payloadType(payloadType), m_maxBytes(maxBytes), m_slots(new (std::nothrow) Slot[kHeldSeqs]),
      m_seen(new (std::nothrow) Seen[kSeenSeqs])
{
    if (!IsValid()) {
        m_slots.reset();
        m_seen.reset();
        return;
    }
    m_inOrder.data.resize(size_t(maxBytes));
}

CRtpReorderBuffer::~CRtpReorderBuffer() = default;

void CRtpReorderBuffer::EnterErrorState()
{
    if (!m_error)
        DebugTraceError("JitterBuffer, error state\n");
    m_error = true;
}

CRtpReorderBuffer::Slot* CRtpReorderBuffer::Find(uint16_t seq)
{
    if (m_inOrder.used && m_inOrder.seq == seq)
        return &m_inOrder;
    Slot& slot = m_slots[seq % kHeldSeqs];
    return slot.used && slot.seq == seq ? &slot : nullptr;
}

bool CRtpReorderBuffer::LowestHeld(uint16_t* seq) const
{
    // Every packet held comes at or after nextSeq (older ones are dropped on
    // arrival) and within kHeldSeqs of it: the first one found from there.
    if (m_held == 0 || nextSeq < 0)
        return false;
    if (m_inOrder.used) {
        *seq = m_inOrder.seq;
        return true;
    }
    for (int i = 0; i < kHeldSeqs; i++) {
        const uint16_t s = uint16_t(nextSeq + i);
        const Slot& slot = m_slots[s % kHeldSeqs];
        if (slot.used && slot.seq == s) {
            *seq = s;
            return true;
        }
    }
    return false;
}

bool CRtpReorderBuffer::EarliestHeld(uint32_t* arrived) const
{
    if (m_held == 0)
        return false;
    bool any = false;
    auto consider = [&](const Slot& slot) {
        if (slot.used && (!any || int32_t(slot.arrived - *arrived) < 0)) {
            *arrived = slot.arrived;
            any = true;
        }
    };
    consider(m_inOrder);
    for (int i = 0; i < kHeldSeqs; i++)
        consider(m_slots[i]);
    return any;
}

void CRtpReorderBuffer::Free(Slot& slot)
{
    slot.used = false;
    m_held--;
    m_heldBytes -= size_t(slot.length);
}

void CRtpReorderBuffer::Restart(uint16_t seq, uint32_t timestamp, uint32_t now)
{
    DebugTraceError("JitterBuffer: sequence %u after %d: restarted\n", unsigned(seq), nextSeq);
    if (m_inOrder.used)
        Free(m_inOrder);
    for (int i = 0; i < kHeldSeqs && m_held > 0; i++)
        if (m_slots[i].used)
            Free(m_slots[i]);
    EnterErrorState();
    m_gapsGivenUp++;
    m_restarts++;
    nextSeq = seq;
    m_lastSeq = seq;
    // The old numbers say nothing about the new ones.
    for (int i = 0; i < kSeenSeqs; i++)
        m_seen[i].known = false;
    m_seen[seq % kSeenSeqs] = {true, false, seq, now, timestamp};
}

void CRtpReorderBuffer::NoteSeen(uint16_t seq, uint32_t timestamp, uint32_t now)
{
    if (m_seen == nullptr)
        return;
    const int d = m_haveLast ? RtpSeqDiff(seq, m_lastSeq) : 1;
    // The numbers skipped are missing from now on (a jump too far to
    // note is a break, not reordering). A number already given up as
    // missing (SkipMissing) keeps the time it was given up at.
    if (m_haveLast && d > 1 && d <= kSeenSeqs) {
        for (uint16_t s = uint16_t(m_lastSeq + 1); s != seq; ++s) {
            Seen& seen = m_seen[s % kSeenSeqs];
            if (!(seen.known && seen.missing && seen.seq == s && uint32_t(now - seen.tick) <= kLateMemoryMs))
                seen = {true, true, s, now, 0};
        }
    }
    m_seen[seq % kSeenSeqs] = {true, false, seq, now, timestamp};
}

void CRtpReorderBuffer::AgeLateness(uint32_t now)
{
    if (!m_latePeriodStarted) {
        m_latePeriodStarted = true;
        m_latePeriodStart = now;
    }
    // Two periods: the window forgets a reordering between kWindowMemoryMs
    // and twice that after it was last seen.
    while (uint32_t(now - m_latePeriodStart) >= kWindowMemoryMs) {
        m_lateMax[1] = m_lateMax[0];
        m_lateMax[0] = 0;
        m_latePeriodStart += kWindowMemoryMs;
        if (m_lateMax[1] == 0 && uint32_t(now - m_latePeriodStart) >= kWindowMemoryMs)
            m_latePeriodStart = now; // a long quiet time: no need to step through it
    }
}

void CRtpReorderBuffer::LearnLateness(uint32_t lateMs, uint32_t now)
{
    AgeLateness(now);
    if (lateMs > m_lateMax[0])
        m_lateMax[0] = lateMs;
}

uint32_t CRtpReorderBuffer::ReorderWindowMs() const
{
    uint32_t late = m_lateMax[0] > m_lateMax[1] ? m_lateMax[0] : m_lateMax[1];
    if (late == 0)
        return kMinWindowMs;
    // A quarter more than the latest packet seen, and a few milliseconds:
    // the next one may be a little later still.
    const uint32_t window = late + late / 4 + 5;
    return window < kMinWindowMs ? kMinWindowMs : (window > kMaxWindowMs ? kMaxWindowMs : window);
}

int CRtpReorderBuffer::WaitMs(uint32_t now) const
{
    uint32_t arrived = 0;
    if (!EarliestHeld(&arrived))
        return -1;
    const int32_t left = int32_t(arrived + ReorderWindowMs() - now);
    return left < 0 ? 0 : int(left);
}

bool CRtpReorderBuffer::GiveUpGap()
{
    uint16_t lowest = 0;
    if (!LowestHeld(&lowest) || (nextSeq >= 0 && lowest == uint16_t(nextSeq)))
        return false;
    EnterErrorState();
    m_gapsGivenUp++;
    nextSeq = lowest;
    return true;
}

void CRtpReorderBuffer::SkipMissing(uint32_t now)
{
    if (nextSeq < 0 || m_seen == nullptr)
        return;
    const uint16_t seq = uint16_t(nextSeq);
    Seen& seen = m_seen[seq % kSeenSeqs];
    if (!(seen.known && seen.missing && seen.seq == seq))
        seen = {true, true, seq, now, 0};
    EnterErrorState();
    m_gapsGivenUp++;
    nextSeq = (nextSeq + 1) & 0xFFFF;
}

void CRtpReorderBuffer::Judge(uint16_t seq, uint32_t timestamp, bool usable, uint32_t now)
{
    if (m_seen == nullptr)
        return;
    Seen& seen = m_seen[seq % kSeenSeqs];
    const bool known = seen.known && seen.seq == seq;
    const bool recent = known && uint32_t(now - seen.tick) <= kLateMemoryMs;
    const int behind = nextSeq >= 0 ? -RtpSeqDiff(seq, uint32_t(nextSeq)) : 0;
    if (usable && recent && seen.missing) {
        // A late packet: how late it came is what the window follows.
        LearnLateness(uint32_t(now - seen.tick), now);
        seen.missing = false;
        seen.tick = now;
        seen.timestamp = timestamp;
    } else if (usable && behind > 0 && !(recent && seen.timestamp == timestamp) &&
               !(!known && behind <= kLateBeforeFirst)) {
        // Behind the next one to hand out, and neither late nor a copy:
        // the sender restarted its numbering. Waiting for the numbers to
        // catch up would stall for as many packets as the jump; the buffer
        // starts over at this packet instead.
        Restart(seq, timestamp, now);
    }
}

void CRtpReorderBuffer::DropTooFarBehind(uint16_t seq)
{
    // Too far ahead to be held beside what waits: the packets that cannot
    // stay go, and so does the gap before them.
    const uint16_t first = uint16_t(seq - (kHeldSeqs - 1));
    if (m_inOrder.used && RtpSeqDiff(m_inOrder.seq, first) < 0)
        Free(m_inOrder);
    for (int i = 0; i < kHeldSeqs && m_held > 0; i++)
        if (m_slots[i].used && RtpSeqDiff(m_slots[i].seq, first) < 0)
            Free(m_slots[i]);
    EnterErrorState();
    m_gapsGivenUp++;
    nextSeq = first;
}

CRtpReorderBuffer::Slot& CRtpReorderBuffer::SlotFor(uint16_t seq, int length)
{
    Slot& slot = m_held == 0 && seq == uint16_t(nextSeq) ? m_inOrder : m_slots[seq % kHeldSeqs];
    if (slot.data.size() < size_t(length)) {
        if (&slot != &m_inOrder) {
            if (m_keptBytes + size_t(length) - slot.data.size() > kMaxKeptBytes) {
                for (int i = 0; i < kHeldSeqs; i++)
                    if (!m_slots[i].used && &m_slots[i] != &slot) {
                        m_keptBytes -= m_slots[i].data.size();
                        std::vector<uint8_t>().swap(m_slots[i].data);
                    }
            }
            m_keptBytes += size_t(length) - slot.data.size();
        }
        slot.data.resize(size_t(length));
    }
    return slot;
}

CRtpReorderBuffer::Pushed CRtpReorderBuffer::Push(const uint8_t* packet, int length, uint32_t now)
{
    m_nextSlot = nullptr;
    if (packet == nullptr || length < int(kRtpFixedHeaderBytes))
        return Pushed::kDropped;
    // Only the fixed header counts here; the rest is judged by the caller
    // when the packet is handed out.
    RtpPacketView rtp;
    ReadRtpHeader(packet, size_t(length), &rtp);
    const uint16_t seq = rtp.sequence;
    const bool ours = m_payloadType < 0 || rtp.payloadType == m_payloadType;
    AgeLateness(now);
    Judge(seq, rtp.timestamp, ours && length < m_maxBytes && IsValid(), now);

    // Losses count every packet, whatever its type. A late packet makes up
    // for the loss its gap was counted as.
    if (!m_haveLast) {
        NoteSeen(seq, rtp.timestamp, now);
        m_haveLast = true;
        m_lastSeq = seq;
    } else {
        const int d = RtpSeqDiff(seq, m_lastSeq);
        if (d > 0) {
            NoteSeen(seq, rtp.timestamp, now);
            lost += d - 1;
            m_lastSeq = seq;
        } else if (d < 0 && lost > 0) {
            lost--;
        }
    }

    if (!ours)
        return Pushed::kForeign;
    if (length >= m_maxBytes)
        return Pushed::kTooLong;
    // Already handed out (or given up for lost), or a copy of one held.
    if (!IsValid() || (nextSeq >= 0 && RtpSeqDiff(seq, uint32_t(nextSeq)) < 0) || Find(seq) != nullptr)
        return Pushed::kDropped;
    ssrc = rtp.ssrc;
    if (nextSeq < 0)
        nextSeq = seq;
    if (RtpSeqDiff(seq, uint32_t(nextSeq)) >= kHeldSeqs)
        DropTooFarBehind(seq);
    Slot& slot = SlotFor(seq, length);
    slot.used = true;
    slot.seq = seq;
    slot.length = length;
    slot.timestamp = rtp.timestamp;
    slot.arrived = now;
    std::memcpy(slot.data.data(), packet, size_t(length));
    m_held++;
    m_heldBytes += size_t(length);
    if (m_heldBytes > kMaxHeldBytes)
        GiveUpGap(); // a stream this fast cannot wait the window
    return Pushed::kHeld;
}

const CRtpReorderBuffer::Packet* CRtpReorderBuffer::Give(const Slot& slot)
{
    m_nextSlot = const_cast<Slot*>(&slot);
    m_next.data = slot.data.data();
    m_next.length = slot.length;
    m_next.seq = slot.seq;
    m_next.timestamp = slot.timestamp;
    m_next.arrived = slot.arrived;
    return &m_next;
}

const CRtpReorderBuffer::Packet* CRtpReorderBuffer::Next(uint32_t now)
{
    m_nextSlot = nullptr;
    while (m_held > 0 && nextSeq >= 0) {
        if (Slot* slot = Find(uint16_t(nextSeq)))
            return Give(*slot);
        uint32_t arrived = 0;
        if (!EarliestHeld(&arrived))
            break;
        if (int32_t(now - arrived) < int32_t(ReorderWindowMs())) {
            if (m_waitedSeq != nextSeq) {
                DebugTrace("ERROR: Can't find packet seq no: %d\n", nextSeq);
                m_waitedSeq = nextSeq;
            }
            break;
        }
        // Waited the window: the gap is given up.
        if (!GiveUpGap())
            break;
    }
    return nullptr;
}

const CRtpReorderBuffer::Packet* CRtpReorderBuffer::NextInOrder()
{
    m_nextSlot = nullptr;
    if (m_held == 0 || nextSeq < 0)
        return nullptr;
    Slot* slot = Find(uint16_t(nextSeq));
    return slot != nullptr ? Give(*slot) : nullptr;
}

void CRtpReorderBuffer::Take()
{
    if (m_nextSlot == nullptr)
        return;
    // The slot's bytes stay as they are until the next push.
    Free(*m_nextSlot);
    m_nextSlot = nullptr;
    nextSeq = (nextSeq + 1) & 0xFFFF;
}

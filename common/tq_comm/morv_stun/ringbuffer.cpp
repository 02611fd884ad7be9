#include "tq_comm/morv_stun/ringbuffer.h"

#include "tq_comm/morv_stun/stunpackets.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Tick values wrap at 2^32; an earlier-or-later question is a signed
// difference.
bool TickBefore(uint32_t a, uint32_t b)
{
    return int32_t(a - b) < 0;
}

// Bytes kept per slot: kind, sequence number, payload, a u16 of room for an
// acknowledgement, rounded up to 8.
size_t SlotBytes(int32_t payload)
{
    return (size_t(payload) + kRUDPHeaderBytes + 2 + 7) & ~size_t(7);
}

} // namespace

bool CheckRUDPParams(const RUDPParams& p)
{
    if (p.payloadSize < kRUDPMinPayload || p.payloadSize > kRUDPMaxPayload)
        return false;
    if (p.slots < kRUDPMinSlots || p.slots > kRUDPMaxSlots)
        return false;
    if (p.txHighInFlight < 1 || p.txLowInFlight < 0 || p.txLowInFlight > p.txHighInFlight)
        return false;
    if (p.txHighUsed < 1 || p.txHighUsed > p.slots - 2 || p.txLowUsed < 0 || p.txLowUsed > p.txHighUsed)
        return false;
    return true;
}

void EncodeRUDPParams(const RUDPParams& p, uint8_t out[kRUDPParamBytes])
{
    const int32_t v[kRUDPParamCount] = {p.payloadSize, p.txHighInFlight, p.txLowInFlight,
                                        p.txHighUsed,  p.txLowUsed,      p.slots};
    for (int i = 0; i < kRUDPParamCount; ++i)
        tqbytes::PutLE32(out + 4 * i, uint32_t(v[i]));
}

RUDPParams DecodeRUDPParams(const uint8_t in[kRUDPParamBytes])
{
    RUDPParams p;
    p.payloadSize = int32_t(tqbytes::GetLE32(in));
    p.txHighInFlight = int32_t(tqbytes::GetLE32(in + 4));
    p.txLowInFlight = int32_t(tqbytes::GetLE32(in + 8));
    p.txHighUsed = int32_t(tqbytes::GetLE32(in + 12));
    p.txLowUsed = int32_t(tqbytes::GetLE32(in + 16));
    p.slots = int32_t(tqbytes::GetLE32(in + 20));
    return p;
}

uint16_t RUDPSequenceSpace(int32_t slots)
{
    slots = std::clamp<int32_t>(slots, 1, 0x7fff);
    int32_t laps = std::max<int32_t>(0x7fff / slots, 1);
    return uint16_t(laps * slots);
}

uint16_t RUDPSeqAdd(uint16_t seq, uint32_t n, uint16_t space)
{
    if (space == 0)
        return 0;
    return uint16_t((uint32_t(seq % space) + n % space) % space);
}

int32_t RUDPSeqDiff(uint16_t a, uint16_t b, uint16_t space)
{
    if (space == 0)
        return 0;
    int32_t s = space;
    int32_t d = (int32_t(a % space) - int32_t(b % space) + s) % s;
    if (d >= s - s / 2)
        d -= s;
    return d;
}

CRingBuffer::CRingBuffer(const RUDPParams& params, const RUDPTiming& timing, uint32_t now)
    : m_params(params), m_timing(timing)
{
    m_lastSend.store(now);
    m_lastWrite = now;
    for (uint32_t& r : m_rtt)
        r = timing.initialRttMs;
    m_space = RUDPSequenceSpace(params.slots);
    m_lastAcked = uint16_t(m_space - 1);
    if (!CheckRUDPParams(params)) {
        DebugTraceError("RUDP window: parameters refused (payload %d, slots %d)\n", params.payloadSize, params.slots);
        return;
    }
    m_slots = uint32_t(params.slots);
    m_slotBytes = SlotBytes(params.payloadSize);
    m_storage.reset(new (std::nothrow) uint8_t[m_slotBytes * m_slots]);
    RUDPFrame* frames = new (std::nothrow) RUDPFrame[m_slots];
    if (!m_storage || frames == nullptr) {
        DebugTraceError("RUDP window: no memory for %u slots of %zu bytes\n", m_slots, m_slotBytes);
        delete[] frames;
        m_storage.reset();
        m_slots = 0;
        return;
    }
    std::memset(m_storage.get(), 0, m_slotBytes * m_slots);
    for (uint32_t i = 0; i < m_slots; ++i)
        frames[i].data = m_storage.get() + i * m_slotBytes;
    m_frames.reset(frames);
}

CRingBuffer::~CRingBuffer() = default;

uint32_t CRingBuffer::Used() const
{
    if (m_slots == 0)
        return 0;
    uint32_t h = Head();
    uint32_t t = Tail();
    return (t + m_slots - h) % m_slots;
}

uint32_t CRingBuffer::Free() const
{
    if (m_slots == 0)
        return 0;
    return m_slots - 1 - Used();
}

bool CRingBuffer::IsHeld(uint32_t index) const
{
    uint32_t h = Head();
    uint32_t used = Used();
    return (index + m_slots - h) % m_slots < used;
}

// ---- send side ----

bool CRingBuffer::IsFull() const
{
    return InFlight() > uint32_t(m_params.txHighInFlight) || Used() > uint32_t(m_params.txHighUsed);
}

bool CRingBuffer::IsBelowLowWater() const
{
    return InFlight() <= uint32_t(m_params.txLowInFlight) && Used() <= uint32_t(m_params.txLowUsed);
}

uint32_t CRingBuffer::Append(const uint8_t* bytes, size_t chunk, uint32_t now)
{
    uint32_t t = Tail();
    if (!IsValid() || chunk > size_t(m_params.payloadSize) || Free() == 0) {
        ReportAssert("ringbuffer", 201, 1);
        return t;
    }
    uint16_t seq = NextSeq();
    RUDPFrame& f = m_frames[t];
    f.data[0] = STUN_TX_PACKET;
    tqbytes::PutLE16(f.data + 1, seq);
    if (chunk > 0)
        std::memcpy(f.data + kRUDPHeaderBytes, bytes, chunk);
    f.seq = seq;
    f.sendTime = now;
    f.earlyDeadline = 0;
    f.length = uint32_t(chunk);
    f.readOffset = 0;
    f.tries = 1;
    f.state = FRAME_STATE_INFLIGHT;
    f.nextSeqMark = RUDPSeqAdd(seq, 1, m_space);
    m_lastWrite = now;
    m_lastSend.store(now);
    m_sent.fetch_add(1, std::memory_order_relaxed);

    m_inFlight.fetch_add(1, std::memory_order_acq_rel);
    m_nextSeq.store(RUDPSeqAdd(seq, 1, m_space), std::memory_order_release);
    m_tail.store((t + 1) % m_slots, std::memory_order_release);
    return t;
}

uint32_t CRingBuffer::EarlyStepMs() const
{
    return std::clamp<uint32_t>(2 * RoundTripMs(), m_timing.earlyMinMs, m_timing.earlyStepMs);
}

uint32_t CRingBuffer::RoundTripMs() const
{
    uint64_t sum = 0;
    for (uint32_t r : m_rtt)
        sum += r;
    return uint32_t(sum / kRUDPRttSamples);
}

void CRingBuffer::SampleRoundTrip(const RUDPFrame& f, uint32_t now)
{
    uint32_t sample = std::min(now - f.sendTime, m_timing.retryCapMs);
    m_rtt[m_rttNext] = sample;
    m_rttNext = (m_rttNext + 1) % kRUDPRttSamples;
}

// A later datagram got through while older ones did not: those are likely
// lost, so they go again soon instead of at their time-out. Datagrams sent
// after the acknowledged one get a deadline spaced by their send times.
// The same evidence holds for a datagram that was already resent: when one
// sent at the same time or later got through and it did not, its resend is
// likely lost too (without this it would wait for its time-out, 500 ms at
// least, while the window stands still).
// A deadline once set is only ever brought forward: under a steady stream
// every datagram acknowledged after a lost one would otherwise push the
// lost one's deadline on again, and it would go only once the whole window
// had stalled. The datagrams on the wire stay as they are.
void CRingBuffer::SetEarlyDeadlines(uint32_t acked, uint32_t now)
{
    const RUDPFrame& a = m_frames[acked];
    uint32_t h = Head();
    uint32_t used = Used();
    uint32_t k = 0;
    const uint32_t earlyStep = EarlyStepMs();
    for (uint32_t i = 0; i < used; ++i) {
        uint32_t idx = (h + i) % m_slots;
        RUDPFrame& f = m_frames[idx];
        if (idx == acked)
            continue;
        const bool resent = f.state == FRAME_STATE_RETRY || f.state == FRAME_STATE_BURST;
        if (f.state != FRAME_STATE_INFLIGHT && !resent)
            continue;
        uint32_t deadline;
        if (TickBefore(f.sendTime, a.sendTime) || (resent && f.sendTime == a.sendTime))
            deadline = now + earlyStep;
        else if (!resent)
            deadline = now + (f.sendTime - a.sendTime) + k + earlyStep;
        else
            continue;      // resent after the acknowledged one: no news about it
        if (deadline == 0) // 0 means "none"
            deadline = 1;
        if (f.earlyDeadline == 0 || TickBefore(deadline, f.earlyDeadline))
            f.earlyDeadline = deadline;
        if (!m_haveEarly || TickBefore(f.earlyDeadline, m_nextEarly)) {
            m_nextEarly = f.earlyDeadline;
            m_haveEarly = true;
        }
        if (!resent)
            k += earlyStep;
    }
}

void CRingBuffer::ResendSlot(RUDPFrame& f, int state, uint32_t now)
{
    f.state = state;
    f.tries = uint16_t(f.tries + 1);
    f.sendTime = now;
    f.earlyDeadline = 0;
    f.nextSeqMark = NextSeq();
    m_lastSend.store(now);
    m_retransmits.fetch_add(1, std::memory_order_relaxed);
}

bool CRingBuffer::Burst(uint16_t mark, uint16_t triesLimit, uint32_t now, CDatagramSender& out)
{
    uint32_t h = Head();
    uint32_t n = std::min(Used(), kRUDPRetryScanSlots);
    for (uint32_t i = 0; i < n; ++i) {
        RUDPFrame& f = m_frames[(h + i) % m_slots];
        if (f.seq == mark)
            break;
        if (f.state == FRAME_STATE_ACKED || f.tries >= triesLimit)
            continue;
        ResendSlot(f, FRAME_STATE_BURST, now);
        if (!out.SendDatagram(f.data, kRUDPHeaderBytes + f.length))
            return false;
    }
    return true;
}

bool CRingBuffer::ProcessAcks(const uint16_t* numbers, size_t count, uint32_t now, CDatagramSender& out,
                              bool* headAcked)
{
    bool sent = true;
    *headAcked = false;
    if (!IsValid())
        return true;
    uint32_t h = Head();
    for (size_t i = 0; i < count; ++i) {
        uint16_t n = numbers[i];
        uint32_t idx = n % m_slots;
        RUDPFrame& f = m_frames[idx];
        if (!IsHeld(idx) || f.seq != n)
            continue;
        switch (f.state) {
        case FRAME_STATE_INFLIGHT:
            SampleRoundTrip(f, now);
            SetEarlyDeadlines(idx, now);
            break;
        case FRAME_STATE_RETRY:
            // Only the last number of a list triggers the burst: it is the
            // newest news of what the peer holds.
            if (i + 1 == count) {
                sent = Burst(f.nextSeqMark, f.tries, now, out) && sent;
                SampleRoundTrip(f, now);
            }
            SetEarlyDeadlines(idx, now);
            break;
        case FRAME_STATE_BURST:
            SetEarlyDeadlines(idx, now);
            break;
        case FRAME_STATE_ACKED:
            m_duplicateAcks.fetch_add(1, std::memory_order_relaxed);
            break;
        default:
            break;
        }
        if (f.state != FRAME_STATE_ACKED)
            m_inFlight.fetch_sub(1, std::memory_order_acq_rel);
        f.tries = 0;
        f.state = FRAME_STATE_ACKED;
        m_lastAcked = n;
        if (idx == h)
            *headAcked = true;
    }
    return sent;
}

void CRingBuffer::AdvanceHead()
{
    if (!IsValid())
        return;
    uint32_t h = Head();
    uint32_t t = Tail();
    while (h != t && m_frames[h].state == FRAME_STATE_ACKED) {
        m_frames[h].state = FRAME_STATE_INIT;
        h = (h + 1) % m_slots;
    }
    m_head.store(h, std::memory_order_release);
}

int CRingBuffer::Retransmit(uint32_t now, CDatagramSender& out)
{
    if (!IsValid())
        return 1;
    uint32_t used = Used();
    if (used == 0)
        return 1;
    uint32_t rtt = RoundTripMs();
    uint32_t base = std::min(2 * rtt, rtt + m_timing.rttExtraMs);
    uint32_t h = Head();
    // Time-outs are looked for among the first slots only; an early
    // deadline, which rests on evidence of a loss, counts anywhere in the
    // window, so that the losses of one window are resent together rather
    // than one early step after another as the head reaches them. The whole
    // window is looked at only once the earliest such deadline has come.
    const bool wholeWindow = m_haveEarly && TickBefore(m_nextEarly, now);
    const uint32_t scan = wholeWindow ? used : std::min(used, kRUDPRetryScanSlots);
    if (wholeWindow)
        m_haveEarly = false;
    for (uint32_t i = 0; i < scan; ++i) {
        RUDPFrame& f = m_frames[(h + i) % m_slots];
        if (f.state == FRAME_STATE_ACKED)
            continue;
        bool due = f.earlyDeadline != 0 && TickBefore(f.earlyDeadline, now);
        if (wholeWindow && f.earlyDeadline != 0 && !due && (!m_haveEarly || TickBefore(f.earlyDeadline, m_nextEarly))) {
            // Still to come: the next whole-window look waits for it.
            m_nextEarly = f.earlyDeadline;
            m_haveEarly = true;
        }
        if (i < kRUDPRetryScanSlots) {
            uint32_t timeout = m_timing.retryStepMs * uint32_t(f.tries > 0 ? f.tries - 1 : 0) + base;
            timeout = std::clamp(timeout, m_timing.retryStepMs, m_timing.retryCapMs);
            due = due || now - f.sendTime > timeout;
        }
        if (!due)
            continue;
        if (f.tries > m_timing.maxTries) {
            DebugTraceError("Too many retries on packet: sq:%d\n", f.seq);
            return 0;
        }
        ResendSlot(f, FRAME_STATE_RETRY, now);
        if (!out.SendDatagram(f.data, kRUDPHeaderBytes + f.length))
            return -1;
    }
    return 1;
}

// ---- receive side ----

CRingBuffer::StoreResult CRingBuffer::Store(uint16_t seq, const uint8_t* payload, size_t len, bool acceptNew)
{
    if (!IsValid() || len > size_t(m_params.payloadSize)) {
        ReportAssert("ringbuffer", 402, 1);
        return kRefused;
    }
    if (seq >= m_space) {
        DebugTraceError("RUDP: sequence number %u outside the space %u\n", seq, m_space);
        return kRefused;
    }
    uint16_t expected = ExpectedSeq();
    int32_t d = RUDPSeqDiff(seq, expected, m_space);
    if (d < 0)
        return kDuplicate; // passed already; its acknowledgement may have been lost
    if (uint32_t(d) >= Free())
        return kRefused;
    uint32_t t = m_tail.load(std::memory_order_relaxed);
    uint32_t idx = (t + uint32_t(d)) % m_slots;
    RUDPFrame& f = m_frames[idx];
    if (f.state == FRAME_STATE_RX_OK)
        return kDuplicate;
    if (!acceptNew)
        return kRefused;

    f.data[0] = STUN_TX_PACKET;
    tqbytes::PutLE16(f.data + 1, seq);
    if (len > 0)
        std::memcpy(f.data + kRUDPHeaderBytes, payload, len);
    f.seq = seq;
    f.length = uint32_t(len);
    f.readOffset = 0;
    f.state = FRAME_STATE_RX_OK;

    // Move the tail over everything now in order; later datagrams that came
    // early wait in their slots until the gap before them is filled.
    uint32_t h = Head();
    while (m_frames[t].state == FRAME_STATE_RX_OK && m_frames[t].seq == expected && (t + 1) % m_slots != h) {
        t = (t + 1) % m_slots;
        expected = RUDPSeqAdd(expected, 1, m_space);
    }
    m_nextSeq.store(expected, std::memory_order_relaxed);
    m_tail.store(t, std::memory_order_release);
    return kStored;
}

bool CRingBuffer::DataReady() const
{
    if (!IsValid())
        return false;
    return m_head.load(std::memory_order_relaxed) != m_tail.load(std::memory_order_acquire);
}

size_t CRingBuffer::Read(uint8_t* out, size_t n)
{
    if (!IsValid())
        return 0;
    size_t copied = 0;
    uint32_t h = m_head.load(std::memory_order_relaxed);
    uint32_t t = m_tail.load(std::memory_order_acquire);
    while (copied < n && h != t) {
        RUDPFrame& f = m_frames[h];
        if (f.state != FRAME_STATE_RX_OK || f.seq != m_readSeq) {
            // The tail only passes in-order slots, so this is a broken window.
            DebugTraceError("RUDP read: slot %u holds %u (state %d), expected %u\n", h, f.seq, f.state, m_readSeq);
            ReportAssert("ringbuffer", 451, 1);
            break;
        }
        size_t take = std::min<size_t>(n - copied, f.length - f.readOffset);
        std::memcpy(out + copied, f.data + kRUDPHeaderBytes + f.readOffset, take);
        copied += take;
        f.readOffset += uint32_t(take);
        if (f.readOffset == f.length) {
            f.state = FRAME_STATE_INIT;
            h = (h + 1) % m_slots;
            m_readSeq = RUDPSeqAdd(m_readSeq, 1, m_space);
            m_head.store(h, std::memory_order_release);
        }
    }
    return copied;
}

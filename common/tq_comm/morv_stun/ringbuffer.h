// One direction's window of the reliable-UDP link.
//
// A window is a ring of slots. Each slot holds one datagram: the kind byte,
// the u16 sequence number, up to `payloadSize` bytes of user data and room
// for a piggy-backed u16 acknowledgement. A datagram's slot is its sequence
// number modulo the slot count; sequence numbers wrap at the sequence space,
// a multiple of the slot count, so that relation holds across the wrap.
//
// The send window keeps every datagram until the peer acknowledges it and
// decides when to resend; the receive window puts datagrams back in order
// and hands their bytes out as a stream.
//
// Threads. The window itself takes no lock; its owner (CRUDPClient) says
// who calls what:
// - send window: the sending thread fills the tail slot (Append); the
//   receive thread processes acknowledgements and resends
//   (ProcessAcks, AdvanceHead, Retransmit). Head, tail and the in-flight
//   count are atomics, so each side sees the other's moves; a slot is
//   touched by the receive thread only once Append has published it.
// - receive window: single producer (the receive thread: Store, tail) and
//   single consumer (the reader: Read, head), no lock. A slot belongs to
//   the reader from the moment the tail passes it until Read frees it and
//   moves the head.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Transport parameters, exchanged with the peer as six int32 in this order.
struct RUDPParams {
    int32_t payloadSize = 509;   // bytes of user data per datagram
    int32_t txHighInFlight = 24; // send window full above this many unacknowledged datagrams
    int32_t txLowInFlight = 8;   // ... and has room again at or below this many
    int32_t txHighUsed = 24;     // send window full above this many slots in use
    int32_t txLowUsed = 4;       // ... and has room again at or below this many
    int32_t slots = 384;         // slots per window

    bool operator==(const RUDPParams&) const = default;
};

// The set used once a UDP path has been punched through the routers: full
// 1390-byte payloads and a deeper window (the defaults above suit the first
// exchange, before the path's size is known).
inline RUDPParams PunchedPathParams()
{
    RUDPParams p;
    p.payloadSize = 1390;
    p.txHighUsed = 128;
    p.txLowUsed = 127;
    p.slots = 512;
    return p;
}

constexpr int kRUDPParamCount = 6;
constexpr size_t kRUDPParamBytes = kRUDPParamCount * 4;

// Limits a parameter set must keep before a window is built from it.
// The receive scratch is 2048 bytes and the largest datagram is the kind
// byte, the sequence number and a full payload (a piggy-backed
// acknowledgement takes two payload bytes), so payloads stop at 2045.
constexpr int32_t kRUDPMinPayload = 16;
constexpr int32_t kRUDPMaxPayload = 2045;
// A reader frees room in steps of more than 16 slots (CRUDPClient), so a
// window needs comfortably more than that; the top keeps one window's
// storage under 9 MB.
constexpr int32_t kRUDPMinSlots = 32;
constexpr int32_t kRUDPMaxSlots = 4096;

// True when the set can run a link: sizes within the limits above, low
// water at or below high water, and the used-slot high water at least two
// below the slot count (the writer may go one past the high water, and one
// slot always stays empty between tail and head).
bool CheckRUDPParams(const RUDPParams& params);

// The six int32 little-endian, as in a STUN_PARAMS datagram after its kind.
void EncodeRUDPParams(const RUDPParams& params, uint8_t out[kRUDPParamBytes]);
RUDPParams DecodeRUDPParams(const uint8_t in[kRUDPParamBytes]);

// Sequence numbers run from 0 up to the sequence space, (0x7fff / slots,
// at least 1) x slots: 32640 for 384 slots, 32256 for 512.
uint16_t RUDPSequenceSpace(int32_t slots);
// seq + n, wrapping at the space.
uint16_t RUDPSeqAdd(uint16_t seq, uint32_t n, uint16_t space);
// The signed distance from b to a across the wrap: a - b folded into
// [-space/2, space - space/2). Every comparison of sequence numbers goes
// through here.
int32_t RUDPSeqDiff(uint16_t a, uint16_t b, uint16_t space);

// Time limits of the link. The defaults are the link's own; tests shrink
// them so that resends and failures happen in milliseconds.
struct RUDPTiming {
    uint32_t rxWaitMs = 25;       // receive thread's wait for a datagram; queued
                                  // acknowledgements go out after this much quiet
    uint32_t roomWaitMs = 30000;  // a sender's wait for room in a full send window
    uint32_t paramsWaitMs = 500;  // parameter exchange: wait for each reply
    int paramsTries = 5;          // parameter exchange: sends
    uint32_t initialRttMs = 1000; // every round-trip sample at the start
    uint32_t rttExtraMs = 500;    // resend base = min(2 x rtt, rtt + extra)
    uint32_t retryStepMs = 500;   // added per earlier try; also the least time-out
    uint32_t retryCapMs = 5000;   // the greatest time-out and round-trip sample
    uint32_t earlyStepMs = 100;   // early-deadline spacing after a later datagram's ack ...
    uint32_t earlyMinMs = 20;     // ... or twice the round trip when that is shorter, down to this
    int maxTries = 10;            // a datagram due again after this many tries fails the link
    uint32_t drainMs = 5000;      // Close: longest wait for the send window to empty
    uint32_t drainStepMs = 250;   // Close: check interval while draining
    uint32_t threadStopMs = 1000; // wait for the receive thread to end
};

enum RUDPFrameState {
    FRAME_STATE_INIT = 0,     // free
    FRAME_STATE_INFLIGHT = 1, // sent once, not acknowledged
    FRAME_STATE_RETRY = 2,    // resent after a time-out
    FRAME_STATE_BURST = 3,    // resent in a burst
    FRAME_STATE_ACKED = 4,
    FRAME_STATE_RX_OK = 5, // received, not yet read
};

// Where a datagram goes out. The client sends to its peer; tests capture.
class CDatagramSender {
public:
    virtual ~CDatagramSender() = default;
    // True when all n bytes went out as one datagram.
    virtual bool SendDatagram(const uint8_t* data, size_t n) = 0;
};

struct RUDPFrame {
    uint8_t* data = nullptr; // kind, u16 sequence number, payload, room for a u16 ack
    uint32_t readOffset = 0; // receive side: payload bytes already read
    uint32_t length = 0;     // payload bytes
    uint16_t tries = 0;
    uint16_t seq = 0;
    uint32_t sendTime = 0;      // ms tick of the last send
    uint32_t earlyDeadline = 0; // ms tick; 0 = none
    int state = FRAME_STATE_INIT;
    uint16_t nextSeqMark = 0; // window's next sequence number at the last send
};

constexpr size_t kRUDPHeaderBytes = 3; // kind byte and u16 sequence number
constexpr int kRUDPRttSamples = 16;
constexpr uint32_t kRUDPRetryScanSlots = 4; // resends look at this many slots from the head

class CRingBuffer {
public:
    // Builds an empty window for a checked parameter set; `now` is the
    // creation time. IsValid() is false when the set fails CheckRUDPParams
    // or the storage cannot be had.
    CRingBuffer(const RUDPParams& params, const RUDPTiming& timing, uint32_t now);
    virtual ~CRingBuffer();
    CRingBuffer(const CRingBuffer&) = delete;
    CRingBuffer& operator=(const CRingBuffer&) = delete;

    bool IsValid() const { return m_frames != nullptr; }
    const RUDPParams& Params() const { return m_params; }
    uint16_t SequenceSpace() const { return m_space; }
    uint32_t Slots() const { return m_slots; }
    uint32_t Head() const { return m_head.load(std::memory_order_acquire); }
    uint32_t Tail() const { return m_tail.load(std::memory_order_acquire); }
    // Slots between head and tail, and slots that can still be filled (one
    // always stays empty so that a full ring differs from an empty one).
    uint32_t Used() const;
    uint32_t Free() const;
    const RUDPFrame& Frame(uint32_t index) const { return m_frames[index % m_slots]; }

    // ---- send side ----

    uint32_t InFlight() const { return m_inFlight.load(std::memory_order_acquire); }
    uint16_t NextSeq() const { return m_nextSeq.load(std::memory_order_acquire); }
    // Full: more unacknowledged datagrams, or more slots in use, than the
    // high-water marks. Below low water: both at or under the low marks.
    bool IsFull() const;
    bool IsBelowLowWater() const;
    // Sending thread. Fills the tail slot with the next datagram (kind 128,
    // the next sequence number, `chunk` bytes of at most the payload size)
    // and publishes it: sequence number and tail advance. Returns the
    // slot's index; its datagram is Frame(index).data, 3 + chunk bytes.
    // The slot is published before it goes out so that an acknowledgement
    // which overtakes the sending thread still finds it. A piggy-backed
    // acknowledgement is added to a copy by the caller: the slot itself
    // never carries one, so a resend repeats none.
    uint32_t Append(const uint8_t* bytes, size_t chunk, uint32_t now);

    // Receive thread. Applies acknowledged numbers in order. Numbers that
    // do not name a held slot are ignored. May resend (burst) through
    // `out`; false when such a resend failed to go out. *headAcked tells
    // whether the head slot was among them (then AdvanceHead).
    bool ProcessAcks(const uint16_t* numbers, size_t count, uint32_t now, CDatagramSender& out, bool* headAcked);
    // Receive thread. Frees acknowledged slots at the head.
    void AdvanceHead();
    // Receive thread. Resends due datagrams among the first slots.
    // 1 done, 0 a datagram ran out of tries, -1 a resend failed to go out.
    int Retransmit(uint32_t now, CDatagramSender& out);

    uint32_t RoundTripMs() const;
    // The early-deadline spacing: twice the round trip, within
    // [timing.earlyMinMs, timing.earlyStepMs]. A fixed 100 ms waits far too
    // long for a loss to be made good on a fast path: the window fills long
    // before, and the link stands still for most of each early step.
    uint32_t EarlyStepMs() const;
    uint16_t LastAcked() const { return m_lastAcked; }
    uint32_t SentCount() const { return m_sent.load(); }
    uint32_t RetransmitCount() const { return m_retransmits.load(); }
    uint32_t DuplicateAckCount() const { return m_duplicateAcks.load(); }

    // ---- receive side ----

    enum StoreResult {
        kStored,    // new datagram kept (maybe waiting for a gap to fill)
        kDuplicate, // already held or already passed: acknowledge again
        kRefused,   // beyond the free room, or new while `acceptNew` is false
    };
    // Receive thread. Keeps a datagram when its number lies in the room
    // ahead of the tail, then moves the tail over every datagram that is
    // now in order. `len` must be at most the payload size.
    StoreResult Store(uint16_t seq, const uint8_t* payload, size_t len, bool acceptNew);
    // Receive thread: the number the tail waits for.
    uint16_t ExpectedSeq() const { return m_nextSeq.load(std::memory_order_relaxed); }

    // Reader. True when in-order bytes wait at the head.
    bool DataReady() const;
    // Reader. Copies up to n in-order bytes; frees slots read to their end.
    size_t Read(uint8_t* out, size_t n);

private:
    void ResendSlot(RUDPFrame& f, int state, uint32_t now);
    void SampleRoundTrip(const RUDPFrame& f, uint32_t now);
    void SetEarlyDeadlines(uint32_t acked, uint32_t now);
    bool Burst(uint16_t mark, uint16_t triesLimit, uint32_t now, CDatagramSender& out);
    bool IsHeld(uint32_t index) const;

    RUDPParams m_params;
    RUDPTiming m_timing;
    uint32_t m_slots = 0;
    uint16_t m_space = 0;
    size_t m_slotBytes = 0;
    std::unique_ptr<uint8_t[]> m_storage;
    std::unique_ptr<RUDPFrame[]> m_frames;

    std::atomic<uint32_t> m_head{0};
    std::atomic<uint32_t> m_tail{0};
    // Send side: next number to send. Receive side: the number the tail
    // waits for (written by the receive thread only).
    std::atomic<uint16_t> m_nextSeq{0};
    std::atomic<uint32_t> m_inFlight{0};
    uint16_t m_lastAcked = 0;
    uint16_t m_readSeq = 0; // reader: number expected at the head

    // Send side, receive thread: the earliest early deadline set and not yet
    // looked at (the whole window is scanned for due ones only then).
    bool m_haveEarly = false;
    uint32_t m_nextEarly = 0;

    std::atomic<uint32_t> m_lastSend{0};
    uint32_t m_lastWrite = 0;
    uint32_t m_rtt[kRUDPRttSamples];
    uint32_t m_rttNext = 0;

    // Statistics, traced only; counted from both threads.
    std::atomic<uint32_t> m_sent{0};
    std::atomic<uint32_t> m_retransmits{0};
    std::atomic<uint32_t> m_duplicateAcks{0};
};

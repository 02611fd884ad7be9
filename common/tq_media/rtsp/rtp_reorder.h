// CRtpReorderBuffer: puts the RTP packets of one stream back in sequence
// order for its depacketizer (H.264 and H.265, Motion JPEG) or its sound
// decoder.
//
// It waits for a missing packet in time, not in packets: a packet held
// behind a gap waits at most the reorder window, and the window follows
// the reordering the stream shows: how long after a later packet each late
// one came (the largest over the last few seconds, with a margin),
// kMinWindowMs when the stream keeps its order, never more than
// kMaxWindowMs. A link that only loses packets thus costs a picture no more
// than kMinWindowMs, and a link that reorders by 100 ms loses no packet to
// the buffer once it has seen the reordering. When the window has passed
// (or the held packets fill the buffer), the gap is given up for lost: the
// buffer enters its error state and goes on from the oldest packet held.
// A caller whose own clock says when a packet is needed (the sound's
// output) takes packets only in order and gives gaps up itself.
//
// Sequence numbers are 16-bit and wrap; every comparison goes through
// RtpSeqDiff. A packet older than the one to hand out next is a late one
// when its number was seen missing within the last kLateMemoryMs (it
// teaches the window and is dropped), or when it comes from just before
// the first packet; a copy when its number came with the same timestamp
// shortly before (dropped); and otherwise from a sender that restarted its
// numbering (a camera that rebooted, a relayed path that never went
// silent): the buffer empties, enters its error state and goes on from
// that packet.
//
// Times are the caller's milliseconds (TQGetTickCount, compared
// wrap-safe). A held packet's buffer grows to the largest packet held in
// its place once; a packet that arrives in order while nothing waits is
// never copied into a slot, so there is no allocation per packet.
//
// Threads: one object belongs to the thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class CRtpReorderBuffer {
public:
    // Sequence numbers the buffer can hold ahead of the next one to hand
    // out: 300 ms of a 25 Mbit/s stream of 1400-byte packets.
    static constexpr int kHeldSeqs = 1024;
    // Bytes the held packets may take; more gives the gap up at once.
    static constexpr size_t kMaxHeldBytes = 4u << 20;
    // Bytes the slots' buffers may keep between uses; beyond it the free
    // slots give theirs back (a stream of large packets held once).
    static constexpr size_t kMaxKeptBytes = 2 * kMaxHeldBytes;
    // The reorder window: a stream that keeps its order still waits this
    // long for a missing packet (a switch or a Wi-Fi link reorders by a
    // few milliseconds); no stream waits longer than kMaxWindowMs, which
    // bounds what the buffer adds to the latency.
    static constexpr uint32_t kMinWindowMs = 10;
    static constexpr uint32_t kMaxWindowMs = 300;
    // How long a late packet's lateness counts for the window: two periods
    // of this (the current one and the one before).
    static constexpr uint32_t kWindowMemoryMs = 5000;
    // A packet number seen missing this long ago may still come late; one
    // that came this recently and comes again is a copy.
    static constexpr uint32_t kLateMemoryMs = 2000;
    // A packet this far behind the next one to hand out, whose number was
    // never seen (it comes from before the stream's first), is late.
    static constexpr int kLateBeforeFirst = 8;

    // The packet to hand out next. Its bytes stay valid until the next
    // Push.
    struct Packet {
        const uint8_t* data = nullptr;
        int length = 0;
        uint16_t seq = 0;
        uint32_t timestamp = 0;
        uint32_t arrived = 0;
    };

    enum class Pushed {
        kHeld,    // waits to be handed out
        kForeign, // another payload type: counted for losses, not held
        kTooLong, // maxBytes or longer: not held
        kDropped, // late, a copy, already handed out, or no memory
    };

    // payloadType: the RTP payload type to hold, negative for any;
    // maxBytes: packets this long or longer are not held.
    CRtpReorderBuffer(int payloadType, int maxBytes);
    ~CRtpReorderBuffer();
    CRtpReorderBuffer(const CRtpReorderBuffer&) = delete;
    CRtpReorderBuffer& operator=(const CRtpReorderBuffer&) = delete;

    // false when the buffer's memory could not be had (nothing is held).
    bool IsValid() const { return m_slots != nullptr && m_seen != nullptr; }

    // Stores one RTP packet (header included; only its fixed header is
    // read here) that arrived at tick `now`.
    Pushed Push(const uint8_t* packet, int length, uint32_t now);
    // The next packet in sequence order at `now`, or null: a gap whose
    // window has passed by then is given up. It stays in the buffer until
    // Take().
    const Packet* Next(uint32_t now);
    // The next packet when it is the one that follows the last one handed
    // out (or the first); null while a gap waits. Gives no gap up.
    const Packet* NextInOrder();
    // Takes the packet Next or NextInOrder gave out of the buffer.
    void Take();
    // Gives the gap before the oldest held packet up now; false when no
    // packet is held behind a gap.
    bool GiveUpGap();
    // Gives the next number up as lost although no later packet has come
    // (its caller cannot wait longer): should it come, it counts as late.
    void SkipMissing(uint32_t now);
    // Milliseconds from `now` until a held gap is given up (Next then hands
    // out what waited behind it); -1 when nothing waits.
    int WaitMs(uint32_t now) const;
    // The reorder window now (ms).
    uint32_t ReorderWindowMs() const;
    // Packets held behind a gap.
    int Held() const { return m_held; }

    bool IsErrorState() const { return m_error; }
    void ClearErrorState() { m_error = false; }
    // Gaps given up (and sender restarts) so far: each may have damaged a
    // picture.
    uint32_t GapsGivenUp() const { return m_gapsGivenUp; }
    // Sender restarts so far (the buffer emptied).
    uint32_t Restarts() const { return m_restarts; }

    // The SSRC of the last held packet as received (network order bytes).
    uint32_t ssrc = 0;
    // Sequence number of the next packet to hand out; -1 before the first.
    int nextSeq = -1;
    // Sequence numbers missing so far (packets that arrive late make up for
    // the count they added).
    int lost = 0;

private:
    // Sequence numbers whose fate (missing or arrived, and when) is kept,
    // to tell a late packet from a copy or a restart.
    static constexpr int kSeenSeqs = 4096;

    struct Slot {
        bool used = false;
        uint16_t seq = 0;
        int length = 0;
        uint32_t timestamp = 0;
        uint32_t arrived = 0;
        std::vector<uint8_t> data;
    };
    struct Seen {
        bool known = false;
        bool missing = false;
        uint16_t seq = 0;
        uint32_t tick = 0;      // when it arrived, or was first seen missing
        uint32_t timestamp = 0; // the RTP timestamp it arrived with
    };

    void EnterErrorState();
    // Empties the buffer and goes on from seq (a sender that restarted).
    void Restart(uint16_t seq, uint32_t timestamp, uint32_t now);
    // Notes the numbers up to seq as seen: arrived, or missing when skipped.
    void NoteSeen(uint16_t seq, uint32_t timestamp, uint32_t now);
    // Judges a packet behind the next one to hand out, or one seen missing:
    // teaches the window, or restarts the buffer.
    void Judge(uint16_t seq, uint32_t timestamp, bool usable, uint32_t now);
    // A late packet came `lateMs` after its number was seen missing.
    void LearnLateness(uint32_t lateMs, uint32_t now);
    // Moves the lateness periods on to `now`.
    void AgeLateness(uint32_t now);
    // Makes room for seq when it lies kHeldSeqs or more ahead.
    void DropTooFarBehind(uint16_t seq);
    // The slot for seq, its buffer grown to length.
    Slot& SlotFor(uint16_t seq, int length);
    // The held packet with this number, or null.
    Slot* Find(uint16_t seq);
    // The lowest sequence number held and the earliest arrival among the
    // held; false when nothing is held.
    bool LowestHeld(uint16_t* seq) const;
    bool EarliestHeld(uint32_t* arrived) const;
    void Free(Slot& slot);
    const Packet* Give(const Slot& slot);

    const int m_payloadType;
    const int m_maxBytes;
    // Held packets, by sequence number modulo kHeldSeqs; and the packet
    // that arrived in order while nothing was held (never copied into a
    // slot, whose buffer would grow for it).
    std::unique_ptr<Slot[]> m_slots;
    Slot m_inOrder;
    int m_held = 0;
    size_t m_heldBytes = 0;
    // What the slots' buffers take (m_inOrder's fixed one aside).
    size_t m_keptBytes = 0;
    std::unique_ptr<Seen[]> m_seen;
    bool m_error = false;
    // The newest sequence number pushed (loss counting).
    bool m_haveLast = false;
    uint16_t m_lastSeq = 0;
    // The largest lateness (ms) of the current period and of the one
    // before, and when the current one began.
    uint32_t m_lateMax[2] = {0, 0};
    uint32_t m_latePeriodStart = 0;
    bool m_latePeriodStarted = false;
    uint32_t m_gapsGivenUp = 0;
    uint32_t m_restarts = 0;
    // The gap waited for last (traced once).
    int m_waitedSeq = -1;
    // The packet given out by Next or NextInOrder, and its slot.
    Packet m_next;
    Slot* m_nextSlot = nullptr;
};

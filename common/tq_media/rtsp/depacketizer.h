// CH264Depacketizer: turns the RTP packets of an H.264 (RFC 6184) or H.265
// (RFC 7798) camera stream into NAL units in Annex B form (00 00 01 in
// front), in sequence order, ready for the decoder.
//
// The jitter buffer puts reordered packets back in order. It waits for a
// missing packet in time, not in packets: a packet held behind a gap waits
// at most the reorder window, and the window follows the reordering the
// stream shows: how long after a later packet each late one came (the
// largest over the last few seconds, with a margin), kMinWindowMs when the
// stream keeps its order, never more than kMaxWindowMs. A link that only
// loses packets thus costs a picture no more than kMinWindowMs, and a link
// that reorders by 100 ms loses no packet to the buffer once it has seen
// the reordering. When the window has passed (or the held packets fill
// the buffer), the gap is given up for lost: the buffer enters its error
// state and goes on from the oldest packet held.
//
// A fragmented unit that lost packets is handed on with every fragment of
// it that arrived, the hole closed up, so that the decoder shows the
// picture and conceals what it cannot read, as it does for any damaged
// picture. What comes after the hole is kept: the decoder often reads on
// from there (cut short at the hole, a damaged key picture and the
// pictures that refer to it could often not be made out at all). The unit
// ends at its last fragment, or, when that was lost too, at the first
// packet that does not continue it (another unit's, another timestamp's).
// A unit whose first packet was lost cannot be read (its header is gone)
// and is dropped.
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
// Single units, STAP-A (H.264) and aggregation packets (H.265, type 48) are
// handed out; FU-A (H.264) and FU (H.265) fragments are joined. STAP-B,
// MTAP and FU-B (interleaved mode) and PACI are not used by cameras in
// non-interleaved mode and are dropped.
//
// Times are the caller's milliseconds (TQGetTickCount, compared wrap-safe);
// the overloads without one take the clock's. The single-unit and assembly
// buffers are allocated in the constructor; a held packet's buffer grows
// to the largest packet held in its place once (packets that arrive in
// order are never held), so there is no allocation per packet.
//
// Threads: one object belongs to the playback thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tq_media/rtsp/rtp_packet.h"
#include "tq_media/rtsp/rtsp_profile.h"

// One NAL unit starting with 00 00 01 (the units of an aggregation packet
// one after the other), with the RTP timestamp and marker bit of the
// packet it ended in. The bytes live in the depacketizer and stay valid
// until its next call. `damaged`: a unit that lost packets.
// A unit of the start code alone carries only the marker of a packet that
// yielded no unit (its picture ends there).
class CDataPacket {
public:
    virtual ~CDataPacket() = default;
    const uint8_t* data = nullptr;
    int length = 0;
    uint32_t timestamp = 0;
    bool marker = false;
    bool damaged = false;
};

class CH264Depacketizer {
public:
    // Largest RTP packet the jitter buffer holds (and the single-unit buffer).
    static constexpr int kSlotBytes = 32000;
    // Largest reassembled NAL unit or aggregation packet.
    static constexpr int kAssemblyBytes = 1000000;
    static constexpr int kRtpHeaderBytes = 12;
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
    // bounds what the buffer adds to the view's latency.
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

    // payloadType: the RTP payload type to accept, negative for any.
    // codec: kProfileCodecH264 or kProfileCodecH265 (the profile's kinds).
    CH264Depacketizer(int payloadType, int codec);
    virtual ~CH264Depacketizer();
    CH264Depacketizer(const CH264Depacketizer&) = delete;
    CH264Depacketizer& operator=(const CH264Depacketizer&) = delete;

    // Stores one RTP packet (header included) that arrived at tick `now`.
    void PushPacket(const uint8_t* packet, int length, uint32_t now);
    void PushPacket(const uint8_t* packet, int length);
    // The next complete NAL unit in sequence order at tick `now`, or null:
    // a gap whose window has passed by then is given up. Call it after
    // every push until it returns null, and again once WaitMs has passed.
    // The packet is owned here and stays valid until the next call.
    const CDataPacket* PopPacket(uint32_t now);
    const CDataPacket* PopPacket();
    // Milliseconds from `now` until a held gap is given up (PopPacket then
    // hands out what waited behind it); -1 when nothing waits.
    int WaitMs(uint32_t now) const;
    // The reorder window now (ms).
    uint32_t ReorderWindowMs() const;

    bool IsErrorState() const { return (m_flags & kFlagError) != 0; }
    void ClearErrorState() { m_flags &= ~kFlagError; }
    // Gaps given up (and sender restarts) so far: each may have damaged a
    // picture.
    uint32_t GapsGivenUp() const { return m_gapsGivenUp; }

    // The SSRC of the last accepted packet as received (network order bytes).
    uint32_t ssrc = 0;
    // Sequence number of the next packet to hand out; -1 before the first.
    int nextSeq = -1;
    // Sequence numbers missing so far (packets that arrive late make up for
    // the count they added).
    int lost = 0;

private:
    static constexpr int kFlagError = 1;
    // Sequence numbers whose fate (missing or arrived, and when) is kept,
    // to tell a late packet from a copy or a restart.
    static constexpr int kSeenSeqs = 4096;

    struct Slot {
        bool used = false;
        uint16_t seq = 0;
        int length = 0;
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
    // A late packet came `lateMs` after its number was seen missing.
    void LearnLateness(uint32_t lateMs, uint32_t now);
    // Moves the lateness periods on to `now`.
    void AgeLateness(uint32_t now);
    // Gives the gap at nextSeq up: delivery goes on from the oldest held.
    void GiveUpGap();
    // The held packet with this number, or null.
    Slot* Find(uint16_t seq);
    // The lowest sequence number held and the earliest arrival among the
    // held; false when nothing is held.
    bool LowestHeld(uint16_t* seq) const;
    bool EarliestHeld(uint32_t* arrived) const;
    void Free(Slot& slot);
    // Hands out the fragmented unit in progress as far as it came.
    bool CutShort();
    // Whether a packet carries a later fragment (not the first) of the unit
    // being assembled: a fragment of the same timestamp.
    bool ContinuesUnit(const uint8_t* packet, int length) const;
    // Parses one packet taken from the jitter buffer in order; true when it
    // yielded a unit in m_out.
    bool ParsePacket(const uint8_t* packet, int length, uint16_t seq);
    bool ParseH264(const uint8_t* p, int n);
    bool ParseH265(const uint8_t* p, int n);
    // Aggregation packets: the units behind a header of headerBytes, each
    // with a 16-bit size in front.
    bool Unpack(const uint8_t* p, int n, int headerBytes);
    bool Single(const uint8_t* p, int n);
    // A fragment: starts a unit (start bit), appends to it and hands it out
    // (end bit) unless it was dropped on the way.
    bool Fragment(bool start, bool end, const uint8_t* header, int headerBytes, const uint8_t* p, int n);

    int m_payloadType;
    int m_codec;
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
    // The single-unit buffer and the assembly buffer in one allocation;
    // null when it failed (then nothing is accepted).
    std::unique_ptr<uint8_t[]> m_storage;
    uint8_t* m_single = nullptr;
    uint8_t* m_assembly = nullptr;
    // Bytes of the unit being assembled; -1 while the rest of a unit is
    // being dropped.
    int m_assemblyLength = 0;
    // The assembled unit's NAL header length (1 or 2).
    int m_assemblyHeader = 0;
    // A packet of the unit being assembled was lost: it goes out damaged.
    bool m_assemblyHole = false;
    // The RTP timestamp of the unit being assembled.
    uint32_t m_assemblyTimestamp = 0;
    int m_flags = 0;
    // The newest sequence number pushed (loss counting).
    bool m_haveLast = false;
    uint16_t m_lastSeq = 0;
    // The sequence number of the packet parsed last (holes in fragments).
    bool m_haveParsed = false;
    uint16_t m_parsedSeq = 0;
    // The largest lateness (ms) of the current period and of the one
    // before, and when the current one began.
    uint32_t m_lateMax[2] = {0, 0};
    uint32_t m_latePeriodStart = 0;
    bool m_latePeriodStarted = false;
    uint32_t m_gapsGivenUp = 0;
    // The gap waited for last (traced once).
    int m_waitedSeq = -1;
    CDataPacket m_out;
};

// Gathers the units the depacketizer hands out into whole access units
// (pictures) for the decoder, which otherwise ends a picture after every
// slice of a multi-slice stream and conceals the rest each time. A picture
// ends at the marker bit of its last packet, or, from a sender that does
// not set it, when a unit with another timestamp arrives. A picture that
// would outgrow kMaxBytes is handed on as it is and the unit starts the
// next, so a sender that never ends its pictures costs no more memory.
// The buffer grows to the largest picture once.
class CAccessUnitAssembler {
public:
    static constexpr size_t kMaxBytes = 4000000;

    // One unit from the depacketizer; deliver(data, length, timestamp) gets
    // each access unit it completes (none, one, or the previous one and
    // this), with the RTP timestamp of its units. A unit of length 0 (one
    // the caller skips) still ends its picture.
    template <typename Deliver>
    void Push(const CDataPacket& unit, Deliver&& deliver)
    {
        if (!m_unit.empty() && (unit.timestamp != m_timestamp || m_unit.size() + size_t(unit.length) > kMaxBytes)) {
            deliver(m_unit.data(), m_unit.size(), m_timestamp);
            m_unit.clear();
        }
        if (unit.length > 0) {
            m_unit.insert(m_unit.end(), unit.data, unit.data + unit.length);
            m_timestamp = unit.timestamp;
        }
        if (unit.marker && !m_unit.empty()) {
            deliver(m_unit.data(), m_unit.size(), m_timestamp);
            m_unit.clear();
        }
    }
    // Forgets the picture in progress.
    void Reset() { m_unit.clear(); }

private:
    std::vector<uint8_t> m_unit;
    uint32_t m_timestamp = 0;
};

// NAL unit tests on a unit's first header byte, by codec kind.
int NalType(int codec, uint8_t header);
bool IsIDR(int codec, uint8_t header);
bool IsVPS(int codec, uint8_t header);
bool IsSPS(int codec, uint8_t header);
bool IsPPS(int codec, uint8_t header);

// CH264Depacketizer: turns the RTP packets of an H.264 (RFC 6184) or H.265
// (RFC 7798) camera stream into NAL units in Annex B form (00 00 01 in
// front), in sequence order, ready for the decoder.
//
// The packets go through a CRtpReorderBuffer (rtp_reorder.h), which puts
// reordered packets back in order, waits for a missing one as long as the
// reordering the stream shows says it may still come, and then gives the
// gap up for lost: the depacketizer enters its error state and goes on
// from the oldest packet held.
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
// Single units, STAP-A (H.264) and aggregation packets (H.265, type 48) are
// handed out; FU-A (H.264) and FU (H.265) fragments are joined. STAP-B,
// MTAP and FU-B (interleaved mode) and PACI are not used by cameras in
// non-interleaved mode and are dropped.
//
// Times are the caller's milliseconds (TQGetTickCount, compared wrap-safe);
// the overloads without one take the clock's. The single-unit and assembly
// buffers are allocated in the constructor, so there is no allocation per
// packet.
//
// Threads: one object belongs to the playback thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "tq_media/rtsp/rtp_packet.h"
#include "tq_media/rtsp/rtp_reorder.h"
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
    // The reorder buffer's limits (rtp_reorder.h).
    static constexpr int kHeldSeqs = CRtpReorderBuffer::kHeldSeqs;
    static constexpr size_t kMaxHeldBytes = CRtpReorderBuffer::kMaxHeldBytes;
    static constexpr uint32_t kMinWindowMs = CRtpReorderBuffer::kMinWindowMs;
    static constexpr uint32_t kMaxWindowMs = CRtpReorderBuffer::kMaxWindowMs;
    static constexpr uint32_t kWindowMemoryMs = CRtpReorderBuffer::kWindowMemoryMs;
    static constexpr uint32_t kLateMemoryMs = CRtpReorderBuffer::kLateMemoryMs;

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
    int WaitMs(uint32_t now) const { return m_order.WaitMs(now); }
    // The reorder window now (ms).
    uint32_t ReorderWindowMs() const { return m_order.ReorderWindowMs(); }

    bool IsErrorState() const { return m_order.IsErrorState(); }
    void ClearErrorState() { m_order.ClearErrorState(); }
    // Gaps given up (and sender restarts) so far: each may have damaged a
    // picture.
    uint32_t GapsGivenUp() const { return m_order.GapsGivenUp(); }

    // The reorder buffer's: the SSRC of the last accepted packet as
    // received (network order bytes); the sequence number of the next
    // packet to hand out, -1 before the first; the sequence numbers missing
    // so far (packets that arrive late make up for the count they added).
    uint32_t& ssrc = m_order.ssrc;
    int& nextSeq = m_order.nextSeq;
    int& lost = m_order.lost;

private:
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

    int m_codec;
    CRtpReorderBuffer m_order;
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
    // The sequence number of the packet parsed last (holes in fragments).
    bool m_haveParsed = false;
    uint16_t m_parsedSeq = 0;
    // The buffer's restarts the unit being assembled has seen.
    uint32_t m_restarts = 0;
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

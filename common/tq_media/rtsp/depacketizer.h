// CH264Depacketizer: turns the RTP packets of an H.264 (RFC 6184) or H.265
// (RFC 7798) camera stream into NAL units in Annex B form (00 00 01 in
// front), in sequence order, ready for the decoder.
//
// A small jitter buffer of eight packets puts reordered packets back in
// order. When all eight slots are full while a packet is still missing, the
// gap is given up for lost: the buffer enters its error state, delivery
// resumes at the oldest packet held and the fragmented unit in progress is
// dropped. The camera view leaves the error state at the next IDR unit.
//
// Sequence numbers are 16-bit and wrap; every comparison goes through
// RtpSeqDiff. A packet older than the one to hand out next, or a second
// copy of one held, is dropped; but one more than the buffer's eight
// packets older is taken for a sender that restarted its numbering: the
// buffer empties, enters its error state and goes on from that packet. A fragmented unit that misses any of its
// fragments is dropped whole, never handed out with a hole in it.
//
// Single units, STAP-A (H.264) and aggregation packets (H.265, type 48) are
// handed out; FU-A (H.264) and FU (H.265) fragments are joined. STAP-B,
// MTAP and FU-B (interleaved mode) and PACI are not used by cameras in
// non-interleaved mode and are dropped.
//
// Buffers are allocated once in the constructor; no allocation per packet.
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
// until its next call.
class CDataPacket {
public:
    virtual ~CDataPacket() = default;
    const uint8_t* data = nullptr;
    int length = 0;
    uint32_t timestamp = 0;
    bool marker = false;
};

class CH264Depacketizer {
public:
    // Largest RTP packet the jitter buffer holds (and the single-unit buffer).
    static constexpr int kSlotBytes = 32000;
    // Largest reassembled NAL unit or aggregation packet.
    static constexpr int kAssemblyBytes = 1000000;
    static constexpr int kSlots = 8;
    static constexpr int kRtpHeaderBytes = 12;

    // payloadType: the RTP payload type to accept, negative for any.
    // codec: kProfileCodecH264 or kProfileCodecH265 (the profile's kinds).
    CH264Depacketizer(int payloadType, int codec);
    virtual ~CH264Depacketizer();
    CH264Depacketizer(const CH264Depacketizer&) = delete;
    CH264Depacketizer& operator=(const CH264Depacketizer&) = delete;

    // Stores one RTP packet (header included) in the jitter buffer.
    void PushPacket(const uint8_t* packet, int length);
    // The next complete NAL unit in sequence order, or null. Call it after
    // every push until it returns null. The packet is owned here and stays
    // valid until the next call.
    const CDataPacket* PopPacket();

    bool IsErrorState() const { return (m_flags & kFlagError) != 0; }
    void ClearErrorState() { m_flags &= ~kFlagError; }

    // The SSRC of the last accepted packet as received (network order bytes).
    uint32_t ssrc = 0;
    // Sequence number of the next packet to hand out; -1 before the first.
    int nextSeq = -1;
    // Sequence numbers missing so far (packets that arrive late make up for
    // the count they added).
    int lost = 0;

private:
    static constexpr int kFlagError = 1;

    struct Slot {
        bool used = false;
        uint16_t seq = 0;
        int length = 0;
        uint8_t* data = nullptr;
    };

    void EnterErrorState();
    int OldestSlot() const;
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
    Slot m_slots[kSlots];
    // One allocation holds the slots, the single-unit buffer and the
    // assembly buffer; null when it failed (then nothing is accepted).
    std::unique_ptr<uint8_t[]> m_storage;
    uint8_t* m_single = nullptr;
    uint8_t* m_assembly = nullptr;
    // Bytes of the unit being assembled; -1 while the rest of a unit is
    // being dropped.
    int m_assemblyLength = 0;
    int m_flags = 0;
    // The newest sequence number pushed (loss counting).
    bool m_haveLast = false;
    uint16_t m_lastSeq = 0;
    // The sequence number of the packet parsed last (holes in fragments).
    bool m_haveParsed = false;
    uint16_t m_parsedSeq = 0;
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

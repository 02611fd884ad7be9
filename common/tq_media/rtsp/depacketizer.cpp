#include "tq_media/rtsp/depacketizer.h"

#include <cstring>
#include <new>

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

namespace {

// Reports name their check by a fixed number (the line it once had), so
// the text the controller gets stays the same as this file changes.
constexpr const char* kSource = "depacketizer";
constexpr uint8_t kStartCode[3] = {0, 0, 1};

} // namespace

CH264Depacketizer::CH264Depacketizer(int payloadType, int codec)
    : m_payloadType(payloadType), m_codec(codec),
      m_storage(new (std::nothrow) uint8_t[size_t(kSlots + 1) * kSlotBytes + kAssemblyBytes])
{
    if (m_storage == nullptr)
        return;
    for (int i = 0; i < kSlots; i++)
        m_slots[i].data = m_storage.get() + size_t(i) * kSlotBytes;
    m_single = m_storage.get() + size_t(kSlots) * kSlotBytes;
    m_assembly = m_single + kSlotBytes;
}

CH264Depacketizer::~CH264Depacketizer() = default;

void CH264Depacketizer::EnterErrorState()
{
    if (!IsErrorState())
        DebugTraceError("JitterBuffer, error state\n");
    m_flags |= kFlagError;
}

int CH264Depacketizer::OldestSlot() const
{
    // Every packet held comes at or after nextSeq (older ones are dropped on
    // arrival), so the oldest is the one nearest to it.
    int best = -1;
    int bestDistance = 0;
    for (int i = 0; i < kSlots; i++) {
        if (!m_slots[i].used)
            continue;
        int d = uint16_t(m_slots[i].seq - uint16_t(nextSeq));
        if (best < 0 || d < bestDistance) {
            best = i;
            bestDistance = d;
        }
    }
    return best;
}

void CH264Depacketizer::PushPacket(const uint8_t* packet, int length)
{
    // Shorter than a fixed RTP header: nothing in it can be read.
    if (packet == nullptr || length < kRtpHeaderBytes)
        return;
    // Only the fixed header counts here; the rest is judged when the
    // packet is parsed in order.
    RtpPacketView rtp;
    ReadRtpHeader(packet, size_t(length), &rtp);
    if (IsRtcpPacketType(rtp))
        ReportAssert(kSource, 71, 1); // an RTCP packet on the media path
    const uint16_t seq = rtp.sequence;
    const int type = rtp.payloadType;

    // A packet of ours further behind the next one to hand out than the
    // jitter buffer reaches is no late packet: the sender restarted its
    // numbering (a camera that rebooted, a relayed path that never went
    // silent). Waiting for the numbers to catch up would stall for as many
    // packets as the jump; the buffer starts over at this packet instead.
    const bool ours = m_payloadType < 0 || type == m_payloadType;
    if (ours && nextSeq >= 0 && RtpSeqDiff(seq, uint32_t(nextSeq)) < -kSlots && length < kSlotBytes &&
        m_storage != nullptr) {
        DebugTraceError("JitterBuffer: sequence %u after %d: restarted\n", unsigned(seq), nextSeq);
        for (Slot& slot : m_slots)
            slot.used = false;
        if (m_assemblyLength > 0)
            m_assemblyLength = -1;
        EnterErrorState();
        nextSeq = seq;
        m_lastSeq = seq;
    }

    // Losses count every packet, whatever its type. A late packet makes up
    // for the loss its gap was counted as.
    if (!m_haveLast) {
        m_haveLast = true;
        m_lastSeq = seq;
    } else {
        int d = RtpSeqDiff(seq, m_lastSeq);
        if (d > 0) {
            lost += d - 1;
            m_lastSeq = seq;
        } else if (d < 0 && lost > 0) {
            lost--;
        }
    }

    if (m_payloadType >= 0 && type != m_payloadType)
        return;
    if (length >= kSlotBytes) {
        ReportAssert(kSource, 111, 1);
        return;
    }
    if (m_storage == nullptr)
        return;
    // Already handed out (or given up for lost), or a copy of one held.
    if (nextSeq >= 0 && RtpSeqDiff(seq, uint32_t(nextSeq)) < 0)
        return;
    int freeSlot = -1;
    int usedSlots = 0;
    for (int i = 0; i < kSlots; i++) {
        if (m_slots[i].used) {
            if (m_slots[i].seq == seq)
                return;
            usedSlots++;
        } else if (freeSlot < 0) {
            freeSlot = i;
        }
    }
    ssrc = rtp.ssrc;

    if (freeSlot < 0) {
        // The caller did not empty the buffer: the oldest packet makes room.
        EnterErrorState();
        freeSlot = OldestSlot();
        if (freeSlot < 0)
            return;
    } else {
        usedSlots++;
    }
    Slot& slot = m_slots[freeSlot];
    slot.used = true;
    slot.seq = seq;
    slot.length = length;
    std::memcpy(slot.data, packet, size_t(length));
    if (nextSeq < 0)
        nextSeq = seq;
    if (usedSlots >= kSlots) {
        // Every slot waits for a packet that has not come: give the gap up
        // and go on from the oldest packet held.
        EnterErrorState();
        if (m_assemblyLength > 0)
            m_assemblyLength = -1;
        nextSeq = m_slots[OldestSlot()].seq;
    }
}

const CDataPacket* CH264Depacketizer::PopPacket()
{
    bool matched = false;
    for (;;) {
        bool found = false;
        for (Slot& slot : m_slots) {
            if (!slot.used || nextSeq < 0 || slot.seq != uint16_t(nextSeq))
                continue;
            slot.used = false;
            nextSeq = (nextSeq + 1) & 0xFFFF;
            found = matched = true;
            if (ParsePacket(slot.data, slot.length, slot.seq))
                return &m_out;
            break;
        }
        if (!found)
            break;
    }
    if (!matched) {
        for (const Slot& slot : m_slots)
            if (slot.used) {
                DebugTrace("ERROR: Can't find packet seq no: %d\n", nextSeq);
                break;
            }
    }
    return nullptr;
}

bool CH264Depacketizer::ParsePacket(const uint8_t* p, int length, uint16_t seq)
{
    // A gap before this packet (given up in the error state, or a slot
    // overwritten) breaks the unit being assembled.
    if (m_haveParsed && seq != uint16_t(m_parsedSeq + 1) && m_assemblyLength > 0)
        m_assemblyLength = -1;
    m_haveParsed = true;
    m_parsedSeq = seq;

    RtpPacketView rtp;
    ParseRtpPacket(p, size_t(length), &rtp);
    if (rtp.version != 2)
        ReportAssert(kSource, 196, 1);
    // Cameras' packets are taken as they always were here: the padding
    // comes off first, and an extension is looked for only in what is left
    // (one whose header does not fit there is passed over).
    int n = length;
    if (rtp.padding) {
        if (int(rtp.paddingBytes) >= n)
            return false;
        n -= int(rtp.paddingBytes);
    }
    int header = kRtpHeaderBytes + 4 * rtp.csrcCount;
    if (rtp.extension && header + 4 <= n)
        header = rtp.headerBytes != 0 ? int(rtp.headerBytes) : n; // 0: runs past the packet
    if (header >= n) {
        ReportAssert(kSource, 208, 1);
        return false;
    }
    m_out.timestamp = rtp.timestamp;
    m_out.marker = rtp.marker;
    return m_codec == kProfileCodecH265 ? ParseH265(p + header, n - header) : ParseH264(p + header, n - header);
}

bool CH264Depacketizer::ParseH264(const uint8_t* p, int n)
{
    const int type = p[0] & 0x1F;
    if (type <= 23)
        return Single(p, n);
    if (type == 24)
        return Unpack(p, n, 1);
    if (type == 28) {
        // FU indicator and FU header come first.
        if (n < 2)
            return false;
        const uint8_t fu = p[1];
        const uint8_t nal = uint8_t((p[0] & 0xE0) | (fu & 0x1F));
        return Fragment((fu & 0x80) != 0, (fu & 0x40) != 0, &nal, 1, p + 2, n - 2);
    }
    if (type != 30 && type != 31)
        ReportAssert(kSource, 232, 1); // interleaved-mode packets
    return false;
}

bool CH264Depacketizer::ParseH265(const uint8_t* p, int n)
{
    const int type = (p[0] >> 1) & 0x3F;
    if (type <= 47)
        return Single(p, n);
    if (type == 48) {
        // Senders put the parameter sets in aggregation packets: without
        // them no picture would ever decode.
        if (n < 2)
            return false;
        return Unpack(p, n, 2);
    }
    if (type == 49) {
        // Two bytes of payload header, the FU header.
        if (n < 4)
            return false;
        const uint8_t fu = p[2];
        const uint8_t nal[2] = {uint8_t((p[0] & 0x81) | ((fu & 0x3F) << 1)), p[1]};
        return Fragment((fu & 0x80) != 0, (fu & 0x40) != 0, nal, 2, p + 3, n - 3);
    }
    ReportAssert(kSource, 256, 1); // PACI and reserved types
    return false;
}

bool CH264Depacketizer::Single(const uint8_t* p, int n)
{
    if (m_assemblyLength > 0)
        m_assemblyLength = 0; // a fragmented unit never finished
    if (n + 3 > kSlotBytes) {
        ReportAssert(kSource, 265, 1);
        return false;
    }
    std::memcpy(m_single, kStartCode, 3);
    std::memcpy(m_single + 3, p, size_t(n));
    m_out.data = m_single;
    m_out.length = n + 3;
    return true;
}

bool CH264Depacketizer::Unpack(const uint8_t* p, int n, int headerBytes)
{
    if (m_assemblyLength > 0)
        m_assemblyLength = 0; // a fragmented unit never finished
    // Each unit: a 16-bit size, then the unit. A size that runs past the
    // packet ends the list: what follows cannot be framed.
    int out = 0;
    int at = headerBytes;
    while (n - at >= 3) {
        const int size = tqbytes::GetBE16(p + at);
        at += 2;
        if (size > n - at)
            break;
        if (size > 0) {
            std::memcpy(m_assembly + out, kStartCode, 3);
            std::memcpy(m_assembly + out + 3, p + at, size_t(size));
            out += size + 3;
        }
        at += size;
    }
    if (out == 0)
        return false;
    m_out.data = m_assembly;
    m_out.length = out;
    return true;
}

bool CH264Depacketizer::Fragment(bool start, bool end, const uint8_t* header, int headerBytes, const uint8_t* p, int n)
{
    if (start) {
        std::memcpy(m_assembly, kStartCode, 3);
        std::memcpy(m_assembly + 3, header, size_t(headerBytes));
        m_assemblyLength = 3 + headerBytes;
    } else if (m_assemblyLength <= 0) {
        // The unit's start (or a fragment before this one) was lost.
        if (m_assemblyLength == 0)
            DebugTrace("Depacketizer: fragment without its start dropped\n");
        m_assemblyLength = -1;
        return false;
    }
    if (int64_t(m_assemblyLength) + n > kAssemblyBytes) {
        ReportAssert(kSource, 316, 1);
        m_assemblyLength = -1;
        return false;
    }
    std::memcpy(m_assembly + m_assemblyLength, p, size_t(n));
    m_assemblyLength += n;
    if (!end)
        return false;
    m_out.data = m_assembly;
    m_out.length = m_assemblyLength;
    m_assemblyLength = 0;
    return true;
}

int NalType(int codec, uint8_t header)
{
    return codec == kProfileCodecH265 ? (header >> 1) & 0x3F : header & 0x1F;
}

bool IsIDR(int codec, uint8_t header)
{
    const int t = NalType(codec, header);
    return codec == kProfileCodecH265 ? (t == 19 || t == 20) : t == 5;
}

bool IsVPS(int codec, uint8_t header)
{
    return codec == kProfileCodecH265 && NalType(codec, header) == 32;
}

bool IsSPS(int codec, uint8_t header)
{
    return NalType(codec, header) == (codec == kProfileCodecH265 ? 33 : 7);
}

bool IsPPS(int codec, uint8_t header)
{
    return NalType(codec, header) == (codec == kProfileCodecH265 ? 34 : 8);
}

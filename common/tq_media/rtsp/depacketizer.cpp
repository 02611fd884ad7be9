#include "tq_media/rtsp/depacketizer.h"

#include <cstring>
#include <new>

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

namespace {

// Reports name their check by a fixed number (the line it once had), so
// the text the controller gets stays the same as this file changes.
constexpr const char* kSource = "depacketizer";
constexpr uint8_t kStartCode[3] = {0, 0, 1};

} // namespace

CH264Depacketizer::CH264Depacketizer(int payloadType, int codec)
    : m_codec(codec), m_order(payloadType, kSlotBytes),
      m_storage(new (std::nothrow) uint8_t[size_t(kSlotBytes) + kAssemblyBytes])
{
    if (!m_order.IsValid() || m_storage == nullptr) {
        m_storage.reset();
        return;
    }
    m_single = m_storage.get();
    m_assembly = m_single + kSlotBytes;
}

CH264Depacketizer::~CH264Depacketizer() = default;

void CH264Depacketizer::PushPacket(const uint8_t* packet, int length)
{
    PushPacket(packet, length, TQGetTickCount());
}

void CH264Depacketizer::PushPacket(const uint8_t* packet, int length, uint32_t now)
{
    // Shorter than a fixed RTP header: nothing in it can be read.
    if (packet == nullptr || length < kRtpHeaderBytes || m_storage == nullptr)
        return;
    RtpPacketView rtp;
    ReadRtpHeader(packet, size_t(length), &rtp);
    if (IsRtcpPacketType(rtp))
        ReportAssert(kSource, 71, 1); // an RTCP packet on the media path
    if (m_order.Push(packet, length, now) == CRtpReorderBuffer::Pushed::kTooLong)
        ReportAssert(kSource, 111, 1);
}

const CDataPacket* CH264Depacketizer::PopPacket()
{
    return PopPacket(TQGetTickCount());
}

const CDataPacket* CH264Depacketizer::PopPacket(uint32_t now)
{
    if (m_order.Restarts() != m_restarts) {
        // The sender started over: what was being assembled has no rest.
        m_restarts = m_order.Restarts();
        if (m_assemblyLength > 0)
            m_assemblyLength = -1;
    }
    while (const CRtpReorderBuffer::Packet* packet = m_order.Next(now)) {
        // After a hole (a gap given up) in the unit being assembled, its
        // later fragments still join it; the first packet that does not
        // continue it ends it: what came of it goes to the decoder first.
        if (m_haveParsed && m_assemblyLength > 0 && (packet->seq != uint16_t(m_parsedSeq + 1) || m_assemblyHole)) {
            if (ContinuesUnit(packet->data, packet->length)) {
                m_assemblyHole = true;
            } else {
                m_parsedSeq = uint16_t(packet->seq - 1);
                if (CutShort())
                    return &m_out;
            }
        }
        const uint8_t* data = packet->data;
        const int length = packet->length;
        const uint16_t seq = packet->seq;
        // The bytes stay as they are until the next push.
        m_order.Take();
        if (ParsePacket(data, length, seq))
            return &m_out;
    }
    return nullptr;
}

bool CH264Depacketizer::CutShort()
{
    const int length = m_assemblyLength;
    m_assemblyLength = -1; // the rest of the unit has no start to join
    m_assemblyHole = false;
    // The NAL header alone carries no picture data.
    if (length <= 3 + m_assemblyHeader)
        return false;
    DebugTrace("Depacketizer: unit cut short at a lost packet (%d bytes)\n", length);
    m_out.data = m_assembly;
    m_out.length = length;
    m_out.timestamp = m_assemblyTimestamp;
    m_out.marker = false;
    m_out.damaged = true;
    return true;
}

// Where a packet's payload starts (*start) and ends (*end): the padding
// comes off first, and an extension is looked for only in what is left (one
// whose header does not fit there is passed over), as cameras' packets
// always were taken here. false when the padding takes the whole packet.
static bool PayloadBounds(const RtpPacketView& rtp, int length, int* start, int* end)
{
    int n = length;
    if (rtp.padding) {
        if (int(rtp.paddingBytes) >= n)
            return false;
        n -= int(rtp.paddingBytes);
    }
    int header = CH264Depacketizer::kRtpHeaderBytes + 4 * rtp.csrcCount;
    if (rtp.extension && header + 4 <= n)
        header = rtp.headerBytes != 0 ? int(rtp.headerBytes) : n; // 0: runs past the packet
    *start = header;
    *end = n;
    return true;
}

bool CH264Depacketizer::ContinuesUnit(const uint8_t* p, int length) const
{
    RtpPacketView rtp;
    ParseRtpPacket(p, size_t(length), &rtp);
    int start = 0;
    int end = 0;
    if (rtp.version != 2 || !PayloadBounds(rtp, length, &start, &end) || rtp.timestamp != m_assemblyTimestamp)
        return false;
    const uint8_t* q = p + start;
    const int n = end - start;
    if (m_codec == kProfileCodecH265)
        return n >= 4 && ((q[0] >> 1) & 0x3F) == 49 && (q[2] & 0x80) == 0;
    return n >= 2 && (q[0] & 0x1F) == 28 && (q[1] & 0x80) == 0;
}

bool CH264Depacketizer::ParsePacket(const uint8_t* p, int length, uint16_t seq)
{
    // A gap before this packet that neither continues the unit being
    // assembled nor cut it short (it had nothing worth handing on) breaks
    // the unit.
    if (m_haveParsed && seq != uint16_t(m_parsedSeq + 1) && m_assemblyLength > 0 && !m_assemblyHole)
        m_assemblyLength = -1;
    m_haveParsed = true;
    m_parsedSeq = seq;
    m_out.damaged = false;
    RtpPacketView rtp;
    ParseRtpPacket(p, size_t(length), &rtp);
    if (rtp.version != 2)
        ReportAssert(kSource, 196, 1);
    int header = 0;
    int n = 0;
    if (!PayloadBounds(rtp, length, &header, &n))
        return false;
    if (header >= n) {
        ReportAssert(kSource, 208, 1);
        return false;
    }
    m_out.timestamp = rtp.timestamp;
    m_out.marker = rtp.marker;
    if (m_codec == kProfileCodecH265 ? ParseH265(p + header, n - header) : ParseH264(p + header, n - header))
        return true;
    if (!rtp.marker)
        return false;
    // The packet that ends a picture yielded nothing (the rest of a unit
    // cut short): the picture still ends here, not when the next one
    // starts a picture interval later.
    std::memcpy(m_single, kStartCode, 3);
    m_out.data = m_single;
    m_out.length = 3;
    return true;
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
        m_assemblyHeader = headerBytes;
        m_assemblyHole = false;
        m_assemblyTimestamp = m_out.timestamp; // ParsePacket's, of this packet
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
    m_out.damaged = m_assemblyHole;
    m_assemblyLength = 0;
    m_assemblyHole = false;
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

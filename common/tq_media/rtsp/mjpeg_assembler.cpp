#include "tq_media/rtsp/mjpeg_assembler.h"

#include <algorithm>
#include <cstring>

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/rtsp/rtp_jpeg.h"
#include "tq_media/rtsp/rtp_packet.h"

CMjpegAssembler::CMjpegAssembler()
    : m_order(kMjpegPayloadType, kMaxPacketBytes), m_buffers(new uint8_t[2 * kMjpegFrameBytes]),
      m_knownTables(new JPEGTables[kInBandQs])
{
    m_frame = m_buffers.get();
    m_done = m_frame + kMjpegFrameBytes;
}

bool CMjpegAssembler::StartPicture(const uint8_t* jpeg, int n, int* consumed)
{
    // The 8-byte JPEG header: type-specific, 24-bit offset, type, Q,
    // width / 8, height / 8.
    int type = jpeg[4];
    const int q = jpeg[5];
    const int widthBlocks = jpeg[6] != 0 ? jpeg[6] : 255;
    const int heightBlocks = jpeg[7] != 0 ? jpeg[7] : 255;
    int used = 8;
    int restart = 0;
    if (type >= 64 && type <= 65) {
        if (n < used + 4)
            return false;
        restart = tqbytes::GetBE16(jpeg + used);
        used += 4;
        type -= 64;
    }
    if (type > 1) {
        DebugTraceError("MJPEG: Unrecognized packet type %d\n", type);
        return false;
    }
    JPEGTables tables;
    if (q >= 128) {
        // The quantisation table header: MBZ, precision, length, then the
        // tables (ReadJPEGTables). A length that passes the packet's end
        // refuses the packet.
        if (n < used + 4)
            return false;
        const int precision = jpeg[used + 1];
        const int tablesLength = tqbytes::GetBE16(jpeg + used + 2);
        used += 4;
        if (used + tablesLength > n)
            return false;
        JPEGTables& known = m_knownTables[q - 128];
        if (tablesLength == 0) {
            // Length 0: the tables this Q brought last. Q 255 marks tables
            // that change from picture to picture and must always come
            // along.
            if (q == 255 || !m_tablesKnown[q - 128]) {
                DebugTraceError("MJPEG: no quantisation tables for Q %d\n", q);
                return false;
            }
            tables = known;
        } else {
            if (!ReadJPEGTables(jpeg + used, tablesLength, precision, &tables)) {
                DebugTraceError("MJPEG: quantisation tables of %d bytes (precision 0x%02x) cannot be read\n",
                                tablesLength, precision);
                return false;
            }
            known = tables;
            m_tablesKnown[q - 128] = true;
        }
        used += tablesLength;
    } else {
        uint8_t luma[kJPEGTableBytes];
        uint8_t chroma[kJPEGTableBytes];
        MakeJPEGTables(q, luma, chroma);
        std::copy(luma, luma + kJPEGTableEntries, tables.luma);
        std::copy(chroma, chroma + kJPEGTableEntries, tables.chroma);
    }
    m_headerLength = size_t(MakeJPEGHeaders(m_frame, type, widthBlocks, heightBlocks, tables, restart));
    m_length = m_headerLength;
    *consumed = used;
    return true;
}

void CMjpegAssembler::Spoil()
{
    if (m_state == State::kFilling)
        ++m_dropped;
    m_state = State::kSkipping;
    m_endedAtMarker = false;
}

void CMjpegAssembler::Lost(uint32_t offset, uint32_t timestamp)
{
    if (offset == 0) {
        // The next picture starts whole: what was lost was the end of the
        // picture in progress, or whole pictures after one that ended.
        if (m_state == State::kFilling)
            Spoil();
        return;
    }
    // A middle or the end of the picture in progress, or the first packet
    // of the picture this fragment belongs to (another timestamp), or both.
    const bool samePicture = m_state != State::kIdle && timestamp == m_timestamp;
    Spoil();
    if (!samePicture)
        ++m_dropped;
    m_timestamp = timestamp;
}

bool CMjpegAssembler::Complete()
{
    m_state = State::kIdle;
    if (m_length <= m_headerLength) {
        ++m_dropped; // the headers alone: nothing to show
        return false;
    }
    // RFC 2435 carries the scan data only: a sender need not send the EOI
    // marker, and the decoder takes a picture without one for a cut one.
    // The room for it is kept (Append).
    if (m_frame[m_length - 2] != 0xFF || m_frame[m_length - 1] != 0xD9) {
        m_frame[m_length++] = 0xFF;
        m_frame[m_length++] = 0xD9;
    }
    std::swap(m_frame, m_done);
    m_doneLength = m_length;
    m_length = 0;
    m_out.timestamp = m_timestamp;
    return true;
}

void CMjpegAssembler::Append(const uint8_t* jpeg, int n, uint32_t offset, int used)
{
    const size_t payload = size_t(n - used);
    // The fragment must land where the picture so far ends: a hole or an
    // overlap spoils it. Two bytes stay free for the EOI marker the
    // picture may lack.
    if (m_headerLength + offset != m_length || m_headerLength + offset + payload > kMjpegFrameBytes - 2) {
        Spoil();
        return;
    }
    std::memcpy(m_frame + m_length, jpeg + used, payload);
    m_length += payload;
}

bool CMjpegAssembler::Take(const uint8_t* packet, int length, uint16_t seq)
{
    // Only the CSRC list and the extension must fit: the version and
    // padding bits are not looked at (see RtpHeaderLength). A packet that
    // cannot be read counts as lost: the next one finds the gap.
    RtpPacketView rtp;
    ParseRtpPacket(packet, size_t(length), &rtp);
    const int header = int(rtp.headerBytes);
    if (header == 0 || length < header + 8)
        return false;
    const bool gap = m_haveSeq && seq != uint16_t(m_lastSeq + 1);
    if (gap)
        DebugTrace("SKIP: Wrong SeqID:%d expected %d\n", seq, uint16_t(m_lastSeq + 1));
    m_haveSeq = true;
    m_lastSeq = seq;

    const uint8_t* jpeg = packet + header;
    const int n = length - header;
    const uint32_t offset = uint32_t(jpeg[1]) << 16 | uint32_t(jpeg[2]) << 8 | jpeg[3];
    if (gap)
        Lost(offset, rtp.timestamp);
    bool completed = false;
    int used = 8;
    if (offset == 0) {
        // A picture not ended by a marker ends when the next one starts.
        if (m_state == State::kFilling)
            completed = Complete();
        m_endedAtMarker = false;
        if (!StartPicture(jpeg, n, &used)) {
            ++m_dropped;
            m_state = State::kSkipping;
            return completed;
        }
        m_state = State::kFilling;
        m_timestamp = rtp.timestamp;
    } else {
        if (m_state == State::kIdle && m_endedAtMarker && !gap && rtp.timestamp == m_timestamp) {
            // The picture went on after its marker: this camera sets the
            // bit before the end, so its pictures end at the next one's
            // first packet from now on.
            DebugTraceError("MJPEG: picture %u goes on after its marker; markers no longer end pictures\n",
                            unsigned(m_timestamp));
            m_markersTrusted = false;
            m_state = State::kSkipping;
        }
        if (m_state == State::kIdle) {
            // A picture without its first packet.
            ++m_dropped;
            m_state = State::kSkipping;
            m_timestamp = rtp.timestamp;
        }
        if (m_state != State::kFilling) {
            // The rest of a spoiled picture: it ends at its marker, or at
            // the next picture's first packet.
            if (rtp.marker && m_markersTrusted && m_state == State::kSkipping) {
                m_state = State::kIdle;
                m_endedAtMarker = true;
                m_timestamp = rtp.timestamp;
            }
            return false;
        }
        if (jpeg[4] >= 64 && jpeg[4] <= 127) {
            // Types 64-127 carry the restart header in every packet of the
            // picture, not only in its first.
            if (n < used + 4) {
                Spoil();
                return false;
            }
            used += 4;
        }
    }
    Append(jpeg, n, offset, used);
    if (rtp.marker && m_markersTrusted) {
        if (m_state == State::kFilling)
            completed = Complete();
        m_state = State::kIdle;
        m_endedAtMarker = true;
        m_timestamp = rtp.timestamp;
    }
    return completed;
}

void CMjpegAssembler::PushPacket(const uint8_t* packet, int length, uint32_t now)
{
    if (packet == nullptr)
        return;
    m_order.Push(packet, length, now);
}

const CDataPacket* CMjpegAssembler::PopPacket(uint32_t now)
{
    while (const CRtpReorderBuffer::Packet* packet = m_order.Next(now)) {
        const uint8_t* data = packet->data;
        const int length = packet->length;
        const uint16_t seq = packet->seq;
        // The bytes stay as they are until the next push.
        m_order.Take();
        if (Take(data, length, seq)) {
            m_out.data = m_done;
            m_out.length = int(m_doneLength);
            m_out.marker = true;
            return &m_out;
        }
    }
    return nullptr;
}

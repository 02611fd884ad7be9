#include "tq_media/rtsp/mjpeg_assembler.h"

#include <algorithm>
#include <cstring>

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/rtsp/rtp_jpeg.h"
#include "tq_media/rtsp/rtp_packet.h"

CMjpegAssembler::CMjpegAssembler() : m_buffers(new uint8_t[2 * kMjpegFrameBytes])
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
    uint8_t luma[kJPEGTableBytes];
    uint8_t chroma[kJPEGTableBytes];
    if (q >= 128) {
        // The tables travel in the first packet: MBZ, precision, length.
        if (n < used + 4)
            return false;
        const int precision = jpeg[used + 1];
        const int tablesLength = tqbytes::GetBE16(jpeg + used + 2);
        used += 4;
        // Only 8-bit tables fit a baseline header; both must be present
        // and inside the packet.
        if ((precision & 3) != 0 || tablesLength < 2 * kJPEGTableBytes || used + tablesLength > n)
            return false;
        std::memcpy(luma, jpeg + used, kJPEGTableBytes);
        std::memcpy(chroma, jpeg + used + kJPEGTableBytes, kJPEGTableBytes);
        used += tablesLength;
    } else {
        MakeJPEGTables(q, luma, chroma);
    }
    m_headerLength = size_t(MakeJPEGHeaders(m_frame, type, widthBlocks, heightBlocks, luma, chroma, restart));
    m_length = m_headerLength;
    *consumed = used;
    return true;
}

bool CMjpegAssembler::Push(const uint8_t* packet, int length)
{
    if (packet == nullptr || length < int(kRtpFixedHeaderBytes))
        return false;
    // Only the CSRC list and the extension must fit: the version and
    // padding bits are not looked at (see RtpHeaderLength).
    RtpPacketView rtp;
    ParseRtpPacket(packet, size_t(length), &rtp);
    const int header = int(rtp.headerBytes);
    if (header == 0 || rtp.payloadType != kMjpegPayloadType || length < header + 8)
        return false;
    const uint16_t seq = rtp.sequence;
    if (m_haveSeq && seq != uint16_t(m_lastSeq + 1)) {
        if (RtpSeqNewer(seq, m_lastSeq))
            DebugTrace("SKIP: Wrong SeqID:%d expected %d\n", seq, uint16_t(m_lastSeq + 1));
        else
            DebugTrace("ORDR: Wrong SeqID:%d expected %d\n", seq, uint16_t(m_lastSeq + 1));
        m_damaged = true;
    }
    m_haveSeq = true;
    m_lastSeq = seq;

    const uint8_t* jpeg = packet + header;
    const int n = length - header;
    const uint32_t offset = uint32_t(jpeg[1]) << 16 | uint32_t(jpeg[2]) << 8 | jpeg[3];
    bool completed = false;
    int used = 8;
    if (offset == 0) {
        // The previous picture is complete when the next one starts.
        if (m_length > m_headerLength && !m_damaged) {
            // RFC 2435 carries the scan data only: a sender need not send
            // the EOI marker, and the decoder takes a picture without one
            // for a cut one. The room for it is kept (below).
            if (m_frame[m_length - 2] != 0xFF || m_frame[m_length - 1] != 0xD9) {
                m_frame[m_length++] = 0xFF;
                m_frame[m_length++] = 0xD9;
            }
            std::swap(m_frame, m_done);
            m_doneLength = m_length;
            completed = true;
        } else if (m_length > 0) {
            ++m_dropped;
        }
        m_damaged = false;
        if (!StartPicture(jpeg, n, &used)) {
            m_length = 0;
            m_damaged = true;
            return completed;
        }
    } else if (m_length == 0 || m_damaged) {
        return completed; // no picture started, or already lost
    } else if (jpeg[4] >= 64 && jpeg[4] <= 127) {
        // Types 64-127 carry the restart header in every packet of the
        // picture, not only in its first.
        if (n < used + 4) {
            m_damaged = true;
            return completed;
        }
        used += 4;
    }
    const size_t payload = size_t(n - used);
    // The fragment must land where the picture so far ends: a gap or an
    // overlap means a lost or repeated packet. Two bytes stay free for the
    // EOI marker the picture may lack.
    if (m_headerLength + offset != m_length || m_headerLength + offset + payload > kMjpegFrameBytes - 2) {
        m_damaged = true;
        return completed;
    }
    std::memcpy(m_frame + m_length, jpeg + used, payload);
    m_length += payload;
    return completed;
}

void CMjpegAssembler::PushPacket(const uint8_t* packet, int length)
{
    m_ready = Push(packet, length);
}

const CDataPacket* CMjpegAssembler::PopPacket()
{
    if (!m_ready)
        return nullptr;
    m_ready = false;
    m_out.data = m_done;
    m_out.length = int(m_doneLength);
    return &m_out;
}

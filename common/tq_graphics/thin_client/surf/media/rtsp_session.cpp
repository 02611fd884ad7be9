#include "tq_graphics/thin_client/surf/media/rtsp_session.h"

#include "tq_rtsp/depacketizer.h"
#include "tq_rtsp/rtp_jpeg.h"
#include "tq_util/tqtrace.h"

#include <algorithm>
#include <cstring>

namespace {

uint16_t Get16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

uint16_t GetLE16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}

uint32_t GetLE32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

} // namespace

int RtpHeaderLength(const uint8_t* packet, int length)
{
    if (length < 12)
        return 0;
    int n = 12 + 4 * (packet[0] & 0x0F);
    if (packet[0] & 0x10) {
        if (length < n + 4)
            return 0;
        n += 4 + 4 * Get16(packet + n + 2);
    }
    return n <= length ? n : 0;
}

// ---- Motion JPEG -------------------------------------------------------------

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
        restart = Get16(jpeg + used);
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
        const int tablesLength = Get16(jpeg + used + 2);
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
    const int header = RtpHeaderLength(packet, length);
    if (header == 0 || (packet[1] & 0x7F) != kMjpegPayloadType || length < header + 8)
        return false;
    const uint16_t seq = Get16(packet + 2);
    if (m_haveSeq && seq != uint16_t(m_lastSeq + 1)) {
        if (RtpSeqDiff(seq, m_lastSeq) > 0)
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

// ---- VP8 ---------------------------------------------------------------------

void CVPXFrame::Restart(int number)
{
    frameNumber = number;
    expected = 0;
    received = 0;
    std::memset(seen, 0, sizeof seen);
}

const uint8_t* CVPXBuffer::Add(int frameNumber, uint32_t offset, const uint8_t* chunk, int n, bool last,
                               uint32_t* length)
{
    // The chunk must fit the frame buffer (offsets checked in 64 bits).
    if (n <= 0 || uint64_t(offset) + uint64_t(n) > kVpxFrameBytes - 1)
        return nullptr;
    CVPXFrame* f;
    if (frames[0].frameNumber == frameNumber)
        f = &frames[0];
    else if (frames[1].frameNumber == frameNumber)
        f = &frames[1];
    else {
        f = frames[1].frameNumber < frames[0].frameNumber ? &frames[1] : &frames[0];
        f->Restart(frameNumber);
    }
    std::memcpy(f->data.get() + offset, chunk, size_t(n));
    for (uint32_t i = offset; i < offset + uint32_t(n); ++i) {
        const uint8_t bit = uint8_t(1u << (i & 7));
        if (!(f->seen[i >> 3] & bit)) {
            f->seen[i >> 3] |= bit;
            ++f->received;
        }
    }
    if (last)
        f->expected = offset + uint32_t(n);
    if (f->expected == 0 || f->received < f->expected)
        return nullptr;
    *length = f->expected;
    // Handed out once: a late repeat of a chunk starts nothing new.
    f->expected = 0;
    f->received = 0;
    std::memset(f->seen, 0, sizeof f->seen);
    return f->data.get();
}

bool ReadVpxDescriptor(const uint8_t* p, int n, int* frameNumber, int* chunkLength, uint32_t* offset, int* flags)
{
    if (n < kVpxDescriptorBytes)
        return false;
    *frameNumber = GetLE16(p);
    *chunkLength = GetLE16(p + 2);
    *offset = GetLE32(p + 4);
    *flags = p[8];
    return *chunkLength <= n - kVpxDescriptorBytes;
}

/*
 * Puts VP8 frames together from chunks that may arrive out of order or twice. PushPacket reads the
 * descriptor behind the RTP header and hands the chunk to CVPXBuffer::Add, which copies it to its
 * offset in one of two frame slots. A bitmap counts the distinct bytes, and a full count makes the
 * frame ready for PopPacket.
 */
#include "tq_media/rtsp/vp8_assembler.h"

#include <cstring>

#include "tq_core/util/byteorder.h"
#include "tq_media/rtsp/rtp_packet.h"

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
        // At the start both slots hold -1, so the first frame takes slot 0.
        f = frames[1].frameNumber < frames[0].frameNumber ? &frames[1] : &frames[0];
        f->Restart(frameNumber);
    }
    std::memcpy(f->data.get() + offset, chunk, size_t(n));
    for (uint32_t i = offset; i < offset + uint32_t(n); ++i) {
        // Byte 10 of the frame is bit 2 of seen[1].
        const uint8_t bit = uint8_t(1u << (i & 7));
        if (!(f->seen[i >> 3] & bit)) {
            f->seen[i >> 3] |= bit;
            ++f->received;
        }
    }
    // Only the last chunk tells the frame's size: offset 1288 with 500 bytes gives 1788.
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
    *frameNumber = tqbytes::GetLE16(p);
    *chunkLength = tqbytes::GetLE16(p + 2);
    *offset = tqbytes::GetLE32(p + 4);
    *flags = p[8];
    // A length of 0 passes here and is turned down by Add.
    return *chunkLength <= n - kVpxDescriptorBytes;
}

void CVp8Assembler::PushPacket(const uint8_t* packet, int length)
{
    // Cleared first, so a packet passed over leaves no earlier frame for PopPacket.
    m_frame = nullptr;
    flags = -1;
    // Only the CSRC list and the extension must fit (see RtpHeaderLength).
    const int header = RtpHeaderLength(packet, length);
    int frameNumber = 0;
    int chunk = 0;
    uint32_t offset = 0;
    int read = 0;
    if (header == 0 || !ReadVpxDescriptor(packet + header, length - header, &frameNumber, &chunk, &offset, &read))
        return;
    flags = read;
    uint32_t frameLength = 0;
    m_frame = m_buffer->Add(frameNumber, offset, packet + header + kVpxDescriptorBytes, chunk,
                            (flags & kVpxFlagLastChunk) != 0, &frameLength);
    m_out.data = m_frame;
    m_out.length = int(frameLength);
}

const CDataPacket* CVp8Assembler::PopPacket()
{
    if (m_frame == nullptr)
        return nullptr;
    m_frame = nullptr;
    return &m_out;
}

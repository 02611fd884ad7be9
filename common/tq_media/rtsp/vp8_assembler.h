// Whole VP8 frames from the viewer's own VP8 packets (vpx_encoder.h sends
// them).
//
// VP8 packet: RTP header (12 bytes, payload type 110), then a 12-byte
// little-endian descriptor: u16 frame number, u16 chunk length, u32 byte
// offset of the chunk in the frame, a flag byte (bit 0 last chunk, bits
// 1-3 rotation 90 / 180 / 270), three zero bytes; then the chunk.
//
// Threads: one object belongs to the playback thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tq_media/rtsp/depacketizer.h"

constexpr int kVp8PayloadType = 110;
constexpr size_t kVpxFrameBytes = 200000;
constexpr int kVpxDescriptorBytes = 12;
constexpr int kVpxMaxChunkBytes = 1288;
// The descriptor's flag bits.
constexpr int kVpxFlagLastChunk = 1;
constexpr int kVpxFlagRotate90 = 2;
constexpr int kVpxFlagRotate180 = 4;
constexpr int kVpxFlagRotate270 = 8;

// One VP8 frame being assembled.
class CVPXFrame {
public:
    CVPXFrame() : data(new uint8_t[kVpxFrameBytes]) {}
    virtual ~CVPXFrame() = default;
    void Restart(int number);

    std::unique_ptr<uint8_t[]> data;
    uint32_t expected = 0; // 0 until the last chunk arrived
    uint32_t received = 0;
    int frameNumber = -1;
    // Bytes already received, one bit each: a repeated chunk counts once.
    uint8_t seen[kVpxFrameBytes / 8] = {};
};

// Two VP8 assemblers: a chunk goes to the one of its frame number, else to
// the older one, which restarts.
class CVPXBuffer {
public:
    CVPXBuffer() = default;
    virtual ~CVPXBuffer() = default;

    // One chunk; the complete frame (length in *length), else null.
    const uint8_t* Add(int frameNumber, uint32_t offset, const uint8_t* chunk, int n, bool last, uint32_t* length);

    CVPXFrame frames[2];
};

// Reads a VP8 descriptor at p (the bytes after the RTP header); false when
// the packet is too short for it and its chunk.
bool ReadVpxDescriptor(const uint8_t* p, int n, int* frameNumber, int* chunkLength, uint32_t* offset, int* flags);

// Whole packets in, whole frames out, as CH264Depacketizer hands out its
// units. A packet whose header or descriptor does not fit is passed over.
class CVp8Assembler {
public:
    CVp8Assembler() : m_buffer(std::make_unique<CVPXBuffer>()) {}
    virtual ~CVp8Assembler() = default;
    CVp8Assembler(const CVp8Assembler&) = delete;
    CVp8Assembler& operator=(const CVp8Assembler&) = delete;

    // One RTP packet (header included).
    void PushPacket(const uint8_t* packet, int length);
    // The frame the last push completed, once; else null. It stays valid
    // until the next push.
    const CDataPacket* PopPacket();

    // The descriptor flags of the packet pushed last; -1 when it was passed
    // over.
    int flags = -1;

private:
    std::unique_ptr<CVPXBuffer> m_buffer;
    const uint8_t* m_frame = nullptr;
    CDataPacket m_out;
};

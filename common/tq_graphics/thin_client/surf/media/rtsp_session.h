// The pieces of a camera playback session that turn received RTP packets
// into whole compressed pictures: Motion JPEG (RFC 2435) pictures with
// their JPEG headers rebuilt, and the viewer's own VP8 packets (below).
// H.264 and H.265 go through CH264Depacketizer (tq_rtsp).
//
// VP8 packet: RTP header (12 bytes, payload type 110), then a 12-byte
// little-endian descriptor: u16 frame number, u16 chunk length, u32 byte
// offset of the chunk in the frame, a flag byte (bit 0 last chunk, bits
// 1-3 rotation 90 / 180 / 270), three zero bytes; then the chunk.
//
// Threads: each object belongs to the one playback thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

constexpr int kMjpegPayloadType = 26;
constexpr int kVp8PayloadType = 110;
constexpr size_t kMjpegFrameBytes = 256000;
constexpr size_t kVpxFrameBytes = 200000;
constexpr int kVpxDescriptorBytes = 12;
constexpr int kVpxMaxChunkBytes = 1288;

// Header length of an RTP packet (CSRC list and extension included), or 0
// when the packet is shorter than its header says.
int RtpHeaderLength(const uint8_t* packet, int length);

// Gathers the fragments of RTP/JPEG pictures. A picture is complete when
// the first fragment of the next one arrives (the sender's marker bit is
// not relied on); a picture that missed a packet, or whose fragments do not
// fit the frame buffer, is dropped whole. Pictures with restart markers
// (types 64-127) have the restart header skipped in each packet; a picture
// whose scan data ends without an EOI marker gets one.
class CMjpegAssembler {
public:
    CMjpegAssembler();
    virtual ~CMjpegAssembler() = default;
    CMjpegAssembler(const CMjpegAssembler&) = delete;
    CMjpegAssembler& operator=(const CMjpegAssembler&) = delete;

    // One RTP packet. true when it completed the previous picture, which
    // Picture() then holds until the next call.
    bool Push(const uint8_t* packet, int length);
    const uint8_t* Picture() const { return m_done; }
    size_t PictureLength() const { return m_doneLength; }
    // Pictures dropped for a lost packet or a bad header.
    int GetDropped() const { return m_dropped; }

private:
    bool StartPicture(const uint8_t* jpeg, int n, int* consumed);

    std::unique_ptr<uint8_t[]> m_buffers; // two frame buffers: filling, done
    uint8_t* m_frame = nullptr;
    uint8_t* m_done = nullptr;
    size_t m_headerLength = 0;
    size_t m_length = 0; // header + scan bytes so far; 0 = no picture
    size_t m_doneLength = 0;
    bool m_damaged = false;
    bool m_haveSeq = false;
    uint16_t m_lastSeq = 0;
    int m_dropped = 0;
};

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

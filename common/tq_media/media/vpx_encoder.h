// CVideoEncoderVPX: local camera frames to VP8 (libvpx), each encoded frame
// cut into the viewer's own VP8 RTP packets for the stream server.
//
// Packet (24-byte header, then at most 1288 bytes of the frame):
// - RTP header: 0x80, payload type 110, sequence number 0 (the stream
//   server writes each client's own at offset 2), the time stamp (big-
//   endian, ms since the encoder was created), SSRC FF FF 00 00;
// - descriptor, little-endian: u16 frame number, u16 chunk length, u32 the
//   chunk's offset in the frame, a flag byte (bit 0 last chunk, bit 1/2/3
//   rotation 90/180/270), three zero bytes.
//
// Rate: the target follows the requested rate, capped at 2,000 kbit/s, and
// a change is made in place through the encoder's configuration at the
// next frame (re-creating the encoder would force a key frame at every
// step of the rate control). A new frame size re-creates it; a camera 640
// or more pixels wide then starts at 2,000 kbit/s, and later rate changes
// move it from there.
//
// Key frames come every 300 frames (1000 for a camera 640 or more wide),
// and at the next frame when asked for (RequestKeyFrame): a peer that joins
// a running stream can decode nothing before one.
//
// Threads: one caller at a time (the stream server's video lock).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// A camera frame: 4:2:0 planes (luma width x height, then two chroma
// planes of width x height / 4 bytes), tightly packed, and the rotation in
// degrees (0, 90, 180 or 270).
struct CameraFrame {
    int width = 0;
    int height = 0;
    const uint8_t* planes[3] = {};
    int rotation = 0;
};

// Where the packets go (the stream server).
class CVideoPacketSink {
public:
    virtual ~CVideoPacketSink() = default;
    virtual void SendVideoPacket(const uint8_t* packet, int length, uint32_t timestamp, int kind) = 0;
};

class CVideoEncoder {
public:
    virtual ~CVideoEncoder() = default;
    // 1 on success, 0 on failure.
    virtual int Encode(const CameraFrame* frame) = 0;
    virtual void SetBitrate(int kbps) = 0;
};

constexpr int kVP8ChunkBytes = 1288;
constexpr int kVP8HeaderBytes = 24;
constexpr uint8_t kVP8PayloadType = 110;
constexpr int kVP8MaxKbps = 2000;
constexpr int kVP8PacketKind = 2;

// Cuts one encoded frame into packets and hands each to send(packet,
// length). Used by the encoder; open for tests.
void CutVP8Frame(const uint8_t* data, size_t size, uint16_t frameNumber, uint32_t timestamp, int rotation,
                 const std::function<void(const uint8_t*, int)>& send);

class CVideoEncoderVPX : public CVideoEncoder {
public:
    CVideoEncoderVPX(int kbps, CVideoPacketSink* sink);
    ~CVideoEncoderVPX() override;
    CVideoEncoderVPX(const CVideoEncoderVPX&) = delete;
    CVideoEncoderVPX& operator=(const CVideoEncoderVPX&) = delete;

    int Encode(const CameraFrame* frame) override;
    // Any thread; takes effect at the next frame.
    void SetBitrate(int kbps) override;
    // Any thread: the next frame encoded is a key frame.
    void RequestKeyFrame() { m_keyFrameWanted = true; }

    // ---- seen by tests and the benchmark ----
    bool IsInitialized() const { return m_initialized; }
    // The target the encoder runs at (kbit/s) and its key-frame distance.
    int GetAppliedBitrate() const;
    int GetKeyFrameMaxDistance() const;
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    // Times the libvpx encoder was set up (a rate change does not count).
    int GetSetUps() const { return m_setUps; }

private:
    struct Codec;
    bool SetUp(int width, int height);
    void TearDown();

    CVideoPacketSink* m_sink;
    std::unique_ptr<Codec> m_codec;
    bool m_initialized = false;
    int m_width = 0;
    int m_height = 0;
    uint16_t m_frameNumber = 0;
    uint32_t m_created = 0;
    int m_applied;
    std::atomic<int> m_requested;
    std::atomic<bool> m_keyFrameWanted{false};
    int m_setUps = 0;
};

// Whole Motion JPEG (RFC 2435) pictures from a camera's RTP packets, with
// their JPEG headers rebuilt (rtp_jpeg.h).
//
// Threads: one object belongs to the playback thread that made it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "tq_media/rtsp/depacketizer.h"

constexpr int kMjpegPayloadType = 26;
constexpr size_t kMjpegFrameBytes = 256000;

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

    // One RTP packet (header included), as CH264Depacketizer takes it.
    void PushPacket(const uint8_t* packet, int length);
    // The picture the last push completed, once; else null. It stays valid
    // until the next push.
    const CDataPacket* PopPacket();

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
    bool m_ready = false; // PopPacket has a picture to hand out
    CDataPacket m_out;
};

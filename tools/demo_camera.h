// The demo's camera: an RTSP server on 127.0.0.1 that streams a moving test
// picture as Motion JPEG. The picture is drawn here (colour bars, a ball
// that bounces across them and a running clock), encoded with libjpeg and
// sent as RTP/JPEG packets interleaved on the RTSP connection itself
// (RTP/AVP/TCP), so that nothing but one loopback TCP port is used.
//
// The server takes one viewer at a time (a new connection replaces the
// old one) and answers OPTIONS, DESCRIBE, SETUP (TCP only; a UDP request
// gets 461), PLAY, TEARDOWN and anything else with a plain 200.
//
// Threads: Start() and Stop() from one owner thread; the server runs one
// thread of its own that accepts, answers and sends the pictures. The
// lock guards the client socket while Stop() wakes a blocked send.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"

namespace kestrel_demo {

// The picture's size: a multiple of 16 both ways, as 4:2:0 JPEG blocks and
// the RTP/JPEG header's 8-pixel units need.
constexpr int kCameraWidth = 512;
constexpr int kCameraHeight = 288;
constexpr int kCameraFps = 10;

// The test picture at ms milliseconds: 8-bit RGB rows, top-down.
void DrawTestPicture(uint32_t ms, std::vector<uint8_t>* rgb);

// A baseline JPEG (4:2:0, the standard Huffman tables) of an RGB picture.
bool EncodeJpeg(const std::vector<uint8_t>& rgb, int width, int height, int quality, std::vector<uint8_t>* jpeg);

// The RTP/JPEG packets (each a whole RTP packet) of one JPEG picture from
// EncodeJpeg: the quantisation tables travel in the first packet (Q 255),
// the scan data is cut at maxPayload bytes of JPEG data per packet, and
// the last packet carries the marker bit. seq is advanced by the number of
// packets. Empty when the JPEG is not a baseline 4:2:0 or 4:2:2 picture.
std::vector<std::vector<uint8_t>> RtpJpegPackets(const std::vector<uint8_t>& jpeg, uint16_t* seq, uint32_t timestamp,
                                                 uint32_t ssrc, size_t maxPayload = 1400);

class CDemoCamera {
public:
    CDemoCamera() = default;
    ~CDemoCamera();
    CDemoCamera(const CDemoCamera&) = delete;
    CDemoCamera& operator=(const CDemoCamera&) = delete;

    // Listens on 127.0.0.1 (a port the system picks) and starts the thread.
    bool Start();
    void Stop();
    uint16_t Port() const { return m_port; }
    // rtsp://127.0.0.1:<port>/demo
    std::string Url() const;

private:
    struct Client;
    void Run();
    // Answers every whole request in the client's buffer; false when the
    // link must close.
    bool HandleInput(Client* c);
    bool Answer(Client* c, const std::string& request);
    bool SendPicture(Client* c);

    platform::Socket m_listen = platform::kNoSocket;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_lock; // guards m_stop and m_client (the value, for Stop())
    bool m_stop = false;
    platform::Socket m_client = platform::kNoSocket;
    uint16_t m_seq = 0;
};

} // namespace kestrel_demo

// The entry function of the RTSP exchange fuzz program
// (rtsp_exchange_fuzz.cpp): the RTSP client's whole session (OPTIONS,
// DESCRIBE, SETUP, PLAY, the packets that follow, TEARDOWN) against a
// camera whose replies are the input. The corpus replay test
// (tests/corpus/corpus_replay_test.cpp) calls it on every committed corpus
// file under the sanitizers of the test build.
//
// The camera is a listening socket of this process on 127.0.0.1 (made once,
// one connection per input) served by a thread of its own: it reads one
// request, answers with the next chunk of the input, and so on; once the
// chunks are used up, or when no request comes within kRequestWaitMs, it
// hangs up.
//
// The input: byte 0 picks the session (bit 0: RTP in the TCP connection,
// else over UDP; bit 1: credentials in the URL; bit 2: no DESCRIBE); then
// the chunks, each a big-endian u16 length and that many bytes.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"
#include "support/loopback.h"
#include "tq_core/util/tqstring.h"
#include "tq_media/rtsp/rtsp.h"
#include "tq_media/rtsp/rtsp_reply.h"

namespace rtsp_exchange_fuzz {

// How long the camera waits for the next request before it hangs up.
constexpr int kRequestWaitMs = 50;
// Packets the session reads at most after PLAY.
constexpr int kMaxPackets = 16;
constexpr int kPacketWaitMs = 10;

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// The camera: one connection at a time, answering with the chunks it is
// given.
class Camera {
public:
    Camera()
    {
        m_listener = platform::OpenTcp();
        Check(m_listener != platform::kNoSocket && platform::Bind(m_listener, kestrel_test::Loopback(0)) &&
              platform::Listen(m_listener, 4));
        platform::SockAddrV4 local;
        Check(platform::GetLocalAddress(m_listener, &local));
        m_port = platform::NetToHost16(local.port);
    }
    uint16_t Port() const { return m_port; }

    // Serves one connection with the chunks on a thread of its own.
    void Serve(std::vector<std::string> chunks)
    {
        m_thread = std::thread([this, chunks = std::move(chunks)] { Run(chunks); });
    }
    // Waits for the connection to end (the client has closed its end).
    void Finish()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    // Reads until a request's blank line; false when none came in time.
    static bool ReadRequest(platform::Socket s, std::string* held)
    {
        for (;;) {
            const size_t end = held->find("\r\n\r\n");
            if (end != std::string::npos) {
                held->erase(0, end + 4);
                return true;
            }
            if (platform::PollReadable(s, kRequestWaitMs) != 1)
                return false;
            char buffer[2048];
            const long n = platform::Recv(s, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            held->append(buffer, size_t(n));
        }
    }

    void Run(const std::vector<std::string>& chunks)
    {
        // The client connects in its constructor; none may come when the
        // session gave up before.
        if (platform::PollReadable(m_listener, 2000) != 1)
            return;
        platform::SockAddrV4 peer;
        platform::Socket s = platform::Accept(m_listener, &peer);
        if (s == platform::kNoSocket)
            return;
        std::string held;
        for (const std::string& chunk : chunks) {
            if (!ReadRequest(s, &held))
                break;
            if (!chunk.empty() && !platform::SendAll(s, chunk.data(), chunk.size()))
                break;
        }
        // Hang up; what the client still sends is read and dropped until
        // it closes, so that it never meets a reset.
        platform::ShutdownBoth(s);
        platform::Close(s);
    }

    platform::Socket m_listener = platform::kNoSocket;
    uint16_t m_port = 0;
    std::thread m_thread;
};

inline void Run(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    static Camera camera;
    const uint8_t mode = data[0];
    std::vector<std::string> chunks;
    for (size_t at = 1; at + 2 <= size;) {
        const size_t n = std::min(size_t((data[at] << 8) | data[at + 1]), size - at - 2);
        chunks.emplace_back(reinterpret_cast<const char*>(data + at + 2), n);
        at += 2 + n;
    }
    const int transport = (mode & 1) ? kRtspTransportTcp : kRtspTransportUdp;
    const std::string host = "127.0.0.1:" + std::to_string(camera.Port());
    const std::string url = "rtsp://" + std::string((mode & 2) ? "admin:secret@" : "") + host + "/live";
    camera.Serve(std::move(chunks));
    {
        CRTSP client(CTQString(url.c_str()), CTQString(("rtsp://" + host + "/live/track1").c_str()), transport,
                     CTQString(""), CTQString(""), platform::kNoSocket, nullptr, nullptr, nullptr);
        if (client.IsConnected()) {
            bool ok = client.Options();
            if (ok && !(mode & 4))
                ok = client.Describe();
            if (ok && transport == kRtspTransportUdp)
                ok = client.OpenClientPorts();
            if (ok)
                ok = client.InitSession();
            if (ok) {
                std::vector<uint8_t> packet(65536);
                for (int i = 0; i < kMaxPackets; ++i) {
                    const int n = client.Receive(packet.data(), int(packet.size()), kPacketWaitMs);
                    Check(n >= 0 && n <= int(packet.size()));
                    client.SetReportState(0x11223344, uint32_t(i));
                }
                client.Teardown();
            }
            Check(client.GetSessionId().size() <= kRtspMaxValueChars);
            Check(client.GetContentBase().size() <= kRtspMaxValueChars);
        }
    }
    camera.Finish();
}

} // namespace rtsp_exchange_fuzz

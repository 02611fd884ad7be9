// GStreamer's RTSP server (gst_rtsp_server.py beside this file) on a free
// loopback port for the tests, ended with the object. User "operator",
// password "s3cret" when the server asks for authorisation.
#pragma once

#include "platform/os/shell.h"
#include "platform/os/socket.h"
#include "support/build_paths.h"
#include "support/poll.h"

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrel_test {

// A loopback TCP port nobody listens on now.
inline uint16_t FreeTcpPort()
{
    platform::Socket s = platform::OpenTcp();
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.addr[0] = 127;
    a.addr[3] = 1;
    platform::Bind(s, a);
    platform::GetLocalAddress(s, &a);
    platform::Close(s);
    return platform::NetToHost16(a.port);
}

// True when something accepts connections on the loopback TCP port.
inline bool TcpPortListening(uint16_t port)
{
    platform::Socket s = platform::OpenTcp();
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.port = platform::HostToNet16(port);
    a.addr[0] = 127;
    a.addr[3] = 1;
    const bool ok = platform::Connect(s, a);
    platform::Close(s);
    return ok;
}

class GstRtspServer {
public:
    // codec: h264, h265, mjpeg or another of gst_rtsp_server.py's
    // (h264_bframes: numbered pictures with B pictures, sent in bursts);
    // auth: none, basic or digest;
    // sessionTimeoutS: the sessions' time-out (0: GStreamer's 60 s), after
    // which a session without a request or RTCP from its client ends.
    GstRtspServer(const char* codec, const char* auth, int sessionTimeoutS = 0) : m_port(FreeTcpPort())
    {
        const std::filesystem::path script = kestrel_build::GstRtspServerScript();
        m_pid = platform::StartProcess({"/usr/bin/python3", script.lexically_normal().string(), std::to_string(m_port),
                                        codec, auth, "operator", "s3cret", std::to_string(sessionTimeoutS)});
    }
    ~GstRtspServer()
    {
        if (m_pid > 0) {
            ::kill(pid_t(m_pid), SIGTERM);
            int code = 0;
            if (!platform::WaitProcess(m_pid, 20000, &code)) {
                ::kill(pid_t(m_pid), SIGKILL);
                platform::WaitProcess(m_pid, 20000, &code);
            }
        }
    }
    GstRtspServer(const GstRtspServer&) = delete;
    GstRtspServer& operator=(const GstRtspServer&) = delete;

    bool Started() const { return m_pid > 0; }
    // Started, and listening within ms: Python and GStreamer take a while
    // to start on a busy machine, and a viewer that meets the port closed
    // tries again a second later, which a test that counts the viewer's
    // starts (of its sound output, of its sessions) would see.
    bool WaitListening(int ms) const
    {
        return Started() && PollUntil(
                                ms, [this] { return TcpPortListening(m_port); }, PollPause(50));
    }
    uint16_t Port() const { return m_port; }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/test"; }
    // The one track's control URL.
    std::string SetupUrl() const { return Url() + "/stream=0"; }

private:
    uint16_t m_port;
    long m_pid = -1;
};

} // namespace kestrel_test

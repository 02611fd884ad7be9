// RTSP servers of other makers for the whole-program camera tests, each on
// loopback ports and ended with its object: VLC's RTSP output playing a
// clip ffmpeg made, and Debian's RTSP::Server (librtsp-server-perl, the
// server of rtsp-server-perl without its system service) relaying what
// ffmpeg's RTP packetiser sends it (ANNOUNCE and RECORD). Every process runs under
// `timeout`, so none outlives a test that dies.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/shell.h"
#include "support/gst_rtsp_server.h"
#include "support/media_files.h"

namespace kestrel_test {

// One DESCRIBE of `url` on a connection of its own to 127.0.0.1:port; the
// answer up to the video stream's control line, the peer's close or two
// seconds of quiet.
inline std::string DescribeOnce(uint16_t port, const std::string& url)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
            char buffer[2048];
            while (reply.find("m=video") == std::string::npos ||
                   reply.find("a=control:", reply.find("m=video")) == std::string::npos || reply.back() != '\n') {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                reply.append(buffer, size_t(n));
            }
        }
    }
    ::close(fd);
    return reply;
}

// The video stream's control URL from the server's description of `url`
// (absolute, or resolved against `url`), asked until the server answers
// with one or limitMs pass; empty when it never does.
inline std::string VideoControlUrl(uint16_t port, const std::string& url, int limitMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string sdp = DescribeOnce(port, url);
        const size_t video = sdp.find("m=video");
        const size_t control = video == std::string::npos ? video : sdp.find("a=control:", video);
        if (control != std::string::npos) {
            const size_t from = control + 10;
            const std::string value = sdp.substr(from, sdp.find_first_of("\r\n", from) - from);
            return value.rfind("rtsp://", 0) == 0 ? value : url + "/" + value;
        }
        // Not listening yet, or nothing to describe yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

// A folder of its own under the temporary folder, removed with the object.
class PeerFolder {
public:
    explicit PeerFolder(const char* what)
    {
        static std::atomic<int> serial{0};
        m_path = std::filesystem::temp_directory_path() /
                 (std::string("kestrel-") + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~PeerFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    PeerFolder(const PeerFolder&) = delete;
    PeerFolder& operator=(const PeerFolder&) = delete;

    const std::filesystem::path& Path() const { return m_path; }
    std::string File(const char* name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// A process started with its output in `log`, ended (SIGTERM, then SIGKILL)
// with the object, and by `timeout` after limitS seconds whatever happens.
class PeerProcess {
public:
    PeerProcess() = default;
    PeerProcess(const std::vector<std::string>& argv, const std::string& log, int limitS)
    {
        std::string line = "exec timeout -k 5 " + std::to_string(limitS);
        for (const std::string& a : argv) {
            line += " '";
            for (char c : a)
                line += c == '\'' ? std::string("'\\''") : std::string(1, c);
            line += "'";
        }
        m_pid = platform::StartProcess({"/bin/sh", "-c", line + " > '" + log + "' 2>&1"});
    }
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(pid_t(m_pid), SIGTERM);
        int code = 0;
        if (!platform::WaitProcess(m_pid, 20000, &code)) {
            ::kill(pid_t(m_pid), SIGKILL);
            platform::WaitProcess(m_pid, 20000, &code);
        }
        m_pid = -1;
    }

private:
    long m_pid = -1;
};

// VLC's RTSP output on a loopback port, serving a clip ffmpeg makes from
// `ffmpegArgs` (its input and encoder options) as clip.<extension>. The
// clip plays once and must outlast the test: VLC gives its track a new
// control URL each time a looped clip starts over. VLC refuses to run as
// root (CI's user), so it then runs as nobody, with a home and the clip in
// a folder that nobody may read.
class VlcRtspServer {
public:
    VlcRtspServer(const std::string& ffmpegArgs, const std::string& extension) : m_port(FreeTcpPort()), m_dir("vlc")
    {
        const std::string clip = m_dir.File(("clip." + extension).c_str());
        if (!RunTool("ffmpeg -nostdin -v error -y " + ffmpegArgs + " '" + clip + "'", m_dir.File("ffmpeg.log")))
            return;
        using std::filesystem::perms;
        std::filesystem::permissions(m_dir.Path(), perms::owner_all | perms::group_read | perms::group_exec |
                                                       perms::others_read | perms::others_exec);
        std::filesystem::permissions(clip,
                                     perms::owner_read | perms::owner_write | perms::group_read | perms::others_read);
        std::vector<std::string> argv;
        if (::geteuid() == 0)
            argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
        const std::vector<std::string> vlc = {"env",
                                              "HOME=" + m_dir.Path().string(),
                                              "vlc",
                                              "-I",
                                              "dummy",
                                              "--no-audio",
                                              clip,
                                              "--sout",
                                              "#rtp{sdp=rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam}"};
        argv.insert(argv.end(), vlc.begin(), vlc.end());
        // The log goes to the temporary folder's root: nobody cannot
        // write the clip's folder.
        m_log = m_dir.Path().string() + ".log";
        m_vlc = std::make_unique<PeerProcess>(argv, m_log, 600);
    }
    ~VlcRtspServer()
    {
        m_vlc.reset();
        std::error_code ignored;
        std::filesystem::remove(m_log, ignored);
    }
    VlcRtspServer(const VlcRtspServer&) = delete;
    VlcRtspServer& operator=(const VlcRtspServer&) = delete;

    bool Started() const { return m_vlc && m_vlc->Started(); }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }
    // The video track's control URL (VLC numbers its tracks as it likes);
    // VLC opens its port once the clip plays.
    std::string VideoTrackUrl(int limitMs) const { return VideoControlUrl(m_port, Url(), limitMs); }
    // What VLC and the clip's ffmpeg wrote.
    std::string Log() const { return ReadText(m_dir.File("ffmpeg.log")) + ReadText(m_log); }

private:
    uint16_t m_port;
    PeerFolder m_dir;
    std::string m_log;
    std::unique_ptr<PeerProcess> m_vlc;
};

// Debian's RTSP::Server on loopback ports, fed by ffmpeg's RTP
// packetiser: ffmpeg encodes lavfi's `source` with `encoderArgs` in real
// time and sends it with ANNOUNCE and RECORD to the server's source port;
// a viewer plays it from the client port, over UDP only (the server has
// no interleaved transport).
class PerlRtspServer {
public:
    PerlRtspServer(const std::string& source, const std::vector<std::string>& encoderArgs)
        : m_clientPort(FreeTcpPort()), m_sourcePort(FreeTcpPort()), m_dir("rtsp-server-perl")
    {
        const uint16_t rtpPorts = FreeUdpPorts(16);
        if (rtpPorts == 0)
            return;
        // What rtsp-server-perl runs, with the options after "--".
        m_server = std::make_unique<PeerProcess>(
            std::vector<std::string>{
                "perl", "-MAnyEvent", "-MRTSP::Server", "-e",
                "my $s = RTSP::Server->new_with_options; $s->listen; AnyEvent->condvar->recv", "--", "--clientport",
                std::to_string(m_clientPort), "--serverport", std::to_string(m_sourcePort), "--client_listen_address",
                "127.0.0.1", "--source_listen_address", "127.0.0.1", "--rtp_start_port", std::to_string(rtpPorts)},
            m_dir.File("server.log"), 600);
        // ffmpeg's RECORD fails on a port nobody listens on yet.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!TcpPortListening(m_sourcePort) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i", source};
        ffmpeg.insert(ffmpeg.end(), encoderArgs.begin(), encoderArgs.end());
        for (const char* a : {"-f", "rtsp", "-rtsp_transport", "udp"})
            ffmpeg.push_back(a);
        ffmpeg.push_back("rtsp://127.0.0.1:" + std::to_string(m_sourcePort) + "/cam");
        m_ffmpeg = std::make_unique<PeerProcess>(ffmpeg, m_dir.File("ffmpeg.log"), 600);
    }
    ~PerlRtspServer()
    {
        m_ffmpeg.reset();
        m_server.reset();
    }
    PerlRtspServer(const PerlRtspServer&) = delete;
    PerlRtspServer& operator=(const PerlRtspServer&) = delete;

    bool Started() const { return m_server && m_server->Started() && m_ffmpeg && m_ffmpeg->Started(); }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_clientPort) + "/cam"; }
    // The stream's control URL, once ffmpeg's stream is announced.
    std::string VideoTrackUrl(int limitMs) const { return VideoControlUrl(m_clientPort, Url(), limitMs); }
    std::string Log() const { return ReadText(m_dir.File("server.log")) + ReadText(m_dir.File("ffmpeg.log")); }

private:
    // The first of `count` loopback UDP ports, an even one, that nobody
    // uses now: the server takes its RTP and RTCP ports from there on.
    static uint16_t FreeUdpPorts(int count)
    {
        auto bindUdp = [](uint16_t port, int* fd) {
            *fd = ::socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(port);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t size = sizeof a;
            if (*fd < 0 || ::bind(*fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
                ::getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &size) != 0)
                return uint16_t(0);
            return ntohs(a.sin_port);
        };
        for (int attempt = 0; attempt < 100; ++attempt) {
            int fd = -1;
            const uint16_t first = uint16_t(bindUdp(0, &fd) & ~1);
            if (fd >= 0)
                ::close(fd);
            if (first == 0 || first > 65535 - count)
                continue;
            std::vector<int> held;
            bool all = true;
            for (int i = 0; all && i < count; ++i) {
                all = bindUdp(uint16_t(first + i), &fd) != 0;
                if (fd >= 0)
                    held.push_back(fd);
            }
            for (int f : held)
                ::close(f);
            if (all)
                return first;
        }
        return 0;
    }

    uint16_t m_clientPort;
    uint16_t m_sourcePort;
    PeerFolder m_dir;
    std::unique_ptr<PeerProcess> m_server;
    std::unique_ptr<PeerProcess> m_ffmpeg;
};

} // namespace kestrel_test

// A camera for the whole-process camera benchmarks: an RTSP server on
// 127.0.0.1 that plays one H.264 clip (made by ffmpeg's libx264 at start-up)
// or Motion JPEG clip (RTP/JPEG, cut by GStreamer's payloader)
// over and over as RTP interleaved on the RTSP connection (RTP/AVP/TCP) or
// over UDP to the client's RTP port (RTP/AVP), as the client's SETUP asks,
// at the clip's picture rate, to every client that connects, each from the
// clip's first picture. The packets sent over UDP are counted. The packets are cut as cameras cut them: single NAL
// units up to 1,400 bytes, FU-A fragments beyond, the marker bit on a
// picture's last packet, one 90 kHz timestamp per picture that keeps
// counting when the clip starts again. A clip with B pictures goes out as
// a camera sends what its encoder hands out: each picture at its time to
// be shown, never before the pictures before it in decoding order (a
// reference picture and the B pictures shown before it go out together).
//
// It answers OPTIONS, DESCRIBE, SETUP, PLAY,
// GET_PARAMETER, TEARDOWN and anything else with a plain 200, as both the
// viewer and ffmpeg's RTSP client expect; interleaved RTCP from a client is
// read past. The time each picture went (its last packet sent) is kept
// for the benchmarks that time pictures to the screen.
//
// Threads: Start() and Stop() from the owner; one thread accepts and one
// thread serves each client. Stop() closes the sockets and joins them.
// SentAt may be called from any thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/media_files.h"
#include "tests/support/picture_numbers.h"

namespace kestrel_bench {

using Bytes = std::vector<uint8_t>;

// An H.264 or Motion JPEG clip cut into RTP payloads (no RTP header yet),
// per picture.
struct CameraClip {
    int width = 0;
    int height = 0;
    int fps = 30;
    // 96: H.264; 26: RTP/JPEG (RFC 2435).
    int payloadType = 96;
    std::vector<std::vector<Bytes>> payloads; // per picture: (payload, marker on the last)
    Bytes annexB;                             // the whole stream, for tools that read a file
    // Per picture (decoding order): its place in showing order; empty
    // when the two orders are one.
    std::vector<uint32_t> shownAt;
};

// Encodes `pictures` of ffmpeg's testsrc2 (numbered: colour bars that
// carry their numbers, support/picture_numbers.h) at width x height and fps
// with libx264 (veryfast, zero latency, no B pictures, an IDR picture each
// second, `slices` slices a picture; `bframes` B pictures between reference
// pictures). Empty payloads when ffmpeg failed.
inline CameraClip MakeCameraClip(int width, int height, int fps, int pictures, int slices, bool numbered = false,
                                 int bframes = 0)
{
    CameraClip clip;
    clip.width = width;
    clip.height = height;
    clip.fps = fps;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrel-camera-clip-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(width) + "x" + std::to_string(height));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "clip.h264").string();
    const std::string log = (dir / "tools.log").string();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string source = numbered ? "smptebars=size=" + size + ":rate=" + std::to_string(fps) + "," +
                                              kestrel_test::PictureNumberFilters()
                                        : "testsrc2=size=" + size + ":rate=" + std::to_string(fps);
    // With B pictures: through Matroska, which keeps each picture's time
    // to be shown (the zero-latency tuning allows none).
    const std::string encoded = bframes > 0 ? (dir / "clip.mkv").string() : file;
    const std::string tuning =
        bframes > 0 ? " -bf " + std::to_string(bframes) + " -b_strategy 0" : " -tune zerolatency -bf 0";
    if (kestrel_test::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i \"" + source + "\" -frames:v " +
                                  std::to_string(pictures) + " -pix_fmt yuv420p -c:v libx264 -preset veryfast" +
                                  tuning + " -g " + std::to_string(fps) +
                                  " -x264-params slices=" + std::to_string(slices) + ":repeat-headers=1 " +
                                  (bframes > 0 ? "" : "-f h264 ") + "'" + encoded + "'",
                              log) &&
        (bframes == 0 || kestrel_test::RunTool("ffmpeg -nostdin -v error -y -i '" + encoded +
                                                   "' -c copy -bsf:v h264_mp4toannexb -f h264 '" + file + "'",
                                               log)))
        clip.annexB = kestrel_test::ReadWholeFile(file);
    if (bframes > 0 && !clip.annexB.empty()) {
        // Each picture's time to be shown (ms, decoding order), the
        // tool's only output.
        const std::string times = (dir / "times.txt").string();
        if (kestrel_test::RunTool(
                "ffprobe -v error -select_streams v -show_entries packet=pts -of csv=p=0 '" + encoded + "'", times)) {
            const Bytes text = kestrel_test::ReadWholeFile(times);
            long ms = 0;
            bool digits = false;
            for (const uint8_t c : text) {
                if (c >= '0' && c <= '9') {
                    ms = ms * 10 + (c - '0');
                    digits = true;
                } else if (digits) {
                    clip.shownAt.push_back(uint32_t(ms * fps / 1000));
                    ms = 0;
                    digits = false;
                }
            }
        }
    }
    std::filesystem::remove_all(dir);
    constexpr size_t kMaxPayload = 1400;
    for (const Bytes& unit : kestrel_test::SplitAccessUnits(clip.annexB, false)) {
        std::vector<Bytes> picture;
        for (const Bytes& withStart : kestrel_test::SplitNalUnits(unit)) {
            size_t start = 0;
            while (start < withStart.size() && withStart[start] == 0)
                ++start;
            const Bytes nal(withStart.begin() + long(start) + 1, withStart.end());
            if (nal.empty())
                continue;
            if (nal.size() <= kMaxPayload) {
                picture.push_back(nal);
                continue;
            }
            for (size_t at = 1; at < nal.size(); at += kMaxPayload) {
                const bool end = at + kMaxPayload >= nal.size();
                Bytes fu = {uint8_t((nal[0] & 0xE0) | 28),
                            uint8_t((at == 1 ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F))};
                fu.insert(fu.end(), nal.begin() + long(at), nal.begin() + long(std::min(at + kMaxPayload, nal.size())));
                picture.push_back(std::move(fu));
            }
        }
        if (!picture.empty())
            clip.payloads.push_back(std::move(picture));
    }
    if (clip.shownAt.size() != clip.payloads.size())
        clip.shownAt.clear();
    if (bframes > 0 && clip.shownAt.empty())
        clip.payloads.clear();
    return clip;
}

// Numbered pictures (colour bars with their numbers, under moving noise so
// that each costs about four packets at 320 x 240) at width x height and
// fps as Motion JPEG: ffmpeg encodes them (the standard Huffman tables,
// the only ones RTP/JPEG knows), GStreamer's RTP/JPEG payloader cuts them
// into packets of at most 1,400 bytes (the tables in each picture's first).
// Empty payloads when a tool failed.
inline CameraClip MakeMjpegClip(int width, int height, int fps, int pictures)
{
    CameraClip clip;
    clip.width = width;
    clip.height = height;
    clip.fps = fps;
    clip.payloadType = 26;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrel-mjpeg-clip-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "clip.avi").string();
    const std::string packets = (dir / "clip.rtp").string();
    const std::string log = (dir / "tools.log").string();
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // Each packet with a 16-bit length in front (RFC 4571).
    const std::string pipeline =
        "filesrc location=" + file +
        " ! avidemux ! jpegparse ! rtpjpegpay mtu=1400 ! rtpstreampay ! filesink location=" + packets;
    if (kestrel_test::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i \"smptebars=size=" + size +
                                  ":rate=" + std::to_string(fps) + ",noise=alls=12:allf=t+u," +
                                  kestrel_test::PictureNumberFilters() + "\" -frames:v " + std::to_string(pictures) +
                                  " -c:v mjpeg -huffman default -q:v 7 -pix_fmt yuvj420p '" + file + "'",
                              log) &&
        kestrel_test::RunTool("/usr/bin/python3 -c \"import sys, gi; gi.require_version('Gst', '1.0'); "
                              "from gi.repository import Gst; Gst.init(None); p = Gst.parse_launch(sys.argv[1]); "
                              "p.set_state(Gst.State.PLAYING); p.get_bus().timed_pop_filtered(60 * Gst.SECOND, "
                              "Gst.MessageType.EOS | Gst.MessageType.ERROR); p.set_state(Gst.State.NULL)\" '" +
                                  pipeline + "'",
                              log)) {
        const Bytes stream = kestrel_test::ReadWholeFile(packets);
        std::vector<Bytes> picture;
        for (size_t at = 0; at + 2 <= stream.size();) {
            const size_t n = size_t(stream[at]) << 8 | stream[at + 1];
            if (n <= 12 || at + 2 + n > stream.size())
                break;
            const uint8_t* packet = stream.data() + at + 2;
            picture.emplace_back(packet + 12, packet + n);
            if ((packet[1] & 0x80) != 0) {
                clip.payloads.push_back(std::move(picture));
                picture.clear();
            }
            at += 2 + n;
        }
    }
    std::filesystem::remove_all(dir);
    if (int(clip.payloads.size()) != pictures)
        clip.payloads.clear();
    return clip;
}

class CameraRtspSource {
public:
    explicit CameraRtspSource(const CameraClip& clip) : m_clip(clip) {}
    ~CameraRtspSource() { Stop(); }
    CameraRtspSource(const CameraRtspSource&) = delete;
    CameraRtspSource& operator=(const CameraRtspSource&) = delete;

    bool Start()
    {
        if (m_clip.payloads.empty())
            return false;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0)
            return false;
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return false;
        m_port = ntohs(a.sin_port);
        m_accepter = std::thread([this] { Accept(); });
        return true;
    }

    void Stop()
    {
        m_stop = true;
        if (m_listen >= 0)
            ::shutdown(m_listen, SHUT_RDWR);
        if (m_accepter.joinable())
            m_accepter.join();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            for (int fd : m_clients)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (std::thread& t : m_servers)
            t.join();
        m_servers.clear();
        if (m_listen >= 0)
            ::close(m_listen);
        m_listen = -1;
    }

    uint16_t Port() const { return m_port; }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/bench"; }
    std::string SetupUrl() const { return Url() + "/stream=0"; }
    // Pictures sent to all clients so far.
    uint64_t PicturesSent() const { return m_sent.load(); }
    // RTP packets sent over UDP to all clients so far.
    uint64_t UdpPacketsSent() const { return m_udpSent.load(); }
    // When the clip's picture `index` last went to a client at or before
    // `before`; false when it never did.
    bool SentAt(size_t index, std::chrono::steady_clock::time_point before, std::chrono::steady_clock::time_point* at)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (auto s = m_sendTimes.rbegin(); s != m_sendTimes.rend(); ++s) {
            if (s->first == index && s->second <= before) {
                *at = s->second;
                return true;
            }
        }
        return false;
    }

private:
    void Accept()
    {
        while (!m_stop) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::lock_guard<std::mutex> lock(m_lock);
            m_clients.push_back(fd);
            m_servers.emplace_back([this, fd] { Serve(fd); });
        }
    }

    static bool SendAll(int fd, const uint8_t* data, size_t length)
    {
        while (length > 0) {
            const ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            data += n;
            length -= size_t(n);
        }
        return true;
    }

    static std::string Header(const std::string& request, const char* name)
    {
        const std::string key = std::string("\r\n") + name + ":";
        size_t at = request.find(key);
        if (at == std::string::npos)
            return "";
        at += key.size();
        while (at < request.size() && request[at] == ' ')
            ++at;
        return request.substr(at, request.find("\r\n", at) - at);
    }

    // Answers one request; sets *playing at PLAY and *udpPort at a SETUP
    // for UDP. False when the link must end.
    bool Answer(int fd, const std::string& request, bool* playing, int* udpPort)
    {
        const std::string method = request.substr(0, request.find(' '));
        std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + Header(request, "CSeq") + "\r\n";
        std::string body;
        if (method == "OPTIONS") {
            reply += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\n";
        } else if (method == "DESCRIBE") {
            body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=bench\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
            body += m_clip.payloadType == 26
                        ? "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n"
                        : "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n";
            body += "a=control:stream=0\r\n";
            reply += "Content-Base: " + Url() + "/\r\nContent-Type: application/sdp\r\n";
        } else if (method == "SETUP") {
            const std::string transport = Header(request, "Transport");
            const size_t ports = transport.find("client_port=");
            if (transport.find("TCP") != std::string::npos) {
                reply += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 4711;timeout=60\r\n";
            } else if (ports != std::string::npos) {
                const int port = std::atoi(transport.c_str() + ports + 12);
                *udpPort = port;
                reply += "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" +
                         std::to_string(port + 1) + ";server_port=" + std::to_string(m_port) + "-" +
                         std::to_string(m_port + 1) + "\r\nSession: 4711;timeout=60\r\n";
            } else {
                reply = "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + Header(request, "CSeq") + "\r\n";
            }
        } else if (method == "PLAY") {
            reply += "Session: 4711\r\nRange: npt=0.000-\r\n";
            *playing = true;
        } else if (method == "TEARDOWN") {
            reply += "Session: 4711\r\n";
        }
        if (!body.empty())
            reply += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        reply += "\r\n" + body;
        return SendAll(fd, reinterpret_cast<const uint8_t*>(reply.data()), reply.size()) && method != "TEARDOWN";
    }

    // Takes every whole request and interleaved block from the buffer.
    bool TakeInput(int fd, std::string* in, bool* playing, int* udpPort)
    {
        for (;;) {
            if (in->empty())
                return true;
            if ((*in)[0] == '$') {
                if (in->size() < 4)
                    return true;
                const size_t n = 4 + (size_t(uint8_t((*in)[2])) << 8 | uint8_t((*in)[3]));
                if (in->size() < n)
                    return true;
                in->erase(0, n);
                continue;
            }
            const size_t end = in->find("\r\n\r\n");
            if (end == std::string::npos)
                return true;
            const std::string request = in->substr(0, end + 2);
            const std::string lengthText = Header(request, "Content-Length");
            const size_t total = end + 4 + size_t(std::atol(lengthText.c_str()));
            if (in->size() < total)
                return true;
            in->erase(0, total);
            if (!Answer(fd, request, playing, udpPort))
                return false;
        }
    }

    void Serve(int fd)
    {
        using Clock = std::chrono::steady_clock;
        std::string in;
        bool playing = false;
        int udpPort = 0; // RTP over UDP to 127.0.0.1 at this port; 0: interleaved
        const std::unique_ptr<int, void (*)(int*)> udpSocket(new int(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
                                                             [](int* s) {
                                                                 if (*s >= 0)
                                                                     ::close(*s);
                                                                 delete s;
                                                             });
        const int udp = *udpSocket;
        uint64_t picture = 0;
        uint16_t seq = 0;
        Clock::time_point start;
        const auto interval = std::chrono::microseconds(1000000 / std::max(m_clip.fps, 1));
        Bytes packet;
        while (!m_stop) {
            int waitMs = 200;
            if (playing) {
                // The picture's place in showing order, counted on over
                // the clip's rounds, and when it goes: at its place, not
                // before the pictures before it.
                const size_t size = m_clip.payloads.size();
                const size_t index = size_t(picture % size);
                const uint64_t round = picture / size * size;
                const uint64_t place = round + (m_clip.shownAt.empty() ? index : m_clip.shownAt[index]);
                uint64_t goes = place;
                for (size_t k = 0; k < index && !m_clip.shownAt.empty(); ++k)
                    goes = std::max<uint64_t>(goes, round + m_clip.shownAt[k]);
                const auto due = start + interval * goes;
                const auto now = Clock::now();
                if (now >= due) {
                    const std::vector<Bytes>& payloads = m_clip.payloads[index];
                    const uint32_t timestamp = uint32_t(place * 90000 / uint64_t(std::max(m_clip.fps, 1)));
                    for (size_t i = 0; i < payloads.size(); ++i) {
                        const size_t rtp = 12 + payloads[i].size();
                        const bool marker = i + 1 == payloads.size();
                        packet = {'$',
                                  0,
                                  uint8_t(rtp >> 8),
                                  uint8_t(rtp),
                                  0x80,
                                  uint8_t(m_clip.payloadType | (marker ? 0x80 : 0)),
                                  uint8_t(seq >> 8),
                                  uint8_t(seq),
                                  uint8_t(timestamp >> 24),
                                  uint8_t(timestamp >> 16),
                                  uint8_t(timestamp >> 8),
                                  uint8_t(timestamp),
                                  0x12,
                                  0x34,
                                  0x56,
                                  0x78};
                        ++seq;
                        packet.insert(packet.end(), payloads[i].begin(), payloads[i].end());
                        if (udpPort != 0) {
                            sockaddr_in to{};
                            to.sin_family = AF_INET;
                            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                            to.sin_port = htons(uint16_t(udpPort));
                            if (::sendto(udp, packet.data() + 4, packet.size() - 4, 0,
                                         reinterpret_cast<const sockaddr*>(&to), sizeof to) > 0)
                                m_udpSent.fetch_add(1);
                        } else if (!SendAll(fd, packet.data(), packet.size())) {
                            return Close(fd);
                        }
                    }
                    {
                        std::lock_guard<std::mutex> lock(m_lock);
                        m_sendTimes.emplace_back(size_t(place % size), Clock::now());
                    }
                    ++picture;
                    m_sent.fetch_add(1);
                    continue;
                }
                waitMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, waitMs);
            if (ready < 0)
                return Close(fd);
            if (ready == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                return Close(fd);
            in.append(buffer, size_t(n));
            const bool wasPlaying = playing;
            if (!TakeInput(fd, &in, &playing, &udpPort))
                return Close(fd);
            if (playing && !wasPlaying) {
                start = Clock::now();
                picture = 0;
            }
        }
        Close(fd);
    }

    void Close(int fd)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::erase(m_clients, fd);
        ::close(fd);
    }

    const CameraClip& m_clip;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_sent{0};
    std::atomic<uint64_t> m_udpSent{0};
    std::thread m_accepter;
    std::mutex m_lock; // m_clients, m_servers, m_sendTimes
    std::vector<int> m_clients;
    // (clip picture, when it went), in the order sent.
    std::vector<std::pair<size_t, std::chrono::steady_clock::time_point>> m_sendTimes;
    std::vector<std::thread> m_servers;
};

} // namespace kestrel_bench

// An RTSP camera of the tests' own on a loopback port, for the ways real
// cameras differ from GStreamer's server: it streams an H.264 or H.265 clip
// of colour bars with a moving square (made by ffmpeg at start-up) as RTP
// interleaved on the RTSP connection (RTP/AVP/TCP; a UDP SETUP gets 461
// unless RTP over UDP is asked for), from the clip's first picture at
// every PLAY, with the SSRC kSsrc, and it can
// - announce the parameter sets only in the SDP (sprop-parameter-sets,
//   sprop-vps/sps/pps) and never send them in band;
// - name a session time-out and really end the session (close the
//   connection) when no keep-alive came within it, counting only
//   GET_PARAMETER as one when asked;
// - ask for Digest with qop "auth" and opaque, checking the response, the
//   nonce count and that the digest's URI is the request line's;
// - answer OPTIONS or DESCRIBE with a redirect to another URL;
// - accept SETUP only at Content-Base + its control name (404 elsewhere);
// - answer OPTIONS and GET_PARAMETER without a status line one can read;
// - send its DESCRIBE answer a byte at a time, as over a slow link;
// - stream Motion JPEG pictures of changing sizes (MakeMjpegSizesClip),
//   and hold the clip's last picture instead of starting over;
// - close the connection after a few pictures of each session;
// - never answer one method (reading on);
// - answer one method late, its body later than its headers, in pieces
//   some time apart, or with a pause after one of its lines (a camera that
//   opens its encoder first, a recorder that reaches its camera first, a
//   lossy link); or without the answer's closing blank line;
// - refuse GET_PARAMETER with 405 while listing it, and keep the session
//   only on OPTIONS;
// - send its RTCP on the RTP port or channel (RFC 5761);
// - stream over UDP (RTP/AVP;unicast;client_port=a-b), RTP and RTCP from
//   two ports of its own;
// - say goodbye (SayGoodbye): an RTCP sender report and BYE in one
//   compound packet, on the interleaved RTCP channel or to the client's
//   RTCP port (from its own RTCP port, or from 127.0.0.2, another host);
//   a BYE for its own SSRC also ends its pictures on that session, while
//   the connection stays open.
// User "operator", password "s3cret". Ended with the object. Loopback only.
//
// Threads: the owner constructs and destroys; one thread accepts and one
// serves each connection; the counters may be read from any thread.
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
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/media_files.h"
#include "tq_core/util/base64.h"
#include "tq_core/util/md5.h"

namespace kestrel_test {

// A clip cut into RTP payloads, per picture, and its parameter sets.
struct RtspCameraClip {
    bool hevc = false;
    // 26: Motion JPEG (RTP/JPEG, RFC 2435); else H.264 or H.265 on 96.
    int payloadType = 96;
    std::vector<std::vector<std::vector<uint8_t>>> payloads;
    // VPS (H.265), SPS and PPS, each without a start code.
    std::vector<std::vector<uint8_t>> parameterSets;
};

// Colour bars (320 x 240, 25 pictures a second) with a white square running
// along the bottom right, as ffmpeg's lavfi source draws them: 50 pictures,
// a key picture every 25. inBand: the parameter sets go before every key
// picture; else they are only in parameterSets.
inline RtspCameraClip MakeRtspCameraClip(bool hevc, bool inBand)
{
    RtspCameraClip clip;
    clip.hevc = hevc;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() /
        ("kestrel-rtsp-camera-" + std::to_string(::getpid()) + (hevc ? "-h265" : "-h264"));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "clip").string();
    const std::string log = (dir / "ffmpeg.log").string();
    const std::string source = "smptebars=size=320x240:rate=25,drawbox=x=240:y=180:w=80:h=60:color=black:t=fill[bg];"
                               "color=c=white:size=10x10:rate=25[sq];[bg][sq]overlay=x=250+mod(t*100\\,60):y=200[out0]";
    const std::string codec = hevc ? "-c:v libx265 -x265-params keyint=25:min-keyint=25:bframes=0:repeat-headers=1:"
                                     "log-level=error -f hevc"
                                   : "-c:v libx264 -bf 0 -g 25 -x264-params repeat-headers=1 -f h264";
    std::vector<uint8_t> stream;
    if (RunTool("ffmpeg -nostdin -v error -y -f lavfi -i '" + source +
                    "' -frames:v 50 -pix_fmt yuv420p -preset ultrafast -tune zerolatency " + codec + " '" + file + "'",
                log))
        stream = ReadWholeFile(file);
    std::filesystem::remove_all(dir);
    constexpr size_t kMaxPayload = 1400;
    for (const std::vector<uint8_t>& unit : SplitAccessUnits(stream, hevc)) {
        std::vector<std::vector<uint8_t>> picture;
        for (const std::vector<uint8_t>& withStart : SplitNalUnits(unit)) {
            size_t start = 0;
            while (start < withStart.size() && withStart[start] == 0)
                ++start;
            const std::vector<uint8_t> nal(withStart.begin() + long(start) + 1, withStart.end());
            if (nal.size() < 2)
                continue;
            const int type = hevc ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
            const bool parameterSet = hevc ? type >= 32 && type <= 34 : type == 7 || type == 8;
            if (parameterSet) {
                if (std::find(clip.parameterSets.begin(), clip.parameterSets.end(), nal) == clip.parameterSets.end())
                    clip.parameterSets.push_back(nal);
                if (!inBand)
                    continue;
            }
            if (nal.size() <= kMaxPayload) {
                picture.push_back(nal);
                continue;
            }
            // Fragmentation units: FU-A (H.264), type 49 (H.265).
            const size_t header = hevc ? 2 : 1;
            for (size_t at = header; at < nal.size(); at += kMaxPayload) {
                const bool first = at == header;
                const bool end = at + kMaxPayload >= nal.size();
                std::vector<uint8_t> fu;
                if (hevc)
                    fu = {uint8_t((nal[0] & 0x81) | (49 << 1)), nal[1],
                          uint8_t((first ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
                else
                    fu = {uint8_t((nal[0] & 0xE0) | 28), uint8_t((first ? 0x80 : 0) | (end ? 0x40 : 0) | type)};
                fu.insert(fu.end(), nal.begin() + long(at), nal.begin() + long(std::min(at + kMaxPayload, nal.size())));
                picture.push_back(std::move(fu));
            }
        }
        if (!picture.empty())
            clip.payloads.push_back(std::move(picture));
    }
    // H.265 parameter sets in the order VPS, SPS, PPS.
    std::stable_sort(clip.parameterSets.begin(), clip.parameterSets.end(),
                     [hevc](const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
                         return hevc ? ((a[0] >> 1) & 0x3F) < ((b[0] >> 1) & 0x3F) : (a[0] & 0x1F) < (b[0] & 0x1F);
                     });
    return clip;
}

// Motion JPEG pictures (4:2:0, RTP/JPEG type 1 with its quantisation
// tables in band, Q 255) of the given sizes (multiples of 16), in order:
// test pictures that ffmpeg draws, encoded by cjpeg with the standard
// Huffman tables as RTP/JPEG carries them. Empty when a tool fails.
inline RtspCameraClip MakeMjpegSizesClip(const std::vector<std::pair<int, int>>& sizes)
{
    RtspCameraClip clip;
    clip.payloadType = 26;
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrel-rtsp-camera-" + std::to_string(::getpid()) + "-mjpeg");
    std::filesystem::create_directories(dir);
    const std::string source = (dir / "source.ppm").string();
    const std::string jpeg = (dir / "picture.jpg").string();
    const std::string log = (dir / "tools.log").string();
    constexpr size_t kMaxPayload = 1400;
    std::map<std::pair<int, int>, std::vector<std::vector<uint8_t>>> made;
    for (const auto& [width, height] : sizes) {
        if (const auto found = made.find({width, height}); found != made.end()) {
            clip.payloads.push_back(found->second);
            continue;
        }
        if (!RunTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=" + std::to_string(width) + "x" +
                         std::to_string(height) + " -frames:v 1 '" + source + "'",
                     log) ||
            !RunTool("cjpeg -baseline -quality 80 -sample 2x2 -outfile '" + jpeg + "' '" + source + "'", log)) {
            clip.payloads.clear();
            break;
        }
        const std::vector<uint8_t> file = ReadWholeFile(jpeg);
        // The quantisation tables (0 luma, 1 chroma) and the scan data up to
        // the end-of-image marker, which the receiver writes itself.
        std::vector<uint8_t> tables[2];
        size_t at = 2;
        size_t scan = 0;
        while (at + 4 <= file.size() && scan == 0 && file[at] == 0xFF) {
            const size_t length = size_t(file[at + 2] << 8 | file[at + 3]);
            if (file[at + 1] == 0xDB)
                for (size_t t = at + 4; t + 65 <= at + 2 + length; t += 65)
                    tables[file[t] & 1].assign(file.begin() + long(t + 1), file.begin() + long(t + 65));
            if (file[at + 1] == 0xDA)
                scan = at + 2 + length;
            at += 2 + length;
        }
        if (scan == 0 || tables[0].empty() || file.size() < scan + 2) {
            clip.payloads.clear();
            break;
        }
        if (tables[1].empty())
            tables[1] = tables[0];
        const std::vector<uint8_t> data(file.begin() + long(scan), file.end() - 2);
        std::vector<std::vector<uint8_t>> picture;
        for (size_t offset = 0; offset < data.size(); offset += kMaxPayload) {
            std::vector<uint8_t> payload = {0,   uint8_t(offset >> 16), uint8_t(offset >> 8), uint8_t(offset), 1,
                                            255, uint8_t(width / 8),    uint8_t(height / 8)};
            if (offset == 0) {
                payload.insert(payload.end(), {0, 0, 0, 128});
                payload.insert(payload.end(), tables[0].begin(), tables[0].end());
                payload.insert(payload.end(), tables[1].begin(), tables[1].end());
            }
            payload.insert(payload.end(), data.begin() + long(offset),
                           data.begin() + long(std::min(offset + kMaxPayload, data.size())));
            picture.push_back(std::move(payload));
        }
        made[{width, height}] = picture;
        clip.payloads.push_back(std::move(picture));
    }
    std::filesystem::remove_all(dir);
    return clip;
}

class RtspCamera {
public:
    struct Options {
        // SDP: the parameter sets (the clip should carry none in band).
        bool sdpParameterSets = false;
        // Session time-out named in the SETUP answer (0: none named, none
        // kept); the session ends this long after the last keep-alive.
        int sessionTimeoutS = 0;
        // Only GET_PARAMETER keeps the session (OPTIONS is answered but
        // does not count).
        bool getParameterKeepAliveOnly = false;
        // The OPTIONS answer lists GET_PARAMETER.
        bool listGetParameter = true;
        // Digest with qop "auth" and an opaque value.
        bool digest = false;
        // OPTIONS or DESCRIBE answered with redirectStatus to redirectTo.
        std::string redirectMethod;
        std::string redirectTo;
        int redirectStatus = 302;
        // The stream's control name in the SDP; with strictSetup SETUP is
        // accepted only at Content-Base + control.
        std::string control = "stream=0";
        bool strictSetup = false;
        // OPTIONS and GET_PARAMETER answered "RTSP/1.0 200OK" (no status
        // one can read).
        bool garbledKeepAliveStatus = false;
        // The DESCRIBE answer goes a byte at a time, this far apart (0: at
        // once).
        int describeByteGapMs = 0;
        // A SETUP for RTP over UDP is taken.
        bool udp = false;
        // The answer to timedMethod: its first byte after answerDelayMs of
        // silence; its body bodyDelayMs after its headers; in pieces of
        // pieceBytes, pieceGapMs apart.
        std::string timedMethod;
        int answerDelayMs = 0;
        int bodyDelayMs = 0;
        size_t pieceBytes = 0;
        int pieceGapMs = 0;
        // The answer to timedMethod pauses linePauseMs after its first
        // pauseAfterLine lines (1: the status line), as a lossy link whose
        // segment ends there.
        int pauseAfterLine = 0;
        int linePauseMs = 0;
        // The answer to timedMethod ends with "Content-Length: 0" instead of
        // its blank line, which never comes.
        bool withoutBlankLine = false;
        // After the clip's last picture the camera sends that one again and
        // again (else the clip starts over).
        bool holdLastPicture = false;
        // After this many pictures the camera closes the connection (0:
        // never), as one whose sessions break off.
        int picturesPerSession = 0;
        // Requests of this method are taken and never answered (a camera
        // whose encoder never starts), while the camera reads on.
        std::string unansweredMethod;
        // GET_PARAMETER is answered 405 (listed all the same unless
        // listGetParameter is false) and does not keep the session.
        bool refuseGetParameter = false;
        // Goodbyes go on the RTP channel, or from the RTP port to the
        // client's RTP port (RTCP multiplexed with RTP).
        bool rtcpOnRtpPort = false;
        // The port to listen on (0: any free one). RTSP's own, 554, only in
        // a network namespace of the test's own.
        uint16_t port = 0;
    };

    using Clock = std::chrono::steady_clock;
    static constexpr uint32_t kSsrc = 0x12345678;

    RtspCamera(const RtspCameraClip& clip, Options options) : m_clip(clip), m_options(std::move(options))
    {
        if (m_clip.payloads.empty())
            return;
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listen < 0)
            return;
        int one = 1;
        ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(m_options.port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(m_listen, 8) != 0 ||
            ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_accepter = std::thread([this] { Accept(); });
    }
    ~RtspCamera()
    {
        {
            // Under the lock: a thread between its look at m_stop and its
            // wait would otherwise miss the wake.
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_goodbyeDone.notify_all();
        if (m_accepter.joinable())
            m_accepter.join();
        std::vector<Server> servers;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            servers.swap(m_servers);
        }
        for (Server& s : servers)
            s.thread.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    RtspCamera(const RtspCamera&) = delete;
    RtspCamera& operator=(const RtspCamera&) = delete;

    bool Started() const { return m_accepter.joinable(); }
    uint16_t Port() const { return m_port; }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }
    std::string ContentBase() const { return Url() + "/"; }

    // Every request so far (its header block), in order of arrival.
    std::vector<std::string> Requests()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    // When each request of a method came, in order.
    std::vector<Clock::time_point> Arrivals(const std::string& method)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Clock::time_point> times;
        for (size_t i = 0; i < m_requests.size(); ++i)
            if (m_requests[i].rfind(method + " ", 0) == 0)
                times.push_back(m_arrivals[i]);
        return times;
    }
    // Every session playing now says goodbye for ssrc (from 127.0.0.2 over
    // UDP with fromAnotherHost). Returns when the first one has sent it,
    // with the time it went (the epoch when no session played within 10 s).
    Clock::time_point SayGoodbye(uint32_t ssrc, bool fromAnotherHost = false)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_goodbyeSsrc = ssrc;
        m_goodbyeFromAnotherHost = fromAnotherHost;
        m_goodbyeSent = Clock::time_point();
        const int generation = ++m_goodbyeGeneration;
        m_goodbyeDone.wait_for(lock, std::chrono::seconds(10),
                               [&] { return m_stop || m_goodbyeSentGeneration >= generation; });
        return m_goodbyeSent;
    }
    int Count(const std::string& method)
    {
        int n = 0;
        for (const std::string& r : Requests())
            n += r.rfind(method + " ", 0) == 0 ? 1 : 0;
        return n;
    }
    int Connections() const { return m_connections.load(); }
    // Sessions the camera ended for want of a keep-alive.
    int SessionsTimedOut() const { return m_timedOut.load(); }
    // Pictures sent since the start.
    int PicturesSent() const { return m_pictures.load(); }
    // Why Digest answers were refused, one line each.
    std::vector<std::string> AuthFailures()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_authFailures;
    }

private:
    static constexpr const char* kUser = "operator";
    static constexpr const char* kPassword = "s3cret";
    static constexpr const char* kRealm = "Test Camera";
    static constexpr const char* kNonce = "5c1e7a9b3d";
    static constexpr const char* kOpaque = "0paque-7f3a";

    void Accept()
    {
        while (!m_stop) {
            pollfd p{m_listen, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue;
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            m_connections++;
            std::lock_guard<std::mutex> lock(m_lock);
            // The threads of connections that ended go first: a storm of
            // sessions makes thousands of them.
            for (auto it = m_servers.begin(); it != m_servers.end();) {
                if (it->done->load()) {
                    it->thread.join();
                    it = m_servers.erase(it);
                } else {
                    ++it;
                }
            }
            auto done = std::make_shared<std::atomic<bool>>(false);
            m_servers.push_back({std::thread([this, fd, done] {
                                     Serve(fd);
                                     *done = true;
                                 }),
                                 done});
        }
    }

    static bool SendAll(int fd, const void* data, size_t length)
    {
        const char* p = static_cast<const char*>(data);
        while (length > 0) {
            const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            p += n;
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

    // A parameter of an Authorization header, quoted or not.
    static std::string Param(const std::string& header, const std::string& name)
    {
        size_t at = 0;
        while ((at = header.find(name + "=", at)) != std::string::npos) {
            if (at == 0 || header[at - 1] == ' ' || header[at - 1] == ',')
                break;
            ++at;
        }
        if (at == std::string::npos)
            return "";
        at += name.size() + 1;
        if (at < header.size() && header[at] == '"')
            return header.substr(at + 1, header.find('"', at + 1) - at - 1);
        return header.substr(at, header.find_first_of(", ", at) - at);
    }

    static std::string Md5(const std::string& text)
    {
        CMD5 md5;
        md5.Update(text.data(), text.size());
        md5.Final();
        std::string hex;
        char digits[3];
        for (int i = 0; i < 16; ++i) {
            std::snprintf(digits, sizeof digits, "%02x", md5.GetDigest()[i]);
            hex += digits;
        }
        return hex;
    }

    static std::string Base64(const std::vector<uint8_t>& bytes)
    {
        Base64Coder coder;
        coder.Encode(bytes.data(), bytes.size());
        return coder.GetEncoded();
    }

    void Refuse(const std::string& why)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_authFailures.push_back(why);
    }

    // Whether the request carries a Digest answer this camera takes.
    bool Authorised(const std::string& request, const std::string& method, const std::string& uri,
                    std::map<std::string, unsigned long>* counts)
    {
        const std::string auth = Header(request, "Authorization");
        if (auth.rfind("Digest ", 0) != 0) {
            if (!auth.empty())
                Refuse("not Digest: " + auth);
            return false;
        }
        const std::string digestUri = Param(auth, "uri");
        const std::string nc = Param(auth, "nc");
        const std::string cnonce = Param(auth, "cnonce");
        if (Param(auth, "username") != kUser || Param(auth, "realm") != kRealm || Param(auth, "nonce") != kNonce) {
            Refuse(method + ": user, realm or nonce: " + auth);
            return false;
        }
        if (digestUri != uri) {
            Refuse(method + ": digest URI " + digestUri + " is not the request's " + uri);
            return false;
        }
        if (Param(auth, "qop") != "auth" || nc.size() != 8 || cnonce.empty()) {
            Refuse(method + ": no qop=auth with nc and cnonce: " + auth);
            return false;
        }
        if (Param(auth, "opaque") != kOpaque) {
            Refuse(method + ": opaque not returned: " + auth);
            return false;
        }
        const unsigned long count = std::strtoul(nc.c_str(), nullptr, 16);
        unsigned long& last = (*counts)[cnonce];
        if (count <= last) {
            Refuse(method + ": nonce count " + nc + " does not count up");
            return false;
        }
        last = count;
        // RFC 7616 with qop "auth".
        const std::string ha1 = Md5(std::string(kUser) + ":" + kRealm + ":" + kPassword);
        const std::string ha2 = Md5(method + ":" + uri);
        const std::string want = Md5(ha1 + ":" + kNonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
        if (Param(auth, "response") != want) {
            Refuse(method + ": wrong response");
            return false;
        }
        return true;
    }

    std::string Sdp() const
    {
        std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Test Camera\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                          "a=control:*\r\n";
        if (m_clip.payloadType == 26)
            return sdp + "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\na=control:" + m_options.control + "\r\n";
        sdp += "m=video 0 RTP/AVP 96\r\n";
        sdp += m_clip.hevc ? "a=rtpmap:96 H265/90000\r\n" : "a=rtpmap:96 H264/90000\r\n";
        if (m_options.sdpParameterSets) {
            if (m_clip.hevc) {
                std::string vps, sps, pps;
                for (const auto& set : m_clip.parameterSets) {
                    const int type = (set[0] >> 1) & 0x3F;
                    (type == 32 ? vps : type == 33 ? sps : pps) = Base64(set);
                }
                sdp += "a=fmtp:96 sprop-vps=" + vps + "; sprop-sps=" + sps + "; sprop-pps=" + pps + "\r\n";
            } else {
                std::string sets;
                for (const auto& set : m_clip.parameterSets)
                    sets += (sets.empty() ? "" : ",") + Base64(set);
                sdp += "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=" + sets + "\r\n";
            }
        } else if (!m_clip.hevc) {
            sdp += "a=fmtp:96 packetization-mode=1\r\n";
        }
        return sdp + "a=control:" + m_options.control + "\r\n";
    }

    struct Link {
        int fd = -1;
        bool playing = false;
        std::chrono::steady_clock::time_point lastKeepAlive;
        std::map<std::string, unsigned long> nonceCounts;
        // RTP over UDP: the camera's two ports and the client's.
        int rtp = -1;
        int rtcp = -1;
        sockaddr_in clientRtp{};
        sockaddr_in clientRtcp{};
        // The goodbyes this session has seen; after its own, no pictures.
        int goodbyeGeneration = 0;
        bool gone = false;
        ~Link()
        {
            if (rtp >= 0)
                ::close(rtp);
            if (rtcp >= 0)
                ::close(rtcp);
        }
    };

    static sockaddr_in LoopbackAddress(uint16_t port, uint8_t last = 1)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl((127u << 24) | last);
        return a;
    }

    // Two UDP sockets on neighbouring loopback ports (RTP even, RTCP above).
    static bool OpenUdpPair(int* rtp, int* rtcp)
    {
        for (int attempt = 0; attempt < 100; ++attempt) {
            *rtp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            *rtcp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a = LoopbackAddress(0);
            socklen_t length = sizeof a;
            if (*rtp >= 0 && *rtcp >= 0 && ::bind(*rtp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                ::getsockname(*rtp, reinterpret_cast<sockaddr*>(&a), &length) == 0 && (ntohs(a.sin_port) & 1) == 0) {
                a.sin_port = htons(uint16_t(ntohs(a.sin_port) + 1));
                if (::bind(*rtcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
                    return true;
            }
            if (*rtp >= 0)
                ::close(*rtp);
            if (*rtcp >= 0)
                ::close(*rtcp);
            *rtp = *rtcp = -1;
        }
        return false;
    }

    // An RTCP sender report of kSsrc, then a BYE naming ssrc.
    static std::vector<uint8_t> ReportAndBye(uint32_t ssrc)
    {
        std::vector<uint8_t> b = {
            0x80, 200, 0, 6, uint8_t(kSsrc >> 24), uint8_t(kSsrc >> 16), uint8_t(kSsrc >> 8), uint8_t(kSsrc)};
        b.resize(28, 0);
        const uint8_t bye[] = {0x81,         203, 0, 1, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8),
                               uint8_t(ssrc)};
        b.insert(b.end(), bye, bye + sizeof bye);
        return b;
    }

    // A goodbye asked for since this session last looked: sent.
    bool TakeGoodbye(Link* link)
    {
        uint32_t ssrc;
        bool fromAnotherHost;
        int generation;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            generation = m_goodbyeGeneration;
            if (generation == link->goodbyeGeneration)
                return true;
            ssrc = m_goodbyeSsrc;
            fromAnotherHost = m_goodbyeFromAnotherHost;
        }
        link->goodbyeGeneration = generation;
        if (!link->playing)
            return true;
        const std::vector<uint8_t> rtcp = ReportAndBye(ssrc);
        bool sent;
        if (link->rtp >= 0) {
            int from = link->rtcp;
            if (fromAnotherHost) {
                from = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                const sockaddr_in other = LoopbackAddress(0, 2);
                if (from >= 0 && ::bind(from, reinterpret_cast<const sockaddr*>(&other), sizeof other) != 0) {
                    ::close(from);
                    from = -1;
                }
            }
            if (m_options.rtcpOnRtpPort && !fromAnotherHost)
                from = link->rtp;
            const sockaddr_in& to = m_options.rtcpOnRtpPort ? link->clientRtp : link->clientRtcp;
            sent = from >= 0 && ::sendto(from, rtcp.data(), rtcp.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                                         sizeof to) == ssize_t(rtcp.size());
            if (fromAnotherHost && from >= 0)
                ::close(from);
        } else {
            std::vector<uint8_t> frame = {'$', uint8_t(m_options.rtcpOnRtpPort ? 0 : 1), uint8_t(rtcp.size() >> 8),
                                          uint8_t(rtcp.size())};
            frame.insert(frame.end(), rtcp.begin(), rtcp.end());
            sent = SendAll(link->fd, frame.data(), frame.size());
        }
        if (ssrc == kSsrc && !fromAnotherHost)
            link->gone = true;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_goodbyeSentGeneration < generation) {
                m_goodbyeSentGeneration = generation;
                m_goodbyeSent = Clock::now();
            }
        }
        m_goodbyeDone.notify_all();
        return sent;
    }

    // Waits ms unless the camera stops; false when it stops.
    bool Pause(int ms)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_goodbyeDone.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_stop.load(); });
        return !m_stop;
    }

    // The answer to the timed method, at the camera's own pace (a camera
    // that first starts its encoder, a link that retransmits): nothing
    // here waits for the client.
    bool SendTimed(int fd, std::string text)
    {
        if (!Pause(m_options.answerDelayMs))
            return false;
        if (m_options.withoutBlankLine) {
            const size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos)
                text = text.substr(0, end + 2) + "Content-Length: 0\r\n";
        }
        if (m_options.pauseAfterLine > 0) {
            size_t end = 0;
            for (int line = 0; line < m_options.pauseAfterLine; ++line) {
                const size_t at = text.find("\r\n", end);
                end = at == std::string::npos ? text.size() : at + 2;
            }
            return SendAll(fd, text.data(), end) && Pause(m_options.linePauseMs) &&
                   SendAll(fd, text.data() + end, text.size() - end);
        }
        if (m_options.bodyDelayMs > 0) {
            const size_t end = text.find("\r\n\r\n") + 4;
            return SendAll(fd, text.data(), end) && Pause(m_options.bodyDelayMs) &&
                   SendAll(fd, text.data() + end, text.size() - end);
        }
        if (m_options.pieceBytes == 0)
            return SendAll(fd, text.data(), text.size());
        for (size_t at = 0; at < text.size(); at += m_options.pieceBytes) {
            if ((at > 0 && !Pause(m_options.pieceGapMs)) ||
                !SendAll(fd, text.data() + at, std::min(m_options.pieceBytes, text.size() - at)))
                return false;
        }
        return true;
    }

    // Answers one request; false when the link must end.
    bool Answer(Link* link, const std::string& request)
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_requests.push_back(request);
            m_arrivals.push_back(Clock::now());
        }
        const std::string method = request.substr(0, request.find(' '));
        if (method == m_options.unansweredMethod)
            return true;
        const size_t uriStart = method.size() + 1;
        const std::string uri = request.substr(uriStart, request.find(' ', uriStart) - uriStart);
        const std::string cseq = "CSeq: " + Header(request, "CSeq") + "\r\n";
        auto send = [&](const std::string& text) {
            if (method == m_options.timedMethod)
                return SendTimed(link->fd, text);
            return SendAll(link->fd, text.data(), text.size());
        };
        const bool keepAlive = (method == "GET_PARAMETER" && !m_options.refuseGetParameter) ||
                               (method == "OPTIONS" && !m_options.getParameterKeepAliveOnly);
        if (keepAlive && link->playing && !Header(request, "Session").empty())
            link->lastKeepAlive = std::chrono::steady_clock::now();

        if (!m_options.redirectMethod.empty() && method == m_options.redirectMethod)
            return send("RTSP/1.0 " + std::to_string(m_options.redirectStatus) + " Moved\r\n" + cseq +
                        "Location: " + m_options.redirectTo + "\r\n\r\n");
        if (m_options.digest && !Authorised(request, method, uri, &link->nonceCounts))
            return send("RTSP/1.0 401 Unauthorized\r\n" + cseq + "WWW-Authenticate: Digest realm=\"" + kRealm +
                        "\", nonce=\"" + kNonce + "\", qop=\"auth\", opaque=\"" + kOpaque + "\"\r\n\r\n");
        const std::string status =
            (method == "OPTIONS" || method == "GET_PARAMETER") && m_options.garbledKeepAliveStatus
                ? "RTSP/1.0 200OK\r\n"
                : "RTSP/1.0 200 OK\r\n";
        if (method == "OPTIONS")
            return send(status + cseq + "Public: OPTIONS, DESCRIBE, SETUP, PLAY, " +
                        (m_options.listGetParameter ? "GET_PARAMETER, " : "") + "TEARDOWN\r\n\r\n");
        if (method == "GET_PARAMETER" && m_options.refuseGetParameter)
            return send("RTSP/1.0 405 Method Not Allowed\r\n" + cseq +
                        "Allow: OPTIONS, DESCRIBE, SETUP, PLAY, "
                        "TEARDOWN\r\n\r\n");
        if (method == "GET_PARAMETER")
            return send(status + cseq + "\r\n");
        if (method == "DESCRIBE") {
            const std::string body = Sdp();
            const std::string answer =
                status + cseq + "Content-Base: " + ContentBase() +
                "\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                body;
            if (m_options.describeByteGapMs <= 0)
                return send(answer);
            // A slow link: the camera's pace, not a wait for anything.
            for (size_t i = 0; i < answer.size() && !m_stop; ++i) {
                if (i > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(m_options.describeByteGapMs));
                if (!SendAll(link->fd, answer.data() + i, 1))
                    return false;
            }
            return true;
        }
        if (method == "SETUP") {
            if (m_options.strictSetup && uri != ContentBase() + m_options.control)
                return send("RTSP/1.0 404 Not Found\r\n" + cseq + "\r\n");
            std::string session = "Session: 4711";
            if (m_options.sessionTimeoutS > 0)
                session += ";timeout=" + std::to_string(m_options.sessionTimeoutS);
            const std::string transport = Header(request, "Transport");
            if (transport.find("TCP") != std::string::npos)
                return send(status + cseq + "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n" + session +
                            "\r\n\r\n");
            const size_t ports = transport.find("client_port=");
            if (!m_options.udp || ports == std::string::npos || link->rtp >= 0 || !OpenUdpPair(&link->rtp, &link->rtcp))
                return send("RTSP/1.0 461 Unsupported Transport\r\n" + cseq + "\r\n");
            const long clientPort = std::atol(transport.c_str() + ports + 12);
            link->clientRtp = LoopbackAddress(uint16_t(clientPort));
            link->clientRtcp = LoopbackAddress(uint16_t(clientPort + 1));
            sockaddr_in own{};
            socklen_t length = sizeof own;
            ::getsockname(link->rtp, reinterpret_cast<sockaddr*>(&own), &length);
            const int serverPort = ntohs(own.sin_port);
            return send(status + cseq + "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
                        std::to_string(clientPort + 1) + ";server_port=" + std::to_string(serverPort) + "-" +
                        std::to_string(serverPort + 1) + "\r\n" + session + "\r\n\r\n");
        }
        if (method == "PLAY") {
            link->playing = true;
            link->lastKeepAlive = std::chrono::steady_clock::now();
            return send(status + cseq + "Session: 4711\r\nRange: npt=0.000-\r\n\r\n");
        }
        if (method == "TEARDOWN") {
            send(status + cseq + "Session: 4711\r\n\r\n");
            return false;
        }
        return send("RTSP/1.0 405 Method Not Allowed\r\n" + cseq + "\r\n");
    }

    // Takes every whole request and interleaved block from the buffer.
    bool TakeInput(Link* link, std::string* in)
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
            const std::string request = in->substr(0, end + 4);
            const size_t total = end + 4 + size_t(std::atol(Header(request, "Content-Length").c_str()));
            if (in->size() < total)
                return true;
            in->erase(0, total);
            if (!Answer(link, request))
                return false;
        }
    }

    bool SendPicture(Link* link, uint64_t picture, uint16_t* seq)
    {
        const uint64_t count = m_clip.payloads.size();
        const auto& payloads =
            m_clip.payloads[m_options.holdLastPicture ? std::min(picture, count - 1) : picture % count];
        const uint32_t timestamp = uint32_t(picture * 3600);
        for (size_t i = 0; i < payloads.size(); ++i) {
            const size_t rtp = 12 + payloads[i].size();
            const bool marker = i + 1 == payloads.size();
            std::vector<uint8_t> packet = {'$',
                                           0,
                                           uint8_t(rtp >> 8),
                                           uint8_t(rtp),
                                           0x80,
                                           uint8_t(m_clip.payloadType | (marker ? 0x80 : 0)),
                                           uint8_t(*seq >> 8),
                                           uint8_t(*seq),
                                           uint8_t(timestamp >> 24),
                                           uint8_t(timestamp >> 16),
                                           uint8_t(timestamp >> 8),
                                           uint8_t(timestamp),
                                           uint8_t(kSsrc >> 24),
                                           uint8_t(kSsrc >> 16),
                                           uint8_t(kSsrc >> 8),
                                           uint8_t(kSsrc)};
            ++*seq;
            packet.insert(packet.end(), payloads[i].begin(), payloads[i].end());
            if (link->rtp >= 0) {
                // Over UDP: the RTP packet alone, without the frame header.
                if (::sendto(link->rtp, packet.data() + 4, packet.size() - 4, 0,
                             reinterpret_cast<const sockaddr*>(&link->clientRtp), sizeof link->clientRtp) < 0)
                    return false;
            } else if (!SendAll(link->fd, packet.data(), packet.size())) {
                return false;
            }
        }
        m_pictures++;
        return true;
    }

    void Serve(int fd)
    {
        Link link;
        link.fd = fd;
        {
            // Goodbyes asked for before this session are not its own.
            std::lock_guard<std::mutex> lock(m_lock);
            link.goodbyeGeneration = m_goodbyeGeneration;
        }
        std::string in;
        uint64_t picture = 0;
        uint16_t seq = 0;
        Clock::time_point start;
        const auto interval = std::chrono::milliseconds(40);
        while (!m_stop) {
            if (link.playing && m_options.sessionTimeoutS > 0 &&
                Clock::now() - link.lastKeepAlive > std::chrono::seconds(m_options.sessionTimeoutS)) {
                // The session is over: a camera closes it.
                m_timedOut++;
                break;
            }
            if (!TakeGoodbye(&link))
                break;
            int waitMs = 100;
            if (link.playing && !link.gone) {
                const auto due = start + interval * picture;
                const auto now = Clock::now();
                if (now >= due) {
                    if (!SendPicture(&link, picture, &seq))
                        break;
                    ++picture;
                    if (m_options.picturesPerSession > 0 && picture >= uint64_t(m_options.picturesPerSession))
                        break;
                    continue;
                }
                waitMs = int(std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) + 1;
            }
            pollfd p{fd, POLLIN, 0};
            const int ready = ::poll(&p, 1, std::min(waitMs, 100));
            if (ready < 0)
                break;
            if (ready == 0)
                continue;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            in.append(buffer, size_t(n));
            const bool wasPlaying = link.playing;
            if (!TakeInput(&link, &in))
                break;
            if (link.playing && !wasPlaying) {
                start = Clock::now();
                picture = 0;
            }
        }
        ::close(fd);
    }

    const RtspCameraClip& m_clip;
    const Options m_options;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    std::atomic<int> m_timedOut{0};
    std::atomic<int> m_pictures{0};
    std::thread m_accepter;
    std::mutex m_lock; // m_servers, m_requests, m_arrivals, m_authFailures, m_goodbye*
    struct Server {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Server> m_servers;
    std::vector<std::string> m_requests;
    std::vector<Clock::time_point> m_arrivals;
    std::vector<std::string> m_authFailures;
    int m_goodbyeGeneration = 0;
    uint32_t m_goodbyeSsrc = 0;
    bool m_goodbyeFromAnotherHost = false;
    int m_goodbyeSentGeneration = 0;
    Clock::time_point m_goodbyeSent;
    // A goodbye sent, or the camera's stop.
    std::condition_variable m_goodbyeDone;
};

} // namespace kestrel_test

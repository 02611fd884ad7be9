#include "tq_media/rtsp/rtsp.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string_view>

#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/util/base64.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/md5.h"
#include "tq_core/util/tqsocket.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/rtsp/rtp_packet.h"
#include "tq_media/rtsp/rtsp_reply.h"
#include "tq_media/rtsp/sdp.h"

namespace {

constexpr const char* kUserAgent = "User-Agent: MORV RTP Client";
// Interleaved frames: once a frame has begun, its rest comes within this.
constexpr int kLaterReplyWaitMs = 1000;
// A reply without its closing blank line stands after this pause.
constexpr int kReplyPauseMs = 1000;
// A reply that keeps coming (a camera on a slow link sending its DESCRIBE
// answer a byte at a time) is waited for, but however the bytes come (a
// camera repeating replies with a wrong CSeq, a trickle that never ends) no
// request waits longer than the deadline for its reply. Silence ends the
// wait sooner (kRtspReplySilenceMs unless the caller set another limit).
constexpr int kReplyDeadlineMs = 60000;
// UDP transport: once the server has closed the RTSP connection, this long
// without RTP ends the stream (a camera may close it and stream on).
constexpr uint32_t kQuietAfterCloseMs = 1000;
constexpr int kConnectWaitMs = 5000;
// Without a time-out in the Session header a camera keeps a session 60 s;
// the keep-alive goes at half the time-out.
constexpr uint32_t kDefaultSessionTimeoutS = 60;
constexpr uint32_t kMaxSessionTimeoutS = 86400;
// Redirects followed for one client.
constexpr int kMaxRedirects = 3;
constexpr int kDefaultRtcpIntervalMs = 5000;
constexpr int kMinRtcpIntervalMs = 1000;
constexpr int kRtpReceiveBufferBytes = 256000;
constexpr size_t kRtcpReadBytes = 2048;
// RTCP datagrams read before each packet: a camera sends a few a second.
constexpr int kRtcpReadsPerCall = 8;
// Client ports in use by another program are passed over, a few at most.
constexpr int kClientPortTries = 8;
// Relay mode: startup packets every 250 ms until media flows, then a
// feedback packet at least every 5 s (and at once when media arrives more
// than 1.5 s after the last one).
constexpr uint32_t kStartupRepeatMs = 250;
constexpr uint32_t kFeedbackRepeatMs = 5000;
constexpr uint32_t kFeedbackAfterMediaMs = 1500;
// The input buffer holds the largest header block with the largest body,
// and so also any interleaved frame (4 + 65535 bytes).
constexpr size_t kInputBytes = kRtspMaxHeaderBytes + kRtspMaxBodyBytes;

std::atomic<uint32_t> g_clientPortCounter{0};

// The relay path's startup packet: 16 zero bytes.
const uint8_t kStartup[kStartupBytes] = {};

std::string Ascii(const CTQString& text)
{
    CTQString copy(text);
    if (copy.GetLength() == 0 || !copy.MakeAnsi())
        return std::string();
    return copy.GetAnsi();
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Removes "user:password@" in front of the host of url; returns the two.
// They end at the last "@" before the path: people type passwords with
// "#" and "?" in them as they are, so neither ends them here.
void StripCredentials(std::string* url, std::string* user, std::string* password)
{
    const size_t scheme = url->find("://");
    const size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t hostEnd = url->find('/', hostStart);
    if (hostEnd == std::string::npos)
        hostEnd = url->size();
    const size_t at = url->rfind('@', hostEnd);
    if (at == std::string::npos || at < hostStart)
        return;
    const std::string_view info = std::string_view(*url).substr(hostStart, at - hostStart);
    const size_t colon = info.find(':');
    *user = PercentDecode(info.substr(0, colon));
    *password = colon == std::string_view::npos ? std::string() : PercentDecode(info.substr(colon + 1));
    url->erase(hostStart, at + 1 - hostStart);
}

std::string Hex(const uint8_t* digest)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < 16; i++) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 15];
    }
    return out;
}

std::string Md5Hex(const std::string& text)
{
    CMD5 md5;
    md5.Update(text.data(), text.size());
    md5.Final();
    return Hex(md5.GetDigest());
}

// Datagrams are judged by their address alone: a camera behind NAT, or one
// with separate senders, does not send from the port it announced.
bool SameHost(const platform::SockAddrV4& a, const platform::SockAddrV4& b)
{
    return std::memcmp(a.addr, b.addr, 4) == 0;
}

bool IsZeroAddress(const platform::SockAddrV4& a)
{
    static const uint8_t kZero[4] = {0, 0, 0, 0};
    return std::memcmp(a.addr, kZero, 4) == 0;
}

bool IsRelayedPair(const RelayPathPair& pair)
{
    return std::memcmp(&pair.via, &pair.target, sizeof pair.via) != 0;
}

// The host a URL (without credentials) is dialled at, lower-case.
std::string HostOf(const std::string& url)
{
    RtspUrlPlace place;
    RtspUrlRefusal(url, &place);
    for (char& c : place.host)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return place.host;
}

// "a.b.c.d", four decimal numbers of at most 255.
bool IsDottedQuad(std::string_view name)
{
    int parts = 0;
    size_t at = 0;
    while (at <= name.size()) {
        size_t end = name.find('.', at);
        if (end == std::string_view::npos)
            end = name.size();
        const std::string_view part = name.substr(at, end - at);
        if (part.empty() || part.size() > 3 || ++parts > 4)
            return false;
        int value = 0;
        for (char c : part) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255)
            return false;
        at = end + 1;
    }
    return parts == 4;
}

// A URL as a trace line shows it: a very long one by its start and length.
std::string Shown(const std::string& url)
{
    constexpr size_t kShownBytes = 120;
    if (url.size() <= kShownBytes)
        return url;
    return url.substr(0, kShownBytes) + "... (" + std::to_string(url.size()) + " bytes)";
}

// The request text as it goes on the wire.
std::string FormatRequest(const char* method, const std::string& uri, int cseq, const std::string& headers)
{
    std::string request =
        std::string(method) + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\n" + kUserAgent + "\r\n";
    if (!headers.empty())
        request += headers + "\r\n";
    return request + "\r\n";
}

// The Transport header of SETUP.
std::string TransportHeader(int transport, int clientPort)
{
    if (transport == kRtspTransportTcp)
        return "Transport: RTP/AVP/TCP;unicast;interleaved=0-1";
    return "Transport: RTP/AVP;unicast;client_port=" + std::to_string(clientPort) + "-" +
           std::to_string(clientPort + 1);
}

// PLAY's headers for the session.
std::string PlayHeaders(int transport, const std::string& session)
{
    return transport == kRtspTransportUdp ? "Session: " + session + "\r\nRange: npt=0.000-" : "Session: " + session;
}

// The longest request that names uri, without what the camera names later
// (its session, its challenge): with setup the SETUP request, else the
// longest of those that go to the presentation URL.
size_t LongestRequest(const std::string& uri, bool setup, int transport)
{
    const int cseq = std::numeric_limits<int>::max();
    if (setup)
        return FormatRequest("SETUP", uri, cseq, TransportHeader(transport, 65534)).size();
    size_t longest = 0;
    const std::pair<const char*, std::string> requests[] = {
        {"OPTIONS", ""},
        {"DESCRIBE", "Accept: application/sdp"},
        {"PLAY", PlayHeaders(transport, "")},
        {"GET_PARAMETER", "Session: "},
        {"TEARDOWN", "Session: "},
    };
    for (const auto& [method, headers] : requests)
        longest = std::max(longest, FormatRequest(method, uri, cseq, headers).size());
    return longest;
}

// Why the requests that name uri cannot be sent; empty when they can.
std::string TooLongRefusal(const std::string& uri, bool setup, int transport)
{
    const size_t longest = LongestRequest(uri, setup, transport);
    if (longest < kRtspRequestBytes)
        return std::string();
    return std::string(setup ? "its SETUP URL" : "it") + " is too long for a request line (" +
           std::to_string(uri.size()) + " bytes; its " + (setup ? "SETUP" : "longest") + " request would be " +
           std::to_string(longest) + ", at most " + std::to_string(kRtspRequestBytes - 1) + " go out)";
}

// Whether a Public header lists the method (a comma-separated list).
bool Lists(const std::string& methods, std::string_view method)
{
    size_t at = 0;
    while (at <= methods.size()) {
        size_t end = methods.find(',', at);
        if (end == std::string::npos)
            end = methods.size();
        std::string_view token = std::string_view(methods).substr(at, end - at);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t'))
            token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t'))
            token.remove_suffix(1);
        if (token.size() == method.size() && StartsNoCase(token, method))
            return true;
        at = end + 1;
    }
    return false;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// RTCP multiplexed with RTP (RFC 5761): packet types 200-204 where RTP has
// its marker bit and payload type.
bool IsMuxedRtcp(const uint8_t* packet, size_t n)
{
    return n >= 2 && packet[1] >= kFirstRtcpType && packet[1] <= kLastRtcpType;
}

int MsLeft(uint32_t start, int timeoutMs)
{
    const int64_t left = int64_t(timeoutMs) - int64_t(GetTickDelta(start));
    return left > 0 ? int(left) : 0;
}

// Clients that wait for their camera as they end, in the whole program.
std::atomic<int> g_sessionsEnding{0};

} // namespace

int RtspSessionsEnding()
{
    return g_sessionsEnding.load();
}

bool CRTSP::TakeEndingPlace()
{
    if (m_endingPlace)
        return true;
    int ending = g_sessionsEnding.load();
    while (ending < kRtspMaxSessionsEnding) {
        if (g_sessionsEnding.compare_exchange_weak(ending, ending + 1)) {
            m_endingPlace = true;
            return true;
        }
    }
    return false;
}

void CRTSP::LeaveEndingPlace()
{
    if (!m_endingPlace)
        return;
    m_endingPlace = false;
    g_sessionsEnding.fetch_sub(1);
}

std::string ReadRtspUrl(std::string_view typed)
{
    while (!typed.empty() && IsBlank(typed.front()))
        typed.remove_prefix(1);
    while (!typed.empty() && IsBlank(typed.back()))
        typed.remove_suffix(1);
    // "rtsp:host", "rtsp:/host" and "rtsp://host" name the same place (the
    // scheme's letters as typed); read without the scheme, "rtsp:" would be
    // a host named "rtsp" or the start of one.
    std::string read;
    if (StartsNoCase(typed, "rtsp:")) {
        std::string_view rest = typed.substr(5);
        for (int i = 0; i < 2 && !rest.empty() && rest.front() == '/'; i++)
            rest.remove_prefix(1);
        read = std::string(typed.substr(0, 5)) + "//" + std::string(rest);
    } else {
        read = std::string(typed);
    }
    // A blank, a tab or a control character inside would end or break the
    // request line ("DESCRIBE <url> RTSP/1.0"); such bytes, and those
    // beyond ASCII, go percent-encoded (RFC 3986), as a camera's own web
    // page writes them.
    std::string encoded;
    for (char c : read) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) {
            static const char kDigits[] = "0123456789ABCDEF";
            encoded += '%';
            encoded += kDigits[u >> 4];
            encoded += kDigits[u & 15];
        } else {
            encoded += c;
        }
    }
    return encoded;
}

std::string RtspUrlRefusal(const std::string& url, RtspUrlPlace* place)
{
    // The fragment is the user's own (RFC 3986): never sent, and never the
    // host's or the port's.
    const std::string_view sent = std::string_view(url).substr(0, url.find('#'));
    // A word before the first colon is a scheme ("http:/cam", "rtsps:cam",
    // "http:10.0.0.7/cam") unless digits follow the colon up to the path:
    // then it is a host and its port ("cam:554/live", "cam:554?ch=1").
    std::string_view rest = sent;
    bool schemed = false;
    const size_t colon = sent.find(':');
    if (colon != std::string_view::npos && colon > 0 && colon < sent.find_first_of("/?") &&
        std::isalpha(static_cast<unsigned char>(sent[0]))) {
        const std::string_view word = sent.substr(0, colon);
        bool isWord = true;
        for (char c : word) {
            const unsigned char u = static_cast<unsigned char>(c);
            isWord = isWord && (std::isalnum(u) || c == '+' || c == '-' || c == '.');
        }
        const std::string_view after = sent.substr(colon + 1);
        const std::string_view portText = after.substr(0, after.find_first_of("/?"));
        bool isPort = !portText.empty();
        for (char c : portText)
            isPort = isPort && std::isdigit(static_cast<unsigned char>(c));
        if (isWord && !isPort) {
            if (!(word.size() == 4 && StartsNoCase(word, "rtsp")))
                return "its scheme is \"" + std::string(word) + "\", not rtsp://";
            rest = after;
            // ReadRtspUrl wrote two slashes; a third would start the path.
            for (int i = 0; i < 2 && !rest.empty() && rest.front() == '/'; i++)
                rest.remove_prefix(1);
            schemed = true;
        }
    }
    // The host and port end where the path or the query begins.
    std::string name(rest.substr(0, rest.find_first_of("/?")));
    if (name.empty())
        return "it names no host";
    // Sockets, look-ups and receiver reports here are IPv4 only; an IPv6
    // address is written in brackets, or has two colons or more.
    if (name.front() == '[' || std::count(name.begin(), name.end(), ':') > 1)
        return name + " is an IPv6 address; this client speaks IPv4 only";
    uint16_t p = kRtspDefaultPort;
    const size_t portAt = name.rfind(':');
    if (portAt != std::string::npos) {
        const long n = std::strtol(name.c_str() + portAt + 1, nullptr, 10);
        if (n > 0 && n <= 65535)
            p = uint16_t(n);
        name.resize(portAt);
    }
    if (name.empty())
        return "it names no host";
    // Nothing else is in a host name or an IPv4 address; a look-up of such
    // a name would only go out to fail.
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '-' && c != '.' && c != '_')
            return "its host \"" + name + "\" holds a character no host name has";
    }
    // "10.0.0.7." is the address 10.0.0.7 written as a rooted name: a
    // look-up would only ask the name servers about an address.
    if (name.back() == '.' && IsDottedQuad(std::string_view(name).substr(0, name.size() - 1)))
        name.pop_back();
    if (place != nullptr) {
        place->host = name;
        place->port = p;
        place->uri = schemed ? std::string(sent) : "rtsp://" + std::string(sent);
    }
    return std::string();
}

int NextClientPort()
{
    const uint32_t counter = g_clientPortCounter.fetch_add(2);
    return kRtspClientPortBase + int((counter & 0xFFFF) % 10000);
}

std::string DigestResponse(const std::string& user, const std::string& realm, const std::string& password,
                           const std::string& method, const std::string& uri, const std::string& nonce)
{
    const std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    return Md5Hex(ha1 + ":" + nonce + ":" + ha2);
}

std::string DigestResponse(const std::string& user, const std::string& realm, const std::string& password,
                           const std::string& method, const std::string& uri, const std::string& nonce,
                           const std::string& nc, const std::string& cnonce, bool qopAuth, bool sess)
{
    std::string ha1 = Md5Hex(user + ":" + realm + ":" + password);
    if (sess)
        ha1 = Md5Hex(ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = Md5Hex(method + ":" + uri);
    if (!qopAuth)
        return Md5Hex(ha1 + ":" + nonce + ":" + ha2);
    return Md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2);
}

void BuildReceiverReport(uint8_t out[kReceiverReportBytes], uint32_t ownSsrc, const uint8_t senderSsrc[4],
                         uint32_t highestSequence)
{
    std::memset(out, 0, kReceiverReportBytes);
    // Receiver report, one block; the cumulative loss is sent with all 24
    // bits set, as senders have always seen from this client.
    out[0] = 0x81;
    out[1] = 0xC9;
    out[3] = 0x07;
    tqbytes::PutBE32(out + 4, ownSsrc);
    std::memcpy(out + 8, senderSsrc, 4);
    out[13] = 0xFF;
    out[14] = 0xFF;
    out[15] = 0xFF;
    tqbytes::PutBE32(out + 16, highestSequence);
    // Source description: the CNAME item.
    out[32] = 0x81;
    out[33] = 0xCA;
    out[35] = 0x05;
    tqbytes::PutBE32(out + 36, ownSsrc);
    out[40] = 1;
    out[41] = 4;
    std::memcpy(out + 42, "MORV", 4);
}

int BuildKeyFrameRequest(uint8_t out[kKeyFrameRequestBytes], uint32_t ownSsrc, const uint8_t senderSsrc[4],
                         uint32_t highestSequence, const uint8_t mediaSsrc[4], bool fir, uint8_t firSeq)
{
    // Feedback goes in a compound packet that starts with a report.
    BuildReceiverReport(out, ownSsrc, senderSsrc, highestSequence);
    uint8_t* feedback = out + kReceiverReportBytes;
    std::memset(feedback, 0, 20);
    // Payload-specific feedback (206): format 1 PLI, 4 FIR; the length in
    // 32-bit words less one.
    feedback[0] = uint8_t(0x80 | (fir ? 4 : 1));
    feedback[1] = 206;
    feedback[3] = fir ? 4 : 2;
    tqbytes::PutBE32(feedback + 4, ownSsrc);
    if (!fir) {
        std::memcpy(feedback + 8, mediaSsrc, 4);
        return kReceiverReportBytes + 12;
    }
    // A FIR names its stream in its entry; the media source field is 0.
    std::memcpy(feedback + 12, mediaSsrc, 4);
    feedback[16] = firSeq;
    return kReceiverReportBytes + 20;
}

void BuildFeedbackPacket(uint8_t out[kFeedbackBytes], uint32_t kbitRate, uint32_t lastSequence, uint32_t lossPerMille)
{
    std::memset(out, 0, kFeedbackBytes);
    out[0] = 0xFF;
    tqbytes::PutLE32(out + 1, kbitRate);
    tqbytes::PutLE32(out + 5, lastSequence);
    tqbytes::PutLE32(out + 9, lossPerMille);
}

CRTSP::CRTSP(const CTQString& url, const CTQString& setupUrl, int transport, const CTQString& user,
             const CTQString& password, platform::Socket relaySocket, const RelayPathPair* ownPath,
             const RelayPathPair* peerPath, CTURNStream* turnStream, bool dialNow)
    : m_url(ReadRtspUrl(Ascii(url))), m_setupUrl(ReadRtspUrl(Ascii(setupUrl))), m_transport(transport),
      m_user(Ascii(user)), m_password(Ascii(password)), m_in(new (std::nothrow) uint8_t[kInputBytes]),
      m_relay(relaySocket), m_turn(turnStream)
{
    std::string urlUser, urlPassword, ignoredUser, ignoredPassword;
    StripCredentials(&m_url, &urlUser, &urlPassword);
    StripCredentials(&m_setupUrl, &ignoredUser, &ignoredPassword);
    if (m_user.empty() && !urlUser.empty()) {
        m_user = urlUser;
        m_password = urlPassword;
    }
    if (ownPath != nullptr)
        m_ownPath = *ownPath;
    if (peerPath != nullptr)
        m_peerPath = *peerPath;
    std::random_device random;
    m_ownSsrc = random();
    m_keepAliveTick = m_reportTick = m_rateTick = TQGetTickCount();

    if (m_relay != platform::kNoSocket) {
        m_mode = MODE_RELAY;
        return;
    }
    if (m_turn != nullptr) {
        m_mode = MODE_TURN;
        return;
    }
    // A URL that can never be dialled, or never named in a request, is
    // neither looked up nor dialled, and the caller is told not to try
    // again. The requests name the URL in its absolute form.
    RtspUrlPlace place;
    std::string refusal = RtspUrlRefusal(m_url, &place);
    if (refusal.empty()) {
        m_url = place.uri;
        refusal = TooLongRefusal(m_url, false, m_transport);
    }
    if (refusal.empty())
        refusal = TakeSetupUrl();
    if (!refusal.empty()) {
        DebugTraceError("RTSP: the URL \"%s\" is refused: %s; not dialled\n", Shown(m_url).c_str(), refusal.c_str());
        m_urlRefusal = refusal;
        return;
    }
    m_place = place;
    if (dialNow)
        Connect(place);
}

bool CRTSP::Dial()
{
    if (m_mode != MODE_RTSP || IsConnected())
        return IsConnected();
    if (!m_urlRefusal.empty())
        return false;
    return Connect(m_place);
}

std::string CRTSP::TakeSetupUrl()
{
    if (m_setupUrl.empty())
        return std::string();
    RtspUrlPlace place;
    const std::string refusal = RtspUrlRefusal(m_setupUrl, &place);
    if (!refusal.empty()) {
        // SETUP goes over the connection there is, wherever the URL points;
        // one no request line can carry gives way as an empty one does.
        DebugTraceError("RTSP: the SETUP URL \"%s\" is not sent: %s; the stream's control URL goes instead\n",
                        Shown(m_setupUrl).c_str(), refusal.c_str());
        m_setupUrl.clear();
        return std::string();
    }
    m_setupUrl = place.uri;
    return TooLongRefusal(m_setupUrl, true, m_transport);
}

bool CRTSP::Connect(const RtspUrlPlace& place)
{
    if (m_in == nullptr)
        return false;
    // A stop (Abort, or StopSetUp: nothing is set up before the connection
    // stands) ends the look-up and the connect.
    auto stopped = [this] { return m_aborted || m_setUpStopped; };
    if (!ResolveAddress(CTQString(place.host.c_str()), place.port, &m_server, &m_lookupCancel)) {
        if (stopped())
            DebugTrace("RTSP: the look-up of %s was left: the session stopped\n", place.host.c_str());
        else
            DebugTraceError("RTSP: cannot resolve %s\n", place.host.c_str());
        return false;
    }
    platform::Socket s = platform::OpenTcp();
    if (s == platform::kNoSocket)
        return false;
    {
        // A stop ends the connect at once: a shut-down socket stops its
        // handshake and wakes the wait.
        std::lock_guard<std::mutex> lock(m_socketLock);
        if (stopped()) {
            platform::Close(s);
            return false;
        }
        m_connecting = s;
    }
    const bool connected = platform::ConnectTimed(s, m_server, kConnectWaitMs);
    std::lock_guard<std::mutex> lock(m_socketLock);
    m_connecting = platform::kNoSocket;
    if (!connected || stopped()) {
        if (stopped())
            DebugTrace("RTSP: the connect to %s was left: the session stopped\n", place.host.c_str());
        else
            DebugTraceError("RTSP: cannot connect to %s\n", place.host.c_str());
        platform::Close(s);
        return false;
    }
    if (m_rtsp != platform::kNoSocket)
        m_replaced.push_back(m_rtsp);
    m_rtsp = s;
    m_inStart = m_inEnd = 0;
    return true;
}

CRTSP::~CRTSP()
{
    LeaveEndingPlace();
    platform::Close(m_rtsp);
    for (platform::Socket s : m_replaced)
        platform::Close(s);
    platform::Close(m_rtp);
    platform::Close(m_rtcp);
}

bool CRTSP::IsConnected() const
{
    return m_relay != platform::kNoSocket || m_turn != nullptr || m_rtsp != platform::kNoSocket;
}

void CRTSP::Abort()
{
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        m_aborted = true;
        if (m_rtsp != platform::kNoSocket)
            platform::ShutdownBoth(m_rtsp);
        if (m_connecting != platform::kNoSocket)
            platform::ShutdownBoth(m_connecting);
    }
    m_lookupCancel.Cancel();
    m_abortWake.notify_all();
}

void CRTSP::StopSetUp()
{
    {
        // Before its connection stands there is no session to tear down:
        // the look-up and the connect end as with Abort.
        std::lock_guard<std::mutex> lock(m_socketLock);
        m_setUpStopped = true;
        if (m_connecting != platform::kNoSocket)
            platform::ShutdownBoth(m_connecting);
    }
    m_lookupCancel.Cancel();
    m_stopWake.Signal();
}

void CRTSP::CloseRtsp()
{
    // The descriptor stays until the destructor, so Abort from another
    // thread never touches a reused one; the connection is dead for good.
    if (m_rtsp != platform::kNoSocket)
        platform::ShutdownBoth(m_rtsp);
    m_aborted = true;
}

bool CRTSP::Options()
{
    if (m_mode != MODE_RTSP)
        return true;
    for (;;) {
        std::string reply;
        const bool ok = RTSPExchange(m_url, "OPTIONS", std::string(), &reply);
        const int redirect = FollowRedirect(reply);
        if (redirect > 0)
            continue;
        if (redirect < 0 || !ok)
            return false;
        std::string methods;
        m_getParameter = GetHeaderValue(reply, "Public", &methods) && Lists(methods, "GET_PARAMETER");
        return true;
    }
}

bool CRTSP::Describe()
{
    if (m_mode != MODE_RTSP)
        return true;
    for (;;) {
        std::string reply;
        const bool ok = RTSPExchange(m_url, "DESCRIBE", "Accept: application/sdp", &reply);
        const int redirect = FollowRedirect(reply);
        if (redirect > 0) {
            // The new place's own methods decide the keep-alive.
            if (!Options())
                return false;
            continue;
        }
        if (redirect < 0 || !ok)
            return false;
        const size_t body = RtspHeaderEnd(reply);
        m_sdp = body == 0 ? std::string() : reply.substr(body);
        return true;
    }
}

int CRTSP::FollowRedirect(const std::string& reply)
{
    if (!IsRtspRedirect(RtspStatus(reply)))
        return 0;
    std::string location;
    if (!GetUrlHeaderValue(reply, "Location", &location))
        location.clear();
    while (!location.empty() && (location.back() == ' ' || location.back() == '\t'))
        location.pop_back();
    if (!location.empty() && location.front() == '/')
        location = m_url.substr(0, UrlPathStart(m_url)) + location;
    if (!StartsNoCase(location, "rtsp://")) {
        DebugTraceError("RTSP: redirect without an rtsp:// Location\n");
        return -1;
    }
    if (m_redirects >= kMaxRedirects) {
        DebugTraceError("RTSP: more than %d redirects\n", kMaxRedirects);
        return -1;
    }
    m_redirects++;
    // Credentials written into a Location are never taken.
    std::string ignoredUser, ignoredPassword;
    StripCredentials(&location, &ignoredUser, &ignoredPassword);
    // The Location is judged as the profile's URL is.
    RtspUrlPlace place;
    std::string refusal = RtspUrlRefusal(location, &place);
    if (refusal.empty())
        refusal = TooLongRefusal(place.uri, false, m_transport);
    if (!refusal.empty()) {
        DebugTraceError("RTSP: redirect to \"%s\" not followed: %s\n", Shown(location).c_str(), refusal.c_str());
        return -1;
    }
    location = place.uri;
    DebugTrace("RTSP: redirected to %s\n", location.c_str());
    if (HostOf(location) != HostOf(m_url)) {
        // The credentials belong to the camera that was asked.
        m_user.clear();
        m_password.clear();
    }
    m_authMode = 0;
    m_challenge = RtspChallenge();
    if (m_setupUrl.starts_with(m_url)) {
        std::string tail = m_setupUrl.substr(m_url.size());
        if (!location.empty() && location.back() == '/' && tail.starts_with("/"))
            tail.erase(0, 1);
        m_setupUrl = location + tail;
    }
    m_url = location;
    m_contentBase.clear();
    m_contentLocation.clear();
    m_sdp.clear();
    return Connect(place) ? 1 : -1;
}

std::string CRTSP::ControlUrl(bool orBase) const
{
    const std::vector<SdpStream> streams = ParseSdpStreams(m_sdp);
    const int own = ChooseSdpStream(streams, m_wantAudio, m_wantCodec);
    const std::string control = own >= 0 ? streams[size_t(own)].control : std::string();
    if (control.empty() && !orBase)
        return std::string();
    return Resolved(control);
}

bool CRTSP::GetSetupStream(SdpStream* stream) const
{
    const std::vector<SdpStream> streams = ParseSdpStreams(m_sdp);
    // A named track is the stream whose control URL it is (a trailing "/"
    // aside); one the description does not name is taken for the stream of
    // the caller's kind.
    auto bare = [](std::string url) {
        if (!url.empty() && url.back() == '/')
            url.pop_back();
        return url;
    };
    int chosen = -1;
    for (size_t i = 0; i < streams.size() && chosen < 0 && !m_setupUrl.empty(); ++i) {
        if (bare(Resolved(streams[i].control)) == bare(m_setupUrl))
            chosen = int(i);
    }
    if (chosen < 0)
        chosen = ChooseSdpStream(streams, m_wantAudio, m_wantCodec);
    if (chosen < 0)
        return false;
    *stream = streams[size_t(chosen)];
    return true;
}

std::string CRTSP::Resolved(const std::string& control) const
{
    // Request lines carry absolute URLs: a base that is not one (a camera's
    // relative Content-Base) is passed over.
    const std::string& base = StartsNoCase(m_contentBase, "rtsp://")       ? m_contentBase
                              : StartsNoCase(m_contentLocation, "rtsp://") ? m_contentLocation
                                                                           : m_url;
    const std::string url = ResolveControlUrl(base, control);
    return url.substr(0, url.find('#'));
}

bool CRTSP::OpenClientPorts()
{
    if (m_mode != MODE_RTSP || m_transport != kRtspTransportUdp)
        return true;
    for (int attempt = 0; attempt < kClientPortTries; attempt++) {
        const int port = NextClientPort();
        platform::Socket rtp = platform::OpenUdp();
        platform::Socket rtcp = platform::OpenUdp();
        if (rtp == platform::kNoSocket || rtcp == platform::kNoSocket) {
            platform::Close(rtp);
            platform::Close(rtcp);
            return false;
        }
        platform::SockAddrV4 any;
        any.family = platform::kFamilyIPv4;
        any.port = platform::HostToNet16(uint16_t(port));
        platform::SockAddrV4 anyRtcp = any;
        anyRtcp.port = platform::HostToNet16(uint16_t(port + 1));
        // The server sends RTCP to the port above: both must be ours.
        if (platform::Bind(rtp, any) && platform::Bind(rtcp, anyRtcp)) {
            if (!platform::SetReceiveBufferSize(rtp, kRtpReceiveBufferBytes))
                DebugTraceError("Error cannot set socket buffer size\n");
            m_rtp = rtp;
            m_rtcp = rtcp;
            m_clientPort = port;
            return true;
        }
        DebugTraceError("RTSP: client ports %d-%d are taken\n", port, port + 1);
        platform::Close(rtp);
        platform::Close(rtcp);
    }
    return false;
}

bool CRTSP::SendRequest(const std::string& uri, const char* method, const std::string& extraHeaders)
{
    if (m_rtsp == platform::kNoSocket || m_aborted || (m_setUpStopped && std::strcmp(method, "TEARDOWN") != 0))
        return false;
    std::string headers = extraHeaders;
    if (m_authMode != 0) {
        const std::string auth = Authorization(uri, method);
        headers = headers.empty() ? auth : headers + "\r\n" + auth;
    }
    // What the camera named (its session, its challenge) can still make a
    // request too long; the URLs alone were judged at construction.
    const std::string request = FormatRequest(method, uri, m_cseq, headers);
    if (request.size() >= kRtspRequestBytes) {
        DebugTraceError("RTSP: %s request of %zu bytes is too long\n", method, request.size());
        return false;
    }
    if (!platform::SendAll(m_rtsp, request.data(), request.size())) {
        DebugTraceError("RTSP: %s request not sent\n", method);
        CloseRtsp();
        return false;
    }
    m_cseq++;
    return true;
}

std::string CRTSP::Authorization(const std::string& uri, const char* method)
{
    if (m_authMode == 1) {
        Base64Coder coder;
        coder.Encode((m_user + ":" + m_password).c_str());
        return std::string("Authorization: Basic ") + coder.GetEncoded();
    }
    // The digest covers the URI of this very request line.
    const RtspChallenge& c = m_challenge;
    char nc[16] = "";
    if (c.qopAuth || c.sess) {
        if (m_cnonce.empty()) {
            std::random_device random;
            char text[24];
            std::snprintf(text, sizeof text, "%08x%08x", unsigned(random()), unsigned(random()));
            m_cnonce = text;
        }
    }
    if (c.qopAuth)
        std::snprintf(nc, sizeof nc, "%08x", ++m_nonceCount);
    std::string auth =
        "Authorization: Digest username=\"" + m_user + "\", realm=\"" + c.realm + "\", nonce=\"" + c.nonce +
        "\", uri=\"" + uri + "\", response=\"" +
        DigestResponse(m_user, c.realm, m_password, method, uri, c.nonce, nc, m_cnonce, c.qopAuth, c.sess) + "\"";
    if (c.sess)
        auth += ", algorithm=MD5-sess";
    if (c.qopAuth || c.sess)
        auth += ", cnonce=\"" + m_cnonce + "\"";
    if (c.qopAuth)
        auth += std::string(", nc=") + nc + ", qop=auth";
    if (!c.opaque.empty())
        auth += ", opaque=\"" + c.opaque + "\"";
    return auth;
}

void CRTSP::TakeChallenge(const RtspChallenge& challenge)
{
    if (challenge.nonce != m_challenge.nonce)
        m_nonceCount = 0;
    m_challenge = challenge;
}

bool CRTSP::RTSPExchange(const std::string& uri, const char* method, const std::string& extraHeaders,
                         std::string* reply)
{
    return Exchange(uri, method, extraHeaders, reply, false);
}

bool CRTSP::Exchange(const std::string& uri, const char* method, const std::string& extraHeaders, std::string* reply,
                     bool staleAnswered)
{
    const int cseq = m_cseq;
    // The reply's deadline runs from the request, not from when this
    // thread comes round to reading.
    const uint32_t sent = TQGetTickCount();
    if (!SendRequest(uri, method, extraHeaders))
        return false;
    if (reply == nullptr)
        return true;
    reply->clear();
    if (!ReadReply(reply, method, cseq, sent))
        return false;
    RtspChallenge challenge;
    if (m_authMode == 2 && !staleAnswered && RtspStatus(*reply) == 401 && ChooseChallenge(*reply, &challenge) == 2 &&
        challenge.stale) {
        // The nonce went stale, not the credentials: answered once more with
        // the new one.
        TakeChallenge(challenge);
        return Exchange(uri, method, extraHeaders, reply, true);
    }
    const bool credentials = !m_user.empty() || !m_password.empty();
    switch (JudgeRtspReply(method, *reply, m_authMode != 0, credentials, &challenge)) {
    case RtspVerdict::Fail:
        if (m_authMode != 0 && RtspStatus(*reply) == 401)
            DebugTraceError("Error Bad Authorization\n");
        else
            DebugTraceError("RTSP: %s answered with status %d\n", method, RtspStatus(*reply));
        return false;
    case RtspVerdict::Authorise:
        // Once: the mode now set makes a second challenge fail. The retry
        // goes over the same connection, so to the same host and port.
        m_authMode = challenge.mode;
        TakeChallenge(challenge);
        return Exchange(uri, method, extraHeaders, reply, staleAnswered);
    case RtspVerdict::Accept:
        break;
    }
    std::string base;
    if (GetUrlHeaderValue(*reply, "Content-Base", &base))
        m_contentBase = base;
    if (GetUrlHeaderValue(*reply, "Content-Location", &base))
        m_contentLocation = base;
    return true;
}

void CRTSP::ConsumeInput(size_t n)
{
    m_inStart += std::min(n, InputSize());
    if (m_inStart == m_inEnd)
        m_inStart = m_inEnd = 0;
}

bool CRTSP::FillInput(int ms, bool stoppable)
{
    if (m_rtsp == platform::kNoSocket || m_aborted || m_in == nullptr || (stoppable && m_setUpStopped))
        return false;
    if (m_inEnd == kInputBytes && m_inStart > 0) {
        std::memmove(m_in.get(), m_in.get() + m_inStart, InputSize());
        m_inEnd -= m_inStart;
        m_inStart = 0;
    }
    if (m_inEnd == kInputBytes)
        return false;
    if (stoppable) {
        // The stop's wake stays signalled: every later wait of this kind
        // ends at once too.
        if (platform::PollEitherReadable(m_rtsp, m_stopWake.Fd(), ms) != m_rtsp || m_aborted || m_setUpStopped)
            return false;
    } else if (platform::PollReadable(m_rtsp, ms) != 1 || m_aborted) {
        return false;
    }
    const long n = platform::Recv(m_rtsp, m_in.get() + m_inEnd, kInputBytes - m_inEnd);
    if (n <= 0) {
        DebugTraceError("Error Reading from Socket (%ld)\n", n);
        CloseRtsp();
        return false;
    }
    m_inEnd += size_t(n);
    return true;
}

void CRTSP::SetReplySilenceMs(int ms)
{
    m_replySilenceMs = std::clamp(ms, 1, kReplyDeadlineMs);
}

bool CRTSP::SkipAnswerTail()
{
    const std::string_view held(reinterpret_cast<const char*>(Input()), InputSize());
    // In TCP mode a frame may come first: the frame reader takes it.
    const size_t next = m_transport == kRtspTransportTcp ? held.find_first_of("R$") : held.find('R');
    for (size_t at = next; at != std::string_view::npos;
         at = m_transport == kRtspTransportTcp ? held.find_first_of("R$", at + 1) : held.find('R', at + 1)) {
        const std::string_view from = held.substr(at);
        if (from.front() == '$') {
            ConsumeInput(at);
            return false;
        }
        if (from.starts_with("RTSP/")) {
            ConsumeInput(at);
            m_skipAnswerTail = false;
            return true;
        }
        if (std::string_view("RTSP/").starts_with(from)) {
            // Perhaps the start of a status line: kept for more bytes.
            ConsumeInput(at);
            return false;
        }
    }
    ConsumeInput(held.size());
    return false;
}

bool CRTSP::ReadReply(std::string* reply, const char* method, int cseq, uint32_t start)
{
    uint32_t lastByte = start;
    bool byDeadline = false;
    // A stop ends every wait but a TEARDOWN's (StopSetUp).
    const bool teardown = std::strcmp(method, "TEARDOWN") == 0;
    bool stoppable = !teardown;
    auto stopped = [&] { return m_aborted || (stoppable && m_setUpStopped); };
    // A session's end waits for its camera a short while at most: the
    // TEARDOWN's answer from its request, and the rest of a SETUP answer
    // from the stop that came while it was on its way.
    uint32_t endingFrom = start;
    int endingMs = teardown ? kRtspEndingReplyMs : kReplyDeadlineMs;
    // Waits for more of the reply, as long as the limits allow: the silence
    // limit (from the last byte, or the request) and the overall deadline
    // (from the request). A camera may first open its encoder or its own
    // upstream stream, and a lossy link pauses inside a reply, so no wait
    // is shorter. pauseMs > 0 ends the wait early: 1 bytes came, 0 the
    // camera paused that long, -1 a limit (or a failure) ended the wait.
    auto fill = [&](int pauseMs) {
        const int silence = MsLeft(lastByte, m_replySilenceMs);
        const int deadline = std::min(MsLeft(start, kReplyDeadlineMs), MsLeft(endingFrom, endingMs));
        byDeadline = deadline <= silence;
        const int limit = std::min(silence, deadline);
        const bool paused = pauseMs > 0 && pauseMs < limit;
        const int wait = paused ? pauseMs : limit;
        if (wait > 0 && FillInput(wait, stoppable)) {
            lastByte = TQGetTickCount();
            return 1;
        }
        if (stopped() && !m_aborted && std::strcmp(method, "SETUP") == 0 && TakeEndingPlace()) {
            // A stop while the SETUP answer is on its way: the camera may
            // have set the session up, and only its answer names it for
            // the TEARDOWN. Read on a short while, the stop aside.
            DebugTrace("RTSP: stopped while the SETUP answer is on its way; reading it for its session\n");
            stoppable = false;
            endingFrom = TQGetTickCount();
            endingMs = kRtspEndingReplyMs;
            return 1;
        }
        if (stopped())
            return -1;
        if (paused)
            return 0;
        // The try's silence limit ended it: the caller may allow the next
        // try more.
        if (!byDeadline)
            m_fellSilent = true;
        return -1;
    };
    for (;;) {
        // Camera data can come before the reply to a request sent while
        // streaming.
        if (m_transport == kRtspTransportTcp) {
            bool incomplete = false;
            ConsumeInput(SkipInterleavedFrames(Input(), InputSize(), &incomplete));
            if (incomplete) {
                if (fill(0) != 1) {
                    DebugTraceError("RTSP: no reply to CSeq %d\n", cseq);
                    return false;
                }
                continue;
            }
        }
        // What is left of an answer taken at a pause (its last header lines,
        // its blank line) is passed over up to the next status line.
        if (m_skipAnswerTail && !SkipAnswerTail()) {
            if (InputSize() > 0 && Input()[0] == '$')
                continue; // a frame first
            if (fill(0) != 1) {
                DebugTraceError("RTSP: no reply to CSeq %d\n", cseq);
                return false;
            }
            continue;
        }
        const std::string_view held(reinterpret_cast<const char*>(Input()), InputSize());
        const size_t headerEnd = RtspHeaderEnd(held);
        if (headerEnd > kRtspMaxHeaderBytes || (headerEnd == 0 && held.size() >= kRtspMaxHeaderBytes)) {
            DebugTraceError("RTSP: reply header too long\n");
            return false;
        }
        std::string value;
        if (headerEnd != 0) {
            const long body = RtspContentLength(held.substr(0, headerEnd));
            if (body < 0) {
                DebugTraceError("RTSP: reply body length not readable or above %zu\n", kRtspMaxBodyBytes);
                return false;
            }
            // Whole once the announced body is in, whatever the pauses.
            if (held.size() >= headerEnd + size_t(body)) {
                const std::string_view whole = held.substr(0, headerEnd + size_t(body));
                // A late reply to an earlier request (a keep-alive) is passed over.
                const bool earlier = GetHeaderValue(whole, "CSeq", &value) && std::atoi(value.c_str()) != cseq;
                if (!earlier)
                    reply->assign(whole);
                ConsumeInput(whole.size());
                if (!earlier)
                    return true;
                continue;
            }
        }
        // Some cameras never send a reply's closing blank line: such a reply
        // stands as it is once the camera has paused for a second, when it
        // can be told from one cut short by a slow link
        // (RtspAnswerStandsAsItIs). Anything else is waited for.
        const bool standsAfterPause = headerEnd == 0 && RtspAnswerStandsAsItIs(held, method, cseq);
        const int got = fill(standsAfterPause ? kReplyPauseMs : 0);
        if (got > 0)
            continue;
        if (got == 0) {
            reply->assign(reinterpret_cast<const char*>(Input()), InputSize());
            ConsumeInput(InputSize());
            m_skipAnswerTail = true;
            return true;
        }
        if (stopped())
            DebugTraceError(held.empty() ? "No Bytes Received\n" : "RTSP: reply incomplete\n");
        else if (byDeadline)
            DebugTraceError("RTSP: no whole reply to CSeq %d within %d ms\n", cseq,
                            endingMs < kReplyDeadlineMs ? endingMs : kReplyDeadlineMs);
        else
            DebugTraceError("RTSP: %s the reply to CSeq %d for %d ms\n", held.empty() ? "nothing of" : "no more of",
                            cseq, m_replySilenceMs);
        return false;
    }
}

bool CRTSP::InitSession()
{
    if (m_mode != MODE_RTSP)
        return true;
    if (m_transport != kRtspTransportUdp && m_transport != kRtspTransportTcp)
        return false;
    std::string reply;
    std::string value;
    if (m_setupUrl.empty()) {
        // No track URL given: the first stream of the caller's kind from
        // the description (the presentation's base when it names none, or
        // there is no description). Another kind's stream would be decoded
        // as this one, as noise or nothing.
        const std::vector<SdpStream> streams = ParseSdpStreams(m_sdp);
        if (!streams.empty() && ChooseSdpStream(streams, m_wantAudio, m_wantCodec) < 0) {
            m_noStreamOfItsKind = true;
            DebugTraceError("RTSP: the description of %s has no %s stream; nothing is set up\n", Shown(m_url).c_str(),
                            m_wantAudio ? "audio" : "video");
            return false;
        }
        m_setupUrl = ControlUrl(true);
        DebugTrace("RTSP: no SETUP URL; setting up the stream at %s\n", Shown(m_setupUrl).c_str());
    }
    // SETUP at the caller's track URL; a camera that refuses it there
    // (404, 454, 459) is asked once more at the stream's control URL.
    auto setup = [&](const std::string& transport) {
        if (RTSPExchange(m_setupUrl, "SETUP", transport, &reply))
            return true;
        const int status = RtspStatus(reply);
        if (status != 404 && status != 454 && status != 459)
            return false;
        const std::string control = ControlUrl(false);
        if (control.empty() || control == m_setupUrl)
            return false;
        DebugTrace("RTSP: SETUP answered %d; trying the stream's control URL %s\n", status, control.c_str());
        m_setupUrl = control;
        reply.clear();
        return RTSPExchange(m_setupUrl, "SETUP", transport, &reply);
    };
    if (!setup(TransportHeader(m_transport, m_clientPort)))
        return false;
    if (m_transport == kRtspTransportTcp && (!GetHeaderValue(reply, "Session", &value) || value.empty())) {
        DebugTraceError("RTSP: SETUP reply without a session\n");
        return false;
    }
    if (GetHeaderValue(reply, "Transport", &value)) {
        const long port = GetNumberAfter(value, "server_port=", 0);
        m_serverPort = port > 0 && port < 65535 ? int(port) : 0;
        const long channel = GetNumberAfter(value, "interleaved=", 0);
        m_channel = channel >= 0 && channel <= 255 ? int(channel) : 0;
        // "interleaved=a-b": RTCP on b; a lone a leaves it a + 1.
        m_rtcpChannel = m_channel + 1;
        const size_t at = value.find("interleaved=");
        if (at != std::string::npos) {
            const size_t dash = value.find_first_not_of("0123456789", at + 12);
            if (dash != std::string::npos && value[dash] == '-') {
                const long rtcp = GetNumberAfter(std::string_view(value).substr(dash), "-", -1);
                if (rtcp >= 0 && rtcp <= 255)
                    m_rtcpChannel = int(rtcp);
            }
        }
    }
    m_session.clear();
    m_keepAliveMs = kDefaultSessionTimeoutS * 500;
    if (GetHeaderValue(reply, "Session", &value)) {
        m_session = value.substr(0, value.find(';'));
        // "id;timeout=N": the camera ends the session after N s without a
        // request; the keep-alive comes at half that.
        const size_t at = value.find(';');
        if (at != std::string::npos) {
            const long timeout = GetNumberAfter(std::string_view(value).substr(at), "timeout=", 0);
            if (timeout > 0)
                m_keepAliveMs = uint32_t(std::min<long>(timeout, kMaxSessionTimeoutS)) * 500;
        }
    }

    if (!RTSPExchange(m_url, "PLAY", PlayHeaders(m_transport, m_session), &reply))
        return false;
    m_played = true;
    m_lastRtpTick = TQGetTickCount();
    m_rtcpInterval = kDefaultRtcpIntervalMs;
    if (GetHeaderValue(reply, "RTCP-Interval", &value))
        m_rtcpInterval = std::max(kMinRtcpIntervalMs, int(std::clamp(std::atol(value.c_str()), 0L, 3600000L)));
    return true;
}

bool CRTSP::Teardown()
{
    if (m_mode != MODE_RTSP)
        return true;
    bool answered = false;
    if (!m_session.empty() || m_played) {
        // Only so many sessions wait for their camera as they end; the
        // others still tell the camera, and go.
        std::string reply;
        if (TakeEndingPlace())
            answered = RTSPExchange(m_url, "TEARDOWN", "Session: " + m_session, &reply);
        else
            RTSPExchange(m_url, "TEARDOWN", "Session: " + m_session, nullptr);
    }
    CloseRtsp();
    LeaveEndingPlace();
    return answered;
}

void CRTSP::SetReportState(uint32_t senderSsrc, uint32_t highestSequence)
{
    std::memcpy(m_senderSsrc, &senderSsrc, 4);
    m_highestSequence = highestSequence;
}

bool CRTSP::FromServer(const platform::SockAddrV4& from) const
{
    return SameHost(from, m_server);
}

bool CRTSP::FromRelayPath(const platform::SockAddrV4& from) const
{
    if (m_anySender)
        return true;
    auto named = [&](const platform::SockAddrV4& a) { return !IsZeroAddress(a) && SameHost(from, a); };
    return named(m_peerPath.via) || named(m_peerPath.target) || named(m_ownPath.via);
}

bool CRTSP::HasEnded() const
{
    if (m_mode != MODE_RTSP)
        return false;
    // A dead connection in TCP mode carries nothing more; in UDP mode the
    // stream is over once its RTP stops too.
    if (m_aborted || m_sourceBye)
        return true;
    return m_transport == kRtspTransportUdp && m_controlClosed && GetTickDelta(m_lastRtpTick) > kQuietAfterCloseMs;
}

void CRTSP::AcceptAnySender()
{
    m_anySender = true;
}

void CRTSP::SendReceiverReport()
{
    if (m_rtcp == platform::kNoSocket || m_serverPort == 0)
        return;
    uint8_t report[kReceiverReportBytes];
    BuildReceiverReport(report, m_ownSsrc, m_senderSsrc, m_highestSequence);
    platform::SockAddrV4 to = m_server;
    to.port = platform::HostToNet16(uint16_t(m_serverPort + 1));
    platform::SendTo(m_rtcp, report, sizeof report, to);
}

void CRTSP::RequestKeyFrame(bool fir)
{
    if (m_rtcp == platform::kNoSocket || m_serverPort == 0)
        return;
    uint8_t request[kKeyFrameRequestBytes];
    uint8_t media[4];
    std::memcpy(media, m_haveStreamSsrc ? reinterpret_cast<const uint8_t*>(&m_streamSsrc) : m_senderSsrc, 4);
    const int n = BuildKeyFrameRequest(request, m_ownSsrc, m_senderSsrc, m_highestSequence, media, fir, m_firSeq++);
    platform::SockAddrV4 to = m_server;
    to.port = platform::HostToNet16(uint16_t(m_serverPort + 1));
    if (platform::SendTo(m_rtcp, request, size_t(n), to) == n)
        m_keyFrameRequests++;
}

void CRTSP::NoteRtp(const uint8_t* packet, int n)
{
    if (n < int(kRtpFixedHeaderBytes))
        return;
    std::memcpy(&m_streamSsrc, packet + 8, 4);
    m_haveStreamSsrc = true;
}

void CRTSP::HandleRtcp(const uint8_t* data, size_t n)
{
    // A sender report names the sender's SSRC in bytes 4-7.
    if (n >= 8)
        std::memcpy(m_senderSsrc, data + 4, 4);
    // A BYE for the source whose packets come now ends the stream; one for
    // another source (an SSRC the camera left behind) changes nothing.
    if (m_haveStreamSsrc && !m_sourceBye && RtcpByeNames(data, n, m_streamSsrc)) {
        DebugTrace("RTSP: the stream's source (SSRC %08X) said goodbye (RTCP BYE)\n",
                   tqbytes::GetBE32(reinterpret_cast<const uint8_t*>(&m_streamSsrc)));
        m_sourceBye = true;
    }
}

void CRTSP::ReadRtcpSocket()
{
    uint8_t report[kRtcpReadBytes];
    platform::SockAddrV4 from;
    const long n = platform::RecvFrom(m_rtcp, report, sizeof report, &from);
    if (n > 0 && FromServer(from))
        HandleRtcp(report, size_t(n));
}

void CRTSP::Housekeeping()
{
    // What the RTCP socket holds (a BYE among it ends the stream).
    for (int i = 0; i < kRtcpReadsPerCall && m_rtcp != platform::kNoSocket && platform::PollReadable(m_rtcp, 0) == 1;
         i++)
        ReadRtcpSocket();
    if (m_rtcpInterval != 0 && GetTickDelta(m_reportTick) > uint32_t(m_rtcpInterval)) {
        SendReceiverReport();
        m_reportTick = TQGetTickCount();
    }
    if (m_rtsp != platform::kNoSocket && (m_keepAliveNow || GetTickDelta(m_keepAliveTick) > m_keepAliveMs)) {
        // The reply is not waited for: the TCP reader passes over it, and in
        // UDP mode it is read below.
        RTSPExchange(m_url, m_getParameter ? "GET_PARAMETER" : "OPTIONS", "Session: " + m_session, nullptr);
        m_keepAliveTick = TQGetTickCount();
        m_keepAliveNow = false;
    }
    if (m_transport == kRtspTransportUdp && m_rtsp != platform::kNoSocket && !m_aborted && !m_controlClosed &&
        m_in != nullptr) {
        while (platform::PollReadable(m_rtsp, 0) == 1) {
            if (m_inEnd == kInputBytes) {
                // Nothing of it is a reply: dropped.
                m_inStart = m_inEnd = 0;
            }
            const long n = platform::RecvPending(m_rtsp, m_in.get() + m_inEnd, kInputBytes - m_inEnd);
            if (n == 0) {
                // The server closed the connection (it stopped, or it keeps
                // streaming without one): HasEnded tells once RTP stops.
                DebugTrace("RTSP: the server closed the connection\n");
                m_controlClosed = true;
            }
            if (n <= 0)
                break;
            m_inEnd += size_t(n);
        }
        PassOverKeepAliveReplies();
    }
}

void CRTSP::PassOverKeepAliveReplies()
{
    for (;;) {
        const std::string_view held(reinterpret_cast<const char*>(Input()), InputSize());
        if (held.empty())
            return;
        const size_t at = held.find("RTSP/");
        if (at != 0) {
            // Not a reply's start: passed over up to the next one (or all but
            // what may be the start of one).
            ConsumeInput(at != std::string_view::npos ? at : held.size() > 4 ? held.size() - 4 : 0);
            if (at == std::string_view::npos)
                return;
            continue;
        }
        const size_t end = RtspHeaderEnd(held);
        if (end == 0) {
            if (held.size() >= kRtspMaxHeaderBytes)
                ConsumeInput(held.size());
            return;
        }
        const long body = std::max(0L, RtspContentLength(held.substr(0, end)));
        if (held.size() < end + size_t(body))
            return;
        NoteKeepAliveReply(held.substr(0, end));
        ConsumeInput(end + size_t(body));
    }
}

void CRTSP::NoteKeepAliveReply(std::string_view reply)
{
    // Some cameras list GET_PARAMETER and refuse it (405, 501...), keeping
    // the session only on OPTIONS: the refused keep-alive goes again at
    // once as OPTIONS, and so does every later one.
    const int status = RtspStatus(reply);
    if (!m_getParameter || status < 400)
        return;
    DebugTrace("RTSP: GET_PARAMETER answered with status %d; keeping the session alive with OPTIONS\n", status);
    m_getParameter = false;
    m_keepAliveNow = true;
}

int CRTSP::Receive(uint8_t* buffer, int size, int timeoutMs)
{
    if (buffer == nullptr || size <= 0 || m_aborted)
        return 0;
    if (m_sourceBye) {
        // The stream is over (HasEnded); a caller that reads on regardless
        // waits as it would for a silent stream instead of spinning.
        std::unique_lock<std::mutex> lock(m_socketLock);
        m_abortWake.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)), [&] { return m_aborted.load(); });
        return 0;
    }
    switch (m_mode) {
    case MODE_TURN:
        return m_turn->Receive(buffer, size, timeoutMs);
    case MODE_RELAY:
        return ReceiveRelay(buffer, size, timeoutMs);
    case MODE_RTSP:
        break;
    }
    Housekeeping();
    if (m_sourceBye)
        return 0;
    if (m_transport == kRtspTransportUdp)
        return ReceiveUdp(buffer, size, timeoutMs);
    if (m_transport == kRtspTransportTcp)
        return ReceiveInterleaved(buffer, size, timeoutMs);
    return 0;
}

int CRTSP::ReceiveUdp(uint8_t* buffer, int size, int timeoutMs)
{
    if (m_rtp == platform::kNoSocket)
        return 0;
    const uint32_t start = TQGetTickCount();
    for (;;) {
        // The RTCP socket too: a BYE ends the wait at once.
        const platform::Socket ready = platform::PollEitherReadable(m_rtp, m_rtcp, MsLeft(start, timeoutMs));
        if (ready == platform::kNoSocket)
            return 0;
        if (ready == m_rtp) {
            platform::SockAddrV4 from;
            const long n = platform::RecvFrom(m_rtp, buffer, size_t(size), &from);
            if (n < 0)
                return int(n);
            if (FromServer(from) && IsMuxedRtcp(buffer, size_t(n))) {
                // RTCP on the RTP port (RFC 5761).
                HandleRtcp(buffer, size_t(n));
                if (m_sourceBye)
                    return 0;
            } else if (FromServer(from)) {
                m_lastRtpTick = TQGetTickCount();
                NoteRtp(buffer, int(n));
                return int(n);
            }
        } else {
            ReadRtcpSocket();
            if (m_sourceBye)
                return 0;
        }
        if (MsLeft(start, timeoutMs) == 0)
            return 0;
    }
}

int CRTSP::ReceiveInterleaved(uint8_t* buffer, int size, int timeoutMs)
{
    const uint32_t start = TQGetTickCount();
    bool firstRead = true;
    // Waits until n bytes are held: the caller's time-out for the first
    // read of the call, at least 1000 ms for later ones.
    auto need = [&](size_t n) {
        while (InputSize() < n) {
            const int wait = firstRead ? timeoutMs : std::max(timeoutMs, kLaterReplyWaitMs);
            firstRead = false;
            if (!FillInput(wait))
                return false;
        }
        return true;
    };
    for (;;) {
        if (!need(1))
            return 0;
        if (Input()[0] == '$') {
            if (!need(4))
                return 0;
            const size_t length = (size_t(Input()[2]) << 8) | Input()[3];
            if (!need(4 + length))
                return 0;
            const int channel = Input()[1];
            if (channel == m_channel && !IsMuxedRtcp(Input() + 4, length)) {
                // A frame longer than the buffer gives its head; the tail is dropped.
                const size_t count = std::min(length, size_t(size));
                std::memcpy(buffer, Input() + 4, count);
                ConsumeInput(4 + length);
                NoteRtp(buffer, int(count));
                return int(count);
            }
            // Other channels (tracks not set up) are dropped; RTCP may come
            // on the RTP channel too (RFC 5761).
            if (channel == m_rtcpChannel || channel == m_channel)
                HandleRtcp(Input() + 4, length);
            ConsumeInput(4 + length);
            if (m_sourceBye)
                return 0;
        } else if (Input()[0] == 'R') {
            if (!need(5))
                return 0;
            const std::string_view held(reinterpret_cast<const char*>(Input()), InputSize());
            if (held.starts_with("RTSP/")) {
                // A reply to a keep-alive: passed over whole.
                size_t end = RtspHeaderEnd(held);
                if (end == 0) {
                    if (held.size() >= kRtspMaxHeaderBytes)
                        ConsumeInput(1);
                    else if (!FillInput(std::max(timeoutMs, kLaterReplyWaitMs)))
                        return 0;
                    continue;
                }
                const long body = std::max(0L, RtspContentLength(held.substr(0, end)));
                if (!need(end + size_t(body)))
                    return 0;
                NoteKeepAliveReply(std::string_view(reinterpret_cast<const char*>(Input()), end));
                ConsumeInput(end + size_t(body));
            } else {
                ConsumeInput(1);
            }
        } else {
            // Out of step: look for the next frame.
            ConsumeInput(1);
        }
        if (GetTickDelta(start) > uint32_t(std::max(timeoutMs, 0)))
            return 0;
    }
}

bool CRTSP::SendRelay(const void* data, int n)
{
    uint8_t scratch[kFeedbackBytes + kStunRelayOverhead];
    if (!STUN_SendPacket(m_relay, data, n, scratch, sizeof scratch, m_ownPath, m_peerPath)) {
        DebugTraceError("Error Sending Startup Packet\n");
        return false;
    }
    m_relaySent++;
    m_lastSendTick = TQGetTickCount();
    return true;
}

void CRTSP::SendFeedback()
{
    const uint32_t ms = GetTickDelta(m_rateTick);
    const uint32_t kbit = ms == 0 ? 0 : uint32_t(m_rateBytes * 8 / ms);
    m_rateBytes = 0;
    m_rateTick = TQGetTickCount();
    uint32_t loss = 0;
    if (m_feedbackSent > 0 && m_counted > 0 && m_lost < m_counted) {
        loss = uint32_t(uint64_t(m_lost) * 1000 / m_counted);
        m_lost = 0;
        m_counted = 0;
    }
    uint8_t packet[kFeedbackBytes];
    BuildFeedbackPacket(packet, kbit, m_lastSeq, loss);
    SendRelay(packet, kFeedbackBytes);
    m_feedbackSent++;
}

int CRTSP::ReceiveRelay(uint8_t* buffer, int size, int timeoutMs)
{
    const bool due = m_relayReceived == 0 ? m_relaySent == 0 || GetTickDelta(m_lastSendTick) > kStartupRepeatMs
                                          : GetTickDelta(m_lastSendTick) > kFeedbackRepeatMs;
    if (due) {
        if (m_relayReceived == 0)
            SendRelay(kStartup, kStartupBytes);
        else
            SendFeedback();
    }
    const uint32_t start = TQGetTickCount();
    for (;;) {
        if (platform::PollReadable(m_relay, MsLeft(start, timeoutMs)) != 1)
            return 0;
        platform::SockAddrV4 from;
        const long n = platform::RecvFrom(m_relay, buffer, size_t(size), &from);
        if (n < 0) {
            DebugTraceError("WARN: recv returns %ld bytes on recv (DGRAM)\n", n);
            return 0;
        }
        if (FromRelayPath(from)) {
            FollowSender(from);
            return HandleRelayDatagram(buffer, int(n));
        }
        if (MsLeft(start, timeoutMs) == 0)
            return 0;
    }
}

void CRTSP::FollowSender(const platform::SockAddrV4& from)
{
    // On a direct path the camera's own port is where it listens for our
    // startup and feedback packets; it need not be the port the controller
    // named. Relayed paths (and multicast groups) keep their pairs.
    if (m_anySender || IsRelayedPair(m_ownPath) || IsRelayedPair(m_peerPath) || !SameHost(from, m_peerPath.via) ||
        from.port == m_peerPath.via.port)
        return;
    DebugTrace("RTSP: the camera sends from port %u; answering there\n", platform::NetToHost16(from.port));
    m_peerPath.via = from;
    m_peerPath.target = from;
}

int CRTSP::HandleRelayDatagram(const uint8_t* data, int n)
{
    if (n == kStartupBytes && std::memcmp(data, kStartup, kStartupBytes) == 0) {
        // The peer's startup packet: answered only until media flows.
        if (m_relayReceived == 0)
            SendRelay(kStartup, kStartupBytes);
        return 0;
    }
    m_relayReceived++;
    // Only the sequence number is read (bytes 2-3 of the RTP header): a
    // relayed datagram counts for loss however short it is.
    if (n >= 4) {
        const uint32_t seq = tqbytes::GetBE16(data + 2);
        if (m_haveSeq && RtpSeqDiff(seq, m_lastSeq) != 1) {
            m_lost++;
            DebugTrace("Lost Packet expected %u got %u\n", (m_lastSeq + 1) & 0xFFFF, seq);
        }
        m_haveSeq = true;
        m_lastSeq = seq;
    }
    m_counted++;
    m_rateBytes += uint64_t(n);
    if (GetTickDelta(m_lastSendTick) > kFeedbackAfterMediaMs)
        SendFeedback();
    return n;
}

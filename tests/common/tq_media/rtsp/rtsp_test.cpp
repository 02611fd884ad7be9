// The RTSP client against a scripted server of our own on a loopback port:
// the requests byte for byte, authorisation, reply handling, RTP over UDP
// and interleaved in TCP, receiver reports, keep-alive, and relay mode.
#include "tq_media/rtsp/rtsp.h"

#include "platform/os/clock.h"
#include "platform/os/name_lookup.h"
#include "platform/os/socket.h"
#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/util/tqtime.h"
#include "tq_media/rtsp/rtsp_reply.h"
#include "tq_media/rtsp/sdp.h"
#include "support/loopback.h"
#include "support/poll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

using kestrel_test::Loopback;

uint16_t LocalPort(platform::Socket s)
{
    platform::SockAddrV4 a;
    EXPECT_TRUE(platform::GetLocalAddress(s, &a));
    return platform::NetToHost16(a.port);
}

platform::Socket BoundUdp(uint16_t port = 0, bool otherHost = false)
{
    platform::Socket s = platform::OpenUdp();
    if (!platform::Bind(s, otherHost ? kestrel_test::OtherLoopback(port) : Loopback(port))) {
        platform::Close(s);
        return platform::kNoSocket;
    }
    return s;
}

// Two UDP sockets on neighbouring ports, the first even.
void BoundUdpPair(platform::Socket* first, platform::Socket* second)
{
    for (int tries = 0; tries < 100; tries++) {
        platform::Socket a = BoundUdp();
        const uint16_t port = LocalPort(a);
        platform::Close(a);
        const uint16_t even = uint16_t(port & ~1);
        *first = BoundUdp(even);
        *second = BoundUdp(uint16_t(even + 1));
        if (*first != platform::kNoSocket && *second != platform::kNoSocket)
            return;
        platform::Close(*first);
        platform::Close(*second);
    }
    ADD_FAILURE() << "no pair of UDP ports";
}

Bytes ReadDatagram(platform::Socket s, int ms = 10000)
{
    Bytes b(4096);
    if (platform::PollReadable(s, ms) != 1)
        return {};
    const long n = platform::Recv(s, b.data(), b.size());
    b.resize(n > 0 ? size_t(n) : 0);
    return b;
}

// Accepts one connection and answers each request with the next scripted
// reply (sent as it is, so a reply may carry interleaved frames with it).
class FakeRtspServer {
public:
    // otherHost: on the second loopback address, another host to the client.
    explicit FakeRtspServer(std::vector<std::string> replies = {}, bool otherHost = false)
        : m_replies(std::move(replies)), m_host(otherHost ? "127.0.0.2" : "127.0.0.1")
    {
        m_listen = platform::OpenTcp();
        EXPECT_TRUE(platform::Bind(m_listen, otherHost ? kestrel_test::OtherLoopback(0) : Loopback(0)));
        EXPECT_TRUE(platform::Listen(m_listen, 1));
        m_port = LocalPort(m_listen);
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeRtspServer()
    {
        platform::ShutdownBoth(m_listen);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_conn != platform::kNoSocket)
                platform::ShutdownBoth(m_conn);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
        platform::Close(m_conn);
        platform::Close(m_listen);
    }

    // Replaces the script (before the client connects).
    void Script(std::vector<std::string> replies)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_replies = std::move(replies);
    }

    // One piece of a reply, sent after a pause of the server's own (its
    // pace, as a camera or a link has it; nothing waits for the client).
    struct Piece {
        int afterMs;
        std::string bytes;
    };
    // The reply at `index` of the script goes in these pieces instead.
    void Pace(size_t index, std::vector<Piece> pieces)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_paced[index] = std::move(pieces);
    }
    // `reply` cut into pieces of `bytes`, the first at once, then one every
    // gapMs.
    static std::vector<Piece> Cut(const std::string& reply, size_t bytes, int gapMs)
    {
        std::vector<Piece> pieces;
        for (size_t at = 0; at < reply.size(); at += bytes)
            pieces.push_back({at == 0 ? 0 : gapMs, reply.substr(at, bytes)});
        return pieces;
    }

    std::string Url(const std::string& path) const { return "rtsp://" + m_host + ":" + std::to_string(m_port) + path; }

    // The requests received so far (waiting up to 10 s for at least n).
    std::vector<std::string> Requests(size_t n = 0)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_requests.size() >= n; });
        return m_requests;
    }

private:
    void Run()
    {
        platform::SockAddrV4 peer;
        platform::Socket conn = platform::Accept(m_listen, &peer);
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_stop) {
                platform::Close(conn);
                return;
            }
            m_conn = conn;
        }
        if (conn == platform::kNoSocket)
            return;
        std::string held;
        size_t next = 0;
        char buffer[4096];
        for (;;) {
            const long n = platform::Recv(conn, buffer, sizeof buffer);
            if (n <= 0)
                return;
            held.append(buffer, size_t(n));
            size_t end;
            while ((end = held.find("\r\n\r\n")) != std::string::npos) {
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    m_requests.push_back(held.substr(0, end + 4));
                }
                m_changed.notify_all();
                held.erase(0, end + 4);
                std::string reply;
                std::vector<Piece> pieces;
                {
                    std::lock_guard<std::mutex> lock(m_lock);
                    if (m_paced.count(next) != 0)
                        pieces = m_paced[next];
                    if (next < m_replies.size())
                        reply = m_replies[next++];
                }
                if (pieces.empty())
                    pieces.push_back({0, reply});
                for (const Piece& piece : pieces) {
                    std::unique_lock<std::mutex> lock(m_lock);
                    if (m_changed.wait_for(lock, std::chrono::milliseconds(piece.afterMs), [&] { return m_stop; }))
                        return;
                    lock.unlock();
                    platform::SendAll(conn, piece.bytes.data(), piece.bytes.size());
                }
            }
        }
    }

    std::vector<std::string> m_replies;
    std::string m_host;
    platform::Socket m_listen = platform::kNoSocket;
    platform::Socket m_conn = platform::kNoSocket;
    uint16_t m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_requests;
    std::map<size_t, std::vector<Piece>> m_paced;
    bool m_stop = false;
};

std::string Ok(int cseq, const std::string& headers = "", const std::string& body = "")
{
    std::string r = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n" + headers;
    if (!body.empty())
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

std::string Request(const std::string& method, const std::string& uri, int cseq, const std::string& headers = "")
{
    return method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) + "\r\nUser-Agent: MORV RTP Client\r\n" +
           (headers.empty() ? "" : headers + "\r\n") + "\r\n";
}

std::string Frame(uint8_t channel, const std::string& payload)
{
    std::string f = "$";
    f += char(channel);
    f += char(payload.size() >> 8);
    f += char(payload.size() & 0xFF);
    return f + payload;
}

CRTSP* MakeClient(const std::string& url, const std::string& setupUrl, int transport, const char* user = "",
                  const char* password = "")
{
    return new CRTSP(CTQString(url.c_str()), CTQString(setupUrl.c_str()), transport, CTQString(user),
                     CTQString(password), platform::kNoSocket, nullptr, nullptr, nullptr);
}

TEST(RtspDigest, WorkedResponse)
{
    // HA1 = MD5("operator:Camera:s3cret") = eca2e3ac95661c82a919a01a7c2ae8dd
    // HA2 = MD5("DESCRIBE:rtsp://192.168.1.20/live") = 90db5831d76e31bf185672b5e5b57784
    // response = MD5(HA1 ":0a4f113b:" HA2)
    EXPECT_EQ(DigestResponse("operator", "Camera", "s3cret", "DESCRIBE", "rtsp://192.168.1.20/live", "0a4f113b"),
              "567adf5d0b84573ff4fd06c67e453f4b");
}

// RFC 2617's own example (section 3.5) with qop "auth", and MD5-sess.
TEST(RtspDigest, WorkedResponsesWithQopAndSess)
{
    EXPECT_EQ(DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                             "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", true, false),
              "6629fae49393a05397450978507c4ef1");
    // Without qop the form is the old one.
    EXPECT_EQ(DigestResponse("operator", "Camera", "s3cret", "DESCRIBE", "rtsp://192.168.1.20/live", "0a4f113b", "", "",
                             false, false),
              "567adf5d0b84573ff4fd06c67e453f4b");
    // MD5-sess: HA1 = MD5(MD5(user:realm:password):nonce:cnonce) (worked out
    // with Python's hashlib).
    EXPECT_EQ(DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET", "/dir/index.html",
                             "dcd98b7102dd2f0e8b11d0f600bfb0c093", "00000001", "0a4f113b", true, true),
              "8e3825c57e897f5a0dec6c2d4e5059d0");
}

TEST(RtspClientPorts, RunFrom4232InStepsOfTwoAndWrapAfter5000)
{
    const int first = NextClientPort();
    EXPECT_GE(first, 4232);
    EXPECT_EQ((first - 4232) % 2, 0);
    int previous = first;
    for (int i = 1; i < 5000; i++) {
        const int port = NextClientPort();
        EXPECT_TRUE(port == previous + 2 || (previous == 14230 && port == 4232)) << previous << " " << port;
        ASSERT_LE(port, 14230);
        previous = port;
    }
    EXPECT_EQ(NextClientPort(), first);
}

// A whole UDP session with Digest authorisation: every request as it goes on
// the wire, media only from the announced port, receiver reports and the
// keep-alive on the client's clock.
TEST(RtspSession, UdpSessionWithDigestByteForByte)
{
    platform::ManualClock clock(1000);
    platform::ScopedClockOverride useClock(&clock);
    platform::Socket serverRtp, serverRtcp;
    BoundUdpPair(&serverRtp, &serverRtcp);
    const int serverPort = LocalPort(serverRtp);

    FakeRtspServer server;
    const std::string url = server.Url("/live");
    const std::string track = url + "/track1";
    const std::string base = url + "/";
    server.Script({
        Ok(2, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n"),
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\n"
        "WWW-Authenticate: Basic realm=\"Camera\"\r\n"
        "WWW-Authenticate: Digest realm=\"Camera\", nonce=\"0a4f113b\"\r\n\r\n",
        Ok(4, "Content-Base: " + base + "\r\nContent-Type: application/sdp\r\n", std::string(3000, 'v')),
        Ok(5, "Transport: RTP/AVP;unicast;client_port=0-1;server_port=" + std::to_string(serverPort) + "-" +
                  std::to_string(serverPort + 1) + "\r\nSession: 12345678;timeout=60\r\n"),
        Ok(6, "Session: 12345678\r\nRTCP-Interval: 200\r\n"),
        Ok(7),
        Ok(8),
    });

    std::unique_ptr<CRTSP> client(MakeClient(url, track, kRtspTransportUdp, "operator", "s3cret"));
    ASSERT_TRUE(client->IsConnected());
    ASSERT_TRUE(client->Options());
    ASSERT_TRUE(client->Describe());
    EXPECT_EQ(client->GetContentBase(), base);
    ASSERT_TRUE(client->OpenClientPorts());
    const int port = client->GetClientPort();
    ASSERT_TRUE(client->InitSession());
    EXPECT_EQ(client->GetSessionId(), "12345678");
    EXPECT_EQ(client->GetServerPort(), serverPort);
    EXPECT_EQ(client->GetRtcpInterval(), 1000); // 200 is raised to the floor

    auto digest = [&](const char* method, const std::string& uri) {
        return "Authorization: Digest username=\"operator\", realm=\"Camera\", nonce=\"0a4f113b\", uri=\"" + uri +
               "\", response=\"" + DigestResponse("operator", "Camera", "s3cret", method, uri, "0a4f113b") + "\"";
    };
    std::vector<std::string> expected = {
        Request("OPTIONS", url, 2),
        Request("DESCRIBE", url, 3, "Accept: application/sdp"),
        Request("DESCRIBE", url, 4, "Accept: application/sdp\r\n" + digest("DESCRIBE", url)),
        Request("SETUP", track, 5,
                "Transport: RTP/AVP;unicast;client_port=" + std::to_string(port) + "-" + std::to_string(port + 1) +
                    "\r\n" + digest("SETUP", track)),
        Request("PLAY", url, 6, "Session: 12345678\r\nRange: npt=0.000-\r\n" + digest("PLAY", url)),
    };
    EXPECT_EQ(server.Requests(expected.size()), expected);

    // Media from the server's address arrives from whatever port it comes
    // (the announced one or another: cameras behind NAT); from another host
    // it does not.
    uint8_t buffer[2048];
    platform::Socket stranger = BoundUdp(0, true);
    platform::Socket otherPort = BoundUdp();
    const Bytes rtp = {0x80, 96, 0, 7, 0, 0, 0, 0, 1, 2, 3, 4, 0x41};
    const Bytes foreign = {0x80, 96, 0, 9, 0, 0, 0, 0, 1, 2, 3, 4, 0x66};
    platform::SendTo(stranger, foreign.data(), foreign.size(), Loopback(uint16_t(port)));
    platform::SendTo(serverRtp, rtp.data(), rtp.size(), Loopback(uint16_t(port)));
    platform::SendTo(otherPort, rtp.data(), rtp.size(), Loopback(uint16_t(port)));
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(client->Receive(buffer, sizeof buffer, 10000), int(rtp.size())) << i;
        EXPECT_EQ(Bytes(buffer, buffer + rtp.size()), rtp) << i;
    }
    platform::SendTo(stranger, foreign.data(), foreign.size(), Loopback(uint16_t(port)));
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 200), 0);
    platform::Close(stranger);
    platform::Close(otherPort);

    // A sender report names the sender; the receiver report is due after
    // the interval and goes to the server's RTCP port.
    const Bytes sr = {0x80, 200, 0, 6, 0xAA, 0xBB, 0xCC, 0xDD};
    platform::SendTo(serverRtcp, sr.data(), sr.size(), Loopback(uint16_t(port + 1)));
    ASSERT_EQ(platform::PollReadable(serverRtcp, 0), 0);
    clock.AdvanceMs(1001);
    client->Receive(buffer, sizeof buffer, 200);
    Bytes rr = ReadDatagram(serverRtcp);
    ASSERT_EQ(rr.size(), size_t(kReceiverReportBytes));
    Bytes expectedRr(kReceiverReportBytes, 0);
    const uint32_t own = client->GetOwnSsrc();
    const uint8_t ownBytes[4] = {uint8_t(own >> 24), uint8_t(own >> 16), uint8_t(own >> 8), uint8_t(own)};
    const uint8_t head[] = {0x81, 0xC9, 0x00, 0x07};
    std::memcpy(&expectedRr[0], head, 4);
    std::memcpy(&expectedRr[4], ownBytes, 4);
    const uint8_t sender[] = {0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0xFF, 0xFF, 0xFF};
    std::memcpy(&expectedRr[8], sender, 8);
    const uint8_t sdes[] = {0x81, 0xCA, 0x00, 0x05};
    std::memcpy(&expectedRr[32], sdes, 4);
    std::memcpy(&expectedRr[36], ownBytes, 4);
    const uint8_t cname[] = {1, 4, 'M', 'O', 'R', 'V'};
    std::memcpy(&expectedRr[40], cname, 6);
    EXPECT_EQ(rr, expectedRr);

    client->SetReportState(0x04030201, 70000);
    clock.AdvanceMs(1001);
    client->Receive(buffer, sizeof buffer, 200);
    rr = ReadDatagram(serverRtcp);
    ASSERT_EQ(rr.size(), size_t(kReceiverReportBytes));
    EXPECT_EQ(Bytes(rr.begin() + 8, rr.begin() + 12), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(Bytes(rr.begin() + 16, rr.begin() + 20), (Bytes{0, 1, 0x11, 0x70}));

    // A key picture asked for: the receiver report, then a picture loss
    // indication (RFC 4585) or a full intra request (RFC 5104, its
    // sequence number counting on) naming the stream's SSRC, at once.
    struct KeyFrameCase {
        bool fir;
        Bytes feedback; // after the report; own SSRC at 4-7
    } keyFrameCases[] = {
        {false, {0x81, 206, 0, 2, 0, 0, 0, 0, 1, 2, 3, 4}},
        {true, {0x84, 206, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 1, 0, 0, 0}},
        {true, {0x84, 206, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 2, 0, 0, 0}},
    };
    for (KeyFrameCase& c : keyFrameCases) {
        SCOPED_TRACE(c.fir ? "FIR" : "PLI");
        client->RequestKeyFrame(c.fir);
        const Bytes request = ReadDatagram(serverRtcp);
        ASSERT_EQ(request.size(), kReceiverReportBytes + c.feedback.size());
        EXPECT_EQ(Bytes(request.begin(), request.begin() + kReceiverReportBytes), rr);
        std::memcpy(&c.feedback[4], ownBytes, 4);
        EXPECT_EQ(Bytes(request.begin() + kReceiverReportBytes, request.end()), c.feedback);
    }
    EXPECT_EQ(client->GetKeyFrameRequests(), 3u);

    // Keep-alive after 30 s; its reply is drained, and TEARDOWN still reads
    // its own reply.
    clock.AdvanceMs(30001);
    client->Receive(buffer, sizeof buffer, 200);
    expected.push_back(Request("OPTIONS", url, 7, "Session: 12345678\r\n" + digest("OPTIONS", url)));
    EXPECT_EQ(server.Requests(expected.size()).back(), expected.back());
    EXPECT_TRUE(client->Teardown());
    expected.push_back(Request("TEARDOWN", url, 8, "Session: 12345678\r\n" + digest("TEARDOWN", url)));
    EXPECT_EQ(server.Requests(expected.size()), expected);
    platform::Close(serverRtp);
    platform::Close(serverRtcp);
}

// TCP mode: frames that come with the PLAY reply are read, frames of the
// RTCP channel dropped, a keep-alive reply (whose body looks like frames)
// passed over, and a frame before the TEARDOWN reply removed.
TEST(RtspSession, InterleavedSession)
{
    platform::ManualClock clock(5000);
    platform::ScopedClockOverride useClock(&clock);
    FakeRtspServer server;
    const std::string url = server.Url("/cam");
    server.Script({
        Ok(2),
        Ok(3, "", "v=0\r\n"),
        Ok(4, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nsession: abc;timeout=60\r\n"),
        Ok(5) + Frame(3, "rtcp") + Frame(2, "DATA"),
        Ok(6, "", "$$$$$") + Frame(2, "abc"),
        Frame(2, "late") + Ok(7),
    });
    std::unique_ptr<CRTSP> client(MakeClient(url, url + "/stream=0", kRtspTransportTcp));
    ASSERT_TRUE(client->Options());
    ASSERT_TRUE(client->Describe());
    ASSERT_TRUE(client->OpenClientPorts());
    EXPECT_EQ(client->GetClientPort(), 0);
    ASSERT_TRUE(client->InitSession());
    EXPECT_EQ(client->GetInterleavedChannel(), 2);
    EXPECT_EQ(client->GetSessionId(), "abc");

    uint8_t buffer[64];
    ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "DATA");
    clock.AdvanceMs(30001);
    ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 3);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 3), "abc");
    EXPECT_TRUE(client->Teardown());

    const std::vector<std::string> expected = {
        Request("OPTIONS", url, 2),
        Request("DESCRIBE", url, 3, "Accept: application/sdp"),
        Request("SETUP", url + "/stream=0", 4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1"),
        Request("PLAY", url, 5, "Session: abc"),
        Request("OPTIONS", url, 6, "Session: abc"),
        Request("TEARDOWN", url, 7, "Session: abc"),
    };
    EXPECT_EQ(server.Requests(expected.size()), expected);
}

TEST(RtspSession, InterleavedSetupNeedsASession)
{
    const char* const setupReplies[] = {
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;interleaved=0-1\r\n\r\n",
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nSession: \r\n\r\n",
        "RTSP/1.0 503 Service Unavailable\r\nCSeq: 2\r\nSession: 1\r\n\r\n",
    };
    for (const char* reply : setupReplies) {
        SCOPED_TRACE(reply);
        FakeRtspServer server({reply});
        std::unique_ptr<CRTSP> client(MakeClient(server.Url("/a"), server.Url("/a/1"), kRtspTransportTcp));
        EXPECT_FALSE(client->InitSession());
        EXPECT_EQ(server.Requests(1).size(), 1u); // no PLAY
    }
}

// What one exchange makes of the server's replies, for a method whose
// answer is needed (DESCRIBE) and one whose status is not judged (OPTIONS):
// the verdict, the requests sent and the last one's Authorization header.
TEST(RtspReplies, StatusAndChallengeRules)
{
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        bool optionsOk;
        bool describeOk;
        size_t requests;
        const char* authorization; // of the last request; "" none
        bool credentials = true;
    };
    const std::string basic = "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n";
    const std::string bad = "RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\n\r\n";
    const char* userPass = "Authorization: Basic dXNlcjpwYXNz";
    const Case cases[] = {
        {"200", {Ok(2)}, true, true, 1, ""},
        {"404", {"RTSP/1.0 404 Not Found\r\nCSeq: 2\r\n\r\n"}, true, false, 1, ""},
        {"501", {"RTSP/1.0 501 Not Implemented\r\nCSeq: 2\r\n\r\n"}, true, false, 1, ""},
        {"401 then 200", {basic, Ok(3)}, true, true, 2, userPass},
        {"401 twice", {basic, "RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\n\r\n"}, false, false, 2, userPass},
        {"401 offering nothing: Basic",
         {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n\r\n", Ok(3)},
         true,
         true,
         2,
         userPass},
        {"401 offering only Digest without a nonce: Basic",
         {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"r\"\r\n\r\n", Ok(3)},
         true,
         true,
         2,
         userPass},
        {"401 offering only SHA-256 Digest",
         {"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\", "
          "algorithm=SHA-256\r\n\r\n"},
         false,
         false,
         1,
         ""},
        {"400 without a challenge, then Basic", {bad, Ok(3)}, true, true, 2, userPass},
        {"400 without a challenge and without credentials", {bad}, true, false, 1, "", false},
        {"400 again after Basic", {bad, "RTSP/1.0 400 Bad Request\r\nCSeq: 3\r\n\r\n"}, true, false, 2, userPass},
        {"400 offering Digest",
         {"RTSP/1.0 400 Bad Request\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n\r\n", Ok(3)},
         true,
         true,
         2,
         "Authorization: Digest username=\"user\""},
        {"no blank line: taken after the pause, never for DESCRIBE",
         {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n"},
         true,
         false,
         1,
         ""},
        {"no blank line, error status", {"RTSP/1.0 500 Internal\r\nCSeq: 2\r\n"}, true, false, 1, ""},
        {"not RTSP", {"HTTP/1.1 200 OK\r\n\r\n"}, true, false, 1, ""},
        {"no status one can read", {"RTSP/1.0 200OK\r\nCSeq: 2\r\n\r\n"}, true, false, 1, ""},
        {"a late reply first", {Ok(1) + Ok(2)}, true, true, 1, ""},
        {"body longer than any buffer", {Ok(2, "", std::string(70000, 'b'))}, false, false, 1, ""},
    };
    for (const Case& c : cases) {
        for (const bool options : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (options ? " OPTIONS" : " DESCRIBE"));
            FakeRtspServer server(c.replies);
            std::unique_ptr<CRTSP> client(MakeClient(server.Url("/s"), server.Url("/s/t"), kRtspTransportUdp,
                                                     c.credentials ? "user" : "", c.credentials ? "pass" : ""));
            // Every reply comes at once: an answer that is not taken need
            // not be waited for long.
            client->SetReplySilenceMs(2000);
            EXPECT_EQ(options ? client->Options() : client->Describe(), options ? c.optionsOk : c.describeOk);
            const std::vector<std::string> requests = server.Requests(c.requests);
            ASSERT_EQ(requests.size(), c.requests);
            const size_t at = requests.back().find("Authorization: ");
            if (*c.authorization == 0)
                EXPECT_EQ(at, std::string::npos) << requests.back();
            else
                EXPECT_EQ(requests.back().compare(at, std::strlen(c.authorization), c.authorization), 0)
                    << requests.back();
        }
    }
}

// An answer whose blank line has not come stands as it is after a pause
// only when it cannot be one cut short by a slow link: its lines ended,
// its CSeq is the request's, it announces no body, and it holds what its
// request needs.
TEST(RtspReplies, AnAnswerWithoutItsBlankLineStandsOnlyWhenNothingIsMissing)
{
    struct Case {
        const char* method;
        std::string held;
        bool stands;
    };
    const std::string ok = "RTSP/1.0 200 OK\r\nCSeq: 5\r\n";
    const std::string transport = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
    const Case cases[] = {
        {"OPTIONS", ok + "Public: OPTIONS, DESCRIBE\r\n", true},
        {"PLAY", ok, true},
        {"OPTIONS", "RTSP/1.0 200 OK\r\n", false},                     // its CSeq still to come
        {"OPTIONS", ok + "Public: OPT", false},                        // a line cut short
        {"OPTIONS", "RTSP/1.0 200 OK\r\nCSeq: 4\r\n", false},          // an earlier request's
        {"OPTIONS", "RTSP/1.0 200 OK\r\nCSeq: 55\r\n", false},         // another request's
        {"OPTIONS", ok + "Content-Length: 0\r\n", true},               // no body
        {"OPTIONS", ok + "Content-Length: 12\r\n", false},             // a body to come
        {"OPTIONS", "HTTP/1.1 200 OK\r\nCSeq: 5\r\n", false},          // not an RTSP answer
        {"DESCRIBE", ok + "Content-Type: application/sdp\r\n", false}, // its SDP to come
        {"describe", ok + "Content-Length: 0\r\n", false},
        {"DESCRIBE", "RTSP/1.0 404 Not Found\r\nCSeq: 5\r\n", true},
        {"SETUP", ok + transport + "Session: 4711\r\n", true},
        {"SETUP", ok + transport + "Session: 4711\r\nContent-Length: 0\r\n", true},
        {"SETUP", ok + transport, false},
        {"SETUP", ok + "Session: 4711\r\n", false},
        {"SETUP", "RTSP/1.0 461 Unsupported Transport\r\nCSeq: 5\r\n", true},
        {"DESCRIBE", "RTSP/1.0 401 Unauthorized\r\nCSeq: 5\r\n", false}, // its challenge to come
        {"DESCRIBE", "RTSP/1.0 401 Unauthorized\r\nCSeq: 5\r\nWWW-Authenticate: Basic realm=\"c\"\r\n", true},
        {"OPTIONS", "RTSP/1.0 302 Moved\r\nCSeq: 5\r\n", false}, // its Location to come
        {"OPTIONS", "RTSP/1.0 302 Moved\r\nCSeq: 5\r\nLocation: rtsp://cam/b\r\n", true},
        {"OPTIONS", ok + "\r\n", false}, // whole: read as such
    };
    for (const Case& c : cases)
        EXPECT_EQ(RtspAnswerStandsAsItIs(c.held, c.method, 5), c.stands) << c.method << " " << c.held;
}

TEST(RtspReplies, HeadersMatchWithoutCaseAndBodiesAreReadWhole)
{
    FakeRtspServer server;
    const std::string url = server.Url("/s");
    server.Script({
        "RTSP/1.0 200 OK\r\ncseq: 2\r\ncontent-base: rtsp://cam/s/\r\ncontent-length: 5000\r\n\r\n" +
            std::string(5000, 'x'),
        Ok(3, "Content-Base: rtsp://cam/other/\r\n"),
    });
    std::unique_ptr<CRTSP> client(MakeClient(url, url, kRtspTransportUdp));
    ASSERT_TRUE(client->Describe());
    EXPECT_EQ(client->GetContentBase(), "rtsp://cam/s/");
    ASSERT_TRUE(client->Options());
    EXPECT_EQ(client->GetContentBase(), "rtsp://cam/other/");
}

TEST(RtspAuth, CredentialsInTheUrlGoOnlyIntoTheAuthorizationHeader)
{
    FakeRtspServer server;
    const std::string url = server.Url("/live");
    const std::string withCredentials = "rtsp://operator:s3cret@" + url.substr(7);
    server.Script({"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Basic realm=\"Camera\"\r\n\r\n", Ok(3)});
    std::unique_ptr<CRTSP> client(MakeClient(withCredentials, withCredentials + "/1", kRtspTransportUdp));
    ASSERT_TRUE(client->IsConnected());
    ASSERT_TRUE(client->Options());
    EXPECT_EQ(client->GetAuthMode(), 1);
    const std::vector<std::string> expected = {
        Request("OPTIONS", url, 2),
        Request("OPTIONS", url, 3, "Authorization: Basic b3BlcmF0b3I6czNjcmV0"),
    };
    EXPECT_EQ(server.Requests(2), expected);
}

TEST(RtspAuth, ChoosesTheStrongestSchemeOffered)
{
    struct Case {
        const char* name;
        const char* challenges;
        int mode;
        const char* realm;
        const char* nonce;
    };
    const Case cases[] = {
        {"Basic only", "WWW-Authenticate: Basic realm=\"A\"\r\n", 1, "A", ""},
        {"Digest after Basic",
         "WWW-Authenticate: Basic realm=\"A\"\r\nWWW-Authenticate: Digest realm=\"B\", nonce=\"n1\"\r\n", 2, "B", "n1"},
        {"Digest without nonce", "www-authenticate: Digest realm=\"B\"\r\nWWW-Authenticate: Basic realm=\"A\"\r\n", 1,
         "A", ""},
        {"Digest without nonce alone: Basic", "WWW-Authenticate: Digest realm=\"B\"\r\n", 1, "B", ""},
        {"Digest of another algorithm", "WWW-Authenticate: Digest realm=\"B\", nonce=\"n\", algorithm=SHA-256\r\n", 0,
         "", ""},
        {"Digest MD5 named", "WWW-Authenticate: Digest realm=\"B\", nonce=\"n\", algorithm=MD5\r\n", 2, "B", "n"},
        {"nothing", "Server: x\r\n", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reply = std::string("RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n") + c.challenges + "\r\n";
        std::string realm, nonce;
        EXPECT_EQ(ChooseChallenge(reply, &realm, &nonce), c.mode);
        if (c.mode != 0) {
            EXPECT_EQ(realm, c.realm);
            EXPECT_EQ(nonce, c.nonce);
        }
    }
}

// A URL that fits a request line can still make a request too long with
// what the camera names: here a Digest challenge whose realm and nonce
// fill the answer with the URL a second time. That request fails unsent.
TEST(RtspRequests, ARequestTooLongWithWhatTheCameraNamedFailsUnsent)
{
    FakeRtspServer server({"RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"" +
                           std::string(100, 'r') + "\", nonce=\"" + std::string(100, 'n') + "\"\r\n\r\n"});
    const std::string url = server.Url("/" + std::string(400, 'p'));
    std::unique_ptr<CRTSP> client(MakeClient(url, url, kRtspTransportUdp, "operator", "s3cret"));
    ASSERT_TRUE(client->IsConnected());
    EXPECT_FALSE(client->Options());
    EXPECT_EQ(server.Requests(1).size(), 1u);
    EXPECT_EQ(client->GetCSeq(), 3);
}

// Relay mode: startup packets until media flows, the peer's startup packet
// echoed only before that, loss counting and feedback, and datagrams from
// another host than the relay path's ignored.
TEST(RtspRelay, StartupFeedbackAndLoss)
{
    platform::ManualClock clock(100);
    platform::ScopedClockOverride useClock(&clock);
    platform::Socket relay = BoundUdp();
    platform::Socket camera = BoundUdp();
    platform::Socket stranger = BoundUdp(0, true);
    RelayPathPair own{Loopback(LocalPort(relay)), Loopback(LocalPort(relay))};
    RelayPathPair peer{Loopback(LocalPort(camera)), Loopback(LocalPort(camera))};
    std::unique_ptr<CRTSP> client(new CRTSP(CTQString("rtsp://1.2.3.4/x"), CTQString("rtsp://1.2.3.4/x/1"), 0,
                                            CTQString(""), CTQString(""), relay, &own, &peer, nullptr));
    ASSERT_TRUE(client->IsConnected());
    EXPECT_TRUE(client->Options() && client->Describe() && client->OpenClientPorts() && client->InitSession());

    const Bytes zero(16, 0);
    const uint16_t to = LocalPort(relay);
    uint8_t buffer[2048];
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 50), 0);
    EXPECT_EQ(ReadDatagram(camera), zero); // the first call sends at once
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 50), 0);
    EXPECT_EQ(platform::PollReadable(camera, 0), 0); // not again within 250 ms
    clock.AdvanceMs(251);
    platform::SendTo(camera, zero.data(), zero.size(), Loopback(to));
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 0);
    EXPECT_EQ(ReadDatagram(camera), zero); // the repeat
    EXPECT_EQ(ReadDatagram(camera), zero); // the echo

    auto rtp = [](uint16_t seq) { return Bytes{0x80, 96, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 1, 2, 3, 4, 9}; };
    platform::SendTo(stranger, rtp(1).data(), 13, Loopback(to));
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 200), 0);
    for (uint16_t seq : {65534, 65535, 0, 2}) {
        platform::SendTo(camera, rtp(seq).data(), 13, Loopback(to));
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13) << seq;
    }
    EXPECT_EQ(client->GetLostCount(), 1u); // 1 missing; 65535 -> 0 is no loss
    platform::SendTo(camera, zero.data(), zero.size(), Loopback(to));
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 0);
    EXPECT_EQ(platform::PollReadable(camera, 100), 0); // no echo once media flows

    // 1.5 s after the last send, the next packet brings feedback: 5 packets
    // of 13 bytes over 1501 ms, last sequence 3, no loss figure in the first.
    clock.AdvanceMs(1501);
    platform::SendTo(camera, rtp(3).data(), 13, Loopback(to));
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13);
    Bytes feedback = ReadDatagram(camera);
    EXPECT_EQ(feedback, (Bytes{0xFF, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The next one carries the loss: 1 of 5 counted packets = 200 per mille.
    clock.AdvanceMs(5001);
    client->Receive(buffer, sizeof buffer, 50);
    feedback = ReadDatagram(camera);
    ASSERT_EQ(feedback.size(), 16u);
    EXPECT_EQ(feedback[9], 200);
    EXPECT_EQ(client->GetFeedbackCount(), 2u);
    client.reset();
    platform::Close(relay);
    platform::Close(camera);
    platform::Close(stranger);
}

// A camera that keeps answering with replies to other requests (a wrong
// CSeq) holds a request no longer than its overall reply deadline (60 s),
// however many bytes it sends: the client gives up while the flood still
// runs.
TEST(RtspReplies, EveryRequestHasAReplyDeadline)
{
    platform::ManualClock clock(1000);
    platform::ScopedClockOverride useClock(&clock);
    platform::Socket listener = platform::OpenTcp();
    ASSERT_TRUE(platform::Bind(listener, Loopback(0)));
    ASSERT_TRUE(platform::Listen(listener, 1));
    const uint16_t port = LocalPort(listener);
    constexpr size_t kFloodBytes = 20 * 1000 * 1000;
    std::atomic<bool> floodDone{false};
    std::thread camera([&] {
        platform::SockAddrV4 peer;
        platform::Socket conn = platform::Accept(listener, &peer);
        char request[2048];
        // The flood starts once the request is in (the client's deadline
        // runs from then).
        if (conn == platform::kNoSocket || platform::Recv(conn, request, sizeof request) <= 0) {
            platform::Close(conn);
            return;
        }
        const std::string wrong = "RTSP/1.0 200 OK\r\nCSeq: 999\r\n\r\n";
        size_t sent = 0;
        for (int i = 0; sent < kFloodBytes; ++i) {
            if (i == 100)
                clock.AdvanceMs(61000); // past the deadline
            if (!platform::SendAll(conn, wrong.data(), wrong.size()))
                break;
            sent += wrong.size();
        }
        floodDone = sent >= kFloodBytes;
        platform::Close(conn);
    });
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/s";
    std::unique_ptr<CRTSP> client(MakeClient(url, url, kRtspTransportTcp));
    ASSERT_TRUE(client->IsConnected());
    EXPECT_FALSE(client->Options());
    EXPECT_FALSE(floodDone.load()) << "the client read the whole flood";
    client.reset(); // the camera's sends fail from here on
    camera.join();
    platform::Close(listener);
}

// Relay mode on a direct path: the camera's datagrams are taken from any
// port of its address, and the startup and feedback packets then go to the
// port it sends from (the named one may not be its own: a second sender).
TEST(RtspRelay, RepliesFollowTheCamerasPort)
{
    platform::Socket relay = BoundUdp();
    platform::Socket named = BoundUdp();
    platform::Socket camera = BoundUdp();
    RelayPathPair own{};
    RelayPathPair peer{Loopback(LocalPort(named)), Loopback(LocalPort(named))};
    std::unique_ptr<CRTSP> client(new CRTSP(CTQString("rtsp://1.2.3.4/x"), CTQString("rtsp://1.2.3.4/x/1"), 0,
                                            CTQString(""), CTQString(""), relay, &own, &peer, nullptr));
    const Bytes zero(16, 0);
    uint8_t buffer[2048];
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 50), 0);
    EXPECT_EQ(ReadDatagram(named), zero); // the first startup: to the named port
    platform::SendTo(camera, zero.data(), zero.size(), Loopback(LocalPort(relay)));
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 0);
    EXPECT_EQ(ReadDatagram(camera), zero) << "the echo goes where the camera sends from";
    const Bytes rtp = {0x80, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 9};
    platform::SendTo(camera, rtp.data(), rtp.size(), Loopback(LocalPort(relay)));
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), int(rtp.size()));
    EXPECT_EQ(platform::PollReadable(named, 0), 0);
    client.reset();
    platform::Close(relay);
    platform::Close(named);
    platform::Close(camera);
}

// A server that goes away ends the stream at once: HasEnded tells the
// caller, instead of the caller waiting out its silence time-out.
TEST(RtspSession, AClosedConnectionEndsTheStream)
{
    platform::ManualClock clock(1000);
    platform::ScopedClockOverride useClock(&clock);
    uint8_t buffer[64];
    {
        SCOPED_TRACE("TCP");
        auto server = std::make_unique<FakeRtspServer>(std::vector<std::string>{
            Ok(2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s\r\n"), Ok(3) + Frame(0, "x")});
        std::unique_ptr<CRTSP> client(MakeClient(server->Url("/a"), server->Url("/a/1"), kRtspTransportTcp));
        ASSERT_TRUE(client->InitSession());
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 1);
        EXPECT_FALSE(client->HasEnded());
        server.reset();
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 0);
        EXPECT_TRUE(client->HasEnded());
    }
    {
        SCOPED_TRACE("UDP");
        platform::Socket serverRtp = BoundUdp();
        auto server = std::make_unique<FakeRtspServer>(std::vector<std::string>{
            Ok(2, "Transport: RTP/AVP;unicast;server_port=" + std::to_string(LocalPort(serverRtp)) +
                      "-0\r\n"
                      "Session: s\r\n"),
            Ok(3)});
        std::unique_ptr<CRTSP> client(MakeClient(server->Url("/a"), server->Url("/a/1"), kRtspTransportUdp));
        ASSERT_TRUE(client->OpenClientPorts());
        ASSERT_TRUE(client->InitSession());
        server.reset();
        // Closed, but RTP still comes: a camera may stream on without the
        // connection.
        const Bytes rtp = {0x80, 96, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 9};
        platform::SendTo(serverRtp, rtp.data(), rtp.size(), Loopback(uint16_t(client->GetClientPort())));
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), int(rtp.size()));
        EXPECT_FALSE(client->HasEnded());
        clock.AdvanceMs(1001);
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 50), 0);
        EXPECT_TRUE(client->HasEnded());
        platform::Close(serverRtp);
    }
}

// A caller stopping a stream must not wait out the reply time-out: Abort
// from another thread ends the wait, and the client fails from then on.
TEST(RtspRequests, AbortEndsABlockedWait)
{
    FakeRtspServer server; // never replies
    const std::string url = server.Url("/s");
    std::unique_ptr<CRTSP> client(MakeClient(url, url, kRtspTransportTcp));
    std::thread stopper([&] {
        server.Requests(1);
        client->Abort();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Options());
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
    uint8_t buffer[16];
    EXPECT_EQ(client->Receive(buffer, sizeof buffer, 100), 0);
    EXPECT_FALSE(client->Teardown());
}

// A stop of a session not in play (StopSetUp from another thread) ends the
// wait for the answer at once, while the connection stays: a session the
// camera set up (SETUP answered, PLAY not yet) still gets its TEARDOWN,
// with its Session id (the late PLAY answer passed over); no other
// request goes after the stop. A stop before SETUP leaves no session.
TEST(RtspRequests, AStopEndsTheSetUpButNotTheTeardownOfASessionSetUp)
{
    for (const bool setUp : {true, false}) {
        SCOPED_TRACE(setUp ? "stopped waiting for PLAY" : "stopped waiting for DESCRIBE");
        FakeRtspServer server;
        const std::string url = server.Url("/cam");
        // The answer to the request stopped never comes; the next request's
        // answer follows a late answer to it.
        if (setUp)
            server.Script({Ok(2), Ok(3, "", "v=0\r\n"),
                           Ok(4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: abc;timeout=60\r\n"), "",
                           Ok(5) + Ok(6, "Session: abc\r\n")});
        else
            server.Script({Ok(2), ""});
        std::unique_ptr<CRTSP> client(MakeClient(url, url + "/stream=0", kRtspTransportTcp));
        const size_t stoppedAt = setUp ? 4 : 2;
        std::thread stopper([&] {
            server.Requests(stoppedAt);
            client->StopSetUp();
        });
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(client->Options());
        bool done = client->Describe();
        if (setUp)
            done = done && client->OpenClientPorts() && client->InitSession();
        stopper.join();
        EXPECT_FALSE(done);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4500));
        EXPECT_FALSE(client->Options()) << "a request went after the stop";
        std::vector<std::string> expected = {Request("OPTIONS", url, 2),
                                             Request("DESCRIBE", url, 3, "Accept: application/sdp")};
        if (setUp) {
            EXPECT_EQ(client->GetSessionId(), "abc");
            EXPECT_TRUE(client->Teardown());
            expected.push_back(
                Request("SETUP", url + "/stream=0", 4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1"));
            expected.push_back(Request("PLAY", url, 5, "Session: abc"));
            expected.push_back(Request("TEARDOWN", url, 6, "Session: abc"));
        } else {
            EXPECT_EQ(client->GetSessionId(), "");
        }
        EXPECT_EQ(server.Requests(expected.size()), expected);
    }
}

// A session's end waits for its camera briefly at most. A stop that comes
// while the SETUP answer is on its way (here its status line came, and the
// rest follows a second later) still reads it for its Session id, and the
// session is torn down; a TEARDOWN the camera never answers is given up
// after 2 s, and the connection closes. Before, the stop left the SETUP
// answer unread (no Session id, no TEARDOWN), and the TEARDOWN's answer
// was waited for up to the silence limit (10 s, and 60 s while a camera
// streams).
TEST(RtspRequests, AStoppedOrEndingSessionWaitsForItsCameraBriefly)
{
    const std::string setUp = Ok(4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: abc;timeout=60\r\n");
    struct Case {
        const char* name;
        bool stopInSetup;    // else the session plays and ends
        bool teardownAnswer; // the camera answers the TEARDOWN
    };
    const Case cases[] = {
        {"stopped while the SETUP answer is on its way", true, true},
        {"a TEARDOWN never answered", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRtspServer server;
        const std::string url = server.Url("/cam");
        const int teardownCseq = c.stopInSetup ? 5 : 6;
        std::vector<std::string> script = {Ok(2), Ok(3, "", "v=0\r\n"), setUp};
        if (!c.stopInSetup)
            script.push_back(Ok(5, "Session: abc\r\n"));
        script.push_back(c.teardownAnswer ? Ok(teardownCseq, "Session: abc\r\n") : "");
        server.Script(script);
        if (c.stopInSetup)
            server.Pace(2, {{0, setUp.substr(0, 17)}, {1000, setUp.substr(17)}});
        std::unique_ptr<CRTSP> client(MakeClient(url, url + "/stream=0", kRtspTransportTcp));
        std::thread stopper([&] {
            if (!c.stopInSetup)
                return;
            server.Requests(3);
            client->StopSetUp();
        });
        ASSERT_TRUE(client->Options());
        ASSERT_TRUE(client->Describe());
        ASSERT_TRUE(client->OpenClientPorts());
        const bool played = client->InitSession();
        stopper.join();
        EXPECT_EQ(played, !c.stopInSetup);
        EXPECT_EQ(client->GetSessionId(), "abc");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client->Teardown(), c.teardownAnswer);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(ms.count(), 2000 + 1500) << "the TEARDOWN's answer was waited for too long";
        if (!c.teardownAnswer) {
            EXPECT_GE(ms.count(), 1900) << "the TEARDOWN's answer was not waited for";
        }
        EXPECT_FALSE(client->Options()) << "the connection stays after the end";
        const std::vector<std::string> requests = server.Requests(size_t(teardownCseq - 1));
        ASSERT_EQ(requests.size(), size_t(teardownCseq - 1));
        EXPECT_EQ(requests.back(), Request("TEARDOWN", url, teardownCseq, "Session: abc"));
        EXPECT_EQ(RtspSessionsEnding(), 0);
    }
}

// At most kRtspMaxSessionsEnding sessions of the program wait for their
// camera's TEARDOWN answer at once; another one sends its TEARDOWN and
// closes without waiting. Before, every session waited for its own answer,
// so a camera that never answers held a thread and its sockets for each
// session ended.
TEST(RtspRequests, SessionsEndingAreBoundedInAll)
{
    constexpr int kClients = kRtspMaxSessionsEnding + 1;
    std::vector<std::unique_ptr<FakeRtspServer>> servers;
    std::vector<std::unique_ptr<CRTSP>> clients;
    for (int i = 0; i < kClients; ++i) {
        servers.push_back(std::make_unique<FakeRtspServer>(std::vector<std::string>{
            Ok(2), Ok(3, "", "v=0\r\n"),
            Ok(4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s" + std::to_string(i) + "\r\n"), Ok(5),
            ""}));
        const std::string url = servers.back()->Url("/cam");
        clients.emplace_back(MakeClient(url, url + "/stream=0", kRtspTransportTcp));
        CRTSP& client = *clients.back();
        ASSERT_TRUE(client.Options() && client.Describe() && client.OpenClientPorts() && client.InitSession());
    }
    std::vector<std::thread> ending;
    for (int i = 0; i + 1 < kClients; ++i)
        ending.emplace_back([&, i] { clients[size_t(i)]->Teardown(); });
    ASSERT_TRUE(kestrel_test::PollUntil(
        5000, [] { return RtspSessionsEnding() == kRtspMaxSessionsEnding; }, kestrel_test::PollPause(5)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(clients.back()->Teardown());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000))
        << "a session beyond the bound waited for its camera";
    const std::string url = servers.back()->Url("/cam");
    EXPECT_EQ(servers.back()->Requests(5).back(), Request("TEARDOWN", url, 6, "Session: s16"));
    for (std::thread& t : ending)
        t.join();
    EXPECT_EQ(RtspSessionsEnding(), 0);
}

// A resolver that holds every look-up until the test lets it go, and
// answers none.
struct HeldLookUps {
    static HeldLookUps& Get()
    {
        static HeldLookUps h;
        return h;
    }
    static bool LookUp(const char*, uint8_t*)
    {
        HeldLookUps& h = Get();
        std::unique_lock<std::mutex> lock(h.lock);
        ++h.asked;
        h.changed.notify_all();
        h.changed.wait(lock, [&] { return h.released; });
        return false;
    }
    std::mutex lock;
    std::condition_variable changed;
    int asked = 0;
    bool released = false;
};

// A socket of this process connecting to port (SYN sent, no answer yet),
// as the kernel lists it.
bool ConnectUnderWay(uint16_t port)
{
    std::ifstream tcp("/proc/self/net/tcp");
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", unsigned(port));
    for (std::string line; std::getline(tcp, line);) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "02" && remote.size() > 5 && remote.substr(remote.size() - 5) == wanted)
            return true;
    }
    return false;
}

// A stop reaches a client before its connection stands: Abort, and the
// stop of a set-up (nothing is set up yet), end its wait for the look-up
// of its camera's name (which goes on, for whoever else waits for it) and
// its connect to a camera that never takes the connection (its listener's
// queue full), long before either's own limit.
TEST(RtspRequests, AStopEndsTheLookUpAndTheConnect)
{
    for (const bool abort : {true, false}) {
        SCOPED_TRACE(abort ? "Abort" : "StopSetUp");
        auto stop = [abort](CRTSP& client) {
            if (abort)
                client.Abort();
            else
                client.StopSetUp();
        };
        // The look-up.
        HeldLookUps& h = HeldLookUps::Get();
        {
            std::lock_guard<std::mutex> lock(h.lock);
            h.asked = 0;
            h.released = false;
        }
        platform::SetLookupFunction(&HeldLookUps::LookUp);
        {
            std::unique_ptr<CRTSP> client(new CRTSP(CTQString("rtsp://camera.invalid/s"), CTQString(""),
                                                    kRtspTransportTcp, CTQString(""), CTQString(""),
                                                    platform::kNoSocket, nullptr, nullptr, nullptr, false));
            std::thread stopper([&] {
                std::unique_lock<std::mutex> lock(h.lock);
                h.changed.wait(lock, [&] { return h.asked > 0; });
                lock.unlock();
                stop(*client);
            });
            EXPECT_FALSE(client->Dial());
            stopper.join();
            EXPECT_EQ(platform::GetLookupCounts().running, 1u) << "the look-up itself goes on";
            EXPECT_EQ(platform::GetLookupCounts().waiters, 0u);
        }
        {
            std::lock_guard<std::mutex> lock(h.lock);
            h.released = true;
            h.changed.notify_all();
        }
        // Its thread gone before the next case holds the resolver again.
        ASSERT_TRUE(kestrel_test::PollUntil(
            30000, [] { return platform::GetLookupCounts().running == 0; }, kestrel_test::PollPause(1)))
            << "the held look-up never ended";
        platform::SetLookupFunction(nullptr);

        // The connect: a listener whose queue one connection fills.
        platform::Socket listener = platform::OpenTcp();
        ASSERT_TRUE(platform::Bind(listener, Loopback(0)));
        ASSERT_TRUE(platform::Listen(listener, 0));
        platform::SockAddrV4 at;
        ASSERT_TRUE(platform::GetLocalAddress(listener, &at));
        const uint16_t port = platform::NetToHost16(at.port);
        platform::Socket filler = platform::OpenTcp();
        ASSERT_TRUE(platform::Connect(filler, Loopback(port)));
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/s";
        std::unique_ptr<CRTSP> client(new CRTSP(CTQString(url.c_str()), CTQString(""), kRtspTransportTcp, CTQString(""),
                                                CTQString(""), platform::kNoSocket, nullptr, nullptr, nullptr, false));
        std::atomic<bool> dialled{false};
        bool underWay = false;
        std::chrono::steady_clock::time_point stopped;
        std::thread stopper([&] {
            kestrel_test::PollUntil(
                30000, [&] { return dialled.load() || (underWay = ConnectUnderWay(port)); },
                kestrel_test::PollPause(5));
            stopped = std::chrono::steady_clock::now();
            stop(*client);
        });
        const bool connected = client->Dial();
        const auto returned = std::chrono::steady_clock::now();
        dialled = true;
        stopper.join();
        EXPECT_FALSE(connected);
        EXPECT_TRUE(underWay) << "the connect was never seen under way";
        // Far below the connect's own limit of 5 s.
        EXPECT_LT(returned - stopped, std::chrono::milliseconds(4000));
        EXPECT_FALSE(client->Options());
        platform::Close(filler);
        platform::Close(listener);
    }
}

// The value of one parameter of a request's Authorization header.
std::string AuthParam(const std::string& request, const std::string& name)
{
    const size_t auth = request.find("Authorization: Digest ");
    if (auth == std::string::npos)
        return "<none>";
    const std::string header = request.substr(auth, request.find("\r\n", auth) - auth);
    const size_t at = header.find(" " + name + "=");
    if (at == std::string::npos)
        return "<none>";
    size_t from = at + name.size() + 2;
    if (header[from] == '"')
        return header.substr(from + 1, header.find('"', from + 1) - from - 1);
    return header.substr(from, header.find_first_of(", ", from) - from);
}

// Digest as RFC 7616 has it: qop "auth" answered with a counting nc and a
// cnonce, opaque returned, the URI of each request line hashed (SETUP its
// track, PLAY the presentation); a stale nonce is answered once more with
// the new one and the count starts again.
TEST(RtspAuth, DigestWithQopOpaqueAndAStaleNonce)
{
    FakeRtspServer server;
    const std::string url = server.Url("/live");
    const std::string track = url + "/track1";
    server.Script({
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\nWWW-Authenticate: Digest realm=\"Cam\", nonce=\"n1\", "
        "qop=\"auth,auth-int\", opaque=\"op\"\r\n\r\n",
        Ok(3, "Content-Base: " + url + "/\r\n", "v=0\r\n"),
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 4\r\nWWW-Authenticate: Digest realm=\"Cam\", nonce=\"n2\", "
        "qop=\"auth\", "
        "opaque=\"op\", stale=true\r\n\r\n",
        Ok(5, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s1\r\n"),
        Ok(6),
    });
    std::unique_ptr<CRTSP> client(MakeClient(url, track, kRtspTransportTcp, "operator", "s3cret"));
    ASSERT_TRUE(client->Describe());
    ASSERT_TRUE(client->InitSession());
    const std::vector<std::string> requests = server.Requests(5);
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(AuthParam(requests[0], "response"), "<none>");
    struct Want {
        size_t request;
        const char* method;
        std::string uri;
        const char* nonce;
        const char* nc;
    };
    const Want wants[] = {
        {1, "DESCRIBE", url, "n1", "00000001"},
        {2, "SETUP", track, "n1", "00000002"},
        {3, "SETUP", track, "n2", "00000001"},
        {4, "PLAY", url, "n2", "00000002"},
    };
    const std::string cnonce = AuthParam(requests[1], "cnonce");
    EXPECT_GE(cnonce.size(), 8u);
    for (const Want& w : wants) {
        SCOPED_TRACE(requests[w.request]);
        const std::string& r = requests[w.request];
        EXPECT_EQ(r.rfind(std::string(w.method) + " " + w.uri + " ", 0), 0u);
        EXPECT_EQ(AuthParam(r, "uri"), w.uri);
        EXPECT_EQ(AuthParam(r, "nonce"), w.nonce);
        EXPECT_EQ(AuthParam(r, "nc"), w.nc);
        EXPECT_EQ(AuthParam(r, "qop"), "auth");
        EXPECT_EQ(AuthParam(r, "opaque"), "op");
        EXPECT_EQ(AuthParam(r, "cnonce"), cnonce);
        EXPECT_EQ(AuthParam(r, "response"),
                  DigestResponse("operator", "Cam", "s3cret", w.method, w.uri, w.nonce, w.nc, cnonce, true, false));
    }
    EXPECT_EQ(client->GetSessionId(), "s1");
}

// The keep-alive: at half the session's time-out (30 s when the SETUP
// answer names none), as GET_PARAMETER when the OPTIONS answer lists it,
// else OPTIONS.
TEST(RtspSession, KeepAliveAtHalfTheSessionTimeoutWithTheListedMethod)
{
    struct Case {
        const char* publicMethods;
        const char* session;
        const char* method;
        uint32_t dueMs;
    };
    const Case cases[] = {
        {"OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN", "s;timeout=10", "GET_PARAMETER", 5000},
        {"OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN", "s; timeout=10", "OPTIONS", 5000},
        {"OPTIONS,GET_PARAMETER", "s", "GET_PARAMETER", 30000},
        {"OPTIONS, GET_PARAMETERS", "s;timeout=60", "OPTIONS", 30000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.publicMethods) + " / " + c.session);
        platform::ManualClock clock(1000);
        platform::ScopedClockOverride useClock(&clock);
        FakeRtspServer server(
            {Ok(2, std::string("Public: ") + c.publicMethods + "\r\n"),
             Ok(3, std::string("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: ") + c.session + "\r\n"),
             Ok(4), Ok(5)});
        const std::string url = server.Url("/k");
        std::unique_ptr<CRTSP> client(MakeClient(url, url + "/1", kRtspTransportTcp));
        ASSERT_TRUE(client->Options());
        ASSERT_TRUE(client->InitSession());
        EXPECT_EQ(client->GetKeepAliveMs(), c.dueMs);
        uint8_t buffer[64];
        clock.AdvanceMs(c.dueMs - 10);
        client->Receive(buffer, sizeof buffer, 10);
        EXPECT_EQ(server.Requests().size(), 3u) << "too early";
        clock.AdvanceMs(20);
        client->Receive(buffer, sizeof buffer, 10);
        const std::vector<std::string> requests = server.Requests(4);
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(requests.back(), Request(c.method, url, 5, "Session: s"));
    }
}

// 301, 302, 303 and 307 answers to OPTIONS or DESCRIBE: the client goes on
// at the Location (its SETUP URL moved along), answers the new camera's
// challenge with the same credentials (the same host), and follows at most
// three hops.
TEST(RtspSession, RedirectsAreFollowedUpToThreeHops)
{
    for (const int status : {301, 302, 303, 307}) {
        SCOPED_TRACE(status);
        FakeRtspServer target;
        const std::string moved = target.Url("/real");
        target.Script({
            Ok(3, "Public: OPTIONS, DESCRIBE, GET_PARAMETER\r\n"),
            "RTSP/1.0 401 Unauthorized\r\nCSeq: 4\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n",
            Ok(5, "Content-Base: " + moved + "/\r\n", "v=0\r\n"),
        });
        FakeRtspServer first(
            {"RTSP/1.0 " + std::to_string(status) + " Moved\r\nCSeq: 2\r\nLocation: " + moved + "\r\n\r\n"});
        const std::string url = first.Url("/cam");
        std::unique_ptr<CRTSP> client(MakeClient(url, url + "/stream=0", kRtspTransportTcp, "user", "pass"));
        ASSERT_TRUE(client->Describe());
        EXPECT_EQ(client->GetUrl(), moved);
        EXPECT_EQ(client->GetSetupUrl(), moved + "/stream=0");
        EXPECT_TRUE(client->KeepsAliveWithGetParameter());
        EXPECT_EQ(client->GetSdp(), "v=0\r\n");
        EXPECT_EQ(first.Requests(1), std::vector<std::string>{Request("DESCRIBE", url, 2, "Accept: application/sdp")});
        const std::vector<std::string> expected = {
            Request("OPTIONS", moved, 3),
            Request("DESCRIBE", moved, 4, "Accept: application/sdp"),
            Request("DESCRIBE", moved, 5, "Accept: application/sdp\r\nAuthorization: Basic dXNlcjpwYXNz"),
        };
        EXPECT_EQ(target.Requests(3), expected);
    }
    // To another host the credentials do not go along.
    {
        FakeRtspServer target({}, true);
        const std::string moved = target.Url("/real");
        target.Script({"RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\nWWW-Authenticate: Basic realm=\"x\"\r\n\r\n",
                       "RTSP/1.0 401 Unauthorized\r\nCSeq: 4\r\n\r\n"});
        FakeRtspServer first({"RTSP/1.0 302 Moved\r\nCSeq: 2\r\nLocation: " + moved + "\r\n\r\n"});
        std::unique_ptr<CRTSP> client(
            MakeClient(first.Url("/cam"), first.Url("/cam/1"), kRtspTransportTcp, "user", "pass"));
        EXPECT_FALSE(client->Options());
        const std::vector<std::string> requests = target.Requests(2);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0], Request("OPTIONS", moved, 3));
        EXPECT_EQ(requests[1].find("dXNlcjpwYXNz"), std::string::npos) << requests[1];
    }
    // Four hops: the fourth is not followed.
    std::vector<std::unique_ptr<FakeRtspServer>> chain;
    for (int i = 0; i < 4; i++)
        chain.push_back(std::make_unique<FakeRtspServer>());
    for (int i = 0; i < 4; i++) {
        const std::string next = i + 1 < 4 ? chain[size_t(i) + 1]->Url("/c") : chain[0]->Url("/c");
        chain[size_t(i)]->Script(
            {"RTSP/1.0 302 Found\r\nCSeq: " + std::to_string(2 + i) + "\r\nLocation: " + next + "\r\n\r\n"});
    }
    std::unique_ptr<CRTSP> client(MakeClient(chain[0]->Url("/c"), chain[0]->Url("/c/1"), kRtspTransportTcp));
    EXPECT_FALSE(client->Options());
    EXPECT_EQ(chain[3]->Requests(1).size(), 1u);
}

// A SETUP refused at the caller's track URL with 404, 454 or 459 is tried
// once more at the stream's control URL from the session description
// (resolved against Content-Base), and the session keeps that URL; other
// refusals are not.
TEST(RtspSession, RefusedSetupIsTriedAtTheStreamsControlUrl)
{
    const std::string sdp = "v=0\r\nm=audio 0 RTP/AVP 0\r\na=control:trackID=1\r\n"
                            "m=video 0 RTP/AVP 96\r\na=control:trackID=3\r\n";
    for (const int status : {404, 454, 459, 461, 500}) {
        SCOPED_TRACE(status);
        FakeRtspServer server;
        const std::string url = server.Url("/v");
        server.Script({
            Ok(2, "Content-Base: " + url + "/\r\n", sdp),
            "RTSP/1.0 " + std::to_string(status) + " No\r\nCSeq: 3\r\n\r\n",
            Ok(4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s\r\n"),
            Ok(5),
        });
        std::unique_ptr<CRTSP> client(MakeClient(url, url + "/stream=0", kRtspTransportTcp));
        ASSERT_TRUE(client->Describe());
        const bool retried = status == 404 || status == 454 || status == 459;
        EXPECT_EQ(client->InitSession(), retried);
        const std::vector<std::string> requests = server.Requests(retried ? 4 : 2);
        ASSERT_EQ(requests.size(), retried ? 4u : 2u);
        EXPECT_EQ(requests[1].rfind("SETUP " + url + "/stream=0 ", 0), 0u);
        if (retried) {
            EXPECT_EQ(requests[2].rfind("SETUP " + url + "/trackID=3 ", 0), 0u);
            EXPECT_EQ(client->GetSetupUrl(), url + "/trackID=3");
        }
    }
}

// A reply that keeps coming is waited for: a DESCRIBE answer of about
// 350 bytes sent a byte at a time, 50 ms apart on the client's clock
// (17.5 s in all), is read whole, as a camera on a slow link sends it.
// Before, the 10 s deadline for the whole reply cut it every time. One
// that trickles on for good is still given up, 60 s after the request.
TEST(RtspReplies, AReplyThatKeepsComingIsWaitedFor)
{
    struct Case {
        const char* name;
        uint32_t gapMs; // client clock per byte
        size_t sdpBytes;
        bool read;
    };
    const Case cases[] = {
        {"a byte every 50 ms, 17.5 s in all", 50, 270, true},
        {"a byte every 200 ms for 100 s", 200, 400, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock(1000);
        platform::ScopedClockOverride useClock(&clock);
        platform::Socket listener = platform::OpenTcp();
        ASSERT_TRUE(platform::Bind(listener, Loopback(0)));
        ASSERT_TRUE(platform::Listen(listener, 1));
        const std::string sdp = "v=0\r\n" + std::string(c.sdpBytes - 7, 's') + "\r\n";
        const std::string reply = Ok(2, "Content-Type: application/sdp\r\n", sdp);
        std::atomic<bool> clientDone{false};
        std::atomic<size_t> sentWhenDone{0};
        std::thread camera([&] {
            platform::SockAddrV4 peer;
            platform::Socket conn = platform::Accept(listener, &peer);
            char request[2048];
            if (conn == platform::kNoSocket || platform::Recv(conn, request, sizeof request) <= 0) {
                platform::Close(conn);
                return;
            }
            for (size_t i = 0; i < reply.size() && !clientDone; ++i) {
                if (!platform::SendAll(conn, reply.data() + i, 1))
                    break;
                sentWhenDone = i + 1;
                clock.AdvanceMs(c.gapMs);
                // The link's pace: the client sees the bytes one by one.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            platform::Close(conn);
        });
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(LocalPort(listener)) + "/cam";
        std::unique_ptr<CRTSP> client(MakeClient(url, url, kRtspTransportTcp));
        ASSERT_TRUE(client->IsConnected());
        const uint32_t start = TQGetTickCount();
        const bool read = client->Describe();
        const uint32_t took = GetTickDelta(start);
        clientDone = true;
        camera.join();
        platform::Close(listener);
        EXPECT_EQ(read, c.read) << "after " << took << " ms on the client's clock";
        if (c.read) {
            EXPECT_EQ(client->GetSdp(), sdp);
            EXPECT_GE(took, c.gapMs * uint32_t(reply.size() - 1)) << "the reply did not trickle";
        } else {
            EXPECT_GE(took, 60000u);
            EXPECT_LT(took, 62000u);
            EXPECT_LT(sentWhenDone.load(), reply.size()) << "the reply ended before the client gave up";
        }
    }
}

// Only rtsp:// URLs (any case), and the form without a scheme
// ("host[:port]/path"), are dialled. A URL that can never be dialled is
// refused in the constructor, before any look-up or connection: another
// scheme however many slashes follow it (before, "http:/host" looked up
// "http" and "http:10.0.0.7:P/cam" dialled 0.0.0.1), no host (refused
// before, but tried again), an IPv6 address with or without brackets.
// Relay and relayed-stream clients dial nothing, so their URL is never
// judged.
TEST(RtspUrls, OnlyRtspUrlsAreDialled)
{
    platform::Socket listener = platform::OpenTcp();
    ASSERT_TRUE(platform::Bind(listener, Loopback(0)));
    ASSERT_TRUE(platform::Listen(listener, 8));
    const std::string hostPort = "127.0.0.1:" + std::to_string(LocalPort(listener));
    struct Case {
        std::string url;
        bool refused;
    };
    const Case cases[] = {
        {"rtsp://" + hostPort + "/cam", false},
        {"RTSP://" + hostPort + "/cam", false},
        {"Rtsp://operator:s3cret@" + hostPort + "/cam", false},
        {hostPort + "/cam", false},
        {"operator:s3cret@" + hostPort + "/cam", false},
        {"http://" + hostPort + "/cam", true},
        {"HTTP://" + hostPort + "/cam", true},
        {"https://" + hostPort + "/cam", true},
        {"rtsps://" + hostPort + "/cam", true},
        {"rtspu://" + hostPort + "/cam", true},
        {"rtmp://" + hostPort + "/cam", true},
        // As people type them: blanks around, "rtsp:" with fewer slashes,
        // no path.
        {" rtsp://" + hostPort + "/cam\t", false},
        {"rtsp:/" + hostPort + "/cam", false},
        {"RTSP:/" + hostPort + "/cam", false},
        {"rtsp:" + hostPort + "/cam", false},
        {" rtsp:" + hostPort + "/cam ", false},
        {"rtsp://" + hostPort, false},
        {"rtsp://" + hostPort + "/", false},
        {"rtsp:" + hostPort, false},
        // The client speaks IPv4 only.
        {"rtsp://[::1]:" + hostPort.substr(hostPort.find(':') + 1) + "/cam", true},
        {"rtsp://[::ffff:127.0.0.1]/cam", true},
        {"rtsp://::1/cam", true},
        {"rtsp://::ffff:127.0.0.1/cam", true},
        // A word before the first colon is a scheme unless a port follows.
        {"http:/" + hostPort + "/cam", true},
        {"rtsps:/" + hostPort + "/cam", true},
        {"http:" + hostPort + "/cam", true},
        {"rtsps:" + hostPort, true},
        {"http:///" + hostPort + "/cam", true},
        // No host.
        {"rtsp:///" + hostPort + "/x", true},
        {"rtsp:", true},
        {"rtsp://", true},
        {"rtsp://:554/cam", true},
        {"", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        std::unique_ptr<CRTSP> client(MakeClient(c.url, c.url + "/1", kRtspTransportTcp));
        EXPECT_EQ(client->IsUrlRefused(), c.refused);
        EXPECT_EQ(client->IsConnected(), !c.refused);
        EXPECT_FALSE(c.refused && client->Options());
        // A refused URL reached nobody; an accepted one came in.
        platform::SockAddrV4 peer;
        const bool connected = platform::PollReadable(listener, c.refused ? 0 : 5000) == 1;
        EXPECT_EQ(connected, !c.refused);
        if (connected)
            platform::Close(platform::Accept(listener, &peer));
    }
    platform::Close(listener);

    const CTQString http("http://127.0.0.1:1/cam");
    platform::Socket relay = BoundUdp();
    CRTSP relayed(http, http, kRtspTransportUdp, CTQString(""), CTQString(""), relay, nullptr, nullptr, nullptr);
    EXPECT_FALSE(relayed.IsUrlRefused());
    EXPECT_TRUE(relayed.IsConnected());
    auto* stream = new CTURNStream;
    CRTSP turn(http, http, kRtspTransportUdp, CTQString(""), CTQString(""), platform::kNoSocket, nullptr, nullptr,
               stream);
    EXPECT_FALSE(turn.IsUrlRefused());
    EXPECT_TRUE(turn.IsConnected());
    stream->Release();
    platform::Close(relay);
}

// Where a URL leads: its host and port, or why it leads nowhere; and how
// request lines name it. The host and port end at the first "/", "?" or
// "#", and a fragment is never sent. Before, "rtsp://192.168.1.10?channel=1"
// was refused for the "?" in its host, "rtsp://192.168.1.10:554?start=10:00"
// and "rtsp://192.168.1.10#live:x" as IPv6 addresses, a URL typed without a
// scheme went into request lines without one, and "rtsp://127.0.0.1.:P/x"
// was looked up as a name.
TEST(RtspUrls, AUrlNamesItsHostAndPortOrWhyItCannotBeDialled)
{
    struct Case {
        const char* url;
        const char* host; // "" refused
        uint16_t port;
        const char* uri; // the cause when refused (a part of it)
    };
    const Case cases[] = {
        {"rtsp://cam/live", "cam", 554, "rtsp://cam/live"},
        {"rtsp://Cam-2.local:8554/live/main", "Cam-2.local", 8554, "rtsp://Cam-2.local:8554/live/main"},
        {"RTSP://10.0.0.7:8554", "10.0.0.7", 8554, "RTSP://10.0.0.7:8554"},
        {"cam:8554/live", "cam", 8554, "rtsp://cam:8554/live"},
        {"cam:8554", "cam", 8554, "rtsp://cam:8554"},
        {"cam/live:1", "cam", 554, "rtsp://cam/live:1"},
        {"10.0.0.7/live", "10.0.0.7", 554, "rtsp://10.0.0.7/live"},
        {"rtsp://cam:/live", "cam", 554, "rtsp://cam:/live"},
        // A query or a fragment right after the address.
        {"rtsp://192.168.1.10?channel=1", "192.168.1.10", 554, "rtsp://192.168.1.10?channel=1"},
        {"rtsp://192.168.1.10:554?start=10:00", "192.168.1.10", 554, "rtsp://192.168.1.10:554?start=10:00"},
        {"rtsp://192.168.1.10#live", "192.168.1.10", 554, "rtsp://192.168.1.10"},
        {"rtsp://192.168.1.10#live:1:2", "192.168.1.10", 554, "rtsp://192.168.1.10"},
        {"rtsp://cam:8554/live?a=1/b#top", "cam", 8554, "rtsp://cam:8554/live?a=1/b"},
        {"rtsp://cam#x/y?z", "cam", 554, "rtsp://cam"},
        {"192.168.1.10?channel=1", "192.168.1.10", 554, "rtsp://192.168.1.10?channel=1"},
        {"cam:8554?t=10:00#x", "cam", 8554, "rtsp://cam:8554?t=10:00"},
        {"cam?a:b", "cam", 554, "rtsp://cam?a:b"},
        // A dotted quad written as a rooted name is an address.
        {"rtsp://127.0.0.1./x", "127.0.0.1", 554, "rtsp://127.0.0.1./x"},
        {"rtsp://10.0.0.7.:8554/x", "10.0.0.7", 8554, "rtsp://10.0.0.7.:8554/x"},
        {"10.0.0.7.?ch=1", "10.0.0.7", 554, "rtsp://10.0.0.7.?ch=1"},
        {"rtsp://cam./x", "cam.", 554, "rtsp://cam./x"},
        {"rtsp://10.0.0.256./x", "10.0.0.256.", 554, "rtsp://10.0.0.256./x"},
        {"rtsp://1.2.3.4.5./x", "1.2.3.4.5.", 554, "rtsp://1.2.3.4.5./x"},
        {"http://cam/live", "", 0, "scheme is \"http\""},
        {"http:/cam/live", "", 0, "scheme is \"http\""},
        {"Rtsps:cam/live", "", 0, "scheme is \"Rtsps\""},
        {"http:10.0.0.7:8554/cam", "", 0, "scheme is \"http\""},
        {"onvif:cam", "", 0, "scheme is \"onvif\""},
        {"http://cam?x=1", "", 0, "scheme is \"http\""},
        {"rtsp:///cam/live", "", 0, "names no host"},
        {"rtsp://", "", 0, "names no host"},
        {":554/live", "", 0, "names no host"},
        {"rtsp://?channel=1", "", 0, "names no host"},
        {"rtsp://#live", "", 0, "names no host"},
        {"rtsp://:554?x", "", 0, "names no host"},
        {"rtsp://[::1]:554/live", "", 0, "IPv4 only"},
        {"rtsp://fe80::1/live", "", 0, "IPv4 only"},
        {"rtsp://fe80::1?x", "", 0, "IPv4 only"},
        {"::1/live", "", 0, "IPv4 only"},
        {"rtsp://cam%20two/live", "", 0, "no host name has"},
    };
    for (const Case& c : cases) {
        RtspUrlPlace place;
        place.port = 0;
        const std::string why = RtspUrlRefusal(c.url, &place);
        EXPECT_EQ(place.host, c.host) << c.url;
        EXPECT_EQ(place.port, c.port) << c.url;
        if (*c.host == 0) {
            EXPECT_NE(why.find(c.uri), std::string::npos) << c.url << ": " << why;
        } else {
            EXPECT_EQ(why, "") << c.url;
            EXPECT_EQ(place.uri, c.uri) << c.url;
        }
    }
}

// The URL as it is dialled and written into requests: blanks around it
// dropped, "rtsp:" with none, one or two slashes in any case read as
// "rtsp://" (before, "rtsp:/host/cam" looked up the host "rtsp" and
// "rtsp:host:port/cam" dialled "rtsp:host"), blanks, tabs and other bytes
// that cannot stand in a request line percent-encoded (before, they went
// raw into "DESCRIBE <url> RTSP/1.0"), anything else kept.
TEST(RtspUrls, UrlsAreReadAsPeopleTypeThem)
{
    const std::pair<const char*, const char*> cases[] = {
        {"rtsp://cam:8554/live", "rtsp://cam:8554/live"},
        {"  rtsp://cam/live \r\n", "rtsp://cam/live"},
        {"rtsp:/cam/live", "rtsp://cam/live"},
        {"rtsp:cam/live", "rtsp://cam/live"},
        {"RTSP:/cam/live", "RTSP://cam/live"},
        {"Rtsp:cam:554/live", "Rtsp://cam:554/live"},
        {"\trtsp:10.0.0.7:8554", "rtsp://10.0.0.7:8554"},
        {"rtsp:///cam/live", "rtsp:///cam/live"},
        {"cam:554/live", "cam:554/live"},
        {"http:/cam/live", "http:/cam/live"},
        {"rtspx://cam/live", "rtspx://cam/live"},
        {"   ", ""},
        {" rtsp://cam/front door\tcam ", "rtsp://cam/front%20door%09cam"},
        {"rtsp:/cam/a\r\nb", "rtsp://cam/a%0D%0Ab"},
        {"rtsp://cam/caf\xc3\xa9", "rtsp://cam/caf%C3%A9"},
        {"rtsp://cam/a%20b?x=1&y=\"2\"", "rtsp://cam/a%20b?x=1&y=\"2\""},
    };
    for (const auto& [typed, read] : cases)
        EXPECT_EQ(ReadRtspUrl(typed), read) << "\"" << typed << "\"";

    // The request line carries the URL as read; one without a path as given.
    for (const auto& [typed, sent] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"/cam", "/cam"}, {"/front door\tcam", "/front%20door%09cam"}}) {
        FakeRtspServer server({Ok(2)});
        const std::string url = server.Url(typed);
        std::unique_ptr<CRTSP> client(MakeClient(" rtsp:/" + url.substr(7) + " ", url, kRtspTransportTcp));
        ASSERT_TRUE(client->Options());
        const std::vector<std::string> requests = server.Requests(1);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0], Request("OPTIONS", server.Url(sent), 2));
    }
}

// The first line of a request.
std::string RequestLine(const std::string& request)
{
    return request.substr(0, request.find("\r\n"));
}

// A session from OPTIONS to TEARDOWN, with one keep-alive on the clock (the
// camera names a 10 s session time-out).
void PlayAWholeSession(CRTSP* client, platform::ManualClock* clock)
{
    ASSERT_FALSE(client->IsUrlRefused()) << client->GetUrlRefusal();
    ASSERT_TRUE(client->Options());
    ASSERT_TRUE(client->Describe());
    ASSERT_TRUE(client->OpenClientPorts());
    ASSERT_TRUE(client->InitSession());
    uint8_t buffer[64];
    clock->AdvanceMs(5001);
    client->Receive(buffer, sizeof buffer, 10);
    EXPECT_TRUE(client->Teardown());
}

// Every request line names the URL as a camera can read it: absolute, with
// rtsp:// for a URL typed without a scheme, its query as typed and its
// fragment left out; OPTIONS, DESCRIBE (answered with a Digest challenge,
// whose uri is the request line's), SETUP, PLAY, the keep-alive and
// TEARDOWN alike. Before, "127.0.0.1:P/cam" went out as
// "OPTIONS 127.0.0.1:P/cam RTSP/1.0", a fragment went on the wire, and
// "rtsp://127.0.0.1:P?start=10:00" was refused as an IPv6 address.
TEST(RtspUrls, EveryRequestLineCarriesTheAbsoluteUrlWithoutItsFragment)
{
    struct Case {
        const char* name;
        const char* url; // "P": the server's port
        const char* setupUrl;
        const char* uri;
        const char* setupUri;
    };
    const Case cases[] = {
        {"query", "rtsp://127.0.0.1:P?channel=1", "rtsp://127.0.0.1:P?channel=1/stream=0",
         "rtsp://127.0.0.1:P?channel=1", "rtsp://127.0.0.1:P?channel=1/stream=0"},
        {"port and a query with colons", "rtsp://127.0.0.1:P?start=10:00", "rtsp://127.0.0.1:P/s?start=10:00",
         "rtsp://127.0.0.1:P?start=10:00", "rtsp://127.0.0.1:P/s?start=10:00"},
        {"fragment", "rtsp://127.0.0.1:P/cam#live", "rtsp://127.0.0.1:P/cam/stream=0#video", "rtsp://127.0.0.1:P/cam",
         "rtsp://127.0.0.1:P/cam/stream=0"},
        {"fragment after the address", "rtsp://127.0.0.1:P#live:1", "rtsp://127.0.0.1:P/stream=0#x:y",
         "rtsp://127.0.0.1:P", "rtsp://127.0.0.1:P/stream=0"},
        {"no scheme", "127.0.0.1:P/cam", "127.0.0.1:P/cam/stream=0", "rtsp://127.0.0.1:P/cam",
         "rtsp://127.0.0.1:P/cam/stream=0"},
        {"no scheme, a query and a fragment", "127.0.0.1:P?ch=1#x", "127.0.0.1:P?ch=1/stream=0#y",
         "rtsp://127.0.0.1:P?ch=1", "rtsp://127.0.0.1:P?ch=1/stream=0"},
        {"credentials and a query", "operator:s3cret@127.0.0.1:P?ch=1", "rtsp://127.0.0.1:P/t",
         "rtsp://127.0.0.1:P?ch=1", "rtsp://127.0.0.1:P/t"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock(1000);
        platform::ScopedClockOverride useClock(&clock);
        FakeRtspServer server({
            Ok(2, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\n"),
            "RTSP/1.0 401 Unauthorized\r\nCSeq: 3\r\nWWW-Authenticate: Digest realm=\"Camera\", "
            "nonce=\"0a4f113b\"\r\n\r\n",
            Ok(4, "", "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:stream=0\r\n"),
            Ok(5, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s;timeout=10\r\n"),
            Ok(6, "Session: s\r\n"),
            Ok(7),
            Ok(8),
        });
        const std::string port = server.Url("").substr(server.Url("").rfind(':') + 1);
        auto withPort = [&](std::string text) { return text.replace(text.find('P'), 1, port); };
        std::unique_ptr<CRTSP> client(
            MakeClient(withPort(c.url), withPort(c.setupUrl), kRtspTransportTcp, "operator", "s3cret"));
        ASSERT_NO_FATAL_FAILURE(PlayAWholeSession(client.get(), &clock));

        const std::string uri = withPort(c.uri);
        const std::string setupUri = withPort(c.setupUri);
        const std::vector<std::pair<const char*, std::string>> expected = {
            {"OPTIONS", uri}, {"DESCRIBE", uri},      {"DESCRIBE", uri}, {"SETUP", setupUri},
            {"PLAY", uri},    {"GET_PARAMETER", uri}, {"TEARDOWN", uri},
        };
        const std::vector<std::string> requests = server.Requests(expected.size());
        ASSERT_EQ(requests.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            const auto& [method, sent] = expected[i];
            EXPECT_EQ(RequestLine(requests[i]), std::string(method) + " " + sent + " RTSP/1.0");
            if (i >= 2) {
                EXPECT_NE(requests[i].find("uri=\"" + sent + "\""), std::string::npos) << requests[i];
            }
        }
    }
}

// A URL too long for a request line is refused in the constructor with that
// cause, before any look-up or connection, never to be tried again: the
// presentation URL when its longest request (DESCRIBE with its Accept
// header; over UDP, PLAY with its Range) would not fit the 1023
// bytes a request may have, the SETUP URL when SETUP would not. At the
// limit every request still goes out. Before, a 5,000-byte path was dialled
// and each request failed "too long", try after try.
TEST(RtspUrls, AUrlTooLongForARequestLineIsRefusedOnceWithItsCause)
{
    struct Case {
        int transport;
        size_t urlBytes;      // the longest presentation URL that fits
        size_t setupUrlBytes; // the longest SETUP URL that fits
    };
    // Besides the URL: "DESCRIBE " ... " RTSP/1.0", "CSeq: 2147483647", the
    // User-Agent and Accept lines and the blank line: 94 bytes; UDP's PLAY
    // with its Session and Range lines 95. SETUP with its Transport
    // header: TCP 114, UDP 118.
    const Case cases[] = {{kRtspTransportTcp, 929, 909}, {kRtspTransportUdp, 928, 905}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transport);
        platform::Socket listener = platform::OpenTcp();
        ASSERT_TRUE(platform::Bind(listener, Loopback(0)));
        ASSERT_TRUE(platform::Listen(listener, 8));
        const std::string place = "rtsp://127.0.0.1:" + std::to_string(LocalPort(listener));
        auto url = [&](size_t bytes) { return place + "/" + std::string(bytes - place.size() - 1, 'p'); };
        const std::string shortUrl = place + "/cam";
        struct Try {
            std::string url;
            std::string setupUrl;
            const char* cause; // nullptr: accepted
        };
        const Try tries[] = {
            {url(c.urlBytes), shortUrl, nullptr},
            {shortUrl, url(c.setupUrlBytes), nullptr},
            {url(c.urlBytes + 1), shortUrl, "it is too long for a request line"},
            {shortUrl, url(c.setupUrlBytes + 1), "its SETUP URL is too long for a request line"},
            {url(5000), url(5000), "it is too long for a request line (5000 bytes"},
            {url(12000), "", "it is too long for a request line (12000 bytes"},
        };
        for (const Try& t : tries) {
            SCOPED_TRACE(std::to_string(t.url.size()) + " / " + std::to_string(t.setupUrl.size()));
            std::unique_ptr<CRTSP> client(MakeClient(t.url, t.setupUrl, c.transport));
            EXPECT_EQ(client->IsUrlRefused(), t.cause != nullptr) << client->GetUrlRefusal();
            if (t.cause != nullptr) {
                EXPECT_EQ(client->GetUrlRefusal().rfind(t.cause, 0), 0u) << client->GetUrlRefusal();
            }
            EXPECT_EQ(client->IsConnected(), t.cause == nullptr);
            EXPECT_FALSE(t.cause != nullptr && client->Options());
            platform::SockAddrV4 peer;
            const bool connected = platform::PollReadable(listener, 0) == 1;
            EXPECT_EQ(connected, t.cause == nullptr);
            if (connected)
                platform::Close(platform::Accept(listener, &peer));
        }
        platform::Close(listener);

        // At the limits, every request of a whole session goes out.
        platform::ManualClock clock(1000);
        platform::ScopedClockOverride useClock(&clock);
        FakeRtspServer server({
            Ok(2, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\n"),
            Ok(3, "", "v=0\r\n"),
            Ok(4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s;timeout=10\r\n"),
            Ok(5, "Session: s\r\n"),
            Ok(6),
            Ok(7),
        });
        const std::string longest = server.Url("/") + std::string(c.urlBytes - server.Url("/").size(), 'p');
        const std::string longestSetup = server.Url("/") + std::string(c.setupUrlBytes - server.Url("/").size(), 's');
        std::unique_ptr<CRTSP> client(MakeClient(longest, longestSetup, c.transport));
        ASSERT_NO_FATAL_FAILURE(PlayAWholeSession(client.get(), &clock));
        const std::vector<std::string> requests = server.Requests(6);
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(RequestLine(requests[1]), "DESCRIBE " + longest + " RTSP/1.0");
        EXPECT_EQ(RequestLine(requests[3]), "PLAY " + longest + " RTSP/1.0");
        EXPECT_EQ(RequestLine(requests[2]), "SETUP " + longestSetup + " RTSP/1.0");
        EXPECT_EQ(RequestLine(requests[4]), "GET_PARAMETER " + longest + " RTSP/1.0");
        EXPECT_EQ(RequestLine(requests[5]), "TEARDOWN " + longest + " RTSP/1.0");
    }
}

// A profile whose SETUP URL is empty sets up the stream at its control URL
// from the DESCRIBE answer, resolved against Content-Base (else
// Content-Location, else the URL; a base that is not an absolute rtsp://
// URL is passed over): the video stream's (the camera view's own kind,
// TheStreamOfTheCallersOwnKindIsSetUp); the base itself when the
// description names none. So does a SETUP URL that no request line can carry. A SETUP URL
// typed without a scheme is sent with rtsp://. Before, an empty one went
// out as "SETUP  RTSP/1.0".
TEST(RtspSession, AnEmptySetupUrlSetsUpTheStreamAtItsControlUrl)
{
    const std::string video = "m=video 0 RTP/AVP 96\r\na=control:trackID=3\r\n";
    const std::string audio = "m=audio 0 RTP/AVP 0\r\na=control:trackID=1\r\n";
    struct Case {
        const char* name;
        std::string setupUrl; // "U": the presentation URL
        std::string headers;  // of the DESCRIBE answer; "U" as above
        std::string sdp;
        std::string setupUri;
    };
    const Case cases[] = {
        {"Content-Base", "", "Content-Base: U/base/\r\n", "v=0\r\n" + video, "U/base/trackID=3"},
        {"Content-Location", "", "Content-Location: U/loc\r\n", "v=0\r\n" + video, "U/loc/trackID=3"},
        {"the URL", "", "", "v=0\r\n" + audio + video, "U/trackID=3"},
        {"a relative Content-Base", "", "Content-Base: /elsewhere/\r\n", "v=0\r\n" + video, "U/trackID=3"},
        {"absolute control", "", "Content-Base: U/\r\n", "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:U/abs#v\r\n",
         "U/abs"},
        {"session control", "", "", "v=0\r\na=control:U/all\r\nm=video 0 RTP/AVP 96\r\n", "U/all"},
        {"control in another stream only", "", "Content-Base: U/b/\r\n", "v=0\r\n" + audio + "m=video 0 RTP/AVP 96\r\n",
         "U/b/"},
        {"no control", "", "Content-Base: U/b/\r\n", "v=0\r\nm=video 0 RTP/AVP 96\r\n", "U/b/"},
        {"no description", "", "", "", "U"},
        {"a relative SETUP URL", "stream=0", "Content-Base: U/\r\n", "v=0\r\n" + video, "U/trackID=3"},
        {"another scheme", "http://127.0.0.1/x", "Content-Base: U/\r\n", "v=0\r\n" + video, "U/trackID=3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRtspServer server;
        const std::string url = server.Url("/v");
        auto withUrl = [&](std::string text) {
            for (size_t at = text.find('U'); at != std::string::npos; at = text.find('U', at + url.size()))
                text.replace(at, 1, url);
            return text;
        };
        server.Script({
            Ok(2, withUrl(c.headers), withUrl(c.sdp)),
            Ok(3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s\r\n"),
            Ok(4),
        });
        std::unique_ptr<CRTSP> client(MakeClient(url, c.setupUrl, kRtspTransportTcp));
        ASSERT_TRUE(client->Describe());
        ASSERT_TRUE(client->InitSession());
        const std::vector<std::string> requests = server.Requests(3);
        ASSERT_EQ(requests.size(), 3u);
        EXPECT_EQ(RequestLine(requests[1]), "SETUP " + withUrl(c.setupUri) + " RTSP/1.0");
        EXPECT_EQ(client->GetSetupUrl(), withUrl(c.setupUri));
    }
}

// A client named no track sets up the first stream of its caller's kind
// whatever the description's order: the camera view's first video stream,
// the audio receiver's first audio stream (of its codec kind's encoding
// where there is one). With streams but none of its kind no SETUP goes
// out, and the client says why. A named track is the stream whose control
// URL it is. Before, every client set up the first video stream, and the
// audio receiver played the picture as noise.
TEST(RtspSession, TheStreamOfTheCallersOwnKindIsSetUp)
{
    const std::string video = "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:v\r\n";
    const std::string pcmu = "m=audio 0 RTP/AVP 0\r\na=control:u\r\n";
    const std::string opus = "m=audio 0 RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\na=control:o\r\n";
    constexpr int kView = -1; // the camera view: WantAudio is not called
    struct Case {
        const char* name;
        int codec; // the audio receiver's codec kind, or kView
        std::string setupUrl;
        std::string sdp;
        const char* track; // the stream set up; null: none
    };
    const Case cases[] = {
        {"view: sound first", kView, "", pcmu + video, "v"},
        {"view: sound only", kView, "", pcmu + opus, nullptr},
        {"mu-law first", 5, "", pcmu + video, "u"},
        {"mu-law second", 5, "", video + pcmu, "u"},
        {"Opus second", 4, "", video + opus, "o"},
        {"Opus after mu-law", 4, "", video + pcmu + opus, "o"},
        {"no sound", 5, "", video, nullptr},
        {"a named track", 5, "U/o", pcmu + opus, "o"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRtspServer server;
        const std::string url = server.Url("/cam");
        auto withUrl = [&](std::string text) {
            if (!text.empty() && text[0] == 'U')
                text.replace(0, 1, url);
            return text;
        };
        server.Script({
            Ok(2, "Content-Base: " + url + "/\r\n", "v=0\r\n" + c.sdp),
            Ok(3, c.track != nullptr ? "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s\r\n" : ""),
            Ok(4),
        });
        std::unique_ptr<CRTSP> client(MakeClient(url, withUrl(c.setupUrl), kRtspTransportTcp));
        if (c.codec != kView)
            client->WantAudio(c.codec);
        ASSERT_TRUE(client->Describe());
        SdpStream stream;
        EXPECT_EQ(client->GetSetupStream(&stream), c.track != nullptr);
        if (c.track == nullptr) {
            EXPECT_FALSE(client->InitSession());
            EXPECT_TRUE(client->HasNoStreamOfItsKind());
            // A request after it is the second the camera hears: no SETUP
            // went before it.
            ASSERT_TRUE(client->Options());
            const std::vector<std::string> requests = server.Requests(2);
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[1].rfind("OPTIONS ", 0), 0u);
            continue;
        }
        EXPECT_EQ(stream.control, c.track);
        ASSERT_TRUE(client->InitSession());
        EXPECT_FALSE(client->HasNoStreamOfItsKind());
        const std::vector<std::string> requests = server.Requests(2);
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(RequestLine(requests[1]), "SETUP " + url + "/" + c.track + " RTSP/1.0");
    }
}

// A SETUP refused at the audio receiver's named track is tried once more
// at its own kind's stream, the sound stream, wherever it stands.
TEST(RtspSession, ARefusedSetupOfSoundIsTriedAtTheSoundStream)
{
    FakeRtspServer server;
    const std::string url = server.Url("/cam");
    server.Script({
        Ok(2, "Content-Base: " + url + "/\r\n",
           "v=0\r\nm=video 0 RTP/AVP 96\r\na=control:v\r\nm=audio 0 RTP/AVP 0\r\na=control:u\r\n"),
        "RTSP/1.0 404 Not Found\r\nCSeq: 3\r\n\r\n",
        Ok(4, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s\r\n"),
        Ok(5),
    });
    std::unique_ptr<CRTSP> client(MakeClient(url, url + "/gone", kRtspTransportTcp));
    client->WantAudio(5);
    ASSERT_TRUE(client->Describe());
    ASSERT_TRUE(client->InitSession());
    const std::vector<std::string> requests = server.Requests(3);
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(RequestLine(requests[2]), "SETUP " + url + "/u RTSP/1.0");
}

// An RTCP BYE from the stream's source ends the stream at once: over UDP
// from the server's address (any port), interleaved on the RTCP channel,
// alone or behind a report in a compound packet. A BYE for another SSRC
// (one the camera left behind), or one sent from another host, changes
// nothing. Before, every BYE was passed over, and the caller waited out
// its silence time-out.
Bytes RtpFrom(uint32_t ssrc, uint16_t seq)
{
    return {0x80,
            96,
            uint8_t(seq >> 8),
            uint8_t(seq),
            0,
            0,
            0,
            0,
            uint8_t(ssrc >> 24),
            uint8_t(ssrc >> 16),
            uint8_t(ssrc >> 8),
            uint8_t(ssrc),
            0x41};
}

// A sender report of ssrc, then a BYE naming `gone`.
Bytes ReportAndBye(uint32_t ssrc, uint32_t gone)
{
    Bytes b = {0x80, 200, 0, 6, uint8_t(ssrc >> 24), uint8_t(ssrc >> 16), uint8_t(ssrc >> 8), uint8_t(ssrc)};
    b.resize(28, 0);
    const Bytes bye = {0x81, 203, 0, 1, uint8_t(gone >> 24), uint8_t(gone >> 16), uint8_t(gone >> 8), uint8_t(gone)};
    b.insert(b.end(), bye.begin(), bye.end());
    return b;
}

TEST(RtspSession, AByeFromTheStreamsSourceEndsTheStream)
{
    constexpr uint32_t kSource = 0x11223344;
    constexpr uint32_t kOther = 0x55667788;
    uint8_t buffer[2048];
    {
        SCOPED_TRACE("UDP");
        platform::Socket serverRtp, serverRtcp;
        BoundUdpPair(&serverRtp, &serverRtcp);
        platform::Socket otherPort = BoundUdp();
        platform::Socket stranger = BoundUdp(0, true);
        FakeRtspServer server({Ok(2, "Transport: RTP/AVP;unicast;server_port=" + std::to_string(LocalPort(serverRtp)) +
                                         "-" + std::to_string(LocalPort(serverRtcp)) + "\r\nSession: s\r\n"),
                               Ok(3)});
        std::unique_ptr<CRTSP> client(MakeClient(server.Url("/a"), server.Url("/a/1"), kRtspTransportUdp));
        ASSERT_TRUE(client->OpenClientPorts());
        ASSERT_TRUE(client->InitSession());
        const platform::SockAddrV4 rtpPort = Loopback(uint16_t(client->GetClientPort()));
        const platform::SockAddrV4 rtcpPort = Loopback(uint16_t(client->GetClientPort() + 1));
        auto send = [](platform::Socket from, const Bytes& b, const platform::SockAddrV4& to) {
            platform::SendTo(from, b.data(), b.size(), to);
        };
        send(serverRtp, RtpFrom(kSource, 1), rtpPort);
        ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13);
        // Passed over: another source's BYE, and the source's from another host.
        send(serverRtcp, ReportAndBye(kSource, kOther), rtcpPort);
        send(stranger, ReportAndBye(kSource, kSource), rtcpPort);
        send(serverRtp, RtpFrom(kSource, 2), rtpPort);
        ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13);
        EXPECT_FALSE(client->HasEnded());
        // The source's own, from another port of the camera's address, ends
        // a wait at once.
        std::thread bye([&] { send(otherPort, ReportAndBye(kSource, kSource), rtcpPort); });
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 10000), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
        bye.join();
        EXPECT_TRUE(client->HasEnded());
        // Over: a caller that reads on waits out its time-out, never spins.
        send(serverRtp, RtpFrom(kSource, 3), rtpPort);
        const auto again = std::chrono::steady_clock::now();
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 200), 0) << "the stream is over";
        EXPECT_GE(std::chrono::steady_clock::now() - again, std::chrono::milliseconds(190));
        for (platform::Socket s : {serverRtp, serverRtcp, otherPort, stranger})
            platform::Close(s);
    }
    {
        SCOPED_TRACE("interleaved");
        auto frame = [](uint8_t channel, const Bytes& b) { return Frame(channel, std::string(b.begin(), b.end())); };
        FakeRtspServer server({Ok(2, "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: s\r\n"),
                               Ok(3) + frame(2, RtpFrom(kSource, 1)) + frame(3, ReportAndBye(kSource, kOther)) +
                                   frame(4, ReportAndBye(kSource, kSource)) + frame(2, RtpFrom(kSource, 2)) +
                                   frame(3, ReportAndBye(kSource, kSource)) + frame(2, RtpFrom(kSource, 3))});
        std::unique_ptr<CRTSP> client(MakeClient(server.Url("/a"), server.Url("/a/1"), kRtspTransportTcp));
        ASSERT_TRUE(client->InitSession());
        ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13);
        // Another source's BYE on the RTCP channel, and a BYE on a channel
        // that is not the stream's, are passed over.
        ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13);
        EXPECT_EQ(buffer[3], 2);
        EXPECT_FALSE(client->HasEnded());
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 0);
        EXPECT_TRUE(client->HasEnded());
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 200), 0) << "the stream is over";
    }
}

// Answers that start late or pause inside are read whole: a camera that
// opens its upstream stream before it answers DESCRIBE (9 s) or starts its
// encoder on PLAY (6 s), an SDP body that comes 2 s after its headers, an
// answer in 60-byte pieces every 1.5 s, or a pause of 1.5 s after any one
// line of the DESCRIBE or SETUP answer (a lossy link whose segment ends
// there). Before, the first wait ended after 5 s, and later a pause of 1 s
// after a line made the lines so far the answer: DESCRIBE without its SDP,
// SETUP without its session, or a blank line left over to spoil PLAY's
// answer. A camera that never sends the blank line has its answer taken
// after the pause when it holds what its request needs, "Content-Length: 0"
// or not, and what comes of it after the pause is passed over. Silence of
// 10 s still ends the wait, and an answer whose announced body never comes
// whole is not taken. The cases run side by side (each waits out its
// camera's pauses).
TEST(RtspReplies, AnswersThatStartLateOrPauseInsideAreRead)
{
    using Piece = FakeRtspServer::Piece;
    const std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Camera\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
                            "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:stream=0\r\n"
                            "a=framerate:25\r\na=recvonly\r\n";
    const std::string describe = Ok(2, "Content-Base: rtsp://cam/s/\r\nContent-Type: application/sdp\r\n", sdp);
    const std::string headers = describe.substr(0, describe.find("\r\n\r\n") + 4);
    const std::string setup = Ok(3, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s;timeout=60\r\n");
    // The SETUP answer's lines without the blank line.
    const std::string setupLines = setup.substr(0, setup.size() - 2);
    const std::string rtp = "\x80\x60" + std::string("\x00\x01", 2) + std::string(8, '\0') + "A";
    const std::string play = Ok(4, "Session: s\r\n") + Frame(0, rtp);
    struct Case {
        std::string name;
        size_t paced; // the reply (0 DESCRIBE, 1 SETUP, 2 PLAY) sent in pieces
        std::vector<Piece> pieces;
        bool plays;
    };
    std::vector<Case> cases = {
        {"DESCRIBE answered after 9 s", 0, {{9000, describe}}, true},
        {"PLAY answered after 6 s", 2, {{6000, play}}, true},
        {"SDP body 2 s after the headers", 0, {{0, headers}, {2000, describe.substr(headers.size())}}, true},
        {"DESCRIBE in 60-byte pieces every 1.5 s", 0, FakeRtspServer::Cut(describe, 60, 1500), true},
        {"SETUP without its blank line, with Content-Length: 0", 1, {{0, setupLines + "Content-Length: 0\r\n"}}, true},
        {"SETUP without its blank line", 1, {{0, setupLines}}, true},
        {"SETUP's last line and blank line after a pause", 1, {{0, setupLines}, {1500, "Server: cam\r\n\r\n"}}, true},
        {"DESCRIBE answered after 11 s", 0, {{11000, describe}}, false},
        {"a body that never comes whole", 0, {{0, headers + sdp.substr(0, 20)}}, false},
        {"DESCRIBE without its blank line or SDP",
         0,
         {{0, "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Type: application/sdp\r\n"}},
         false},
        {"SETUP without its blank line or session",
         1,
         {{0, "RTSP/1.0 200 OK\r\nCSeq: 3\r\nTransport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"}},
         false},
    };
    // A pause after each line of the DESCRIBE and SETUP answers, the status
    // line first.
    const std::pair<size_t, std::string> paused[] = {{0, headers}, {1, setup}};
    for (const auto& [paced, answer] : paused) {
        const std::string full = paced == 0 ? describe : setup;
        for (size_t end = answer.find("\r\n"), line = 1; end + 2 < answer.size();
             end = answer.find("\r\n", end + 2), ++line)
            cases.push_back(
                {std::string(paced == 0 ? "DESCRIBE" : "SETUP") + " paused after line " + std::to_string(line),
                 paced,
                 {{0, full.substr(0, end + 2)}, {1500, full.substr(end + 2)}},
                 true});
    }
    auto run = [&](const Case& c) {
        SCOPED_TRACE(c.name);
        FakeRtspServer server({describe, setup, play});
        server.Pace(c.paced, c.pieces);
        const std::string url = server.Url("/s");
        std::unique_ptr<CRTSP> client(MakeClient(url, url + "/stream=0", kRtspTransportTcp));
        const bool described = client->Describe();
        if (!c.plays && c.paced == 0) {
            EXPECT_FALSE(described);
            return;
        }
        ASSERT_TRUE(described);
        EXPECT_EQ(client->GetSdp(), sdp);
        const bool setUp = client->InitSession();
        if (!c.plays) {
            EXPECT_FALSE(setUp);
            return;
        }
        ASSERT_TRUE(setUp);
        EXPECT_EQ(client->GetSessionId(), "s");
        uint8_t buffer[64];
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 10000), int(rtp.size()));
    };
    std::vector<std::future<void>> running;
    for (const Case& c : cases)
        running.push_back(std::async(std::launch::async, run, std::cref(c)));
    for (std::future<void>& f : running)
        f.get();
}

// The caller sets how long a try waits for a silent reply (a recorder that
// answers DESCRIBE once it has reached its camera takes longer than 10 s),
// and learns whether silence ended the try, and not a closed connection.
TEST(RtspReplies, TheSilenceLimitIsTheCallersAndSaysWhenItEndedATry)
{
    const std::string describe = Ok(2, "Content-Type: application/sdp\r\n", "v=0\r\n");
    struct Case {
        const char* name;
        int silenceMs;
        std::vector<FakeRtspServer::Piece> pieces;
        bool closes; // the camera closes the connection once asked
        bool read;
        bool fellSilent;
    };
    const Case cases[] = {
        {"answered after 2.5 s, waited 4 s", 4000, {{2500, describe}}, false, true, false},
        {"answered after 2.5 s, waited 1.5 s", 1500, {{2500, describe}}, false, false, true},
        {"a silent pause inside", 1500, {{0, describe.substr(0, 20)}, {2500, describe.substr(20)}}, false, false, true},
        {"closed", 4000, {{0, "RTSP/1.0 200 OK\r\n"}}, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = std::make_unique<FakeRtspServer>(std::vector<std::string>{describe});
        server->Pace(0, c.pieces);
        const std::string url = server->Url("/s");
        std::unique_ptr<CRTSP> client(MakeClient(url, url, kRtspTransportTcp));
        client->SetReplySilenceMs(c.silenceMs);
        std::thread closer;
        if (c.closes)
            closer = std::thread([&] {
                server->Requests(1);
                server.reset();
            });
        EXPECT_EQ(client->Describe(), c.read);
        if (closer.joinable())
            closer.join();
        EXPECT_EQ(client->RepliesFellSilent(), c.fellSilent);
    }
}

// A camera that lists GET_PARAMETER but refuses it (405) keeps its session
// only on OPTIONS: the refused keep-alive goes again at once as OPTIONS,
// and so does every later one. Before, GET_PARAMETER went on being sent and
// the camera ended the session at every time-out.
TEST(RtspSession, AKeepAliveRefusedWithAnErrorGoesAsOptions)
{
    for (const int transport : {kRtspTransportTcp, kRtspTransportUdp}) {
        SCOPED_TRACE(transport == kRtspTransportTcp ? "interleaved" : "UDP");
        platform::ManualClock clock(1000);
        platform::ScopedClockOverride useClock(&clock);
        const std::string setup = transport == kRtspTransportTcp
                                      ? "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s;timeout=10\r\n"
                                      : "Transport: RTP/AVP;unicast;server_port=9000-9001\r\nSession: s;timeout=10\r\n";
        FakeRtspServer server({Ok(2, "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER, TEARDOWN\r\n"),
                               Ok(3, setup), Ok(4),
                               "RTSP/1.0 405 Method Not Allowed\r\nCSeq: 5\r\nAllow: OPTIONS, DESCRIBE, SETUP, "
                               "PLAY, TEARDOWN\r\n\r\n",
                               Ok(6), Ok(7)});
        const std::string url = server.Url("/k");
        std::unique_ptr<CRTSP> client(MakeClient(url, url + "/1", transport));
        ASSERT_TRUE(client->Options());
        ASSERT_TRUE(client->OpenClientPorts());
        ASSERT_TRUE(client->InitSession());
        ASSERT_TRUE(client->KeepsAliveWithGetParameter());
        uint8_t buffer[64];
        // Reads until the server has n requests (the client's clock stands).
        auto readUntil = [&](size_t n) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (server.Requests().size() < n && std::chrono::steady_clock::now() < limit)
                client->Receive(buffer, sizeof buffer, 10);
            return server.Requests();
        };
        clock.AdvanceMs(5010);
        std::vector<std::string> requests = readUntil(5);
        ASSERT_EQ(requests.size(), 5u);
        EXPECT_EQ(requests[3], Request("GET_PARAMETER", url, 5, "Session: s"));
        EXPECT_EQ(requests[4], Request("OPTIONS", url, 6, "Session: s"));
        EXPECT_FALSE(client->KeepsAliveWithGetParameter());
        clock.AdvanceMs(5010);
        requests = readUntil(6);
        ASSERT_EQ(requests.size(), 6u);
        EXPECT_EQ(requests[5], Request("OPTIONS", url, 7, "Session: s"));
        EXPECT_FALSE(client->HasEnded());
    }
}

// RTCP multiplexed with RTP (RFC 5761): packets of types 200-204 that come
// to the RTP port, or on the RTP channel, are read as RTCP, never handed
// on as RTP; a BYE among them from the stream's source ends the stream at
// once. Before, they went to the depacketizer, and the picture stood until
// the silence time-out.
TEST(RtspSession, RtcpOnTheRtpPortOrChannelIsRead)
{
    constexpr uint32_t kSource = 0x11223344;
    uint8_t buffer[2048];
    Bytes report = ReportAndBye(kSource, kSource);
    report.resize(28); // the sender report alone
    {
        SCOPED_TRACE("UDP");
        platform::Socket serverRtp, serverRtcp;
        BoundUdpPair(&serverRtp, &serverRtcp);
        FakeRtspServer server({Ok(2, "Transport: RTP/AVP;unicast;server_port=" + std::to_string(LocalPort(serverRtp)) +
                                         "-" + std::to_string(LocalPort(serverRtcp)) + "\r\nSession: s\r\n"),
                               Ok(3)});
        std::unique_ptr<CRTSP> client(MakeClient(server.Url("/a"), server.Url("/a/1"), kRtspTransportUdp));
        ASSERT_TRUE(client->OpenClientPorts());
        ASSERT_TRUE(client->InitSession());
        const platform::SockAddrV4 rtpPort = Loopback(uint16_t(client->GetClientPort()));
        auto send = [&](const Bytes& b) { platform::SendTo(serverRtp, b.data(), b.size(), rtpPort); };
        send(RtpFrom(kSource, 1));
        ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13);
        send(report);
        send(RtpFrom(kSource, 2));
        ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13) << "the report was handed on as RTP";
        EXPECT_EQ(buffer[3], 2);
        std::thread bye([&] { send(ReportAndBye(kSource, kSource)); });
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 10000), 0);
        bye.join();
        EXPECT_TRUE(client->HasEnded());
        platform::Close(serverRtp);
        platform::Close(serverRtcp);
    }
    {
        SCOPED_TRACE("interleaved");
        auto frame = [](uint8_t channel, const Bytes& b) { return Frame(channel, std::string(b.begin(), b.end())); };
        FakeRtspServer server({Ok(2, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: s\r\n"),
                               Ok(3) + frame(0, RtpFrom(kSource, 1)) + frame(0, report) +
                                   frame(0, RtpFrom(kSource, 2)) + frame(0, ReportAndBye(kSource, kSource)) +
                                   frame(0, RtpFrom(kSource, 3))});
        std::unique_ptr<CRTSP> client(MakeClient(server.Url("/a"), server.Url("/a/1"), kRtspTransportTcp));
        ASSERT_TRUE(client->InitSession());
        ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13);
        ASSERT_EQ(client->Receive(buffer, sizeof buffer, 5000), 13) << "the report was handed on as RTP";
        EXPECT_EQ(buffer[3], 2);
        EXPECT_EQ(client->Receive(buffer, sizeof buffer, 5000), 0);
        EXPECT_TRUE(client->HasEnded());
    }
}

} // namespace

// What a camera's stream makes the viewer send cannot flood the
// controller:
// - a camera that sends packets the viewer cannot read, one after
//   another: the viewer reports the failed check at most once a second
//   (9501 records), each report after the first carrying how many
//   failures it stands for, and the held failures go out once the packets
//   stop. The camera is the test's own: it answers the RTSP requests and
//   then sends H.264 packets in the interleaved-mode aggregation form
//   (STAP-B) the viewer does not take, over the RTSP connection;
// - Motion JPEG whose picture size changes from one picture to the next
//   (the tests' own camera, four views on it): each view reports its
//   picture size (20221) at most once a second, and its last size always,
//   also once the changes have stopped;
// - a camera that closes each session after its first pictures (the view
//   active, then lost, session after session, ten a second): each view
//   reports its state (20217) at most once a second, and its last state
//   (lost, once the camera has gone) always.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "camera_view_test.h"
#include "support/rtsp_camera.h"

namespace kestrel_e2e {
namespace {

using kestrel_test::RecordReader;
using kestrel_test::WireRecord;

// One RTSP client at a time on a loopback port; after PLAY, `packets`
// RTP packets on interleaved channel 0, a thousand a second, each an
// H.264 STAP-B the viewer reports and drops.
class BadPacketCamera {
public:
    explicit BadPacketCamera(int packets) : m_packets(packets)
    {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(m_listen, 4) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &n) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~BadPacketCamera()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listen >= 0)
            close(m_listen);
    }
    BadPacketCamera(const BadPacketCamera&) = delete;
    BadPacketCamera& operator=(const BadPacketCamera&) = delete;

    bool Ready() const { return m_port != 0; }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }
    // Packets sent so far; all of them once Done.
    int Sent() const { return m_sent.load(); }
    bool Done() const { return m_sent.load() == m_packets; }

private:
    // Waits up to 100 ms for the socket to be readable (the stop is
    // checked between waits).
    bool Readable(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, 100) > 0;
    }

    void Serve()
    {
        while (!m_stop) {
            if (!Readable(m_listen))
                continue;
            const int fd = accept(m_listen, nullptr, nullptr);
            if (fd < 0)
                continue;
            Session(fd);
            close(fd);
        }
    }

    void Session(int fd)
    {
        std::string in;
        bool playing = false;
        while (!m_stop) {
            if (playing && m_sent.load() < m_packets) {
                SendPackets(fd, 100);
                std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the camera's pace
            } else if (!Readable(fd)) {
                continue;
            }
            char buf[4096];
            const ssize_t got = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (got == 0)
                return;
            if (got > 0)
                in.append(buf, size_t(got));
            size_t end;
            while ((end = in.find("\r\n\r\n")) != std::string::npos) {
                const std::string request = in.substr(0, end + 4);
                in.erase(0, end + 4);
                playing = Answer(fd, request) || playing;
            }
        }
    }

    // Answers one request; true for PLAY.
    bool Answer(int fd, const std::string& request)
    {
        const std::string method = request.substr(0, request.find(' '));
        std::string cseq = "0";
        const size_t at = request.find("CSeq:");
        if (at != std::string::npos)
            cseq = std::to_string(std::atoi(request.c_str() + at + 5));
        std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + cseq + "\r\n";
        std::string body;
        if (method == "OPTIONS") {
            head += "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN\r\n";
        } else if (method == "DESCRIBE") {
            body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=bad packets\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                   "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:track1\r\n";
            head += "Content-Base: " + Url() + "/\r\nContent-Type: application/sdp\r\n";
        } else if (method == "SETUP") {
            head += "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\nSession: 51;timeout=60\r\n";
        } else if (method != "TEARDOWN") {
            head += "Session: 51\r\n";
        }
        if (!body.empty())
            head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        const std::string answer = head + "\r\n" + body;
        send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        return method == "PLAY";
    }

    void SendPackets(int fd, int count)
    {
        std::vector<uint8_t> out;
        for (int i = 0; i < count && m_sent.load() < m_packets; ++i) {
            const uint16_t seq = uint16_t(m_sent.load());
            const uint32_t ts = uint32_t(m_sent.load()) * 3000;
            const uint8_t rtp[] = {0x80,
                                   0x80 | 96, // marker, payload type 96
                                   uint8_t(seq >> 8),
                                   uint8_t(seq),
                                   uint8_t(ts >> 24),
                                   uint8_t(ts >> 16),
                                   uint8_t(ts >> 8),
                                   uint8_t(ts),
                                   0x12,
                                   0x34,
                                   0x56,
                                   0x78,
                                   0x19, // NAL unit type 25: STAP-B
                                   0x00,
                                   0x01,
                                   0x00,
                                   0x02,
                                   0x65,
                                   0x88};
            out.push_back('$');
            out.push_back(0);
            out.push_back(0);
            out.push_back(uint8_t(sizeof rtp));
            out.insert(out.end(), rtp, rtp + sizeof rtp);
            m_sent.fetch_add(1);
        }
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }

    const int m_packets;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

class CameraReportsTest : public CameraViewTest {
protected:
    CameraReportsTest() : CameraViewTest("kestrel-camera-reports") {}

    // The failures each 9501 record stood for, by report text, in order.
    std::map<std::string, std::vector<uint32_t>> Reports()
    {
        std::map<std::string, std::vector<uint32_t>> reports;
        for (const WireRecord& r : controller.GetRecords()) {
            if (r.code != codes::kMsgReport)
                continue;
            RecordReader read(r.data);
            const std::string text = read.Str();
            reports[text].push_back(read.Remaining() >= 4 ? read.U32() : 1);
        }
        return reports;
    }

    // A page of `views` camera views in a row, all on the Motion JPEG
    // camera at url (interleaved on its connection).
    void SendViews(int views, const std::string& url)
    {
        kestrel_test::RecordWriter items;
        SurfRecord(items.U32(0), kPageId, codes::kSurfRect, 0, 0, codes::kWidth, codes::kHeight);
        ColorBytes(ColorBytes(items, kPageColour), kPageColour).U8(0);
        for (int i = 0; i < views; ++i) {
            SurfRecord(items.U32(kPageId), kCameraId + uint32_t(i), codes::kSurfCamera, 10 + 250 * i, 100, 240, 180, 0);
            StreamRecord(items, url, url + "/stream=0", 1, 1);
        }
        controller.SendRecord(uint16_t(views), codes::kMsgTreeAppend, items.Data());
    }
};

// Three seconds of bad packets, a thousand a second: a handful of reports
// of the one check, which together count every packet.
TEST_F(CameraReportsTest, BadPacketsAreReportedOnceASecondWithTheirCount)
{
    constexpr int kPackets = 3000;
    const std::string kText = "depacketizer(line 232: 8.9 Build 2.37 Rel)";
    BadPacketCamera camera(kPackets);
    ASSERT_TRUE(camera.Ready());
    const auto start = std::chrono::steady_clock::now();
    SendPage(camera.Url(), "");
    uint32_t counted = 0;
    EXPECT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs,
        [&] {
            const std::map<std::string, std::vector<uint32_t>> reports = Reports();
            counted = 0;
            if (reports.count(kText))
                for (uint32_t n : reports.at(kText))
                    counted += n;
            return camera.Done() && counted >= uint32_t(kPackets);
        },
        [&] {
            // The link stays busy while the reports come.
            Ping();
            kestrel_test::PollPause(100)();
        }))
        << counted << " of " << camera.Sent() << " packets reported";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    const std::map<std::string, std::vector<uint32_t>> reports = Reports();
    size_t records = 0;
    for (const auto& [text, counts] : reports)
        records += counts.size();
    // One at the first packet, then at most one a second, and the last
    // second's held failures.
    ASSERT_TRUE(reports.count(kText));
    EXPECT_LE(reports.at(kText).size(), size_t(seconds.count()) + 2) << records << " reports in all";
    EXPECT_EQ(reports.at(kText).front(), 1u) << "the first failure alone";
    EXPECT_EQ(counted, uint32_t(kPackets));
    EXPECT_EQ(reports.size(), 1u) << "other checks reported";
}

// Three seconds of pictures at 25 a second, each of another size than the
// one before, then one size for good: per view a record at the first
// picture, then at most one a second with the newest size, and the last
// size once the second after the changes ends.
TEST_F(CameraReportsTest, PictureSizesAreReportedOnceASecondAndTheLastAlways)
{
    constexpr int kViews = 4;
    constexpr int kChangingPictures = 75;
    const std::pair<int, int> kLast = {352, 288};
    std::vector<std::pair<int, int>> sizes;
    for (int i = 0; i < kChangingPictures; ++i)
        sizes.emplace_back(160 + 16 * (i % 8), 112 + 16 * (i * 3 % 8));
    sizes.push_back(kLast);
    const kestrel_test::RtspCameraClip clip = kestrel_test::MakeMjpegSizesClip(sizes);
    ASSERT_EQ(clip.payloads.size(), sizes.size()) << "no clip (ffmpeg and cjpeg make it)";
    kestrel_test::RtspCamera::Options options;
    options.holdLastPicture = true;
    kestrel_test::RtspCamera camera(clip, options);
    ASSERT_TRUE(camera.Started());

    const auto start = std::chrono::steady_clock::now();
    SendViews(kViews, camera.Url());

    // The sizes each view reported, in order.
    auto reported = [&] {
        std::map<uint32_t, std::vector<std::pair<int, int>>> byView;
        for (const WireRecord& r : controller.GetRecords()) {
            if (r.code != codes::kMsgVideoSize)
                continue;
            RecordReader read(r.data);
            read.U32();
            const uint32_t id = read.U32();
            const int width = int(read.U32());
            byView[id].emplace_back(width, int(read.U32()));
        }
        return byView;
    };
    EXPECT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs,
        [&] {
            const auto byView = reported();
            for (int i = 0; i < kViews; ++i) {
                const auto found = byView.find(kCameraId + uint32_t(i));
                if (found == byView.end() || found->second.back() != kLast)
                    return false;
            }
            return true;
        },
        kestrel_test::PollPause(50)))
        << "a view's last picture size never reached the controller";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    for (const auto& [id, list] : reported()) {
        SCOPED_TRACE("view " + std::to_string(id));
        std::fprintf(stderr, "view %u: %zu picture sizes reported in %lld s\n", id, list.size(),
                     static_cast<long long>(seconds.count()));
        // The first picture's at once, then at most one a second.
        EXPECT_LE(list.size(), size_t(seconds.count()) + 2);
        EXPECT_EQ(list.back(), kLast);
    }
}

// Sessions of two pictures each, one after another: a handful of state
// reports per view, the last one "inactive" once the camera is gone.
TEST_F(CameraReportsTest, StatesOfSessionsThatBreakOffAreReportedOnceASecond)
{
    constexpr int kViews = 2;
    constexpr int kSessions = 30;
    const kestrel_test::RtspCameraClip clip = kestrel_test::MakeMjpegSizesClip({{320, 240}});
    ASSERT_EQ(clip.payloads.size(), 1u) << "no clip (ffmpeg and cjpeg make it)";
    kestrel_test::RtspCamera::Options options;
    options.picturesPerSession = 2;
    auto camera = std::make_unique<kestrel_test::RtspCamera>(clip, options);
    ASSERT_TRUE(camera->Started());

    const auto start = std::chrono::steady_clock::now();
    SendViews(kViews, camera->Url());
    EXPECT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs, [&] { return camera->Connections() >= kSessions; }, kestrel_test::PollPause(50)))
        << camera->Connections() << " sessions";
    camera.reset();

    // The states each view reported, in order.
    auto reported = [&] {
        std::map<uint32_t, std::vector<uint32_t>> states;
        for (const WireRecord& r : controller.GetRecords()) {
            if (r.code != codes::kMsgRtspState)
                continue;
            RecordReader read(r.data);
            read.U32();
            const uint32_t id = read.U32();
            states[id].push_back(read.U32());
        }
        return states;
    };
    EXPECT_TRUE(kestrel_test::PollUntil(
        kEventLimitMs,
        [&] {
            const auto states = reported();
            for (int i = 0; i < kViews; ++i) {
                const auto found = states.find(kCameraId + uint32_t(i));
                if (found == states.end() || found->second.back() != 0)
                    return false;
            }
            return true;
        },
        kestrel_test::PollPause(50)))
        << "a view's last state never reached the controller";
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    for (const auto& [id, states] : reported()) {
        std::fprintf(stderr, "view %u: %zu states reported in %lld s\n", id, states.size(),
                     static_cast<long long>(seconds.count()));
        EXPECT_LE(states.size(), size_t(seconds.count()) + 2) << "view " << id;
        EXPECT_EQ(states.back(), 0u) << "view " << id;
    }
}

} // namespace
} // namespace kestrel_e2e

// The viewer's own camera, whole program: the synthetic source (eight 75 %
// colour bars) stands in for a camera. The hello offers its size; 20161
// places the preview; the controller attaches a video stream client whose
// peer is this test: the preview shows the bars at its corner, the VP8
// packets that arrive rebuild into an IVF file that ffprobe decodes frame
// for frame at the camera's size across a rate step, and the same packets,
// sent on to a camera view of the viewer itself (port mode), show the bars
// there too. Detaching the client stops the camera and the preview goes.
// Camera views of the viewer fed by its own stream server directly (an
// intercom's own picture) play from the stream's start and when their
// client joins a running stream. Loopback only.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/socket.h"
#include "support/poll.h"
#include "support/e2e_codes.h"
#include "support/media_files.h"
#include "viewer_test.h"
#include "support/loopback.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::ColorBytes;
using kestrel_e2e::Shot;
using kestrel_e2e::SurfRecord;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr int kCameraWidth = 320;
constexpr int kCameraHeight = 240;
constexpr uint32_t kAttachVideo = 4;
constexpr uint32_t kDetachVideo = 5;
constexpr uint32_t kVideoClientId = 31;
constexpr uint32_t kPageId = 1;
constexpr uint32_t kViewId = 5;
constexpr uint32_t kPageColour = 0x202020;
// The camera view's place on the page.
constexpr int kViewLeft = 500;
constexpr int kViewTop = 100;
// 20161: 160 wide, 10 from the edges: a 320 x 240 camera on the 576-high
// root shows at (10, 446, 160, 120).
constexpr int kPreviewWidth = 160;
constexpr int kPreviewMargin = 10;
constexpr int kPreviewLeft = 10;
constexpr int kPreviewTop = 446;
constexpr int kPreviewHeight = 120;
// VP8 packets: RTP header, then the 12-byte descriptor (u16 frame number,
// u16 chunk length, u32 offset, flags: bit 0 the frame's last chunk).
constexpr int kRtpBytes = 12;
constexpr int kDescriptorBytes = 12;
constexpr int kFramesBeforeStep = 20;
constexpr int kFramesWanted = 45;

// The source's bars (white, yellow, cyan, green, magenta, red, blue, black
// at 75 %: Y, U, V of 180 128 128, 162 44 142, 131 156 44, 112 72 58,
// 84 184 198, 65 100 212, 35 212 114, 16 128 128) as the viewer shows them:
// BT.601 limited range, so each full channel at 75 % of 255 (191) and each
// empty one at 0, as the values were made; 0x00BBGGRR.
const uint32_t kBars[8] = {0xBFBFBF, 0x00BFBF, 0xBFBF00, 0x00BF00, 0xBF00BF, 0x0000BF, 0xBF0000, 0x000000};

// Each channel near the bar's: the VP8 coding may move it a little.
bool BarColour(uint32_t seen, uint32_t bar)
{
    for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((seen >> shift) & 0xFF) - int((bar >> shift) & 0xFF);
        if (d < -12 || d > 12)
            return false;
    }
    return true;
}

using kestrel_test::Loopback;

uint32_t Le32(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe(std::vector<uint8_t>& out, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(v >> (8 * i)));
}

// The stream client's peer: answers its hellos so that it sends, collects
// its VP8 chunks into whole frames, and sends every packet on to the
// camera view's port. On a thread of its own until destroyed.
class VideoPeer {
public:
    // viewPort 0: the packets go nowhere further.
    explicit VideoPeer(uint16_t viewPort = 0) : m_view(Loopback(viewPort))
    {
        m_socket = platform::OpenUdp();
        platform::Bind(m_socket, Loopback(0));
        platform::SockAddrV4 own;
        platform::GetLocalAddress(m_socket, &own);
        m_port = platform::NetToHost16(own.port);
        m_thread = std::thread([this] { Pump(); });
    }
    ~VideoPeer()
    {
        m_stop = true;
        m_thread.join();
        platform::Close(m_socket);
    }
    VideoPeer(const VideoPeer&) = delete;
    VideoPeer& operator=(const VideoPeer&) = delete;

    uint16_t Port() const { return m_port; }
    // The next answer reports heavy loss: the server steps the rate down.
    void ReportLoss() { m_loss = true; }
    // Complete frames in the order their first chunk came, and whether
    // their numbers ran without a gap.
    std::vector<std::vector<uint8_t>> Frames()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_done;
    }
    bool WaitForFrames(size_t count, int ms)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end) {
            if (Frames().size() >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    std::vector<int> Numbers()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_numbers;
    }
    int Malformed() const { return m_malformed; }

private:
    void Pump()
    {
        auto lastAnswer = Clock::now() - std::chrono::seconds(1);
        bool haveSender = false;
        platform::SockAddrV4 sender;
        while (!m_stop) {
            if (haveSender && (Clock::now() - lastAnswer > std::chrono::milliseconds(300) || m_loss)) {
                // 0xFF, kbit/s received, last sequence received, loss per
                // mille. Sequence 0 is only a sign of life.
                std::vector<uint8_t> p{0xFF};
                const bool loss = m_loss.exchange(false);
                PutLe(p, 10, 4);
                PutLe(p, loss ? 1 : 0, 4);
                PutLe(p, loss ? 500 : 0, 4);
                PutLe(p, 0, 3);
                platform::SendTo(m_socket, p.data(), p.size(), sender);
                lastAnswer = Clock::now();
            }
            if (platform::PollReadable(m_socket, 50) <= 0)
                continue;
            uint8_t b[2048];
            platform::SockAddrV4 from;
            const long n = platform::RecvFrom(m_socket, b, sizeof b, &from);
            // The camera view sends its start-up and feedback packets to
            // its source (this socket): they are not the client's.
            if (n <= 0 || (m_view.port != 0 && from.port == m_view.port))
                continue;
            sender = from;
            haveSender = true;
            if (n == 16)
                continue; // the client's hello
            if (m_view.port != 0)
                platform::SendTo(m_socket, b, size_t(n), m_view);
            Take(b, int(n));
        }
    }

    void Take(const uint8_t* b, int n)
    {
        if (n < kRtpBytes + kDescriptorBytes || b[1] != 110) {
            ++m_malformed;
            return;
        }
        const uint8_t* d = b + kRtpBytes;
        const int number = d[0] | d[1] << 8;
        const int length = d[2] | d[3] << 8;
        const uint32_t offset = Le32(d + 4);
        const bool last = (d[8] & 1) != 0;
        if (length != n - kRtpBytes - kDescriptorBytes || offset > 1000000) {
            ++m_malformed;
            return;
        }
        std::lock_guard<std::mutex> lock(m_lock);
        Partial& f = m_partial[number];
        if (f.data.size() < offset + length)
            f.data.resize(offset + length);
        std::copy(d + kDescriptorBytes, d + kDescriptorBytes + length, f.data.begin() + offset);
        f.received += length;
        if (last)
            f.expected = offset + length;
        if (f.expected != 0 && f.received == f.expected) {
            m_done.push_back(f.data);
            m_numbers.push_back(number);
            m_partial.erase(number);
        }
    }

    struct Partial {
        std::vector<uint8_t> data;
        size_t received = 0;
        size_t expected = 0;
    };

    platform::SockAddrV4 m_view;
    platform::Socket m_socket = platform::kNoSocket;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_loss{false};
    std::atomic<int> m_malformed{0};
    std::mutex m_lock;
    std::map<int, Partial> m_partial;
    std::vector<std::vector<uint8_t>> m_done;
    std::vector<int> m_numbers;
    std::thread m_thread;
};

// An IVF file of VP8 frames, one time unit each.
bool WriteIvf(const std::string& path, const std::vector<std::vector<uint8_t>>& frames, int width, int height)
{
    std::vector<uint8_t> out{'D', 'K', 'I', 'F'};
    PutLe(out, 0, 2);
    PutLe(out, 32, 2);
    out.insert(out.end(), {'V', 'P', '8', '0'});
    PutLe(out, uint64_t(width), 2);
    PutLe(out, uint64_t(height), 2);
    PutLe(out, 15, 4);
    PutLe(out, 1, 4);
    PutLe(out, frames.size(), 4);
    PutLe(out, 0, 4);
    for (size_t i = 0; i < frames.size(); ++i) {
        PutLe(out, frames[i].size(), 4);
        PutLe(out, i, 8);
        out.insert(out.end(), frames[i].begin(), frames[i].end());
    }
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
    return bool(f);
}

std::string Capture(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char buffer[512];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
        out.append(buffer, n);
    pclose(p);
    return out;
}

class LocalCameraTest : public kestrel_e2e::ViewerTest {
protected:
    LocalCameraTest() : ViewerTest("kestrel-e2e-localcam") {}

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartViewer({"KESTREL_CAMERA_SOURCE=pattern:320x240@15"})); }

    // A dark page with a camera view in port mode (VP8, payload type 110)
    // on it, fed from the peer's address.
    void SendPage(uint32_t style, uint16_t sourcePort)
    {
        RecordWriter items;
        SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
        ColorBytes(ColorBytes(items, kPageColour), kPageColour).U8(0);
        CameraItem(items, kViewId, kViewLeft, style);
        controller.SendRecord(1, kMsgTreeAppend, items.Data());
        NameSource(kViewId, sourcePort);
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    // A camera view in port mode at (left, kViewTop), under the root.
    static void CameraItem(RecordWriter& items, uint32_t id, int left, uint32_t style)
    {
        SurfRecord(items.U32(0), id, kSurfCamera, left, kViewTop, kCameraWidth, kCameraHeight, style);
        items.U32(0).U8(1);
        items.Text("rtsp://127.0.0.1/local");
        for (int i = 0; i < 4; ++i)
            items.Text("");
        items.U32(3).U32(0).U32(110);
        for (int i = 0; i < 6; ++i)
            items.U32(0);
    }

    // The view's source: two socket addresses of 127.0.0.1:sourcePort.
    void NameSource(uint32_t viewId, uint16_t sourcePort)
    {
        RecordWriter source;
        source.U32(viewId).U32(2);
        for (int i = 0; i < 2; ++i) {
            const platform::SockAddrV4 a = Loopback(sourcePort);
            source.Bytes(&a, sizeof a);
        }
        controller.SendRecord(0, kMsgStreamData, source.Data());
    }

    // The view reported its stream active (20217).
    bool WaitForActive(uint32_t viewId)
    {
        return controller.WaitForRecordWhere(kMsgRtspState, kWaitMs, [&](const WireRecord& record) {
            RecordReader r(record.data);
            r.U32();
            const uint32_t id = r.U32();
            return !r.Failed() && id == viewId && r.U32() == 1 && !r.Failed();
        });
    }

    // localPort 0: any.
    void AttachVideo(uint16_t peerPort, uint32_t clientId = kVideoClientId, uint16_t localPort = 0)
    {
        RecordWriter w;
        // Size index 0, client, UDP, 15 frames a second, the local port,
        // the peer twice, flags, the rate (current, minimum, maximum).
        w.U32(0).U32(kAttachVideo).U32(0).U32(clientId).U32(0).U32(15).U32(localPort);
        const platform::SockAddrV4 peer = Loopback(peerPort);
        for (int half = 0; half < 2; ++half)
            w.Bytes(&peer, sizeof peer);
        w.U32(0).U32(512).U32(128).U32(1024);
        controller.SendRecord(0, kMsgStreamData, w.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    // Waits until every bar shows at its centre, 8 bars across `width`
    // pixels from (left, y).
    bool WaitForBars(int left, int y, int width, std::string* seen)
    {
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Clock::now() < end) {
            Shot shot;
            if (!desk->Screenshot(window, kWidth, kHeight, &shot))
                continue;
            bool all = true;
            seen->clear();
            for (int i = 0; i < 8; ++i) {
                const uint32_t p = shot.Pixel(left + width * (2 * i + 1) / 16, y);
                char text[16];
                std::snprintf(text, sizeof text, " %06x", p);
                *seen += text;
                all = all && BarColour(p, kBars[i]);
            }
            if (all)
                return true;
        }
        return false;
    }

    bool WaitForLog(const std::string& text)
    {
        return kestrel_test::PollUntil(
            kWaitMs, [&] { return viewer.Log().find(text) != std::string::npos; }, kestrel_test::PollPause(50));
    }
};

// The hello offers the synthetic camera's one size as a VP8 profile.
TEST_F(LocalCameraTest, HelloOffersTheCameraSize)
{
    WireRecord hello;
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kWaitMs, &hello));
    RecordReader r(hello.data);
    for (int i = 0; i < 13; ++i)
        r.U32();
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), 1u) << "one video profile";
    ASSERT_FALSE(r.Failed());
}

TEST_F(LocalCameraTest, PreviewStreamAndPlaybackShowTheCamera)
{
    if (!kestrel_test::HaveTool("ffprobe"))
        GTEST_SKIP() << "ffprobe not installed";
    // Port mode: 9500 + the style's top byte (signed), one per process.
    const int8_t offset = int8_t(::getpid() % 200 - 100);
    VideoPeer peer(uint16_t(9500 + offset));
    ASSERT_NO_FATAL_FAILURE(SendPage(0x80000u | uint32_t(uint8_t(offset)) << 24, peer.Port()));
    RecordWriter preview;
    preview.U32(kPreviewWidth).U32(kPreviewMargin);
    controller.SendRecord(0, kMsgCameraPreview, preview.Data());
    ASSERT_NO_FATAL_FAILURE(AttachVideo(peer.Port()));

    // Frames come; heavy loss steps the rate down and they keep coming.
    ASSERT_TRUE(peer.WaitForFrames(kFramesBeforeStep, kWaitMs)) << peer.Frames().size() << " frames";
    peer.ReportLoss();
    EXPECT_TRUE(WaitForLog("Decrease Encoder Bitrate->128")) << "the rate never stepped down";
    ASSERT_TRUE(peer.WaitForFrames(kFramesWanted, kWaitMs)) << peer.Frames().size() << " frames";

    std::string seen;
    EXPECT_TRUE(WaitForBars(kPreviewLeft, kPreviewTop + kPreviewHeight / 2, kPreviewWidth, &seen))
        << "preview bars seen:" << seen;
    EXPECT_TRUE(WaitForBars(kViewLeft, kViewTop + kCameraHeight / 2, kCameraWidth, &seen))
        << "camera view bars seen:" << seen;

    // Detached: the camera stops and the preview goes with the next frame.
    RecordWriter detach;
    detach.U32(0).U32(kDetachVideo).U32(kVideoClientId);
    controller.SendRecord(0, kMsgStreamData, detach.Data());
    ASSERT_NO_FATAL_FAILURE(Sync());
    bool gone = false;
    const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!gone && Clock::now() < end) {
        Shot shot;
        if (!desk->Screenshot(window, kWidth, kHeight, &shot))
            continue;
        gone = true;
        for (int i = 0; i < 8; ++i)
            gone = gone && shot.Pixel(kPreviewLeft + 10 + 20 * i, kPreviewTop + 60) == kPageColour;
    }
    EXPECT_TRUE(gone) << "the preview stayed after the stop";

    // The frames as they came, numbers without a gap, decode one for one at
    // the camera's size.
    const std::vector<std::vector<uint8_t>> frames = peer.Frames();
    const std::vector<int> numbers = peer.Numbers();
    EXPECT_EQ(peer.Malformed(), 0);
    // The client numbers its packets without a gap (the view counts them).
    EXPECT_EQ(viewer.Log().find("Lost Packet"), std::string::npos);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames[0][0] & 1, 0) << "the first frame is a key frame";
    for (size_t i = 1; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], (numbers[i - 1] + 1) & 0xFFFF) << "frame " << i;
    const std::string ivf = m_temp.File("camera.ivf");
    ASSERT_TRUE(WriteIvf(ivf, frames, kCameraWidth, kCameraHeight));
    const std::string probe = Capture("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                      "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 '" +
                                      ivf + "' 2>&1");
    EXPECT_EQ(probe, "codec_name=vp8\nwidth=320\nheight=240\nnb_read_frames=" + std::to_string(frames.size()) + "\n");
}

// The viewer's own stream server feeding a camera view of the same viewer
// in port mode, as a second video client would: the client sends from a
// port of its own choosing, not the one the controller named, so the view
// must take the camera's host on any port and answer the client's hellos
// where they come from; only then does the client send, and the view
// reports the stream active and shows it.
TEST_F(LocalCameraTest, APortModeViewPlaysAStreamClientOnAnotherPort)
{
    const int8_t offset = int8_t(::getpid() % 200 - 100);
    const uint16_t viewPort = uint16_t(9500 + offset);
    platform::Socket nobody = platform::OpenUdp();
    ASSERT_TRUE(platform::Bind(nobody, Loopback(0)));
    platform::SockAddrV4 named;
    ASSERT_TRUE(platform::GetLocalAddress(nobody, &named));
    ASSERT_NO_FATAL_FAILURE(SendPage(0x80000u | uint32_t(uint8_t(offset)) << 24, platform::NetToHost16(named.port)));
    ASSERT_NO_FATAL_FAILURE(AttachVideo(viewPort));

    WireRecord state;
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, &state)) << "the view never played";
    RecordReader r(state.data);
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_EQ(r.U32(), kViewId);
    EXPECT_EQ(r.U32(), 1u) << "active";
    // The picture shows where the view is.
    bool shown = false;
    const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!shown && Clock::now() < end) {
        Shot shot;
        shown = desk->Screenshot(window, kWidth, kHeight, &shot) &&
                shot.Pixel(kViewLeft + kCameraWidth / 16, kViewTop + kCameraHeight / 2) != kPageColour;
    }
    EXPECT_TRUE(shown);
    platform::Close(nobody);
}

// The frames a client that joins a running stream may get before a key
// frame: those sent before its peer's first answer was read.
constexpr int kFramesToKey = 10;

// A UDP port free on loopback now: the stream client binds it and the
// controller names it to the camera view as the stream's source.
uint16_t FreeUdpPort()
{
    platform::Socket s = platform::OpenUdp();
    platform::SockAddrV4 a;
    const bool ok = platform::Bind(s, Loopback(0)) && platform::GetLocalAddress(s, &a);
    platform::Close(s);
    return ok ? platform::NetToHost16(a.port) : 0;
}

// Two camera views of the viewer in port mode, each fed by a video client
// of the viewer's own stream server that the controller attaches on a port
// it names as the view's source, as it does for an intercom's own picture:
// the first client starts the stream, the second joins it running. Both
// views report the stream active and show the camera. A client that joins
// gets a key frame as soon as its peer answers (a third client, this test's
// peer, sees it): before,
// it got only the running stream's next frames, which need the ones before
// them, and its view stayed dark until the encoder's next key frame, up to
// 300 frames (1000 for a camera 640 or more wide) later.
TEST_F(LocalCameraTest, PortModeViewsPlayTheStreamServerFromItsStartAndJoiningIt)
{
    // The second view takes the port of a process 100 further on, not the
    // next one: tests running beside this one have the pids near its own.
    const int8_t offset = int8_t(::getpid() % 200 - 100);
    const int8_t secondOffset = int8_t((::getpid() + 100) % 200 - 100);
    const uint16_t firstView = uint16_t(9500 + offset);
    const uint16_t secondView = uint16_t(9500 + secondOffset);
    constexpr uint32_t kSecondViewId = 6;
    constexpr int kSecondLeft = 100;
    const uint16_t firstPort = FreeUdpPort();
    const uint16_t secondPort = FreeUdpPort();
    ASSERT_NE(firstPort, 0);
    ASSERT_NE(secondPort, 0);
    RecordWriter items;
    SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
    ColorBytes(ColorBytes(items, kPageColour), kPageColour).U8(0);
    CameraItem(items, kViewId, kViewLeft, 0x80000u | uint32_t(uint8_t(offset)) << 24);
    CameraItem(items, kSecondViewId, kSecondLeft, 0x80000u | uint32_t(uint8_t(secondOffset)) << 24);
    controller.SendRecord(2, kMsgTreeAppend, items.Data());
    NameSource(kViewId, firstPort);
    NameSource(kSecondViewId, secondPort);
    ASSERT_NO_FATAL_FAILURE(Sync());

    // From the stream's start.
    ASSERT_NO_FATAL_FAILURE(AttachVideo(firstView, kVideoClientId, firstPort));
    EXPECT_TRUE(WaitForActive(kViewId)) << "the first view never played";
    std::string seen;
    EXPECT_TRUE(WaitForBars(kViewLeft, kViewTop + kCameraHeight / 2, kCameraWidth, &seen)) << "first view:" << seen;

    // Joining the running stream.
    VideoPeer joining;
    ASSERT_NO_FATAL_FAILURE(AttachVideo(joining.Port(), kVideoClientId + 1));
    // It answers at once: a key frame comes within a few frames.
    ASSERT_TRUE(joining.WaitForFrames(kFramesToKey, kWaitMs));
    const std::vector<std::vector<uint8_t>> frames = joining.Frames();
    EXPECT_TRUE(
        std::any_of(frames.begin(), frames.begin() + kFramesToKey, [](const auto& f) { return (f[0] & 1) == 0; }))
        << "no key frame among the first " << kFramesToKey << " frames a joining client got";
    ASSERT_NO_FATAL_FAILURE(AttachVideo(secondView, kVideoClientId + 2, secondPort));
    EXPECT_TRUE(WaitForActive(kSecondViewId)) << "the second view never played";
    EXPECT_TRUE(WaitForBars(kSecondLeft, kViewTop + kCameraHeight / 2, kCameraWidth, &seen)) << "second view:" << seen;
    EXPECT_EQ(viewer.Log().find("Lost Packet"), std::string::npos);
}

} // namespace

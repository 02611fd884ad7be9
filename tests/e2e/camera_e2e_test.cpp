// The real viewer with a camera view (surf type 19) fed by real servers on
// loopback ports: GStreamer's RTSP server (H.264, H.265, Motion JPEG; RTP
// over UDP and interleaved; Basic and Digest), ffmpeg's RTP sender in port
// mode and over a relayed path, VLC's RTSP output and a relayed stream; and
// a floor plan's video map showing a camera's picture. The test picture is
// colour bars with a moving ball in its bottom right corner: the bars show
// at hand-checked places, the ball makes successive screenshots differ, and
// the view reports itself active (20217) before its first rate report
// (20218).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/shell.h"
#include "plan_records.h"
#include "camera_bars.h"
#include "support/e2e_codes.h"
#include "support/fake_relay.h"
#include "support/gst_rtsp_server.h"
#include "support/media_files.h"
#include "support/picture_numbers.h"
#include "support/poll.h"
#include "support/png_writer.h"
#include "support/rtsp_peers.h"
#include "support/rtsp_proxy.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::BarColour;
using kestrel_e2e::ColorBytes;
using kestrel_e2e::ColourDifferences;
using kestrel_e2e::kBars;
using kestrel_e2e::Near;
using kestrel_e2e::Shot;
using kestrel_e2e::SurfRecord;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr uint32_t kPageId = 1;
constexpr uint32_t kCameraId = 5;
constexpr uint32_t kRelayedPathStyle = 0x40000;
// The camera view's place on the page.
constexpr int kLeft = 100;
constexpr int kTop = 100;

// Colour bars with a white square running along the bottom right (ffmpeg's
// lavfi source syntax).
const char kBarsAndSquare[] = "smptebars=size=320x240:rate=25,drawbox=x=240:y=180:w=80:h=60:color=black:t=fill[bg];"
                              "color=c=white:size=10x10:rate=25[sq];[bg][sq]overlay=x=250+mod(t*100\\,60):y=200[out0]";

// Little-endian 16-bit values one byte at a time.
RecordWriter& Le16(RecordWriter& w, int v)
{
    return w.U8(uint8_t(v)).U8(uint8_t(v >> 8));
}

// Where the picture shows: its left-top corner, its width on screen (it is
// sent 320 pixels wide), and the row below its top the bars are sampled on.
struct Place {
    int left = kLeft;
    int top = kTop;
    int width = 320;
    int row = 50;
    int X(int pictureX) const { return left + pictureX * width / 320; }
};

struct Camera {
    std::string url;
    std::string setupUrl;
    int codec;
    int transport;
    int payloadType;
    uint32_t style = 0;
    // A relayed stream's description (kind 3): the stream carries the
    // media, and the record adds its crop floors and this.
    std::vector<uint8_t> relayedStream;
    std::string password = "s3cret";
};

class CameraTest : public kestrel_e2e::ViewerTest {
protected:
    CameraTest() : ViewerTest("kestrel-e2e-camera") {}

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartViewer()); }

    // A dark page with the camera view on it.
    void SendPage(const Camera& c)
    {
        RecordWriter items;
        SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
        ColorBytes(ColorBytes(items, 0x202020), 0x202020).U8(0);
        CameraRecord(items, 0, c);
        controller.SendRecord(1, kMsgTreeAppend, items.Data());
        Sync();
    }

    // The camera view's record, under `parent`, at (kLeft, kTop).
    static void CameraRecord(RecordWriter& items, uint32_t parent, const Camera& c)
    {
        CameraItem(items.U32(parent), c, kLeft, kTop);
    }
    // The same record at (x, y) of its parent, without the parent's id (a
    // child's record inside its parent's).
    static void CameraItem(RecordWriter& items, const Camera& c, int x, int y, uint32_t id = kCameraId)
    {
        SurfRecord(items, id, kSurfCamera, x, y, 320, 240, c.style);
        items.U32(0).U8(c.relayedStream.empty() ? 1 : 3);
        items.Text(c.url);
        items.Text(c.setupUrl);
        items.Text("operator");
        items.Text(c.password);
        items.Text("");
        items.U32(uint32_t(c.codec)).U32(uint32_t(c.transport)).U32(uint32_t(c.payloadType));
        for (int i = 0; i < 5; ++i)
            items.U32(0);
        items.U32(0);
        if (!c.relayedStream.empty()) {
            items.U8(0).U8(0).U8(0).U8(0); // crop floors
            items.Bytes(c.relayedStream.data(), c.relayedStream.size());
        }
    }

    bool BarsShown(Shot* shot, const Place& at = {})
    {
        if (!desk->Screenshot(window, kWidth, kHeight, shot))
            return false;
        for (const auto& bar : kBars) {
            if (!BarColour(shot->Pixel(at.X(bar.first), at.top + at.row), bar.second))
                return false;
        }
        return true;
    }

    // Waits for the bars; false, with what was seen, when they never show.
    ::testing::AssertionResult WaitForBars(Shot* shot, const Place& at = {})
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (BarsShown(shot, at))
                return ::testing::AssertionSuccess();
        }
        std::string seen;
        for (const auto& bar : kBars) {
            char text[16];
            std::snprintf(text, sizeof text, " %06x", shot->Pixel(at.X(bar.first), at.top + at.row));
            seen += text;
        }
        return ::testing::AssertionFailure() << "bars seen:" << seen;
    }

    // Waits for the bars, then for the ball's corner to change between two
    // screenshots while the bars stay.
    void ExpectMovingPictures()
    {
        Shot first;
        ASSERT_TRUE(WaitForBars(&first));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        bool moved = false;
        while (!moved && std::chrono::steady_clock::now() < deadline) {
            Shot next;
            if (!BarsShown(&next))
                continue;
            for (int y = kTop + 180; y < kTop + 240 && !moved; y += 2) {
                for (int x = kLeft + 240; x < kLeft + 320 && !moved; x += 2)
                    moved = !Near(first.Pixel(x, y), next.Pixel(x, y), 32);
            }
        }
        EXPECT_TRUE(moved) << "the ball's corner never changed";
    }

    // One labelled box (left 100, right 900, top 500, bottom 900 per
    // mille) sent with 20185 '&': its red left edge shows at x = 32 of the
    // picture, over the picture.
    void ExpectMetaDataBox()
    {
        RecordWriter w;
        w.U32(kCameraId).U32('&').U32(26);
        const char label[16] = "person";
        for (char ch : label)
            w.U8(uint8_t(ch));
        Le16(Le16(Le16(Le16(Le16(w, 87), 100), 900), 500), 900);
        w.U8(0).U8(0);
        controller.SendRecord(0, kMsgSurfEvent, w.Data());
        bool red = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        Shot shot;
        while (!red && std::chrono::steady_clock::now() < deadline) {
            if (!desk->Screenshot(window, kWidth, kHeight, &shot))
                continue;
            for (int x = kLeft + 31; x <= kLeft + 33 && !red; ++x)
                red = BarColour(shot.Pixel(x, kTop + 170), 0x0000FF) && BarColour(shot.Pixel(x, kTop + 200), 0x0000FF);
        }
        EXPECT_TRUE(red) << std::hex << shot.Pixel(kLeft + 32, kTop + 170);
    }

    // 20217 (active) arrives, and a 20218 after it. The byte window runs
    // from the view's start, so on a slow machine a first 20218 may come
    // before the first picture: the one that counts is the next.
    void ExpectReports()
    {
        WireRecord state;
        ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, &state));
        {
            RecordReader r(state.data);
            EXPECT_EQ(r.U32(), 0u) << "parent: the root";
            EXPECT_EQ(r.U32(), kCameraId);
            EXPECT_EQ(r.U32(), 1u) << "active";
        }
        int statsBefore = 0;
        for (const WireRecord& record : controller.GetRecords()) {
            if (record.code == kMsgRtspState)
                break;
            if (record.code == kMsgRtspStats)
                ++statsBefore;
        }
        WireRecord stats;
        ASSERT_TRUE(controller.WaitForRecord(kMsgRtspStats, kWaitMs, &stats, statsBefore + 1));
        RecordReader r(stats.data);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), kCameraId);
        EXPECT_GT(r.U32(), 0u) << "kbit/s";
    }
};

struct ServerCase {
    const char* codec;
    const char* auth;
    int codecKind;
    int transport;
    int payloadType;
};

class CameraServerTest : public CameraTest, public ::testing::WithParamInterface<ServerCase> {};

TEST_P(CameraServerTest, ShowsMovingPicturesAndReportsTheStream)
{
    const ServerCase& c = GetParam();
    kestrel_test::GstRtspServer server(c.codec, c.auth);
    ASSERT_TRUE(server.Started());
    SendPage({server.Url(), server.SetupUrl(), c.codecKind, c.transport, c.payloadType});
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    ExpectReports();
    ExpectMetaDataBox();
}

INSTANTIATE_TEST_SUITE_P(
    GStreamer, CameraServerTest,
    ::testing::Values(ServerCase{"h264", "digest", 2, 0, 96}, ServerCase{"h264", "basic", 2, 1, 96},
                      ServerCase{"h265", "digest", 9, 1, 96}, ServerCase{"mjpeg", "basic", 1, 0, 26}),
    [](const ::testing::TestParamInfo<ServerCase>& p) {
        return std::string(p.param.codec) + "_" + p.param.auth + (p.param.transport == 1 ? "_tcp" : "_udp");
    });

// The colours of a real stream as ffmpeg shows them: ffmpeg decodes one
// picture of the same server's stream to RGB with its own conversion (the
// matrix and range the stream signals), and the viewer's picture matches
// it within 3 levels on every channel at points of each band of the test
// pattern (the seven bars, the strip of castellations below them, and the
// bottom strip left of the moving ball). H.264 is limited range (the old
// formula showed white at 235 and green 41 levels off); Motion JPEG is full
// range. Motion JPEG with restart markers (RTP/JPEG type 65, the restart
// header in every packet) shows as well: before, every picture of more
// than one packet was taken for a damaged one. So does H.265 in 4:4:4 at 12
// bits (what GStreamer's x265enc picks by default), converted to the
// layout the video program takes: before, the view stayed black.
struct ColourCase {
    const char* codec;
    int codecKind;
    int payloadType;
};

class CameraColourTest : public CameraTest, public ::testing::WithParamInterface<ColourCase> {};

TEST_P(CameraColourTest, ColoursMatchFfmpegsOwnDecode)
{
    if (!kestrel_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    const ColourCase& c = GetParam();
    kestrel_test::GstRtspServer server(c.codec, "none");
    ASSERT_TRUE(server.Started());
    SendPage({server.Url(), server.SetupUrl(), c.codecKind, 1, c.payloadType});
    Shot shot;
    ASSERT_TRUE(WaitForBars(&shot));

    // Key pictures only: ffmpeg would show a picture decoded without its
    // references (a grey one) where the stream is joined between them.
    const std::string file = m_temp.File("reference.rgb");
    const std::string log = m_temp.File("ffmpeg.log");
    const std::string grab =
        "timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport tcp -skip_frame nokey -i '" + server.Url() +
        "' -frames:v 1 -sws_flags accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 '" + file + "'";
    ASSERT_TRUE(kestrel_test::RunTool(grab, log)) << grab << "\n" << kestrel_test::ReadText(log);
    const std::vector<uint8_t> reference = kestrel_test::ReadWholeFile(file);
    ASSERT_EQ(reference.size(), size_t(320 * 240 * 3));

    // A picture drawn while the next one is uploaded differs nowhere at
    // the compared points: the test pattern stands still there. So the
    // first screenshot after the bars counts; a second one only covers a
    // slow first upload.
    std::string seen = ColourDifferences(shot, kLeft, kTop, reference);
    if (!seen.empty()) {
        ASSERT_TRUE(WaitForBars(&shot));
        seen = ColourDifferences(shot, kLeft, kTop, reference);
    }
    EXPECT_TRUE(seen.empty()) << "0xBBGGRR differences:" << seen;
}

INSTANTIATE_TEST_SUITE_P(GStreamer, CameraColourTest,
                         ::testing::Values(ColourCase{"h264", 2, 96}, ColourCase{"mjpeg", 1, 26},
                                           ColourCase{"mjpeg_restart", 1, 26}, ColourCase{"h265_444_12", 9, 96}),
                         [](const ::testing::TestParamInfo<ColourCase>& p) { return std::string(p.param.codec); });

// A program the test started, ended (SIGTERM) with the object.
class Started {
public:
    explicit Started(const std::vector<std::string>& argv) : m_pid(platform::StartProcess(argv)) {}
    ~Started()
    {
        if (m_pid <= 0)
            return;
        ::kill(pid_t(m_pid), SIGTERM);
        int code = 0;
        if (!platform::WaitProcess(m_pid, 20000, &code)) {
            ::kill(pid_t(m_pid), SIGKILL);
            platform::WaitProcess(m_pid, 20000, &code);
        }
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;
    bool Ok() const { return m_pid > 0; }

private:
    long m_pid;
};

// Item: bursts shown at their pace. GStreamer's server sends a stream with
// two B pictures between reference pictures (numbered pictures, 25 a
// second) in bursts of three every 120 ms. ffplay plays the same stream at
// the same time, in a window of its own on the same display, and both
// windows are read every 2 ms for 10 s: each picture's number tells how
// long it stood on the screen. The view shows every picture, in order, and
// each for at least half a picture interval (20 ms), as ffplay does.
// Before, the view showed each picture as soon as it was decoded: two of
// every three stood for a few milliseconds, and fewer than half of the
// pictures stood for 20 ms.
TEST_F(CameraTest, BurstsOfReorderedPicturesAreShownAtTheirPace)
{
    if (!kestrel_test::HaveTool("ffplay"))
        GTEST_SKIP() << "ffplay not installed";
    using Clock = std::chrono::steady_clock;
    constexpr double kHalfIntervalMs = 20;
    constexpr int kFfplayLeft = 0, kFfplayTop = 700;
    kestrel_test::GstRtspServer server("h264_bframes", "none");
    ASSERT_TRUE(server.Started());
    SendPage({server.Url(), server.SetupUrl(), 2, 1, 96});
    kestrel_test::PictureNumberReader reader(display.Name());
    ASSERT_TRUE(reader.Connected());
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs, [&] { return reader.Read(uint32_t(window), kLeft, kTop) >= 0; }, kestrel_test::PollPause(20)))
        << "the view never showed a numbered picture";

    // ffplay joins the stream the view plays (the server shares it).
    const std::string title = "ffplay bursts";
    Started ffplay({"env",
                    "DISPLAY=" + display.Name(),
                    "SDL_AUDIODRIVER=dummy",
                    "ffplay",
                    "-hide_banner",
                    "-loglevel",
                    "error",
                    "-nostats",
                    "-an",
                    "-rtsp_transport",
                    "tcp",
                    "-x",
                    "320",
                    "-y",
                    "240",
                    "-left",
                    std::to_string(kFfplayLeft),
                    "-top",
                    std::to_string(kFfplayTop),
                    "-window_title",
                    title,
                    server.Url()});
    ASSERT_TRUE(ffplay.Ok());
    uint32_t ffplayWindow = 0;
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs,
        [&] {
            ffplayWindow = ffplayWindow != 0 ? ffplayWindow : reader.FindWindow(title);
            return ffplayWindow != 0 && reader.Read(ffplayWindow, 0, 0) >= 0;
        },
        kestrel_test::PollPause(20)))
        << "ffplay never showed a numbered picture";

    // A reading of each window every 2 ms: the measure is a watch of a
    // fixed length.
    std::vector<kestrel_test::NumberSighting> inView, inPlayer;
    const auto start = Clock::now();
    for (auto next = start; next - start < std::chrono::seconds(10); next += std::chrono::milliseconds(2)) {
        std::this_thread::sleep_until(next);
        inView.push_back({Clock::now(), reader.Read(uint32_t(window), kLeft, kTop)});
        inPlayer.push_back({Clock::now(), reader.Read(ffplayWindow, 0, 0)});
    }
    const kestrel_test::StandFigures ours = kestrel_test::Stands(inView, kHalfIntervalMs);
    const kestrel_test::StandFigures theirs = kestrel_test::Stands(inPlayer, kHalfIntervalMs);
    std::printf("[ figures  ] bursts of three: pictures on screen for %.0f ms or more: viewer %d of %d (%d seen, %d "
                "out of order); ffplay %d of %d (%d seen, %d out of order)\n",
                kHalfIntervalMs, ours.stood, ours.pictures, ours.seen, ours.outOfOrder, theirs.stood, theirs.pictures,
                theirs.seen, theirs.outOfOrder);
    // Beside ffplay's figures of the same stream over the same watch: a
    // busy machine slows the server, both players and the readings alike.
    ASSERT_GE(theirs.pictures, 50) << "too few pictures came to judge the view by";
    ASSERT_GE(ours.pictures * 10, theirs.pictures * 9) << "the view fell behind the stream";
    EXPECT_EQ(ours.outOfOrder, 0);
    // The share of pictures that stood for half an interval, at least
    // four fifths of ffplay's (before: under half, where ffplay's is
    // nearly all; the sanitizers' build is the slower on a busy machine).
    EXPECT_GE(double(ours.stood) * theirs.pictures * 10, double(theirs.stood) * ours.pictures * 8)
        << "pictures that stood for half a picture interval";
}

// An ffmpeg RTP sender on a loopback port, ended with the object.
class FfmpegSender {
public:
    // `host`: the local address it sends from (another loopback address
    // is another host to the viewer's source checks).
    FfmpegSender(const std::string& source, uint16_t to, uint16_t from, const std::string& host = "127.0.0.1")
    {
        m_pid = platform::StartProcess(
            {"ffmpeg",
             "-hide_banner",
             "-loglevel",
             "error",
             "-re",
             "-f",
             "lavfi",
             "-i",
             source,
             "-c:v",
             "libx264",
             "-preset",
             "ultrafast",
             "-tune",
             "zerolatency",
             "-g",
             "25",
             "-pix_fmt",
             "yuv420p",
             "-bsf:v",
             "dump_extra",
             "-f",
             "rtp",
             "-payload_type",
             "96",
             "rtp://127.0.0.1:" + std::to_string(to) + "?localrtpport=" + std::to_string(from) + "&localaddr=" + host});
    }
    ~FfmpegSender()
    {
        if (m_pid <= 0)
            return;
        ::kill(pid_t(m_pid), SIGTERM);
        int code = 0;
        if (!platform::WaitProcess(m_pid, 20000, &code)) {
            ::kill(pid_t(m_pid), SIGKILL);
            platform::WaitProcess(m_pid, 20000, &code);
        }
    }
    FfmpegSender(const FfmpegSender&) = delete;
    FfmpegSender& operator=(const FfmpegSender&) = delete;
    bool Started() const { return m_pid > 0; }

private:
    long m_pid = -1;
};

// Two socket addresses (16 bytes each: family, port in network order,
// IPv4 address, zeros) of 127.0.0.1:port.
RecordWriter& SourceAddress(RecordWriter& w, uint16_t port)
{
    for (int i = 0; i < 2; ++i) {
        w.U8(2).U8(0).U8(uint8_t(port >> 8)).U8(uint8_t(port)).U8(127).U8(0).U8(0).U8(1);
        for (int z = 0; z < 8; ++z)
            w.U8(0);
    }
    return w;
}

// Port mode: RTP from the host the controller names plays whatever port it
// comes from (here not the named one: a camera behind NAT, or a separate
// sender); a sender on another host never shows.
TEST_F(CameraTest, PortModePlaysTheNamedHostFromAnyPortAndIgnoresAnotherHost)
{
    if (!kestrel_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    // Port mode: 9500 + the style's top byte (signed), one per process.
    const int8_t offset = int8_t(::getpid() % 200 - 100);
    const uint16_t port = uint16_t(9500 + offset);
    const uint16_t named = kestrel_test::FreeTcpPort();
    uint16_t source = kestrel_test::FreeTcpPort();
    if (source == named)
        source = uint16_t(named + 2);
    SendPage({"rtsp://127.0.0.1/port", "", 2, 0, 96, 0x80000u | uint32_t(uint8_t(offset)) << 24});
    // The controller names the sender's address (20300, kind 2).
    RecordWriter info;
    info.U32(kCameraId).U32(2);
    SourceAddress(info, named);
    controller.SendRecord(0, kMsgStreamData, info.Data());
    Sync();

    // Colour bars with a white square running along the bottom right.
    FfmpegSender sender(kBarsAndSquare, port, source);
    ASSERT_TRUE(sender.Started());
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());

    // A second sender on another host: its red picture never shows.
    FfmpegSender intruder("color=c=red:size=320x240:rate=25", port, kestrel_test::FreeTcpPort(), "127.0.0.2");
    ASSERT_TRUE(intruder.Started());
    for (int i = 0; i < 40; ++i) {
        Shot shot;
        ASSERT_TRUE(BarsShown(&shot)) << i;
    }
    ExpectReports();
}

// Forwards an RTP sender's datagrams (and swallows its RTCP) to the view's
// port from a port of its own, with every sequence number moved by a shift
// the test changes: a sender that restarts its numbering.
class SequenceShifter {
public:
    SequenceShifter(uint16_t listen, uint16_t from, uint16_t to)
    {
        m_in = Bound(listen);
        m_rtcp = Bound(uint16_t(listen + 1));
        m_out = Bound(from);
        if (m_in >= 0 && m_out >= 0)
            m_thread = std::thread([this, to] { Run(to); });
    }
    ~SequenceShifter()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_in, m_rtcp, m_out})
            if (fd >= 0)
                ::close(fd);
    }
    SequenceShifter(const SequenceShifter&) = delete;
    SequenceShifter& operator=(const SequenceShifter&) = delete;

    bool Started() const { return m_thread.joinable(); }
    void Shift(int by) { m_shift += by; }

private:
    static int Bound(uint16_t port)
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    void Run(uint16_t to)
    {
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(to);
        dst.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        std::vector<uint8_t> buffer(65536);
        while (!m_stop) {
            pollfd p{m_in, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = ::recv(m_in, buffer.data(), buffer.size(), 0);
            if (n < 12)
                continue;
            const uint16_t seq = uint16_t(((buffer[2] << 8) | buffer[3]) + m_shift.load());
            buffer[2] = uint8_t(seq >> 8);
            buffer[3] = uint8_t(seq);
            ::sendto(m_out, buffer.data(), size_t(n), 0, reinterpret_cast<sockaddr*>(&dst), sizeof dst);
        }
    }

    int m_in = -1;
    int m_rtcp = -1;
    int m_out = -1;
    std::atomic<int> m_shift{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A sender whose sequence numbers jump back by 20,000 (a camera that
// restarted its numbering) keeps the picture moving: before, the view
// dropped every packet as late until the numbers caught up, minutes at
// 25 pictures a second. The time the picture took to move again is
// printed (aim: under 1.5 s); the limit is the suite's generous one.
TEST_F(CameraTest, ASenderThatRestartsItsNumberingKeepsPlaying)
{
    if (!kestrel_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    const int8_t offset = int8_t(::getpid() % 200 - 100);
    const uint16_t port = uint16_t(9500 + offset);
    const uint16_t source = kestrel_test::FreeTcpPort();
    uint16_t listen = kestrel_test::FreeTcpPort();
    if (listen == source || listen + 1 == source)
        listen = uint16_t(source + 2);
    const uint16_t ffmpegPort = uint16_t(listen + 2 == source ? listen + 4 : listen + 2);
    SendPage({"rtsp://127.0.0.1/port", "", 2, 0, 96, 0x80000u | uint32_t(uint8_t(offset)) << 24});
    RecordWriter info;
    info.U32(kCameraId).U32(2);
    SourceAddress(info, source);
    controller.SendRecord(0, kMsgStreamData, info.Data());
    Sync();

    SequenceShifter shifter(listen, source, port);
    ASSERT_TRUE(shifter.Started());
    FfmpegSender sender(kBarsAndSquare, listen, ffmpegPort);
    ASSERT_TRUE(sender.Started());
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());

    shifter.Shift(-20000);
    const auto jumped = std::chrono::steady_clock::now();
    Shot first;
    ASSERT_TRUE(WaitForBars(&first));
    bool moved = false;
    while (!moved && std::chrono::steady_clock::now() < jumped + std::chrono::milliseconds(kWaitMs)) {
        Shot next;
        if (!BarsShown(&next))
            continue;
        for (int y = kTop + 180; y < kTop + 240 && !moved; y += 2) {
            for (int x = kLeft + 240; x < kLeft + 320 && !moved; x += 2)
                moved = !Near(first.Pixel(x, y), next.Pixel(x, y), 32);
        }
    }
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - jumped).count();
    std::printf("picture moving again %lld ms after the jump\n", static_cast<long long>(took));
    EXPECT_TRUE(moved) << "the picture stood still after the sequence numbers jumped back";
}

// Relayed-path mode: the view opens a path through the relay servers that
// the controller named (20300, sub-code 8), reports the path's address pair
// (20300 to the controller), and once told the source's pair plays the RTP
// that comes from it to the path's port. On loopback the servers see the
// path's own address, so the sender sends there directly.
TEST_F(CameraTest, RelayedPathPlaysTheSourceTheControllerNames)
{
    if (!kestrel_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    kestrel_test::CFakeRelay relay;
    ASSERT_TRUE(relay.Start());
    RelayServerTable table{};
    table.count = relay.ServerCount();
    for (int i = 0; i < table.count; ++i) {
        const platform::SockAddrV4 server = relay.ServerAddress(i);
        std::memcpy(table.servers[i].addr, &server, sizeof server);
        table.servers[i].addrLen = int32_t(sizeof server);
        table.servers[i].family = platform::kFamilyIPv4;
    }
    RecordWriter tableRecord;
    tableRecord.U32(0).U32(8).Bytes(reinterpret_cast<const uint8_t*>(&table), sizeof table);
    controller.SendRecord(0, kMsgStreamData, tableRecord.Data());
    SendPage({"rtsp://127.0.0.1/relayed-path", "", 2, 0, 96, kRelayedPathStyle});

    WireRecord report;
    ASSERT_TRUE(controller.WaitForRecord(kMsgStreamData, kWaitMs, &report)) << "no path report";
    RecordReader r(report.data);
    EXPECT_EQ(r.U32(), 0u) << "parent: the root";
    EXPECT_EQ(r.U32(), kCameraId);
    EXPECT_EQ(r.U32(), 0u);
    ASSERT_EQ(report.data.size(), 12u + sizeof(RelayPathPair));
    RelayPathPair path;
    std::memcpy(&path, report.data.data() + 12, sizeof path);
    EXPECT_EQ(path.via.addr[0], 127) << "the address the relay saw";
    const uint16_t pathPort = platform::NetToHost16(path.via.port);
    ASSERT_NE(pathPort, 0);

    const uint16_t source = kestrel_test::FreeTcpPort();
    RecordWriter info;
    info.U32(kCameraId).U32(2);
    SourceAddress(info, source);
    controller.SendRecord(0, kMsgStreamData, info.Data());
    FfmpegSender sender(kBarsAndSquare, pathPort, source);
    ASSERT_TRUE(sender.Started());
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    ExpectReports();
}

// A loopback UDP socket whose datagrams (RTP from ffmpeg) a thread of its
// own sends on as the data blocks (20125: length, bytes, padding) of a
// relayed stream kept by the fake relay, until the object goes.
class DatagramsToStream {
public:
    DatagramsToStream(kestrel_test::CFakeRelay& relay, int stream) : m_relay(relay), m_stream(stream)
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { Run(); });
    }
    ~DatagramsToStream()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    DatagramsToStream(const DatagramsToStream&) = delete;
    DatagramsToStream& operator=(const DatagramsToStream&) = delete;

    uint16_t Port() const { return m_port; }
    int Blocks() const { return m_blocks.load(); }

private:
    void Run()
    {
        std::vector<uint8_t> datagram(65536);
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) != 1)
                continue; // wakes to look at m_stop
            const ssize_t n = ::recv(m_fd, datagram.data(), datagram.size(), 0);
            if (n <= 0)
                continue;
            RecordWriter block;
            block.U32(uint32_t(n)).Bytes(datagram.data(), size_t(n));
            for (ssize_t pad = n; pad % 4 != 0; ++pad)
                block.U8(0);
            if (m_relay.SendOnKeyedStream(m_stream, kestrel_test::EncodeRecord(0, kMsgTurnData, block.Data())))
                ++m_blocks;
        }
    }
    kestrel_test::CFakeRelay& m_relay;
    int m_stream;
    int m_fd = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_blocks{0};
    std::thread m_thread;
};

// A camera whose record names a relayed stream (kind 3): the view opens the
// stream through the relay's TURN port with the record's key and plays the
// RTP packets that arrive on it as data blocks, with no RTSP exchange.
TEST_F(CameraTest, PlaysRtpCarriedOnItsRelayedStream)
{
    if (!kestrel_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    kestrel_test::CFakeRelay relay;
    ASSERT_TRUE(relay.Start());
    RecordWriter description;
    description.U32(0).U32(platform::NetToHost16(relay.TurnAddress().port));
    for (int i = 0; i < 64; ++i)
        description.U8(uint8_t(0x21 + i));
    description.Text("127.0.0.1");
    Camera camera{"rtsp://127.0.0.1/relayed", "rtsp://127.0.0.1/relayed/1", 2, 0, 96};
    camera.relayedStream = description.Data();
    SendPage(camera);
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs)) << "the view never opened its stream";

    DatagramsToStream forward(relay, 0);
    ASSERT_NE(forward.Port(), 0);
    FfmpegSender sender(kBarsAndSquare, forward.Port(), kestrel_test::FreeTcpPort());
    ASSERT_TRUE(sender.Started());
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_GT(forward.Blocks(), 0);
    ExpectReports();
}

TEST_F(CameraTest, PlaysVlcRtspOutputOverUdp)
{
    if (!kestrel_test::HaveTool("vlc") || !kestrel_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "vlc or ffmpeg not installed";
    // An H.264 clip of the bars, longer than the test.
    kestrel_test::VlcRtspServer server(std::string("-f lavfi -i '") + kBarsAndSquare +
                                           "' -t 150 -c:v libx264 -preset ultrafast -g 25 -bf 0 -pix_fmt yuv420p",
                                       "mp4");
    ASSERT_TRUE(server.Started()) << server.Log();
    const std::string track = server.VideoTrackUrl(kWaitMs);
    ASSERT_FALSE(track.empty()) << "VLC never described its stream";
    SendPage({server.Url(), track, 2, 0, 96});
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    ExpectReports();
}

// A floor plan's video map fed by a camera view made inside the plan's
// overlay for it: the map at plan (250, 250)-(750, 750) of a view at
// (100, 50) shows at (200, 150)-(400, 350), and the camera's bars show
// there, stretched from 320 x 240 to 200 x 200. The plan then goes with
// everything in it while pictures still arrive.
TEST_F(CameraTest, AFloorPlansVideoMapShowsTheCamerasPicture)
{
    kestrel_test::GstRtspServer server("mjpeg", "basic");
    ASSERT_TRUE(server.Started());
    constexpr uint32_t kPlanId = 60;
    constexpr uint32_t kOverlayId = 61;
    RecordWriter map;
    kestrel_e2e::PlanEntityCommon(map, 0, 0, 6, 0);
    map.U32(250).U32(250).U32(500).U32(500); // the map's rectangle on the plan
    map.U32(2).U32(2);                       // a 2 x 2 grid: the picture's corners
    for (uint32_t y : {0u, 1000u})
        for (uint32_t x : {0u, 1000u})
            map.U32(x).U32(y).U32(0).U32(x).U32(y);
    RecordWriter items;
    kestrel_e2e::PlanViewRecord(items, kPlanId, 100, 0, 0, 9, map);
    // The overlay names floor 0's entity 0, the map.
    SurfRecord(items.U32(kPlanId), kOverlayId, kSurfPlanOverlay, 0, 0, 100, 100);
    items.U32(0).U32(0);
    CameraRecord(items, kOverlayId, {server.Url(), server.SetupUrl(), 1, 0, 26});
    controller.SendRecord(2, kMsgTreeAppend, items.Data());
    Sync();

    // The bars, sampled at the picture's row 100, across the map.
    const Place inMap{200, 150, 200, 100 * 200 / 240};
    Shot shot;
    EXPECT_TRUE(WaitForBars(&shot, inMap));
    WireRecord state;
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, &state));
    RecordReader r(state.data);
    EXPECT_EQ(r.U32(), kOverlayId) << "parent: the overlay";
    EXPECT_EQ(r.U32(), kCameraId);
    EXPECT_EQ(r.U32(), 1u) << "active";

    controller.SendRecord(kestrel_demo::ItemWord(1), kMsgSurfRemove, kestrel_demo::RemoveItems(0, {kPlanId}));
    bool gone = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!gone && std::chrono::steady_clock::now() < deadline)
        gone = !BarsShown(&shot, inMap);
    EXPECT_TRUE(gone);
    Sync();
}

// The page behind the camera view, where the view's empty state shows.
constexpr uint32_t kPageColour = 0x202020;

bool EmptyView(const Shot& shot)
{
    for (const auto& bar : kBars) {
        if (!Near(shot.Pixel(kLeft + bar.first, kTop + 50), kPageColour, 8))
            return false;
    }
    return true;
}

// A server that stops takes its picture with it: the view shows its empty
// state within 3 s (not the last picture until some other redraw), and
// reports the stream inactive. Interleaved, the closed connection tells the
// view at once; over UDP the view also waits for a second without RTP
// (rtsp_test's AClosedConnectionEndsTheStream).
TEST_F(CameraTest, AStoppedServersPictureGoesWithinThreeSeconds)
{
    // Motion JPEG: cheap to decode, so no backlog of pictures that were
    // already on their way is still being shown when the server stops.
    auto server = std::make_unique<kestrel_test::GstRtspServer>("mjpeg", "none");
    ASSERT_TRUE(server->Started());
    SendPage({server->Url(), server->SetupUrl(), 1, 1, 26});
    Shot shot;
    ASSERT_TRUE(WaitForBars(&shot));
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, nullptr));

    // Timed from the moment the server's process has ended.
    server.reset();
    const auto stopped = std::chrono::steady_clock::now();
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() - stopped < std::chrono::milliseconds(kWaitMs))
        gone = desk->Screenshot(window, kWidth, kHeight, &shot) && EmptyView(shot);
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopped).count();
    EXPECT_TRUE(gone) << "the last picture stayed: " << std::hex << shot.Pixel(kLeft + kBars[1].first, kTop + 50);
    EXPECT_LE(took, 3000) << "ms until the picture went";
    WireRecord inactive;
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, &inactive, 2));
    RecordReader r(inactive.data);
    r.U32();
    EXPECT_EQ(r.U32(), kCameraId);
    EXPECT_EQ(r.U32(), 0u) << "inactive";
}

// The surfs around a playing view: frames of new pictures draw the view
// over a kept copy of the rest of the page. A surf beside the view that
// changes shows its change while the pictures go on; a surf added over the
// view stays over every later picture.
TEST_F(CameraTest, SurfsBesideAndOverAPlayingViewShowAsTheyAre)
{
    constexpr uint32_t kBesideId = 7, kOverId = 8;
    constexpr uint32_t kGreen = 0x00FF00, kBlue = 0xFF0000, kRed = 0x0000FF;
    kestrel_test::GstRtspServer server("h264", "none");
    ASSERT_TRUE(server.Started());
    RecordWriter items;
    SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
    ColorBytes(ColorBytes(items, 0x202020), 0x202020).U8(0);
    CameraRecord(items, 0, {server.Url(), server.SetupUrl(), 2, 1, 96});
    SurfRecord(items.U32(0), kBesideId, kSurfRect, 500, kTop, 60, 60);
    ColorBytes(ColorBytes(items, kGreen), kGreen).U8(0);
    controller.SendRecord(2, kMsgTreeAppend, items.Data());
    Sync();

    // Waits for a picture other than `before` (the ball moved) in which
    // `check` holds; the last shot in `shot`.
    auto waitForNewPicture = [&](const Shot& before, Shot* shot, const std::function<bool(const Shot&)>& check) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (!BarsShown(shot))
                continue;
            bool moved = false;
            for (int y = kTop + 180; y < kTop + 240 && !moved; y += 2)
                for (int x = kLeft + 240; x < kLeft + 320 && !moved; x += 2)
                    moved = !Near(before.Pixel(x, y), shot->Pixel(x, y), 32);
            if (moved && check(*shot))
                return true;
        }
        return false;
    };
    auto near = [](uint32_t seen, uint32_t want) { return Near(seen, want, 8); };
    Shot first, next, last;
    ASSERT_TRUE(WaitForBars(&first));
    ASSERT_TRUE(waitForNewPicture(first, &next, [&](const Shot& s) { return near(s.Pixel(530, kTop + 30), kGreen); }));

    // The surf beside changes colour; the pictures go on, and it stays.
    controller.SendRecord(0, kMsgSurfReinit, kestrel_demo::RecolorItem(kBesideId, kBlue));
    Sync();
    ASSERT_TRUE(waitForNewPicture(next, &last, [&](const Shot& s) { return near(s.Pixel(530, kTop + 30), kBlue); }))
        << std::hex << last.Pixel(530, kTop + 30);
    ASSERT_TRUE(waitForNewPicture(last, &next, [&](const Shot& s) { return near(s.Pixel(530, kTop + 30), kBlue); }))
        << std::hex << next.Pixel(530, kTop + 30);

    // A surf over the bars' left part: over the picture in every later one.
    RecordWriter over;
    SurfRecord(over.U32(0), kOverId, kSurfRect, kLeft, kTop + 100, 60, 40);
    ColorBytes(ColorBytes(over, kRed), kRed).U8(0);
    controller.SendRecord(0, kMsgTreeAppend, over.Data());
    Sync();
    auto redOver = [&](const Shot& s) {
        return near(s.Pixel(kLeft + 30, kTop + 120), kRed) && near(s.Pixel(kLeft + 5, kTop + 102), kRed);
    };
    ASSERT_TRUE(waitForNewPicture(next, &last, redOver)) << std::hex << last.Pixel(kLeft + 30, kTop + 120);
    for (int i = 0; i < 3; ++i) {
        Shot later;
        ASSERT_TRUE(waitForNewPicture(last, &later, [](const Shot&) { return true; }));
        EXPECT_TRUE(redOver(later)) << std::hex << later.Pixel(kLeft + 30, kTop + 120);
        last = later;
    }
}

// Two views fed by two servers get their pictures at moments of their own,
// so most frames of pictures change one view alone, and the window shows
// only the changed view's part of such a frame. Every screenshot shows
// both views' bars and the page and a surf beside them as they are, each
// view's ball moves while the other's goes on, and at the end both views
// hold ffmpeg's own decode at the points where the pattern stands still.
TEST_F(CameraTest, TwoViewsWithPicturesOfTheirOwnShowRightEverywhere)
{
    if (!kestrel_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    constexpr uint32_t kOtherId = 6, kBesideId = 7;
    constexpr uint32_t kPage = 0x202020, kGreen = 0x00FF00;
    const Place places[2] = {Place{}, Place{560, 260}};
    kestrel_test::GstRtspServer first("h264", "none");
    kestrel_test::GstRtspServer second("h264", "none");
    ASSERT_TRUE(first.Started());
    ASSERT_TRUE(second.Started());
    RecordWriter items;
    SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
    ColorBytes(ColorBytes(items, kPage), kPage).U8(0);
    SurfRecord(items.U32(0), kBesideId, kSurfRect, 460, 120, 60, 60);
    ColorBytes(ColorBytes(items, kGreen), kGreen).U8(0);
    CameraItem(items.U32(0), {first.Url(), first.SetupUrl(), 2, 1, 96}, places[0].left, places[0].top);
    CameraItem(items.U32(0), {second.Url(), second.SetupUrl(), 2, 1, 96}, places[1].left, places[1].top, kOtherId);
    // The first word: the items after the first.
    controller.SendRecord(3, kMsgTreeAppend, items.Data());
    Sync();

    // What lies outside both views: the page around and between them, and
    // the surf beside.
    const std::vector<std::pair<int, int>> pagePoints = {{50, 50},   {99, 200},  {421, 200}, {300, 341},
                                                         {540, 300}, {700, 259}, {700, 501}, {1000, 400}};
    auto bothShown = [&](Shot* shot) { return BarsShown(shot, places[0]) && BarsShown(shot, places[1]); };
    // The first difference outside the views, empty when there is none.
    auto outsideDifference = [&](const Shot& shot) -> std::string {
        char text[64] = "";
        for (const auto& [x, y] : pagePoints)
            if (!Near(shot.Pixel(x, y), kPage, 8))
                std::snprintf(text, sizeof text, "page at (%d, %d): %06x", x, y, shot.Pixel(x, y));
        if (text[0] == 0 && !Near(shot.Pixel(490, 150), kGreen, 8))
            std::snprintf(text, sizeof text, "surf beside: %06x", shot.Pixel(490, 150));
        return text;
    };
    // Whether the ball's corner of view i differs between two shots.
    auto moved = [&](const Shot& a, const Shot& b, int i) {
        const Place& at = places[i];
        for (int y = at.top + 180; y < at.top + 240; y += 2)
            for (int x = at.left + 240; x < at.left + 320; x += 2)
                if (!Near(a.Pixel(x, y), b.Pixel(x, y), 32))
                    return true;
        return false;
    };

    Shot last;
    const auto start = std::chrono::steady_clock::now();
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() < start + std::chrono::milliseconds(kWaitMs))
        shown = bothShown(&last);
    ASSERT_TRUE(shown) << "both views' bars never showed";
    ASSERT_EQ(outsideDifference(last), "");
    // Each view's picture changes several times; every screenshot on the
    // way is whole.
    int moves[2] = {0, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while ((moves[0] < 4 || moves[1] < 4) && std::chrono::steady_clock::now() < deadline) {
        Shot next;
        if (!desk->Screenshot(window, kWidth, kHeight, &next))
            continue;
        for (int i = 0; i < 2; ++i) {
            for (const auto& bar : kBars)
                ASSERT_TRUE(BarColour(next.Pixel(places[i].X(bar.first), places[i].top + places[i].row), bar.second))
                    << "view " << i << " bar at " << bar.first << ": " << std::hex
                    << next.Pixel(places[i].X(bar.first), places[i].top + places[i].row);
            if (moved(last, next, i))
                ++moves[i];
        }
        ASSERT_EQ(outsideDifference(next), "");
        last = next;
    }
    EXPECT_GE(moves[0], 4) << "the first view's ball";
    EXPECT_GE(moves[1], 4) << "the second view's ball";

    // Key pictures only (as ffmpeg shows a picture decoded without its
    // references where the stream is joined between them); both servers
    // send the same pattern.
    const std::string file = m_temp.File("reference.rgb");
    const std::string log = m_temp.File("ffmpeg.log");
    const std::string grab =
        "timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport tcp -skip_frame nokey -i '" + first.Url() +
        "' -frames:v 1 -sws_flags accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 '" + file + "'";
    ASSERT_TRUE(kestrel_test::RunTool(grab, log)) << grab << "\n" << kestrel_test::ReadText(log);
    const std::vector<uint8_t> reference = kestrel_test::ReadWholeFile(file);
    ASSERT_EQ(reference.size(), size_t(320 * 240 * 3));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("view " + std::to_string(i));
        Shot shot;
        ASSERT_TRUE(WaitForBars(&shot, places[i]));
        std::string seen = ColourDifferences(shot, places[i].left, places[i].top, reference);
        if (!seen.empty()) {
            ASSERT_TRUE(WaitForBars(&shot, places[i]));
            seen = ColourDifferences(shot, places[i].left, places[i].top, reference);
        }
        EXPECT_TRUE(seen.empty()) << "0xBBGGRR differences:" << seen;
    }
}

// A wrong password: the view retries after 1, 2, 4 ... s instead of every
// 100 ms, so 20 s see a handful of connections, not hundreds; and it never
// reports the stream active.
TEST_F(CameraTest, AWrongPasswordIsRetriedWithGrowingWaits)
{
    kestrel_test::GstRtspServer server("h264", "digest");
    ASSERT_TRUE(server.Started());
    kestrel_test::RtspProxy proxy(server.Port());
    ASSERT_NE(proxy.Port(), 0);
    Camera camera{proxy.Url(), proxy.Url() + "/stream=0", 2, 0, 96};
    camera.password = "wrong";
    SendPage(camera);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (proxy.Connections().empty() && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_FALSE(proxy.Connections().empty()) << "the view never connected";
    // The measure is a count over a window of time: the window is waited.
    const auto first = proxy.Connections().front();
    std::this_thread::sleep_until(first + std::chrono::seconds(20));
    int inWindow = 0;
    for (const auto& at : proxy.Connections())
        inWindow += at < first + std::chrono::seconds(20) ? 1 : 0;
    EXPECT_LE(inWindow, 12) << "connections in 20 s";
    EXPECT_GE(inWindow, 3) << "the view gave up retrying";
    for (const WireRecord& record : controller.GetRecords()) {
        if (record.code != kMsgRtspState)
            continue;
        RecordReader r(record.data);
        r.U32();
        r.U32();
        EXPECT_EQ(r.U32(), 0u) << "reported active";
    }
}

// Cameras that differ from GStreamer's server in one way, made by a proxy
// in front of it: each still plays.
enum class Quirk {
    Options501,       // OPTIONS (and the keep-alive) answered 501
    BadRequestBasic,  // 400 without a challenge until Basic credentials come
    RtpFromOtherPort, // SETUP names server ports the RTP does not come from
};

struct QuirkCase {
    const char* name;
    Quirk quirk;
    const char* auth;
    int transport;
};

class CameraQuirkTest : public CameraTest, public ::testing::WithParamInterface<QuirkCase> {};

TEST_P(CameraQuirkTest, StillPlays)
{
    const QuirkCase& c = GetParam();
    kestrel_test::GstRtspServer server("h264", c.auth);
    ASSERT_TRUE(server.Started());
    kestrel_test::RtspProxy::RequestHook onRequest;
    kestrel_test::RtspProxy::ReplyHook onReply;
    std::atomic<int> quirks{0};
    switch (c.quirk) {
    case Quirk::Options501:
        onRequest = [&](const std::string& request, std::string* reply) {
            if (request.rfind("OPTIONS ", 0) != 0)
                return false;
            *reply = "RTSP/1.0 501 Not Implemented\r\nCSeq: " + kestrel_test::RtspProxy::CSeq(request) + "\r\n\r\n";
            ++quirks;
            return true;
        };
        break;
    case Quirk::BadRequestBasic:
        onRequest = [&](const std::string& request, std::string* reply) {
            if (request.find("Authorization: Basic ") != std::string::npos)
                return false;
            *reply = "RTSP/1.0 400 Bad Request\r\nCSeq: " + kestrel_test::RtspProxy::CSeq(request) + "\r\n\r\n";
            ++quirks;
            return true;
        };
        break;
    case Quirk::RtpFromOtherPort:
        onReply = [&](std::string* reply) {
            const size_t at = reply->find("server_port=");
            if (at == std::string::npos)
                return;
            const size_t from = at + 12;
            const size_t end = reply->find_first_of(";\r", from);
            const long first = std::atol(reply->c_str() + from);
            reply->replace(from, end - from, std::to_string(first + 10) + "-" + std::to_string(first + 11));
            ++quirks;
        };
        break;
    }
    kestrel_test::RtspProxy proxy(server.Port(), onRequest, onReply);
    ASSERT_NE(proxy.Port(), 0);
    SendPage({proxy.Url(), proxy.Url() + "/stream=0", 2, c.transport, 96});
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_GT(quirks.load(), 0) << "the proxy never made its case";
    WireRecord state;
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, &state));
    RecordReader r(state.data);
    r.U32();
    EXPECT_EQ(r.U32(), kCameraId);
    EXPECT_EQ(r.U32(), 1u) << "active";
}

INSTANTIATE_TEST_SUITE_P(Proxied, CameraQuirkTest,
                         ::testing::Values(QuirkCase{"Options501", Quirk::Options501, "none", 0},
                                           QuirkCase{"BadRequestThenBasic", Quirk::BadRequestBasic, "basic", 1},
                                           QuirkCase{"RtpFromAnotherPort", Quirk::RtpFromOtherPort, "none", 0}),
                         [](const ::testing::TestParamInfo<QuirkCase>& p) { return std::string(p.param.name); });

// A scroll view holding a playing view, its thumb over the view's top
// right: every later picture shows under the thumb (the thumb is drawn
// after the view, so a frame of pictures cannot draw the view alone).
TEST_F(CameraTest, AScrollBarThumbStaysOverAPlayingView)
{
    constexpr uint32_t kScrollId = 9, kThumbImage = 0x701;
    kestrel_test::GstRtspServer server("mjpeg", "none");
    ASSERT_TRUE(server.Started());
    RecordWriter image;
    const auto png = kestrel_test::SolidRGBAPng(8, 8, 0xFFFFFFFFu);
    image.U32(kThumbImage).U32(0).U32(0).U32(uint32_t(png.size())).Bytes(png.data(), png.size());
    controller.SendRecord(0, kMsgAddImage, image.Data());
    // The view shows 240 of 960 rows: a thumb 16 wide and 60 long at the
    // right, always shown (bars at the master alpha only).
    RecordWriter items;
    SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
    ColorBytes(ColorBytes(items, 0x202020), 0x202020).U8(0);
    SurfRecord(items.U32(0), kScrollId, kSurfScroll | 1 << 8, kLeft, kTop, 320, 240, 0x10000u | 0x10000000u);
    items.U32(320).U32(960).U32(320).U32(960);
    items.U32(0x10000000).U32(kThumbImage).U32(0).U32(0); // vertical bar
    items.U32(0).U32(0).U32(0).U32(0);                    // horizontal bar
    CameraItem(items, {server.Url(), server.SetupUrl(), 1, 1, 26}, 0, 0);
    controller.SendRecord(2, kMsgTreeAppend, items.Data());
    Sync();

    const int thumbX = kLeft + 312, thumbY = kTop + 30;
    Shot shot;
    ASSERT_TRUE(WaitForBars(&shot));
    ASSERT_TRUE(Near(shot.Pixel(thumbX, thumbY), 0xFFFFFF, 8)) << std::hex << shot.Pixel(thumbX, thumbY);
    // Pictures go on; the thumb stays white over each.
    int pictures = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (pictures < 5 && std::chrono::steady_clock::now() < deadline) {
        Shot next;
        if (!BarsShown(&next))
            continue;
        bool moved = false;
        for (int y = kTop + 180; y < kTop + 240 && !moved; y += 2)
            for (int x = kLeft + 240; x < kLeft + 300 && !moved; x += 2)
                moved = !Near(shot.Pixel(x, y), next.Pixel(x, y), 32);
        if (!moved)
            continue;
        ++pictures;
        for (int x = thumbX - 4; x <= thumbX + 4; x += 2)
            EXPECT_TRUE(Near(next.Pixel(x, thumbY), 0xFFFFFF, 8))
                << std::hex << next.Pixel(x, thumbY) << " at " << std::dec << x;
        shot = next;
    }
    EXPECT_EQ(pictures, 5) << "the pictures did not go on";
}

} // namespace

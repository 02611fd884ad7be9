// The real viewer with a camera view whose RTP comes over UDP through a
// link that loses, reorders or holds up packets: the tests' own camera
// (support/rtsp_camera.h) streaming numbered pictures (640 x 480, 25 a
// second, about six packets each, a key picture every second) behind a
// shaping relay (support/lossy_relay.h; this machine has no netem). The
// view's window is read every 2 ms for a while: how many new pictures it
// showed a second and the longest time one stood. And GStreamer's server
// streaming numbered Motion JPEG pictures (320 x 240, about four packets
// each, 25 or 2 a second) through such a link: every picture that came
// through whole is shown, at its last packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "camera_view_test.h"
#include "support/gst_rtsp_server.h"
#include "support/lossy_relay.h"
#include "support/media_files.h"
#include "support/picture_numbers.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"
#include "viewer_test.h"

namespace {

using kestrel_test::PollPause;
using kestrel_test::PollUntil;
using kestrel_test::RtspCamera;
using kestrel_test::RtspCameraClip;
using rudp_test::LossyRtspLink;
using rudp_test::RelayRates;

constexpr int kClipWidth = 640;
constexpr int kClipHeight = 480;

// Numbered colour bars under moving noise (so that every picture costs
// what a camera's does: about seven packets, a key picture 50), 640 x 480
// at 25 a second, 250 pictures (10 s, then again): libx264 with the
// zero-latency tuning at 1.5 Mbit/s, one slice a picture, a key picture
// every 25; cut into RTP payloads of at most 1,400 bytes as cameras cut
// them (single units, FU-A fragments).
const RtspCameraClip& NumberedClip()
{
    static const RtspCameraClip clip = [] {
        RtspCameraClip c;
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kestrel-lossy-clip-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string file = (dir / "clip.h264").string();
        std::vector<uint8_t> stream;
        if (kestrel_test::RunTool(
                "ffmpeg -nostdin -v error -y -f lavfi -i \"smptebars=size=640x480:rate=25,noise=alls=12:allf=t+u," +
                    kestrel_test::PictureNumberFilters() +
                    "\" -frames:v 250 -pix_fmt yuv420p -c:v libx264 -preset veryfast -tune "
                    "zerolatency -bf 0 -g 25 -b:v 1500k -x264-params repeat-headers=1:sliced-threads=0 -f h264 '" +
                    file + "'",
                (dir / "ffmpeg.log").string()))
            stream = kestrel_test::ReadWholeFile(file);
        std::filesystem::remove_all(dir);
        constexpr size_t kMaxPayload = 1400;
        for (const std::vector<uint8_t>& unit : kestrel_test::SplitAccessUnits(stream, false)) {
            std::vector<std::vector<uint8_t>> picture = kestrel_test::H264RtpPayloads(unit, kMaxPayload);
            if (!picture.empty())
                c.payloads.push_back(std::move(picture));
        }
        return c;
    }();
    return clip;
}

struct LinkCase {
    const char* name;
    RelayRates rates;
    // A bottleneck at this share of the clip's rate (0: none), with a
    // 300 ms queue.
    double bottleneck;
    // What the view must show at least, in new pictures, for each picture
    // the camera offered the link during the watch.
    double minShownPerOffered;
};

class LossyLinkTest : public kestrel_e2e::CameraViewTest, public ::testing::WithParamInterface<LinkCase> {
protected:
    LossyLinkTest() : CameraViewTest("kestrel-e2e-camera-lossy") {}
};

// Item: pictures keep moving on a lossy or reordering link. A picture that
// lost packets is shown as the decoder conceals it, packets that come late
// are waited for as long as the link shows they can be late, and the view
// never stands for a second while packets still come. Before, a picture
// that lost one packet showed nothing new, every gap held the pictures
// after it until eight packets waited, and packets 15 ms late were taken
// for a restarted sender: on the 10% loss link the view showed about 9
// pictures a second, on the congested one about 1, standing for seconds.
TEST_P(LossyLinkTest, PicturesKeepMoving)
{
    using Clock = std::chrono::steady_clock;
    const LinkCase& c = GetParam();
    const RtspCameraClip& clip = NumberedClip();
    ASSERT_FALSE(clip.payloads.empty()) << "no clip (ffmpeg with libx264 missing)";
    RtspCamera::Options options;
    options.udp = true;
    RtspCamera camera(clip, options);
    ASSERT_TRUE(camera.Started());
    RelayRates rates = c.rates;
    if (c.bottleneck > 0) {
        // The clip's rate on the wire: payloads, RTP, UDP and IP headers.
        double bits = 0;
        size_t packets = 0;
        for (const auto& picture : clip.payloads)
            for (const auto& payload : picture) {
                bits += 8.0 * double(payload.size() + 12 + 28);
                ++packets;
            }
        const double seconds = double(clip.payloads.size()) / 25;
        rates.bottleneckKbps = int(c.bottleneck * bits / seconds / 1000);
        rates.queueMs = 300;
        std::printf("[ figures  ] the clip: %.0f kbit/s, %.1f packets a picture; the bottleneck %d kbit/s\n",
                    bits / seconds / 1000, double(packets) / double(clip.payloads.size()), rates.bottleneckKbps);
    }
    LossyRtspLink link(camera.Port(), rates);
    ASSERT_NE(link.Port(), 0);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(link.Port()) + "/camera";
    SendPage(url, url + "/stream=0", 2, 0);
    kestrel_test::PictureNumberReader reader(display.Name());
    ASSERT_TRUE(reader.Connected());
    const double scale = 320.0 / kClipWidth;
    ASSERT_TRUE(PollUntil(
        kWaitMs, [&] { return reader.Read(uint32_t(window), kLeft, kTop, scale) >= 0; }, PollPause(20)))
        << "the view never showed a numbered picture";

    // A reading every 2 ms for 8 s: the measure is a watch of a fixed
    // length.
    std::vector<kestrel_test::NumberSighting> seen;
    const auto start = Clock::now();
    for (auto next = start; next - start < std::chrono::seconds(8); next += std::chrono::milliseconds(2)) {
        std::this_thread::sleep_until(next);
        seen.push_back({Clock::now(), reader.Read(uint32_t(window), kLeft, kTop, scale)});
    }
    const double seconds = std::chrono::duration<double>(seen.back().at - seen.front().at).count();
    // New pictures (a number other than the one before, read twice in a
    // row: one reading alone may catch the window in the middle of a
    // repaint), and the longest time the view went without one.
    int pictures = 0;
    int last = -1;
    double longestMs = 0;
    Clock::time_point since = seen.front().at;
    for (size_t i = 1; i < seen.size(); ++i) {
        const kestrel_test::NumberSighting& s = seen[i];
        if (s.number < 0 || s.number == last || seen[i - 1].number != s.number)
            continue;
        if (last >= 0) {
            ++pictures;
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(seen[i - 1].at - since).count());
        }
        last = s.number;
        since = seen[i - 1].at;
    }
    longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(seen.back().at - since).count());
    const double rate = pictures / seconds;
    // Beside what the camera offered the link in the same watch: on a
    // busy machine it sends fewer than 25 a second, and the view is judged
    // by those. (Those whose last packet went through are fewer where
    // packets are lost, but the view shows the others concealed.)
    const rudp_test::RtpTally* tally = link.Tally();
    ASSERT_NE(tally, nullptr);
    const double offered = tally->Offered(seen.front().at, seen.back().at) / seconds;
    const double delivered = double(tally->Pictures(seen.front().at, seen.back().at).size()) / seconds;
    std::printf("[ figures  ] %s: %.1f pictures a second of %.1f offered, %.1f with their last packet "
                "(%zu readings), longest stand %.0f ms; the link forwarded %llu RTP packets, dropped %llu\n",
                c.name, rate, offered, delivered, seen.size(), longestMs,
                static_cast<unsigned long long>(link.Forwarded()), static_cast<unsigned long long>(link.Dropped()));
    ASSERT_GE(offered, 5.0) << "the camera sent too little to judge the view by";
    EXPECT_GE(rate, c.minShownPerOffered * offered);
    EXPECT_LT(longestMs, 1000) << "the view stood for a second while packets came";
}

RelayRates Rates(double drop, int delayMs, int jitterMs, double late, int lateMs)
{
    RelayRates r;
    r.drop = drop;
    r.delayMs = delayMs;
    r.jitterMs = jitterMs;
    r.late = late;
    r.lateMs = lateMs;
    r.seed = 7;
    return r;
}

void PrintTo(const LinkCase& c, std::ostream* out)
{
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(Links, LossyLinkTest,
                         // Shares a machine twice as busy as its cores keeps
                         // (20.9 of 25 has been seen on the late link); the
                         // faults above showed a third and less.
                         ::testing::Values(LinkCase{"10% lost", Rates(0.10, 0, 0, 0, 0), 0, 0.6},
                                           LinkCase{"100 +- 30 ms late", Rates(0, 100, 30, 0, 0), 0, 0.75},
                                           LinkCase{"10% 15 ms late", Rates(0, 0, 0, 0.10, 15), 0, 0.75},
                                           LinkCase{"70% bottleneck", Rates(0, 0, 0, 0, 0), 0.7, 0.6}),
                         kestrel_e2e::CaseName<LinkCase>);

struct MjpegCase {
    const char* name;
    const char* codec; // the server's: 25 pictures a second, or 2
    int rate;
    RelayRates rates;
    int watchSeconds;
};

class MjpegLinkTest : public kestrel_e2e::CameraViewTest, public ::testing::WithParamInterface<MjpegCase> {
protected:
    MjpegLinkTest() : CameraViewTest("kestrel-e2e-camera-lossy-mjpeg") {}
};

// Item: Motion JPEG on a lossy link keeps every picture that came through
// whole, and shows each at its marker packet. Before, a picture ended only
// when the next one's first packet came, a lost first packet dropped the
// picture before it too, and every picture waited for the next: with the
// first packet of every fifth picture lost, 15 pictures a second of the 20
// that came whole; at 2 pictures a second, each shown half a second after
// its last packet.
TEST_P(MjpegLinkTest, EveryPictureThatCameWholeIsShownAtItsLastPacket)
{
    using Clock = std::chrono::steady_clock;
    const MjpegCase& c = GetParam();
    kestrel_test::GstRtspServer server(c.codec, "none");
    ASSERT_TRUE(server.Started());
    LossyRtspLink link(server.Port(), c.rates);
    ASSERT_NE(link.Port(), 0);
    const std::string url = "rtsp://127.0.0.1:" + std::to_string(link.Port()) + "/test";
    SendPage(url, url + "/stream=0", 1, 0);
    kestrel_test::PictureNumberReader reader(display.Name());
    ASSERT_TRUE(reader.Connected());
    ASSERT_TRUE(PollUntil(
        kWaitMs, [&] { return reader.Read(uint32_t(window), kLeft, kTop) > 0; }, PollPause(20)))
        << "the view never showed a numbered picture";
    const rudp_test::RtpTally* tally = link.Tally();
    ASSERT_NE(tally, nullptr);

    std::vector<kestrel_test::NumberSighting> seen;
    const auto start = Clock::now();
    for (auto next = start; next - start < std::chrono::seconds(c.watchSeconds); next += std::chrono::milliseconds(2)) {
        std::this_thread::sleep_until(next);
        seen.push_back({Clock::now(), reader.Read(uint32_t(window), kLeft, kTop)});
    }
    // New pictures (a number other than the one before, read twice in a
    // row), and for each, the time from its marker packet's going through
    // to its first reading. The server's pictures start at number 0, and
    // each takes 90000 / rate of the RTP clock.
    int shown = 0;
    int last = -1;
    std::vector<double> latencies;
    for (size_t i = 1; i < seen.size(); ++i) {
        const kestrel_test::NumberSighting& s = seen[i];
        if (s.number < 0 || s.number == last || seen[i - 1].number != s.number)
            continue;
        if (last >= 0) {
            ++shown;
            Clock::time_point sent;
            if (tally->MarkerSent(s.number, uint32_t(90000 / c.rate), &sent))
                latencies.push_back(std::chrono::duration<double, std::milli>(seen[i - 1].at - sent).count());
        }
        last = s.number;
    }
    // The pictures whose last packet went through during the watch, and
    // those of them that came whole.
    const std::vector<rudp_test::RtpTally::Picture> pictures = tally->Pictures(seen.front().at, seen.back().at);
    const int all = int(pictures.size());
    const int whole = int(std::count_if(pictures.begin(), pictures.end(), [](const auto& p) { return p.whole; }));
    ASSERT_FALSE(latencies.empty());
    std::nth_element(latencies.begin(), latencies.begin() + long(latencies.size() / 2), latencies.end());
    const double median = latencies[latencies.size() / 2];
    std::printf("[ figures  ] %s: %d pictures shown of %d that came whole (%d sent) in %d s; median latency from "
                "the last packet %.0f ms\n",
                c.name, shown, whole, all, c.watchSeconds, median);
    // One picture at either end of the watch may fall outside it, and a
    // busy machine's readings miss one now and then (before: a quarter of
    // them were not shown).
    EXPECT_GE(shown, whole - 2 - whole / 10);
    EXPECT_LT(median, 100) << "pictures wait for the next one's first packet";
}

void PrintTo(const MjpegCase& c, std::ostream* out)
{
    *out << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    MjpegLinks, MjpegLinkTest,
    ::testing::Values(MjpegCase{"first packet of every 5th picture lost", "mjpeg_numbered", 25,
                                RelayRates{.seed = 7, .loseFirstOfEvery = 5}, 8},
                      MjpegCase{"10% lost", "mjpeg_numbered", 25, RelayRates{.drop = 0.10, .seed = 7}, 8},
                      MjpegCase{"2 pictures a second", "mjpeg_numbered_slow", 2, RelayRates{.seed = 7}, 6},
                      // Each whole picture waits behind the gap of the one
                      // before's lost end, and nothing follows it for half
                      // a second: the view wakes when the wait ends.
                      MjpegCase{"2 a second, every 2nd marker packet lost", "mjpeg_numbered_slow", 2,
                                RelayRates{.seed = 7, .loseMarkerOfEvery = 2}, 8}),
    kestrel_e2e::CaseName<MjpegCase>);

} // namespace

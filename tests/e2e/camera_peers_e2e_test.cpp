// The real viewer with a camera view against cameras that speak RTSP as
// real cameras do, each made by the tests' own camera (support/
// rtsp_camera.h) behaving exactly so: parameter sets only in the SDP, a
// session time-out that ends the session without a keep-alive, a
// GET_PARAMETER-only keep-alive, Digest with qop and opaque hashing the
// request line's URI, redirects to another port, SETUP accepted only at the
// stream's control URL, keep-alive answers without a readable status; and
// a view the controller stops, which keeps its last picture; a DESCRIBE
// answer that trickles in over a slow link, a camera saying goodbye with an
// RTCP BYE; and a profile URL of another scheme than rtsp://, with the
// names the viewer looks up written down by a resolver of the tests' own.
// Where GStreamer's server can be the camera (a session time-out), it is
// too; Motion JPEG comes from VLC's RTSP output and from ffmpeg's RTP
// packetiser behind Debian's RTSP::Server (rtsp-server-perl's). Each case
// also asks ffmpeg for a picture of the same camera (or times what ffmpeg
// does) and prints what it got.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera_bars.h"
#include "camera_view_test.h"
#include "support/e2e_codes.h"
#include "support/gst_rtsp_server.h"
#include "support/media_files.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"
#include "support/rtsp_peers.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::ColourDifferences;
using kestrel_e2e::kBars;
using kestrel_e2e::Shot;
using kestrel_test::PollPause;
using kestrel_test::PollUntil;
using kestrel_test::RecordWriter;
using kestrel_test::RtspCamera;
using kestrel_test::RtspCameraClip;
using kestrel_test::WireRecord;

constexpr uint32_t kPropEnabled = 0x20000;

// The clips, made once per process (ffmpeg takes a moment).
const RtspCameraClip& Clip(bool hevc, bool inBand)
{
    if (hevc) {
        static const RtspCameraClip h265 = kestrel_test::MakeRtspCameraClip(true, inBand);
        return h265; // one kind of H.265 clip per process
    }
    if (inBand) {
        static const RtspCameraClip h264 = kestrel_test::MakeRtspCameraClip(false, true);
        return h264;
    }
    static const RtspCameraClip h264SdpOnly = kestrel_test::MakeRtspCameraClip(false, false);
    return h264SdpOnly;
}

std::string WithCredentials(const std::string& url)
{
    return "rtsp://operator:s3cret@" + url.substr(7);
}

class CameraPeerTest : public kestrel_e2e::CameraViewTest {
protected:
    CameraPeerTest() : CameraViewTest("kestrel-e2e-camera-peers") {}

    // ffmpeg's own picture of the camera (RGB, 320 x 240); empty when it
    // got none. What it did is printed for the record.
    std::vector<uint8_t> FfmpegPicture(const std::string& url, const char* what)
    {
        const std::string file = m_temp.File("ffmpeg.rgb");
        const std::string log = m_temp.File("ffmpeg.log");
        const std::string grab = "timeout 60 ffmpeg -nostdin -v error -y -rtsp_transport tcp -i '" + url +
                                 "' -frames:v 1 -sws_flags accurate_rnd+full_chroma_int -f rawvideo -pix_fmt rgb24 '" +
                                 file + "'";
        std::vector<uint8_t> picture;
        if (kestrel_test::RunTool(grab, log))
            picture = kestrel_test::ReadWholeFile(file);
        std::printf("[ ffmpeg   ] %s: %s %s\n", what,
                    picture.size() == size_t(320 * 240 * 3) ? "decoded a picture" : "no picture:",
                    picture.size() == size_t(320 * 240 * 3) ? "" : kestrel_test::ReadText(log).c_str());
        if (picture.size() != size_t(320 * 240 * 3))
            picture.clear();
        return picture;
    }

    // The viewer's picture matches ffmpeg's within 3 levels at points of
    // each band of the test pattern that stand still.
    void ExpectColoursOf(const std::vector<uint8_t>& reference)
    {
        ASSERT_EQ(reference.size(), size_t(320 * 240 * 3));
        std::string seen;
        for (int attempt = 0; attempt < 2; ++attempt) {
            Shot shot;
            ASSERT_TRUE(WaitForBars(&shot));
            seen = ColourDifferences(shot, kLeft, kTop, reference);
            if (seen.empty())
                break;
        }
        EXPECT_TRUE(seen.empty()) << "0xBBGGRR differences:" << seen;
    }
};

// Item: parameter sets only in the SDP (sprop-parameter-sets for H.264,
// sprop-vps/sps/pps for H.265), never in band, and none in the profile:
// the view shows the camera's pictures in ffmpeg's colours. Before, it
// stayed dark ("decode_slice_header error").
class SdpParameterSetsTest : public CameraPeerTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SdpParameterSetsTest, PicturesDecodeWithTheSdpsParameterSets)
{
    const bool hevc = GetParam();
    RtspCamera::Options options;
    options.sdpParameterSets = true;
    RtspCamera camera(Clip(hevc, false), options);
    ASSERT_TRUE(camera.Started());
    SendPage(camera.Url(), camera.Url() + "/stream=0", hevc ? 9 : 2);
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    const std::vector<uint8_t> reference =
        FfmpegPicture(camera.Url(), hevc ? "H.265, sets in the SDP only" : "H.264, sets in the SDP only");
    ExpectColoursOf(reference);
}

INSTANTIATE_TEST_SUITE_P(Camera, SdpParameterSetsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "H265" : "H264"; });

// Item: the keep-alive comes at half the session's time-out, as
// GET_PARAMETER when the camera lists it (and counts only that), else as
// OPTIONS. A camera with an 8 s time-out really ends a session that goes
// 8 s without one: the view plays on for 20 s over one connection, never
// reported inactive. Before, a fixed 30 s OPTIONS let every session
// drop after 8 s.
struct KeepAliveCase {
    const char* name;
    bool getParameterOnly;
    bool listsGetParameter;
};

class KeepAliveTest : public CameraPeerTest, public ::testing::WithParamInterface<KeepAliveCase> {};

TEST_P(KeepAliveTest, TheSessionOutlivesItsTimeout)
{
    const KeepAliveCase& c = GetParam();
    RtspCamera::Options options;
    options.sessionTimeoutS = 8;
    options.getParameterKeepAliveOnly = c.getParameterOnly;
    options.listGetParameter = c.listsGetParameter;
    RtspCamera camera(Clip(false, true), options);
    ASSERT_TRUE(camera.Started());
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    // 20 s on one session: two and a half of the camera's time-outs.
    PollUntil(
        20000, [&] { return camera.SessionsTimedOut() != 0; }, PollPause(100));
    EXPECT_EQ(camera.SessionsTimedOut(), 0);
    EXPECT_EQ(camera.Connections(), 1);
    const char* method = c.listsGetParameter ? "GET_PARAMETER" : "OPTIONS";
    EXPECT_GE(camera.Count(method) - (c.listsGetParameter ? 0 : 1), 3) << method << " keep-alives";
    EXPECT_EQ(States(), std::vector<uint32_t>{1});
    Shot shot;
    EXPECT_TRUE(BarsShown(&shot));
    // ffmpeg for 12 s against the same camera.
    const std::string log = m_temp.File("ffmpeg-keepalive.log");
    const bool ffmpeg = kestrel_test::RunTool(
        "timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + camera.Url() + "' -t 12 -f null -", log);
    std::printf("[ ffmpeg   ] %s: 12 s %s, camera ended %d sessions\n", c.name, ffmpeg ? "played" : "failed",
                camera.SessionsTimedOut());
}

INSTANTIATE_TEST_SUITE_P(Camera, KeepAliveTest,
                         ::testing::Values(KeepAliveCase{"GetParameterOnly", true, true},
                                           KeepAliveCase{"OptionsWhenNotListed", false, false}),
                         [](const ::testing::TestParamInfo<KeepAliveCase>& p) { return std::string(p.param.name); });

// The same against GStreamer's server with a 4 s session time-out over UDP
// (its sessions end unless a request, or RTCP, comes in time; the
// receiver reports every 5 s do not). The view first plays the tests'
// camera, so that the decoder library is loaded before the timed session
// starts; then the controller points it at GStreamer's server.
TEST_F(CameraPeerTest, GStreamersSessionOutlivesItsTimeout)
{
    RtspCamera camera(Clip(false, true), {});
    ASSERT_TRUE(camera.Started());
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    kestrel_test::GstRtspServer server("h264", "none", 4);
    ASSERT_TRUE(server.Started());
    RecordWriter record;
    StreamRecord(record.U32(kCameraId), server.Url(), server.SetupUrl(), 2, 0);
    controller.SendRecord(0, kMsgSurfReinit, record.Data());
    Sync();
    // Inactive for the new record, then active with GStreamer's stream.
    WireRecord state;
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, &state, 3));
    // 16 s, four of GStreamer's time-outs, with no further change of state.
    PollUntil(
        16000, [&] { return States().size() > 3; }, PollPause(200));
    EXPECT_EQ(States(), (std::vector<uint32_t>{1, 0, 1}));
    Shot shot;
    EXPECT_TRUE(BarsShown(&shot));
}

// Item: Digest as RFC 7616 has it: qop "auth" answered with nc and cnonce,
// opaque returned, the request line's URI hashed (SETUP's too: the camera
// refuses the Content-Base there). Before, SETUP hashed the Content-Base and
// no qop was answered, so the camera refused every request.
TEST_F(CameraPeerTest, DigestWithQopOpaqueAndTheRequestsUri)
{
    RtspCamera::Options options;
    options.digest = true;
    RtspCamera camera(Clip(false, true), options);
    ASSERT_TRUE(camera.Started());
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_TRUE(camera.AuthFailures().empty()) << camera.AuthFailures().front();
    FfmpegPicture(WithCredentials(camera.Url()), "Digest with qop and opaque");
}

// Item: 301, 302, 303 and 307 answers to OPTIONS or DESCRIBE are followed
// to their Location, another local port, and the session goes on there;
// credentials go along to the same host (the second camera asks for
// Digest). Before, a redirect failed the session over and over.
struct RedirectCase {
    const char* method;
    int status;
};

class RedirectTest : public CameraPeerTest, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P(RedirectTest, TheSessionGoesOnAtTheLocation)
{
    const RedirectCase& c = GetParam();
    RtspCamera::Options targetOptions;
    targetOptions.digest = true;
    RtspCamera target(Clip(false, true), targetOptions);
    ASSERT_TRUE(target.Started());
    RtspCamera::Options options;
    options.redirectMethod = c.method;
    options.redirectStatus = c.status;
    options.redirectTo = target.Url();
    RtspCamera first(Clip(false, true), options);
    ASSERT_TRUE(first.Started());
    SendPage(first.Url(), first.Url() + "/stream=0");
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_EQ(first.Count("SETUP"), 0);
    EXPECT_GE(target.Count("PLAY"), 1);
    EXPECT_TRUE(target.AuthFailures().empty()) << target.AuthFailures().front();
    FfmpegPicture(WithCredentials(first.Url()),
                  (std::string(c.method) + " answered " + std::to_string(c.status)).c_str());
}

INSTANTIATE_TEST_SUITE_P(Camera, RedirectTest,
                         ::testing::Values(RedirectCase{"OPTIONS", 301}, RedirectCase{"DESCRIBE", 302},
                                           RedirectCase{"DESCRIBE", 307}),
                         [](const ::testing::TestParamInfo<RedirectCase>& p) {
                             return std::string(p.param.method) + std::to_string(p.param.status);
                         });

// Item: a camera that takes SETUP only at Content-Base + the stream's
// control name (here "trackID=7"; the profile names ".../stream=0") answers
// 404 there; SETUP is tried once more at the control URL and the session
// plays. Before, the 404 came back for ever.
TEST_F(CameraPeerTest, SetupFallsBackToTheStreamsControlUrl)
{
    RtspCamera::Options options;
    options.control = "trackID=7";
    options.strictSetup = true;
    RtspCamera camera(Clip(false, true), options);
    ASSERT_TRUE(camera.Started());
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    int setups = 0;
    for (const std::string& request : camera.Requests())
        if (request.rfind("SETUP " + camera.ContentBase() + "trackID=7 ", 0) == 0)
            ++setups;
    EXPECT_EQ(setups, 1);
    FfmpegPicture(camera.Url(), "SETUP only at the control URL");
}

// Divergence 10: answers to OPTIONS, GET_PARAMETER and the keep-alive are
// not judged by their status, even without a status line one can read
// ("RTSP/1.0 200OK"). Before, the OPTIONS answer failed every session.
TEST_F(CameraPeerTest, KeepAliveAnswersWithoutAReadableStatusAreTaken)
{
    RtspCamera::Options options;
    options.garbledKeepAliveStatus = true;
    options.sessionTimeoutS = 8;
    options.getParameterKeepAliveOnly = true;
    RtspCamera camera(Clip(false, true), options);
    ASSERT_TRUE(camera.Started());
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    PollUntil(
        10000, [&] { return camera.SessionsTimedOut() != 0; }, PollPause(100));
    EXPECT_EQ(camera.SessionsTimedOut(), 0);
    EXPECT_EQ(camera.Connections(), 1);
    EXPECT_EQ(States(), std::vector<uint32_t>{1});
    FfmpegPicture(camera.Url(), "OPTIONS answered without a status");
}

// Divergence 3: a view the controller stops, by disabling it (property
// 0x20000 = 0) or by a record without a stream (kind 0), keeps its last
// picture; the camera hears its TEARDOWN. Enabled again, it plays again.
// Before, the picture went when the session ended.
TEST_F(CameraPeerTest, AViewTheControllerStopsKeepsItsLastPicture)
{
    RtspCamera camera(Clip(false, true), {});
    ASSERT_TRUE(camera.Started());
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());

    // Waits for the n-th TEARDOWN, then the picture stays for 2 s of
    // screenshots.
    auto expectKept = [&](int teardowns, const char* how) {
        PollUntil(
            kWaitMs, [&] { return camera.Count("TEARDOWN") >= teardowns; }, PollPause(20));
        ASSERT_EQ(camera.Count("TEARDOWN"), teardowns) << how;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until) {
            Shot shot;
            ASSERT_TRUE(BarsShown(&shot))
                << how << ": the picture went: " << std::hex << shot.Pixel(kLeft + kBars[1].first, kTop + 50);
        }
    };
    RecordWriter disable;
    disable.U32(kCameraId).U32(kPropEnabled).U32(0).U32(0);
    controller.SendRecord(0, kMsgSurfProperty, disable.Data());
    Sync();
    ASSERT_NO_FATAL_FAILURE(expectKept(1, "disabled"));

    RecordWriter enable;
    enable.U32(kCameraId).U32(kPropEnabled).U32(1).U32(0);
    controller.SendRecord(0, kMsgSurfProperty, enable.Data());
    Sync();
    PollUntil(
        kWaitMs, [&] { return camera.Count("PLAY") >= 2; }, PollPause(20));
    ASSERT_EQ(camera.Count("PLAY"), 2) << "enabled again, the view never played";
    const int sent = camera.PicturesSent();
    PollUntil(
        kWaitMs, [&] { return camera.PicturesSent() >= sent + 25; }, PollPause(20));
    Shot shot;
    ASSERT_TRUE(WaitForBars(&shot));

    RecordWriter noStream;
    noStream.U32(kCameraId).U32(0).U8(0);
    controller.SendRecord(0, kMsgSurfReinit, noStream.Data());
    Sync();
    ASSERT_NO_FATAL_FAILURE(expectKept(2, "a record without a stream"));
}

// Item: an answer that keeps coming is waited for. The camera sends its
// DESCRIBE answer (about 310 bytes) a byte every 50 ms, 15.5 s in all; the
// view shows the first picture once it is in, as ffmpeg does on the same
// camera at the same time. Before, every try was cut 10 s after its
// request ("no reply to CSeq 3 within 10000 ms") and nothing ever showed.
TEST_F(CameraPeerTest, ADescribeAnswerThatTricklesInStillPlays)
{
    RtspCamera::Options options;
    options.describeByteGapMs = 50;
    RtspCamera camera(Clip(false, true), options);
    ASSERT_TRUE(camera.Started());
    using Clock = std::chrono::steady_clock;
    // ffmpeg's first picture of the same camera, timed from the same start.
    std::atomic<long> ffmpegMs{-1};
    const auto start = Clock::now();
    std::thread ffmpeg([&] {
        const std::string log = m_temp.File("ffmpeg-trickle.log");
        if (kestrel_test::RunTool("timeout 90 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + camera.Url() +
                                      "' -frames:v 1 -f null -",
                                  log))
            ffmpegMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    });
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    Shot shot;
    const bool shown = WaitForBars(&shot);
    const long viewerMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    ffmpeg.join();
    std::printf("[ figures  ] first picture of a trickled DESCRIBE answer: viewer %ld ms (%s), ffmpeg %ld ms; "
                "%d DESCRIBE requests\n",
                viewerMs, shown ? "shown" : "never shown", ffmpegMs.load(), camera.Count("DESCRIBE"));
    ASSERT_TRUE(shown) << "no picture within " << kWaitMs << " ms";
    EXPECT_EQ(camera.Count("DESCRIBE") - camera.Count("PLAY"), 0) << "a DESCRIBE was given up";
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
}

// Item: a camera's goodbye. An RTCP BYE (behind a sender report, in one
// compound packet) from the stream's source ends the session at once: the
// view goes inactive and the next session follows after the usual short
// gap, instead of the last picture standing for the 5 s no-data time-out.
// First a BYE for another SSRC (and over UDP, the source's own BYE sent
// from another host) changes nothing: pictures go on in the one session.
// The time from the BYE to the next session's PLAY is printed beside what
// ffmpeg, playing the same camera, does with the same BYE.
class GoodbyeTest : public CameraPeerTest, public ::testing::WithParamInterface<int> {};

TEST_P(GoodbyeTest, ACamerasByeEndsTheSessionAtOnce)
{
    const int transport = GetParam();
    const bool udp = transport == 0;
    RtspCamera::Options options;
    options.udp = true;
    RtspCamera camera(Clip(false, true), options);
    ASSERT_TRUE(camera.Started());
    SendPage(camera.Url(), camera.Url() + "/stream=0", 2, transport);
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());

    // Not the stream's goodbye: another source's, and over UDP the
    // source's own from another host.
    ASSERT_NE(camera.SayGoodbye(RtspCamera::kSsrc + 1).time_since_epoch().count(), 0);
    if (udp) {
        ASSERT_NE(camera.SayGoodbye(RtspCamera::kSsrc, true).time_since_epoch().count(), 0);
    }
    const int sent = camera.PicturesSent();
    PollUntil(
        kWaitMs, [&] { return camera.PicturesSent() >= sent + 25; }, PollPause(20));
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_EQ(camera.Count("PLAY"), 1) << "a goodbye that was not the stream's ended the session";
    EXPECT_EQ(States(), std::vector<uint32_t>{1});

    // ffmpeg plays the same camera when the goodbye comes.
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> ffmpegEnded{false};
    Clock::time_point ffmpegEnd;
    std::thread ffmpeg([&] {
        const std::string log = m_temp.File("ffmpeg-bye.log");
        kestrel_test::RunTool(std::string("timeout 30 ffmpeg -nostdin -v error -rtsp_transport ") +
                                  (udp ? "udp" : "tcp") + " -i '" + camera.Url() + "' -f null -",
                              log);
        ffmpegEnd = Clock::now();
        ffmpegEnded = true;
    });
    PollUntil(
        kWaitMs, [&] { return camera.Count("PLAY") >= 2; }, PollPause(20));
    ASSERT_EQ(camera.Count("PLAY"), 2) << "ffmpeg never played";
    const int ffmpegSent = camera.PicturesSent();
    PollUntil(
        kWaitMs, [&] { return camera.PicturesSent() >= ffmpegSent + 25; }, PollPause(20));

    const Clock::time_point bye = camera.SayGoodbye(RtspCamera::kSsrc);
    ASSERT_NE(bye.time_since_epoch().count(), 0);
    PollUntil(
        kWaitMs, [&] { return camera.Count("PLAY") >= 3; }, PollPause(5));
    ffmpeg.join();
    const std::vector<Clock::time_point> plays = camera.Arrivals("PLAY");
    ASSERT_EQ(plays.size(), 3u) << "no session after the goodbye";
    const long nextMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(plays[2] - bye).count());
    const long ffmpegMs =
        ffmpegEnded ? long(std::chrono::duration_cast<std::chrono::milliseconds>(ffmpegEnd - bye).count()) : -1;
    std::printf("[ figures  ] %s: BYE to the next session's PLAY %ld ms; ffmpeg ended %ld ms after the BYE\n",
                udp ? "UDP" : "interleaved", nextMs, ffmpegMs);
    EXPECT_LT(nextMs, 3000) << "the session waited out its silence";
    WireRecord state;
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, &state, 3));
    EXPECT_EQ(States(), (std::vector<uint32_t>{1, 0, 1}));
    Shot shot;
    EXPECT_TRUE(WaitForBars(&shot)) << "the next session shows no picture";
}

INSTANTIATE_TEST_SUITE_P(Camera, GoodbyeTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 0 ? "Udp" : "Interleaved"; });

// Item: Motion JPEG as VLC's RTSP output and ffmpeg's RTP packetiser send
// it: Q 255 with one 64-byte quantisation table in each picture's first
// packet, serving luminance and chrominance alike (ffmpeg's encoder writes
// one table when both are the same). The view shows the moving bars over
// UDP (RTSP::Server has no interleaved transport); the picture rate it
// reports is printed beside ffmpeg's count of pictures from the same
// server. Before, every picture was refused (fewer than 128 bytes of
// tables) and the view stayed dark. Both peers are installed by
// scripts/install-deps: one that is missing fails the test.
struct MjpegPeerCase {
    const char* name;
    bool vlc; // else ffmpeg behind RTSP::Server
    int width;
    int height;
};

void PrintTo(const MjpegPeerCase& c, std::ostream* os)
{
    *os << c.name;
}

class MjpegPeerTest : public CameraPeerTest, public ::testing::WithParamInterface<MjpegPeerCase> {};

TEST_P(MjpegPeerTest, PicturesWithOneQuantisationTableAreShown)
{
    const MjpegPeerCase& c = GetParam();
    const bool installed = c.vlc ? kestrel_test::HaveTool("vlc")
                                 : kestrel_test::RunTool("perl -MRTSP::Server -e 1", m_temp.File("perl.log"));
    ASSERT_TRUE(installed) << (c.vlc ? "vlc" : "librtsp-server-perl")
                           << " is not installed (scripts/install-deps installs it)";
    const std::string source = kestrel_e2e::BarsAndSquare(c.width, c.height);
    // Standard Huffman tables: RTP/JPEG carries no others.
    const std::vector<std::string> encoder = {"-c:v",     "mjpeg",    "-huffman", "default",
                                              "-pix_fmt", "yuvj420p", "-q:v",     "5"};
    std::unique_ptr<kestrel_test::VlcRtspServer> vlc;
    std::unique_ptr<kestrel_test::PerlRtspServer> perl;
    std::string url, track, log;
    if (c.vlc) {
        // A minute of pictures outlasts the test.
        std::string args = "-f lavfi -i '" + source + "' -t 60";
        for (const std::string& a : encoder)
            args += " " + a;
        vlc = std::make_unique<kestrel_test::VlcRtspServer>(args, "avi");
        ASSERT_TRUE(vlc->Started()) << vlc->Log();
        url = vlc->Url();
        track = vlc->VideoTrackUrl(kWaitMs);
        log = vlc->Log();
    } else {
        perl = std::make_unique<kestrel_test::PerlRtspServer>(source, encoder);
        ASSERT_TRUE(perl->Started());
        url = perl->Url();
        track = perl->VideoTrackUrl(kWaitMs);
        log = perl->Log();
    }
    ASSERT_FALSE(track.empty()) << "the server never described its stream:\n" << log;
    SendPage(url, track, 1, 0);
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());

    // The rate of the first report whose window began with pictures shown
    // (the view reports every 5 s, in hundredths of a picture a second).
    auto statsCount = [&] {
        int n = 0;
        for (const WireRecord& record : controller.GetRecords())
            n += record.code == kMsgRtspStats ? 1 : 0;
        return n;
    };
    WireRecord stats;
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspStats, kWaitMs, &stats, statsCount() + 2));
    kestrel_test::RecordReader r(stats.data);
    r.U32();
    EXPECT_EQ(r.U32(), kCameraId);
    r.U32(); // kbit/s
    const uint32_t rate = r.U32();
    EXPECT_GT(rate, 0u) << "no pictures shown";

    // ffmpeg's pictures of 5 s of the same server's stream (125 sent).
    const std::string frames = m_temp.File("ffmpeg-frames.txt");
    int ffmpegPictures = -1;
    if (kestrel_test::RunTool("timeout 60 ffmpeg -nostdin -v error -rtsp_transport udp -i '" + url +
                                  "' -t 5 -f framecrc '" + frames + "'",
                              m_temp.File("ffmpeg-frames.log"))) {
        std::istringstream lines(kestrel_test::ReadText(frames));
        ffmpegPictures = 0;
        for (std::string line; std::getline(lines, line);)
            ffmpegPictures += !line.empty() && line[0] != '#' ? 1 : 0;
    }
    std::printf("[ figures  ] %s: the view showed %.1f pictures a second; ffmpeg decoded %d of 5 s (125 sent)\n",
                c.name, rate / 100.0, ffmpegPictures);
}

INSTANTIATE_TEST_SUITE_P(Camera, MjpegPeerTest,
                         ::testing::Values(MjpegPeerCase{"Vlc640x480", true, 640, 480},
                                           MjpegPeerCase{"Vlc1280x720", true, 1280, 720},
                                           MjpegPeerCase{"FfmpegBehindPerlRtspServer", false, 640, 480}),
                         kestrel_e2e::CaseName<MjpegPeerCase>);

// Item: only rtsp:// URLs are dialled. The viewer runs with a resolver of
// the tests' own as its only one. A profile URL http://127.0.0.1:P/cam is
// refused at once with a trace line that names the scheme; in 10 s nothing
// is looked up, dialled or tried again. A new record is tried again (and
// refused again); one whose URL is RTSP:// in capitals plays. Before, the
// scheme was read as the host "http" and looked up at every retry (1, 2,
// 4 ... s apart).
class CameraUrlTest : public kestrel_e2e::WithTestResolver<CameraPeerTest> {};

TEST_F(CameraUrlTest, AUrlOfAnotherSchemeIsRefusedAtOnceAndNotRetried)
{
    RtspCamera camera(Clip(false, true), {});
    ASSERT_TRUE(camera.Started());
    const std::string http = "http://127.0.0.1:" + std::to_string(camera.Port()) + "/cam";
    const std::string refusal = "its scheme is \"http\"";
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    SendPage(http, http + "/stream=0");
    const bool refused = PollUntil(
        kWaitMs, [&] { return LogLines(refusal) > 0; }, PollPause(5));
    const long refusedMs = long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    // The measure is a count over a window: the window is waited.
    PollUntil(
        10000, [&] { return !resolver.Queries().empty() || LogLines(refusal) > 1; }, PollPause(100));
    std::printf("[ figures  ] %s refused after %ld ms; look-ups in 10 s:%s\n", http.c_str(), refusedMs,
                LookedUp().empty() ? " none" : LookedUp().c_str());
    EXPECT_TRUE(refused) << "no refusal naming the scheme";
    EXPECT_EQ(LookedUp(), "") << "names looked up";
    EXPECT_EQ(LogLines(refusal), 1) << "tried again without a new record";
    EXPECT_EQ(camera.Connections(), 0);

    // A new record: tried again, refused again.
    RecordWriter record;
    StreamRecord(record.U32(kCameraId), http, http + "/stream=0", 2, 1);
    controller.SendRecord(0, kMsgSurfReinit, record.Data());
    Sync();
    EXPECT_TRUE(PollUntil(
        kWaitMs, [&] { return LogLines(refusal) == 2; }, PollPause(5)));

    // The scheme in any case.
    const std::string upper = "RTSP://127.0.0.1:" + std::to_string(camera.Port()) + "/cam";
    RecordWriter playing;
    StreamRecord(playing.U32(kCameraId), upper, upper + "/stream=0", 2, 1);
    controller.SendRecord(0, kMsgSurfReinit, playing.Data());
    Sync();
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_EQ(LookedUp(), "") << "names looked up";
    EXPECT_EQ(LogLines(refusal), 2);
}

} // namespace

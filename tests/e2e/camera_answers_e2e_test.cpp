// The real viewer with a camera view against cameras of the tests' own
// (support/rtsp_camera.h) that answer as cameras on slow links and
// recorders do: an answer that starts late (DESCRIBE after 9 or 12 s, PLAY
// after 6 s), an SDP body 2 s behind its headers, an answer in 60-byte
// pieces 1.5 s apart or paused after one of its lines, an answer without
// its blank line; profile URLs as people type them and URLs that can never
// be dialled, with the names the viewer looks up written down by a
// resolver of the tests' own; a camera that
// lists GET_PARAMETER but refuses it; and a camera that sends its RTCP BYE
// on the RTP port or channel. Each case also times what ffmpeg does with
// the same camera and prints both figures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "camera_bars.h"
#include "camera_view_test.h"
#include "support/e2e_codes.h"
#include "support/media_files.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::Shot;
using kestrel_test::PollPause;
using kestrel_test::PollUntil;
using kestrel_test::RecordWriter;
using kestrel_test::RtspCamera;
using kestrel_test::RtspCameraClip;
using kestrel_test::WireRecord;
using Clock = std::chrono::steady_clock;

const char* const kSetupFailed = "session set-up failed";

const RtspCameraClip& Clip()
{
    static const RtspCameraClip clip = kestrel_test::MakeRtspCameraClip(false, true);
    return clip;
}

long MsSince(Clock::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// ffmpeg's first picture of a camera, timed from `start` on a thread of its
// own (-1 when it got none).
class FfmpegFirstPicture {
public:
    FfmpegFirstPicture(const std::string& url, const std::string& log, Clock::time_point start, int limitS = 90)
        : m_thread([this, url, log, start, limitS] {
              if (kestrel_test::RunTool("timeout " + std::to_string(limitS) +
                                            " ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + url +
                                            "' -frames:v 1 -f null -",
                                        log))
                  m_ms = MsSince(start);
          })
    {}
    ~FfmpegFirstPicture() { Ms(); }
    long Ms()
    {
        if (m_thread.joinable())
            m_thread.join();
        return m_ms.load();
    }

private:
    std::atomic<long> m_ms{-1};
    std::thread m_thread;
};

class CameraAnswerTest : public kestrel_e2e::CameraViewTest {
protected:
    CameraAnswerTest() : CameraViewTest("kestrel-e2e-camera-answers") {}
};

// Answers that start late or pause inside play on the first try.
// Before, the first wait ended after 5 s ("No Bytes Received"), and a 1 s
// pause made the headers alone DESCRIBE's answer, so the late body was read
// as SETUP's ("SETUP answered with status -1"): no try ever played. Later,
// a pause of 1.5 s after the status line or a header line of DESCRIBE or
// SETUP (a lossy link whose segment ends there) still made the lines so far
// the answer: DESCRIBE without its SDP, SETUP without its session, or the
// rest read as the next answer; and an answer that never sends its blank
// line and says "Content-Length: 0" was given up after 10 s.
struct TimedCase {
    std::string name;
    const char* method;
    int delayMs;
    int bodyDelayMs;
    size_t pieceBytes;
    int pieceGapMs;
    int pauseAfterLine;
    bool withoutBlankLine;
};

// The case's name in test listings, not its bytes.
void PrintTo(const TimedCase& c, std::ostream* os)
{
    *os << c.name;
}

std::vector<TimedCase> TimedCases()
{
    std::vector<TimedCase> cases = {
        {"DescribeAfter9s", "DESCRIBE", 9000, 0, 0, 0, 0, false},
        {"PlayAfter6s", "PLAY", 6000, 0, 0, 0, 0, false},
        {"SdpBody2sLate", "DESCRIBE", 0, 2000, 0, 0, 0, false},
        {"DescribeIn60BytePieces", "DESCRIBE", 0, 0, 60, 1500, 0, false},
        {"OptionsWithoutItsBlankLine", "OPTIONS", 0, 0, 0, 0, 0, true},
        {"SetupWithoutItsBlankLine", "SETUP", 0, 0, 0, 0, 0, true},
    };
    // The camera's DESCRIBE answer has five lines before its blank line
    // (status, CSeq, Content-Base, Content-Type, Content-Length), its SETUP
    // answer four (status, CSeq, Transport, Session).
    const std::pair<const char*, int> answers[] = {{"DESCRIBE", 5}, {"SETUP", 4}};
    for (const auto& [method, lines] : answers) {
        for (int line = 1; line <= lines; ++line) {
            const std::string name = std::string(method) == "DESCRIBE" ? "Describe" : "Setup";
            cases.push_back({name + "PausedAfterLine" + std::to_string(line), method, 0, 0, 0, 0, line, false});
        }
    }
    return cases;
}

class TimedAnswerTest : public CameraAnswerTest, public ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimedAnswerTest, TheFirstTryPlays)
{
    const TimedCase& c = GetParam();
    RtspCamera::Options options;
    options.timedMethod = c.method;
    options.answerDelayMs = c.delayMs;
    options.bodyDelayMs = c.bodyDelayMs;
    options.pieceBytes = c.pieceBytes;
    options.pieceGapMs = c.pieceGapMs;
    options.pauseAfterLine = c.pauseAfterLine;
    options.linePauseMs = 1500;
    options.withoutBlankLine = c.withoutBlankLine;
    RtspCamera camera(Clip(), options);
    ASSERT_TRUE(camera.Started());
    const auto start = Clock::now();
    // ffmpeg waits for a blank line that never comes: 30 s show that.
    FfmpegFirstPicture ffmpeg(camera.Url(), m_temp.File("ffmpeg.log"), start, c.withoutBlankLine ? 30 : 90);
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    Shot shot;
    const bool shown = WaitForBars(&shot);
    const long viewerMs = MsSince(start);
    std::printf("[ figures  ] %s: first picture viewer %ld ms (%s), ffmpeg %ld ms\n", c.name.c_str(), viewerMs,
                shown ? "shown" : "never shown", ffmpeg.Ms());
    ASSERT_TRUE(shown) << "no picture within " << kWaitMs << " ms";
    EXPECT_EQ(LogLines(kSetupFailed), 0) << "a try was given up";
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
}

INSTANTIATE_TEST_SUITE_P(Camera, TimedAnswerTest, ::testing::ValuesIn(TimedCases()),
                         [](const ::testing::TestParamInfo<TimedCase>& p) { return p.param.name; });

// A recorder that holds its DESCRIBE answer 12 s (it first reaches its
// own camera): the first try gives up after 10 s of silence, the next waits
// 20 s and plays. Before, every try gave up after 10 s, for ever.
TEST_F(CameraAnswerTest, ARecorderThatAnswersAfter12sPlaysOnTheNextTry)
{
    RtspCamera::Options options;
    options.timedMethod = "DESCRIBE";
    options.answerDelayMs = 12000;
    RtspCamera camera(Clip(), options);
    ASSERT_TRUE(camera.Started());
    const auto start = Clock::now();
    FfmpegFirstPicture ffmpeg(camera.Url(), m_temp.File("ffmpeg.log"), start);
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    Shot shot;
    // 10 s, the retry wait (1 s), 12 s, and the limit to show the picture.
    const auto deadline = Clock::now() + std::chrono::milliseconds(23000 + kWaitMs);
    bool shown = false;
    while (!shown && Clock::now() < deadline)
        shown = BarsShown(&shot);
    const long viewerMs = MsSince(start);
    std::printf("[ figures  ] recorder answering DESCRIBE after 12 s: first picture viewer %ld ms (%s), ffmpeg %ld "
                "ms; viewer's DESCRIBE requests: %d\n",
                viewerMs, shown ? "shown" : "never shown", ffmpeg.Ms(), camera.Count("DESCRIBE") - 1);
    ASSERT_TRUE(shown) << "no picture within " << MsSince(start) << " ms";
    EXPECT_EQ(LogLines(kSetupFailed), 1) << "tries given up";
    EXPECT_EQ(LogLines("for 10000 ms"), 1) << "a try's silence limit";
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
}

// Profile URLs as people type them play, and nothing is looked up
// (the host is an address). The viewer runs with a resolver of the tests'
// own as its only one. Before, "rtsp:/127.0.0.1:P/cam" looked up the host
// "rtsp" at every retry, "rtsp:127.0.0.1:P/cam" and a leading blank dialled
// "rtsp:127.0.0.1", and "rtsp://127.0.0.1:P" never connected.
class TypedUrlTest : public kestrel_e2e::WithTestResolver<CameraAnswerTest> {};

struct TypedCase {
    const char* name;
    const char* prefix; // before "127.0.0.1:P"
    const char* path;   // after it
    const char* suffix;
};

class TypedUrlPlaysTest : public TypedUrlTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedUrlPlaysTest, TheTypedUrlPlaysWithoutALookUp)
{
    const TypedCase& c = GetParam();
    RtspCamera camera(Clip(), {});
    ASSERT_TRUE(camera.Started());
    const std::string hostPort = "127.0.0.1:" + std::to_string(camera.Port());
    const std::string url = c.prefix + hostPort + c.path + c.suffix;
    const auto start = Clock::now();
    SendPage(url, c.prefix + hostPort + "/cam/stream=0" + c.suffix);
    Shot shot;
    const bool shown = WaitForBars(&shot);
    const long viewerMs = MsSince(start);
    // ffmpeg afterwards, with the same text (blanks dropped: a shell word).
    std::string trimmed = c.prefix + hostPort + c.path;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    FfmpegFirstPicture ffmpeg(trimmed, m_temp.File("ffmpeg.log"), Clock::now());
    std::printf("[ figures  ] \"%s\": first picture viewer %ld ms (%s), ffmpeg %ld ms; look-ups:%s\n", url.c_str(),
                viewerMs, shown ? "shown" : "never shown", ffmpeg.Ms(),
                LookedUp().empty() ? " none" : LookedUp().c_str());
    ASSERT_TRUE(shown) << "no picture within " << kWaitMs << " ms";
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_EQ(LookedUp(), "") << "names looked up";
    EXPECT_EQ(LogLines(kSetupFailed), 0) << "a try was given up";
}

INSTANTIATE_TEST_SUITE_P(Camera, TypedUrlPlaysTest,
                         ::testing::Values(TypedCase{"OneSlash", "rtsp:/", "/cam", ""},
                                           TypedCase{"NoSlash", "rtsp:", "/cam", ""},
                                           TypedCase{"BlanksAround", "  rtsp://", "/cam", " "},
                                           TypedCase{"CapitalsOneSlash", "RTSP:/", "/cam", ""},
                                           TypedCase{"NoPath", "rtsp://", "", ""}),
                         [](const ::testing::TestParamInfo<TypedCase>& p) { return std::string(p.param.name); });

// A URL that can never be dialled is refused at once with its cause in
// the trace; in 4 s (the first retries come after 1 and 2 s) nothing is
// looked up, dialled or tried again. Before, "http:/127.0.0.1:P/cam"
// looked up "http" at every retry, "rtsps:/..." looked up "rtsps",
// "http:127.0.0.1:P/cam" dialled 0.0.0.1, an IPv6 address without
// brackets failed at every retry without a word of IPv6, and a URL without
// a host was refused at every retry.
struct RefusedCase {
    const char* name;
    const char* url; // "P": the camera's port
    const char* cause;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.url;
}

class RefusedUrlTest : public TypedUrlTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedUrlTest, AUrlThatCanNeverBeDialledIsRefusedOnceWithItsCause)
{
    const RefusedCase& c = GetParam();
    RtspCamera camera(Clip(), {});
    ASSERT_TRUE(camera.Started());
    std::string url = c.url;
    if (url.find('P') != std::string::npos)
        url.replace(url.find('P'), 1, std::to_string(camera.Port()));
    const std::string refusal = "is refused: ";
    const std::string tries = "Starting RTSP run #";
    const auto start = Clock::now();
    SendPage(url, url + "/stream=0");
    const bool refused = PollUntil(
        kWaitMs, [&] { return LogLines(refusal) > 0 || LogLines(tries) > 1; }, PollPause(5));
    const long refusedMs = MsSince(start);
    // The measure is a count over a window: the window is waited.
    PollUntil(
        4000, [&] { return !resolver.Queries().empty() || LogLines(tries) > 1; }, PollPause(100));
    const int tried = LogLines(tries);
    // ffmpeg may reach the camera by HTTP: counted before it runs.
    const int connections = camera.Connections();
    const auto ffmpegStart = Clock::now();
    const std::string log = m_temp.File("ffmpeg-refused.log");
    const bool ffmpegPlayed = kestrel_test::RunTool(
        "timeout 15 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" + url + "' -frames:v 1 -f null -", log);
    const long ffmpegMs = MsSince(ffmpegStart);
    std::printf("[ figures  ] \"%s\" refused after %ld ms; ffmpeg %s after %ld ms; look-ups in 4 s:%s\n", url.c_str(),
                refusedMs, ffmpegPlayed ? "played" : "gave up", ffmpegMs,
                LookedUp().empty() ? " none" : LookedUp().c_str());
    EXPECT_TRUE(refused && LogLines(refusal) == 1) << "no refusal";
    EXPECT_EQ(tried, 1) << "tried again without a new record";
    EXPECT_EQ(LogLines(c.cause), 1) << "the cause is not traced";
    EXPECT_EQ(LookedUp(), "") << "names looked up";
    EXPECT_EQ(connections, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Camera, RefusedUrlTest,
    ::testing::Values(RefusedCase{"Ipv6InBrackets", "rtsp://[::1]:P/cam", "this client speaks IPv4 only"},
                      RefusedCase{"Ipv6WithoutBrackets", "rtsp://::1/cam", "this client speaks IPv4 only"},
                      RefusedCase{"HttpOneSlash", "http:/127.0.0.1:P/cam", "its scheme is \"http\""},
                      RefusedCase{"RtspsOneSlash", "rtsps:/127.0.0.1:P/cam", "its scheme is \"rtsps\""},
                      RefusedCase{"HttpNoSlash", "http:127.0.0.1:P/cam", "its scheme is \"http\""},
                      RefusedCase{"ThreeSlashes", "rtsp:///127.0.0.1:P/x", "it names no host"},
                      RefusedCase{"SchemeAlone", "rtsp:", "it names no host"}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return std::string(p.param.name); });

// A blank or a tab inside a typed URL goes percent-encoded into a valid
// request line, and the camera plays. Before, they went raw into
// "OPTIONS <url> RTSP/1.0".
TEST_F(CameraAnswerTest, BlanksInsideTheUrlAreSentPercentEncoded)
{
    RtspCamera camera(Clip(), {});
    ASSERT_TRUE(camera.Started());
    const std::string place = "rtsp://127.0.0.1:" + std::to_string(camera.Port());
    const std::string url = place + "/front door\tcam";
    const auto start = Clock::now();
    SendPage(url, url + "/stream=0");
    Shot shot;
    const bool shown = WaitForBars(&shot);
    const long viewerMs = MsSince(start);
    // ffmpeg afterwards with the same text (it encodes nothing itself).
    FfmpegFirstPicture ffmpeg(url, m_temp.File("ffmpeg.log"), Clock::now());
    std::printf("[ figures  ] blank and tab in the path: first picture viewer %ld ms (%s), ffmpeg %ld ms\n", viewerMs,
                shown ? "shown" : "never shown", ffmpeg.Ms());
    const std::vector<std::string> requests = camera.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].substr(0, requests[0].find("\r\n")), "OPTIONS " + place + "/front%20door%09cam RTSP/1.0");
    EXPECT_TRUE(shown);
}

// A camera that lists GET_PARAMETER, answers it 405 and keeps its
// session only on OPTIONS (6 s time-out): the view plays 20 s over one
// session. Before, the keep-alive stayed GET_PARAMETER and the camera
// dropped the view at every time-out.
TEST_F(CameraAnswerTest, AKeepAliveRefusedWithAnErrorGoesAsOptions)
{
    RtspCamera::Options options;
    options.sessionTimeoutS = 6;
    options.refuseGetParameter = true;
    RtspCamera camera(Clip(), options);
    ASSERT_TRUE(camera.Started());
    const auto start = Clock::now();
    SendPage(camera.Url(), camera.Url() + "/stream=0");
    Shot shot;
    ASSERT_TRUE(WaitForBars(&shot));
    const long viewerMs = MsSince(start);
    // 20 s: more than three of the camera's time-outs.
    PollUntil(
        20000, [&] { return camera.SessionsTimedOut() != 0; }, PollPause(100));
    const int refused = camera.Count("GET_PARAMETER");
    const int options2 = camera.Count("OPTIONS");
    EXPECT_EQ(camera.SessionsTimedOut(), 0);
    EXPECT_EQ(camera.Connections(), 1);
    EXPECT_EQ(refused, 1) << "GET_PARAMETER sent again after its refusal";
    EXPECT_GE(options2 - 1, 3) << "OPTIONS keep-alives";
    EXPECT_EQ(States(), std::vector<uint32_t>{1});
    EXPECT_TRUE(BarsShown(&shot));
    // ffmpeg for 20 s against the same camera.
    const int timedOut = camera.SessionsTimedOut();
    const auto ffmpegStart = Clock::now();
    FfmpegFirstPicture first(camera.Url(), m_temp.File("ffmpeg-first.log"), ffmpegStart);
    const long ffmpegFirstMs = first.Ms();
    const bool ffmpeg = kestrel_test::RunTool("timeout 60 ffmpeg -nostdin -v error -rtsp_transport tcp -i '" +
                                                  camera.Url() + "' -t 20 -f null -",
                                              m_temp.File("ffmpeg-keepalive.log"));
    std::printf("[ figures  ] GET_PARAMETER refused: first picture viewer %ld ms, ffmpeg %ld ms; in 20 s the "
                "camera ended %d of the viewer's sessions, %d of ffmpeg's (ffmpeg %s)\n",
                viewerMs, ffmpegFirstMs, timedOut, camera.SessionsTimedOut() - timedOut,
                ffmpeg ? "played on" : "failed");
}

// RTCP multiplexed with RTP (RFC 5761). The camera's BYE comes on
// the RTP port (UDP) or the RTP channel (interleaved): the session ends at
// once, the view goes inactive and the next session follows. Before, the
// BYE went to the depacketizer as RTP and the picture stood until the 5 s
// no-data limit.
class MuxedByeTest : public CameraAnswerTest, public ::testing::WithParamInterface<int> {};

TEST_P(MuxedByeTest, AByeOnTheRtpPortEndsTheSessionAtOnce)
{
    const int transport = GetParam();
    const bool udp = transport == 0;
    RtspCamera::Options options;
    options.udp = true;
    options.rtcpOnRtpPort = true;
    RtspCamera camera(Clip(), options);
    ASSERT_TRUE(camera.Started());
    const auto start = Clock::now();
    SendPage(camera.Url(), camera.Url() + "/stream=0", 2, transport);
    Shot shot;
    ASSERT_TRUE(WaitForBars(&shot));
    const long viewerMs = MsSince(start);
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    WireRecord state;
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, &state));

    // ffmpeg plays the same camera when the goodbye comes.
    std::atomic<bool> ffmpegEnded{false};
    Clock::time_point ffmpegEnd;
    const auto ffmpegStart = Clock::now();
    std::thread ffmpeg([&] {
        kestrel_test::RunTool(std::string("timeout 30 ffmpeg -nostdin -v error -rtsp_transport ") +
                                  (udp ? "udp" : "tcp") + " -i '" + camera.Url() + "' -f null -",
                              m_temp.File("ffmpeg-bye.log"));
        ffmpegEnd = Clock::now();
        ffmpegEnded = true;
    });
    PollUntil(
        kWaitMs, [&] { return camera.Count("PLAY") >= 2; }, PollPause(20));
    ASSERT_EQ(camera.Count("PLAY"), 2) << "ffmpeg never played";
    const long ffmpegPlayMs = MsSince(ffmpegStart);
    const int sent = camera.PicturesSent();
    PollUntil(
        kWaitMs, [&] { return camera.PicturesSent() >= sent + 25; }, PollPause(20));

    const Clock::time_point bye = camera.SayGoodbye(RtspCamera::kSsrc);
    ASSERT_NE(bye.time_since_epoch().count(), 0);
    const bool heard = PollUntil(
        kWaitMs, [&] { return LogLines("said goodbye (RTCP BYE)") > 0; }, PollPause(5));
    PollUntil(
        kWaitMs, [&] { return camera.Count("PLAY") >= 3; }, PollPause(5));
    ffmpeg.join();
    const std::vector<Clock::time_point> plays = camera.Arrivals("PLAY");
    const long nextMs =
        plays.size() >= 3 ? long(std::chrono::duration_cast<std::chrono::milliseconds>(plays[2] - bye).count()) : -1;
    const long ffmpegMs =
        ffmpegEnded ? long(std::chrono::duration_cast<std::chrono::milliseconds>(ffmpegEnd - bye).count()) : -1;
    std::printf("[ figures  ] BYE on the RTP %s: first picture viewer %ld ms, ffmpeg's PLAY at %ld ms; BYE to the "
                "next session's PLAY %ld ms; ffmpeg ended %ld ms after the BYE\n",
                udp ? "port" : "channel", viewerMs, ffmpegPlayMs, nextMs, ffmpegMs);
    EXPECT_TRUE(heard) << "the BYE was not heard";
    ASSERT_EQ(plays.size(), 3u) << "no session after the goodbye";
    ASSERT_TRUE(controller.WaitForRecord(kMsgRtspState, kWaitMs, &state, 3));
    EXPECT_EQ(States(), (std::vector<uint32_t>{1, 0, 1}));
    EXPECT_TRUE(WaitForBars(&shot)) << "the next session shows no picture";
}

INSTANTIATE_TEST_SUITE_P(Camera, MuxedByeTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 0 ? "Udp" : "Interleaved"; });

} // namespace

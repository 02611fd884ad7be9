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

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "camera_bars.h"
#include "camera_view_test.h"
#include "own_network.h"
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
// The camera view's enabled property (20120).
constexpr uint32_t kPropEnabled = 0x20000;

const RtspCameraClip& Clip()
{
    static const RtspCameraClip clip = kestrel_test::MakeRtspCameraClip(false, true);
    return clip;
}

long MsSince(Clock::time_point start)
{
    return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Programs and their arguments as one shell command line.
std::string ShellWords(const std::vector<std::string>& words)
{
    std::string line;
    for (const std::string& word : words) {
        std::string quoted = "'";
        for (char c : word)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += quoted + "' ";
    }
    return line;
}

// ffmpeg's first picture of a camera, timed from `start` on a thread of its
// own (-1 when it got none). wrapper: programs ffmpeg is started through
// (a resolver of the test's own, say).
class FfmpegFirstPicture {
public:
    FfmpegFirstPicture(const std::string& url, const std::string& log, Clock::time_point start, int limitS = 90,
                       const std::vector<std::string>& wrapper = {})
        : m_thread([this, url, log, start, limitS, wrapper] {
              if (kestrel_test::RunTool(ShellWords(wrapper) + "timeout " + std::to_string(limitS) +
                                            " ffmpeg -nostdin -v error -rtsp_transport tcp -i " + ShellWords({url}) +
                                            "-frames:v 1 -f null -",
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

    // The first of the requests whose line a camera cannot read as
    // "METHOD rtsp://... RTSP/1.0" (an absolute URI without blanks or a
    // fragment); empty when every one is such a line.
    static std::string UnreadableRequestLine(const std::vector<std::string>& requests)
    {
        for (const std::string& request : requests) {
            const std::string line = request.substr(0, request.find("\r\n"));
            const size_t space = line.find(' ');
            const std::string uri = line.substr(space + 1, line.rfind(' ') - space - 1);
            std::string scheme = uri.substr(0, 7);
            for (char& c : scheme)
                c = char(std::tolower(static_cast<unsigned char>(c)));
            if (space == std::string::npos || !line.ends_with(" RTSP/1.0") || uri.size() < 8 || scheme != "rtsp://" ||
                uri.find_first_of(" #") != std::string::npos)
                return line;
        }
        return std::string();
    }
};

// "{port}" in a pattern replaced by the port.
std::string WithPort(std::string pattern, uint16_t port)
{
    for (size_t at = pattern.find("{port}"); at != std::string::npos; at = pattern.find("{port}", at))
        pattern.replace(at, 6, std::to_string(port));
    return pattern;
}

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

// Profile URLs as people type them play, nothing is looked up (the host
// is an address), and every request line names the URL as a camera can
// read it. The viewer runs with a resolver of the tests' own as its only
// one (and so does ffmpeg). Before, "rtsp:/127.0.0.1:P/cam" looked up the
// host "rtsp" at every retry, "rtsp:127.0.0.1:P/cam" and a leading blank
// dialled "rtsp:127.0.0.1", "rtsp://127.0.0.1:P" never connected,
// "127.0.0.1:P/cam" went out as "OPTIONS 127.0.0.1:P/cam RTSP/1.0", and
// "rtsp://127.0.0.1.:P/x" looked "127.0.0.1." up at every retry and never
// played.
class TypedUrlTest : public kestrel_e2e::WithTestResolver<CameraAnswerTest> {};

struct TypedCase {
    const char* name;
    const char* url; // "{port}": the camera's
    const char* setupUrl;
};

void PrintTo(const TypedCase& c, std::ostream* os)
{
    *os << c.name;
}

class TypedUrlPlaysTest : public TypedUrlTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedUrlPlaysTest, TheTypedUrlPlaysWithoutALookUp)
{
    const TypedCase& c = GetParam();
    RtspCamera camera(Clip(), {});
    ASSERT_TRUE(camera.Started());
    const std::string url = WithPort(c.url, camera.Port());
    const auto start = Clock::now();
    SendPage(url, WithPort(c.setupUrl, camera.Port()));
    Shot shot;
    const bool shown = WaitForBars(&shot);
    const long viewerMs = MsSince(start);
    const std::string lookedUp = LookedUp();
    const std::vector<std::string> requests = camera.Requests();
    // ffmpeg afterwards, with the same text (blanks dropped: a shell word),
    // behind the same resolver.
    std::string trimmed = url;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    FfmpegFirstPicture ffmpeg(trimmed, m_temp.File("ffmpeg.log"), Clock::now(), 90,
                              resolver.Wrapper(m_temp.Path().string()));
    const long ffmpegMs = ffmpeg.Ms();
    std::printf("[ figures  ] \"%s\": first picture viewer %ld ms (%s), ffmpeg %ld ms; viewer's look-ups:%s, "
                "ffmpeg's:%s\n",
                url.c_str(), viewerMs, shown ? "shown" : "never shown", ffmpegMs,
                lookedUp.empty() ? " none" : lookedUp.c_str(),
                LookedUp() == lookedUp ? " none" : LookedUp().substr(lookedUp.size()).c_str());
    ASSERT_TRUE(shown) << "no picture within " << kWaitMs << " ms";
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_EQ(lookedUp, "") << "names looked up";
    EXPECT_EQ(LogLines(kSetupFailed), 0) << "a try was given up";
    EXPECT_EQ(UnreadableRequestLine(requests), "");
}

INSTANTIATE_TEST_SUITE_P(
    Camera, TypedUrlPlaysTest,
    ::testing::Values(
        TypedCase{"OneSlash", "rtsp:/127.0.0.1:{port}/cam", "rtsp:/127.0.0.1:{port}/cam/stream=0"},
        TypedCase{"NoSlash", "rtsp:127.0.0.1:{port}/cam", "rtsp:127.0.0.1:{port}/cam/stream=0"},
        TypedCase{"BlanksAround", "  rtsp://127.0.0.1:{port}/cam ", "  rtsp://127.0.0.1:{port}/cam/stream=0 "},
        TypedCase{"CapitalsOneSlash", "RTSP:/127.0.0.1:{port}/cam", "RTSP:/127.0.0.1:{port}/cam/stream=0"},
        TypedCase{"NoPath", "rtsp://127.0.0.1:{port}", "rtsp://127.0.0.1:{port}/cam/stream=0"},
        TypedCase{"NoScheme", "127.0.0.1:{port}/cam", "127.0.0.1:{port}/cam/stream=0"},
        TypedCase{"TrailingDotQuad", "rtsp://127.0.0.1.:{port}/x", "rtsp://127.0.0.1.:{port}/x/stream=0"}),
    [](const ::testing::TestParamInfo<TypedCase>& p) { return std::string(p.param.name); });

// A URL typed without a scheme, with a SETUP URL typed so too: every request
// of the session (OPTIONS, DESCRIBE, SETUP, PLAY, the keep-alives the
// camera's 4 s session time-out asks for, and the TEARDOWN when the
// controller disables the view) names it with rtsp://. Before, each went
// out as "<METHOD> 127.0.0.1:P/cam RTSP/1.0".
TEST_F(CameraAnswerTest, AUrlWithoutASchemeIsNamedWithRtspInEveryRequest)
{
    RtspCamera::Options options;
    options.sessionTimeoutS = 4;
    RtspCamera camera(Clip(), options);
    ASSERT_TRUE(camera.Started());
    const std::string hostPort = "127.0.0.1:" + std::to_string(camera.Port());
    SendPage(hostPort + "/cam", hostPort + "/cam/stream=0");
    Shot shot;
    ASSERT_TRUE(WaitForBars(&shot));
    PollUntil(
        kWaitMs, [&] { return camera.Count("GET_PARAMETER") >= 2; }, PollPause(50));
    RecordWriter disable;
    disable.U32(kCameraId).U32(kPropEnabled).U32(0).U32(0);
    controller.SendRecord(0, kMsgSurfProperty, disable.Data());
    PollUntil(
        kWaitMs, [&] { return camera.Count("TEARDOWN") >= 1; }, PollPause(20));
    const std::string absolute = "rtsp://" + hostPort + "/cam";
    const std::vector<std::string> requests = camera.Requests();
    std::printf("[ figures  ] \"%s/cam\": %zu requests, the first \"%s\"\n", hostPort.c_str(), requests.size(),
                requests.empty() ? "" : requests[0].substr(0, requests[0].find("\r\n")).c_str());
    for (const char* method : {"OPTIONS", "DESCRIBE", "PLAY", "GET_PARAMETER", "TEARDOWN"})
        EXPECT_GE(camera.Count(std::string(method) + " " + absolute), 1) << method;
    EXPECT_EQ(camera.Count("SETUP " + absolute + "/stream=0"), 1);
    EXPECT_EQ(camera.Count("TEARDOWN"), 1);
    EXPECT_EQ(UnreadableRequestLine(camera.Requests()), "");
}

// A URL that can never be dialled is refused at once with its cause in
// the trace; in 4 s (the first retries come after 1 and 2 s) nothing is
// looked up, dialled or tried again. Before, "http:/127.0.0.1:P/cam"
// looked up "http" at every retry, "rtsps:/..." looked up "rtsps",
// "http:127.0.0.1:P/cam" dialled 0.0.0.1, an IPv6 address without
// brackets failed at every retry without a word of IPv6, a URL without
// a host was refused at every retry, a URL with a 5,000-byte path was
// dialled and each request failed "too long", try after try, and one over
// 10,000 bytes was refused as naming no host.
struct RefusedCase {
    std::string name;
    std::string url; // "{port}": the camera's
    const char* cause;
};

void PrintTo(const RefusedCase& c, std::ostream* os)
{
    *os << c.name;
}

class RefusedUrlTest : public TypedUrlTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedUrlTest, AUrlThatCanNeverBeDialledIsRefusedOnceWithItsCause)
{
    const RefusedCase& c = GetParam();
    RtspCamera camera(Clip(), {});
    ASSERT_TRUE(camera.Started());
    const std::string url = WithPort(c.url, camera.Port());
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
    const std::string lookedUp = LookedUp();
    // ffmpeg may reach the camera by HTTP: counted before it runs. It looks
    // names up through the same resolver.
    const int connections = camera.Connections();
    const auto ffmpegStart = Clock::now();
    FfmpegFirstPicture ffmpeg(url, m_temp.File("ffmpeg-refused.log"), ffmpegStart, 15,
                              resolver.Wrapper(m_temp.Path().string()));
    const bool ffmpegPlayed = ffmpeg.Ms() >= 0;
    const long ffmpegMs = MsSince(ffmpegStart);
    const std::string shown =
        url.size() > 80 ? url.substr(0, 40) + "... (" + std::to_string(url.size()) + " bytes)" : url;
    std::printf("[ figures  ] \"%s\" refused after %ld ms; ffmpeg %s after %ld ms; look-ups in 4 s:%s\n", shown.c_str(),
                refusedMs, ffmpegPlayed ? "played" : "gave up", ffmpegMs,
                lookedUp.empty() ? " none" : lookedUp.c_str());
    EXPECT_TRUE(refused && LogLines(refusal) == 1) << "no refusal";
    EXPECT_EQ(tried, 1) << "tried again without a new record";
    EXPECT_EQ(LogLines(c.cause), 1) << "the cause is not traced";
    EXPECT_EQ(lookedUp, "") << "names looked up";
    EXPECT_EQ(connections, 0);
}

const char* const kTooLong = "is refused: it is too long for a request line";

INSTANTIATE_TEST_SUITE_P(
    Camera, RefusedUrlTest,
    ::testing::Values(RefusedCase{"Ipv6InBrackets", "rtsp://[::1]:{port}/cam", "this client speaks IPv4 only"},
                      RefusedCase{"Ipv6WithoutBrackets", "rtsp://::1/cam", "this client speaks IPv4 only"},
                      RefusedCase{"HttpOneSlash", "http:/127.0.0.1:{port}/cam", "its scheme is \"http\""},
                      RefusedCase{"RtspsOneSlash", "rtsps:/127.0.0.1:{port}/cam", "its scheme is \"rtsps\""},
                      RefusedCase{"HttpNoSlash", "http:127.0.0.1:{port}/cam", "its scheme is \"http\""},
                      RefusedCase{"ThreeSlashes", "rtsp:///127.0.0.1:{port}/x", "it names no host"},
                      RefusedCase{"SchemeAlone", "rtsp:", "it names no host"},
                      RefusedCase{"PathOf5000Bytes", "rtsp://127.0.0.1:{port}/" + std::string(5000, 'x'), kTooLong},
                      RefusedCase{"Over10000Bytes", "rtsp://127.0.0.1:{port}/" + std::string(10100, 'x'), kTooLong}),
    [](const ::testing::TestParamInfo<RefusedCase>& p) { return p.param.name; });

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

// A profile without a SETUP URL: the stream is set up at its control URL
// from the DESCRIBE answer (Content-Base + "stream=0"; the camera takes
// SETUP nowhere else), once a session. Before, the SETUP went out as
// "SETUP  RTSP/1.0".
TEST_F(CameraAnswerTest, AnEmptySetupUrlSetsUpTheStreamAtItsControlUrl)
{
    RtspCamera::Options options;
    options.strictSetup = true;
    RtspCamera camera(Clip(), options);
    ASSERT_TRUE(camera.Started());
    const auto start = Clock::now();
    SendPage(camera.Url(), "");
    Shot shot;
    const bool shown = WaitForBars(&shot);
    const long viewerMs = MsSince(start);
    std::vector<std::string> setups;
    for (const std::string& request : camera.Requests())
        if (request.rfind("SETUP ", 0) == 0)
            setups.push_back(request.substr(0, request.find("\r\n")));
    std::printf("[ figures  ] empty SETUP URL: first picture viewer %ld ms (%s); SETUP requests:", viewerMs,
                shown ? "shown" : "never shown");
    for (const std::string& line : setups)
        std::printf(" \"%s\"", line.c_str());
    std::printf("\n");
    ASSERT_TRUE(shown);
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_EQ(setups, std::vector<std::string>{"SETUP " + camera.ContentBase() + "stream=0 RTSP/1.0"});
    EXPECT_EQ(UnreadableRequestLine(camera.Requests()), "");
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

// A query or a fragment right after the address: the camera on RTSP's own
// port 554, which the URLs leave out (or name with a query full of
// colons), plays, nothing is looked up, and the requests carry the query
// but not the fragment. Before, "rtsp://127.0.0.1?channel=1" was refused
// for good (its host "holds a character no host name has"),
// "rtsp://127.0.0.1:554?start=10:00" as an IPv6 address and
// "rtsp://127.0.0.1#live" like the first. The test runs itself again in a
// network namespace of its own (its user mapped to root there, loopback
// brought up), where port 554 is free to take and nothing reaches the
// machine's network.
struct QueryCase {
    const char* name;
    const char* url;
    const char* sent; // the URL in the request lines
};

void PrintTo(const QueryCase& c, std::ostream* os)
{
    *os << c.url;
}

class Port554Test : public TypedUrlTest, public ::testing::WithParamInterface<QueryCase> {
protected:
    void SetUp() override
    {
        // Outside, the test only starts itself inside.
        if (!kestrel_e2e::InOwnNetwork())
            return;
        ASSERT_TRUE(kestrel_e2e::BringLoopbackUp());
        TypedUrlTest::SetUp();
    }
};

TEST_P(Port554Test, AQueryOrFragmentAfterTheAddressPlays)
{
    if (!kestrel_e2e::InOwnNetwork()) {
        kestrel_e2e::RunInOwnNetwork(kestrel_e2e::kStartLimitMs + 4 * kWaitMs);
        return;
    }
    const QueryCase& c = GetParam();
    RtspCamera::Options options;
    options.port = 554;
    RtspCamera camera(Clip(), options);
    ASSERT_TRUE(camera.Started()) << "no camera on port 554";
    const auto start = Clock::now();
    SendPage(c.url, camera.Url() + "/stream=0");
    Shot shot;
    const bool shown = WaitForBars(&shot);
    const long viewerMs = MsSince(start);
    const std::string lookedUp = LookedUp();
    const std::vector<std::string> requests = camera.Requests();
    FfmpegFirstPicture ffmpeg(c.url, m_temp.File("ffmpeg.log"), Clock::now(), 90,
                              resolver.Wrapper(m_temp.Path().string()));
    const long ffmpegMs = ffmpeg.Ms();
    const std::string first = requests.empty() ? "" : requests[0].substr(0, requests[0].find("\r\n"));
    std::printf("[ figures  ] \"%s\" on port 554: first picture viewer %ld ms (%s), ffmpeg %ld ms; refusals %d; "
                "look-ups:%s; first request \"%s\"\n",
                c.url, viewerMs, shown ? "shown" : "never shown", ffmpegMs, LogLines("is refused"),
                lookedUp.empty() ? " none" : lookedUp.c_str(), first.c_str());
    EXPECT_EQ(LogLines("is refused"), 0);
    ASSERT_TRUE(shown) << "no picture within " << kWaitMs << " ms";
    ASSERT_NO_FATAL_FAILURE(ExpectMovingPictures());
    EXPECT_EQ(first, std::string("OPTIONS ") + c.sent + " RTSP/1.0");
    EXPECT_EQ(UnreadableRequestLine(requests), "");
    EXPECT_EQ(lookedUp, "") << "names looked up";
}

INSTANTIATE_TEST_SUITE_P(
    Camera, Port554Test,
    ::testing::Values(QueryCase{"Query", "rtsp://127.0.0.1?channel=1", "rtsp://127.0.0.1?channel=1"},
                      QueryCase{"PortAndQuery", "rtsp://127.0.0.1:554?start=10:00", "rtsp://127.0.0.1:554?start=10:00"},
                      QueryCase{"Fragment", "rtsp://127.0.0.1#live", "rtsp://127.0.0.1"}),
    [](const ::testing::TestParamInfo<QueryCase>& p) { return std::string(p.param.name); });

} // namespace

// Cameras that are slow to answer never hold the viewer. Four camera views
// on cameras of the tests' own that are in the middle of their answer to
// the first request (a byte a second, or nothing at all), then:
// - the views are discarded: the records that change the tree after them,
//   and the echo behind each, come back at once (a view that waited for
//   its camera's thread held the tree, and the drawing, for seconds); the
//   views' threads finish on their own, and the program still ends in
//   order; views that were playing end their sessions with a TEARDOWN, as
//   a stopped view does (a camera streaming over UDP stops only then);
// - SIGTERM, or the window's close, with the views on the page: the
//   program ends in order (status 0, GL released, no camera thread left
//   behind) and soon, not killed by its own close limit or seconds late;
// - SIGTERM while the views' threads wait to connect to cameras that never
//   take the connection (a wait no stop can cut short): the program leaves
//   those threads running and ends in order all the same, within its
//   limit, with nothing reported at its end.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "camera_view_test.h"
#include "support/build_paths.h"
#include "support/e2e_codes.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kSlowdown;
using kestrel_test::RecordWriter;
using kestrel_test::RtspCamera;
using Clock = std::chrono::steady_clock;

constexpr int kViews = 4;
// A camera answers OPTIONS a byte this far apart: about 80 s for the
// whole answer, whose every byte restarts the viewer's silence limit.
constexpr int kByteGapMs = 1000;
// A silent camera's answer would start this late: never, within a test.
constexpr int kSilenceMs = 600000;
// The viewer's limit on a connect to a camera.
constexpr int kConnectLimitMs = 5000;
// How long the echoes are watched after the discard.
constexpr int kWatchMs = 4000;
// Generous limits on a loaded machine, far below what a wait for the
// cameras took: 3 s a view before its client was aborted, view after view.
constexpr int kEchoLimitMs = 3000 * kSlowdown;
// The program's end, its sanitizer's checks at exit included; ending in
// order takes about 2 s at most whatever the cameras do.
constexpr int kEndLimitMs = 6000 * kSlowdown;

int MsSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

// Playing: the cameras answer at once and stream their clip.
enum class Pace { ByteASecond, Silent, NeverAccepts, Playing };
// Discarded: the views are discarded, then the program ends by SIGTERM.
enum class End { Discarded, Sigterm, WindowClosed };

struct StopCase {
    const char* name;
    Pace pace;
    End end;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

// A camera that never takes a connection: its listener's queue is full (one
// connection of its own, never accepted), so the kernel drops the next
// ones' handshakes and their connects wait for their own limits.
class FullListener {
public:
    FullListener()
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (m_listen < 0 || m_filler < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 0) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0 ||
            ::connect(m_filler, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return;
        m_port = ntohs(a.sin_port);
    }
    ~FullListener()
    {
        if (m_filler >= 0)
            ::close(m_filler);
        if (m_listen >= 0)
            ::close(m_listen);
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool Started() const { return m_port != 0; }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(m_port) + "/cam"; }

private:
    int m_listen = -1;
    int m_filler = -1;
    uint16_t m_port = 0;
};

class CameraStopE2E : public kestrel_e2e::CameraViewTest, public ::testing::WithParamInterface<StopCase> {
protected:
    CameraStopE2E() : CameraViewTest("kestrel-camera-stop-e2e") {}

    // The cameras are the tests' own: a case that plays makes its clip
    // itself, the others need none.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartViewer()); }

    void StartCameras(Pace pace)
    {
        if (pace == Pace::NeverAccepts) {
            for (int i = 0; i < kViews; ++i) {
                m_listeners.push_back(std::make_unique<FullListener>());
                ASSERT_TRUE(m_listeners.back()->Started());
                m_urls.push_back(m_listeners.back()->Url());
            }
            return;
        }
        RtspCamera::Options options;
        if (pace == Pace::Playing) {
            if (!kestrel_test::HaveTool("ffmpeg"))
                GTEST_SKIP() << "ffmpeg not installed";
            m_clip = kestrel_test::MakeRtspCameraClip(false, true);
            ASSERT_FALSE(m_clip.payloads.empty()) << "no clip";
        } else {
            // A picture the cameras never get to send; the camera needs one.
            m_clip.payloads = {{{0x65, 0x88, 0x84, 0x00}}};
            options.timedMethod = "OPTIONS";
        }
        if (pace == Pace::ByteASecond) {
            options.pieceBytes = 1;
            options.pieceGapMs = kByteGapMs;
        } else if (pace == Pace::Silent) {
            options.answerDelayMs = kSilenceMs;
        }
        for (int i = 0; i < kViews; ++i) {
            m_cameras.push_back(std::make_unique<RtspCamera>(m_clip, options));
            ASSERT_TRUE(m_cameras.back()->Started());
            m_urls.push_back(m_cameras.back()->Url());
        }
    }

    // A page with the four views in a row, each on its own camera.
    void SendViews()
    {
        RecordWriter items;
        kestrel_e2e::SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, kWidth, kHeight);
        kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(items, kPageColour), kPageColour).U8(0);
        for (int i = 0; i < kViews; ++i) {
            kestrel_e2e::SurfRecord(items.U32(kPageId), kCameraId + uint32_t(i), kSurfCamera, 10 + 250 * i, 100, 240,
                                    180, 0);
            StreamRecord(items, m_urls[size_t(i)], "", 2, 1);
        }
        controller.SendRecord(kViews, kMsgTreeAppend, items.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    // Every view has asked its camera and waits in the answer, or (a
    // camera that never accepts) has started its session and so waits in
    // its connect, or (playing) has its camera's pictures coming.
    void WaitUntilWaiting(Pace pace)
    {
        ASSERT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs,
            [&] {
                if (pace == Pace::NeverAccepts)
                    return LogLines("Starting RTSP run #1") >= kViews;
                for (const auto& camera : m_cameras)
                    if (pace == Pace::Playing ? camera->PicturesSent() == 0 : camera->Count("OPTIONS") == 0)
                        return false;
                return true;
            },
            kestrel_test::PollPause(20)))
            << "not every view is waiting for its camera";
    }

    // A record that changes the tree (a small surf added to the page) and
    // a ping behind it: the milliseconds until the echo, or -1.
    int TreeChangeEchoMs(uint32_t surfId)
    {
        RecordWriter item;
        kestrel_e2e::SurfRecord(item.U32(kPageId), surfId, kSurfRect, 10, 400, 20, 20);
        kestrel_e2e::ColorBytes(kestrel_e2e::ColorBytes(item, 0x00FF00), 0x00FF00).U8(0);
        RecordWriter ping;
        ping.U32(++m_pings).U32(0x70696E67);
        const Clock::time_point sent = Clock::now();
        controller.SendRecord(0, kMsgTreeAppend, item.Data());
        controller.SendRecord(0, kMsgPing, ping.Data());
        if (!controller.WaitForRecord(kMsgPing, kEventLimitMs, nullptr, int(m_pings)))
            return -1;
        return MsSince(sent);
    }

    // Declared before the cameras, which stream it.
    kestrel_test::RtspCameraClip m_clip;
    std::vector<std::unique_ptr<RtspCamera>> m_cameras;
    std::vector<std::unique_ptr<FullListener>> m_listeners;
    std::vector<std::string> m_urls;
};

TEST_P(CameraStopE2E, TheViewerGoesOn)
{
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartCameras(c.pace));
    if (IsSkipped())
        return;
    ASSERT_NO_FATAL_FAILURE(SendViews());
    ASSERT_NO_FATAL_FAILURE(WaitUntilWaiting(c.pace));
    const Clock::time_point waiting = Clock::now();

    if (c.end == End::Discarded) {
        RecordWriter discard;
        discard.U32(kPageId);
        controller.SendRecord(0, kMsgDiscardChildren, discard.Data());
        // The tree changes that follow, one after another as each echo
        // comes, for a few seconds.
        std::vector<int> echoes;
        const Clock::time_point discarded = Clock::now();
        for (uint32_t id = 100; MsSince(discarded) < kWatchMs * kSlowdown; ++id) {
            const int ms = TreeChangeEchoMs(id);
            ASSERT_GE(ms, 0) << "no echo behind tree change " << id;
            echoes.push_back(ms);
        }
        std::vector<int> sorted = echoes;
        std::sort(sorted.begin(), sorted.end());
        const int overOne = int(std::count_if(sorted.begin(), sorted.end(), [](int ms) { return ms > 1000; }));
        std::fprintf(stderr, "%s: %zu echoes after the discard: first %d ms, median %d ms, max %d ms, %d over 1 s\n",
                     c.name, echoes.size(), echoes.front(), sorted[sorted.size() / 2], sorted.back(), overOne);
        EXPECT_LE(sorted.back(), kEchoLimitMs) << "a tree change waited for the discarded views' cameras";
        if (c.pace == Pace::Playing) {
            EXPECT_TRUE(kestrel_test::PollUntil(
                kEventLimitMs,
                [&] {
                    for (const auto& camera : m_cameras)
                        if (camera->Count("TEARDOWN") == 0)
                            return false;
                    return true;
                },
                kestrel_test::PollPause(20)))
                << "a playing view went without its TEARDOWN";
        }
        ASSERT_TRUE(viewer.IsRunning());
    }

    const Clock::time_point asked = Clock::now();
    if (c.end != End::WindowClosed) {
        ASSERT_EQ(::kill(pid_t(viewer.GetPid()), SIGTERM), 0);
    } else {
        ASSERT_TRUE(kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), std::to_string(window)},
                                         {"DISPLAY=" + display.Name()}, kEventLimitMs));
    }
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end";
    const int endMs = MsSince(asked);
    std::fprintf(stderr, "%s: the viewer ended %d ms after the request, status %d\n", c.name, endMs, code);
    // Not ended by its close limit's signal (nor by the sanitizer, which
    // checks for leaks at the end), and no camera thread was left running.
    EXPECT_EQ(code, 0);
    EXPECT_LE(endMs, kEndLimitMs);
    const std::string log = viewer.Log();
    EXPECT_NE(log.find("GL released, window closed"), std::string::npos);
    const bool left = log.find("a camera view's thread still runs") != std::string::npos;
    // A connect still under way at the end (it waits kConnectLimitMs) is
    // left to the process's end; any other wait is cut short. The connects
    // began a moment before they were seen to: a second's margin.
    if (c.pace != Pace::NeverAccepts) {
        EXPECT_FALSE(left);
    } else if (MsSince(waiting) < kConnectLimitMs - 1000) {
        EXPECT_TRUE(left) << "the connects ended before the program: the test did not test the left threads";
    }
    EXPECT_EQ(log.find("a thread did not stop"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraStopE2E,
                         ::testing::Values(StopCase{"DiscardedByteASecond", Pace::ByteASecond, End::Discarded},
                                           StopCase{"DiscardedSilent", Pace::Silent, End::Discarded},
                                           StopCase{"DiscardedPlaying", Pace::Playing, End::Discarded},
                                           StopCase{"SigtermByteASecond", Pace::ByteASecond, End::Sigterm},
                                           StopCase{"WindowClosedSilent", Pace::Silent, End::WindowClosed},
                                           StopCase{"SigtermNeverAccepts", Pace::NeverAccepts, End::Sigterm}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

} // namespace

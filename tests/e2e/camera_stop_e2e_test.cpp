// Cameras that are slow to answer never hold the viewer. Four camera views
// on cameras of the tests' own that are in the middle of their answer to
// the first request (a byte a second, or nothing at all), then:
// - the views are discarded: the records that change the tree after them,
//   and the echo behind each, come back at once (a view that waited for
//   its camera's thread held the tree, and the drawing, for seconds);
// - SIGTERM, or the window's close: the program ends in order (status 0,
//   GL released, no camera thread left behind) and soon, not killed by its
//   own close limit or seconds late.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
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

enum class Pace { ByteASecond, Silent };
enum class End { Discard, Sigterm, WindowClosed };

struct StopCase {
    const char* name;
    Pace pace;
    End end;
};

void PrintTo(const StopCase& c, std::ostream* os)
{
    *os << c.name;
}

class CameraStopE2E : public kestrel_e2e::CameraViewTest, public ::testing::WithParamInterface<StopCase> {
protected:
    CameraStopE2E() : CameraViewTest("kestrel-camera-stop-e2e") {}

    // The cameras are the tests' own and never get as far as a picture:
    // no clip to make.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartViewer()); }

    void StartCameras(Pace pace)
    {
        // A picture the cameras never get to send; the camera needs one.
        kestrel_test::RtspCameraClip clip;
        clip.payloads = {{{0x65, 0x88, 0x84, 0x00}}};
        RtspCamera::Options options;
        options.timedMethod = "OPTIONS";
        if (pace == Pace::ByteASecond) {
            options.pieceBytes = 1;
            options.pieceGapMs = kByteGapMs;
        } else {
            options.answerDelayMs = kSilenceMs;
        }
        for (int i = 0; i < kViews; ++i) {
            m_cameras.push_back(std::make_unique<RtspCamera>(clip, options));
            ASSERT_TRUE(m_cameras.back()->Started());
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
            StreamRecord(items, m_cameras[size_t(i)]->Url(), "", 2, 1);
        }
        controller.SendRecord(kViews, kMsgTreeAppend, items.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    // Every view has asked its camera and waits in the answer.
    void WaitUntilMidAnswer()
    {
        ASSERT_TRUE(kestrel_test::PollUntil(
            kEventLimitMs,
            [&] {
                for (const auto& camera : m_cameras)
                    if (camera->Count("OPTIONS") == 0)
                        return false;
                return true;
            },
            kestrel_test::PollPause(20)))
            << "not every view asked its camera";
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

    std::vector<std::unique_ptr<RtspCamera>> m_cameras;
};

TEST_P(CameraStopE2E, TheViewerGoesOn)
{
    const StopCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(StartCameras(c.pace));
    ASSERT_NO_FATAL_FAILURE(SendViews());
    ASSERT_NO_FATAL_FAILURE(WaitUntilMidAnswer());

    if (c.end == End::Discard) {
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
        EXPECT_TRUE(viewer.IsRunning());
        return;
    }

    const Clock::time_point asked = Clock::now();
    if (c.end == End::Sigterm) {
        ASSERT_EQ(::kill(pid_t(viewer.GetPid()), SIGTERM), 0);
    } else {
        ASSERT_TRUE(kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), std::to_string(window)},
                                         {"DISPLAY=" + display.Name()}, kEventLimitMs));
    }
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end";
    const int endMs = MsSince(asked);
    std::fprintf(stderr, "%s: the viewer ended %d ms after the request, status %d\n", c.name, endMs, code);
    // Not ended by its close limit's signal, and no camera thread was left
    // running at the end.
    EXPECT_EQ(code, 0);
    EXPECT_LE(endMs, kEndLimitMs);
    const std::string log = viewer.Log();
    EXPECT_NE(log.find("GL released, window closed"), std::string::npos);
    EXPECT_EQ(log.find("a camera view's thread still runs"), std::string::npos);
    EXPECT_EQ(log.find("a thread did not stop"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Cameras, CameraStopE2E,
                         ::testing::Values(StopCase{"DiscardedByteASecond", Pace::ByteASecond, End::Discard},
                                           StopCase{"DiscardedSilent", Pace::Silent, End::Discard},
                                           StopCase{"SigtermByteASecond", Pace::ByteASecond, End::Sigterm},
                                           StopCase{"WindowClosedSilent", Pace::Silent, End::WindowClosed}),
                         [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

} // namespace

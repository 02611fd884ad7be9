// The real viewer's window resized while camera views play (the tests' own
// camera, support/rtsp_camera.h): made narrower than a view's right edge,
// and grown, then shrunk back with four views. The viewer takes a new size
// only once the window has been still for a while, and new pictures come
// all the time meanwhile: each frame of them must be shown within the
// window as it is then. The viewer goes on, reports each size, and once the
// controller has sent the page for it, the window shows the page and every
// view's bars where they are, cut to the window. No X error is traced on
// the way: one would be survived, but it would mean that a part of a frame
// was sent outside the window.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "camera_bars.h"
#include "support/e2e_codes.h"
#include "support/media_files.h"
#include "support/poll.h"
#include "support/rtsp_camera.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::BarColour;
using kestrel_e2e::ColorBytes;
using kestrel_e2e::kBars;
using kestrel_e2e::Near;
using kestrel_e2e::Shot;
using kestrel_e2e::SurfRecord;
using kestrel_test::PollPause;
using kestrel_test::PollUntil;
using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::RtspCamera;
using kestrel_test::RtspCameraClip;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr uint32_t kPageId = 1;
constexpr uint32_t kFirstViewId = 10;
constexpr uint32_t kPageColour = 0x202020;
// The camera's pictures are 320 x 240: a view of that size shows them
// unscaled, so the bars are where camera_bars.h says.
constexpr int kViewW = 320;
constexpr int kViewH = 240;

struct Size {
    int w, h;
};

struct ResizeCase {
    const char* name;
    int views;               // 1: one view at x 560-880; 4: a 2 x 2 grid in the bottom right corner
    std::vector<Size> sizes; // the window's sizes in turn, after 1024 x 576
};

void PrintTo(const ResizeCase& c, std::ostream* out)
{
    *out << c.name;
}

// The views' top-left corners on a w x h page.
std::vector<std::pair<int, int>> ViewPlaces(int views, int w, int h)
{
    if (views == 1)
        return {{560, 100}};
    // Against the bottom right corner: at 1100 x 650 the right column
    // passes x 1024 and the bottom row y 576.
    std::vector<std::pair<int, int>> places;
    for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column)
            places.push_back({w - 10 - (2 - column) * (kViewW + 10), h - 10 - (2 - row) * (kViewH + 10)});
    return places;
}

const RtspCameraClip& Clip()
{
    static const RtspCameraClip clip = kestrel_test::MakeRtspCameraClip(false, true);
    return clip;
}

class ResizeWhileViewsPlayTest : public kestrel_e2e::ViewerTest, public ::testing::WithParamInterface<ResizeCase> {
protected:
    ResizeWhileViewsPlayTest() : ViewerTest("kestrel-e2e-resize-views") {}

    void SetUp() override
    {
        if (!kestrel_test::HaveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_FALSE(Clip().payloads.empty()) << "ffmpeg made no clip";
        m_camera = std::make_unique<RtspCamera>(Clip(), RtspCamera::Options{});
        ASSERT_TRUE(m_camera->Started());
        ASSERT_NO_FATAL_FAILURE(StartViewer());
    }

    // The page for a w x h window: a plain surf over the whole window and
    // the views over it, each playing the camera (H.264, interleaved RTP).
    // The page sent before goes first, as a controller lays out its page
    // again for each size.
    void SendPage(int views, int w, int h)
    {
        const std::vector<std::pair<int, int>> places = ViewPlaces(views, w, h);
        if (m_pageSent) {
            std::vector<uint32_t> ids = {kPageId};
            for (size_t i = 0; i < places.size(); ++i)
                ids.push_back(kFirstViewId + uint32_t(i));
            controller.SendRecord(kestrel_demo::ItemWord(ids.size()), kMsgSurfRemove,
                                  kestrel_demo::RemoveItems(0, ids));
        }
        RecordWriter items;
        SurfRecord(items.U32(0), kPageId, kSurfRect, 0, 0, w, h);
        ColorBytes(ColorBytes(items, kPageColour), kPageColour).U8(0);
        for (size_t i = 0; i < places.size(); ++i) {
            SurfRecord(items.U32(0), kFirstViewId + uint32_t(i), kSurfCamera, places[i].first, places[i].second, kViewW,
                       kViewH, 0);
            items.U32(0).U8(1);
            items.Text(m_camera->Url());
            items.Text(m_camera->ContentBase() + "stream=0");
            items.Text("").Text("").Text("");
            items.U32(2).U32(1).U32(96);
            for (int k = 0; k < 6; ++k)
                items.U32(0);
        }
        controller.SendRecord(kestrel_demo::ItemWord(places.size() + 1), kMsgTreeAppend, items.Data());
        m_pageSent = true;
        ASSERT_NO_FATAL_FAILURE(ExpectAnswer());
    }

    // A ping, answered once everything sent before it has been handled;
    // the viewer's end instead is a failure with its exit code.
    void ExpectAnswer()
    {
        Ping();
        const int n = int(m_pings);
        PollUntil(
            kWaitMs, [&] { return controller.WaitForRecord(kMsgPing, 0, nullptr, n) || !viewer.IsRunning(); },
            PollPause(50));
        int code = -1;
        if (viewer.WaitExit(0, &code))
            FAIL() << "the viewer ended with code " << code;
        ASSERT_TRUE(controller.WaitForRecord(kMsgPing, 0, nullptr, n)) << "ping " << n << " not answered";
    }

    // Whether a w x h shot shows the page at its top corners and each view's
    // bars wherever they lie within the window; `seen` says what it showed.
    static bool ShowsPage(const Shot& shot, int views, int w, int h, std::string* seen)
    {
        seen->clear();
        bool ok = true;
        auto look = [&](int x, int y, uint32_t got, bool good) {
            char text[48];
            std::snprintf(text, sizeof text, " (%d,%d) %06x%s", x, y, got, good ? "" : "!");
            *seen += text;
            ok = ok && good;
        };
        for (const std::pair<int, int>& corner : {std::pair<int, int>{5, 5}, {w - 6, 5}})
            look(corner.first, corner.second, shot.Pixel(corner.first, corner.second),
                 Near(shot.Pixel(corner.first, corner.second), kPageColour, 4));
        for (const auto& [vx, vy] : ViewPlaces(views, w, h))
            for (const auto& bar : kBars) {
                const int x = vx + bar.first, y = vy + 50;
                if (x < w && y < h)
                    look(x, y, shot.Pixel(x, y), BarColour(shot.Pixel(x, y), bar.second));
            }
        return ok;
    }

    void ExpectPage(int views, int w, int h)
    {
        Shot shot;
        std::string seen;
        const bool shown = PollUntil(
            kWaitMs,
            [&] {
                return (desk->Screenshot(window, w, h, &shot) && ShowsPage(shot, views, w, h, &seen)) ||
                       !viewer.IsRunning();
            },
            PollPause(100));
        int code = -1;
        if (viewer.WaitExit(0, &code))
            FAIL() << "the viewer ended with code " << code << " at " << w << "x" << h;
        ASSERT_TRUE(shown) << "at " << w << "x" << h << " the window showed:" << seen;
    }

    // The n-th size report, or the viewer's end (a failure with its exit
    // code).
    void WaitForSizeReport(int n, Size size)
    {
        auto reports = [&] {
            int count = 0;
            for (const WireRecord& record : controller.GetRecords())
                count += record.code == kMsgWindowSize;
            return count;
        };
        PollUntil(
            kWaitMs, [&] { return reports() >= n || !viewer.IsRunning(); }, PollPause(50));
        int code = -1;
        if (viewer.WaitExit(0, &code))
            FAIL() << "the viewer ended with code " << code << " after the resize to " << size.w << "x" << size.h;
        // The views played on while the size waited to be taken.
        ASSERT_NO_FATAL_FAILURE(ExpectAnswer());
        WireRecord record;
        ASSERT_TRUE(controller.WaitForRecord(kMsgWindowSize, kWaitMs, &record, n));
        RecordReader r(record.data);
        EXPECT_EQ(r.U32(), 0u) << "layout";
        EXPECT_EQ(r.U32(), uint32_t(size.w));
        EXPECT_EQ(r.U32(), uint32_t(size.h));
    }

    std::unique_ptr<RtspCamera> m_camera;
    bool m_pageSent = false;
};

TEST_P(ResizeWhileViewsPlayTest, EveryFrameFitsTheWindowAndThePageFollowsIt)
{
    const ResizeCase& c = GetParam();
    SendPage(c.views, kWidth, kHeight);
    ASSERT_NO_FATAL_FAILURE(ExpectPage(c.views, kWidth, kHeight));
    int reports = 0;
    for (const Size& size : c.sizes) {
        ASSERT_TRUE(desk->Resize(window, size.w, size.h));
        ASSERT_NO_FATAL_FAILURE(WaitForSizeReport(++reports, size));
        SendPage(c.views, size.w, size.h);
        ASSERT_NO_FATAL_FAILURE(ExpectPage(c.views, size.w, size.h));
    }
    EXPECT_TRUE(viewer.IsRunning());
    EXPECT_EQ(viewer.Log().find("X error"), std::string::npos) << "a frame went outside the window";
}

INSTANTIATE_TEST_SUITE_P(Cases, ResizeWhileViewsPlayTest,
                         ::testing::Values(ResizeCase{"NarrowerThanAView", 1, {{800, 600}}},
                                           ResizeCase{
                                               "GrownThenShrunkBackWithFourViews", 4, {{1100, 650}, {1024, 576}}}),
                         [](const ::testing::TestParamInfo<ResizeCase>& param) { return param.param.name; });

} // namespace

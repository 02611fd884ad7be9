// The main window's local camera without a display: where the preview
// goes, the preview's life from the first frame to the first frame drawn
// after the stop, the size table and a real capture from the synthetic
// source.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>
#include <vector>

#include "kestrel_ts_opengl/camera_preview.h"
#include "mainwnd_fixture.h"
#include "tq_graphics/opengl/yuv.h"

namespace {

struct PreviewCase {
    const char* name;
    int frameWidth, frameHeight;
    uint32_t previewWidth, margin;
    int rootHeight;
    CDXYRect want;
};

TEST(CameraPreviewRect, SitsInTheBottomLeftCorner)
{
    const PreviewCase cases[] = {
        {"640x480 at 160, margin 10", 640, 480, 160, 10, 576, CDXYRect(10, 446, 160, 120)},
        {"no 20161 yet: width 0", 640, 480, 0, 10, 576, CDXYRect(10, 566, 0, 0)},
        {"a frame width of 0", 0, 480, 160, 10, 576, CDXYRect(10, 566, 160, 0)},
        {"16:9", 320, 180, 160, 0, 576, CDXYRect(0, 486, 160, 90)},
        // The wire's full range: worked in 64 bits, saturated to int.
        {"huge width and margin", 2, 8192, 0xFFFFFFFFu, 0xFFFFFFFFu, 576, CDXYRect(INT_MAX, INT_MIN, INT_MAX, INT_MAX)},
    };
    for (const PreviewCase& c : cases) {
        const CDXYRect r = CameraPreviewRect(c.frameWidth, c.frameHeight, c.previewWidth, c.margin, c.rootHeight);
        EXPECT_TRUE(r.IsEqual(c.want)) << c.name << ": " << r.x << "," << r.y << " " << r.dx << "x" << r.dy;
    }
}

std::vector<uint8_t> Pattern(int width, int height)
{
    std::vector<uint8_t> yuy2(size_t(width) * size_t(height) * 2);
    DrawCameraTestPattern(yuy2.data(), width, height);
    return yuy2;
}

class MainWndCameraTest : public MainWndTest {
protected:
    void SetUp() override
    {
        MainWndTest::SetUp();
        m_source = GetCameraSource();
    }
    void TearDown() override
    {
        if (wnd)
            wnd->StopCamera();
        SetCameraSource(m_source);
        MainWndTest::TearDown();
    }
    CYUVDIB* PreviewObject()
    {
        CCameraRenderer* preview = wnd->GetCameraPreview();
        return preview != nullptr ? dynamic_cast<CYUVDIB*>(preview->GetRenderObject()) : nullptr;
    }

    CameraSourceSetting m_source;
};

// Frames converted only while the camera runs; the preview made at the
// first draw with the width and margin of 20161, fed each new frame, laid
// out again for a new camera size, deleted at the first draw after the
// stop.
TEST_F(MainWndCameraTest, PreviewFollowsTheFrames)
{
    kestrel_test::RecordWriter place;
    place.U32(160).U32(10);
    Dispatch(0, TQMSG_UI_CAMERA_PREVIEW, place.Data());
    // A record cut short changes nothing.
    kestrel_test::RecordWriter cut;
    cut.U32(999);
    Dispatch(0, TQMSG_UI_CAMERA_PREVIEW, cut.Data());

    const std::vector<uint8_t> vga = Pattern(640, 480);
    EXPECT_EQ(wnd->OnCameraFrame(vga.data(), 640, 480, 0), nullptr) << "camera not started";
    EXPECT_EQ(wnd->UpdateCameraPreview(), nullptr);

    wnd->SetRootBits(ROOT_STATE_CAMERA);
    const CameraFrame* frame = wnd->OnCameraFrame(vga.data(), 640, 480, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 480);
    // Y, then the fourth bytes (V), then the second bytes (U).
    EXPECT_EQ(frame->planes[0][0], kCameraPatternBars[0].y);
    EXPECT_EQ(frame->planes[1][320 / 2], kCameraPatternBars[4].v);
    EXPECT_EQ(frame->planes[2][320 / 2], kCameraPatternBars[4].u);

    CCameraRenderer* preview = wnd->UpdateCameraPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->GetRect(0).IsEqual(CDXYRect(10, 446, 160, 120)));
    EXPECT_TRUE(preview->GetRect(1).IsEqual(CDXYRect(10, 446, 160, 120)));
    ASSERT_NE(PreviewObject(), nullptr);
    EXPECT_EQ(PreviewObject()->GetFramesTaken(), 1);
    EXPECT_EQ(wnd->UpdateCameraPreview(), preview);
    EXPECT_EQ(PreviewObject()->GetFramesTaken(), 1) << "no new frame, nothing handed over";

    // A later 20161 only affects the next preview.
    kestrel_test::RecordWriter wider;
    wider.U32(320).U32(0);
    Dispatch(0, TQMSG_UI_CAMERA_PREVIEW, wider.Data());
    ASSERT_NE(wnd->OnCameraFrame(vga.data(), 640, 480, 0), nullptr);
    EXPECT_EQ(wnd->UpdateCameraPreview(), preview);
    EXPECT_TRUE(preview->GetRect(0).IsEqual(CDXYRect(10, 446, 160, 120)));
    EXPECT_EQ(PreviewObject()->GetFramesTaken(), 2);

    // A new capture size: new planes and a preview laid out for it.
    const std::vector<uint8_t> wide = Pattern(320, 180);
    frame = wnd->OnCameraFrame(wide.data(), 320, 180, 0);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width, 320);
    EXPECT_EQ(frame->planes[0][0], kCameraPatternBars[0].y);
    EXPECT_EQ(frame->planes[2][160 / 2], kCameraPatternBars[4].u);
    preview = wnd->UpdateCameraPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->GetRect(0).IsEqual(CDXYRect(0, 396, 320, 180)));
    int w = 0, h = 0;
    PreviewObject()->GetSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 180);

    // A size the planes cannot take is dropped.
    EXPECT_EQ(wnd->OnCameraFrame(wide.data(), 3, 180, 0), nullptr);

    // Stopped: frames are refused and the next draw deletes the preview.
    wnd->StopCamera();
    EXPECT_EQ(wnd->OnCameraFrame(vga.data(), 640, 480, 0), nullptr);
    EXPECT_NE(wnd->GetState() & SURF_STATE_REDRAW, 0u) << "a frame is asked for";
    EXPECT_EQ(wnd->UpdateCameraPreview(), nullptr);
    EXPECT_EQ(wnd->GetCameraPreview(), nullptr);
}

// The preview sits in the window's bottom left corner, also under a root
// the controller made larger than the window (at the root's bottom it
// would never be seen).
TEST_F(MainWndCameraTest, PreviewSitsInTheWindowUnderALargerRoot)
{
    kestrel_test::RecordWriter root;
    root.U32(0).U32(0).U32(0).U32(4096).U32(4096);
    Dispatch(0, 20118, root.Data());
    ASSERT_EQ(wnd->GetRect(0).dy, 4096);
    kestrel_test::RecordWriter place;
    place.U32(160).U32(10);
    Dispatch(0, TQMSG_UI_CAMERA_PREVIEW, place.Data());
    wnd->SetRootBits(ROOT_STATE_CAMERA);
    const std::vector<uint8_t> vga = Pattern(640, 480);
    ASSERT_NE(wnd->OnCameraFrame(vga.data(), 640, 480, 0), nullptr);
    CCameraRenderer* preview = wnd->UpdateCameraPreview();
    ASSERT_NE(preview, nullptr);
    EXPECT_TRUE(preview->GetRect(0).IsEqual(CDXYRect(10, 446, 160, 120)));
}

// The size table from the synthetic source, starts outside it ignored, and
// a real capture whose frames reach the preview until the stop.
TEST_F(MainWndCameraTest, StartsAndStopsTheCapture)
{
    CameraSourceSetting pattern;
    pattern.kind = CameraSourceSetting::Kind::kPattern;
    pattern.width = 320;
    pattern.height = 240;
    pattern.fps = 30;
    SetCameraSource(pattern);

    ASSERT_EQ(wnd->EnumerateCameras(), 1);
    struct SizeCase {
        int index, width, height;
    };
    for (const SizeCase& c : {SizeCase{0, 320, 240}, SizeCase{1, 0, 0}, SizeCase{-1, 0, 0}}) {
        int w = -1, h = -1;
        wnd->GetCameraSize(c.index, &w, &h);
        EXPECT_EQ(w, c.width) << c.index;
        EXPECT_EQ(h, c.height) << c.index;
    }

    for (int outside : {1, -1}) {
        wnd->StartCamera(outside);
        EXPECT_EQ(wnd->GetState() & ROOT_STATE_CAMERA, 0u) << outside;
        EXPECT_FALSE(IsCameraCaptureRunning()) << outside;
    }

    wnd->StartCamera(0);
    EXPECT_NE(wnd->GetState() & ROOT_STATE_CAMERA, 0u);
    EXPECT_TRUE(IsCameraCaptureRunning());
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while ((PreviewObject() == nullptr || PreviewObject()->GetFramesTaken() < 3) &&
           std::chrono::steady_clock::now() < end) {
        wnd->UpdateCameraPreview();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(PreviewObject(), nullptr);
    EXPECT_GE(PreviewObject()->GetFramesTaken(), 3);
    int w = 0, h = 0;
    PreviewObject()->GetSize(&w, &h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);

    wnd->StopCamera();
    EXPECT_EQ(wnd->GetState() & ROOT_STATE_CAMERA, 0u);
    EXPECT_FALSE(IsCameraCaptureRunning());
    EXPECT_EQ(wnd->UpdateCameraPreview(), nullptr);

    // Every link change stops the camera.
    wnd->StartCamera(0);
    ASSERT_TRUE(IsCameraCaptureRunning());
    wnd->OnConnectionState(0);
    EXPECT_FALSE(IsCameraCaptureRunning());
    EXPECT_EQ(wnd->GetState() & ROOT_STATE_CAMERA, 0u);
}

} // namespace

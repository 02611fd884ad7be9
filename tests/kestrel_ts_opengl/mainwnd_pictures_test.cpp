// Frames of new camera pictures with a real window and GL context (so a GL
// test: support/gl_harness.h files it there), on a clock the test moves:
// pictures that come within one refresh interval of the last frame are
// drawn together in one frame once the interval is over; a picture never
// waits longer; any other reason for a frame draws at once. And the frame
// at a new window size, which is drawn twice.
#include "mainwnd_fixture.h"

#include "platform/gfx/events.h"
#include "platform/os/clock.h"
#include "support/gl_harness.h"
#include "tq_core/util/tqtime.h"

namespace {

using kestrel_test::RecordWriter;

class MainWndPicturesTest : public MainWndTest {
protected:
    // The window with a page of four views (plain rectangles stand in for
    // camera views: the loop treats every view's new picture alike), shown
    // by a repaint.
    void ShowPage()
    {
        ASSERT_TRUE(wnd->CreateMainWindow()) << "no window (run under xvfb-run)";
        ASSERT_EQ(wnd->InitGL(), 1);
        RecordWriter page;
        page.U32(0);
        WriteRect(page, 50, 0, 0, 1024, 576, 0);
        for (uint32_t i = 0; i < 4; ++i)
            WriteRect(page.U32(0), kFirstView + i, int(i % 2) * 512, int(i / 2) * 288, 512, 288, 0);
        Dispatch(4, 20114, page.Data()); // five items
        ASSERT_NE(wnd->FindSurf(kFirstView + 3), nullptr);
        GfxEvent paint{};
        paint.type = GFX_EVENT_PAINT;
        wnd->HandleWindowEvent(paint);
        interval = CMainWndTestAccess::PictureInterval(*wnd);
        ASSERT_GT(interval, 0);
        ASSERT_LE(interval, GetPerfFrequency() / 24);
    }
    void TearDown() override
    {
        if (wnd)
            wnd->ReleaseGL();
        MainWndTest::TearDown();
    }
    uint64_t Frames() { return CMainWndTestAccess::FramesShown(*wnd); }
    // One pass of the loop that need not wait for anything.
    void Pass()
    {
        wnd->Wake();
        ASSERT_TRUE(wnd->RunPass());
    }

    static constexpr uint32_t kFirstView = 60;
    // Moved by the test alone, from where the real clock is.
    platform::ManualClock clock{TQGetTickCount(), TQGetPerfCounter()};
    platform::ScopedClockOverride useClock{&clock};
    int64_t interval = 0;
};

TEST_F(MainWndPicturesTest, PicturesWithinOneIntervalAreDrawnInOneFrame)
{
    ShowPage();
    // Passes until nothing is left to draw from the page's arrival.
    clock.AdvanceMs(1000);
    for (int i = 0; i < 3; ++i)
        Pass();
    uint64_t frames = Frames();
    ASSERT_GT(frames, 0u);

    // Right after a frame, each view's new picture an eighth of the
    // interval after the last: none is drawn before the interval is over.
    clock.AdvancePerf(interval / 8);
    for (uint32_t i = 0; i < 4; ++i) {
        wnd->RequestPictureRedraw(kFirstView + i);
        Pass();
        EXPECT_EQ(Frames(), frames) << "a frame for the picture of view " << i;
        clock.AdvancePerf(interval / 8);
    }
    // Then one frame for all four, and none after it.
    clock.AdvancePerf(interval - 5 * (interval / 8));
    Pass();
    EXPECT_EQ(Frames(), frames + 1);
    Pass();
    Pass();
    EXPECT_EQ(Frames(), frames + 1);
}

TEST_F(MainWndPicturesTest, APictureWaitsAtMostOneInterval)
{
    ShowPage();
    clock.AdvanceMs(1000);
    for (int i = 0; i < 3; ++i)
        Pass();
    uint64_t frames = Frames();

    // Long after the last frame: drawn by the first pass.
    clock.AdvanceMs(500);
    wnd->RequestPictureRedraw(kFirstView);
    ASSERT_TRUE(wnd->RunPass());
    EXPECT_EQ(Frames(), ++frames);

    // Right after it: drawn once the interval since that frame is over,
    // by the pass that falls due then (the loop's own wait, no wake).
    clock.AdvancePerf(interval / 10);
    wnd->RequestPictureRedraw(kFirstView + 1);
    Pass();
    EXPECT_EQ(Frames(), frames);
    clock.AdvancePerf(interval - interval / 10);
    ASSERT_TRUE(wnd->RunPass());
    EXPECT_EQ(Frames(), ++frames);
}

TEST_F(MainWndPicturesTest, OtherFramesAreNotHeldBack)
{
    ShowPage();
    clock.AdvanceMs(1000);
    for (int i = 0; i < 3; ++i)
        Pass();
    uint64_t frames = Frames();

    // A picture waits; a change of the page (as input or a record makes)
    // is drawn by the next pass all the same, the picture with it.
    clock.AdvancePerf(interval / 4);
    wnd->RequestPictureRedraw(kFirstView);
    Pass();
    EXPECT_EQ(Frames(), frames);
    wnd->SetRootBits(SURF_STATE_REDRAW);
    Pass();
    EXPECT_EQ(Frames(), ++frames);
    clock.AdvancePerf(interval);
    Pass();
    EXPECT_EQ(Frames(), frames) << "the picture was drawn again";
}

TEST_F(MainWndPicturesTest, AFrameAtANewSizeIsDrawnTwice)
{
    // A software driver takes the window's new size only at a swap, so
    // the first frame at a new size can go into buffers of the old one
    // (when the frame before it gave way unswapped): it is drawn again,
    // once, into buffers of the new size.
    ShowPage();
    clock.AdvanceMs(1000);
    for (int i = 0; i < 3; ++i)
        Pass();
    uint64_t frames = Frames();

    wnd->SetClientSize(800, 600);
    wnd->OnSize(800, 600);
    clock.AdvanceMs(251);
    CMainWndTestAccess::ReportWindowSize(*wnd);
    Pass();
    EXPECT_EQ(Frames(), ++frames);
    Pass();
    EXPECT_EQ(Frames(), ++frames) << "the frame at the new size was not drawn again";
    Pass();
    Pass();
    EXPECT_EQ(Frames(), frames);
}

} // namespace

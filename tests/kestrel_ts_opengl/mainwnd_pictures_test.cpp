// Frames of new camera pictures with a real window and GL context (so a GL
// test: support/gl_harness.h files it there), on a clock the test moves:
// pictures that come within one refresh interval of the last frame are
// drawn together in one frame once the interval is over; a picture never
// waits longer; any other reason for a frame draws at once. A surf drawn
// continuously (a frame-rate client) that draws nothing does not hold the
// pictures back. And the frame at a new window size, which is drawn twice.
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
    // Passes until the page's change is shown (a frame may give way on a
    // busy machine and come again); the frames shown by then.
    uint64_t SettledFrames()
    {
        clock.AdvanceMs(1000);
        uint64_t frames = Frames();
        for (int i = 0; i < 50; ++i) {
            Pass();
            if (Frames() == frames)
                break;
            frames = Frames();
        }
        return frames;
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

// A surf drawn continuously (a scope, a spectrum, a movie, a wait
// animation: each asks for frames at its rate) that draws nothing where it
// is. While one is there every pass draws a frame of the tree rather than
// a frame of pictures; before, that frame left the views out, drew nothing
// at all, and no picture reached the screen for as long as the surf stayed.
constexpr uint32_t kClientId = 70;
constexpr uint32_t kHolderId = 71; // clips its children

struct SilentClientCase {
    const char* what;
    // The record that makes the client draw nothing: code and words.
    uint16_t code;
    std::vector<uint32_t> words;
};

class MainWndSilentClientTest : public MainWndPicturesTest, public ::testing::WithParamInterface<SilentClientCase> {};

TEST_P(MainWndSilentClientTest, PicturesAreDrawnBesideASurfDrawnContinuously)
{
    ShowPage();
    // The client inside a holder, over the views.
    RecordWriter page;
    page.U32(0);
    WriteRect(page, kHolderId, 100, 100, 300, 200, 0x2000, 1);
    WriteRect(page, kClientId, 10, 10, 100, 80, 0);
    Dispatch(1, 20114, page.Data());
    const SilentClientCase& c = GetParam();
    RecordWriter change;
    for (uint32_t w : c.words)
        change.U32(w);
    Dispatch(0, c.code, change.Data());
    CSurf* client = wnd->FindSurf(kClientId);
    ASSERT_NE(client, nullptr);
    wnd->AddFrameRateClient(client, 40);
    uint64_t frames = SettledFrames();
    // The client alone: it draws nothing, so nothing is shown.
    for (int i = 0; i < 3; ++i) {
        clock.AdvanceMs(40);
        Pass();
    }
    ASSERT_EQ(Frames(), frames) << c.what << ": the client drew";
    // Each new picture is shown, in a frame of the tree.
    for (uint32_t i = 0; i < 4; ++i) {
        wnd->RequestPictureRedraw(kFirstView + i);
        for (int pass = 0; pass < 10 && Frames() == frames; ++pass) {
            clock.AdvanceMs(40);
            Pass();
        }
        EXPECT_EQ(Frames(), frames + 1) << c.what << ": the picture of view " << i << " was not drawn";
        frames = Frames();
    }
    wnd->RemoveFrameRateClient(client);
}

// The states in which the client's changes cover nothing (a client that
// is clipped away or in a transparent parent still has its rectangle drawn
// again: the whole-program test covers those).
INSTANTIATE_TEST_SUITE_P(States, MainWndSilentClientTest,
                         ::testing::Values(SilentClientCase{"transparent", 20120, {kClientId, 1, 0, 0}},
                                           SilentClientCase{
                                               "outside the window", 20118, {kHolderId, 2000, 10, 300, 200}}),
                         [](const ::testing::TestParamInfo<SilentClientCase>& p) { return std::to_string(p.index); });

// The local camera's preview asks for a damaged frame with each of its
// pictures (SURF_STATE_DAMAGED, as OnCameraFrame sets it), and a damaged
// frame comes at once, before a frame of pictures is due. While the
// preview's pictures came faster than that, the views' pictures waited
// behind them for good: those frames left the views out.
TEST_F(MainWndPicturesTest, PicturesAreDrawnBetweenThePreviewsFrames)
{
    ShowPage();
    uint64_t frames = SettledFrames();
    for (uint32_t i = 0; i < 4; ++i) {
        wnd->RequestPictureRedraw(kFirstView + i);
        for (int pass = 0; pass < 10 && Frames() == frames; ++pass) {
            // Another picture of the preview (it is not on this page: its
            // frame has nothing else to draw).
            wnd->SetRootBits(SURF_STATE_DAMAGED);
            clock.AdvancePerf(interval / 4);
            Pass();
        }
        EXPECT_EQ(Frames(), frames + 1) << "the picture of view " << i << " was not drawn";
        frames = Frames();
    }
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

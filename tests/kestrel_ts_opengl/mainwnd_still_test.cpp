// A page whose pixels do not change costs no frames and no passes, whatever
// it holds: a surf drawn on its own clock (here a wait animation) that
// cannot change a pixel (transparent, in a transparent parent, outside the
// window, also inside a root the controller made larger than the window)
// asks for none, and whatever shows it again draws it at once and
// at the loop's rate from then on. The same for a camera view that keeps
// getting pictures: none of them wakes the loop while it cannot show, and
// the frame that shows it again draws its newest. A real window and GL context (so a GL
// test: support/gl_harness.h files it there), on a clock the test moves.
#include "mainwnd_fixture.h"

#include "common/tq_surf/surf_page_writer.h"
#include "platform/gfx/events.h"
#include "platform/os/clock.h"
#include "../common/tq_media/media/yuv_picture.h"
#include "support/gl_harness.h"
#include "tq_media/media/surf_rtsp.h"
#include "tq_core/util/tqtime.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_scroll.h"
#include "tq_surf/surf_waitgraphic.h"

namespace {

constexpr uint32_t kHolderId = 80;
constexpr uint32_t kClientId = 81;
constexpr uint32_t kPropertyAlpha = 1;
constexpr uint32_t kPropertyScrollY = 0x3000000;
constexpr uint16_t kMsgProperty = 20120;
constexpr uint16_t kMsgLayoutRect0 = 20118;
constexpr int kPassMs = 40;

struct HiddenCase {
    const char* what;
    // The records that hide the client, and those that show it again.
    uint16_t hideCode;
    std::vector<uint32_t> hide;
    uint16_t showCode;
    std::vector<uint32_t> show;
    // The holder is a scroll view (its content 300 x 600) rather than a
    // plain surf.
    bool scrollHolder = false;
    // The controller has given the root 4096 x 4096 (the window keeps its
    // 1024 x 576).
    bool largeRoot = false;
};

class MainWndStillTest : public MainWndTest {
protected:
    // The window with a backdrop and the case's holder, its record ending
    // where its children's begin.
    void WriteHolder(PageWriter& page, const HiddenCase& c, int children)
    {
        RegisterSurfScrollTypes();
        ASSERT_TRUE(wnd->CreateMainWindow()) << "no window (run under xvfb-run)";
        ASSERT_EQ(wnd->InitGL(), 1);
        if (c.largeRoot)
            Send(kMsgLayoutRect0, {0, 0, 0, 4096, 4096});
        page.Item(0).Record(79, 0, 0, CTQRect(0, 0, 1024, 576));
        if (!c.scrollHolder) {
            page.Item(0).Record(kHolderId, 0, children, CTQRect(100, 100, 300, 200), 0x2000);
            return;
        }
        page.Item(0).Record(kHolderId, kSurfTypeScroll, children, CTQRect(100, 100, 300, 200), 0);
        page.U32(300).U32(600).U32(300).U32(600);
        page.U32(0).U32(0).U32(0).U32(0);
        page.U32(0).U32(0).U32(0).U32(0);
    }
    // Inside the holder, expanding rings (one ring, 1.5 s apart, 1 s to
    // grow), shown by a repaint.
    void ShowPage(const HiddenCase& c)
    {
        RegisterSurfWaitGraphicTypes();
        PageWriter page;
        ASSERT_NO_FATAL_FAILURE(WriteHolder(page, c, 1));
        page.Record(kClientId, kSurfTypeWaitRings, 0, CTQRect(10, 10, 160, 160));
        page.Color(0xFFFFFF).U32(1).U32(1500).U32(1000).U32(160).U32(3);
        wnd->HandleControllerMessage(page.Message(20114).get());
        ASSERT_NE(wnd->FindSurf(kClientId), nullptr);
        GfxEvent paint{};
        paint.type = GFX_EVENT_PAINT;
        wnd->HandleWindowEvent(paint);
    }
    void TearDown() override
    {
        if (wnd)
            wnd->ReleaseGL();
        MainWndTest::TearDown();
    }
    uint64_t Frames() { return CMainWndTestAccess::FramesShown(*wnd); }
    uint32_t ShowingInterval() { return CMainWndTestAccess::ShowingInterval(*wnd); }
    // One pass of the loop, the clock moved on by a frame interval and more.
    void Pass()
    {
        clock.AdvanceMs(kPassMs);
        wnd->Wake();
        ASSERT_TRUE(wnd->RunPass());
    }
    void Send(uint16_t code, const std::vector<uint32_t>& words)
    {
        kestrel_test::RecordWriter w;
        for (uint32_t word : words)
            w.U32(word);
        Dispatch(0, code, w.Data());
    }
    // Passes until a change has been drawn (a frame may give way on a busy
    // machine and come again) and nothing more comes.
    void Settle()
    {
        clock.AdvanceMs(1000);
        uint64_t frames = Frames();
        for (int i = 0; i < 50; ++i) {
            ASSERT_NO_FATAL_FAILURE(Pass());
            if (Frames() == frames)
                return;
            frames = Frames();
        }
        FAIL() << "frames kept coming";
    }

    // Moved by the test alone, from where the real clock is.
    platform::ManualClock clock{TQGetTickCount(), TQGetPerfCounter()};
    platform::ScopedClockOverride useClock{&clock};
};

class MainWndHiddenClientTest : public MainWndStillTest, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(MainWndHiddenClientTest, DrawsNothingWhileHiddenAndAtOnceWhenShownAgain)
{
    const HiddenCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ShowPage(c));
    clock.AdvanceMs(1000);
    // Shown, the rings are drawn in every pass.
    for (int i = 0; i < 3; ++i)
        ASSERT_NO_FATAL_FAILURE(Pass());
    uint64_t frames = Frames();
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(Pass());
        ASSERT_EQ(Frames(), ++frames) << "shown rings not drawn in a pass";
    }
    EXPECT_EQ(ShowingInterval(), CSurfWaitAnimation::kFrameIntervalMs);

    // Hidden: the change is drawn, then nothing, and the loop waits for no
    // frames.
    Send(c.hideCode, c.hide);
    ASSERT_NO_FATAL_FAILURE(Settle());
    frames = Frames();
    for (int i = 0; i < 10; ++i)
        ASSERT_NO_FATAL_FAILURE(Pass());
    EXPECT_EQ(Frames(), frames) << c.what << ": frames of rings that cannot show";
    EXPECT_EQ(ShowingInterval(), 0u) << c.what;

    // Shown again: drawn by the next pass, and in every pass after it.
    Send(c.showCode, c.show);
    ASSERT_NO_FATAL_FAILURE(Pass());
    EXPECT_EQ(Frames(), ++frames) << c.what << ": not drawn when shown again";
    for (int i = 0; i < 3; ++i) {
        ASSERT_NO_FATAL_FAILURE(Pass());
        EXPECT_EQ(Frames(), ++frames) << c.what << ": rings shown again stand still";
    }
    EXPECT_EQ(ShowingInterval(), CSurfWaitAnimation::kFrameIntervalMs) << c.what;
}

const HiddenCase kHiddenCases[] = {HiddenCase{"in a transparent holder",
                                              kMsgProperty,
                                              {kHolderId, kPropertyAlpha, 0, 0},
                                              kMsgProperty,
                                              {kHolderId, kPropertyAlpha, 255, 0}},
                                   HiddenCase{"transparent itself",
                                              kMsgProperty,
                                              {kClientId, kPropertyAlpha, 0, 0},
                                              kMsgProperty,
                                              {kClientId, kPropertyAlpha, 255, 0}},
                                   HiddenCase{"outside the window",
                                              kMsgLayoutRect0,
                                              {kHolderId, 2000, 100, 300, 200},
                                              kMsgLayoutRect0,
                                              {kHolderId, 100, 100, 300, 200}},
                                   // Inside the root's rectangle, which the controller made far
                                   // larger than the window.
                                   HiddenCase{"outside the window, inside a larger root",
                                              kMsgLayoutRect0,
                                              {kHolderId, 2000, 100, 300, 200},
                                              kMsgLayoutRect0,
                                              {kHolderId, 100, 100, 300, 200},
                                              false,
                                              true},
                                   // Above the view by 5 pixels, still inside the window.
                                   HiddenCase{"scrolled out of a scroll view",
                                              kMsgProperty,
                                              {kHolderId, kPropertyScrollY, uint32_t(-175), 0},
                                              kMsgProperty,
                                              {kHolderId, kPropertyScrollY, 0, 0},
                                              true}};

std::string CaseName(const ::testing::TestParamInfo<HiddenCase>& p)
{
    return std::to_string(p.index);
}

INSTANTIATE_TEST_SUITE_P(States, MainWndHiddenClientTest, ::testing::ValuesIn(kHiddenCases), CaseName);

// The same holder with a camera view in it (the client's id) instead of
// the rings, fed pictures as its playback thread feeds them.
class MainWndHiddenViewTest : public MainWndStillTest, public ::testing::WithParamInterface<HiddenCase> {
protected:
    void ShowViewPage(const HiddenCase& c)
    {
        PageWriter page;
        ASSERT_NO_FATAL_FAILURE(WriteHolder(page, c, 0));
        wnd->HandleControllerMessage(page.Message(20114).get());
        {
            CTQLock lock(&wnd->GetRenderLock());
            CSurf* holder = wnd->FindSurf(kHolderId);
            ASSERT_NE(holder, nullptr);
            const CTQRect r(10, 10, 160, 120);
            view = new CSurfRTSP(holder, kClientId, r, r);
            holder->AppendChild(view);
            view->AllocRenderObjectYUV();
        }
        GfxEvent paint{};
        paint.type = GFX_EVENT_PAINT;
        wnd->HandleWindowEvent(paint);
    }
    // A new picture, as the view's playback thread hands it over.
    void Feed(int seed)
    {
        pictures.push_back(std::make_unique<media_test::Picture>(seed));
        YUVFrame frame = pictures.back()->frame;
        view->OnPicture(&frame);
    }
    bool Uploaded() { return !(view->GetRunFlags() & kRtspUploadPending); }

    CSurfRTSP* view = nullptr;
    // The view keeps the newest picture's planes until it uploads them.
    std::vector<std::unique_ptr<media_test::Picture>> pictures;
};

TEST_P(MainWndHiddenViewTest, PicturesCostNothingWhileHiddenAndTheNewestIsDrawnWhenShownAgain)
{
    const HiddenCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(ShowViewPage(c));
    ASSERT_NO_FATAL_FAILURE(Settle());
    uint64_t frames = Frames();
    // Shown, each picture is drawn in a frame of its own.
    for (int seed = 1; seed <= 2; ++seed) {
        Feed(seed);
        ASSERT_NO_FATAL_FAILURE(Pass());
        ASSERT_EQ(Frames(), ++frames) << "a shown view's picture not drawn";
        ASSERT_TRUE(Uploaded());
    }

    Send(c.hideCode, c.hide);
    ASSERT_NO_FATAL_FAILURE(Settle());
    frames = Frames();
    // Hidden: no frame for its pictures, and past the first one (the pass
    // that finds the view cannot show) none asks for a pass either.
    Feed(3);
    ASSERT_NO_FATAL_FAILURE(Pass());
    for (int seed = 4; seed <= 8; ++seed) {
        Feed(seed);
        EXPECT_FALSE(CMainWndTestAccess::PictureRedrawAsked(*wnd))
            << c.what << ": a hidden view's picture woke the loop";
        ASSERT_NO_FATAL_FAILURE(Pass());
    }
    EXPECT_EQ(Frames(), frames) << c.what << ": frames for pictures that cannot show";
    EXPECT_FALSE(Uploaded()) << c.what << ": a picture that cannot show was uploaded";

    // Shown again: the next pass draws the view with the newest picture,
    // and its next pictures come in frames again.
    Send(c.showCode, c.show);
    ASSERT_NO_FATAL_FAILURE(Pass());
    EXPECT_EQ(Frames(), ++frames) << c.what << ": not drawn when shown again";
    EXPECT_TRUE(Uploaded()) << c.what << ": the newest picture not drawn when shown again";
    Feed(9);
    EXPECT_TRUE(CMainWndTestAccess::PictureRedrawAsked(*wnd)) << c.what;
    ASSERT_NO_FATAL_FAILURE(Pass());
    EXPECT_EQ(Frames(), ++frames) << c.what << ": a picture shown again not drawn";
    EXPECT_TRUE(Uploaded()) << c.what;
}

INSTANTIATE_TEST_SUITE_P(States, MainWndHiddenViewTest, ::testing::ValuesIn(kHiddenCases), CaseName);

} // namespace

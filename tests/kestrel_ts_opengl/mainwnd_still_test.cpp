// A page whose pixels do not change costs no frames and no passes, whatever
// it holds: a surf drawn on its own clock (here a wait animation) that
// cannot change a pixel (transparent, in a transparent parent, outside the
// window) asks for none, and whatever shows it again draws it at once and
// at the loop's rate from then on. A real window and GL context (so a GL
// test: support/gl_harness.h files it there), on a clock the test moves.
#include "mainwnd_fixture.h"

#include "common/tq_surf/surf_page_writer.h"
#include "platform/gfx/events.h"
#include "platform/os/clock.h"
#include "support/gl_harness.h"
#include "tq_core/util/tqtime.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_waitgraphic.h"

namespace {

constexpr uint32_t kHolderId = 80;
constexpr uint32_t kClientId = 81;
constexpr uint32_t kPropertyAlpha = 1;
constexpr uint16_t kMsgProperty = 20120;
constexpr uint16_t kMsgLayoutRect0 = 20118;
constexpr int kPassMs = 40;

class MainWndStillTest : public MainWndTest {
protected:
    // The window with a backdrop and, inside a holder, expanding rings
    // (one ring, 1.5 s apart, 1 s to grow), shown by a repaint.
    void ShowPage()
    {
        RegisterSurfWaitGraphicTypes();
        ASSERT_TRUE(wnd->CreateMainWindow()) << "no window (run under xvfb-run)";
        ASSERT_EQ(wnd->InitGL(), 1);
        PageWriter page;
        page.Item(0).Record(79, 0, 0, CTQRect(0, 0, 1024, 576));
        page.Item(0).Record(kHolderId, 0, 1, CTQRect(100, 100, 300, 200), 0x2000);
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

struct HiddenCase {
    const char* what;
    // The records that hide the rings, and those that show them again.
    uint16_t hideCode;
    std::vector<uint32_t> hide;
    uint16_t showCode;
    std::vector<uint32_t> show;
};

class MainWndHiddenClientTest : public MainWndStillTest, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(MainWndHiddenClientTest, DrawsNothingWhileHiddenAndAtOnceWhenShownAgain)
{
    const HiddenCase& c = GetParam();
    ShowPage();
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

INSTANTIATE_TEST_SUITE_P(States, MainWndHiddenClientTest,
                         ::testing::Values(HiddenCase{"in a transparent holder",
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
                                                      {kHolderId, 100, 100, 300, 200}}),
                         [](const ::testing::TestParamInfo<HiddenCase>& p) { return std::to_string(p.index); });

} // namespace

// Surf timers fire on time however still the page is: the loop sleeps until
// the next timer is due, also one added where nothing wakes it (at an
// animation's end, while the loop steps animations), and the idle making of
// shader programs - whose steps cannot be cut short - waits while a timer
// runs, as a held repeating button's does. A real window and GL context
// (so a GL test: support/gl_harness.h files it there), on a clock the test
// moves.
#include "mainwnd_fixture.h"

#include <chrono>
#include <vector>

#include "platform/gfx/events.h"
#include "platform/os/clock.h"
#include "support/gl_harness.h"
#include "tq_core/util/tqtime.h"
#include "tq_graphics/opengl/shader_warmup.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"

namespace {

using kestrel_test::RecordWriter;

// Counts its timer's firings (on the test's clock); at the end of its
// animations it registers a one-shot timer of its own, as a scroll view
// arms the hiding of its bars.
class CTimedSurf : public CSurf {
public:
    CTimedSurf(CSurf* parent, uint32_t id, platform::ManualClock* clock)
        : CSurf(parent, id, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0), m_pClock(clock)
    {}
    void OnTimer() override { m_firedAtMs.push_back(m_pClock->TickCount()); }
    int OnAnimationsFinished() override
    {
        if (m_armAtAnimationEnd != 0 && !m_armed) {
            GetSurfRoot()->AddTimer(this, m_armAtAnimationEnd, 0);
            m_armed = true;
        }
        return CSurf::OnAnimationsFinished();
    }

    platform::ManualClock* m_pClock;
    std::vector<uint32_t> m_firedAtMs;
    uint32_t m_armAtAnimationEnd = 0;
    bool m_armed = false;
};

class MainWndTimersTest : public MainWndTest {
protected:
    void TearDown() override
    {
        if (wnd)
            wnd->ReleaseGL();
        MainWndTest::TearDown();
    }
    // A window with a page of one rectangle; with `shown`, the page is on
    // the screen (a repaint drew it), which starts the idle making of the
    // programs it did not use.
    void OpenWindow(bool shown)
    {
        ASSERT_TRUE(wnd->CreateMainWindow()) << "no window (run under xvfb-run)";
        ASSERT_EQ(wnd->InitGL(), 1);
        if (!shown)
            return;
        RecordWriter page;
        page.U32(0);
        WriteRect(page, 50, 0, 0, 1024, 576, 0);
        Dispatch(0, 20114, page.Data());
        GfxEvent paint{};
        paint.type = GFX_EVENT_PAINT;
        wnd->HandleWindowEvent(paint);
    }
    CTimedSurf* AddSurf(uint32_t id)
    {
        auto* surf = new CTimedSurf(wnd.get(), id, &clock);
        CTQLock lock(&wnd->GetRenderLock());
        wnd->AppendChild(surf);
        return surf;
    }
    // One pass, woken at once, the clock moved on first.
    void Pass(uint32_t ms)
    {
        clock.AdvanceMs(ms);
        wnd->Wake();
        ASSERT_TRUE(wnd->RunPass());
    }

    // Moved by the test alone, from where the real clock is.
    platform::ManualClock clock{TQGetTickCount(), TQGetPerfCounter()};
    platform::ScopedClockOverride useClock{&clock};
};

// What the idle work has made so far.
std::vector<int> IdleWorkDone()
{
    return {GetPendingShaderWarmUps(),     g_pShaderTexture.IsMade(), g_pShaderColor.IsMade(),
            g_pShaderRoundRect.IsMade(),   g_pShaderLight.IsMade(),   g_pShaderEffects.IsMade(),
            g_pShaderLED.IsMade(),         g_pShaderOES.IsMade(),     g_pShaderDisc.IsMade(),
            g_pShaderTextAlphaMap.IsMade()};
}

// A repeating button held for three seconds on a still page: its timer
// fires every 250 ms, and no step of the idle work comes between (one
// would hold the loop past the timer for as long as the driver takes).
// Released, the idle work goes on once the loop has been quiet a second.
TEST_F(MainWndTimersTest, IdleWorkWaitsWhileATimerRuns)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow(true));
    CTimedSurf* button = AddSurf(60);
    wnd->AddTimer(button, 250, 1);
    ASSERT_NO_FATAL_FAILURE(Pass(0));
    const uint32_t start = clock.TickCount();
    const std::vector<int> before = IdleWorkDone();
    for (int ms = 0; ms < 3000; ms += 50) {
        ASSERT_NO_FATAL_FAILURE(Pass(50));
        ASSERT_EQ(IdleWorkDone(), before) << "idle work ran " << clock.TickCount() - start << " ms into the hold";
    }
    std::vector<uint32_t> expected;
    for (uint32_t at = 250; at <= 3000; at += 250)
        expected.push_back(start + at);
    EXPECT_EQ(button->m_firedAtMs, expected);

    wnd->RemoveTimers(button);
    for (int ms = 0; ms < 1100 && IdleWorkDone() == before; ms += 50)
        ASSERT_NO_FATAL_FAILURE(Pass(50));
    EXPECT_NE(IdleWorkDone(), before) << "the idle work never went on";
}

// A timer due in half a minute is known to the loop; a surf whose
// animations end then registers a 250 ms timer from inside the animation
// step, where wake-ups are not needed. The next pass does not sleep until
// the far timer: it starts the new one at once, which fires 250 ms later.
TEST_F(MainWndTimersTest, ATimerAddedAtAnAnimationsEndIsStartedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(OpenWindow(false));
    // What the window animates as it opens has ended.
    for (int i = 0; i < 5; ++i)
        ASSERT_NO_FATAL_FAILURE(Pass(1000));
    CTimedSurf* far = AddSurf(60);
    CTimedSurf* scroll = AddSurf(61);
    wnd->AddTimer(far, 30000, 1);
    ASSERT_NO_FATAL_FAILURE(Pass(0));
    scroll->m_armAtAnimationEnd = 250;
    wnd->AddAnimatingSurf(scroll);
    ASSERT_NO_FATAL_FAILURE(Pass(0));
    ASSERT_TRUE(scroll->m_armed);

    // Nothing wakes the loop now but its own wait.
    const auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(wnd->RunPass());
    const auto slept = std::chrono::steady_clock::now() - begun;
    EXPECT_LT(slept, std::chrono::seconds(10)) << "the loop slept until the far timer";
    const uint32_t started = clock.TickCount();
    ASSERT_NO_FATAL_FAILURE(Pass(249));
    EXPECT_TRUE(scroll->m_firedAtMs.empty());
    ASSERT_NO_FATAL_FAILURE(Pass(1));
    EXPECT_EQ(scroll->m_firedAtMs, (std::vector<uint32_t>{started + 250}));
    EXPECT_TRUE(far->m_firedAtMs.empty());
}

} // namespace

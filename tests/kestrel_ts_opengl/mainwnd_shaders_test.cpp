// The main window with a real window and GL context (so a GL test, though
// it reads no pixels: support/gl_harness.h files it there): the shader
// programs no page used yet are made in idle passes once the first page
// is on the screen, whichever frame showed it.
#include "mainwnd_fixture.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/gfx/events.h"
#include "support/gl_harness.h"
#include "tq_graphics/opengl/shader_warmup.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"

namespace {

using kestrel_test::RecordWriter;

// The last classes of the idle order, which a page of rectangles never
// uses: made, every class before them is.
bool LastClassesMade()
{
    return g_pShaderLight.IsMade() && g_pShaderEffects.IsMade() && g_pShaderLED.IsMade() && g_pShaderOES.IsMade();
}

// A repaint of the new window draws the first page before the main loop
// does (the window system asks at once): the idle passes after it still
// make the rest of the programs, not only once a later page arrives.
TEST_F(MainWndTest, TheRestOfTheProgramsAreMadeAfterAFirstPageARepaintShowed)
{
    ASSERT_TRUE(wnd->CreateMainWindow()) << "no window (run under xvfb-run)";
    ASSERT_EQ(wnd->InitGL(), 1);
    RecordWriter page;
    page.U32(0);
    WriteRect(page, 50, 0, 0, 1024, 576, 0);
    Dispatch(0, 20114, page.Data());
    ASSERT_NE(wnd->FindSurf(50), nullptr);
    GfxEvent paint{};
    paint.type = GFX_EVENT_PAINT;
    wnd->HandleWindowEvent(paint);
    EXPECT_FALSE(LastClassesMade()) << "made before the page was shown";

    // Passes with nothing else to do (each woken at once) until they are
    // made, with a generous limit for a loaded machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!LastClassesMade() && std::chrono::steady_clock::now() < deadline) {
        wnd->Wake();
        ASSERT_TRUE(wnd->RunPass());
    }
    EXPECT_TRUE(LastClassesMade());
    wnd->ReleaseGL();
}

// Work a user waits for, coming as a playing camera's pictures do (every
// 33 ms), from another thread while the loop runs: the rest of the
// programs is not made and no program is drawn ahead of use until that
// work has stopped for a while; then they are. Before, the idle passes
// between two pictures made them, and a camera paid for every one.
struct Work {
    const char* name;
    void (*feed)(TestMainWnd& wnd, MainWndTest& test, uint32_t n);
};

void PrintTo(const Work& work, std::ostream* os)
{
    *os << work.name;
}

struct WarmUpSnapshot {
    std::vector<bool> made;
    int pending = 0;
    bool operator==(const WarmUpSnapshot&) const = default;
};

WarmUpSnapshot TakeWarmUpSnapshot()
{
    return {{g_pShaderAddMode.IsMade(), g_pShaderTexture.IsMade(), g_pShaderTextureColors.IsMade(),
             g_pShaderTextureColorSwap.IsMade(), g_pShaderText.IsMade(), g_pShaderTextAlphaMap.IsMade(),
             g_pShaderColor.IsMade(), g_pShaderFill.IsMade(), g_pShaderYUV422.IsMade(), g_pShaderRGBA.IsMade(),
             g_pShaderColorSat.IsMade(), g_pShaderPanel.IsMade(), g_pShaderPanelFade.IsMade(), g_pShaderDisc.IsMade(),
             g_pShaderRoundRect.IsMade(), LastClassesMade()},
            GetPendingShaderWarmUps()};
}

class WarmUpYieldTest : public MainWndTest, public ::testing::WithParamInterface<Work> {
public:
    // The worker's records, from the feeding thread.
    void DispatchRecord(uint16_t code, const std::vector<uint8_t>& data) { Dispatch(0, code, data); }
};

const Work kWork[] = {
    {"Pictures", [](TestMainWnd& wnd, MainWndTest&, uint32_t) { wnd.RequestPictureRedraw(50); }},
    {"Input",
     [](TestMainWnd& wnd, MainWndTest&, uint32_t n) {
         SDL_Event ev{};
         ev.type = SDL_MOUSEMOTION;
         ev.motion.windowID = wnd.GetWindow().GetWindowId();
         ev.motion.x = int(10 + n % 100);
         ev.motion.y = 10;
         SDL_PushEvent(&ev);
     }},
    {"Records",
     [](TestMainWnd&, MainWndTest& test, uint32_t n) {
         RecordWriter page;
         page.U32(0);
         WriteRect(page, 100 + n, int(n % 500), 0, 16, 16, 0);
         static_cast<WarmUpYieldTest&>(test).DispatchRecord(20114, page.Data());
     }},
};

TEST_P(WarmUpYieldTest, TheRestOfTheProgramsWaitForAPauseInTheWork)
{
    ASSERT_TRUE(wnd->CreateMainWindow()) << "no window (run under xvfb-run)";
    ASSERT_EQ(wnd->InitGL(), 1);
    RecordWriter page;
    page.U32(0);
    WriteRect(page, 50, 0, 0, 1024, 576, 0);
    Dispatch(0, 20114, page.Data());
    GfxEvent paint{};
    paint.type = GFX_EVENT_PAINT;
    wnd->HandleWindowEvent(paint);
    const WarmUpSnapshot before = TakeWarmUpSnapshot();
    ASSERT_FALSE(before.made.back());

    // Three quiet times of work; the feeder notes its longest gap, which
    // on a starved machine could itself be a pause.
    std::atomic<bool> fed{false};
    std::atomic<int64_t> longestGapMs{0};
    std::thread feeder([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kShaderWarmUpQuietMs);
        auto last = std::chrono::steady_clock::now();
        for (uint32_t n = 0; std::chrono::steady_clock::now() < end; ++n) {
            GetParam().feed(*wnd, *this, n);
            std::this_thread::sleep_for(std::chrono::milliseconds(33));
            const auto now = std::chrono::steady_clock::now();
            longestGapMs = std::max<int64_t>(longestGapMs,
                                             std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
            last = now;
        }
        fed = true;
        wnd->Wake();
    });
    bool running = true;
    while (running && !fed.load())
        running = wnd->RunPass();
    feeder.join();
    ASSERT_TRUE(running);
    if (longestGapMs.load() >= int64_t(kShaderWarmUpQuietMs))
        GTEST_SKIP() << "the feeding thread was held " << longestGapMs.load() << " ms: a pause";
    EXPECT_TRUE(TakeWarmUpSnapshot() == before) << "idle work ran between the " << GetParam().name;

    // Then the work stops: the rest is made.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!LastClassesMade() && std::chrono::steady_clock::now() < deadline) {
        wnd->Wake();
        ASSERT_TRUE(wnd->RunPass());
    }
    EXPECT_TRUE(LastClassesMade());
    wnd->ReleaseGL();
}

INSTANTIATE_TEST_SUITE_P(Work, WarmUpYieldTest, ::testing::ValuesIn(kWork),
                         [](const ::testing::TestParamInfo<Work>& p) { return std::string(p.param.name); });

} // namespace

// The main window with a real window and GL context (so a GL test, though
// it reads no pixels: support/gl_harness.h files it there): the shader
// programs no page used yet are made in idle passes once the first page
// is on the screen, whichever frame showed it.
#include "mainwnd_fixture.h"

#include <chrono>

#include "platform/gfx/events.h"
#include "support/gl_harness.h"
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

} // namespace

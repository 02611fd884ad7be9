// The launcher widgets on screen, against hand-worked pixels: a text in its
// style's colour, the separator's blue line, the check box's ring and its
// mark in both states, and the round button's looks (normal, pressed,
// invisible until pressed), and the scrolling list's white thumb.
#include <gtest/gtest.h>

#include "../surf_widget_gl_fixture.h"
#include "support/ft_reference.h"
#include "support/gl_harness.h"
#include "tq_graphics/win32/windows_fontserver.h"
#include "tq_surf/launcher/launcher_scroll.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_text.h"

namespace {

class LauncherDrawTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        delete SetFontServer(new CWindowsFontServer(kestrel_test::ArialFile()));
        // The check mark (built-in 5) from the program's own images.
        ASSERT_TRUE(store.LoadBuiltin(5, 116, 0, 0));
        page = new CLauncherSurf(&root, CTQRect(0, 0, kSide, kSide), CTQRect(0, 0, kSide, kSide));
        root.AppendChild(page);
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        delete SetFontServer(nullptr);
    }
    // A grey backdrop, so that translucent looks show.
    void Grey()
    {
        auto* bg = new CSurfRect(page, NewLocalSurfId(), CTQRect(0, 0, kSide, kSide), CTQRect(0, 0, kSide, kSide),
                                 0x808080, 1);
        page->PrependChild(bg);
    }
    // A frame through the page projection, as the main window draws: the
    // separator's shape lies behind the page plane.
    void PageFrame()
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        root.GetProjection(projection, kSide, kSide);
        CSurfDrawState ds;
        root.Draw(255, &clip, projection, &ds);
    }
    void Settle(int ms = 300)
    {
        clock.AdvanceMs(ms);
        root.StepAnimations(clock.PerfCounter());
    }

    CLauncherSurf* page = nullptr;
};

TEST_F(LauncherDrawTest, TextTakesItsStylesColour)
{
    CLauncherText* t = page->AddText(u"MMMM", 4, 0);
    t->PlaceInRect(CTQRect(10, 10, 100, 30), 0);
    EXPECT_EQ(t->GetFontSize(), 14);
    Frame();
    // The most covered pixel of the ink is the style's colour (R 0xBF,
    // G 0xD7, B 0x30) at that pixel's coverage.
    std::vector<uint32_t> px = gl.ReadPixels();
    uint32_t best = 0;
    for (uint32_t p : px)
        if (((p >> 8) & 0xFF) > ((best >> 8) & 0xFF))
            best = p;
    const int g = int((best >> 8) & 0xFF);
    ASSERT_GT(g, 0x80) << PixelText(best);
    EXPECT_NEAR(int(best & 0xFF), g * 0xBF / 0xD7, 3) << PixelText(best);
    EXPECT_NEAR(int((best >> 16) & 0xFF), g * 0x30 / 0xD7, 3) << PixelText(best);
}

TEST_F(LauncherDrawTest, SeparatorIsASolidBlueLine)
{
    auto* sep = new CHzSeparator(page);
    page->AppendChild(sep);
    sep->PlaceInRect(CTQRect(10, 60, 100, 4), 0);
    PageFrame();
    // (The shape lies a little behind the page plane: its ends move in by a
    // fraction of a pixel under the page's perspective.)
    for (int x : {13, 60, 106})
        EXPECT_PIXEL(x, 61, 0xEFAE00);
    EXPECT_PIXEL(60, 66, 0x000000);
    EXPECT_PIXEL(5, 61, 0x000000);
}

TEST_F(LauncherDrawTest, CheckBoxRingAndMark)
{
    CLauncherCheckBox* box = page->AddCheckBox(u"", false);
    // The box: the left 40 x 40 square, centred to 30 x 30: (15, 15, 30, 30).
    box->PlaceInRect(CTQRect(10, 10, 100, 40), 0);
    Frame();
    EXPECT_EQ(box->GetBox()->GetRect(0).x, 5);
    EXPECT_EQ(box->GetBox()->GetRect(0).dx, 30);
    // The white ring at the square's left edge, nothing inside.
    int ring = 0;
    for (int x = 13; x <= 17; ++x)
        ring = std::max(ring, int(gl.Pixel(x, 30) & 0xFF));
    EXPECT_GT(ring, 100) << "a one-pixel ring";
    // The mark's stroke: image point (20, 35) of 48 lands at (15 + 12, 15 + 21).
    EXPECT_PIXEL(27, 36, 0x000000) << "unchecked: no mark";

    box->SetChecked(true);
    Settle();
    Frame();
    EXPECT_GT(int(gl.Pixel(27, 36) & 0xFF), 200) << "checked: the white mark";
    EXPECT_PIXEL(22, 20, 0x000000) << "inside the ring, off the mark";
}

TEST_F(LauncherDrawTest, ButtonLooks)
{
    Grey();
    auto* pill = new CLauncherButton(page, u"", LAUNCHER_BUTTON_PILL);
    page->AppendChild(pill);
    pill->PlaceInRect(CTQRect(10, 10, 100, 40), 0);
    auto* hidden = new CLauncherButton(page, u"", LAUNCHER_BUTTON_PRESS_ONLY);
    page->AppendChild(hidden);
    hidden->PlaceInRect(CTQRect(10, 70, 100, 40), 0);
    Frame();
    // Normal: black at alpha 0x40 over grey 0x80: 0x80 x 191 / 255 = 0x60.
    EXPECT_PIXEL(60, 30, 0x606060, 3);
    EXPECT_PIXEL(60, 90, 0x808080) << "kind 6 shows nothing until pressed";

    // Pressed: opaque blue (R 0x32, G 0x32, B 0xFF).
    CClipStack clip;
    clip.Init(CTQRect(0, 0, kSide, kSide));
    ASSERT_NE(hidden->OnPointerDown(0, 50, 20, 1, &clip), 2);
    Frame();
    EXPECT_PIXEL(60, 90, 0xFF3232);
}

} // namespace

TEST_F(LauncherDrawTest, TheScrollingListDrawsAWhiteThumbWithoutATrackAndMeasuresItAgainAfterAResize)
{
    auto* list = new CLauncherScrollSurf(page);
    page->AppendChild(list);
    list->PlaceInRect(CTQRect(0, 0, kSide, kSide), 0);
    list->SetContentSize(0, kSide, 512);
    list->AppendChild(
        new CSurfRect(list, NewLocalSurfId(), CTQRect(0, 0, kSide, 512), CTQRect(0, 0, kSide, 512), 0x00FF00, 1));
    EXPECT_EQ(list->GetMode(), 2);
    // The bar is the rightmost 16 pixels; 128 of 512 shown: a thumb 32 long
    // at the top, nothing drawn below it. At rest the bars show at 64/256:
    // white over green is (255 x 64 + 0 x 192) / 256 = 63 in red and blue.
    constexpr uint32_t kRestingThumb = 0x3FFF3F;
    Frame();
    EXPECT_PIXEL(120, 16, kRestingThumb) << "the thumb";
    EXPECT_PIXEL(120, 60, 0x00FF00) << "no track below the thumb";
    EXPECT_PIXEL(50, 50, 0x00FF00);
    // Half the height: 64 of 512 shown makes a thumb of 8, held to the
    // bar's thickness (16).
    list->PlaceInRect(CTQRect(0, 0, kSide, 64), 0);
    Frame();
    EXPECT_PIXEL(120, 8, kRestingThumb) << "the shorter thumb";
    EXPECT_PIXEL(120, 24, 0x00FF00) << "below the shorter thumb";
    EXPECT_PIXEL(120, 100, 0x000000) << "outside the list";
}

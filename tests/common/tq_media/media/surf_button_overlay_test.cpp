// The button's overlay (type 26) drawn: the overlay image shows through the
// normal image's alpha, at the panel alpha that a streamed-image surf with
// style 0x8000000 sets as it draws; without such a surf it stays invisible.
#include "../../tq_surf/surf_widget_gl_fixture.h"
#include "support/gl_harness.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_media/media/surf_image_local.h"
#include "tq_surf/surf_button.h"

namespace {

class ButtonOverlayTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfButtonTypes();
        RegisterSurfImageLocalTypes();
        g_PanelAlpha = 0;
        // The normal image: black at alpha 64; the overlay: green.
        AddPng(1, 32, 32, Solid(32 * 32, 0x40000000u));
        AddPng(2, 32, 32, Solid(32 * 32, 0xFF00FF00u));
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        for (int code : {3, 4, 26, 27, 43, 48, 53})
            RegisterSurfType(code, nullptr);
        g_PanelAlpha = 0;
    }
    // A streamed-image surf in the top-left corner (drawn first), its
    // style and alpha given.
    void StreamedImage(uint32_t style, int alpha)
    {
        PageWriter page;
        page.Item(0).Record(5, 3, 0, CTQRect(0, 0, 8, 8), style, alpha).U32(0).U8(0);
        Build(page);
    }
    // The button at (32, 32, 64, 64): normal image 1, overlay 2 at level 255.
    void Button()
    {
        PageWriter page;
        page.Item(0).Record(6, 26 | (0x2 << 28), 0, CTQRect(32, 32, 64, 64), 0, 255);
        page.U32(1).U32(0).U32(0).U32(2).U8(255);
        Build(page);
        ASSERT_NE(dynamic_cast<CSurfButton*>(root.FindSurf(6)), nullptr);
    }
};

// Overlay alpha = normal alpha (64/255) x panel alpha x level x 4, capped
// at 1; the normal image (black at 64/255) goes over it: green x 191/255.
TEST_F(ButtonOverlayTest, OverlayShowsAtThePanelAlphaOfTheStreamedImageSurf)
{
    Button();
    Frame();
    EXPECT_PIXEL(64, 64, 0x000000) << "no streamed-image surf: panel alpha 0";

    root.DeleteChildren();
    StreamedImage(kImageLocalPanelAlpha, 255);
    Button();
    Frame();
    EXPECT_EQ(g_PanelAlpha, 255);
    EXPECT_PIXEL(64, 64, 0x00BF00, 3);
    EXPECT_PIXEL(20, 64, 0x000000) << "outside the button";

    // At surf alpha 128 the overlay's alpha halves: 0.502 x 255 = 128 of
    // green under the normal image, x 191/255 = 96.
    root.DeleteChildren();
    StreamedImage(kImageLocalPanelAlpha, 128);
    Button();
    Frame();
    EXPECT_EQ(g_PanelAlpha, 128);
    EXPECT_PIXEL(64, 64, 0x006000, 3);

    // Without style 0x8000000 the surf leaves the panel alpha alone.
    root.DeleteChildren();
    g_PanelAlpha = 0;
    StreamedImage(0, 255);
    Button();
    Frame();
    EXPECT_EQ(g_PanelAlpha, 0);
    EXPECT_PIXEL(64, 64, 0x000000);
}

} // namespace

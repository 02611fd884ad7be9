// The scroll view drawn: content shifted by the scroll position, sticky
// headers pushing each other out, the vertical thumb following the
// content, the carousel leaving each child's own transform alone, and the
// edge-fade quads.
#include <cmath>

#include "surf_widget_gl_fixture.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_scroll.h"

namespace {

constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0xFF0000;

class ScrollDrawTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfScrollTypes();
        RegisterSurfRectTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        for (int code : {5, 30, 37, 54})
            RegisterSurfType(code, nullptr);
    }
    // A 128 x 128 view over `contentH`, its rows coloured rectangles.
    struct Row {
        int y, h;
        uint32_t colour;
        uint32_t style;
    };
    CSurfScroll* Page(uint32_t style, int contentH, const std::vector<Row>& rows, uint32_t barA = 0,
                      uint32_t barImage = 0)
    {
        PageWriter page;
        page.Item(0).Record(7, 5, int(rows.size()), CTQRect(0, 0, 128, 128), style);
        page.U32(128).U32(uint32_t(contentH)).U32(128).U32(uint32_t(contentH));
        page.U32(barA).U32(barImage).U32(0).U32(0);
        page.U32(0).U32(0).U32(0).U32(0);
        uint32_t id = 20;
        for (const Row& r : rows) {
            page.Record(id++, 1, 0, CTQRect(0, r.y, 128, r.h), r.style);
            page.Color(r.colour).Color(r.colour).U8(0);
        }
        Build(page);
        return static_cast<CSurfScroll*>(root.FindSurf(7));
    }
};

TEST_F(ScrollDrawTest, ContentMovesWithTheScrollPosition)
{
    CSurfScroll* s = Page(0, 384, {{0, 128, kRed, 0}, {128, 128, kGreen, 0}, {256, 128, kBlue, 0}});
    Frame();
    EXPECT_PIXEL(10, 10, kRed);
    s->SetProperty(0x3000000, -192, 0);
    Frame();
    EXPECT_PIXEL(10, 10, kGreen);
    EXPECT_PIXEL(10, 63, kGreen);
    EXPECT_PIXEL(10, 64, kBlue);
    EXPECT_PIXEL(10, 127, kBlue);
}

TEST_F(ScrollDrawTest, StickyHeadersStayOnTopAndPushEachOther)
{
    // Headers A (red) at 0 and B (blue) at 200, 20 high, over green rows.
    CSurfScroll* s = Page(
        0, 600,
        {{0, 600, kGreen, 0}, {0, 20, kRed, SCROLL_STYLE_STICKY_CHILD}, {200, 20, kBlue, SCROLL_STYLE_STICKY_CHILD}});
    struct Case {
        int y;
        uint32_t at5, at15, at25;
    } cases[] = {
        {-100, kRed, kRed, kGreen},   // A pinned at the top
        {-190, kRed, kBlue, kBlue},   // B at 10 pushes A up to -10
        {-300, kBlue, kBlue, kGreen}, // B pinned, A gone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        s->SetProperty(0x3000000, c.y, 0);
        Frame();
        EXPECT_PIXEL(10, 5, c.at5);
        EXPECT_PIXEL(10, 15, c.at15);
        EXPECT_PIXEL(10, 25, c.at25);
    }
    // Taps land where the headers are drawn: B's offset pins it (top at
    // -100), A's is the pin and B's push (top -300, drawn at -20).
    EXPECT_EQ(root.FindSurf(22)->GetScrollOffsetY(), -100);
    EXPECT_EQ(root.FindSurf(21)->GetScrollOffsetY(), -280);
}

TEST_F(ScrollDrawTest, TheThumbFollowsTheContent)
{
    // An 8-pixel white thumb image; a bar 8 wide at the right, drawn at the
    // master alpha only. 128 of 512 shown: the thumb is 32 long.
    AddPng(50, 8, 8, Solid(64, 0xFFFFFFFF));
    CSurfScroll* s =
        Page(SCROLL_STYLE_VERTICAL_BAR | SCROLL_STYLE_BARS_MASTER_ONLY, 512, {{0, 512, 0x202020, 0}}, 0x08000000, 50);
    ASSERT_EQ(s->GetBar(0).thumbLength, 32);
    Frame();
    EXPECT_PIXEL(124, 10, 0xFEFEFE);
    EXPECT_PIXEL(124, 40, 0x202020);
    EXPECT_PIXEL(110, 10, 0x202020);
    s->SetProperty(0x3000000, -384, 0);
    Frame();
    // At the end: offset 384 x (128 - 32) / 384 = 96.
    EXPECT_PIXEL(124, 90, 0x202020);
    EXPECT_PIXEL(124, 100, 0xFEFEFE);
}

TEST_F(ScrollDrawTest, TheCarouselPutsBackEachChildsOwnTransform)
{
    PageWriter page;
    page.Item(0).Record(7, 30, 2, CTQRect(0, 0, 128, 128), 0);
    page.U32(384).U32(128).U32(384).U32(128);
    for (int i = 0; i < 8; ++i)
        page.U32(0);
    for (int l = 0; l < 2; ++l) {
        // half-width 10, falloff 50, shift 20, alpha 128, rotation 40,
        // scale 500; no fades
        page.U16(10).U16(50).U16(20).U8(128).U8(40).U16(500).U16(0).U16(0).U32(0);
    }
    page.U8(0).U32(0).U32(0).U32(0).U32(0).U8(0);
    page.Record(20, 1, 0, CTQRect(32, 32, 64, 64), 0).Color(kRed).Color(kRed).U8(0);
    page.Record(21, 1, 0, CTQRect(200, 32, 64, 64), 0).Color(kBlue).Color(kBlue).U8(0);
    Build(page);
    CSurf* far = root.FindSurf(21);
    far->SetRotation(SURF_AXIS_Y, 5);
    far->SetScaleRect(0, 0, 900, 900);
    Frame();
    EXPECT_PIXEL(64, 64, kRed) << "the centred child unchanged";
    EXPECT_EQ(far->GetRotation(SURF_AXIS_Y), 5);
    const CDXYRect scale = far->GetScaleRect();
    EXPECT_EQ(scale.dx, 900);
    EXPECT_EQ(scale.dy, 900);
    EXPECT_NE(far->GetState() & SCROLL_STATE_CAROUSEL_CHILD, 0u) << "transformed: no input";
}

TEST(EdgeFadeVertices, BandsAroundTheView)
{
    // View 100 of 400 scrolled to -150: the view shows a quarter of the
    // texture from 0.375 down; bands of 10 and 20 pixels take 0.025 and
    // 0.05 of it. v runs upward in the texture.
    CEdgeFadeParams fade;
    fade.top = 10;
    fade.bottom = 20;
    fade.alpha[0] = 0;
    fade.alpha[1] = 255;
    fade.alpha[2] = 255;
    fade.alpha[3] = 51;
    float v[CEdgeFadeVBO::kVertices * CEdgeFadeVBO::kFloats];
    CEdgeFadeVBO::MakeVertices(80, 100, 400, fade, -150, v);
    struct Vertex {
        int index;
        float x, y, u, vv, a;
    } expected[] = {
        {0, 0, -10, 0, 1 - 0.35f, 0},       // top band, outer edge
        {1, 0, 0, 0, 1 - 0.375f, 1},        // top band, inner edge
        {5, 80, 0, 1, 1 - 0.375f, 1},       // top band, right end
        {7, 0, 100, 0, 1 - 0.625f, 1},      // the view's bottom
        {17, 80, 120, 1, 1 - 0.675f, 0.2f}, // bottom band, outer edge
    };
    for (const Vertex& e : expected) {
        SCOPED_TRACE(e.index);
        const float* p = v + e.index * CEdgeFadeVBO::kFloats;
        EXPECT_FLOAT_EQ(p[0], e.x);
        EXPECT_FLOAT_EQ(p[1], e.y);
        EXPECT_FLOAT_EQ(p[2], 0.0f);
        EXPECT_FLOAT_EQ(p[3], e.u);
        EXPECT_NEAR(p[4], e.vv, 1e-6);
        EXPECT_NEAR(p[5], e.a, 1e-6);
    }
}

} // namespace

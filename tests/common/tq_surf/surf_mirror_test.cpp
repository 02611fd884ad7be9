// The mirror surf: a button inside it draws a second copy upside down about
// the mirror line at the reflection alpha; the reflection is blended across
// a layout transition and is gone once the mirror has drawn.
#include "tq_surf/surf_mirror.h"

#include "surf_widget_gl_fixture.h"
#include "tq_surf/surf_button.h"

namespace {

class MirrorTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfMirrorTypes();
        RegisterSurfButtonTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        for (int code : {9, 4, 26, 27, 48, 53})
            RegisterSurfType(code, nullptr);
    }
    // A mirror (alphas and offsets per layout) holding one button at
    // (10, 10, 20, 20) that shows image 1.
    CSurfMirror* MirrorWithButton(const CTQRect& r, int alpha0, int alpha1, int offset0, int offset1)
    {
        PageWriter page;
        page.Item(0).Record(1, 9, 1, r, r, 0, 255);
        page.U8(uint32_t(alpha0)).U8(uint32_t(alpha1)).U16(uint32_t(offset0)).U16(uint32_t(offset1)).Color(0x123456);
        page.Record(2, 4 | (0x2 << 28), 0, CTQRect(10, 10, 20, 20), CTQRect(10, 10, 20, 20), 0, 255);
        page.U32(1).U32(0).U32(0);
        Build(page);
        return static_cast<CSurfMirror*>(root.FindSurf(1));
    }
};

TEST_F(MirrorTest, AButtonInsideDrawsItsReflectionBelowTheLine)
{
    // 16 x 16: the top half red, the bottom half green.
    std::vector<uint32_t> halves(256, 0xFF0000FFu);
    std::fill(halves.begin() + 128, halves.end(), 0xFF00FF00u);
    AddPng(1, 16, 16, halves);
    // Mirror at (20, 10); alpha 128 and offset 30 in layout 0: the line
    // lies at root y 40, the button's bottom edge (it spans y 20 to 40).
    CSurfMirror* m = MirrorWithButton(CTQRect(20, 10, 100, 100), 128, 0, 30, 0);
    EXPECT_EQ(m->GetReflectionAlpha(0), 128);
    EXPECT_EQ(m->GetOffset(0), 30);
    EXPECT_EQ(m->GetColor(), 0x123456u);
    Frame();
    EXPECT_PIXEL(40, 24, 0x0000FF);
    EXPECT_PIXEL(40, 36, 0x00FF00);
    // The reflection: green first below the line, then red, at half alpha.
    EXPECT_PIXEL(40, 44, 0x008000, 3);
    EXPECT_PIXEL(40, 56, 0x000080, 3);
    EXPECT_PIXEL(40, 64, 0x000000);
    EXPECT_PIXEL(28, 44, 0x000000) << "only under the button";

    // Layout 1 has no reflection.
    Frame(1);
    EXPECT_PIXEL(40, 36, 0x00FF00);
    EXPECT_PIXEL(40, 44, 0x000000);
}

TEST_F(MirrorTest, TheReflectionBlendsAcrossALayoutTransition)
{
    CSurfMirror* m = MirrorWithButton(CTQRect(0, 0, 50, 50), 0, 200, 10, 30);
    CSurfDrawState ds;
    ds.transitionMode = 2;
    ds.transitionProgress = 500;
    int alpha, offset;
    m->GetReflection(&ds, &alpha, &offset);
    EXPECT_EQ(alpha, 100);
    EXPECT_EQ(offset, 20);
    ds.transitionMode = 1; // toward layout 0: progress 250 is 750 of layout 1
    ds.transitionProgress = 250;
    m->GetReflection(&ds, &alpha, &offset);
    EXPECT_EQ(alpha, 150);
    ds.transitionMode = 0;
    ds.layout = 1;
    m->GetReflection(&ds, &alpha, &offset);
    EXPECT_EQ(alpha, 200);
    EXPECT_EQ(offset, 30);
}

} // namespace

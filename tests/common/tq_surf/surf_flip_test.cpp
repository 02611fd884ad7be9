// The flip card: which children each side shows, and a flip from 0 to 180
// degrees that turns the front away and swaps to the back halfway.
#include "tq_surf/surf_flip.h"

#include "surf_widget_gl_fixture.h"
#include "tq_surf/surf_rect.h"

namespace {

// The red byte is the lowest and the blue byte the highest, so 0x0000FF is red and 0xFF0000 is
// blue.
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kWhite = 0xFFFFFF;

class FlipTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfFlipTypes();
        RegisterSurfRectTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        // Null is registered for each code only after the base fixture has been torn down. Codes
        // 72 and 1 are the ones the records below use.
        for (int code : {72, 1, 39, 41, 47, 58, 69})
            RegisterSurfType(code, nullptr);
    }
    static void Rect(PageWriter& page, uint32_t id, const CTQRect& r, uint32_t colour, uint32_t style)
    {
        page.Record(id, 1, 0, r, style).Color(colour).Color(colour).U8(0);
    }
    // A 64 x 64 card at (32, 32): a red front, a green back, a white square
    // on both sides and a blue one on neither.
    CSurfFlip* Card(uint32_t side)
    {
        PageWriter page;
        // The 4 is the child count and must match the four Rect records that follow.
        page.Item(0).Record(1, 72, 4, CTQRect(32, 32, 64, 64)).U32(side);
        Rect(page, 10, CTQRect(0, 0, 64, 64), kRed, SURF_FLIP_FRONT);
        Rect(page, 11, CTQRect(0, 0, 64, 64), kGreen, SURF_FLIP_BACK);
        // At (28, 28) inside a card placed at (32, 32), this covers root pixels 60 to 67, which is
        // why the tests probe (64, 64) for white.
        Rect(page, 12, CTQRect(28, 28, 8, 8), kWhite, SURF_FLIP_FRONT | SURF_FLIP_BACK);
        // The blue square would cover root pixels 32 to 39 if it were drawn, so (35, 35) detects
        // it and (40, 50) lies just outside.
        Rect(page, 13, CTQRect(0, 0, 8, 8), kBlue, 0);
        Build(page);
        return static_cast<CSurfFlip*>(root.FindSurf(1));
    }
};

TEST_F(FlipTest, EachSideShowsItsOwnChildren)
{
    CSurfFlip* card = Card(0);
    Frame();
    EXPECT_PIXEL(40, 50, kRed);
    EXPECT_PIXEL(64, 64, kWhite);
    EXPECT_PIXEL(35, 35, kRed) << "a child of neither side never shows";
    EXPECT_EQ(card->IsChildHidden(root.FindSurf(11)), 1);
    EXPECT_EQ(card->IsChildHidden(root.FindSurf(12)), 0);
    EXPECT_EQ(card->IsChildHidden(root.FindSurf(13)), 1);
    // Card finds its result by id 1, so the first card has to go before another with the same ids
    // is built.
    root.DeleteChildren();

    card = Card(1);
    EXPECT_EQ(card->GetSide(), 1);
    Frame();
    EXPECT_PIXEL(40, 50, kGreen);
    EXPECT_PIXEL(64, 64, kWhite);
    EXPECT_PIXEL(35, 35, kGreen);
    EXPECT_EQ(card->IsChildHidden(root.FindSurf(10)), 1);
}

TEST_F(FlipTest, AFlipSwapsTheSideHalfway)
{
    CSurfFlip* card = Card(0);
    card->SetProperty(kPropFlipAngle, 180, 1000);
    struct Step {
        // Time added by this step, not the total since the start.
        uint32_t ms;
        int side, rotation;
    } steps[] = {{400, 0, 72}, {100, 0, 90}, {100, 1, -72}, {400, 1, 0}};
    // The angle is 180 * elapsed / 1000. At 500 ms it is 90 and the front still shows; at 600 ms
    // it is 108, reported as 108 - 180 = -72 on the back, so the back is never mirrored.
    for (const Step& s : steps) {
        clock.AdvanceMs(s.ms);
        root.StepAnimations(clock.PerfCounter());
        EXPECT_EQ(card->GetSide(), s.side) << s.ms;
        EXPECT_NEAR(card->GetRotation(SURF_AXIS_Y), s.rotation, 1) << s.ms;
    }
    Frame();
    EXPECT_PIXEL(40, 50, kGreen);
    EXPECT_PIXEL(64, 64, kWhite);

    // And back: from 180 to 0.
    card->SetProperty(kPropFlipAngle, 0, 100);
    // One millisecond past the duration, so a single step completes the flip.
    clock.AdvanceMs(101);
    root.StepAnimations(clock.PerfCounter());
    EXPECT_EQ(card->GetSide(), 0);
    Frame();
    EXPECT_PIXEL(40, 50, kRed);
}

} // namespace

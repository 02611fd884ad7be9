// The border and colour boxes: records, the frame width limit, what they
// draw (frame and centre colours, alphas, corner colours, mirroring,
// additive blending) and when they rebuild their vertices.
#include "tq_surf/surf_box.h"

#include "surf_widget_gl_fixture.h"

namespace {

// Colours keep red in the lowest byte and blue in the highest, so 0x0000FF is red. The expected
// pixels below use the same order.
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kWhite = 0xFFFFFF;

// One colour entry of a box record; the alpha is written as a single byte, so it must lie in
// 0..255.
struct Pair {
    uint32_t colour;
    int alpha;
};

class BoxTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfBoxTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        RegisterSurfType(20, nullptr);
        RegisterSurfType(22, nullptr);
    }
    // A border box: six (colour, alpha) pairs and the frame width.
    CSurfBorderBox* Border(uint32_t id, const CTQRect& r, const std::vector<Pair>& pairs, int width)
    {
        // The pairs go out in the order of the box's colour indices, the four frame colours first
        // and the two centre colours last, followed by the width byte. The order matters, since
        // nothing in the record labels an entry.
        PageWriter page;
        page.Item(0).Record(id, 20, 0, r);
        for (const Pair& p : pairs)
            page.Color(p.colour).U8(uint32_t(p.alpha));
        page.U8(uint32_t(width));
        Build(page);
        return static_cast<CSurfBorderBox*>(root.FindSurf(id));
    }
    // Takes four pairs, one for each corner, and no width. The style carries the mirrored and
    // additive bits.
    CSurfColorBox* Colour(uint32_t id, const CTQRect& r, const std::vector<Pair>& pairs, uint32_t style = 0)
    {
        PageWriter page;
        page.Item(0).Record(id, 22, 0, r, style);
        for (const Pair& p : pairs)
            page.Color(p.colour).U8(uint32_t(p.alpha));
        Build(page);
        return static_cast<CSurfColorBox*>(root.FindSurf(id));
    }
};

TEST_F(BoxTest, RecordsAndTheFrameWidthLimit)
{
    CSurfBorderBox* b =
        Border(1, CTQRect(0, 0, 10, 10), {{1, 10}, {2, 20}, {3, 30}, {4, 40}, {5, 50}, {0x123456, 60}}, 8);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetColour(CSurfBorderBox::kCentreBottom), 0x123456u);
    EXPECT_EQ(b->GetColourAlpha(CSurfBorderBox::kInnerTop), 30);
    EXPECT_EQ(b->GetWidth(), 8);
    CSurfColorBox* c = Colour(2, CTQRect(0, 0, 10, 10), {{1, 10}, {2, 20}, {3, 30}, {0xABCDEF, 40}});
    EXPECT_EQ(c->GetColour(3), 0xABCDEFu);
    EXPECT_EQ(c->GetColourAlpha(3), 40);

    // The drawn width is capped at half the shorter side less one, and never falls below 0, which
    // leaves the centre at least 2 pixels when there is a frame. For 100 x 12 that is 12 / 2 - 1 =
    // 5; for 3 x 3 it is 0.
    struct Case {
        int width, w, h, drawn;
    } cases[] = {{8, 10, 10, 4}, {1, 100, 100, 1}, {8, 100, 12, 5}, {5, 3, 3, 0}, {5, 1, 40, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(CSurfBorderBox::FrameWidth(k.width, k.w, k.h), k.drawn) << k.width << " in " << k.w << "x" << k.h;
}

TEST_F(BoxTest, BorderBoxDrawsFrameAndCentre)
{
    // A white frame 8 wide round a centre running red to green.
    Border(1, CTQRect(10, 10, 64, 64),
           {{kWhite, 255}, {kWhite, 255}, {kWhite, 255}, {kWhite, 255}, {kRed, 255}, {kGreen, 255}}, 8);
    // 10 x 10 with frame width 8: the frame is 4 wide; a half-alpha blue
    // frame over black.
    Border(2, CTQRect(100, 10, 10, 10),
           {{kBlue, 128}, {kBlue, 128}, {kBlue, 128}, {kBlue, 128}, {kGreen, 255}, {kGreen, 255}}, 8);
    Frame();
    // The box covers 10 to 73 both ways, so its frame takes 10 to 17 and 66 to 73, and the centre
    // 18 to 65.
    EXPECT_PIXEL(12, 40, kWhite);
    EXPECT_PIXEL(71, 40, kWhite);
    EXPECT_PIXEL(40, 12, kWhite);
    EXPECT_PIXEL(40, 73, kWhite);
    EXPECT_PIXEL(40, 18, 0x000000FF, 8) << "the centre's top row is red";
    EXPECT_PIXEL(40, 65, 0x00FF00, 8) << "its bottom row green";
    // Row 41 is about halfway down the 48 rows of the centre, so red and green are each near half.
    EXPECT_PIXEL(40, 41, 0x007F80, 6);
    EXPECT_PIXEL(9, 40, 0x000000);

    EXPECT_PIXEL(101, 15, 0x800000, 2) << "frame at half alpha";
    EXPECT_PIXEL(103, 15, 0x800000, 2) << "4 wide";
    // The box starts at x = 100, so a frame of 4 ends at 103 and leaves only columns 104 and 105
    // to the centre.
    EXPECT_PIXEL(104, 15, kGreen) << "then the centre";
    EXPECT_PIXEL(105, 15, kGreen);
}

// Each step changes one input and keeps the others, so a rise in the build count can only come
// from that input. The zero alphas show that an unseen box is built all the same.
TEST_F(BoxTest, InvisibleBoxStillUploadsAndTintRebuilds)
{
    CSurfBorderBox* b = Border(1, CTQRect(0, 0, 20, 20),
                               {{kWhite, 0}, {kWhite, 0}, {kWhite, 0}, {kWhite, 0}, {kWhite, 0}, {kWhite, 0}}, 2);
    Frame();
    EXPECT_PIXEL(10, 10, 0x000000);
    EXPECT_EQ(b->GetBuildCount(), 1);
    Frame();
    EXPECT_EQ(b->GetBuildCount(), 1) << "nothing changed";
    Frame(0, 0xFF0000FFu);
    EXPECT_EQ(b->GetBuildCount(), 2) << "a new tint";
    Frame(1, 0xFF0000FFu);
    EXPECT_EQ(b->GetBuildCount(), 3) << "a new layout";
    // The layout and tint stay as in the previous frame; only the width of layout 1 goes from 20
    // to 30.
    b->SetLayoutRect(1, CTQRect(0, 0, 30, 20), 0);
    Frame(1, 0xFF0000FFu);
    EXPECT_EQ(b->GetBuildCount(), 4) << "a new size";
}

TEST_F(BoxTest, ColourBoxCornersMirroringAndAdditive)
{
    // The colours run top left, top right, bottom left, bottom right.
    const std::vector<Pair> corners = {{kRed, 255}, {kGreen, 255}, {kBlue, 255}, {kWhite, 255}};
    Colour(1, CTQRect(0, 0, 64, 64), corners);
    Colour(2, CTQRect(64, 0, 64, 64), corners, SURF_BOX_MIRRORED);
    Frame();
    // The tolerance is needed because a pixel's centre lies half a pixel inside the corner, where
    // a little of the neighbouring colours is already mixed in.
    EXPECT_PIXEL(0, 0, kRed, 12);
    EXPECT_PIXEL(63, 0, kGreen, 12);
    EXPECT_PIXEL(0, 63, kBlue, 12);
    EXPECT_PIXEL(63, 63, kWhite, 12);
    EXPECT_PIXEL(127, 0, kRed, 12) << "mirrored: colour 0 at the top right";
    EXPECT_PIXEL(64, 0, kGreen, 12);
    EXPECT_PIXEL(127, 63, kBlue, 12);
    // Clears the first two boxes, which would otherwise lie under the additive pair.
    root.DeleteChildren();

    // Additive: a half-alpha green box adds to the red one under it.
    Colour(3, CTQRect(0, 0, 32, 32), {{kRed, 255}, {kRed, 255}, {kRed, 255}, {kRed, 255}});
    Colour(4, CTQRect(0, 0, 32, 32), {{kGreen, 128}, {kGreen, 128}, {kGreen, 128}, {kGreen, 128}}, SURF_BOX_ADDITIVE);
    Frame();
    // Red stays at 255 and green gains 128, giving 0x0080FF. Ordinary blending would have cut the
    // red to about half.
    EXPECT_PIXEL(16, 16, 0x0080FF, 2);
}

} // namespace

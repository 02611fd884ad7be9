/*
 * Checks CShadeDIB, which holds a shape as mask pixels and paints it with colour onto a CAlphaDIB.
 * A test fills the mask, shades it into a small destination and compares whole rows or columns
 * with exact values, so a change in rounding shows as a failure. Colour channels are scaled by 255
 * >> 8, which turns 0xFF into 0xFE. Stretching, clipping, area lists and gloss are tested
 * separately from the basic light arithmetic.
 */
#include "tq_graphics/shadedib.h"

#include "dib_fixture.h"

#include <gtest/gtest.h>

#include <vector>

using dibtest::At;
using dibtest::FillAll;
using dibtest::RowOf;
using dibtest::Set;

namespace {

using Row = std::vector<uint32_t>;

// Packs a mask pixel: coverage in bits 0 to 7, where 16 is full, strength from bit 16 and light
// from bit 24. Mask(16, 200, 100) is 0x64C80010.
uint32_t Mask(uint32_t coverage, uint32_t strength, uint32_t light)
{
    return coverage | strength << 16 | light << 24;
}

Row Column(CTQDibDC& dib, int x)
{
    Row out;
    for (int y = 0; y < dib.GetDY(); y++) {
        out.push_back(At(dib, x, y));
    }
    return out;
}

TEST(ShapeStretch, RowsMapOntoTheHeldRows)
{
    CShadeDIB shape(4, 20, 0);
    uint32_t* base = shape.GetBits();
    // Turns the pointer for a stretched row back into the index of the held row it leads to.
    auto row = [&](int y) { return static_cast<int>((shape.GetPixelPtr(0, y) - base) / shape.GetStride()); };

    // The ten extra rows all show held row 10: rows up to 10 map to themselves, and from 21 on the
    // shift is 10, so row 29 reaches held row 19.
    shape.SetHeight(30); // taller: the middle row repeats
    for (int y = 0; y <= 10; y++) {
        EXPECT_EQ(row(y), y) << y;
    }
    for (int y = 11; y <= 20; y++) {
        EXPECT_EQ(row(y), 10) << y;
    }
    for (int y = 21; y <= 29; y++) {
        EXPECT_EQ(row(y), y - 10) << y;
    }

    // Both ends are kept: rows 0 to 5 are the top and 6 to 9 show held rows 16 to 19, leaving out
    // 6 to 15.
    shape.SetHeight(10); // shorter: middle rows drop out
    for (int y = 0; y <= 5; y++) {
        EXPECT_EQ(row(y), y) << y;
    }
    for (int y = 6; y <= 9; y++) {
        EXPECT_EQ(row(y), y + 10) << y;
    }

    // A height of 0 goes back to the held height.
    shape.SetHeight(0);
    EXPECT_EQ(shape.GetShapeHeight(), 20);
    EXPECT_EQ(row(15), 15);
    // Stretched rows and columns never leave the buffer.
    shape.SetHeight(30);
    EXPECT_EQ(shape.GetPixelPtr(100, 1000), base + 19 * shape.GetStride() + 31);
    // The stretched height does not change the height of the bitmap itself.
    EXPECT_EQ(shape.GetDY(), 20);
}

TEST(ShapeGrey, CopiesGreyLevelAndAlphaClipped)
{
    CShadeDIB grey(2, 2, 0);
    Set(grey, 0, 0, 0x80400000);
    Set(grey, 1, 0, 0xFF10FFFF); // bits 0-15 are not read
    // Alpha 0 does not clear the colour: the level is copied as it is and arrives as 0x00FFFFFF.
    Set(grey, 0, 1, 0x00FF0000);
    CAlphaDIB dest(3, 2);
    FillAll(dest, 0x11);
    // The requested 5 x 5 area is cut to the 2 x 2 shape. It lands at column 1, so column 0 of the
    // destination keeps its fill.
    grey.CopyGreyTo(&dest, 1, 0, 0, 0, 5, 5);
    EXPECT_EQ(RowOf(dest, 0), (Row{0x11, 0x80404040, 0xFF101010}));
    EXPECT_EQ(RowOf(dest, 1), (Row{0x11, 0x00FFFFFF, 0}));
    EXPECT_TRUE(dibtest::PaddingIs(dest, 0x11));
}

// One row of mask pixels shaded with the flat colour 0x804020 (each channel
// x 255 >> 8: base 0xFF7F3F1F) into a row that held 0x11111111.
struct ShadeCase {
    const char* what;
    uint32_t mask;
    int mode;
    int alpha;
    uint32_t expected;
};

// With strength and light, 200 x 100 >> 8 = 78 is added to each channel: 0x7F becomes 0xCD.
// Without strength, light 64 scales by 255 - 128 = 127, and 127 x 127 >> 8 = 63 = 0x3F. Half
// coverage gives alpha 255 x 8 / 16 = 127. In mix mode both sides are halved and added: 102 + 8 =
// 110 = 0x6E.
TEST(ShadeRect, LightCoverageAndAlpha)
{
    const ShadeCase cases[] = {
        {"outside", Mask(0, 200, 100), 0, 255, 0x11111111},
        {"unlit partial keeps the base", Mask(8, 0, 0), 0, 255, 0xFF7F3F1F},
        {"highlight adds 200 x 100 >> 8", Mask(16, 200, 100), 0, 255, 0xFFCD8D6D},
        {"shadow scales by 255 - 2L", Mask(16, 0, 64), 0, 255, 0xFF3F1F0F},
        {"shadow past half goes black", Mask(16, 0, 200), 0, 255, 0xFF000000},
        {"partial coverage as alpha", Mask(8, 200, 100), 0, 255, 0x7FCD8D6D},
        {"partial coverage mixed", Mask(8, 200, 100), CShadeDIB::kModeMix, 255, 0x876E4E3E},
        {"translucent unlit is premultiplied", Mask(16, 0, 0), 0, 128, 0x803F1F0F},
        {"translucent light is scaled", Mask(16, 200, 100), 0, 128, 0x80664636},
    };
    for (const ShadeCase& c : cases) {
        CShadeDIB shape(1, 1, 0);
        Set(shape, 0, 0, c.mask);
        CAlphaDIB dest(1, 1);
        FillAll(dest, 0x11111111);
        // Equal colours at both ends make the ramp flat, so the row plays no part in the result.
        shape.ShadeWithRamp(&dest, 0, 0, 0, 0x804020, 0x804020, c.mode, c.alpha, 0);
        EXPECT_EQ(At(dest, 0, 0), c.expected) << c.what;
    }
}

TEST(ShadeRect, RampFollowsTheDestinationRows)
{
    CShadeDIB shape(1, 4, 0);
    FillAll(shape, Mask(16, 0, 0));
    CAlphaDIB dest(1, 4);
    // The weight is row x 255 / 4, so the end colour is approached but not reached: the last row
    // gives 255 x 191 >> 8 = 190 = 0xBE.
    shape.ShadeWithRamp(&dest, 0, 0, 0, 0x000000, 0x0000FF, 0, 255, 0);
    // Weights 0, 63, 127, 191 of 255; red 255 x w >> 8.
    EXPECT_EQ(Column(dest, 0), (Row{0xFF000000, 0xFF00003E, 0xFF00007E, 0xFF0000BE}));
}

TEST(ShadeRect, PlacementClipsToShapeAndDestination)
{
    CShadeDIB shape(3, 1, 0);
    FillAll(shape, Mask(16, 0, 0));
    CAlphaDIB dest(4, 1);
    // Placed at column 2 of 4, the shape loses its last column on the right. At -2 below, only its
    // last column lands, on column 0, and the earlier pixels stay.
    shape.ShadeRect(&dest, 2, 0, 0, 0, 3, 1, 0, CColorRamp(0xFF, 0xFF), 0, 255, 0);
    EXPECT_EQ(RowOf(dest, 0), (Row{0, 0, 0xFF0000FE, 0xFF0000FE}));
    shape.ShadeRect(&dest, -2, 0, 0, 0, 3, 1, 0, CColorRamp(0xFF00, 0xFF00), 0, 255, 0);
    EXPECT_EQ(RowOf(dest, 0), (Row{0xFF00FE00, 0, 0xFF0000FE, 0xFF0000FE}));
    EXPECT_TRUE(dibtest::PaddingIs(dest, 0));
}

// Rows 0 and 1 belong to the gradient list, rows 2 and 3 to the shade list. The clear mode sets
// the gradient rows to 0; otherwise they receive the colour unchanged, with its zero alpha. The
// shade rows are opaque and scaled, 0x10 to 0x0F.
TEST(ShadeLists, FlatShadingClearsOrFillsGradientAreas)
{
    struct Case {
        int mode;
        uint32_t top;
    } cases[] = {{CShadeDIB::kModeClearGradient, 0}, {0, 0x00102030}};
    for (const Case& c : cases) {
        CShadeDIB shape(4, 4, CShadeDIB::kShadeUseLists);
        FillAll(shape, Mask(16, 0, 0));
        shape.GetGradientList().AddRect(CTQRect(0, 0, 4, 2));
        shape.GetShadeList().AddRect(CTQRect(0, 2, 4, 2));
        CAlphaDIB dest(4, 4);
        FillAll(dest, 0x55555555);
        shape.ShadeFlat(&dest, 0, 0, 0, 0x00102030, c.mode, 255, 0);
        EXPECT_EQ(Column(dest, 3), (Row{c.top, c.top, 0xFF0F1F2F, 0xFF0F1F2F})) << c.mode;
    }
}

TEST(ShadeLists, RampShadingPaintsGradientAreasOpaque)
{
    CShadeDIB shape(2, 4, CShadeDIB::kShadeUseLists);
    FillAll(shape, Mask(16, 0, 0));
    shape.GetGradientList().AddRect(CTQRect(0, 0, 1, 4));
    shape.GetShadeList().AddRect(CTQRect(1, 0, 1, 4));
    CAlphaDIB dest(2, 4);
    shape.ShadeWithRamp(&dest, 0, 0, 0, 0x000000, 0x0000FF, 0, 255, 0);
    // From the ramp's colour at row 0 (0) to row 3 (190) in 255ths.
    EXPECT_EQ(Column(dest, 0), (Row{0xFF000000, 0xFF00002E, 0xFF00005E, 0xFF00008D}));
    EXPECT_EQ(Column(dest, 1), (Row{0xFF000000, 0xFF00003E, 0xFF00007E, 0xFF0000BE}));
}

TEST(Gloss, HighlightFadesDownTheUpperHalfAndGlowRisesInTheLower)
{
    CShadeDIB shape(2, 8, 0);
    FillAll(shape, Mask(16, 0, 0));
    // Half coverage weakens the highlight: this pixel gets 49 of the 100 in the top row.
    Set(shape, 1, 0, Mask(8, 0, 0));
    CAlphaDIB dest(2, 8);
    FillAll(dest, 0xFF000000);
    Set(dest, 0, 0, 0x80000000);
    shape.AddGloss(&dest, 0, 0, 100, 20, 40, 0);
    // Rows 0..3: 100, 80, 60, 40; rows 4..7: glow 0, 10, 20, 30.
    EXPECT_EQ(Column(dest, 1),
              (Row{0xFF313131, 0xFF505050, 0xFF3C3C3C, 0xFF282828, 0xFF000000, 0xFF0A0A0A, 0xFF141414, 0xFF1E1E1E}));
    // A translucent pixel takes the brightness scaled by its alpha.
    EXPECT_EQ(At(dest, 0, 0), 0x80323232u);
}

TEST(Gloss, RimRoundsTheLowerEdgeOfTheHighlight)
{
    CShadeDIB shape(4, 8, 0);
    FillAll(shape, Mask(16, 0, 0));
    CAlphaDIB dest(4, 8);
    FillAll(dest, 0xFF000000);
    // Highlight brightness is 64 at both ends and the glow is 0, so any difference between the
    // rows comes from the two-row rim.
    shape.AddGloss(&dest, 0, 0, 64, 64, 0, 2);
    EXPECT_EQ(RowOf(dest, 0), (Row{0xFF404040, 0xFF404040, 0xFF404040, 0xFF404040}));
    EXPECT_EQ(RowOf(dest, 1), (Row{0xFF404040, 0xFF404040, 0xFF404040, 0xFF404040}));
    // First rim row: the full widened run, 64 x 16 x 255 >> 12 = 63.
    EXPECT_EQ(RowOf(dest, 2), (Row{0xFF3F3F3F, 0xFF3F3F3F, 0xFF3F3F3F, 0xFF3F3F3F}));
    // Last rim row: half brightness, inset 5/16 and stretched over 5 pixels.
    EXPECT_EQ(RowOf(dest, 3), (Row{0xFF1F1F1F, 0xFF1F1F1F, 0xFF1F1F1F, 0xFF050505}));
    for (int y = 4; y < 8; y++) {
        EXPECT_EQ(RowOf(dest, y), (Row{0xFF000000, 0xFF000000, 0xFF000000, 0xFF000000})) << y;
    }
}

// The result is the root in sixteenths, rounded down: 3 gives 27, as 16 x 1.732 is 27.7. Only the
// low 24 bits count, so 0x1000004 gives the same as 4.
TEST(Gloss, FixedPointRoot)
{
    struct Case {
        uint32_t x;
        int expected;
    } cases[] = {{0, 0}, {1, 16}, {4, 32}, {3, 27}, {0x1000004, 32}, {0xFFFFFF, 65535}};
    for (const Case& c : cases) {
        EXPECT_EQ(ISqrtFixed8(c.x), c.expected) << c.x;
    }
}

} // namespace

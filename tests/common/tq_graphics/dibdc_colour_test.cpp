/*
 * Checks the colour fills of the software image with exact pixel values, since the rounding of
 * each mix is part of the expected result. Gradients are tested first as plain colour functions,
 * then writing rows straight into a buffer, and then through the image's own fill, which adds
 * clipping. The remaining tests cover blended rectangles, alpha ramps, spans, tints, vertical
 * gradients and gradient borders. Many fill the buffer with a marker value beforehand, so that
 * untouched pixels and padding columns can be recognised.
 */
#include "tq_graphics/colormap.h"
#include "tq_graphics/dibdc.h"

#include "dib_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

using dibtest::At;
using dibtest::FillAll;
using dibtest::RowOf;
using dibtest::Set;

namespace {

using Row = std::vector<uint32_t>;

// Reads one column from top to bottom, the direction in which the gradients vary.
Row Column(CTQDibDC& dib, int x)
{
    Row out;
    for (int y = 0; y < dib.GetDY(); y++) {
        out.push_back(At(dib, x, y));
    }
    return out;
}

TEST(Gradient, ColourAtInterpolatesInTwoHundredFiftySixths)
{
    // The weight is position x 256 / length, and the product is rounded down: position 1 of 4
    // weighs 64, and 255 x 64 >> 8 = 63. Positions before 0 or past the length give the end
    // colours. A gradient of length 1 gives colour 0 even at its end.
    CGradient2D red(CGradient2D::kTwoColours, 4, 0x000000, 0x0000FF);
    struct Case {
        int position;
        uint32_t expected;
    } cases[] = {{-1, 0}, {0, 0}, {1, 63}, {2, 127}, {3, 191}, {4, 255}, {9, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(red.ColourAt(c.position), c.expected) << c.position;
    }
    CGradient2D greenToBlue(CGradient2D::kTwoColours, 4, 0xFF00FF00, 0xFF0000);
    EXPECT_EQ(greenToBlue.ColourAt(2), 0x7F7F00u);
    EXPECT_EQ(greenToBlue.ColourAt(0), 0x00FF00u); // top byte dropped
    CGradient2D shortOne(CGradient2D::kTwoColours, 1, 0x112233, 0x445566);
    EXPECT_EQ(shortOne.ColourAt(1), 0x112233u);
}

TEST(Gradient, UniformByKind)
{
    // Kind 2 compares the first two colours and ignores the third, kind 3 compares all three, and
    // the other kinds tried here, 0 and 4, count as uniform whatever their colours.
    struct Case {
        int kind;
        uint32_t c0, c1, c2;
        bool uniform;
    } cases[] = {
        {2, 5, 5, 9, true},  {2, 5, 6, 5, false}, {3, 5, 5, 5, true},
        {3, 5, 5, 6, false}, {4, 5, 6, 7, true},  {0, 1, 2, 3, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CGradient2D(c.kind, 10, c.c0, c.c1, c.c2).IsUniform(), c.uniform) << c.kind;
    }
}

TEST(Gradient, FillRowsOpaqueOrMixedOverTheOldPixels)
{
    // At 50 percent the row's colour is averaged with the old pixel and the top byte becomes 0xFF:
    // gradient row 1 has red 63, and (63 + 255) / 2 = 159 = 0x9F.
    CGradient2D g(CGradient2D::kTwoColours, 4, 0x000000, 0x0000FF);
    CTQDibDC dib(2, 3);
    FillAll(dib, 0x00FFFFFF);
    g.FillRows(dib.GetBits(), 0, 1, 2, 3, dib.GetStride(), 50);
    // Rows 1..3 of the gradient, but only three rows: 1, 2, 3.
    EXPECT_EQ(Column(dib, 1), (Row{0xFF7F7F9F, 0xFF7F7FBF, 0xFF7F7FDF}));
    // Opaque; a negative first row counts as 0.
    FillAll(dib, 0x11);
    g.FillRows(dib.GetBits(), 0, -3, 2, 3, dib.GetStride(), 100);
    EXPECT_EQ(Column(dib, 0), (Row{0xFF000000, 0xFF00003F, 0xFF00007F}));
    FillAll(dib, 0x11);
    // Rows past the gradient's end are not written.
    g.FillRows(dib.GetBits(), 0, 2, 2, 9, dib.GetStride(), 100);
    // Nine rows were asked for from row 2 of a four-row gradient, but only rows 2 and 3 exist. The
    // third destination row keeps the marker.
    EXPECT_EQ(Column(dib, 0), (Row{0xFF00007F, 0xFF0000BF, 0x11}));
}

TEST(GradientFill, ClipsAndMovesTheSourceRow)
{
    // Red over 6 rows: 0, 41, 84, 127, 169, 212.
    CGradient2D g(CGradient2D::kTwoColours, 6, 0x000000, 0x0000FF);
    // Row 1 of 6 weighs 256 / 6 = 42, and 255 x 42 >> 8 = 41 = 0x29. The INT_MAX case must draw
    // nothing, although x + dx does not fit in an int there.
    struct Case {
        int x, y, sx, sy, dx, dy;
        Row expected;
    } cases[] = {
        {0, 0, 0, 0, 3, 6, {0xFF000000, 0xFF000029, 0xFF000054, 0xFF00007F, 0xFF0000A9, 0xFF0000D4}},
        // Above the image: the gradient starts two rows in.
        {0, -2, 0, 0, 3, 6, {0xFF000054, 0xFF00007F, 0xFF0000A9, 0xFF0000D4, 0x11, 0x11}},
        // A negative source row moves the fill down instead.
        {0, 0, 0, -3, 3, 6, {0x11, 0x11, 0x11, 0xFF000000, 0xFF000029, 0xFF000054}},
        {0, 4, 0, 0, 3, 6, {0x11, 0x11, 0x11, 0x11, 0xFF000000, 0xFF000029}},
        {0, 0, 0, 0, 3, 0, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
        {INT_MAX, 0, 0, 0, 3, 6, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(3, 6);
        FillAll(dib, 0x11);
        dib.FillGradient(g, c.x, c.y, c.sx, c.sy, c.dx, c.dy, 100);
        EXPECT_EQ(Column(dib, 2), c.expected) << c.x << "," << c.y << " from " << c.sy;
        EXPECT_TRUE(dibtest::PaddingIs(dib, 0x11));
    }
}

TEST(GradientFill, UniformOrShortGradients)
{
    // Equal colours: one plain fill with colour 0 as it is, whatever the length.
    CGradient2D flat(CGradient2D::kTwoColours, 2, 0x00123456, 0x00123456);
    CTQDibDC dib(2, 4);
    // The 40 percent is ignored and the top byte stays 0, and all four rows are filled although
    // the gradient is only two long.
    dib.FillGradient(flat, 0, 0, 0, 0, 2, 4, 40);
    EXPECT_EQ(Column(dib, 0), (Row{0x123456, 0x123456, 0x123456, 0x123456}));
    // Length 1: colour 0 on its one row only.
    CGradient2D one(CGradient2D::kTwoColours, 1, 0x112233, 0x445566);
    FillAll(dib, 0);
    dib.FillGradient(one, 0, 0, 0, 0, 2, 4, 100);
    EXPECT_EQ(Column(dib, 1), (Row{0xFF112233, 0, 0, 0}));
}

TEST(BlendFill, PlainImageMixesColourInThirtySecondsAndSixtyFourths)
{
    // On a plain image a mixed pixel loses its top byte, and so does an unmixed one at alpha 0 or
    // below. From 255 up the colour is stored whole, top byte included.
    struct Case {
        uint32_t old, colour;
        int alpha;
        uint32_t expected;
    } cases[] = {
        {0xAA102030, 0x00FFFFFF, 0, 0x00102030},   {0xAA102030, 0x00FFFFFF, -5, 0x00102030},
        {0xFF804020, 0x00000000, 128, 0x00402010}, // 16 of 32 and 32 of 64
        {0xFF804020, 0x11223344, 255, 0x11223344}, {0xFF804020, 0x11223344, 300, 0x11223344},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(1, 1);
        Set(dib, 0, 0, c.old);
        dib.FillRectBlend(CTQRect(0, 0, 1, 1), c.colour, c.alpha);
        EXPECT_EQ(At(dib, 0, 0), c.expected) << c.alpha;
    }
}

TEST(BlendFill, AlphaImageMixesAllFourChannels)
{
    // Here the top byte is mixed like the colours: 0xFF halfway to 0 gives 0x7F. At alpha 0 the
    // old pixel stays complete, unlike on a plain image.
    struct Case {
        uint32_t old, colour;
        int alpha;
        uint32_t expected;
    } cases[] = {
        {0xFF804020, 0x00000000, 128, 0x7F402010},
        {0xFF804020, 0x11223344, 255, 0x11223344},
        {0xFF804020, 0x11223344, 0, 0xFF804020},
    };
    for (const Case& c : cases) {
        CAlphaDIB dib(1, 1);
        Set(dib, 0, 0, c.old);
        dib.FillRectBlend(CTQRect(0, 0, 1, 1), c.colour, c.alpha);
        EXPECT_EQ(At(dib, 0, 0), c.expected) << c.alpha;
    }
}

TEST(BlendFill, ClipsToTheImageAndOrigin)
{
    CTQDibDC dib(3, 2);
    // The origin shifts the rectangle by one column, but it still spans the whole width. Only its
    // top edge at row 1 lies inside, so row 0 must stay clear.
    dib.SetScreenOrigin(1, 0);
    dib.FillRectBlend(CTQRect(-5, 1, 100, 100), 0x7, 255);
    EXPECT_EQ(RowOf(dib, 0), (Row{0, 0, 0}));
    EXPECT_EQ(RowOf(dib, 1), (Row{7, 7, 7}));
    EXPECT_TRUE(dibtest::PaddingIs(dib, 0));
}

TEST(AlphaRamp, FourDirectionsOverTheClippedArea)
{
    struct Case {
        int direction;
        Row alphas; // along rows (0, 1) or columns (2, 3)
    } cases[] = {
        {0, {0, 50, 100, 150}},
        {1, {200, 150, 100, 50}},
        {2, {0, 50, 100, 150}},
        {3, {200, 150, 100, 50}},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(4, 4);
        // Step k of 4 gets alpha k x 200 / 4, so directions 0 and 2 run from 0 to 150, and 1 and 3
        // run from 200 down to 50. The ramp replaces the colour's own top byte, 0xFF here.
        dib.FillRectAlphaRamp(CTQRect(0, 0, 4, 4), 0xFF123456, 200, c.direction);
        for (int k = 0; k < 4; k++) {
            int x = c.direction >= 2 ? k : 1;
            int y = c.direction >= 2 ? 2 : k;
            EXPECT_EQ(At(dib, x, y), c.alphas[static_cast<size_t>(k)] << 24 | 0x123456u) << c.direction << " " << k;
        }
    }
    CTQDibDC none(2, 2);
    // A direction outside 0 to 3 draws nothing.
    none.FillRectAlphaRamp(CTQRect(0, 0, 2, 2), 0x123456, 200, 4);
    EXPECT_EQ(RowOf(none, 0), (Row{0, 0}));
    // The ramp spans the clipped rows only: two rows give 0 and 100.
    CTQDibDC cut(1, 2);
    // Ten rows are requested but two are left after clipping, so the second gets 200 / 2 = 100; a
    // ramp over all ten would give it 20.
    cut.FillRectAlphaRamp(CTQRect(0, 0, 1, 10), 0, 200, 0);
    EXPECT_EQ(Column(cut, 0), (Row{0, 100u << 24}));
}

TEST(SpanFill, SpansFollowOriginAndClip)
{
    CTQDibDC dib(6, 3);
    dib.SetScreenOrigin(1, 0);
    // The clip is given in the same shifted coordinates as the spans, so the origin moves both by
    // one.
    CTQRect clip(-1, 0, 4, 3); // buffer columns 0..3
    dib.PushClip(&clip);
    CEdgeList spans;
    spans.AddSpan(-3, 0, 4); // buffer -2..1: columns 0, 1
    spans.AddSpan(1, 1, 10); // buffer 2..: columns 2, 3
    spans.AddSpan(0, 7, 2);  // row outside
    dib.FillSpans(9, 0, 0, spans);
    EXPECT_EQ(RowOf(dib, 0), (Row{9, 9, 0, 0, 0, 0}));
    EXPECT_EQ(RowOf(dib, 1), (Row{0, 0, 9, 9, 0, 0}));
    EXPECT_EQ(RowOf(dib, 2), (Row{0, 0, 0, 0, 0, 0}));
}

TEST(Tint, AddsSaturatingAmountsAndKeepsTheTopByte)
{
    CTQDibDC dib(3, 2);
    FillAll(dib, 0x80F01020);
    dib.SetScreenOrigin(5, 5); // buffer coordinates: the origin does not apply
    // The amounts go to the low, middle and high colour byte in turn: 0x20 + 20 = 0x34, 0x10 + 30
    // = 0x2E, and 0xF0 + 40 stops at 0xFF. The rectangle covers rows -1 and 0, so row 1 is
    // unchanged.
    dib.AddColorRect(20, 30, 40, CTQRect(1, -1, 100, 2));
    EXPECT_EQ(RowOf(dib, 0), (Row{0x80F01020, 0x80FF2E34, 0x80FF2E34}));
    EXPECT_EQ(RowOf(dib, 1), (Row{0x80F01020, 0x80F01020, 0x80F01020}));
    EXPECT_TRUE(dibtest::PaddingIs(dib, 0x80F01020));
}

TEST(VerticalGradient, RowsInTwoHundredFiftyFifthsWithAlpha)
{
    CTQDibDC dib(2, 3);
    // Four rows from row -1: the first lies above the image.
    dib.FillVerticalGradient(CTQRect(1, -1, 5, 4), 0x000000, 0xFFFFFF, 0, 0, 200);
    // Row k of the four weighs k x 255 / 4, so the visible rows 1 to 3 weigh 63, 127 and 191, and
    // 255 x 63 >> 8 = 62 = 0x3E. Row 0 is clipped but still counted. The alpha of 200 goes unmixed
    // into the top byte as 0xC8.
    EXPECT_EQ(Column(dib, 1), (Row{0xC83E3E3E, 0xC87E7E7E, 0xC8BEBEBE}));
    EXPECT_EQ(Column(dib, 0), (Row{0, 0, 0}));
    // Columns past the width up to the stride are buffer, and may be written.
    EXPECT_EQ(At(dib, 5, 0), 0xC83E3E3Eu);
    EXPECT_EQ(At(dib, 6, 0), 0u);
}

TEST(GradientBorder, FramesFadeInwardAndCornersRound)
{
    CAlphaDIB dib(10, 10);
    // Frame i from the edge gets alpha i x 200 / 4, so the outermost frame has the colour with
    // alpha 0. The corner value 2 rounds the top-left corner and leaves the top-right and
    // bottom-left ones square.
    dib.DrawGradientBorder(4, 0, 0x102030, 0x102030, 2, 200, 0, false);
    const uint32_t frame[4] = {0x00102030, 0x32102030, 0x64102030, 0x96102030};
    // Along the middle row and column the frames run 0, 50, 100, 150.
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(At(dib, 5, i), frame[i]) << i;
        EXPECT_EQ(At(dib, 5, 9 - i), frame[i]) << i;
        EXPECT_EQ(At(dib, i, 5), frame[i]) << i;
        EXPECT_EQ(At(dib, 9 - i, 5), frame[i]) << i;
    }
    EXPECT_EQ(At(dib, 5, 4), 0u);
    // Top-left corner rounded (alpha by distance from (4, 4); 0 beyond it).
    const uint32_t corner[4][4] = {
        {0, 0, 0, 0},
        {0, 0, frame[1], frame[1]},
        {0, frame[1], frame[2], frame[2]},
        {0, frame[1], frame[2], frame[3]},
    };
    // The frame index is 4 less the whole part of the distance to (4, 4): pixel (2, 1) is 3.6 away
    // and takes frame 1, while (1, 1) is 4.2 away and is cleared completely, colour included.
    for (int j = 0; j < 4; j++) {
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(At(dib, k, j), corner[j][k]) << k << "," << j;
        }
    }
    // Unselected corners keep their frames.
    EXPECT_EQ(At(dib, 9, 0), frame[0]);
    EXPECT_EQ(At(dib, 8, 1), frame[1]);
    EXPECT_EQ(At(dib, 1, 8), frame[1]);
}

TEST(GradientBorder, FillFirstAndOversizedCornersStayInside)
{
    CAlphaDIB dib(6, 6);
    // The corner squares are larger than the image, so writes must be cut at its edges. Even pixel
    // (5, 5), the nearest to the arc centre at (21, 21), is 22.6 away and thus outside the radius
    // of 21. The fill made beforehand survives only in the padding columns.
    dib.DrawGradientBorder(1, 20, 0x000000, 0x0000FF, 15, 255, 255, true);
    // Every pixel lies beyond the 21-pixel corner squares' arcs: cleared.
    EXPECT_EQ(RowOf(dib, 3), (Row{0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(dibtest::PaddingIs(dib, 0xFF0000FF));
}

} // namespace

/*
 * Checks the drawing of straight, anti-aliased and rounded shapes, and the integer geometry that
 * goes with it: arc point lists, list editing, a 64-bit square root and line clipping. The list
 * tests turn a CPointList into plain pairs and compare the order as well as the content. The
 * drawing tests draw on a new image, whose pixels start at 0, and compare the outcome pixel by
 * pixel or as a text picture with # for ink. The arc tests and the filled shapes belong together:
 * a change to the arc points of a radius or style also moves the edges in the pictures.
 */
#include "tq_graphics/dibdc.h"

#include "dib_fixture.h"
#include "tq_core/util/tqreport.h"
#include "tq_graphics/shadepoly.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <utility>
#include <vector>

using dibtest::At;
using dibtest::FillAll;
using dibtest::Picture;
using dibtest::Set;
using Pic = std::vector<std::string>;
using Points = std::vector<std::pair<int, int>>;

namespace {

// Red is the low byte and alpha the top one. The value must differ from 0, the content of a new
// image.
constexpr uint32_t kInk = 0xFF0000FF;

// Pairs in a vector compare with == and print when a check fails. The list's order is kept, so
// each comparison covers the order too.
Points ToPoints(const CPointList& list)
{
    Points out;
    for (int i = 0; i < list.GetCount(); i++) {
        out.emplace_back(list.GetX(i), list.GetY(i));
    }
    return out;
}

TEST(QuarterCircle, BresenhamPointsByRadius)
{
    // The full list begins at x = 0 and runs down to y = 0, so y never rises along it. Radius 2
    // has two points in row 2, at x 0 and 1; with one per row the outer one, (1, 2), is kept.
    // Radius 0 is a single point and a negative radius gives an empty list.
    struct Case {
        int r;
        bool onePerRow;
        Points expected;
    } cases[] = {
        {0, false, {{0, 0}}},
        {1, true, {{0, 1}, {1, 0}}},
        {2, false, {{0, 2}, {1, 2}, {2, 1}, {2, 0}}},
        {2, true, {{1, 2}, {2, 1}, {2, 0}}},
        {3, false, {{0, 3}, {1, 3}, {2, 2}, {3, 1}, {3, 0}}},
        {3, true, {{1, 3}, {2, 2}, {3, 1}, {3, 0}}},
        {4, true, {{1, 4}, {3, 3}, {3, 2}, {4, 1}, {4, 0}}},
        {-1, false, {}},
    };
    for (const Case& c : cases) {
        CPointList list;
        BuildQuarterCircle(list, c.r, c.onePerRow);
        EXPECT_EQ(ToPoints(list), c.expected) << "r " << c.r << " one per row " << c.onePerRow;
    }
}

TEST(QuarterCircle, CornerStylesInsetAndPushOut)
{
    // Style 0 is the plain circle with one point per row, as in the test above. Style 3 gives no
    // points at all, while 0x40 is masked off before the choice and so acts as style 0.
    struct Case {
        int r, style;
        Points expected;
    } cases[] = {
        {2, 0, {{1, 2}, {2, 1}, {2, 0}}},
        // Circle of 3 moved one step in: the same rows as the circle of 2.
        {2, 1, {{1, 2}, {2, 1}, {2, 0}}},
        {3, 1, {{1, 3}, {2, 3}, {2, 2}, {3, 1}, {3, 0}}},
        // Circle of 1 pushed out, the diagonal gap closed at (1, 1).
        {2, 2, {{0, 2}, {1, 1}, {2, 0}}},
        {2, 3, {}},
        {2, 0x40, {{1, 2}, {2, 1}, {2, 0}}}, // masked to 0
    };
    for (const Case& c : cases) {
        CPointList list;
        BuildCornerCircle(list, c.r, true, c.style);
        EXPECT_EQ(ToPoints(list), c.expected) << "r " << c.r << " style " << c.style;
    }
}

TEST(PointList, InsertByYKeepsDescendingOrder)
{
    // A new point goes behind existing ones of the same y: (5, 8) lands after (0, 8). A y above
    // the others goes to the front, one below them to the end.
    struct Case {
        int x, y;
        Points expected;
    } cases[] = {
        {5, 7, {{0, 9}, {0, 8}, {5, 7}, {0, 6}}},
        {5, 10, {{5, 10}, {0, 9}, {0, 8}, {0, 6}}},
        {5, 2, {{0, 9}, {0, 8}, {0, 6}, {5, 2}}},
        {5, 8, {{0, 9}, {0, 8}, {5, 8}, {0, 6}}},
    };
    for (const Case& c : cases) {
        CPointList list;
        list.Push(0, 9);
        list.Push(0, 8);
        list.Push(0, 6);
        list.InsertByY(c.x, c.y);
        EXPECT_EQ(ToPoints(list), c.expected) << c.y;
    }
}

TEST(PointList, EditingAndBadIndexes)
{
    CPointList list;
    for (auto [x, y] : Points{{1, 1}, {1, 1}, {1, 1}, {2, 1}, {2, 1}, {1, 1}}) {
        list.Push(x, y);
    }
    // Only neighbouring points are compared. The six pushed points shrink to three, and the last
    // of them still equals the first.
    list.RemoveDuplicates();
    EXPECT_EQ(ToPoints(list), (Points{{1, 1}, {2, 1}, {1, 1}}));
    list.RemoveAt(1);
    list.RemoveLast();
    EXPECT_EQ(ToPoints(list), (Points{{1, 1}}));

    // One point is left, so index 1 is already past the end. Each of the five calls reports once;
    // the getters return 0 and the other calls leave the list as it was.
    unsigned long reports = GetReportCount();
    EXPECT_EQ(list.GetX(1), 0);
    EXPECT_EQ(list.GetY(-1), 0);
    list.SetX(5, 9);
    list.SetY(1, 9);
    list.RemoveAt(1);
    EXPECT_EQ(GetReportCount(), reports + 5);
    EXPECT_EQ(ToPoints(list), (Points{{1, 1}}));

    for (int i = 0; i < 300; i++) {
        list.Push(i, -i);
    }
    EXPECT_EQ(list.GetCount(), 301);
    // The old point still sits at index 0, so the last push, i = 299, is found at index 300.
    EXPECT_EQ(list.GetY(300), -299);
    list.Clear();
    EXPECT_EQ(list.GetCount(), 0);
    // Called on the empty list: it has to return without touching an entry that is not there.
    list.RemoveLast();
}

TEST(IntegerRoot, SixtyFourBitSquareRoot)
{
    // The root is rounded down: 46340 x 46340 = 2147395600 is within 2147483647, 46341 x 46341 is
    // not. Negative input gives 0. The last two inputs do not fit 32 bits.
    struct Case {
        int64_t a, r;
    } cases[] = {{0, 0},
                 {15, 3},
                 {16, 4},
                 {2147483647, 46340},
                 {-1, 0},
                 {int64_t(1) << 62, int64_t(1) << 31},
                 {INT64_MAX, 3037000499}};
    for (const Case& c : cases) {
        EXPECT_EQ(ISqrt64(c.a), c.r) << c.a;
    }
    // x = 2 is halfway from (0, 0) to (4, 8), so y is 4. The vertical line in the next check has
    // an x difference of 0 to divide by; there the y of the first end, 7, is returned.
    EXPECT_EQ(ClipLineAtX(2, 0, 0, 4, 8), 4);
    EXPECT_EQ(ClipLineAtX(3, 3, 7, 3, 9), 7);
}

TEST(StraightLine, HorizontalAndVerticalOnlyClippedToTheImage)
{
    // Both ends belong to the line and may come in either order: 9 to 5 gives five pixels. The
    // width is centred, and an even one puts its extra pixel on the lower side: 3 at y = 10 covers
    // rows 9 to 11, 2 at x = 5 covers columns 4 and 5. The distance from INT_MIN to INT_MAX does
    // not fit an int, so it must not be computed as one.
    struct Case {
        int x1, y1, x2, y2, width;
        Points expected;
    } cases[] = {
        {5, 5, 9, 7, 1, {}}, // diagonal: nothing
        {9, 5, 5, 5, 1, {{5, 5}, {6, 5}, {7, 5}, {8, 5}, {9, 5}}},
        {2, 8, 2, 100, 1, {{2, 8}, {2, 9}, {2, 10}, {2, 11}}},
        {-4, 0, 1, 0, 1, {{0, 0}, {1, 0}}},
        {3, 3, 3, 3, 1, {{3, 3}}},
        {20, 0, 20, 5, 1, {}},
        {0, -1, 5, -1, 1, {}},
        {INT_MIN,
         2,
         INT_MAX,
         2,
         1,
         {{0, 2}, {1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}, {6, 2}, {7, 2}, {8, 2}, {9, 2}, {10, 2}, {11, 2}}},
        {0,
         10,
         4,
         10,
         3,
         {{0, 9},
          {1, 9},
          {2, 9},
          {3, 9},
          {4, 9},
          {0, 10},
          {1, 10},
          {2, 10},
          {3, 10},
          {4, 10},
          {0, 11},
          {1, 11},
          {2, 11},
          {3, 11},
          {4, 11}}},
        {5, 0, 5, 2, 2, {{4, 0}, {5, 0}, {4, 1}, {5, 1}, {4, 2}, {5, 2}}},
        {5, 0, 5, 2, 0, {}},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(12, 12);
        dib.DrawLine(kInk, c.x1, c.y1, c.x2, c.y2, c.width);
        Points drawn;
        // Pixels are collected row by row from left to right, which fixes the order of the
        // expected points.
        for (int y = 0; y < 12; y++) {
            for (int x = 0; x < 12; x++) {
                if (At(dib, x, y) == kInk) {
                    drawn.emplace_back(x, y);
                }
            }
        }
        EXPECT_EQ(drawn, c.expected) << c.x1 << "," << c.y1 << " " << c.x2 << "," << c.y2 << " width " << c.width;
    }
}

TEST(StraightLine, FollowsTheOriginAndClip)
{
    CTQDibDC dib(6, 3);
    dib.SetScreenOrigin(1, 1);
    // The clip is in context coordinates: with the origin at (1, 1) it covers buffer row 1,
    // columns 1 to 3. Of the vertical line only the pixel (1, 1) remains, which the horizontal
    // line has already set.
    CTQRect clip(0, 0, 3, 1);
    dib.PushClip(&clip);
    dib.DrawLine(kInk, -3, 0, 10, 0, 1);
    dib.DrawLine(kInk, 0, -1, 0, 5, 1);
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{"......", ".###..", "......"}));
}

TEST(PixelBlend, MixesByDistanceFromTheLine)
{
    // Distances count in thousandths, and the weight of the old pixel grows from 0 to 128 as the
    // distance goes from 0 to 1500. At 750 it is 64: 255 x 64 / 128 = 127 = 0x7F. Distances below
    // 0 or above 1500 act like the nearer end. The top byte comes out as 0 even where it was 0xAA.
    struct Case {
        int distance;
        uint32_t old;
        uint32_t expected;
    } cases[] = {
        {0, 0xAAFF0000, 0x000000FF},   {1500, 0xAAFF0000, 0x00FF0000}, {3000, 0xAAFF0000, 0x00FF0000},
        {-20, 0xAAFF0000, 0x000000FF}, {750, 0xAAFF0000, 0x007F007F}, // weight 64 of 128 each
        {750, 0x0000FF00, 0x00007F7F},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(1, 1);
        uint32_t pixel = c.old;
        // The blend works through the pointer, so it can be given a local variable; the class of
        // the image decides which version runs.
        dib.BlendPixel(0x0000FF, 0x000000, &pixel, c.distance);
        EXPECT_EQ(pixel, c.expected) << c.distance;
    }
}

TEST(PixelBlend, AlphaVersionBlendsStraightAlpha)
{
    // Here the top byte is computed instead of cleared. When the resulting alpha is 0, the colour
    // becomes 0 as well, so 0x123456 does not survive in the second case.
    struct Case {
        int distance;
        uint32_t old;
        uint32_t expected;
    } cases[] = {
        // Alone on a transparent pixel: opaque colour (255 x 255 >> 8 x 256 / 255 = 254).
        {0, 0x00000000, 0xFF0000FE},
        // Far away over nothing: stays transparent.
        {1500, 0x00123456, 0x00000000},
        // Half over opaque green: w = 127, new alpha 126 + 128 = 254.
        {750, 0xFF00FF00, 0xFE007E80},
    };
    for (const Case& c : cases) {
        CAlphaDIB dib(1, 1);
        uint32_t pixel = c.old;
        dib.BlendPixel(0x0000FF, 0x000000, &pixel, c.distance);
        EXPECT_EQ(pixel, c.expected) << c.distance;
    }
}

TEST(AntiAliasedLine, HorizontalLineHasSoftNeighbours)
{
    CTQDibDC dib(10, 8);
    dib.DrawAALine(0xFFFFFF, 2, 3, 6, 3);
    // Neighbours at 1000 thousandths keep 85 of 128 of black.
    for (int x = 0; x < 10; x++) {
        // Both ends are drawn and the line stops square there: columns 1 and 7 stay 0, in the soft
        // rows too.
        bool on = x >= 2 && x <= 6;
        EXPECT_EQ(At(dib, x, 3), on ? 0x00FFFFFFu : 0u) << x;
        // White gets the remaining 43 of 128: 255 x 43 / 128 = 85 = 0x55.
        EXPECT_EQ(At(dib, x, 2), on ? 0x00555555u : 0u) << x;
        EXPECT_EQ(At(dib, x, 4), on ? 0x00555555u : 0u) << x;
        EXPECT_EQ(At(dib, x, 1), 0u);
        EXPECT_EQ(At(dib, x, 5), 0u);
    }
}

TEST(AntiAliasedLine, DiagonalLineBlendsItsSideNeighboursHalfway)
{
    CTQDibDC dib(8, 8);
    dib.DrawAALine(0xFFFFFF, 4, 4, 1, 1);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            uint32_t want = 0;
            if (y >= 1 && y <= 4) {
                if (x == y) {
                    want = 0x00FFFFFF;
                } else if (x == y - 1 || x == y + 1) {
                    // Half weight: 255 x 64 / 128 = 127 = 0x7F. Only the left and right neighbours
                    // within rows 1 to 4 are blended; rows 0 and 5, beyond the ends, stay 0.
                    want = 0x007F7F7F;
                }
            }
            EXPECT_EQ(At(dib, x, y), want) << x << "," << y;
        }
    }
}

TEST(AntiAliasedLine, StaysInsideTheImageWhateverTheEnds)
{
    // INT_MAX - INT_MIN does not fit an int, and the line from (3, 3) to itself has length 0,
    // which must not become a divisor.
    struct Case {
        int x1, y1, x2, y2;
    } cases[] = {
        {-100, -100, 100, 100}, {INT_MIN, 0, INT_MAX, 3}, {0, INT_MAX, 7, INT_MIN}, {3, 3, 3, 3}, {0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(8, 8);
        FillAll(dib, 0);
        dib.DrawAALine(0xFFFFFF, c.x1, c.y1, c.x2, c.y2);
        // An 8 pixel row is followed by padding up to the stride, so a write past the right edge
        // would show there.
        EXPECT_TRUE(dibtest::PaddingIs(dib, 0)) << c.x1;
    }
    CTQDibDC tiny(2, 2);
    tiny.DrawAALine(0xFFFFFF, 0, 0, 1, 1);
    // In an image of only 2 x 2 pixels, (0, 0) stays 0 although the line begins there.
    EXPECT_EQ(At(tiny, 0, 0), 0u);
}

TEST(AntiAliasedLine, ClipColumnsCutTheLine)
{
    CTQDibDC dib(12, 6);
    CTQRect clip(4, 0, 3, 6);
    dib.PushClip(&clip);
    dib.DrawAALine(0xFFFFFF, 1, 2, 10, 2);
    for (int x = 0; x < 12; x++) {
        // The clip covers columns 4 to 4 + 3 - 1 = 6; both ends of the line lie outside it.
        EXPECT_EQ(At(dib, x, 2), (x >= 4 && x <= 6) ? 0x00FFFFFFu : 0u) << x;
    }
}

TEST(RoundShapes, OutlineWithRadiusTwo)
{
    CTQDibDC dib(8, 8);
    dib.RoundRect(kInk, 0, 0, 8, 8, 2);
    // The arc of radius 2 reaches x = 1 in its outermost row and x = 2 in the next, so the insets
    // are 1 and 0 and just the four corner pixels are left out. The last row and column are 7,
    // because the far edge x + width is not part of the rectangle.
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{
                                         ".######.",
                                         "#......#",
                                         "#......#",
                                         "#......#",
                                         "#......#",
                                         "#......#",
                                         "#......#",
                                         ".######.",
                                     }));
}

TEST(RoundShapes, OutlineWithRadiusZeroIsAFrame)
{
    CTQDibDC a(7, 5);
    CTQDibDC b(7, 5);
    a.RoundRect(kInk, 1, 1, 5, 3, 0);
    b.FrameRect(kInk, 1, 1, 5, 3);
    EXPECT_EQ(Picture(a, kInk, 0), Picture(b, kInk, 0));
    EXPECT_EQ(Picture(a, kInk, 0), (Pic{".......", ".#####.", ".#...#.", ".#####.", "......."}));
    a.RoundRect(kInk, 0, 0, 0, 5, 2); // empty: nothing
    // b still holds the frame from above, so it shows that the call with width 0 changed nothing
    // in a.
    EXPECT_EQ(Picture(a, kInk, 0), Picture(b, kInk, 0));
}

TEST(RoundShapes, FilledRoundRectByStyleAndCornerMask)
{
    // A row's inset is the radius minus the arc's x in that row. Radius 3 in style 0 has x 1, 2,
    // 3, so insets 2, 1, 0; style 1 has x 2, 2, 3, so insets 1, 1, 0. Radius 100 becomes 4, half
    // the height, with x 1, 3, 3, 4 and insets 3, 1, 1, 0. A set mask bit rounds its corner and a
    // clear one leaves it square; -1 sets every bit.
    struct Case {
        int radius, style, mask;
        Pic expected;
    } cases[] = {
        {3,
         0,
         -1,
         {"..######..", ".########.", "##########", "##########", "##########", "##########", ".########.",
          "..######.."}},
        {3,
         1,
         -1,
         {".########.", ".########.", "##########", "##########", "##########", "##########", ".########.",
          ".########."}},
        // Top corners only.
        {3,
         0,
         2 | 4,
         {"..######..", ".########.", "##########", "##########", "##########", "##########", "##########",
          "##########"}},
        // Bottom-left only.
        {3,
         0,
         1,
         {"##########", "##########", "##########", "##########", "##########", "##########", ".#########",
          "..########"}},
        {3,
         0,
         0,
         {"##########", "##########", "##########", "##########", "##########", "##########", "##########",
          "##########"}},
        // A radius beyond half the height uses half the height.
        {100,
         0,
         -1,
         {"...####...", ".########.", ".########.", "##########", "##########", ".########.", ".########.",
          "...####..."}},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(10, 8);
        dib.FillRoundRect(kInk, 0, 0, 10, 8, c.radius, c.style, c.mask);
        EXPECT_EQ(Picture(dib, kInk, 0), c.expected)
            << "radius " << c.radius << " style " << c.style << " mask " << c.mask;
    }
}

TEST(RoundShapes, FilledRoundRectClipsToTheClipRectangle)
{
    CTQDibDC dib(10, 8);
    CTQRect clip(0, 0, 5, 3);
    dib.PushClip(&clip);
    // Mask 0 keeps the corners square, so the picture shows the effect of the clip alone: 5
    // columns by 3 rows.
    dib.FillRoundRect(kInk, 0, 0, 10, 8, 3, 0, 0);
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{"#####.....", "#####.....", "#####.....", "..........", "..........",
                                          "..........", "..........", ".........."}));
}

TEST(RoundShapes, FadingCornersTakeAlphaFromTheDistance)
{
    CTQDibDC dib(4, 4);
    dib.FillRoundRectAlpha(0x00123456, 0, 0, 4, 4, 2);
    const uint32_t alphas[4][4] = {
        {47, 207, 207, 47},
        {207, 255, 255, 207},
        {207, 255, 255, 207},
        {47, 207, 207, 47},
    };
    for (int y = 0; y < 4; y++) {
        for (int x = 0; x < 4; x++) {
            // The computed alpha takes the place of the colour's top byte. The colour itself is
            // stored unscaled, even at alpha 47, so the result is not premultiplied.
            EXPECT_EQ(At(dib, x, y), alphas[y][x] << 24 | 0x123456u) << x << "," << y;
        }
    }
}

TEST(RoundShapes, FadingCornersNeverLeaveTheRectangle)
{
    constexpr uint32_t kPaper = 0xEEEEEEEE;
    CTQDibDC dib(8, 8);
    FillAll(dib, kPaper);
    // Radius 10 is far beyond half of the side, 4. The two paper pixels around the rectangle catch
    // corner work that spills over.
    dib.FillRoundRectAlpha(0x00123456, 2, 2, 4, 4, 10);
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            bool inside = x >= 2 && x < 6 && y >= 2 && y < 6;
            if (!inside) {
                EXPECT_EQ(At(dib, x, y), kPaper) << x << "," << y;
            } else {
                EXPECT_EQ(At(dib, x, y) & 0xFFFFFF, 0x123456u);
            }
        }
    }
}

TEST(RoundShapes, CornerFillPaintsOutsideTheArc)
{
    CTQDibDC dib(8, 8);
    // Here the ink goes outside the arc. A row gets the radius minus the arc's x, plus one for the
    // arc's own pixel: with x 1, 2, 2 for radius 2 that makes 2, 1 and 1 pixels at each side.
    dib.FillRoundCorners(kInk, 0, 0, 8, 8, 2, 0);
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{
                                         "##....##",
                                         "#......#",
                                         "#......#",
                                         "........",
                                         "........",
                                         "#......#",
                                         "#......#",
                                         "##....##",
                                     }));
    CTQDibDC none(8, 8);
    none.FillRoundCorners(kInk, 0, 0, 8, 8, 0, 0);
    none.FillRoundCorners(kInk, 0, 0, 0, 8, 2, 0);
    EXPECT_EQ(Picture(none, kInk, 0), Pic(8, "........"));
}

} // namespace

/*
 * Draws into small in-memory bitmaps and compares the pixels, clip rectangles and flags that
 * result with values worked out by hand. The clip, blend, flag and shape tests use CTQDibDC
 * directly. The BaseRoutes tests go through RoutedDib, which sends two drawing calls to the base
 * class, so that the slower general route can be held to the same pixels as the direct one.
 */
#include "tq_graphics/tqdc.h"

#include "dib_fixture.h"
#include "tq_core/util/tqrect.h"
#include "tq_core/util/tqreport.h"
#include "tq_graphics/colormap.h"
#include "tq_graphics/dibdc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using dibtest::At;
using dibtest::FillAll;
using dibtest::Picture;
using Pic = std::vector<std::string>;

namespace {

constexpr uint32_t kInk = 0xFF0000FF;

bool Same(const CTQRect& a, const CTQRect& b)
{
    return a.IsEqual(b);
}

TEST(ClipStack, PopOnEmptyReportsOnceAndLaterPushesWork)
{
    CTQDibDC dib(4, 4);
    // The count may already be above zero from earlier tests, so only the difference from this
    // reading is compared.
    unsigned long reports = GetReportCount();
    dib.PopClip();
    EXPECT_EQ(GetReportCount(), reports + 1);
    // A refused pop must leave the depth at 0, not -1, or the push below would not bring it to 1.
    EXPECT_EQ(dib.GetClipDepth(), 0);

    CTQRect r(1, 1, 2, 2);
    dib.PushClip(&r);
    EXPECT_EQ(dib.GetClipDepth(), 1);
    dib.FillRect(kInk, 0, 0, 4, 4);
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{"....", ".##.", ".##.", "...."}));
    dib.PopClip();
    EXPECT_EQ(GetReportCount(), reports + 1);
}

TEST(ClipStack, PushedClipsReplaceRatherThanIntersect)
{
    CTQDibDC dib(8, 8);
    CTQRect first(0, 0, 2, 2);
    CTQRect second(1, 1, 3, 3);
    dib.PushClip(&first);
    dib.PushClip(&second);
    ASSERT_TRUE(dib.GetTopClip());
    // GetTopClip hands over a rectangle of its own; the temporary lives until the end of the
    // statement, long enough for the comparison. An intersection of the two clips would be (1, 1,
    // 1, 1) here, so the full second rectangle proves replacement.
    EXPECT_TRUE(Same(*dib.GetTopClip(), second));
    dib.PopClip();
    EXPECT_TRUE(Same(*dib.GetTopClip(), first));

    // Null lifts the clip until it is popped.
    dib.PushClip(nullptr);
    EXPECT_FALSE(dib.GetTopClip());
    dib.FillRect(kInk, 0, 0, 8, 8);
    EXPECT_EQ(At(dib, 7, 7), kInk);
    dib.PopClip();
    // Clears the ink left at (7, 7) by the unclipped fill; without this the check for 0 below
    // would fail even with the first clip back in force.
    FillAll(dib, 0);
    dib.FillRect(kInk, 0, 0, 8, 8);
    EXPECT_EQ(At(dib, 7, 7), 0u);
    EXPECT_EQ(At(dib, 1, 1), kInk);
}

TEST(ClipStack, TopClipIsInTheCallersCoordinatesAndLimitedByBounds)
{
    CTQDibDC dib(10, 10, 100, 50, 0, 0); // bounds (100, 50, 10, 10)
    dib.SetScreenOrigin(103, 54);        // origin (3, 4)
    CTQRect r(1, 1, 20, 2);
    dib.PushClip(&r);
    // Stored at (4, 5); the bounds cut it at buffer column 9, which is
    // caller column 6.
    std::unique_ptr<CDXYRect> top = dib.GetTopClip();
    ASSERT_TRUE(top);
    EXPECT_TRUE(Same(*top, CTQRect(1, 1, 6, 2)));
}

// The percentage is the weight of the second colour. At 50, 0x10 and 0x40 give 0x28; 1 and 2 give
// 1.5, cut to 1; 255 against 0 at 25 gives 191.25, cut to 0xBF. The top byte of either input does
// not reach the result.
TEST(BlendColors, MixesEachChannelWithTruncation)
{
    struct Case {
        uint32_t a, b;
        int percent;
        uint32_t expected;
    } cases[] = {
        {0xFF102030, 0x405060, 0, 0x102030}, {0x102030, 0xFF405060, 100, 0x405060}, {0x102030, 0x405060, 50, 0x283848},
        {0x010101, 0x020202, 50, 0x010101},  {0x0000FF, 0x000000, 25, 0x0000BF},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BlendColors(c.a, c.b, c.percent), c.expected) << c.percent;
    }
}

// The keep bit is settled by the constructor: SetFlags can neither clear it (first case) nor add
// it (second case), while the other bits are replaced by the value given.
TEST(ContextFlags, SetFlagsKeepsTheKeepBitAsItWas)
{
    struct Case {
        int kind; // 1 sets the keep bit at construction
        uint32_t value;
        uint32_t expected;
    } cases[] = {
        {1, 0, kDCFlagKeep},
        {0, kDCFlagKeep, 0},
        {1, kDCFlagKeep | 0x20000, kDCFlagKeep | 0x20000},
        {0, 0x20000, 0x20000},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(1, 1, 0, 0, c.kind, 0);
        dib.SetFlags(c.value);
        EXPECT_EQ(dib.GetFlags(), c.expected) << c.kind << " " << c.value;
    }
}

TEST(ContextShapes, FrameRectDrawsTheBorder)
{
    CTQDibDC dib(5, 4);
    dib.FrameRect(kInk, 0, 0, 5, 4);
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{"#####", "#...#", "#...#", "#####"}));
}

TEST(ContextShapes, RoundRectOverKeepsTheBackgroundOutsideTheCorners)
{
    constexpr uint32_t kPaper = 0xAAAAAAAA;
    CTQDibDC dib(10, 10);
    FillAll(dib, kPaper);
    // Shifts the 8 x 8 shape to buffer rows and columns 1 to 8, leaving a rim of paper on each
    // side that shows any pixel drawn outside it.
    dib.SetScreenOrigin(1, 1);
    dib.FillRoundRectOver(kInk, 0, 0, 8, 8, 2, 0);
    EXPECT_EQ(Picture(dib, kInk, kPaper), (Pic{
                                              "..........",
                                              "..######..",
                                              ".########.",
                                              ".########.",
                                              ".########.",
                                              ".########.",
                                              ".########.",
                                              ".########.",
                                              "..######..",
                                              "..........",
                                          }));
}

// A DIB whose gradient and span blits take the routes of the base context
// (through a temporary DIB), as any context that is not a DIB would.
class RoutedDib : public CTQDibDC {
public:
    using CTQDibDC::CTQDibDC;
    // The qualified call bypasses CTQDibDC's override. An unqualified call would dispatch back to
    // this method and recurse without end.
    void FillGradient(const CGradient2D& g, int x, int y, int sx, int sy, int dx, int dy, int opacity) override
    {
        CTQDC::FillGradient(g, x, y, sx, sy, dx, dy, opacity);
    }
    void BlitSpans(CTQDibDC* source, int x, int y, int sx, int sy, const CEdgeList& spans) override
    {
        CTQDC::BlitSpans(source, x, y, sx, sy, spans);
    }
};

TEST(BaseRoutes, GradientThroughATemporaryMatchesTheDirectFill)
{
    // Red rises over 4 rows: row p gets 255 x (64 p) >> 8.
    CGradient2D g(CGradient2D::kTwoColours, 4, 0x000000, 0x0000FF);
    struct Case {
        int opacity;
        std::vector<uint32_t> rows; // rows 0..5 of column 0
    } cases[] = {
        {100, {0x00FFFFFF, 0xFF00003F, 0xFF00007F, 0xFF0000BF, 0x00FFFFFF, 0x00FFFFFF}},
        // Halfway over white: red (63 + 255) / 2, green and blue 255 / 2.
        {50, {0x00FFFFFF, 0xFF7F7F9F, 0xFF7F7FBF, 0xFF7F7FDF, 0x00FFFFFF, 0x00FFFFFF}},
    };
    // Row 0 is cut by the clip and row 4 lies past the gradient's last row, so both keep the fill
    // value, top byte 0 included; written pixels get 0xFF there. Gradient row 1 is 255 x 64 >> 8 =
    // 63 = 0x3F, and at opacity 50 its red becomes (63 + 255) / 2 = 159 = 0x9F.
    for (const Case& c : cases) {
        CTQDibDC direct(4, 6);
        RoutedDib routed(4, 6);
        for (CTQDibDC* dib : {static_cast<CTQDibDC*>(&direct), static_cast<CTQDibDC*>(&routed)}) {
            FillAll(*dib, 0x00FFFFFF);
            CTQRect clip(0, 1, 4, 4);
            dib->PushClip(&clip);
            // Rows 1..4 pass the clip; gradient rows 1..3 remain of its 4.
            dib->FillGradient(g, 0, 0, 0, 0, 4, 6, c.opacity);
            for (int y = 0; y < 6; y++) {
                EXPECT_EQ(At(*dib, 0, y), c.rows[static_cast<size_t>(y)])
                    << (dib == &direct ? "direct" : "routed") << " opacity " << c.opacity << " row " << y;
                // The colour changes only from row to row, so the last column must equal the
                // first.
                EXPECT_EQ(At(*dib, 3, y), c.rows[static_cast<size_t>(y)]);
            }
        }
    }
}

TEST(BaseRoutes, SpanBlitThroughATemporaryKeepsTheRest)
{
    CTQDibDC src(4, 2);
    for (int y = 0; y < 2; y++) {
        for (int x = 0; x < 4; x++) {
            // Each source pixel encodes its own position, so a wrong offset shows up as a wrong
            // value: (2, 0) holds 0xC0000002 and (0, 1) holds 0xC000000A.
            dibtest::Set(src, x, y, 0xC0000000u + static_cast<uint32_t>(x + 10 * y));
        }
    }
    CEdgeList spans;
    // A span is start column, row and length in source coordinates. Blitted to (2, 1), this one
    // lands on columns 3 and 4 of row 1, and the next on column 2 of row 2.
    spans.AddSpan(1, 0, 2);
    spans.AddSpan(0, 1, 1);
    RoutedDib dst(6, 3);
    FillAll(dst, 0x11);
    dst.BlitSpans(&src, 2, 1, 0, 0, spans);
    EXPECT_EQ(dibtest::RowOf(dst, 0), (std::vector<uint32_t>{0x11, 0x11, 0x11, 0x11, 0x11, 0x11}));
    EXPECT_EQ(dibtest::RowOf(dst, 1), (std::vector<uint32_t>{0x11, 0x11, 0x11, 0xC0000001, 0xC0000002, 0x11}));
    EXPECT_EQ(dibtest::RowOf(dst, 2), (std::vector<uint32_t>{0x11, 0x11, 0xC000000A, 0x11, 0x11, 0x11}));
}

} // namespace

/*
 * Checks the pixel buffer itself and the basic operations on it: filling, copying between and
 * within images, clipping, change recording, premultiplying and the origin of a drawing context.
 * Three coordinate systems meet here: a caller's coordinates are shifted by the origin to reach
 * buffer pixels, and bounds are given in the parent's coordinates, shifted by the context's
 * position. The blit tests number their source pixels, so a wrong offset shows as a wrong value
 * and not just as a missing pixel. Rows are longer in memory than the visible width, and several
 * tests inspect that padding to catch writes past the right edge.
 */
#include "tq_graphics/dibdc.h"

#include "dib_fixture.h"
#include "tq_core/util/tqrect.h"
#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using dibtest::At;
using dibtest::FillAll;
using dibtest::Picture;
using dibtest::Set;
using Pic = std::vector<std::string>;

namespace {

constexpr uint32_t kInk = 0xFF0000FF;

TEST(DibBuffer, SizesRoundTheStrideAndKeepAtLeastOnePixel)
{
    // A positive width is rounded up to a multiple of 32: 33 gives a stride of 64, 32 stays 32. A
    // width of zero or less gives a stride of 1, so that one pixel exists, while GetWidth still
    // returns the requested number, even -5.
    struct Case {
        int w, h;
        int stride, rows;
    } cases[] = {
        {33, 10, 64, 10}, {32, 1, 32, 1}, {1, 1, 32, 1}, {0, 0, 1, 1}, {-5, -7, 1, 1}, {8192, 2, 8192, 2},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(c.w, c.h);
        ASSERT_TRUE(dib.IsValid()) << c.w;
        EXPECT_EQ(dib.GetStride(), c.stride) << c.w;
        EXPECT_EQ(dib.GetDX(), c.stride) << c.w;
        EXPECT_EQ(dib.GetDY(), c.rows) << c.w;
        EXPECT_EQ(dib.GetWidth(), c.w);
        // This is the last pixel of the padded buffer, so the read covers its far end as well as
        // its initial content.
        EXPECT_EQ(At(dib, dib.GetStride() - 1, dib.GetDY() - 1), 0u) << "buffer starts zeroed";
    }
}

TEST(DibBuffer, OversizedImageHasNoPixelsAndDrawsNothing)
{
    // 8192 is the largest side. INT_MAX x INT_MAX overflows, so the sides have to be checked
    // before they are multiplied.
    struct Case {
        int w, h;
    } cases[] = {{8193, 1}, {1, 8193}, {INT_MAX, INT_MAX}};
    for (const Case& c : cases) {
        unsigned long reports = GetReportCount();
        CAlphaDIB dib(c.w, c.h);
        EXPECT_FALSE(dib.IsValid());
        EXPECT_EQ(GetReportCount(), reports + 1);
        // The object can still be called: drawing does nothing and copies return null. A drawing
        // method without a check for missing pixels would have no memory to write to here.
        dib.FillRect(kInk, 0, 0, 10, 10);
        dib.DrawAALine(kInk, 0, 0, 10, 10);
        dib.Clear(1);
        EXPECT_EQ(dib.CreateCopy(), nullptr);
        EXPECT_EQ(dib.CreateScaledCopy(2, 2, 0), nullptr);
        EXPECT_EQ(dib.CreateSmoothScaledCopy(2, 2, 0), nullptr);
        EXPECT_EQ(dib.CreateRotatedCopy(true, true), nullptr);
        EXPECT_EQ(dib.CreateReducedCopy(2), nullptr);
    }
}

TEST(DibBuffer, GetPixelPtrClampsIntoTheBuffer)
{
    CTQDibDC dib(10, 10);
    uint32_t* base = dib.GetBits();
    // Each axis is clamped on its own. Rows stop at 9, but columns stop at 31, the end of the
    // stride, and not at the visible width of 10.
    EXPECT_EQ(dib.GetPixelPtr(-5, 1000), base + 9 * 32);
    EXPECT_EQ(dib.GetPixelPtr(1000, -3), base + 31);
    EXPECT_EQ(dib.GetPixelPtr(3, 2), base + 2 * 32 + 3);
}

TEST(DibFill, ClipsAtEveryEdgeAndNeverTouchesPadding)
{
    // Clipping must also hold at the limits of int: INT_MAX - 1 plus 10 overflows when added as
    // int. INT_MIN plus INT_MAX is -1, so that rectangle ends left of the image, while -5 plus
    // INT_MAX reaches across the whole row.
    struct Case {
        int x, y, dx, dy;
        Pic expected;
    } cases[] = {
        {-2, -1, 4, 3, {"##....", "##....", "......", "......"}},
        {4, 2, 5, 5, {"......", "......", "....##", "....##"}},
        {-10, 0, 100, 1, {"######", "......", "......", "......"}},
        {-5, 3, INT_MAX, 1, {"......", "......", "......", "######"}},
        {6, 0, 1, 1, {"......", "......", "......", "......"}},
        {0, 4, 1, 1, {"......", "......", "......", "......"}},
        {2, 1, 0, 3, {"......", "......", "......", "......"}},
        {2, 1, -3, 3, {"......", "......", "......", "......"}},
        {INT_MAX - 1, 0, 10, 1, {"......", "......", "......", "......"}},
        {INT_MIN, 0, INT_MAX, 1, {"......", "......", "......", "......"}},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(6, 4);
        dib.FillRect(kInk, c.x, c.y, c.dx, c.dy);
        EXPECT_EQ(Picture(dib, kInk, 0), c.expected) << c.x << "," << c.y << " " << c.dx << "x" << c.dy;
        EXPECT_TRUE(dibtest::PaddingIs(dib, 0));
    }
}

TEST(DibFill, OriginAndClipStackApply)
{
    CTQDibDC dib(6, 4);
    dib.SetScreenOrigin(2, 1);
    // The clip is relative to the origin: shifted by (2, 1), it covers buffer columns 2 and 3 of
    // rows 1 and 2.
    CTQRect clip(0, 0, 2, 2);
    dib.PushClip(&clip);
    dib.FillRect(kInk, -5, -5, 100, 100);
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{"......", "..##..", "..##..", "......"}));

    dib.PopClip();
    dib.FillRect(0x5, CTQRect(0, 0, 1, 1));
    EXPECT_EQ(At(dib, 2, 1), 0x5u);
}

TEST(DibFill, BoundsLimitDrawingAndAClipOutsideThemDrawsNothing)
{
    // A context standing at (100, 50) on its parent.
    CTQDibDC dib(6, 4, 100, 50, 0, 0);
    // Bounds are in the parent's coordinates. Subtracting the position (100, 50) gives columns 2
    // and 3 of rows 0 and 1 in this image.
    CTQRect bounds(102, 50, 2, 2);
    dib.SetBounds(&bounds);
    dib.FillRect(kInk, 0, 0, 6, 4);
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{"..##..", "..##..", "......", "......"}));

    CTQDibDC other(6, 4, 100, 50, 0, 0);
    CTQRect outside(4, 2, 2, 2);
    // The clip was pushed before the bounds, so setting bounds must also narrow clips already on
    // the stack. Columns 4 and 5 of the clip and columns 2 and 3 of the bounds share nothing.
    other.PushClip(&outside);
    other.SetBounds(&bounds);
    std::unique_ptr<CDXYRect> top = other.GetTopClip();
    ASSERT_TRUE(top);
    // The top clip exists but is empty. Drawing has to take that as nothing visible, not as no
    // clip set.
    EXPECT_TRUE(top->dx < 1 || top->dy < 1);
    other.FillRect(kInk, 0, 0, 6, 4);
    EXPECT_EQ(Picture(other, kInk, 0), (Pic{"......", "......", "......", "......"}));
}

TEST(DibFill, FillSpanClampsToTheBufferOnly)
{
    CTQDibDC dib(4, 2);
    // Both ends of a span are included: -3 to 1 leaves columns 0 and 1. The visible width of 4 is
    // no limit here, only the stride of 32 is.
    dib.FillSpan(kInk, -3, 1, 0);
    dib.FillSpan(kInk, 2, 100, 1); // runs on into the padding columns
    dib.FillSpan(kInk, 0, 3, 2);   // row outside: nothing
    dib.FillSpan(kInk, 3, 2, 1);   // empty
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{"##..", "..##"}));
    EXPECT_EQ(At(dib, 31, 1), kInk);
}

TEST(DibFill, FillRectListFillsEachAndCounts)
{
    CTQDibDC dib(4, 2);
    CRectList list;
    list.AddRect(CTQRect(0, 0, 1, 1));
    list.AddRect(CTQRect(3, 1, 1, 1));
    EXPECT_EQ(dib.FillRectList(kInk, list), 2);
    EXPECT_EQ(Picture(dib, kInk, 0), (Pic{"#...", "...#"}));
}

// Source pixel (x, y) of the blit tests.
uint32_t SourceValue(int x, int y)
{
    // Values are unique as long as x stays below 10, and none is 0, so a copied pixel cannot be
    // mistaken for an untouched one.
    return 0xA0000000u + static_cast<uint32_t>(1 + x + 10 * y);
}

void FillSource(CTQDibDC& src)
{
    // Only the visible columns are numbered. The padding stays 0, so a copy that reads past the
    // source's width is noticed.
    for (int y = 0; y < src.GetDY(); y++) {
        for (int x = 0; x < src.GetWidth(); x++) {
            Set(src, x, y, SourceValue(x, y));
        }
    }
}

TEST(DibBlit, ClipsAgainstDestinationAndSourceAtEveryEdge)
{
    // Expected: destination rectangle (ex, ey, ew, eh) receives the source
    // from (esx, esy); everything else stays 0.
    struct Case {
        // A cut on one side moves the start on the other side by as much. Destination (-1, -1)
        // loses one column and one row, so the source starts at (1, 1) and 3 x 3 pixels remain.
        // Source column -1 is cut in turn, and the destination then starts at column 1.
        int x, y, sx, sy, dx, dy;
        int ex, ey, ew, eh, esx, esy;
    } cases[] = {
        {1, 1, 0, 0, 4, 4, 1, 1, 4, 4, 0, 0},
        {-1, -1, 0, 0, 4, 4, 0, 0, 3, 3, 1, 1},
        {4, 3, 0, 0, 4, 4, 4, 3, 2, 2, 0, 0},
        {0, 0, -1, 0, 4, 4, 1, 0, 3, 4, 0, 0},
        {0, 0, 0, -2, 4, 4, 0, 2, 4, 2, 0, 0},
        {0, 0, 2, 2, 4, 4, 0, 0, 2, 2, 2, 2}, // runs past the source's right and bottom
        {0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, -4, 4, 0, 0, 0, 0, 0, 0},
        {INT_MAX, 0, 0, 0, 4, 4, 0, 0, 0, 0, 0, 0},
        {0, 0, INT_MIN, 0, INT_MAX, 4, 0, 0, 0, 0, 0, 0},
    };
    CTQDibDC src(4, 4);
    FillSource(src);
    for (const Case& c : cases) {
        CTQDibDC dst(6, 5);
        dst.Blit(c.x, c.y, &src, c.sx, c.sy, c.dx, c.dy, 0);
        for (int y = 0; y < 5; y++) {
            for (int x = 0; x < 6; x++) {
                bool inside = x >= c.ex && x < c.ex + c.ew && y >= c.ey && y < c.ey + c.eh;
                uint32_t want = inside ? SourceValue(c.esx + x - c.ex, c.esy + y - c.ey) : 0;
                ASSERT_EQ(At(dst, x, y), want) << "case dest (" << c.x << "," << c.y << ") src (" << c.sx << "," << c.sy
                                               << ") at " << x << "," << y;
            }
        }
        EXPECT_TRUE(dibtest::PaddingIs(dst, 0));
    }
}

TEST(DibBlit, ClipStackAndOriginMoveTheSourceWithTheDestination)
{
    CTQDibDC src(4, 4);
    FillSource(src);
    CTQDibDC dst(6, 5);
    dst.SetScreenOrigin(1, 0);
    CTQRect clip(1, 1, 10, 10); // context coordinates: buffer column 2, row 1 on
    dst.PushClip(&clip);
    dst.Blit(0, 0, &src, 0, 0, 4, 4, 0);
    // Destination (1, 0) is the blit's top left; the clip cuts one column
    // and one row, so buffer (2, 1) receives source (1, 1).
    EXPECT_EQ(At(dst, 1, 0), 0u);
    EXPECT_EQ(At(dst, 1, 1), 0u);
    EXPECT_EQ(At(dst, 2, 1), SourceValue(1, 1));
    EXPECT_EQ(At(dst, 4, 3), SourceValue(3, 3));
    // The blit covers buffer columns 1 to 4, so column 5 stays 0 although the clip reaches beyond
    // it.
    EXPECT_EQ(At(dst, 5, 3), 0u);
}

TEST(DibBlit, WithinOneImageCopiesOverlappingAreasExactly)
{
    // The copy direction matters. Moving down by two rows from the top would overwrite rows 2 and
    // 3 before they are read as sources, and moving up needs the opposite order. Shifts by one
    // column overlap within the same row.
    struct Case {
        const char* name;
        int x, y, sx, sy, dx, dy;
    } cases[] = {
        {"two rows down", 0, 2, 0, 0, 4, 4},
        {"two rows up", 0, 0, 0, 2, 4, 4},
        {"one column right", 1, 0, 0, 0, 3, 6},
        {"one column left", 0, 0, 1, 0, 3, 6},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(4, 6);
        FillSource(dib);
        dib.Blit(c.x, c.y, &dib, c.sx, c.sy, c.dx, c.dy, 0);
        for (int y = 0; y < 6; y++) {
            for (int x = 0; x < 4; x++) {
                bool inside = x >= c.x && x < c.x + c.dx && y >= c.y && y < c.y + c.dy;
                // The expected value comes from the original numbering, not from the image, which
                // has already changed. Pixels outside the target must keep their own number.
                uint32_t want = inside ? SourceValue(c.sx + x - c.x, c.sy + y - c.y) : SourceValue(x, y);
                ASSERT_EQ(At(dib, x, y), want) << c.name << " at " << x << "," << y;
            }
        }
    }
}

TEST(DibBlit, RecordedChangesMergeWhenTheFlagIsSet)
{
    CTQDibDC src(10, 10);
    // The two blits below touch at column 10 and together form a full 20 x 10 rectangle, so a
    // single entry is enough. Without the flag no list is created and GetChangedRects returns
    // null.
    CTQDibDC dst(20, 10, 0, 0, 0, kDCFlagRecordChanges);
    dst.Blit(0, 0, &src, 0, 0, 10, 10, 0);
    dst.Blit(10, 0, &src, 0, 0, 10, 10, 0);
    ASSERT_NE(dst.GetChangedRects(), nullptr);
    ASSERT_EQ(dst.GetChangedRects()->GetCount(), 1);
    EXPECT_TRUE(dst.GetChangedRects()->GetRect(0).IsEqual(CTQRect(0, 0, 20, 10)));

    CTQDibDC quiet(20, 10);
    quiet.Blit(0, 0, &src, 0, 0, 10, 10, 0);
    EXPECT_EQ(quiet.GetChangedRects(), nullptr);
}

TEST(DibBlit, BlitAllAndRectListCopyFromTheSamePlace)
{
    CTQDibDC src(3, 2);
    FillSource(src);
    CTQDibDC dst(6, 4);
    dst.BlitAll(&src, 3, 2);
    EXPECT_EQ(At(dst, 3, 2), SourceValue(0, 0));
    EXPECT_EQ(At(dst, 5, 3), SourceValue(2, 1));
    EXPECT_EQ(At(dst, 2, 2), 0u);

    CTQDibDC dst2(6, 4);
    CRectList list;
    list.AddRect(CTQRect(1, 0, 1, 1));
    list.AddRect(CTQRect(0, 1, 1, 1));
    // The offset (2, 2) applies to the destination, while each rectangle is read at its own place
    // in the source: (1, 0) goes to (3, 2). Destination (2, 2) stays 0 because no rectangle
    // contains source (0, 0).
    EXPECT_EQ(dst2.BlitRectList(&src, 2, 2, list), 2);
    EXPECT_EQ(At(dst2, 3, 2), SourceValue(1, 0));
    EXPECT_EQ(At(dst2, 2, 3), SourceValue(0, 1));
    EXPECT_EQ(At(dst2, 2, 2), 0u);
}

TEST(DibBlit, SpansAreClippedOnBothSidesAndRecorded)
{
    CTQDibDC src(8, 3);
    FillSource(src);
    CTQDibDC dst(8, 3, 0, 0, 0, kDCFlagRecordChanges);
    CEdgeList spans;
    spans.AddSpan(1, 0, 3);  // plain
    spans.AddSpan(-2, 1, 4); // starts left of both images: two pixels left
    spans.AddSpan(6, 2, 5);  // runs past the source's width: two pixels
    spans.AddSpan(0, 5, 4);  // source row outside: skipped
    dst.BlitSpans(&src, 0, 0, 0, 0, spans);
    EXPECT_EQ(dibtest::RowOf(dst, 0),
              (std::vector<uint32_t>{0, SourceValue(1, 0), SourceValue(2, 0), SourceValue(3, 0), 0, 0, 0, 0}));
    EXPECT_EQ(dibtest::RowOf(dst, 1), (std::vector<uint32_t>{SourceValue(0, 1), SourceValue(1, 1), 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(dibtest::RowOf(dst, 2), (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, SourceValue(6, 2), SourceValue(7, 2)}));
    ASSERT_NE(dst.GetChangedRects(), nullptr);
    EXPECT_GE(dst.GetChangedRects()->GetCount(), 1);

    CEdgeList none;
    EXPECT_TRUE(none.GetBounds().IsEqual(CTQRect(0, 0, 0, 0)));
    // The bounds come from the spans as they were added, clipped or not: x from -2 to 6 + 5 = 11
    // makes 13 columns, and the skipped row 5 makes 6 rows. An empty list gives an empty rectangle
    // at 0, 0.
    EXPECT_TRUE(spans.GetBounds().IsEqual(CTQRect(-2, 0, 13, 6)));
}

TEST(AlphaDib, ClearWritesThePaddingAndPremultiplyRunsOnce)
{
    CAlphaDIB dib(33, 2);
    dib.Clear(7);
    EXPECT_EQ(At(dib, 63, 1), 7u);
    // The width of 64 asked for here equals the stride, yet FillRect stops at the visible width:
    // column 32 is inked and column 33 keeps the 7 written by Clear.
    dib.FillRect(kInk, 0, 0, 64, 2);
    EXPECT_EQ(At(dib, 32, 0), kInk);
    EXPECT_EQ(At(dib, 33, 0), 7u);

    CAlphaDIB img(3, 1);
    Set(img, 0, 0, 0x80FF8040);
    Set(img, 1, 0, 0xFF102030);
    Set(img, 2, 0, 0x00FFFFFF);
    EXPECT_FALSE(img.IsPremultiplied());
    EXPECT_EQ(img.PremultiplyAlpha(), 1);
    // Each colour is multiplied by alpha and divided by 256: 255 x 128 / 256 = 127 = 0x7F. Opaque
    // pixels lose one step as well, 16 x 255 / 256 = 15 = 0x0F, so every further pass would darken
    // the image.
    const std::vector<uint32_t> once{0x807F4020, 0xFF0F1F2F, 0x00000000};
    EXPECT_EQ(dibtest::RowOf(img, 0), once);
    EXPECT_TRUE(img.IsPremultiplied());
    // The premultiplied mark set by the first call makes this one leave the pixels alone.
    img.PremultiplyAlpha();
    EXPECT_EQ(dibtest::RowOf(img, 0), once);
}

TEST(AlphaDib, ConstructionKeepsTheAlphaFlagsAndStartsTransparent)
{
    CAlphaDIB dib(5, 5, 3, 4, 0, kAlphaPremultiplied);
    EXPECT_TRUE(dib.IsPremultiplied());
    // The call also tells the two classes apart: an alpha image returns itself, a plain one null.
    EXPECT_EQ(dib.GetAlphaDIB(), &dib);
    EXPECT_EQ(At(dib, 4, 4), 0u);
    CTQDibDC plain(5, 5);
    EXPECT_EQ(plain.GetAlphaDIB(), nullptr);
    EXPECT_EQ(plain.GetDibDC(), &plain);
}

TEST(DibContext, ScreenOriginIsPositionPlusOrigin)
{
    CTQDibDC dib(10, 10, 100, 50, 0, 0);
    // The position (100, 50) is subtracted, which leaves an origin of (3, 2) inside the image.
    dib.SetScreenOrigin(103, 52);
    int x = 0, y = 0;
    dib.GetOrigin(x, y);
    EXPECT_EQ(x, 3);
    EXPECT_EQ(y, 2);
    dib.GetScreenOrigin(x, y);
    EXPECT_EQ(x, 103);
    EXPECT_EQ(y, 52);
    EXPECT_TRUE(dib.GetBounds()->IsEqual(CTQRect(100, 50, 10, 10)));
    // Visible: the rectangle moved by origin and position overlaps the bounds.
    EXPECT_TRUE(dib.IsRectVisible(CTQRect(6, 7, 1, 1)));
    // (7, 8) moves to (110, 60), one past the bounds in both directions, while (6, 7) above lands
    // on the last pixel, (109, 59). In the next check, -4 moves to 99, one column to the left of
    // the bounds.
    EXPECT_FALSE(dib.IsRectVisible(CTQRect(7, 8, 1, 1)));
    EXPECT_FALSE(dib.IsRectVisible(CTQRect(-4, 0, 1, 1)));
    CTQDibDC unbounded(10, 10);
    // Built from a size alone, the context has no bounds, so even a rectangle far outside the
    // image counts as visible.
    EXPECT_TRUE(unbounded.IsRectVisible(CTQRect(-1000, 0, 1, 1)));
}

TEST(DibContext, ConstructionKindsSetAndClearFlags)
{
    // The fifth argument adjusts the flags passed after it: 1 adds 0x400000 and keeps 0x400, 2
    // removes 0x400 and keeps 0x1, and 0 takes the flags as they are.
    EXPECT_EQ(CTQDibDC(1, 1, 0, 0, 1, 0x400).GetFlags(), 0x400400u);
    EXPECT_EQ(CTQDibDC(1, 1, 0, 0, 2, 0x401).GetFlags(), 0x1u);
    EXPECT_EQ(CTQDibDC(1, 1, 0, 0, 0, 0x20000).GetFlags(), 0x20000u);
}

} // namespace

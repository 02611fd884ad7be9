/*
 * Fixes the integer geometry of CTQRect and of two containers built on it: CRectList, which
 * gathers rectangles into one covered area, and CClipStack, which nests clip areas. A rectangle is
 * an origin with a width and height, and results are compared through SameRect so that a failure
 * prints both sides. The list tests paint the entries into a Grid and compare them pixel by pixel
 * with the rectangles added. Refused calls are recognised by the growth of the global report
 * counter.
 */
#include "tq_core/util/tqrect.h"

#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <vector>

// Printed as (x, y, dx, dy) in failure messages.
static std::ostream& operator<<(std::ostream& os, const CTQRect& r)
{
    // Stands outside the unnamed namespace so that templates inside gtest can find it by
    // argument-dependent lookup.
    return os << "(" << r.x << ", " << r.y << ", " << r.dx << ", " << r.dy << ")";
}

namespace {

::testing::AssertionResult SameRect(const CTQRect& got, const CTQRect& want)
{
    // Gives back an AssertionResult instead of a bool, so that EXPECT_TRUE can show the two
    // rectangles and not just "false".
    if (got.IsEqual(want))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << got << ", want " << want;
}

// ---------------------------------------------------------------------------
// Tests on a rectangle

TEST(TQRect, PointTestsUseInclusiveEdges)
{
    const CDXYRect r(10, 20, 5, 3); // columns 10..14, rows 20..22
    struct Case {
        int px, py;
        bool inside;
    } cases[] = {
        {10, 20, true}, {14, 22, true}, {15, 20, false}, {14, 23, false}, {9, 21, false}, {12, 19, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(r.Contains(c.px, c.py), c.inside) << c.px << "," << c.py;
        // The two one-axis tests taken together must agree with Contains for the same point.
        EXPECT_EQ(r.ContainsX(c.px) && r.ContainsY(c.py), c.inside) << c.px << "," << c.py;
    }
    // Nothing is inside a rectangle without width.
    EXPECT_FALSE(CDXYRect(0, 0, 0, 5).Contains(0, 0));
}

TEST(TQRect, OverlapsAndIsInside)
{
    const CDXYRect base(0, 0, 10, 10);
    struct Case {
        CDXYRect r;
        // The second flag asks whether r lies in base, the third whether base lies in r. Equal
        // rectangles count as inside each other, so the first case sets both.
        bool overlaps, inside, holdsBase;
    } cases[] = {
        {{0, 0, 10, 10}, true, true, true},    {{2, 2, 4, 4}, true, true, false},
        {{9, 9, 5, 5}, true, false, false},    // one shared pixel
        {{10, 0, 5, 10}, false, false, false}, // touching at the right edge
        {{0, -5, 10, 5}, false, false, false}, // touching at the top edge
        {{-1, -1, 12, 12}, true, false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.r.Overlaps(base), c.overlaps) << c.r;
        // Overlapping must not depend on which rectangle is asked.
        EXPECT_EQ(base.Overlaps(c.r), c.overlaps) << c.r;
        EXPECT_EQ(c.r.IsInside(base), c.inside) << c.r;
        EXPECT_EQ(base.IsInside(c.r), c.holdsBase) << c.r;
    }
}

TEST(TQRect, ConstructionForms)
{
    // CX12Rect takes two corners that both belong to the rectangle: columns 3 to 12 are 12 - 3 + 1
    // = 10 wide, and equal corners still make one pixel.
    EXPECT_TRUE(SameRect(CX12Rect(3, 4, 12, 5), CDXYRect(3, 4, 10, 2)));
    EXPECT_TRUE(SameRect(CX12Rect(3, 4, 3, 4), CDXYRect(3, 4, 1, 1)));
    EXPECT_TRUE(SameRect(CDXYRect(7, 8, 9, 10).GetSizeRect(), CDXYRect(0, 0, 9, 10)));
    EXPECT_TRUE(SameRect(CTQRect(), CDXYRect(0, 0, 0, 0)));
}

// ---------------------------------------------------------------------------
// Changing in place

TEST(TQRect, ChangesInPlace)
{
    struct Case {
        const char* what;
        // Lambdas that capture nothing convert to a plain function pointer, so the table can hold
        // the operation itself.
        void (*apply)(CTQRect&);
        // Inset takes its amount from both sides, so Inset(2, 3) leaves 100 - 4 by 50 - 6.
        // Shrinking keeps the centre: width 31 starts at 10 + 50 - 15 = 45. A size that is not
        // smaller changes nothing, which is why ShrinkSize(20, 200) only narrows the rectangle.
        CDXYRect want;
    } cases[] = {
        {"offset", [](CTQRect& r) { r.Offset(5, -3); }, {15, 17, 100, 50}},
        {"inset", [](CTQRect& r) { r.Inset(2, 3); }, {12, 23, 96, 44}},
        {"negative inset grows", [](CTQRect& r) { r.Inset(-1, -1); }, {9, 19, 102, 52}},
        {"shrink width centres", [](CTQRect& r) { r.ShrinkWidth(31); }, {10 + 50 - 15, 20, 31, 50}},
        {"shrink width not smaller", [](CTQRect& r) { r.ShrinkWidth(100); }, {10, 20, 100, 50}},
        {"shrink height centres", [](CTQRect& r) { r.ShrinkHeight(11); }, {10, 20 + 25 - 5, 100, 11}},
        {"shrink size", [](CTQRect& r) { r.ShrinkSize(20, 200); }, {50, 20, 20, 50}},
    };
    for (const Case& c : cases) {
        // Every operation starts from the same fresh rectangle, since it changes its object in
        // place.
        CDXYRect r(10, 20, 100, 50);
        c.apply(r);
        EXPECT_TRUE(SameRect(r, c.want)) << c.what;
    }
}

// ---------------------------------------------------------------------------
// Parts and splits

TEST(TQRect, PartsClampTheirSize)
{
    const CDXYRect r(10, 20, 100, 50);
    struct Case {
        const char* what;
        // The size asked for is held between 0 and the full extent. Bottom and right parts are
        // measured from the far edge: 20 + 50 - 10 = 60 and 10 + 100 - 30 = 80.
        CDXYRect got, want;
    } cases[] = {
        {"top", r.TopPart(10), {10, 20, 100, 10}},
        {"top too tall", r.TopPart(80), {10, 20, 100, 50}},
        {"top negative", r.TopPart(-4), {10, 20, 100, 0}},
        {"bottom", r.BottomPart(10), {10, 60, 100, 10}},
        {"bottom too tall", r.BottomPart(80), {10, 20, 100, 50}},
        {"left", r.LeftPart(30), {10, 20, 30, 50}},
        {"left negative", r.LeftPart(-1), {10, 20, 0, 50}},
        {"right", r.RightPart(30), {80, 20, 30, 50}},
        {"right too wide", r.RightPart(300), {10, 20, 100, 50}},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(SameRect(c.got, c.want)) << c.what;
}

TEST(TQRect, SplitsReturnTheStripLessGapAndCutTheWholeSize)
{
    struct Case {
        const char* what;
        // A pointer to member lets one loop run all four splits, which share the order of
        // arguments: size, gap, cut.
        CDXYRect (CTQRect::*split)(int, int, bool);
        // With size 10 and gap 2 the strip is 8 thick while the rest loses all 10. The gap lies
        // between them: the bottom strip starts at 62 and the rest ends at row 59, so rows 60 and
        // 61 belong to neither.
        CDXYRect part, rest;
    } cases[] = {
        {"top", &CTQRect::SplitTop, {10, 20, 100, 8}, {10, 30, 100, 40}},
        {"bottom", &CTQRect::SplitBottom, {10, 62, 100, 8}, {10, 20, 100, 40}},
        {"left", &CTQRect::SplitLeft, {10, 20, 8, 50}, {20, 20, 90, 50}},
        {"right", &CTQRect::SplitRight, {102, 20, 8, 50}, {10, 20, 90, 50}},
    };
    for (const Case& c : cases) {
        CDXYRect kept(10, 20, 100, 50);
        // Without the cut flag the strip is only calculated and the rectangle keeps its size.
        EXPECT_TRUE(SameRect((kept.*c.split)(10, 2, false), c.part)) << c.what;
        EXPECT_TRUE(SameRect(kept, CDXYRect(10, 20, 100, 50))) << c.what << " without cut";

        CDXYRect cut(10, 20, 100, 50);
        EXPECT_TRUE(SameRect((cut.*c.split)(10, 2, true), c.part)) << c.what;
        EXPECT_TRUE(SameRect(cut, c.rest)) << c.what << " with cut";
    }
}

TEST(TQRect, InterpolateBlendsPerMille)
{
    // The weight runs from 0 for the first rectangle to 1000 for the second. At 250 the width is
    // (100 * 750 + 200 * 250) / 1000 = 125, and the height goes a quarter of the way from 100 to
    // 0, to 75.
    const CDXYRect from(0, 0, 100, 100), to(1000, -1000, 200, 0);
    EXPECT_TRUE(SameRect(from.Interpolate(to, 0), from));
    EXPECT_TRUE(SameRect(from.Interpolate(to, 1000), to));
    EXPECT_TRUE(SameRect(from.Interpolate(to, 250), CDXYRect(250, -250, 125, 75)));
    // Integer division truncates towards zero.
    EXPECT_TRUE(SameRect(CDXYRect(0, 0, 0, 0).Interpolate(CDXYRect(1, -1, 3, 7), 333), CDXYRect(0, 0, 0, 2)));
    // Screen-sized values far apart do not overflow the blend.
    const CDXYRect big(2000000000, 0, 0, 0);
    // The two values lie 4000000000 apart, more than an int can hold, so the blend needs a wider
    // type in between. Halfway they cancel to 0.
    EXPECT_TRUE(SameRect(big.Interpolate(CDXYRect(-2000000000, 0, 0, 0), 500), CDXYRect(0, 0, 0, 0)));
}

TEST(TQRect, FitAspectCentresTheLargestFit)
{
    struct Case {
        CDXYRect r;
        // The aspect wanted, as a ratio. 16:9 in a 100 by 100 square keeps the width, takes 100 *
        // 9 / 16 = 56 for the height and centres it at (100 - 56) / 2 = 22. A zero that would end
        // up as a divisor gives an all-zero rectangle.
        int w, h;
        CDXYRect want;
    } cases[] = {
        {{0, 0, 100, 100}, 16, 9, {0, 22, 100, 56}},   {{0, 0, 100, 100}, 9, 16, {22, 0, 56, 100}},
        {{10, 10, 160, 90}, 16, 9, {10, 10, 160, 90}}, {{0, 0, 100, 100}, 1, 0, {0, 0, 0, 0}}, // no height wanted
        {{0, 0, 100, 0}, 16, 9, {0, 0, 0, 0}},                                                 // no height to fill
        {{0, 0, 0, 100}, 0, 9, {0, 0, 0, 0}}, // zero width wanted in a zero-width rectangle
    };
    for (const Case& c : cases)
        EXPECT_TRUE(SameRect(c.r.FitAspect(c.w, c.h), c.want)) << c.r << " " << c.w << ":" << c.h;
}

TEST(TQRect, IntersectClipsWithoutClampingAtZero)
{
    const CDXYRect t(100, 0, 50, 50);
    struct Case {
        // The result is not forced to be a valid rectangle, so callers must treat an extent of
        // zero or less as empty. Wholly left, the right edge 50 minus the clipped origin 100 gives
        // -50. Wholly right, the origin stops at the last column, 100 + 50 - 1 = 149, with width
        // 0.
        CDXYRect a, want;
    } cases[] = {
        {{110, 10, 10, 10}, {110, 10, 10, 10}},  // inside
        {{90, -10, 30, 30}, {100, 0, 20, 20}},   // over the top-left corner
        {{140, 40, 30, 30}, {140, 40, 10, 10}},  // over the bottom-right corner
        {{0, 0, 50, 50}, {100, 0, -50, 50}},     // wholly left: negative width
        {{100, -80, 50, 30}, {100, 0, 50, -50}}, // wholly above: negative height
        {{200, 0, 50, 50}, {149, 0, 0, 50}},     // wholly right: zero width at the edge
        {{0, 0, 300, 300}, {100, 0, 50, 50}},    // covering
    };
    for (const Case& c : cases)
        EXPECT_TRUE(SameRect(t.Intersect(c.a), c.want)) << c.a;
}

TEST(TQRect, ExtremeValuesDoNotOverflow)
{
    const int kMax = std::numeric_limits<int>::max();
    // Origin plus extent lies beyond the int range on both axes. Edges added up as int would
    // overflow, and the tests below would come out wrong.
    const CDXYRect far(kMax - 5, kMax - 5, kMax, kMax);
    EXPECT_TRUE(far.Contains(kMax, kMax));
    EXPECT_TRUE(far.Overlaps(CDXYRect(kMax, kMax, 1, 1)));
    // The smaller rectangle ends at kMax, so kMax - (kMax - 5) = 5 pixels remain on each axis.
    EXPECT_TRUE(SameRect(far.Intersect(CDXYRect(0, 0, kMax, kMax)), CDXYRect(kMax - 5, kMax - 5, 5, 5)));
    CDXYRect moved(far);
    moved.Offset(100, 100);
    // The offset stops at the largest int instead of wrapping to a negative position.
    EXPECT_EQ(moved.x, kMax);
}

// ---------------------------------------------------------------------------
// Rectangle list

// Coverage of a list on a small grid, counted per pixel.
struct Grid {
    static constexpr int kSide = 48;
    // Number of rectangles painted over each pixel; a value above 1 shows an overlap.
    int cells[kSide][kSide] = {};

    void Add(const CTQRect& r)
    {
        // Rectangles with a zero or negative extent paint nothing, and pixels off the grid are
        // dropped.
        for (int y = r.y; y < r.y + r.dy; ++y)
            for (int x = r.x; x < r.x + r.dx; ++x)
                if (x >= 0 && y >= 0 && x < kSide && y < kSide)
                    ++cells[y][x];
    }
};

// Paints the entries as they stand in the list, so two entries that share a pixel give it a count
// of 2.
Grid Cover(const CRectList& list)
{
    Grid g;
    for (int i = 0; i < list.GetCount(); ++i)
        g.Add(list.GetRect(i));
    return g;
}

// Copies the entries in list order, which the expected tables rely on.
std::vector<CDXYRect> Entries(const CRectList& list)
{
    std::vector<CDXYRect> out;
    for (int i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetRect(i));
    return out;
}

TEST(RectList, AddingMergesSwallowsAndIgnores)
{
    struct Case {
        const char* what;
        std::vector<CDXYRect> added;
        // Order counts here. A rectangle that holds several entries takes the place of the first
        // and the others are removed, so {30, 30, 5, 5} ends up second although it was added
        // before the outer one. Merging needs a shared row or column span without a gap: one free
        // column keeps two entries.
        std::vector<CDXYRect> want;
    } cases[] = {
        {"side by side merge", {{0, 0, 10, 10}, {10, 0, 10, 10}}, {{0, 0, 20, 10}}},
        {"stacked merge", {{0, 0, 10, 10}, {0, 10, 10, 5}}, {{0, 0, 10, 15}}},
        {"overlapping rows merge", {{0, 0, 10, 10}, {5, 0, 10, 10}}, {{0, 0, 15, 10}}},
        {"inner rectangle ignored", {{0, 0, 10, 10}, {2, 2, 4, 4}}, {{0, 0, 10, 10}}},
        {"outer rectangle replaces", {{2, 2, 4, 4}, {0, 0, 10, 10}}, {{0, 0, 10, 10}}},
        {"outer rectangle removes later entries it holds",
         {{2, 2, 2, 2}, {30, 30, 5, 5}, {6, 6, 2, 2}, {0, 0, 10, 10}},
         {{0, 0, 10, 10}, {30, 30, 5, 5}}},
        {"empty ignored", {{0, 0, 0, 10}, {0, 0, 10, -1}}, {}},
        {"gap keeps apart", {{0, 0, 10, 10}, {11, 0, 10, 10}}, {{0, 0, 10, 10}, {11, 0, 10, 10}}},
    };
    for (const Case& c : cases) {
        CRectList list;
        for (const CDXYRect& r : c.added)
            list.AddRect(r);
        std::vector<CDXYRect> got = Entries(list);
        // Stops the test on a different count, because the loop below indexes both vectors with
        // the same number.
        ASSERT_EQ(got.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(SameRect(got[i], c.want[i])) << c.what << " entry " << i;
    }
}

// Every entry holds only pixels that were added, each pixel once, unless an
// added rectangle swallowed the first entry (then later partial overlaps are
// allowed to stay).
TEST(RectList, CoversExactlyTheUnionAndStaysDisjoint)
{
    const std::vector<std::vector<CDXYRect>> sequences = {
        {{0, 0, 10, 10}, {5, 5, 10, 10}},
        {{5, 5, 10, 10}, {0, 0, 10, 10}},
        {{0, 0, 30, 30}, {10, 10, 5, 5}, {8, 8, 20, 3}},
        {{10, 10, 10, 10}, {12, 0, 4, 40}}, // cross through the middle
        {{10, 10, 10, 10}, {0, 12, 40, 4}},
        {{10, 10, 10, 10}, {15, 0, 20, 40}}, // over the right column
        {{10, 10, 10, 10}, {0, 0, 15, 40}},  // over the left column
        {{10, 10, 10, 10}, {0, 15, 40, 20}}, // over the bottom row
        {{10, 10, 10, 10}, {0, 0, 40, 15}},  // over the top row
        {{0, 0, 5, 5}, {20, 20, 5, 5}, {3, 3, 20, 20}},
    };
    // Taken before both parts of the test, so the check at the end covers every add and read in
    // between.
    unsigned long reportsBefore = GetReportCount();
    for (size_t s = 0; s < sequences.size(); ++s) {
        CRectList list;
        Grid want;
        for (const CDXYRect& r : sequences[s]) {
            list.AddRect(r);
            want.Add(r);
        }
        // The wanted grid counts input overlaps, such as 2 at pixel 5,5 of the first sequence, so
        // it is reduced to 0 or 1. The list itself must cover that pixel exactly once, which means
        // that overlapping rectangles are split or trimmed.
        Grid got = Cover(list);
        for (int y = 0; y < Grid::kSide; ++y)
            for (int x = 0; x < Grid::kSide; ++x)
                ASSERT_EQ(got.cells[y][x], want.cells[y][x] ? 1 : 0) << "sequence " << s << " pixel " << x << "," << y;
    }

    // Pseudo-random runs; disjointness is checked until the first swallow.
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed start, so a failure can be repeated. Unsigned
    // arithmetic wraps as intended, and the upper bits are used because the low ones repeat after
    // short periods. The result is 0 to n - 1, so n must be positive.
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % unsigned(n));
    };
    for (int run = 0; run < 200; ++run) {
        CRectList list;
        Grid want;
        bool swallowed = false;
        for (int k = 0; k < 6; ++k) {
            // Origins reach 39 and sizes 12, so some rectangles pass the grid's side of 48. The
            // pixels outside are dropped from both grids alike.
            CDXYRect r(next(40), next(40), 1 + next(12), 1 + next(12));
            // Has to be worked out before AddRect, which may replace the first entry. An equal
            // rectangle does not count as swallowing, hence the second condition.
            if (list.GetCount() > 0 && list.GetRect(0).IsInside(r) && !r.IsInside(list.GetRect(0)))
                swallowed = true;
            list.AddRect(r);
            want.Add(r);
            Grid got = Cover(list);
            for (int y = 0; y < Grid::kSide; ++y)
                for (int x = 0; x < Grid::kSide; ++x) {
                    // The covered area must match after each step, whether or not a swallow has
                    // happened.
                    ASSERT_EQ(got.cells[y][x] > 0, want.cells[y][x] > 0)
                        << "run " << run << " step " << k << " pixel " << x << "," << y;
                    // The flag stays set for the rest of the run, as overlaps left by a swallow
                    // can remain in the list.
                    if (!swallowed) {
                        ASSERT_LE(got.cells[y][x], 1) << "run " << run << " step " << k;
                    }
                }
        }
    }
    EXPECT_EQ(GetReportCount(), reportsBefore);
}

TEST(RectList, FullListDropsNewRectangles)
{
    CRectList list;
    // Single pixels three apart, 16 to a row, so that no two touch and merge. Each add therefore
    // needs an entry of its own, and the last four find the list full.
    for (int i = 0; i < CRectList::kMaxRects + 4; ++i)
        list.AddRect(CDXYRect((i % 16) * 3, (i / 16) * 3, 1, 1));
    EXPECT_EQ(list.GetCount(), CRectList::kMaxRects);
    // The last entry is the one at column 15 and row 15, 15 * 3 = 45, so the earlier rectangles
    // stay and the late ones are dropped.
    EXPECT_TRUE(SameRect(list.GetRect(CRectList::kMaxRects - 1), CDXYRect(45, 45, 1, 1)));
}

TEST(RectList, BadIndexIsReportedAndEmpty)
{
    CRectList list;
    list.AddRect(CDXYRect(1, 2, 3, 4));
    // One below the range, the count itself, and far beyond it. Each read gives a zero rectangle
    // and exactly one report.
    for (int index : {-1, 1, 1000}) {
        unsigned long before = GetReportCount();
        EXPECT_TRUE(SameRect(list.GetRect(index), CDXYRect(0, 0, 0, 0))) << index;
        EXPECT_EQ(GetReportCount(), before + 1) << index;
    }
}

// ---------------------------------------------------------------------------
// Clip stack

TEST(ClipStack, PushClipsAndPopRestores)
{
    CClipStack stack;
    stack.Init(CDXYRect(0, 0, 640, 480));
    stack.SetReflection(128, 300);
    // The base set by Init counts as a level, so the depth is never 0.
    EXPECT_EQ(stack.GetDepth(), 1);

    stack.Push(CDXYRect(600, 400, 100, 100));
    // Push stores the intersection with the current top: 640 - 600 = 40 wide and 480 - 400 = 80
    // high.
    EXPECT_TRUE(SameRect(stack.GetTop(), CDXYRect(600, 400, 40, 80)));
    stack.Push(CDXYRect(0, 0, 610, 410));
    // Clipped against the previous top and not against the base: 610 - 600 and 410 - 400 leave 10
    // by 10.
    EXPECT_TRUE(SameRect(stack.GetTop(), CDXYRect(600, 400, 10, 10)));
    EXPECT_EQ(stack.GetDepth(), 3);

    stack.Pop();
    EXPECT_TRUE(SameRect(stack.GetTop(), CDXYRect(600, 400, 40, 80)));
    stack.Pop();
    EXPECT_TRUE(SameRect(stack.GetTop(), CDXYRect(0, 0, 640, 480)));
    // The reflection values belong to the stack as a whole, so pushing and popping leave them
    // alone.
    EXPECT_EQ(stack.GetReflectionAlpha(), 128);
    EXPECT_EQ(stack.GetReflectionY(), 300);

    // Init starts over, reflection included.
    stack.Push(CDXYRect(1, 1, 1, 1));
    // Called with a level still pushed, which Init discards.
    stack.Init(CDXYRect(0, 0, 10, 10));
    EXPECT_EQ(stack.GetDepth(), 1);
    EXPECT_EQ(stack.GetReflectionAlpha(), 0);
    EXPECT_EQ(stack.GetReflectionY(), 0);
}

TEST(ClipStack, PushIfVisiblePushesTheRectangleUnclipped)
{
    struct Case {
        // Against the top {100, 0, 50, 50} the first rectangle meets with width -50 and height 50;
        // one positive extent is enough, and it is pushed as given. The second keeps its full
        // width of 100 although only 30 columns lie in the top. The third gives -50 on both axes,
        // so a zero rectangle is pushed.
        CDXYRect r, want;
    } cases[] = {
        {{0, 0, 50, 50}, {0, 0, 50, 50}}, // left of the top: height still positive
        {{120, 10, 100, 10}, {120, 10, 100, 10}},
        {{0, -100, 50, 50}, {0, 0, 0, 0}}, // neither extent positive
    };
    for (const Case& c : cases) {
        CClipStack stack;
        stack.Init(CDXYRect(100, 0, 50, 50));
        stack.PushIfVisible(c.r);
        // A level is added even when nothing is visible, so the caller can match the call with one
        // Pop in either case.
        EXPECT_EQ(stack.GetDepth(), 2);
        EXPECT_TRUE(SameRect(stack.GetTop(), c.want)) << c.r;
    }
}

TEST(ClipStack, DepthLimitsAreReported)
{
    CClipStack stack;
    stack.Init(CDXYRect(0, 0, 100, 100));
    // Starts at 1 because the base already takes one level, so kMaxDepth - 1 pushes fill the
    // stack.
    for (int i = 1; i < CClipStack::kMaxDepth; ++i)
        stack.Push(CDXYRect(0, 0, 100 - i / 4, 100));
    ASSERT_EQ(stack.GetDepth(), CClipStack::kMaxDepth);
    CDXYRect top = stack.GetTop();

    unsigned long before = GetReportCount();
    // On a full stack both kinds of push are refused with one report each, and the top stays as it
    // was.
    stack.Push(CDXYRect(0, 0, 1, 1));
    stack.PushIfVisible(CDXYRect(0, 0, 1, 1));
    EXPECT_EQ(GetReportCount(), before + 2);
    EXPECT_EQ(stack.GetDepth(), CClipStack::kMaxDepth);
    EXPECT_TRUE(SameRect(stack.GetTop(), top));

    for (int i = 1; i < CClipStack::kMaxDepth; ++i)
        stack.Pop();
    before = GetReportCount();
    // The base cannot be popped: the call is reported, and both depth and rectangle remain.
    stack.Pop();
    EXPECT_EQ(GetReportCount(), before + 1);
    EXPECT_EQ(stack.GetDepth(), 1);
    EXPECT_TRUE(SameRect(stack.GetTop(), CDXYRect(0, 0, 100, 100)));
}

TEST(ClipStack, NewStackHasAnEmptyBase)
{
    // Even before Init there is one level holding a zero rectangle, so GetTop has something to
    // return.
    CClipStack stack;
    EXPECT_EQ(stack.GetDepth(), 1);
    EXPECT_TRUE(SameRect(stack.GetTop(), CDXYRect(0, 0, 0, 0)));
}

} // namespace

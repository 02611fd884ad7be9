// The drawing pad: its alpha bitmap, the anti-aliased segments worked out
// by hand, the margins, and the reports a stroke sends (read back byte for
// byte). Pixels are in surf_misc_pixels_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "surf_page_writer.h"
#include "surf_report_fixture.h"
#include "surf_test_util.h"
#include "tq_surf/surf_draw.h"
#include "tq_surf/surf_messages.h"

namespace {

// Little-endian u16 pairs after 32-bit fields.
std::vector<uint8_t> StrokeBytes(uint32_t parent, uint32_t id, std::initializer_list<std::pair<int, int>> points)
{
    // A stroke report is the parent's id, the pad's id and the number of points as 32-bit fields,
    // then x and y of each point in 16 bits, low byte first. One point makes 16 bytes; an x of
    // 1991 (0x07C7) goes out as C7 07.
    std::vector<uint8_t> out;
    auto u32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(v >> (8 * i)));
    };
    u32(parent);
    u32(id);
    u32(uint32_t(points.size()));
    for (const auto& p : points) {
        out.push_back(uint8_t(p.first));
        out.push_back(uint8_t(p.first >> 8));
        out.push_back(uint8_t(p.second));
        out.push_back(uint8_t(p.second >> 8));
    }
    return out;
}

// ---- CAlphaMAP ------------------------------------------------------------------

TEST(AlphaMapTest, SidesRoundUpToFourAndStopAtTheImageCap)
{
    struct Case {
        int w, h, expectW, expectH;
    };
    // Each side is treated by itself: 3 x 5 becomes 4 x 8, a negative side becomes 0 without
    // touching the other, and 8190 rounds up to exactly the cap of 8192.
    const Case cases[] = {
        {3, 5, 4, 8}, {4, 4, 4, 4}, {-1, 4, 0, 4}, {0, 0, 0, 0}, {10000, 9000, 8192, 8192}, {8190, 1, 8192, 4},
    };
    for (const Case& c : cases) {
        CAlphaMAP map(c.w, c.h);
        EXPECT_EQ(map.GetWidth(), c.expectW) << c.w;
        EXPECT_EQ(map.GetHeight(), c.expectH) << c.h;
        // A new map has to be all zero; the last column of every 37th row is sampled. For an empty
        // map the loop does not run, so no pixel is asked for.
        for (int y = 0; y < map.GetHeight(); y += 37)
            EXPECT_EQ(map.GetAlpha(map.GetWidth() - 1, y), 0);
    }
}

TEST(AlphaMapTest, PixelsOutsideAreReportedAndRefused)
{
    CAlphaMAP map(8, 8);
    ReportCounter reports;
    EXPECT_NE(map.PixelPtr(7, 7), nullptr);
    // The last valid texel raises no report, so the four counted below come from the refused
    // pixels alone, one for each side of the map.
    EXPECT_EQ(reports.Count(), 0u);
    for (auto [x, y] : {std::pair{-1, 0}, {8, 0}, {0, -1}, {0, 8}})
        EXPECT_EQ(map.PixelPtr(x, y), nullptr) << x << ", " << y;
    EXPECT_EQ(reports.Count(), 4u);
}

TEST(AlphaMapTest, RoundCornersWorkedByHand)
{
    // Radius 2 on 8 x 8: corner texel (j, c - i - 1) gets ISqrt((16 i)^2 +
    // (16 (c - j))^2) against 32: i0 j0 -> 32 (0), i0 j1 -> 16 (255),
    // i1 j0 -> 35 (0), i1 j1 -> 22 (10 * 255 / 16 = 159).
    CAlphaMAP map(8, 8);
    map.RoundCorners(2);
    // The outermost row: texel 1 holds the 159 worked out above and texel 2 is already past the
    // corner. The next row in, below, is also what the rows between the corners look like.
    const uint8_t edge[8] = {0, 159, 255, 255, 255, 255, 159, 0};
    const uint8_t near[8] = {0, 255, 255, 255, 255, 255, 255, 0};
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(map.GetAlpha(x, 0), edge[x]) << x;
        EXPECT_EQ(map.GetAlpha(x, 7), edge[x]) << x;
        EXPECT_EQ(map.GetAlpha(x, 1), near[x]) << x;
        EXPECT_EQ(map.GetAlpha(x, 6), near[x]) << x;
        for (int y = 2; y < 6; ++y)
            EXPECT_EQ(map.GetAlpha(x, y), near[x]) << x << ", " << y;
    }
}

TEST(AlphaMapTest, RoundCornersHoldsTheRadiusWithinTheMap)
{
    // A negative radius, one wider than the map, and one that would overflow 32 bits if it were
    // multiplied by 16 before being limited.
    for (int radius : {-5, 100, 1 << 30}) {
        CAlphaMAP map(8, 12);
        ReportCounter reports;
        map.RoundCorners(radius);
        EXPECT_EQ(reports.Count(), 0u);
        // The corner is cut even for the negative radius, and the middle stays full even for the
        // largest.
        EXPECT_EQ(map.GetAlpha(0, 0), 0) << radius;
        EXPECT_EQ(map.GetAlpha(4, 6), 255) << radius;
    }
}

// ---- Strokes into the bitmap ----------------------------------------------------

class PadTest : public SurfFixture {
protected:
    // A pad at (0, 0) under the root, margin as given, pen white.
    CSurfDraw* MakePad(int w, int h, int margin, uint32_t style = 0)
    {
        // The root owns the pad once it is appended, so tests drop it with root.DeleteChildren()
        // and must not use the pointer afterwards.
        auto* pad = new CSurfDraw(&root, 5, CTQRect(0, 0, w, h), CTQRect(0, 0, w, h));
        root.AppendChild(pad);
        pad->SetStyle(style);
        PageWriter part;
        // The pad's part of the message is the pen colour followed by the margin in one byte, so a
        // margin has to lie within 0 to 255.
        part.Color(0xFFFFFF).U8(uint32_t(margin));
        auto msg = part.Message();
        pad->InitFromMessage(msg.get(), 0);
        return pad;
    }
    // The press goes through the root, which finds the pad under the point itself; the pad
    // argument is not used. The result is 1 when a surf took the press.
    int Down(CSurfDraw*, int x, int y)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        return root.OnPointerDown(0, x, y, 1, &clip);
    }
    // The bitmap is used without a null check, so a test has to press on the pad before it reads a
    // texel.
    static int A(CSurfDraw* pad, int x, int y) { return pad->GetBitmap()->GetAlpha(x, y); }
};

TEST_F(PadTest, APressDrawsADotOneUpAndLeft)
{
    CSurfDraw* pad = MakePad(40, 32, 3);
    ASSERT_EQ(Down(pad, 10, 20), 1);
    ASSERT_NE(pad->GetBitmap(), nullptr);
    EXPECT_EQ(pad->GetBitmap()->GetWidth(), 40);
    // (10, 20) - 1 = (9, 19); a segment to itself runs along y over two
    // rows, the side texels a whole pixel (1000) off: 255 - 170 = 85.
    for (int y : {19, 20}) {
        EXPECT_EQ(A(pad, 9, y), 255) << y;
        EXPECT_EQ(A(pad, 8, y), 85) << y;
        EXPECT_EQ(A(pad, 10, y), 85) << y;
    }
    // The dot ends after its two rows and one texel to each side.
    EXPECT_EQ(A(pad, 9, 18), 0);
    EXPECT_EQ(A(pad, 9, 21), 0);
    EXPECT_EQ(A(pad, 11, 19), 0);
    EXPECT_EQ(pad->GetPointCount(), 1);
    EXPECT_TRUE(pad->GetState() & SURF_STATE_PRESSED);
}

TEST_F(PadTest, SegmentsWorkedByHand)
{
    CSurfDraw* pad = MakePad(40, 32, 3);
    ASSERT_EQ(Down(pad, 10, 20), 1);
    // Horizontal (9, 19) - (29, 19): 255 on the line, 85 above and below.
    root.OnPointerMove(0, 30, 20, 1);
    for (int x = 9; x <= 29; ++x) {
        EXPECT_EQ(A(pad, x, 19), 255) << x;
        EXPECT_EQ(A(pad, x, 18), 85) << x;
        // Below the line's first texel lies the second row of the dot left by the press, (9, 20),
        // and the fainter side texel must not lower its 255.
        EXPECT_EQ(A(pad, x, 20), x == 9 ? 255 : 85) << x;
    }
    EXPECT_EQ(A(pad, 30, 19), 0);
    EXPECT_EQ(pad->GetPointCount(), 2);

    // A diagonal (9, 9) - (19, 19) runs along y: k = 100000 / (2 ISqrt(200))
    // = 3571, side texels at 2 m k / 100 = 714: 255 - 121 = 134.
    CSurfDraw fresh(&root, 6, CTQRect(0, 0, 40, 32), CTQRect(0, 0, 40, 32));
    // This pad lives on the stack while the root holds it as a child, so it has to be taken out
    // again before the test ends, or the root would delete it.
    root.AppendChild(&fresh);
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    // The new pad lies on top of the first one.
    ASSERT_EQ(root.OnPointerDown(0, 10, 10, 1, &clip), 1);
    // Called directly with pad coordinates; the shift of one up and left applies here too, so the
    // line starts at (9, 9).
    fresh.DrawSegment(10, 10, 20, 20);
    for (int i = 0; i <= 10; ++i) {
        EXPECT_EQ(A(&fresh, 9 + i, 9 + i), 255) << i;
        EXPECT_EQ(A(&fresh, 10 + i, 9 + i), 134) << i;
        // (9, 10) is the dot of the press.
        if (i > 1) {
            // The first two steps are left out because the press has drawn there already: (8, 9)
            // is a side texel of its dot and (9, 10) its second row.
            EXPECT_EQ(A(&fresh, 8 + i, 9 + i), 134) << i;
        }
    }
    root.RemoveChild(&fresh);
}

TEST_F(PadTest, LinesKeepTheMarginAndNeverLeaveTheBitmap)
{
    struct Case {
        int margin;
        int x;           // a vertical stroke at this x
        int first, last; // the columns it may touch
        int centre;      // where its 255 line lands, -1 for none
    };
    const Case cases[] = {
        {3, 1, 2, 4, 3},     // held at the margin; the side texels one off
        {3, 39, 36, 38, 37}, // x - 1 = 38, held at 40 - 3
        {0, 0, 0, 1, 0},     // margin 0: the left side texel falls off
        {50, 20, 0, 0, -1},  // a margin wider than the pad: nothing lands
    };
    for (const Case& c : cases) {
        CSurfDraw* pad = MakePad(40, 32, c.margin);
        // PixelPtr reports any access outside the bitmap, so a count of zero shows that strokes
        // are cut to the bitmap before a texel is touched.
        ReportCounter reports;
        ASSERT_EQ(Down(pad, c.x, 5), 1);
        root.OnPointerMove(0, c.x, 25, 1);
        EXPECT_EQ(reports.Count(), 0u) << c.margin;
        // The bounds start crossed over, so when nothing was drawn hi is still -1, which is what
        // the case without a centre line checks.
        int lo = 40, hi = -1;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 40; ++x) {
                if (A(pad, x, y) != 0) {
                    lo = std::min(lo, x);
                    hi = std::max(hi, x);
                }
            }
        }
        if (c.centre < 0) {
            EXPECT_EQ(hi, -1) << "margin " << c.margin;
        } else {
            EXPECT_EQ(lo, c.first) << "margin " << c.margin;
            EXPECT_EQ(hi, c.last) << "margin " << c.margin;
            EXPECT_EQ(A(pad, c.centre, 10), 255) << "margin " << c.margin;
        }
        // The stroke is ended and the pad deleted before the next case, so that its press meets
        // only its own pad.
        root.OnPointerUp(0, c.x, 25, 1);
        root.DeleteChildren();
    }
}

TEST_F(PadTest, ClearingEmptiesThePadButKeepsTheStrokeInProgress)
{
    CSurfDraw* pad = MakePad(40, 32, 3);
    ASSERT_EQ(Down(pad, 10, 10), 1);
    root.OnPointerUp(0, 10, 10, 1);
    ASSERT_EQ(A(pad, 9, 9), 255);
    // Setting this property empties the bitmap. The pointer is up here, so there is no stroke to
    // draw again.
    pad->SetProperty(0x10000, 0, 0);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(A(pad, x, y), 0) << x << ", " << y;

    ASSERT_EQ(Down(pad, 20, 20), 1);
    root.OnPointerMove(0, 30, 20, 1);
    ASSERT_EQ(Down(pad, 20, 20), 1) << "a second press starts a new stroke";
    // On row 19 the first stroke covers x 19 to 29 and the second only 19 to 24. After clearing, x
    // 22 can therefore come only from the second, and 28 would betray the first.
    root.OnPointerMove(0, 25, 20, 1);
    pad->SetProperty(0x10000, 0, 0);
    EXPECT_EQ(A(pad, 22, 19), 255) << "the stroke in progress is drawn again";
    EXPECT_EQ(A(pad, 28, 19), 0) << "the earlier stroke is gone";
}

TEST_F(PadTest, EarlierStrokesSurviveOnAPadWhoseSidesAreNotMultiplesOfFour)
{
    // 30 rounds up to a bitmap side of 32. The second press must still take that bitmap as fitting
    // the pad, for one made anew would lose the dot at (9, 9).
    CSurfDraw* pad = MakePad(30, 30, 3);
    ASSERT_EQ(Down(pad, 10, 10), 1);
    root.OnPointerUp(0, 10, 10, 1);
    ASSERT_EQ(Down(pad, 20, 20), 1);
    EXPECT_EQ(A(pad, 9, 9), 255);
    EXPECT_EQ(pad->GetBitmap()->GetWidth(), 32);
}

TEST_F(PadTest, CursorKinds)
{
    struct Case {
        uint32_t style;
        int x, y;
        int kind;
    };
    // Style 0x400 gives the pad a cursor, and 0x1000 on top of it another kind. Without 0x400, or
    // with the point outside the 40 wide pad, the kind is 0.
    const Case cases[] = {
        {0x400, 5, 5, 1},
        {0x400 | 0x1000, 5, 5, 2},
        {0, 5, 5, 0},
        {0x400, 50, 5, 0},
    };
    for (const Case& c : cases) {
        CSurfDraw* pad = MakePad(40, 32, 3, c.style);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        EXPECT_EQ(pad->GetCursorKind(0, c.x, c.y, &clip), c.kind) << std::hex << c.style;
        // Whatever the search pushed on the clip stack is popped again, also when no pad was hit.
        EXPECT_EQ(clip.GetDepth(), 1);
        root.DeleteChildren();
    }
}

// ---- Reports ---------------------------------------------------------------------

class PadReportTest : public SurfReportFixture {
protected:
    void SetUp() override
    {
        // The test framework calls only this override, so the base fixture's set-up has to be
        // called by hand.
        SurfReportFixture::SetUp();
        parent = Add(&root, 7, CTQRect(100, 50, 400, 300));
        pad = new CSurfDraw(parent, 8, CTQRect(10, 10, 200, 100), CTQRect(10, 10, 200, 100));
        parent->AppendChild(pad);
    }
    // Root coordinates of a pad point.
    int Down(int x, int y)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        // The pad's corner is at (100 + 10, 50 + 10) = (110, 60) in the root, so that offset turns
        // a pad point into a root point.
        return root.OnPointerDown(0, 110 + x, 60 + y, 1, &clip);
    }
    void Move(int x, int y) { root.OnPointerMove(0, 110 + x, 60 + y, 1); }
    void Up(int x, int y) { root.OnPointerUp(0, 110 + x, 60 + y, 1); }

    CSurf* parent = nullptr;
    CSurfDraw* pad = nullptr;
};

TEST_F(PadReportTest, ATapSendsAStrokeOfOnePoint)
{
    ASSERT_EQ(Down(0, 0), 1);
    Up(0, 0);
    // The last pixel of the pad is 199 * 10 + 1 = 1991 and 99 * 20 + 1 = 1981, so a point inside
    // the pad never reaches 2001.
    ASSERT_EQ(Down(199, 99), 1);
    Up(199, 99);
    auto strokes = Sent(SURF_MSG_DRAW_STROKE);
    ASSERT_EQ(strokes.size(), 2u);
    // x * 2000 / 200 + 1, y * 2000 / 100 + 1.
    EXPECT_EQ(strokes[0], StrokeBytes(7, 8, {{1, 1}}));
    EXPECT_EQ(strokes[1], StrokeBytes(7, 8, {{1991, 1981}}));
    EXPECT_TRUE(Sent(SURF_MSG_POINTER).empty()) << "no pointer reports without style 0x400";
}

TEST_F(PadReportTest, MovesExtendTheStrokeEvenOutsideThePad)
{
    // Moves before the press and after the release must add nothing to the stroke.
    Move(20, 20);
    ASSERT_EQ(Down(50, 50), 1);
    Move(100, 25);
    Move(-40, 400); // outside: held at (0, 99)
    // The release is at the place of the last move and adds no fourth point.
    Up(-40, 400);
    Move(60, 60);
    auto strokes = Sent(SURF_MSG_DRAW_STROKE);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0], StrokeBytes(7, 8, {{501, 1001}, {1001, 501}, {1, 1981}}));
    // Sending the stroke empties the point list, ready for the next press.
    EXPECT_EQ(pad->GetPointCount(), 0);
}

TEST_F(PadReportTest, ReportingPadsSendEveryMoveWhileDrawing)
{
    pad->SetStyle(0x400);
    Move(5, 5);
    ASSERT_EQ(Down(50, 50), 1);
    Move(60, 55);
    Move(-3, 70);
    Up(-3, 70);
    Move(80, 80);
    auto moves = Sent(SURF_MSG_POINTER);
    ASSERT_EQ(moves.size(), 2u) << "only the moves between press and release";
    EXPECT_EQ(moves[0], Fields({7, 8, 1, 60, 55}));
    // The pointer report carries the place as it is, -3 included, while the stroke's points are
    // held within the pad.
    EXPECT_EQ(moves[1], Fields({7, 8, 1, -3, 70}));
    ASSERT_EQ(Sent(SURF_MSG_DRAW_STROKE).size(), 1u);
}

TEST_F(PadReportTest, APadThatLostItsWidthSendsTheStartOfTheRange)
{
    ASSERT_EQ(Down(100, 50), 1);
    // The width becomes 0 between press and release, so x can no longer be scaled by dividing by
    // it and is sent as 1. The height is unchanged, and y is still 50 * 20 + 1 = 1001.
    pad->SetLayoutRect(0, CTQRect(10, 10, 0, 100), 1);
    Up(100, 50);
    auto strokes = Sent(SURF_MSG_DRAW_STROKE);
    ASSERT_EQ(strokes.size(), 1u);
    EXPECT_EQ(strokes[0], StrokeBytes(7, 8, {{1, 1001}}));
}

TEST_F(PadReportTest, ACancelEndsTheStrokeLikeARelease)
{
    ASSERT_EQ(Down(0, 0), 1);
    // The place is the pad's own corner, where the press was, so the cancel is checked without any
    // movement.
    root.OnPointerCancel(0, 110, 60);
    ASSERT_EQ(Sent(SURF_MSG_DRAW_STROKE).size(), 1u);
    EXPECT_FALSE(pad->GetState() & SURF_STATE_PRESSED);
}

} // namespace

// The arc surfs without GL: the ring textures of arcs 1 and 2 worked out by
// hand texel by texel, the fan of arc 3, and the properties and animations
// of all three. Pixels are in surf_misc_pixels_test.cpp.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "surf_page_writer.h"
#include "surf_test_util.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_arc.h"
#include "tq_surf/surf_draw.h"

namespace {

// ---- Arc 1 --------------------------------------------------------------------

// A 67 x 67 surf: R = 33, side 68, centre (33, 33); thickness 10: r = 23.
// Distances are ISqrt(256 (dx^2 + dy^2)) against 16R = 528 and 16r = 368.
TEST(Arc1RingTest, RingEdgesWorkedByHand)
{
    // The radius is the integer half of the smaller side, 67 / 2 = 33, and the side 2 * 33 + 1 =
    // 67 goes up to the next multiple of 4. A start of 0 with a sweep of 360 leaves the two radial
    // edges as the only limits, so each case below tests distance alone.
    auto ring = CSurfArc1::RenderRing(67, 67, 10, 0, 360);
    ASSERT_TRUE(ring);
    EXPECT_EQ(ring->GetWidth(), 68);
    struct Case {
        int x, y;
        int alpha;
        const char* what;
    };
    // The diagonal points have |dx| = |dy|, which keeps the sums short: (49, 17) is 16 off on both
    // axes, and ISqrt(256 * 512) = 362. A full ramp step is 16 * 16 = 256 and must be held to 255,
    // since 256 in a byte would wrap to 0.
    const Case cases[] = {
        {33, 33, 0, "centre"},
        {43, 23, 0, "in the hole: d 226"},
        {49, 17, 160, "inner ramp: d 362, (362 - 368 + 16) * 16"},
        {53, 13, 255, "in the ring: d 452"},
        {57, 9, 16, "outer ramp: d 543, (528 - 543 + 16) * 16"},
        {58, 8, 0, "outside: d 565"},
        {33, 0, 255, "the top: d 528, a full ramp step"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ring->GetAlpha(c.x, c.y), c.alpha) << c.what;
}

// Angles grow counter-clockwise from the right while y grows downward, so 45 degrees is (53, 13),
// above and right of the centre. The caps reach past the sweep at both ends, which is why some
// texels outside the quarter are still opaque.
TEST(Arc1RingTest, SweepsAndRoundEnds)
{
    // 0 to 90 degrees: the upper right quarter, round ends of radius 5 on
    // the mid radius 28 at (61, 33) and (33, 5).
    auto quarter = CSurfArc1::RenderRing(67, 67, 10, 0, 90);
    ASSERT_TRUE(quarter);
    EXPECT_EQ(quarter->GetAlpha(53, 13), 255) << "45 degrees";
    EXPECT_EQ(quarter->GetAlpha(53, 53), 0) << "315 degrees";
    EXPECT_EQ(quarter->GetAlpha(13, 13), 0) << "135 degrees";
    // This texel lies at about 354 degrees, outside the sweep, so only the cap can colour it: 48
    // sixteenths from the cap's centre against its radius of 80.
    EXPECT_EQ(quarter->GetAlpha(61, 36), 255) << "start cap, 3 pixels below its centre";
    // The offset (3, 4) gives exactly 80 sixteenths, so the ramp yields (80 - 80 + 16) * 16 = 256,
    // held to 255.
    EXPECT_EQ(quarter->GetAlpha(64, 37), 255) << "start cap, 5 pixels off";
    EXPECT_EQ(quarter->GetAlpha(65, 37), 96) << "start cap rim: 90 sixteenths, (80 - 90 + 16) * 16";
    // Six pixels are 96 sixteenths, and 80 - 96 + 16 = 0 is the first distance at which the cap's
    // ramp is empty.
    EXPECT_EQ(quarter->GetAlpha(61, 39), 0) << "beyond the start cap";
    // Four pixels past 90 degrees, on the far side of the end cap's centre (33, 5).
    EXPECT_EQ(quarter->GetAlpha(29, 5), 255) << "end cap";

    // 350 + 20 crosses the 0-degree line.
    auto across = CSurfArc1::RenderRing(67, 67, 10, 350, 20);
    ASSERT_TRUE(across);
    EXPECT_EQ(across->GetAlpha(62, 33), 255) << "0 degrees";
    // The sweep runs from 350 through 0 to 10, so a plain test of start <= angle <= end with 350
    // and 10 would drop this texel.
    EXPECT_EQ(across->GetAlpha(62, 35), 255) << "356 degrees";
    EXPECT_EQ(across->GetAlpha(53, 13), 0) << "45 degrees";
    EXPECT_EQ(across->GetAlpha(13, 53), 0) << "225 degrees";

    // Start angles are taken modulo 360.
    auto wrapped = CSurfArc1::RenderRing(67, 67, 10, -10, 20);
    ASSERT_TRUE(wrapped);
    // Comparing every texel covers the ramps and both caps as well as the body. The fatal assert
    // stops at the first difference instead of reporting up to 4624 of them.
    for (int y = 0; y < 68; ++y)
        for (int x = 0; x < 68; ++x)
            ASSERT_EQ(wrapped->GetAlpha(x, y), across->GetAlpha(x, y)) << x << ", " << y;
}

TEST(Arc1RingTest, SizesAndTheTextureCap)
{
    struct Case {
        int w, h, thickness;
        int side; // 0: no texture
    };
    // The smaller dimension decides the radius whichever one it is: {100, 60} gives 30 and {4,
    // 100} gives 2, the smallest radius here that still yields a texture (2R + 1 = 5, rounded up
    // to 8).
    const Case cases[] = {
        {100, 60, 5, 64},       // R 30, 2R + 1 = 61 rounded up
        {3, 3, 1, 0},           // R 1
        {4, 100, 1, 8},         // R 2
        {4000, 4000, 100, 1024} // R held at 511, the thickness scaled with it
    };
    for (const Case& c : cases) {
        auto ring = CSurfArc1::RenderRing(c.w, c.h, c.thickness, 0, 360);
        if (c.side == 0) {
            EXPECT_FALSE(ring) << c.w;
            continue;
        }
        ASSERT_TRUE(ring) << c.w;
        EXPECT_EQ(ring->GetWidth(), c.side) << c.w;
    }
    // Capped: centre 511, thickness 100 * 511 / 2000 = 25, so r = 486.
    auto big = CSurfArc1::RenderRing(4000, 4000, 100, 0, 360);
    // The offset (500, -100) is about 509.9 pixels long, just inside the outer radius of 511.
    EXPECT_EQ(big->GetAlpha(511 + 500, 511 - 100), 255);
    EXPECT_EQ(big->GetAlpha(511, 511 - 500), 255);
    // With the thickness left at 100 the inner radius would be 411 and this texel, 480 from the
    // centre, would be opaque; 0 shows that the thickness shrank along with the radius.
    EXPECT_EQ(big->GetAlpha(511, 511 - 480), 0) << "inside the scaled ring";
}

// ---- Arc 2 --------------------------------------------------------------------

std::vector<uint32_t> RenderArc2(int side, int thickness, std::initializer_list<CSurfArc2::Range> ranges,
                                 int* textureSide)
{
    std::vector<CSurfArc2::Range> list(ranges);
    // A fresh table and pixel vector for each call keep one render's results from reaching the
    // next.
    CSurfArc2::DistanceTable table;
    std::vector<uint32_t> pixels;
    // A non-fatal check is needed here because gtest's ASSERT macros only work in functions that
    // return void.
    EXPECT_TRUE(
        CSurfArc2::RenderRing(side, side, thickness, list.data(), int(list.size()), &table, &pixels, textureSide));
    return pixels;
}

TEST(Arc2RingTest, RangesAreGradientsAcrossTheirAngles)
{
    int side = 0;
    // Red at 0 degrees to blue at 90 on the 67 x 67 ring of arc 1's tests.
    auto pixels = RenderArc2(67, 10, {{0, 900, 0x0000FF, 0xFF0000}}, &side);
    // The lambda below uses 68 as its row stride, so a different side would make every index
    // wrong; the test has to stop first.
    ASSERT_EQ(side, 68);
    auto at = [&](int x, int y) { return pixels[size_t(y) * 68 + size_t(x)]; };
    EXPECT_EQ(at(62, 33), 0xFF0000FFu) << "0 degrees: all red";
    // The end angle belongs to the range: 900 * 255 / 900 = 255, the end colour in full. Pixels
    // hold alpha, blue, green and red from the high byte down, the same colour order as the
    // range's own values.
    EXPECT_EQ(at(33, 4), 0xFFFF0000u) << "90 degrees: all blue";
    // 45 degrees: l = 450 * 255 / 900 = 127; red (255 * 128) / 255 = 128,
    // blue 255 * 127 / 255 = 127.
    EXPECT_EQ(at(53, 13), 0xFF7F0080u);
    // The colour is not multiplied by alpha: 7F, 00 and 80 are the same as on the opaque texel at
    // 45 degrees.
    EXPECT_EQ(at(57, 9), 0x107F0080u) << "the outer ramp keeps the colour with alpha 16";
    EXPECT_EQ(at(13, 13), 0u) << "135 degrees lies in no range";
    EXPECT_EQ(at(33, 33), 0u) << "the hole";
}

TEST(Arc2RingTest, ARangeMayWrapPastZero)
{
    int side = 0;
    // 350 to 10 degrees over 200 tenths; 0 degrees is 100 tenths in.
    auto pixels = RenderArc2(67, 10, {{3500, 100, 0x000000, 0x0000FF}}, &side);
    auto at = [&](int x, int y) { return pixels[size_t(y) * 68 + size_t(x)]; };
    // A start above the end marks a wrap, so the length is 100 - 3500 + 3600 = 200, and 0 degrees
    // counts as 3600 - 3500 = 100 tenths in.
    EXPECT_EQ(at(62, 33), 0xFF00007Fu) << "100 * 255 / 200 = 127 of the way";
    EXPECT_EQ(at(53, 13), 0u) << "45 degrees";
    EXPECT_EQ(at(53, 53), 0u) << "315 degrees";
}

TEST(Arc2RingTest, TheFirstRangeThatHoldsAnAngleColoursIt)
{
    int side = 0;
    auto pixels = RenderArc2(67, 10, {{0, 900, 0x0000FF, 0x0000FF}, {0, 3600, 0x00FF00, 0x00FF00}}, &side);
    auto at = [&](int x, int y) { return pixels[size_t(y) * 68 + size_t(x)]; };
    // 45 degrees lies in both ranges; list order decides and the colours are not blended.
    EXPECT_EQ(at(53, 13), 0xFF0000FFu);
    EXPECT_EQ(at(13, 13), 0xFF00FF00u) << "a range to 3600 goes all the way round";
}

TEST(Arc2RingTest, LargeSurfsRenderAtRadius128)
{
    int side = 0;
    auto pixels = RenderArc2(300, 30, {{0, 3600, 0xFFFFFF, 0xFFFFFF}}, &side);
    EXPECT_EQ(side, 260);
    // Thickness 30 * 128 / 150 = 25: r = 103 around the centre 129.
    auto at = [&](int x, int y) { return pixels[size_t(y) * 260 + size_t(x)]; };
    EXPECT_EQ(at(129 + 110, 129) >> 24, 255u);
    // An unscaled thickness of 30 would put the inner radius at 98 and fill this texel at 100; the
    // scaled 25 puts it at 103.
    EXPECT_EQ(at(129 + 100, 129) >> 24, 0u);
}

TEST(Arc2RingTest, AnglesNormaliseByWholeTurns)
{
    // 3600 stays 3600 so that a range can end on a full turn, but 7200 becomes 0. For INT_MIN the
    // remainder is -848, and 3600 - 848 = 2752.
    const std::pair<int, int> cases[] = {{0, 0},    {3600, 3600}, {3700, 100},     {-100, 3500},
                                         {7200, 0}, {-3600, 0},   {INT_MIN, 2752}, {INT_MAX, 847}};
    for (auto [in, out] : cases)
        EXPECT_EQ(CSurfArc2::NormalizeTenths(in), out) << in;
}

// A thickness past the radius draws the whole disc, and one far below 0 no
// inner edge at all: every such value renders exactly as the nearest one
// that still means that (radius 33 here; 512 pixels lies past the
// texture's corners), the ends of the int included.
TEST(Arc2RingTest, ExtremeThicknessesRenderAsTheirNearestMeaningfulOne)
{
    const std::pair<int, int> cases[] = {
        {INT_MAX, 34}, {CSurfArc2::kMaxThickness, 34}, {INT_MIN, 33 - 512}, {-0x27460000, 33 - 512}};
    for (auto [thickness, same] : cases) {
        int side = 0, sameSide = 0;
        // Vector equality also compares lengths, so a texture of another size would fail too. For
        // INT_MIN the inner radius 33 - thickness does not fit an int, so the value has to be
        // limited before that subtraction.
        EXPECT_EQ(RenderArc2(67, thickness, {{0, 3600, 0xFFFFFF, 0xFFFFFF}}, &side),
                  RenderArc2(67, same, {{0, 3600, 0xFFFFFF, 0xFFFFFF}}, &sameSide))
            << thickness;
    }
}

// ---- Arc 3 --------------------------------------------------------------------

TEST(Arc3FanTest, FanVerticesWorkedByHand)
{
    // 100 x 80, thickness 10, fade 2: centre (50, 40), o = (50 + 5 + 2) 1.1.
    const std::vector<uint32_t> stops = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF, 0x000000};
    std::vector<float> fan = CSurfArc3::BuildFan(100, 80, 10, 2, 0, stops);
    // One centre vertex and five stops. The stops split 360 degrees into four steps of 90, so the
    // last falls on the same place as the first.
    ASSERT_EQ(fan.size(), size_t(6 * CSurfArc3::kFloatsPerVertex));
    const float o = 57 * 1.1f;
    auto v = [&](int i) { return &fan[size_t(i) * CSurfArc3::kFloatsPerVertex]; };
    // Each vertex is a position (3 floats), a unit direction (2), that direction times o / 4 (2)
    // and RGBA (4). The centre has zero direction and takes the colour of stop 0, red.
    const float centre[11] = {50, 40, 0, 0, 0, 0, 0, 1, 0, 0, 1};
    for (int k = 0; k < 11; ++k)
        EXPECT_FLOAT_EQ(v(0)[k], centre[k]) << k;
    // Stop 0 at 0 degrees, stop 1 at 90 (screen up), stop 2 at 180.
    const float expected[3][11] = {
        {50 + o, 40, 0, 1, 0, o / 4, 0, 1, 0, 0, 1},
        {50, 40 - o, 0, 0, -1, 0, -o / 4, 0, 1, 0, 1},
        {50 - o, 40, 0, -1, 0, -o / 4, 0, 0, 0, 1, 1},
    };
    // The tolerance allows for sines and cosines that do not come out as exact zeros at 90 and 180
    // degrees.
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 11; ++k)
            EXPECT_NEAR(v(i + 1)[k], expected[i][k], 1e-4) << "stop " << i << " float " << k;
}

TEST(Arc3FanTest, GaugeShapesMoveTheCentreAndTheSpan)
{
    // With two stops the fan is centre, first and last vertex, so the two outer ones mark the ends
    // of the span directly.
    const std::vector<uint32_t> two = {0, 0};
    struct Case {
        uint32_t flags;
        float cy;
        int firstDegrees, lastDegrees;
    };
    const Case cases[] = {
        {0, 40, 0, 360}, {CSurfArc3::kHalfGauge, 80, -10, 190}, {CSurfArc3::kOpenGauge, 50, -55, 235}};
    for (const Case& c : cases) {
        std::vector<float> fan = CSurfArc3::BuildFan(100, 80, 0, 0, c.flags, two);
        ASSERT_EQ(fan.size(), size_t(3 * CSurfArc3::kFloatsPerVertex));
        EXPECT_FLOAT_EQ(fan[1], c.cy) << c.flags;
        const float* first = &fan[CSurfArc3::kFloatsPerVertex];
        const float* last = &fan[2 * CSurfArc3::kFloatsPerVertex];
        // The y of the direction is negated because the screen's y grows downward while the angles
        // grow upward.
        auto degrees = [](const float* v) { return std::atan2(-v[4], v[3]) * 180.0 / 3.14159265358979; };
        EXPECT_NEAR(degrees(first), c.firstDegrees > 180 ? c.firstDegrees - 360 : c.firstDegrees, 1e-3) << c.flags;
        // atan2 answers within -180 to 180, so the expected end is folded the same way: 360
        // becomes 0, 190 becomes -170 and 235 becomes -125.
        double lastExpected = c.lastDegrees % 360;
        if (lastExpected > 180)
            lastExpected -= 360;
        EXPECT_NEAR(degrees(last), lastExpected, 1e-3) << c.flags;
    }
    EXPECT_TRUE(CSurfArc3::BuildFan(100, 80, 0, 0, 0, {0x00FF00}).empty()) << "one stop makes no fan";
}

// ---- Properties and animations ----------------------------------------------------

class ArcPropertyTest : public SurfFixture {
protected:
    // The clock has to move before the root is stepped, because the animations are evaluated at
    // Now().
    void Step(uint32_t ms)
    {
        AdvanceMs(ms);
        root.StepAnimations(Now());
    }
    template <class T>
    T* Make()
    {
        auto* s = new T(&root, 9, CTQRect(0, 0, 67, 67), CTQRect(0, 0, 67, 67));
        root.AppendChild(s);
        return s;
    }
};

TEST_F(ArcPropertyTest, Arc1AnglesAnimateAndRebuildTheTexture)
{
    CSurfArc1* arc = Make<CSurfArc1>();
    // Cleared first, so that the flag seen after the step can only have been set since then.
    arc->ClearState(SURF_STATE_CACHE_DIRTY);
    arc->SetProperty(SURF_ARC_PROP_START, 90, 100);
    arc->SetProperty(SURF_ARC_PROP_SWEEP, 180, 100);
    Step(50);
    // Halfway through 100 ms, both values have moved linearly from 0: 90 * 50 / 100 = 45 and 180 *
    // 50 / 100 = 90.
    EXPECT_EQ(arc->GetStart(), 45);
    EXPECT_EQ(arc->GetSweep(), 90);
    EXPECT_TRUE(arc->GetState() & SURF_STATE_CACHE_DIRTY);
    // This makes 110 ms in all; past the end, the values stay on their targets.
    Step(60);
    EXPECT_EQ(arc->GetStart(), 90);
    EXPECT_EQ(arc->GetSweep(), 180);
    arc->SetProperty(1, 100, 0); // alpha goes to the base
    Step(1);
    EXPECT_EQ(arc->GetAlpha(), 100);
}

TEST_F(ArcPropertyTest, Arc2PropertiesMoveTheFirstThreeRanges)
{
    CSurfArc2* arc = Make<CSurfArc2>();
    // Even slots are starts and odd slots are ends, so slot 4 sets the start of range 2 to 104,
    // which the loop expects as 100 + 2 * 2.
    const std::pair<int, int> cases[] = {{0x3000000, 0}, {0x4000000, 1}, {0x5000000, 2},
                                         {0x6000000, 3}, {0x7000000, 4}, {0x8000000, 5}};
    for (auto [property, slot] : cases)
        arc->SetProperty(property, 100 + slot, 0);
    Step(1);
    for (int range = 0; range < 3; ++range) {
        EXPECT_EQ(arc->GetRange(range).start, 100 + 2 * range);
        EXPECT_EQ(arc->GetRange(range).end, 101 + 2 * range);
    }
    EXPECT_EQ(arc->GetRange(3).start, 0);
}

TEST_F(ArcPropertyTest, Arc3AnglesAtOnceOrAnimated)
{
    CSurfArc3* arc = Make<CSurfArc3>();
    arc->SetProperty(SURF_ARC_PROP_SWEEP, 90, 0);
    EXPECT_EQ(arc->GetSweep(), 900) << "at once, in tenths";
    arc->SetProperty(SURF_ARC_PROP_START, 45, 200);
    EXPECT_EQ(arc->GetStart(), 0);
    Step(100);
    // Properties come in degrees but are kept in tenths, so halfway to 45 degrees is 225, a half
    // degree that whole degrees could not hold.
    EXPECT_EQ(arc->GetStart(), 225);
    Step(100);
    EXPECT_EQ(arc->GetStart(), 450);
}

TEST_F(ArcPropertyTest, Arc3ColourSetsEveryStop)
{
    CSurfArc3* arc = Make<CSurfArc3>();
    PageWriter part;
    // The final 3 is the number of stops, and that many colours must follow it.
    part.U32(0).U32(0).U16(10).U16(8).U16(2).U16(0).U16(180).U16(0).U16(3);
    part.Color(0x000000).Color(0x0000FF).Color(0x00FF00);
    auto msg = part.Message();
    arc->InitFromMessage(msg.get(), 0);
    // Fatal, because the loops below index three stops.
    ASSERT_EQ(arc->GetStopCount(), 3);

    arc->SetProperty(SURF_ARC_PROP_COLOR, 0x808080, 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(arc->GetStopColor(i), 0x808080u);

    // Animated from the first stop's colour; every stop follows.
    arc->SetProperty(SURF_ARC_PROP_COLOR, 0xFFFFFF, 100);
    Step(50);
    // Halfway, only agreement between the stops and a move away from the old colour are checked,
    // not the exact blend.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(arc->GetStopColor(i), arc->GetStopColor(0));
    EXPECT_NE(arc->GetStopColor(0), 0x808080u);
    Step(60);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(arc->GetStopColor(i), 0xFFFFFFu);
}

} // namespace

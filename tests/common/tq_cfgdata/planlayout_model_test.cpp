// The floor model without GL: each kind's geometry, draw order, bounds,
// projection of hand-worked points, point in polygon and hit tests.
#include "tq_cfgdata/planlayout.h"
#include "tq_cfgdata/planlayout_anchor.h"
#include "tq_cfgdata/planlayout_arc.h"
#include "tq_cfgdata/planlayout_image.h"
#include "tq_cfgdata/planlayout_poly.h"
#include "tq_cfgdata/planlayout_sensor.h"
#include "tq_core/os/tqfile.h"
#include "tq_core/util/tqreport.h"
#include "tq_graphics/gl_matrix.h"

#include "plan_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

namespace {

using planbytes::PixelMatrix;

// Checks the numbers the floor model works out before anything reaches the screen: vertex lists,
// heights, extents, projected positions, hits and draw order. Entities are built by hand or
// through a floor's CreateEntity, their fields are set directly, and results are compared with
// values worked out on paper. Matrices are chosen so that the expected pixel follows by simple
// arithmetic. Extents count both end points, so a span from 100 to 300 is 201 wide; many expected
// values below rest on that.
const std::vector<CPlanPoint> kL = {{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}};

// ---- arcs ---------------------------------------------------------------------------------

std::unique_ptr<CPlanLayoutArc> Arc(int cx, int cy, int r, int start, int end, int group = 0)
{
    auto a = std::make_unique<CPlanLayoutArc>();
    a->centerX = cx;
    a->centerY = cy;
    a->radius = r;
    a->startAngle = start;
    a->endAngle = end;
    a->group = group;
    return a;
}

// Points at angle t: (cx + trunc(r cos t), cy + trunc(r sin t)).
TEST(PlanArc, PointsFollowTheStepRule)
{
    // count includes the centre where there is one. The angle step fits 500 div radius, held
    // between 1 and 10: radius 50 gives 10, radius 1000 gives 0 and so 1, radius 30 gives 16 and
    // so 10. From 0 to 90 by 10 there are 10 rim points, and the centre makes 11. The sign of end
    // minus start sets the direction, so 350 to 10 takes the long way down: 35 rim points and the
    // centre. A sweep of exactly 360 keeps the centre, whereas equal angles drop it.
    struct Case {
        const char* name;
        int radius, start, end, group;
        size_t count;
        bool centreFirst;
    } cases[] = {
        {"r 50, 0 to 90: step 10", 50, 0, 90, 0, 11, true},
        {"r 1000: step 0 held at 1", 1000, 0, 90, 0, 92, true},
        {"r 30: step 16 held at 10", 30, 0, 90, 0, 11, true},
        {"equal angles: a full circle without centre", 50, 45, 45, 0, 37, false},
        {"a full light cone keeps its centre", 50, 45, 45, 12, 38, true},
        {"350 to 10 runs down through 340 degrees", 50, 350, 10, 0, 36, true},
        {"10 to 350 runs up", 50, 10, 350, 0, 36, true},
        {"wild angles are brought into one turn", 50, 2000000000, -2000000000, 0, 6, true},
        {"a sweep of exactly 360 degrees", 50, 0, -360, 0, 38, true},
    };
    for (const Case& c : cases) {
        const auto a = Arc(500, 400, c.radius, c.start, c.end, c.group);
        const std::vector<CPlanPoint> pts = a->MakeArcPoints();
        EXPECT_EQ(pts.size(), c.count) << c.name;
        // The count above is only an EXPECT, so an empty result would get this far and must not be
        // indexed.
        if (!pts.empty()) {
            EXPECT_EQ(pts[0] == (CPlanPoint{500, 400}), c.centreFirst) << c.name;
        }
    }
}

TEST(PlanArc, HandWorkedPoints)
{
    const std::vector<CPlanPoint> quarter = Arc(500, 400, 50, 0, 90)->MakeArcPoints();
    ASSERT_EQ(quarter.size(), 11u);
    EXPECT_TRUE(quarter[1] == (CPlanPoint{550, 400}));  // 0 degrees
    // Truncation makes this point delicate: a cosine a hair below one half would give 524 instead
    // of 525.
    EXPECT_TRUE(quarter[7] == (CPlanPoint{525, 443}));  // 60: 25.000000000000004, 43.30
    EXPECT_TRUE(quarter[10] == (CPlanPoint{500, 450})); // the end at 90

    const std::vector<CPlanPoint> down = Arc(0, 0, 50, 350, 10)->MakeArcPoints();
    ASSERT_EQ(down.size(), 36u);
    // Cut towards zero, not down: -8.68 becomes -8, where rounding down would give -9.
    EXPECT_TRUE(down[1] == (CPlanPoint{49, -8}));  // 350: 49.24, -8.68
    EXPECT_TRUE(down[2] == (CPlanPoint{46, -17})); // 340: 46.98, -17.10
    EXPECT_TRUE(down[35] == (CPlanPoint{49, 8}));  // the end at 10

    // 2000000000 is 200 modulo 360, and the sweep of -4000000000 is 40 down.
    const std::vector<CPlanPoint> wild = Arc(0, 0, 50, 2000000000, -2000000000)->MakeArcPoints();
    // 200, 190, 180, 170 and 160 degrees, after the centre. The plain difference of the two angles
    // does not fit 32 bits, so it has to be formed in a wider type before it is reduced.
    ASSERT_EQ(wild.size(), 6u);
    EXPECT_TRUE(wild[1] == (CPlanPoint{-46, -17})); // 200 degrees
    EXPECT_TRUE(wild[5] == (CPlanPoint{-46, 17}));  // 160 degrees
}

TEST(PlanArc, HeightsAndVertices)
{
    auto a = Arc(100, 200, 40, 0, 90);
    // An arc whose elevation was never set stands at nine tenths of the floor height: 100 + 288.
    EXPECT_FLOAT_EQ(a->ArcHeight(100, 320), 388.0f); // B + 0.9 H
    a->elevation = 125;
    EXPECT_FLOAT_EQ(a->ArcHeight(100, 320), 260.0f); // B + H x 125 / 250
    a->group = 2;
    EXPECT_FLOAT_EQ(a->ArcHeight(100, 320), 100.0f); // groups 1-3 lie on the floor, elevation or not

    auto flat = Arc(100, 200, 40, 0, 90);
    const std::vector<float> v = flat->MakeArcVertices(0, 100);
    // Three floats a vertex, and one vertex more than there are points, because the first is
    // repeated to close the outline.
    ASSERT_EQ(v.size(), (flat->MakeArcPoints().size() + 1) * 3);
    EXPECT_EQ(std::vector<float>(v.begin(), v.begin() + 3), (std::vector<float>{100, 200, 90}));
    EXPECT_EQ(std::vector<float>(v.end() - 3, v.end()), (std::vector<float>{100, 200, 90})) << "closed";

    auto cone = Arc(100, 200, 40, 0, 90, kPlanGroupLightCone);
    const std::vector<float> c = cone->MakeArcVertices(10, 100);
    // A light cone has a fourth float per vertex, which falls from 1 at the centre to 0.2 on the
    // rim. The centre is raised to 100 while the rim stays at the base height 10.
    ASSERT_EQ(c.size(), (cone->MakeArcPoints().size() + 1) * 4);
    EXPECT_EQ(std::vector<float>(c.begin(), c.begin() + 4), (std::vector<float>{100, 200, 100, 1.0f}));
    EXPECT_EQ(std::vector<float>(c.begin() + 4, c.begin() + 8), (std::vector<float>{140, 200, 10, 0.2f}));
    // A square reaching 10 to each side of the centre (100, 200), with its corners in triangle
    // strip order.
    EXPECT_EQ(cone->MakeDiscVertices(10, 100),
              (std::vector<float>{90, 210, 100, 90, 190, 100, 110, 210, 100, 110, 190, 100})); // q = 10
}

// ---- polygons -------------------------------------------------------------------------------

TEST(PlanPolygon, OutlineFillAndHeights)
{
    CPlanLayoutPolygon p;
    p.points = kL;
    const std::vector<float> outline = p.MakeOutlineVertices(288);
    // Six corners and the first one again, at three floats each.
    ASSERT_EQ(outline.size(), 7u * 3);
    EXPECT_EQ(std::vector<float>(outline.end() - 3, outline.end()), (std::vector<float>{0, 0, 288}));
    std::vector<float> fill;
    ASSERT_TRUE(p.MakeFillVertices(5, &fill));
    EXPECT_EQ(fill.size(), 4u * 9) << "four triangles";
    for (size_t i = 2; i < fill.size(); i += 3)
        EXPECT_EQ(fill[i], 5.0f);

    // Elevation 255 is not read as 255 / 250, which would give 326.4; it selects the default, 0.9
    // x 320 = 288, or the floor itself in groups 1 and 3. Other values are 250ths of the floor
    // height: 320 x 50 / 250 = 64. That holds for a polygon in group 1 too, unlike an arc in group
    // 2, which stays on the floor even with an elevation.
    struct Height {
        int group, elevation;
        float z;
    } heights[] = {{0, 255, 288}, {1, 255, 0}, {3, 255, 0}, {4, 255, 288}, {1, 50, 64}, {0, 250, 320}};
    for (const Height& h : heights) {
        // Reaches FlatHeight from inside a derived class.
        struct Probe : CPlanLayoutPolygon {
            float Flat(int b, int hh) const { return FlatHeight(b, hh); }
        } probe;
        probe.group = h.group;
        probe.elevation = uint8_t(h.elevation);
        EXPECT_FLOAT_EQ(probe.Flat(0, 320), h.z) << h.group << " " << h.elevation;
    }
}

TEST(PlanPolygon, AFailedFillIsRememberedUntilANewRecord)
{
    CPlanLayoutPolygon p;
    p.points = {{0, 0}, {100, 100}, {100, 0}, {0, 100}}; // sides cross
    std::vector<float> fill;
    EXPECT_FALSE(p.MakeFillVertices(0, &fill));
    EXPECT_TRUE(p.HasFailedFill());
    // The result of the first attempt is kept, so a shape that cannot be cut does not cost a new
    // attempt on each draw.
    EXPECT_FALSE(p.MakeFillVertices(0, &fill)) << "not cut again";

    // A record is the common part followed by the fields of its kind, in that order. Reading one
    // replaces the points, so the remembered failure no longer applies and has to be dropped.
    planbytes::Bytes blob = planbytes::CommonPart();
    planbytes::Append(blob, planbytes::PolygonFields({{0, 0}, {10, 0}, {10, 10}}));
    CMemoryFile file(int64_t(blob.size()), 0);
    file.Write(blob.data(), blob.size());
    ASSERT_TRUE(p.ReadFields(file, kPlanSchemaVersion, 0));
    EXPECT_FALSE(p.HasFailedFill());
    EXPECT_TRUE(p.MakeFillVertices(0, &fill));
}

TEST(PlanPolygon, TexturedFillSpreadsTheUsedTextureOverTheExtent)
{
    CPlanLayoutPolygonImage p;
    p.points = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    std::vector<float> v;
    ASSERT_TRUE(p.MakeTexturedVertices(7, 0.5f, 0.25f, &v));
    // Two triangles of three corners, five floats each: x, y, z, u, v.
    ASSERT_EQ(v.size(), 2u * 3 * 5);
    for (size_t i = 0; i < v.size(); i += 5) {
        EXPECT_EQ(v[i + 2], 7.0f);
        // u = (x - 0) x 0.5 / 101, v = (y - 0) x 0.25 / 101: the extent counts both ends.
        EXPECT_FLOAT_EQ(v[i + 3], v[i] * 0.5f / 101.0f);
        EXPECT_FLOAT_EQ(v[i + 4], v[i + 1] * 0.25f / 101.0f);
    }
    // The report count keeps running, so only the difference tells anything. At x 100, u is 200 /
    // 101 = 1.98. Whichever diagonal cuts the square, three of the six triangle corners lie on
    // that side; v stays below 1 and adds no report.
    const unsigned long reports = GetReportCount();
    ASSERT_TRUE(p.MakeTexturedVertices(7, 2.0f, 1.0f, &v)) << "a u above 1 is reported, and kept";
    EXPECT_EQ(GetReportCount(), reports + 3) << "the three triangle corners at x 100";
}

TEST(PlanPolygon, OffsetMovesEveryPointAndHoldsAtTheIntRange)
{
    CPlanLayoutPolygon p;
    // Both far points are 5 away from the end of the range and are moved by 10. A plain int sum
    // would overflow, which is undefined in C++, so the coordinate has to stop at the limit.
    p.points = {{0, 0}, {INT32_MAX - 5, 0}, {0, INT32_MIN + 5}};
    p.Offset(10, -10);
    EXPECT_TRUE(p.points[0] == (CPlanPoint{10, -10}));
    EXPECT_TRUE(p.points[1] == (CPlanPoint{INT32_MAX, -10}));
    EXPECT_TRUE(p.points[2] == (CPlanPoint{10, INT32_MIN}));
}

// ---- images, anchors, sensor fields ----------------------------------------------------------------

TEST(PlanImage, ExtentAndQuad)
{
    CPlanLayoutImage image;
    image.x1 = 300, image.y1 = 300, image.x2 = 100, image.y2 = 100;
    // The extent is sorted even though the corners were given larger first.
    EXPECT_TRUE(image.GetExtent().IsEqual(CDXYRect(100, 100, 201, 201)));
    // Five floats a vertex: x, y, z, u, v. Unlike the extent, the quad keeps the corners as given:
    // u and v are 0 at (x1, y1) and reach 0.5 and 0.75 at (x2, y2), so swapping the corners
    // mirrors the picture.
    EXPECT_EQ(image.MakeQuadVertices(40, 320, 0.5f, 0.75f),
              (std::vector<float>{300, 300, 40, 0,    0, 300, 100, 40, 0,    0.75f,
                                  100, 300, 40, 0.5f, 0, 100, 100, 40, 0.5f, 0.75f}));
    image.elevation = 125;
    EXPECT_EQ(image.MakeQuadVertices(40, 320, 1, 1)[2], 200.0f); // 40 + 320 x 125 / 250
}

// A matrix that puts plan (x, y, z) on root pixel (x + z, y) of a 1024 x
// 1024 root: scale 1/512 is exact in floats.
void HeightIntoX(float* m)
{
    std::fill(m, m + 16, 0.0f);
    // Column-major: clip x is x / 512 + z / 512 - 1, and 512 times that plus 512 is x + z. Since a
    // height shifts x by the same number of pixels, a test can read the height used from the
    // screen position.
    m[0] = 1.0f / 512;
    m[8] = 1.0f / 512;
    m[12] = -1.0f;
    m[5] = -1.0f / 512;
    m[13] = 1.0f;
    m[15] = 1.0f;
}

TEST(PlanAnchor, TextsProjectAtTheTopAndPointsHalfWay)
{
    float m[16];
    HeightIntoX(m);
    CPlanDrawContext ctx;
    ctx.view = {m, 1024, 1024};
    CPlanLayoutText text;
    text.x = 100, text.y = 200;
    // The provider reports the position found by the last Draw, so a Draw has to come first.
    text.Draw(255, ctx, 0, 320);
    int x = 0, y = 0;
    text.GetScreenCoordinateProvider()->GetScreenPosition(&x, &y);
    // 100 + 320: the text hangs at the full floor height.
    EXPECT_EQ(x, 420);
    EXPECT_EQ(y, 200);

    CPlanLayoutPoint point;
    point.x = 100, point.y = 200;
    point.alpha = 77;
    point.targetAlpha = 99;
    // The odd height shows the integer division: 321 div 2 is 160, so x is 100 + 160.
    point.Draw(255, ctx, 0, 321);
    CScreenCoordinateProvider* p = point.GetScreenCoordinateProvider();
    p->GetScreenPosition(&x, &y);
    EXPECT_EQ(x, 260) << "B + H div 2";
    EXPECT_EQ(p->GetAlpha(), 77);
    EXPECT_EQ(p->GetTargetAlpha(), 99);

    // A root smaller than a pixel: the last position stays.
    ctx.view.rootWidth = 0;
    point.x = 500;
    point.Draw(255, ctx, 0, 320);
    p->GetScreenPosition(&x, &y);
    EXPECT_EQ(x, 260);
}

TEST(PlanSensor, ZonesSitBetweenTheCornersAndChangeByField)
{
    CPlanLayoutSensorField f;
    CPlanLayoutEntity::Zone z;
    z.u = 0, z.v = 0;
    // u and v run from corner 3 at (0, 0) to the opposite corner 1 at (1000, 1000). The default
    // field is 100 wide, so u 250 lands at 25.
    EXPECT_TRUE(f.ZoneCentre(z) == f.corners[3]);
    z.u = 1000, z.v = 1000;
    EXPECT_TRUE(f.ZoneCentre(z) == f.corners[1]);
    z.u = 250, z.v = 500;
    EXPECT_TRUE(f.ZoneCentre(z) == (CPlanPoint{25, 50}));

    // Without zones there is nothing to animate and the interval is 0; the first zone brings it to
    // 20.
    EXPECT_EQ(f.GetFrameInterval(), 0);
    z.color = 0xFF0000FFu;
    z.screenX = 123; // not part of the record
    f.AddZone(z);
    EXPECT_EQ(f.GetFrameInterval(), 20);
    // The stored zone starts with its screen position cleared, whatever the caller's struct held.
    EXPECT_EQ(f.GetZone(0)->screenX, 0);
    f.SetZoneValue(0, 6, 128);
    EXPECT_EQ(f.GetZone(0)->color, 0x800000FFu);
    f.SetZoneValue(0, 4, 0x1234); // only the low byte, into green
    EXPECT_EQ(f.GetZone(0)->color, 0x800034FFu);
    // Field order: 0 and 1 are u and v, 3 to 6 are the colour's bytes from the lowest (red) to the
    // highest (alpha).
    const int fields[7] = {250, 500, 0, 0xFF, 0x34, 0, 0x80};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(f.GetZoneValue(0, i), fields[i]) << i;
    // An unknown zone or field reads as 0 and does not fail.
    EXPECT_EQ(f.GetZoneValue(1, 0), 0);
    EXPECT_EQ(f.GetZoneValue(0, 7), 0);
    f.SetZoneValue(5, 0, 9); // ignored
    f.SetZoneValue(-1, 0, 9);
    // Setting a value in a zone that does not exist must not create it.
    EXPECT_EQ(f.GetZoneCount(), 1);
}

TEST(PlanSensor, ZoneProjectionAndTurningBox)
{
    CPlanLayoutSensorField f;
    CPlanLayoutEntity::Zone z;
    z.u = 500, z.v = 500, z.size = 20, z.zoneHeight = 500;
    float m[16];
    PixelMatrix(1024, 1024, m);
    // ProjectZone writes its result into the zone passed in: the middle of the default field is
    // (50, 50), and the radius is half the size.
    ASSERT_TRUE(f.ProjectZone(z, {m, 1024, 1024}, 0, 320));
    EXPECT_EQ(z.screenX, 50);
    EXPECT_EQ(z.screenY, 50);
    EXPECT_EQ(z.screenRadius, 10);

    float id[16], box[16], out[16];
    MatrixLoadIdentity(id);
    // The box's own centre (s/2, s/2) stays on the zone centre at any turn.
    for (uint32_t t : {0u, 4500u, 9000u}) {
        f.ZoneMatrix(z, id, t, box);
        MatrixTransformPoint(out, box, 10, 10, 0);
        EXPECT_NEAR(out[0], 50, 1e-4) << t;
        EXPECT_NEAR(out[1], 50, 1e-4) << t;
        EXPECT_NEAR(out[2], 1, 1e-4) << t;
    }
    // Its corner turns: at 9000 ms (900 = 180 degrees) it lies opposite.
    f.ZoneMatrix(z, id, 0, box);
    MatrixTransformPoint(out, box, 0, 0, 0);
    // 50 - 10 before the turn; half a turn later the same corner is at 50 + 10.
    EXPECT_NEAR(out[0], 40, 1e-4);
    EXPECT_NEAR(out[1], 40, 1e-4);
    f.ZoneMatrix(z, id, 9000, box);
    MatrixTransformPoint(out, box, 0, 0, 0);
    EXPECT_NEAR(out[0], 60, 1e-3);
    EXPECT_NEAR(out[1], 60, 1e-3);
}

// ---- projection and point in polygon -------------------------------------------------------------

TEST(PlanProjection, HandWorkedPoints)
{
    float id[16];
    MatrixLoadIdentity(id);
    // Perspective: w = z.
    float persp[16] = {};
    // With no constant term in w, z 0 gives w 0, which cannot be divided by.
    persp[0] = persp[5] = 1.0f;
    persp[11] = 1.0f;
    float nan[16];
    MatrixLoadIdentity(nan);
    // Comparisons with NaN are false, so a range check that merely looks for values outside the
    // limits would let this one through.
    nan[0] = std::nanf("");
    struct Case {
        const char* name;
        const float* m;
        int w, h;
        float x, y, z;
        bool ok;
        // Screen y runs downwards: y 0.5 of a 600 high root is 300 - 150 = 150. For an odd width
        // the offset uses the exact half and the centre the integer half: trunc(0.5 x 400.5) + 400
        // = 600.
        int sx, sy;
    } cases[] = {
        {"centre", id, 800, 600, 0, 0, 0, true, 400, 300},
        {"x 0.5: trunc(0.5 x 400) + 400", id, 800, 600, 0.5f, 0.5f, 0, true, 600, 150},
        {"negative halves truncate towards 0", id, 800, 600, -0.5f, -0.5f, 0, true, 200, 450},
        {"odd sizes: half of 801 is 400 and 400.5", id, 801, 601, 0.5f, 0.5f, 0, true, 600, 150},
        {"perspective: X / W", persp, 800, 600, 1, 1, 2, true, 600, 150},
        {"w of 0", persp, 800, 600, 1, 1, 0, false, 0, 0},
        {"root without width", id, 0, 600, 0, 0, 0, false, 0, 0},
        {"root without height", id, 800, 0, 0, 0, 0, false, 0, 0},
        {"beyond the screen range", id, 800, 600, 1e9f, 0, 0, false, 0, 0},
        {"a broken matrix", nan, 800, 600, 1, 1, 1, false, 0, 0},
    };
    for (const Case& c : cases) {
        // Start values no successful case expects, so a write on failure shows. PlanAnchor's last
        // check relies on this: a failed projection leaves the old position alone.
        int sx = -1, sy = -1;
        EXPECT_EQ(ProjectToScreen({c.m, c.w, c.h}, c.x, c.y, c.z, &sx, &sy), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(sx, c.sx) << c.name;
            EXPECT_EQ(sy, c.sy) << c.name;
        } else {
            EXPECT_EQ(sx, -1) << c.name << ": untouched";
        }
    }
}

TEST(PlanPointInPolygon, ConcaveShapesAndVertexRows)
{
    const std::vector<CPlanPoint> u = {{0, 0},     {300, 0},   {300, 300}, {200, 300},
                                       {200, 100}, {100, 100}, {100, 300}, {0, 300}};
    // The tip at (100, 50) belongs to two sides. On its row a ray test has to count it
    // consistently: from (10, 50) one crossing makes the point inside, from (-10, 50) the base
    // adds a second and it is outside. Counting the tip twice would turn both answers round.
    const std::vector<CPlanPoint> arrow = {{0, 0}, {100, 50}, {0, 100}};
    // Borders are half open: the side at x 0 and the row at y 0 belong to the square, the side at
    // x 100 does not. Two shapes sharing a side therefore do not both claim a point on it.
    const std::vector<CPlanPoint> square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const std::vector<CPlanPoint> star = {{50, 0},  {61, 35}, {98, 35}, {68, 57}, {79, 91},
                                          {50, 70}, {21, 91}, {32, 57}, {2, 35},  {39, 35}};
    struct Case {
        const char* name;
        const std::vector<CPlanPoint>* poly;
        int x, y;
        bool in;
    } cases[] = {
        {"U: left arm", &u, 50, 200, true},
        {"U: in the notch", &u, 150, 200, false},
        {"U: right arm", &u, 250, 200, true},
        {"U: base", &u, 150, 50, true},
        {"U: the notch's floor row, inside", &u, 50, 100, true},
        {"U: just under the notch", &u, 150, 99, true},
        {"U: left of it on a vertex row", &u, -5, 100, false},
        {"arrow: the tip's row from inside", &arrow, 10, 50, true},
        {"arrow: the tip's row beyond the tip", &arrow, 150, 50, false},
        {"arrow: the tip's row left of the base", &arrow, -10, 50, false},
        {"square: left side", &square, 0, 50, true},
        {"square: right side", &square, 100, 50, false},
        {"square: corner row", &square, 50, 0, true},
        {"star: centre", &star, 50, 50, true},
        {"star: between two points", &star, 50, 85, false},
        {"star: a point's tip row", &star, 20, 35, true},
        {"star: outside on the tips' row", &star, 1, 35, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointInPolygon(c.poly->data(), int(c.poly->size()), c.x, c.y), c.in) << c.name;
    EXPECT_FALSE(PointInPolygon(square.data(), 2, 10, 10)) << "fewer than 3 points";
    EXPECT_FALSE(PointInPolygon(nullptr, 0, 0, 0));
}

// ---- hit tests ------------------------------------------------------------------------------------

struct HitView {
    float m[16];
    CPlanViewport view;
    HitView()
    {
        PixelMatrix(1024, 1024, m);
        // The view points into this same object, so a copied HitView would still use the matrix of
        // the one it was copied from.
        view = {m, 1024, 1024};
    }
};

TEST(PlanHit, TouchablePolygonsAreHitInsideTheirShape)
{
    HitView v;
    CPlanLayoutPolygon p;
    p.points = kL;
    EXPECT_EQ(p.HitTest(v.view, 50, 150, 0, 320), kPlanHitNone) << "not touchable";
    p.flags = kPlanFlagTouchable;
    EXPECT_EQ(p.HitTest(v.view, 50, 150, 0, 320), kPlanHit);
    // Inside the bounding box but not inside the shape, so the box alone cannot decide.
    EXPECT_EQ(p.HitTest(v.view, 150, 150, 0, 320), kPlanHitNone) << "the notch";
    EXPECT_EQ(p.HitTest(v.view, 250, 50, 0, 320), kPlanHitNone) << "outside the bounds";
    // HitTest merely asks; the pressed state belongs to PointerDown and PointerUp.
    EXPECT_EQ(p.pressed, 0);

    EXPECT_EQ(p.PointerUp(v.view, 50, 150, 0, 320), kPlanHitNone) << "never pressed";
    EXPECT_EQ(p.PointerDown(v.view, 50, 150, 0, 320), kPlanHit);
    EXPECT_EQ(p.pressed, 1);
    p.alpha = 0;
    EXPECT_EQ(p.HitTest(v.view, 50, 150, 0, 320), kPlanHitNone) << "alpha 0 is not hit";
    // A release is answered by the earlier press and the shape, not by visibility. Otherwise an
    // entity that fades out under the finger would stay pressed.
    EXPECT_EQ(p.PointerUp(v.view, 50, 150, 0, 320), kPlanReleaseInside) << "released while invisible";
    EXPECT_EQ(p.pressed, 0);
    p.alpha = 255;
    EXPECT_EQ(p.PointerDown(v.view, 50, 150, 0, 320), kPlanHit);
    EXPECT_EQ(p.PointerUp(v.view, 150, 150, 0, 320), kPlanReleaseOutside);

    CPlanViewport none = v.view;
    // Only the copy loses its width; it shares the matrix with v.
    none.rootWidth = 0;
    EXPECT_EQ(p.HitTest(none, 50, 150, 0, 320), kPlanHitNone) << "nothing can be projected";
}

TEST(PlanHit, ArcsSensorFieldsAndTheKindsThatAreNeverHit)
{
    HitView v;
    auto sector = Arc(500, 500, 100, 0, 90);
    sector->flags = kPlanFlagTouchable;
    EXPECT_EQ(sector->HitTest(v.view, 530, 530, 0, 320), kPlanHit);
    EXPECT_EQ(sector->HitTest(v.view, 470, 530, 0, 320), kPlanHitNone);
    // 90 to each side is within the sector's bounding square but about 127 from the centre, past
    // the radius of 100.
    EXPECT_EQ(sector->HitTest(v.view, 590, 590, 0, 320), kPlanHitNone) << "beyond the rim";

    CPlanLayoutSensorField field;
    field.flags = kPlanFlagTouchable;
    EXPECT_EQ(field.HitTest(v.view, 50, 50, 0, 320), kPlanHit);
    EXPECT_EQ(field.HitTest(v.view, 150, 50, 0, 320), kPlanHitNone);

    CPlanLayoutText text;
    text.flags = kPlanFlagTouchable;
    // The touchable flag alone does not make a text hittable, not even at its own position.
    EXPECT_EQ(text.HitTest(v.view, text.x, text.y, 0, 320), kPlanHitNone);
    CPlanLayoutImage image;
    image.flags = kPlanFlagTouchable;
    // The point lies within the default image, which spans (0, 0) to (250, 250), and still no
    // press is recorded.
    EXPECT_EQ(image.PointerDown(v.view, 10, 10, 0, 320), kPlanHitNone);
    EXPECT_EQ(image.pressed, 0);
}

// ---- draw order -------------------------------------------------------------------------------------

CPlanLayoutEntity* AddPolygon(CPlanLayout& floor, int x1, int y1, int x2, int y2)
{
    auto* p = static_cast<CPlanLayoutPolygon*>(floor.CreateEntity(kPlanKindPolygon));
    p->points = {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}};
    return p;
}

std::vector<CPlanLayoutEntity*> Order(const CPlanLayout& floor)
{
    auto span = floor.GetDrawOrder();
    // A copy, because the span only views the floor's own order and a later sort may change what
    // it shows.
    return std::vector<CPlanLayoutEntity*>(span.begin(), span.end());
}

TEST(PlanDrawOrder, ImagesFirstPointsAfterLateGroupsLast)
{
    CPlanLayout floor;
    CPlanLayoutEntity* cone = floor.CreateEntity(kPlanKindArc);
    cone->group = kPlanGroupLightCone;
    CPlanLayoutEntity* point = floor.CreateEntity(kPlanKindPoint);
    CPlanLayoutEntity* low = AddPolygon(floor, 0, 150, 50, 200);   // bottom edge 200
    CPlanLayoutEntity* high = AddPolygon(floor, 0, 0, 50, 100);    // bottom edge 100
    CPlanLayoutEntity* image = floor.CreateEntity(kPlanKindImage); // (0, 0)-(250, 250)
    EXPECT_EQ(Order(floor), (std::vector<CPlanLayoutEntity*>{cone, point, low, high, image})) << "load order";
    // Creating entities asks for a new sort but does not perform one, so the order stays as loaded
    // until SortForDrawing, which also clears the flag.
    EXPECT_NE(floor.flags & kPlanFloorResort, 0);

    floor.SortForDrawing(0);
    EXPECT_EQ(Order(floor), (std::vector<CPlanLayoutEntity*>{image, high, low, point, cone}));
    EXPECT_EQ(floor.flags & kPlanFloorResort, 0);

    // More opaque first, before any edge.
    low->fillAlpha = 255, high->fillAlpha = 128;
    floor.SortForDrawing(0);
    EXPECT_EQ(Order(floor), (std::vector<CPlanLayoutEntity*>{image, low, high, point, cone}));
    high->fillAlpha = 255;
    // 254 x 255 = 64770 is now below high's 65025, so a single step of alpha is enough to swap
    // them.
    low->alpha = 254;
    floor.SortForDrawing(0);
    EXPECT_EQ(Order(floor), (std::vector<CPlanLayoutEntity*>{image, high, low, point, cone}));
}

TEST(PlanDrawOrder, EachQuadrantSortsByItsEdge)
{
    CPlanLayout floor;
    CPlanLayoutEntity* a = AddPolygon(floor, 100, 100, 200, 200);
    CPlanLayoutEntity* b = AddPolygon(floor, 0, 0, 150, 150);
    CPlanLayoutEntity* c = AddPolygon(floor, 300, 50, 400, 300);
    struct Case {
        int quadrant;
        std::vector<CPlanLayoutEntity*> order;
    } cases[] = {
        {0, {b, a, c}}, // bottom edges 150, 200, 300 ascending
        {1, {a, c, b}}, // top edges 100, 50, 0 descending
        {2, {b, a, c}}, // right edges 150, 200, 400 ascending
        {3, {c, a, b}}, // left edges 300, 100, 0 descending
    };
    // The same floor is sorted again for each quadrant, so the result must not depend on the order
    // the previous sort left behind.
    for (const Case& k : cases) {
        floor.SortForDrawing(k.quadrant);
        EXPECT_EQ(Order(floor), k.order) << "quadrant " << k.quadrant;
    }
}

// Ties (equal tier, opacity and edge) keep their load order, in every
// quadrant and however often the floor is sorted; entities that all claim
// to come last (several late groups, several points) get a total order.
TEST(PlanDrawOrder, TiesKeepLoadOrder)
{
    CPlanLayout floor;
    std::vector<CPlanLayoutEntity*> same;
    for (int i = 0; i < 40; ++i)
        same.push_back(AddPolygon(floor, 0, 0, 10, 10));
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        floor.SortForDrawing(quadrant);
        // Sorting an order that is already sorted must not move equal entities either. std::sort
        // gives no promise about them, so load order has to take part in the comparison or the
        // sort has to be stable.
        floor.SortForDrawing(quadrant);
        EXPECT_EQ(Order(floor), same) << quadrant;
    }

    // A large floor of random kinds, groups, alphas and extents, with many
    // ties: the order is sorted by (tier, opacity, edge) with load order
    // breaking ties.
    CPlanLayout mixed;
    // The standard fixes this engine's sequence for a seed. The two draws in the Offset call below
    // may be evaluated in either order, so x and y can swap between compilers; the check holds for
    // both.
    std::mt19937 rng(7);
    const uint32_t kinds[] = {0, 3, 4, 6, 10};
    std::vector<CPlanLayoutEntity*> loaded;
    for (int i = 0; i < 500; ++i) {
        CPlanLayoutEntity* e = mixed.CreateEntity(kinds[rng() % 5]);
        e->group = int(rng() % 4) == 0 ? 12 + int(rng() % 2) : int(rng() % 3);
        // Few distinct values on purpose: opacity can be 0, 255 x 128 or 255 x 255, and offsets
        // take four values per axis, so many neighbours tie and fall back to load order.
        e->alpha = int(rng() % 2) * 255;
        e->fillAlpha = 128 + 127 * int(rng() % 2);
        e->Offset(int(rng() % 4) * 10, int(rng() % 4) * 10);
        loaded.push_back(e);
    }
    auto tier = [](const CPlanLayoutEntity* e) {
        // The group is asked before the kind: a point or an image in group 12 or 13 still belongs
        // to the last tier.
        if (e->group == 12 || e->group == 13)
            return 3;
        return e->kind == kPlanKindPoint ? 2 : (e->kind == kPlanKindImage ? 0 : 1);
    };
    auto index = [&](const CPlanLayoutEntity* e) {
        return std::find(loaded.begin(), loaded.end(), e) - loaded.begin();
    };
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        mixed.SortForDrawing(quadrant);
        const std::vector<CPlanLayoutEntity*> order = Order(mixed);
        ASSERT_EQ(order.size(), loaded.size());
        for (size_t i = 1; i < order.size(); ++i) {
            const CPlanLayoutEntity* p = order[i - 1];
            const CPlanLayoutEntity* q = order[i];
            const CDXYRect ep = p->GetExtent(), eq = q->GetExtent();
            // One row per quadrant, for p and q. y + dy - 1 is the last row the extent covers. The
            // descending quadrants negate the edge so that one ascending comparison serves all
            // four, and 64-bit sums cannot overflow.
            const int64_t edges[4][2] = {{int64_t(ep.y) + ep.dy - 1, int64_t(eq.y) + eq.dy - 1},
                                         {-int64_t(ep.y), -int64_t(eq.y)},
                                         {int64_t(ep.x) + ep.dx - 1, int64_t(eq.x) + eq.dx - 1},
                                         {-int64_t(ep.x), -int64_t(eq.x)}};
            const auto kp = std::make_tuple(tier(p), -int64_t(p->alpha) * p->fillAlpha, edges[quadrant][0], index(p));
            const auto kq = std::make_tuple(tier(q), -int64_t(q->alpha) * q->fillAlpha, edges[quadrant][1], index(q));
            // Strictly less, as two different entities never share an index. Together with the
            // equal sizes this also shows that no entity is listed twice or lost.
            ASSERT_LT(kp, kq) << "quadrant " << quadrant << " at " << i;
        }
    }
}

TEST(PlanDrawOrder, RemovingAnEntityTakesItOutOfTheOrder)
{
    CPlanLayout floor;
    CPlanLayoutEntity* a = AddPolygon(floor, 0, 0, 10, 10);
    CPlanLayoutEntity* b = AddPolygon(floor, 0, 0, 10, 20);
    floor.SortForDrawing(0);
    floor.RemoveEntity(a);
    // The removed entity leaves the draw order at once, without waiting for the next sort, and b
    // moves down to index 0. The flag still asks for a new sort.
    EXPECT_EQ(Order(floor), std::vector<CPlanLayoutEntity*>{b});
    EXPECT_EQ(floor.GetEntity(0), b);
    EXPECT_NE(floor.flags & kPlanFloorResort, 0);
}

// ---- bounds -------------------------------------------------------------------------------------------

TEST(PlanBounds, UnionOfExtentsAndRotatedBounds)
{
    CPlanLayout floor;
    auto* p = static_cast<CPlanLayoutPolygon*>(floor.CreateEntity(kPlanKindPolygon));
    p->points = {{400, 500}, {600, 500}, {600, 600}};
    auto* t = static_cast<CPlanLayoutText*>(floor.CreateEntity(kPlanKindText));
    t->x = -50, t->y = 700;
    // x from -50 to 600 is 651 wide and y from 500 to 700 is 201 high; the text counts as a single
    // point.
    EXPECT_TRUE(floor.GetBounds().IsEqual(CDXYRect(-50, 500, 651, 201)));

    // The plan origin takes no part; texts have no rotated bounds.
    EXPECT_TRUE(floor.GetRotatedBounds(0).IsEqual(CDXYRect(400, 500, 201, 101)));
    // At 90 degrees (with 3.14159): (400, 500) -> (500, 599), (600, 500) ->
    // (500, 401), (600, 600) -> (600, 401), each truncated.
    EXPECT_TRUE(floor.GetRotatedBounds(90).IsEqual(CDXYRect(500, 401, 101, 199)));

    auto* field = static_cast<CPlanLayoutSensorField*>(floor.CreateEntity(kPlanKindSensorField));
    // The default field starts at (0, 0), so the union now reaches from there to (600, 600).
    EXPECT_TRUE(floor.GetRotatedBounds(0).IsEqual(CDXYRect(0, 0, 601, 601)));
    field->alpha = 0;
    EXPECT_TRUE(floor.GetRotatedBounds(0).IsEqual(CDXYRect(400, 500, 201, 101))) << "invisible entities left out";
    p->points.clear();
    // Without points there is just an empty rectangle at the turning centre, which must not pull
    // the union towards (500, 500).
    EXPECT_TRUE(p->GetBounds(CPlanRotation()).IsEqual(CDXYRect(500, 500, 0, 0)));
    EXPECT_TRUE(floor.GetRotatedBounds(0).IsEqual(CDXYRect(0, 0, 1, 1))) << "nothing left";
    floor.alpha = 0;
    // An invisible floor gives an empty rectangle, while a visible floor with nothing to measure
    // gives 1 x 1, so a caller can tell the two apart.
    EXPECT_TRUE(floor.GetRotatedBounds(0).IsEqual(CDXYRect(0, 0, 0, 0)));
}

} // namespace

// Stairs steps and directions, the video map's grid and mesh, and how the
// map finds, uses and lets go of its video source; the camera numbers.
#include "tq_cfgdata/planlayout_camera.h"
#include "tq_cfgdata/planlayout_stairs.h"
#include "tq_graphics/gl_matrix.h"

#include "plan_bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using planbytes::FakeHost;

struct Flight {
    std::vector<float> body, lines;
};

Flight Build(const CPlanLayoutStairs& s, int baseZ, int height)
{
    Flight f;
    EXPECT_TRUE(s.MakeVertices(baseZ, height, &f.body, &f.lines));
    return f;
}

// Vertex v of the body: x, y, z, nx, ny, nz.
const float* BodyVertex(const Flight& f, int v)
{
    return &f.body[size_t(v) * 6];
}

// The default flight on a floor 300 high: 15 steps of rise 20 and run
// 13.33; the lowest riser stands at y 200, the highest tread ends at y 0
// and z 300.
TEST(PlanStairs, TheDefaultFlight)
{
    CPlanLayoutStairs s;
    const Flight f = Build(s, 0, 300);
    ASSERT_EQ(f.body.size(), 15u * 24 * 6);
    ASSERT_EQ(f.lines.size(), 15u * 8 * 3);
    const float riser[6][3] = {{0, 200, 0}, {100, 200, 0}, {0, 200, 20}, {0, 200, 20}, {100, 200, 0}, {100, 200, 20}};
    for (int v = 0; v < 6; ++v) {
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(BodyVertex(f, v)[k], riser[v][k]) << v << " " << k;
        EXPECT_FLOAT_EQ(BodyVertex(f, v)[4], -1.0f) << "riser normal towards -y";
    }
    // The first tread: from y 200 to 186.67 at z 20, facing down (0, 0, -1).
    EXPECT_NEAR(BodyVertex(f, 8)[1], 186.667f, 1e-3);
    EXPECT_FLOAT_EQ(BodyVertex(f, 8)[2], 20.0f);
    EXPECT_FLOAT_EQ(BodyVertex(f, 8)[5], -1.0f);
    // Sides reach down to the floor.
    EXPECT_FLOAT_EQ(BodyVertex(f, 13)[2], 0.0f);
    // The last step's tread ends at y 0 and z 300.
    const int last = 14 * 24 + 6;
    EXPECT_FLOAT_EQ(BodyVertex(f, last + 2)[1], 0.0f);
    EXPECT_FLOAT_EQ(BodyVertex(f, last + 2)[2], 300.0f);
    // Tread outlines: four lines around each tread.
    EXPECT_EQ(std::vector<float>(f.lines.begin(), f.lines.begin() + 3), (std::vector<float>{0, 200, 20}));
}

TEST(PlanStairs, PartOfTheFlight)
{
    CPlanLayoutStairs s;
    s.auxValue = 15 | 8 << 8 | 15 << 16; // steps 8 to 15 of 15
    const Flight f = Build(s, 30, 300);
    ASSERT_EQ(f.body.size(), 8u * 24 * 6);
    EXPECT_FLOAT_EQ(BodyVertex(f, 0)[2], 30.0f + 300.0f * 7 / 15) << "from B + 7 H / 15";
    EXPECT_FLOAT_EQ(BodyVertex(f, 0)[1], 200.0f);
    EXPECT_FLOAT_EQ(BodyVertex(f, 2)[2], 30.0f + 300.0f * 8 / 15);

    std::vector<float> body, lines;
    s.auxValue = 0 | 1 << 8 | 15 << 16; // no step total
    EXPECT_FALSE(s.MakeVertices(0, 300, &body, &lines));
    s.auxValue = 15 | 9 << 8 | 8 << 16; // last before first
    EXPECT_FALSE(s.MakeVertices(0, 300, &body, &lines));
    EXPECT_TRUE(body.empty());
}

// The lowest riser of a flight over (0, 0, 100, 200) in each direction,
// and where its top tread ends.
TEST(PlanStairs, Directions)
{
    struct Case {
        int direction;
        float riserX1, riserY1, riserX2, riserY2; // the bottom edge of the lowest riser
        float nx, ny;                             // its normal
    } cases[] = {
        {0, 0, 200, 100, 200, 0, -1}, // rises towards smaller y
        {1, 100, 0, 0, 0, 0, 1},      // turned half round: towards greater y
        {2, 100, 200, 100, 0, 1, 0},  // width and run exchanged: towards smaller x
        {3, 0, 0, 0, 200, -1, 0},     // towards greater x
    };
    for (const Case& c : cases) {
        CPlanLayoutStairs s;
        s.linkId = c.direction;
        const Flight f = Build(s, 0, 300);
        EXPECT_NEAR(BodyVertex(f, 0)[0], c.riserX1, 1e-2) << c.direction;
        EXPECT_NEAR(BodyVertex(f, 0)[1], c.riserY1, 1e-2) << c.direction;
        EXPECT_NEAR(BodyVertex(f, 1)[0], c.riserX2, 1e-2) << c.direction;
        EXPECT_NEAR(BodyVertex(f, 1)[1], c.riserY2, 1e-2) << c.direction;
        EXPECT_NEAR(BodyVertex(f, 0)[3], c.nx, 1e-4) << c.direction;
        EXPECT_NEAR(BodyVertex(f, 0)[4], c.ny, 1e-4) << c.direction;
        // Every vertex stays on the footprint.
        for (size_t i = 0; i < f.body.size(); i += 6) {
            ASSERT_GT(f.body[i], -0.01f) << c.direction;
            ASSERT_LT(f.body[i], 100.01f) << c.direction;
            ASSERT_GT(f.body[i + 1], -0.01f) << c.direction;
            ASSERT_LT(f.body[i + 1], 200.01f) << c.direction;
        }
    }
}

// ---- video map ------------------------------------------------------------------------------------

TEST(PlanVideoMap, DefaultGridAndMesh)
{
    CPlanLayoutVideoMap map;
    EXPECT_EQ(map.group, kPlanGroupVideoMap);
    const CPlanLayoutVideoMap::GridPoint p = map.GetGridPoint(1, 1); // (275, 350) per mille of 400 x 300
    EXPECT_EQ(p.x, 110);
    EXPECT_EQ(p.y, 105);
    EXPECT_EQ(p.u, 250);
    EXPECT_EQ(p.v, 333);
    const CPlanLayoutVideoMap::GridPoint none = map.GetGridPoint(5, 0);
    EXPECT_EQ(none.x + none.y + none.z + none.u + none.v, 0);

    const std::vector<float> mesh = map.MakeMeshVertices();
    ASSERT_EQ(mesh.size(), 72u * 5) << "4 x 3 cells of two triangles";
    // P00, P01, P10 of the first cell.
    EXPECT_EQ(std::vector<float>(mesh.begin(), mesh.begin() + 15),
              (std::vector<float>{20, 15, 0, 0, 0, 20, 105, 0, 0, 0.333f, 110, 15, 0, 0.25f, 0}));

    map.columns = 1;
    map.cells.resize(4);
    EXPECT_TRUE(map.MakeMeshVertices().empty()) << "one column draws nothing";
}

TEST(PlanVideoMap, TheSourceIsFoundAgainAtEveryUse)
{
    FakeHost host;
    CPlanLayout floor(&host);
    auto* map = static_cast<CPlanLayoutVideoMap*>(floor.CreateEntity(kPlanKindVideoMap));
    CPlanDrawContext ctx;
    map->DrawAnimated(255, ctx, 0, 320);
    EXPECT_EQ(host.video.prepared, 0) << "no source yet";

    map->SetSource(FakeHost::kSourceId);
    EXPECT_EQ(map->GetSourceId(), FakeHost::kSourceId);
    host.video.hasPicture = false;
    map->DrawAnimated(255, ctx, 0, 320);
    EXPECT_EQ(host.video.prepared, 1);
    EXPECT_EQ(host.video.drawn, 0) << "no picture yet";

    host.sourceAlive = false; // the controller deleted the video surf
    map->DrawAnimated(255, ctx, 0, 320);
    EXPECT_EQ(host.video.prepared, 1);

    // Deleting the floor lets go of a source that still exists, once.
    host.sourceAlive = true;
    floor.Clear();
    EXPECT_EQ(host.video.detached, 1);

    auto* gone = static_cast<CPlanLayoutVideoMap*>(floor.CreateEntity(kPlanKindVideoMap));
    gone->SetSource(FakeHost::kSourceId);
    host.sourceAlive = false;
    floor.Clear();
    EXPECT_EQ(host.video.detached, 1) << "a source that is gone is not touched";
}

// ---- camera -------------------------------------------------------------------------------------------

TEST(PlanCamera, Quadrants)
{
    struct Case {
        float rotation;
        int quadrant;
    } cases[] = {{0, 0},   {45, 0},  {46, 2},  {100, 2}, {134, 2}, {135, 1}, {225, 1},          {226, 3},
                 {314, 3}, {315, 0}, {-90, 3}, {360, 0}, {820, 2}, {-45, 0}, {std::nanf(""), 0}};
    for (const Case& c : cases)
        EXPECT_EQ(PlanDrawQuadrant(c.rotation), c.quadrant) << c.rotation;
}

TEST(PlanCamera, FitScale)
{
    const CDXYRect area(0, 0, 1000, 1000);
    CPlanCamera cam;
    cam.zoomScale = 200;
    EXPECT_DOUBLE_EQ(PlanFitScale(800, 400, area, cam), 0.08) << "height-limited: 400 x 200 / 1000";
    cam.fitContent = true;
    EXPECT_DOUBLE_EQ(PlanFitScale(800, 400, area, cam), 0.4) << "the zoom is not used";
    EXPECT_DOUBLE_EQ(PlanFitScale(400, 800, area, cam), 0.4) << "width-limited";
    EXPECT_DOUBLE_EQ(PlanFitScale(0, 400, area, cam), 0.0);
    EXPECT_DOUBLE_EQ(PlanFitScale(800, 400, CDXYRect(0, 0, 0, -5), cam), 400.0) << "an empty area counts as 1";
    cam.fitContent = false;
    cam.zoomScale = -300;
    EXPECT_GE(PlanFitScale(8000, 4000, area, cam), 0.0) << "never mirrored";
}

// A view 1000 x 500 at the root's origin fitting (0, 0, 1000, 1000): U is
// 0.5, and the plan's centre lands on the view's centre.
TEST(PlanCamera, HandWorkedPoints)
{
    float root[16];
    planbytes::PixelMatrix(1024, 1024, root);
    const CDXYRect area(0, 0, 1000, 1000);
    CPlanCamera cam;
    float m[16];
    ASSERT_TRUE(BuildPlanCameraMatrix(root, 0, 0, 1000, 500, area, cam, m));
    const CPlanViewport view = {m, 1024, 1024};
    struct Case {
        float x, y, z;
        int sx, sy;
    } cases[] = {{500, 500, 0, 500, 250}, {0, 0, 0, 250, 0}, {1000, 1000, 0, 750, 500}, {500, 500, 300, 500, 250}};
    for (const Case& c : cases) {
        int sx = 0, sy = 0;
        ASSERT_TRUE(ProjectToScreen(view, c.x, c.y, c.z, &sx, &sy));
        EXPECT_EQ(sx, c.sx) << c.x << ", " << c.y << ", " << c.z;
        EXPECT_EQ(sy, c.sy) << c.x << ", " << c.y << ", " << c.z;
    }

    // A quarter turn keeps the centre and moves the right edge's middle a
    // quarter round it.
    cam.rotation = 90;
    ASSERT_TRUE(BuildPlanCameraMatrix(root, 0, 0, 1000, 500, area, cam, m));
    int sx = 0, sy = 0;
    ASSERT_TRUE(ProjectToScreen(view, 500, 500, 0, &sx, &sy));
    EXPECT_NEAR(sx, 500, 1);
    EXPECT_NEAR(sy, 250, 1);
    ASSERT_TRUE(ProjectToScreen(view, 1000, 500, 0, &sx, &sy));
    EXPECT_NEAR(sx, 500, 1);
    EXPECT_NEAR(std::abs(sy - 250), 250, 1);

    // Tilted by 60 degrees, height moves a point along the screen's y only:
    // 100 units x U 0.5 x sin 60 = 43.3 pixels.
    cam.rotation = 0;
    cam.tilt = 60;
    ASSERT_TRUE(BuildPlanCameraMatrix(root, 0, 0, 1000, 500, area, cam, m));
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    ASSERT_TRUE(ProjectToScreen(view, 500, 500, 0, &x0, &y0));
    ASSERT_TRUE(ProjectToScreen(view, 500, 500, 100, &x1, &y1));
    EXPECT_EQ(x0, x1);
    EXPECT_NEAR(std::abs(y1 - y0), 43, 1);

    EXPECT_FALSE(BuildPlanCameraMatrix(root, 0, 0, 0, 500, area, cam, m)) << "a view without width";
    EXPECT_FALSE(BuildPlanCameraMatrix(root, 0, 0, 1000, 0, area, cam, m));
}

TEST(PlanCamera, LightValues)
{
    const CDXYRect fit(0, 0, 1000, 1000);
    CPlanCamera cam;
    float l[8];
    PlanLightValues(cam, fit, l);
    const float down[8] = {500, 500, -2000, 6000, 0, 0, 1, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(l[i], down[i], 1e-3) << i;
    cam.tilt = 90;
    cam.panY = 40;
    PlanLightValues(cam, fit, l);
    const float level[8] = {500, -500, -40, 6000, 0, 1, 0, 1};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(l[i], level[i], 1e-3) << i;
}

} // namespace

// Orthogonal walls: outlines of open and closed paths, walls meeting at
// corners, tops, sides with door and window openings, and the silhouette
// that is hit.
#include "tq_cfgdata/planlayout_wall.h"

#include "plan_bytes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Points = std::vector<CPlanPoint>;
using Steps = std::vector<CPlanLayoutOrthoWall::Step>;

Points Outline(const CPlanLayoutOrthoWall& w)
{
    Points p;
    for (int j = 0; j < w.GetOutlineCount(); ++j)
        p.push_back(w.GetOutlinePoint(j));
    return p;
}

std::string Text(const Points& p)
{
    std::string s;
    for (const CPlanPoint& q : p)
        s += "(" + std::to_string(q.x) + ", " + std::to_string(q.y) + ") ";
    return s;
}

void Make(CPlanLayoutOrthoWall& w, int x, int y, const Steps& steps, int group = 0)
{
    w.startX = x;
    w.startY = y;
    w.steps = steps;
    w.group = group;
    w.BuildOutline();
}

TEST(PlanWall, Outlines)
{
    struct Case {
        const char* name;
        int x, y;
        Steps steps;
        Points outline;
        int firstSide;
    } cases[] = {
        {"one step along x", 0, 0, {{100, 0}}, {{0, -6}, {0, 6}, {100, 6}, {100, -6}, {0, -6}}, 0},
        {"one step back along y", 5, 5, {{-95, 1}}, {{-1, 5}, {11, 5}, {11, -95}, {-1, -95}, {-1, 5}}, 0},
        {"a corner",
         0,
         0,
         {{100, 0}, {-50, 1}},
         {{0, -6}, {0, 6}, {106, 6}, {106, -50}, {94, -50}, {94, -6}, {0, -6}},
         0},
        // Two corners: the inner side meets at (94, 6) and (94, 94), the
        // outer at (106, 106) and (106, -6).
        {"a U",
         0,
         0,
         {{100, 0}, {100, 1}, {0, 0}},
         {{0, -6}, {0, 6}, {94, 6}, {94, 94}, {0, 94}, {0, 106}, {106, 106}, {106, -6}, {0, -6}},
         0},
        // A closed loop: the count of the first side is kept and the first
        // point dropped.
        {"a closed square",
         0,
         0,
         {{100, 0}, {100, 1}, {0, 0}, {0, 1}},
         {{0, 6}, {94, 6}, {94, 94}, {6, 94}, {6, 0}, {-6, 0}, {-6, 106}, {106, 106}, {106, -6}, {0, -6}},
         5},
    };
    for (const Case& c : cases) {
        CPlanLayoutOrthoWall w;
        Make(w, c.x, c.y, c.steps);
        EXPECT_EQ(Text(Outline(w)), Text(c.outline)) << c.name;
        EXPECT_EQ(w.GetFirstSideCount(), c.firstSide) << c.name;
    }
}

TEST(PlanWall, CornersAndDirections)
{
    CPlanLayoutOrthoWall w;
    Make(w, 10, 20, {{100, 0}, {100, 1}, {0, 0}, {7, 5}});
    const Points corners = {{10, 20}, {100, 20}, {100, 100}, {0, 100}, {7, 7}, {10, 20}};
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(w.GetCorner(i) == corners[size_t(i)]) << i;
    EXPECT_TRUE(w.GetCorner(-1) == (CPlanPoint{10, 20}));
    const int directions[] = {2, 4, 1, 0, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(w.GetStepDirection(i), directions[i]) << i;
    EXPECT_EQ(w.GetOutlineDirection(0), 4); // (10, 14) -> (10, 26)
    EXPECT_EQ(w.GetOutlineDirection(1), 2);
    EXPECT_EQ(w.GetOutlineDirection(-1), 0);
    EXPECT_EQ(w.GetOutlineDirection(w.GetOutlineCount() - 1), 0);
    EXPECT_TRUE(w.GetOutlinePoint(999) == (CPlanPoint{10, 20}));
}

// The tops of a U: each step a rectangle 12 wide, lengthened by 6 where
// the next step turns, so the pieces meet at the corners without a gap
// and without covering each other.
TEST(PlanWall, TopsMeetAtCorners)
{
    CPlanLayoutOrthoWall w;
    Make(w, 0, 0, {{100, 0}, {100, 1}, {0, 0}});
    const std::vector<float> top = w.MakeTopVertices(10, 300);
    const std::vector<float> expected = {
        0,  6,   310, 106, 6,   310, 0,   -6,  310, 0,  -6, 310, 106, 6,   310, 106, -6, 310, // x 0..106
        94, 6,   310, 94,  106, 310, 106, 106, 310, 94, 6,  310, 106, 106, 310, 106, 6,  310, // y 6..106
        94, 106, 310, 0,   106, 310, 94,  94,  310, 94, 94, 310, 0,   106, 310, 0,   94, 310, // x 0..94
    };
    EXPECT_EQ(top, expected);

    CPlanLayoutOrthoWall single;
    Make(single, 0, 0, {{100, 0}});
    EXPECT_EQ(single.MakeTopVertices(0, 320),
              (std::vector<float>{0, 6, 320, 100, 6, 320, 0, -6, 320, 0, -6, 320, 100, 6, 320, 100, -6, 320}));

    // Openings are 8 wide and stop at 0.9 H; steps of another axis add zeros.
    CPlanLayoutOrthoWall door;
    Make(door, 0, 0, {{100, 0}, {5, 7}}, kPlanGroupDoor);
    const std::vector<float> d = door.MakeTopVertices(0, 320);
    ASSERT_EQ(d.size(), 36u);
    EXPECT_EQ(std::vector<float>(d.begin(), d.begin() + 6), (std::vector<float>{0, 4, 288, 104, 4, 288}));
    EXPECT_EQ(std::vector<float>(d.begin() + 18, d.end()), std::vector<float>(18, 0.0f));
}

TEST(PlanWall, PlainSidesAreOneStrip)
{
    CPlanLayoutOrthoWall w;
    Make(w, 0, 0, {{100, 0}});
    bool normals = true;
    const std::vector<float> s = w.MakeSideVertices(0, 320, &normals);
    EXPECT_FALSE(normals);
    ASSERT_EQ(s.size(), 5u * 2 * 3);
    EXPECT_EQ(std::vector<float>(s.begin(), s.begin() + 6), (std::vector<float>{0, -6, 320, 0, -6, 0}));

    // A window wall of a floor 320 high stands from 96 to 288.
    CPlanLayoutOrthoWall window;
    Make(window, 0, 0, {{100, 0}}, kPlanGroupWindow);
    const std::vector<float> ws = window.MakeSideVertices(0, 320, &normals);
    EXPECT_FLOAT_EQ(ws[2], 288.0f);
    EXPECT_FLOAT_EQ(ws[5], 96.0f);
    CPlanLayoutOrthoWall door;
    Make(door, 0, 0, {{100, 0}}, kPlanGroupDoor);
    EXPECT_FLOAT_EQ(door.MakeSideVertices(0, 320, &normals)[2], 288.0f);

    // Lit walls carry normals even without openings.
    w.flags = kPlanFlagLitSides;
    EXPECT_EQ(w.MakeSideVertices(0, 320, &normals).size(), 5u * 36);
    EXPECT_TRUE(normals);
}

// One face: 6 vertices of (x, y, z, nx, ny, nz).
std::vector<float> Face(float x1, float y1, float x2, float y2, float top, float bottom, float nx, float ny)
{
    return {x1, y1, top, nx, ny, 0, x1, y1, bottom, nx, ny, 0, x2, y2, top,    nx, ny, 0,
            x2, y2, top, nx, ny, 0, x1, y1, bottom, nx, ny, 0, x2, y2, bottom, nx, ny, 0};
}

std::vector<float> Join(std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A full wall along x from 0 to 400 with a door wall from 100 to 200 and
// a window wall from 250 to 300 lying on its faces.
TEST(PlanWall, OpeningsCutIntoFullWalls)
{
    CPlanLayout floor;
    auto* wall = static_cast<CPlanLayoutOrthoWall*>(floor.CreateEntity(kPlanKindWall));
    wall->steps = {{400, 0}};
    auto* door = static_cast<CPlanLayoutOrthoWall*>(floor.CreateEntity(kPlanKindWall));
    door->startX = 100;
    door->steps = {{200, 0}};
    door->group = kPlanGroupDoor;
    auto* window = static_cast<CPlanLayoutOrthoWall*>(floor.CreateEntity(kPlanKindWall));
    window->startX = 250;
    window->steps = {{300, 0}};
    window->group = kPlanGroupWindow;
    auto* far = static_cast<CPlanLayoutOrthoWall*>(floor.CreateEntity(kPlanKindWall));
    far->startY = 500;
    far->steps = {{400, 0}};
    far->group = kPlanGroupDoor;
    floor.PrepareWalls();

    // The upper face (segment 1) and the lower one (segment 3), each in
    // its own direction; the far door touches nothing.
    const auto& o = wall->GetOverlaps();
    ASSERT_EQ(o.size(), 4u);
    EXPECT_EQ(o[0].segment, 1);
    EXPECT_TRUE(o[0].otherStart == (CPlanPoint{100, 6}));
    EXPECT_EQ(o[1].segment, 1);
    EXPECT_TRUE(o[1].otherStart == (CPlanPoint{250, 6}));
    EXPECT_EQ(o[2].segment, 3);
    EXPECT_TRUE(o[2].otherStart == (CPlanPoint{300, -6})) << "towards smaller x: the window first";
    EXPECT_EQ(o[2].otherGroup, kPlanGroupWindow);
    EXPECT_EQ(o[3].segment, 3);
    EXPECT_EQ(o[3].otherGroup, kPlanGroupDoor);
    EXPECT_TRUE(door->GetOverlaps().empty()) << "only full walls get openings";

    bool normals = false;
    const std::vector<float> sides = wall->MakeSideVertices(0, 320, &normals);
    ASSERT_TRUE(normals);
    const float full = 320, lintel = 288, sill = 96;
    const std::vector<float> expected = Join({
        Face(0, -6, 0, 6, full, 0, -1, 0),          // segment 0
        Face(0, 6, 100, 6, full, 0, 0, -1),         // segment 1: wall up to the door
        Face(100, 6, 200, 6, full, lintel, 0, -1),  //   the lintel over the door
        Face(200, 6, 250, 6, full, 0, 0, -1),       //   wall up to the window
        Face(250, 6, 300, 6, sill, 0, 0, -1),       //   the sill
        Face(250, 6, 300, 6, full, lintel, 0, -1),  //   the lintel over the window
        Face(300, 6, 400, 6, full, 0, 0, -1),       //   the rest
        Face(400, 6, 400, -6, full, 0, 1, 0),       // segment 2
        Face(400, -6, 300, -6, full, 0, 0, 1),      // segment 3, the other way
        Face(300, -6, 250, -6, sill, 0, 0, 1),      //
        Face(300, -6, 250, -6, full, lintel, 0, 1), //
        Face(250, -6, 200, -6, full, 0, 0, 1),      //
        Face(200, -6, 100, -6, full, lintel, 0, 1), //
        Face(100, -6, 0, -6, full, 0, 0, 1),        //
        Face(0, -6, 0, -6, full, 0, 1, 0),          // the closing segment has no length
    });
    ASSERT_EQ(sides.size(), expected.size());
    for (size_t i = 0; i < sides.size(); ++i)
        ASSERT_FLOAT_EQ(sides[i], expected[i]) << "vertex " << i / 6 << " value " << i % 6;
}

TEST(PlanWall, TheOverlapSearchIsCapped)
{
    CPlanLayoutOrthoWall wall;
    Make(wall, 0, 0, {{100000, 0}});
    std::vector<std::unique_ptr<CPlanLayoutOrthoWall>> doors;
    std::vector<CPlanLayoutOrthoWall*> others;
    for (int i = 0; i < 5000; ++i) {
        doors.push_back(std::make_unique<CPlanLayoutOrthoWall>());
        Make(*doors.back(), 10 * i, 0, {{10 * i + 5, 0}}, kPlanGroupDoor);
        others.push_back(doors.back().get());
    }
    int64_t work = 0;
    EXPECT_TRUE(wall.ComputeOverlaps(others, &work));
    EXPECT_EQ(work, 5000 * 4 * 4);
    EXPECT_EQ(wall.GetOverlaps().size(), CPlanLayoutOrthoWall::kMaxOverlaps) << "records held at the cap";

    CPlanLayoutOrthoWall again;
    Make(again, 0, 0, {{100000, 0}});
    work = CPlanLayoutOrthoWall::kOverlapWorkCap - 10;
    EXPECT_FALSE(again.ComputeOverlaps(others, &work)) << "no room for the next pair of walls";
    EXPECT_TRUE(again.GetOverlaps().empty());
}

// Plan (x, y, z) onto root pixel (x, y - z + 200) of a 1024 x 1024 root: a
// view from the side, so a wall's height shows.
void SideView(float* m)
{
    std::fill(m, m + 16, 0.0f);
    m[0] = 1.0f / 512;
    m[12] = -1.0f;
    m[5] = -1.0f / 512;
    m[9] = 1.0f / 512;
    m[13] = 1.0f - 200.0f / 512;
    m[15] = 1.0f;
}

TEST(PlanWall, HitOverItsSilhouette)
{
    float m[16];
    SideView(m);
    const CPlanViewport view = {m, 1024, 1024};
    CPlanLayoutOrthoWall w;
    Make(w, 0, 300, {{100, 0}, {500, 1}});
    w.flags = kPlanFlagTouchable;
    // Base 0, height 100: the first stretch spans x 0..100, y 400..500;
    // the second rises from the corner (100, 300) to (100, 500) on the
    // floor, drawn from y 400 up to 700.
    struct Case {
        int x, y;
        int hit;
    } cases[] = {
        {50, 450, kPlanHit},     {50, 350, kPlanHitNone}, {150, 450, kPlanHitNone},
        {-1, 450, kPlanHitNone}, {99, 650, kPlanHitNone},
    };
    for (const Case& c : cases)
        EXPECT_EQ(w.HitTest(view, c.x, c.y, 0, 100), c.hit) << c.x << ", " << c.y;

    CPlanLayoutOrthoWall empty;
    empty.flags = kPlanFlagTouchable;
    EXPECT_EQ(empty.HitTest(view, 50, 450, 0, 100), kPlanHitNone);
}

TEST(PlanWall, OffsetMovesStepsByTheirAxis)
{
    CPlanLayoutOrthoWall w;
    Make(w, 0, 0, {{100, 0}, {50, 1}, {9, 3}});
    w.Offset(10, 20);
    EXPECT_EQ(w.startX, 10);
    EXPECT_EQ(w.startY, 20);
    EXPECT_EQ(w.steps[0].value, 110);
    EXPECT_EQ(w.steps[1].value, 70);
    EXPECT_EQ(w.steps[2].value, 9);
    EXPECT_TRUE(w.GetOutlinePoint(0) == (CPlanPoint{10, 14}));
    // The step of another axis ends the path for the outline.
    EXPECT_TRUE(w.GetExtent().IsEqual(CDXYRect(10, 14, 95, 13)));
}

} // namespace

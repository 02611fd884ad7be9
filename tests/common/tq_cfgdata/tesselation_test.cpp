#include "tq_cfgdata/tesselation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using Poly = std::vector<CPlanPoint>;

// Twice the signed area of a triangle.
using Wide = __int128;

Wide Area2(const CPlanPoint& a, const CPlanPoint& b, const CPlanPoint& c)
{
    return Wide(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - Wide(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
}

Wide ShoelaceArea2(const Poly& p)
{
    Wide sum = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const CPlanPoint& a = p[i];
        const CPlanPoint& b = p[(i + 1) % p.size()];
        sum += Wide(a.x) * b.y - Wide(b.x) * a.y;
    }
    return sum;
}

// Winding number of a sample point that lies on no side.
int Winding(const Poly& p, double x, double y)
{
    int w = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const CPlanPoint& a = p[i];
        const CPlanPoint& b = p[(i + 1) % p.size()];
        const double cross = (double(b.x) - a.x) * (y - a.y) - (double(b.y) - a.y) * (x - a.x);
        if (a.y <= y && b.y > y && cross > 0)
            ++w;
        else if (a.y > y && b.y <= y && cross < 0)
            --w;
    }
    return w;
}

// Strictly inside the triangle (either winding); -1 when the point sits on
// a side line, so the sample says nothing.
int StrictlyInside(const CTesselation::Triangle& t, double x, double y)
{
    double s[3];
    for (int i = 0; i < 3; ++i) {
        const CPlanPoint& a = t.p[i];
        const CPlanPoint& b = t.p[(i + 1) % 3];
        s[i] = (double(b.x) - a.x) * (y - a.y) - (double(b.y) - a.y) * (x - a.x);
        if (s[i] == 0)
            return -1;
    }
    return (s[0] > 0 && s[1] > 0 && s[2] > 0) || (s[0] < 0 && s[1] < 0 && s[2] < 0) ? 1 : 0;
}

// The triangles cover the polygon exactly: their areas sum to its area
// and every sample point of a grid over its bounds lies in exactly one
// triangle when it is inside the polygon and in none when it is outside.
// (Sample offsets are irregular fractions, so no sample lies on a side
// between integer points in practice; one that does is skipped.)
void ExpectExactCover(const Poly& poly, const CTesselation& tess, int orientation, int grid = 64)
{
    const int sign = orientation == 0 ? 1 : -1;
    Wide sum = 0;
    for (int i = 0; i < tess.GetCount(); ++i) {
        const CTesselation::Triangle& t = tess.GetTriangles()[i];
        const Wide a = Area2(t.p[0], t.p[1], t.p[2]) * sign;
        EXPECT_TRUE(a > 0) << "triangle " << i << " is flat or turned";
        sum += a;
    }
    EXPECT_TRUE(sum == ShoelaceArea2(poly) * sign) << "triangle areas against the shoelace area";

    int32_t minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (const CPlanPoint& p : poly) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // Sample rows, each with the triangles that reach it.
    auto sampleY = [&](int gy) { return minY + (double(maxY) - minY) * (gy + 0.6823) / grid; };
    std::vector<std::vector<int>> rows(static_cast<size_t>(grid));
    for (int i = 0; i < tess.GetCount(); ++i) {
        const CTesselation::Triangle& t = tess.GetTriangles()[i];
        const double lo = std::min({t.p[0].y, t.p[1].y, t.p[2].y});
        const double hi = std::max({t.p[0].y, t.p[1].y, t.p[2].y});
        for (int gy = 0; gy < grid; ++gy)
            if (sampleY(gy) >= lo && sampleY(gy) <= hi)
                rows[size_t(gy)].push_back(i);
    }
    int bad = 0;
    for (int gy = 0; gy < grid; ++gy) {
        const double y = sampleY(gy);
        for (int gx = 0; gx < grid; ++gx) {
            const double x = minX + (double(maxX) - minX) * (gx + 0.3171) / grid;
            const int inside = Winding(poly, x, y) != 0 ? 1 : 0;
            int covering = 0;
            bool onSide = false;
            for (int i : rows[size_t(gy)]) {
                const int in = StrictlyInside(tess.GetTriangles()[i], x, y);
                onSide = onSide || in < 0;
                covering += in > 0 ? 1 : 0;
            }
            if (!onSide && covering != inside && ++bad <= 5)
                ADD_FAILURE() << "sample (" << x << ", " << y << ") inside " << inside << " in " << covering
                              << " triangles";
        }
    }
}

Poly Reversed(Poly p)
{
    std::reverse(p.begin(), p.end());
    return p;
}

struct Case {
    const char* name;
    Poly points;
    int triangles; // -1: do not check the count
};

// Counter-clockwise with y up (positive shoelace area): orientation 0.
const Case kCases[] = {
    {"square", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 2},
    {"triangle", {{0, 0}, {100, 0}, {0, 100}}, 1},
    {"L hexagon", {{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}}, 4},
    {"comb",
     {{0, 0},
      {500, 0},
      {500, 300},
      {400, 300},
      {400, 50},
      {300, 50},
      {300, 300},
      {200, 300},
      {200, 50},
      {100, 50},
      {100, 300},
      {0, 300}},
     10},
    {"arrow", {{0, 0}, {100, 50}, {0, 100}, {40, 50}}, 2},
    {"points on straight sides", {{0, 0}, {50, 0}, {100, 0}, {100, 50}, {100, 100}, {50, 100}, {0, 100}, {0, 50}}, -1},
    {"all sides split", {{0, 0}, {10, 0}, {20, 0}, {30, 0}, {30, 30}, {20, 20}, {10, 10}}, -1},
    {"point repeated", {{0, 0}, {100, 0}, {100, 0}, {100, 100}, {0, 100}, {0, 100}, {0, 0}}, 2},
    // The spike goes; (100, 50) stays as a point on a straight side.
    {"zero-width spike", {{0, 0}, {100, 0}, {100, 50}, {160, 50}, {100, 50}, {100, 100}, {0, 100}}, 3},
    // Two squares touching at (100, 100), run through as one boundary.
    {"pinched at a vertex",
     {{0, 0}, {100, 0}, {100, 100}, {200, 100}, {200, 200}, {100, 200}, {100, 100}, {0, 100}},
     -1},
    // A notch whose tip touches the opposite side.
    {"vertex on a side", {{0, 0}, {200, 0}, {200, 200}, {150, 200}, {100, 0}, {50, 200}, {0, 200}}, -1},
    // A square with a square hole, joined by a bridge walked both ways.
    {"hole by a bridge",
     {{0, 0}, {300, 0}, {300, 300}, {0, 300}, {0, 0}, {100, 100}, {100, 200}, {200, 200}, {200, 100}, {100, 100}},
     -1},
    // A slit cut in from the left side.
    {"slit", {{0, 0}, {200, 0}, {200, 200}, {0, 200}, {0, 100}, {120, 100}, {0, 100}}, -1},
    {"large coordinates",
     {{-2000000000, -2000000000}, {2000000000, -2000000000}, {2000000000, 2000000000}, {-2000000000, 2000000000}},
     2},
};

TEST(Tesselation, CutsEachShapeIntoTrianglesCoveringExactlyItsArea)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CTesselation tess;
        ASSERT_TRUE(tess.Triangulate(c.points.data(), int(c.points.size()), 0));
        if (c.triangles >= 0) {
            EXPECT_EQ(tess.GetCount(), c.triangles);
        }
        ExpectExactCover(c.points, tess, 0);

        // The same shape wound the other way, with orientation 1.
        const Poly back = Reversed(c.points);
        CTesselation turned;
        ASSERT_TRUE(turned.Triangulate(back.data(), int(back.size()), 1));
        ExpectExactCover(back, turned, 1);
    }
}

TEST(Tesselation, TheLShapeLeavesItsNotchOpen)
{
    const Poly l = {{0, 0}, {200, 0}, {200, 100}, {100, 100}, {100, 200}, {0, 200}};
    CTesselation tess;
    ASSERT_TRUE(tess.Triangulate(l.data(), 6, 0));
    for (int i = 0; i < tess.GetCount(); ++i)
        EXPECT_EQ(StrictlyInside(tess.GetTriangles()[i], 150.3, 170.7), 0) << "triangle " << i;
}

TEST(Tesselation, ATriangleIsItsOwnPoints)
{
    const Poly t = {{10, 20}, {90, 20}, {50, 80}};
    CTesselation tess;
    ASSERT_TRUE(tess.Triangulate(t.data(), 3, 0));
    ASSERT_EQ(tess.GetCount(), 1);
    for (int i = 0; i < 3; ++i) {
        const CPlanPoint& p = tess.GetTriangles()[0].p[i];
        // Same points, in the same cyclic order.
        bool found = false;
        for (int k = 0; k < 3; ++k)
            if (p == t[size_t(k)] && tess.GetTriangles()[0].p[(i + 1) % 3] == t[size_t((k + 1) % 3)])
                found = true;
        EXPECT_TRUE(found) << i;
    }
}

TEST(Tesselation, RefusesWhatHasNoFill)
{
    struct Refused {
        const char* name;
        Poly points;
        int orientation;
    } cases[] = {
        {"no points", {}, 0},
        {"two points", {{0, 0}, {10, 10}}, 0},
        {"against the orientation", Reversed({{0, 0}, {100, 0}, {100, 100}, {0, 100}}), 0},
        {"orientation 1 on a counter-clockwise square", {{0, 0}, {100, 0}, {100, 100}, {0, 100}}, 1},
        {"all on a line", {{0, 0}, {10, 10}, {20, 20}, {30, 30}}, 0},
        {"one point repeated", {{5, 5}, {5, 5}, {5, 5}}, 0},
        {"bow tie", {{0, 0}, {100, 100}, {100, 0}, {0, 100}}, 0},
    };
    for (const Refused& c : cases) {
        CTesselation tess;
        EXPECT_FALSE(tess.Triangulate(c.points.data(), int(c.points.size()), c.orientation)) << c.name;
        EXPECT_EQ(tess.GetCount(), 0) << c.name << ": nothing appended";
    }
}

TEST(Tesselation, AFailedCutLeavesEarlierTrianglesAlone)
{
    const Poly square = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
    const Poly crossed = {{0, 0}, {300, 0}, {300, 100}, {100, -100}, {100, 200}, {0, 200}};
    CTesselation tess;
    ASSERT_TRUE(tess.Triangulate(square.data(), 4, 0));
    EXPECT_FALSE(tess.Triangulate(crossed.data(), int(crossed.size()), 0));
    EXPECT_EQ(tess.GetCount(), 2);
}

// Star-shaped polygons with random radii are simple and mostly concave.
Poly RandomStar(int n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> radius(200, 10000);
    Poly p;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const int r = radius(rng);
        p.push_back({int32_t(std::lround(r * std::cos(a))), int32_t(std::lround(r * std::sin(a)))});
    }
    return p;
}

// An Archimedean spiral band 100 units wide whose arms lie 250 apart:
// long, narrow and concave all the way round.
Poly Spiral(int turns, int pointsPerTurn)
{
    Poly inner, outer;
    const int n = turns * pointsPerTurn;
    for (int i = 0; i <= n; ++i) {
        const double a = 2 * M_PI * i / pointsPerTurn;
        const double r = 100 + 40 * a;
        inner.push_back({int32_t(std::lround(r * std::cos(a))), int32_t(std::lround(r * std::sin(a)))});
        outer.push_back({int32_t(std::lround((r + 100) * std::cos(a))), int32_t(std::lround((r + 100) * std::sin(a)))});
    }
    Poly p(outer);
    for (size_t i = inner.size(); i-- > 0;)
        p.push_back(inner[i]);
    if (ShoelaceArea2(p) < 0)
        std::reverse(p.begin(), p.end());
    return p;
}

TEST(Tesselation, LargeConcavePolygonsAreCoveredExactly)
{
    for (uint32_t seed = 1; seed <= 4; ++seed) {
        const Poly star = RandomStar(seed == 4 ? 2047 : 300, seed);
        SCOPED_TRACE("star seed " + std::to_string(seed));
        CTesselation tess;
        ASSERT_TRUE(tess.Triangulate(star.data(), int(star.size()), 0));
        EXPECT_EQ(tess.GetCount(), int(star.size()) - 2);
        ExpectExactCover(star, tess, 0, 64);
    }
    const Poly spiral = Spiral(5, 80);
    CTesselation tess;
    ASSERT_TRUE(tess.Triangulate(spiral.data(), int(spiral.size()), 0));
    ExpectExactCover(spiral, tess, 0, 128);
}

} // namespace

// CTesselation: cuts a polygon of integer plan points into triangles by ear
// clipping, so that floor-plan polygons can fill their area with GL
// triangles.
//
// The polygon is expected in one winding, chosen by the orientation
// argument: 0 for a positive shoelace area (counter-clockwise with y
// growing upwards), 1 for a negative one. A polygon wound the other way is
// refused, as is one whose points enclose no area.
//
// Every predicate is exact: orientations are signs of cross products of
// 64-bit coordinate differences taken in 128 bits, so collinear points,
// points repeated in place and polygons whose boundary touches itself
// (at a shared vertex, a vertex on another side, a slit or a bridge to a
// hole) are cut without rounding decisions. Points on a straight run and
// zero-width spikes are dropped before and during cutting; they enclose no
// area. An ear is taken only when no side of the remaining polygon reaches
// into the open triangle, so every triangle lies inside the polygon and
// together they cover exactly its area.
//
// Work: each ear test looks at every remaining side (a bounding-box test
// first), so a typical polygon costs about n^2 side tests; a polygon that
// keeps refusing ears is given up after kWorkFactor x n^2 side tests.
// Callers keep a failed result rather than retrying it.
//
// Threads: an object belongs to one thread; there is no shared state.
#pragma once

#include <cstdint>
#include <vector>

struct CPlanPoint {
    int32_t x = 0;
    int32_t y = 0;
};

inline bool operator==(const CPlanPoint& a, const CPlanPoint& b)
{
    return a.x == b.x && a.y == b.y;
}

class CTesselation {
public:
    struct Triangle {
        CPlanPoint p[3];
    };

    // Side tests allowed per squared point count before a polygon is given up.
    static constexpr int64_t kWorkFactor = 64;

    CTesselation() = default;
    virtual ~CTesselation() = default;

    // Appends the triangles of the polygon (points in order, the closing
    // side implied), each in the polygon's own winding. True when the whole
    // polygon was cut; on false nothing is appended. Fewer than 3 points,
    // no area, the wrong winding or crossing sides give false.
    bool Triangulate(const CPlanPoint* points, int n, int orientation);

    int GetCount() const { return static_cast<int>(m_triangles.size()); }
    const Triangle* GetTriangles() const { return m_triangles.data(); }

    // Side tests the last call made (for tests and benchmarks).
    int64_t GetLastWork() const { return m_lastWork; }

private:
    std::vector<Triangle> m_triangles;
    int64_t m_lastWork = 0;
};

// Twice the signed area (shoelace sum) of a polygon, exact.
__int128 PlanPolygonArea2(const CPlanPoint* points, int n);

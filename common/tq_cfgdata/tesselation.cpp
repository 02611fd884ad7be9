#include "tq_cfgdata/tesselation.h"

#include <algorithm>

namespace {

using Wide = __int128;

// Sign of (b - a) x (c - a): positive when a, b, c turn counter-clockwise
// (y up). Coordinates are 32-bit, so differences fit 33 bits and products
// 66: exact in 128 bits.
int Turn(const CPlanPoint& a, const CPlanPoint& b, const CPlanPoint& c)
{
    const Wide v = Wide(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - Wide(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

Wide Area2(const CPlanPoint& a, const CPlanPoint& b, const CPlanPoint& c)
{
    return Wide(int64_t(b.x) - a.x) * (int64_t(c.y) - a.y) - Wide(int64_t(b.y) - a.y) * (int64_t(c.x) - a.x);
}

// The remaining polygon as a ring of nodes over the input points.
struct Ring {
    std::vector<int> prev;
    std::vector<int> next;
    std::vector<bool> gone;
    int count = 0;

    explicit Ring(int n) : prev(size_t(n)), next(size_t(n)), gone(size_t(n), false), count(n)
    {
        for (int i = 0; i < n; ++i) {
            prev[size_t(i)] = (i + n - 1) % n;
            next[size_t(i)] = (i + 1) % n;
        }
    }
    void Remove(int v)
    {
        next[size_t(prev[size_t(v)])] = next[size_t(v)];
        prev[size_t(next[size_t(v)])] = prev[size_t(v)];
        gone[size_t(v)] = true;
        --count;
    }
};

// Does the closed segment p-q reach into the open triangle a, b, c (given
// counter-clockwise)? The sets are apart exactly when a line parallel to a
// side of either weakly separates them: the segment lies wholly on or
// outside one triangle side, or all three corners lie on one side of (or
// on) the segment's line.
bool SegmentEntersTriangle(const CPlanPoint& p, const CPlanPoint& q, const CPlanPoint& a, const CPlanPoint& b,
                           const CPlanPoint& c)
{
    if (Turn(a, b, p) <= 0 && Turn(a, b, q) <= 0)
        return false;
    if (Turn(b, c, p) <= 0 && Turn(b, c, q) <= 0)
        return false;
    if (Turn(c, a, p) <= 0 && Turn(c, a, q) <= 0)
        return false;
    const int ta = Turn(p, q, a);
    const int tb = Turn(p, q, b);
    const int tc = Turn(p, q, c);
    if (ta >= 0 && tb >= 0 && tc >= 0)
        return false;
    if (ta <= 0 && tb <= 0 && tc <= 0)
        return false;
    return true;
}

class EarCutter {
public:
    EarCutter(const CPlanPoint* pts, int n, int sign, int64_t workLimit)
        : m_pts(pts), m_ring(n), m_sign(sign), m_workLimit(workLimit)
    {}

    // Drops points repeated in place and the tips of zero-width spikes
    // (where the boundary turns straight back), starting from the given
    // nodes and following every neighbour a removal disturbs. Points on a
    // straight run stay: dropping one would leave it on the side of a
    // neighbouring triangle (a T-junction, which can crack when drawn).
    void DropFlat(std::vector<int>& pending)
    {
        while (!pending.empty() && m_ring.count >= 3) {
            const int v = pending.back();
            pending.pop_back();
            if (m_ring.gone[size_t(v)])
                continue;
            const int a = m_ring.prev[size_t(v)];
            const int c = m_ring.next[size_t(v)];
            if (!IsFlat(m_pts[a], m_pts[v], m_pts[c]))
                continue;
            m_ring.Remove(v);
            pending.push_back(a);
            pending.push_back(c);
        }
    }

    static bool IsFlat(const CPlanPoint& a, const CPlanPoint& v, const CPlanPoint& c)
    {
        if (v == a || v == c)
            return true;
        if (Turn(a, v, c) != 0)
            return false;
        // On one line: a spike when the way out and the way back oppose.
        const Wide dot =
            Wide(int64_t(v.x) - a.x) * (int64_t(c.x) - v.x) + Wide(int64_t(v.y) - a.y) * (int64_t(c.y) - v.y);
        return dot < 0;
    }

    bool IsEar(int v)
    {
        const int a = m_ring.prev[size_t(v)];
        const int c = m_ring.next[size_t(v)];
        if (Turn(m_pts[a], m_pts[v], m_pts[c]) != m_sign)
            return false;
        // The triangle counter-clockwise for the side test.
        const CPlanPoint& ta = m_sign > 0 ? m_pts[a] : m_pts[c];
        const CPlanPoint& tb = m_pts[v];
        const CPlanPoint& tc = m_sign > 0 ? m_pts[c] : m_pts[a];
        const int32_t minX = std::min({ta.x, tb.x, tc.x});
        const int32_t maxX = std::max({ta.x, tb.x, tc.x});
        const int32_t minY = std::min({ta.y, tb.y, tc.y});
        const int32_t maxY = std::max({ta.y, tb.y, tc.y});
        // Every other corner and every side but the two that make the ear.
        for (int s = c; s != a; s = m_ring.next[size_t(s)]) {
            const CPlanPoint& p = m_pts[s];
            const CPlanPoint& q = m_pts[m_ring.next[size_t(s)]];
            ++m_work;
            // A corner on the triangle (its sides included) would end up on
            // the side of a later triangle: refused, unless it sits on one
            // of the ear's own corners (the boundary touching itself there).
            if (s != c && p.x >= minX && p.x <= maxX && p.y >= minY && p.y <= maxY && !(p == ta) && !(p == tb) &&
                !(p == tc) && Turn(ta, tb, p) >= 0 && Turn(tb, tc, p) >= 0 && Turn(tc, ta, p) >= 0)
                return false;
            if (std::max(p.x, q.x) <= minX || std::min(p.x, q.x) >= maxX || std::max(p.y, q.y) <= minY ||
                std::min(p.y, q.y) >= maxY)
                continue; // cannot reach the open triangle's inside
            if (SegmentEntersTriangle(p, q, ta, tb, tc))
                return false;
        }
        return true;
    }

    // Cuts ears until the area left is 0. `area` is twice the polygon's
    // area in the orientation's sense.
    bool Cut(std::vector<CTesselation::Triangle>& out, Wide area)
    {
        std::vector<int> pending;
        for (int i = int(m_ring.prev.size()) - 1; i >= 0; --i)
            pending.push_back(i);
        DropFlat(pending);

        int v = FirstLive();
        int sinceEar = 0; // nodes tried since the last ear
        while (area > 0) {
            if (m_ring.count < 3 || m_work > m_workLimit)
                return false;
            if (IsEar(v)) {
                const int a = m_ring.prev[size_t(v)];
                const int c = m_ring.next[size_t(v)];
                out.push_back({{m_pts[a], m_pts[v], m_pts[c]}});
                area -= Area2(m_pts[a], m_pts[v], m_pts[c]) * m_sign;
                m_ring.Remove(v);
                pending.push_back(c);
                pending.push_back(a);
                DropFlat(pending);
                // Go on from the corner before the cut: it changed.
                v = m_ring.gone[size_t(a)] ? FirstLive() : a;
                sinceEar = 0;
                continue;
            }
            if (++sinceEar > m_ring.count)
                return false; // a full round without an ear
            v = m_ring.next[size_t(v)];
        }
        // Whatever is left lies on one line and encloses nothing.
        return area == 0;
    }

    int64_t Work() const { return m_work; }

private:
    int FirstLive() const
    {
        for (size_t i = 0; i < m_ring.gone.size(); ++i)
            if (!m_ring.gone[i])
                return int(i);
        return 0;
    }

    const CPlanPoint* m_pts;
    Ring m_ring;
    const int m_sign;
    const int64_t m_workLimit;
    int64_t m_work = 0;
};

} // namespace

__int128 PlanPolygonArea2(const CPlanPoint* points, int n)
{
    Wide sum = 0;
    for (int i = 0; i < n; ++i) {
        const CPlanPoint& p = points[i];
        const CPlanPoint& q = points[(i + 1) % n];
        sum += Wide(p.x) * q.y - Wide(q.x) * p.y;
    }
    return sum;
}

bool CTesselation::Triangulate(const CPlanPoint* points, int n, int orientation)
{
    m_lastWork = 0;
    if (points == nullptr || n < 3)
        return false;
    const int sign = orientation == 0 ? 1 : -1;
    const Wide area = PlanPolygonArea2(points, n);
    if ((sign > 0 && area <= 0) || (sign < 0 && area >= 0))
        return false; // wound against the orientation, or no area at all

    const size_t before = m_triangles.size();
    EarCutter cutter(points, n, sign, kWorkFactor * int64_t(n) * n);
    const bool done = cutter.Cut(m_triangles, sign > 0 ? area : -area);
    m_lastWork = cutter.Work();
    if (!done) {
        m_triangles.resize(before);
        return false;
    }
    return m_triangles.size() > before;
}

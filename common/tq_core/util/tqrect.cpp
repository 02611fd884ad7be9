/*
 * Does integer rectangle arithmetic and builds two fixed-size containers on it: a list of areas to
 * redraw and a stack of clip rectangles. Edges are computed in 64 bits, mostly as inclusive
 * columns and rows, and results are clamped to int when stored. CRectList::AddRect drives the
 * list: it drops a covered rectangle, replaces a swallowed entry, or uses Subtract to cut the new
 * area out of the entries before joining or appending it. CClipStack derives each new entry from
 * its top one through Intersect, so Init has to set the base before drawing begins. Both
 * containers keep coordinates in parallel arrays and allocate nothing.
 */
#include "tq_core/util/tqrect.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"

#include <algorithm>

namespace {

CDXYRect Make(int64_t x, int64_t y, int64_t dx, int64_t dy)
{
    return CDXYRect(ClampInt64ToInt(x), ClampInt64ToInt(y), ClampInt64ToInt(dx), ClampInt64ToInt(dy));
}

// Inclusive right column and bottom row.
int64_t Right(const CTQRect& r)
{
    // Widened before adding, since x + dx can exceed int. With dx = 0 the result is x - 1, one
    // column left of the start.
    return int64_t(r.x) + r.dx - 1;
}
int64_t Bottom(const CTQRect& r)
{
    return int64_t(r.y) + r.dy - 1;
}

} // namespace

bool RectIsEmpty(const CTQRect& r)
{
    return r.dx < 1 || r.dy < 1;
}

bool RectsOverlap(const CTQRect& a, const CTQRect& b)
{
    // The empty tests are needed because Overlaps compares edges alone: (5, 0, 0, 10) against (0,
    // 0, 10, 10) would pass it, though it covers no pixel.
    return !RectIsEmpty(a) && !RectIsEmpty(b) && a.Overlaps(b);
}

// Appends without clearing out. If the two don't overlap, from goes in whole, even when it is
// empty; if cut covers from, nothing is added. Taking cut (3, 4, 2, 2) from (0, 0, 10, 10) gives
// (0, 0, 10, 4), (0, 6, 10, 4), (0, 4, 3, 2) and (5, 4, 5, 2).
void SubtractRect(const CTQRect& from, const CTQRect& cut, std::vector<CDXYRect>* out)
{
    if (!RectsOverlap(from, cut)) {
        out->push_back(from);
        return;
    }
    // Exclusive edges here.
    const int64_t fx2 = Right(from) + 1, fy2 = Bottom(from) + 1;
    // Limits the cut to from. The overlap test above guarantees that this common area is not
    // empty.
    const int64_t cx1 = std::max<int64_t>(from.x, cut.x), cy1 = std::max<int64_t>(from.y, cut.y);
    const int64_t cx2 = std::min(fx2, Right(cut) + 1), cy2 = std::min(fy2, Bottom(cut) + 1);
    if (cy1 > from.y)
        out->push_back(Make(from.x, from.y, from.dx, cy1 - from.y));
    if (fy2 > cy2)
        out->push_back(Make(from.x, cy2, from.dx, fy2 - cy2));
    // The side bands take just the cut's rows, because the top and bottom bands already cover the
    // full width; otherwise the corners would appear twice.
    if (cx1 > from.x)
        out->push_back(Make(from.x, cy1, cx1 - from.x, cy2 - cy1));
    if (fx2 > cx2)
        out->push_back(Make(cx2, cy1, fx2 - cx2, cy2 - cy1));
}

CDXYRect CTQRect::GetSizeRect() const
{
    return CDXYRect(0, 0, dx, dy);
}

bool CTQRect::IsEqual(const CTQRect& r) const
{
    return x == r.x && y == r.y && dx == r.dx && dy == r.dy;
}

bool CTQRect::Contains(int px, int py) const
{
    return ContainsX(px) && ContainsY(py);
}

bool CTQRect::ContainsX(int px) const
{
    return x <= px && px < int64_t(x) + dx;
}

bool CTQRect::ContainsY(int py) const
{
    return y <= py && py < int64_t(y) + dy;
}

bool CTQRect::Overlaps(const CTQRect& r) const
{
    // Inclusive edges make neighbours count as separate: columns 0 to 4 and a rectangle starting
    // at column 5 don't overlap.
    return x <= Right(r) && r.x <= Right(*this) && y <= Bottom(r) && r.y <= Bottom(*this);
}

bool CTQRect::IsInside(const CTQRect& r) const
{
    // Equal rectangles are inside each other, so callers that test both directions depend on which
    // test comes first.
    return r.x <= x && Right(*this) <= Right(r) && r.y <= y && Bottom(*this) <= Bottom(r);
}

void CTQRect::Offset(int a, int b)
{
    x = ClampInt64ToInt(int64_t(x) + a);
    y = ClampInt64ToInt(int64_t(y) + b);
}

void CTQRect::Inset(int a, int b)
{
    x = ClampInt64ToInt(int64_t(x) + a);
    y = ClampInt64ToInt(int64_t(y) + b);
    // The extent is not held at 0: insetting a width of 10 by 6 leaves -2, which counts as empty.
    // Negative arguments enlarge the rectangle.
    dx = ClampInt64ToInt(int64_t(dx) - 2 * int64_t(a));
    dy = ClampInt64ToInt(int64_t(dy) - 2 * int64_t(b));
}

void CTQRect::ShrinkWidth(int w)
{
    if (w < dx) {
        // The halves are truncated separately, so an odd remainder need not split evenly:
        // shrinking 10 to 5 moves x by 5 - 2 = 3, leaving 3 columns on the left and 2 on the
        // right.
        x = ClampInt64ToInt(int64_t(x) + dx / 2 - w / 2);
        dx = w;
    }
}

void CTQRect::ShrinkHeight(int h)
{
    if (h < dy) {
        y = ClampInt64ToInt(int64_t(y) + dy / 2 - h / 2);
        dy = h;
    }
}

void CTQRect::ShrinkSize(int w, int h)
{
    ShrinkWidth(w);
    ShrinkHeight(h);
}

CDXYRect CTQRect::TopPart(int h) const
{
    // The outer max comes last so that a negative dy also gives a part of 0.
    int part = std::max(0, std::min(h, dy));
    return CDXYRect(x, y, dx, part);
}

CDXYRect CTQRect::BottomPart(int h) const
{
    int part = std::max(0, std::min(h, dy));
    // Measured back from the far edge: 3 rows out of 10 start at y + 7.
    return Make(x, int64_t(y) + dy - part, dx, part);
}

CDXYRect CTQRect::LeftPart(int w) const
{
    int part = std::max(0, std::min(w, dx));
    return CDXYRect(x, y, part, dy);
}

CDXYRect CTQRect::RightPart(int w) const
{
    int part = std::max(0, std::min(w, dx));
    return Make(int64_t(x) + dx - part, y, part, dy);
}

CDXYRect CTQRect::SplitTop(int size, int gap, bool cut)
{
    // The strip is taken before the cut changes y and dy. From (0, 0, 100, 50), size 20 and gap 4
    // give (0, 0, 100, 16), and the cut leaves (0, 20, 100, 30). Size is not limited to dy, so a
    // larger one leaves a negative height.
    CDXYRect part = Make(x, y, dx, int64_t(size) - gap);
    if (cut) {
        y = ClampInt64ToInt(int64_t(y) + size);
        dy = ClampInt64ToInt(int64_t(dy) - size);
    }
    return part;
}

CDXYRect CTQRect::SplitBottom(int size, int gap, bool cut)
{
    // The gap lies above the strip: with dy = 50, size 20 and gap 4 it covers rows 34 to 49, and
    // the cut leaves rows 0 to 29. The origin stays put, so the cut changes dy alone.
    CDXYRect part = Make(x, int64_t(y) + dy + gap - size, dx, int64_t(size) - gap);
    if (cut)
        dy = ClampInt64ToInt(int64_t(dy) - size);
    return part;
}

CDXYRect CTQRect::SplitLeft(int size, int gap, bool cut)
{
    CDXYRect part = Make(x, y, int64_t(size) - gap, dy);
    if (cut) {
        x = ClampInt64ToInt(int64_t(x) + size);
        dx = ClampInt64ToInt(int64_t(dx) - size);
    }
    return part;
}

CDXYRect CTQRect::SplitRight(int size, int gap, bool cut)
{
    // Mirrors SplitBottom across columns, with the gap on the strip's left side.
    CDXYRect part = Make(int64_t(x) + dx + gap - size, y, int64_t(size) - gap, dy);
    if (cut)
        dx = ClampInt64ToInt(int64_t(dx) - size);
    return part;
}

CDXYRect CTQRect::Interpolate(const CTQRect& r, int t) const
{
    // Division truncates toward zero, so blending 0 to 10 at t = 250 gives 2. Values of t outside
    // 0 to 1000 are not clamped and extrapolate: 1500 gives 15.
    auto blend = [t](int a, int b) { return (int64_t(a) * (1000 - int64_t(t)) + int64_t(b) * t) / 1000; };
    return Make(blend(x, r.x), blend(y, r.y), blend(dx, r.dx), blend(dy, r.dy));
}

CDXYRect CTQRect::FitAspect(int w, int h) const
{
    if (h <= 0 || dy <= 0)
        return CDXYRect(0, 0, 0, 0);
    // Ratios compared as whole percentages, as the layouts were tuned with.
    int64_t own = int64_t(dx) * 100 / dy;
    int64_t wanted = int64_t(w) * 100 / h;
    CDXYRect result(*this);
    // A wanted shape narrower than this one keeps the height and shrinks the width: 1:1 in (0, 0,
    // 200, 100) compares 100 with 200 and gives (50, 0, 100, 100).
    if (wanted < own) {
        result.ShrinkSize(ClampInt64ToInt(int64_t(w) * dy / h), dy);
    } else {
        // Reached with w == 0 only for a rectangle without width.
        if (w == 0)
            return CDXYRect(0, 0, 0, 0);
        // Keeps the width and shrinks the height. When the truncated percentages tie, the computed
        // height may come out at dy or more; ShrinkHeight ignores that and the whole rectangle is
        // returned.
        result.ShrinkSize(dx, ClampInt64ToInt(int64_t(h) * dx / w));
    }
    return result;
}

CDXYRect CTQRect::Intersect(const CTQRect& a) const
{
    int64_t x1 = a.x, y1 = a.y, w = a.dx, h = a.dy;
    // Starting past the right edge pins x1 to the last column with width 0. This differs from a
    // rectangle lying to the left, whose width goes negative below.
    if (x1 > Right(*this)) {
        x1 = Right(*this);
        w = 0;
    }
    if (y1 > Bottom(*this)) {
        y1 = Bottom(*this);
        h = 0;
    }
    if (x1 < x) {
        // Takes off the columns hanging out on the left. Clipping (-5, 2, 8, 20) to (0, 0, 10, 10)
        // gives width 8 - 5 = 3 and, after the final limits, (0, 2, 3, 8).
        w += x1 - x;
        x1 = x;
    }
    if (y1 < y) {
        h += y1 - y;
        y1 = y;
    }
    w = std::min(w, int64_t(x) + dx - x1);
    h = std::min(h, int64_t(y) + dy - y1);
    return Make(x1, y1, w, h);
}

CX12Rect::CX12Rect(int x1, int y1, int x2, int y2)
{
    x = x1;
    y = y1;
    // Both corners are included, so equal corners give an extent of 1, and x2 = x1 - 1 gives 0.
    dx = ClampInt64ToInt(int64_t(x2) - x1 + 1);
    dy = ClampInt64ToInt(int64_t(y2) - y1 + 1);
}

// ---------------------------------------------------------------------------
// CRectList

void CRectList::SetEntry(int i, const CTQRect& r)
{
    // Leaves m_count alone and does no range check; the index must already be below kMaxRects.
    m_x[i] = r.x;
    m_y[i] = r.y;
    m_dx[i] = r.dx;
    m_dy[i] = r.dy;
}

bool CRectList::Append(int64_t x, int64_t y, int64_t dx, int64_t dy)
{
    // Subtract passes strip sizes that may be zero or negative when r reaches past an entry's
    // edge. Rejecting them here spares it a test for each strip.
    if (dx <= 0 || dy <= 0)
        return false;
    if (m_count >= kMaxRects) {
        DebugTraceError("CRectList: full (%d), strip (%lld, %lld, %lld, %lld) dropped\n", m_count,
                        static_cast<long long>(x), static_cast<long long>(y), static_cast<long long>(dx),
                        static_cast<long long>(dy));
        return false;
    }
    SetEntry(m_count, Make(x, y, dx, dy));
    ++m_count;
    return true;
}

void CRectList::RemoveAt(int index)
{
    if (index < 0 || index >= m_count) {
        ReportAssert("tqrect", 1553, 1);
        return;
    }
    // Shifts later entries down to keep their order. The next entry lands at index, so a loop that
    // removes must not advance afterwards.
    for (int i = index; i + 1 < m_count; ++i) {
        m_x[i] = m_x[i + 1];
        m_y[i] = m_y[i + 1];
        m_dx[i] = m_dx[i + 1];
        m_dy[i] = m_dy[i + 1];
    }
    --m_count;
}

CDXYRect CRectList::GetRect(int index) const
{
    if (index < 0 || index >= m_count) {
        ReportAssert("tqrect", 1188, 1);
        return CDXYRect(0, 0, 0, 0);
    }
    return Entry(index);
}

// Works in two passes: the first handles entries that hold r or lie within it, the second trims
// those that overlap it partly. An entry is cut by overwriting its slot with one remaining strip
// and appending the others.
bool CRectList::Subtract(const CTQRect& r)
{
    const int64_t rx = r.x, ry = r.y, rr = Right(r), rb = Bottom(r);

    // An entry holding r is cut into the strips around it; since the entries
    // are apart, no other entry can touch r then.
    for (int i = 0; i < m_count;) {
        CDXYRect e = Entry(i);
        const int64_t ex = e.x, ey = e.y, er = Right(e), eb = Bottom(e);
        // Cutting (3, 4, 2, 2) out of (0, 0, 10, 10) appends (0, 0, 10, 4), (0, 6, 10, 4) and (5,
        // 4, 5, 2), and the slot keeps (0, 4, 3, 2). If r equals the entry, each strip is empty
        // and the entry is removed.
        if (r.IsInside(e)) {
            Append(ex, ey, e.dx, ry - ey);     // above r, full width
            Append(ex, rb + 1, e.dx, eb - rb); // below r, full width
            Append(rr + 1, ry, er - rr, r.dy); // right of r, r's rows
            if (rx - ex > 0)
                SetEntry(i, Make(ex, ry, rx - ex, r.dy)); // left of r, r's rows
            else
                RemoveAt(i);
            return false;
        }
        if (e.IsInside(r)) {
            RemoveAt(i);
            continue;
        }
        ++i;
    }

    // The rest overlap r across at least one of their edges.
    for (int i = 0; i < m_count;) {
        CDXYRect e = Entry(i);
        if (!e.Overlaps(r)) {
            ++i;
            continue;
        }
        const int64_t ex = e.x, ey = e.y, er = Right(e), eb = Bottom(e);
        // Rows of e that r spans.
        const int64_t top = std::max(ey, ry), bottom = std::min(eb, rb);
        const int64_t left = std::max(ex, rx), right = std::min(er, rr);

        if (rx <= ex && er <= rr) {
            // r spans e's columns: what is left lies above and below r.
            bool above = ry > ey, below = rb < eb;
            if (above && below) {
                SetEntry(i, Make(ex, ey, e.dx, ry - ey));
                Append(ex, rb + 1, e.dx, eb - rb);
            } else if (above) {
                SetEntry(i, Make(ex, ey, e.dx, ry - ey));
            } else if (below) {
                SetEntry(i, Make(ex, rb + 1, e.dx, eb - rb));
            } else {
                // The first pass removed entries wholly within r, so one side should remain here;
                // anything else is reported.
                ReportAssert("tqrect", 1078, 1);
            }
        } else if (ry <= ey && eb <= rb) {
            // r spans e's rows: what is left lies left and right of r.
            bool leftPart = rx > ex, rightPart = rr < er;
            if (leftPart && rightPart) {
                SetEntry(i, Make(ex, ey, rx - ex, e.dy));
                Append(rr + 1, ey, er - rr, e.dy);
            } else if (leftPart) {
                SetEntry(i, Make(ex, ey, rx - ex, e.dy));
            } else if (rightPart) {
                SetEntry(i, Make(rr + 1, ey, er - rr, e.dy));
            } else {
                ReportAssert("tqrect", 1099, 1);
            }
        } else if ((rx <= er && er <= rr) || (rx <= ex && ex <= rr)) {
            // r covers e's right or left column.
            if (top > bottom) {
                ReportAssert("tqrect", 1119, 1);
                ++i;
                continue;
            }
            Append(ex, ey, e.dx, ry - ey);     // above r, e's width
            Append(ex, rb + 1, e.dx, eb - rb); // below r, e's width
            if (rx <= er && er <= rr)
                SetEntry(i, Make(ex, top, rx - ex, bottom - top + 1));
            else
                SetEntry(i, Make(rr + 1, top, er - rr, bottom - top + 1));
        } else if ((ry <= eb && eb <= rb) || (ry <= ey && ey <= rb)) {
            // r covers e's bottom or top row.
            if (left > right) {
                ReportAssert("tqrect", 1135, 1);
                ++i;
                continue;
            }
            Append(ex, top, rx - ex, bottom - top + 1);     // left of r
            Append(rr + 1, top, er - rr, bottom - top + 1); // right of r
            if (ry <= eb && eb <= rb)
                SetEntry(i, Make(ex, ey, e.dx, ry - ey));
            else
                SetEntry(i, Make(ex, rb + 1, e.dx, eb - rb));
        }

        if (m_dx[i] < 1 || m_dy[i] < 1) {
            RemoveAt(i);
            continue;
        }
        ++i;
    }
    return true;
}

// Walks the entries until one covers r, is covered by it or can be joined with it; each of these
// ends the call. If none does, or the list is empty, r is appended.
void CRectList::AddRect(const CTQRect& r)
{
    if (r.dx <= 0 || r.dy <= 0)
        return;

    auto removeLaterInside = [this, &r](int from) {
        for (int j = from; j < m_count;) {
            if (Entry(j).IsInside(r))
                RemoveAt(j);
            else
                ++j;
        }
    };

    // Once a subtraction has run to its end no entry overlaps r, and the
    // later ones would change nothing.
    bool apart = false;
    for (int i = 0; i < m_count; ++i) {
        CDXYRect e = Entry(i);
        if (r.IsInside(e))
            return;
        if (e.IsInside(r)) {
            SetEntry(i, r);
            removeLaterInside(i + 1);
            return;
        }

        // Subtract returns false after cutting an entry that held r, so apart stays false and the
        // next entry runs it again.
        if (!apart)
            apart = Subtract(r);
        // The subtraction may have removed entries, leaving i past the end; r is then simply
        // appended.
        if (i >= m_count)
            break;

        // Join the entry and r when they line up and touch: after the
        // subtraction the two are apart, so the union covers nothing twice.
        e = Entry(i);
        const int64_t er = Right(e), eb = Bottom(e), rr = Right(r), rb = Bottom(r);
        // The - 1 accepts edges that meet without sharing a column: (0, 0, 5, 10) and (5, 0, 5,
        // 10) have er = 4 and r.x - 1 = 4, and become (0, 0, 10, 10). The search stops at the
        // first join, so the grown entry is not joined with others in turn.
        if (e.y == r.y && eb == rb && er >= int64_t(r.x) - 1 && rr >= int64_t(e.x) - 1) {
            int64_t left = std::min<int64_t>(e.x, r.x);
            SetEntry(i, Make(left, e.y, std::max(er, rr) - left + 1, e.dy));
            removeLaterInside(i + 1);
            return;
        }
        // The same join for equal columns, one above the other.
        if (e.x == r.x && er == rr && eb >= int64_t(r.y) - 1 && rb >= int64_t(e.y) - 1) {
            int64_t top = std::min<int64_t>(e.y, r.y);
            SetEntry(i, Make(e.x, top, e.dx, std::max(eb, rb) - top + 1));
            removeLaterInside(i + 1);
            return;
        }
    }
    Append(r.x, r.y, r.dx, r.dy);
}

// ---------------------------------------------------------------------------
// CClipStack

void CClipStack::Store(int i, const CTQRect& r)
{
    m_x[i] = r.x;
    m_y[i] = r.y;
    m_dx[i] = r.dx;
    m_dy[i] = r.dy;
}

void CClipStack::Init(const CTQRect& r)
{
    // Overwrites the base and sets the depth to 1, which discards entries left from earlier use.
    // Reflection is kept once for the whole stack, so it is reset here and not by Push or Pop.
    Store(0, r);
    m_depth = 1;
    m_reflectAlpha = 0;
    m_reflectY = 0;
}

void CClipStack::SetReflection(int alpha, int mirrorY)
{
    m_reflectAlpha = alpha;
    m_reflectY = mirrorY;
}

CDXYRect CClipStack::GetTop() const
{
    // The depth starts at 1 and Pop never takes it lower, so this index cannot be negative.
    int i = m_depth - 1;
    return CDXYRect(m_x[i], m_y[i], m_dx[i], m_dy[i]);
}

void CClipStack::Push(const CTQRect& r)
{
    if (m_depth >= kMaxDepth) {
        ReportAssert("tqrect", 1625, 1);
        return;
    }
    // The clipped result is stored as it is, so an entry may have zero or negative extents; users
    // of GetTop must test for emptiness.
    Store(m_depth, GetTop().Intersect(r));
    ++m_depth;
}

void CClipStack::PushIfVisible(const CTQRect& r)
{
    if (m_depth >= kMaxDepth) {
        ReportAssert("tqrect", 1645, 1);
        return;
    }
    CDXYRect c = GetTop().Intersect(r);
    // Because r is stored unclipped, the new top may reach beyond the entry beneath it, and a
    // later Push clips against this wider rectangle.
    Store(m_depth, (c.dx >= 1 || c.dy >= 1) ? CDXYRect(r) : CDXYRect(0, 0, 0, 0));
    ++m_depth;
}

void CClipStack::Pop()
{
    if (m_depth <= 1) {
        ReportAssert("tqrect", 1677, 1);
        return;
    }
    // Lowering the depth is enough: the old values stay in the arrays until the next push
    // overwrites them.
    --m_depth;
}

/*
 * Builds the integer outline of rounded corners and stores it in two parallel vectors, changed
 * together so that one index names the same point in both. BuildCornerCircle picks the recipe: the
 * plain circle, a larger circle inset, or an arc pushed outward through temporary lists. The
 * generators walk the quadrant from its top row down, and the one-per-row and duplicate steps
 * depend on that order because they compare neighbours only.
 */
#include "tq_graphics/shadepoly.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibclip.h"

#include <cstddef>

namespace {

// The arrays grow together in steps of this many entries.
constexpr size_t kGrowStep = 128;

} // namespace

int CPointList::GetX(int index) const
{
    if (index < 0 || index >= GetCount()) {
        ReportAssert("shadepoly", 708, 1);
        return 0;
    }
    return m_x[static_cast<size_t>(index)];
}

int CPointList::GetY(int index) const
{
    if (index < 0 || index >= GetCount()) {
        ReportAssert("shadepoly", 729, 1);
        return 0;
    }
    return m_y[static_cast<size_t>(index)];
}

void CPointList::SetX(int index, int value)
{
    if (index < 0 || index >= GetCount()) {
        ReportAssert("shadepoly", 719, 1);
        return;
    }
    m_x[static_cast<size_t>(index)] = value;
}

void CPointList::SetY(int index, int value)
{
    if (index < 0 || index >= GetCount()) {
        ReportAssert("shadepoly", 740, 1);
        return;
    }
    m_y[static_cast<size_t>(index)] = value;
}

void CPointList::Push(int x, int y)
{
    if (m_x.size() == m_x.capacity()) {
        m_x.reserve(m_x.size() + kGrowStep);
        m_y.reserve(m_y.size() + kGrowStep);
    }
    m_x.push_back(x);
    m_y.push_back(y);
}

void CPointList::RemoveLast()
{
    if (!m_x.empty()) {
        m_x.pop_back();
        m_y.pop_back();
    }
}

void CPointList::RemoveAt(int index)
{
    if (index < 0 || index >= GetCount()) {
        ReportAssert("shadepoly", 912, 1);
        return;
    }
    m_x.erase(m_x.begin() + index);
    m_y.erase(m_y.begin() + index);
}

void CPointList::InsertByY(int x, int y)
{
    // Points with an equal y are passed over, so y 2 put into rows 3, 2, 1 lands between 2 and 1.
    for (size_t i = 0; i < m_y.size(); i++) {
        if (m_y[i] < y) {
            m_x.insert(m_x.begin() + static_cast<ptrdiff_t>(i), x);
            m_y.insert(m_y.begin() + static_cast<ptrdiff_t>(i), y);
            return;
        }
    }
    Push(x, y);
}

void CPointList::RemoveDuplicates()
{
    // i stays put after an erase because the next point has moved into its slot; three equal
    // points in a row thus shrink to one.
    for (size_t i = 1; i < m_x.size();) {
        if (m_x[i] == m_x[i - 1] && m_y[i] == m_y[i - 1]) {
            m_x.erase(m_x.begin() + static_cast<ptrdiff_t>(i));
            m_y.erase(m_y.begin() + static_cast<ptrdiff_t>(i));
        } else {
            i++;
        }
    }
}

void CPointList::Clear()
{
    // Swapping with empty temporaries gives the memory back, which vector::clear() would not do.
    std::vector<int>().swap(m_x);
    std::vector<int>().swap(m_y);
}

namespace {

void AddPoint(CPointList& list, int x, int y, bool onePerRow)
{
    int n = list.GetCount();
    if (onePerRow && n > 0 && list.GetY(n - 1) == y) {
        list.SetX(n - 1, x);
        return;
    }
    list.Push(x, y);
}

} // namespace

void BuildQuarterCircle(CPointList& list, int r, bool onePerRow)
{
    list.Clear();
    // Error terms in 64 bits: radii come from callers' rectangles.
    int64_t x = 0;
    int64_t y = r;
    // e is (x + 1)^2 + (y - 1)^2 - r^2, the error of the diagonal neighbour, and each step below
    // updates it without squaring again. For r = 2 it runs -2, 1, 5, 6 over the points (0, 2), (1,
    // 2), (2, 1), (2, 0).
    int64_t e = 2 * (1 - static_cast<int64_t>(r));
    while (y >= 0) {
        AddPoint(list, static_cast<int>(x), static_cast<int>(y), onePerRow);
        enum { kHorizontal, kDiagonal, kVertical } step;
        // A negative error puts the diagonal neighbour inside the circle, so the choice is between
        // it and the horizontal one; a positive error leaves diagonal or vertical.
        if (e < 0) {
            step = (2 * e + 2 * y - 1 < 0) ? kHorizontal : kDiagonal;
        } else if (e > 0) {
            step = (2 * e - 2 * x - 1 < 0) ? kDiagonal : kVertical;
        } else {
            step = kDiagonal;
        }
        switch (step) {
        case kHorizontal:
            e += 2 * x + 3;
            x++;
            break;
        case kDiagonal:
            e += 2 * x - 2 * y + 6;
            x++;
            y--;
            break;
        case kVertical:
            e += 3 - 2 * y;
            y--;
            break;
        }
    }
}

void InsetQuarterCircle(CPointList& list)
{
    for (int i = 0; i < list.GetCount(); i++) {
        int x = list.GetX(i);
        int y = list.GetY(i);
        if (x < y) {
            list.SetY(i, y - 1);
        } else {
            list.SetX(i, x - 1);
        }
    }
    // From a circle of 3, the points (1, 3) and (2, 2) both become (1, 2), hence the merge.
    list.RemoveDuplicates();
}

void BuildCornerCircle(CPointList& list, int r, bool onePerRow, int style)
{
    // Bits outside the mask are ignored, so style 4 counts as 0, while a combination such as 3
    // ends with an empty list.
    style &= 0x23;
    if (style == 0) {
        BuildQuarterCircle(list, r, onePerRow);
        return;
    }
    if (style == 1) {
        BuildQuarterCircle(list, r + 1, onePerRow);
        InsetQuarterCircle(list);
        return;
    }
    if (style != 2 && style != 32) {
        list.Clear();
        return;
    }

    // Push every point of the inner arc one pixel outward: above the
    // diagonal one row out, below it one column out. Where the arc first
    // crosses the diagonal the two directions leave a gap; the crossing
    // point pushed the other way closes it.
    CPointList arc;
    BuildQuarterCircle(arc, style == 2 ? r - 1 : r, false);
    CPointList pushed;
    bool crossed = false;
    int crossX = 0;
    int crossY = 0;
    for (int i = 0; i < arc.GetCount(); i++) {
        int x = arc.GetX(i);
        int y = arc.GetY(i);
        if (x <= y) {
            y++;
        } else {
            if (!crossed) {
                crossed = true;
                crossX = x;
                crossY = y + 1;
            }
            x++;
        }
        if (x <= r && y <= r) {
            pushed.Push(x, y);
        }
    }
    // With style 2 and r = 2 the arc (0, 1), (1, 0) becomes (0, 2), (2, 0), and the crossing point
    // (1, 1) goes between them.
    if (crossed && crossX <= r && crossY <= r) {
        pushed.InsertByY(crossX, crossY);
    }
    pushed.RemoveDuplicates();

    list.Clear();
    for (int i = 0; i < pushed.GetCount(); i++) {
        AddPoint(list, pushed.GetX(i), pushed.GetY(i), onePerRow);
    }
}

int ClipLineAtX(int x, int x1, int y1, int x2, int y2)
{
    if (x1 == x2) {
        return y1;
    }
    // Each division drops its fraction towards zero: on (0, 0)-(4, 3) the slope is 750 and column
    // 2 gives 1500 / 1000 = 1. Columns beyond the end points extend the line.
    int64_t slope = (static_cast<int64_t>(y2) - y1) * 1000 / (static_cast<int64_t>(x2) - x1);
    int64_t y = y1 + static_cast<int64_t>(x) * slope / 1000 - static_cast<int64_t>(x1) * slope / 1000;
    return ClampInt64ToInt(y);
}

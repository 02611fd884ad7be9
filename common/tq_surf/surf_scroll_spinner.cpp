/*
 * Turns drags, flings, taps and property changes into a vertical scroll offset per layout, and
 * draws the child rows shifted by it. A press stores its start point, moves recompute the offset
 * from that point, and the release starts a deceleration, settles near the centre or selects the
 * tapped row. Drag and animation steps both go through SetY, which sends live reports and moves
 * the other layout along. OnAnimationDone slides a finished fling onto a row. Offsets fall as the
 * index rises: row i is centred at Centre minus i row heights. An unbounded offset may span many
 * turns and is folded into one where needed.
 */
#include "tq_surf/surf_scroll_spinner.h"

#include <algorithm>
#include <cstdlib>

#include "platform/os/clock.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqrect.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_damage.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_scroll.h"
#include "tq_surf/surf_text.h"

namespace {

// The comparison is strict and made on each axis alone: a move of 10 still leaves a tap possible,
// while 11, even sideways, makes it a drag.
constexpr int kThreshold = 10;
constexpr int kMaxVelocity = 7500;
constexpr float kDecel = 600.0f;
constexpr uint32_t kSettleMs = 250;
constexpr int kPropLock = 0x20000;
constexpr int kPropSelect = 0x1000000;
constexpr uint32_t kStateChildPressed = 0x10000000;
constexpr uint32_t kStateDragged = 0x20000000;
constexpr uint32_t kStateTimer = 0x40000;
constexpr uint32_t kStyleNoMomentum = 0x200000;
constexpr uint32_t kStyleFollowLayout = 0x400000;
constexpr uint32_t kStyleFollowProportional = 0x800000;
constexpr uint32_t kStyleSticky = 0x80000000u;
constexpr uint32_t kStateCarousel = 0x40000000;

CSurf* CreateSpinner(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfScrollSpinner(parent, id, rect0, rect1);
}

// Selection and settling have no layout argument, so they work on the layout the root shows now.
// Without a root this falls back to layout 0.
int RootLayout()
{
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr && root->GetLayoutIndex() == 1 ? 1 : 0;
}

int YKind(int l)
{
    return l == 1 ? kAnimScrollY1 : kAnimScrollY0;
}

// The C++ remainder takes the sign of a, so it is shifted into 0..m-1: for a = -40 and m = 400,
// -40 becomes 360. A modulus of zero or less gives 0 instead of a division by zero.
int64_t PosMod(int64_t a, int64_t m)
{
    return m > 0 ? ((a % m) + m) % m : 0;
}

// Plain division rounds toward zero, which would pick the wrong turn for negative distances: -270
// / 400 is 0, but the floor is -1. The divisor must not be zero; NearTurn checks that before
// calling.
int64_t FloorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

} // namespace

void RegisterSurfScrollSpinnerTypes()
{
    RegisterSurfType(kSurfTypeSpinner, CreateSpinner);
}

CSurfScrollSpinner::CSurfScrollSpinner(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeSpinner)
{}

// ---- Geometry --------------------------------------------------------------------

int CSurfScrollSpinner::RowCount() const
{
    int n = 0;
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling())
        ++n;
    return n;
}

// Zero or less means "not computed yet", so a call made before any row exists is not kept and the
// children are counted again next time. Once positive, the value stays until InitFromMessage
// clears it.
int64_t CSurfScrollSpinner::ContentHeight(int layout)
{
    const int l = layout == 1 ? 1 : 0;
    if (m_contentH[l] <= 0)
        m_contentH[l] = int64_t(RowCount()) * m_rowHeight;
    return m_contentH[l];
}

// The offset at which row 0 sits in the middle. With a height of 200 and rows of 40 it is 100 - 20
// = 80, and row 3 is centred at 80 - 3 * 40 = -40.
int64_t CSurfScrollSpinner::Centre(int layout) const
{
    const int l = layout == 1 ? 1 : 0;
    return int64_t(m_rect[l].dy) / 2 - m_rowHeight / 2;
}

// Adding half a turn before the floor division rounds to the nearest turn. With c = 400, target 80
// and y = -390, FloorDiv(-270, 400) is -1, so the result is -320: 70 away instead of 470. This
// keeps the wheel from spinning back through turns it has already made.
int64_t CSurfScrollSpinner::NearTurn(int64_t target, int64_t y, int64_t c) const
{
    if (c <= 0)
        return target;
    return target + FloorDiv(y - target + c / 2, c) * c;
}

// Inverts the centring formula and rounds to the nearest row; it relies on row i starting at i row
// heights. With 10 rows of 40, centre 80 and y = -40, p is 360 and diff -280, (-280 - 20) / 40
// truncates to -7, and PosMod turns that into row 3. Without rows or a row height it returns 0.
int CSurfScrollSpinner::IndexAt(int layout, int64_t y)
{
    const int64_t c = ContentHeight(layout);
    const int64_t r = m_rowHeight;
    const int n = RowCount();
    if (c <= 0 || r <= 0 || n <= 0)
        return 0;
    const int64_t p = Bounded() ? y : PosMod(y, c);
    const int64_t diff = Centre(layout) - p;
    int64_t index = diff >= 0 ? (diff + r / 2) / r : (diff - r / 2) / r;
    index = PosMod(index, n);
    if (Bounded())
        index = std::clamp<int64_t>(index, 0, n - 1);
    return int(index);
}

// Children hand in coordinates of the scrolled column, so the scroll offset is added before the
// base class goes on from this surf. The sum is made in 64 bits and clamped, so extreme offsets
// can't overflow int.
int CSurfScrollSpinner::ToRootX(int layout, int x)
{
    const int l = layout == 1 ? 1 : 0;
    return CSurf::ToRootX(l, ClampInt64ToInt(int64_t(x) + m_scrollX[l]));
}

int CSurfScrollSpinner::ToRootY(int layout, int y)
{
    const int l = layout == 1 ? 1 : 0;
    return CSurf::ToRootY(l, ClampInt64ToInt(int64_t(y) + m_scrollY[l]));
}

// The window seen from the content moves against the scroll: at a scroll y of -40 and a zero
// offset, it starts at content y 40.
CDXYRect CSurfScrollSpinner::GetVisibleRect(int layout, const CTQRect& offset)
{
    const int l = layout == 1 ? 1 : 0;
    return CDXYRect(ClampInt64ToInt(-int64_t(offset.x) - m_scrollX[l]),
                    ClampInt64ToInt(-int64_t(offset.y) - m_scrollY[l]), m_rect[l].dx, m_rect[l].dy);
}

// Maps a horizontal scroll position onto this surf's own width: with a width of 300 and a range of
// 600, scrollX 600 gives -300. An equal content and view width would divide by zero, so nothing
// changes then. The vertical arguments are not used; the y offset belongs to the wheel.
void CSurfScrollSpinner::SetScrollPosition(int layout, int scrollX, int scrollY, int viewWidth, int viewHeight,
                                           int contentWidth, int contentHeight)
{
    const int l = layout == 1 ? 1 : 0;
    const int64_t range = int64_t(contentWidth) - viewWidth;
    if (range == 0)
        return;
    m_scrollX[l] = ClampInt64ToInt((0 - int64_t(m_rect[l].dx)) * scrollX / range);
    Invalidate();
}

// ---- Record, properties, reports --------------------------------------------------------

void CSurfScrollSpinner::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_rowHeight = int(std::min<uint32_t>(msg->GetU32(), 0x7FFF));
    const int index = int(std::min<uint32_t>(msg->GetU32(), 0x7FFF));
    msg->GetU32();
    m_index = m_reportedIndex = index;
    m_contentH[0] = m_contentH[1] = 0;
    for (int l = 0; l < 2; ++l) {
        m_scrollY[l] = m_committedY[l] = ClampInt64ToInt(Centre(l) - int64_t(index) * m_rowHeight);
        m_scrollX[l] = m_committedX[l] = 0;
    }
}

void CSurfScrollSpinner::SendIndexReport(uint32_t subCode, int index)
{
    CTQMSG msg(0, SURF_MSG_WIDGET_EVENT);
    msg.PutU32(m_id);
    msg.PutU32(subCode);
    msg.PutU32(uint32_t(index));
    SendSurfReport(&msg);
}

void CSurfScrollSpinner::SetProperty(int property, int value, uint32_t ms)
{
    if (property == kPropLock) {
        if (value != 0)
            m_style |= SPINNER_STYLE_LOCKED;
        else
            m_style &= ~uint32_t(SPINNER_STYLE_LOCKED);
        return;
    }
    if (property == kPropSelect) {
        // An animation stopped halfway leaves the wheel between rows although m_index may already
        // equal the requested row. Forcing gets past SetIndex's check for an unchanged index, so
        // the wheel still moves there and reports.
        if (FindAnimation(4) != nullptr || FindAnimation(5) != nullptr) {
            StopAnimation(4, 2);
            StopAnimation(5, 2);
            SetIndex(value, true);
        } else {
            SetIndex(value, false);
        }
        return;
    }
    CSurf::SetProperty(property, value, ms);
}

// Stores the new index, starts a slide from the present offset and reports at once, without
// waiting for the slide to end. m_reportedIndex is left alone, so with live reports SetY can still
// announce the rows that pass during the slide.
void CSurfScrollSpinner::SetIndex(int index, bool force)
{
    const int l = RootLayout();
    const int64_t c = ContentHeight(l);
    const int64_t r = m_rowHeight;
    const int n = RowCount();
    if (c <= 0 || r <= 0 || n <= 0)
        return;
    const int64_t y = m_scrollY[l];
    const int64_t centre = Centre(l);
    int64_t target;
    if (index < 0) {
        int64_t p = y;
        // Folds the offset into -c + 1 .. 0, so that centre - p can't go negative for a centre of
        // zero or more and the truncating division below rounds properly.
        if (!Bounded()) {
            p = PosMod(y, c);
            if (p > 0)
                p -= c;
        }
        // Half a row is added to round to the nearest row. With centre 80, 10 rows of 40 and y =
        // -50, (20 + 80 + 50) / 40 gives row 3; its top is at 120 - 50 = 70, so the target becomes
        // -50 + 80 - 70 = -40.
        int64_t i = PosMod((r / 2 + centre - p) / r, n);
        if (Bounded())
            i = std::clamp<int64_t>(i, 0, n - 1);
        if (i == m_index)
            return;
        m_index = int(i);
        const int64_t rowTop = i * r + p;
        target = y;
        if (centre != rowTop) {
            target = y + centre - rowTop;
            if (!Bounded())
                target = NearTurn(target, y, c);
        }
    } else {
        // Indexes past the end wrap in a bounded wheel as well: 12 of 10 rows selects row 2.
        const int i = int(PosMod(index, n));
        if (i == m_index && !force)
            return;
        m_index = i;
        target = centre - int64_t(i) * r;
        if (!Bounded())
            target = NearTurn(target, y, c);
    }
    if (target != y)
        Animate(YKind(l), int(y), ClampInt64ToInt(target), kSettleMs, 0, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_DEFAULT, 0,
                0, nullptr);
    SendIndexReport(kSpinnerSettled, m_index);
}

// ---- Animation steps ---------------------------------------------------------------------

void CSurfScrollSpinner::SetY(int layout, int y)
{
    const int l = layout == 1 ? 1 : 0;
    m_scrollY[l] = y;
    if ((m_style & SPINNER_STYLE_LIVE) && ContentHeight(l) > 1) {
        const int index = IndexAt(l, y);
        if (index != m_reportedIndex) {
            m_reportedIndex = index;
            SendIndexReport(kSpinnerLive, index);
        }
    }
    // Writes the other layout's offset directly instead of calling SetY for it, which would call
    // back here without end. In proportion, y = -200 with ranges 600 and 300 gives -100; otherwise
    // y is copied but stopped at the other layout's far end, so -500 with a range of 300 becomes
    // -300.
    if (m_style & kStyleFollowLayout) {
        const int o = 1 - l;
        const int64_t range = ContentHeight(l) - m_rect[l].dy;
        const int64_t other = ContentHeight(o) - m_rect[o].dy;
        if (m_style & kStyleFollowProportional)
            m_scrollY[o] = range > 0 && other > 0 ? ClampInt64ToInt(int64_t(y) * other / range) : 0;
        else if (other > 0)
            m_scrollY[o] = ClampInt64ToInt(std::max<int64_t>(y, -other));
    }
    Invalidate();
    AddState(SURF_STATE_REDRAW);
}

void CSurfScrollSpinner::ApplyAnimation(CSurfAnimation* a)
{
    const int kind = a->GetKind();
    switch (kind) {
    case kAnimScrollX0:
    case kAnimScrollX1: {
        // The layout is the distance from the first kind, so the two kinds of each axis must stay
        // consecutive and in layout order. The committed offset changes when the animation is
        // done, not on each step.
        const int l = kind - kAnimScrollX0;
        m_scrollX[l] = a->GetCurrent();
        if (a->IsDone())
            m_committedX[l] = a->GetCurrent();
        break;
    }
    case kAnimScrollY0:
    case kAnimScrollY1: {
        const int l = kind - kAnimScrollY0;
        if (a->IsDone()) {
            m_committedY[l] = a->GetCurrent();
            m_pendingY = 0;
        }
        SetY(l, a->GetCurrent());
        break;
    }
    case kAnimBarMaster:
    case kAnimBarFade:
        break;
    default:
        CSurf::ApplyAnimation(a);
        return;
    }
    Invalidate();
    AddState(SURF_STATE_REDRAW);
}

// Ends a fling by returning a second animation that carries the wheel from where it stopped to the
// nearest row's centre. That one has a different curve, so its own end goes to the base class and
// the chain stops. Other animations, and flings of the layout not shown, go there directly. A null
// result means the row is already centred.
CSurfAnimation* CSurfScrollSpinner::OnAnimationDone(CSurfAnimation* a)
{
    const int l = RootLayout();
    const int64_t c = ContentHeight(l);
    if (a->GetCurve() != SURF_CURVE_MOMENTUM || a->GetKind() != YKind(l) || c <= 0 || m_rowHeight <= 0)
        return CSurf::OnAnimationDone(a);
    const int64_t y = m_scrollY[l];
    const int64_t p = Bounded() ? y : PosMod(y, c);
    const int index = IndexAt(l, y);
    // Both indexes are set together, so later live reports count from the row reported here and a
    // settling call that finds the same row sends no second report.
    m_index = m_reportedIndex = index;
    const int64_t rowTop = int64_t(index) * m_rowHeight + p;
    const int64_t centre = Centre(l);
    SendIndexReport(kSpinnerSettled, index);
    if (rowTop == centre)
        return nullptr;
    // p lies in 0..c-1 here, so rowTop can be a full turn too far. With y = -50, centre 80 and 10
    // rows of 40, p is 350, row 3 has its top at 470 and the target comes out as -440; NearTurn
    // brings it back to -40.
    int64_t target = y + centre - rowTop;
    if (!Bounded())
        target = NearTurn(target, y, c);
    auto* follow =
        new CSurfAnimation(l, YKind(l), int(y), ClampInt64ToInt(target), kSettleMs, 0, SURF_CURVE_THREE_PHASE);
    follow->SetStartTime(platform::PerfCounter());
    return follow;
}

// While a pointer is held the wheel belongs to it, so settling waits for the release. When
// OnAnimationDone has already stored the row at the centre, SetIndex returns without a repeated
// report.
int CSurfScrollSpinner::OnAnimationsFinished()
{
    if (m_tracking == 0) {
        m_pendingX = 0;
        m_pendingY = 0;
        SetIndex(-1, false);
    }
    return 0;
}

void CSurfScrollSpinner::OnTimer()
{
    ClearState(kStateTimer);
}

// ---- Input ------------------------------------------------------------------------------------

int CSurfScrollSpinner::ChildLocalX(CSurf* child, int layout, int x)
{
    const int l = layout == 1 ? 1 : 0;
    return ClampInt64ToInt(int64_t(x) - child->GetRect(l).x);
}

int CSurfScrollSpinner::ChildLocalY(CSurf* child, int layout, int y)
{
    const int l = layout == 1 ? 1 : 0;
    return ClampInt64ToInt(int64_t(y) - child->GetRect(l).y - m_scrollY[l]);
}

// Takes the press for the wheel itself without offering it to the children, which hear of the
// release or a cancel later. It sets m_tracking to 2, pressed but not yet dragged; 3 means dragged
// and 0 no press. The right and bottom edges count as inside.
int CSurfScrollSpinner::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    const int l = layout == 1 ? 1 : 0;
    if (!IsVisible(l) || (m_style & SPINNER_STYLE_LOCKED))
        return kSurfNotHandled;
    if (x < 0 || x > m_rect[l].dx || y < 0 || y > m_rect[l].dy)
        return kSurfNotHandled;
    m_pressX = x;
    m_pressY = y;
    m_pressScrollY = m_scrollY[l];
    m_velocity.Start(x, y);
    ClearState(kStateDragged);
    // A press that catches a moving wheel counts as a drag, so that its release settles the wheel
    // instead of selecting a row as a tap. The test has to come before the animations are stopped
    // below.
    for (int kind : {2 + l, 4 + l}) {
        if (FindAnimation(kind) != nullptr)
            AddState(kStateDragged);
    }
    m_pendingX = 0;
    m_pendingY = 0;
    for (int kind : {2, 3, 4, 5})
        StopAnimation(kind, 2);
    m_committedX[l] = m_scrollX[l];
    m_committedY[l] = m_scrollY[l];
    m_tracking = 2;
    return 1;
}

int CSurfScrollSpinner::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int l = layout == 1 ? 1 : 0;
    if (m_tracking == 0) {
        // Children are asked from last to first, the reverse of the drawing order, so where rows
        // overlap the one drawn on top gets the first chance.
        for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
            const int r = c->OnPointerMove(l, ClampInt64ToInt(int64_t(x) - c->GetRect(l).x - m_scrollX[l]),
                                           ChildLocalY(c, l, y), buttons);
            if (r != kSurfNotHandled)
                return r;
        }
        return kSurfNotHandled;
    }
    const int64_t dx = int64_t(x) - m_pressX;
    const int64_t dy = int64_t(y) - m_pressY;
    // Once the press has become a drag, a pressed child is told to cancel, so it does not act on
    // the release. The state never returns to 2 during the same press, even if the pointer moves
    // back to its start.
    if (std::llabs(dx) > kThreshold || std::llabs(dy) > kThreshold) {
        AddState(kStateDragged);
        if (GetState() & kStateChildPressed) {
            for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling())
                c->OnPointerCancel(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y));
            ClearState(kStateChildPressed);
        }
        if (m_tracking == 2)
            m_tracking = 3;
    }
    m_velocity.Add(x, y);
    // The offset is computed from the press, not added up move by move, so clamped movement is not
    // lost: the wheel lines up with the pointer again when it returns.
    int64_t ny = int64_t(m_pressScrollY) + dy;
    if (Bounded()) {
        const int64_t c = ContentHeight(l);
        const int64_t centre = Centre(l);
        // The limits centre the last and the first row: with centre 80 and 10 rows of 40, -280 to
        // 80. The inner min keeps the lower limit from exceeding the upper one when there are no
        // rows, which std::clamp requires.
        ny = std::clamp<int64_t>(ny, std::min<int64_t>(centre + m_rowHeight - c, centre), centre);
    }
    m_scrollX[l] = 0;
    SetY(l, ClampInt64ToInt(ny));
    m_pendingX = 0;
    m_pendingY = 0;
    m_committedX[l] = 0;
    m_committedY[l] = m_scrollY[l];
    return 1;
}

int CSurfScrollSpinner::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    const int l = layout == 1 ? 1 : 0;
    if (m_tracking == 0) {
        // Sticky children hear of the release first and their results are ignored, so none of them
        // misses it when the loop below stops at a child that handles it.
        for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
            if (c->GetStyle() & kStyleSticky)
                c->OnPointerUp(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y), buttons);
        }
        for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
            const int r = c->OnPointerUp(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y), buttons);
            if (r != kSurfNotHandled)
                return r;
        }
        return kSurfNotHandled;
    }
    if (m_tracking != 2 && m_tracking != 3) {
        m_tracking = 0;
        return 1;
    }
    // Read before m_tracking is cleared. The state bit also covers a press that stopped a moving
    // wheel without travelling past the threshold.
    const bool dragged = m_tracking == 3 || (GetState() & kStateDragged);
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        if (c->GetState() & kStateCarousel)
            continue;
        if (m_tracking == 3)
            c->OnPointerCancel(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y));
        else
            c->OnPointerUp(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y), 0);
    }
    m_tracking = 0;
    int vx, vy;
    m_velocity.TakeRelease(&vx, &vy);
    if (m_style & kStyleNoMomentum)
        return 1;
    vy = std::clamp(vy, -kMaxVelocity, kMaxVelocity);
    const int64_t c = ContentHeight(l);
    if (vy != 0) {
        const int64_t yy = m_scrollY[l];
        // An unbounded wheel may coast at most four columns either way; with c = 400 and an offset
        // of -40 that is -1640 to 1560. A bounded one gets the same limits as in OnPointerMove, so
        // it stops with its first or last row centred.
        int64_t lo = yy - 4 * c, hi = yy + 4 * c;
        if (Bounded()) {
            hi = Centre(l);
            lo = std::min<int64_t>(hi + m_rowHeight - c, hi);
        }
        StartDecel(YKind(l), int(yy), vy, kDecel, ClampInt64ToInt(lo), ClampInt64ToInt(hi));
        m_pendingY = vy > 0 ? m_rect[l].dy / 2 : -(m_rect[l].dy / 2);
        return 1;
    }
    if (dragged) {
        SetIndex(-1, false);
        return 1;
    }
    // A tap: the row tapped, counted from the centre row.
    const int64_t r = m_rowHeight;
    const int n = RowCount();
    if (r <= 0 || n <= 0)
        return 1;
    const int64_t d = int64_t(y) - m_rect[l].dy / 2;
    // Rounds to whole rows from the middle. With a height of 200 and rows of 40, a tap at y = 150
    // has d = 50 and gives (20 + 50) / 40 = 1 row down, and y = 30 gives (-70 - 20) / 40 = -2.
    // From row 9 of 10, one row down wraps to 0, or stays at 9 when bounded. A tap on the centre
    // row gives 0, and SetIndex then returns without a report.
    const int64_t rows = d > 0 ? (r / 2 + d) / r : (d - r / 2) / r;
    int64_t index = int64_t(m_index) + rows;
    if (Bounded())
        index = std::clamp<int64_t>(index, 0, n - 1);
    else
        index = PosMod(index, n);
    SetIndex(int(index), false);
    return 1;
}

// The wheel has no gesture of its own; it passes both points to the children in their coordinates
// until one handles them.
int CSurfScrollSpinner::OnGestureBegin(int layout, int x1, int y1, int x2, int y2, int value, CClipStack* clip)
{
    const int l = layout == 1 ? 1 : 0;
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        const int r = c->OnGestureBegin(l, ChildLocalX(c, l, x1), ChildLocalY(c, l, y1), ChildLocalX(c, l, x2),
                                        ChildLocalY(c, l, y2), value, clip);
        if (r != kSurfNotHandled)
            return r;
    }
    return kSurfNotHandled;
}

int CSurfScrollSpinner::OnGestureMove(int layout, int x1, int y1, int x2, int y2, int value)
{
    const int l = layout == 1 ? 1 : 0;
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        const int r = c->OnGestureMove(l, ChildLocalX(c, l, x1), ChildLocalY(c, l, y1), ChildLocalX(c, l, x2),
                                       ChildLocalY(c, l, y2), value);
        if (r != kSurfNotHandled)
            return r;
    }
    return kSurfNotHandled;
}

// ---- Drawing ------------------------------------------------------------------------------

int CSurfScrollSpinner::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    const CSurfDrawScope scope(this, parentMatrix, ds, clip);
    if (ds->layout != 0 && ds->layout != 1)
        return 0;
    const int l = ds->layout;
    const int64_t c = ContentHeight(l);
    // A wheel without rows draws nothing, not even its own content. The wrapping below can
    // therefore count on a positive column height.
    if (c < 1)
        return 0;
    if (ds->transitionMode != 0) {
        // During a layout change the weight fades the surf instead of switching it: one hidden in
        // layout 0 gains alpha as p grows towards 1000, one hidden in layout 1 loses it.
        const int p = SurfLayoutWeight(ds);
        if (m_style & SURF_STYLE_HIDDEN_LAYOUT0)
            alpha = SurfScaleAlpha(alpha, p, 1000);
        if (m_style & SURF_STYLE_HIDDEN_LAYOUT1)
            alpha = SurfScaleAlpha(alpha, 1000 - p, 1000);
    } else if ((l == 0 && (m_style & SURF_STYLE_HIDDEN_LAYOUT0)) || (l == 1 && (m_style & SURF_STYLE_HIDDEN_LAYOUT1))) {
        return 0;
    }
    if (ds->dim != 0 && (m_style & SURF_STYLE_DIMMABLE))
        alpha = SurfScaleAlpha(alpha, 255 - int64_t(ds->dim), 255);
    const CDXYRect drawRect = GetDrawRect(ds);
    if ((m_style & 0x2300) == 0x2100)
        clip->PushIfVisible(drawRect);
    else
        clip->Push(drawRect);
    // From here on each way out must pop the clip entry once, or the surfs drawn later would
    // inherit this one's clip.
    const CDXYRect top = clip->GetTop();
    if (top.dx < 1 || top.dy < 1) {
        clip->Pop();
        return 0;
    }
    // Done before the alpha test, so a fully transparent wheel also drops its redraw request,
    // while one clipped away above keeps it.
    SetState((GetState() & ~uint32_t(SURF_STATE_REDRAW)) | SURF_STATE_DRAWN);
    const int a = SurfScaleAlpha(alpha, m_alpha, 255);
    if ((GetState() & SURF_STATE_NO_DRAW) || a < 1) {
        clip->Pop();
        return 0;
    }
    if (GetState() & SURF_STATE_SCALE_CHANGED) {
        std::fill(std::begin(ds->stencilCache), std::end(ds->stencilCache), 0);
        ClearState(SURF_STATE_SCALE_CHANGED);
    }
    const CDXYRect r = GetBlendedRect(ds);
    if (r.dx < 1 || r.dy < 1) {
        clip->Pop();
        return 0;
    }
    // The draw state is shared with the surfs drawn after this one, so the fields changed for the
    // rows are saved here and put back at the end.
    const int savedX = ds->offsetX, savedY = ds->offsetY, savedDepth = ds->depth;
    const int savedNoClip = ds->noClip, savedDim = ds->dim;
    // A scaled or rotated wheel draws through its own model matrix, centred
    // on its rectangle, as every other surf does; its rows follow it.
    const float* matrix = parentMatrix;
    const int rotX = GetLayoutRotation(SURF_AXIS_X, l);
    const int rotY = GetLayoutRotation(SURF_AXIS_Y, l);
    const int rotZ = GetLayoutRotation(SURF_AXIS_Z, l);
    if ((GetState() & SURF_STATE_TRANSFORMED) || rotX != 0 || rotY != 0 || rotZ != 0) {
        const int64_t cx = int64_t(r.x) + r.dx / 2 + ds->offsetX + m_scale.x;
        const int64_t cy = int64_t(r.y) + r.dy / 2 + ds->offsetY + m_scale.y;
        MatrixTranslate(float(cx), float(cy), 0.0f, parentMatrix, m_model);
        if (m_scale.dx != 1000 || m_scale.dy != 1000)
            MatrixScale(float(m_scale.dx) / 1000.0f, float(m_scale.dy) / 1000.0f, 1.0f, m_model, m_model);
        if (rotX != 0)
            MatrixRotateX(float(rotX), m_model, m_model);
        if (rotY != 0)
            MatrixRotateY(float(rotY), m_model, m_model);
        if (rotZ != 0)
            MatrixRotateZ(float(rotZ), m_model, m_model);
        MatrixTranslate(float(-(r.dx / 2)), float(-(r.dy / 2)), 0.0f, m_model, m_model);
        // The offsets already went into the model matrix through cx and cy; keeping them would
        // move the rows twice.
        ds->offsetX = 0;
        ds->offsetY = 0;
        matrix = m_model;
    } else {
        ds->offsetX = ClampInt64ToInt(int64_t(ds->offsetX) + r.x);
        ds->offsetY = ClampInt64ToInt(int64_t(ds->offsetY) + r.y);
    }
    int stencil = 0;
    if ((m_style & 0x2300) == 0x2000 && m_pFirstChild != nullptr)
        stencil = PushStencil(matrix, ds, 3, 0);
    // Saved with the stencil this surf pushed, which PopStencil takes off.
    const int savedStencil = ds->stencilDepth;
    DrawContent(a, clip, matrix, ds);

    ++ds->depth;
    ++ds->stencilDepth;
    ++ds->noClip;
    ds->dim = std::max(ds->dim, m_dim);
    // Unbounded, yo is folded into -c + 1 .. 0. Copies of the column at yo, yo - c and yo + c then
    // cover at least 0 to c, so the rows join without a gap as long as the wheel is no taller than
    // its column. With c = 400, an offset of 440 draws at -360, -760 and 40. A bounded column is
    // drawn once, unfolded.
    const int64_t yo = Bounded() ? m_scrollY[l] : PosMod(m_scrollY[l], c) - (PosMod(m_scrollY[l], c) > 0 ? c : 0);
    const int originY = ds->offsetY;
    const int64_t offsets[3] = {0, -c, c};
    const int passes = Bounded() ? 1 : 3;
    for (int i = 0; i < passes; ++i) {
        const int64_t shift = yo + offsets[i];
        // Set afresh from originY in each pass; adding to the previous value would pile up the
        // shifts.
        ds->offsetY = ClampInt64ToInt(int64_t(originY) + shift);
        for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling()) {
            // A row that shares no pixel with the wheel (one that only
            // touches its edge included) is not drawn, as a surf's child
            // outside it is not: drawn through a scaled or rotated wheel's
            // matrix it would land inside the wheel's rectangle.
            const CTQRect& cr = child->GetRect(l);
            const int64_t y = int64_t(cr.y) + shift;
            if (int64_t(cr.x) >= r.dx || int64_t(cr.x) + cr.dx <= 0 || y >= r.dy || y + cr.dy <= 0)
                continue;
            child->Draw(a, clip, matrix, ds);
        }
    }
    ds->offsetX = savedX;
    ds->offsetY = savedY;
    ds->depth = savedDepth;
    ds->stencilDepth = savedStencil;
    ds->noClip = savedNoClip;
    ds->dim = savedDim;
    clip->Pop();
    if (stencil)
        PopStencil(ds);
    return 1;
}

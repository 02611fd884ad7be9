// CSurfScroll: presses, drags, releases with momentum, paging and carousel
// snapping, the bars' taps and thumb drags, the wheel, two-finger gestures,
// the pointer shape, and the controller's position commands (page, ensure
// visible, jog).
//
// A press on a child that reacts to taps is held back for the press delay:
// a move past the threshold within it turns the press into a drag and the
// child never sees it; otherwise the child gets it when the delay is over,
// and a drag within the hold time still takes it back (the child is
// cancelled).
#include <algorithm>
#include <cstdlib>

#include "platform/os/clock.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqutil.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_scroll.h"

namespace {

// A press moves the content once it has gone this far along a scrollable
// axis; along an axis that cannot scroll it takes much more.
constexpr int kThreshold = 10;
constexpr int kThresholdFixed = 100;
// A release clamps both speeds to this range, so a very fast flick starts its momentum at no more
// than 7500 either way. Paging skips the clamp because it uses only the sign and the low-speed
// test.
constexpr int kMaxVelocity = 7500;
constexpr float kFlingDecel = 600.0f;
// The stop branch of ControlPosition predicts the resting place with a literal 7500. Both values
// must change together, or the predicted row and the actual slowdown drift apart.
constexpr float kJogDecel = 7500.0f;
// Paging: below this speed the nearest page wins, above it the next one.
constexpr int kPageVelocity = 50;
// Carousel: below this speed the nearest child is centred at once.
constexpr int kCarouselVelocity = 200;
// EnsureVisible also returns this value as the length of the scroll it has started, besides its
// use as the animation time.
constexpr uint32_t kPageMs = 250;
constexpr uint32_t kPageUpDownMs = 500;
constexpr uint32_t kJogMinMs = 500;
constexpr uint32_t kJogSideMinMs = 1500;

} // namespace

// ---- Points -------------------------------------------------------------------------

int CSurfScroll::ChildLocalX(CSurf* child, int layout, int x)
{
    // Scroll positions run from 0 down to a negative limit, so subtracting one adds the distance
    // scrolled. With the child at 40 and the scroll at -100, view point 10 becomes 10 - 40 + 100 =
    // 70 in the child.
    const int l = L(layout);
    int64_t v = int64_t(x) - child->GetRect(l).x - m_scrollX2[l];
    // A sticky child carries an offset of its own on top of its layout rectangle, so the point has
    // to be corrected by it as well.
    if (child->GetStyle() & SCROLL_STYLE_STICKY_CHILD)
        v += child->GetScrollOffsetX();
    return ClampInt64ToInt(v);
}

int CSurfScroll::ChildLocalY(CSurf* child, int layout, int y)
{
    const int l = L(layout);
    int64_t v = int64_t(y) - child->GetRect(l).y - m_scrollY2[l];
    if (child->GetStyle() & SCROLL_STYLE_STICKY_CHILD)
        v += child->GetScrollOffsetY();
    return ClampInt64ToInt(v);
}

// Gives the area, in root coordinates, in which rows may be hit. A header that has moved off the
// content's top (y above 0) covers the upper strip, which is cut away so that a point on it
// doesn't hit the row beneath.
CDXYRect CSurfScroll::HitArea(int layout)
{
    const int l = L(layout);
    CDXYRect area = GetRootRect(l);
    CSurf* header = FindHeader();
    if (header != nullptr && header->GetRect(l).y > 0) {
        // The header's height is capped at the area's, so a header taller than the view leaves an
        // area of height 0 and not a negative one.
        const int h = std::min(header->GetRect(l).dy, area.dy);
        area.y = ClampInt64ToInt(int64_t(area.y) + h);
        area.dy = ClampInt64ToInt(int64_t(area.dy) - h);
    }
    return area;
}

// Converts a view point to the header's own coordinates by way of the root: the root position of
// the point less the root position of the header's origin. It doesn't use the layout arithmetic of
// ChildLocalX and ChildLocalY.
void CSurfScroll::HeaderPoint(CSurf* header, int layout, int x, int y, int* hx, int* hy)
{
    const int l = L(layout);
    *hx = ClampInt64ToInt(int64_t(GetRootX(l, x)) - header->GetRootX(l, 0));
    *hy = ClampInt64ToInt(int64_t(GetRootY(l, y)) - header->GetRootY(l, 0));
}

// ---- Press ----------------------------------------------------------------------------

int CSurfScroll::HitScrollBar(int layout, int x, int y, int axis)
{
    const int l = L(layout);
    CScrollBarInfo& bar = m_bars[axis == 1 ? 1 : 0];
    if (m_style & (SCROLL_STYLE_BARS_NO_TAPS | SCROLL_STYLE_ARROWS))
        return 0;
    if (bar.image == nullptr && !bar.drawnMode)
        return 0;
    if (bar.drawnMode && bar.thumbLength <= 0)
        return 0;
    // The bar lies inside the view, whose sides and position may sit at
    // either end of the int range.
    const CTQRect& r = bar.barRect;
    // Both far edges count as inside the bar. The sums are made in 64 bits, since position plus
    // size could overflow an int.
    if (x < r.x || x > int64_t(r.x) + r.dx || y < r.y || y > int64_t(r.y) + r.dy)
        return 0;
    const int64_t thumbEnd = int64_t(bar.thumbOffset) + bar.thumbLength;
    if (axis != 1) {
        const int64_t along = int64_t(y) - r.y;
        const int64_t view = ViewH(l), pos = m_scrollY2[l];
        if (along < bar.thumbOffset) {
            // Before the thumb means towards the start, where positions rise to 0. With a view of
            // 300, content of 1000 and position -400, this goes to -100; from -200 it would stop
            // at 0.
            AnimateY(l, ClampInt64ToInt(std::min<int64_t>(pos + view, 0)), kPageMs, SURF_CURVE_LINEAR);
            m_pendingY = ClampInt64ToInt(view);
        } else if (along > thumbEnd) {
            // After the thumb the limit is view less content. With a view of 300, content of 1000
            // and position -600, the step would give -900, and the limit holds it at -700.
            AnimateY(l, ClampInt64ToInt(std::max(pos - view, view - m_contentH[l])), kPageMs, SURF_CURVE_LINEAR);
            m_pendingY = ClampInt64ToInt(-view);
        } else {
            m_tracking = kScrollThumbY;
        }
    } else {
        const int64_t along = int64_t(x) - r.x;
        const int64_t view = ViewW(l), pos = m_scrollX2[l];
        if (along < bar.thumbOffset) {
            AnimateX(l, ClampInt64ToInt(std::min<int64_t>(pos + view, 0)), kPageMs, SURF_CURVE_LINEAR);
        } else if (along <= thumbEnd) {
            m_tracking = kScrollThumbX;
        } else {
            AnimateX(l, ClampInt64ToInt(std::max(pos - view, view - m_contentW[l])), kPageMs, SURF_CURVE_LINEAR);
        }
    }
    return 1;
}

int CSurfScroll::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    if (!IsVisible(layout))
        return kSurfNotHandled;
    const int l = L(layout);
    // Mode 3 accepts a press beyond the left and right sides, and mode 4 one beyond the top and
    // bottom. In the other modes the point must lie within the view on both axes.
    if (m_mode != 3 && (x < 0 || x > ViewW(l)))
        return kSurfNotHandled;
    if (m_mode != 4 && (y < 0 || y > ViewH(l)))
        return kSurfNotHandled;

    // These values anchor the whole gesture. OnPointerMove works out each position from the press
    // point and the scroll at the press, and DeliverPress and TapChildren later replay the press
    // at this point.
    m_trackLayout = l;
    m_pressX = x;
    m_pressY = y;
    m_pressScrollX = m_scrollX2[l];
    m_pressScrollY = m_scrollY2[l];
    m_velocity.Start(x, y);
    ClearState(SCROLL_STATE_DRAGGED);
    // This must be read before StopScrollAnimations below, which ends the movement it asks about.
    // A press that halts a running scroll counts as dragged, so its release isn't reported as a
    // plain tap in modes 1, 3 and 4.
    const bool moving = IsScrollAnimating(l);
    if (moving)
        AddState(SCROLL_STATE_DRAGGED);
    m_pendingX = 0;
    m_pendingY = 0;
    StopScrollAnimations();
    // The committed position is where the content is heading. With the animations stopped it must
    // fall back to the actual position, or EnsureVisible would reckon from a target that is no
    // longer being approached.
    m_committedX[l] = m_scrollX2[l];
    m_committedY[l] = m_scrollY2[l];

    if (HitScrollBar(l, x, y, 0) || HitScrollBar(l, x, y, 1))
        return 1;

    // With nothing to scroll, or in mode 2, there is no drag to tell apart from a tap. The press
    // goes straight to the children, last sibling first, until one handles it.
    if ((!Wider(l) && !Taller(l)) || m_mode == 2) {
        for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
            if (c->GetState() & SCROLL_STATE_CAROUSEL_CHILD)
                continue;
            const int r = c->OnPointerDown(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y), buttons, clip);
            if (r != kSurfNotHandled)
                return r;
        }
        return kSurfNotHandled;
    }

    // A press that halted a moving list skips the children altogether and goes on to the drag
    // below, so catching a scroll doesn't press the row that happens to be under the finger.
    if (!moving && (m_mode == 0 || m_mode == 3 || m_mode == 4)) {
        CClipStack hit;
        hit.Init(HitArea(l));
        // Sticky headers lie over the rows: they are asked first.
        bool searchRows = true;
        for (CSurf* c = m_pLastChild; c != nullptr && searchRows; c = c->GetPrevSibling()) {
            if (!(c->GetStyle() & SCROLL_STYLE_STICKY_CHILD) || (c->GetState() & SCROLL_STATE_CAROUSEL_CHILD))
                continue;
            const int cx = ChildLocalX(c, l, x), cy = ChildLocalY(c, l, y);
            const int k = c->GetCursorKind(l, cx, cy, &hit);
            if (k == 0)
                continue;
            if (k == 1 || k == 2) {
                if (k == 1) {
                    // The header gets its press at once, but tracking stays with this surface. The
                    // CHILD_PRESSED state makes OnPointerMove cancel the children if the press
                    // turns into a drag.
                    m_tracking = kScrollDragging;
                    AddState(SCROLL_STATE_CHILD_PRESSED);
                }
                return c->OnPointerDown(l, cx, cy, buttons, clip);
            }
            if (k == 3)
                c->OnPointerDown(l, cx, cy, buttons, clip);
            break;
        }
        // The loop asks all children unless one answers 2, which takes the press at once. A 3 is
        // pressed now and noted, a 1 is noted for the delayed press, and a 4 counts only if
        // nothing was noted before it. When 1 and 3 both occur, the one found later wins.
        int recorded = 0;
        for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
            if (c->GetState() & SCROLL_STATE_CAROUSEL_CHILD)
                continue;
            const int cx = ChildLocalX(c, l, x), cy = ChildLocalY(c, l, y);
            const int k = c->GetCursorKind(l, cx, cy, &hit);
            if (k == 2)
                return c->OnPointerDown(l, cx, cy, buttons, clip);
            if (k == 3) {
                c->OnPointerDown(l, cx, cy, buttons, clip);
                recorded = 3;
            } else if (k == 1) {
                recorded = 1;
            } else if (k == 4 && recorded == 0) {
                recorded = 4;
            }
        }
        // The header is asked only when no child answered. It is tested against its own rectangle,
        // because HitArea has cut the header's strip out of the area used for the rows.
        if (recorded == 0) {
            if (CSurf* header = FindHeader()) {
                int hx, hy;
                HeaderPoint(header, l, x, y, &hx, &hy);
                CClipStack all;
                all.Init(header->GetRootRect(l));
                const int k = header->GetCursorKind(l, hx, hy, &all);
                if (k == 2)
                    return header->OnPointerDown(l, hx, hy, buttons, clip);
                if (k == 3) {
                    header->OnPointerDown(l, hx, hy, buttons, clip);
                    recorded = 3;
                }
            }
        }
        if (recorded == 1) {
            CSurfRoot* root = GetSurfRoot();
            // The surface's timer serves both the press delay and the fading of the bars. A
            // pending one is removed first, so that an earlier fade can't fire early and deliver
            // this press before its delay is over.
            if ((GetState() & SCROLL_STATE_TIMER) && root != nullptr)
                root->RemoveTimers(this);
            // Tracking must be set before OnTimer can run, since OnTimer delivers a press only in
            // this mode. With a delay of 0 it is called directly, and the child gets the press
            // without waiting.
            m_tracking = kScrollPressed;
            if (m_pressDelay == 0) {
                OnTimer();
            } else if (root != nullptr) {
                AddState(SCROLL_STATE_TIMER);
                root->AddTimer(this, uint32_t(m_pressDelay), 0);
            }
            return 1;
        }
    }
    // Here the press belongs to the scroll itself and is reported at once. A press held back for a
    // child is reported by DeliverPress instead, when it is handed over.
    if (m_style & SURF_STYLE_POINTER_REPORTS)
        SendPointerReport(1, x, y, nullptr);
    m_tracking = kScrollDragging;
    return 1;
}

// Hands over the held-back press at the point where it began, even if the pointer has moved a
// little since. Returns 1 if a child took it. Otherwise tracking stays at dragging and the header
// is offered the press.
int CSurfScroll::DeliverPress()
{
    const int l = m_trackLayout;
    if (m_style & SURF_STYLE_POINTER_REPORTS)
        SendPointerReport(1, m_pressX, m_pressY, nullptr);
    m_tracking = kScrollDragging;
    CClipStack clip;
    clip.Init(HitArea(l));
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        if (c->GetState() & SCROLL_STATE_CAROUSEL_CHILD)
            continue;
        if (c->OnPointerDown(l, ChildLocalX(c, l, m_pressX), ChildLocalY(c, l, m_pressY), 0, &clip) !=
            kSurfNotHandled) {
            // With a hold time, tracking stays here for that long, so a drag can still take the
            // press back. Without one it goes idle at once, and later moves and the release are
            // passed on to the children.
            if (m_holdTime > 0) {
                m_tracking = kScrollHolding;
                m_holdStart = TQGetTickCount();
            } else {
                m_tracking = kScrollIdle;
            }
            return 1;
        }
    }
    // No child handled the press, but the header may react to it below. The flag makes sure that a
    // later drag sends the cancel.
    AddState(SCROLL_STATE_CHILD_PRESSED);
    if (CSurf* header = FindHeader()) {
        int hx, hy;
        HeaderPoint(header, l, m_pressX, m_pressY, &hx, &hy);
        CClipStack all;
        all.Init(header->GetRootRect(l));
        header->OnPointerDown(l, hx, hy, 0, &all);
    }
    return 0;
}

// One timer does two jobs. If a press is waiting and a child takes it, the bars are left alone; in
// the other cases they fade to rest. OnPointerDown and OnPointerMove also call this directly to
// deliver a press early.
void CSurfScroll::OnTimer()
{
    if (m_tracking == kScrollPressed) {
        if (DeliverPress()) {
            ClearState(SCROLL_STATE_TIMER);
            return;
        }
    }
    if (m_barFade != kBarRest)
        FadeBars(kBarRest);
    ClearState(SCROLL_STATE_TIMER);
}

// ---- Move -----------------------------------------------------------------------------

void CSurfScroll::CancelChildren(int layout, int x, int y)
{
    const int l = L(layout);
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling())
        c->OnPointerCancel(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y));
}

int CSurfScroll::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int l = L(layout);
    // Once the hold time has passed, the press belongs to the child for good: this move and the
    // later ones go to the children and no longer scroll the content.
    if (m_tracking == kScrollHolding && GetTickDelta(m_holdStart) > uint32_t(m_holdTime))
        m_tracking = kScrollIdle;
    if (m_tracking == kScrollIdle) {
        for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
            const int r = c->OnPointerMove(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y), buttons);
            if (r != kSurfNotHandled)
                return r;
        }
        return kSurfNotHandled;
    }
    CSurfRoot* root = GetSurfRoot();
    // Mode 4 keeps the small horizontal threshold even when the content isn't wider than the view,
    // and mode 3 the small vertical one, because their cross-axis tests below need an early
    // decision.
    const int thresholdX = (Wider(l) || m_mode == 4) ? kThreshold : kThresholdFixed;
    const int thresholdY = (Taller(l) || m_mode == 3) ? kThreshold : kThresholdFixed;
    const int64_t dx0 = int64_t(x) - m_pressX;
    const int64_t dy0 = int64_t(y) - m_pressY;
    // Passing the threshold on one axis is enough, and the distance must exceed it: with 10, a
    // move of 10 is still a tap and 11 is a drag.
    const bool moved = std::llabs(dx0) > thresholdX || std::llabs(dy0) > thresholdY;
    if (moved) {
        AddState(SCROLL_STATE_DRAGGED);
        if (m_tracking == kScrollPressed) {
            // In mode 3 a mainly vertical move isn't meant for this surface. The waiting press is
            // delivered at once, and the move then follows it through the base class, so that a
            // child can take over the drag.
            if (m_mode == 3 && std::llabs(dy0) > std::llabs(dx0)) {
                OnTimer();
                if (root != nullptr)
                    root->RemoveTimers(this);
                ClearState(SCROLL_STATE_TIMER);
                CSurf::OnPointerMove(l, x, y, buttons);
                return 1;
            }
            // Mode 4 mirrors this for a mainly horizontal move, but only delivers the press here;
            // the children see the movement from the next event on.
            if (m_mode == 4 && std::llabs(dx0) > std::llabs(dy0)) {
                OnTimer();
                if (root != nullptr)
                    root->RemoveTimers(this);
                ClearState(SCROLL_STATE_TIMER);
                return 1;
            }
            if (root != nullptr)
                root->RemoveTimers(this);
            ClearState(SCROLL_STATE_TIMER);
        }
        // The children have seen a press that is now a drag. The flag is cleared with the cancel,
        // so it goes out once and not again with each further move.
        if (GetState() & SCROLL_STATE_CHILD_PRESSED) {
            CancelChildren(l, x, y);
            ClearState(SCROLL_STATE_CHILD_PRESSED);
        }
    }
    // The drag takes the press back from the child. The cancelling step above has already run for
    // this event, so the flag set here takes effect on the next move that is past the threshold.
    if (m_tracking == kScrollHolding && moved) {
        AddState(SCROLL_STATE_CHILD_PRESSED);
        m_tracking = kScrollDragging;
        if (root != nullptr)
            root->RemoveTimers(this);
        ClearState(SCROLL_STATE_TIMER);
    } else if (m_tracking == kScrollPressed) {
        if (!moved)
            return 1;
        m_tracking = kScrollDragging;
        if (root != nullptr)
            root->RemoveTimers(this);
        ClearState(SCROLL_STATE_TIMER);
    } else if (m_tracking == kScrollDragging && moved) {
        // The difference matters on release: from kScrollDragged the children are cancelled, while
        // from kScrollDragging they get a normal release.
        m_tracking = kScrollDragged;
    }

    if (m_tracking == kScrollDragging || m_tracking == kScrollDragged)
        m_velocity.Add(x, y);

    int64_t dx = dx0, dy = dy0;
    if (m_tracking == kScrollThumbY) {
        const int track = m_bars[0].barRect.dy;
        // The thumb moves against the content and stands for a larger distance. With content of
        // 1000 on a track of 200, pulling the thumb down by 20 gives -20 * 1000 / 200 = -100. A
        // track of no length gives no movement.
        dy = track != 0 ? -dy * m_contentH[l] / track : 0;
    } else if (m_tracking == kScrollThumbX) {
        const int track = m_bars[1].barRect.dx;
        dx = track != 0 ? -dx * m_contentW[l] / track : 0;
    }
    // The position comes from the whole distance since the press, not from the last step. Pulling
    // 50 past the start and coming back 30 therefore still leaves it at 0. std::clamp needs the
    // lower limit to be no greater than 0.
    const int nx = int(std::clamp<int64_t>(m_pressScrollX + dx, LowerX(l), 0));
    const int ny = int(std::clamp<int64_t>(m_pressScrollY + dy, LowerY(l), 0));
    m_pendingX = 0;
    m_pendingY = 0;
    if (nx != m_scrollX2[l]) {
        SetX(l, nx);
        const int step = m_bars[1].reportStep;
        // A report goes out once the content is more than reportStep away from the last reported
        // position. The flag is cleared before sending, so further moves send nothing until it is
        // set again.
        if (step != 0 && m_reportArmed && std::llabs(int64_t(nx) - m_reportedX) > step) {
            m_reportArmed = 0;
            SendScrollReport(l);
        }
    }
    if (ny != m_scrollY2[l]) {
        SetY(l, ny);
        const int step = m_bars[0].reportStep;
        if (step != 0 && m_reportArmed && std::llabs(int64_t(ny) - m_reportedY) > step) {
            m_reportArmed = 0;
            SendScrollReport(l);
        }
    }
    FadeBars(kBarShown);
    m_committedX[l] = nx;
    m_committedY[l] = ny;
    return 1;
}

// ---- Release --------------------------------------------------------------------------

void CSurfScroll::ReleaseChildren(int layout, int x, int y, bool cancel)
{
    const int l = L(layout);
    auto give = [&](CSurf* c) {
        if (cancel)
            c->OnPointerCancel(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y));
        else
            c->OnPointerUp(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y), 0);
    };
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        if (c->GetStyle() & SCROLL_STYLE_STICKY_CHILD)
            give(c);
    }
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        if (!(c->GetState() & SCROLL_STATE_CAROUSEL_CHILD))
            give(c);
    }
}

// Handles a release that comes before the press delay is over. The child hasn't seen the press
// yet, so it gets press and release in one go at the press point. The first child from the top
// that reacts there ends the search; the header is tried last.
void CSurfScroll::TapChildren(int layout)
{
    const int l = L(layout);
    CClipStack hit;
    hit.Init(HitArea(l));
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        if (c->GetState() & SCROLL_STATE_CAROUSEL_CHILD)
            continue;
        const int cx = ChildLocalX(c, l, m_pressX), cy = ChildLocalY(c, l, m_pressY);
        if (c->GetCursorKind(l, cx, cy, &hit) != 0) {
            CClipStack clip;
            clip.Init(HitArea(l));
            c->OnPointerDown(l, cx, cy, 0, &clip);
            c->OnPointerUp(l, cx, cy, 0);
            return;
        }
    }
    if (CSurf* header = FindHeader()) {
        int hx, hy;
        HeaderPoint(header, l, m_pressX, m_pressY, &hx, &hy);
        CClipStack clip;
        clip.Init(header->GetRootRect(l));
        if (header->GetCursorKind(l, hx, hy, &clip) != 0) {
            CClipStack press;
            press.Init(header->GetRootRect(l));
            header->OnPointerDown(l, hx, hy, 0, &press);
            header->OnPointerUp(l, hx, hy, 0);
        }
    }
}

// Compares each child's centre, after scrolling, with the centre of the view. A child at 300 with
// width 100 and a scroll of -200 has its centre at 150, which is exact in a view of 300. On a tie
// the earlier sibling stays, and without children the result is null.
CSurf* CSurfScroll::NearestToCentre(int layout)
{
    const int l = L(layout);
    CSurf* best = nullptr;
    int64_t bestDistance = 0;
    const int64_t centre = ViewW(l) / 2;
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
        const CTQRect& r = c->GetRect(l);
        const int64_t d = std::llabs(int64_t(r.x) + r.dx / 2 + m_scrollX2[l] - centre);
        if (best == nullptr || d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    return best;
}

// Animates one axis to a page boundary. Pages are counted as positive distances from the start and
// negated again when the animation is set up.
void CSurfScroll::SnapToPage(int layout, int axis, int velocity)
{
    const int l = L(layout);
    const bool vertical = axis != 1;
    const int64_t page = vertical ? ViewH(l) : ViewW(l);
    // A view of no size has no pages: it stays where it is.
    if (page <= 0)
        return;
    const int64_t pos = vertical ? m_scrollY2[l] : m_scrollX2[l];
    const int64_t lower = vertical ? LowerY(l) : LowerX(l);
    const int64_t largest = -lower;
    int64_t target;
    if (std::abs(velocity) < kPageVelocity) {
        // Adding half a page rounds to the nearest one. With pages of 300, position -400 gives 550
        // / 300 = 1 and so 300, while -460 gives 610 / 300 = 2 and so 600.
        target = ((page / 2 - pos) / page) * page;
    } else {
        const int64_t pressPos = vertical ? m_pressScrollY : m_pressScrollX;
        // A flick counts from the page where the press began, so it turns one page however far the
        // drag went. Pressed at -300 with pages of 300, the index is 1; a negative speed leads to
        // 600 and a positive one to 0.
        int64_t index = (page / 2 - pressPos) / page;
        index += velocity < 0 ? 1 : -1;
        target = index * page;
    }
    // The last page may be a partial one. With a view of 300 and content of 1000, page 3 would
    // begin at 900 but is held at 700, so the content's end meets the view's end.
    target = std::clamp<int64_t>(target, 0, largest);
    if (vertical)
        AnimateY(l, int(-target), kPageMs, SURF_CURVE_LINEAR);
    else
        AnimateX(l, int(-target), kPageMs, SURF_CURVE_LINEAR);
}

int CSurfScroll::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    const int l = L(layout);
    if ((m_tracking == kScrollDragging || m_tracking == kScrollDragged) && (m_style & SURF_STYLE_POINTER_REPORTS))
        SendPointerReport(0, x, y, nullptr);
    // The release ends the delay or the hold. While still pressed, the child has seen nothing and
    // needs the full tap; while holding, it already has the press and needs only the release.
    if (m_tracking == kScrollPressed || m_tracking == kScrollHolding) {
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
        ClearState(SCROLL_STATE_TIMER);
        if (m_tracking == kScrollPressed)
            TapChildren(l);
        else
            ReleaseChildren(l, x, y, false);
        m_tracking = kScrollIdle;
        return 1;
    }
    if (m_tracking == kScrollIdle) {
        // Sticky children get the release first, whatever they return. The second loop then stops
        // at the first child that handles it.
        for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
            if (c->GetStyle() & SCROLL_STYLE_STICKY_CHILD)
                c->OnPointerUp(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y), buttons);
        }
        for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
            const int r = c->OnPointerUp(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y), buttons);
            if (r != kSurfNotHandled)
                return r;
        }
        return kSurfNotHandled;
    }
    if (m_tracking == kScrollThumbY || m_tracking == kScrollThumbX) {
        if (m_bars[0].drawnMode || m_bars[1].drawnMode)
            FadeBars(kBarRest);
        m_tracking = kScrollIdle;
        return 1;
    }
    if (m_tracking != kScrollDragging && m_tracking != kScrollDragged) {
        m_tracking = kScrollIdle;
        return 1;
    }

    // This must come before tracking is reset, since the mode decides between cancel and release.
    ReleaseChildren(l, x, y, m_tracking == kScrollDragged);
    m_tracking = kScrollIdle;
    int vx, vy;
    m_velocity.TakeRelease(&vx, &vy);
    // In these modes a tap that neither dragged nor stopped a running scroll is reported along
    // with the scroll position.
    if ((m_mode == 1 || m_mode == 3 || m_mode == 4) && !(GetState() & SCROLL_STATE_DRAGGED)) {
        SendScrollReport(l);
        SendPointerReport(0, x, y, nullptr);
    }
    if (m_style & SCROLL_STYLE_NO_MOMENTUM) {
        SendScrollReport(l);
        return 1;
    }
    if (m_style & SCROLL_STYLE_PAGING) {
        SnapToPage(l, 1, vx);
        SnapToPage(l, 0, vy);
        FadeBars(kBarShown);
        return 1;
    }
    vx = std::clamp(vx, -kMaxVelocity, kMaxVelocity);
    vy = std::clamp(vy, -kMaxVelocity, kMaxVelocity);
    // A slow release centres the nearest child at once. A faster one goes on into momentum below,
    // and OnAnimationDone does the centring when that has run out.
    if (m_carousel[l].halfWidth != 0 && std::abs(vx) < kCarouselVelocity) {
        if (CSurf* c = NearestToCentre(l)) {
            // Both layouts are moved to the same child, each by its own sizes, so that they keep
            // showing the same one. For a child at 300 with width 100 in a view of 300 the target
            // is 150 - 350 = -200.
            for (int k = 0; k < 2; ++k) {
                const CTQRect& r = c->GetRect(k);
                const int to = ClampInt64ToInt(int64_t(ViewW(k)) / 2 - (int64_t(r.x) + r.dx / 2));
                Animate(XKind(k), m_scrollX2[k], to, kPageMs, 0, SURF_CURVE_THREE_PHASE, SURF_ANIM_FLAG_DEFAULT, 0, 0,
                        nullptr);
            }
        }
        return 1;
    }
    if (Wider(l))
        StartDecel(XKind(l), m_scrollX2[l], vx, kFlingDecel, LowerX(l), 0);
    if (Taller(l))
        StartDecel(YKind(l), m_scrollY2[l], vy, kFlingDecel, LowerY(l), 0);
    FadeBars(kBarShown);
    m_pendingY = vy > 0 ? ViewH(l) / 2 : -(ViewH(l) / 2);
    return 1;
}

CSurfAnimation* CSurfScroll::OnAnimationDone(CSurfAnimation* a)
{
    const int l = RootLayout();
    const int kind = a->GetKind();
    // Centres the nearest child after a carousel's momentum has run out, by returning a follow-up
    // animation. That one uses another curve, so its own end fails this test and goes to the base
    // class, and the chain stops there.
    if (a->GetCurve() == SURF_CURVE_MOMENTUM && (kind == XKind(l) || kind == YKind(l)) &&
        m_carousel[l].halfWidth != 0) {
        if (CSurf* c = NearestToCentre(l)) {
            const int o = 1 - l;
            const CTQRect& ro = c->GetRect(o);
            // The other layout isn't animated here; it is set straight to the position that
            // centres the same child.
            m_scrollX2[o] = ClampInt64ToInt(int64_t(ViewW(o)) / 2 - (int64_t(ro.x) + ro.dx / 2));
            const CTQRect& r = c->GetRect(l);
            const int to = ClampInt64ToInt(int64_t(ViewW(l)) / 2 - (int64_t(r.x) + r.dx / 2));
            auto* follow = new CSurfAnimation(l, XKind(l), m_scrollX2[l], to, kPageMs, 0, SURF_CURVE_THREE_PHASE);
            follow->SetStartTime(platform::PerfCounter());
            return follow;
        }
    }
    return CSurf::OnAnimationDone(a);
}

// ---- Wheel, gestures, pointer shape ------------------------------------------------------

int CSurfScroll::OnMouseWheel(int layout, int x, int y, int delta)
{
    if (!IsVisible(layout))
        return 0;
    const int l = L(layout);
    // The wheel's point is in root coordinates, unlike the view coordinates of the pointer events,
    // and is therefore tested against the root rectangle.
    if (!GetRootRect(l).Contains(x, y))
        return 0;
    if (!Taller(l))
        return CSurf::OnMouseWheel(l, x, y, delta);
    // The distance is the signed low 16 bits of delta: 0xFF88 becomes -120, whatever the upper
    // half holds.
    const int step = int16_t(uint16_t(delta & 0xFFFF));
    const int ny = int(std::clamp<int64_t>(int64_t(m_scrollY2[l]) + step, LowerY(l), 0));
    StopAnimation(YKind(l), 2);
    // The position is written directly and not animated, so the thumb, the pinned header, the
    // other layout and the redraw have to be brought up to date by hand below.
    m_scrollY2[l] = ny;
    m_committedY[l] = ny;
    UpdateThumbOffset(l, 0);
    PinHeader(l);
    FollowOtherLayout(l);
    if (CSurfRoot* root = GetSurfRoot())
        root->GetRootSurf()->Invalidate();
    Invalidate();
    const int rs = m_bars[0].reportStep;
    if (rs != 0 && m_reportArmed && std::llabs(int64_t(ny) - m_reportedY) > rs) {
        m_reportArmed = 0;
        SendScrollReport(l);
    }
    // The wheel counts as handled even at either end of the content, where the position doesn't
    // change.
    return 1;
}

int CSurfScroll::OnGestureBegin(int layout, int x1, int y1, int x2, int y2, int value, CClipStack* clip)
{
    const int l = L(layout);
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        const int r = c->OnGestureBegin(l, ChildLocalX(c, l, x1), ChildLocalY(c, l, y1), ChildLocalX(c, l, x2),
                                        ChildLocalY(c, l, y2), value, clip);
        if (r != kSurfNotHandled)
            return r;
    }
    return kSurfNotHandled;
}

int CSurfScroll::OnGestureMove(int layout, int x1, int y1, int x2, int y2, int value)
{
    const int l = L(layout);
    // A two-finger gesture drops a press that is still held, together with its timer, so the timer
    // can't fire during the gesture.
    if (GetState() & SURF_STATE_PRESS_HELD) {
        ClearState(SURF_STATE_PRESS_HELD);
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
        ClearState(SCROLL_STATE_TIMER);
    }
    if (m_style & SURF_STYLE_ZOOMABLE)
        return CSurf::OnGestureMove(l, x1, y1, x2, y2, value);
    for (CSurf* c = m_pLastChild; c != nullptr; c = c->GetPrevSibling()) {
        const int r = c->OnGestureMove(l, ChildLocalX(c, l, x1), ChildLocalY(c, l, y1), ChildLocalX(c, l, x2),
                                       ChildLocalY(c, l, y2), value);
        if (r != kSurfNotHandled)
            return r;
    }
    return kSurfNotHandled;
}

int CSurfScroll::GetCursorKind(int layout, int x, int y, CClipStack* clip)
{
    const int l = L(layout);
    const CDXYRect rootRect = GetRootRect(l);
    clip->Push(rootRect);
    // The top of the clip stack is this surface's rectangle as limited by the surfaces around it.
    // It is moved into local coordinates so that it can be compared with x and y.
    CDXYRect hit = clip->GetTop();
    hit.x = ClampInt64ToInt(int64_t(hit.x) - rootRect.x);
    hit.y = ClampInt64ToInt(int64_t(hit.y) - rootRect.y);
    const bool inside = hit.dx > 0 && hit.dy > 0 && hit.Contains(x, y);
    clip->Pop();
    // While the content is moving no child is asked. The answer 2 makes an enclosing scroll
    // surface pass the press on without delay, so that it can stop the movement.
    if (IsScrollAnimating(l))
        return inside ? 2 : 0;
    int kind = 0;
    if (inside) {
        clip->Push(rootRect);
        for (CSurf* c = m_pLastChild; c != nullptr && kind == 0; c = c->GetPrevSibling()) {
            if (c->GetState() & SCROLL_STATE_CAROUSEL_CHILD)
                continue;
            kind = c->GetCursorKind(l, ChildLocalX(c, l, x), ChildLocalY(c, l, y), clip);
        }
        clip->Pop();
    }
    // Empty space in a scrollable surface still answers 1, since it can be dragged. A child's own
    // answer takes precedence.
    if (kind == 0 && inside && (Wider(l) || Taller(l)))
        return 1;
    return kind;
}

// ---- Position commands ------------------------------------------------------------------

void CSurfScroll::ScrollTo(int layout, int where)
{
    const int l = RootLayout();
    (void)layout;
    switch (where) {
    case SURF_SCROLL_PAGE_UP:
    case SURF_SCROLL_PAGE_DOWN: {
        if (!Taller(l))
            return;
        // Paging up adds to the position, because the start is at 0 and the rest below it. With a
        // view of 300, page up from -400 goes to -100, and another one stops at 0.
        const int64_t step = where == SURF_SCROLL_PAGE_UP ? ViewH(l) : -int64_t(ViewH(l));
        const int to = int(std::clamp<int64_t>(int64_t(m_scrollY2[l]) + step, LowerY(l), 0));
        AnimateY(l, to, kPageUpDownMs, SURF_CURVE_DECELERATE);
        // The target is committed at once, before the animation gets there, so that EnsureVisible
        // reckons with where the content will be.
        m_committedY[l] = to;
        break;
    }
    case SURF_SCROLL_PAGE_LEFT:
    case SURF_SCROLL_PAGE_RIGHT: {
        if (!Wider(l))
            return;
        const int64_t step = where == SURF_SCROLL_PAGE_LEFT ? ViewW(l) : -int64_t(ViewW(l));
        const int to = int(std::clamp<int64_t>(int64_t(m_scrollX2[l]) + step, LowerX(l), 0));
        AnimateX(l, to, kPageMs, SURF_CURVE_LINEAR);
        m_committedX[l] = to;
        break;
    }
    default:
        return;
    }
    FadeBars(kBarShown);
}

// Scrolls just far enough to bring a descendant into view. Returns the animation time in
// milliseconds, or 0 when nothing moves or the request doesn't apply.
int CSurfScroll::EnsureVisible(CSurf* descendant)
{
    if (m_mode != 0 && m_mode != 3 && m_mode != 4)
        return 0;
    if (descendant == nullptr)
        return 0;
    const int l = RootLayout();
    int64_t x = descendant->GetRect(l).x;
    int64_t y = descendant->GetRect(l).y;
    const int64_t w = descendant->GetRect(l).dx;
    const int64_t h = descendant->GetRect(l).dy;
    CSurf* s = descendant->GetParent();
    // Adds up the layout offsets of the parents until this surface is reached, which gives the
    // position within the content. If the chain ends without meeting it, the surface isn't a
    // descendant and the request is refused.
    for (; s != nullptr && s != this; s = s->GetParent()) {
        x += s->GetRect(l).x;
        y += s->GetRect(l).y;
    }
    if (s != this) {
        ReportAssert("surf_scroll", 2472, 1);
        return 0;
    }
    // The checks use the committed position, so a request made during a scroll builds on its
    // destination and not on a position in passing.
    const int64_t cx = m_committedX[l];
    const int64_t cy = m_committedY[l];
    int result = 0;
    if (Taller(l)) {
        const int64_t bottom = y + h - 1;
        int64_t header = 0;
        int64_t best = -1;
        // Looks for the sticky header closest above the descendant's bottom, since that one will
        // cover the top of the view. With headers at 0 and 500 and a bottom of 620, the second
        // wins at a distance of 120.
        for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
            if (!(c->GetStyle() & SCROLL_STYLE_STICKY_CHILD))
                continue;
            const int64_t top = c->GetRect(l).y;
            if (top < bottom && (best < 0 || bottom - top < best)) {
                best = bottom - top;
                header = c->GetRect(l).dy;
            }
        }
        int64_t target = cy;
        bool move = false;
        // The bottom is tested first. With a view of 300 at position 0, a row at 400 with height
        // 50 has its bottom at 449, and the target is 300 - 449 = -149.
        if (int64_t(ViewH(l)) - cy < bottom) {
            target = int64_t(ViewH(l)) - bottom;
            move = true;
        } else if (y < header - cy) {
            // The row must clear the header as well as the view's top. At position -500 with a
            // header of 30, a row at 510 lies partly beneath it, and the target -480 puts it right
            // below.
            target = header - y;
            move = true;
        }
        if (move) {
            StopAnimation(YKind(l), 2);
            AnimateY(l, ClampInt64ToInt(target), kPageMs, SURF_CURVE_THREE_PHASE, 0);
            m_committedY[l] = ClampInt64ToInt(target);
            result = int(kPageMs);
        }
    }
    if (Wider(l)) {
        const int64_t right = x + w - 1;
        int64_t target = cx;
        bool move = false;
        if (right > int64_t(ViewW(l)) - cx) {
            // Sideways, half the descendant's width is left free beyond it as long as the content
            // allows. With a view of 300, a child at 400 with width 100 gives 300 - 499 - 50 =
            // -249.
            target = std::max<int64_t>(int64_t(ViewW(l)) - right - w / 2, int64_t(ViewW(l)) - m_contentW[l]);
            move = true;
        } else if (x < -cx) {
            target = std::min<int64_t>(w / 2 - x, 0);
            move = true;
        }
        if (move) {
            AnimateX(l, ClampInt64ToInt(target), kPageMs, SURF_CURVE_DECELERATE);
            m_committedX[l] = ClampInt64ToInt(target);
            result = int(kPageMs);
        }
    }
    return result;
}

// Modes 0 and 1 run to the top and bottom, 2 and 3 to the left and right ends; any other mode
// stops the movement and reports the row under the cursor surface.
void CSurfScroll::ControlPosition(int layout, int mode, int rowHeight, const CTQRect& rect)
{
    const int l = L(layout);
    CSurfRoot* root = GetSurfRoot();
    CSurf* cursor = root != nullptr ? root->GetCursorSurf() : nullptr;
    if (mode == 0 || mode == 1) {
        m_committedX[l] = m_scrollX2[l];
        m_committedY[l] = m_scrollY2[l];
        StopAnimation(YKind(l), 2);
        if (!Taller(l) || ViewH(l) <= 0)
            return;
        const int to = mode == 0 ? 0 : ViewH(l) - m_contentH[l];
        // The time grows with the distance, at 500 ms per view height and never under 500 ms. A
        // run of 1500 in a view of 300 takes 2500 ms. The height test above also keeps this
        // division from dividing by zero.
        const uint32_t ms =
            uint32_t(std::max<int64_t>(std::llabs(int64_t(m_scrollY2[l]) - to) * 500 / ViewH(l), kJogMinMs));
        if (cursor != nullptr) {
            CTQRect r = rect;
            r.x = ClampInt64ToInt(int64_t(r.x) + GetRootX(l, 0));
            r.y = ClampInt64ToInt(int64_t(r.y) + GetRootY(l, 0));
            // The cursor surface gets the same time and curve as the scroll, so that both arrive
            // together. Its target was given relative to the view and has been moved to root
            // coordinates.
            cursor->AnimateRect(l, SURF_ANIM_LAYOUT_RECT, cursor->GetRect(l), r, 0, ms, 0, SURF_CURVE_THREE_PHASE, 0);
        }
        AnimateY(l, to, ms, SURF_CURVE_THREE_PHASE);
        m_committedY[l] = to;
        FadeBars(kBarShown);
        return;
    }
    if (mode == 2 || mode == 3) {
        StopAnimation(XKind(l), 2);
        m_committedX[l] = m_scrollX2[l];
        if (!Wider(l) || ViewW(l) <= 0)
            return;
        const int to = mode == 2 ? 0 : ViewW(l) - m_contentW[l];
        const uint32_t ms =
            uint32_t(std::max<int64_t>(std::llabs(int64_t(m_scrollX2[l]) - to) * 1500 / ViewW(l), kJogSideMinMs));
        AnimateX(l, to, ms, SURF_CURVE_THREE_PHASE);
        m_committedX[l] = to;
        FadeBars(kBarShown);
        return;
    }
    // Stop: where the content would come to rest decides the row.
    int velocity = 0;
    {
        // The speed has to be read before the animations are stopped below. The lock covers both
        // finding the animation and reading from it.
        CTQLock lock(root != nullptr ? &root->GetAnimationLock() : nullptr);
        if (CSurfAnimation* a = FindAnimation(YKind(l)))
            velocity = a->GetVelocity();
    }
    if (cursor != nullptr)
        cursor->StopAnimation(18, 2);
    StopAnimation(XKind(l), 2);
    StopAnimation(YKind(l), 2);
    m_committedX[l] = m_scrollX2[l];
    m_committedY[l] = m_scrollY2[l];
    const int64_t viewRootY = GetRootY(l, 0);
    // Finds the row under the middle of the cursor surface for a given scroll position. With the
    // centre at 250, the view's top at 100, a scroll of -450 and rows of 60, it is (250 + 450 -
    // 100) / 60 = 10. Without a row height or a cursor it is 0.
    auto rowAt = [&](int64_t scrollY) -> int {
        if (rowHeight <= 0 || cursor == nullptr)
            return 0;
        const CDXYRect c = cursor->GetRect(l);
        const int64_t centre = int64_t(c.y) + c.dy / 2;
        return ClampInt64ToInt((centre - scrollY - viewRootY) / rowHeight);
    };
    int row = rowAt(m_scrollY2[l]);
    if (velocity != 0) {
        StartDecel(YKind(l), m_scrollY2[l], velocity, kJogDecel, LowerY(l), 0);
        FadeBars(kBarShown);
        // Works out how long the slowdown lasts in milliseconds, and how far it carries. A speed
        // of 3750 gives 500 ms and 500 * 500 * 7500 / 2000000 = 937. The result is then held
        // within the scroll range.
        const uint64_t t = uint64_t(std::llabs(int64_t(velocity))) * 1000 / 7500;
        const uint64_t distance = t * t * 7500 / 2000000;
        const int64_t predicted = std::clamp<int64_t>(velocity > 0 ? int64_t(m_scrollY2[l]) + int64_t(distance)
                                                                   : int64_t(m_scrollY2[l]) - int64_t(distance),
                                                      LowerY(l), 0);
        m_committedY[l] = int(predicted);
        row = rowAt(predicted);
        if (cursor != nullptr && rowHeight > 0) {
            // The cursor surface is sent to the row's place at rest: row 10 with rows of 60 and a
            // predicted scroll of -450 lies at 150 in the view.
            CTQRect r(rect.x, ClampInt64ToInt(int64_t(row) * rowHeight + predicted), rect.dx, rowHeight);
            r.x = ClampInt64ToInt(int64_t(r.x) + GetRootX(l, 0));
            r.y = ClampInt64ToInt(int64_t(r.y) + viewRootY);
            cursor->AnimateRect(l, SURF_ANIM_LAYOUT_RECT, cursor->GetRect(l), r, 0, uint32_t(t), 0,
                                SURF_CURVE_THREE_PHASE, 0);
        }
    }
    SendScrollReport(l);
    CTQMSG msg(0, SURF_MSG_SCROLL_ROW);
    msg.PutU32(m_id);
    // The row is the one at the resting place, while the two positions after it are those at this
    // moment. They are zero or negative as a rule and travel as unsigned bits, so the receiver
    // must read them back as signed.
    msg.PutU32(uint32_t(row));
    msg.PutU32(uint32_t(m_scrollX2[l]));
    msg.PutU32(uint32_t(m_scrollY2[l]));
    SendSurfReport(&msg);
}

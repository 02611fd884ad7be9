// Input routing through the surf tree: presses, moves, releases, cancels,
// two-finger gestures, the wheel and the pointer shape, and the pointer,
// zoom and position reports to the controller.
//
// Everything here runs on the main thread under the root's render lock
// (the root turns window events into these calls). Timers are registered
// with the root, which takes its timer lock.

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/os/clock.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqrect.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqutil.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"

namespace {

// A pressed zoomable surf holds its press back this long, so that a second
// finger can still turn it into a pinch.
constexpr uint32_t kPressDelayMs = 100;
// Zoom reports go out at most this often while a pinch runs.
constexpr uint32_t kZoomReportMs = 250;
// Start points of a gesture this close (or closer) give no usable scale.
constexpr int kMinGestureSpan = 9;

// When lo exceeds hi the result is hi, because the upper bound is applied last: Clamp64(5, 10, 3)
// gives 3. std::clamp leaves that case undefined, and the pinch limits passed here come from a
// message.
int64_t Clamp64(int64_t v, int64_t lo, int64_t hi)
{
    return std::min(std::max(v, lo), hi);
}

// Distance of two points, at most that of a square of 2^31 - 1: ISqrt's
// int domain.
int Distance(int x1, int y1, int x2, int y2)
{
    return int(std::min<int64_t>(PointDistance(int64_t(x2) - x1, int64_t(y2) - y1), ISqrt(INT_MAX)));
}

// With no root, or with a layout index other than 1, the answer is 0, so it can index m_rect
// directly.
int RootLayout()
{
    CSurfRoot* root = GetSurfRoot();
    int layout = root ? root->GetLayoutIndex() : 0;
    return layout == 1 ? 1 : 0;
}

// Pushes the surf's root rectangle on the clip stack and returns what is
// left of it, in the surf's own coordinates.
CDXYRect PushOwnClip(CSurf* surf, int layout, CClipStack* clip)
{
    // The push stays on the stack after the return, so every caller pops it on each of its exits.
    // With a root rectangle at x 100 and a remaining clip that starts at x 120, the returned x is
    // 20, and a point at local x 10 falls outside.
    CDXYRect root = surf->GetRootRect(layout);
    clip->Push(root);
    CDXYRect top = clip->GetTop();
    top.x = ClampInt64ToInt(int64_t(top.x) - root.x);
    top.y = ClampInt64ToInt(int64_t(top.y) - root.y);
    return top;
}

} // namespace

bool SendSurfReport(CTQMSG* msg)
{
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr && root->SendToController(msg);
}

// ---- Reports --------------------------------------------------------------

void CSurf::SendPointerReport(int down, int x, int y, const uint32_t* buttons)
{
    // The word order is fixed: parent id (0 without a parent), own id, down, x, y. The buttons
    // follow only when given, so releases and presses sent by the timer are one word shorter.
    CTQMSG msg(0, SURF_MSG_POINTER);
    msg.PutU32(m_pParent ? m_pParent->GetId() : 0);
    msg.PutU32(m_id);
    msg.PutU32(uint32_t(down));
    msg.PutU32(uint32_t(x));
    msg.PutU32(uint32_t(y));
    if (buttons)
        msg.PutU32(*buttons);
    SendSurfReport(&msg);
}

// moving is 1 while a pinch goes on and 0 for the closing report of OnPointerUp. The values are
// read from m_scale at the time of sending, so a report put off to the timer carries the latest
// scale. Without a parent nothing is sent and the tick stays as it was.
void CSurf::SendZoomReport(int moving)
{
    if (!m_pParent)
        return;
    CTQMSG msg(0, SURF_MSG_ZOOM);
    msg.PutU32(m_pParent->GetId());
    msg.PutU32(m_id);
    msg.PutU32(uint32_t(moving));
    msg.PutU32(uint32_t(m_scale.dx));
    msg.PutU32(uint32_t(m_scale.dy));
    msg.PutU32(uint32_t(m_scale.x));
    msg.PutU32(uint32_t(m_scale.y));
    SendSurfReport(&msg);
    // Every report counts for the 250 ms spacing, including the ones the
    // timer and the release send.
    m_creationTick = platform::TickCount();
}

void CSurf::SendPositionReport(int layout, int flag)
{
    const CTQRect& r = m_rect[LayoutIndex(layout)];
    CTQMSG msg(0, SURF_MSG_POSITION);
    msg.PutU32(m_pParent ? m_pParent->GetId() : 0);
    msg.PutU32(m_id);
    msg.PutU32(uint32_t(r.x));
    msg.PutU32(uint32_t(r.y));
    msg.PutByte(uint8_t(flag));
    SendSurfReport(&msg);
}

// ---- Coordinates ----------------------------------------------------------

void CSurf::UnscalePoint(int x, int y, int* outX, int* outY)
{
    if (!(GetState() & SURF_STATE_TRANSFORMED)) {
        *outX = x;
        *outY = y;
        return;
    }
    // This undoes a scaling about the centre: the offset comes off first, then the distance from
    // the centre is divided by the scale in thousandths. With w 200, offset 10 and scale 2000, x
    // 160 gives dx 150 and so 100 + 50 * 1000 / 2000 = 125. If either scale is 0 or less, only the
    // offset is removed, which avoids a division by zero.
    const CTQRect& r = m_rect[RootLayout()];
    int64_t w = r.dx;
    int64_t h = r.dy;
    int64_t dx = int64_t(x) - m_scale.x;
    int64_t dy = int64_t(y) - m_scale.y;
    if (m_scale.dx > 0 && m_scale.dy > 0) {
        *outX = ClampInt64ToInt(w / 2 + (dx - w / 2) * 1000 / m_scale.dx);
        *outY = ClampInt64ToInt(h / 2 + (dy - h / 2) * 1000 / m_scale.dy);
    } else {
        *outX = ClampInt64ToInt(dx);
        *outY = ClampInt64ToInt(dy);
    }
}

// ---- Presses, moves, releases ----------------------------------------------

int CSurf::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    // Children are tried from last to first, and the first answer other than kSurfNotHandled ends
    // the search. A surf that is not visible keeps the press from its whole subtree.
    if (!IsVisible(layout))
        return kSurfNotHandled;
    int l = LayoutIndex(layout);
    int a, b;
    UnscalePoint(x, y, &a, &b);

    // The clip test takes the point as passed in, while the children get the unscaled point less
    // their own origin. The clip stays pushed during the recursion, so the part of a child that
    // sticks out of its parent cannot be pressed.
    CDXYRect visible = PushOwnClip(this, l, clip);
    if (!visible.Contains(x, y)) {
        clip->Pop();
        return kSurfNotHandled;
    }
    for (CSurf* c = m_pLastChild; c; c = c->m_pPrev) {
        const CTQRect& cr = c->m_rect[l];
        int result =
            c->OnPointerDown(l, ClampInt64ToInt(int64_t(a) - cr.x), ClampInt64ToInt(int64_t(b) - cr.y), buttons, clip);
        if (result != kSurfNotHandled) {
            clip->Pop();
            return result;
        }
    }
    clip->Pop();

    // The point is kept even on a surf that reports nothing. OnTimer and OnPointerUp read it back
    // when they send a held press.
    InputState& input = EditInputState();
    input.gesture[0] = a;
    input.gesture[1] = b;
    if (!(m_style & SURF_STYLE_POINTER_REPORTS))
        return kSurfNotHandled;
    // A zoomable surf reports nothing yet. The timer or a release later sends the press from the
    // stored point, and a second finger drops it unsent.
    if (m_style & SURF_STYLE_ZOOMABLE) {
        if (CSurfRoot* root = GetSurfRoot())
            root->AddTimer(this, kPressDelayMs, 0);
        AddState(SURF_STATE_PRESS_HELD);
    } else {
        SendPointerReport(1, a, b, &buttons);
        AddState(SURF_STATE_PRESSED);
    }
    // With SURF_STYLE_PRESS_PASSES the surf has taken its press, yet the search goes on, so a
    // sibling or ancestor behind it can take the same press too.
    return (m_style & SURF_STYLE_PRESS_PASSES) ? kSurfNotHandled : 1;
}

// No clip or visibility test is made, so a drag that has left the pressed surf still reaches it.
// This implementation returns kSurfNotHandled even after a report: the state flags, not the
// position, decide who reports.
int CSurf::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    int l = LayoutIndex(layout);
    int a, b;
    UnscalePoint(x, y, &a, &b);
    for (CSurf* c = m_pFirstChild; c; c = c->m_pNext) {
        const CTQRect& cr = c->m_rect[l];
        int result =
            c->OnPointerMove(l, ClampInt64ToInt(int64_t(a) - cr.x), ClampInt64ToInt(int64_t(b) - cr.y), buttons);
        if (result != kSurfNotHandled)
            return result;
    }
    // While the press is held back the controller has not heard of it, so a move sent now would
    // arrive ahead of its press.
    uint32_t state = GetState();
    if ((m_style & SURF_STYLE_POINTER_REPORTS) && (state & SURF_STATE_PRESSED) && !(state & SURF_STATE_PRESS_HELD))
        SendPointerReport(1, a, b, &buttons);
    return kSurfNotHandled;
}

// The surf handles its own state before its children and tests no position, so a release outside
// it still ends the press. A tap shorter than kPressDelayMs finds the press still held and sends
// press and release from here, in that order.
int CSurf::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    int l = LayoutIndex(layout);
    int a, b;
    UnscalePoint(x, y, &a, &b);

    bool sendHeldPress = false;
    if (GetState() & SURF_STATE_PRESS_HELD) {
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
        ClearState(SURF_STATE_PRESS_HELD);
        sendHeldPress = true;
    }
    if (GetState() & SURF_STATE_GESTURE) {
        SendZoomReport(0);
        ClearState(SURF_STATE_GESTURE);
    }
    // A zoom timer may still be registered at this point. OnTimer then finds the flag gone and
    // sends no moving report after the closing one.
    ClearState(SURF_STATE_ZOOM_PENDING);

    if (m_style & SURF_STYLE_POINTER_REPORTS) {
        if (sendHeldPress) {
            SendPointerReport(1, GetInputState().gesture[0], GetInputState().gesture[1], &buttons);
            AddState(SURF_STATE_PRESSED);
        }
        if (GetState() & SURF_STATE_PRESSED) {
            SendPointerReport(0, a, b, nullptr);
            ClearState(SURF_STATE_PRESSED);
        }
    }

    for (CSurf* c = m_pLastChild; c; c = c->m_pPrev) {
        const CTQRect& cr = c->m_rect[l];
        int result = c->OnPointerUp(l, ClampInt64ToInt(int64_t(a) - cr.x), ClampInt64ToInt(int64_t(b) - cr.y), buttons);
        if (result != kSurfNotHandled)
            return result;
    }
    return kSurfNotHandled;
}

int CSurf::OnPointerCancel(int layout, int x, int y)
{
    int l = LayoutIndex(layout);
    ClearState(SURF_STATE_PRESSED);
    for (CSurf* c = m_pLastChild; c; c = c->m_pPrev) {
        const CTQRect& cr = c->m_rect[l];
        int result = c->OnPointerCancel(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y));
        if (result != kSurfNotHandled)
            return result;
    }
    return kSurfNotHandled;
}

// One callback serves both the held press and the delayed zoom report; the flags tell which is
// due, and with neither set it does nothing. The held press goes out without buttons, since only
// its point was stored.
void CSurf::OnTimer()
{
    if (GetState() & SURF_STATE_PRESS_HELD) {
        SendPointerReport(1, GetInputState().gesture[0], GetInputState().gesture[1], nullptr);
        uint32_t state = GetState();
        SetState((state | SURF_STATE_PRESSED) & ~uint32_t(SURF_STATE_PRESS_HELD));
    }
    if (GetState() & SURF_STATE_ZOOM_PENDING) {
        SendZoomReport(1);
        ClearState(SURF_STATE_ZOOM_PENDING);
    }
}

// ---- Two-finger gestures ----------------------------------------------------

int CSurf::OnGestureBegin(int layout, int x1, int y1, int x2, int y2, int value, CClipStack* clip)
{
    if (GetState() & SURF_STATE_PRESS_HELD) {
        // A second finger: the held-back press was the start of a pinch.
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
        ClearState(SURF_STATE_PRESS_HELD);
    }
    if (m_alpha < 1)
        return kSurfNotHandled;
    int l = LayoutIndex(layout);
    CDXYRect visible = PushOwnClip(this, l, clip);
    // Both fingers must be on the visible part of the surf. With one outside, neither this surf
    // nor its children record the gesture.
    if (!visible.Contains(x1, y1) || !visible.Contains(x2, y2)) {
        clip->Pop();
        return kSurfNotHandled;
    }
    for (CSurf* c = m_pLastChild; c; c = c->m_pPrev) {
        const CTQRect& cr = c->m_rect[l];
        int result =
            c->OnGestureBegin(l, ClampInt64ToInt(int64_t(x1) - cr.x), ClampInt64ToInt(int64_t(y1) - cr.y),
                              ClampInt64ToInt(int64_t(x2) - cr.x), ClampInt64ToInt(int64_t(y2) - cr.y), value, clip);
        if (result != kSurfNotHandled) {
            clip->Pop();
            return result;
        }
    }
    clip->Pop();
    // OnGestureMove computes each step from these start points and this copy of m_zoom, not from
    // the previous move, so rounding does not add up over a long pinch. The first two slots also
    // held the press point, which is free to go because the held press was dropped above.
    InputState& input = EditInputState();
    input.gesture[0] = x1;
    input.gesture[1] = y1;
    input.gesture[2] = x2;
    input.gesture[3] = y2;
    for (int i = 0; i < 3; ++i)
        input.zoomStart[i] = m_zoom[i];
    if (m_style & SURF_STYLE_ZOOMABLE)
        AddState(SURF_STATE_GESTURE);
    return kSurfNotHandled;
}

int CSurf::OnGestureMove(int layout, int x1, int y1, int x2, int y2, int value)
{
    if (GetState() & SURF_STATE_PRESS_HELD) {
        ClearState(SURF_STATE_PRESS_HELD);
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
    }
    int l = LayoutIndex(layout);
    // Only a zoomable surf does the arithmetic below; others pass the move on, first child first.
    // The first zoomable surf reached takes the move and its own children do not see it.
    if (!(m_style & SURF_STYLE_ZOOMABLE)) {
        for (CSurf* c = m_pFirstChild; c; c = c->m_pNext) {
            const CTQRect& cr = c->m_rect[l];
            int result =
                c->OnGestureMove(l, ClampInt64ToInt(int64_t(x1) - cr.x), ClampInt64ToInt(int64_t(y1) - cr.y),
                                 ClampInt64ToInt(int64_t(x2) - cr.x), ClampInt64ToInt(int64_t(y2) - cr.y), value);
            if (result != kSurfNotHandled)
                return result;
        }
        return kSurfNotHandled;
    }

    const InputState& input = GetInputState();
    const int64_t x1s = input.gesture[0], y1s = input.gesture[1], x2s = input.gesture[2], y2s = input.gesture[3];
    int64_t d0 = Distance(input.gesture[0], input.gesture[1], input.gesture[2], input.gesture[3]);
    // The move counts as handled but changes nothing. This also keeps d0 from being zero in the
    // division below.
    if (d0 <= kMinGestureSpan)
        return 1;
    int64_t d1 = Distance(x1, y1, x2, y2);
    int64_t w = m_rect[l].dx;
    int64_t h = m_rect[l].dy;
    int64_t s0 = input.zoomStart[0], px0 = input.zoomStart[1], py0 = input.zoomStart[2];

    // Limits read from the controller may put the pinch minimum at 0 (or
    // below); the pan arithmetic divides by the scale, so it stays at 1 or
    // more.
    int64_t s = Clamp64(d1 * s0 / d0, input.pinchRange[0], input.pinchRange[1]);
    s = std::max<int64_t>(s, 1);
    m_zoom[0] = ClampInt64ToInt(s);

    int64_t mx0 = (x1s + x2s) / 2, my0 = (y1s + y2s) / 2;
    int64_t mx = (int64_t(x1) + x2) / 2, my = (int64_t(y1) + y2) / 2;
    // The offset keeps the point between the fingers in place while the scale changes. With w 400,
    // start fingers at 100 and 200 and now at 50 and 250, both midpoints are 150. If s goes from
    // 1000 to 2000, ox is 0 - 50 + 100 = 50: the point lay 50 left of the centre, would move to
    // 100 left, and is shifted back by 50.
    int64_t ox = mx - mx0 - ((w - (x1s + x2s)) / 2) * s0 / 1000 + ((w - (x1s + x2s)) / 2) * s / 1000;
    int64_t oy = my - my0 + ((h - (y1s + y2s)) / 2) * s / 1000 - ((h - (y1s + y2s)) / 2) * s0 / 1000;
    // The pan may go no further than half the difference between the surf and the part it shows: w
    // 400 at scale 2000 gives (400 - 200) / 2 = 100. Below 1000 the difference is negative, and
    // std::abs keeps the lower bound under the upper one.
    int64_t limX = std::abs((w - w * 1000 / s) / 2);
    int64_t limY = std::abs((h - h * 1000 / s) / 2);
    int64_t panX = Clamp64(ox * 1000 / s + px0, -limX, limX);
    int64_t panY = Clamp64(oy * 1000 / s + py0, -limY, limY);
    m_zoom[1] = ClampInt64ToInt(panX);
    m_zoom[2] = ClampInt64ToInt(panY);

    // A surf of no width or height has no centre to move: it stays at the
    // middle (500 thousandths).
    int64_t cx = w != 0 ? 500 - panX * 1000 / w : 500;
    int64_t cy = h != 0 ? 500 - panY * 1000 / h : 500;
    SetZoom(ClampInt64ToInt(s), ClampInt64ToInt(cx), ClampInt64ToInt(cy), ClampInt64ToInt(ox), ClampInt64ToInt(oy), l);
    return 1;
}

// ---- Zoom -------------------------------------------------------------------

void CSurf::SetZoom(int scale, int x, int y, int offsetX, int offsetY, int layout)
{
    // The limits are (max, min) pairs: scale x, scale y, x, y.
    const int* limits = GetInputState().zoomLimits;
    auto clamp = [](int v, int lo, int hi) { return std::min(std::max(v, lo), hi); };
    // Each axis has its own limits, so one pinch scale can end as two different values. Where a
    // pair has its maximum below its minimum, the maximum wins.
    int sx = clamp(scale, limits[1], limits[0]);
    int sy = clamp(scale, limits[3], limits[2]);
    int ox = clamp(offsetX, limits[5], limits[4]);
    int oy = clamp(offsetY, limits[7], limits[6]);
    SetScaleRect(ox, oy, sx, sy);

    // While a report is pending nothing more is scheduled, since the timer sends whatever m_scale
    // holds by then. Otherwise the report goes at once if the last one is at least kZoomReportMs
    // old, and is left to the timer if not.
    if (!(GetState() & SURF_STATE_ZOOM_PENDING)) {
        if (GetTickDelta(m_creationTick) >= kZoomReportMs) {
            SendZoomReport(1);
        } else {
            if (CSurfRoot* root = GetSurfRoot())
                root->AddTimer(this, kZoomReportMs, 0);
            AddState(SURF_STATE_ZOOM_PENDING);
        }
    }
    Invalidate();
}

void CSurf::ReadZoomLimits(CTQMSG* msg)
{
    InputState& input = EditInputState();
    bool zoomable = false;
    for (int pair = 0; pair < 4; ++pair) {
        int lo = int(msg->GetU32());
        int hi = int(msg->GetU32());
        // The message gives the minimum first, but the array stores the maximum first, the order
        // SetZoom reads. One pair other than 1000, 1000 is enough to make the surf zoomable.
        input.zoomLimits[pair * 2] = hi;
        input.zoomLimits[pair * 2 + 1] = lo;
        if (lo != 1000 || hi != 1000)
            zoomable = true;
    }
    if (zoomable) {
        m_style |= SURF_STYLE_ZOOMABLE;
        // The pinch range spans both axes, and SetZoom then narrows each. With x from 500 to 2000
        // and y from 1000 to 3000 the range is 500 to 3000, and a pinch to 3000 ends as 2000 by
        // 3000.
        input.pinchRange[0] = std::min(input.zoomLimits[1], input.zoomLimits[3]);
        input.pinchRange[1] = std::max(input.zoomLimits[0], input.zoomLimits[2]);
    } else {
        m_style &= ~uint32_t(SURF_STYLE_ZOOMABLE);
        input.pinchRange[0] = 1000;
        input.pinchRange[1] = 20000;
    }
}

// ---- Pointer shape and wheel ----------------------------------------------

int CSurf::GetCursorKind(int layout, int x, int y, CClipStack* clip)
{
    if (m_alpha < 1)
        return 0;
    int l = LayoutIndex(layout);
    CDXYRect visible = PushOwnClip(this, l, clip);
    if (!visible.Contains(x, y)) {
        clip->Pop();
        return 0;
    }
    int best = 0;
    for (CSurf* c = m_pLastChild; c; c = c->m_pPrev) {
        const CTQRect& cr = c->m_rect[l];
        int kind = c->GetCursorKind(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), clip);
        // Kind 4 must stay out of the maximum below, where it would beat 1 and 2. If the last
        // child gives 1 and the one before it gives 4, the 4 is skipped and the result is 1.
        if (kind == 4) {
            // The hand shape wins only over surfs above that had nothing.
            if (best == 0) {
                clip->Pop();
                return 4;
            }
            continue;
        }
        best = std::max(best, kind);
    }
    clip->Pop();
    if (best > 0)
        return best;
    // The surf's own shape counts only when no child gave one, and only if the surf takes pointer
    // reports.
    if (!IsVisible(l) || !(m_style & SURF_STYLE_POINTER_REPORTS))
        return 0;
    if (m_style & SURF_STYLE_CURSOR_KIND4)
        return 4;
    if (m_style & SURF_STYLE_CURSOR_KIND2)
        return 2;
    return 1;
}

int CSurf::OnMouseWheel(int layout, int x, int y, int delta)
{
    if (!IsVisible(layout))
        return 0;
    int l = LayoutIndex(layout);
    // The point is in root coordinates here, unlike in the pointer functions, so it is passed to
    // the children unchanged. The result is 1 only when a child returned something other than 0.
    if (!GetRootRect(l).Contains(x, y))
        return 0;
    for (CSurf* c = m_pLastChild; c; c = c->m_pPrev) {
        if (c->OnMouseWheel(l, x, y, delta) != 0)
            return 1;
    }
    return 0;
}

// CSurfPlanView1: the pointer, two-finger gestures, the wheel, the held-back
// press and its timer, press feedback and touch reports.
//
// Buttons arrive as the mouse key-flags word: 2 the second button, 8 Ctrl.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "tq_surf/surf_planview.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_root.h"
#include "tq_core/util/tqutil.h"

namespace {

constexpr uint32_t kButtonSecond = 2;
constexpr uint32_t kButtonControl = 8;
constexpr double kDegreesPerRadian = 57.29577951308232;
// Two fingers whose line turned more than this many degrees turn the plan.
constexpr double kTurnThreshold = 3.0;
// Finger travel (pixels) that decides a tilt or a pan.
constexpr int kGestureSlop = 10;
// Each wheel notch (120) scales the zoom by this factor.
constexpr double kWheelStep = 1.1;

} // namespace

// Sets the report bit but starts no timer. The bit waits until OnTimer next runs, after a release
// or a wheel notch for example, so a drag with many moves leads to one camera report.
void CSurfPlanView1::CameraChanged()
{
    AddState(kPlanStateCameraReport | kPlanStateLabelLayout);
    Invalidate();
}

void CSurfPlanView1::StartCameraReportTimer()
{
    if (CSurfRoot* root = GetSurfRoot())
        root->AddTimer(this, kPlanCameraReportMs, 0);
}

// RemoveTimers takes the view and no timer kind, so a waiting camera report timer goes with the
// press timer. The early return spares it when no press is held. The report bit stays set either
// way, and the next OnTimer call still sends the camera.
void CSurfPlanView1::CancelPendingPress()
{
    if (!m_pressPending)
        return;
    m_pressPending = 0;
    if (CSurfRoot* root = GetSurfRoot())
        root->RemoveTimers(this);
}

int CSurfPlanView1::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    // A new press drops the timers of the previous one. A camera report that was still waiting
    // keeps its state bit and goes out with a later timer.
    if (CSurfRoot* root = GetSurfRoot())
        root->RemoveTimers(this);
    m_pressPending = 0;
    const int l = LayoutIndex(layout);
    if (!IsVisible(l) || !GetRect(l).GetSizeRect().Contains(x, y))
        return kSurfNotHandled;
    // The base class has first claim on the press. Entities are tested and a drag begins only when
    // it answers kSurfNotHandled.
    const int base = CSurf::OnPointerDown(l, x, y, buttons, clip);
    if (base != kSurfNotHandled)
        return base;
    const bool zoomable = (m_style & kPlanStyleZoomable) != 0;
    if (zoomable && (buttons & kButtonSecond)) {
        // Stores the pointer position minus the current zoom, so that y - m_dragStartY in
        // OnPointerMove is the new zoom. With y = 400 and zoom 1000 the start is -600; moving to y
        // = 450 gives 1050, one unit per pixel and no jump at the first move.
        m_dragStartY = ClampInt64ToInt(int64_t(y) - m_zoom[0]);
        m_dragActive = 1;
        return 1;
    }
    // Reported in root pixels; hit in the pixels of the target the view
    // was drawn into, which an ancestor's texture makes differ.
    const CDXYRect own = GetRootRect(l);
    const int rx = ClampInt64ToInt(int64_t(x) + own.x);
    const int ry = ClampInt64ToInt(int64_t(y) + own.y);
    const int hx = ClampInt64ToInt(int64_t(x) + m_inTargetX);
    const int hy = ClampInt64ToInt(int64_t(y) + m_inTargetY);
    const CPlanViewport view = HitViewport();
    if (view.matrix != nullptr) {
        bool held = false;
        // Floors are tried from index 0 up and the first hit ends the search. The held flag is
        // needed because the break below leaves only the entity loop.
        for (int f = 0; f < GetFloorCount() && !held; ++f) {
            CPlanLayout* floor = m_floors[size_t(f)].get();
            if (floor->alpha <= 0)
                continue;
            // Entities are tested from the last to the first, so where two overlap the one with
            // the higher index takes the press.
            for (int i = floor->GetEntityCount() - 1; i >= 0; --i) {
                CPlanLayoutEntity* e = floor->GetEntity(uint32_t(i));
                if (zoomable) {
                    // Only tests the shape here. The entity's PointerDown runs later in
                    // FirePendingPress, with the coordinates saved below, so a finger that drifts
                    // within the slop still presses where it went down.
                    if (e->HitTest(view, hx, hy, floor->baseZ, floor->height) != kPlanHitNone) {
                        // Held back: a drag that starts here moves the
                        // camera instead of pressing the entity.
                        if (CSurfRoot* root = GetSurfRoot())
                            root->AddTimer(this, kPlanPressDelayMs, 0);
                        m_pressPending = 1;
                        m_pressLayout = l;
                        m_pressX = rx;
                        m_pressY = ry;
                        m_pressHitX = hx;
                        m_pressHitY = hy;
                        m_pressFloor = f;
                        m_pressIndex = i;
                        held = true;
                        break;
                    }
                    continue;
                }
                // A view that cannot zoom has no drag to wait for, so the entity is pressed and
                // reported at once.
                const int answer = e->PointerDown(view, hx, hy, floor->baseZ, floor->height);
                if (answer != kPlanHitNone) {
                    PressEntity(f, i, answer);
                    SendTouchReport(kPlanTouchPressed, l, rx, ry, f, i);
                    return 1;
                }
            }
        }
    }
    if (!zoomable)
        return kSurfNotHandled;
    // The drag starts even while a press is held back; time or movement decides between them. Tilt
    // and rotation are saved because later moves compute from these start values instead of adding
    // up steps. Mode 0 leaves the kind of gesture undecided.
    m_dragActive = 1;
    m_dragStartX = x;
    m_dragStartY = y;
    m_startTilt = m_tilt;
    m_startRotation = m_rotation;
    m_gestureMode = 0;
    return 1;
}

// Turns the held press into a real one. Clearing m_dragActive matters: later moves no longer pan,
// and OnPointerUp offers the release to entities only when no drag is active.
void CSurfPlanView1::FirePendingPress()
{
    m_pressPending = 0;
    m_dragActive = 0;
    // The entity is found again by index instead of through a kept pointer, because the floors may
    // have been replaced since the finger went down. A floor or entity that is gone makes the
    // press lapse without a report.
    CPlanLayout* floor = GetFloor(m_pressFloor);
    CPlanLayoutEntity* e = floor && m_pressIndex >= 0 ? floor->GetEntity(uint32_t(m_pressIndex)) : nullptr;
    const CPlanViewport view = HitViewport();
    if (e != nullptr && view.matrix != nullptr) {
        const int answer = e->PointerDown(view, m_pressHitX, m_pressHitY, floor->baseZ, floor->height);
        PressEntity(m_pressFloor, m_pressIndex, answer);
        SendTouchReport(kPlanTouchPressed, m_pressLayout, m_pressX, m_pressY, m_pressFloor, m_pressIndex);
    }
    m_pressFloor = m_pressIndex = -1;
}

// One callback serves both the held press and the camera report; the state decides which work is
// due, not the timer that fired. If both are waiting, the first timer to fire handles both, the
// press before the report.
void CSurfPlanView1::OnTimer()
{
    // Timers run outside the render lock, while a new record may be
    // replacing the floors the held press names.
    CTQLock lock(GetRootRenderLock());
    if (m_pressPending)
        FirePendingPress();
    if (GetState() & kPlanStateCameraReport) {
        ClearState(kPlanStateCameraReport);
        ReportViewState();
    }
}

int CSurfPlanView1::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    if (m_pressPending) {
        // A tap shorter than the hold: the press goes out first.
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
        // OnTimer also clears m_dragActive through FirePendingPress, so the search below can
        // release the entity in this same call. A quick tap therefore gives a press followed by a
        // release.
        OnTimer();
    }
    const int l = LayoutIndex(layout);
    const int base = CSurf::OnPointerUp(l, x, y, buttons);
    if (base != kSurfNotHandled)
        return base;
    const CDXYRect own = GetRootRect(l);
    const int rx = ClampInt64ToInt(int64_t(x) + own.x);
    const int ry = ClampInt64ToInt(int64_t(y) + own.y);
    const int hx = ClampInt64ToInt(int64_t(x) + m_inTargetX);
    const int hy = ClampInt64ToInt(int64_t(y) + m_inTargetY);
    const CPlanViewport view = HitViewport();
    // After a drag the release belongs to the camera and no entity is asked. Otherwise the scan
    // stops at the first entity that gives one of the two release answers.
    if (IsVisible(l) && m_dragActive == 0 && view.matrix != nullptr) {
        for (int f = 0; f < GetFloorCount(); ++f) {
            CPlanLayout* floor = m_floors[size_t(f)].get();
            if (floor->alpha <= 0)
                continue;
            for (int i = 0; i < floor->GetEntityCount(); ++i) {
                CPlanLayoutEntity* e = floor->GetEntity(uint32_t(i));
                const int answer = e->PointerUp(view, hx, hy, floor->baseZ, floor->height);
                if (answer == kPlanReleaseInside || answer == kPlanReleaseOutside) {
                    PressEntity(f, i, answer);
                    SendTouchReport(answer == kPlanReleaseInside ? kPlanTouchReleased : kPlanTouchReleasedOff, l, rx,
                                    ry, f, i);
                    return 1;
                }
            }
        }
    }
    const int wasActive = m_dragActive;
    m_dragActive = 0;
    // Folds the drag's offset into the base position. A base of 40 and an offset of 25 become 65
    // and 0, so the sum is unchanged and the next drag starts from a zero offset.
    m_panX += m_panDeltaX;
    m_panY += m_panDeltaY;
    m_panDeltaX = m_panDeltaY = 0.0f;
    if (wasActive)
        StartCameraReportTimer();
    return base;
}

int CSurfPlanView1::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int l = LayoutIndex(layout);
    if (!IsVisible(l))
        return kSurfNotHandled;
    if (!(m_style & kPlanStyleZoomable))
        return CSurf::OnPointerMove(l, x, y, buttons);
    if (buttons & kButtonSecond) {
        // The button may go down with no drag active. The drag then begins here with the same zoom
        // offset as in OnPointerDown, and bit 8 lets the first move without the button end it.
        if (!m_dragActive) {
            m_dragStartY = ClampInt64ToInt(int64_t(y) - m_zoom[0]);
            m_dragActive = 1;
            m_gestureMode |= 8;
        }
        SetZoomScale(std::clamp<int64_t>(int64_t(y) - m_dragStartY, kPlanZoomMin, kPlanZoomMax));
        CameraChanged();
        return 1;
    }
    if (m_gestureMode & 8) {
        // The second button came up (its release reaches no surf): the
        // scale drag is over and its camera is reported like a drag's.
        m_gestureMode &= ~8;
        m_dragActive = 0;
        StartCameraReportTimer();
    }
    // Once a two-finger gesture has picked a mode, a single pointer no longer pans. OnPointerDown
    // sets the mode back to 0 when it starts a new drag.
    if (!m_dragActive || m_gestureMode != 0)
        return CSurf::OnPointerMove(l, x, y, buttons);
    const int64_t dx = int64_t(x) - m_dragStartX;
    const int64_t dy = int64_t(y) - m_dragStartY;
    if (m_pressPending) {
        // Small movement on both axes is swallowed and the press stays held. Beyond the slop on
        // either axis the press is dropped, and this same move already drags by the full distance
        // from the start.
        if (std::llabs(dx) <= kPlanPressSlop && std::llabs(dy) <= kPlanPressSlop)
            return 1;
        CancelPendingPress();
    }
    if (buttons & kButtonControl) {
        const int64_t w = m_rect[l].dx, h = m_rect[l].dy;
        // A drag across the full width turns the plan 90 degrees, in whole degrees because the
        // division is on integers: 200 pixels of 800 give 22. The test of w avoids dividing by
        // zero.
        if (w > 0)
            m_rotation = float(dx * 90 / w) + m_startRotation;
        if (h > 0)
            m_tilt = std::clamp(float(dy * 90 / h) + m_startTilt, 0.0f, 90.0f);
    } else {
        // The offset is replaced on each move, since dx and dy are measured from the start of the
        // drag. OnPointerUp adds it to the base position.
        m_panDeltaX = float(dx);
        m_panDeltaY = float(dy);
    }
    CameraChanged();
    return 1;
}

// The camera is recomputed on each call from the start values: finger positions, zoom and limits
// from the input state, tilt and rotation from OnPointerDown. The mode is chosen once and kept
// while the fingers move.
int CSurfPlanView1::OnGestureMove(int layout, int x1, int y1, int x2, int y2, int value)
{
    (void)value;
    const int l = LayoutIndex(layout);
    if (!IsVisible(l) || !(m_style & kPlanStyleZoomable))
        return kSurfNotHandled;
    CancelPendingPress();
    // The view reports its camera, not the framework's zoom rectangle.
    ClearState(SURF_STATE_GESTURE);
    const InputState& input = GetInputState();
    const int64_t x1s = input.gesture[0], y1s = input.gesture[1], x2s = input.gesture[2], y2s = input.gesture[3];
    const double d = (std::atan2(double(y2) - y1, double(x2) - x1) - std::atan2(double(y2s - y1s), double(x2s - x1s))) *
                     kDegreesPerRadian;
    const int64_t dx1 = std::llabs(x1s - x1), dx2 = std::llabs(x2s - x2);
    // The vertical travel keeps its sign, unlike the horizontal, because a tilt needs both fingers
    // to move the same way.
    const int64_t dy1 = y1s - y1, dy2 = y2s - y2;
    // The order matters: turn, then tilt, then any larger travel. Vertical travels of 8 and 6
    // pixels with little sideways movement average 7 and differ by 2, so they select a tilt before
    // either finger passes the slop. Modes 1 and 4 share the zoom and pan branch below.
    if (m_gestureMode == 0) {
        if (std::fabs(d) > kTurnThreshold)
            m_gestureMode = 1;
        else if (dx1 < kGestureSlop && dx2 < kGestureSlop && std::llabs(dy2 - dy1) < 15 &&
                 std::llabs(dy1 + dy2) / 2 > 4 && ((dy1 > 0 && dy2 > 0) || (dy1 < 0 && dy2 < 0)))
            m_gestureMode = 2;
        else if (dx1 > kGestureSlop || dx2 > kGestureSlop || std::llabs(dy1) > kGestureSlop ||
                 std::llabs(dy2) > kGestureSlop)
            m_gestureMode = 4;
    }
    m_rotation = float(m_startRotation + d);
    const int64_t w = m_rect[l].dx, h = m_rect[l].dy;
    const int64_t my = (int64_t(y1) + y2) / 2 - (y1s + y2s) / 2;
    if (m_gestureMode == 2) {
        if (h > 0)
            m_tilt = float(std::clamp(m_startTilt + double(my) * 90.0 / double(h), 0.0, 90.0));
    } else if (m_gestureMode != 0) {
        const int64_t c = PointDistance(x1s - x2s, y1s - y2s);
        // The starting distance is the divisor of the scale. Fingers that began almost together
        // would make the zoom leap, or divide by zero, so zoom and pan are left alone.
        if (c >= kGestureSlop) {
            const int64_t dist = PointDistance(int64_t(x1) - x2, int64_t(y1) - y2);
            const int64_t s0 = input.zoomStart[0];
            const int64_t scale = std::clamp<int64_t>(s0 * dist / c, input.pinchRange[0], input.pinchRange[1]);
            SetZoomScale(int(scale));
            const int64_t mx = (int64_t(x1) + x2) / 2 - (x1s + x2s) / 2;
            // Keeps the plan under the fingers while it scales about the view's centre. In a view
            // 800 wide with the fingers' midpoint at 200, going from 1000 to 1500 pushes that
            // point from 200 to 300 pixels left of centre; the result of +100 brings it back. The
            // limited scale is used, so the pan stops growing when the zoom does.
            const int64_t px = mx - ((w - (x1s + x2s)) / 2) * s0 / 1000 + ((w - (x1s + x2s)) / 2) * scale / 1000;
            const int64_t py = my - ((h - (y1s + y2s)) / 2) * s0 / 1000 + ((h - (y1s + y2s)) / 2) * scale / 1000;
            m_panDeltaX = float(px);
            m_panDeltaY = float(py);
            CameraChanged();
        }
    }
    Invalidate();
    return 1;
}

int CSurfPlanView1::OnMouseWheel(int layout, int x, int y, int delta)
{
    const int l = LayoutIndex(layout);
    if (CSurf::OnMouseWheel(l, x, y, delta) != 0)
        return 1;
    // The wheel's value carries the signed notches in its low 16 bits.
    const int notches = int16_t(uint16_t(delta & 0xFFFF));
    // The position is compared with the root rectangle, so here x and y are root pixels, unlike
    // the local ones in OnPointerDown.
    if (!IsVisible(l) || !(m_style & kPlanStyleZoomable) || !GetRootRect(l).Contains(x, y) || notches == 0)
        return 0;
    const double factor = std::pow(kWheelStep, double(notches) / 120.0);
    // Rounding lets opposite notches cancel: 1000 goes to 1100 and back to 1000. The limits are
    // applied while the value is still a double, so a large factor cannot overflow the int.
    SetZoomScale(int(std::clamp(std::round(m_zoom[0] * factor), double(kPlanZoomMin), double(kPlanZoomMax))));
    CameraChanged();
    // Notches in a row give one report, after the last.
    if (CSurfRoot* root = GetSurfRoot()) {
        // A held press needs its own timer, so the timers are cleared only when none is pending.
        if (!m_pressPending)
            root->RemoveTimers(this);
        root->AddTimer(this, kPlanCameraReportMs, 0);
    }
    return 1;
}

// Shows a press or release on the entity and on those of the same floor that share both its linkId
// and its group. Other answers change nothing, so callers may pass on what the entity returned.
void CSurfPlanView1::PressEntity(int floorIndex, int entityIndex, int answer)
{
    if (answer != kPlanHit && answer != kPlanReleaseInside && answer != kPlanReleaseOutside)
        return;
    CPlanLayout* floor = GetFloor(floorIndex);
    CPlanLayoutEntity* pressed = floor && entityIndex >= 0 ? floor->GetEntity(uint32_t(entityIndex)) : nullptr;
    if (pressed == nullptr)
        return;
    for (int i = 0; i < floor->GetEntityCount(); ++i) {
        CPlanLayoutEntity* e = floor->GetEntity(uint32_t(i));
        if (e != pressed && (e->linkId != pressed->linkId || e->group != pressed->group))
            continue;
        const int key = int(PlanEntityId(uint32_t(floorIndex), uint32_t(i)));
        // A duration of 0 puts the highlight at its full boost at once; only the release fades.
        // The key, made from floor and entity index, keeps the animations of linked entities
        // apart.
        if (answer == kPlanHit) {
            if (e->flags & kPlanFlagPressLine)
                Animate(kPlanAnimLineHighlight, e->lineHighlight, e->linePressBoost, 0, 0, SURF_CURVE_LINEAR,
                        SURF_ANIM_FLAG_DEFAULT, key, 0, nullptr);
            if (e->flags & kPlanFlagPressFill)
                Animate(kPlanAnimFillHighlight, e->fillHighlight, e->fillPressBoost, 0, 0, SURF_CURVE_LINEAR,
                        SURF_ANIM_FLAG_DEFAULT, key, 0, nullptr);
            continue;
        }
        // Running highlight animations are stopped first, so that they do not compete with the
        // fade from full boost to 0.
        StopKeyedAnimation(kPlanAnimLineHighlight, key, 2);
        StopKeyedAnimation(kPlanAnimFillHighlight, key, 2);
        if (e->flags & kPlanFlagPressLine)
            Animate(kPlanAnimLineHighlight, e->linePressBoost, 0, kPlanReleaseFadeMs, 0, SURF_CURVE_LINEAR,
                    SURF_ANIM_FLAG_DEFAULT, key, 0, nullptr);
        if (e->flags & kPlanFlagPressFill)
            Animate(kPlanAnimFillHighlight, e->fillPressBoost, 0, kPlanReleaseFadeMs, 0, SURF_CURVE_LINEAR,
                    SURF_ANIM_FLAG_DEFAULT, key, 0, nullptr);
    }
    // Played after the loop, so a group of linked entities clicks once. A release is silent.
    if (answer == kPlanHit) {
        if (CSurfRoot* root = GetSurfRoot())
            root->PlayClickSound();
    }
}

/*
 * Moves the values, rectangles and colors of surfs from a start to an end over time. Each surf
 * owns a linked list of animations, and CSurfAnimatingList links the surfs to be stepped: its Step
 * calls StepAnimations on them, which lets an animation compute its value for the given counter
 * tick, passes changes to ApplyAnimation and retires what has finished. An animation's Step
 * returns 1 when there is something to apply and reports its end separately in m_done. During a
 * pass animations are flagged m_removed instead of deleted, because callbacks may stop or add
 * animations or delete the surf. StartJog and StartDecel call methods that take the root's
 * animation lock while they hold it, so it has to be re-entrant.
 */
#include "tq_surf/surf_animation.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "tq_core/util/tqtime.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_root.h"
#include "tq_graphics/tqdc.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"

namespace {

// Converting a double outside the int range is undefined, so the limits are tested first. The
// negated comparison also catches NaN, which becomes INT_MIN. Values in range are cut toward zero:
// -1.9 gives -1.
int ClampDoubleToInt(double v)
{
    if (!(v > double(INT_MIN)))
        return INT_MIN;
    if (v > double(INT_MAX))
        return INT_MAX;
    return int(v);
}

bool SameRect(const CTQRect& a, const CTQRect& b)
{
    return a.x == b.x && a.y == b.y && a.dx == b.dx && a.dy == b.dy;
}

// Per-mille blend of two rectangles, field by field, in 64 bits.
CDXYRect BlendRect(const CTQRect& a, const CTQRect& b, int64_t e)
{
    // e = 0 gives a and e = 1000 gives b. From 100 to 200 at e = 250: (100 x 750 + 200 x 250) /
    // 1000 = 125.
    auto mix = [e](int from, int to) { return ClampInt64ToInt((int64_t(from) * (1000 - e) + int64_t(to) * e) / 1000); };
    return CDXYRect(mix(a.x, b.x), mix(a.y, b.y), mix(a.dx, b.dx), mix(a.dy, b.dy));
}

// Serials start at 1 and are never given twice: 64 bits do not wrap in
// the life of a process.
std::atomic<uint64_t> g_nextSerial{1};

} // namespace

// Whole milliseconds between two counter values, rounded down. A start that lies in the future
// counts as 0, so such an animation waits at its beginning. With a frequency of 10,000,000, 25,000
// ticks give 2 ms.
int64_t PerfElapsedMs(int64_t start, int64_t now)
{
    if (now <= start)
        return 0;
    return (now - start) * 1000 / GetPerfFrequency();
}

// ---- CSurfAnimation -------------------------------------------------------

CSurfAnimation::CSurfAnimation(int layout, int kind, int from, int to, uint32_t duration, uint32_t delay, int curve)
    : m_kind(kind), m_current(from), m_from(from), m_to(to), m_duration(duration), m_delay(delay), m_curve(curve),
      m_startTime(TQGetPerfCounter()), m_layout(layout), m_serial(g_nextSerial.fetch_add(1))
{
    // Reads m_curve, so it has to run after the initializer list.
    SetCurveConstants(duration);
    // Equal ends leave nothing to run: with duration 0 the first Step finishes and returns 1, so
    // the value is still applied once. CSurfDecelAnimation passes equal ends too and sets its own
    // duration afterwards.
    if (from == to)
        m_duration = 0;
}

void CSurfAnimation::SetCurveConstants(uint32_t duration)
{
    // Neutral values for a duration of 0, which must not reach the divisions below.
    m_acceleration = 1.0f;
    m_speed = 1;
    m_rampTime = 0;
    m_rampValue = 0;
    if (duration == 0)
        return;
    double d = duration;
    m_acceleration = float(134217728.0 / (d * d));
    if (m_curve == SURF_CURVE_THREE_PHASE) {
        // The ramps take a third of the duration each: 3333 of 10000 while
        // accelerating, 3334 at constant speed, 3333 while braking. A ramp
        // is at least 1 ms and the constant part at least 1 ms, so very
        // short animations never divide by 0.
        m_rampTime = std::max<uint32_t>(1, duration / 3);
        // m_rampValue is the height where the first ramp ends, and the acceleration is chosen so
        // that Step's t x t x a / 20000 arrives there at t = ramp. For a duration of 300 the ramp
        // is 100 and the acceleration 6666, and 6666 x 10000 / 20000 = 3333.
        m_rampValue = 3333;
        double ramp = m_rampTime;
        m_acceleration = float(6.666e7 / (ramp * ramp));
        int64_t linear = std::max<int64_t>(1, int64_t(duration) - 2 * int64_t(m_rampTime));
        // Height gained per 1000 ms of the constant part. For a duration of 300 that part is 100
        // ms, so the speed is 33340, or 33.34 per ms, and it covers the middle 3334.
        m_speed = int(3334000 / linear);
    }
}

int64_t CSurfAnimation::GetElapsedMs(int64_t time) const
{
    return PerfElapsedMs(m_startTime, time);
}

// Time within the run itself: 0 while the delay lasts and at most the duration, so Step rests at
// m_from first and ends exactly at m_to. With delay 200, no hold and duration 300, an elapsed time
// of 150 gives 0, 350 gives 150 and 900 gives 300.
int64_t CSurfAnimation::GetActiveMs(int64_t time) const
{
    int64_t t = GetElapsedMs(time) - int64_t(m_delay);
    if (t < 0)
        t = 0;
    if (t > int64_t(m_hold))
        t -= m_hold;
    if (t > int64_t(m_duration))
        t = m_duration;
    return t;
}

// The inverse of GetElapsedMs, rounded up: at the returned tick the elapsed time has reached ms,
// one tick earlier it has not. With a frequency of 2500 and ms = 5 the exact 12.5 ticks become 13;
// 13 ticks read as 5 ms, 12 as 4.
int64_t CSurfAnimation::EndAfterMs(int64_t ms) const
{
    // Where GetElapsedMs first reaches ms: (t - start) x 1000 >= ms x f.
    const __int128 end = __int128(m_startTime) + (__int128(ms) * GetPerfFrequency() + 999) / 1000;
    // Saturates rather than wrapping, since a wrapped end would look like one long past.
    return end >= __int128(INT64_MAX) ? INT64_MAX : int64_t(end);
}

void CSurfAnimation::SetStartTime(int64_t time)
{
    // Once a step has changed the value, a new start time would make it jump, so the start can be
    // moved only before that.
    if (!m_changed)
        m_startTime = time;
}

// Per mille of the distance covered by the value, not of the time. The difference keeps its sign
// in both terms, so falling values work too: from 255 to 0 at 51, -204 x 1000 / -255 = 800. Equal
// ends count as complete, which also avoids a division by 0.
int CSurfAnimation::GetProgress()
{
    if (m_from == m_to)
        return 1000;
    return ClampInt64ToInt((int64_t(m_current) - m_from) * 1000 / (int64_t(m_to) - m_from));
}

CDXYRect CSurfAnimation::GetTargetRect()
{
    return CDXYRect();
}

CDXYRect CSurfAnimation::GetCurrentRect()
{
    return CDXYRect();
}

uint32_t CSurfAnimation::GetCurrentColor()
{
    return 0;
}

// 0 says that a plain value cannot turn toward a rectangle; CSurfAnimationPosition's version
// returns 1.
int CSurfAnimation::RetargetRect(const CTQRect& rect)
{
    return 0;
}

// Goes on from the value reached, so nothing jumps: a fade from 255 to 0 that is sent back to 255
// at 100 runs from 100 to 255 over the new duration. m_from has to be set before it is compared
// with the new target.
int CSurfAnimation::Retarget(int to, uint32_t duration)
{
    m_from = m_current;
    m_to = to;
    m_duration = duration;
    m_done = 0;
    // The curve constants belong to the duration: a three-phase curve kept
    // on the old ramps would run far past its target over a longer one.
    SetCurveConstants(duration);
    if (m_from == m_to)
        m_duration = 0;
    // m_delay is kept, so it counts again from this new start.
    m_startTime = TQGetPerfCounter();
    return 1;
}

// Computes the value from the whole active time rather than from the previous value, so rounding
// does not add up and a late or skipped step does no harm to the course. Returns 1 when
// ApplyAnimation has to run.
int CSurfAnimation::Step(int64_t time)
{
    // Returns 1 even if the value was already there, so it is applied once. It also keeps 0 away
    // from the divisions below.
    if (m_duration == 0) {
        m_current = m_to;
        m_done = 1;
        return 1;
    }
    int64_t t = GetActiveMs(time);
    int64_t d = m_duration;
    int64_t from = m_from;
    int64_t to = m_to;
    int64_t span = to - from;
    int64_t value;
    if (m_curve == SURF_CURVE_THREE_PHASE) {
        // h runs 0 .. 10000 over the duration.
        int64_t ramp = m_rampTime;
        // For a duration of 300 (ramp 100, acceleration 6666, speed 33340), t = 50 gives 833, t =
        // 150 gives 50 x 33340 / 1000 + 3333 = 5000, and t = 250 gives 10000 - 833.25, cut to
        // 9166.
        int64_t h;
        if (t < ramp)
            h = int64_t(double(m_acceleration) * double(t * t) / 20000.0);
        else if (t > d - ramp)
            h = int64_t(10000.0 - double(m_acceleration) * double((d - t) * (d - t)) / 20000.0);
        else
            h = (t - ramp) * m_speed / 1000 + 3333;
        value = h * to / 10000 + (10000 - h) * from / 10000;
    } else if (m_curve == SURF_CURVE_DECELERATE) {
        // |span| (d - t)^2 needs up to 96 bits.
        __int128 q = __int128(span < 0 ? -span : span) * (d - t) * (d - t);
        __int128 step = q / (__int128(d) * d);
        value = int64_t(span > 0 ? to - step : to + step);
    } else {
        // t and span both reach 2^32.
        value = from + int64_t(__int128(t) * span / d);
        // t lies within 0 .. d, so the value stays between the two ends; the asserts check just
        // that.
        if (value < std::min(from, to))
            ReportAssert("surf_animation", 282, 1);
        else if (value > std::max(from, to))
            ReportAssert("surf_animation", 288, 1);
    }
    // The end takes the target itself, free of any rounding in the curves.
    if (t >= d) {
        m_done = 1;
        value = to;
    }
    int v = ClampInt64ToInt(value);
    // m_done may be set by now although 0 is returned: StepAnimations tests it apart from the
    // result, so the animation still ends.
    if (v == m_current)
        return 0;
    m_changed = 1;
    // Rounding can reach the target before the time is up. A decelerating run from 0 to 100 over
    // 1000 ms has 0.98 to go at t = 901, which is cut to 0, so it ends there.
    if (v == m_to)
        m_done = 1;
    m_current = v;
    return 1;
}

// Speed at the present moment, not at the last step, with the sign of the direction. It is worked
// out from the size of the span and signed at the end. Integer division cuts slow linear runs to
// 0: 255 units over 1000 ms give 0.
int CSurfAnimation::GetVelocity()
{
    if (m_duration == 0)
        return 0;
    int64_t t = GetActiveMs(TQGetPerfCounter());
    int64_t d = m_duration;
    int64_t span = std::llabs(int64_t(m_to) - m_from);
    int64_t v;
    if (m_curve == SURF_CURVE_DECELERATE) {
        // The slope of Step's decelerating curve in units per ms: a span of 1000 over 100 ms
        // starts at 20 and is down to 10 at half time.
        v = int64_t(__int128(2) * span * (d - t) / (__int128(d) * d));
    } else if (m_curve == SURF_CURVE_THREE_PHASE) {
        int64_t ramp = m_rampTime;
        if (t < ramp)
            v = int64_t(double(t) * m_acceleration / 1000.0);
        else if (t > d - ramp)
            v = int64_t(double(d - t) * m_acceleration / 1000.0);
        else
            v = m_speed;
    } else {
        v = span / d;
    }
    return ClampInt64ToInt(m_from < m_to ? v : -v);
}

// Counter tick by which the animation is due to finish; TakeSettleSnapshot and IsSettling compare
// it with their times. INT64_MIN stands for done at the next step, INT64_MAX for no known end.
int64_t CSurfAnimation::GetEndTime() const
{
    // A duration of 0 is done at the first step, whatever its delay.
    if (m_duration == 0)
        return INT64_MIN;
    // Closes in on a target that its owner may move at every frame.
    if (m_curve == SURF_CURVE_FOLLOW)
        return INT64_MAX;
    // Delay 200, no hold and duration 300 end at an elapsed 500 ms. Step may finish sooner when
    // rounding reaches m_to first.
    return EndAfterMs(int64_t(m_delay) + int64_t(m_hold) + int64_t(m_duration));
}

// ---- CSurfAnimationPosition -------------------------------------------------

CSurfAnimationPosition::CSurfAnimationPosition(int layout, int kind, uint32_t flags, const CTQRect& from,
                                               const CTQRect& to, uint32_t duration, uint32_t delay, int curve,
                                               int background)
    : CSurfAnimation(layout, kind, 0, 1000, duration, delay, curve), m_start(from), m_target(to), m_currentRect(from)
{
    // The base runs from 0 to 1000, so its duration survives the test for equal ends, and the
    // motion itself is held in the rectangles. The constants below replace those the base
    // constructor set, because this class's Step counts in other units.
    m_flags = flags;
    m_background = background;
    if (duration == 0)
        return;
    // Positions in millionths of the way.
    if (curve == SURF_CURVE_THREE_PHASE) {
        // The ramps take 3/10 of the duration each. For 1000 ms the speed is 1428 per ms, the ramp
        // 300 ms and the ramp value about 214200; the 400 ms between add 571200, which meets the
        // braking ramp at about 785800. Integer division leaves small gaps, which Step evens out
        // by clamping.
        m_speed = int(10000000 / duration / 7);
        m_rampTime = std::max<uint32_t>(1, uint32_t(uint64_t(duration) * 3 / 10));
        m_acceleration = float(m_speed) / float(m_rampTime);
        m_rampValue = ClampDoubleToInt(double(m_rampTime) * m_acceleration * double(m_rampTime) / 2.0);
    } else if (curve == SURF_CURVE_DECELERATE) {
        // Starts at twice the average speed and brakes evenly to 0. For 1000 ms the speed is 2000
        // and the acceleration 2, so half time is at 1000000 - 2 x 500 x 500 / 2 = 750000.
        m_speed = int(2000000 / duration);
        m_acceleration = float(m_speed) / float(duration);
        m_rampTime = duration;
        m_rampValue = 1000000;
    }
}

// The result becomes Step's own: an unchanged rectangle gives 0, and the surf is not laid out
// again for nothing.
int CSurfAnimationPosition::StoreRect(const CTQRect& rect)
{
    if (SameRect(rect, m_currentRect))
        return 0;
    m_changed = 1;
    m_currentRect = rect;
    return 1;
}

int CSurfAnimationPosition::Step(int64_t time)
{
    // A follower has no fixed duration and a nudge returns to its start, so neither can use the
    // timing below.
    if (m_curve == SURF_CURVE_FOLLOW)
        return StepFollow(time);
    if (m_kind == SURF_ANIM_NUDGE)
        return StepNudge(time);

    int64_t t = GetActiveMs(time);
    int64_t d = m_duration;
    // Ends on m_target itself and returns 1 even if the rectangle is already there, so it is
    // applied. A duration of 0 lands here as well, which keeps it away from the division by d.
    if (t >= d) {
        m_progress = 1000;
        m_currentRect = m_target;
        m_done = 1;
        return 1;
    }
    int64_t p;
    if (m_curve == SURF_CURVE_DECELERATE || m_curve == SURF_CURVE_THREE_PHASE) {
        double a = m_acceleration;
        double millionths;
        // Squared in double: a duration of 2^32 ms squares past 64 bits.
        double rest = double(d - t);
        if (m_curve == SURF_CURVE_DECELERATE)
            millionths = 1000000.0 - a * rest * rest / 2.0;
        else if (t < int64_t(m_rampTime))
            millionths = a * double(t) * double(t) / 2.0;
        else if (t > d - int64_t(m_rampTime))
            millionths = 1000000.0 - a * rest * rest / 2.0;
        else
            millionths = double((t - int64_t(m_rampTime)) * m_speed + m_rampValue);
        // From millionths to 1024ths, so that the blend can shift instead of divide: 750000
        // becomes 768, and m_progress then 750.
        p = int64_t(millionths * 1024.0 / 1000000.0);
    } else {
        p = t * 1024 / d;
    }
    // The rounded constants can carry the curve slightly past either end; without the clamp the
    // rectangle would overshoot.
    p = std::clamp<int64_t>(p, 0, 1024);
    m_progress = int((p * 1000) >> 10);

    auto mix = [p](int64_t from, int64_t to) { return (from * (1024 - p) + to * p) >> 10; };
    int64_t x1 = mix(m_start.x, m_target.x);
    int64_t y1 = mix(m_start.y, m_target.y);
    // The last covered column and row are blended instead of width and height, so an edge common
    // to both rectangles stays still. From x 0, width 100 to x 10, width 90 the right edge is 99
    // throughout: at p = 256, x is 2 and the width 98. A width blended by itself would be 97 and
    // the edge would twitch.
    int64_t x2 = mix(int64_t(m_start.x) + m_start.dx - 1, int64_t(m_target.x) + m_target.dx - 1);
    int64_t y2 = mix(int64_t(m_start.y) + m_start.dy - 1, int64_t(m_target.y) + m_target.dy - 1);
    return StoreRect(
        CDXYRect(ClampInt64ToInt(x1), ClampInt64ToInt(y1), ClampInt64ToInt(x2 - x1 + 1), ClampInt64ToInt(y2 - y1 + 1)));
}

// m_target is just the turning point: the run ends on m_start, and the size is m_start's
// throughout. A duration of 0 goes straight to the end.
int CSurfAnimationPosition::StepNudge(int64_t time)
{
    // Out toward the target and back along half a sine wave.
    m_changed = 1;
    int64_t t = GetActiveMs(time);
    int64_t d = m_duration;
    if (t < d) {
        double f = std::sin(3.14159 * double(t) / double(d));
        CDXYRect r(m_start);
        r.x = ClampInt64ToInt(int64_t(m_start.x) + int64_t(double(int64_t(m_target.x) - m_start.x) * f));
        r.y = ClampInt64ToInt(int64_t(m_start.y) + int64_t(double(int64_t(m_target.y) - m_start.y) * f));
        if (SameRect(r, m_currentRect))
            return 0;
        m_currentRect = r;
        return 1;
    }
    m_progress = 1000;
    m_currentRect = m_start;
    m_done = 1;
    return 1;
}

// Moves a share of the remaining distance at each step, so it slows down as it gets near.
// m_startTime is reset at each move, so the elapsed time here is the time since the last one.
int CSurfAnimationPosition::StepFollow(int64_t time)
{
    int64_t elapsed = GetElapsedMs(time);
    // m_startTime is left alone, so the short intervals add up until 10 ms have passed.
    if (elapsed < 10)
        return 0;
    int64_t dx = int64_t(m_target.x) - m_currentRect.x;
    int64_t dy = int64_t(m_target.y) - m_currentRect.y;
    // Coordinates span 33 bits, so the squares are taken in 128.
    __int128 squared = __int128(dx) * dx + __int128(dy) * dy;
    int64_t length = ISqrt64(squared > INT64_MAX ? INT64_MAX : int64_t(squared));
    // Only the position moves on the way; the target's size is taken here, on arrival.
    if (length == 0) {
        m_progress = 1000;
        m_currentRect = m_target;
        m_done = 1;
        return 1;
    }
    // The whole distance would take 200 ms at this rate: 100 units after 20 ms give a move of 10.
    // A pause of 200 ms or more lands on the target at once, and the minimum of 1 keeps the last
    // units from stalling.
    int64_t s = std::max<int64_t>(1, std::min(length, length * elapsed / 200));
    int64_t mx = int64_t(__int128(dx) * s / length);
    int64_t my = int64_t(__int128(dy) * s / length);
    // A small component would be cut to 0 and lag behind: with dx = 100, dy = 1 and s = 10, my
    // comes out as 0 and is raised to 1.
    if (mx == 0 && dx != 0)
        mx = dx > 0 ? 1 : -1;
    if (my == 0 && dy != 0)
        my = dy > 0 ? 1 : -1;
    m_currentRect.x = ClampInt64ToInt(int64_t(m_currentRect.x) + mx);
    m_currentRect.y = ClampInt64ToInt(int64_t(m_currentRect.y) + my);
    m_changed = 1;
    m_startTime = time;
    return 1;
}

// A follower needs only the new target, since it moves from m_currentRect anyway. The others start
// over from where they are, with their full duration. A three-phase run becomes linear, so it does
// not speed up from rest again at each new target.
int CSurfAnimationPosition::RetargetRect(const CTQRect& rect)
{
    if (m_curve == SURF_CURVE_THREE_PHASE)
        m_curve = SURF_CURVE_LINEAR;
    if (m_curve != SURF_CURVE_FOLLOW) {
        m_startTime = TQGetPerfCounter();
        m_start = m_currentRect;
    }
    m_target = rect;
    return 1;
}

// ---- CSurfAnimationTransform ------------------------------------------------

CSurfAnimationTransform::CSurfAnimationTransform(int layout, CSurf* surf, CSurf* other, int direction, uint32_t flags,
                                                 uint32_t duration, uint32_t delay, int curve, int background)
    : CSurfAnimation(layout, SURF_ANIM_MORPH, 0, 1000, duration, delay, curve), m_pSurf(surf),
      m_otherId(other ? other->GetId() : 0), m_direction(direction)
{
    m_flags = flags;
    m_background = background;
    // Needs m_direction and m_layout, and m_currentRect takes its value from the result, so the
    // order matters.
    TakeRects(other);
    m_currentRect = m_start;
}

// Direction 0 runs from the other surf to this one, any other value the opposite way. The origin
// is read with GetRootRect, the destination with GetAnimatedRootRect. With either surf missing,
// both rectangles keep their values.
void CSurfAnimationTransform::TakeRects(CSurf* other)
{
    if (!other || !m_pSurf)
        return;
    if (m_direction == 0) {
        m_start = other->GetRootRect(m_layout);
        m_end = m_pSurf->GetAnimatedRootRect(m_layout);
    } else {
        m_start = m_pSurf->GetRootRect(m_layout);
        m_end = other->GetAnimatedRootRect(m_layout);
    }
}

// Reads both rectangles afresh instead of moving the start, so a layout change since the
// constructor is taken in.
void CSurfAnimationTransform::SetStartTime(int64_t time)
{
    // The other surf is found again by id: it may have been removed since
    // the morph started. Then the rectangles stay as they were.
    CSurf* top = GetRootSurf();
    TakeRects(top ? top->FindSurf(m_otherId) : nullptr);
}

// At an elapsed 300 of 300 ms the blend is already at 1000 but m_done is not set; 301 ends it,
// hence the 1 added here. Change it together with the test in Step.
int64_t CSurfAnimationTransform::GetEndTime() const
{
    // Step ends it once the elapsed time is past the duration.
    return m_duration == 0 ? INT64_MIN : EndAfterMs(int64_t(m_duration) + 1);
}

int CSurfAnimationTransform::Step(int64_t time)
{
    int64_t elapsed = GetElapsedMs(time);
    int64_t e;
    if (m_duration == 0 || elapsed > int64_t(m_duration)) {
        e = 1000;
        m_done = 1;
    } else {
        // Per mille of the duration, for BlendRect: 75 of 300 ms give 250.
        e = elapsed * 1000 / m_duration;
    }
    CDXYRect r = BlendRect(m_start, m_end, e);
    if (SameRect(r, m_currentRect) && !m_done)
        return 0;
    // The final step is always applied, even unchanged: it is the one that
    // clears the surf's morph.
    m_changed = 1;
    m_currentRect = r;
    return 1;
}

// ---- CSurfAnimationColor ----------------------------------------------------

CSurfAnimationColor::CSurfAnimationColor(int kind, uint32_t fromColor, uint32_t toColor, uint32_t duration)
    : CSurfAnimation(0, kind, 0, 100, duration, 0, SURF_CURVE_LINEAR), m_fromColor(fromColor), m_toColor(toColor)
{}

// The base Step runs m_current from 0 to 100, and the color is worked out from it on request, so
// no color is stored per step.
uint32_t CSurfAnimationColor::GetCurrentColor()
{
    return BlendColors(m_fromColor, m_toColor, m_current);
}

// ---- CSurfJogAnimation ------------------------------------------------------

CSurfJogAnimation::CSurfJogAnimation(int layout, int kind, int from, int to, int speed, int value)
    : CSurfAnimation(layout, kind, from, to, 0, 0, SURF_CURVE_LINEAR), m_jogSpeed(speed), m_value(value)
{
    // Background animations do not count in IsAnimating or in the settle snapshot, and a surf with
    // no others reports 2 from StepAnimations.
    m_background = 1;
}

// The speed is in units per second: 200 over 250 ms moves 50. The distance is taken from m_from
// over the whole elapsed time, so rounding does not add up from step to step.
int CSurfJogAnimation::Step(int64_t time)
{
    int64_t moved = GetElapsedMs(time) * m_jogSpeed / 1000;
    int64_t v;
    if (m_kind == SURF_ANIM_JOG_DOWN) {
        v = int64_t(m_from) - moved;
        if (v <= m_to) {
            v = m_to;
            m_done = 1;
        }
    } else if (m_kind == SURF_ANIM_JOG_UP) {
        v = int64_t(m_from) + moved;
        if (v >= m_to) {
            v = m_to;
            m_done = 1;
        }
    } else if (m_kind >= 52 && m_kind <= 54) {
        // No limit is applied to these kinds and m_done stays unset: they run until they are
        // stopped.
        v = int64_t(m_from) - moved;
    } else if (m_kind >= 86 && m_kind <= 88) {
        // Stops moving at m_to, from either side, but without m_done: it stays in the surf's list
        // until it is stopped.
        if (m_from > m_to)
            v = std::max<int64_t>(int64_t(m_from) - moved, m_to);
        else
            v = std::min<int64_t>(int64_t(m_from) + moved, m_to);
    } else {
        return 0;
    }
    int value = ClampInt64ToInt(v);
    // The last step is reported even when the value has not changed, so ApplyAnimation sees the
    // finished jog.
    if (value == m_current && !m_done)
        return 0;
    m_changed = 1;
    m_current = value;
    return 1;
}

int64_t CSurfJogAnimation::GetEndTime() const
{
    // Only the controller's jogs stop at their target; the widgets' run
    // until they are stopped.
    if ((m_kind != SURF_ANIM_JOG_DOWN && m_kind != SURF_ANIM_JOG_UP) || m_jogSpeed <= 0)
        return INT64_MAX;
    // Distance in the jog's own direction; at 0 or below the first step already ends it. For 100
    // units at speed 300 the rounded-up time is 334 ms: Step has moved 99 at 333 ms and 100 at
    // 334.
    const int64_t distance = m_kind == SURF_ANIM_JOG_DOWN ? int64_t(m_from) - m_to : int64_t(m_to) - m_from;
    if (distance <= 0)
        return INT64_MIN;
    // Step moves elapsed x speed / 1000 units: the target is reached once
    // elapsed x speed >= distance x 1000.
    return EndAfterMs((distance * 1000 + m_jogSpeed - 1) / m_jogSpeed);
}

// ---- CSurfDecelAnimation ----------------------------------------------------

CSurfDecelAnimation::CSurfDecelAnimation(int layout, int kind, int from, int velocity, float deceleration, int minimum,
                                         int maximum)
    : CSurfAnimation(layout, kind, from, from, 0, 0, SURF_CURVE_MOMENTUM), m_velocity(velocity),
      m_deceleration(deceleration), m_minimum(minimum), m_maximum(maximum)
{
    // The time until the speed has fallen to 0: a velocity of 1000 with a deceleration of 2000
    // gives 500 ms. The cap comes before the conversion, which would be undefined beyond the
    // range. Without a positive deceleration the duration stays 0 and the first step ends the run.
    if (deceleration > 0) {
        double ms = std::fabs(double(velocity)) * 1000.0 / double(deceleration);
        m_duration = ms >= double(UINT32_MAX) ? UINT32_MAX : uint32_t(ms);
    }
}

int CSurfDecelAnimation::Step(int64_t time)
{
    if (m_duration == 0) {
        m_done = 1;
        return 1;
    }
    int64_t t = GetElapsedMs(time);
    if (t > int64_t(m_hold))
        t -= m_hold;
    if (t >= int64_t(m_duration)) {
        t = m_duration;
        m_done = 1;
    }
    double s = double(t) / 1000.0;
    // The deceleration works against the movement, so it takes the sign of the velocity.
    double sign = m_velocity > 0 ? 1.0 : (m_velocity < 0 ? -1.0 : 0.0);
    // Position under even braking. From 0 with velocity 1000 and deceleration 2000, 0.5 s gives
    // 500 - 250 = 250. The added 0.5 rounds positive positions to the nearest unit when the
    // conversion cuts the fraction.
    double exact = double(m_from) + double(m_velocity) * s - sign * double(m_deceleration) * s * s / 2.0 + 0.5;
    int v = ClampDoubleToInt(exact);
    if (v == m_current)
        return 0;
    // Decides what a limit means: reached from inside the range it ends the run, while a value
    // that was outside before this step is just brought to the limit.
    bool inside = m_current >= m_minimum && m_current <= m_maximum;
    if (v > m_maximum) {
        v = m_maximum;
        if (inside)
            m_done = 1;
    } else if (v < m_minimum) {
        v = m_minimum;
        if (inside)
            m_done = 1;
    }
    m_changed = 1;
    m_current = v;
    return 1;
}

// ---- CSurfAnimatingList -----------------------------------------------------

bool CSurfAnimatingList::Contains(CSurf* surf) const
{
    // Compares pointers only, so it may be asked about a deleted surf.
    for (CSurf* s = m_pHead; s; s = s->m_pNextAnimating) {
        if (s == surf)
            return true;
    }
    return false;
}

// The link lies in the surf itself, so a surf can be listed only once; m_animatingLinked turns a
// second Add into a no-op. New surfs go to the head, behind the cursor of a running Step, and wait
// for the next pass.
bool CSurfAnimatingList::Add(CSurf* surf)
{
    if (!surf || surf->m_animatingLinked)
        return false;
    surf->m_pNextAnimating = m_pHead;
    surf->m_animatingLinked = true;
    m_pHead = surf;
    return true;
}

void CSurfAnimatingList::Remove(CSurf* surf)
{
    if (!surf || !surf->m_animatingLinked)
        return;
    // Step may be waiting to visit this surf next; moving its cursor on keeps it from following a
    // dead link.
    if (m_pCursor == surf)
        m_pCursor = surf->m_pNextAnimating;
    // Tells Step that the surf it is working on has left the list and must not be touched again.
    if (m_pCurrent == surf)
        m_pCurrent = nullptr;
    CSurf** link = &m_pHead;
    while (*link && *link != surf)
        link = &(*link)->m_pNextAnimating;
    if (*link)
        *link = surf->m_pNextAnimating;
    // Cleared so that Add accepts the surf again.
    surf->m_pNextAnimating = nullptr;
    surf->m_animatingLinked = false;
}

// Steps the listed surfs once. STEP_RUNNING means that at least one has a foreground animation
// left, STEP_SETTLED that none has, STEP_IDLE that the list was empty at the start. The lock is
// held through the callbacks.
CSurfAnimatingList::StepResult CSurfAnimatingList::Step(int64_t time)
{
    CTQLock lock(&m_lock);
    if (!m_pHead)
        return STEP_IDLE;
    bool foreground = false;
    m_pCursor = m_pHead;
    while (m_pCursor) {
        CSurf* surf = m_pCursor;
        // Moved on before any callback runs, since the surf may unlink itself or be deleted;
        // Remove corrects the cursor if the next surf goes.
        m_pCursor = surf->m_pNextAnimating;
        m_pCurrent = surf;
        int result = surf->StepAnimations(time);
        // Compares the pointer without following it: Remove has cleared m_pCurrent if the surf
        // left the list.
        if (m_pCurrent != surf)
            continue; // deleted by one of its callbacks
        m_pCurrent = nullptr;
        if (result == 0) {
            // Unlinked first: OnAnimationsFinished may start a new animation
            // (which lists the surf again) or delete the surf.
            Remove(surf);
            surf->OnAnimationsFinished();
        } else if (result == 1) {
            // A result of 2, background animations alone, keeps the surf listed but does not make
            // the pass count as running.
            foreground = true;
        }
    }
    return foreground ? STEP_RUNNING : STEP_SETTLED;
}

// Gives animations that have not moved yet a common start; the surf's SetAnimationStart leaves the
// choice to each animation's SetStartTime.
void CSurfAnimatingList::SetAnimationStartAll(int64_t time)
{
    CTQLock lock(&m_lock);
    for (CSurf* s = m_pHead; s; s = s->m_pNextAnimating)
        s->SetAnimationStart(time);
}

// Records which foreground animations are due to end by the deadline, for IsSettling to ask about
// later. They are kept by serial and not by pointer, because an animation can be deleted during
// the wait and its address given to a new one.
CSurfAnimatingList::SettleSnapshot CSurfAnimatingList::TakeSettleSnapshot(int64_t deadline)
{
    SettleSnapshot snapshot;
    CTQLock lock(&m_lock);
    for (CSurf* s = m_pHead; s; s = s->m_pNextAnimating) {
        for (CSurfAnimation* a = s->m_pAnimations; a; a = a->m_pNext) {
            if (a->m_removed || a->m_done || a->m_background)
                continue;
            const int64_t end = a->GetEndTime();
            if (end <= deadline)
                snapshot.push_back({a->m_serial, end});
        }
    }
    // IsSettling searches by serial with lower_bound, which needs this order.
    std::sort(snapshot.begin(), snapshot.end(),
              [](const SettleEntry& x, const SettleEntry& y) { return x.serial < y.serial; });
    return snapshot;
}

// True while a recorded animation still holds the wait. One recorded with end 1000 and still due
// then holds it even at 1200, until it is stepped; retargeted to end at 5000, it holds it only
// until 1000. Those done, removed or started later do not count.
bool CSurfAnimatingList::IsSettling(const SettleSnapshot& snapshot, int64_t now)
{
    if (snapshot.empty())
        return false;
    CTQLock lock(&m_lock);
    for (CSurf* s = m_pHead; s; s = s->m_pNextAnimating) {
        for (CSurfAnimation* a = s->m_pAnimations; a; a = a->m_pNext) {
            if (a->m_removed || a->m_done || a->m_background)
                continue;
            auto it = std::lower_bound(snapshot.begin(), snapshot.end(), a->m_serial,
                                       [](const SettleEntry& e, uint64_t serial) { return e.serial < serial; });
            if (it == snapshot.end() || it->serial != a->m_serial)
                continue; // started after the snapshot
            // Its end as it stood, or an earlier one: the main loop's step
            // that ends it is still to come (a busy loop may step late).
            // A later end is a change made during the wait, which holds
            // the wait only until the end as it stood.
            if (a->GetEndTime() <= it->end || now < it->end)
                return true;
        }
    }
    return false;
}

// ---- CSurf: animations ------------------------------------------------------

void CSurf::AddAnimation(CSurfAnimation* animation)
{
    // The surf owns the animation from here on. It goes to the head, so one added by a callback
    // lies behind the walk in StepAnimations and gets its first step in the next pass. The methods
    // here that call this hold the animation lock.
    animation->m_pNext = m_pAnimations;
    m_pAnimations = animation;
    if (CSurfRoot* root = GetSurfRoot())
        root->AddAnimatingSurf(this);
}

void CSurf::DeleteAnimations()
{
    if (m_stepping > 0) {
        // StepAnimations is walking the list: it deletes them when it ends.
        for (CSurfAnimation* a = m_pAnimations; a; a = a->m_pNext)
            a->m_removed = true;
        return;
    }
    CSurfAnimation* a = m_pAnimations;
    // Detached before the first delete, so the surf does not show a list with deleted entries.
    m_pAnimations = nullptr;
    while (a) {
        CSurfAnimation* next = a->m_pNext;
        delete a;
        a = next;
    }
}

// Deletes what was only flagged during a pass. StepAnimations calls it once m_stepping is back at
// 0, when no walk holds a pointer into the list.
void CSurf::SweepAnimations()
{
    CSurfAnimation** link = &m_pAnimations;
    while (*link) {
        CSurfAnimation* a = *link;
        if (a->m_removed) {
            *link = a->m_pNext;
            delete a;
        } else {
            link = &a->m_pNext;
        }
    }
}

// Outside a pass the pointer is dead on return, so callers that walk the list fetch m_pNext first.
// During a pass the animation is flagged and remains linked for the walk.
void CSurf::RemoveAnimation(CSurfAnimation* animation)
{
    if (m_stepping > 0) {
        animation->m_removed = true;
        return;
    }
    for (CSurfAnimation** link = &m_pAnimations; *link; link = &(*link)->m_pNext) {
        if (*link == animation) {
            *link = animation->m_pNext;
            delete animation;
            return;
        }
    }
}

// Flagged animations are skipped here and in the other searches: to callers they are gone, though
// still linked.
CSurfAnimation* CSurf::FindAnimation(int kind)
{
    CTQLock lock(GetRootAnimationLock());
    for (CSurfAnimation* a = m_pAnimations; a; a = a->m_pNext) {
        if (!a->m_removed && a->m_kind == kind)
            return a;
    }
    return nullptr;
}

// Lets code that handles one animation ask whether another of its kind is running, since a
// finished one is still findable during OnAnimationDone.
CSurfAnimation* CSurf::FindOtherAnimation(int kind, CSurfAnimation* animation)
{
    CTQLock lock(GetRootAnimationLock());
    for (CSurfAnimation* a = m_pAnimations; a; a = a->m_pNext) {
        if (!a->m_removed && a->m_kind == kind && a != animation)
            return a;
    }
    return nullptr;
}

// One that is done but not yet retired still counts.
int CSurf::IsAnimating()
{
    CTQLock lock(GetRootAnimationLock());
    for (CSurfAnimation* a = m_pAnimations; a; a = a->m_pNext) {
        if (!a->m_removed && !a->m_background)
            return 1;
    }
    return 0;
}

// Kind, key and owner together identify an animation. A running match already headed for the
// target keeps its own timing; otherwise it is turned from its present value, and from, delay,
// curve and flags of the call go unused. A new animation is made only when none could go on.
void CSurf::Animate(int kind, int from, int to, uint32_t ms, uint32_t delay, int curve, uint32_t flags, int key,
                    int background, const void* owner)
{
    CSurfRoot* root = GetSurfRoot();
    CTQLock lock(root ? &root->GetAnimationLock() : nullptr);
    for (CSurfAnimation* a = m_pAnimations; a;) {
        CSurfAnimation* next = a->m_pNext;
        if (!a->m_removed && a->m_kind == kind && a->m_key == key && a->m_owner == owner) {
            // One already heading there, or one that can turn toward the new
            // target, goes on; anything else is replaced.
            if (a->m_to == to || a->Retarget(to, ms))
                return;
            RemoveAnimation(a);
        }
        a = next;
    }
    // Tested after the search, so that a call with equal ends still turns or replaces a running
    // animation.
    if (from == to)
        return;
    int layout = root ? LayoutIndex(root->GetLayoutIndex()) : 0;
    CSurfAnimation* a = new CSurfAnimation(layout, kind, from, to, ms, delay, curve);
    a->m_key = key;
    a->m_owner = owner;
    a->m_background = background;
    // The flag is another way to ask for a background animation; it is turned into m_background
    // and does not stay in m_flags.
    if (flags & SURF_ANIM_FLAG_BACKGROUND) {
        a->m_background = 1;
        flags &= ~uint32_t(SURF_ANIM_FLAG_BACKGROUND);
    }
    a->m_flags = flags;
    AddAnimation(a);
}

// Here kind and layout identify the animation. A running one is sent to the new target with its
// own duration, and the other arguments go unused.
void CSurf::AnimateRect(int layout, int kind, const CTQRect& from, const CTQRect& to, uint32_t flags, uint32_t ms,
                        uint32_t delay, int curve, int background)
{
    int l = LayoutIndex(layout);
    CTQLock lock(GetRootAnimationLock());
    for (CSurfAnimation* a = m_pAnimations; a; a = a->m_pNext) {
        if (!a->m_removed && a->m_kind == kind && a->m_layout == l) {
            a->RetargetRect(to);
            return;
        }
    }
    // Comes after the search: a running animation must still be turned when the caller's two
    // rectangles agree.
    if (SameRect(from, to))
        return;
    // Without a duration the target is set at once and no animation is made.
    if (ms > 0) {
        AddAnimation(new CSurfAnimationPosition(l, kind, flags, from, to, ms, delay, curve, background));
    } else if (kind == SURF_ANIM_SCALE_RECT) {
        SetScaleRect(to.x, to.y, to.dx, to.dy);
    } else {
        SetLayoutRect(l, to, 1);
    }
}

void CSurf::AnimateColor(int kind, uint32_t fromColor, uint32_t toColor, uint32_t ms, int key)
{
    if (fromColor == toColor)
        return;
    CTQLock lock(GetRootAnimationLock());
    CSurfAnimation* a = new CSurfAnimationColor(kind, fromColor, toColor, ms);
    a->m_key = key;
    AddAnimation(a);
}

// Starts from the present m_alpha. Key 0 and no owner are shared by all calls, so a second FadeTo
// turns the running fade instead of adding another.
void CSurf::FadeTo(int to, uint32_t ms)
{
    Animate(SURF_ANIM_ALPHA, m_alpha, to, ms, 0, SURF_CURVE_LINEAR, 0, 0, 0, nullptr);
}

void CSurf::ZoomTo(int layout, const CTQRect& rect, uint32_t ms)
{
    AnimateRect(layout, SURF_ANIM_SCALE_RECT, m_scale, rect, 0, ms, 0, SURF_CURVE_LINEAR, 0);
}

void CSurf::StartJog(int layout, int kind, int from, int to, int speed, int value)
{
    CTQLock lock(GetRootAnimationLock());
    // Layout 2 matches every layout. The lock stays held until the new jog is in, so another
    // thread cannot step the surf in between.
    StopAnimation(kind, 2);
    AddAnimation(new CSurfJogAnimation(LayoutIndex(layout), kind, from, to, speed, value));
}

void CSurf::StartDecel(int kind, int from, int velocity, float deceleration, int minimum, int maximum)
{
    CSurfRoot* root = GetSurfRoot();
    CTQLock lock(root ? &root->GetAnimationLock() : nullptr);
    // As in StartJog, replaces a running animation of this kind in one locked step.
    StopAnimation(kind, 2);
    int layout = root ? LayoutIndex(root->GetLayoutIndex()) : 0;
    AddAnimation(new CSurfDecelAnimation(layout, kind, from, velocity, deceleration, minimum, maximum));
}

void CSurf::StartTransform(int layout, CSurf* other, int direction, uint32_t flags, uint32_t ms, uint32_t delay,
                           int curve, int background)
{
    CTQLock lock(GetRootAnimationLock());
    AddAnimation(
        new CSurfAnimationTransform(LayoutIndex(layout), this, other, direction, flags, ms, delay, curve, background));
}

// Ends matching animations where they stand: the target is not applied and OnAnimationDone is not
// called. Layout 2 stands for every layout.
void CSurf::StopAnimation(int kind, int layout)
{
    CTQLock lock(GetRootAnimationLock());
    for (CSurfAnimation* a = m_pAnimations; a;) {
        CSurfAnimation* next = a->m_pNext;
        if (!a->m_removed && a->m_kind == kind && (layout == 2 || a->m_layout == layout))
            RemoveAnimation(a);
        a = next;
    }
}

void CSurf::StopKeyedAnimation(int kind, int key, int layout)
{
    CTQLock lock(GetRootAnimationLock());
    for (CSurfAnimation* a = m_pAnimations; a;) {
        CSurfAnimation* next = a->m_pNext;
        if (!a->m_removed && a->m_kind == kind && a->m_key == key && (layout == 2 || a->m_layout == layout))
            RemoveAnimation(a);
        a = next;
    }
}

void CSurf::SetAnimationStart(int64_t time)
{
    CTQLock lock(GetRootAnimationLock());
    for (CSurfAnimation* a = m_pAnimations; a; a = a->m_pNext) {
        if (!a->m_removed)
            a->SetStartTime(time);
    }
}

// Steps the surf's animations and returns 0 when none is left, 1 when a foreground one is, and 2
// when all that remain run in the background. After 0 the caller unlinks the surf from the
// animating list.
int CSurf::StepAnimations(int64_t time)
{
    CTQLock lock(GetRootAnimationLock());
    // Nothing is stepped while frozen, but 1 keeps the surf listed, even for background
    // animations. Start times are not moved here, so the elapsed time goes on growing.
    if (GetState() & SURF_STATE_FROZEN) {
        for (CSurfAnimation* a = m_pAnimations; a; a = a->m_pNext) {
            if (!a->m_removed)
                return 1;
        }
        return 0;
    }

    // Lives on the stack, so its flag can still be read after a callback has deleted this surf,
    // when no member can. The outer link chains the guards of nested passes.
    StepGuard guard;
    guard.outer = m_pStepGuard;
    m_pStepGuard = &guard;
    // While this is above 0, RemoveAnimation and DeleteAnimations only flag entries, so a and its
    // m_pNext stay valid through the callbacks.
    ++m_stepping;
    for (CSurfAnimation* a = m_pAnimations; a;) {
        if (a->m_removed) {
            a = a->m_pNext;
            continue;
        }
        ++a->m_steps;
        if (a->Step(time) == 1) {
            // Comes before the test for the end, so the final value is on the surf when
            // OnAnimationDone runs.
            ApplyAnimation(a);
            // The surf is gone: leave without touching m_stepping, m_pStepGuard or the list.
            if (guard.deleted)
                return 0;
        }
        if (!a->m_removed && a->m_done) {
            CSurfAnimation* follow = OnAnimationDone(a);
            if (guard.deleted) {
                // Not linked yet, so nobody else would delete it.
                delete follow;
                return 0;
            }
            // Flagged after the callback, so the finished animation can still be found while
            // OnAnimationDone runs.
            a->m_removed = true;
            if (follow) {
                // The follow-up takes the finished one's place and is
                // stepped next, in this same pass.
                follow->m_pNext = a->m_pNext;
                a->m_pNext = follow;
            }
        }
        a = a->m_pNext;
    }
    --m_stepping;
    m_pStepGuard = guard.outer;
    // A nested pass leaves the sweep to the outermost one, which may still stand on a flagged
    // entry.
    if (m_stepping == 0)
        SweepAnimations();

    // Counted afresh after the walk, so animations started by callbacks keep the surf listed. A
    // nested pass can still meet flagged entries here.
    int result = 0;
    for (CSurfAnimation* a = m_pAnimations; a; a = a->m_pNext) {
        if (a->m_removed)
            continue;
        if (!a->m_background)
            return 1;
        result = 2;
    }
    return result;
}

// Called once the final value has been applied. An animation returned from here passes to
// StepAnimations, which links it in place of the finished one, or deletes it if the surf is gone.
CSurfAnimation* CSurf::OnAnimationDone(CSurfAnimation* animation)
{
    if (animation->m_kind == SURF_ANIM_ALPHA)
        UpdateVisibility();
    return nullptr;
}

// Switches the alpha once, when the value passes the middle of its way. Both sides are doubled to
// avoid a half: from 0 to 5 the middle is 2.5, so 3 passes (6 > 5) and 2 does not. The exact
// middle does not count as passed. Each flag is cleared after use, so later steps leave the alpha
// alone.
void CSurf::ApplyRotationHalfway(CSurfAnimation* a)
{
    if (!(a->m_flags & (SURF_ANIM_FLAG_ALPHA_ON | SURF_ANIM_FLAG_ALPHA_OFF)))
        return;
    int64_t twiceMid = int64_t(a->m_from) + a->m_to;
    int64_t twiceCurrent = 2 * int64_t(a->m_current);
    bool passed = a->m_from < a->m_to ? twiceCurrent > twiceMid : twiceCurrent < twiceMid;
    if (!passed)
        return;
    if (a->m_flags & SURF_ANIM_FLAG_ALPHA_ON) {
        SetAlpha(255);
        a->m_flags &= ~uint32_t(SURF_ANIM_FLAG_ALPHA_ON);
    }
    if (a->m_flags & SURF_ANIM_FLAG_ALPHA_OFF) {
        SetAlpha(0);
        a->m_flags &= ~uint32_t(SURF_ANIM_FLAG_ALPHA_OFF);
    }
}

// Writes an animation's present value to the surf, by kind. It runs for steps that returned 1, and
// m_done may already be set, as the morph case needs.
void CSurf::ApplyAnimation(CSurfAnimation* a)
{
    int kind = a->m_kind;
    int value = a->m_current;
    int layout = LayoutIndex(a->m_layout);
    switch (kind) {
    case SURF_ANIM_LAYOUT_RECT:
    case SURF_ANIM_NUDGE: {
        CSurf* parent = m_pParent;
        SetLayoutRect(layout, a->GetCurrentRect(), 0);
        // Raised once, past the middle; the flag is cleared even without a parent, so it is not
        // tried again.
        if ((a->m_flags & SURF_ANIM_FLAG_RAISE) && a->GetProgress() > 500) {
            if (parent)
                parent->MoveChild(this, 1, 0);
            a->m_flags &= ~uint32_t(SURF_ANIM_FLAG_RAISE);
        }
        break;
    }
    case SURF_ANIM_ALPHA:
        if (value > 255)
            ReportAssert("surf", 2775, 1);
        SetAlpha(value);
        Invalidate();
        break;
    case SURF_ANIM_SCALE_RECT: {
        CDXYRect r = a->GetCurrentRect();
        if (SetScaleRect(r.x, r.y, r.dx, r.dy) && m_pParent)
            m_pParent->Invalidate();
        break;
    }
    case SURF_ANIM_ROTATE_X:
    case SURF_ANIM_ROTATE_Y:
    case SURF_ANIM_ROTATE_Z:
        ApplyRotationHalfway(a);
        // The difference serves as the axis number, so the three kinds have to stay consecutive
        // and in this order.
        SetRotation(kind - SURF_ANIM_ROTATE_X, value);
        Invalidate();
        break;
    case SURF_ANIM_JOG_DOWN:
    case SURF_ANIM_JOG_UP: {
        // A jog moves x alone; the other fields come from the layout's stored rectangle.
        CDXYRect r(m_rect[layout]);
        r.x = value;
        SetLayoutRect(layout, r, 1);
        Invalidate();
        TrackJog(a);
        break;
    }
    case SURF_ANIM_DIM:
        m_dim = std::clamp(value, 0, 255);
        AddState(SURF_STATE_CACHE_DIRTY);
        Invalidate();
        break;
    case SURF_ANIM_VIEW_RECT:
        break;
    case SURF_ANIM_TINT:
        m_tintAmount = std::clamp(value, 0, 255);
        Invalidate();
        break;
    case SURF_ANIM_MORPH:
        // The last step removes the morph instead of applying its final rectangle, which is why
        // CSurfAnimationTransform::Step returns 1 at its end even when nothing changed.
        if (a->m_done) {
            m_morph = CTQRect();
            ClearState(SURF_STATE_TRANSFORMED);
        } else {
            m_morph = a->GetCurrentRect();
            AddState(SURF_STATE_TRANSFORMED);
        }
        Invalidate();
        break;
    case SURF_ANIM_FLIP_FIRST:
    case SURF_ANIM_FLIP_SIDE1:
    case SURF_ANIM_FLIP_SIDE2:
    case SURF_ANIM_FLIP_LAST:
        SetRotation(SURF_AXIS_Y, value);
        // Compared as ranges, not for equality, since a step can jump over the exact angle.
        if (kind == SURF_ANIM_FLIP_FIRST && value < 90)
            SetAlpha(255);
        else if (kind == SURF_ANIM_FLIP_SIDE1 && value < -90)
            SetAlpha(0);
        else if (kind == SURF_ANIM_FLIP_SIDE2 && value >= -89)
            SetAlpha(255);
        else if (kind == SURF_ANIM_FLIP_LAST && value > 90)
            SetAlpha(0);
        Invalidate();
        break;
    case SURF_ANIM_ROTATE_X0:
    case SURF_ANIM_ROTATE_Y0:
    case SURF_ANIM_ROTATE_Z0:
        // m_rotation holds two values per axis: the first at an even index, the second, set by the
        // kinds below, right after it. The second value of Y is at index 3. The kinds of each
        // group have to stay consecutive.
        m_rotation[(kind - SURF_ANIM_ROTATE_X0) * 2] = value;
        Invalidate();
        break;
    case SURF_ANIM_ROTATE_X1:
    case SURF_ANIM_ROTATE_Y1:
    case SURF_ANIM_ROTATE_Z1:
        m_rotation[(kind - SURF_ANIM_ROTATE_X1) * 2 + 1] = value;
        Invalidate();
        break;
    default:
        break;
    }
    // When another surf holds the cache this one belongs to, that cache is out of date after any
    // change made above.
    if (m_pCacheRoot && m_pCacheRoot != this)
        m_pCacheRoot->AddState(SURF_STATE_CACHE_DIRTY);
}

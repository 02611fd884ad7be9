// Property messages, animation batches and jog tracking.

#include "tq_surf/surf_property.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include "platform/os/clock.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"

namespace {

// Properties of CSurf::SetProperty.
enum {
    PROP_ALPHA = 1,
    // Set (value not 0) or clear the style bit of the same value.
    PROP_STYLE_RENDER_TO_TEXTURE = SURF_STYLE_RENDER_TO_TEXTURE,
    PROP_STYLE_WIDGET_LOW = SURF_STYLE_WIDGET_LOW,
    PROP_STYLE_POINTER_REPORTS = SURF_STYLE_POINTER_REPORTS,
    PROP_STYLE_ZOOMABLE = SURF_STYLE_ZOOMABLE,
    PROP_STYLE_STENCIL_CLIP = SURF_STYLE_STENCIL_CLIP,
    PROP_STYLE_PRESS_PASSES = SURF_STYLE_PRESS_PASSES,
    PROP_ZOOM_RESET = 128,
    PROP_TINT_COLOR = 0x300000,
    PROP_TINT_AMOUNT = 0x400000,
    PROP_FLIP = 0x800000,
    PROP_DIM = 0x20000000,
};

// Batch entry kinds.
enum {
    // Two of these kinds, ENTRY_CURSOR and ENTRY_CURSOR_ALPHA, concern the cursor and are dealt
    // with in AnimateAsync before any surf is looked up; the others go to ApplyBatchEntry.
    ENTRY_MOVE = 1,
    ENTRY_ALPHA = 2,
    ENTRY_PROPERTY = 4,
    ENTRY_COVER = 8,
    ENTRY_CURSOR = 32,
    ENTRY_ROTATE = 34,
    ENTRY_CURSOR_ALPHA = 35,
    ENTRY_VIEW_RECT = 36,
    ENTRY_MORPH = 37,
    ENTRY_ZOOM_AT = 0x1000,
    ENTRY_NUDGE = 0x2000,
    ENTRY_CUSTOM = 0x8000,
};

// Entry flags.
enum : uint32_t {
    ENTRY_FLAG_AT_ONCE = 2,
    // An entry with this flag is two bytes longer on the wire: a 16-bit delay follows B. Reading
    // it without the flag, or skipping it with the flag, would shift every later entry.
    ENTRY_FLAG_DELAY = 0x1000,
};

// After a batch has played (less this much) the dispatching thread waits
// for the animations-settled event instead of sleeping on.
constexpr int kBatchSettleMs = 100;

// Jog speeds are pixels per second; beyond this a jog crosses any screen
// within a frame, and the position (elapsed ms x speed) stays far inside 64
// bits for any time the program runs.
constexpr int kMaxJogSpeed = 1000000;

// Alpha, dim and tint strength are bytes; the wire carries them in 32 bits.
int ByteValue(int v)
{
    return std::clamp(v, 0, 255);
}

int RootLayout()
{
    // The result is 0 or 1 whatever the root reports, so it can index the two layouts; without a
    // root it is 0.
    CSurfRoot* root = GetSurfRoot();
    int layout = root ? root->GetLayoutIndex() : 0;
    return layout == 1 ? 1 : 0;
}

// Scale that makes a side of `from` cover a side of `to`, thousandths. A
// surf with no extent on that axis cannot be scaled to cover anything; it
// keeps its own size there.
int CoverScale(int to, int from)
{
    if (from <= 0)
        return 1000;
    // For example, a side of 200 that has to cover 300 gives 1500. The product is taken in 64 bits
    // because a side from the wire times 1000 can pass the range of int.
    return ClampInt64ToInt(int64_t(to) * 1000 / from);
}

CDXYRect ReadScale16(CTQMSG* msg)
{
    // Four signed 16-bit words: an offset, then the two scales in thousandths, which travel in the
    // dx and dy of the rectangle. Read errors are left to the caller to check.
    int x = msg->GetS16();
    int y = msg->GetS16();
    int sx = msg->GetS16();
    int sy = msg->GetS16();
    return CDXYRect(x, y, sx, sy);
}

} // namespace

// ---- Single properties ------------------------------------------------------

void CSurf::SetProperty(int property, int value, uint32_t ms)
{
    // Only the alpha, tint amount, flip and dim properties use `ms`; style bits, the zoom reset
    // and the tint colour take effect at once. An unknown property is ignored.
    switch (property) {
    case PROP_ALPHA:
        // The fade starts from the present alpha, so one that interrupts another goes on without a
        // jump.
        Animate(SURF_ANIM_ALPHA, m_alpha, ByteValue(value), ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        break;
    case PROP_STYLE_RENDER_TO_TEXTURE:
    case PROP_STYLE_WIDGET_LOW:
    case PROP_STYLE_POINTER_REPORTS:
    case PROP_STYLE_ZOOMABLE:
    case PROP_STYLE_STENCIL_CLIP:
    case PROP_STYLE_PRESS_PASSES: {
        // The property number is the style bit itself, so no table is needed, and the new style is
        // built from the whole present word to keep the other bits.
        uint32_t bit = uint32_t(property);
        uint32_t style = value ? (m_style | bit) : (m_style & ~bit);
        // An atlas root draws its texts through the atlas, never through a
        // texture of its own.
        if (m_style & SURF_STYLE_ATLAS_ROOT)
            style &= ~uint32_t(SURF_STYLE_RENDER_TO_TEXTURE | SURF_STYLE_WIDGET_LOW);
        SetStyle(style);
        break;
    }
    case PROP_ZOOM_RESET:
        // The zoom is kept in several places that have to agree: m_zoom, the input state's
        // zoomStart when there is an input state, and the scale rectangle. All go back to 1000
        // thousandths with no offset, after which the surf no longer counts as transformed.
        m_zoom[0] = 1000;
        m_zoom[1] = 0;
        m_zoom[2] = 0;
        if (HasInputState()) {
            int* start = EditInputState().zoomStart;
            start[0] = 1000;
            start[1] = 0;
            start[2] = 0;
        }
        m_scale = CTQRect(0, 0, 1000, 1000);
        ClearState(SURF_STATE_TRANSFORMED);
        break;
    case PROP_TINT_COLOR:
        m_tintColor = uint32_t(value);
        break;
    case PROP_TINT_AMOUNT:
        Animate(SURF_ANIM_TINT, m_tintAmount, ByteValue(value), ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        break;
    case PROP_FLIP: {
        // Sides 0-3: the half of the turn that brings the surf in (from the
        // back to 0) or takes it out (from 0 to the back), either way round.
        static const int kFlip[4][2] = {{180, 0}, {0, -180}, {-180, 0}, {0, 180}};
        // The value indexes kFlip and is also added to the animation kind, so it is checked first.
        // Value 1, for example, turns from 0 to -180 under kind SURF_ANIM_FLIP_FIRST + 1.
        if (value < 0 || value > 3)
            break;
        Animate(SURF_ANIM_FLIP_FIRST + value, kFlip[value][0], kFlip[value][1], ms, 0, SURF_CURVE_LINEAR, 1, 0, 0,
                nullptr);
        break;
    }
    case PROP_DIM:
        Animate(SURF_ANIM_DIM, m_dim, ByteValue(value), ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        break;
    default:
        break;
    }
}

void CSurf::AnimateRotation(int axis, int degrees, uint32_t ms, uint32_t flags)
{
    // The axis is added to the animation kind below; outside 0-2 the sum would name some other
    // animation.
    if (axis < 0 || axis > 2)
        return;
    Animate(SURF_ANIM_ROTATE_X + axis, GetRotation(axis), degrees, ms, 0, SURF_CURVE_LINEAR, flags, 0, 0, nullptr);
}

// ---- Animation batches --------------------------------------------------------

namespace {

// One entry of an animation batch as read from the record.
struct BatchEntry {
    int kind;
    uint32_t flags;
    uint32_t id;
    // Meaning by kind: the target rectangle for a move or view rectangle, a point plus scales in
    // thousandths for ENTRY_ZOOM_AT, and an offset in x and y for ENTRY_NUDGE.
    CDXYRect rect;
    // `a` is a surf id for cover, morph, zoom and nudge, the property number for ENTRY_PROPERTY
    // and the axis for ENTRY_ROTATE. `b` is the value that goes with it: the alpha, the property's
    // value or the degrees.
    int a, b;
    uint32_t delay;
};

// The batch's duration (ms) from its flags word, and its curve.
int BatchDuration(int32_t flags, int* curve)
{
    int duration;
    if (flags < 0) {
        // A negative word carries the duration itself in its low half.
        duration = flags & 0xFFFF;
        // In this form bit 0x8000 belongs to the duration. Were the word kept, a duration of 32768
        // ms or more would also select the decelerating curve, so such batches always use the
        // three-phase one.
        flags = 0;
    } else if ((flags & 0x10000) && (flags & 0x40000)) {
        // Both bits together have a meaning of their own, so this test has to come before those
        // for the single bits.
        duration = 900;
    } else if (flags & 0x10000) {
        duration = 100;
    } else if (flags & 0x40000) {
        duration = 450;
    } else {
        duration = 250;
    }
    *curve = (flags & 0x8000) ? SURF_CURVE_DECELERATE : SURF_CURVE_THREE_PHASE;
    return duration;
}

// The scale rectangle that makes `surf` cover `other` (identity without it).
CDXYRect CoverTarget(CSurf* surf, CSurf* other, int layout)
{
    if (!other)
        return CDXYRect(0, 0, 1000, 1000);
    CDXYRect r1 = surf->GetRootRect(layout);
    CDXYRect r2 = other->GetRootRect(layout);
    // The offset runs from centre to centre, in 64 bits. A surf at (0, 0) of 100 x 100 covering
    // one at (200, 50) of 300 x 100 has centres (50, 50) and (350, 100), which gives (300, 50,
    // 3000, 1000).
    int64_t c1x = int64_t(r1.x) + r1.dx / 2, c1y = int64_t(r1.y) + r1.dy / 2;
    int64_t c2x = int64_t(r2.x) + r2.dx / 2, c2y = int64_t(r2.y) + r2.dy / 2;
    return CDXYRect(ClampInt64ToInt(c2x - c1x), ClampInt64ToInt(c2y - c1y), CoverScale(r2.dx, r1.dx),
                    CoverScale(r2.dy, r1.dy));
}

// Carries out an entry about `surf` (found in the batch surf's subtree);
// `other` is surf A looked up from the root, or null.
void ApplyBatchEntry(CSurf* surf, CSurf* other, const BatchEntry& e, int layout, uint32_t ms, int curve)
{
    const uint32_t flags = e.flags;
    const uint32_t delay = e.delay;
    switch (e.kind) {
    case ENTRY_MOVE:
        surf->AnimateRect(layout, SURF_ANIM_LAYOUT_RECT, surf->GetRect(layout), e.rect, flags, ms, delay, curve, 0);
        break;
    case ENTRY_ALPHA:
        if (ms == 0) {
            // A fade still running would overwrite the new alpha at its next step, so it is
            // stopped before the value is set. The entry's delay plays no part in this branch.
            surf->StopAnimation(SURF_ANIM_ALPHA, 2);
            surf->SetAlpha(ByteValue(e.b));
        } else {
            surf->Animate(SURF_ANIM_ALPHA, surf->GetAlpha(), ByteValue(e.b), ms, delay, SURF_CURVE_LINEAR, 1, 0, 0,
                          nullptr);
        }
        break;
    case ENTRY_PROPERTY:
        // The property's own animation gets the duration, but neither the delay nor the curve of
        // the entry.
        surf->SetProperty(e.a, e.b, ms);
        break;
    case ENTRY_COVER:
        // When A names no surf the target is the identity, so such an entry brings a surf that
        // covered another back to its own size.
        surf->AnimateRect(layout, SURF_ANIM_SCALE_RECT, surf->GetScaleRect(), CoverTarget(surf, other, layout), flags,
                          ms, delay, curve, 0);
        break;
    case ENTRY_ROTATE:
        if (ms == 0) {
            surf->SetRotation(e.a, e.b);
        } else {
            // Turns follow the batch's curve, unlike those of AnimateRotation, which are linear.
            // The kind for a == 3 does not follow on from the three axes and is chosen separately.
            int rotKind = e.a >= 0 && e.a <= 2 ? SURF_ANIM_ROTATE_X + e.a : (e.a == 3 ? 89 : 0);
            surf->Animate(rotKind, surf->GetRotation(e.a), e.b, ms, delay, curve, flags, 0, 0, nullptr);
        }
        break;
    case ENTRY_VIEW_RECT: {
        // A rectangle with both sides 0 stands for the identity view. If only one side is 0 the
        // rectangle is taken as it is.
        CDXYRect target = (e.rect.dx == 0 && e.rect.dy == 0) ? CDXYRect(0, 0, 1000, 1000) : e.rect;
        surf->AnimateRect(layout, SURF_ANIM_VIEW_RECT, surf->GetPropertyRect(SURF_ANIM_VIEW_RECT, layout), target,
                          flags, ms, delay, curve, 0);
        break;
    }
    case ENTRY_MORPH: {
        CSurf* top = GetRootSurf();
        // The surf is looked up again by its id, this time from the root surf, where `other` was
        // found too. If either is missing the entry does nothing.
        CSurf* morphing = top ? top->FindSurf(e.id) : nullptr;
        if (morphing && other)
            morphing->StartTransform(layout, other, e.b, flags, ms, delay, curve, 0);
        break;
    }
    case ENTRY_ZOOM_AT:
        if (other) {
            CDXYRect r = other->GetFinalRect(layout);
            // The point is measured from the centre and the offset makes up for what the scale
            // moves it, so it stays still on the screen. With a width of 400, a point at 300 and
            // scale 2000, x is 100 and the offset 100 - 200 = -100; the point lands at 200 + 200 -
            // 100 = 300.
            int64_t x = int64_t(e.rect.x) - r.dx / 2;
            int64_t y = int64_t(e.rect.y) - r.dy / 2;
            CDXYRect target(ClampInt64ToInt(x - x * e.rect.dx / 1000), ClampInt64ToInt(y - y * e.rect.dy / 1000),
                            e.rect.dx, e.rect.dy);
            other->AnimateRect(layout, SURF_ANIM_SCALE_RECT, other->GetScaleRect(), target, flags, ms, delay, curve, 0);
        }
        break;
    case ENTRY_NUDGE:
        if (other) {
            // A nudge is relative: the entry's x and y are added to the present position and the
            // size is kept. It moves the surf named by A, not the one named by the id.
            CDXYRect from = other->GetRect(layout);
            CDXYRect to = from;
            to.x = ClampInt64ToInt(int64_t(from.x) + e.rect.x);
            to.y = ClampInt64ToInt(int64_t(from.y) + e.rect.y);
            other->AnimateRect(layout, SURF_ANIM_NUDGE, from, to, flags, ms, delay, curve, 0);
        }
        break;
    case ENTRY_CUSTOM:
        // The low half of the flags holds the entry flags of the batch format, so only the upper
        // half is handed on.
        surf->AnimateCustom(flags & 0xFFFF0000u, e.a, e.b, ms);
        break;
    default:
        // The entry has been read in full by now, so the batch can go on with the next one.
        ReportAssert("surf", 3612, 1);
        DebugTraceError("ERROR: unknown batch entry kind %d\n", e.kind);
        break;
    }
}

} // namespace

// The message has to stand at the flags word, just after the surf id, and the caller has to hold
// the animation lock. The result is the duration from the flags word; the delays of single entries
// are not part of it.
int CSurf::AnimateAsync(CTQMSG* msg)
{
    int curve;
    const int duration = BatchDuration(msg->GetS32(), &curve);
    int32_t count = msg->GetS32();

    // With 100 bytes left, two entries of 40 fit. A larger count is cut to that number and a
    // negative one to 0. Entries with a delay are longer than the minimum, so the loop still
    // checks for read errors.
    int64_t fit = msg->GetRemaining() / kMinBatchEntryBytes;
    if (msg->GetError() || count < 0 || count > fit) {
        DebugTraceError("ERROR: animation batch of %d entries, room for %lld\n", count, static_cast<long long>(fit));
        count = count < 0 ? 0 : int(fit);
    }

    CSurfRoot* root = GetSurfRoot();
    CSurf* top = root ? root->GetRootSurf() : nullptr;
    int layout = RootLayout();

    for (int i = 0; i < count; ++i) {
        BatchEntry e;
        e.kind = msg->GetS32();
        e.flags = msg->GetU32();
        msg->GetS32(); // reserved
        e.id = msg->GetU32();
        e.rect = msg->GetRect();
        e.a = msg->GetS32();
        e.b = msg->GetS32();
        e.delay = (e.flags & ENTRY_FLAG_DELAY) ? msg->GetU16() : 0;
        // Checked before anything of the entry is used, so a record cut short is never applied in
        // part. The entries before it stay in effect.
        if (msg->GetError())
            break;
        uint32_t ms = (e.flags & ENTRY_FLAG_AT_ONCE) ? 0 : uint32_t(duration);

        // A and B each pack two 16-bit values, the high half first: A of 0x00640032 passes 100 and
        // 50. The move takes the batch's full duration even if the entry has ENTRY_FLAG_AT_ONCE.
        if (e.kind == ENTRY_CURSOR) {
            // The id names the cursor's target, which the root finds.
            if (root)
                root->MoveCursorToSurf(e.id, int(uint32_t(e.a) >> 16), e.a & 0xFFFF, int(uint32_t(e.b) >> 16),
                                       e.b & 0xFFFF, uint32_t(duration));
            continue;
        }
        // Here the alpha is in A, while ENTRY_ALPHA has it in B. The entry's id and delay are not
        // used.
        if (e.kind == ENTRY_CURSOR_ALPHA) {
            if (CSurf* cursor = root ? root->GetCursorSurf() : nullptr)
                cursor->Animate(SURF_ANIM_ALPHA, cursor->GetAlpha(), ByteValue(e.a), ms, 0, SURF_CURVE_LINEAR, 1, 0, 0,
                                nullptr);
            continue;
        }
        // Only the subtree of this surf is searched. A missing surf costs just its own entry,
        // since the record has already been read.
        CSurf* surf = FindSurf(e.id);
        if (!surf) {
            DebugText(u"MISSING SURF IN ANIMATEASYNC");
            DebugTraceError("ERROR: batch entry %d: surf 0x%08X not found\n", e.kind, e.id);
            continue;
        }
        // Surfs named by A are looked up from the root.
        CSurf* other = top ? top->FindSurf(uint32_t(e.a)) : nullptr;
        // For kinds whose A is not a surf id, `other` is whatever that number happens to find, and
        // ApplyBatchEntry does not look at it.
        ApplyBatchEntry(surf, other, e, layout, ms, curve);
    }
    return duration;
}

int CSurf::StartAnimateMessage(CTQMSG* msg)
{
    // Taken before the locks, so time spent waiting for them counts as part of the animation
    // instead of putting off its end.
    int64_t start = platform::PerfCounter();
    // HandleSurfPropertyMessage has already read the id to find the surf, so reading starts over
    // and skips it.
    msg->Rewind();
    msg->GetU32(); // the surf id
    CSurfRoot* root = GetSurfRoot();
    // The event is reset before the batch starts, so that the wait afterwards is not ended by the
    // signal of an earlier batch.
    if (root)
        root->ResetAnimationsSettled();
    // When called from HandleSurfPropertyMessage this thread already holds the render lock, so
    // that lock must allow being taken twice. The order, render before animation, is the same in
    // HandleItem; turning it round in one place could deadlock. Both are released on return,
    // before the wait.
    CTQLock render(root ? &root->GetRenderLock() : nullptr);
    CTQLock animation(root ? &root->GetAnimationLock() : nullptr);
    int duration = AnimateAsync(msg);
    // One start time for the whole batch, however long reading it took.
    if (root)
        root->SetAnimationStartAll(start);
    return duration;
}

void CSurf::WaitForAnimateMessage(int durationMs)
{
    CSurfRoot* root = GetSurfRoot();
    if (!root)
        return;
    // A batch of 250 ms sleeps 150 and then waits for the event; one of 100 ms or less goes
    // straight to the event.
    if (durationMs > kBatchSettleMs)
        root->SleepMs(uint32_t(durationMs - kBatchSettleMs));
    root->WaitAnimationsSettled();
}

void CSurf::OnAnimateMessage(CTQMSG* msg)
{
    // `this` may be gone once the locks are released: nothing of it is
    // touched while the batch plays.
    int duration = StartAnimateMessage(msg);
    WaitForAnimateMessage(duration);
}

// ---- Jogs ---------------------------------------------------------------------

void CSurf::Jog(int layout, int mode, int targetDown, int targetUp, int speed, int threshold)
{
    int l = LayoutIndex(layout);
    InputState& input = EditInputState();
    // The position is noted for every mode, as TrackJog measures the distance travelled from here.
    input.trackStartX = m_rect[l].x;
    input.trackStartY = m_rect[l].y;
    input.trackThreshold = threshold;
    switch (mode) {
    case SURF_JOG_STOP:
        StopAnimation(SURF_ANIM_JOG_UP, 2);
        StopAnimation(SURF_ANIM_JOG_DOWN, 2);
        // The closing report has 0 as its second argument, where the reports sent on the way have
        // 1. The states are cleared after it, so a late acknowledgement finds no report owed.
        SendPositionReport(l, 0);
        ClearState(SURF_STATE_JOG_FIRST | SURF_STATE_JOG_OWED);
        break;
    case SURF_JOG_DOWN:
        // Only x is jogged, from where the surf is now; the two directions are separate animation
        // kinds with their own targets.
        StartJog(l, SURF_ANIM_JOG_DOWN, m_rect[l].x, targetDown, speed, threshold);
        break;
    case SURF_JOG_UP:
        StartJog(l, SURF_ANIM_JOG_UP, m_rect[l].x, targetUp, speed, threshold);
        break;
    default:
        break;
    }
}

void CSurf::TrackJog(CSurfAnimation* animation)
{
    const InputState& input = GetInputState();
    // A threshold of 0 turns the reports on the way off.
    if (input.trackThreshold == 0)
        return;
    int l = LayoutIndex(animation->GetLayout());
    // The distance has to exceed the threshold: starting at 100 with a threshold of 50, x = 150
    // sends nothing and x = 151 does.
    if (std::llabs(int64_t(m_rect[l].x) - input.trackStartX) <= input.trackThreshold)
        return;
    uint32_t state = GetState();
    if (state & SURF_STATE_JOG_FIRST) {
        // The controller has not answered the last report yet: owe one.
        AddState(SURF_STATE_JOG_OWED);
        return;
    }
    // SURF_STATE_JOG_OWED is only added while SURF_STATE_JOG_FIRST is set, and FinishTracking
    // swaps one for the other, so here it should never stand alone.
    if (state & SURF_STATE_JOG_OWED)
        ReportAssert("surf", 2800, 1);
    AddState(SURF_STATE_JOG_FIRST);
    SendPositionReport(l, 1);
    // The next distance counts from the position just reported.
    EditInputState().trackStartX = m_rect[l].x;
    EditInputState().trackStartY = m_rect[l].y;
}

void CSurf::FinishTracking(int layout)
{
    int l = LayoutIndex(layout);
    // However many times the threshold was passed while an answer was awaited, one report is sent,
    // with the position of now. That report needs an answer as well, so SURF_STATE_JOG_FIRST stays
    // set; with nothing owed it is cleared and TrackJog may report again.
    if (GetState() & SURF_STATE_JOG_OWED) {
        SetState((GetState() & ~uint32_t(SURF_STATE_JOG_OWED)) | SURF_STATE_JOG_FIRST);
        SendPositionReport(l, 1);
        EditInputState().trackStartX = m_rect[l].x;
        EditInputState().trackStartY = m_rect[l].y;
    } else {
        ClearState(SURF_STATE_JOG_FIRST);
    }
}

// ---- The dispatcher's entry ----------------------------------------------------

bool IsSurfPropertyMessage(uint16_t code)
{
    // Has to agree with HandleItem: a code missing here is refused with -1, and one listed here
    // without a case there ends its message. SURF_MSG_ANIMATE is the exception, handled before the
    // items.
    switch (code) {
    case SURF_MSG_REINIT:
    case SURF_MSG_SET_RECT0:
    case SURF_MSG_SET_RECT1:
    case SURF_MSG_SET_PROPERTY:
    case SURF_MSG_ANIMATE:
    case SURF_MSG_ANIMATE_ASYNC:
    case SURF_MSG_INVALIDATE:
    case SURF_MSG_ANIMATE_CUSTOM:
    case SURF_MSG_ROTATE:
    case SURF_MSG_JOG:
    case SURF_MSG_JOG_ACK:
    case SURF_MSG_SET_SCALE:
    case SURF_MSG_ANIMATE_SCALE:
    case SURF_MSG_PROPERTY_RECT:
    case SURF_MSG_SORT_CHILDREN:
        return true;
    default:
        return false;
    }
}

namespace {

// One item of a message whose code is not 20121; the render lock is held.
// 1 to go on, 0 to end the message.
int HandleItem(CSurf* root, CTQMSG* msg, uint16_t code)
{
    uint32_t id = msg->GetU32();
    if (msg->GetError())
        return 0;
    CSurf* surf = root->FindSurf(id);
    int layout = RootLayout();

    switch (code) {
    case SURF_MSG_REINIT:
        // The type part has no length of its own: without the surf that
        // reads it, nothing after it can be found.
        if (!surf)
            break;
        surf->InitFromMessage(msg, 0);
        return msg->GetError() ? 0 : 1;
    case SURF_MSG_SET_RECT0:
    case SURF_MSG_SET_RECT1: {
        // The fields are read before the surf is checked, here and in most cases below; leaving
        // the switch by `break` ends the message with 0.
        CDXYRect rect = msg->GetRect();
        if (!surf || msg->GetError())
            break;
        int l = code == SURF_MSG_SET_RECT0 ? 0 : 1;
        // A layout animation still running would move the surf away from the new rectangle, so it
        // is stopped first, in this layout only.
        surf->StopAnimation(SURF_ANIM_LAYOUT_RECT, l);
        surf->SetLayoutRect(l, rect, 0);
        return 1;
    }
    case SURF_MSG_SET_PROPERTY: {
        int property = msg->GetS32();
        int value = msg->GetS32();
        uint32_t ms = msg->GetU32();
        if (!surf || msg->GetError())
            break;
        surf->SetProperty(property, value, ms);
        return 1;
    }
    case SURF_MSG_ANIMATE_ASYNC: {
        if (!surf)
            break;
        CSurfRoot* services = GetSurfRoot();
        CTQLock animation(services ? &services->GetAnimationLock() : nullptr);
        // The duration is dropped because nothing waits for this batch; the next message can be
        // handled while it plays.
        surf->AnimateAsync(msg);
        // The flag goes on the root passed in, not on the surf that was animated.
        root->AddState(SURF_STATE_CHECK_VISIBILITY);
        return 1;
    }
    case SURF_MSG_INVALIDATE:
        if (!surf)
            break;
        surf->Invalidate();
        if (CSurfRoot* services = GetSurfRoot())
            services->Wake();
        return 1;
    case SURF_MSG_ANIMATE_CUSTOM: {
        uint32_t flags = msg->GetU32();
        int a = msg->GetS32();
        int b = msg->GetS32();
        uint32_t ms = msg->GetU32();
        if (!surf || msg->GetError())
            break;
        surf->AnimateCustom(flags, a, b, ms);
        return 1;
    }
    case SURF_MSG_ROTATE: {
        int axis = msg->GetS32();
        int degrees = msg->GetS32();
        uint32_t ms = msg->GetU32();
        uint32_t flags = msg->GetU32();
        if (!surf || msg->GetError())
            break;
        surf->AnimateRotation(axis, degrees, ms, flags);
        return 1;
    }
    case SURF_MSG_JOG: {
        int mode = msg->GetS32();
        int down = msg->GetS32();
        int up = msg->GetS32();
        int speed = msg->GetS32();
        int threshold = msg->GetS32();
        if (!surf || msg->GetError())
            break;
        surf->Jog(layout, mode, down, up, std::clamp(speed, -kMaxJogSpeed, kMaxJogSpeed), threshold);
        return 1;
    }
    case SURF_MSG_JOG_ACK:
        if (surf)
            surf->FinishTracking(0);
        return 1;
    case SURF_MSG_SET_SCALE: {
        CDXYRect r = ReadScale16(msg);
        if (!surf || msg->GetError())
            break;
        surf->StopAnimation(SURF_ANIM_SCALE_RECT, 2);
        surf->SetScaleRect(r.x, r.y, r.dx, r.dy);
        return 1;
    }
    case SURF_MSG_ANIMATE_SCALE: {
        CDXYRect r = ReadScale16(msg);
        uint32_t ms = msg->GetU32();
        if (!surf || msg->GetError())
            break;
        surf->AnimateRect(layout, SURF_ANIM_SCALE_RECT, surf->GetScaleRect(), r, 0, ms, 0, SURF_CURVE_LINEAR, 1);
        return 1;
    }
    case SURF_MSG_PROPERTY_RECT: {
        int kind = msg->GetS32();
        int l = msg->GetS32();
        CDXYRect rect = msg->GetRect();
        uint32_t ms = msg->GetU32();
        if (msg->GetError())
            return 0;
        if (surf)
            surf->SetPropertyRect(kind, l, rect, ms);
        return 1;
    }
    case SURF_MSG_SORT_CHILDREN:
        msg->GetU32(); // not used
        if (!surf)
            break;
        surf->SortChildren();
        return 1;
    default:
        return 0;
    }
    // Only a missing surf is traced; a failed read ends the message silently.
    if (!surf)
        DebugTraceError("ERROR: message %u: surf 0x%08X not found\n", unsigned(code), id);
    return 0;
}

} // namespace

int HandleSurfPropertyMessage(CSurf* root, CTQMSG* msg)
{
    uint16_t code = msg->GetCode();
    if (!IsSurfPropertyMessage(code))
        return -1;
    // The code is one this function takes, so without a root the answer is 0 and not -1.
    if (!root)
        return 0;
    msg->Rewind();
    CSurfRoot* services = GetSurfRoot();

    if (code == SURF_MSG_ANIMATE) {
        int duration;
        {
            // The inner block ends the lock's life before the wait below. Holding it longer would
            // stop the drawing of the very animation that is waited for.
            CTQLock render(services ? &services->GetRenderLock() : nullptr);
            uint32_t id = msg->GetU32();
            CSurf* surf = msg->GetError() ? nullptr : root->FindSurf(id);
            if (!surf) {
                DebugTraceError("ERROR: message %u: surf 0x%08X not found\n", unsigned(code), id);
                return 0;
            }
            duration = surf->StartAnimateMessage(msg);
        }
        // Played without the render lock, so the main loop draws it.
        CSurf::WaitForAnimateMessage(duration);
        return 1;
    }

    bool oneItem = code == SURF_MSG_ANIMATE_ASYNC || code == SURF_MSG_INVALIDATE || code == SURF_MSG_SORT_CHILDREN;
    // The first word is one less than the number of items: 0 means one item, 2 means three.
    int items = oneItem ? 1 : msg->GetFirstWord() + 1;
    // Held over all items, so that no frame shows only some of them applied. If one fails, those
    // before it keep their effect.
    CTQLock render(services ? &services->GetRenderLock() : nullptr);
    for (int i = 0; i < items; ++i) {
        if (!HandleItem(root, msg, code))
            return 0;
    }
    return 1;
}

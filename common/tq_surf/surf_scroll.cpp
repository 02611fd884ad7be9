// CSurfScroll: the record, properties, custom animations, animation steps,
// bar layout, position reports, pinned header and followers. Input is in
// surf_scroll_input.cpp, drawing in surf_scroll_draw.cpp.
#include "tq_surf/surf_scroll.h"

#include <algorithm>
#include <cstdlib>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"

namespace {

// Bars appear, disappear and content returns into range over this long.
constexpr uint32_t kScrollAnimMs = 250;
// The bars fade back this long after everything came to rest.
constexpr uint32_t kBarHideMs = 500;

// Controller properties (20120).
constexpr int kPropReportIfMoved = 0x100000;
constexpr int kPropHeader = 0x1000000;
constexpr int kPropX0 = 0x2000000;
constexpr int kPropY0 = 0x3000000;
constexpr int kPropX1 = 0x4000000;
constexpr int kPropY1 = 0x5000000;
constexpr int kPropBarMaster = 0xC000000;
constexpr int kPropCarousel0 = 0xD000000;
constexpr int kPropCarousel1 = 0xE000000;
// The carousel field a carousel property's top byte selects (the low 24
// bits are the value).
enum {
    kCarouselHalfWidth = 1,
    kCarouselFalloff = 2,
    kCarouselRotation = 3,
    kCarouselAlphaEnd = 4,
    kCarouselScaleEnd = 5,
    kCarouselShift = 6,
};
constexpr int kPropMode = 0xF000000;
constexpr int kPropFadeHeight = 0x40000000;

// Custom animations (20136).
constexpr uint32_t kCustomKeepX0 = 0x6000000;
constexpr uint32_t kCustomKeepY0 = 0x7000000;
constexpr uint32_t kCustomKeepX1 = 0x8000000;
constexpr uint32_t kCustomKeepY1 = 0x9000000;
constexpr uint32_t kCustomContent0 = 0xA000000;
constexpr uint32_t kCustomContent1 = 0xB000000;
constexpr uint32_t kCustomFollower = 0x10000000;

// The wire carries content sizes as u32: anything beyond this is taken as
// this, so that view - content and every product below stay in 64 bits
// without surprises.
constexpr uint32_t kMaxContent = 0x3FFFFFFF;

CSurf* CreateScroll(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfScroll(parent, id, rect0, rect1, typeCode);
}

} // namespace

// One creator serves all four codes; the code it passes on decides which extra record parts
// InitFromMessage reads.
void RegisterSurfScrollTypes()
{
    for (int code : {kSurfTypeScroll, kSurfTypeScrollCarousel, kSurfTypeScrollClipped, kSurfTypeScrollStencil})
        RegisterSurfType(code, CreateScroll);
}

// ---- Construction ---------------------------------------------------------------

CSurfScroll::CSurfScroll(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode), m_scrollTypeCode(typeCode)
{
    m_holdStart = TQGetTickCount();
}

CSurfScroll::~CSurfScroll()
{
    // The state bit says that a hide timer was started. The root must drop it here, or it would
    // later call OnTimer on a deleted surf.
    if (GetState() & SCROLL_STATE_TIMER) {
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
    }
    for (CScrollBarInfo& bar : m_bars) {
        ReleaseBarImage(bar);
        DeleteBarBuffers(bar);
    }
    delete m_pFadeBuffer;
}

// Gives back the reference LayoutScrollBar took and clears the pointer, so a second call does
// nothing and the next layout can fetch the image again by its id.
void CSurfScroll::ReleaseBarImage(CScrollBarInfo& bar)
{
    // Under the render lock on the main thread, as the store releases its
    // own images.
    if (bar.image != nullptr)
        bar.image->Release();
    bar.image = nullptr;
}

void CSurfScroll::DeleteBarBuffers(CScrollBarInfo& bar)
{
    // Buffer destructors hand their names to the release queues.
    delete bar.thumb;
    delete bar.upArrow;
    delete bar.downArrow;
    bar.thumb = nullptr;
    bar.upArrow = nullptr;
    bar.downArrow = nullptr;
}

// Any index other than 1, and a missing root, count as layout 0, so the result can index the
// per-layout arrays.
int CSurfScroll::RootLayout()
{
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr && root->GetLayoutIndex() == 1 ? 1 : 0;
}

// The lowest allowed scroll position; positions run from here up to 0. A view of 400 over content
// of 1000 gives 400 - 1000 = -600. Content of 300 gives 400 - 400 = 0, so the result is never
// above 0 and can serve as the lower bound of a clamp.
int CSurfScroll::LowerX(int l) const
{
    return ClampInt64ToInt(int64_t(ViewW(l)) - std::max<int64_t>(ViewW(l), m_contentW[l]));
}

int CSurfScroll::LowerY(int l) const
{
    return ClampInt64ToInt(int64_t(ViewH(l)) - std::max<int64_t>(ViewH(l), m_contentH[l]));
}

// Stores the sizes and nothing else: bars are not laid out, the position is not brought into range
// and no redraw is asked for.
void CSurfScroll::SetContentSize(int layout, int width, int height)
{
    const int l = L(layout);
    m_contentW[l] = std::max(width, 0);
    m_contentH[l] = std::max(height, 0);
}

// ---- The record -----------------------------------------------------------------

void CSurfScroll::ReadBars(CTQMSG* msg)
{
    m_bars[0].enabled = (m_style & SCROLL_STYLE_VERTICAL_BAR) ? 1 : 0;
    m_bars[1].enabled = (m_style & SCROLL_STYLE_HORIZONTAL_BAR) ? 1 : 0;
    for (CScrollBarInfo& bar : m_bars) {
        // Each bar takes four words, the vertical bar first. The first word packs four bytes:
        // 0x0C040810 gives thickness 12, margin 4, start inset 8 and end inset 16.
        const uint32_t a = msg->GetU32();
        const uint32_t b = msg->GetU32();
        const uint32_t c = msg->GetU32();
        const uint32_t d = msg->GetU32();
        bar.thickness = int(a >> 24);
        bar.margin = int((a >> 16) & 0xFF);
        bar.startInset = int((a >> 8) & 0xFF);
        bar.endInset = int(a & 0xFF);
        // The old image goes only when the id changes. The new one is not fetched here but by
        // LayoutScrollBar, which looks for an image when the pointer is null.
        if (bar.imageId != b)
            ReleaseBarImage(bar);
        bar.imageId = b;
        bar.capStart = int((c >> 8) & 0xFF);
        bar.capEnd = int(c & 0xFF);
        bar.reportStep = int(d & 0xFFFF);
        bar.rebuild = 1;
    }
}

// Each start position is also the committed one, so both agree before the first scroll. The wire
// order is x then y, layout 0 before layout 1.
void CSurfScroll::ReadInitialPositions(CTQMSG* msg)
{
    for (int l = 0; l < 2; ++l) {
        m_scrollX2[l] = m_committedX[l] = msg->GetS32();
        m_scrollY2[l] = m_committedY[l] = msg->GetS32();
    }
}

// The reads must keep this order, since each one moves the message on: sizes, bars, optional
// positions, then the part of the type code.
void CSurfScroll::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    for (int l = 0; l < 2; ++l) {
        // The limit is applied while the value is still unsigned; 0xFFFFFFFF turned into an int
        // first would be -1 and slip under it.
        m_contentW[l] = int(std::min(msg->GetU32(), kMaxContent));
        m_contentH[l] = int(std::min(msg->GetU32(), kMaxContent));
    }
    ReadBars(msg);
    if (flags & 0x2)
        ReadInitialPositions(msg);
    if (m_scrollTypeCode == kSurfTypeScrollClipped) {
        m_clipTop = msg->GetU16();
        m_clipBottom = msg->GetU16();
    }
    if (m_scrollTypeCode == kSurfTypeScrollCarousel) {
        bool fades = false;
        for (int l = 0; l < 2; ++l) {
            CCarouselParams& c = m_carousel[l];
            c.halfWidth = msg->GetU16();
            c.falloff = msg->GetU16();
            c.shift = msg->GetU16();
            c.alphaEnd = msg->GetU8();
            c.rotation = msg->GetU8();
            c.scaleEnd = msg->GetU16();
            CEdgeFadeParams& f = m_fade[l];
            f.top = msg->GetU16();
            f.bottom = msg->GetU16();
            for (uint8_t& a : f.alpha)
                a = msg->GetU8();
            // One nonzero fade height in either layout is enough to switch the whole surf to
            // drawing through a texture.
            fades = fades || f.top != 0 || f.bottom != 0;
        }
        m_mode = msg->GetU8();
        for (uint32_t& id : m_followerIds)
            id = msg->GetU32();
        m_dim = msg->GetU8();
        if (fades) {
            // The faded view draws its content through a texture of its own.
            SetCacheRoot(this);
            m_style |= SURF_STYLE_RENDER_TO_TEXTURE;
        }
    }
    if (m_scrollTypeCode == kSurfTypeScrollStencil) {
        m_stencilRadius = int(std::min<uint32_t>(msg->GetU32(), 0x7FFF));
        m_pressDelay = int(std::min<uint32_t>(msg->GetU32(), 60000));
        m_holdTime = int(std::min<uint32_t>(msg->GetU32(), 60000));
    }
    // Comes last because the layout needs the content sizes, the bar fields and the start
    // positions read above.
    const int l = RootLayout();
    LayoutScrollBar(l, 0);
    LayoutScrollBar(l, 1);
}

// ---- Bars -------------------------------------------------------------------------

void CSurfScroll::LayoutScrollBar(int layout, int axis)
{
    // Axis 1 is the horizontal bar, any other value the vertical one. The bar record is shared by
    // both layouts, so it holds the geometry of the layout that was laid out last.
    const int l = L(layout);
    CScrollBarInfo& bar = m_bars[axis == 1 ? 1 : 0];
    const bool vertical = axis != 1;
    const int view = vertical ? ViewH(l) : ViewW(l);
    const int content = vertical ? m_contentH[l] : m_contentW[l];
    // No bar is shown when it is disabled or everything fits, but the position may now be out of
    // range. With the bar disabled, a view of 400, content of 500 and position -300, the lower
    // limit is -100 and the content glides back to it.
    if (!bar.enabled || view >= content) {
        ReleaseBarImage(bar);
        bar.thumbLength = 0;
        const int pos = vertical ? m_scrollY2[l] : m_scrollX2[l];
        const int lower = vertical ? LowerY(l) : LowerX(l);
        const int inRange = std::clamp(pos, lower, 0);
        if (inRange != pos) {
            if (vertical)
                AnimateY(l, inRange, kScrollAnimMs, SURF_CURVE_LINEAR);
            else
                AnimateX(l, inRange, kScrollAnimMs, SURF_CURVE_LINEAR);
        }
        bar.rebuild = 1;
        return;
    }
    // The view's sides may lie at either end of the int range.
    int64_t x = 0, y = 0, w = ViewW(l), h = ViewH(l);
    // A bar with a drawn mode spans the full side of the view: margin and insets are skipped, and
    // no image is fetched for it.
    const bool full = bar.drawnMode != 0;
    if (vertical) {
        if (!full && !(m_style & SCROLL_STYLE_AUTO_LAYOUT))
            w -= bar.margin;
        // The bar sits against the right edge, inside the margin if there is one: width 400,
        // margin 4 and thickness 12 put it at x = 384.
        x = w - bar.thickness;
        w = bar.thickness;
        if (!full) {
            y += bar.startInset;
            h -= int64_t(bar.startInset) + bar.endInset;
        }
    } else {
        if (!full)
            h -= bar.margin;
        y = h - bar.thickness;
        h = bar.thickness;
        if (!full) {
            x += bar.startInset;
            w -= int64_t(bar.startInset) + bar.endInset;
        }
    }
    const CDXYRect r(ClampInt64ToInt(x), ClampInt64ToInt(y), ClampInt64ToInt(w), ClampInt64ToInt(h));
    bar.barRect = r;
    const int track = vertical ? r.dy : r.dx;
    // The thumb takes the share of the track that the view has of the content: view 400, content
    // 1000 and track 400 give 160. It is never shorter than the bar is thick, so very long content
    // still leaves a visible thumb.
    bar.thumbLength = std::max(MulDivToInt(view, track, content), bar.thickness);
    UpdateThumbOffset(l, axis);
    if (!full && bar.image == nullptr && bar.imageId != 0) {
        if (CGraphicStore* store = GetGraphicStore()) {
            // The bar takes a reference of its own on the store's image; ReleaseBarImage gives it
            // back.
            bar.image = store->GetItem(bar.imageId, 0);
            if (bar.image != nullptr)
                bar.image->AddRef();
        }
    }
}

// Maps the scroll range onto the free part of the track. Position -300, track 400, thumb 160,
// content 1000 and view 400 give 300 * 240 / 600 = 120, half way down the 240 free pixels. It
// relies on barRect and thumbLength from the last LayoutScrollBar.
void CSurfScroll::UpdateThumbOffset(int layout, int axis)
{
    const int l = L(layout);
    CScrollBarInfo& bar = m_bars[axis == 1 ? 1 : 0];
    if (bar.image == nullptr && !bar.drawnMode)
        return;
    const bool vertical = axis != 1;
    const int view = vertical ? ViewH(l) : ViewW(l);
    const int content = vertical ? m_contentH[l] : m_contentW[l];
    const int pos = vertical ? m_scrollY2[l] : m_scrollX2[l];
    const int track = vertical ? bar.barRect.dy : bar.barRect.dx;
    // Also keeps the divisor below above zero.
    if (content <= view) {
        bar.thumbOffset = 0;
        return;
    }
    bar.thumbOffset = MulDivToInt(-int64_t(pos), int64_t(track) - bar.thumbLength, int64_t(content) - view);
}

void CSurfScroll::OnGraphicsChanged()
{
    // Images may be gone: take them again at the next layout.
    for (CScrollBarInfo& bar : m_bars)
        ReleaseBarImage(bar);
    AddState(SCROLL_STATE_RELAYOUT);
    CSurf::OnGraphicsChanged();
}

int CSurfScroll::SetLayoutRect(int layout, const CTQRect& rect, int noRedraw)
{
    // The relayout is only marked, and only when the base class reports a change; the bars keep
    // their old geometry until it is carried out.
    const int changed = CSurf::SetLayoutRect(layout, rect, noRedraw);
    if (changed)
        AddState(SCROLL_STATE_RELAYOUT);
    return changed;
}

// ---- Geometry -------------------------------------------------------------------

int CSurfScroll::ToRootX(int layout, int x)
{
    // Children are placed in content coordinates, so the scroll position is added before the base
    // class converts: x 50 at scroll -30 lies at 20 in the view.
    const int l = L(layout);
    return CSurf::ToRootX(l, ClampInt64ToInt(int64_t(x) + m_scrollX2[l]));
}

int CSurfScroll::ToRootY(int layout, int y)
{
    const int l = L(layout);
    return CSurf::ToRootY(l, ClampInt64ToInt(int64_t(y) + m_scrollY2[l]));
}

// The part of the content the view shows, in content coordinates. With no offset and a vertical
// position of -300 it starts at y 300 and has the view's size. The negation is done in 64 bits
// because the lowest int has no positive counterpart.
CDXYRect CSurfScroll::GetVisibleRect(int layout, const CTQRect& offset)
{
    const int l = L(layout);
    return CDXYRect(ClampInt64ToInt(-int64_t(offset.x) - m_scrollX2[l]),
                    ClampInt64ToInt(-int64_t(offset.y) - m_scrollY2[l]), ViewW(l), ViewH(l));
}

// ---- Positions ------------------------------------------------------------------

void CSurfScroll::SetX(int layout, int x)
{
    const int l = L(layout);
    m_scrollX2[l] = x;
    // Followers are moved for the layout in force alone; a change to the other layout leaves them
    // where they are.
    if (l == RootLayout())
        MoveFollowers(l);
    UpdateThumbOffset(l, 1);
    Invalidate();
    AddState(SURF_STATE_REDRAW);
}

void CSurfScroll::SetY(int layout, int y)
{
    const int l = L(layout);
    m_scrollY2[l] = y;
    UpdateThumbOffset(l, 0);
    // The header and the other layout depend on the new position, so both come after it is stored.
    // ApplyAnimation makes the same two calls for each vertical step.
    PinHeader(l);
    FollowOtherLayout(l);
    Invalidate();
    AddState(SURF_STATE_REDRAW);
}

// Starts from the current position, not the committed one, so a new target during a running scroll
// causes no jump.
void CSurfScroll::AnimateX(int layout, int to, uint32_t ms, int curve)
{
    const int l = L(layout);
    Animate(XKind(l), m_scrollX2[l], to, ms, 0, curve, SURF_ANIM_FLAG_DEFAULT, 0, 0, nullptr);
}

void CSurfScroll::AnimateY(int layout, int to, uint32_t ms, int curve, uint32_t flags)
{
    const int l = L(layout);
    Animate(YKind(l), m_scrollY2[l], to, ms, 0, curve, flags, 0, 0, nullptr);
}

bool CSurfScroll::IsScrollAnimating(int layout)
{
    const int l = L(layout);
    return FindAnimation(XKind(l)) != nullptr || FindAnimation(YKind(l)) != nullptr;
}

void CSurfScroll::StopScrollAnimations()
{
    for (int kind : {kAnimScrollX0, kAnimScrollX1, kAnimScrollY0, kAnimScrollY1})
        StopAnimation(kind, 2);
}

// ---- Reports ----------------------------------------------------------------------

void CSurfScroll::SendScrollReport(int layout)
{
    // Reports where the content is about to come to rest: the pending distance is added and the
    // sum clamped to the range. At y -580 with -50 pending and a lower limit of -600, the report
    // says -600.
    const int l = L(layout);
    const int x = std::clamp(ClampInt64ToInt(int64_t(m_scrollX2[l]) + m_pendingX), LowerX(l), 0);
    const int y = std::clamp(ClampInt64ToInt(int64_t(m_scrollY2[l]) + m_pendingY), LowerY(l), 0);
    CTQMSG msg(0, SURF_MSG_SCROLL_POSITION);
    msg.PutU32(m_pParent != nullptr ? m_pParent->GetId() : 0);
    msg.PutU32(m_id);
    msg.PutU32(uint32_t(RootLayout()));
    msg.PutU32(uint32_t(x));
    msg.PutU32(uint32_t(y));
    SendSurfReport(&msg);
    // Later reports measure their distance from these clamped values, not from the raw position.
    m_reportedX = x;
    m_reportedY = y;
}

void CSurfScroll::SendExtentReport(int layout)
{
    const int l = L(layout);
    CTQMSG msg(0, SURF_MSG_SCROLL_EXTENT);
    msg.PutU32(m_pParent != nullptr ? m_pParent->GetId() : 0);
    msg.PutU32(m_id);
    msg.PutU32(uint32_t(l));
    msg.PutU32(uint32_t(m_contentW[l]));
    msg.PutU32(uint32_t(m_contentH[l]));
    SendSurfReport(&msg);
}

// Decides whether an animation step is worth a report. With a step of 50 and -100 reported last,
// -140 sends nothing and -151 does. On the final step with no tracking in progress the threshold
// drops to 0, so any remaining difference counts. A report disarms further ones until
// kPropReportIfMoved arms them again.
void CSurfScroll::ReportStep(CSurfAnimation* a, int axis)
{
    const bool idle = m_tracking == kScrollIdle;
    const bool final = a->IsDone() != 0;
    const int layout = (a->GetKind() == kAnimScrollX1 || a->GetKind() == kAnimScrollY1) ? 1 : 0;
    if (axis == 1) {
        const int step = m_bars[1].reportStep;
        const int64_t moved = std::llabs(int64_t(m_scrollX2[layout]) - m_reportedX);
        if (step != 0 && m_reportArmed && moved > ((final && idle) ? 0 : step)) {
            m_reportArmed = 0;
            SendScrollReport(layout);
        } else if ((m_style & SCROLL_STYLE_PAGING) && final && idle) {
            m_reportArmed = 0;
            SendScrollReport(layout);
        }
        return;
    }
    const int step = m_bars[0].reportStep;
    const int64_t moved = std::llabs(int64_t(m_scrollY2[layout]) - m_reportedY);
    // Unlike the horizontal axis, intermediate vertical steps count only when the animation
    // carries flag bit 1; the final step counts either way.
    if (step != 0 && ((a->GetFlags() & 1) || final) && m_reportArmed && moved > ((final && idle) ? 0 : step)) {
        m_reportArmed = 0;
        SendScrollReport(layout);
    }
}

// ---- Animation steps ----------------------------------------------------------------

void CSurfScroll::ApplyAnimation(CSurfAnimation* a)
{
    const int kind = a->GetKind();
    const int v = a->GetCurrent();
    switch (kind) {
    case kAnimScrollX0:
    case kAnimScrollX1: {
        const int l = kind == kAnimScrollX1 ? 1 : 0;
        SetX(l, v);
        if (a->IsDone())
            m_committedX[l] = v;
        ReportStep(a, 1);
        break;
    }
    case kAnimScrollY0:
    case kAnimScrollY1: {
        const int l = kind == kAnimScrollY1 ? 1 : 0;
        // Must come before ReportStep, whose report adds m_pendingY: an end at -300 with -40 still
        // pending would be reported as -340.
        if (a->IsDone()) {
            m_committedY[l] = v;
            m_pendingY = 0;
        }
        m_scrollY2[l] = v;
        UpdateThumbOffset(l, 0);
        ReportStep(a, 0);
        PinHeader(l);
        FollowOtherLayout(l);
        break;
    }
    case kAnimBarMaster:
        m_barMaster = std::clamp(v, 0, 255);
        break;
    case kAnimBarFade:
        m_barFade = std::clamp(v, 0, 255);
        break;
    case kAnimFadeTop0:
    case kAnimFadeBottom0:
    case kAnimFadeTop1:
    case kAnimFadeBottom1: {
        // Relies on the four kinds being consecutive: top 0, bottom 0, top 1, bottom 1. For bottom
        // 1 the comparison picks layout 1, and the odd distance of 3 from the first kind picks the
        // bottom.
        CEdgeFadeParams& f = m_fade[kind >= kAnimFadeTop1 ? 1 : 0];
        ((kind - kAnimFadeTop0) % 2 == 0 ? f.top : f.bottom) = std::max(v, 0);
        break;
    }
    case kAnimUpArrow:
        m_upAlpha = std::clamp(v, 0, 255);
        break;
    case kAnimDownArrow:
        m_downAlpha = std::clamp(v, 0, 255);
        break;
    default:
        // Kinds of the base class return here and skip the redraw request below, leaving that to
        // the base.
        CSurf::ApplyAnimation(a);
        return;
    }
    Invalidate();
    AddState(SURF_STATE_REDRAW);
}

int CSurfScroll::OnAnimationsFinished()
{
    // While tracking goes on, the content is not at rest, so neither the closing report nor the
    // hide timer is due.
    if (m_tracking != kScrollIdle)
        return CSurf::OnAnimationsFinished();
    m_pendingX = 0;
    m_pendingY = 0;
    const int l = RootLayout();
    // Catches a rest position that no step reported, for instance when the bar's report step is 0.
    if (m_reportArmed && (m_scrollX2[l] != m_reportedX || m_scrollY2[l] != m_reportedY)) {
        m_reportArmed = 0;
        SendScrollReport(l);
    }
    if (m_barFade != kBarRest) {
        if (CSurfRoot* root = GetSurfRoot()) {
            // An earlier timer is removed first, so the 500 ms count from this rest and a single
            // one-shot timer is pending. The state bit lets FadeBars and the destructor know that
            // there is one to remove.
            if (GetState() & SCROLL_STATE_TIMER)
                root->RemoveTimers(this);
            AddState(SCROLL_STATE_TIMER);
            root->AddTimer(this, kBarHideMs, 0);
        }
    }
    return CSurf::OnAnimationsFinished();
}

void CSurfScroll::FadeBars(int target)
{
    const bool anyBar =
        m_bars[0].image != nullptr || m_bars[0].drawnMode || m_bars[1].image != nullptr || m_bars[1].drawnMode;
    // Repeated calls with the same target leave the running fade alone; restarting it on every
    // move would keep it from finishing.
    if (!anyBar || target == m_barFadeTarget)
        return;
    m_barFadeTarget = target;
    StopAnimation(kAnimBarFade, 2);
    // Showing the bars cancels a pending hide, which would otherwise fade them out in the middle
    // of a new scroll.
    if (target != kBarRest && (GetState() & SCROLL_STATE_TIMER)) {
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
        ClearState(SCROLL_STATE_TIMER);
    }
    Animate(kAnimBarFade, m_barFade, target, kScrollAnimMs, 2, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_DEFAULT, 0, 0,
            nullptr);
}

// Bits 0 and 1 of m_arrowFlags hold whether the up and down arrows are wanted, so a fade starts
// only when that changes. With view 400 and content 1000, position 0 wants only the down arrow,
// -300 both, and -600 only the up arrow, as -600 < -600 is false.
void CSurfScroll::UpdateArrows(int layout)
{
    const int l = L(layout);
    const int y = m_scrollY2[l];
    const bool up = y < 0;
    if (up != ((m_arrowFlags & 1) != 0)) {
        Animate(kAnimUpArrow, m_upAlpha, up ? 255 : 0, kScrollAnimMs, 0, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_DEFAULT, 0,
                0, nullptr);
        m_arrowFlags ^= 1;
    }
    const bool down = int64_t(ViewH(l)) - m_contentH[l] < y;
    if (down != ((m_arrowFlags & 2) != 0)) {
        Animate(kAnimDownArrow, m_downAlpha, down ? 255 : 0, kScrollAnimMs, 0, SURF_CURVE_LINEAR,
                SURF_ANIM_FLAG_DEFAULT, 0, 0, nullptr);
        m_arrowFlags ^= 2;
    }
}

// ---- Header and followers ---------------------------------------------------------

CSurf* CSurfScroll::FindHeader()
{
    // The header is kept by id and looked up each time, so one that has been deleted simply is not
    // found. The scroll itself is refused as its own header.
    if (m_headerId == 0)
        return nullptr;
    CSurf* h = FindSurf(m_headerId);
    return h != this ? h : nullptr;
}

void CSurfScroll::PinHeader(int layout)
{
    const int l = L(layout);
    CSurf* header = FindHeader();
    if (header == nullptr)
        return;
    // t becomes the header's top as seen in the view: its own y, the scroll position and the y of
    // each parent up to this surf. At y 0 and scroll -120, t is -120 and the header moves down to
    // y 120, the view's top edge. Scrolling back to -50 makes t 70, and y returns to 50. The
    // minimum stops that way back at y 0.
    int64_t t = int64_t(header->GetRect(l).y) + m_scrollY2[l];
    for (CSurf* s = header->GetParent(); s != nullptr && s != this; s = s->GetParent())
        t += s->GetRect(l).y;
    CTQRect r = header->GetRect(l);
    if (t > 0)
        r.y = ClampInt64ToInt(int64_t(r.y) - std::min<int64_t>(r.y, t));
    else if (t < 0)
        r.y = ClampInt64ToInt(int64_t(r.y) - t);
    else
        return;
    header->SetLayoutRect(l, r, 0);
}

void CSurfScroll::MoveFollowers(int layout)
{
    const int l = L(layout);
    CSurf* top = GetRootSurf();
    if (top == nullptr)
        return;
    for (uint32_t id : m_followerIds) {
        if (id == 0)
            continue;
        // The search starts at the root because a follower may lie anywhere in the tree. A scroll
        // that named itself would come back here through SetX without end.
        CSurf* f = top->FindSurf(id);
        if (f != nullptr && f != this)
            f->SetScrollPosition(l, m_scrollX2[l], m_scrollY2[l], ViewW(l), ViewH(l), m_contentW[l], m_contentH[l]);
    }
}

// Takes the source's position as a share of its range and applies it to this surf's own range;
// only the horizontal position is used. A source at -300 of 600 puts a follower with a range of
// 200 at 200 * -300 / 600 = -100.
void CSurfScroll::SetScrollPosition(int layout, int scrollX, int scrollY, int viewWidth, int viewHeight,
                                    int contentWidth, int contentHeight)
{
    const int l = L(layout);
    // A source whose content is no wider than its view has no range to
    // share: the follower stays where it is.
    const int64_t sourceRange = int64_t(contentWidth) - viewWidth;
    if (sourceRange == 0)
        return;
    SetX(l, MulDivToInt(int64_t(m_contentW[l]) - ViewW(l), scrollX, sourceRange));
}

// Writes the other layout's position directly: going through SetY would call this function for
// that layout, which would set this one again, and so on.
void CSurfScroll::FollowOtherLayout(int layout)
{
    if (!(m_style & SCROLL_STYLE_FOLLOW_LAYOUT))
        return;
    const int l = L(layout);
    const int o = 1 - l;
    const int64_t range = int64_t(m_contentH[l]) - ViewH(l);
    const int64_t otherRange = int64_t(m_contentH[o]) - ViewH(o);
    // Proportional following scales by the two ranges: -200 of 600 becomes -100 of 300, and 0 if
    // either layout has no range. Otherwise the same position is copied but stopped at the other
    // layout's end, so -500 becomes -300 for a range of 300.
    if (m_style & SCROLL_STYLE_FOLLOW_PROPORTIONAL) {
        m_scrollY2[o] = range > 0 && otherRange > 0 ? MulDivToInt(m_scrollY2[l], otherRange, range) : 0;
    } else if (otherRange > 0) {
        m_scrollY2[o] = std::max<int>(m_scrollY2[l], ClampInt64ToInt(-otherRange));
    }
}

// ---- Properties and custom animations ------------------------------------------------

void CSurfScroll::SetProperty(int property, int value, uint32_t ms)
{
    switch (property) {
    case kPropReportIfMoved: {
        const int l = RootLayout();
        // The horizontal step is tolerated only during a horizontal animation; at rest any
        // difference is reported at once. If nothing has moved far enough, the report is armed
        // instead and a later step or the end of the animations sends it.
        const bool xMoving = FindAnimation(kAnimScrollX0) != nullptr || FindAnimation(kAnimScrollX1) != nullptr;
        const int stepX = xMoving ? m_bars[1].reportStep : 0;
        const int stepY = m_bars[0].reportStep;
        if (std::llabs(int64_t(m_scrollX2[l]) - m_reportedX) > stepX ||
            std::llabs(int64_t(m_scrollY2[l]) - m_reportedY) > stepY) {
            m_reportArmed = 0;
            SendScrollReport(l);
        } else {
            m_reportArmed = 1;
        }
        return;
    }
    case kPropHeader: {
        if (uint32_t(value) == m_headerId)
            return;
        const int l = RootLayout();
        // The old header must be looked up before the id is replaced. It glides back to y 0, while
        // the new one is pinned at once.
        if (CSurf* old = FindHeader()) {
            CTQRect to = old->GetRect(l);
            to.y = 0;
            old->AnimateRect(l, SURF_ANIM_LAYOUT_RECT, old->GetRect(l), to, 0, kScrollAnimMs, 0, SURF_CURVE_LINEAR, 0);
        }
        m_headerId = uint32_t(value);
        PinHeader(l);
        return;
    }
    case kPropX0:
    case kPropX1: {
        const int l = property == kPropX1 ? 1 : 0;
        if (ms > 0) {
            AnimateX(l, value, ms, SURF_CURVE_THREE_PHASE);
        } else {
            // A scroll animation still running would overwrite the new position with its next
            // step.
            StopAnimation(XKind(l), 2);
            SetX(l, value);
        }
        // The target counts as committed at once, even while the animation is still on its way.
        m_committedX[l] = value;
        return;
    }
    case kPropY0:
    case kPropY1: {
        const int l = property == kPropY1 ? 1 : 0;
        if (ms > 0) {
            AnimateY(l, value, ms, SURF_CURVE_THREE_PHASE);
            FadeBars(kBarShown);
        } else {
            StopAnimation(YKind(l), 2);
            SetY(l, value);
        }
        m_committedY[l] = value;
        return;
    }
    case kPropBarMaster:
        if (ms > 0) {
            Animate(kAnimBarMaster, m_barMaster, std::clamp(value, 0, 255), ms, 0, SURF_CURVE_LINEAR,
                    SURF_ANIM_FLAG_DEFAULT, 0, 0, nullptr);
        } else {
            m_barMaster = std::clamp(value, 0, 255);
            Invalidate();
        }
        return;
    case kPropCarousel0:
    case kPropCarousel1: {
        CCarouselParams& c = m_carousel[property == kPropCarousel1 ? 1 : 0];
        // The value carries its own field selector: 0x02000140 has 2 in the top byte and sets the
        // falloff to 320. An unknown selector changes nothing and asks for no redraw.
        const int v = value & 0xFFFFFF;
        switch (uint32_t(value) >> 24) {
        case kCarouselHalfWidth:
            c.halfWidth = v;
            break;
        case kCarouselFalloff:
            c.falloff = v;
            break;
        case kCarouselRotation:
            c.rotation = v;
            break;
        case kCarouselAlphaEnd:
            c.alphaEnd = v;
            break;
        case kCarouselScaleEnd:
            c.scaleEnd = v;
            break;
        case kCarouselShift:
            c.shift = v;
            break;
        default:
            return;
        }
        Invalidate();
        return;
    }
    case kPropMode:
        m_mode = value;
        return;
    default:
        break;
    }
    if (property == kPropFadeHeight) {
        // The top four bits choose top and bottom of layout 0 (1, 2), then of layout 1 (3, 4).
        // 0x30000028 sets the top fade of layout 1 to 40. The animation kind is found by the same
        // count, so the order of the kinds must match.
        const uint32_t selector = uint32_t(value) >> 28;
        const int height = value & 0x0FFFFFFF;
        if (selector < 1 || selector > 4)
            return;
        const int kind = kAnimFadeTop0 + int(selector) - 1;
        CEdgeFadeParams& f = m_fade[selector >= 3 ? 1 : 0];
        const int from = (selector % 2 == 1) ? f.top : f.bottom;
        if (ms > 0) {
            Animate(kind, from, height, ms, 0, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_DEFAULT, 0, 0, nullptr);
        } else {
            ((selector % 2 == 1) ? f.top : f.bottom) = height;
            Invalidate();
        }
        return;
    }
    CSurf::SetProperty(property, value, ms);
}

void CSurfScroll::AnimateCustom(uint32_t flags, int a, int b, uint32_t ms)
{
    switch (flags) {
    case kCustomKeepX0:
    case kCustomKeepX1:
    case kCustomKeepY0:
    case kCustomKeepY1: {
        const bool vertical = flags == kCustomKeepY0 || flags == kCustomKeepY1;
        const int l = (flags == kCustomKeepX1 || flags == kCustomKeepY1) ? 1 : 0;
        const int pos = vertical ? m_scrollY2[l] : m_scrollX2[l];
        // The span a to b is given as distances into the content, while positions are negative, so
        // the ends swap. For 100 to 300 the position must lie in -300 to -100: -50 goes to -100,
        // -400 to -300, and -200 stays.
        const int lo = ClampInt64ToInt(-int64_t(b));
        const int hi = ClampInt64ToInt(-int64_t(a));
        int target = pos;
        if (pos < lo)
            target = lo;
        else if (pos > hi)
            target = hi;
        if (ms > 0) {
            // A position already inside the span starts no animation and does not bring up the
            // bars.
            if (target != pos) {
                if (vertical)
                    AnimateY(l, target, ms, SURF_CURVE_LINEAR);
                else
                    AnimateX(l, target, ms, SURF_CURVE_LINEAR);
                FadeBars(kBarShown);
            }
        } else if (vertical) {
            SetY(l, target);
        } else {
            SetX(l, target);
        }
        (vertical ? m_committedY[l] : m_committedX[l]) = target;
        return;
    }
    case kCustomContent0:
    case kCustomContent1: {
        const int l = flags == kCustomContent1 ? 1 : 0;
        const int w = std::max(a, 0);
        const int h = std::max(b, 0);
        const bool changedW = w != m_contentW[l];
        const bool changedH = h != m_contentH[l];
        m_contentW[l] = w;
        m_contentH[l] = h;
        // The bars hold geometry for one layout at a time, so a new size for a layout that is not
        // on screen must not touch them. Before the first drawing the layout in force stands in
        // for the one drawn last.
        if (l == m_lastDrawnLayout || (m_lastDrawnLayout < 0 && l == RootLayout())) {
            // LayoutScrollBar also brings a position back into range when shorter content leaves
            // no bar.
            if (changedH)
                LayoutScrollBar(l, 0);
            if (changedW)
                LayoutScrollBar(l, 1);
        }
        Invalidate();
        return;
    }
    case kCustomFollower:
        // An index outside the follower slots is ignored. An id of 0 empties the slot, since
        // MoveFollowers skips it; a new follower stays put until the next horizontal move.
        if (a >= 0 && a < kFollowers)
            m_followerIds[a] = uint32_t(b);
        return;
    default:
        CSurf::AnimateCustom(flags, a, b, ms);
        return;
    }
}

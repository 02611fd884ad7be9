/*
 * Draws filled, rounded and outlined rectangles and lets some of them act as level meters that
 * resize themselves. The factory creates them through CreateRect, InitFromMessage reads colours
 * and shape from the record, and DrawContent then picks the plain fill or the rounded shader by
 * the radius that fits. A meter style makes SetStyle start a timer; each tick goes through OnTimer
 * to MeterStep, which reads a level and animates the layout rectangle towards it. All meters share
 * one level source, set through SetSurfLevelSource, and stand still without it.
 */
#include "tq_surf/surf_rect.h"

#include <algorithm>
#include <atomic>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_root.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"

namespace {

constexpr uint32_t kMeterStyles = SURF_RECT_INPUT_METER | SURF_RECT_PROGRESS_METER;
// The meters look at their level this often.
constexpr uint32_t kMeterIntervalMs = 125;
// A meter grows quickly and falls back at its own pace.
constexpr uint32_t kMeterRiseMs = 50;
constexpr uint32_t kProgressMs = 50;

// Written at start-up, read by the meters on the main thread.
std::atomic<CSurfLevelSource*> g_levelSource{nullptr};

CSurf* CreateRect(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    // The red rectangle is a plain rectangle of a fixed colour that reads no record
    // part of its own.
    if (typeCode == kSurfTypeRedRect)
        return new CSurfRect(parent, id, rect0, rect1, 0xFF0000, kSurfTypePlain);
    return new CSurfRect(parent, id, rect0, rect1, 0, typeCode);
}

} // namespace

// Returns the source used until now, so a caller can put it back. The pointer is not owned here,
// so the source has to outlive the meters' use of it; null stops the meters.
CSurfLevelSource* SetSurfLevelSource(CSurfLevelSource* source)
{
    return g_levelSource.exchange(source);
}

void RegisterSurfRectTypes()
{
    for (int code : {kSurfTypeRect, kSurfTypeRedRect, kSurfTypeRectEdge, kSurfTypeRectCorners, kSurfTypeRectOutline,
                     kSurfTypeRectFaded})
        RegisterSurfType(code, CreateRect);
}

CSurfRect::CSurfRect(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, uint32_t colour,
                     int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode), m_color{colour, colour}
{}

CSurfRect::~CSurfRect()
{
    // The root's timer refers to this surf and must not fire once it is gone.
    if (m_style & kMeterStyles) {
        if (CSurfRoot* root = GetSurfRoot())
            root->RemoveTimers(this);
    }
    delete m_pRounded;
    m_pRounded = nullptr;
}

void CSurfRect::SetStyle(uint32_t style)
{
    // Taken before CSurf::SetStyle changes m_style; afterwards the old state could no longer be
    // told.
    bool wasMeter = (m_style & kMeterStyles) != 0;
    CSurf::SetStyle(style);
    // One timer per meter: a style set again (a property message changing
    // another bit) must not add a second one.
    if ((m_style & kMeterStyles) && !wasMeter) {
        if (CSurfRoot* root = GetSurfRoot())
            root->AddTimer(this, kMeterIntervalMs, 1);
    }
}

void CSurfRect::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    // Nothing is read for this type, so the message stays where it was for whatever follows.
    if (m_typeCode == kSurfTypePlain)
        return;
    uint32_t c0 = msg->GetColor();
    uint32_t c1 = msg->GetColor();
    int radius = msg->GetU8();
    // The locals start from the present values, so a type whose record lacks a field sees no
    // change in it below.
    int edgeWidth = m_edgeWidth;
    int softness = m_edgeSoftness;
    int t = m_typeCode;
    // Edge width and softness are pixels: the drawing adds them to the
    // radius, so they are held to the largest side a surface can have.
    if (t == kSurfTypeRectEdge || t == kSurfTypeRectOutline || t == kSurfTypeRectFaded)
        edgeWidth = std::clamp(int(msg->GetU32()), 0, kMaxDibSide);
    // The optional fields follow one another on the wire in the order of these tests: edge width,
    // corner mask, softness, then the two alphas. Changing the order would misread the record.
    if (t == kSurfTypeRectCorners || t == kSurfTypeRectOutline || t == kSurfTypeRectFaded)
        m_cornerMask = msg->GetU32();
    // The clamp works on the signed value: a word of 0xFFFFFFFF becomes -1 and so 0.
    if (t == kSurfTypeRectOutline)
        softness = std::clamp(int(msg->GetU32()), 0, kMaxDibSide);
    if (t == kSurfTypeRectFaded) {
        m_topAlpha = int(msg->GetU32());
        m_bottomAlpha = int(msg->GetU32());
    }
    if (c0 != m_color[0] || c1 != m_color[1] || radius != m_radius || edgeWidth != m_edgeWidth ||
        softness != m_edgeSoftness) {
        m_color[0] = c0;
        m_color[1] = c1;
        m_radius = radius;
        m_edgeWidth = edgeWidth;
        m_edgeSoftness = softness;
        AddState(SURF_STATE_REDRAW | SURF_STATE_CACHE_DIRTY);
        if (msg->GetCode() == SURF_MSG_REINIT)
            Invalidate();
    }
}

void CSurfRect::SetShape(int radius, int edgeWidth, uint32_t cornerMask, int edgeSoftness)
{
    // The values are used as given; the limits that InitFromMessage puts on edge width and
    // softness are not applied here.
    m_radius = radius;
    m_edgeWidth = edgeWidth;
    m_cornerMask = cornerMask;
    m_edgeSoftness = edgeSoftness;
    Invalidate();
}

int CSurfRect::EffectiveRadius(int radius, int w, int h)
{
    // Keeps the radius below half the shorter side: 30 on a 100 x 40 rectangle becomes 19. On 4 x
    // 4 the result is 1 at most, which DrawContent draws as a plain fill.
    return std::min(std::min(w, h) / 2 - 1, radius);
}

void CSurfRect::OnTimer()
{
    if (m_style & kMeterStyles)
        MeterStep();
    CSurf::OnTimer();
}

void CSurfRect::MeterStep()
{
    CSurfLevelSource* source = g_levelSource.load();
    if (!source || !m_pParent)
        return;
    bool recorder = source->HasMicRecorder();
    bool player = source->IsPlayerActive();
    // With neither a recorder nor an active player there is nothing to measure, and the bar keeps
    // its size.
    if (!recorder && !player)
        return;

    CSurfRoot* root = GetSurfRoot();
    int l = LayoutIndex(root ? root->GetLayoutIndex() : 0);
    int level = 0;
    uint32_t ms;
    if (m_style & SURF_RECT_INPUT_METER) {
        ms = kMeterIntervalMs;
        // The recorder's level goes first and the device's level is used without one. A source
        // that delivers nothing counts as 0, so the bar falls back.
        bool delivered = recorder ? source->GetMicLevel(&level) : source->GetDeviceLevel(&level);
        if (!delivered)
            level = 0;
    } else {
        ms = kProgressMs;
        if (!source->GetPlaybackProgress(&level))
            level = 0;
    }

    CDXYRect cur(m_rect[l]);
    const CTQRect& parent = m_pParent->GetRect(l);
    if (cur.dy < 1) {
        // A meter without height becomes a pill as tall as its parent,
        // starting one pixel in.
        const int64_t right = int64_t(cur.x) + cur.dx;
        // The right edge stays in place: x = 10 with width 50 ends at 60, so the bar becomes x = 1
        // with width 59. A parent 22 pixels high gives a radius of 10.
        cur.x = 1;
        cur.dx = ClampInt64ToInt(right - 1);
        m_radius = ClampInt64ToInt((int64_t(parent.dy) - 2) / 2);
    }
    level = std::clamp(level, 0, 100);
    // A level of 50 in a parent 300 wide gives 150.
    int64_t target = int64_t(level) * parent.dx / 100;
    if (target < 0)
        ReportAssert("surf_rect", 289, 1);
    if (target == cur.dx)
        return;
    // Growing takes 50 ms. Shrinking keeps the time chosen above, 125 ms for the input meter and
    // 50 ms for progress.
    if (target > cur.dx)
        ms = kMeterRiseMs;
    AnimateRect(l, SURF_ANIM_LAYOUT_RECT, cur, CDXYRect(cur.x, 0, int(target), parent.dy), 0, ms, 0, SURF_CURVE_LINEAR,
                1);
}

int CSurfRect::GetPaintArea(int layout, CDXYRect* area)
{
    // The root paints no rectangle (its colour is the clear colour).
    if (m_id == 0)
        return SURF_PAINT_NONE;
    const CTQRect& r = m_rect[layout == 1 ? 1 : 0];
    // Matches DrawContent, where a rounded shape has an edge of at least one pixel. With an edge
    // of 3, a rectangle of 100 x 40 reports (-3, -3, 106, 46).
    const int64_t grow = m_radius > 0 ? std::max(m_edgeWidth, 1) : 0;
    *area = CDXYRect(ClampInt64ToInt(-grow), ClampInt64ToInt(-grow), ClampInt64ToInt(int64_t(r.dx) + 2 * grow),
                     ClampInt64ToInt(int64_t(r.dy) + 2 * grow));
    return SURF_PAINT_AREA;
}

void CSurfRect::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    if (m_id == 0) {
        // The root paints no rectangle: its colour is the screen's clear
        // colour.
        if (GetState() & SURF_STATE_CACHE_DIRTY) {
            uint32_t c = m_color[0];
            glClearColor(float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f, float((c >> 16) & 0xFF) / 255.0f,
                         1.0f);
            // The clear colour stays set in the GL state, so it is only sent again after a change
            // of the colour.
            ClearState(SURF_STATE_CACHE_DIRTY);
        }
        return;
    }
    CDXYRect r = GetBlendedRect(ds);
    if (r.dx <= 0 || r.dy <= 0 || alpha < 1)
        return;
    const int l = ds->layout == 1 ? 1 : 0;
    const uint32_t colour = ApplyTint(ds, m_color[l]);

    if (m_radius > 0) {
        int w = m_rect[l].dx;
        int h = m_rect[l].dy;
        UpdateMatrix(matrix, ds);
        int radius = EffectiveRadius(m_radius, w, h);
        // A smaller radius falls through to the plain fill at the end, for which the matrix has
        // already been updated.
        if (radius >= 2) {
            int t = std::max(1, m_edgeWidth);
            int blend = (m_style & SURF_RECT_ADDITIVE) ? 1 : 0;
            // The top byte of each colour carries the alpha of that end, which lets the shape fade
            // from top to bottom.
            int top = int((uint32_t(m_topAlpha & 0xFF) << 24) | colour);
            int bottom = int((uint32_t(m_bottomAlpha & 0xFF) << 24) | colour);
            int corners = int(m_cornerMask);
            // Created at the first rounded draw and kept until the destructor; Build fills it anew
            // at each draw, so size and colour changes need no tracking.
            if (!m_pRounded)
                m_pRounded = new CRoundRectVBO();
            if (!g_pShaderRoundRect)
                return;
            if (m_typeCode == kSurfTypeRectOutline) {
                m_pRounded->Build(w, h, radius + t, top, bottom, 0, 0, corners);
                g_pShaderRoundRect->DrawOutline(ds, m_model, alpha, COutlineRecord{radius + t, m_edgeSoftness, t, t},
                                                m_pRounded, blend);
            } else if (m_style & SURF_RECT_OUTLINE) {
                // The ring runs from the rectangle's edge out over the t
                // pixels the buffer is grown by: its outer radius is r + t.
                m_pRounded->Build(w, h, radius + t, top, bottom, t, 0, corners);
                g_pShaderRoundRect->DrawOutline(ds, m_model, alpha, COutlineRecord{radius + t, 1, t, 1}, m_pRounded,
                                                blend);
            } else {
                m_pRounded->Build(w, h, radius, top, bottom, 0, 1, corners);
                g_pShaderRoundRect->DrawOutlineAndFill(ds, m_model, alpha, COutlineRecord{radius, 1, t, 1}, m_pRounded,
                                                       blend);
            }
            return;
        }
    } else {
        UpdateMatrix(matrix, ds);
    }

    int src = GL_SRC_ALPHA, dst = GL_ONE_MINUS_SRC_ALPHA;
    // Additive wins if both styles are set. The multiply style leaves the target times one minus
    // the colour: white turns it black and black leaves it unchanged.
    if (m_style & SURF_RECT_ADDITIVE) {
        src = GL_ONE;
        dst = GL_ONE;
    } else if (m_style & SURF_RECT_MULTIPLY) {
        src = GL_ZERO;
        dst = GL_ONE_MINUS_SRC_COLOR;
    }
    if (!g_pShaderFill)
        return;
    // Within the tree's pass, neighbouring rectangles are drawn together.
    if (SurfTreeDrawing())
        g_pShaderFill->QueueRect(m_model, alpha, r.dx, r.dy, int(colour), src, dst);
    else
        g_pShaderFill->DrawRect(ds, m_model, alpha, r.dx, r.dy, int(colour), src, dst);
}

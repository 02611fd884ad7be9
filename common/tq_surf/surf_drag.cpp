#include "tq_surf/surf_drag.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_button_round.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

namespace {

constexpr int kAnimHighlight = 0;
constexpr int kHighlightFull = 32;
constexpr uint32_t kHighlightFadeMs = 350;
// Rectangles are never made smaller than this many pixels.
constexpr int kMinPixels = 8;
constexpr uint32_t kGuideColour = 0x0080FF;
constexpr int kGuideAlpha = 128;
constexpr uint32_t kDataRect = 29;
constexpr uint32_t kDataSnaps = 30;

int RootLayout()
{
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr && root->GetLayoutIndex() == 1 ? 1 : 0;
}

template <class T>
CSurf* Create(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new T(parent, id, rect0, rect1);
}

// Line segments (x, y, z per point) into a GL buffer made on first use.
void UploadLines(uint32_t* buffer, const std::vector<float>& points)
{
    if (*buffer == kGLNoName) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        if (name == 0)
            return;
        *buffer = name;
    }
    glBindBuffer(GL_ARRAY_BUFFER, *buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(points.size() * sizeof(float)), points.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void AddBox(std::vector<float>& v, float x, float y, float w, float h)
{
    const float pts[4][2] = {{x, y}, {x + w, y}, {x + w, y + h}, {x, y + h}};
    for (int i = 0; i < 4; ++i) {
        const float* a = pts[i];
        const float* b = pts[(i + 1) % 4];
        v.insert(v.end(), {a[0], a[1], 0.0f, b[0], b[1], 0.0f});
    }
}

void ReleaseBuffer(uint32_t* buffer)
{
    if (*buffer != kGLNoName)
        GetGLReleaseQueues().ReleaseBuffer(*buffer);
    *buffer = kGLNoName;
}

// The outline colour for the highlight, and its alpha scaled by `alpha`.
void LineColour(uint32_t colour, uint32_t active, int highlight, int alpha, int* rgb, int* a)
{
    const uint32_t c = BlendColor32(colour, active, std::clamp(highlight, 0, kHighlightFull));
    *rgb = int(c & 0xFFFFFF);
    *a = int(int64_t(alpha) * (c >> 24) / 255);
}

void SendDragEnd(uint32_t id, std::initializer_list<int> values)
{
    CTQMSG msg(0, SURF_MSG_WIDGET_EVENT);
    msg.PutU32(id);
    msg.PutU32(kDragEndEvent);
    msg.PutU32(uint32_t(RootLayout()));
    for (int v : values)
        msg.PutU32(uint32_t(v));
    SendSurfReport(&msg);
}

// The area the handles of a rectangle of `own`'s size reach, in its own
// coordinates: half a handle beyond each edge.
CDXYRect HandleArea(const CTQRect& own, int s)
{
    return CDXYRect(-(s / 2), -(s / 2), ClampInt64ToInt(int64_t(own.dx) + s), ClampInt64ToInt(int64_t(own.dy) + s));
}

} // namespace

void RegisterSurfDragTypes()
{
    RegisterSurfType(kSurfTypeDragSurf, Create<CSurfDragSurf>);
    RegisterSurfType(kSurfTypeDragHandle, Create<CSurfDragHandle>);
    RegisterSurfType(kSurfTypeDragRect, Create<CSurfDragRect>);
}

// ---- Grip -------------------------------------------------------------------------------

CSurfDragSurf::CSurfDragSurf(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeDragSurf)
{}

void CSurfDragSurf::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_targetId = msg->GetU32();
}

CSurf* CSurfDragSurf::FindTarget() const
{
    for (CSurf* s = m_pParent; s != nullptr; s = s->GetParent()) {
        if (s->GetId() == m_targetId && s->GetParent() != nullptr)
            return s;
    }
    return nullptr;
}

int CSurfDragSurf::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    const int l = layout == 1 ? 1 : 0;
    if (!IsVisible(l) || !GetClientRect(l).Contains(x, y) || FindTarget() == nullptr)
        return kSurfNotHandled;
    m_pressX = x;
    m_pressY = y;
    m_dragging = 1;
    return 1;
}

int CSurfDragSurf::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int l = layout == 1 ? 1 : 0;
    if (!m_dragging)
        return kSurfNotHandled;
    CSurf* target = FindTarget();
    if (target == nullptr)
        return 1;
    CTQRect r = target->GetRect(l);
    r.x = ClampInt64ToInt(int64_t(r.x) + x - m_pressX);
    r.y = ClampInt64ToInt(int64_t(r.y) + y - m_pressY);
    target->SetRect(r, l);
    Invalidate();
    return 1;
}

int CSurfDragSurf::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    if (!m_dragging)
        return kSurfNotHandled;
    m_dragging = 0;
    return 1;
}

// ---- Handle bar -------------------------------------------------------------------------

CSurfDragHandle::CSurfDragHandle(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeDragHandle)
{}

CSurfDragHandle::~CSurfDragHandle()
{
    ReleaseBuffer(&m_outline);
}

void CSurfDragHandle::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_axis = int(msg->GetU32());
    msg->GetU32();
    m_colour = msg->GetU32();
    m_activeColour = msg->GetU32();
}

void CSurfDragHandle::ApplyAnimation(CSurfAnimation* a)
{
    if (a->GetKind() != kAnimHighlight) {
        CSurf::ApplyAnimation(a);
        return;
    }
    m_highlight = std::clamp(a->GetCurrent(), 0, kHighlightFull);
    Invalidate();
}

int CSurfDragHandle::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    const int l = layout == 1 ? 1 : 0;
    if (!IsVisible(l) || !GetClientRect(l).Contains(x, y))
        return kSurfNotHandled;
    StopAnimation(kAnimHighlight, 2);
    if (m_highlight != kHighlightFull) {
        m_highlight = kHighlightFull;
        Invalidate();
    }
    m_pressX = x;
    m_pressY = y;
    m_ownX = m_rect[l].x;
    m_ownY = m_rect[l].y;
    m_dragging = 1;
    return 1;
}

int CSurfDragHandle::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int l = layout == 1 ? 1 : 0;
    if (!m_dragging)
        return kSurfNotHandled;
    const CTQRect parent = m_pParent != nullptr ? m_pParent->GetRect(l) : CTQRect();
    CTQRect r = m_rect[l];
    if (m_axis == 1) {
        const int64_t hi = std::max<int64_t>(int64_t(parent.dx) - r.dx, 0);
        const int nx = int(std::clamp<int64_t>(int64_t(x) + m_ownX - m_pressX, 0, hi));
        if (nx != r.x) {
            m_pressX = ClampInt64ToInt(int64_t(m_pressX) + r.x - nx);
            r.x = nx;
            SetLayoutRect(l, r, 0);
        }
        return 1;
    }
    if (m_axis == 2) {
        const int64_t hi = std::max<int64_t>(int64_t(parent.dy) - r.dy, 0);
        const int ny = int(std::clamp<int64_t>(int64_t(y) + m_ownY - m_pressY, 0, hi));
        if (ny != r.y) {
            m_pressY = ClampInt64ToInt(int64_t(m_pressY) + r.y - ny);
            r.y = ny;
            SetLayoutRect(l, r, 0);
        }
        return 1;
    }
    return kSurfNotHandled;
}

int CSurfDragHandle::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    if (!m_dragging)
        return kSurfNotHandled;
    Animate(kAnimHighlight, m_highlight, 0, kHighlightFadeMs, 0, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_BACKGROUND, 0, 1,
            nullptr);
    m_dragging = 0;
    const int l = RootLayout();
    SendDragEnd(m_id, {m_rect[l].x, m_rect[l].y});
    return 1;
}

void CSurfDragHandle::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    const int w = m_rect[l].dx, h = m_rect[l].dy;
    if (g_pShaderFill == nullptr || w < 1 || h < 1)
        return;
    if (m_outline == kGLNoName || w != m_builtW || h != m_builtH) {
        std::vector<float> v;
        AddBox(v, 0.5f, 0.5f, float(w - 1), float(h - 1));
        UploadLines(&m_outline, v);
        m_builtW = w;
        m_builtH = h;
    }
    if (m_outline == kGLNoName)
        return;
    int rgb, a;
    LineColour(m_colour, m_activeColour, m_highlight, alpha, &rgb, &a);
    UpdateMatrix(matrix, ds);
    glLineWidth(1.0f);
    g_pShaderFill->Draw(ds, m_model, a, rgb, m_outline, GL_LINES, 8, 12, 0, 0);
}

// ---- Rectangle with handles ------------------------------------------------------------

CSurfDragRect::CSurfDragRect(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeDragRect)
{}

CSurfDragRect::~CSurfDragRect()
{
    DeleteBuffers();
}

void CSurfDragRect::DeleteBuffers()
{
    ReleaseBuffer(&m_lines);
    ReleaseBuffer(&m_guides);
}

CTQRect CSurfDragRect::HandleRect(const CTQRect& r, int s, int i)
{
    const int64_t x = r.x, y = r.y, w = r.dx, h = r.dy;
    const int64_t xs[3] = {x, x + w / 2 - s / 2, x + w - s - 1};
    const int64_t ys[3] = {y, y + h / 2 - s / 2, y + h - s - 1};
    const int col = i / 3;
    const int row = i % 3;
    return CTQRect(ClampInt64ToInt(xs[col]), ClampInt64ToInt(ys[row]), s, s);
}

void CSurfDragRect::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_handleSize = int(std::min<uint32_t>(msg->GetU32(), 0x7FFF));
    msg->GetU32();
    m_colour = msg->GetU32();
    m_activeColour = msg->GetU32();
    m_refW = std::max(msg->GetS32(), 0);
    m_refH = std::max(msg->GetS32(), 0);
    m_current = msg->GetRect16();
    UpdateSnapFlags();
}

void CSurfDragRect::OnDataMessage(CTQMSG* msg)
{
    const uint32_t kind = msg->GetU32();
    if (kind == kDataRect) {
        const CTQRect r = msg->GetRect16();
        const uint32_t mode = msg->GetU32();
        if (msg->GetError())
            return;
        m_current = r;
        m_handleMode = mode == 1 ? 1 : 0;
        if (m_active >= 0)
            m_pressRect = r;
        UpdateSnapFlags();
        Invalidate();
    } else if (kind == kDataSnaps) {
        // The lists hold 64 values each; any more are read and dropped.
        int* lists[2] = {m_snapX, m_snapY};
        int* counts[2] = {&m_snapCountX, &m_snapCountY};
        for (int k = 0; k < 2; ++k) {
            const uint32_t n = msg->GetU32();
            *counts[k] = 0;
            for (uint32_t i = 0; i < n && !msg->GetError(); ++i) {
                const int v = msg->GetS32();
                if (!msg->GetError() && *counts[k] < kMaxSnaps)
                    lists[k][(*counts[k])++] = v;
            }
        }
        UpdateSnapFlags();
    }
}

void CSurfDragRect::UpdateSnapFlags()
{
    const int64_t left = m_current.x, right = int64_t(m_current.x) + m_current.dx - 1;
    const int64_t top = m_current.y, bottom = int64_t(m_current.y) + m_current.dy - 1;
    m_snapFlags = 0;
    for (int i = 0; i < m_snapCountX; ++i) {
        if (m_snapX[i] == left)
            m_snapFlags |= 1;
        if (m_snapX[i] == right)
            m_snapFlags |= 2;
    }
    for (int i = 0; i < m_snapCountY; ++i) {
        if (m_snapY[i] == top)
            m_snapFlags |= 4;
        if (m_snapY[i] == bottom)
            m_snapFlags |= 8;
    }
}

CTQRect CSurfDragRect::ToPixels(int layout) const
{
    const int l = layout == 1 ? 1 : 0;
    const CTQRect parent = m_pParent != nullptr ? m_pParent->GetRect(l) : CTQRect();
    auto scale = [](int64_t v, int64_t size, int64_t ref) {
        return ref > 0 ? ClampInt64ToInt(v * size / ref) : int(v);
    };
    return CTQRect(scale(m_current.x, parent.dx, m_refW), scale(m_current.y, parent.dy, m_refH),
                   scale(m_current.dx, parent.dx, m_refW), scale(m_current.dy, parent.dy, m_refH));
}

void CSurfDragRect::ApplyAnimation(CSurfAnimation* a)
{
    if (a->GetKind() != kAnimHighlight) {
        CSurf::ApplyAnimation(a);
        return;
    }
    m_highlight = std::clamp(a->GetCurrent(), 0, kHighlightFull);
    Invalidate();
}

int CSurfDragRect::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    const int l = layout == 1 ? 1 : 0;
    if (!IsVisible(l))
        return kSurfNotHandled;
    const int s = m_handleSize;
    const CDXYRect grown = HandleArea(m_rect[l], s);
    if (!grown.Contains(x, y))
        return kSurfNotHandled;
    for (int i = 0; i < 9; ++i) {
        if (m_handleMode == 1 && i != 4)
            continue;
        if (!HandleRect(grown, s, i).Contains(x, y))
            continue;
        StopAnimation(kAnimHighlight, 2);
        m_highlight = kHighlightFull;
        m_pressX = ClampInt64ToInt(int64_t(x) + m_rect[l].x);
        m_pressY = ClampInt64ToInt(int64_t(y) + m_rect[l].y);
        m_pressRect = m_current;
        m_active = i;
        Invalidate();
        return 1;
    }
    return kSurfNotHandled;
}

int CSurfDragRect::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int l = layout == 1 ? 1 : 0;
    if (m_active < 0)
        return kSurfNotHandled;
    const CTQRect parent = m_pParent != nullptr ? m_pParent->GetRect(l) : CTQRect();
    int64_t dx = int64_t(x) + m_rect[l].x - m_pressX;
    int64_t dy = int64_t(y) + m_rect[l].y - m_pressY;
    int64_t right = m_refW > 0 ? m_refW : parent.dx;
    int64_t bottom = m_refH > 0 ? m_refH : parent.dy;
    int64_t minW = kMinPixels, minH = kMinPixels;
    // A parent of no size gives no scale: the reference units then move as
    // pixels.
    if (m_refW > 0 && parent.dx > 0) {
        dx = dx * m_refW / parent.dx;
        minW = std::max<int64_t>(kMinPixels, std::llround(double(kMinPixels) * m_refW / parent.dx));
    }
    if (m_refH > 0 && parent.dy > 0) {
        dy = dy * m_refH / parent.dy;
        minH = std::max<int64_t>(kMinPixels, std::llround(double(kMinPixels) * m_refH / parent.dy));
    }
    int64_t x1 = m_pressRect.x, y1 = m_pressRect.y;
    int64_t x2 = x1 + m_pressRect.dx, y2 = y1 + m_pressRect.dy;
    const int h = m_active;
    if (h == 4) {
        const int64_t w = x2 - x1, ht = y2 - y1;
        x1 = std::clamp<int64_t>(x1 + dx, 0, std::max<int64_t>(right - w, 0));
        y1 = std::clamp<int64_t>(y1 + dy, 0, std::max<int64_t>(bottom - ht, 0));
        x2 = x1 + w;
        y2 = y1 + ht;
    } else {
        if (h <= 2) {
            x1 = std::clamp<int64_t>(x1 + dx, 0, x2);
            if (x2 - x1 < minW)
                x1 = x2 - (minW + 1);
        } else if (h >= 6) {
            x2 = std::clamp<int64_t>(x2 + dx, x1, right);
            if (x2 - x1 < minW)
                x2 = x1 + minW;
        }
        if (h % 3 == 0) {
            y1 = std::clamp<int64_t>(y1 + dy, 0, y2);
            if (y2 - y1 < minH)
                y1 = y2 - (minH + 1);
        } else if (h % 3 == 2) {
            y2 = std::clamp<int64_t>(y2 + dy, y1, bottom);
            if (y2 - y1 < minH)
                y2 = y1 + minH;
        }
    }
    int64_t w = x2 - x1, ht = y2 - y1;
    if (m_refW > 0)
        w = std::min<int64_t>(w, m_refW);
    if (m_refH > 0)
        ht = std::min<int64_t>(ht, m_refH);
    m_current = CTQRect(ClampInt64ToInt(x1), ClampInt64ToInt(y1), ClampInt64ToInt(w), ClampInt64ToInt(ht));
    UpdateSnapFlags();
    SetLayoutRect(l, ToPixels(l), 0);
    return kSurfNotHandled;
}

int CSurfDragRect::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    if (m_active < 0)
        return kSurfNotHandled;
    Animate(kAnimHighlight, m_highlight, 0, kHighlightFadeMs, 0, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_BACKGROUND, 0, 1,
            nullptr);
    m_active = -1;
    SendDragEnd(m_id, {m_current.x, m_current.y, m_current.dx, m_current.dy});
    Invalidate();
    return 1;
}

void CSurfDragRect::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    const int s = m_handleSize;
    const int w = m_rect[l].dx, h = m_rect[l].dy;
    if (g_pShaderFill == nullptr || int64_t(w) + s < 1 || int64_t(h) + s < 1)
        return;
    if (m_lines == kGLNoName || w != m_linesW || h != m_linesH || m_handleMode != m_linesMode) {
        std::vector<float> v;
        AddBox(v, 0.5f, 0.5f, float(w - 1), float(h - 1));
        const CDXYRect grown = HandleArea(m_rect[l], s);
        for (int i = 0; i < 9; ++i) {
            if (m_handleMode == 1 && i != 4)
                continue;
            const CTQRect hr = HandleRect(grown, s, i);
            AddBox(v, float(hr.x) + 0.5f, float(hr.y) + 0.5f, float(hr.dx - 1), float(hr.dy - 1));
        }
        UploadLines(&m_lines, v);
        m_lineCount = int(v.size() / 3);
        m_linesW = w;
        m_linesH = h;
        m_linesMode = m_handleMode;
    }
    if (m_lines == kGLNoName)
        return;
    int rgb, a;
    LineColour(m_colour, m_activeColour, m_highlight, alpha, &rgb, &a);
    UpdateMatrix(matrix, ds);
    glLineWidth(1.0f);
    g_pShaderFill->Draw(ds, m_model, a, rgb, m_lines, GL_LINES, m_lineCount, 12, 0, 0);
    if (m_active < 0 || m_snapFlags == 0 || m_pParent == nullptr)
        return;
    // Guides across the whole parent at each edge that sits on a snap value.
    const CTQRect parent = m_pParent->GetRect(l);
    const float top = float(-m_rect[l].y), bottom = float(int64_t(parent.dy) - m_rect[l].y);
    const float left = float(-m_rect[l].x), right = float(int64_t(parent.dx) - m_rect[l].x);
    std::vector<float> g;
    if (m_snapFlags & 1)
        g.insert(g.end(), {0.5f, top, 0.0f, 0.5f, bottom, 0.0f});
    if (m_snapFlags & 2)
        g.insert(g.end(), {float(w) - 0.5f, top, 0.0f, float(w) - 0.5f, bottom, 0.0f});
    if (m_snapFlags & 4)
        g.insert(g.end(), {left, 0.5f, 0.0f, right, 0.5f, 0.0f});
    if (m_snapFlags & 8)
        g.insert(g.end(), {left, float(h) - 0.5f, 0.0f, right, float(h) - 0.5f, 0.0f});
    UploadLines(&m_guides, g);
    if (m_guides != kGLNoName)
        g_pShaderFill->Draw(ds, m_model, int(int64_t(alpha) * kGuideAlpha / 255), int(kGuideColour), m_guides, GL_LINES,
                            int(g.size() / 3), 12, 0, 0);
}

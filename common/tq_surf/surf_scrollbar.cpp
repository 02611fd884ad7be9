/*
 * Sizes and moves the thumb of a vertical bar from the geometry of the surfs it scrolls, and turns
 * drags and taps into new y values for them. UpdateTargets looks the targets up, derives the
 * thumb's length and offset from the first one found and animates the shown level; that level in
 * turn decides whether DrawContent paints and whether a press is accepted. A press either pages
 * through PageBy, which animates targets and thumb, or starts a drag that OnPointerMove applies
 * directly and OnPointerUp ends with a report. The stored thumb length must match the current
 * geometry before input arrives, so changes to the targets have to be followed by UpdateTargets.
 */
#include "tq_surf/surf_scrollbar.h"

#include <algorithm>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_root.h"

namespace {

constexpr int kPropUpdateTargets = 0x10000;
constexpr uint32_t kMoveMs = 250;
// The level at which the fade in ends. It is not used as an opacity: DrawContent just compares it
// with zero, and Interactive multiplies it with the surf's alpha.
constexpr int kShownLevel = 16;

CSurf* CreateScrollBar(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfScrollBar(parent, id, rect0, rect1);
}

int RootLayout()
{
    CSurfRoot* root = GetSurfRoot();
    // A missing root or an index other than 1 counts as layout 0, so the result can index the
    // two-entry rect and thumb arrays directly.
    return root != nullptr && root->GetLayoutIndex() == 1 ? 1 : 0;
}

} // namespace

void RegisterSurfScrollBarTypes()
{
    RegisterSurfType(kSurfTypeScrollBar, CreateScrollBar);
}

CSurfScrollBar::CSurfScrollBar(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeScrollBar)
{}

CSurfScrollBar::~CSurfScrollBar()
{
    // HasImage took a reference on the image, which is given back here. The thumb buffer is owned
    // outright and may still be null if the bar was not drawn.
    if (m_pImage != nullptr)
        m_pImage->Release();
    delete m_pThumb;
}

void CSurfScrollBar::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    const uint32_t imageId = msg->GetU32();
    // Read to step over the field; without it the cap size would come from the wrong bytes.
    msg->GetU32();
    m_capSize = msg->GetU8();
    msg->GetU8();
    const int count = msg->GetU8();
    // Starts the list afresh, so a repeated record replaces the earlier targets instead of adding
    // to them.
    m_targetCount = 0;
    for (int i = 0; i < count && !msg->GetError(); ++i) {
        const uint32_t id = msg->GetU32();
        // Ids beyond the array are still read but dropped: with a count of 10, the first 8 stay.
        // An id whose read failed is not stored.
        if (!msg->GetError() && m_targetCount < kMaxTargets)
            m_targetIds[m_targetCount++] = id;
    }
    // The image is dropped only when its id changes; HasImage then fetches the new one when it is
    // first needed.
    if (imageId != m_imageId && m_pImage != nullptr) {
        m_pImage->Release();
        m_pImage = nullptr;
    }
    m_imageId = imageId;
    UpdateTargets(RootLayout());
}

// The array passed in must have room for kMaxTargets entries. Targets that are gone or have no
// parent are skipped and the rest close up, so out[0] is the first one found, and callers may use
// GetParent() on each entry without a test.
int CSurfScrollBar::FindTargets(CSurf** out)
{
    CSurf* top = GetRootSurf();
    int n = 0;
    for (int i = 0; i < m_targetCount && top != nullptr; ++i) {
        CSurf* t = top->FindSurf(m_targetIds[i]);
        if (t != nullptr && t->GetParent() != nullptr)
            out[n++] = t;
    }
    return n;
}

bool CSurfScrollBar::HasImage()
{
    // Loads on demand. A failed lookup leaves the pointer null, so the next call tries again; id 0
    // means there is no image to look for.
    if (m_pImage == nullptr && m_imageId != 0) {
        if (CGraphicStore* store = GetGraphicStore()) {
            m_pImage = store->GetItem(m_imageId, 0);
            if (m_pImage != nullptr)
                m_pImage->AddRef();
        }
    }
    return m_pImage != nullptr;
}

void CSurfScrollBar::OnGraphicsChanged()
{
    if (m_pImage != nullptr) {
        m_pImage->Release();
        m_pImage = nullptr;
    }
    CSurf::OnGraphicsChanged();
}

void CSurfScrollBar::UpdateTargets(int layout)
{
    const int l = layout == 1 ? 1 : 0;
    CSurf* targets[kMaxTargets];
    const int n = FindTargets(targets);
    // The strict comparison also guarantees c - p > 0 for the division below.
    const bool overflows = n > 0 && targets[0]->GetRect(l).dy > targets[0]->GetParent()->GetRect(l).dy;
    if (!overflows) {
        // Runs twice when the bar goes away: first it starts the fade to 0, then ApplyAnimation
        // calls it again at level 0 and the image reference is released.
        if (m_shown == 0) {
            if (m_pImage != nullptr)
                m_pImage->Release();
            m_pImage = nullptr;
        } else {
            Animate(kAnimBarShown, m_shown, 0, kMoveMs, 0, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_DEFAULT, 0, 0, nullptr);
        }
        return;
    }
    const int64_t h = m_rect[l].dy;
    const int64_t p = targets[0]->GetParent()->GetRect(l).dy;
    const int64_t c = targets[0]->GetRect(l).dy;
    // Bar 200 high, parent 200, target 800, caps 10: the length is max(200 * 200 / 800, 20) = 50.
    // With the target at y = -300 the offset is 300 * 150 / 600 = 75. The lower limit keeps room
    // for both caps.
    const int length = std::max(MulDivToInt(p, h, c), 2 * m_capSize);
    m_thumbLength[l] = length;
    m_thumbOffset = MulDivToInt(-int64_t(targets[0]->GetRect(l).y), h - length, c - p);
    if (m_shown > 0)
        Invalidate();
    else
        Animate(kAnimBarShown, 0, kShownLevel, kMoveMs, 0, SURF_CURVE_LINEAR, SURF_ANIM_FLAG_DEFAULT, 0, 0, nullptr);
}

void CSurfScrollBar::SetProperty(int property, int value, uint32_t ms)
{
    if (property == kPropUpdateTargets) {
        UpdateTargets(RootLayout());
        return;
    }
    CSurf::SetProperty(property, value, ms);
}

void CSurfScrollBar::ApplyAnimation(CSurfAnimation* a)
{
    switch (a->GetKind()) {
    case kAnimBarShown:
        m_shown = std::clamp(a->GetCurrent(), 0, 255);
        Invalidate();
        // At level 0 the targets are looked at again, which releases the image or, if the first
        // target overflows by now, starts a new fade in.
        if (m_shown == 0)
            UpdateTargets(RootLayout());
        return;
    case kAnimBarThumb:
        m_thumbOffset = a->GetCurrent();
        Invalidate();
        return;
    default:
        CSurf::ApplyAnimation(a);
        return;
    }
}

int CSurfScrollBar::Interactive() const
{
    // The division truncates, so a faint bar stops taking input before its alpha reaches 0: alpha
    // 255 at level 16 gives 16, alpha 15 gives 240 / 255 = 0.
    return int(int64_t(m_alpha) * m_shown / 255);
}

void CSurfScrollBar::SendReport(CSurf* target, int layout, int y)
{
    // The y is passed in because PageBy reports the destination while the target's own rect is
    // still at the start of its animation.
    CTQMSG msg(0, SURF_MSG_POSITION);
    msg.PutU32(target->GetParent() != nullptr ? target->GetParent()->GetId() : 0);
    msg.PutU32(target->GetId());
    msg.PutU32(uint32_t(target->GetRect(layout).x));
    msg.PutU32(uint32_t(y));
    SendSurfReport(&msg);
}

void CSurfScrollBar::PageBy(int layout, int direction)
{
    const int l = layout == 1 ? 1 : 0;
    if (!HasImage())
        return;
    CSurf* targets[kMaxTargets];
    const int n = FindTargets(targets);
    const int64_t track = int64_t(m_rect[l].dy) - m_thumbLength[l];
    for (int i = 0; i < n; ++i) {
        CSurf* t = targets[i];
        const CTQRect r = t->GetRect(l);
        const int64_t p = t->GetParent()->GetRect(l).dy;
        const int64_t range = std::max<int64_t>(int64_t(r.dy) - p, 0);
        // One page is the parent's height. With parent 200, target 800 at y = -300 and direction
        // 1, the offset is 300 + 200 = 500, within 0 to 600, so the target goes to -500. A target
        // that fits has range 0 and goes to 0.
        const int64_t offset = std::clamp<int64_t>(-int64_t(r.y) + direction * p, 0, range);
        CTQRect to = r;
        to.y = ClampInt64ToInt(-offset);
        t->AnimateRect(l, SURF_ANIM_LAYOUT_RECT, r, to, 0, kMoveMs, 0, SURF_CURVE_LINEAR, 0);
        if (i == 0) {
            SendReport(t, l, to.y);
            Animate(kAnimBarThumb, m_thumbOffset, MulDivToInt(offset, track, range), kMoveMs, 0, SURF_CURVE_LINEAR,
                    SURF_ANIM_FLAG_DEFAULT, 0, 0, nullptr);
        }
    }
}

int CSurfScrollBar::GetCursorKind(int layout, int x, int y, CClipStack* clip)
{
    const int l = layout == 1 ? 1 : 0;
    if (Interactive() <= 0)
        return 0;
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
        const CTQRect& cr = c->GetRect(l);
        const int k = c->GetCursorKind(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), clip);
        if (k != 0)
            return k;
    }
    if (!HasImage())
        return 0;
    const CTQRect thumb(0, m_thumbOffset, m_rect[l].dx, m_thumbLength[l]);
    // The track beside the thumb yields 0 although a press there pages.
    return thumb.Contains(x, y) ? 2 : 0;
}

int CSurfScrollBar::OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip)
{
    const int l = layout == 1 ? 1 : 0;
    if (Interactive() < 1)
        return kSurfNotHandled;
    const CDXYRect rootRect = GetRootRect(l);
    // The clip stack works in root coordinates, so its top is shifted into the bar's own before
    // the test. Each way out must pop what was pushed here.
    clip->Push(rootRect);
    CDXYRect top = clip->GetTop();
    top.x = ClampInt64ToInt(int64_t(top.x) - rootRect.x);
    top.y = ClampInt64ToInt(int64_t(top.y) - rootRect.y);
    if (!top.Contains(x, y)) {
        clip->Pop();
        return kSurfNotHandled;
    }
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
        const CTQRect& cr = c->GetRect(l);
        const int r =
            c->OnPointerDown(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons, clip);
        if (r != kSurfNotHandled) {
            clip->Pop();
            return r;
        }
    }
    clip->Pop();
    const int length = m_thumbLength[l];
    if (y < m_thumbOffset) {
        PageBy(l, -1);
        return 1;
    }
    // With offset 75 and length 50, y 75 to 124 grabs the thumb, 74 pages up and 125 pages down.
    if (int64_t(y) > int64_t(m_thumbOffset) + length - 1) {
        PageBy(l, 1);
        return 1;
    }
    if (x >= 0 && x < m_rect[l].dx) {
        m_dragging = 1;
        m_pressX = x;
        m_pressY = y;
        // Moves are computed from this starting offset and not from the previous move, so rounding
        // and clamping do not add up during a drag.
        m_pressOffset = m_thumbOffset;
        // Later steps of a paging animation would overwrite the dragged offset in ApplyAnimation.
        StopAnimation(kAnimBarThumb, 2);
        return 1;
    }
    return kSurfNotHandled;
}

int CSurfScrollBar::OnPointerMove(int layout, int x, int y, uint32_t buttons)
{
    const int l = layout == 1 ? 1 : 0;
    if (!m_dragging) {
        for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
            const CTQRect& cr = c->GetRect(l);
            const int r =
                c->OnPointerMove(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons);
            if (r != kSurfNotHandled)
                return r;
        }
        return kSurfNotHandled;
    }
    if (!HasImage())
        return 1;
    const int64_t track = int64_t(m_rect[l].dy) - m_thumbLength[l];
    // Press offset 75, press at y 80, pointer now at 110: the offset becomes 105, limited to 0 to
    // 150 for a track of 150.
    const int offset = int(std::clamp<int64_t>(int64_t(m_pressOffset) + y - m_pressY, 0, std::max<int64_t>(track, 0)));
    // A thumb as long as the bar has no track to move along: the targets
    // stay where they are.
    if (offset == m_thumbOffset || track <= 0)
        return 1;
    m_thumbOffset = offset;
    CSurf* targets[kMaxTargets];
    const int n = FindTargets(targets);
    for (int i = 0; i < n; ++i) {
        CTQRect r = targets[i]->GetRect(l);
        const int64_t range = int64_t(r.dy) - targets[i]->GetParent()->GetRect(l).dy;
        // Each target uses its own overflow: at offset 105 of 150, one that overflows by 600 goes
        // to -420 and one that overflows by 400 goes to -280.
        r.y = MulDivToInt(-int64_t(offset), range, track);
        targets[i]->SetLayoutRect(l, r, 0);
    }
    Invalidate();
    return 1;
}

int CSurfScrollBar::OnPointerUp(int layout, int x, int y, uint32_t buttons)
{
    const int l = layout == 1 ? 1 : 0;
    for (CSurf* c = m_pFirstChild; c != nullptr; c = c->GetNextSibling()) {
        const CTQRect& cr = c->GetRect(l);
        const int r =
            c->OnPointerUp(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), buttons);
        if (r != kSurfNotHandled)
            return r;
    }
    if (!m_dragging)
        return kSurfNotHandled;
    m_dragging = 0;
    CSurf* targets[kMaxTargets];
    // The drag is reported once, at its end. With no target left the release still counts as
    // handled.
    if (FindTargets(targets) > 0)
        SendReport(targets[0], l, targets[0]->GetRect(l).y);
    return 1;
}

void CSurfScrollBar::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    const CDXYRect r = GetBlendedRect(ds);
    if (r.dx < 1 || r.dy < 1 || alpha < 1 || m_shown == 0 || m_thumbLength[l] < 1 || g_pShaderTexture == nullptr)
        return;
    if (!HasImage())
        return;
    CGLDIB* texture = m_pImage->GetGLDIB();
    // A texture without a usable GL name cannot be drawn; both 0 and kGLNoName count as such.
    if (texture == nullptr || texture->m_texture == 0 || texture->m_texture == kGLNoName)
        return;
    if (m_pThumb == nullptr)
        m_pThumb = new CScrollBarVBO();
    m_pThumb->Build(m_rect[l].dx, m_thumbLength[l], texture, false, m_capSize, m_capSize);
    // The thumb is built at the origin and the matrix carries the offset, so scrolling needs no
    // different geometry.
    UpdateMatrixAt(matrix, ds, 0, m_thumbOffset);
    g_pShaderTexture->Draw(ds, m_model, alpha, m_pThumb->m_buffer, texture->m_texture, GL_TRIANGLE_STRIP,
                           m_pThumb->m_vertexCount, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

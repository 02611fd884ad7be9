/*
 * Passes a reflection alpha and a mirror line to child surfs through the clip stack while they
 * draw. InitFromMessage stores both per layout, GetReflection picks or blends them for the current
 * pass, and Draw sets them, shifts the draw state's origin, draws the children and puts the shared
 * state back.
 */
#include "tq_surf/surf_mirror.h"

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_damage.h"
#include "tq_surf/surf_page_cache.h"

namespace {

CSurf* CreateMirror(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int)
{
    return new CSurfMirror(parent, id, rect0, rect1);
}

// a x (1000 - w) + b x w, in thousandths.
int Blend(int a, int b, int w)
{
    // Widened to 64 bits for the products; the division truncates toward zero. Blend(100, 200,
    // 250) gives 125.
    return static_cast<int>((int64_t(a) * (1000 - w) + int64_t(b) * w) / 1000);
}

} // namespace

void RegisterSurfMirrorTypes()
{
    RegisterSurfType(kSurfTypeMirror, CreateMirror);
}

CSurfMirror::CSurfMirror(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeMirror)
{
    // The state bit that makes new children inherit 0x40 (their own widget
    // bit) from the mirror.
    m_state = 0x20;
}

void CSurfMirror::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    // Each read advances the message, so this order is the record's layout.
    m_reflectAlpha[0] = msg->GetU8();
    m_reflectAlpha[1] = msg->GetU8();
    m_offset[0] = msg->GetS16();
    m_offset[1] = msg->GetS16();
    m_color = msg->GetColor();
    Invalidate();
}

void CSurfMirror::GetReflection(const CSurfDrawState* ds, int* alpha, int* offset) const
{
    if (ds->transitionMode != 0) {
        const int w = SurfLayoutWeight(ds);
        *alpha = Blend(m_reflectAlpha[0], m_reflectAlpha[1], w);
        *offset = Blend(m_offset[0], m_offset[1], w);
        return;
    }
    const int l = ds->layout == 1 ? 1 : 0;
    *alpha = m_reflectAlpha[l];
    *offset = m_offset[l];
}

int CSurfMirror::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    const CSurfDrawScope scope(this, parentMatrix, ds, clip);
    if (ds->layout != 0 && ds->layout != 1)
        return 0;
    const int l = ds->layout;
    if (ds->transitionMode != 0) {
        const int w = SurfLayoutWeight(ds);
        // The weight is layout 1's share, so a mirror hidden in layout 0 fades in as it grows:
        // alpha 200 at weight 250 becomes 50. Hidden in layout 1 instead, it becomes 150.
        if (m_style & SURF_STYLE_HIDDEN_LAYOUT0)
            alpha = alpha * w / 1000;
        if (m_style & SURF_STYLE_HIDDEN_LAYOUT1)
            alpha = alpha * (1000 - w) / 1000;
    } else if ((l == 0 && (m_style & SURF_STYLE_HIDDEN_LAYOUT0)) || (l == 1 && (m_style & SURF_STYLE_HIDDEN_LAYOUT1))) {
        return 0;
    }
    int reflection, offset;
    GetReflection(ds, &reflection, &offset);
    const int c = alpha * m_alpha / 255;
    if (c <= 0)
        return 0;
    const CDXYRect r = GetBlendedRect(ds);
    if (r.dx <= 0 || r.dy <= 0)
        return 0;

    // A mirror inside a mirror hands its own reflection down and gives the
    // outer one back afterwards.
    const int outerAlpha = clip->GetReflectionAlpha();
    const int outerY = clip->GetReflectionY();
    // With a reflection alpha of 0 nothing is set, and an outer mirror's reflection stays in force
    // for these children.
    if (reflection > 0)
        clip->SetReflection(reflection, ClampInt64ToInt(int64_t(ToRootY(l, 0)) + offset));

    // Saved rather than subtracted afterwards, because the clamped additions below cannot be
    // undone exactly at the int limits.
    const int savedX = ds->offsetX, savedY = ds->offsetY;
    ds->offsetX = ClampInt64ToInt(int64_t(ds->offsetX) + r.x);
    ds->offsetY = ClampInt64ToInt(int64_t(ds->offsetY) + r.y);
    ++ds->depth;
    for (CSurf* child = m_pFirstChild; child != nullptr; child = child->GetNextSibling())
        child->Draw(c, clip, parentMatrix, ds);
    --ds->depth;
    ds->offsetX = savedX;
    ds->offsetY = savedY;

    // Siblings drawn later share this clip stack. A reflection left set would reach them, and
    // CSurfPageCache::TakeLive refuses a live surf while the reflection alpha is not 0.
    clip->SetReflection(outerAlpha, outerY);
    return 1;
}

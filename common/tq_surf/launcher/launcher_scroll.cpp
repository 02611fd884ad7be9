/*
 * Sets up a vertically scrolling view, moves its content just far enough to reveal one descendant,
 * and draws the thumb. Offsets are zero or negative: at -40 the view starts 40 into the content.
 * The constructor configures the first bar record, and the drawing reads the thumb's size and
 * place from that same record.
 */
#include "tq_surf/launcher/launcher_scroll.h"

#include <algorithm>

#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/launcher/launcher_surf.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"

namespace {

constexpr int kBarThickness = 16; // design pixels
constexpr int kThumbRadius = 6;
constexpr int kThumbColour = -1; // 0xFFFFFFFF: opaque white
constexpr int kAllCorners = kCornerBottomLeft | kCornerTopLeft | kCornerTopRight | kCornerBottomRight;

} // namespace

CLauncherScrollSurf::CLauncherScrollSurf(CSurf* parent)
    : CSurfScroll(parent, NewLocalSurfId(), CTQRect(), CTQRect(), kSurfTypeScroll)
{
    m_style |= uint32_t(SURF_STYLE_STENCIL_CLIP) | uint32_t(SCROLL_STYLE_VERTICAL_BAR);
    m_mode = 2;
    CScrollBarInfo& bar = m_bars[0];
    bar.enabled = 1;
    bar.thickness = ScaleSize(kBarThickness);
    bar.drawnMode = 1;
}

CLauncherScrollSurf::~CLauncherScrollSurf()
{
    delete m_pThumb;
}

void CLauncherScrollSurf::PlaceInRect(const CTQRect& rect, int layout)
{
    // Read before LauncherPlace can change it. A pure move keeps the size and asks for no new
    // layout.
    const CTQRect current = GetRect(layout == 1 ? 1 : 0);
    if (current.dx != rect.dx || current.dy != rect.dy)
        AddState(SCROLL_STATE_RELAYOUT);
    LauncherPlace(this, rect, layout, false);
}

bool CLauncherScrollSurf::ScrollIntoView(CSurf* descendant, int layout)
{
    const int l = L(layout);
    if (descendant == nullptr || descendant == this)
        return false;
    // The descendant's place in the content, 64-bit as the sum of places.
    int64_t top = descendant->GetRect(l).y;
    CSurf* s = descendant->GetParent();
    for (; s != nullptr && s != this; s = s->GetParent())
        top += s->GetRect(l).y;
    // The walk reached the root without meeting this view, so the surf is not a descendant.
    if (s != this)
        return false;
    const int64_t bottom = top + descendant->GetRect(l).dy;
    // The content shows from -scroll to -scroll + the view's height.
    const int64_t now = m_scrollY2[l];
    // In a view 100 high at offset 0, a row from 130 to 160 needs 100 - 160 = -60.
    int64_t want = now;
    if (bottom > ViewH(l) - now)
        want = int64_t(ViewH(l)) - bottom;
    // Tested last so that the top wins: a row from 20 to 220 in the same view first wants -120,
    // then -20.
    if (top < -want)
        want = -top;
    // std::clamp requires LowerY to be at most 0.
    const int to = std::clamp(ClampInt64ToInt(want), LowerY(l), 0);
    if (to == now)
        return false;
    // A fling or bounce under way would carry the view away again.
    StopScrollAnimations();
    SetY(l, to);
    m_committedY[l] = to;
    return true;
}

void CLauncherScrollSurf::DrawVerticalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds)
{
    const CScrollBarInfo& bar = m_bars[0];
    if (alpha < 1 || bar.thumbLength < 1 || bar.thickness < 1 || g_pShaderRoundRect == nullptr)
        return;
    // Created at the first draw that passes the checks above, then rebuilt for each draw and
    // deleted in the destructor.
    if (m_pThumb == nullptr)
        m_pThumb = new CRoundRectVBO();
    m_pThumb->Build(bar.thickness, bar.thumbLength, kThumbRadius, kThumbColour, kThumbColour, 0, 1, kAllCorners);
    // Added in 64 bits, so an extreme offset is clamped instead of overflowing.
    UpdateMatrixAt(matrix, ds, bar.barRect.x, ClampInt64ToInt(int64_t(bar.barRect.y) + bar.thumbOffset));
    g_pShaderRoundRect->DrawOutlineAndFill(ds, m_model, alpha, COutlineRecord{kThumbRadius, 1, 1, 1}, m_pThumb, 0);
}

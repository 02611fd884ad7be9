/*
 * Sets up a scroll view with a single vertical bar and draws only its thumb. The constructor fills
 * the first bar record, and DrawVerticalScrollBar later reads that record for the thumb's size and
 * place. The thumb's vertex buffer is created at the first draw that needs it and kept until
 * destruction.
 */
#include "tq_graphics/thin_client/surf/launcher/launcher_scroll.h"

#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/thin_client/opengl/shaders_shape.h"
#include "tq_graphics/thin_client/surf/launcher/launcher_surf.h"
#include "tq_graphics/thin_client/surf/surf_draw_state.h"
#include "tq_graphics/thin_client/surf/surf_factory.h"
#include "tq_graphics/thin_client/surf/surf_root.h"
#include "tq_util/tqutil.h"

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
    // The header only declares CRoundRectVBO, so the delete belongs here, where the type is
    // complete.
    delete m_pThumb;
}

void CLauncherScrollSurf::PlaceInRect(const CTQRect& rect, int layout)
{
    // The old size is read before LauncherPlace applies the new one. A move without a size change
    // asks for no new layout.
    const CTQRect current = GetRect(layout == 1 ? 1 : 0);
    if (current.dx != rect.dx || current.dy != rect.dy)
        AddState(SCROLL_STATE_RELAYOUT);
    LauncherPlace(this, rect, layout, false);
}

void CLauncherScrollSurf::DrawVerticalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds)
{
    const CScrollBarInfo& bar = m_bars[0];
    if (alpha < 1 || bar.thumbLength < 1 || bar.thickness < 1 || g_pShaderRoundRect == nullptr)
        return;
    if (m_pThumb == nullptr)
        m_pThumb = new CRoundRectVBO();
    // Rebuilt at each draw, since thickness and length may have changed since the last.
    m_pThumb->Build(bar.thickness, bar.thumbLength, kThumbRadius, kThumbColour, kThumbColour, 0, 1, kAllCorners);
    // The sum is formed in 64 bits and clamped: a bar at 40 with offset 25 puts the thumb at 65.
    UpdateMatrixAt(matrix, ds, bar.barRect.x, ClampInt64ToInt(int64_t(bar.barRect.y) + bar.thumbOffset));
    g_pShaderRoundRect->DrawOutlineAndFill(ds, m_model, alpha, COutlineRecord{kThumbRadius, 1, 1, 1}, m_pThumb, 0);
}

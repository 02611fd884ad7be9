/*
 * Builds a scroll surf from its message record and paints its vertical bar from shapes.
 * RegisterSurfScrollDeskTopTypes has to run before the factory can make the type; the factory then
 * calls CreateDeskTop, and InitFromMessage fills the new surf in the order of the record. The base
 * class keeps the bar geometry in m_bars, and its DrawBars calls the override here with the bar's
 * faded alpha.
 */
#include "tq_surf/surf_scroll_desktop.h"

#include <algorithm>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"

namespace {

constexpr int kAllCorners = kCornerBottomLeft | kCornerTopLeft | kCornerTopRight | kCornerBottomRight;

CSurf* CreateDeskTop(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfScrollDeskTop(parent, id, rect0, rect1);
}

} // namespace

void RegisterSurfScrollDeskTopTypes()
{
    RegisterSurfType(kSurfTypeDeskTop, CreateDeskTop);
}

CSurfScrollDeskTop::CSurfScrollDeskTop(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurfScroll(parent, id, rect0, rect1, kSurfTypeDeskTop)
{
    m_style |= SURF_STYLE_STENCIL_CLIP;
    m_mode = 2;
}

CSurfScrollDeskTop::~CSurfScrollDeskTop()
{
    delete m_pThumb;
}

// Each Get call takes the next words of the message, so the reads must stay in the order of the
// record.
void CSurfScrollDeskTop::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    for (int l = 0; l < 2; ++l) {
        const uint32_t w = msg->GetU32();
        const uint32_t h = msg->GetU32();
        // The cap keeps a large unsigned word from turning negative as an int: 0xFFFFFFFF becomes
        // 0x3FFFFFFF.
        SetContentSize(l, int(std::min<uint32_t>(w, 0x3FFFFFFF)), int(std::min<uint32_t>(h, 0x3FFFFFFF)));
    }
    ReadBars(msg);
    m_stencilRadius = int(std::min<uint32_t>(msg->GetU32(), 0x7FFF));
    // Read as signed, so a negative radius such as -5 becomes 0.
    m_thumbRadius = std::clamp(msg->GetS32(), 0, 0x7FFF);
    m_thumbColour = msg->GetS32();
    m_trackColour = msg->GetU32();
    if (flags & 0x2)
        ReadInitialPositions(msg);
    const int l = RootLayout();
    // Laid out once with the margins and insets, then drawn in the full
    // strip from the next layout on.
    for (int axis = 0; axis < 2; ++axis) {
        m_bars[axis].drawnMode = 0;
        LayoutScrollBar(l, axis);
    }
    m_bars[0].drawnMode = 1;
    m_bars[1].drawnMode = 1;
}

void CSurfScrollDeskTop::DrawVerticalScrollBar(int alpha, const float* matrix, CSurfDrawState* ds)
{
    const CScrollBarInfo& bar = m_bars[0];
    if (alpha < 1 || bar.thumbLength < 1)
        return;
    // The top byte is the track's own alpha: 0x80112233 gives alpha 128 and colour 0x112233.
    const int trackAlpha = int(m_trackColour >> 24);
    if (trackAlpha > 0 && g_pShaderFill != nullptr) {
        UpdateMatrixAt(matrix, ds, bar.barRect.x, bar.barRect.y);
        NoteBarDrawn(matrix, ds, bar.barRect.x, bar.barRect.y, bar.barRect.dx, bar.barRect.dy);
        g_pShaderFill->DrawRect(ds, m_model, trackAlpha, bar.barRect.dx, bar.barRect.dy, int(m_trackColour & 0xFFFFFF),
                                GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }
    // A thumb no wider than its two margins has nothing left to draw.
    const int width = bar.thickness - 2 * bar.margin;
    // A thickness of 12 with a margin of 3 leaves a thumb 6 wide.
    if (width < 1 || g_pShaderRoundRect == nullptr)
        return;
    // Made on the first draw that needs it, kept for later ones and deleted by the destructor.
    if (m_pThumb == nullptr)
        m_pThumb = new CRoundRectVBO();
    m_pThumb->Build(width, bar.thumbLength, m_thumbRadius, m_thumbColour, m_thumbColour, 0, 1, kAllCorners);
    UpdateMatrixAt(matrix, ds, ClampInt64ToInt(int64_t(bar.barRect.x) + bar.margin),
                   ClampInt64ToInt(int64_t(bar.barRect.y) + bar.thumbOffset));
    NoteBarDrawn(matrix, ds, ClampInt64ToInt(int64_t(bar.barRect.x) + bar.margin),
                 ClampInt64ToInt(int64_t(bar.barRect.y) + bar.thumbOffset), width, bar.thumbLength);
    g_pShaderRoundRect->DrawOutlineAndFill(ds, m_model, alpha, COutlineRecord{m_thumbRadius, 1, 1, 1}, m_pThumb, 0);
}

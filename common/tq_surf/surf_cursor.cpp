#include "tq_surf/surf_cursor.h"

#include <algorithm>
#include <iterator>
#include <memory>

#include "platform/gfx/gl.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_damage.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_root.h"
#include "tq_core/util/tqutil.h"

namespace {

// Looks and shapes change over this long.
constexpr uint32_t kLookMs = 250;
// A move that interrupts another goes on from a quarter of the way, this
// fast.
constexpr uint32_t kRetargetMs = 150;
constexpr int kRetargetProgress = 250;
// The software frame: the border's alpha rises from 0 at the image's edge
// to this next to the inner area.
constexpr int kBorderInnerAlpha = 200;
constexpr int kBorderEdgeAlpha = 0;
constexpr int kMinFrameSide = 32;

} // namespace

// ---- CROIVBO ------------------------------------------------------------------

CROIVBO::~CROIVBO()
{
    GetGLReleaseQueues().ReleaseBuffer(m_buffer);
}

void CROIVBO::ComputeVertices(float* out, int width, int height, int textureWidth, int textureHeight, int borderX,
                              int borderY, float uExtent)
{
    int by = std::min(borderY, height / 2 - 1);
    int bx = std::min(borderX, width / 2 - 1);
    float tw = textureWidth > 0 ? float(textureWidth) : 1.0f;
    float th = textureHeight > 0 ? float(textureHeight) : 1.0f;
    const float xs[4] = {0.0f, float(bx), float(width - bx), float(width)};
    const float us[4] = {0.0f, float(bx) / tw, (tw - float(bx)) / tw, 1.0f};
    const float ys[4] = {0.0f, float(by), float(height - by), float(height)};
    const float vs[4] = {0.0f, float(by) / th, 1.0f - float(by) / th, 1.0f};
    // (column, row) of each vertex: three bands of the strip, the middle
    // one walked backwards, joined without degenerate triangles.
    static const int kCells[kVertexCount][2] = {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1},
                                                {3, 2}, {2, 1}, {2, 2}, {1, 1}, {1, 2}, {0, 1}, {0, 2}, {0, 3},
                                                {1, 2}, {1, 3}, {2, 2}, {2, 3}, {3, 2}, {3, 3}};
    for (int i = 0; i < kVertexCount; ++i) {
        int c = kCells[i][0], r = kCells[i][1];
        float* v = out + i * kFloatsPerVertex;
        v[0] = xs[c];
        v[1] = ys[r];
        v[2] = 0.0f;
        v[3] = us[c] * uExtent;
        v[4] = vs[r];
    }
}

void CROIVBO::Build(int width, int height, int textureWidth, int textureHeight, int borderX, int borderY, float uExtent)
{
    const int inputs[6] = {width, height, textureWidth, textureHeight, borderX, borderY};
    if (m_buffer != kGLNoName && std::equal(inputs, inputs + 6, m_last) && uExtent == m_lastExtent)
        return;
    std::copy(inputs, inputs + 6, m_last);
    m_lastExtent = uExtent;
    float vertices[kVertexCount * kFloatsPerVertex];
    ComputeVertices(vertices, width, height, textureWidth, textureHeight, borderX, borderY, uExtent);
    if (m_buffer == kGLNoName) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        m_buffer = name;
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(vertices), vertices);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

// ---- CSurfCursor --------------------------------------------------------------

CSurfCursor::CSurfCursor(CSurf* parent, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, kSurfIdUnnamed, rect0, rect1, kSurfTypePlain), m_start(rect0), m_target(rect0)
{}

CSurfCursor::~CSurfCursor()
{
    ReleaseFrame();
    delete m_pGrid;
    GetGLReleaseQueues().ReleaseBuffer(m_middleBuffer);
}

void CSurfCursor::SetLook(int alpha, int fillAlpha, uint32_t fillColor, uint32_t borderColor)
{
    Animate(SURF_ANIM_ALPHA, m_alpha, std::clamp(alpha, 0, 255), kLookMs, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
    Animate(SURF_CURSOR_ANIM_FILL_ALPHA, m_fillAlpha, std::clamp(fillAlpha, 0, 255), kLookMs, 0, SURF_CURVE_LINEAR, 1,
            0, 0, nullptr);
    AnimateColor(SURF_CURSOR_ANIM_FILL_COLOR, m_fillColor, fillColor, kLookMs, 0);
    AnimateColor(SURF_CURSOR_ANIM_BORDER_COLOR, m_borderColor, borderColor, kLookMs, 0);
}

void CSurfCursor::SetShape(int radius, int width, int cornerFlags)
{
    // The frame image is 3 x (width + radius) pixels and never more than
    // kMaxFrameSide: a larger shape draws exactly as that one does.
    radius = std::clamp(radius, 0, kMaxFrameShape);
    width = std::clamp(width, 0, kMaxFrameShape);
    if (cornerFlags != m_cornerFlags) {
        m_cornerFlags = cornerFlags;
        AddState(SURF_STATE_CACHE_DIRTY);
    }
    if (radius != m_radius)
        Animate(SURF_CURSOR_ANIM_RADIUS, m_radius, radius, kLookMs, 0, SURF_CURVE_LINEAR, 1, 0, 1, nullptr);
    if (width != m_width)
        Animate(SURF_CURSOR_ANIM_WIDTH, m_width, width, kLookMs, 0, SURF_CURVE_LINEAR, 1, 0, 1, nullptr);
}

void CSurfCursor::Reset()
{
    m_targetId = kNoTarget;
}

void CSurfCursor::MoveToRect(const CTQRect& rect, uint32_t ms)
{
    StopAnimation(SURF_CURSOR_ANIM_MOVE, 2);
    m_start = m_rect[0];
    m_target = rect;
    m_target.Inset(m_inset, m_inset);
    m_progress = 0;
    Animate(SURF_CURSOR_ANIM_MOVE, 0, 1000, ms, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
}

void CSurfCursor::MoveToSurf(int layout, uint32_t surfId, int inset, uint32_t ms)
{
    int from = 0;
    int curve = SURF_CURVE_DECELERATE;
    if (FindAnimation(SURF_CURSOR_ANIM_MOVE)) {
        // Moving again while a move runs: no slow start, and quickly.
        from = kRetargetProgress;
        curve = SURF_CURVE_LINEAR;
        ms = kRetargetMs;
    }
    StopAnimation(SURF_CURSOR_ANIM_MOVE, 2);
    m_inset = inset;
    m_targetId = surfId;
    if (ms != 0) {
        m_start = m_rect[0];
        m_progress = from;
        Animate(SURF_CURSOR_ANIM_MOVE, from, 1000, ms, 0, curve, 1, 0, 1, nullptr);
        return;
    }
    CSurf* top = GetRootSurf();
    CSurf* surf = top ? top->FindSurf(surfId) : nullptr;
    if (!surf)
        return;
    int l = LayoutIndex(layout);
    CDXYRect r = surf->GetAnimatedRootRect(l);
    m_start = r;
    m_target = r;
    m_rect[l] = r;
    m_progress = 1000;
}

void CSurfCursor::ApplyAnimation(CSurfAnimation* a)
{
    bool frameChanged = false;
    switch (a->GetKind()) {
    case SURF_ANIM_ALPHA:
        SetAlpha(a->GetCurrent());
        break;
    case SURF_CURSOR_ANIM_RADIUS:
        frameChanged = m_radius != a->GetCurrent();
        m_radius = a->GetCurrent();
        break;
    case SURF_CURSOR_ANIM_WIDTH:
        frameChanged = m_width != a->GetCurrent();
        m_width = a->GetCurrent();
        break;
    case SURF_CURSOR_ANIM_FILL_ALPHA:
        frameChanged = m_fillAlpha != a->GetCurrent();
        m_fillAlpha = a->GetCurrent();
        break;
    case SURF_CURSOR_ANIM_FILL_COLOR:
        frameChanged = m_fillColor != a->GetCurrentColor();
        m_fillColor = a->GetCurrentColor();
        break;
    case SURF_CURSOR_ANIM_BORDER_COLOR:
        frameChanged = m_borderColor != a->GetCurrentColor();
        m_borderColor = a->GetCurrentColor();
        break;
    case SURF_CURSOR_ANIM_MOVE:
        m_progress = a->GetCurrent();
        break;
    default:
        CSurf::ApplyAnimation(a);
        return;
    }
    if (frameChanged)
        AddState(SURF_STATE_CACHE_DIRTY);
    Invalidate();
}

CDXYRect CSurfCursor::UpdatePosition(int layout)
{
    int l = LayoutIndex(layout);
    if (m_targetId != kNoTarget) {
        CSurf* top = GetRootSurf();
        CSurf* surf = top ? top->FindSurf(m_targetId) : nullptr;
        if (surf) {
            // While gliding, head for where the target will end up.
            m_target = m_progress < 1000 ? surf->GetAnimatedRootRect(l) : surf->GetRootRect(l);
            m_target.Inset(m_inset, m_inset);
        }
    }
    if (m_progress >= 1000)
        m_rect[l] = m_target;
    else
        m_rect[l] = m_start.Interpolate(m_target, m_progress);
    return CDXYRect(m_rect[l]);
}

void CSurfCursor::GetFrameImageSize(int* width, int* height) const
{
    int64_t f = std::max<int64_t>(0, int64_t(m_width) + m_radius);
    int64_t side = std::clamp<int64_t>(3 * f, kMinFrameSide, kMaxFrameSide);
    *width = int((side + 3) / 4 * 4);
    *height = int(side);
}

void CSurfCursor::ReleaseFrame()
{
    if (m_pFrame)
        m_pFrame->Release();
    m_pFrame = nullptr;
}

void CSurfCursor::BuildFrame()
{
    // The frame is worked out per pixel from the shape (CShaderSoftFrame);
    // what stays to draw in software is each ring's colour and the fill's:
    // entry 0 nothing, 1 to n the rings from the outer edge inwards, n + 1
    // the inner area, premultiplied as the whole image would be.
    const int n = std::max(0, m_width);
    CAlphaDIB palette(n + 2, 1);
    if (!palette.IsValid())
        return;
    uint32_t* bits = palette.GetBits();
    for (int i = 0; i < n; ++i)
        bits[1 + i] =
            CAlphaDIB::GradientBorderColour(i, n, m_borderColor, m_borderColor, kBorderInnerAlpha, kBorderEdgeAlpha);
    bits[n + 1] = (uint32_t(std::clamp(m_fillAlpha, 0, 255)) << 24) | (m_fillColor & 0xFFFFFF);
    palette.PremultiplyAlpha();
    m_pFrame = new CGLDIB(&palette, CGLDIB::kFlagNearest);
    GetFrameImageSize(&m_frameWidth, &m_frameHeight);
}

int CSurfCursor::Draw(int alpha, CClipStack* clip, const float* parentMatrix, CSurfDrawState* ds)
{
    const CSurfDrawScope scope(this, parentMatrix, ds, clip);
    int b = SurfScaleAlpha(alpha, m_alpha, 255);
    if (b < 1)
        return 0;
    if (GetState() & SURF_STATE_CACHE_DIRTY) {
        ReleaseFrame();
        ClearState(SURF_STATE_CACHE_DIRTY);
    }
    int l = ds->layout == 1 ? 1 : 0;
    CDXYRect r = UpdatePosition(l);

    if (!m_pFrame)
        BuildFrame();
    if (!m_pFrame)
        return 1;
    int f = ClampInt64ToInt(std::max<int64_t>(0, int64_t(m_width) + m_radius) + 2);
    if (!m_pGrid)
        m_pGrid = new CROIVBO();
    // The frame's texture coordinates address the image as a texture of it
    // would hold it: its rows padded to 32 pixels.
    CShaderSoftFrame::Shape shape;
    shape.textureWidth = (m_frameWidth + 31) / 32 * 32;
    shape.textureHeight = m_frameHeight;
    shape.imageWidth = m_frameWidth;
    shape.imageHeight = m_frameHeight;
    shape.border = m_width;
    shape.radius = m_radius;
    shape.cornerFlags = m_cornerFlags;
    const float uExtent = m_frameWidth == shape.textureWidth ? 1.0f : float(m_frameWidth) / float(shape.textureWidth);
    m_pGrid->Build(r.dx, r.dy, m_frameWidth, m_frameHeight, f, f, uExtent);

    float model[16];
    MatrixTranslate(float(r.x), float(r.y), 0.0f, parentMatrix, model);
    if (!g_pShaderSoftFrame)
        return 1;
    // The nine-grid's middle cell shows only the inner area when it keeps
    // whole corners and the image holds a texel of fill beyond them: that
    // one colour is the palette's last texel, drawn as a texture, which
    // costs a large target what the image did. Its two triangles are those
    // of the strip (vertices 9 to 12), so the cells meet as before.
    const bool plainMiddle = f <= r.dx / 2 - 1 && f <= r.dy / 2 - 1 && int64_t(2) * f + 1 <= m_frameWidth &&
                             int64_t(2) * f + 1 <= m_frameHeight && g_pShaderTexture && UpdateMiddle(f);
    const GLuint grid = m_pGrid->GetBuffer(), palette = m_pFrame->m_texture;
    const int paletteWidth = m_pFrame->m_textureWidth;
    if (!plainMiddle) {
        g_pShaderSoftFrame->Draw(ds, model, b, grid, palette, paletteWidth, shape, GL_TRIANGLE_STRIP, 0,
                                 CROIVBO::kVertexCount, GL_ONE, GL_ONE);
        return 1;
    }
    g_pShaderSoftFrame->Draw(ds, model, b, grid, palette, paletteWidth, shape, GL_TRIANGLE_STRIP, 0, kMiddleFirst + 2,
                             GL_ONE, GL_ONE);
    g_pShaderSoftFrame->Draw(ds, model, b, grid, palette, paletteWidth, shape, GL_TRIANGLE_STRIP, kMiddleFirst + 2,
                             CROIVBO::kVertexCount - kMiddleFirst - 2, GL_ONE, GL_ONE);
    g_pShaderTexture->Draw(nullptr, model, b, m_middleBuffer, palette, GL_TRIANGLE_STRIP, kMiddleCount, GL_ONE, GL_ONE);
    return 1;
}

bool CSurfCursor::UpdateMiddle(int border)
{
    // The grid as it was just built, its middle cell's four vertices with
    // the fill's texel of the palette.
    const int* in = m_pGrid->GetInputs();
    float all[CROIVBO::kVertexCount * CROIVBO::kFloatsPerVertex];
    CROIVBO::ComputeVertices(all, in[0], in[1], in[2], in[3], border, border, m_pGrid->GetExtent());
    float middle[kMiddleCount * CROIVBO::kFloatsPerVertex];
    std::copy(all + kMiddleFirst * CROIVBO::kFloatsPerVertex,
              all + (kMiddleFirst + kMiddleCount) * CROIVBO::kFloatsPerVertex, middle);
    const float u = (float(std::max(0, m_width) + 1) + 0.5f) / float(std::max(1, m_pFrame->m_textureWidth));
    for (int i = 0; i < kMiddleCount; ++i) {
        middle[i * CROIVBO::kFloatsPerVertex + 3] = u;
        middle[i * CROIVBO::kFloatsPerVertex + 4] = 0.5f;
    }
    if (m_middleBuffer != kGLNoName && std::equal(middle, middle + std::size(middle), m_middle))
        return true;
    std::copy(middle, middle + std::size(middle), m_middle);
    if (m_middleBuffer == kGLNoName) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        if (name == 0)
            return false;
        m_middleBuffer = name;
    }
    glBindBuffer(GL_ARRAY_BUFFER, m_middleBuffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(middle), middle, GL_DYNAMIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

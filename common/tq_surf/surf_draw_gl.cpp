#include "tq_surf/surf_draw_gl.h"

#include "platform/gfx/gl.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"

namespace {

// Every corner of a stencil shape is round.
constexpr int kAllCorners = kCornerBottomLeft | kCornerTopLeft | kCornerTopRight | kCornerBottomRight;
// The stencil is written where the shape is drawn; its colour only has to
// be opaque (the colour buffer is masked off).
constexpr int kStencilColour = int(0xFF000001u);

} // namespace

void SurfDrawCacheQuad(CSurfDrawState* ds, const float* matrix, int alpha, CVBO** quad, int w, int h, uint32_t texture)
{
    if (!*quad) {
        *quad = new CVBO();
        (*quad)->SetTexturedRect(0, h, w, -h, nullptr, 0, nullptr);
    }
    if (g_pShaderTexture)
        g_pShaderTexture->Draw(ds, matrix, alpha, (*quad)->m_buffer, texture, GL_TRIANGLE_STRIP, 4, GL_ONE,
                               GL_ONE_MINUS_SRC_ALPHA);
}

void SurfDrawStencilRect(CSurfDrawState* ds, const float* matrix, int w, int h)
{
    if (g_pShaderFill)
        g_pShaderFill->DrawRect(ds, matrix, 255, w, h, 1, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

void SurfDrawStencilShape(CSurfDrawState* ds, const float* matrix, CRoundRectVBO** shape, int w, int h, int radius)
{
    if (!*shape)
        *shape = new CRoundRectVBO();
    (*shape)->Build(w, h, radius, kStencilColour, kStencilColour, 1, 1, kAllCorners);
    if (g_pShaderRoundRect)
        g_pShaderRoundRect->DrawVertexColors(ds, matrix, float(radius), (*shape)->m_buffer, (*shape)->m_vertexCount);
}

void SurfDeleteCacheQuad(CVBO* quad)
{
    delete quad;
}

void SurfDeleteRoundRect(CRoundRectVBO* shape)
{
    delete shape;
}

/*
 * Draws a rectangle shaded from a top colour to a bottom colour as a four-vertex strip. Colours
 * come from a controller record or from SetColors; both store them and invalidate the surf but
 * leave the vertex buffer alone. DrawContent creates that buffer on first use, feeds it the tinted
 * colours of the current layout and passes it to the colour shader.
 */
#include "tq_surf/surf_gradient.h"

#include <algorithm>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"

namespace {

CSurf* CreateGradient(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int)
{
    return new CSurfGradient(parent, id, rect0, rect1);
}

} // namespace

void RegisterSurfGradientTypes()
{
    RegisterSurfType(kSurfTypeGradient, CreateGradient);
}

CSurfGradient::CSurfGradient(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeGradient)
{}

CSurfGradient::~CSurfGradient()
{
    // The buffer hands its GL name to the release queues.
    delete m_pBuffer;
    m_pBuffer = nullptr;
}

void CSurfGradient::SetColors(uint32_t top, uint32_t bottom)
{
    // Each layout owns three consecutive slots, so layout 1 has its top colour in slot 3 and its
    // bottom colour in slots 4 and 5.
    for (int l = 0; l < 2; ++l) {
        m_colors[l * 3] = top;
        m_colors[l * 3 + 1] = bottom;
        m_colors[l * 3 + 2] = bottom;
    }
    m_mode = 1;
    Invalidate();
}

void CSurfGradient::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    // The record is read into locals first, so one that ends early leaves the stored colours and
    // mode as they were.
    uint32_t colors[6];
    for (uint32_t& c : colors)
        c = msg->GetColor();
    const int mode = msg->GetU8();
    if (msg->GetError())
        return;
    if (std::equal(colors, colors + 6, m_colors) && mode == m_mode)
        return;
    std::copy(colors, colors + 6, m_colors);
    m_mode = mode;
    Invalidate();
}

int CSurfGradient::GetPaintArea(int layout, CDXYRect* area)
{
    *area = GetClientRect(layout == 1 ? 1 : 0);
    return SURF_PAINT_AREA;
}

void CSurfGradient::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    const int w = m_rect[l].dx;
    const int h = m_rect[l].dy;
    // Leaving here for an empty rectangle or zero alpha also avoids creating a buffer for a surf
    // that shows nothing.
    if (w < 1 || h < 1 || alpha < 1 || g_pShaderColor == nullptr)
        return;
    if (m_pBuffer == nullptr)
        m_pBuffer = new CGradientVBO();
    // The buffer compares its rectangle and colours and uploads only when
    // one of them changed: a new layout, size, tint or record.
    const int top = static_cast<int>(ApplyTint(ds, m_colors[l * 3]));
    const int bottom = static_cast<int>(ApplyTint(ds, m_colors[l * 3 + 1]));
    m_pBuffer->Build(CTQRect(0, 0, w, h), top, top, bottom, bottom, false);
    if (m_pBuffer->m_buffer == kGLNoName)
        return;
    UpdateMatrix(matrix, ds);
    g_pShaderColor->Draw(ds, m_model, alpha, m_pBuffer->m_buffer, GL_TRIANGLE_STRIP, 4);
}

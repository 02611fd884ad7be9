/*
 * Draws a pane by handing a vertex buffer in the pane's own pixels and a texture name to one of
 * two panel programs. InitFromMessage reads the record and tries to take the store's image;
 * DrawContent asks FindTexture for a texture at each draw, builds the buffer when there is none
 * for the current size, and picks the program by type code. An image panel keeps a reference on
 * its image between draws, while the other types keep only the source surf's id. The buffer
 * depends on size, shape and band, so a change of one of these has to drop it before the next
 * draw.
 */
#include "tq_surf/surf_panel.h"

#include <algorithm>
#include <vector>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"

namespace {

CSurf* CreatePanel(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfPanel(parent, id, rect0, rect1, typeCode);
}

} // namespace

void RegisterSurfPanelTypes()
{
    for (int code : {kSurfTypeImagePanel, kSurfTypeSurfPanel, kSurfTypeFadedPanel})
        RegisterSurfType(code, CreatePanel);
}

CSurfPanel::CSurfPanel(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode), m_buffer(kGLNoName)
{}

CSurfPanel::~CSurfPanel()
{
    ReleaseImage();
    ReleaseBuffer();
}

void CSurfPanel::ReleaseImage()
{
    // Under the render lock, as the store releases its own images.
    if (m_pImage != nullptr)
        m_pImage->Release();
    // Cleared so that a second call, from the destructor or a later record, does not release the
    // same reference twice.
    m_pImage = nullptr;
}

void CSurfPanel::ReleaseBuffer()
{
    GetGLReleaseQueues().ReleaseBuffer(m_buffer);
    // Without a name, the next DrawContent builds a new buffer.
    m_buffer = kGLNoName;
}

void CSurfPanel::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_sourceId = msg->GetU32();
    if (m_typeCode == kSurfTypeFadedPanel) {
        const uint32_t shape = msg->GetU32();
        const uint32_t band = msg->GetU32();
        // Compared unsigned, so a huge value from the wire cannot turn into a negative shape. A
        // shape of 7 becomes kPlain.
        m_shape = shape <= uint32_t(kFadeTop) ? int(shape) : kPlain;
        // The band lies inside the pane: no more than its height.
        m_band = int(std::min<uint32_t>(band, 0x7FFF));
        // DrawContent compares only width and height with the built buffer. A new shape or band at
        // the same size would keep the old fade if the buffer stayed.
        ReleaseBuffer();
    }
    ReleaseImage();
    m_reloadImage = m_typeCode == kSurfTypeImagePanel;
    if (m_reloadImage) {
        if (CGraphicStore* store = GetGraphicStore()) {
            m_pImage = store->GetItem(m_sourceId, 0);
            if (m_pImage != nullptr)
                m_pImage->AddRef();
            // Stays true when there is no store or no such image yet, and FindTexture then looks
            // once more at the next draw.
            m_reloadImage = m_pImage == nullptr;
        }
    }
    Invalidate();
}

void CSurfPanel::OnGraphicsChanged()
{
    if (m_typeCode == kSurfTypeImagePanel && m_pImage != nullptr) {
        ReleaseImage();
        m_reloadImage = true;
    }
    CSurf::OnGraphicsChanged();
}

uint32_t CSurfPanel::FindTexture()
{
    if (m_typeCode == kSurfTypeImagePanel) {
        if (m_pImage == nullptr && m_reloadImage) {
            // Cleared before the lookup, so a missing image costs one search and not one per
            // frame. A new record sets it again.
            m_reloadImage = false;
            if (CGraphicStore* store = GetGraphicStore()) {
                m_pImage = store->GetItem(m_sourceId, 0);
                if (m_pImage != nullptr)
                    m_pImage->AddRef();
            }
        }
        CGLDIB* texture = m_pImage != nullptr ? m_pImage->GetGLDIB() : nullptr;
        return texture != nullptr && texture->m_texture != kGLNoName ? texture->m_texture : 0;
    }
    // Found again each time: the source surf and its render object may be
    // gone since the last frame.
    CSurf* top = GetRootSurf();
    CSurf* source = top != nullptr ? top->FindSurf(m_sourceId) : nullptr;
    CRenderObject* object = source != nullptr ? source->GetRenderObject() : nullptr;
    const GLuint texture = object != nullptr ? object->GetTexture() : kGLNoName;
    return texture != kGLNoName ? texture : 0;
}

int CSurfPanel::GetPaintArea(int layout, CDXYRect* area)
{
    *area = GetClientRect(layout == 1 ? 1 : 0);
    return SURF_PAINT_AREA;
}

bool CSurfPanel::ShowsOtherSurfs()
{
    return m_typeCode != kSurfTypeImagePanel;
}

void CSurfPanel::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    const int w = m_rect[l].dx;
    const int h = m_rect[l].dy;
    if (w < 1 || h < 1)
        return;
    const uint32_t texture = FindTexture();
    if (texture == 0)
        return;
    if (m_buffer != kGLNoName && (w != m_builtWidth || h != m_builtHeight))
        ReleaseBuffer();
    const bool faded = m_typeCode == kSurfTypeFadedPanel;
    if (m_buffer == kGLNoName) {
        // A band higher than the pane is cut to it: 50 on a height of 30 gives 30, and the whole
        // pane fades.
        const float W = float(w), H = float(h), band = float(std::min(m_band, h));
        // The fading layouts hold six vertices of x, y, z and alpha, in three rows of two; the
        // last one holds four vertices of x, y and z. With height 100 and band 20, kFadeBottom
        // keeps alpha 1 down to y 80 and reaches 0 at y 100.
        std::vector<float> v;
        if (faded && m_shape == kFadeBottom)
            v = {0, 0, 0, 1, W, 0, 0, 1, 0, H - band, 0, 1, W, H - band, 0, 1, 0, H, 0, 0, W, H, 0, 0};
        else if (faded && m_shape == kFadeTop)
            v = {0, 0, 0, 0, W, 0, 0, 0, 0, band, 0, 1, W, band, 0, 1, 0, H, 0, 1, W, H, 0, 1};
        else if (faded)
            // A plain pane in the fading program's layout: alpha 1 everywhere.
            v = {0, 0, 0, 1, W, 0, 0, 1, 0, H, 0, 1, W, H, 0, 1, 0, H, 0, 1, W, H, 0, 1};
        else
            v = {0, 0, 0, 0, H, 0, W, 0, 0, W, H, 0};
        m_buffer = shaderdraw::MakeStaticBuffer(v.data(), v.size() * sizeof(float));
        if (m_buffer == kGLNoName)
            return;
        m_builtWidth = w;
        m_builtHeight = h;
        ++m_builds;
    }
    UpdateMatrix(matrix, ds);
    // The panel alpha is a global that other surfs' draws read too, so the value found here is put
    // back after the draw.
    const int savedPanelAlpha = g_PanelAlpha;
    if (m_style & SURF_PANEL_FULL_ALPHA)
        g_PanelAlpha = 255;
    if (faded) {
        if (g_pShaderPanelFade != nullptr)
            g_pShaderPanelFade->Draw(ds, m_model, alpha, m_buffer, texture);
    } else if (g_pShaderPanel != nullptr) {
        g_pShaderPanel->Draw(ds, m_model, alpha, m_buffer, texture);
    }
    g_PanelAlpha = savedPanelAlpha;
}

/*
 * Draws a button as up to three layered gradient rectangles, each kept in its own small vertex
 * buffer. The message supplies colours and alphas, and the first draw that needs a set turns them
 * into a CToolBarImage, which uploads its vertices on its own first Draw. Images copy their
 * colours and size, so new colours or a change of drawn layout discards them, while a resize in
 * the current layout only marks them for rebuilding. Fading needs no rebuild, because the draw
 * alpha goes to the shader on each call.
 */
#include "tq_surf/surf_toolbar.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"

namespace {

// With this bit set 0 is skipped, so the button paints nothing of its own until its press or on
// level rises above 0.
constexpr uint32_t kStyleNoRestLook = 0x40000;
constexpr uint32_t kStyleCursor3 = 0x100000;

CSurf* CreateToolBar(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfToolBarButton(parent, id, rect0, rect1, typeCode);
}

// Gives an index usable with m_rect: a missing root, or any layout index other than 1, counts as
// layout 0.
int RootLayout()
{
    CSurfRoot* root = GetSurfRoot();
    return root != nullptr && root->GetLayoutIndex() == 1 ? 1 : 0;
}

} // namespace

void RegisterSurfToolBarTypes()
{
    for (int code : {kSurfTypeToolBarButton, kSurfTypeToolBarButtonAlphas, kSurfTypeToolBarButtonBlend})
        RegisterSurfType(code, CreateToolBar);
}

// ---- CToolBarImage --------------------------------------------------------------------

CToolBarImage::CToolBarImage(uint32_t top, uint32_t bottom, uint32_t light, uint32_t dark, int alpha1, int alpha2,
                             int width, int height)
    : m_top(top), m_bottom(bottom), m_light(light), m_dark(dark), m_alpha1(alpha1), m_alpha2(alpha2), m_width(width),
      m_height(height)
{}

CToolBarImage::~CToolBarImage()
{
    if (m_buffer != kGLNoName)
        GetGLReleaseQueues().ReleaseBuffer(m_buffer);
}

// Makes no GL call itself; the old buffer stays in place until the next Draw replaces it.
void CToolBarImage::SetSize(int width, int height)
{
    if (width == m_width && height == m_height)
        return;
    m_width = width;
    m_height = height;
    m_rebuild = 1;
}

void CToolBarImage::MakeVertices(uint8_t* out) const
{
    const float w = float(m_width), h = float(m_height);
    uint8_t* p = out;
    auto vertex = [&p](float x, float y, uint32_t colour, int alpha) {
        const float xyz[3] = {x, y, 0.0f};
        std::memcpy(p, xyz, sizeof(xyz));
        // The lowest byte is red: 0x332211 is stored as 0x11, 0x22, 0x33.
        p[12] = uint8_t(colour);
        p[13] = uint8_t(colour >> 8);
        p[14] = uint8_t(colour >> 16);
        p[15] = uint8_t(std::clamp(alpha, 0, 255));
        p += CToolBarImage::kVertexBytes;
    };
    // A quad with one colour along its top edge and one along its bottom.
    auto quad = [&](float x, float y, float qw, float qh, uint32_t top, uint32_t bottom, int alpha) {
        vertex(x, y, top, alpha);
        vertex(x, y + qh, bottom, alpha);
        vertex(x + qw, y, top, alpha);
        vertex(x + qw, y, top, alpha);
        vertex(x, y + qh, bottom, alpha);
        vertex(x + qw, y + qh, bottom, alpha);
    };
    // The five quads meet without overlapping, since a pixel covered twice would blend twice when
    // alpha is below 255. At 100 x 20 the interior is 98 x 18 at (1, 1), the top and bottom rows
    // are 100 wide and own the corners, and the side columns are 18 high.
    quad(1.0f, 1.0f, w - 2.0f, h - 2.0f, m_top, m_bottom, m_alpha1);
    quad(0.0f, 0.0f, w, 1.0f, m_light, m_light, m_alpha2);
    quad(0.0f, h - 1.0f, w, 1.0f, m_dark, m_dark, m_alpha2);
    quad(0.0f, 1.0f, 1.0f, h - 2.0f, m_light, m_dark, m_alpha2);
    quad(w - 1.0f, 1.0f, 1.0f, h - 2.0f, m_light, m_dark, m_alpha2);
}

void CToolBarImage::Draw(int alpha, const float* matrix, CSurfDrawState* ds, int flag)
{
    if (m_rebuild && m_buffer != kGLNoName) {
        GetGLReleaseQueues().ReleaseBuffer(m_buffer);
        m_buffer = kGLNoName;
    }
    // Cleared even when there was no buffer to release, because the one built below takes the
    // current size anyway.
    m_rebuild = 0;
    if (m_buffer == kGLNoName) {
        if (alpha < 0 || alpha > 255)
            ReportAssert("surf_toolbarbutton", 75, 1);
        uint8_t vertices[kVertices * kVertexBytes];
        MakeVertices(vertices);
        GLuint name = 0;
        glGenBuffers(1, &name);
        // m_buffer still holds kGLNoName here, so the next Draw tries again.
        if (name == 0)
            return;
        glBindBuffer(GL_ARRAY_BUFFER, name);
        glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        m_buffer = name;
    }
    // The plain colour program is used only when both alphas are 255 and the draw is not additive.
    if (m_alpha1 < 255 || m_alpha2 < 255 || flag == 1) {
        if (g_pShaderRGBA != nullptr)
            g_pShaderRGBA->Draw(ds, matrix, alpha, m_buffer, GL_TRIANGLES, kVertices, flag, nullptr);
    } else if (g_pShaderColor != nullptr) {
        g_pShaderColor->Draw(ds, matrix, alpha, m_buffer, GL_TRIANGLES, kVertices);
    }
}

// ---- CSurfToolBarButton ----------------------------------------------------------------

CSurfToolBarButton::CSurfToolBarButton(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1,
                                       int typeCode)
    : CSurfButton(parent, id, rect0, rect1, kSurfTypeButton), m_toolBarType(typeCode)
{}

CSurfToolBarButton::~CSurfToolBarButton()
{
    DeleteImages();
}

// Leaves null pointers behind, which DrawSet takes as the sign to build the image again; calling
// it twice is harmless.
void CSurfToolBarButton::DeleteImages()
{
    for (CToolBarImage*& image : m_images) {
        delete image;
        image = nullptr;
    }
}

void CSurfToolBarButton::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    for (int set = 0; set < kSets; ++set) {
        for (uint32_t& colour : m_colours[set])
            colour = msg->GetColor();
        // The alphas follow each set's own four colours, so they are read inside the loop; the
        // other types keep 255.
        if (m_toolBarType == kSurfTypeToolBarButtonAlphas) {
            m_alpha1[set] = msg->GetU8();
            m_alpha2[set] = msg->GetU8();
        }
    }
    if (m_toolBarType == kSurfTypeToolBarButtonBlend) {
        m_blendFlags = msg->GetU32();
        // Read only to move the message past this field.
        msg->GetU32();
    }
    DeleteImages();
    Invalidate();
}

int CSurfToolBarButton::SetLayoutRect(int layout, const CTQRect& rect, int noRedraw)
{
    const int l = layout == 1 ? 1 : 0;
    // Images have the size of the drawn layout, so a new rectangle for the other layout leaves
    // them alone; DrawContent rebuilds them when the layout switches. The test needs the old
    // m_rect, hence its place before the base call.
    if (l == RootLayout() && (rect.dx != m_rect[l].dx || rect.dy != m_rect[l].dy)) {
        for (CToolBarImage* image : m_images) {
            if (image != nullptr)
                image->SetSize(rect.dx, rect.dy);
        }
    }
    return CSurfButton::SetLayoutRect(layout, rect, noRedraw);
}

// Takes x and y relative to this surf and returns 0 when it is hidden or the point is clipped
// away. Otherwise the first child with a non-zero kind decides, then the button's own style.
int CSurfToolBarButton::GetCursorKind(int layout, int x, int y, CClipStack* clip)
{
    const int l = layout == 1 ? 1 : 0;
    if (!IsVisible(l))
        return 0;
    const CDXYRect rootRect = GetRootRect(l);
    clip->Push(rootRect);
    CDXYRect top = clip->GetTop();
    // The clip stack works in root coordinates, so its top is shifted to local ones: with the surf
    // at root x 100 and a clip starting at 120, local x 10 is outside and 20 is inside.
    top.x = ClampInt64ToInt(int64_t(top.x) - rootRect.x);
    top.y = ClampInt64ToInt(int64_t(top.y) - rootRect.y);
    int kind = 0;
    if (top.Contains(x, y)) {
        for (CSurf* c = m_pFirstChild; c != nullptr && kind == 0; c = c->GetNextSibling()) {
            const CTQRect& cr = c->GetRect(l);
            kind = c->GetCursorKind(l, ClampInt64ToInt(int64_t(x) - cr.x), ClampInt64ToInt(int64_t(y) - cr.y), clip);
        }
        if (kind == 0)
            kind = (m_style & kStyleCursor3) ? 3 : 1;
    }
    // Balances the Push above; children were asked with this surf's clip still on the stack.
    clip->Pop();
    return kind;
}

void CSurfToolBarButton::DrawSet(int set, int alpha, int flag, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    if (m_images[set] == nullptr) {
        const uint32_t* c = m_colours[set];
        m_images[set] =
            new CToolBarImage(c[0], c[1], c[2], c[3], m_alpha1[set], m_alpha2[set], m_rect[l].dx, m_rect[l].dy);
    }
    m_images[set]->Draw(alpha, matrix, ds, flag);
}

void CSurfToolBarButton::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    // m_drawnLayout starts at -1, so the first draw also enters here, with no images to delete
    // yet.
    if (l != m_drawnLayout) {
        DeleteImages();
        m_drawnLayout = l;
    }
    // Must come before the DrawSet calls, which all draw with m_model.
    UpdateMatrix(matrix, ds);
    if (!(m_style & kStyleNoRestLook))
        DrawSet(0, alpha, int(m_blendFlags & 1), m_model, ds);
    // Levels from 0 to 32 scale the alpha, and higher ones count as 32: alpha 200 at press level 8
    // gives 200 * 8 / 32 = 50.
    if (m_press > 0)
        DrawSet(2, int(int64_t(alpha) * std::min(m_press, 32) / 32), int((m_blendFlags >> 1) & 1), m_model, ds);
    // Drawn last, so the on look lies over the press look when both are showing.
    if (m_on > 0)
        DrawSet(1, int(int64_t(alpha) * std::min(m_on, 32) / 32), int((m_blendFlags >> 2) & 1), m_model, ds);
}

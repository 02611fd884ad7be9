/*
 * Draws rectangles coloured per vertex, either as a bevelled frame in nine regions or as a blend
 * between four corners. A record fills in the colours and marks the buffer stale. The next draw
 * drops that buffer, has the derived class lay out its vertices for the current size and tint,
 * uploads them and remembers what they were built for. Later draws reuse the buffer until one of
 * those inputs differs. Records make no GL call themselves, so the stale flag is what links the
 * two paths.
 */
#include "tq_surf/surf_box.h"

#include <algorithm>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"

namespace {

// A code other than the border box becomes a colour box, so a new type code needs its own branch
// here before it is registered.
CSurf* CreateBox(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    if (typeCode == kSurfTypeBorderBox)
        return new CSurfBorderBox(parent, id, rect0, rect1);
    return new CSurfColorBox(parent, id, rect0, rect1);
}

} // namespace

void RegisterSurfBoxTypes()
{
    RegisterSurfType(kSurfTypeBorderBox, CreateBox);
    RegisterSurfType(kSurfTypeColorBox, CreateBox);
}

// ---- CSurfVertexBox ---------------------------------------------------------------

CSurfVertexBox::CSurfVertexBox(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode), m_buffer(kGLNoName)
{}

CSurfVertexBox::~CSurfVertexBox()
{
    ReleaseBuffer();
}

void CSurfVertexBox::ReleaseBuffer()
{
    // Any thread may destroy the surf: the name goes to the main loop.
    GetGLReleaseQueues().ReleaseBuffer(m_buffer);
    m_buffer = kGLNoName;
}

// Sets the flag and leaves the old buffer alone; DrawContent replaces it, so several records
// between two frames cost one rebuild.
void CSurfVertexBox::RecordChanged()
{
    m_dirty = true;
    Invalidate();
}

// Red sits in the lowest byte of the colour: 0x00332211 gives the bytes 0x11, 0x22, 0x33, followed
// by the alpha cut to 0..255.
CBoxVertex CSurfVertexBox::Vertex(float x, float y, uint32_t colour, int alpha)
{
    return CBoxVertex{x,
                      y,
                      0.0f,
                      {uint8_t(colour & 0xFF), uint8_t((colour >> 8) & 0xFF), uint8_t((colour >> 16) & 0xFF),
                       uint8_t(std::clamp(alpha, 0, 255))}};
}

int CSurfVertexBox::GetPaintArea(int layout, CDXYRect* area)
{
    *area = GetClientRect(layout == 1 ? 1 : 0);
    return SURF_PAINT_AREA;
}

void CSurfVertexBox::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    const int l = ds->layout == 1 ? 1 : 0;
    const int w = m_rect[l].dx;
    const int h = m_rect[l].dy;
    // Leaves before the stale flag is looked at, so a pending rebuild survives until the box has a
    // size and the program exists.
    if (w < 1 || h < 1 || g_pShaderRGBA == nullptr)
        return;
    // Positions and tinted colours are baked into the vertices, so a new size or tint makes them
    // wrong. The layout starts at -1, which no real layout equals.
    if (w != m_builtWidth || h != m_builtHeight || ds->tint != m_lastTint || l != m_lastLayout)
        m_dirty = true;
    if (m_dirty) {
        ReleaseBuffer();
        m_dirty = false;
    }
    if (m_buffer == kGLNoName) {
        const std::vector<CBoxVertex> vertices = BuildVertices(w, h, ds);
        m_buffer = shaderdraw::MakeStaticBuffer(vertices.data(), vertices.size() * sizeof(CBoxVertex));
        // A failed upload leaves no buffer name, and that alone makes the next draw build again,
        // although the stale flag is already cleared.
        if (m_buffer == kGLNoName)
            return;
        m_vertexCount = static_cast<int>(vertices.size());
        m_builtWidth = w;
        m_builtHeight = h;
        m_lastTint = ds->tint;
        m_lastLayout = l;
        ++m_builds;
    }
    UpdateMatrix(matrix, ds);
    // The surf's alpha goes to the program and not into the vertices, so a fade needs no rebuild.
    g_pShaderRGBA->Draw(ds, m_model, alpha, m_buffer, GL_TRIANGLES, m_vertexCount, GetBlendKind(), nullptr);
}

// ---- CSurfBorderBox ---------------------------------------------------------------

CSurfBorderBox::CSurfBorderBox(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurfVertexBox(parent, id, rect0, rect1, kSurfTypeBorderBox)
{}

void CSurfBorderBox::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    for (int i = 0; i < kColourCount; ++i) {
        m_colours[i] = msg->GetColor();
        m_alphas[i] = msg->GetU8();
    }
    // Kept as sent; the limit depends on the size and is applied when the vertices are built.
    m_width = msg->GetU8();
    RecordChanged();
}

// A width of 10 in a 40 x 12 box gives min(10, 19, 5) = 5, which leaves a centre 2 pixels high.
int CSurfBorderBox::FrameWidth(int width, int w, int h)
{
    // A box of 2 pixels or less has no room for a frame at all.
    return std::max(0, std::min({width, w / 2 - 1, h / 2 - 1}));
}

std::vector<CBoxVertex> CSurfBorderBox::BuildVertices(int w, int h, const CSurfDrawState* ds) const
{
    // At width 0 the eight outer regions have no area and the centre fills the box; the count
    // stays at 54 vertices.
    const int b = FrameWidth(m_width, w, h);
    const float W = float(w), H = float(h), B = float(b);
    struct Point {
        float x, y;
        int colour;
    };
    // Each region: P1, P2, P3, P4 drawn as (P1, P2, P3) and (P1, P2, P4).
    const Point regions[9][4] = {
        {{0, 0, kOuterTop}, {B, B, kInnerTop}, {0, B, kOuterTop}, {B, 0, kOuterTop}},
        {{B, 0, kOuterTop}, {W - B, B, kInnerTop}, {B, B, kInnerTop}, {W - B, 0, kOuterTop}},
        {{W, 0, kOuterTop}, {W - B, B, kInnerTop}, {W, B, kOuterTop}, {W - B, 0, kOuterTop}},
        {{0, H, kOuterBottom}, {B, H - B, kInnerBottom}, {0, H - B, kOuterBottom}, {B, H, kOuterBottom}},
        {{B, H, kOuterBottom}, {W - B, H - B, kInnerBottom}, {B, H - B, kInnerBottom}, {W - B, H, kOuterBottom}},
        {{W, H, kOuterBottom}, {W - B, H - B, kInnerBottom}, {W, H - B, kOuterBottom}, {W - B, H, kOuterBottom}},
        {{0, B, kOuterTop}, {B, H - B, kInnerBottom}, {0, H - B, kOuterBottom}, {B, B, kInnerTop}},
        {{W, B, kOuterTop}, {W - B, H - B, kInnerBottom}, {W, H - B, kOuterBottom}, {W - B, B, kInnerTop}},
        {{B, B, kCentreTop}, {W - B, H - B, kCentreBottom}, {B, H - B, kCentreBottom}, {W - B, B, kCentreTop}},
    };
    uint32_t tinted[kColourCount];
    for (int i = 0; i < kColourCount; ++i)
        tinted[i] = ApplyTint(ds, m_colours[i]);
    std::vector<CBoxVertex> out;
    out.reserve(54);
    for (const auto& r : regions) {
        // P1 and P2 form the shared diagonal, with P3 and P4 on either side of it. The two
        // triangles therefore wind opposite ways, and face culling would drop half of a region.
        for (int corner : {0, 1, 2, 0, 1, 3}) {
            const Point& p = r[corner];
            out.push_back(Vertex(p.x, p.y, tinted[p.colour], m_alphas[p.colour]));
        }
    }
    return out;
}

// ---- CSurfColorBox ----------------------------------------------------------------

CSurfColorBox::CSurfColorBox(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurfVertexBox(parent, id, rect0, rect1, kSurfTypeColorBox)
{}

void CSurfColorBox::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    for (int i = 0; i < 4; ++i) {
        m_colours[i] = msg->GetColor();
        m_alphas[i] = msg->GetU8();
    }
    RecordChanged();
}

std::vector<CBoxVertex> CSurfColorBox::BuildVertices(int w, int h, const CSurfDrawState* ds) const
{
    // Mirroring swaps the x positions and leaves the colour numbers alone: in a box 100 wide,
    // colour 0 moves to x 100 and colour 1 to x 0.
    const bool mirrored = (m_style & SURF_BOX_MIRRORED) != 0;
    const float x0 = mirrored ? float(w) : 0.0f;
    const float x1 = mirrored ? 0.0f : float(w);
    const float H = float(h);
    auto v = [&](float x, float y, int i) { return Vertex(x, y, ApplyTint(ds, m_colours[i]), m_alphas[i]); };
    // Both triangles share the diagonal between corners 1 and 2, so the blend has no break along
    // it.
    return {v(x0, 0, 0), v(x0, H, 2), v(x1, 0, 1), v(x1, 0, 1), v(x0, H, 2), v(x1, H, 3)};
}

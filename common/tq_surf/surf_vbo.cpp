/*
 * Turns a list of placed, coloured vertices into GL buffers and draws them in one or two passes.
 * SetVertices or InitFromMessage fills the list, OnDataMessage changes single coordinates in it,
 * and all three mark the cache dirty. DrawContent sees that mark, or a new size, layout or tint,
 * and has DrawPass rebuild the buffers through BuildVertices and Place. The buffers hold finished
 * pixel positions and tinted colours, so whatever feeds those must lead to a rebuild.
 */
#include "tq_surf/surf_vbo.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"

namespace {

// Primitives of the record.
enum { kPrimitiveTriangles = 0, kPrimitiveStrip = 1, kPrimitiveLineStrip = 2 };

// How a vertex coordinate is placed: the value, the size less the value, or
// the size x value / 1000.
enum { kPlaceValue = 0, kPlaceFromEnd = 1, kPlaceThousandths = 2 };

constexpr int kAllCorners = kCornerBottomLeft | kCornerTopLeft | kCornerTopRight | kCornerBottomRight;

CSurf* CreateVBO(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    return new CSurfVBO(parent, id, rect0, rect1);
}

GLenum PrimitiveMode(int primitive)
{
    switch (primitive) {
    case kPrimitiveStrip:
        return GL_TRIANGLE_STRIP;
    case kPrimitiveLineStrip:
        return GL_LINE_STRIP;
    default:
        return GL_TRIANGLES;
    }
}

// Held draws are flushed before the GL state changes, so that they do not go out under the new
// depth test. A mode other than 1 and 2 turns the test off.
void SetDepthMode(int mode)
{
    shaderdraw::FlushHeldDraws();
    if (mode == 1 || mode == 2) {
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(mode == 1 ? GL_LESS : GL_GREATER);
    } else {
        glDisable(GL_DEPTH_TEST);
    }
}

} // namespace

void RegisterSurfVBOTypes()
{
    RegisterSurfType(kSurfTypeVBO, CreateVBO);
}

CSurfVBO::CSurfVBO(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1)
    : CSurf(parent, id, rect0, rect1, kSurfTypeVBO)
{}

CSurfVBO::~CSurfVBO()
{
    GetGLReleaseQueues().ReleaseBuffer(m_main.buffer);
    GetGLReleaseQueues().ReleaseBuffer(m_halo.buffer);
}

void CSurfVBO::SetVertices(int primitive, int blendKind, int cornerRadius, const Vertex* vertices, int count)
{
    m_reserved = 0;
    m_depthMode = 0;
    m_haloAlpha = 0;
    m_haloSize = 0;
    m_haloFade = 0;
    m_primitive = primitive;
    m_blendKind = blendKind;
    m_cornerRadius = cornerRadius;
    m_vertices.assign(vertices, vertices + std::max(count, 0));
    AddState(SURF_STATE_REDRAW | SURF_STATE_CACHE_DIRTY);
}

void CSurfVBO::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    m_reserved = msg->GetU32();
    m_depthMode = int(msg->GetU32());
    m_primitive = int(msg->GetU32());
    m_blendKind = int(msg->GetU32());
    m_cornerRadius = int(msg->GetU32());
    m_haloAlpha = int(msg->GetU32());
    m_haloSize = std::clamp(int(msg->GetU32()), -kMaxHaloSize, kMaxHaloSize);
    m_haloFade = int(msg->GetU32());
    uint32_t count = msg->GetU32();
    // Emptied before the check below, so a refused record leaves a shape that DrawContent skips,
    // not the old vertices under the new fields.
    m_vertices.clear();
    // Checked against the record before anything is allocated: a count it
    // cannot hold fails the read (the record's error flag).
    const int64_t bytes = int64_t(count) * int64_t(sizeof(Vertex));
    // The size is a 64-bit product: a count of 0xFFFFFFFF asks for 103079215080 bytes, which 32
    // bits would wrap to a small number that could pass.
    if (msg->GetError() || bytes > msg->GetRemaining()) {
        msg->GetBytes(nullptr, int(std::min<int64_t>(bytes, INT_MAX)));
        return;
    }
    m_vertices.resize(count);
    msg->GetBytes(m_vertices.data(), int(bytes));
    AddState(SURF_STATE_REDRAW | SURF_STATE_CACHE_DIRTY);
}

void CSurfVBO::OnDataMessage(CTQMSG* msg)
{
    const uint32_t kind = msg->GetU32();
    if (msg->GetError())
        return;
    if (kind != kSetX && kind != kSetY) {
        Invalidate();
        return;
    }
    const uint32_t count = msg->GetU32();
    const uint32_t first = msg->GetU32();
    if (msg->GetError())
        return;
    // The values are checked against the message first, so a short one
    // applies nothing (its read fails: the record's error flag). Every value
    // is read, applied or not, so that the item after this one starts where
    // it should.
    const int64_t bytes = int64_t(count) * 2;
    if (bytes > msg->GetRemaining()) {
        msg->GetBytes(nullptr, int(std::min<int64_t>(bytes, INT_MAX)));
        return;
    }
    // All or nothing: with 10 vertices, first 8 and count 3 reach 11, so none of the three values
    // is applied. The sum is 64-bit because a first near 0xFFFFFFFF would otherwise wrap round to
    // a low index.
    const bool fits = uint64_t(first) + count <= m_vertices.size();
    for (uint32_t i = 0; i < count; ++i) {
        // Replaces the value and leaves the mode, so on a vertex placed in thousandths a new 500
        // means the middle, not pixel 500.
        const int value = msg->GetS16();
        if (fits) {
            Vertex& v = m_vertices[size_t(first) + i];
            (kind == kSetX ? v.x : v.y) = value;
        }
    }
    if (!fits)
        return;
    // Without the dirty mark the redraw would use the old buffer, with the old positions in it.
    AddState(SURF_STATE_CACHE_DIRTY);
    Invalidate();
}

// On a side of 200, a value of 50 gives 50 in mode 0, 150 in mode 1 and 10 in mode 2. The 64-bit
// steps keep large sizes and values from overflowing.
float CSurfVBO::Place(int mode, int value, int size)
{
    switch (mode) {
    case kPlaceValue:
        return float(value);
    case kPlaceFromEnd:
        return float(int64_t(size) - value);
    case kPlaceThousandths:
        return float(int64_t(size) * value / 1000);
    default:
        return 0.0f;
    }
}

std::vector<uint8_t> CSurfVBO::BuildVertices(const std::vector<Vertex>& vertices, int w, int h, uint32_t tint)
{
    std::vector<uint8_t> out(vertices.size() * kBufferVertexBytes);
    uint8_t* p = out.data();
    for (const Vertex& v : vertices) {
        const float xyz[3] = {Place(v.xMode, v.x, w), Place(v.yMode, v.y, h), kDepth};
        std::memcpy(p, xyz, sizeof(xyz));
        const uint32_t rgb = TintColor(tint, v.colour & 0xFFFFFF);
        // The tint changes the low three bytes; the alpha byte comes back from the vertex, so
        // tinting leaves its opacity alone.
        const uint32_t colour = (rgb & 0xFFFFFF) | (v.colour & 0xFF000000u);
        std::memcpy(p + 12, &colour, 4);
        p += kBufferVertexBytes;
    }
    return out;
}

void CSurfVBO::DrawPass(Pass* pass, bool rebuild, int w, int h, int alpha, const float* matrix, int radius, int fade,
                        CSurfDrawState* ds)
{
    const int count = int(m_vertices.size());
    if (rebuild || pass->buffer == kGLNoName) {
        // pass->count is the buffer's capacity, not the number drawn. A buffer made for 12
        // vertices is refilled in place for 8 and keeps its 12; 20 vertices need a new buffer,
        // since glBufferSubData cannot enlarge one.
        if (pass->buffer != kGLNoName && pass->count < count) {
            GetGLReleaseQueues().ReleaseBuffer(pass->buffer);
            pass->buffer = kGLNoName;
        }
        std::vector<uint8_t> data = BuildVertices(m_vertices, w, h, m_tint);
        if (pass->buffer == kGLNoName) {
            GLuint name = 0;
            glGenBuffers(1, &name);
            if (name == 0)
                return;
            glBindBuffer(GL_ARRAY_BUFFER, name);
            glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size()), data.data(), GL_STATIC_DRAW);
            pass->buffer = name;
            pass->count = count;
        } else {
            glBindBuffer(GL_ARRAY_BUFFER, pass->buffer);
            glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(data.size()), data.data());
        }
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, pass->buffer);
    }

    const GLenum mode = PrimitiveMode(m_primitive);
    if (mode == GL_LINE_STRIP)
        glLineWidth(1.0f);
    SetDepthMode(m_depthMode);
    // The halo's radius can fall below 1 even for a rounded shape: corner 4 with halo size -10
    // gives -6. Such a pass is drawn unclipped.
    if (radius < 1) {
        if (g_pShaderColor)
            g_pShaderColor->DrawBlend(matrix, alpha, pass->buffer, count, mode, m_blendKind);
    } else if (g_pShaderRoundRect) {
        // The clip rectangle grown by the radius is the pass's whole area.
        g_pShaderRoundRect->DrawMasked(ds, matrix, alpha, kAllCorners, float(radius), float(radius),
                                       float(int64_t(w) - radius), float(int64_t(h) - radius + 1), float(radius),
                                       float(fade), pass->buffer, count, mode, m_blendKind);
    }
    // Flushes while this shape's depth state still holds, then puts back GL's defaults for the
    // draws that follow.
    if (m_depthMode != 0) {
        shaderdraw::FlushHeldDraws();
        glDisable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
    }
}

void CSurfVBO::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    // Leaves before the state flags are cleared, so a pending rebuild is still pending when
    // vertices arrive.
    if (m_vertices.empty())
        return;
    const int layout = ds->layout == 1 ? 1 : 0;
    const bool rebuild = (GetState() & (SURF_STATE_CACHE_DIRTY | SURF_STATE_RESIZED)) != 0 || layout != m_lastLayout ||
                         ds->tint != m_tint;
    // Clearing the flags before the passes loses nothing if glGenBuffers fails: DrawPass also
    // builds when a pass has no buffer, so the next draw tries again.
    ClearState(SURF_STATE_CACHE_DIRTY | SURF_STATE_RESIZED);
    m_lastLayout = layout;
    m_tint = ds->tint;
    UpdateMatrix(matrix, ds);

    const int w = m_rect[layout].dx, h = m_rect[layout].dy;
    // The vertices are placed afresh on the larger area, not scaled. With width 100 and halo size
    // 5 the pass is 110 wide and starts at -5, so a vertex at value 0 moves to -5 and one at 0
    // from the end moves to 105.
    if (m_haloAlpha > 0) {
        const int grow = 2 * m_haloSize;
        float moved[16];
        MatrixTranslate(float(-m_haloSize), float(-m_haloSize), 0.0f, m_model, moved);
        DrawPass(&m_halo, rebuild, ClampInt64ToInt(int64_t(w) + grow), ClampInt64ToInt(int64_t(h) + grow),
                 alpha * std::clamp(m_haloAlpha, 0, 255) / 255, moved,
                 ClampInt64ToInt(int64_t(m_cornerRadius) + m_haloSize), m_haloFade, ds);
    }
    DrawPass(&m_main, rebuild, w, h, alpha, m_model, m_cornerRadius, 0, ds);
}

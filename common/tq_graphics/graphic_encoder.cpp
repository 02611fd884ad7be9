/*
 * Turns a vector drawing from a message into a linked list of primitives and draws that list
 * through the shader programs. Load builds vertex bytes for kinds 1 to 4 and keeps the design
 * rectangles for kinds 5 and 6. The first Draw moves the kept bytes into a GL buffer, while kinds
 * 5 and 6 build their buffers in Draw and again whenever the drawn size changes. CGraphicEncoder
 * owns the list, hands each primitive the same translated matrix and size record, and deletes the
 * list in Clear.
 */
#include "tq_graphics/graphic_encoder.h"

#include <algorithm>
#include <cstring>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/drawstate.h"
#include "tq_graphics/opengl/shaders_shape.h"

namespace {

// Bytes of the vertex layouts: x, y, z floats; then r, g, b, a bytes.
constexpr int kPositionBytes = 12;
constexpr int kColourVertexBytes = 16;
// Wire bytes of one rectangle (four i16) and one point (two i16).
constexpr int kRectBytes = 8;
constexpr int kPointBytes = 4;
// Style bit: the scaled gradients follow the current size.
constexpr uint32_t kFollowSize = 0x10000;

void PutPosition(std::vector<uint8_t>* out, float x, float y)
{
    const float xyz[3] = {x, y, 0.0f};
    const uint8_t* p = reinterpret_cast<const uint8_t*>(xyz);
    out->insert(out->end(), p, p + sizeof(xyz));
}

// The lowest byte of the colour is red and the top byte is ignored: 0x00FF8040 gives r 0x40, g
// 0x80, b 0xFF. The vertex alpha is fixed at 255, so a fade has to come through the alpha given to
// the shader.
void PutColourVertex(std::vector<uint8_t>* out, float x, float y, uint32_t colour)
{
    PutPosition(out, x, y);
    const uint8_t rgba[4] = {uint8_t(colour), uint8_t(colour >> 8), uint8_t(colour >> 16), 255};
    out->insert(out->end(), rgba, rgba + 4);
}

struct Corners {
    float x0, y0, x1, y1;
};

// The far edges are added in 64 bits because x + dx can pass the range of int: x = 2147483647 with
// dx = 1 gives 2147483648.0f.
Corners CornersOf(const CTQRect& r)
{
    return {float(r.x), float(r.y), float(int64_t(r.x) + r.dx), float(int64_t(r.y) + r.dy)};
}

// The two triangles of a rectangle as kinds 1, 2 and 4 order them: (x0,
// y0), (x1, y0), (x0, y1) and (x0, y1), (x1, y0), (x1, y1). `top` colours
// the y0 vertices, `bottom` the y1 vertices.
void PutQuad(std::vector<uint8_t>* out, const Corners& c, uint32_t top, uint32_t bottom)
{
    PutColourVertex(out, c.x0, c.y0, top);
    PutColourVertex(out, c.x1, c.y0, top);
    PutColourVertex(out, c.x0, c.y1, bottom);
    PutColourVertex(out, c.x0, c.y1, bottom);
    PutColourVertex(out, c.x1, c.y0, top);
    PutColourVertex(out, c.x1, c.y1, bottom);
}

// Returns a new name that the caller owns, or kGLNoName when there is no data or GL gives no name.
// Callers take kGLNoName as nothing to draw. Needs the GL context current.
uint32_t MakeBuffer(const std::vector<uint8_t>& data)
{
    if (data.empty())
        return kGLNoName;
    GLuint name = 0;
    glGenBuffers(1, &name);
    if (name == 0)
        return kGLNoName;
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(data.size()), data.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return name;
}

// Reads `count` rectangles after checking that the message holds them.
bool ReadRects(CTQMSG* msg, uint32_t count, std::vector<CTQRect>* rects)
{
    // Tested in 64 bits and before the resize. 536870912 rectangles of 8 bytes are 4294967296,
    // which would wrap to 0 in 32 bits and pass; here a count the message cannot hold is refused
    // before memory is allocated for it.
    if (msg->GetError() || int64_t(count) * kRectBytes > msg->GetRemaining()) {
        DebugTraceError("vector drawing: %u rectangles, %d bytes left\n", count, msg->GetRemaining());
        return false;
    }
    rects->resize(count);
    for (CTQRect& r : *rects)
        r = msg->GetRect16();
    return !msg->GetError();
}

} // namespace

// ---- CGraphicPrimitive -----------------------------------------------------------

CGraphicPrimitive::~CGraphicPrimitive()
{
    GetGLReleaseQueues().ReleaseBuffer(m_buffer);
}

// Works once. After the first call with vertices the byte vector is empty, so later calls return
// at once, whether or not a buffer was obtained.
void CGraphicPrimitive::Upload()
{
    if (m_buffer != kGLNoName || m_vertices.empty())
        return;
    m_buffer = MakeBuffer(m_vertices);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<uint8_t>().swap(m_vertices);
}

CFillRectPrimitive::CFillRectPrimitive(uint32_t colour, int alpha, const std::vector<CTQRect>& rects)
    : m_colour(colour), m_alpha(alpha)
{
    m_count = int(rects.size());
    m_vertices.reserve(rects.size() * 6 * kPositionBytes);
    for (const CTQRect& r : rects) {
        Corners c = CornersOf(r);
        PutPosition(&m_vertices, c.x0, c.y0);
        PutPosition(&m_vertices, c.x1, c.y0);
        PutPosition(&m_vertices, c.x0, c.y1);
        PutPosition(&m_vertices, c.x0, c.y1);
        PutPosition(&m_vertices, c.x1, c.y0);
        PutPosition(&m_vertices, c.x1, c.y1);
    }
}

void CFillRectPrimitive::Draw(int alpha, const float* matrix, CSurfDrawState* ds, const CGraphicSize& size)
{
    // Uploading comes before the shader test, so the vertices move to GL even while the shader is
    // absent, and a later Draw finds the buffer ready.
    Upload();
    if (m_buffer == kGLNoName || !g_pShaderFill)
        return;
    // The drawing's alpha and the record's own are combined on a 0 to 255 scale: 128 and 128 give
    // 16384 / 255 = 64.
    g_pShaderFill->Draw(ds, matrix, alpha * m_alpha / 255, int(m_colour), m_buffer, GL_TRIANGLES, 6 * m_count,
                        kPositionBytes, 0, 0);
}

CGradientPrimitive::CGradientPrimitive(int kind, uint32_t top, uint32_t bottom, uint32_t frame,
                                       const std::vector<CTQRect>& rects)
    : m_kind(kind)
{
    m_count = int(rects.size());
    const int perRect = kind == 4 ? 12 : 6;
    m_vertices.reserve(rects.size() * size_t(perRect) * kColourVertexBytes);
    for (const CTQRect& r : rects) {
        Corners c = CornersOf(r);
        if (kind == 4) {
            // The frame is a full quad in one colour, and the gradient goes over it one unit
            // smaller on each side: corners 0, 0, 10, 10 become 1, 1, 9, 9, which leaves a border
            // 1 wide. The frame must come first, since triangles are drawn in buffer order.
            PutQuad(&m_vertices, c, frame, frame);
            c = {c.x0 + 1, c.y0 + 1, c.x1 - 1, c.y1 - 1};
        }
        PutQuad(&m_vertices, c, top, bottom);
    }
}

void CGradientPrimitive::Draw(int alpha, const float* matrix, CSurfDrawState* ds, const CGraphicSize& size)
{
    Upload();
    if (m_buffer == kGLNoName || !g_pShaderColor)
        return;
    // The vertices per rectangle must match what the constructor wrote, or the draw would read
    // past the buffer or stop short.
    g_pShaderColor->Draw(ds, matrix, alpha, m_buffer, GL_TRIANGLES, (m_kind == 4 ? 12 : 6) * m_count);
}

CPLinePrimitive::CPLinePrimitive(uint32_t colour, const std::vector<int16_t>& points) : m_colour(colour)
{
    // Two values make a point. With no points no buffer is made, and Draw returns early.
    m_count = int(points.size() / 2);
    m_vertices.reserve(size_t(m_count) * kPositionBytes);
    for (int i = 0; i < m_count; ++i)
        PutPosition(&m_vertices, float(points[size_t(2 * i)]), float(points[size_t(2 * i + 1)]));
}

void CPLinePrimitive::Draw(int alpha, const float* matrix, CSurfDrawState* ds, const CGraphicSize& size)
{
    Upload();
    if (m_buffer == kGLNoName || !g_pShaderFill)
        return;
    glLineWidth(2.0f);
    g_pShaderFill->Draw(ds, matrix, alpha, int(m_colour), m_buffer, GL_LINE_STRIP, m_count, kPositionBytes, 0, 0);
}

// Keeps only the design data, because the vertices depend on a size first known in Draw. This type
// leaves m_vertices empty and does not call Upload.
CGradientPrimitiveFixDY::CGradientPrimitiveFixDY(int kind, uint32_t top, uint32_t bottom, uint32_t outline,
                                                 const std::vector<CTQRect>& rects)
    : m_kind(kind), m_rects(rects), m_outlineColour(outline), m_topColour(top), m_bottomColour(bottom)
{
    m_count = int(rects.size());
}

CGradientPrimitiveFixDY::~CGradientPrimitiveFixDY()
{
    // The base destructor hands over m_buffer, so only the outline buffer is left to do here.
    GetGLReleaseQueues().ReleaseBuffer(m_outlineBuffer);
}

// With a design of 200 x 100 drawn at 300 x 50, the rectangle 10, 20, 40, 1 becomes 15, 10, 60, 1:
// its height of 1 * 50 / 100 = 0 is raised to 1 so that a thin bar does not vanish.
CTQRect CGradientPrimitiveFixDY::Scale(const CTQRect& r, const CGraphicSize& size)
{
    // A design size of 0 or less gives no scale to follow.
    if (!(size.flags & kFollowSize) || size.designWidth <= 0 || size.designHeight <= 0)
        return r;
    // Multiplies before dividing to keep the fraction, in 64 bits so that the product cannot
    // overflow; the quotient is cut toward zero.
    auto scale = [](int v, int to, int from) { return ClampInt64ToInt(int64_t(v) * to / from); };
    auto side = [&](int v, int to, int from) {
        int s = scale(v, to, from);
        return v > 0 ? std::max(s, 1) : s;
    };
    return CTQRect(scale(r.x, size.width, size.designWidth), scale(r.y, size.height, size.designHeight),
                   side(r.dx, size.width, size.designWidth), side(r.dy, size.height, size.designHeight));
}

// Makes both buffers for one size and records that size, by which Draw tells when they are out of
// date.
void CGradientPrimitiveFixDY::Rebuild(const CGraphicSize& size)
{
    std::vector<uint8_t> fill, outline;
    fill.reserve(m_rects.size() * 6 * kColourVertexBytes);
    for (const CTQRect& design : m_rects) {
        Corners c = CornersOf(Scale(design, size));
        // (x0, y0), (x0, y1), (x1, y0) and (x0, y1), (x1, y1), (x1, y0).
        PutColourVertex(&fill, c.x0, c.y0, m_topColour);
        PutColourVertex(&fill, c.x0, c.y1, m_bottomColour);
        PutColourVertex(&fill, c.x1, c.y0, m_topColour);
        PutColourVertex(&fill, c.x0, c.y1, m_bottomColour);
        PutColourVertex(&fill, c.x1, c.y1, m_bottomColour);
        PutColourVertex(&fill, c.x1, c.y0, m_topColour);
        if (m_kind == 6) {
            // Top, right, bottom, left edge.
            const float line[8][2] = {{c.x0, c.y0}, {c.x1, c.y0}, {c.x1, c.y0}, {c.x1, c.y1},
                                      {c.x1, c.y1}, {c.x0, c.y1}, {c.x0, c.y1}, {c.x0, c.y0}};
            for (const auto& p : line)
                PutPosition(&outline, p[0], p[1]);
        }
    }
    // The old names are handed over before the members are overwritten, or they would be lost.
    GetGLReleaseQueues().ReleaseBuffer(m_buffer);
    GetGLReleaseQueues().ReleaseBuffer(m_outlineBuffer);
    m_buffer = MakeBuffer(fill);
    // For kind 5 the outline vector is empty, so this stores kGLNoName.
    m_outlineBuffer = MakeBuffer(outline);
    m_builtWidth = size.width;
    m_builtHeight = size.height;
}

void CGradientPrimitiveFixDY::Draw(int alpha, const float* matrix, CSurfDrawState* ds, const CGraphicSize& size)
{
    // At zero width or height the buffers of the last size stay, so a return to that size needs no
    // rebuild.
    if (m_count <= 0 || size.width == 0 || size.height == 0)
        return;
    if (m_buffer == kGLNoName || size.width != m_builtWidth || size.height != m_builtHeight)
        Rebuild(size);
    if (m_buffer != kGLNoName && g_pShaderRGBA)
        g_pShaderRGBA->Draw(ds, matrix, alpha, m_buffer, GL_TRIANGLES, 6 * m_count, 0, nullptr);
    // Drawn after the fill so that the outline lies on top of it.
    if (m_kind == 6 && m_outlineBuffer != kGLNoName && g_pShaderFill) {
        // The line width is state of the GL context, and poly-lines set it to 2, so it is set
        // again for the outline.
        glLineWidth(1.0f);
        g_pShaderFill->Draw(ds, matrix, alpha, int(m_outlineColour), m_outlineBuffer, GL_LINES, 8 * m_count,
                            kPositionBytes, 0, 0);
    }
}

// ---- CGraphicEncoder ---------------------------------------------------------------

CGraphicEncoder::~CGraphicEncoder()
{
    Clear();
}

void CGraphicEncoder::Clear()
{
    while (m_pFirst) {
        // The link has to be read before the delete, as it lives in the primitive. A primitive
        // does not delete its successor.
        CGraphicPrimitive* next = m_pFirst->m_pNext;
        delete m_pFirst;
        m_pFirst = next;
    }
}

int CGraphicEncoder::GetPrimitiveCount() const
{
    int n = 0;
    for (CGraphicPrimitive* p = m_pFirst; p; p = p->m_pNext)
        ++n;
    return n;
}

bool CGraphicEncoder::Load(CTQMSG* msg)
{
    Clear();
    m_designWidth = msg->GetS16();
    m_designHeight = msg->GetS16();
    const uint32_t count = msg->GetU32();
    // Points at the link to fill next: m_pFirst to begin with, then the m_pNext of the last
    // primitive. Appending this way keeps the message order, which is also the drawing order.
    CGraphicPrimitive** tail = &m_pFirst;
    for (uint32_t i = 0; i < count; ++i) {
        const int offset = msg->GetPosition();
        const int kind = msg->GetU16();
        // Leaves the loop, not just the record; the return at the end then reports false.
        if (msg->GetError())
            break;
        CGraphicPrimitive* primitive = nullptr;
        std::vector<CTQRect> rects;
        switch (kind) {
        case 1: {
            uint32_t colour = msg->GetColor();
            // Capped at 255, so that the product in CFillRectPrimitive::Draw cannot raise the
            // drawing's own alpha.
            int alpha = int(std::min<uint32_t>(msg->GetU32(), 255));
            if (ReadRects(msg, msg->GetU32(), &rects))
                primitive = new CFillRectPrimitive(colour, alpha, rects);
            break;
        }
        case 2:
        case 4: {
            uint32_t top = msg->GetColor();
            uint32_t bottom = msg->GetColor();
            uint32_t frame = kind == 4 ? msg->GetColor() : 0;
            if (ReadRects(msg, msg->GetU32(), &rects))
                primitive = new CGradientPrimitive(kind, top, bottom, frame, rects);
            break;
        }
        case 3: {
            uint32_t colour = msg->GetColor();
            msg->GetU8();
            uint32_t points = msg->GetU32();
            // The same guard as in ReadRects, for 4 bytes a point. The break leaves the switch
            // with primitive still null, which is reported below as a record cut short.
            if (msg->GetError() || int64_t(points) * kPointBytes > msg->GetRemaining()) {
                DebugTraceError("vector drawing: %u points, %d bytes left\n", points, msg->GetRemaining());
                break;
            }
            std::vector<int16_t> xy(size_t(points) * 2);
            for (int16_t& v : xy)
                v = msg->GetS16();
            if (!msg->GetError())
                primitive = new CPLinePrimitive(colour, xy);
            break;
        }
        case 5:
        case 6: {
            uint32_t top = msg->GetColor();
            uint32_t bottom = msg->GetColor();
            uint32_t outline = kind == 6 ? msg->GetColor() : 0;
            msg->GetS16();
            if (ReadRects(msg, msg->GetU32(), &rects))
                primitive = new CGradientPrimitiveFixDY(kind, top, bottom, outline, rects);
            break;
        }
        default:
            // Its fields cannot be skipped: whatever follows would be read as
            // the next kind.
            DebugTraceError("vector drawing: unknown kind %d at offset %d; the drawing ends there\n", kind, offset);
            return false;
        }
        // Reached with null when a case found too few bytes. The next record's start is then
        // unknown, so reading stops and the earlier primitives stay in the list.
        if (!primitive) {
            DebugTraceError("vector drawing: primitive %u (kind %d) at offset %d cut short\n", i, kind, offset);
            return false;
        }
        *tail = primitive;
        tail = &primitive->m_pNext;
    }
    return !msg->GetError();
}

void CGraphicEncoder::Draw(int alpha, const float* matrix, CSurfDrawState* ds, uint32_t flags, int width, int height)
{
    if (!m_pFirst)
        return;
    // The surf's offsets are put into the matrix once, and the result in m_matrix serves the whole
    // list, so primitives keep drawing in their own coordinates.
    MatrixTranslate(float(ds->offsetX), float(ds->offsetY), 0.0f, matrix, m_matrix);
    const CGraphicSize size{flags, m_designWidth, m_designHeight, width, height};
    for (CGraphicPrimitive* p = m_pFirst; p; p = p->m_pNext)
        p->Draw(alpha, m_matrix, ds, size);
}

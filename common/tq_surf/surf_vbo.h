// CSurfVBO (type 57): a shape the controller sends as a list of coloured
// vertices (triangles, a triangle strip or a line strip) placed relative to
// the surf's size, optionally clipped to a rounded rectangle and optionally
// doubled by a larger, fainter halo pass drawn first. The controller can
// move single vertices later (20185 kinds 27 and 28); the launcher builds
// such surfs directly with SetVertices.
//
// Vertex record (24 bytes, little-endian, the same on the wire and here):
//   x mode, y mode   0 the value, 1 the size less the value, 2 the size x
//                    value / 1000, other 0
//   x value, y value int
//   colour           0xAABBGGRR
//   (4 bytes not used)
//
// Record part: reserved, depth mode (0 off, 1 GL_LESS, 2 GL_GREATER),
// primitive (0 triangles, 1 strip, 2 line strip), blend kind, corner radius,
// halo alpha, halo size, halo fade, vertex count n (u32 each), n records.
//
// Threads: records and data messages on the thread that dispatches
// controller messages, drawing on the main thread, both under the root's
// render lock. The class adds no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tq_surf/surf.h"

class CSurfVBO : public CSurf {
public:
    struct Vertex {
        int32_t xMode;
        int32_t yMode;
        int32_t x;
        int32_t y;
        uint32_t colour;
        uint32_t unused;
    };
    static_assert(sizeof(Vertex) == 24, "the vertex record is 24 bytes on the wire");

    // 20185 kinds: replace the x or y values of a run of vertices.
    static constexpr uint32_t kSetX = 27;
    static constexpr uint32_t kSetY = 28;
    // Bytes of a vertex in the GL buffer: x, y, z floats, r, g, b, a bytes.
    static constexpr int kBufferVertexBytes = 16;
    // Depth of the shape behind the page plane.
    static constexpr float kDepth = -5.0f;
    // The halo grows the shape by its size on every side, in page pixels:
    // a vertex update places vertices with 16-bit values, and a halo wider
    // than any of them means nothing more. Read sizes are held to +-this.
    static constexpr int kMaxHaloSize = 32767;

    // The type code is always 57.
    CSurfVBO(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);
    ~CSurfVBO() override;

    // Clears the reserved value, the depth mode and the halo; copies the
    // vertices.
    void SetVertices(int primitive, int blendKind, int cornerRadius, const Vertex* vertices, int count);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    void OnDataMessage(CTQMSG* msg) override;
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;

    // A coordinate of a vertex on a side of `size` pixels.
    static float Place(int mode, int value, int size);
    // The 16-byte GL vertices for a w x h shape, colours after the tint.
    static std::vector<uint8_t> BuildVertices(const std::vector<Vertex>& vertices, int w, int h, uint32_t tint);

    int GetVertexCount() const { return int(m_vertices.size()); }
    const Vertex& GetVertex(int i) const { return m_vertices[size_t(i)]; }
    int GetDepthMode() const { return m_depthMode; }
    int GetPrimitive() const { return m_primitive; }
    int GetBlendKind() const { return m_blendKind; }
    int GetCornerRadius() const { return m_cornerRadius; }
    int GetHaloAlpha() const { return m_haloAlpha; }
    int GetHaloSize() const { return m_haloSize; }
    int GetHaloFade() const { return m_haloFade; }

private:
    struct Pass {
        uint32_t buffer = kGLNoName;
        int count = 0; // vertices the buffer was made for
    };
    // Uploads (when rebuilding or without a buffer) and draws one pass.
    void DrawPass(Pass* pass, bool rebuild, int w, int h, int alpha, const float* matrix, int radius, int fade,
                  CSurfDrawState* ds);

    Pass m_main;
    Pass m_halo;
    uint32_t m_reserved = 0;
    int m_depthMode = 0;
    int m_primitive = 0;
    int m_blendKind = 0;
    int m_cornerRadius = 0;
    std::vector<Vertex> m_vertices;
    uint32_t m_tint = 0;
    int m_lastLayout = -1;
    int m_haloAlpha = 0;
    int m_haloSize = 0;
    int m_haloFade = 0;
};

// Registers type 57 with the surf-record factory. Called once at start-up.
void RegisterSurfVBOTypes();

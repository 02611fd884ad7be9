// Two surfs that fill their rectangle with colours given per vertex:
//   CSurfBorderBox (type 20): a bevelled frame round a centre, nine regions
//     in six colours, each with its own alpha;
//   CSurfColorBox (type 22): a rectangle with one colour and alpha at each
//     corner, blended across it.
// Both build their vertices (x, y, z floats in the surf's pixels, then the
// colour bytes r, g, b after the draw state's tint, and the region's
// alpha: 16 bytes a vertex) into a GL buffer that is rebuilt when the size,
// the layout, the tint or the record changes.
//
// Record parts after the common surf record (colours three bytes r, g, b):
//   20  six pairs (colour, alpha u8): outer top, outer bottom, inner top,
//       inner bottom, centre top, centre bottom; then the frame width (u8)
//   22  four pairs (colour, alpha u8): top-left, top-right, bottom-left,
//       bottom-right corner (left and right swap with style 0x10000)
//
// Threads: drawing on the main thread; records under the root's render
// lock. The GL buffer is made on the main thread and handed to the release
// queues when it goes.
#pragma once

#include <cstdint>
#include <vector>

#include "tq_surf/surf.h"

// Style bits of the colour box.
enum : uint32_t {
    SURF_BOX_MIRRORED = 0x10000, // colours 0 and 2 on the right
    SURF_BOX_ADDITIVE = 0x40000,
};

// One vertex as the RGBA program reads it.
struct CBoxVertex {
    float x, y, z;
    uint8_t rgba[4];
};
static_assert(sizeof(CBoxVertex) == 16, "the RGBA program reads 16-byte vertices");

// The part both boxes share: the buffer and when to rebuild it.
class CSurfVertexBox : public CSurf {
public:
    CSurfVertexBox(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode);
    ~CSurfVertexBox() override;

    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override;
    // Its rectangle (the vertices are laid out inside it).
    int GetPaintArea(int layout, CDXYRect* area) override;

    // The vertices for a w x h box under the tint (0x00BBGGRR after
    // TintColor).
    virtual std::vector<CBoxVertex> BuildVertices(int w, int h, const CSurfDrawState* ds) const = 0;
    int GetBuildCount() const { return m_builds; }

protected:
    // The colours of the record changed: rebuild at the next draw.
    void RecordChanged();
    // Blend kind of the RGBA program: 0 normal, 1 additive.
    virtual int GetBlendKind() const { return 0; }
    static CBoxVertex Vertex(float x, float y, uint32_t colour, int alpha);

private:
    void ReleaseBuffer();

    uint32_t m_buffer;
    int m_vertexCount = 0;
    bool m_dirty = true;
    uint32_t m_lastTint = 0;
    int m_lastLayout = -1;
    int m_builtWidth = 0;
    int m_builtHeight = 0;
    int m_builds = 0;
};

class CSurfBorderBox : public CSurfVertexBox {
public:
    // Colour numbers.
    enum { kOuterTop, kOuterBottom, kInnerTop, kInnerBottom, kCentreTop, kCentreBottom, kColourCount };

    CSurfBorderBox(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    // Nine regions of two triangles each: 54 vertices.
    std::vector<CBoxVertex> BuildVertices(int w, int h, const CSurfDrawState* ds) const override;

    // The frame width drawn for a w x h box: at most half of either side
    // less one.
    static int FrameWidth(int width, int w, int h);

    uint32_t GetColour(int i) const { return m_colours[i]; }
    int GetColourAlpha(int i) const { return m_alphas[i]; }
    int GetWidth() const { return m_width; }

private:
    uint32_t m_colours[kColourCount] = {};
    int m_alphas[kColourCount] = {};
    int m_width = 1;
};

class CSurfColorBox : public CSurfVertexBox {
public:
    CSurfColorBox(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1);

    void InitFromMessage(CTQMSG* msg, uint32_t flags) override;
    // Two triangles: 6 vertices.
    std::vector<CBoxVertex> BuildVertices(int w, int h, const CSurfDrawState* ds) const override;

    uint32_t GetColour(int i) const { return m_colours[i]; }
    int GetColourAlpha(int i) const { return m_alphas[i]; }

protected:
    int GetBlendKind() const override { return (m_style & SURF_BOX_ADDITIVE) ? 1 : 0; }

private:
    uint32_t m_colours[4] = {};
    int m_alphas[4] = {};
};

// Registers types 20 and 22 with the surf-record factory.
void RegisterSurfBoxTypes();

// Vector drawings: a small drawing the controller describes as a list of
// filled rectangles, gradient rectangles and poly-lines instead of pixels.
// CGraphicEncoder holds one drawing, read from a controller message by the
// image surf, which keeps the message and reads it the first time it draws.
// Each element is a CGraphicPrimitive that keeps its geometry in a GL
// vertex buffer and draws itself through the shader programs.
//
// The drawing in a message (little-endian): design width, design height
// (i16 each), primitive count (u32), then each primitive: kind (u16) and
// its fields (colours three bytes r, g, b; rectangles four i16 x, y, width,
// height; points two i16):
//   1  filled rectangles: colour, alpha (u32), count (u32), rectangles
//   2  vertical gradients: top colour, bottom colour, count, rectangles
//   3  poly-line: colour, one byte (not used), count, points
//   4  framed gradients: top, bottom and frame colour, count, rectangles
//   5  scaled gradients: top and bottom colour, one i16 (not used), count,
//      rectangles
//   6  scaled gradients with outline: top, bottom and outline colour, one
//      i16 (not used), count, rectangles
// The length of a primitive is known only from its kind, so an unknown kind
// ends the drawing.
//
// Threads: Load may run on any thread (it makes no GL call); the vertex
// buffers are made at the first Draw, which runs on the main thread with
// the GL context current. Destruction may happen anywhere: the buffers go
// to the GL release queues.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gfx/gl_name.h"
#include "tq_core/util/tqrect.h"

class CTQMSG;
struct CSurfDrawState;

// What every primitive's draw learns of its surf: the style flags (bit
// 0x10000: the scaled gradients follow the current size), the drawing's
// design size and the size it is drawn at.
struct CGraphicSize {
    uint32_t flags = 0;
    int designWidth = 0;
    int designHeight = 0;
    int width = 0;
    int height = 0;
};

class CGraphicPrimitive {
public:
    CGraphicPrimitive() = default;
    virtual ~CGraphicPrimitive();
    CGraphicPrimitive(const CGraphicPrimitive&) = delete;
    CGraphicPrimitive& operator=(const CGraphicPrimitive&) = delete;

    // Main thread, GL context current.
    virtual void Draw(int alpha, const float* matrix, CSurfDrawState* ds, const CGraphicSize& size) = 0;

    virtual int GetKind() const = 0;
    // Rectangles or points of the primitive.
    int GetCount() const { return m_count; }
    uint32_t GetBuffer() const { return m_buffer; }

    CGraphicPrimitive* m_pNext = nullptr;

protected:
    // Makes the buffer from the vertices kept since reading (once).
    void Upload();

    int m_count = 0;
    uint32_t m_buffer = kGLNoName;
    std::vector<uint8_t> m_vertices; // until uploaded
};

// Kind 1: 6 vertices (x, y, z floats) a rectangle, one colour.
class CFillRectPrimitive : public CGraphicPrimitive {
public:
    CFillRectPrimitive(uint32_t colour, int alpha, const std::vector<CTQRect>& rects);
    void Draw(int alpha, const float* matrix, CSurfDrawState* ds, const CGraphicSize& size) override;
    int GetKind() const override { return 1; }

private:
    uint32_t m_colour;
    int m_alpha;
};

// Kinds 2 and 4: 6 (kind 2) or 12 (kind 4: the frame, then the gradient
// inset by 1) vertices a rectangle, x, y, z floats and r, g, b, a bytes.
class CGradientPrimitive : public CGraphicPrimitive {
public:
    CGradientPrimitive(int kind, uint32_t top, uint32_t bottom, uint32_t frame, const std::vector<CTQRect>& rects);
    void Draw(int alpha, const float* matrix, CSurfDrawState* ds, const CGraphicSize& size) override;
    int GetKind() const override { return m_kind; }

private:
    int m_kind;
};

// Kind 3: a line strip, one vertex a point.
class CPLinePrimitive : public CGraphicPrimitive {
public:
    CPLinePrimitive(uint32_t colour, const std::vector<int16_t>& points);
    void Draw(int alpha, const float* matrix, CSurfDrawState* ds, const CGraphicSize& size) override;
    int GetKind() const override { return 3; }

private:
    uint32_t m_colour;
};

// Kinds 5 and 6: gradients rebuilt for the size they are drawn at, kind 6
// with an outline (8 vertices a rectangle, as lines).
class CGradientPrimitiveFixDY : public CGraphicPrimitive {
public:
    CGradientPrimitiveFixDY(int kind, uint32_t top, uint32_t bottom, uint32_t outline,
                            const std::vector<CTQRect>& rects);
    ~CGradientPrimitiveFixDY() override;
    void Draw(int alpha, const float* matrix, CSurfDrawState* ds, const CGraphicSize& size) override;
    int GetKind() const override { return m_kind; }

    // A design rectangle at the drawn size: scaled per axis when the flags
    // ask for it and the design size is positive; a side above 0 stays at
    // least 1.
    static CTQRect Scale(const CTQRect& r, const CGraphicSize& size);
    uint32_t GetOutlineBuffer() const { return m_outlineBuffer; }

private:
    void Rebuild(const CGraphicSize& size);

    int m_kind;
    std::vector<CTQRect> m_rects;
    int m_builtWidth = 0;
    int m_builtHeight = 0;
    uint32_t m_outlineBuffer = kGLNoName;
    uint32_t m_outlineColour;
    uint32_t m_topColour;
    uint32_t m_bottomColour;
};

class CGraphicEncoder {
public:
    CGraphicEncoder() = default;
    virtual ~CGraphicEncoder();
    CGraphicEncoder(const CGraphicEncoder&) = delete;
    CGraphicEncoder& operator=(const CGraphicEncoder&) = delete;

    // Deletes the old primitives and reads the drawing at the message's read
    // position. true when the whole drawing was read; false when it was cut
    // short or held an unknown kind (the primitives read before it stay).
    bool Load(CTQMSG* msg);
    // Nothing without primitives. The draw state's offsets move the matrix;
    // flags are the surf's style word; width x height the drawn size.
    virtual void Draw(int alpha, const float* matrix, CSurfDrawState* ds, uint32_t flags, int width, int height);
    void Clear();

    CGraphicPrimitive* GetFirst() const { return m_pFirst; }
    int GetPrimitiveCount() const;
    int GetDesignWidth() const { return m_designWidth; }
    int GetDesignHeight() const { return m_designHeight; }
    const float* GetMatrix() const { return m_matrix; }

private:
    CGraphicPrimitive* m_pFirst = nullptr;
    float m_matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    int m_designWidth = 0;
    int m_designHeight = 0;
};

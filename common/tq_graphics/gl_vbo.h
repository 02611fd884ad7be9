// Vertex buffers: one GL array buffer each, built from the shapes the
// widgets draw.
//
// CVBO holds textured vertices (x, y, z, u, v as floats, 20 bytes) and
// builds a plain quad, a quad showing part of a texture in one of four
// orientations, a text quad, an effect quad, a nine-patch, a three-slice and
// an arbitrary vertex list; CScrollBarVBO adds the three-slice strip of a
// scroll-bar thumb. Beside them, four buffers whose vertices carry more:
// CTextureColorVBO (a textured rectangle with a colour per corner),
// CRoundDIBVBO (an image cut into nine cells with radial coordinates for
// round corners), CRoundRectVBO (a rounded rectangle with a vertical
// two-colour gradient) and CGradientVBO (a rectangle with a colour per
// corner). Coordinates are in the caller's pixel space; the draw's matrix
// maps them to the screen.
//
// Widgets call the builders on every draw, so most builders remember their
// inputs and make no GL call at all when nothing changed. Otherwise the
// first build generates the buffer and uploads with GL_STATIC_DRAW, later
// builds replace the contents in place, and the array-buffer binding is
// left at 0. A buffer whose generation failed keeps kGLNoName and draws
// nothing; the next build tries again.
//
// Threads: builders run on the main thread with the GL context current.
// Destructors may run on any thread: they hand the buffer name to the GL
// release queues, which delete it on the main thread.
#pragma once

#include "platform/gfx/gl.h"
#include "tq_core/util/tqrect.h"

#include <cstddef>

class CGLDIB;

// Vertex sizes of the layouts built here, in floats.
constexpr int kFloatsP3T2 = 5;   // x, y, z, u, v
constexpr int kFloatsP3T2R2 = 7; // x, y, z, u, v, radial x, radial y
constexpr int kFloatsP3T2C4 = 9; // x, y, z, u, v, r, g, b, a

// Corner flags of the rounded buffers: a set bit makes that corner round.
enum : int {
    kCornerBottomLeft = 1,
    kCornerTopLeft = 2,
    kCornerTopRight = 4,
    kCornerBottomRight = 8,
};

class CVBO {
public:
    // Nine-patches need 54 vertices, the most any builder makes.
    static constexpr int kMaxVertices = 54;

    // Empty: no buffer, extents 1.0, text-quad texture size 1 x 1. No GL call.
    CVBO();
    // A buffer of count vertices (x[i], y[i], 0, u[i], v[i]).
    CVBO(const float* u, const float* v, const float* x, const float* y, int count);
    virtual ~CVBO();
    CVBO(const CVBO&) = delete;
    CVBO& operator=(const CVBO&) = delete;

    // A quad showing the texture (or its source rectangle) with the texture's
    // extents, or 1.0 x 1.0 without a texture.
    void SetTexturedRect(int x, int y, int width, int height, const CGLDIB* texture, int orientation,
                         const CTQRect* source);
    // Vertices V0 (x, y), V1 (x, y + height), V2 (x + width, y), V3 (x + width,
    // y + height) as a 4-vertex strip. Orientation 0 shows the texture
    // unturned, 1 a quarter turn (the texture's left edge along the top), 2
    // mirrored about the main diagonal, 3 turned 180 degrees; any other value
    // leaves the texture coordinates 0. The source rectangle does not take
    // part in the change test.
    void BuildTexturedRect(int x, int y, int width, int height, float uExtent, float vExtent, int orientation,
                           const CGLDIB* texture, const CTQRect* source);
    // (0, 0)-(width, height) with (0, 0)-(u extent, v extent); uploads every call.
    void BuildQuad(int width, int height, float uExtent, float vExtent);
    // A quad of a text texture: u from sourceX / textureWidth to
    // (sourceX + width - 1) / textureWidth, v likewise.
    void BuildTextQuad(int x, int y, int width, int height, int sourceX, int sourceY, int textureWidth,
                       int textureHeight);
    // (0, 0)-(width, height) showing texture range {ul, vt, ur, vb}.
    void BuildEffectQuad(int width, int height, const float* textureRange);
    // 54 vertices (triangles): corners of `corner` pixels keep their size,
    // edges stretch one way, the centre both. Always a new buffer.
    void BuildNinePatch(int x, int y, int width, int height, const CGLDIB* texture, int corner);
    void SetThreeSlice(int x, int y, int width, int height, const CGLDIB* texture, int leftCap, int rightCap);
    // A horizontal strip of 8 vertices: caps keep their size, the middle
    // stretches. Always a new buffer.
    void BuildThreeSlice(int x, int y, int width, int height, int imageWidth, float uExtent, float vExtent, int leftCap,
                         int rightCap);

    GLuint m_buffer = kGLNoName;
    int m_x = 0, m_y = 0, m_width = 0, m_height = 0;
    int m_leftCap = 0, m_rightCap = 0;
    float m_uExtent = 1.0f, m_vExtent = 1.0f;
    // Texture corners of the last textured rectangle: a new source area or
    // texture size on the same geometry must rebuild the vertices.
    float m_texLeft = 0.0f, m_texTop = 0.0f, m_texRight = 0.0f, m_texBottom = 0.0f;
    int m_vertexCount = 0; // 4, 8 or 54: what the draw passes on
    int m_floatsPerVertex = kFloatsP3T2;
    int m_orientation = 0;
    int m_textSourceX = 0, m_textSourceY = 0;
    int m_textTextureWidth = 1, m_textTextureHeight = 1;
    int m_imageWidth = 0; // of the last nine-patch or three-slice

protected:
    // The builder that made the buffer's contents. A change test only
    // counts when the same builder made them: another builder's vertices
    // may match the stored numbers and still be a different shape.
    enum class Shape { None, List, TexturedRect, Quad, TextQuad, EffectQuad, NinePatch, ThreeSlice, ScrollBar };
    // Uploads by the rule above; reportLine 0 traces a failed generation
    // instead of reporting it. False when there is no buffer afterwards.
    bool Upload(const float* vertices, int vertexCount, int reportLine);
    // Hands the buffer to the release queues and uploads into a new one.
    bool UploadNew(const float* vertices, int vertexCount);

    Shape m_shape = Shape::None;
    size_t m_bufferBytes = 0; // size the buffer was allocated with
    float m_effectLeft = 0.0f, m_effectTop = 0.0f;
};

class CScrollBarVBO : public CVBO {
public:
    // The thumb strip: (0, 0)-(width, height) in three parts along the
    // direction, caps keeping their texture pixels. Nothing without a
    // texture. Direction and texture do not take part in the change test.
    void Build(int width, int height, const CGLDIB* texture, bool horizontal, int firstCap, int secondCap);

    int m_firstCap = 0, m_secondCap = 0;
};

class CTextureColorVBO {
public:
    CTextureColorVBO() = default;
    virtual ~CTextureColorVBO();
    CTextureColorVBO(const CTextureColorVBO&) = delete;
    CTextureColorVBO& operator=(const CTextureColorVBO&) = delete;

    // Colours in vertex order: top-left, bottom-left, top-right,
    // bottom-right; each premultiplied by alpha / 255. Positions use
    // inclusive ends (x + width - 1). Nothing without a texture; the source
    // rectangle does not take part in the change test.
    void Build(const CTQRect& rect, int colour0, int colour1, int colour2, int colour3, int alpha,
               const CGLDIB* texture, const CTQRect* source);

    int m_alpha = 0;
    GLuint m_buffer = kGLNoName;
    CTQRect m_rect;
    int m_colours[4] = {0, 0, 0, 0};
    float m_uExtent = 1.0f, m_vExtent = 1.0f;
    float m_texCorners[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // left, top, right, bottom
};

class CRoundDIBVBO {
public:
    static constexpr int kUploadVertices = 54; // the upload is always 1512 bytes

    CRoundDIBVBO() = default;
    virtual ~CRoundDIBVBO();
    CRoundDIBVBO(const CRoundDIBVBO&) = delete;
    CRoundDIBVBO& operator=(const CRoundDIBVBO&) = delete;

    // (0, 0)-(width, height) in nine cells; texture coordinates X / width,
    // Y / height; the flagged corner cells carry radial vectors so that the
    // rounded texture program cuts them round with `radius`.
    void Build(int width, int height, int radius, int corners);

    int m_width = 0, m_height = 0, m_radius = 0;
    int m_corners = -1;
    GLuint m_buffer = kGLNoName;
    int m_vertexCount = kUploadVertices; // 6 x cells written
};

class CRoundRectVBO {
public:
    static constexpr int kUploadVertices = 54; // the upload is always 1944 bytes

    CRoundRectVBO() = default;
    virtual ~CRoundRectVBO();
    CRoundRectVBO(const CRoundRectVBO&) = delete;
    CRoundRectVBO& operator=(const CRoundRectVBO&) = delete;

    // (-outset, -outset)-(width + outset, height + outset) in nine cells
    // with a vertical gradient from topColour to bottomColour (full 32-bit
    // colours, alpha on top). The two floats after the position hold the
    // distance vector from the corner circle's centre (corner vector x
    // radius). The centre cell is written only with `interior` set.
    void Build(int width, int height, int radius, int topColour, int bottomColour, int outset, int interior,
               int corners);

    int m_width = 0, m_height = 0, m_radius = 0;
    int m_topColour = 0, m_bottomColour = 0, m_outset = 0;
    int m_interior = 1;
    int m_corners = -1;
    GLuint m_buffer = kGLNoName;
    int m_vertexCount = kUploadVertices;     // all cells written
    int m_edgeVertexCount = kUploadVertices; // cells up to the bottom edge
};

class CGradientVBO {
public:
    CGradientVBO() = default;
    virtual ~CGradientVBO();
    CGradientVBO(const CGradientVBO&) = delete;
    CGradientVBO& operator=(const CGradientVBO&) = delete;

    // Colours 0-3 at the top-left, top-right, bottom-left and bottom-right
    // corners, as x, y, z floats and r, g, b, a bytes (16 bytes a vertex);
    // alpha from bits 24-31 with useColourAlpha, else 255. The alpha choice
    // does not take part in the change test.
    void Build(const CTQRect& rect, int colour0, int colour1, int colour2, int colour3, bool useColourAlpha);

    GLuint m_buffer = kGLNoName;
    CTQRect m_rect;
    int m_colours[4] = {0, 0, 0, 0};
};

/*
 * Builds the vertex buffers for rectangles, text, nine-patches, sliced bars, scroll bars, rounded
 * shapes and gradients. A Build method works out positions, texture coordinates and sometimes
 * colours in a local array, then passes it to UploadBuffer, the one place that creates and fills
 * GL buffers. Many builders remember their inputs and return early when a buffer exists and
 * nothing they compare has changed. Uploads need the GL context; destructors just queue the name,
 * so they may run on another thread. The rounded shapes share SplitNineCells and CellCorners,
 * which fix the cell and vertex order.
 */
#include "tq_graphics/gl_vbo.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Generates the buffer on first use, then uploads: glBufferData into a
// fresh buffer or one of another size, glBufferSubData in place otherwise.
// `allocated` tracks the size the buffer was given (null: always the same
// size). A failed generation is reported at reportLine, or traced when the
// builder has no report line; the buffer then stays kGLNoName.
bool UploadBuffer(GLuint* buffer, size_t* allocated, const void* data, size_t bytes, int reportLine)
{
    bool fresh = false;
    if (*buffer == kGLNoName) {
        GLuint name = kGLNoName;
        // glGenBuffers can be a loaded function pointer here. If it is null, name stays kGLNoName
        // and the failure branch below handles it.
        if (glGenBuffers != nullptr)
            glGenBuffers(1, &name);
        if (name == kGLNoName || name == 0) {
            if (reportLine != 0)
                ReportAssert("gl_vbo", reportLine, 1);
            else
                DebugTraceError("ERROR: gl_vbo: no GL buffer for %zu bytes\n", bytes);
            *buffer = kGLNoName;
            // The recorded size is left as it was. That does no harm, because the next call finds
            // no buffer and takes the fresh path whatever the size says.
            return false;
        }
        *buffer = name;
        fresh = true;
    }
    glBindBuffer(GL_ARRAY_BUFFER, *buffer);
    // Passing null for allocated is a promise that the byte count is the same on each call;
    // glBufferSubData cannot grow a buffer. The callers that do so upload a whole fixed-size
    // array.
    if (fresh || (allocated != nullptr && *allocated != bytes)) {
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
        if (allocated != nullptr)
            *allocated = bytes;
    } else {
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(bytes), data);
    }
    // Leaves no array buffer bound, so later code that passes client memory or binds its own
    // buffer is not affected.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

void ReleaseBufferName(GLuint* buffer)
{
    // Works for a buffer that was never made, since the queues ignore kGLNoName. Resetting the
    // name afterwards keeps it from being queued twice and makes the next upload generate a new
    // one.
    GetGLReleaseQueues().ReleaseBuffer(*buffer);
    *buffer = kGLNoName;
}

inline float F(int v)
{
    return static_cast<float>(v);
}

// Sum of two ints as a float, without int overflow.
inline float Sum(int a, int b)
{
    // One rounding, after an exact 64-bit addition. Adding two floats could round three times and
    // move an edge shared by two cells.
    return static_cast<float>(static_cast<int64_t>(a) + b);
}

// part / whole x scale; 0 when the whole is not positive.
inline float Fraction(int part, int whole, float scale)
{
    return whole > 0 ? F(part) / F(whole) * scale : 0.0f;
}

// Writes one vertex of five floats: x, y, a z of 0, then the two texture coordinates. The literal
// offsets 5, 10, 15 and so on in the builders depend on this size.
void PutP3T2(float* v, float x, float y, float u, float t)
{
    v[0] = x;
    v[1] = y;
    v[2] = 0.0f;
    v[3] = u;
    v[4] = t;
}

// ---- The nine-cell split of the rounded buffers ----

struct Cell {
    CTQRect rect;
    // Index into kCornerVectors and kCornerFlagOfKind. It can differ from the cell's position in
    // the list, because cells without area are left out.
    int kind;
};

// Cuts r into corner, edge and centre cells of size radius and returns them
// in drawing order (0 top-left, 1 top-right, 2 top edge, 3 left edge, 4
// right edge, 5 bottom-left, 6 bottom-right, 7 bottom edge, 8 centre). The
// corner cells are always written, even without area; edges and centre
// only when they have some.
int SplitNineCells(CTQRect r, int radius, bool interior, Cell* cells)
{
    // Each split takes a strip off the rectangle and leaves the rest in it, so the order matters:
    // top and bottom come off at full width, and left and right get what lies between. For 100 x
    // 60 and radius 10 that gives four 10 x 10 corners, 80 x 10 top and bottom edges, 10 x 40 side
    // edges and an 80 x 40 centre.
    int n = 0;
    CTQRect top = r.SplitTop(radius, 0, true);
    CTQRect bottom = r.SplitBottom(radius, 0, true);
    CTQRect left = r.SplitLeft(radius, 0, true);
    CTQRect right = r.SplitRight(radius, 0, true);

    cells[n++] = {top.SplitLeft(radius, 0, true), 0};
    cells[n++] = {top.SplitRight(radius, 0, true), 1};
    if (top.dx > 0)
        cells[n++] = {top, 2};
    if (left.dx > 0 && left.dy > 0)
        cells[n++] = {left, 3};
    if (right.dx > 0 && right.dy > 0)
        cells[n++] = {right, 4};
    cells[n++] = {bottom.SplitLeft(radius, 0, true), 5};
    cells[n++] = {bottom.SplitRight(radius, 0, true), 6};
    if (bottom.dx > 0)
        cells[n++] = {bottom, 7};
    // The centre must stay last: CRoundRectVBO counts the vertices before it as the edge part.
    if (interior && r.dx > 0 && r.dy > 0)
        cells[n++] = {r, 8};
    // Between 4 and 9 cells.
    return n;
}

// Vectors from the corner circle's centre, per cell kind, at the cell's
// top-left, top-right, bottom-left and bottom-right corners. A corner cell
// carries them only when its corner flag is set; otherwise it stays square.
struct CornerVectors {
    // In units of the radius, so length 1 lies on the circle. The outer point of a corner cell,
    // such as (-1, -1), has length about 1.41 and lies outside it.
    float tl[2], tr[2], bl[2], br[2];
};

// Neighbouring cells carry equal vectors where they meet: the right side of cell 0 and the left
// side of cell 2 both run from (0, -1) to (0, 0). A change to one row must keep this, or the
// outline would jump at the seam.
const CornerVectors kCornerVectors[9] = {
    {{-1, -1}, {0, -1}, {-1, 0}, {0, 0}}, // 0 top-left
    {{0, -1}, {1, -1}, {0, 0}, {1, 0}},   // 1 top-right
    {{0, -1}, {0, -1}, {0, 0}, {0, 0}},   // 2 top edge
    {{-1, 0}, {0, 0}, {-1, 0}, {0, 0}},   // 3 left edge
    {{0, 0}, {1, 0}, {0, 0}, {1, 0}},     // 4 right edge
    {{-1, 0}, {0, 0}, {-1, 1}, {0, 1}},   // 5 bottom-left
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},     // 6 bottom-right
    {{0, 0}, {0, 0}, {0, 1}, {0, 1}},     // 7 bottom edge
    {{0, 0}, {0, 0}, {0, 0}, {0, 0}},     // 8 centre
};

// The corner flag a cell kind needs for its vectors; 0: always.
const int kCornerFlagOfKind[9] = {kCornerTopLeft,    kCornerTopRight,    0, 0, 0,
                                  kCornerBottomLeft, kCornerBottomRight, 0, 0};

// One corner of a cell, in the order each cell's two triangles take them:
// bottom-left, top-left, top-right, bottom-left, top-right, bottom-right.
struct CellCorner {
    float x, y;
    float vx, vy;
    // True for the two corners on the cell's top side; CRoundRectVBO picks the vertex colour by
    // it.
    bool upper;
};

void CellCorners(const Cell& cell, int corners, CellCorner out[6])
{
    const CTQRect& r = cell.rect;
    const float x0 = F(r.x), y0 = F(r.y), x1 = Sum(r.x, r.dx), y1 = Sum(r.y, r.dy);
    const int needed = kCornerFlagOfKind[cell.kind];
    // All zero, the same as the centre cell: each point of the cell then counts as lying at the
    // circle's centre, well inside the outline.
    static const CornerVectors kSquare = {};
    const CornerVectors& v = needed == 0 || (corners & needed) != 0 ? kCornerVectors[cell.kind] : kSquare;
    const CellCorner bl = {x0, y1, v.bl[0], v.bl[1], false};
    const CellCorner tl = {x0, y0, v.tl[0], v.tl[1], true};
    const CellCorner tr = {x1, y0, v.tr[0], v.tr[1], true};
    const CellCorner br = {x1, y1, v.br[0], v.br[1], false};
    out[0] = bl;
    out[1] = tl;
    out[2] = tr;
    out[3] = bl;
    out[4] = tr;
    out[5] = br;
}

// Per byte (all four) (top x (height - k) + bottom x k) / height; the top
// colour when height is not positive.
int LerpColour(int top, int bottom, int k, int height)
{
    // Guards the division below.
    if (height <= 0)
        return top;
    uint32_t result = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        // Cast to unsigned before shifting, so a colour with its top bit set does not drag sign
        // bits into the lower bytes.
        const int64_t a = (static_cast<uint32_t>(top) >> shift) & 0xFF;
        const int64_t b = (static_cast<uint32_t>(bottom) >> shift) & 0xFF;
        // For bytes 255 and 0, k = 10 and height = 40 this is 255 x 30 / 40 = 191, the fraction
        // being dropped.
        int64_t c = (a * (static_cast<int64_t>(height) - k) + b * k) / height;
        // Needed when k lies outside 0..height, as with a radius larger than the height: bytes 0
        // and 255 with k = 50 and height = 40 give 318, which would spill into the next byte.
        c = std::clamp<int64_t>(c, 0, 255);
        result |= static_cast<uint32_t>(c) << shift;
    }
    return static_cast<int>(result);
}

void ColourFloats(int colour, float* out)
{
    // The lowest byte comes first: 0x80FF0000 becomes 0, 0, 1 and about 0.502. Nothing is
    // multiplied by alpha here.
    const uint32_t c = static_cast<uint32_t>(colour);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<float>((c >> (8 * i)) & 0xFF) / 255.0f;
}

} // namespace

// ---- CVBO ----

CVBO::CVBO() = default;

CVBO::CVBO(const float* u, const float* v, const float* x, const float* y, int count)
{
    // The four arrays must each hold count values. Bad input returns before anything is uploaded.
    if (u == nullptr || v == nullptr || x == nullptr || y == nullptr || count <= 0)
        return;
    std::vector<float> vertices(static_cast<size_t>(count) * kFloatsP3T2);
    for (int i = 0; i < count; ++i)
        PutP3T2(&vertices[static_cast<size_t>(i) * kFloatsP3T2], x[i], y[i], u[i], v[i]);
    m_shape = Shape::List;
    // The count is set after a successful upload, so a failed one does not announce vertices that
    // have no buffer.
    if (UploadBuffer(&m_buffer, &m_bufferBytes, vertices.data(), vertices.size() * sizeof(float), 0))
        m_vertexCount = count;
}

CVBO::~CVBO()
{
    ReleaseBufferName(&m_buffer);
}

bool CVBO::Upload(const float* vertices, int vertexCount, int reportLine)
{
    // Four vertices of five floats make 80 bytes. UploadBuffer compares this with m_bufferBytes,
    // so changing from a four-vertex shape to an eight-vertex one reallocates the storage.
    return UploadBuffer(&m_buffer, &m_bufferBytes, vertices,
                        static_cast<size_t>(vertexCount) * kFloatsP3T2 * sizeof(float), reportLine);
}

bool CVBO::UploadNew(const float* vertices, int vertexCount)
{
    // Makes the next upload go to a new buffer instead of overwriting the old one. The old buffer
    // keeps its content until the release queues are flushed.
    ReleaseBufferName(&m_buffer);
    m_bufferBytes = 0;
    return Upload(vertices, vertexCount, 0);
}

void CVBO::SetTexturedRect(int x, int y, int width, int height, const CGLDIB* texture, int orientation,
                           const CTQRect* source)
{
    // Without a texture the coordinates run over the full 0..1 range, and a source rectangle has
    // no effect.
    BuildTexturedRect(x, y, width, height, texture != nullptr ? texture->m_uExtent : 1.0f,
                      texture != nullptr ? texture->m_vExtent : 1.0f, orientation, texture, source);
}

void CVBO::BuildTexturedRect(int x, int y, int width, int height, float uExtent, float vExtent, int orientation,
                             const CGLDIB* texture, const CTQRect* source)
{
    float ul = 0.0f, vt = 0.0f, ur = uExtent, vb = vExtent;
    // The source is in texels of the whole texture, padding included, so it is divided by the
    // texture size and not by the image's used size. Columns 32 to 96 of a texture 128 wide give
    // 0.25 and 0.75.
    if (texture != nullptr && source != nullptr && texture->m_textureWidth > 0 && texture->m_textureHeight > 0) {
        const float tw = F(texture->m_textureWidth), th = F(texture->m_textureHeight);
        ul = F(source->x) / tw;
        vt = F(source->y) / th;
        ur = Sum(source->x, source->dx) / tw;
        vb = Sum(source->y, source->dy) / th;
    }

    // The shape is part of the test because other builders store their values in the same fields.
    // The texture itself is not compared: the buffer holds coordinates, so another texture with
    // equal ones can use it. The floats may be compared exactly, since equal inputs repeat the
    // same arithmetic.
    if (m_buffer != kGLNoName && m_shape == Shape::TexturedRect && x == m_x && y == m_y && width == m_width &&
        height == m_height && orientation == m_orientation && uExtent == m_uExtent && vExtent == m_vExtent &&
        ul == m_texLeft && vt == m_texTop && ur == m_texRight && vb == m_texBottom)
        return;
    // Stored before the upload. If that fails, the buffer name stays kGLNoName and the test above
    // lets the next call try again.
    m_shape = Shape::TexturedRect;
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_orientation = orientation;
    m_uExtent = uExtent;
    m_vExtent = vExtent;
    m_texLeft = ul;
    m_texTop = vt;
    m_texRight = ur;
    m_texBottom = vb;
    m_vertexCount = 4;

    // Texture corners of V0 (top-left), V1 (bottom-left), V2 (top-right),
    // V3 (bottom-right) per orientation.
    float uv[4][2] = {};
    switch (orientation) {
    case 0:
        uv[0][0] = ul, uv[0][1] = vt, uv[1][0] = ul, uv[1][1] = vb;
        uv[2][0] = ur, uv[2][1] = vt, uv[3][0] = ur, uv[3][1] = vb;
        break;
    // The turn is clockwise: the texture's top-left corner ends at V2, the top-right of the
    // rectangle. The rectangle's width and height are used as given, not swapped.
    case 1: // quarter turn: the texture's left edge runs along the top
        uv[0][0] = ul, uv[0][1] = vb, uv[1][0] = ur, uv[1][1] = vb;
        uv[2][0] = ul, uv[2][1] = vt, uv[3][0] = ur, uv[3][1] = vt;
        break;
    case 2: // mirrored about the main diagonal
        uv[0][0] = ul, uv[0][1] = vt, uv[1][0] = ur, uv[1][1] = vt;
        uv[2][0] = ul, uv[2][1] = vb, uv[3][0] = ur, uv[3][1] = vb;
        break;
    case 3: // turned 180 degrees
        uv[0][0] = ur, uv[0][1] = vb, uv[1][0] = ur, uv[1][1] = vt;
        uv[2][0] = ul, uv[2][1] = vb, uv[3][0] = ul, uv[3][1] = vt;
        break;
    // Another orientation leaves all four corners at (0, 0), so the whole rectangle shows a single
    // point of the texture.
    default:
        break;
    }

    float v[4 * kFloatsP3T2];
    // The vertices must keep the order V0 to V3 used for uv, a strip whose two triangles share the
    // V1-V2 diagonal.
    PutP3T2(v + 0, F(x), F(y), uv[0][0], uv[0][1]);
    PutP3T2(v + 5, F(x), Sum(y, height), uv[1][0], uv[1][1]);
    PutP3T2(v + 10, Sum(x, width), F(y), uv[2][0], uv[2][1]);
    PutP3T2(v + 15, Sum(x, width), Sum(y, height), uv[3][0], uv[3][1]);
    Upload(v, 4, 367);
}

void CVBO::BuildQuad(int width, int height, float uExtent, float vExtent)
{
    // Has no test for unchanged input, so each call uploads. Storing the new shape also makes a
    // later BuildTexturedRect rebuild, even if its position and size match.
    m_shape = Shape::Quad;
    m_x = 0;
    m_y = 0;
    m_width = width;
    m_height = height;
    m_uExtent = uExtent;
    m_vExtent = vExtent;
    m_orientation = 0;
    m_vertexCount = 4;
    float v[4 * kFloatsP3T2];
    PutP3T2(v + 0, 0.0f, 0.0f, 0.0f, 0.0f);
    PutP3T2(v + 5, 0.0f, F(height), 0.0f, vExtent);
    PutP3T2(v + 10, F(width), 0.0f, uExtent, 0.0f);
    PutP3T2(v + 15, F(width), F(height), uExtent, vExtent);
    Upload(v, 4, 430);
}

void CVBO::BuildTextQuad(int x, int y, int width, int height, int sourceX, int sourceY, int textureWidth,
                         int textureHeight)
{
    // Compares the integers the coordinates are derived from, so no float work is done for text
    // that has not moved.
    if (m_buffer != kGLNoName && m_shape == Shape::TextQuad && x == m_x && y == m_y && width == m_width &&
        height == m_height && sourceX == m_textSourceX && sourceY == m_textSourceY &&
        textureWidth == m_textTextureWidth && textureHeight == m_textTextureHeight)
        return;
    m_shape = Shape::TextQuad;
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_textSourceX = sourceX;
    m_textSourceY = sourceY;
    m_textTextureWidth = textureWidth;
    m_textTextureHeight = textureHeight;
    m_vertexCount = 4;

    // u runs from the first texel column to the start of the last one
    // (sourceX + width - 1); v likewise over the rows.
    const float u0 = Fraction(sourceX, textureWidth, 1.0f);
    // The position spans the full width while the texture stops one column earlier: sourceX = 10
    // and width = 5 in a texture 100 wide give u from 0.10 to 0.14. The sum is 64-bit so that
    // large values do not overflow before the subtraction.
    const float u1 =
        textureWidth > 0 ? static_cast<float>(static_cast<int64_t>(sourceX) + width - 1) / F(textureWidth) : 0.0f;
    const float v0 = Fraction(sourceY, textureHeight, 1.0f);
    const float v1 =
        textureHeight > 0 ? static_cast<float>(static_cast<int64_t>(sourceY) + height - 1) / F(textureHeight) : 0.0f;
    float v[4 * kFloatsP3T2];
    PutP3T2(v + 0, F(x), F(y), u0, v0);
    PutP3T2(v + 5, F(x), Sum(y, height), u0, v1);
    PutP3T2(v + 10, Sum(x, width), F(y), u1, v0);
    PutP3T2(v + 15, Sum(x, width), Sum(y, height), u1, v1);
    Upload(v, 4, 510);
}

void CVBO::BuildEffectQuad(int width, int height, const float* textureRange)
{
    // Nothing is changed without a range, so an earlier buffer stays usable. The range holds left,
    // top, right and bottom, in that order.
    if (textureRange == nullptr)
        return;
    const float ul = textureRange[0], vt = textureRange[1], ur = textureRange[2], vb = textureRange[3];
    // The far corner is compared through its distance from the near one. The same subtraction made
    // the stored values, so equal ranges compare equal.
    if (m_buffer != kGLNoName && m_shape == Shape::EffectQuad && width == m_width && height == m_height &&
        ur - ul == m_uExtent && vb - vt == m_vExtent && ul == m_effectLeft && vt == m_effectTop)
        return;
    m_shape = Shape::EffectQuad;
    m_width = width;
    m_height = height;
    // Holds the spanned range here, not the texture's used fraction as in the other shapes.
    m_uExtent = ur - ul;
    m_vExtent = vb - vt;
    m_effectLeft = ul;
    m_effectTop = vt;
    m_vertexCount = 4;
    float v[4 * kFloatsP3T2];
    PutP3T2(v + 0, 0.0f, 0.0f, ul, vt);
    PutP3T2(v + 5, 0.0f, F(height), ul, vb);
    PutP3T2(v + 10, F(width), 0.0f, ur, vt);
    PutP3T2(v + 15, F(width), F(height), ur, vb);
    Upload(v, 4, 226);
}

void CVBO::BuildNinePatch(int x, int y, int width, int height, const CGLDIB* texture, int corner)
{
    // Without a texture the previous shape, buffer and count all stay in place.
    if (texture == nullptr)
        return;
    m_shape = Shape::NinePatch;
    m_uExtent = texture->m_uExtent;
    m_vExtent = texture->m_vExtent;
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_leftCap = corner;
    m_rightCap = corner;
    m_imageWidth = texture->m_width;
    m_vertexCount = kMaxVertices;
    const int imageWidth = texture->m_width, imageHeight = texture->m_height;

    CTQRect dst(x, y, width, height);
    // Measured in the image's used pixels; the extents below convert to texture coordinates.
    CTQRect src(0, 0, imageWidth, imageHeight);
    CTQRect cellsDst[9], cellsSrc[9];
    // Target and source are cut in step with the same corner size. Corners are therefore drawn
    // pixel for pixel, while the edges and the centre stretch to fill what is left. Both sequences
    // must keep the same order, or a cell would show the wrong piece of the image.
    CTQRect dstTop = dst.SplitTop(corner, 0, true), srcTop = src.SplitTop(corner, 0, true);
    cellsDst[0] = dstTop.SplitLeft(corner, 0, true);
    cellsSrc[0] = srcTop.SplitLeft(corner, 0, true);
    cellsDst[1] = dstTop.SplitRight(corner, 0, true);
    cellsSrc[1] = srcTop.SplitRight(corner, 0, true);
    cellsDst[2] = dstTop;
    cellsSrc[2] = srcTop;
    // The cells are numbered differently from SplitNineCells: bottom corners and edge are 3 to 5,
    // left and right are 6 and 7.
    CTQRect dstBottom = dst.SplitBottom(corner, 0, true), srcBottom = src.SplitBottom(corner, 0, true);
    cellsDst[3] = dstBottom.SplitLeft(corner, 0, true);
    cellsSrc[3] = srcBottom.SplitLeft(corner, 0, true);
    cellsDst[4] = dstBottom.SplitRight(corner, 0, true);
    cellsSrc[4] = srcBottom.SplitRight(corner, 0, true);
    cellsDst[5] = dstBottom;
    cellsSrc[5] = srcBottom;
    cellsDst[6] = dst.SplitLeft(corner, 0, true);
    cellsSrc[6] = src.SplitLeft(corner, 0, true);
    cellsDst[7] = dst.SplitRight(corner, 0, true);
    cellsSrc[7] = src.SplitRight(corner, 0, true);
    cellsDst[8] = dst;
    cellsSrc[8] = src;

    float v[kMaxVertices * kFloatsP3T2];
    // Writes all nine cells, empty ones included, so the vertex count is fixed and kMaxVertices
    // must be at least 54.
    for (int k = 0; k < 9; ++k) {
        const CTQRect& d = cellsDst[k];
        const CTQRect& s = cellsSrc[k];
        // A 48-pixel image in a 64-texel texture has an extent of 0.75, so a corner of 12 gives 12
        // / 48 x 0.75 = 0.1875, which is 12 / 64.
        const float ul = Fraction(s.x, imageWidth, m_uExtent);
        const float ur = imageWidth > 0 ? Sum(s.x, s.dx) / F(imageWidth) * m_uExtent : 0.0f;
        const float vt = Fraction(s.y, imageHeight, m_vExtent);
        const float vb = imageHeight > 0 ? Sum(s.y, s.dy) / F(imageHeight) * m_vExtent : 0.0f;
        const float x0 = F(d.x), y0 = F(d.y), x1 = Sum(d.x, d.dx), y1 = Sum(d.y, d.dy);
        float* c = v + k * 6 * kFloatsP3T2;
        // Two triangles: bottom-left, top-left, top-right, then top-right, bottom-right,
        // bottom-left.
        PutP3T2(c + 0, x0, y1, ul, vb);
        PutP3T2(c + 5, x0, y0, ul, vt);
        PutP3T2(c + 10, x1, y0, ur, vt);
        PutP3T2(c + 15, x1, y0, ur, vt);
        PutP3T2(c + 20, x1, y1, ur, vb);
        PutP3T2(c + 25, x0, y1, ul, vb);
    }
    UploadNew(v, kMaxVertices);
}

void CVBO::SetThreeSlice(int x, int y, int width, int height, const CGLDIB* texture, int leftCap, int rightCap)
{
    if (texture != nullptr)
        BuildThreeSlice(x, y, width, height, texture->m_width, texture->m_uExtent, texture->m_vExtent, leftCap,
                        rightCap);
    else
        BuildThreeSlice(x, y, width, height, width, 1.0f, 1.0f, leftCap, rightCap);
}

void CVBO::BuildThreeSlice(int x, int y, int width, int height, int imageWidth, float uExtent, float vExtent,
                           int leftCap, int rightCap)
{
    m_shape = Shape::ThreeSlice;
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_imageWidth = imageWidth;
    m_uExtent = uExtent;
    m_vExtent = vExtent;
    m_leftCap = leftCap;
    m_rightCap = rightCap;
    m_vertexCount = 8;

    // The left cap takes at most half the width, and the right cap at most what leaves one column
    // for the middle. With width 20 and two caps of 15, l is 10 and m is 9, so the middle is the
    // single column at 10.
    const int l = std::min(width / 2, leftCap);
    const int m = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(width) - l - 1, rightCap));
    if (!(static_cast<int64_t>(width) - m > l))
        ReportAssert("gl_vbo", 719, 1);
    // Shortened caps keep their outer columns and lose the inner ones. For an image 40 wide with
    // extent 0.625, l = 10 and m = 9, the values are 0, 0.15625, 0.484375 and 0.625.
    const float u[4] = {
        0.0f, Fraction(l, imageWidth, uExtent),
        imageWidth > 0 ? static_cast<float>(static_cast<int64_t>(imageWidth) - m) / F(imageWidth) * uExtent : 0.0f,
        uExtent};
    // Holds when the image is wider than both caps together; otherwise the middle would have no
    // columns of its own or run backwards.
    if (!(u[2] > u[1]))
        ReportAssert("gl_vbo", 740, 1);
    if (u[1] > uExtent || u[2] > uExtent)
        ReportAssert("gl_vbo", 754, 1);

    const float xs[4] = {F(x), Sum(x, l), static_cast<float>(static_cast<int64_t>(x) + width - m), Sum(x, width)};
    const float top = F(y), bottom = Sum(y, height);
    float v[8 * kFloatsP3T2];
    // Top and bottom vertices alternate from left to right, so the eight vertices form one strip
    // of three joined pieces that share their seams.
    for (int c = 0; c < 4; ++c) {
        PutP3T2(v + (2 * c) * kFloatsP3T2, xs[c], top, u[c], 0.0f);
        PutP3T2(v + (2 * c + 1) * kFloatsP3T2, xs[c], bottom, u[c], vExtent);
    }
    UploadNew(v, 8);
}

// ---- CScrollBarVBO ----

void CScrollBarVBO::Build(int width, int height, const CGLDIB* texture, bool horizontal, int firstCap, int secondCap)
{
    if (texture == nullptr)
        return;
    // Set ahead of the early return as well, so the count is right on both ways out.
    m_vertexCount = 8;
    if (m_buffer != kGLNoName && m_shape == Shape::ScrollBar && width == m_width && height == m_height &&
        firstCap == m_firstCap && secondCap == m_secondCap)
        return;
    m_shape = Shape::ScrollBar;
    m_width = width;
    m_height = height;
    m_firstCap = firstCap;
    m_secondCap = secondCap;

    const float U = texture->m_uExtent, V = texture->m_vExtent;
    const int wt = texture->m_width, ht = texture->m_height;
    float v[8 * kFloatsP3T2];
    // The bar is cut along its length alone: across x when horizontal, down y otherwise. The other
    // direction stretches over the whole image.
    if (horizontal) {
        const float xs[4] = {0.0f, F(firstCap), static_cast<float>(static_cast<int64_t>(width) - secondCap), F(width)};
        const float us[4] = {0.0f, Fraction(firstCap, wt, U),
                             wt > 0 ? static_cast<float>(static_cast<int64_t>(wt) - secondCap) / F(wt) * U : 0.0f, U};
        for (int c = 0; c < 4; ++c) {
            PutP3T2(v + (2 * c) * kFloatsP3T2, xs[c], 0.0f, us[c], 0.0f);
            PutP3T2(v + (2 * c + 1) * kFloatsP3T2, xs[c], F(height), us[c], V);
        }
    } else {
        // Unlike BuildThreeSlice, the caps are not shortened, so the caller must pass caps that
        // fit the bar. A height of 200 with caps of 8 gives 0, 8, 192 and 200.
        const float ys[4] = {0.0f, F(firstCap), static_cast<float>(static_cast<int64_t>(height) - secondCap),
                             F(height)};
        // With an image 32 high, caps of 8 and V = 1 this gives 0, 0.25, 0.75 and 1.
        const float vs[4] = {0.0f, Fraction(firstCap, ht, V),
                             ht > 0 ? static_cast<float>(static_cast<int64_t>(ht) - secondCap) / F(ht) * V : 0.0f, V};
        // Here the pairs run left and right, going down, so the strip turns with the bar.
        for (int r = 0; r < 4; ++r) {
            PutP3T2(v + (2 * r) * kFloatsP3T2, 0.0f, ys[r], 0.0f, vs[r]);
            PutP3T2(v + (2 * r + 1) * kFloatsP3T2, F(width), ys[r], U, vs[r]);
        }
    }
    Upload(v, 8, 0);
}

// ---- CTextureColorVBO ----

CTextureColorVBO::~CTextureColorVBO()
{
    // The name goes to the queues and is not deleted here, because this may run without the
    // context.
    ReleaseBufferName(&m_buffer);
}

void CTextureColorVBO::Build(const CTQRect& rect, int colour0, int colour1, int colour2, int colour3, int alpha,
                             const CGLDIB* texture, const CTQRect* source)
{
    if (texture == nullptr)
        return;
    float ul = 0.0f, vt = 0.0f, ur = texture->m_uExtent, vb = texture->m_vExtent;
    if (source != nullptr && texture->m_textureWidth > 0 && texture->m_textureHeight > 0) {
        const float tw = F(texture->m_textureWidth), th = F(texture->m_textureHeight);
        ul = F(source->x) / tw;
        vt = F(source->y) / th;
        ur = Sum(source->x, source->dx) / tw;
        vb = Sum(source->y, source->dy) / th;
    }
    // The colours follow the vertex order: top-left, bottom-left, top-right, bottom-right.
    // CGradientVBO takes its four in a different order.
    const int colours[4] = {colour0, colour1, colour2, colour3};
    const float corners[4] = {ul, vt, ur, vb};
    // Must be worked out before the fields below are overwritten, or the comparison would match
    // each time.
    const bool unchanged = m_buffer != kGLNoName && rect.IsEqual(m_rect) && alpha == m_alpha &&
                           std::equal(colours, colours + 4, m_colours) && texture->m_uExtent == m_uExtent &&
                           texture->m_vExtent == m_vExtent && std::equal(corners, corners + 4, m_texCorners);
    m_rect = rect;
    m_alpha = alpha;
    std::copy(colours, colours + 4, m_colours);
    std::copy(corners, corners + 4, m_texCorners);
    m_uExtent = texture->m_uExtent;
    m_vExtent = texture->m_vExtent;
    if (unchanged)
        return;

    // Inclusive ends: the last pixel column and row of the rectangle.
    const float x0 = F(rect.x), y0 = F(rect.y);
    // A rectangle at x = 10 with dx = 5 ends at 14, while the texture coordinates still cover the
    // full source range.
    const float x1 = static_cast<float>(static_cast<int64_t>(rect.x) + rect.dx - 1);
    const float y1 = static_cast<float>(static_cast<int64_t>(rect.y) + rect.dy - 1);
    const float pos[4][4] = {{x0, y0, ul, vt}, {x0, y1, ul, vb}, {x1, y0, ur, vt}, {x1, y1, ur, vb}};
    // Opacity comes from this one argument for all four corners; the top byte of each colour is
    // ignored. With alpha 128 a full red of 255 is stored as about 0.502.
    const float a = static_cast<float>(alpha) / 255.0f;

    float v[4 * kFloatsP3T2C4];
    for (int i = 0; i < 4; ++i) {
        float* p = v + i * kFloatsP3T2C4;
        p[0] = pos[i][0];
        p[1] = pos[i][1];
        p[2] = 0.0f;
        p[3] = pos[i][2];
        p[4] = pos[i][3];
        const uint32_t c = static_cast<uint32_t>(colours[i]);
        // Premultiplied: the programs blend with (one, one minus source alpha).
        p[5] = static_cast<float>(c & 0xFF) / 255.0f * a;
        p[6] = static_cast<float>((c >> 8) & 0xFF) / 255.0f * a;
        p[7] = static_cast<float>((c >> 16) & 0xFF) / 255.0f * a;
        p[8] = a;
    }
    UploadBuffer(&m_buffer, nullptr, v, sizeof v, 2243);
}

// ---- CRoundDIBVBO ----

CRoundDIBVBO::~CRoundDIBVBO()
{
    ReleaseBufferName(&m_buffer);
}

void CRoundDIBVBO::Build(int width, int height, int radius, int corners)
{
    // All four inputs decide the vertices, so a new one added here must join this test.
    if (m_buffer != kGLNoName && width == m_width && height == m_height && radius == m_radius && corners == m_corners)
        return;
    m_width = width;
    m_height = height;
    m_radius = radius;
    m_corners = corners;

    Cell cells[9];
    const int n = SplitNineCells(CTQRect(0, 0, width, height), radius, true, cells);
    // Zero-filled because cells without area are left out. The upload sends the whole array
    // whatever n is, which keeps the buffer size constant, and m_vertexCount limits drawing to the
    // filled part.
    float v[kUploadVertices * kFloatsP3T2R2] = {};
    for (int i = 0; i < n; ++i) {
        CellCorner cc[6];
        CellCorners(cells[i], corners, cc);
        for (int k = 0; k < 6; ++k) {
            float* p = v + (i * 6 + k) * kFloatsP3T2R2;
            p[0] = cc[k].x;
            p[1] = cc[k].y;
            p[2] = 0.0f;
            // Position as a fraction of the rectangle, so the image spans 0..1 across all cells
            // without seams. An empty side gives 0 instead of a division by zero.
            p[3] = width > 0 ? cc[k].x / F(width) : 0.0f;
            p[4] = height > 0 ? cc[k].y / F(height) : 0.0f;
            // Left in units of the radius, unlike CRoundRectVBO, which stores pixels.
            p[5] = cc[k].vx;
            p[6] = cc[k].vy;
        }
    }
    m_vertexCount = 6 * n;
    UploadBuffer(&m_buffer, nullptr, v, sizeof v, 1982);
}

// ---- CRoundRectVBO ----

CRoundRectVBO::~CRoundRectVBO()
{
    ReleaseBufferName(&m_buffer);
}

void CRoundRectVBO::Build(int width, int height, int radius, int topColour, int bottomColour, int outset, int interior,
                          int corners)
{
    if (m_buffer != kGLNoName && width == m_width && height == m_height && radius == m_radius &&
        topColour == m_topColour && bottomColour == m_bottomColour && outset == m_outset && interior == m_interior &&
        corners == m_corners)
        return;
    m_width = width;
    m_height = height;
    m_radius = radius;
    m_topColour = topColour;
    m_bottomColour = bottomColour;
    m_outset = outset;
    m_interior = interior;
    m_corners = corners;

    // The colours where the corner rows end: the gradient runs over the
    // height, the corners' rows take its values at radius and height - radius.
    const int c1 = LerpColour(topColour, bottomColour, radius, height);
    // With height 100 and radius 10, c1 is the colour 10 percent of the way down and c2 the one at
    // 90 percent. The outset plays no part in the gradient.
    const int c2 = LerpColour(topColour, bottomColour, ClampInt64ToInt(static_cast<int64_t>(height) - radius), height);
    const int64_t side = 2 * static_cast<int64_t>(outset);
    // Grown on all four sides about the original place: width 100 with outset 2 starts at -2 and
    // is 104 wide. The sums are clamped back to int because the split works on int rectangles.
    const CTQRect r(-outset, -outset, ClampInt64ToInt(width + side), ClampInt64ToInt(height + side));
    Cell cells[9];
    const int n = SplitNineCells(r, radius, interior != 0, cells);

    float v[kUploadVertices * kFloatsP3T2C4] = {};
    int edgeCells = 0;
    for (int i = 0; i < n; ++i) {
        const int kind = cells[i].kind;
        // Kinds 0 to 7 are the corners and edges; 8 is the centre.
        if (kind <= 7)
            ++edgeCells;
        int upper, lower;
        // Each row of cells takes one part of the gradient: the top row from topColour to c1, the
        // bottom row from c2 to bottomColour, and the sides and centre from c1 to c2. Rows that
        // meet use the same colour, so the gradient has no step.
        if (kind <= 2) {
            upper = topColour;
            lower = c1;
        } else if (kind >= 5 && kind <= 7) {
            upper = c2;
            lower = bottomColour;
        } else {
            upper = c1;
            lower = c2;
        }
        float upperF[4], lowerF[4];
        ColourFloats(upper, upperF);
        ColourFloats(lower, lowerF);
        CellCorner cc[6];
        CellCorners(cells[i], corners, cc);
        for (int k = 0; k < 6; ++k) {
            float* p = v + (i * 6 + k) * kFloatsP3T2C4;
            p[0] = cc[k].x;
            p[1] = cc[k].y;
            p[2] = 0.0f;
            // Scaled to pixels: with radius 10 the outer point of a top-left corner becomes (-10,
            // -10).
            p[3] = cc[k].vx * F(radius);
            p[4] = cc[k].vy * F(radius);
            std::memcpy(p + 5, cc[k].upper ? upperF : lowerF, 4 * sizeof(float));
        }
    }
    // The centre, when present, is the last cell, so the first m_edgeVertexCount vertices are
    // exactly the border.
    m_edgeVertexCount = 6 * edgeCells;
    m_vertexCount = 6 * n;
    UploadBuffer(&m_buffer, nullptr, v, sizeof v, 1689);
}

// ---- CGradientVBO ----

CGradientVBO::~CGradientVBO()
{
    ReleaseBufferName(&m_buffer);
}

void CGradientVBO::Build(const CTQRect& rect, int colour0, int colour1, int colour2, int colour3, bool useColourAlpha)
{
    const int colours[4] = {colour0, colour1, colour2, colour3};
    if (m_buffer != kGLNoName && rect.IsEqual(m_rect) && std::equal(colours, colours + 4, m_colours))
        return;
    m_rect = rect;
    std::copy(colours, colours + 4, m_colours);

    // x, y, z floats, then r, g, b, a bytes: 16 bytes a vertex.
    struct Vertex {
        float x, y, z;
        uint8_t rgba[4];
    };
    // The upload copies the structs byte for byte, so padding or an added field would shift what
    // the programs read.
    static_assert(sizeof(Vertex) == 16, "the colour programs read 16-byte vertices");
    const float x0 = F(rect.x), y0 = F(rect.y), x1 = Sum(rect.x, rect.dx), y1 = Sum(rect.y, rect.dy);
    // Strip order top-left, bottom-left, top-right, bottom-right, so the
    // colours 0-3 land at top-left, top-right, bottom-left, bottom-right.
    const float pos[4][2] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
    // Entries 1 and 2 are swapped against the parameters because the strip visits the bottom-left
    // corner before the top-right one.
    const int colourOf[4] = {colour0, colour2, colour1, colour3};
    Vertex v[4];
    for (int i = 0; i < 4; ++i) {
        const uint32_t c = static_cast<uint32_t>(colourOf[i]);
        v[i].x = pos[i][0];
        v[i].y = pos[i][1];
        v[i].z = 0.0f;
        v[i].rgba[0] = static_cast<uint8_t>(c & 0xFF);
        v[i].rgba[1] = static_cast<uint8_t>((c >> 8) & 0xFF);
        v[i].rgba[2] = static_cast<uint8_t>((c >> 16) & 0xFF);
        // Without useColourAlpha the top byte is replaced by 255: 0x00FF8040 is stored as 0x40,
        // 0x80, 0xFF and 255, and with it as the same three bytes and 0. The colour bytes are not
        // multiplied by alpha.
        v[i].rgba[3] = useColourAlpha ? static_cast<uint8_t>(c >> 24) : 255;
    }
    // Four vertices of 16 bytes, 64 in all, on each call, which is why no size is tracked.
    UploadBuffer(&m_buffer, nullptr, v, sizeof v, 0);
}

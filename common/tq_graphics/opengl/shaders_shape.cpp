/*
 * Draws rounded rectangles, discs, arcs, plain fills, lit meshes, LED bars and controller effects
 * with OpenGL programs. Except for the effects, whose programs arrive through AddProgram,
 * constructors build the programs and look up their locations by name, and the draw methods then
 * set blending, uniforms, vertex layout and matrix before issuing the draw. A program that could
 * not be built makes its draw a no-op. Blend mode, bound buffer and current program are GL state
 * shared by all of them, so a draw sets what it depends on. CShaderFill can also hold rectangles
 * back and send them as one batch, which must go out before later drawing.
 */
#include "tq_graphics/opengl/shaders_shape.h"

#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/glsl_controller.h"
#include "tq_graphics/opengl/glsl_texts.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shader_warmup.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using shaderdraw::Channel;
using shaderdraw::EnableBlend;
using shaderdraw::PointAttrib;
using shaderdraw::SetMatrix;
using shaderdraw::Unit;

// Shared instances, one per shader class. CShaderFill::FlushHeld goes through g_pShaderFill, since
// the function it registers for held draws receives no object.
CShaderGlobal<CShaderRoundRect> g_pShaderRoundRect;
CShaderGlobal<CShaderDisc> g_pShaderDisc;
CShaderGlobal<CShaderColor> g_pShaderColor;
CShaderGlobal<CShaderRGBA> g_pShaderRGBA;
CShaderGlobal<CShaderFill> g_pShaderFill;
CShaderGlobal<CShaderLight> g_pShaderLight;
CShaderGlobal<CShaderLED> g_pShaderLED;
CShaderGlobal<CShaderEffects> g_pShaderEffects;

namespace {

using namespace shaderdraw; // the vertex strides
// Nine cells of two triangles, three vertices each: 9 x 2 x 3 = 54. CornerGrid must produce
// exactly this many, because DrawSolid and DrawImage pass the constant as their vertex count.
constexpr int kCornerGridVertices = 54;

// These tables name only some of the attributes the vertex shaders use. The rest, such as
// a_Vector, get their place when the program is linked, which is why the constructors ask for
// locations by name instead of assuming them.
const CGLAttribute kPositionColor[] = {{0, "a_Position"}, {1, "a_Color"}};
const CGLAttribute kPositionOnly[] = {{0, "a_Position"}};
const CGLAttribute kGridPosition[] = {{0, "aPosition"}};

// Whether src asks for a premultiplied colour: with GL_ONE (or GL_ZERO) as
// the source factor the shader's colour goes to the screen as it is.
bool PremultipliesWith(int src)
{
    // Blending with GL_ONE does not multiply by alpha, so the caller has to do it. For a white
    // colour at a = 0.5 the shader is given 0.5 per channel. With GL_SRC_ALPHA the blend stage
    // does that multiplication, and scaling here as well would darken the result.
    return src == GL_ONE || src == GL_ZERO;
}

// The corner grid: nine cells of two triangles, each vertex (fx, fy, ox,
// oy) placed at (fx x width + ox x r, fy x height + oy x r).
std::vector<float> CornerGrid()
{
    // Per column (and row): (f, o) at the cell's near and far side.
    const float sides[3][4] = {
        {0, -1, 0, 0}, // left: f 0, o -1 .. 0
        {0, 0, 1, 0},  // middle: f 0 .. 1, o 0
        {1, 0, 1, 1},  // right: f 1, o 0 .. 1
    };
    // With width 100 and r 10, the four column positions come out as 0 - 10 = -10, 0, 100 and 100
    // + 10 = 110. The corner cells therefore lie outside the width x height box, and their size
    // follows r alone while the middle cells stretch.
    std::vector<float> v;
    v.reserve(kCornerGridVertices * 4);
    // The far flag moves the pointer on by one (f, o) pair. The column's pair supplies fx and ox,
    // the row's pair fy and oy, and they are written interleaved as fx, fy, ox, oy to match the
    // four-float position attribute.
    auto put = [&](const float* x, const float* y, bool farX, bool farY) {
        const float* px = farX ? x + 2 : x;
        const float* py = farY ? y + 2 : y;
        v.insert(v.end(), {px[0], py[0], px[1], py[1]});
    };
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            const float* x = sides[col];
            const float* y = sides[row];
            // The first triangle is near-near, far y, far x. The second starts from far x and far
            // y again, so both share the cell's diagonal and leave no gap.
            put(x, y, false, false);
            put(x, y, false, true);
            put(x, y, true, false);
            put(x, y, true, false);
            put(x, y, false, true);
            put(x, y, true, true);
        }
    return v;
}

} // namespace

// ---- CShaderRoundRect ----

CShaderRoundRect::CShaderRoundRect()
{
    // One row per program slot. The attribute count has to agree with the table it stands beside:
    // two for kPositionColor, one for the others.
    struct Variant {
        int slot;
        const char* vertex;
        const char* fragment;
        const CGLAttribute* attributes;
        int attributeCount;
    } const variants[] = {
        {kMasked, glsl::kMaskedRectVS, glsl::kMaskedRectFS, kPositionColor, 2},
        {kOutlineInner, glsl::kOutlineVS, glsl::kOutlineInnerFS, kPositionOnly, 1},
        {kOutline, glsl::kOutlineVS, glsl::kOutlineFS, kPositionOnly, 1},
        {kHardRadius, glsl::kOutlineVS, glsl::kHardRadiusFS, kPositionOnly, 1},
        {kPlain, glsl::kOutlineVS, glsl::kPlainColorFS, kPositionOnly, 1},
        {kSolid, glsl::kSolidRoundRectVS, glsl::kSolidRoundRectFS, kGridPosition, 1},
        {kImage, glsl::kRoundImageVS, glsl::kRoundImageFS, kGridPosition, 1},
    };
    for (const Variant& v : variants) {
        const bool built = BuildVariant(v.slot, v.vertex, v.fragment, v.attributes, v.attributeCount);
        // Only the image variant reports its link result to the trace; a failure of the others
        // shows up as IsUsable returning false in the draw methods.
        if (v.slot == kImage)
            DebugTrace("Link Status: %d\n", built ? 1 : 0);
        Locations& l = m_loc[v.slot];
        // The two corner grid shaders spell their position and radius names without the
        // underscore, but share the u_MVPMatrix spelling with the rest. A name that is changed in
        // the shader text has to be changed here too.
        const bool grid = v.slot == kSolid || v.slot == kImage;
        // The same list of names is asked of every variant although no single shader has them all.
        // Each draw method reads only the locations that its own slot's shader defines.
        l.matrix = GetUniform(v.slot, "u_MVPMatrix");
        l.position = GetAttrib(v.slot, grid ? "aPosition" : "a_Position");
        l.vector = GetAttrib(v.slot, "a_Vector");
        l.color = GetAttrib(v.slot, "a_Color");
        l.alpha = GetUniform(v.slot, "u_Alpha");
        l.radius = GetUniform(v.slot, grid ? "uRadius" : "u_Radius");
        l.mask = GetUniform(v.slot, "u_Mask");
        l.rectDims = GetUniform(v.slot, "u_RectDims");
        l.circleDims = GetUniform(v.slot, "u_CircleDims");
        l.outSize = GetUniform(v.slot, "uOutSize");
        l.uColor = GetUniform(v.slot, "uColor");
        l.texSize = GetUniform(v.slot, "uTexSize");
        l.imageAlpha = GetUniform(v.slot, "uImageAlpha");
        l.texture = GetUniform(v.slot, "uTexture");
    }

    // The arc programs are kept outside the variant slots, so this class builds them directly,
    // queues their warm-up itself and deletes them in its destructor.
    const char* const arcFragments[2] = {glsl::kArcAFS, glsl::kArcBFS};
    for (int i = 0; i < 2; ++i) {
        Arc& a = m_arc[i];
        a.program = BuildGLProgram(glsl::kArcVS, arcFragments[i], kPositionOnly, 1);
        // A failed build leaves kGLNoName in place, which DrawArc tests before drawing. The other
        // arc program is still tried.
        if (a.program == kGLNoName)
            continue;
        QueueShaderWarmUp(a.program, GL_RGBA);
        a.matrix = glGetUniformLocation(a.program, "u_MVPMatrix");
        a.position = glGetAttribLocation(a.program, "a_Position");
        a.radVector = glGetAttribLocation(a.program, "a_RadVector");
        a.angVector = glGetAttribLocation(a.program, "a_AngVector");
        a.color = glGetAttribLocation(a.program, "a_Color");
        a.thickness = glGetUniformLocation(a.program, "u_Thickness");
        a.interiorAlpha = glGetUniformLocation(a.program, "u_InteriorAlpha");
        a.rad = glGetUniformLocation(a.program, "u_Rad");
        a.fade = glGetUniformLocation(a.program, "u_Fade");
        a.endPointA = glGetUniformLocation(a.program, "u_EndPointA");
        a.endPointB = glGetUniformLocation(a.program, "u_EndPointB");
        a.alpha = glGetUniformLocation(a.program, "u_Alpha");
    }

    // The grid holds only factors, not sizes, so one static buffer serves every rounded rectangle;
    // width, height and radius arrive as uniforms in SetCornerGrid.
    const std::vector<float> grid = CornerGrid();
    m_cornerGrid = shaderdraw::MakeStaticBuffer(grid.data(), grid.size() * sizeof(float));
}

CShaderRoundRect::~CShaderRoundRect()
{
    for (Arc& a : m_arc)
        DeleteGLProgram(&a.program);
    shaderdraw::DeleteStaticBuffer(&m_cornerGrid);
}

// Draws the caller's vertices, position as three floats followed by four colour bytes, and hands
// the shader the rectangle, radius and corner mask with which to shape them. The buffer is the
// caller's and is only read here.
void CShaderRoundRect::DrawMasked(const CSurfDrawState* state, const float* matrix, int alpha, int cornerMask, float x0,
                                  float y0, float x1, float y1, float radius, float fade, GLuint buffer, int count,
                                  GLenum mode, int blendKind)
{
    // Tested before the blend mode is touched, so that a missing program leaves the GL state
    // alone. Use further down then needs no check of its own.
    if (!IsUsable(kMasked))
        return;
    SetBlendKind(blendKind);
    Use(kMasked);
    const Locations& l = m_loc[kMasked];
    shaderdraw::Uniform1f(l.alpha, Unit(alpha));
    shaderdraw::Uniform4f(l.rectDims, x0, y0 - 0.5f, x1 + 0.5f, y1);
    // The radius is split into a solid part and the fade beyond it: radius 8 with fade 1 is sent
    // as (7, 1), which still adds up to 8.
    shaderdraw::Uniform2f(l.radius, radius - fade, fade);
    // The shader takes the corners in the order top left, bottom left, top right, bottom right,
    // each as 0 or 1. A mask with only the two top bits set becomes (1, 0, 1, 0).
    shaderdraw::Uniform4i(l.mask, (cornerMask & kCornerTopLeft) != 0, (cornerMask & kCornerBottomLeft) != 0,
                          (cornerMask & kCornerTopRight) != 0, (cornerMask & kCornerBottomRight) != 0);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(l.position, 3, GL_FLOAT, false, kStrideP3C4b, 0);
    PointAttrib(l.color, 4, GL_UNSIGNED_BYTE, true, kStrideP3C4b, 12);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

// Draws one range of the outline buffer with the given slot's program. DrawOutline passes the
// whole buffer, DrawOutlineAndFill just the edge vertices. Both have set the blend mode and
// checked vbo for null beforehand, and this method relies on that.
void CShaderRoundRect::OutlinePass(int slot, const float* matrix, int alpha, const COutlineRecord& outline,
                                   const CRoundRectVBO* vbo, int first, int count)
{
    if (!Use(slot))
        return;
    const Locations& l = m_loc[slot];
    // Softness 1 and 2 are special steps that map to 0.25 and 1.0; other values go through
    // unchanged, so 0 stays 0 and 3 becomes 3.0.
    const float softness = outline.softness == 1   ? 0.25f
                           : outline.softness == 2 ? 1.0f
                                                   : static_cast<float>(outline.softness);
    // The third component is the inner radius: a radius of 10 and a thickness of 2 give 8. The
    // order of the four values is fixed by the shader's u_CircleDims.
    shaderdraw::Uniform4f(l.circleDims, static_cast<float>(outline.thickness), softness,
                          static_cast<float>(outline.radius - outline.thickness), static_cast<float>(outline.w));
    shaderdraw::Uniform1f(l.alpha, Unit(alpha));
    glBindBuffer(GL_ARRAY_BUFFER, vbo->m_buffer);
    // Byte offsets within a vertex: three position floats take 0 to 11, two vector floats 12 to
    // 19, and four colour floats start at 20. The fill pass and DrawVertexColors read the same
    // layout.
    PointAttrib(l.position, 3, GL_FLOAT, false, kStrideP3T2C4, 0);
    PointAttrib(l.vector, 2, GL_FLOAT, false, kStrideP3T2C4, 12);
    PointAttrib(l.color, 4, GL_FLOAT, false, kStrideP3T2C4, 20);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(GL_TRIANGLES, first, count);
}

void CShaderRoundRect::DrawOutline(const CSurfDrawState* state, const float* matrix, int alpha,
                                   const COutlineRecord& outline, const CRoundRectVBO* vbo, int blendKind)
{
    if (vbo == nullptr || !IsUsable(kOutlineInner))
        return;
    SetBlendKind(blendKind);
    OutlinePass(kOutlineInner, matrix, alpha, outline, vbo, 0, vbo->m_vertexCount);
}

// Works in two passes over one buffer, which must hold the edge vertices first and the interior
// after them. The edges go through the outline shader, and the interior through the plain colour
// shader, which needs no corner vector.
void CShaderRoundRect::DrawOutlineAndFill(const CSurfDrawState* state, const float* matrix, int alpha,
                                          const COutlineRecord& outline, const CRoundRectVBO* vbo, int blendKind)
{
    if (vbo == nullptr || !IsUsable(kOutline))
        return;
    SetBlendKind(blendKind);
    const int edges = vbo->m_edgeVertexCount;
    const int total = vbo->m_vertexCount;
    OutlinePass(kOutline, matrix, alpha, outline, vbo, 0, edges);
    // A buffer with no vertices beyond the edges has no interior, and the second pass is skipped.
    // With 24 edge vertices out of 30, the pass draws 6 vertices starting at 24.
    if (total <= edges || !Use(kPlain))
        return;
    const Locations& l = m_loc[kPlain];
    shaderdraw::Uniform1f(l.alpha, Unit(alpha));
    glBindBuffer(GL_ARRAY_BUFFER, vbo->m_buffer);
    PointAttrib(l.position, 3, GL_FLOAT, false, kStrideP3T2C4, 0);
    PointAttrib(l.color, 4, GL_FLOAT, false, kStrideP3T2C4, 20);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(GL_TRIANGLES, edges, total - edges);
}

// Common setup for the solid and the image variant. The program that l belongs to must already be
// in use, because uniform calls act on the current program; both callers call Use first.
void CShaderRoundRect::SetCornerGrid(const Locations& l, const float* matrix, int colour, int width, int height,
                                     float radius)
{
    shaderdraw::Uniform4f(l.uColor, Channel(colour, 0), Channel(colour, 1), Channel(colour, 2), Channel(colour, 3));
    shaderdraw::Uniform1f(l.radius, radius);
    shaderdraw::Uniform2f(l.outSize, static_cast<float>(width), static_cast<float>(height));
    glBindBuffer(GL_ARRAY_BUFFER, m_cornerGrid);
    PointAttrib(l.position, 4, GL_FLOAT, false, kStrideP4, 0);
    SetMatrix(l.matrix, matrix);
}

void CShaderRoundRect::DrawSolid(const CSurfDrawState* state, const float* matrix, int colour, int width, int height,
                                 float radius, int blendKind)
{
    if (!IsUsable(kSolid))
        return;
    SetBlendKind(blendKind);
    Use(kSolid);
    SetCornerGrid(m_loc[kSolid], matrix, colour, width, height, radius);
    shaderdraw::DrawArrays(GL_TRIANGLES, 0, kCornerGridVertices);
}

void CShaderRoundRect::DrawImage(const CSurfDrawState* state, const float* matrix, int colour, CRenderObject* image,
                                 int imageAlpha, int width, int height, float radius, int blendKind)
{
    if (image == nullptr || !IsUsable(kImage))
        return;
    SetBlendKind(blendKind);
    Use(kImage);
    const Locations& l = m_loc[kImage];
    const GLuint texture = image->GetTexture();
    // An image without a texture yields kGLNoName, which is no valid name to bind, so 0 is bound
    // and the rectangle is still drawn.
    shaderdraw::BindTexture(0, texture == kGLNoName ? 0 : texture);
    shaderdraw::Uniform1i(l.texture, 0);
    shaderdraw::Uniform2f(l.texSize, image->GetSExtent(), image->GetTExtent());
    shaderdraw::Uniform1f(l.imageAlpha, Unit(imageAlpha));
    SetCornerGrid(l, matrix, colour, width, height, radius);
    shaderdraw::DrawArrays(GL_TRIANGLES, 0, kCornerGridVertices);
}

// Picks one of two programs by the sweep, then passes the arc's two end points as positions on the
// circle. The vertices come from the caller's buffer, with angle and radius vectors between the
// position and the colour.
void CShaderRoundRect::DrawArc(const CSurfDrawState* state, const float* matrix, int alpha, int interiorAlpha,
                               float radius, float thickness, float fade, float startAngle, float sweep, GLuint buffer,
                               GLenum mode, int count, int blendKind)
{
    const Arc& a = m_arc[ArcProgramFor(sweep)];
    if (a.program == kGLNoName)
        return;
    SetBlendKind(blendKind);
    shaderdraw::UseProgram(a.program);
    shaderdraw::Uniform1f(a.thickness, thickness);
    shaderdraw::Uniform1f(a.interiorAlpha, Unit(interiorAlpha));
    shaderdraw::Uniform1f(a.rad, radius);
    shaderdraw::Uniform1f(a.fade, fade);
    shaderdraw::Uniform1f(a.alpha, Unit(alpha));
    // The controller's angles run clockwise from the top: sine on x, cosine on y.
    const float start = startAngle * 3.14159f / 180.0f;
    // The sweep is in degrees and relative to the start. With start 0, sweep 90 and radius 50,
    // point A is (0, 50) and point B is about (50, 0).
    const float end = start + sweep * 3.14159f / 180.0f;
    shaderdraw::Uniform2f(a.endPointA, std::sin(start) * radius, std::cos(start) * radius);
    shaderdraw::Uniform2f(a.endPointB, std::sin(end) * radius, std::cos(end) * radius);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(a.position, 3, GL_FLOAT, false, kStrideP3A2R2C4, 0);
    PointAttrib(a.angVector, 2, GL_FLOAT, false, kStrideP3A2R2C4, 12);
    PointAttrib(a.radVector, 2, GL_FLOAT, false, kStrideP3A2R2C4, 20);
    PointAttrib(a.color, 4, GL_FLOAT, false, kStrideP3A2R2C4, 28);
    SetMatrix(a.matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

// Unlike the other rounded draws, this one sets no blend mode and takes no alpha: it draws under
// whatever blending is in force, with the vertex colours as they are.
void CShaderRoundRect::DrawVertexColors(const CSurfDrawState* state, const float* matrix, float radius, GLuint buffer,
                                        int count)
{
    if (!Use(kHardRadius))
        return;
    const Locations& l = m_loc[kHardRadius];
    shaderdraw::Uniform1f(l.radius, radius);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(l.position, 3, GL_FLOAT, false, kStrideP3T2C4, 0);
    PointAttrib(l.vector, 2, GL_FLOAT, false, kStrideP3T2C4, 12);
    PointAttrib(l.color, 4, GL_FLOAT, false, kStrideP3T2C4, 20);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(GL_TRIANGLES, 0, count);
}

// ---- CShaderDisc ----

CShaderDisc::CShaderDisc()
{
    BuildVariant(kSoftRing, glsl::kSoftRingVS, glsl::kSoftRingFS, kPositionOnly, 1);
    BuildVariant(kHardDisc, glsl::kHardDiscVS, glsl::kHardDiscFS, kPositionOnly, 1);
    // The loop indexes by slot number, so kSoftRing and kHardDisc have to be 0 and 1. The names
    // queried inside it exist in both shaders; the two that differ are fetched after it.
    for (int slot = 0; slot < 2; ++slot) {
        m_matrix[slot] = GetUniform(slot, "u_MVPMatrix");
        m_position[slot] = GetAttrib(slot, "a_Position");
        m_color[slot] = GetUniform(slot, "u_InputColor");
    }
    m_circleDims = GetUniform(kSoftRing, "u_CircleDims");
    m_radius = GetUniform(kHardDisc, "u_Radius");
    // A strip of four corners from -1 to 1, centred on the origin, so the matrix given to Draw
    // places the disc by its centre.
    static const float quad[] = {-1, -1, 0, -1, 1, 0, 1, -1, 0, 1, 1, 0};
    m_quad = shaderdraw::MakeStaticBuffer(quad, sizeof(quad));
}

CShaderDisc::~CShaderDisc()
{
    shaderdraw::DeleteStaticBuffer(&m_quad);
}

// Sets the blend mode and returns the factor by which the caller must scale the colour's red,
// green and blue. Alpha itself is never scaled. Both disc draws call it before filling in their
// colour uniform.
float CShaderDisc::SetDiscBlend(int blendKind, float a)
{
    switch (blendKind) {
    case BLEND_KIND_NORMAL:
        SetBlendKind(BLEND_KIND_NORMAL);
        return 1.0f;
    case BLEND_KIND_ADDITIVE:
        // With GL_ONE on both sides alpha plays no part in the blending, so the returned factor is
        // the only thing that fades the disc: at a = 0.5 each channel adds half its value.
        EnableBlend(GL_ONE, GL_ONE);
        return a;
    case BLEND_KIND_DARKEN:
        SetBlendKind(BLEND_KIND_DARKEN);
        return a;
    // Any other kind leaves the blend state as it was and the colour unscaled.
    default:
        return 1.0f;
    }
}

void CShaderDisc::Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, float radius,
                       int blendKind)
{
    if (!IsUsable(kHardDisc))
        return;
    const float a = Unit(alpha);
    const float scale = SetDiscBlend(blendKind, a);
    Use(kHardDisc);
    shaderdraw::Uniform4f(m_color[kHardDisc], Channel(colour, 0) * scale, Channel(colour, 1) * scale,
                          Channel(colour, 2) * scale, a);
    shaderdraw::Uniform1f(m_radius, radius);
    glBindBuffer(GL_ARRAY_BUFFER, m_quad);
    PointAttrib(m_position[kHardDisc], 3, GL_FLOAT, false, kStrideP3, 0);
    SetMatrix(m_matrix[kHardDisc], matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// The four strip vertices come from the caller's buffer instead of the unit quad, so the ring can
// be cut to any quad. Centre and both radii are sent as uniforms, in the same coordinates as the
// shader compares them.
void CShaderDisc::DrawClipped(const CSurfDrawState* state, const float* matrix, int alpha, int colour, float centreX,
                              float centreY, float inner, float outer, GLuint buffer, int blendKind)
{
    if (!IsUsable(kSoftRing))
        return;
    const float a = Unit(alpha);
    const float scale = SetDiscBlend(blendKind, a);
    Use(kSoftRing);
    shaderdraw::Uniform4f(m_color[kSoftRing], Channel(colour, 0) * scale, Channel(colour, 1) * scale,
                          Channel(colour, 2) * scale, a);
    shaderdraw::Uniform4f(m_circleDims, centreX, centreY, inner, outer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(m_position[kSoftRing], 3, GL_FLOAT, false, kStrideP3, 0);
    SetMatrix(m_matrix[kSoftRing], matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// ---- CShaderColor, CShaderRGBA ----

CShaderColor::CShaderColor()
{
    BuildVariant(kWithAlpha, glsl::kColorVS, glsl::kColorAlphaFS, kPositionColor, 2);
    BuildVariant(kOpaque, glsl::kColorVS, glsl::kColorFS, kPositionColor, 2);
    for (int slot = 0; slot < 2; ++slot) {
        m_matrix[slot] = GetUniform(slot, "u_MVPMatrix");
        m_position[slot] = GetAttrib(slot, "a_Position");
        m_color[slot] = GetAttrib(slot, "a_Color");
    }
    // Only the alpha variant has this uniform. Draw therefore sets it in the blended branch alone.
    m_inputColor = GetUniform(kWithAlpha, "input_color");
}

// Chooses the program by alpha: 255 and above takes the opaque shader with blending switched off,
// anything lower the alpha shader with normal blending. An opaque draw thus ignores the alpha
// bytes of its vertex colours when it meets the screen.
void CShaderColor::Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLenum mode,
                        int count)
{
    const int slot = alpha > 254 ? kOpaque : kWithAlpha;
    if (!Use(slot))
        return;
    if (slot == kOpaque) {
        shaderdraw::SetBlendEnabled(false);
    } else {
        SetBlendKind(BLEND_KIND_NORMAL);
        // White leaves the vertex colours' hue alone, so that only the alpha component carries
        // information.
        shaderdraw::Uniform4f(m_inputColor, 1.0f, 1.0f, 1.0f, Unit(alpha));
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(m_position[slot], 3, GL_FLOAT, false, kStrideP3C4b, 0);
    PointAttrib(m_color[slot], 4, GL_UNSIGNED_BYTE, true, kStrideP3C4b, 12);
    SetMatrix(m_matrix[slot], matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

// Stays on the alpha program even at full alpha, because the requested blend kind must still
// apply; Draw would switch blending off there.
void CShaderColor::DrawBlend(const float* matrix, int alpha, GLuint buffer, int count, GLenum mode, int blendKind)
{
    if (!Use(kWithAlpha))
        return;
    SetBlendKind(blendKind);
    shaderdraw::Uniform4f(m_inputColor, 1.0f, 1.0f, 1.0f, Unit(alpha));
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(m_position[kWithAlpha], 3, GL_FLOAT, false, kStrideP3C4b, 0);
    PointAttrib(m_color[kWithAlpha], 4, GL_UNSIGNED_BYTE, true, kStrideP3C4b, 12);
    SetMatrix(m_matrix[kWithAlpha], matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

CShaderRGBA::CShaderRGBA()
{
    BuildVariant(0, glsl::kColorVS, glsl::kRGBAFS, kPositionColor, 2);
    m_matrix = GetUniform(0, "u_MVPMatrix");
    m_position = GetAttrib(0, "a_Position");
    m_color = GetAttrib(0, "a_Color");
    m_alpha = GetUniform(0, "AlphaValue");
}

// Takes its vertices from memory when the pointer is not null, and then ignores the buffer
// argument. Both sources use the same layout of three floats and four colour bytes.
void CShaderRGBA::Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLenum mode,
                       int count, int blendKind, const void* vertices)
{
    if (!Use(0))
        return;
    if (vertices != nullptr) {
        // With a buffer bound, GL would read the pointers below as offsets into it. Buffer 0 makes
        // them plain memory addresses, and that memory must stay valid until the draw call
        // returns.
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        const uint8_t* bytes = static_cast<const uint8_t*>(vertices);
        shaderdraw::PointAttribMemory(m_position, 3, GL_FLOAT, false, kStrideP3C4b, bytes);
        shaderdraw::PointAttribMemory(m_color, 4, GL_UNSIGNED_BYTE, true, kStrideP3C4b, bytes + 12);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        PointAttrib(m_position, 3, GL_FLOAT, false, kStrideP3C4b, 0);
        PointAttrib(m_color, 4, GL_UNSIGNED_BYTE, true, kStrideP3C4b, 12);
    }
    SetBlendKind(blendKind);
    shaderdraw::Uniform1f(m_alpha, Unit(alpha));
    SetMatrix(m_matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

// ---- CShaderFill ----

CShaderFill::CShaderFill()
{
    BuildVariant(kFlat, glsl::kFillVS, glsl::kFillFS, kPositionOnly, 1);
    BuildVariant(kWeighted, glsl::kFillWeightedVS, glsl::kFillWeightedFS, kPositionOnly, 1);
    BuildVariant(kQuad, glsl::kFillQuadVS, glsl::kUniformColorFS, kGridPosition, 1);
    BuildVariant(kBox, glsl::kFillBoxVS, glsl::kUniformColorFS, kGridPosition, 1);
    for (int slot = 0; slot < 4; ++slot) {
        // The unit shapes, which are scaled by a uniform, spell their names differently from the
        // two shaders that take ready-made points. The loop covers slots 0 to 3; kRects is set up
        // separately, since its colour is an attribute and not a uniform.
        const bool unit = slot == kQuad || slot == kBox;
        m_matrix[slot] = GetUniform(slot, unit ? "uMVPMatrix" : "u_MVPMatrix");
        m_position[slot] = GetAttrib(slot, unit ? "aPosition" : "a_Position");
        m_color[slot] = GetUniform(slot, unit ? "uColor" : "input_color");
    }
    m_dxdy = GetUniform(kQuad, "uDXDY");
    m_boxDims = GetUniform(kBox, "uBoxDims");
    // The size, origin and colour travel with each vertex, which is what lets rectangles of
    // different sizes, places and colours share one draw call.
    static const CGLAttribute kRectAttributes[] = {{0, "aPosition"}, {1, "aColor"}, {2, "aSize"}, {3, "aOrigin"}};
    BuildVariant(kRects, glsl::kFillRectsVS, glsl::kFillRectsFS, kRectAttributes, 4);
    m_rectsMatrix = GetUniform(kRects, "uMVPMatrix");
    m_rectsPosition = GetAttrib(kRects, "aPosition");
    m_rectsColor = GetAttrib(kRects, "aColor");
    m_rectsSize = GetAttrib(kRects, "aSize");
    m_rectsOrigin = GetAttrib(kRects, "aOrigin");

    static const float quad[] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
    m_quad = shaderdraw::MakeStaticBuffer(quad, sizeof(quad));
    // The unit cube's twelve edges as line pairs: the square at z = 0, the
    // same at z = 1, then the four uprights.
    static const float box[] = {
        0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, //
        0, 0, 1, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 0, 1, 1, 0, 0, 1, //
        0, 0, 0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1,
    };
    m_box = shaderdraw::MakeStaticBuffer(box, sizeof(box));
}

CShaderFill::~CShaderFill()
{
    // Held rectangles go with the program (the context may be gone).
    if (!m_held.empty())
        shaderdraw::HoldDraws(nullptr);
    shaderdraw::DeleteStaticBuffer(&m_quad);
    shaderdraw::DeleteStaticBuffer(&m_box);
}

void CShaderFill::Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer,
                       GLenum mode, int count, int stride, int first, int blendKind)
{
    DrawPoints(kFlat, 3, matrix, alpha, colour, buffer, mode, count, stride, first, blendKind);
}

void CShaderFill::DrawWeighted(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer,
                               GLenum mode, int count, int stride, int first, int blendKind)
{
    DrawPoints(kWeighted, 4, matrix, alpha, colour, buffer, mode, count, stride, first, blendKind);
}

// Shared body of Draw and DrawWeighted, which differ in the slot and in the floats per vertex, 3
// or 4. Position is read from the start of each vertex; the stride, in bytes, lets callers keep
// other data behind it. The colour is sent unscaled whatever the blend kind.
void CShaderFill::DrawPoints(int slot, int components, const float* matrix, int alpha, int colour, GLuint buffer,
                             GLenum mode, int count, int stride, int first, int blendKind)
{
    if (!Use(slot))
        return;
    shaderdraw::Uniform4f(m_color[slot], Channel(colour, 0), Channel(colour, 1), Channel(colour, 2), Unit(alpha));
    SetBlendKind(blendKind);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(m_position[slot], components, GL_FLOAT, false, stride, 0);
    SetMatrix(m_matrix[slot], matrix);
    shaderdraw::DrawArrays(mode, first, count);
}

// Stretches the unit quad to width x height in the shader, with its corner at the matrix's origin.
// The src and dst factors are raw GL blend factors, and src also decides whether the colour is
// multiplied by alpha first.
void CShaderFill::DrawRect(const CSurfDrawState* state, const float* matrix, int alpha, int width, int height,
                           int colour, int src, int dst)
{
    if (!Use(kQuad))
        return;
    const float a = Unit(alpha);
    const float scale = PremultipliesWith(src) && alpha < 255 ? a : 1.0f;
    shaderdraw::Uniform2f(m_dxdy, static_cast<float>(width), static_cast<float>(height));
    shaderdraw::Uniform4f(m_color[kQuad], Channel(colour, 0) * scale, Channel(colour, 1) * scale,
                          Channel(colour, 2) * scale, a);
    glBindBuffer(GL_ARRAY_BUFFER, m_quad);
    EnableBlend(src, dst);
    PointAttrib(m_position[kQuad], 3, GL_FLOAT, false, kStrideP3, 0);
    SetMatrix(m_matrix[kQuad], matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Adds the rectangle to the held batch instead of drawing it, falling back on DrawRect when
// batching is not possible. The colour is premultiplied by the same rule as in DrawRect, so both
// ways give the same values to the blend stage.
void CShaderFill::QueueRect(const float* matrix, int alpha, int width, int height, int colour, int src, int dst)
{
    if (matrix == nullptr || !IsUsable(kRects) || !shaderdraw::HeldDrawsAllowed()) {
        DrawRect(nullptr, matrix, alpha, width, height, colour, src, dst);
        return;
    }
    // The columns the vertices do not carry must be the held ones'.
    constexpr size_t kSharedColumns = 12 * sizeof(float);
    // A batch has one matrix and one pair of blend factors, so a change in either, or a full
    // batch, sends the held ones first. Two rectangles whose matrices differ only in elements 12
    // to 15 stay together. The comparison is by bytes: 0.0 and -0.0 count as different, which
    // costs no more than an extra flush.
    if (!m_held.empty() && (src != m_heldSrc || dst != m_heldDst || GetHeldRects() >= kMaxHeldRects ||
                            std::memcmp(matrix, m_heldMatrix, kSharedColumns) != 0))
        FlushRects();
    // True for the very first rectangle and again right after a flush. The batch takes its matrix
    // and factors from this rectangle, and registering FlushHeld lets other drawing push the batch
    // out before itself.
    if (m_held.empty()) {
        std::memcpy(m_heldMatrix, matrix, sizeof m_heldMatrix);
        m_heldSrc = src;
        m_heldDst = dst;
        shaderdraw::HoldDraws(&CShaderFill::FlushHeld);
    }
    const float a = Unit(alpha);
    const float scale = PremultipliesWith(src) && alpha < 255 ? a : 1.0f;
    // The braces zero the members that are not assigned below, among them the third position float
    // that FlushRects reads after x and y.
    RectVertex v{};
    v.width = static_cast<float>(width);
    v.height = static_cast<float>(height);
    // Elements 12 to 15 are the matrix's last column, its translation. Stored per vertex, it takes
    // the place of that column in the shared matrix.
    std::memcpy(v.origin, matrix + 12, sizeof v.origin);
    v.r = Channel(colour, 0) * scale;
    v.g = Channel(colour, 1) * scale;
    v.b = Channel(colour, 2) * scale;
    v.a = a;
    // The unit quad's strip, (0, 0), (1, 0), (0, 1), (1, 1), as the two
    // triangles it makes.
    static const int kCorners[kRectVertices] = {0, 1, 2, 2, 1, 3};
    for (int corner : kCorners) {
        // Bit 0 of the corner number is x and bit 1 is y, so corner 1 is (1, 0) and corner 2 is
        // (0, 1). CShaderLED::AddBar numbers its corners the other way round.
        v.x = static_cast<float>(corner & 1);
        v.y = static_cast<float>(corner >> 1);
        m_held.push_back(v);
    }
    // Counted at the time of asking, so FlushRects uses TimedDraw and does not count the batch
    // again.
    shaderdraw::CountHeldDraw();
}

void CShaderFill::FlushHeld()
{
    if (g_pShaderFill.IsMade())
        g_pShaderFill->FlushRects();
}

// Draws the held rectangles in one call and empties the list. If the program cannot be used the
// rectangles are dropped, not kept for later. Clearing the vector keeps its memory for the next
// batch.
void CShaderFill::FlushRects()
{
    if (m_held.empty())
        return;
    // Withdrawn before any drawing below, so that a flush of held draws raised meanwhile cannot
    // lead back into this method.
    shaderdraw::HoldDraws(nullptr);
    if (Use(kRects)) {
        GLint buffer = 0;
        // A flush can fall in the middle of another draw's setup. The buffer that was bound is
        // noted here and bound again at the end, so that attributes set up afterwards still refer
        // to it.
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        const int stride = static_cast<int>(sizeof(RectVertex));
        // The pointers stay good only while m_held is unchanged, so nothing may be added or
        // cleared between here and the draw.
        const RectVertex* v = m_held.data();
        shaderdraw::PointAttribMemory(m_rectsPosition, 3, GL_FLOAT, false, stride, &v->x);
        shaderdraw::PointAttribMemory(m_rectsSize, 2, GL_FLOAT, false, stride, &v->width);
        shaderdraw::PointAttribMemory(m_rectsOrigin, 4, GL_FLOAT, false, stride, v->origin);
        shaderdraw::PointAttribMemory(m_rectsColor, 4, GL_FLOAT, false, stride, &v->r);
        EnableBlend(m_heldSrc, m_heldDst);
        SetMatrix(m_rectsMatrix, m_heldMatrix);
        // Counted when each was asked for.
        shaderdraw::TimedDraw(GL_TRIANGLES, 0, static_cast<GLsizei>(m_held.size()));
        // The arrays point into memory that the next rectangles overwrite:
        // off again, as the LED bars leave theirs.
        for (GLint location : {m_rectsPosition, m_rectsSize, m_rectsOrigin, m_rectsColor})
            if (location >= 0)
                glDisableVertexAttribArray(static_cast<GLuint>(location));
        glBindBuffer(GL_ARRAY_BUFFER, static_cast<GLuint>(buffer));
    }
    m_held.clear();
}

// Scales the unit cube's edges by the three sizes in the shader. The count of 24 is twelve edges
// with two ends each, as laid out in the constructor's table.
void CShaderFill::DrawBoxEdges(const void* unused, const float* matrix, int alpha, float sizeX, float sizeY,
                               float sizeZ, int colour, int src, int dst)
{
    if (!Use(kBox))
        return;
    const float a = Unit(alpha);
    const float scale = PremultipliesWith(src) && alpha < 255 ? a : 1.0f;
    shaderdraw::Uniform3f(m_boxDims, sizeX, sizeY, sizeZ);
    shaderdraw::Uniform4f(m_color[kBox], Channel(colour, 0) * scale, Channel(colour, 1) * scale,
                          Channel(colour, 2) * scale, a);
    glBindBuffer(GL_ARRAY_BUFFER, m_box);
    EnableBlend(src, dst);
    PointAttrib(m_position[kBox], 3, GL_FLOAT, false, kStrideP3, 0);
    SetMatrix(m_matrix[kBox], matrix);
    shaderdraw::DrawArrays(GL_LINES, 0, 24);
}

void CShaderFill::DrawStrip(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer,
                            int stride, int src, int dst, int count)
{
    if (!Use(kFlat))
        return;
    const float a = Unit(alpha);
    float scale = 1.0f;
    // At full alpha, blending goes off and src and dst have no effect. Otherwise the colour is
    // scaled only if src does not multiply by alpha itself.
    if (alpha > 254) {
        shaderdraw::SetBlendEnabled(false);
    } else {
        EnableBlend(src, dst);
        if (PremultipliesWith(src))
            scale = a;
    }
    shaderdraw::Uniform4f(m_color[kFlat], Channel(colour, 0) * scale, Channel(colour, 1) * scale,
                          Channel(colour, 2) * scale, a);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(m_position[kFlat], 3, GL_FLOAT, false, stride, 0);
    SetMatrix(m_matrix[kFlat], matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, count);
}

// ---- CShaderLight ----

CShaderLight::CShaderLight()
{
    const CGLAttribute attributes[] = {{0, "a_Position"}, {1, "a_Normal"}};
    BuildVariant(0, glsl::kLightVS, glsl::kLightFS, attributes, 2);
    m_matrix = GetUniform(0, "u_MVPMatrix");
    m_position = GetAttrib(0, "a_Position");
    m_normal = GetAttrib(0, "a_Normal");
    m_color = GetUniform(0, "input_color");
    m_light = GetUniform(0, "ambient_light_pos");
}

// Sends the light's position and range together as one four-component uniform and draws the
// caller's mesh, which must hold three normal floats directly after the three position floats.
void CShaderLight::Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, float lightX,
                        float lightY, float lightZ, float range, float unused1, float unused2, float unused3,
                        float unused4, GLuint buffer, GLenum mode, int count, int stride, int first,
                        int unusedBlendKind)
{
    if (!Use(0))
        return;
    const float a = Unit(alpha);
    shaderdraw::Uniform4f(m_color, Channel(colour, 0) * a, Channel(colour, 1) * a, Channel(colour, 2) * a, a);
    if (alpha >= 255) {
        shaderdraw::SetBlendEnabled(false);
    } else {
        shaderdraw::SetBlendEnabled(true);
        // The weight comes from glBlendColor and not from the shader's output, so every pixel of
        // the mesh is mixed with the background in the same proportion: at a = 0.25, a quarter of
        // the shader's colour and three quarters of what was there.
        shaderdraw::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        glBlendColor(a, a, a, a);
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(m_position, 3, GL_FLOAT, false, stride, 0);
    PointAttrib(m_normal, 3, GL_FLOAT, false, stride, 12);
    shaderdraw::Uniform4f(m_light, lightX, lightY, lightZ, range);
    SetMatrix(m_matrix, matrix);
    shaderdraw::DrawArrays(mode, first, count);
}

// ---- CShaderLED ----

CShaderLED::CShaderLED()
{
    BuildVariant(0, glsl::kLEDVS, glsl::kLEDFS, kGridPosition, 1);
    m_matrix = GetUniform(0, "uMVPMatrix");
    m_position = GetAttrib(0, "aPosition");
    m_texCoord = GetAttrib(0, "aTexCoord");
    m_dxdy = GetUniform(0, "uDXDY");
    m_color = GetUniform(0, "uColor");
    m_level = GetUniform(0, "uTheLevel");
    static const CGLAttribute kBarAttributes[] = {{0, "aPosition"}, {1, "aColor"}, {2, "aLevel"}, {3, "aOrigin"}};
    // Slot 1 draws many bars at once: colour, level and origin are attributes there, whereas slot
    // 0 takes colour and level as uniforms and draws a single bar.
    BuildVariant(1, glsl::kLEDBarsVS, glsl::kLEDBarsFS, kBarAttributes, 4);
    m_barsMatrix = GetUniform(1, "uMVPMatrix");
    m_barsPosition = GetAttrib(1, "aPosition");
    m_barsOrigin = GetAttrib(1, "aOrigin");
    m_barsColor = GetAttrib(1, "aColor");
    m_barsLevel = GetAttrib(1, "aLevel");
    // The six LED cells cover the first 18 of the image's 32 columns.
    static const float quad[] = {
        0, 0, 0, 0,       0, 0, //
        0, 1, 0, 0,       1, 0, //
        1, 0, 0, 0.5625f, 0, 0, //
        1, 1, 0, 0.5625f, 1, 0,
    };
    m_quad = shaderdraw::MakeStaticBuffer(quad, sizeof(quad));
}

CShaderLED::~CShaderLED()
{
    if (m_image != nullptr)
        m_image->Release();
    shaderdraw::DeleteStaticBuffer(&m_quad);
}

// Builds an image 32 pixels wide and 4 rows per LED, or returns null when the count is out of
// range or the bitmap is not valid. Each pixel packs the bevel in its low byte, the glow in the
// next and the cell's threshold in the third.
CDIBDC32* CShaderLED::BuildImage(int count, int alpha)
{
    if (count < 1 || count > kMaxLEDs)
        return nullptr;
    CTQDibDC* dib = new CTQDibDC(32, 4 * count);
    if (!dib->IsValid()) {
        delete dib;
        return nullptr;
    }
    // Bevel shading of one 4 x 4 cell.
    static const uint32_t bevel[4][4] = {
        {50, 128, 128, 50}, {128, 255, 255, 128}, {128, 255, 255, 128}, {50, 128, 128, 50}};
    // Clamps to a byte. Written as a negated test, the first line also turns a NaN into 0; values
    // above 254 become 255, the rest lose their fraction.
    auto toByte = [](double v) -> uint32_t {
        if (!(v > 0.0))
            return 0;
        return v > 254.0 ? 255u : static_cast<uint32_t>(v);
    };
    const int h = count / 2;
    for (int i = 0; i < count; ++i) {
        // Distance from the middle LED, kept below 1 by the + 1. For 5 LEDs h is 2, and e runs
        // 2/3, 1/3, 0, 1/3, 2/3. The divisor is at least 1, so a single LED gives 0.
        const double e = std::abs(i - h) / static_cast<double>(h + 1);
        // Glow rises toward the middle; a single LED (h = 0) has none.
        const int rank = (i < h ? i : count - i) + 1;
        // The quotient can exceed alpha, and toByte then caps it. With 4 LEDs and alpha 100, LED 2
        // has rank 3 and gets 150. The test for h == 0 also avoids a division by zero.
        const uint32_t glow = h == 0 ? 0 : toByte(static_cast<double>(alpha) * rank / h);
        // One threshold for each of the six cells across. The two cells beside the edges lie 0.02
        // lower, held at 0 for the middle LED, and the last two are always at the maximum.
        const double levels[6] = {e, std::max(e - 0.02, 0.0), std::max(e - 0.02, 0.0), e, 1.0, 1.0};
        for (int cell = 0; cell < 6; ++cell) {
            const uint32_t level = toByte(levels[cell] * 255.0);
            for (int row = 0; row < 4; ++row) {
                // Cells start 3 pixels apart but are 4 wide, so each one overwrites the last
                // column of the cell before it. The sixth begins at column 15, and the texture
                // range ends at column 18.
                uint32_t* p = dib->GetPixelPtr(cell * 3, 4 * i + row);
                for (int col = 0; col < 4; ++col)
                    p[col] = bevel[row][col] | glow << 8 | level << 16;
            }
        }
    }
    return new CDIBDC32(dib);
}

// Keeps one image and rebuilds it only when the count or alpha changes. It must be called before
// Draw or DrawBars, since neither of them binds a texture.
void CShaderLED::BindTexture(int count, int alpha)
{
    if (m_image != nullptr && (count != m_count || alpha != m_alpha)) {
        m_image->Release();
        m_image = nullptr;
    }
    if (m_image == nullptr) {
        // After a failed build m_image stays null, so texture 0 is bound and the next call tries
        // again.
        m_image = BuildImage(count, alpha);
        m_count = count;
        m_alpha = alpha;
    }
    CGLDIB* texture = m_image != nullptr ? m_image->GetGLDIB() : nullptr;
    shaderdraw::BindTexture(0, texture != nullptr ? texture->m_texture : 0);
}

void CShaderLED::Draw(const float* matrix, int alpha, int width, int height, float level, int colour, int src, int dst)
{
    if (!Use(0))
        return;
    shaderdraw::Uniform2f(m_dxdy, static_cast<float>(width), static_cast<float>(height));
    shaderdraw::Uniform4f(m_color, Channel(colour, 0), Channel(colour, 1), Channel(colour, 2), Unit(alpha));
    shaderdraw::Uniform1f(m_level, level);
    glBindBuffer(GL_ARRAY_BUFFER, m_quad);
    EnableBlend(src, dst);
    PointAttrib(m_position, 3, GL_FLOAT, false, kStrideP3T3, 0);
    PointAttrib(m_texCoord, 3, GL_FLOAT, false, kStrideP3T3, 12);
    SetMatrix(m_matrix, matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// Fills kBarVertices entries of out, which the caller must provide, for one bar shifted by x. No
// GL call is made; the caller collects bars and passes them to DrawBars in one go.
void CShaderLED::AddBar(BarVertex* out, const float* matrix, float x, int width, int height, float level, int colour,
                        int alpha)
{
    // The corners of Draw's strip, (0, 0), (0, 1), (1, 0), (1, 1), as the
    // triangles it makes of them; the image's LED cells fill its first 18
    // of 32 columns.
    static const int kCorners[kBarVertices] = {0, 1, 2, 2, 1, 3};
    float moved[16];
    // Only the last column of the moved matrix is kept in the vertices. DrawBars supplies the
    // other columns, so it has to be given a matrix that agrees with this one in them.
    MatrixTranslate(x, 0.0f, 0.0f, matrix, moved);
    const float w = static_cast<float>(width), h = static_cast<float>(height);
    for (int i = 0; i < kBarVertices; ++i) {
        // Here bit 1 selects the right side and bit 0 the bottom: corner 1 is (0, 1) and corner 2
        // is (1, 0), following the order of the strip in the constructor.
        const int right = kCorners[i] >> 1, bottom = kCorners[i] & 1;
        BarVertex& v = out[i];
        v.x = right ? w : 0.0f;
        v.y = bottom ? h : 0.0f;
        v.u = right ? 0.5625f : 0.0f;
        v.v = bottom ? 1.0f : 0.0f;
        std::memcpy(v.origin, moved + 12, sizeof(v.origin));
        v.r = Channel(colour, 0);
        v.g = Channel(colour, 1);
        v.b = Channel(colour, 2);
        v.a = Unit(alpha);
        v.level = level;
    }
}

// Takes a count of vertices, not of bars. The memory is read during the draw call, so it need not
// outlive this method.
void CShaderLED::DrawBars(const float* matrix, const BarVertex* vertices, int count, int src, int dst)
{
    if (vertices == nullptr || count <= 0 || !Use(1))
        return;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    const int stride = static_cast<int>(sizeof(BarVertex));
    // Four floats from x onwards: the position x, y and the texture coordinates u, v travel as one
    // attribute.
    shaderdraw::PointAttribMemory(m_barsPosition, 4, GL_FLOAT, false, stride, &vertices->x);
    shaderdraw::PointAttribMemory(m_barsOrigin, 4, GL_FLOAT, false, stride, vertices->origin);
    shaderdraw::PointAttribMemory(m_barsColor, 4, GL_FLOAT, false, stride, &vertices->r);
    shaderdraw::PointAttribMemory(m_barsLevel, 1, GL_FLOAT, false, stride, &vertices->level);
    EnableBlend(src, dst);
    SetMatrix(m_barsMatrix, matrix);
    shaderdraw::DrawArrays(GL_TRIANGLES, 0, count);
    // The arrays point into the caller's memory, which may be gone by the
    // next draw: off again, so that no program drawn later reads through
    // them (one that declares an attribute at such a place without setting
    // it would).
    for (GLint location : {m_barsPosition, m_barsOrigin, m_barsColor, m_barsLevel})
        if (location >= 0)
            glDisableVertexAttribArray(static_cast<GLuint>(location));
}

// ---- CShaderEffects ----

CShaderEffects::CShaderEffects() = default;

CShaderEffects::~CShaderEffects()
{
    for (Effect& e : m_effects)
        DeleteGLProgram(&e.program);
}

// Returns the slot that holds the key, or -1. A slot whose program failed to build is found as
// well, so a result of 0 or more does not mean it can be drawn; IsSlotUsable tells that.
int CShaderEffects::FindProgram(const uint8_t* key) const
{
    if (key == nullptr)
        return -1;
    for (int i = 0; i < kEffectSlots; ++i)
        if (m_effects[i].taken && std::memcmp(m_effects[i].key, key, kKeyBytes) == 0)
            return i;
    return -1;
}

// Compiles the effect into a slot and returns its number, or -1 if an argument is null or no slot
// can be had. It does not look for the key first, so callers should ask FindProgram, or the same
// key may occupy two slots. It takes no reference either: without AddRef the slot may be given to
// another effect.
int CShaderEffects::AddProgram(const uint8_t* key, const char* fragmentText)
{
    if (key == nullptr || fragmentText == nullptr)
        return -1;
    int slot = -1;
    // Slots never used come first, so an unreferenced program stays available for as long as there
    // is room. Only then is one with a count of zero replaced.
    for (int i = 0; i < kEffectSlots && slot < 0; ++i)
        if (!m_effects[i].taken)
            slot = i;
    for (int i = 0; i < kEffectSlots && slot < 0; ++i)
        if (m_effects[i].refCount == 0)
            slot = i;
    if (slot < 0) {
        DebugTraceError("Effects: all %d program slots are in use\n", kEffectSlots);
        return -1;
    }

    Effect& e = m_effects[slot];
    const int refCount = e.refCount;
    // Must come before the reset below, which overwrites the program's name and would leave
    // nothing to delete it by.
    DeleteGLProgram(&e.program);
    e = Effect{};
    e.refCount = refCount;
    std::memcpy(e.key, key, kKeyBytes);
    e.taken = true;
    const CGLAttribute attributes[] = {{0, "Position"}};
    const std::string fragment = PrepareControllerGLSL(fragmentText);
    e.program = BuildGLProgram(glsl::kEffectVS, fragment.c_str(), attributes, 1);
    // The slot stays taken under its key, so FindProgram finds it and a broken effect need not be
    // compiled again each time. Draw skips it through IsSlotUsable.
    if (e.program == kGLNoName) {
        DebugTraceError("Effects: slot %d holds a program that did not build\n", slot);
        return slot;
    }
    e.position = glGetAttribLocation(e.program, "Position");
    e.texCoord = glGetAttribLocation(e.program, "TexCoordIn");
    e.color1 = glGetAttribLocation(e.program, "InputColor1");
    e.color2 = glGetAttribLocation(e.program, "InputColor2");
    e.time = glGetUniformLocation(e.program, "time");
    e.matrix = glGetUniformLocation(e.program, "u_MVPMatrix");
    return slot;
}

// Raises the count that keeps AddProgram from reusing the slot. An unknown key is ignored, so the
// program has to be added before it is referenced.
void CShaderEffects::AddRef(const uint8_t* key)
{
    const int slot = FindProgram(key);
    if (slot >= 0)
        ++m_effects[slot].refCount;
}

// Lowers the count but deletes nothing. At zero the program remains findable and drawable until
// AddProgram needs its slot.
void CShaderEffects::Release(const uint8_t* key)
{
    const int slot = FindProgram(key);
    if (slot >= 0)
        --m_effects[slot].refCount;
}

int CShaderEffects::GetRefCount(int slot) const
{
    return slot >= 0 && slot < kEffectSlots ? m_effects[slot].refCount : 0;
}

bool CShaderEffects::IsSlotUsable(int slot) const
{
    return slot >= 0 && slot < kEffectSlots && m_effects[slot].program != kGLNoName;
}

// Draws one quad of four vertices with the effect's program. Alpha takes part only for blend kind
// 3; the other kinds leave it unused.
void CShaderEffects::Draw(const CSurfDrawState* state, const float* matrix, int slot, int alpha, GLuint buffer,
                          uint32_t timeMs, int blendKind)
{
    if (!IsSlotUsable(slot))
        return;
    const Effect& e = m_effects[slot];
    // Held rectangles were asked for earlier and must lie beneath this effect. Flushing also
    // selects the rectangle program, so it has to happen before UseProgram below.
    shaderdraw::FlushHeldDraws();
    shaderdraw::UseProgram(e.program);
    // Milliseconds become seconds for the shader: 1500 is sent as 1.5.
    shaderdraw::Uniform1f(e.time, static_cast<float>(timeMs) / 1000.0f);
    if (blendKind == 3) {
        if (alpha < 255) {
            const float a = Unit(alpha);
            shaderdraw::SetBlendEnabled(true);
            shaderdraw::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
            glBlendColor(a, a, a, a);
        } else {
            shaderdraw::SetBlendEnabled(false);
        }
    } else {
        shaderdraw::SetBlendEnabled(true);
        // Kinds other than 0, 1 and 3 keep the blend function that was last set, with blending
        // switched on.
        if (blendKind == 0 || blendKind == 1)
            SetBlendKind(blendKind);
    }
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // Position, texture coordinate and two three-float colours follow each other at bytes 0, 12,
    // 20 and 32, which makes 44 bytes of data per vertex.
    PointAttrib(e.position, 3, GL_FLOAT, false, kStrideP3T2C3C3, 0);
    PointAttrib(e.texCoord, 2, GL_FLOAT, false, kStrideP3T2C3C3, 12);
    PointAttrib(e.color1, 3, GL_FLOAT, false, kStrideP3T2C3C3, 20);
    PointAttrib(e.color2, 3, GL_FLOAT, false, kStrideP3T2C3C3, 32);
    SetMatrix(e.matrix, matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

/*
 * Draws textures, text, soft frames, panels and video planes with one program class for each kind
 * of draw. Constructors build the variants and look up the locations that the draw operations use.
 * A draw first rejects input it cannot use and selects its program, then binds textures, sets
 * blending, uniforms, vertex layout and matrix, and ends in DrawArrays; the program has to come
 * before its uniforms, and the vertex buffer before the attribute pointers. Some draws take no
 * buffer and borrow a unit quad from CShaderTexture or CShaderFill. The video class adds a table
 * of programs with the colour conversion compiled in, and falls back to uniforms.
 */
#include "tq_graphics/opengl/shaders_image.h"

#include "tq_core/util/tqtrace.h"
#include "tq_graphics/opengl/drawstate.h"
#include "tq_graphics/opengl/glsl_texts.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shader_warmup.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_graphics/opengl/yuv.h"

#include <algorithm>
#include <cstring>
#include <string>

using shaderdraw::Channel;
using shaderdraw::EnableBlend;
using shaderdraw::PointAttrib;
using shaderdraw::SetMatrix;
using shaderdraw::Unit;

CShaderGlobal<CShaderTexture> g_pShaderTexture;
CShaderGlobal<CShaderText> g_pShaderText;
CShaderGlobal<CShaderTextAlphaMap> g_pShaderTextAlphaMap;
CShaderGlobal<CShaderTextureColors> g_pShaderTextureColors;
CShaderGlobal<CShaderTextureColorSwap> g_pShaderTextureColorSwap;
CShaderGlobal<CShaderColorSat> g_pShaderColorSat;
CShaderGlobal<CShaderAddMode> g_pShaderAddMode;
CShaderGlobal<CShaderSoftFrame> g_pShaderSoftFrame;
CShaderGlobal<CShaderPanel> g_pShaderPanel;
CShaderGlobal<CShaderPanelFade> g_pShaderPanelFade;
CShaderGlobal<CShaderOES> g_pShaderOES;
CShaderGlobal<CShaderYUV422> g_pShaderYUV422;

namespace {

using namespace shaderdraw; // the vertex strides
// Bytes of the three position floats that start a vertex: 3 x 4 = 12. A two-float texture
// coordinate then ends at 20, where the next attribute starts.
constexpr size_t kTexCoordOffset = 12;

const CGLAttribute kTextureAttributes[] = {{0, "Position"}, {1, "TexCoordIn"}};
const CGLAttribute kSubImageAttributes[] = {{0, "aPosition"}, {1, "aTexCoordIn"}};

} // namespace

// ---- CShaderTexture ----

CShaderTexture::CShaderTexture()
{
    // The row number is the slot number, so a row moved here has to move in the slot constants
    // that the draws pass to Use() as well. Eight of the nine slots are filled; the last stays
    // kGLNoName.
    struct Variant {
        const char* vertex;
        const char* fragment;
        const CGLAttribute* attributes;
    } const variants[] = {
        {glsl::kTextureVS, glsl::kTextureAlphaFS, kTextureAttributes},
        {glsl::kTextureVS, glsl::kTextureOpaqueFS, kTextureAttributes},
        {glsl::kTextureVS, glsl::kTextureBlendColorFS, kTextureAttributes},
        {glsl::kTexturePanelMaskVS, glsl::kTexturePanelMaskFS, kTextureAttributes},
        {glsl::kTexture3VS, glsl::kTextureVertexAlphaFS, kTextureAttributes},
        {glsl::kTextureVS, glsl::kTextureTintFS, kTextureAttributes},
        {glsl::kTextureRoundedVS, glsl::kTextureRoundedFS, kTextureAttributes},
        {glsl::kSubImageVS, glsl::kTextureSubImageFS, kSubImageAttributes},
    };
    for (int slot = 0; slot < 8; ++slot) {
        const Variant& v = variants[slot];
        BuildVariant(slot, v.vertex, v.fragment, v.attributes, 2);
        Locations& l = m_loc[slot];
        // The sub-image variant spells three of the shared names differently: aPosition,
        // aTexCoordIn and uAlphaValue. The other names are asked of every slot, and those a
        // variant lacks come back as -1.
        const bool sub = slot == kSubImage;
        l.matrix = GetUniform(slot, "u_MVPMatrix");
        l.position = GetAttrib(slot, sub ? "aPosition" : "Position");
        l.texCoord = GetAttrib(slot, sub ? "aTexCoordIn" : "TexCoordIn");
        // RadCoordIn is in neither attribute table, so the linker picks its index, and DrawRounded
        // has to use the one found here.
        l.radCoord = GetAttrib(slot, "RadCoordIn");
        l.alpha = GetUniform(slot, sub ? "uAlphaValue" : "AlphaValue");
        l.blendLevel = GetUniform(slot, "BlendLevel");
        l.blendColor = GetUniform(slot, "BlendColor");
        l.texture = GetUniform(slot, "texture");
        l.panel = GetUniform(slot, "panel");
        l.overrideColor = GetUniform(slot, "overrideColor");
        l.outSize = GetUniform(slot, "uOutSize");
        l.texSize = GetUniform(slot, "uTexSize");
    }
    // Four vertices in strip order, x y z followed by a texture coordinate equal to x y: triangles
    // (0,0) (0,1) (1,0) and (0,1) (1,0) (1,1) cover the unit square. The sub-image draws use it in
    // place of a caller's buffer.
    static const float quad[] = {
        0, 0, 0, 0, 0, //
        0, 1, 0, 0, 1, //
        1, 0, 0, 1, 0, //
        1, 1, 0, 1, 1,
    };
    m_unitQuad = shaderdraw::MakeStaticBuffer(quad, sizeof(quad));
}

CShaderTexture::~CShaderTexture()
{
    shaderdraw::DeleteStaticBuffer(&m_unitQuad);
}

void CShaderTexture::SetVertices(const Locations& l, GLuint buffer, int texCoordSize, int stride) const
{
    // An attribute pointer records the buffer bound at the time, so the bind has to come before
    // both pointers. Without it they would refer to the buffer of an earlier draw.
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(l.position, 3, GL_FLOAT, false, stride, 0);
    PointAttrib(l.texCoord, texCoordSize, GL_FLOAT, false, stride, kTexCoordOffset);
}

// Chooses program and blending together. A tint with a non-zero top byte wins over the rest; next,
// full alpha or a constant-alpha request takes the opaque program, which gets no alpha uniform;
// what remains uses the alpha program. With no tint, alpha 128 and GL_SRC_ALPHA select kAlpha,
// alpha 255 selects kOpaque, and alpha 128 with kBlendConstantAlpha selects kOpaque with the blend
// unit doing the fade. A null state counts as no tint.
void CShaderTexture::Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture,
                          GLenum mode, int count, int src, int dst)
{
    if (alpha < 1)
        return;
    const uint32_t tint = state != nullptr ? state->tint : 0;
    int slot;
    if ((tint >> 24) != 0)
        slot = kTint;
    else if (src == kBlendConstantAlpha || alpha > 254)
        slot = kOpaque;
    else
        slot = kAlpha;
    if (!Use(slot))
        return;
    const Locations& l = m_loc[slot];
    shaderdraw::BindTexture(0, texture);

    if (slot == kTint) {
        // The tint keeps the blend function of the caller; blending itself
        // is left as the pass has it. The constant-alpha request has no
        // factor pair to set.
        if (src != kBlendConstantAlpha)
            shaderdraw::BlendFunc(static_cast<GLenum>(src), static_cast<GLenum>(dst));
        shaderdraw::Uniform1f(l.alpha, Unit(alpha));
        shaderdraw::Uniform4f(l.overrideColor, Channel(static_cast<int>(tint), 0), Channel(static_cast<int>(tint), 1),
                              Channel(static_cast<int>(tint), 2), Channel(static_cast<int>(tint), 3));
    } else if (src == kBlendConstantAlpha) {
        // The constant set by glBlendColor weighs source against target: source x a + target x (1
        // - a). At 255 the target would count for nothing, so blending is switched off instead.
        if (alpha < 255) {
            const float a = Unit(alpha);
            shaderdraw::SetBlendEnabled(true);
            shaderdraw::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
            glBlendColor(a, a, a, a);
        } else {
            shaderdraw::SetBlendEnabled(false);
        }
    } else {
        EnableBlend(src, dst);
        if (slot == kAlpha)
            shaderdraw::Uniform1f(l.alpha, Unit(alpha));
    }
    SetVertices(l, buffer, 2, kStrideP3T2);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

// Alpha has three ranges: 0 and below draws nothing, 255 and above goes to Draw as a plain picture
// in which `colour` plays no part, and 1 to 254 lets the shader mix texture and colour with
// blending off. A tint in the state therefore applies only from 255 up.
void CShaderTexture::DrawOverrideColor(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer,
                                       GLuint texture, GLenum mode, int count, int colour)
{
    if (alpha <= 0)
        return;
    if (alpha >= 255) {
        Draw(state, matrix, 255, buffer, texture, mode, count, kBlendConstantAlpha, kBlendConstantAlpha);
        return;
    }
    if (!Use(kBlendColor))
        return;
    const Locations& l = m_loc[kBlendColor];
    shaderdraw::BindTexture(0, texture);
    shaderdraw::SetBlendEnabled(false);
    shaderdraw::Uniform4f(l.blendColor, Channel(colour, 0), Channel(colour, 1), Channel(colour, 2), 1.0f);
    shaderdraw::Uniform1f(l.blendLevel, Unit(alpha));
    SetVertices(l, buffer, 2, kStrideP3T2);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

// Follows Draw's alpha path, but the texture coordinate carries a third float and the stride
// allows for it. Neither the tint nor the constant-alpha request is looked at here; src and dst go
// to EnableBlend as they are.
void CShaderTexture::DrawVertexAlpha(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer,
                                     GLuint texture, GLenum mode, int count, int src, int dst)
{
    if (alpha < 1 || !Use(kVertexAlpha))
        return;
    const Locations& l = m_loc[kVertexAlpha];
    shaderdraw::BindTexture(0, texture);
    EnableBlend(src, dst);
    shaderdraw::Uniform1f(l.alpha, Unit(alpha));
    SetVertices(l, buffer, 3, kStrideP3T3);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

void CShaderTexture::DrawRounded(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer,
                                 GLuint texture, GLenum mode, int count, int src, int dst)
{
    if (alpha < 1 || !Use(kRounded))
        return;
    const Locations& l = m_loc[kRounded];
    shaderdraw::BindTexture(0, texture);
    EnableBlend(src, dst);
    shaderdraw::Uniform1f(l.alpha, Unit(alpha));
    SetVertices(l, buffer, 2, kStrideP3T2R2);
    // The third attribute starts after position and texture coordinate: 12 + 2 x 4 = 20. It has to
    // follow SetVertices, which binds the buffer it reads.
    PointAttrib(l.radCoord, 2, GL_FLOAT, false, kStrideP3T2R2, 20);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

void CShaderTexture::DrawPanelMask(const CSurfDrawState* state, const float* matrix, int alpha, int secondAlpha,
                                   GLuint buffer, GLuint maskTexture, GLuint panelTexture, GLenum mode, int count)
{
    // Integer scaling that rounds down: alpha 200 with g_PanelAlpha 128 gives 25600 / 255 = 100,
    // and alpha 1 with 254 gives 0. A result of 0 draws nothing, which is also the case until
    // g_PanelAlpha is first set, since it starts at 0.
    const int e = alpha * g_PanelAlpha / 255;
    if (e < 1 || !Use(kPanelMask))
        return;
    const Locations& l = m_loc[kPanelMask];
    shaderdraw::BindTexture(1, panelTexture);
    // A sampler reads unit 0 until told otherwise, so without this the panel sampler would read
    // the mask texture.
    shaderdraw::Uniform1i(l.panel, 1);
    shaderdraw::BindTexture(0, maskTexture);
    shaderdraw::Uniform1i(l.texture, 0);
    shaderdraw::Uniform1f(l.alpha, static_cast<float>(e) * Unit(secondAlpha) / 255.0f);
    SetBlendKind(BLEND_KIND_NORMAL);
    SetVertices(l, buffer, 2, kStrideP3T2);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

void CShaderTexture::DrawSubImage(const CSurfDrawState* state, const float* matrix, int alpha,
                                  const CSubImageRecord* record, GLuint texture, GLenum mode, int count, int src,
                                  int dst)
{
    // The vertices come from the class's own unit quad, so `count` must not exceed four; the
    // output size and the values p0 to p3 reach the shader as uniforms from the record, which
    // therefore cannot be null.
    if (alpha < 1 || record == nullptr || !Use(kSubImage))
        return;
    const Locations& l = m_loc[kSubImage];
    shaderdraw::BindTexture(0, texture);
    EnableBlend(src, dst);
    shaderdraw::Uniform1f(l.alpha, Unit(alpha));
    shaderdraw::Uniform2f(l.outSize, static_cast<float>(record->outWidth), static_cast<float>(record->outHeight));
    shaderdraw::Uniform4f(l.texSize, record->p0, record->p1, record->p2, record->p3);
    SetVertices(l, m_unitQuad, 2, kStrideP3T2);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

// ---- CShaderText ----

CShaderText::CShaderText()
{
    // Glyph coverage: one alpha byte a texel.
    m_warmUpTexture = GL_ALPHA;
    BuildVariant(kQuad, glsl::kTextureVS, glsl::kTextFS, kTextureAttributes, 2);
    m_matrix[kQuad] = GetUniform(kQuad, "u_MVPMatrix");
    m_position[kQuad] = GetAttrib(kQuad, "Position");
    m_texCoord = GetAttrib(kQuad, "TexCoordIn");
    m_color[kQuad] = GetUniform(kQuad, "input_color");

    const CGLAttribute atlasAttributes[] = {{0, "aPosition"}};
    BuildVariant(kAtlasCell, glsl::kTextAtlasVS, glsl::kTextFS, atlasAttributes, 1);
    m_matrix[kAtlasCell] = GetUniform(kAtlasCell, "uMVPMatrix");
    m_position[kAtlasCell] = GetAttrib(kAtlasCell, "aPosition");
    m_color[kAtlasCell] = GetUniform(kAtlasCell, "input_color");
    m_dxdy = GetUniform(kAtlasCell, "uDXDY");
    m_texXY = GetUniform(kAtlasCell, "uTexXY");
    m_texDXDY = GetUniform(kAtlasCell, "uTexDXDY");
}

void CShaderText::Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer,
                       GLuint texture, int src, int dst)
{
    if (!Use(kQuad))
        return;
    shaderdraw::BindTexture(0, texture);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    // The uniform keeps its value in the program between draws; texts of
    // one colour go by without an upload.
    if (colour != m_cachedColor || alpha != m_cachedAlpha) {
        const float a = Unit(alpha);
        shaderdraw::Uniform4f(m_color[kQuad], Channel(colour, 0) * a, Channel(colour, 1) * a, Channel(colour, 2) * a,
                              a);
        // The cache describes the uniform of the kQuad program, so it holds as long as nothing
        // else sets input_color there. Alpha is part of it because the uploaded channels are
        // already multiplied by alpha.
        m_cachedColor = colour;
        m_cachedAlpha = alpha;
        ++m_colorUploads;
    }
    EnableBlend(src, dst);
    PointAttrib(m_position[kQuad], 3, GL_FLOAT, false, kStrideP3T2, 0);
    PointAttrib(m_texCoord, 2, GL_FLOAT, false, kStrideP3T2, kTexCoordOffset);
    SetMatrix(m_matrix[kQuad], matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

void CShaderText::DrawAtlasCell(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint texture,
                                const CSubImageRecord* record)
{
    // Comparing g_pShaderFill with null only asks whether the set was created; it does not make
    // the class. Use() comes last, so a call refused by the other tests leaves the current program
    // alone.
    if (record == nullptr || g_pShaderFill == nullptr || !Use(kAtlasCell))
        return;
    shaderdraw::BindTexture(0, texture);
    shaderdraw::Uniform2f(m_dxdy, static_cast<float>(record->outWidth), static_cast<float>(record->outHeight));
    // The record's last pair is sent as uTexXY and its first pair as uTexDXDY, whereas
    // DrawSubImage of CShaderTexture sends all four in order as one vector.
    shaderdraw::Uniform2f(m_texXY, record->p2, record->p3);
    shaderdraw::Uniform2f(m_texDXDY, record->p0, record->p1);
    // Uploaded at every draw: uniform values belong to one program, so the colour cached for kQuad
    // tells nothing about this one.
    shaderdraw::Uniform4f(m_color[kAtlasCell], Channel(colour, 0), Channel(colour, 1), Channel(colour, 2), Unit(alpha));
    // The arrow makes the fill class if this is its first use. That finishes before glBindBuffer
    // runs, so a buffer bound while it was made does not stay in place of the quad.
    glBindBuffer(GL_ARRAY_BUFFER, g_pShaderFill->GetUnitQuad());
    EnableBlend(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    PointAttrib(m_position[kAtlasCell], 3, GL_FLOAT, false, kStrideP3, 0);
    SetMatrix(m_matrix[kAtlasCell], matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

// ---- CShaderTextAlphaMap ----

CShaderTextAlphaMap::CShaderTextAlphaMap()
{
    // Glyph coverage: one alpha byte a texel.
    m_warmUpTexture = GL_ALPHA;
    BuildVariant(0, glsl::kTexture3VS, glsl::kTextAlphaMapFS, kTextureAttributes, 2);
    m_matrix = GetUniform(0, "u_MVPMatrix");
    m_position = GetAttrib(0, "Position");
    m_texCoord = GetAttrib(0, "TexCoordIn");
    m_color = GetUniform(0, "input_color");
}

void CShaderTextAlphaMap::Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer,
                               int count, GLuint texture, int src, int dst)
{
    if (!Use(0))
        return;
    shaderdraw::BindTexture(0, texture);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    if (colour != m_cachedColor || alpha != m_cachedAlpha) {
        const float a = Unit(alpha);
        shaderdraw::Uniform4f(m_color, Channel(colour, 0) * a, Channel(colour, 1) * a, Channel(colour, 2) * a, a);
        m_cachedColor = colour;
        m_cachedAlpha = alpha;
    }
    EnableBlend(src, dst);
    PointAttrib(m_position, 3, GL_FLOAT, false, kStrideP3T3, 0);
    PointAttrib(m_texCoord, 3, GL_FLOAT, false, kStrideP3T3, kTexCoordOffset);
    SetMatrix(m_matrix, matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, count);
}

// ---- CShaderTextureColors ----

CShaderTextureColors::CShaderTextureColors()
{
    const CGLAttribute colorAttributes[] = {{0, "aPosition"}, {1, "aTexCoordIn"}, {2, "aInputColors"}};
    BuildVariant(kVertexColors, glsl::kTextureColorsVS, glsl::kTextureColorsFS, colorAttributes, 3);
    BuildVariant(kTwoColor, glsl::kSubImageVS, glsl::kTextureTwoColorFS, kSubImageAttributes, 2);
    // The loop stores by slot number and the draws read by slot name, so kVertexColors and
    // kTwoColor have to be 0 and 1.
    for (int slot = 0; slot < 2; ++slot) {
        m_matrix[slot] = GetUniform(slot, "u_MVPMatrix");
        m_position[slot] = GetAttrib(slot, "aPosition");
        m_texCoord[slot] = GetAttrib(slot, "aTexCoordIn");
    }
    m_colors = GetAttrib(kVertexColors, "aInputColors");
    m_outSize = GetUniform(kTwoColor, "uOutSize");
    m_texSize = GetUniform(kTwoColor, "uTexSize");
    m_color1 = GetUniform(kTwoColor, "theColor1");
    m_color2 = GetUniform(kTwoColor, "theColor2");
}

void CShaderTextureColors::Draw(const CSurfDrawState* state, const float* matrix, GLuint buffer, GLuint texture,
                                int src, int dst, GLenum mode, int count)
{
    if (!Use(kVertexColors))
        return;
    shaderdraw::BindTexture(0, texture);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    EnableBlend(src, dst);
    PointAttrib(m_position[kVertexColors], 3, GL_FLOAT, false, kStrideP3T2C4, 0);
    PointAttrib(m_texCoord[kVertexColors], 2, GL_FLOAT, false, kStrideP3T2C4, kTexCoordOffset);
    PointAttrib(m_colors, 4, GL_FLOAT, false, kStrideP3T2C4, 20);
    SetMatrix(m_matrix[kVertexColors], matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

void CShaderTextureColors::DrawSubImage(const CSurfDrawState* state, const float* matrix, int alpha, int colour1,
                                        int colour2, const CSubImageRecord* record, GLuint texture, int src, int dst,
                                        GLenum mode, int count)
{
    if (record == nullptr || g_pShaderTexture == nullptr || !Use(kTwoColor))
        return;
    shaderdraw::BindTexture(0, texture);
    glBindBuffer(GL_ARRAY_BUFFER, g_pShaderTexture->GetUnitQuad());
    EnableBlend(src, dst);
    shaderdraw::Uniform2f(m_outSize, static_cast<float>(record->outWidth), static_cast<float>(record->outHeight));
    shaderdraw::Uniform4f(m_texSize, record->p0, record->p1, record->p2, record->p3);
    const float a = Unit(alpha);
    shaderdraw::Uniform4f(m_color1, Channel(colour1, 0), Channel(colour1, 1), Channel(colour1, 2), a);
    shaderdraw::Uniform4f(m_color2, Channel(colour2, 0), Channel(colour2, 1), Channel(colour2, 2), a);
    PointAttrib(m_position[kTwoColor], 3, GL_FLOAT, false, kStrideP3T2, 0);
    PointAttrib(m_texCoord[kTwoColor], 2, GL_FLOAT, false, kStrideP3T2, kTexCoordOffset);
    SetMatrix(m_matrix[kTwoColor], matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

// ---- programs without draw operations ----

CShaderTextureColorSwap::CShaderTextureColorSwap()
{
    BuildVariant(0, glsl::kTextureVS, glsl::kColorSwapFS, kTextureAttributes, 2);
}

CShaderAddMode::CShaderAddMode()
{
    BuildVariant(0, glsl::kTextureVS, glsl::kAddModeFS, kTextureAttributes, 2);
}

// ---- CShaderSoftFrame ----

CShaderSoftFrame::CShaderSoftFrame()
{
    BuildVariant(0, glsl::kTextureVS, glsl::kSoftFrameFS, kTextureAttributes, 2);
    m_matrix = GetUniform(0, "u_MVPMatrix");
    m_position = GetAttrib(0, "Position");
    m_texCoord = GetAttrib(0, "TexCoordIn");
    m_alpha = GetUniform(0, "AlphaValue");
    m_image = GetUniform(0, "uImage");
    m_shape = GetUniform(0, "uShape");
    m_corners = GetUniform(0, "uCorners");
}

// `first` and `count` pick a run of vertices, so several pieces can share one buffer. The only
// texture bound is the palette; the frame's sizes and corners travel in the three uniform vectors
// below.
void CShaderSoftFrame::Draw(const CSurfDrawState*, const float* matrix, int alpha, GLuint buffer, GLuint palette,
                            int paletteWidth, const Shape& shape, GLenum mode, int first, int count, int src, int dst)
{
    if (alpha < 1 || !Use(0))
        return;
    shaderdraw::BindTexture(0, palette);
    EnableBlend(src, dst);
    // Alpha 255 multiplies by exactly 1: the same colours as a texture
    // drawn without the multiplication.
    shaderdraw::Uniform1f(m_alpha, alpha > 254 ? 1.0f : Unit(alpha));
    shaderdraw::Uniform4f(m_image, float(shape.textureWidth), float(shape.textureHeight), float(shape.imageWidth),
                          float(shape.imageHeight));
    const int border = std::max(shape.border, 0);
    const int radius = std::max(shape.radius, 0);
    // The sum is taken in 64 bits because two large int values could overflow: 2147483647 + 1
    // stays 2147483648 before it becomes a float. The palette width is raised to at least 1, so
    // the shader never receives 0.
    shaderdraw::Uniform4f(m_shape, float(border), float(radius), float(int64_t(border) + radius),
                          float(std::max(paletteWidth, 1)));
    auto corner = [&](int flag) { return (shape.cornerFlags & flag) != 0 ? 1.0f : 0.0f; };
    // The vector's order differs from the bit order: x is flag 2, y flag 4, z flag 1 and w flag 8.
    // cornerFlags 3 gives (1, 0, 1, 0).
    shaderdraw::Uniform4f(m_corners, corner(2), corner(4), corner(1), corner(8));
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(m_position, 3, GL_FLOAT, false, kStrideP3T2, 0);
    PointAttrib(m_texCoord, 2, GL_FLOAT, false, kStrideP3T2, kTexCoordOffset);
    SetMatrix(m_matrix, matrix);
    shaderdraw::DrawArrays(mode, first, count);
}

// ---- CShaderColorSat ----

CShaderColorSat::CShaderColorSat()
{
    BuildVariant(0, glsl::kSubImageVS, glsl::kColorSatFS, kSubImageAttributes, 2);
    m_matrix = GetUniform(0, "u_MVPMatrix");
    m_position = GetAttrib(0, "aPosition");
    m_texCoord = GetAttrib(0, "aTexCoordIn");
    m_alpha = GetUniform(0, "uAlphaValue");
    m_saturation = GetUniform(0, "uSatValue");
    m_outSize = GetUniform(0, "uOutSize");
    m_texSize = GetUniform(0, "uTexSize");
}

void CShaderColorSat::Draw(const CSurfDrawState* state, const float* matrix, int alpha, int saturation,
                           const CSubImageRecord* record, GLuint texture, GLenum mode, int count, int src, int dst)
{
    // Alpha is tested but saturation is not: saturation 0 still draws. The vertices are the
    // borrowed unit quad, so the set has to be created and `count` is at most 4.
    if (alpha < 1 || record == nullptr || g_pShaderTexture == nullptr || !Use(0))
        return;
    shaderdraw::BindTexture(0, texture);
    glBindBuffer(GL_ARRAY_BUFFER, g_pShaderTexture->GetUnitQuad());
    EnableBlend(src, dst);
    shaderdraw::Uniform1f(m_alpha, Unit(alpha));
    shaderdraw::Uniform1f(m_saturation, Unit(saturation));
    shaderdraw::Uniform2f(m_outSize, static_cast<float>(record->outWidth), static_cast<float>(record->outHeight));
    shaderdraw::Uniform4f(m_texSize, record->p0, record->p1, record->p2, record->p3);
    PointAttrib(m_position, 3, GL_FLOAT, false, kStrideP3T2, 0);
    PointAttrib(m_texCoord, 2, GL_FLOAT, false, kStrideP3T2, kTexCoordOffset);
    SetMatrix(m_matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

// ---- CShaderPanel, CShaderPanelFade ----

CShaderPanel::CShaderPanel(bool rotated)
{
    const CGLAttribute attributes[] = {{0, "Position"}};
    BuildVariant(0, rotated ? glsl::kPanelRotatedVS : glsl::kPanelVS, glsl::kPanelFS, attributes, 1);
    m_matrix = GetUniform(0, "u_MVPMatrix");
    m_position = GetAttrib(0, "Position");
}

void CShaderPanel::Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture)
{
    if (alpha < 1 || !Use(0))
        return;
    // The two alphas combine as in DrawPanelMask, but a result of 0 is not skipped: the quad is
    // still drawn, with a constant alpha of 0. With both in 0 to 255, the result is 255 only when
    // both are, and only then is blending off.
    const int e = alpha * g_PanelAlpha / 255;
    shaderdraw::BindTexture(0, texture);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    if (e < 255) {
        const float a = Unit(e);
        shaderdraw::SetBlendEnabled(true);
        shaderdraw::BlendFunc(GL_CONSTANT_ALPHA, GL_ONE_MINUS_CONSTANT_ALPHA);
        glBlendColor(a, a, a, a);
    } else {
        shaderdraw::SetBlendEnabled(false);
    }
    PointAttrib(m_position, 3, GL_FLOAT, false, kStrideP3, 0);
    SetMatrix(m_matrix, matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
}

CShaderPanelFade::CShaderPanelFade(bool rotated)
{
    const CGLAttribute attributes[] = {{0, "Position"}, {1, "VertexAlpha"}};
    BuildVariant(0, rotated ? glsl::kPanelFadeRotatedVS : glsl::kPanelFadeVS, glsl::kPanelFadeFS, attributes, 2);
    m_matrix = GetUniform(0, "u_MVPMatrix");
    m_position = GetAttrib(0, "Position");
    m_vertexAlpha = GetAttrib(0, "VertexAlpha");
    m_fixedAlpha = GetUniform(0, "FixedAlpha");
}

void CShaderPanelFade::Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture)
{
    if (alpha < 1 || !Use(0))
        return;
    shaderdraw::BindTexture(0, texture);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    SetBlendKind(BLEND_KIND_NORMAL);
    PointAttrib(m_position, 3, GL_FLOAT, false, kStrideP3A1, 0);
    PointAttrib(m_vertexAlpha, 1, GL_FLOAT, false, kStrideP3A1, 12);
    // The panel alpha is folded in with integers before the conversion: an alpha of 255 at panel
    // alpha 128 gives 255 x 128 / 255 = 128. The alpha stored in each vertex is a separate input
    // to the shader.
    shaderdraw::Uniform1f(m_fixedAlpha, Unit(alpha * g_PanelAlpha / 255));
    SetMatrix(m_matrix, matrix);
    shaderdraw::DrawArrays(GL_TRIANGLE_STRIP, 0, 6);
}

// ---- CShaderOES ----

CShaderOES::CShaderOES()
{
    // Builds no variant, so every slot stays kGLNoName, Use() refuses them all, and Draw below is
    // empty.
    DebugTrace("External-image program not available on desktop OpenGL\n");
}

void CShaderOES::Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture,
                      int obscure, GLenum mode, int count)
{}

// ---- CShaderYUV422 ----

namespace {

// Indexed by slot number, so the order has to follow the slot constants. MakeConstants feeds the
// same texts to YUVFragmentWithConstants, so a slot's uniform and constant programs come from one
// source.
const char* const kYUVFragments[CShaderYUV422::kSlotCount] = {
    glsl::kYUVThreePlaneFS,     glsl::kYUVThreePlaneOpaqueFS, glsl::kYUVTwoPlaneFS,
    glsl::kYUVTwoPlaneOpaqueFS, glsl::kYUVTwoPlaneObscuredFS,
};

const YUVConversion& DefaultConversion()
{
    static const YUVConversion kDefault = MakeYUVConversion(kYUVMatrixBT601, kYUVRangeLimited, 1, 1);
    return kDefault;
}

} // namespace

CShaderYUV422::CShaderYUV422()
{
    // One byte a texel in every plane.
    m_warmUpTexture = GL_LUMINANCE;
    // These are the general programs, which take matrix and offset as uniforms. They serve when a
    // conversion has no program of its own, and a slot refused here is refused for every
    // conversion.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        DebugTrace("Compiling YUV Shader Program %d\n", slot);
        BuildVariant(slot, glsl::kTextureVS, kYUVFragments[slot], kTextureAttributes, 2);
        // Drawn only with a conversion past the table: not worth warming.
        ForgetShaderWarmUp(m_program[slot]);
        if (IsUsable(slot))
            FindLocations(m_program[slot], m_loc[slot]);
    }
    // HD pictures that signal nothing or BT.709, SD ones, and JPEG's full
    // range: the three-plane programs a picture draws with, opaque with
    // blending off and translucent with straight alpha while a view fades.
    const YUVConversion common[] = {
        MakeYUVConversion(kYUVMatrixBT709, kYUVRangeLimited, 1, 1),
        DefaultConversion(),
        MakeYUVConversion(kYUVMatrixBT601, kYUVRangeFull, 1, 1),
    };
    for (const YUVConversion& c : common) {
        // Each new conversion takes a place in the table, so up to three places are used before
        // the first picture is drawn. If the three-plane program was refused, none of this is
        // tried.
        Constants* k = IsUsable(kThreePlane) ? ConstantsOf(c) : nullptr;
        if (k == nullptr)
            continue;
        // BuildGLProgram does not list its program for the warm-up as BuildVariant does, so it is
        // queued by hand, narrowed to the blend state it is drawn in.
        if (MakeConstants(*k, kThreePlaneOpaque))
            QueueShaderWarmUp(k->program[kThreePlaneOpaque], GL_LUMINANCE, WarmUpBlend::kOff);
        if (MakeConstants(*k, kThreePlane))
            QueueShaderWarmUp(k->program[kThreePlane], GL_LUMINANCE, WarmUpBlend::kStraight);
    }
}

CShaderYUV422::~CShaderYUV422()
{
    // These programs live outside the nine slots, so the base destructor would not delete them.
    // Entries that hold kGLNoName are passed over by DeleteGLProgram.
    for (Constants& k : m_constants)
        for (GLuint& program : k.program)
            DeleteGLProgram(&program);
}

void CShaderYUV422::FindLocations(GLuint program, Locations& l)
{
    l.matrix = glGetUniformLocation(program, "u_MVPMatrix");
    l.position = glGetAttribLocation(program, "Position");
    l.texCoord = glGetAttribLocation(program, "TexCoordIn");
    l.samplerY = glGetUniformLocation(program, "SamplerY");
    l.samplerCb = glGetUniformLocation(program, "SamplerCb");
    l.samplerCr = glGetUniformLocation(program, "SamplerCr");
    l.samplerUV = glGetUniformLocation(program, "SamplerUV");
    l.alpha = glGetUniformLocation(program, "AlphaValue");
    l.obscure = glGetUniformLocation(program, "ObscureValue");
    l.yuvMatrix = glGetUniformLocation(program, "YUVMatrix");
    l.yuvOffset = glGetUniformLocation(program, "YUVOffset");
}

CShaderYUV422::Constants* CShaderYUV422::ConstantsOf(const YUVConversion& conversion)
{
    // Nine matrix floats, then three offset floats; MakeConstants relies on the split at 9. Keys
    // are compared as bytes, so 0.0 and -0.0 count as different and take two entries.
    float key[12];
    std::memcpy(key, conversion.matrix, sizeof conversion.matrix);
    std::memcpy(key + 9, conversion.offset, sizeof conversion.offset);
    // Bit for bit: the program must compute what the uniforms would.
    for (int i = 0; i < m_conversionCount; ++i)
        if (std::memcmp(m_constants[i].key, key, sizeof key) == 0)
            return &m_constants[i];
    // Tested after the search, so a full table still finds the conversions it has. Nothing is
    // evicted: a new conversion then gets null, and UseConversion falls back to uniforms for it.
    if (m_conversionCount == kMaxConversions)
        return nullptr;
    Constants& k = m_constants[m_conversionCount++];
    std::memcpy(k.key, key, sizeof key);
    return &k;
}

bool CShaderYUV422::MakeConstants(Constants& k, int slot)
{
    // The finished program is tested before `tried`, because `tried` stays set after a success as
    // well.
    if (k.program[slot] != kGLNoName)
        return true;
    if (k.tried[slot])
        return false;
    // Set before the attempt, so a text or build that fails once is not tried again at every draw.
    k.tried[slot] = true;
    const std::string fragment = glsl::YUVFragmentWithConstants(kYUVFragments[slot], k.key, k.key + 9);
    if (fragment.empty())
        return false;
    k.program[slot] = BuildGLProgram(glsl::kTextureVS, fragment.c_str(), kTextureAttributes, 2);
    if (k.program[slot] == kGLNoName)
        return false;
    DebugTrace("YUV program %d made for conversion %d\n", slot, int(&k - m_constants));
    FindLocations(k.program[slot], k.loc[slot]);
    return true;
}

// Makes the right program current and returns the locations that belong to it; the caller must use
// these and no others, since the constant and the general program may number their uniforms
// differently. Null means nothing was selected and there is nothing to draw.
const CShaderYUV422::Locations* CShaderYUV422::UseConversion(int slot, const YUVConversion* conversion)
{
    // A slot refused when the class was made (no context) stays refused.
    if (!IsUsable(slot))
        return nullptr;
    const YUVConversion& c = conversion != nullptr ? *conversion : DefaultConversion();
    Constants* k = ConstantsOf(c);
    if (k != nullptr && MakeConstants(*k, slot)) {
        shaderdraw::FlushHeldDraws();
        shaderdraw::UseProgram(k->program[slot]);
        return &k->loc[slot];
    }
    // Reached when the table is full or the constant program was refused. The slot was tested
    // above, so the result of Use() is not needed. Matrix and offset are uploaded each time
    // because the previous draw may have used another conversion.
    Use(slot);
    const Locations& l = m_loc[slot];
    shaderdraw::UniformMatrix3fv(l.yuvMatrix, c.matrix);
    shaderdraw::Uniform3fv(l.yuvOffset, c.offset);
    return &l;
}

void CShaderYUV422::SetVertices(const Locations& l, GLuint buffer) const
{
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    PointAttrib(l.position, 3, GL_FLOAT, false, kStrideP3T2, 0);
    PointAttrib(l.texCoord, 2, GL_FLOAT, false, kStrideP3T2, kTexCoordOffset);
}

void CShaderYUV422::DrawThreePlane(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer,
                                   GLuint yTexture, GLuint cbTexture, GLuint crTexture, GLenum mode, int count,
                                   const YUVConversion* conversion)
{
    // Alpha 254 takes the translucent program and 255 the opaque one; the blending test below
    // draws the same line, so program and blend state agree. Alpha 0 is not skipped.
    const Locations* use = UseConversion(alpha > 254 ? kThreePlaneOpaque : kThreePlane, conversion);
    if (use == nullptr)
        return;
    const Locations& l = *use;
    shaderdraw::BindTexture(2, crTexture);
    // Sampler units are stored in the program, and another conversion can mean another program, so
    // they are set at every draw.
    shaderdraw::Uniform1i(l.samplerCr, 2);
    shaderdraw::BindTexture(1, cbTexture);
    shaderdraw::Uniform1i(l.samplerCb, 1);
    shaderdraw::BindTexture(0, yTexture);
    shaderdraw::Uniform1i(l.samplerY, 0);
    if (alpha < 255) {
        SetBlendKind(BLEND_KIND_NORMAL);
        shaderdraw::Uniform1f(l.alpha, Unit(alpha));
    } else {
        shaderdraw::SetBlendEnabled(false);
    }
    SetVertices(l, buffer);
    SetMatrix(l.matrix, matrix);
    shaderdraw::DrawArrays(mode, 0, count);
}

void CShaderYUV422::DrawTwoPlane(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer,
                                 GLuint yTexture, GLuint uvTexture, int obscure, GLenum mode, int count,
                                 const YUVConversion* conversion)
{
    // Obscuring is decided before alpha: obscure 1 with alpha 255 takes kTwoPlaneObscured, with
    // blending off because alpha is full, and still gets its alpha uniform.
    const int slot = obscure >= 1 ? kTwoPlaneObscured : alpha > 254 ? kTwoPlaneOpaque : kTwoPlane;
    const Locations* use = UseConversion(slot, conversion);
    if (use == nullptr)
        return;
    const Locations& l = *use;
    shaderdraw::BindTexture(1, uvTexture);
    shaderdraw::Uniform1i(l.samplerUV, 1);
    shaderdraw::BindTexture(0, yTexture);
    shaderdraw::Uniform1i(l.samplerY, 0);
    if (alpha < 255)
        SetBlendKind(BLEND_KIND_NORMAL);
    else
        shaderdraw::SetBlendEnabled(false);
    SetVertices(l, buffer);
    SetMatrix(l.matrix, matrix);
    if (slot != kTwoPlaneOpaque)
        shaderdraw::Uniform1f(l.alpha, Unit(alpha));
    // Counted down from 1, so a larger `obscure` sends a smaller ObscureValue.
    if (slot == kTwoPlaneObscured)
        shaderdraw::Uniform1f(l.obscure, 1.0f - Unit(obscure));
    shaderdraw::DrawArrays(mode, 0, count);
}

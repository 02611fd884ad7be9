// Programs that draw textures: images and render-to-texture results
// (CShaderTexture), text and glyph textures (CShaderText,
// CShaderTextAlphaMap, CShaderTextureColors), desaturation
// (CShaderColorSat), screen-space panels (CShaderPanel, CShaderPanelFade)
// and video frames (CShaderYUV422, CShaderOES). CShaderTextureColorSwap and
// CShaderAddMode are built with the set and have no draw operation.
//
// Conventions of every draw operation (see shaders.h): the matrix is a
// column-major 4 x 4 float matrix combining projection, view and model;
// alpha is 0-255 and reaches the shaders as alpha / 255; colours are
// 0x00BBGGRR; "src, dst" go to glBlendFunc unchanged. A draw whose variant
// was refused (its shaders did not compile or link) makes no GL call.
// Attribute arrays, the program, the buffer and the blend state stay bound
// after a draw; every draw sets all the state it needs.
//
// Threads: main thread only, with the GL context current.
#pragma once

#include "platform/gfx/gl.h"
#include "tq_graphics/opengl/shaders.h"

#include <cstdint>

struct YUVConversion;

struct CSurfDrawState;

// Where a sub-image lands and which part of the texture it shows: the quad
// is scaled to (out width, out height); texture coordinate 1 maps to (p0,
// p1) and 0 to (p2, p3). CShaderText::DrawAtlasCell reads (p0, p1) as the
// cell's size and (p2, p3) as its origin in texture coordinates.
struct CSubImageRecord {
    int outWidth = 0;
    int outHeight = 0;
    float p0 = 1.0f;
    float p1 = 1.0f;
    float p2 = 0.0f;
    float p3 = 0.0f;
};

// The src factor that asks CShaderTexture::Draw for constant-alpha blending.
constexpr int kBlendConstantAlpha = -1;

class CShaderTexture : public CGLProgram {
public:
    enum Slot {
        kAlpha = 0,
        kOpaque = 1,
        kBlendColor = 2,
        kPanelMask = 3,
        kVertexAlpha = 4,
        kTint = 5,
        kRounded = 6,
        kSubImage = 7,
    };

    CShaderTexture();
    ~CShaderTexture() override;

    // Buffer of layout P3T2 (x, y, z, u, v). A tint in the draw state (its
    // top byte the strength) selects the tint variant; src -1 blends with
    // constant alpha (or not at all at alpha 255); otherwise (src, dst)
    // with the opaque variant from alpha 255.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture, GLenum mode,
              int count, int src, int dst);
    // Fades from the solid colour (alpha 0) to the image (alpha 255), opaque.
    void DrawOverrideColor(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture,
                           GLenum mode, int count, int colour);
    // Layout P3T3: the third texture component scales the alpha per vertex.
    void DrawVertexAlpha(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture,
                         GLenum mode, int count, int src, int dst);
    // Layout P3T2R2 (CRoundDIBVBO): texels are kept inside the unit circle
    // of the radial vector.
    void DrawRounded(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture,
                     GLenum mode, int count, int src, int dst);
    // The mask's alpha over the panel's colour at the same screen spot,
    // scaled by alpha x g_PanelAlpha / 255 and secondAlpha / 255.
    void DrawPanelMask(const CSurfDrawState* state, const float* matrix, int alpha, int secondAlpha, GLuint buffer,
                       GLuint maskTexture, GLuint panelTexture, GLenum mode, int count);
    // The unit quad scaled and mapped by the record.
    void DrawSubImage(const CSurfDrawState* state, const float* matrix, int alpha, const CSubImageRecord* record,
                      GLuint texture, GLenum mode, int count, int src, int dst);

    // Four P3T2 vertices (0, 0)-(1, 1) as a strip; the sub-image operations
    // of several programs draw it.
    GLuint GetUnitQuad() const { return m_unitQuad; }

private:
    struct Locations {
        GLint matrix = -1;
        GLint position = -1;
        GLint texCoord = -1;
        GLint radCoord = -1;
        GLint alpha = -1;
        GLint blendLevel = -1;
        GLint blendColor = -1;
        GLint texture = -1;
        GLint panel = -1;
        GLint overrideColor = -1;
        GLint outSize = -1;
        GLint texSize = -1;
    };
    // Binds the buffer and points the position and texture attributes of a
    // slot into it.
    void SetVertices(const Locations& l, GLuint buffer, int texCoordSize, int stride) const;

    Locations m_loc[8];
    GLuint m_unitQuad = kGLNoName;
};

class CShaderText : public CGLProgram {
public:
    enum Slot { kQuad = 0, kAtlasCell = 1 };

    CShaderText();

    // A text texture's alpha in the colour, premultiplied by alpha (no early
    // return for alpha 0). The colour uniform is sent only when colour or
    // alpha changed since the last call. Strip of 4 from a P3T2 buffer.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer, GLuint texture,
              int src, int dst);
    // One cell of the text atlas: CShaderFill's unit quad scaled to the
    // record's out size; the colour is not premultiplied, and the blend is
    // (GL_ONE, GL_ONE_MINUS_SRC_ALPHA).
    void DrawAtlasCell(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint texture,
                       const CSubImageRecord* record);

    // How often the quad variant's colour uniform was sent.
    int GetColorUploads() const { return m_colorUploads; }

private:
    GLint m_matrix[2] = {-1, -1};
    GLint m_position[2] = {-1, -1};
    GLint m_texCoord = -1;
    GLint m_color[2] = {-1, -1};
    GLint m_dxdy = -1;
    GLint m_texXY = -1;
    GLint m_texDXDY = -1;
    int m_cachedColor = 0;
    int m_cachedAlpha = 0;
    int m_colorUploads = 0;
};

class CShaderTextAlphaMap : public CGLProgram {
public:
    CShaderTextAlphaMap();

    // As CShaderText::Draw with a P3T3 buffer whose third component scales
    // the texel's alpha; count vertices as a strip.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer, int count,
              GLuint texture, int src, int dst);

private:
    GLint m_matrix = -1;
    GLint m_position = -1;
    GLint m_texCoord = -1;
    GLint m_color = -1;
    int m_cachedColor = 0;
    int m_cachedAlpha = 0;
};

class CShaderTextureColors : public CGLProgram {
public:
    enum Slot { kVertexColors = 0, kTwoColor = 1 };

    CShaderTextureColors();

    // Layout P3T2C4 (CTextureColorVBO): the texel's alpha times the vertex
    // colour, which already carries the alpha.
    void Draw(const CSurfDrawState* state, const float* matrix, GLuint buffer, GLuint texture, int src, int dst,
              GLenum mode, int count);
    // CShaderTexture's unit quad; the texel's red picks between the two
    // colours, its alpha times alpha / 255 covers.
    void DrawSubImage(const CSurfDrawState* state, const float* matrix, int alpha, int colour1, int colour2,
                      const CSubImageRecord* record, GLuint texture, int src, int dst, GLenum mode, int count);

private:
    GLint m_matrix[2] = {-1, -1};
    GLint m_position[2] = {-1, -1};
    GLint m_texCoord[2] = {-1, -1};
    GLint m_colors = -1;
    GLint m_outSize = -1;
    GLint m_texSize = -1;
    GLint m_color1 = -1;
    GLint m_color2 = -1;
};

// Built with the set; nothing draws with it.
class CShaderTextureColorSwap : public CGLProgram {
public:
    CShaderTextureColorSwap();
};

class CShaderColorSat : public CGLProgram {
public:
    CShaderColorSat();

    // CShaderTexture's unit quad; saturation 255 keeps the colours, 0 turns
    // them grey.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, int saturation,
              const CSubImageRecord* record, GLuint texture, GLenum mode, int count, int src, int dst);

private:
    GLint m_matrix = -1;
    GLint m_position = -1;
    GLint m_texCoord = -1;
    GLint m_alpha = -1;
    GLint m_saturation = -1;
    GLint m_outSize = -1;
    GLint m_texSize = -1;
};

// Built with the set; nothing draws with it.
class CShaderAddMode : public CGLProgram {
public:
    CShaderAddMode();
};

// A soft-edged frame worked out texel by texel instead of read from an
// image: the image CAlphaDIB::DrawGradientBorder draws (rings `border`
// pixels wide, corners of inner radius `radius` on the corners of
// cornerFlags) over an inner fill, as a texture of it with nearest-neighbour
// filtering would show it, so that a frame of any size costs what a small
// one does. The texture is textureWidth x textureHeight texels of which the
// image covers imageWidth x imageHeight (rows padded as a software image
// pads them); the palette texture holds, from texel 0, nothing, each ring's
// colour from the outer one inwards, then the fill, premultiplied.
class CShaderSoftFrame : public CGLProgram {
public:
    struct Shape {
        int textureWidth = 0;
        int textureHeight = 0;
        int imageWidth = 0;
        int imageHeight = 0;
        int border = 0;
        int radius = 0;
        int cornerFlags = 0; // 2 top-left, 4 top-right, 1 bottom-left, 8 bottom-right
    };

    CShaderSoftFrame();

    // Vertices first to first + count - 1 of a buffer of layout P3T2 that
    // addresses the frame's texture as the image's would be addressed; the
    // palette texture is paletteWidth texels wide. No tint: the frame is
    // drawn over the tree, never in a tinted subtree.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint palette,
              int paletteWidth, const Shape& shape, GLenum mode, int first, int count, int src, int dst);

private:
    GLint m_matrix = -1;
    GLint m_position = -1;
    GLint m_texCoord = -1;
    GLint m_alpha = -1;
    GLint m_image = -1;
    GLint m_shape = -1;
    GLint m_corners = -1;
};

// The screen-sized panel texture sampled where each fragment lands, so a
// shape cut from it lines up with what lies behind. `rotated` selects the
// mapping of a screen turned a quarter; the set passes false.
class CShaderPanel : public CGLProgram {
public:
    explicit CShaderPanel(bool rotated = false);

    // Position-only buffer (P3), strip of 4; alpha x g_PanelAlpha / 255
    // below 255 blends with that constant alpha.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture);

private:
    GLint m_matrix = -1;
    GLint m_position = -1;
};

class CShaderPanelFade : public CGLProgram {
public:
    explicit CShaderPanelFade(bool rotated = false);

    // Layout P3A1 (position, alpha per vertex), strip of 6; the panel's
    // alpha becomes vertex alpha x alpha x g_PanelAlpha / 255 / 255.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture);

private:
    GLint m_matrix = -1;
    GLint m_position = -1;
    GLint m_vertexAlpha = -1;
    GLint m_fixedAlpha = -1;
};

// External (EGL image) textures exist only on GLES platforms. On desktop
// OpenGL the program cannot be built: the object is made with the set,
// reports itself unavailable and draws nothing. Nothing in the draw path
// of this platform produces external textures.
class CShaderOES : public CGLProgram {
public:
    CShaderOES();

    bool IsAvailable() const { return false; }
    // No GL call on this platform.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint texture, int obscure,
              GLenum mode, int count);
};

// Each conversion a picture is drawn with gets programs of its own, with
// the matrix and offsets written in as constants (what a software driver
// draws fastest): the slot's program for a conversion is made at the
// first draw that asks for it (a compile inside that draw), and kept with
// the class. The conversions of most pictures (BT.709 and BT.601 limited,
// BT.601 full for JPEG) have their three-plane programs made with the
// class, so the warm-up can draw them ahead of the first picture. Past
// kMaxConversions conversions, or when such a program is refused, a draw
// uses the slot's own program, which takes the conversion as uniforms.
class CShaderYUV422 : public CGLProgram {
public:
    enum Slot {
        kThreePlane = 0,
        kThreePlaneOpaque = 1,
        kTwoPlane = 2,
        kTwoPlaneOpaque = 3,
        kTwoPlaneObscured = 4,
    };
    static constexpr int kSlotCount = 5;
    static constexpr int kMaxConversions = 8;

    CShaderYUV422();
    ~CShaderYUV422() override;

    // Y, Cb and Cr planes on units 0, 1 and 2 (unit 0 left active),
    // converted by `conversion` (null: BT.601 limited range, the
    // description of a standard-definition picture that signals none).
    void DrawThreePlane(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint yTexture,
                        GLuint cbTexture, GLuint crTexture, GLenum mode, int count,
                        const YUVConversion* conversion = nullptr);
    // Y on unit 0 and a two-channel UV plane (red U, alpha V) on unit 1.
    // obscure 1-255 turns the picture toward a blue-tinted grey.
    void DrawTwoPlane(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLuint yTexture,
                      GLuint uvTexture, int obscure, GLenum mode, int count, const YUVConversion* conversion = nullptr);

    // Conversions that have programs of their own so far.
    int GetConversionCount() const { return m_conversionCount; }

private:
    struct Locations {
        GLint matrix = -1;
        GLint position = -1;
        GLint texCoord = -1;
        GLint samplerY = -1;
        GLint samplerCb = -1;
        GLint samplerCr = -1;
        GLint samplerUV = -1;
        GLint alpha = -1;
        GLint obscure = -1;
        GLint yuvMatrix = -1;
        GLint yuvOffset = -1;
    };
    // The programs of one conversion: its matrix then its offsets, bit for
    // bit, and per slot the program (kGLNoName until made, or refused) and
    // whether it was tried.
    struct Constants {
        float key[12] = {};
        GLuint program[kSlotCount] = {kGLNoName, kGLNoName, kGLNoName, kGLNoName, kGLNoName};
        bool tried[kSlotCount] = {};
        Locations loc[kSlotCount];
    };

    static void FindLocations(GLuint program, Locations& l);
    // The entry of a conversion, added when there is room; null past them.
    Constants* ConstantsOf(const YUVConversion& conversion);
    // The slot's program of the entry, made now if it was not tried yet;
    // false when there is none.
    bool MakeConstants(Constants& k, int slot);
    // Uses the slot's program for the conversion and returns its
    // locations; null when the slot was refused.
    const Locations* UseConversion(int slot, const YUVConversion* conversion);
    void SetVertices(const Locations& l, GLuint buffer) const;

    Locations m_loc[kSlotCount];
    Constants m_constants[kMaxConversions];
    int m_conversionCount = 0;
};

// The set's globals of these classes (null before CreateShaderPrograms and
// after DeleteShaderPrograms).
extern CShaderGlobal<CShaderTexture> g_pShaderTexture;
extern CShaderGlobal<CShaderText> g_pShaderText;
extern CShaderGlobal<CShaderTextAlphaMap> g_pShaderTextAlphaMap;
extern CShaderGlobal<CShaderTextureColors> g_pShaderTextureColors;
extern CShaderGlobal<CShaderTextureColorSwap> g_pShaderTextureColorSwap;
extern CShaderGlobal<CShaderColorSat> g_pShaderColorSat;
extern CShaderGlobal<CShaderAddMode> g_pShaderAddMode;
extern CShaderGlobal<CShaderSoftFrame> g_pShaderSoftFrame;
extern CShaderGlobal<CShaderPanel> g_pShaderPanel;
extern CShaderGlobal<CShaderPanelFade> g_pShaderPanelFade;
extern CShaderGlobal<CShaderOES> g_pShaderOES;
extern CShaderGlobal<CShaderYUV422> g_pShaderYUV422;

// Programs that draw geometry without an image, or with computed coverage:
// rounded rectangles, outlines, arcs and rounded images (CShaderRoundRect),
// discs (CShaderDisc), vertex-coloured geometry (CShaderColor,
// CShaderRGBA), flat fills, boxes and strips (CShaderFill), lit floor-plan
// geometry (CShaderLight), LED level bars (CShaderLED) and the controller's
// background effects (CShaderEffects).
//
// Conventions as in shaders_image.h: column-major matrices, alpha 0-255,
// colours 0x00BBGGRR (bits 24-31 the colour's own alpha where an operation
// says so), blend kinds 0-2 of SetBlendKind, src and dst straight to
// glBlendFunc. A draw whose variant was refused makes no GL call.
//
// Threads: main thread only, with the GL context current.
#pragma once

#include "platform/gfx/gl.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders.h"

#include <cstdint>
#include <vector>

class CDIBDC32;
class CRenderObject;
struct CSurfDrawState;

// The outline of a rounded rectangle: corner radius, softness of the inner
// edge (1 = a quarter pixel, 2 = one pixel, else that many pixels), line
// thickness and the inner fade width.
struct COutlineRecord {
    int radius = 0;
    int softness = 0;
    int thickness = 0;
    int w = 0;
};

class CShaderRoundRect : public CGLProgram {
public:
    enum Slot {
        kMasked = 2,
        kOutlineInner = 3,
        kOutline = 4,
        kHardRadius = 5,
        kPlain = 6,
        kSolid = 7,
        kImage = 8,
    };

    CShaderRoundRect();
    ~CShaderRoundRect() override;

    // A CGradientVBO buffer (layout P3C4b) cut to the rectangle (x0, y0)-(x1,
    // y1) grown by `radius`, the corners in cornerMask (kCornerTopLeft and
    // its sisters of gl_vbo.h) round, with a soft edge `fade` wide.
    void DrawMasked(const CSurfDrawState* state, const float* matrix, int alpha, int cornerMask, float x0, float y0,
                    float x1, float y1, float radius, float fade, GLuint buffer, int count, GLenum mode, int blendKind);
    // The outline of a CRoundRectVBO; nothing without a buffer object.
    void DrawOutline(const CSurfDrawState* state, const float* matrix, int alpha, const COutlineRecord& outline,
                     const CRoundRectVBO* vbo, int blendKind);
    // The outline over the edge cells, then the interior cells in their
    // vertex colours.
    void DrawOutlineAndFill(const CSurfDrawState* state, const float* matrix, int alpha, const COutlineRecord& outline,
                            const CRoundRectVBO* vbo, int blendKind);
    // The width x height rectangle grown by `radius` on every side, corners
    // round, in a colour carrying its own alpha (bits 24-31).
    void DrawSolid(const CSurfDrawState* state, const float* matrix, int colour, int width, int height, float radius,
                   int blendKind);
    // As DrawSolid, mixing the colour toward the render object's picture by
    // imageAlpha / 255.
    void DrawImage(const CSurfDrawState* state, const float* matrix, int colour, CRenderObject* image, int imageAlpha,
                   int width, int height, float radius, int blendKind);
    // A ring segment from a layout P3A2R2C4 buffer: angles in degrees,
    // clockwise from the top; interiorAlpha fills the inside of the ring.
    void DrawArc(const CSurfDrawState* state, const float* matrix, int alpha, int interiorAlpha, float radius,
                 float thickness, float fade, float startAngle, float sweep, GLuint buffer, GLenum mode, int count,
                 int blendKind);
    // Stencil shapes: layout P3T2C4 triangles cut hard at `radius`; the
    // blend function is left as it is.
    void DrawVertexColors(const CSurfDrawState* state, const float* matrix, float radius, GLuint buffer, int count);

    // Which arc program a sweep uses: 0 up to 180 degrees, 1 beyond.
    static int ArcProgramFor(float sweep) { return sweep > 180.0f ? 1 : 0; }
    bool IsArcUsable(int which) const { return m_arc[which].program != kGLNoName; }

private:
    struct Locations {
        GLint matrix = -1;
        GLint position = -1;
        GLint vector = -1;
        GLint color = -1;
        GLint alpha = -1;
        GLint radius = -1;
        GLint mask = -1;
        GLint rectDims = -1;
        GLint circleDims = -1;
        GLint outSize = -1;
        GLint uColor = -1;
        GLint texSize = -1;
        GLint imageAlpha = -1;
        GLint texture = -1;
    };
    struct Arc {
        GLuint program = kGLNoName;
        GLint matrix = -1;
        GLint position = -1;
        GLint radVector = -1;
        GLint angVector = -1;
        GLint color = -1;
        GLint thickness = -1;
        GLint interiorAlpha = -1;
        GLint rad = -1;
        GLint fade = -1;
        GLint endPointA = -1;
        GLint endPointB = -1;
        GLint alpha = -1;
    };
    void OutlinePass(int slot, const float* matrix, int alpha, const COutlineRecord& outline, const CRoundRectVBO* vbo,
                     int first, int count);
    // Uniforms and vertices shared by DrawSolid and DrawImage.
    void SetCornerGrid(const Locations& l, const float* matrix, int colour, int width, int height, float radius);

    Locations m_loc[kSlots];
    Arc m_arc[2];
    GLuint m_cornerGrid = kGLNoName;
};

class CShaderDisc : public CGLProgram {
public:
    enum Slot { kSoftRing = 0, kHardDisc = 1 };

    CShaderDisc();
    ~CShaderDisc() override;

    // A disc of `radius` around the matrix's origin. Blend kind 0 blends
    // the plain colour; 1 adds it (GL_ONE, GL_ONE) and 2 darkens with it,
    // both with the colour scaled by alpha; other kinds keep the blend.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, float radius, int blendKind);
    // The caller's quad (P3 strip of 4): full colour inside `inner` around
    // the centre, fading to nothing at `outer`.
    void DrawClipped(const CSurfDrawState* state, const float* matrix, int alpha, int colour, float centreX,
                     float centreY, float inner, float outer, GLuint buffer, int blendKind);

private:
    // Blend per kind; returns the colour's scale (1 or alpha / 255).
    static float SetDiscBlend(int blendKind, float a);

    GLint m_matrix[2] = {-1, -1};
    GLint m_position[2] = {-1, -1};
    GLint m_color[2] = {-1, -1};
    GLint m_circleDims = -1;
    GLint m_radius = -1;
    GLuint m_quad = kGLNoName;
};

class CShaderColor : public CGLProgram {
public:
    enum Slot { kWithAlpha = 0, kOpaque = 1 };

    CShaderColor();

    // Layout P3C4b; alpha 255 draws without blending.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLenum mode, int count);
    void DrawBlend(const float* matrix, int alpha, GLuint buffer, int count, GLenum mode, int blendKind);

private:
    GLint m_matrix[2] = {-1, -1};
    GLint m_position[2] = {-1, -1};
    GLint m_color[2] = {-1, -1};
    GLint m_inputColor = -1;
};

class CShaderRGBA : public CGLProgram {
public:
    CShaderRGBA();

    // Layout P3C4b from the buffer, or from client memory when `vertices`
    // is given (no buffer bound then).
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, GLuint buffer, GLenum mode, int count,
              int blendKind, const void* vertices);

private:
    GLint m_matrix = -1;
    GLint m_position = -1;
    GLint m_color = -1;
    GLint m_alpha = -1;
};

class CShaderFill : public CGLProgram {
public:
    enum Slot { kFlat = 0, kWeighted = 1, kQuad = 2, kBox = 3, kRects = 4 };
    // The rectangles QueueRect holds at most before it draws them.
    static constexpr int kMaxHeldRects = 1024;

    CShaderFill();
    ~CShaderFill() override;

    // Positions (3 floats, `stride` bytes apart) in one colour, not
    // premultiplied.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer, GLenum mode,
              int count, int stride, int first, int blendKind);
    // Positions of 4 floats whose fourth scales the colour.
    void DrawWeighted(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer,
                      GLenum mode, int count, int stride, int first, int blendKind);
    // A width x height rectangle; with src GL_ONE or GL_ZERO below alpha 255
    // the colour is premultiplied.
    void DrawRect(const CSurfDrawState* state, const float* matrix, int alpha, int width, int height, int colour,
                  int src, int dst);
    // As DrawRect, held back: rectangles asked for one after another with
    // the same blend factors and the same matrix but for its last column
    // (the position) are drawn together in one draw, on the same pixels
    // and in the same order as DrawRect draws them, when anything else
    // uses a program or changes the state they draw with
    // (shaderdraw::FlushHeldDraws). Each counts as a draw at once. Drawn
    // at once, as DrawRect, when the rectangles' program was refused.
    void QueueRect(const float* matrix, int alpha, int width, int height, int colour, int src, int dst);
    // Draws the held rectangles now.
    void FlushRects();
    int GetHeldRects() const { return int(m_held.size()) / kRectVertices; }
    // The twelve edges of a box as lines; premultiplied as DrawRect.
    void DrawBoxEdges(const void* unused, const float* matrix, int alpha, float sizeX, float sizeY, float sizeZ,
                      int colour, int src, int dst);
    // A P3 triangle strip; alpha 255 draws without blending.
    void DrawStrip(const CSurfDrawState* state, const float* matrix, int alpha, int colour, GLuint buffer, int stride,
                   int src, int dst, int count);

    // Four P3 vertices (0, 0)-(1, 1) as a strip, also used for atlas cells.
    GLuint GetUnitQuad() const { return m_quad; }

private:
    // One colour over positions of `components` floats, in program slot `slot`.
    void DrawPoints(int slot, int components, const float* matrix, int alpha, int colour, GLuint buffer, GLenum mode,
                    int count, int stride, int first, int blendKind);

    GLint m_matrix[4] = {-1, -1, -1, -1};
    GLint m_position[4] = {-1, -1, -1, -1};
    GLint m_color[4] = {-1, -1, -1, -1};
    GLint m_dxdy = -1;
    GLint m_boxDims = -1;
    GLuint m_quad = kGLNoName;
    GLuint m_box = kGLNoName;

    // One vertex of the held rectangles: the unit quad's corner, the
    // rectangle's size, the matrix's last column and the colour as
    // DrawRect's uniform has it.
    struct RectVertex {
        float x, y, z;
        float width, height;
        float origin[4];
        float r, g, b, a;
    };
    static constexpr int kRectVertices = 6;
    static void FlushHeld();
    GLint m_rectsMatrix = -1;
    GLint m_rectsPosition = -1;
    GLint m_rectsColor = -1;
    GLint m_rectsSize = -1;
    GLint m_rectsOrigin = -1;
    std::vector<RectVertex> m_held;
    float m_heldMatrix[16] = {};
    int m_heldSrc = 0;
    int m_heldDst = 0;
};

class CShaderLight : public CGLProgram {
public:
    CShaderLight();

    // Positions and normals (3 floats each, the normal 12 bytes on) lit by
    // a point light at (x, y, z) whose light reaches `range`.
    void Draw(const CSurfDrawState* state, const float* matrix, int alpha, int colour, float lightX, float lightY,
              float lightZ, float range, float unused1, float unused2, float unused3, float unused4, GLuint buffer,
              GLenum mode, int count, int stride, int first, int unusedBlendKind);

private:
    GLint m_matrix = -1;
    GLint m_position = -1;
    GLint m_normal = -1;
    GLint m_color = -1;
    GLint m_light = -1;
};

class CShaderLED : public CGLProgram {
public:
    // The LED image has four rows per LED; its height stays within the
    // software image cap.
    static constexpr int kMaxLEDs = 2048;

    CShaderLED();
    ~CShaderLED() override;

    // Makes (when count or alpha changed) and binds the LED image of
    // `count` LEDs whose glow is scaled by alpha. A count outside
    // 1..kMaxLEDs binds no image.
    void BindTexture(int count, int alpha);
    // A width x height bar over the bound LED image: each LED whose
    // threshold is below `level` (0..1) lights in the colour.
    void Draw(const float* matrix, int alpha, int width, int height, float level, int colour, int src, int dst);

    // One vertex of DrawBars: the position within the bar, the LED image
    // coordinate, the last column of the matrix moved to the bar, the
    // colour as Draw's (channels and alpha 0..1) and the level.
    struct BarVertex {
        float x, y, u, v;
        float origin[4];
        float r, g, b, a;
        float level;
    };
    static constexpr int kBarVertices = 6;
    // Writes a width x height bar at local x under `matrix` to `out`
    // (kBarVertices vertices, two triangles split as Draw's strip): DrawBars
    // with the same matrix puts it on the pixels Draw puts it with the
    // matrix moved by x.
    static void AddBar(BarVertex* out, const float* matrix, float x, int width, int height, float level, int colour,
                       int alpha);
    // Triangles of bars from client memory over the bound LED image, in one
    // draw: a whole row of bars costs one call instead of one per bar.
    void DrawBars(const float* matrix, const BarVertex* vertices, int count, int src, int dst);

    // The image of the last BindTexture (null before one).
    CDIBDC32* GetImage() const { return m_image; }
    // Builds the software image of an LED bar: 32 x 4 count pixels; byte 0
    // bevel shading, byte 1 base glow, byte 2 the LED's level threshold.
    static CDIBDC32* BuildImage(int count, int alpha);

private:
    GLint m_matrix = -1;
    GLint m_position = -1;
    GLint m_texCoord = -1;
    GLint m_dxdy = -1;
    GLint m_color = -1;
    GLint m_level = -1;
    GLint m_barsMatrix = -1;
    GLint m_barsPosition = -1;
    GLint m_barsOrigin = -1;
    GLint m_barsColor = -1;
    GLint m_barsLevel = -1;
    GLuint m_quad = kGLNoName;
    CDIBDC32* m_image = nullptr;
    int m_count = 0;
    int m_alpha = 0;
};

// Programs made at run time from fragment texts the controller sends with
// its background effects, in eight slots addressed by a 16-byte key.
class CShaderEffects : public CGLProgram {
public:
    static constexpr int kEffectSlots = 8;
    static constexpr int kKeyBytes = 16;

    CShaderEffects();
    ~CShaderEffects() override;

    // The slot holding the key, or -1.
    int FindProgram(const uint8_t* key) const;
    // Builds the fragment with the fixed vertex shader into the first free
    // slot, else into the first slot no one references (its old program is
    // deleted); -1 when every slot is referenced. The fragment is the
    // controller's and goes through PrepareControllerGLSL first. One that
    // does not build still takes its slot, which then draws nothing.
    int AddProgram(const uint8_t* key, const char* fragmentText);
    void AddRef(const uint8_t* key);
    // Never deletes; the slot becomes reusable at count 0.
    void Release(const uint8_t* key);
    // Layout P3T2C3C3 (position, texture, two colours), strip of 4. Blend
    // kind 3 uses constant alpha (none at 255); 0 and 1 as SetBlendKind;
    // others keep the blend function with blending on.
    void Draw(const CSurfDrawState* state, const float* matrix, int slot, int alpha, GLuint buffer, uint32_t timeMs,
              int blendKind);

    int GetRefCount(int slot) const;
    bool IsSlotUsable(int slot) const;

private:
    struct Effect {
        bool taken = false;
        int refCount = 0;
        uint8_t key[kKeyBytes] = {};
        GLuint program = kGLNoName;
        GLint position = -1;
        GLint texCoord = -1;
        GLint color1 = -1;
        GLint color2 = -1;
        GLint time = -1;
        GLint matrix = -1;
    };
    Effect m_effects[kEffectSlots];
};

extern CShaderGlobal<CShaderRoundRect> g_pShaderRoundRect;
extern CShaderGlobal<CShaderDisc> g_pShaderDisc;
extern CShaderGlobal<CShaderColor> g_pShaderColor;
extern CShaderGlobal<CShaderRGBA> g_pShaderRGBA;
extern CShaderGlobal<CShaderFill> g_pShaderFill;
extern CShaderGlobal<CShaderLight> g_pShaderLight;
extern CShaderGlobal<CShaderLED> g_pShaderLED;
extern CShaderGlobal<CShaderEffects> g_pShaderEffects;

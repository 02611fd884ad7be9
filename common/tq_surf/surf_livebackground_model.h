// CBackgroundModel: the base of the effect models that draw a live
// background (CSurfLiveBackground): the keys every model shares, the range
// rule, the model's own random generator, and an off-screen render target.
//
// The controller configures a model with text key/value pairs. Integers are
// read as a decimal number at the start of the text (0 when there is none),
// reals likewise; a colour is "r,g,b" (0x00BBGGRR; 0 with fewer than three
// parts) and a point "x,y" (y 0 without a comma). Keys are compared exactly;
// unknown keys are ignored.
//
// Range rule: blend(t, a, b) = (t a + (1000 - t) b) / 1000 with t in 0..999;
// a random pick between a and b takes t = random mod 1000.
//
// Random numbers come from a generator of each model's own, seeded apart
// for every model (SeedRandom fixes the sequence, for tests).
//
// Threads: configuration (SetParam, InitFromMessage) runs on the thread
// that dispatches controller messages, under the root's render lock, before
// the model is ever drawn; Resize, Render and ResetGL run on the main thread
// with the GL context current. A model that was drawn holds GL objects and
// is deleted on the main thread: its surf keeps a replaced model until its
// next draw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

#include "platform/gfx/gl.h"

class CTQMSG;
struct CSurfDrawState;

// ---- Text values ---------------------------------------------------------------

// The decimal integer at the start (blanks and a sign allowed), held to the
// 32-bit range; 0 when there is none (null included).
int ParseModelInt(const char* text);
// The decimal real at the start; 0 when there is none.
double ParseModelReal(const char* text);
// "r,g,b" as 0x00BBGGRR, each part held to 0..255; 0 with fewer than three.
uint32_t ParseModelColor(const char* text);

struct CModelPoint {
    int x = 0;
    int y = 0;
};
// "x,y"; y = 0 without a comma.
CModelPoint ParseModelPoint(const char* text);

// blend(t, a, b) of the range rule, in 64 bits.
int64_t ModelBlend(int t, int64_t a, int64_t b);
// The same with t / 1000 as a real factor.
double ModelBlendReal(int t, double a, double b);

// u32 n and n bytes of a PNG (pngOptions as PNGToDIB) or, with jpeg, a JPEG,
// padded to 4, decoded into *out (replacing what was there; null when it
// does not decode). The count is checked against the bytes left before
// anything is decoded: false when the record is cut short or claims more
// than it holds (the reading then stops).
class CTQDibDC;
bool ReadModelImage(CTQMSG* msg, bool jpeg, int pngOptions, CTQDibDC** out);

// ---- GL objects of a model ---------------------------------------------------------

// One GL array buffer. Upload keeps the buffer while the size stays and
// replaces its contents. Release deletes it with the context current, else
// hands the name to the GL release queues.
class CModelBuffer {
public:
    CModelBuffer() = default;
    ~CModelBuffer() { Release(); }
    CModelBuffer(const CModelBuffer&) = delete;
    CModelBuffer& operator=(const CModelBuffer&) = delete;

    GLuint Get() const { return m_name; }
    bool IsBuilt() const { return m_name != kGLNoName; }
    // GL_STATIC_DRAW or GL_DYNAMIC_DRAW; false when no buffer could be made.
    bool Upload(const void* data, size_t bytes, GLenum usage);
    void Release();
    // The context that held the buffer is gone: the name is dropped.
    void Forget() { m_name = kGLNoName; }

private:
    GLuint m_name = kGLNoName;
    size_t m_bytes = 0;
};

// An off-screen colour target: a framebuffer with an RGBA8 texture,
// clamped at the edges, nearest or linear filtering.
class CModelTarget {
public:
    CModelTarget() = default;
    ~CModelTarget() { Release(); }
    CModelTarget(const CModelTarget&) = delete;
    CModelTarget& operator=(const CModelTarget&) = delete;

    // Makes a target of width x height; one that exists is deleted first.
    // False (and no target) when the size is outside 1..GL_MAX_TEXTURE_SIZE
    // or the framebuffer is incomplete.
    bool Create(int width, int height, bool smooth);
    bool Exists() const { return m_framebuffer != kGLNoName; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    GLuint GetTexture() const { return m_texture; }

    // Binds the target and its viewport, clears it to transparent and
    // fills `projection` (target pixels, (0, 0) at the top-left, which is
    // the texture's first row: v 0 at the top, as in a decoded image). End
    // gives back the framebuffer, viewport and clear colour bound before.
    void Begin(float* projection);
    void End();
    // Draws the texture over (0, 0)-(w, h) at the matrix, the right way up
    // (blend GL_ONE / GL_ONE_MINUS_SRC_ALPHA).
    void Draw(const CSurfDrawState* ds, const float* matrix, int alpha, int w, int h);

    void Release();
    void Forget();

private:
    GLuint m_framebuffer = kGLNoName;
    GLuint m_texture = kGLNoName;
    int m_width = 0;
    int m_height = 0;
    GLint m_savedFramebuffer = 0;
    GLint m_savedViewport[4] = {};
    GLfloat m_savedClear[4] = {};
    CModelBuffer m_quad;
    int m_quadSize[2] = {0, 0};
};

// ---- The model base -------------------------------------------------------------------

class CBackgroundModel {
public:
    // Particle counts beyond this are held to it: every particle is updated
    // on the CPU and uploaded each frame.
    static constexpr int kMaxSprites = 2048;

    CBackgroundModel();
    virtual ~CBackgroundModel() = default;
    CBackgroundModel(const CBackgroundModel&) = delete;
    CBackgroundModel& operator=(const CBackgroundModel&) = delete;

    // One key/value pair of the record; base: the shared keys.
    virtual void SetParam(const char* key, const char* value);
    // The model data after the pairs; base: reads nothing.
    virtual void InitFromMessage(CTQMSG* msg);
    // The size the surf covers (its own or the root's); base: nothing.
    virtual void Resize(int width, int height);
    // Draws the model into a width x height area at `matrix`. intoTexture:
    // the surf is being rendered into its own texture. Base: nothing.
    virtual void Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                        int intoTexture);
    // The GL context was lost: every GL name is forgotten (not deleted) so
    // that the objects are made again.
    virtual void ResetGL();

    void SeedRandom(uint32_t seed) { m_random.seed(seed); }

    int GetSpriteCount() const { return m_spriteCount; }
    int GetScale() const { return m_scale; }
    bool IsSmoothScale() const { return m_scaleSmooth; }
    bool IsAlphaRenderMode() const { return m_renderAlpha; }
    float GetFadeInEnd() const { return m_fadeInEnd; }
    float GetFadeOutStart() const { return m_fadeOutStart; }
    uint32_t GetColor(int i) const { return m_color[i & 1]; }
    const CModelTarget& GetTarget() const { return m_target; }

protected:
    // 0..2^31 - 1.
    int Random() { return int(m_random() >> 1); }
    // A random t of the range rule.
    int RandomT() { return Random() % 1000; }
    // The alpha ramp of a life fraction p (0..1): up to the fade-in end,
    // down from the fade-out start.
    float LifeRamp(float p) const;
    // The alpha factor at x of a width-w area, from AlphaFactL at the left
    // edge to AlphaFactR at the right.
    float EdgeFactor(float x, int w) const;

    // Shared keys.
    int m_spriteCount = 1;
    bool m_hexagonal = false;
    uint32_t m_color[2] = {0, 0};
    CModelPoint m_origin[2];
    CModelPoint m_originSpread[2];
    int m_originDistribution = 0;
    int m_originDistributionWeight = 0;
    int m_size[2] = {0, 0};
    int m_ttl[2] = {0, 0};
    int m_move[2] = {0, 0};
    int m_windX = 0;
    int m_windY = 0;
    float m_fadeInEnd = 0.0f;
    float m_fadeOutStart = 1.0f;
    float m_alphaFactL = 1.0f;
    float m_alphaFactR = 1.0f;
    float m_alphaMax = 1.0f;
    int m_edgeSoftness = 0;
    int m_edgeAlphaFact = 100;
    bool m_renderAlpha = false;
    int m_scale = 0;
    bool m_scaleSmooth = false;

    CModelTarget m_target;

private:
    std::mt19937 m_random;
};

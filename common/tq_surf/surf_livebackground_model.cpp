/*
 * Holds what the background models share: parsers for the text values, a reader for embedded
 * pictures, owners for a vertex buffer and an off-screen target, and the base class that stores
 * the common keys. SetParam fills the fields through the parsers, which turn bad text into zeros
 * instead of failing. A target is used in the order Create, Begin, the model's draws, End, Draw.
 * Each GL owner can let go in two ways: Release gives the objects back, while Forget only drops
 * names that died with their context.
 */
#include "tq_surf/surf_livebackground_model.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/jpegdecode.h"
#include "tq_graphics/pngdecode.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

// Every model draws its own sequence: two surfs with the same record must
// not move in step.
uint32_t NextSeed()
{
    // Models made within the same tick still get different seeds, because each call moves the
    // counter on. It is atomic since models may be made on the thread that reads records, and its
    // unsigned wrap-around is harmless.
    static std::atomic<uint32_t> s_counter{0};
    return TQGetTickCount() * 2654435761u + s_counter.fetch_add(0x9E3779B9u);
}

bool KeyIs(const char* key, const char* name)
{
    return std::strcmp(key, name) == 0;
}

} // namespace

// ---- Text values ---------------------------------------------------------------

int ParseModelInt(const char* text)
{
    if (!text)
        return 0;
    errno = 0;
    char* end = nullptr;
    // Parsing stops at the first character that is no digit, so "12,34" gives 12; the colour and
    // point parsers rely on this. Numbers too long for 64 bits end at the limits of long long
    // before they are narrowed.
    long long v = std::strtoll(text, &end, 10);
    if (end == text)
        return 0;
    return ClampInt64ToInt(v);
}

double ParseModelReal(const char* text)
{
    if (!text)
        return 0.0;
    char* end = nullptr;
    double v = std::strtod(text, &end);
    // strtod accepts "nan" as a number, and only a NaN differs from itself. It has to go before
    // the clamp, which would let it through.
    if (end == text || v != v)
        return 0.0;
    // Reals scale sizes and times: an infinity would poison every product.
    return std::clamp(v, -1e9, 1e9);
}

// Takes "r,g,b" and puts red in the low byte: "255,128,0" gives 0x000080FF. All three parts are
// needed, so "255,128" gives 0, which is black.
uint32_t ParseModelColor(const char* text)
{
    if (!text)
        return 0;
    int parts[3] = {};
    const char* p = text;
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            p = std::strchr(p, ',');
            if (!p)
                return 0;
            ++p;
        }
        // Parts out of range are clamped, not wrapped: "300,-5,10" is read as 255, 0, 10.
        parts[i] = std::clamp(ParseModelInt(p), 0, 255);
    }
    return uint32_t(parts[0]) | (uint32_t(parts[1]) << 8) | (uint32_t(parts[2]) << 16);
}

CModelPoint ParseModelPoint(const char* text)
{
    CModelPoint point;
    if (!text)
        return point;
    point.x = ParseModelInt(text);
    // Without a comma only x is set and y keeps its default from CModelPoint.
    if (const char* comma = std::strchr(text, ','))
        point.y = ParseModelInt(comma + 1);
    return point;
}

// t is the weight of a in thousandths: 1000 gives a and 0 gives b. With t 250, a 100 and b 200 the
// result is (25000 + 150000) / 1000 = 175. The products are made in 64 bits, and the division
// drops the fraction.
int64_t ModelBlend(int t, int64_t a, int64_t b)
{
    return (int64_t(t) * a + (1000 - int64_t(t)) * b) / 1000;
}

// Weighs as ModelBlend does, but keeps the fraction.
double ModelBlendReal(int t, double a, double b)
{
    const double f = double(t) / 1000.0;
    return f * a + (1.0 - f) * b;
}

// Reads a u32 length and that many bytes. False means the record can't be read further; true only
// means that reading may go on. A length of 0 leaves *out as it was, while a picture that can't be
// decoded sets it to null. The caller owns the image, and one already in *out is deleted, so *out
// must be null or a valid image on entry.
bool ReadModelImage(CTQMSG* msg, bool jpeg, int pngOptions, CTQDibDC** out)
{
    const uint32_t n = msg->GetU32();
    if (msg->GetError())
        return false;
    if (n == 0)
        return true;
    if (n > uint32_t(msg->GetRemaining())) {
        DebugTraceError("ERROR: background image of %u bytes, %d left in the record\n", n, msg->GetRemaining());
        // The rest is skipped, as the place where the next field starts is no longer known.
        msg->GetBytes(nullptr, msg->GetRemaining());
        return false;
    }
    const uint8_t* data = msg->GetReadPointer();
    CTQDibDC* image = jpeg ? JPEGToDIB(data, n) : PNGToDIB(data, n, pngOptions);
    // The message moves on by the stated length even when decoding failed, so the next field is
    // read from the right place.
    msg->GetBytes(nullptr, int(n));
    if (image && !image->GetBits()) {
        delete image;
        image = nullptr;
    }
    delete *out;
    *out = image;
    return true;
}

// ---- GL objects ---------------------------------------------------------------------

bool CModelBuffer::Upload(const void* data, size_t bytes, GLenum usage)
{
    // The name is made at the first upload, so a model can be built on a thread without a GL
    // context.
    if (m_name == kGLNoName) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        if (name == 0)
            return false;
        m_name = name;
        m_bytes = 0;
    }
    glBindBuffer(GL_ARRAY_BUFFER, m_name);
    // Data of the same size reuses the buffer's storage; any other size allocates it anew, and
    // only then does usage count.
    if (bytes == m_bytes)
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(bytes), data);
    else
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, usage);
    m_bytes = bytes;
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return true;
}

// Without a current context the name can't be deleted here, so it is queued for later. Clearing
// the name makes a second call do nothing.
void CModelBuffer::Release()
{
    if (m_name == kGLNoName)
        return;
    if (GfxIsContextCurrent())
        glDeleteBuffers(1, &m_name);
    else
        GetGLReleaseQueues().ReleaseBuffer(m_name);
    m_name = kGLNoName;
    m_bytes = 0;
}

// The old target goes first, so after a failure Exists is false and the caller can try again. Both
// bindings are put back, because this runs in the middle of drawing the surfs.
bool CModelTarget::Create(int width, int height, bool smooth)
{
    Release();
    const int maxSide = GLMaxTextureSize();
    if (width < 1 || height < 1 || width > maxSide || height > maxSide)
        return false;
    // Draws still held back belong to the state before this point and must go out before the
    // bindings change.
    shaderdraw::FlushHeldDraws();
    GLint savedFramebuffer = 0, savedTexture = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFramebuffer);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &savedTexture);
    glGenTextures(1, &m_texture);
    glBindTexture(GL_TEXTURE_2D, m_texture);
    const GLint filter = smooth ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // OpenGL ES 2 samples a texture whose sides are not powers of two only with clamped edges and
    // no mipmap filter, and a target has the size of its surf.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &m_framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFramebuffer));
    glBindTexture(GL_TEXTURE_2D, GLuint(savedTexture));
    if (!complete) {
        DebugTraceError("ERROR: background target %d x %d is incomplete\n", width, height);
        Release();
        return false;
    }
    m_width = width;
    m_height = height;
    return true;
}

// Redirects drawing into the target and fills projection with 16 floats for it. The saved state
// lives in members, so each Begin needs its End before the next Begin on the same target.
void CModelTarget::Begin(float* projection)
{
    shaderdraw::FlushHeldDraws();
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
    glGetIntegerv(GL_VIEWPORT, m_savedViewport);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, m_savedClear);
    glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
    glViewport(0, 0, m_width, m_height);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    // Target pixels to clip space with pixel row 0 at the texture's first
    // row: the texture then lies as a decoded image does (v 0 at the top),
    // and every textured-quad builder draws it the right way up.
    std::fill(projection, projection + 16, 0.0f);
    // With a width of 200 the factor is 0.01: x 0 lands at -1 and x 200 at 2 - 1 = 1. Elements 12
    // and 13 hold the shift, as the matrix is stored by columns.
    projection[0] = 2.0f / float(m_width);
    projection[5] = 2.0f / float(m_height);
    projection[10] = -1.0f;
    projection[12] = -1.0f;
    projection[13] = -1.0f;
    projection[15] = 1.0f;
}

void CModelTarget::End()
{
    // Held draws were meant for the target, so they must go out while it is still bound.
    shaderdraw::FlushHeldDraws();
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(m_savedFramebuffer));
    glViewport(m_savedViewport[0], m_savedViewport[1], m_savedViewport[2], m_savedViewport[3]);
    glClearColor(m_savedClear[0], m_savedClear[1], m_savedClear[2], m_savedClear[3]);
}

// Stretches the texture to w x h, which may be larger than the target; this is how a scaled-down
// effect fills its surf. The quad is rebuilt only when that size changes.
void CModelTarget::Draw(const CSurfDrawState* ds, const float* matrix, int alpha, int w, int h)
{
    if (!Exists() || !g_pShaderTexture)
        return;
    if (!m_quad.IsBuilt() || m_quadSize[0] != w || m_quadSize[1] != h) {
        const float fw = float(w), fh = float(h);
        // Four vertices of x, y, z, u, v in strip order: upper-left, lower-left, upper-right,
        // lower-right.
        const float v[] = {0, 0, 0, 0, 0, 0, fh, 0, 0, 1, fw, 0, 0, 1, 0, fw, fh, 0, 1, 1};
        if (!m_quad.Upload(v, sizeof(v), GL_STATIC_DRAW))
            return;
        m_quadSize[0] = w;
        m_quadSize[1] = h;
    }
    g_pShaderTexture->Draw(ds, matrix, alpha, m_quad.Get(), m_texture, GL_TRIANGLE_STRIP, 4, GL_ONE,
                           GL_ONE_MINUS_SRC_ALPHA);
}

void CModelTarget::Release()
{
    if (m_framebuffer != kGLNoName || m_texture != kGLNoName) {
        if (GfxIsContextCurrent()) {
            if (m_framebuffer != kGLNoName)
                glDeleteFramebuffers(1, &m_framebuffer);
            if (m_texture != kGLNoName)
                glDeleteTextures(1, &m_texture);
        } else {
            // Only the main thread makes targets, and its models are deleted
            // there; this is a context already gone.
            GetGLReleaseQueues().ReleaseTexture(m_texture);
        }
    }
    m_framebuffer = kGLNoName;
    m_texture = kGLNoName;
    m_width = 0;
    m_height = 0;
    m_quad.Release();
}

// For a lost context. Deleting the old names could hit objects of the new context that were given
// the same numbers.
void CModelTarget::Forget()
{
    m_framebuffer = kGLNoName;
    m_texture = kGLNoName;
    m_width = 0;
    m_height = 0;
    m_quad.Forget();
}

// ---- The model base -------------------------------------------------------------------

CBackgroundModel::CBackgroundModel() : m_random(NextSeed())
{}

// Keys must match exactly, unknown ones are ignored, and a repeated key overwrites the earlier
// value. Derived models may call this first and then read the same pair themselves, as
// CEffectModel does.
void CBackgroundModel::SetParam(const char* key, const char* value)
{
    if (!key || !value)
        return;
    if (KeyIs(key, "SpriteCount")) {
        m_spriteCount = std::clamp(ParseModelInt(value), 0, kMaxSprites);
    } else if (KeyIs(key, "Shape")) {
        m_hexagonal = std::strcmp(value, "Hex") == 0;
    } else if (KeyIs(key, "Color1") || KeyIs(key, "Color2")) {
        // The digit that ends the key picks the element: '1' gives index 0 and '2' index 1. The
        // lines below do the same at their own offsets.
        m_color[key[5] - '1'] = ParseModelColor(value);
    } else if (KeyIs(key, "Origin1") || KeyIs(key, "Origin2")) {
        m_origin[key[6] - '1'] = ParseModelPoint(value);
    } else if (KeyIs(key, "OriginSpread1") || KeyIs(key, "OriginSpread2")) {
        m_originSpread[key[12] - '1'] = ParseModelPoint(value);
    } else if (KeyIs(key, "OriginDistribution")) {
        m_originDistribution = ParseModelInt(value);
    } else if (KeyIs(key, "OriginDistributionWeight")) {
        m_originDistributionWeight = ParseModelInt(value);
    } else if (KeyIs(key, "Size1") || KeyIs(key, "Size2")) {
        m_size[key[4] - '1'] = ParseModelInt(value);
    } else if (KeyIs(key, "TTL1") || KeyIs(key, "TTL2")) {
        m_ttl[key[3] - '1'] = ParseModelInt(value);
    } else if (KeyIs(key, "Move1") || KeyIs(key, "Move2")) {
        m_move[key[4] - '1'] = ParseModelInt(value);
    } else if (KeyIs(key, "WindX")) {
        m_windX = ParseModelInt(value);
    } else if (KeyIs(key, "WindY")) {
        m_windY = ParseModelInt(value);
    } else if (KeyIs(key, "AlphaRampT1")) {
        // A value of 20 fades in until 0.2 of the life and out from 0.8. The subtraction is made
        // in 64 bits, as 100 minus the smallest int would overflow.
        const int v = ParseModelInt(value);
        m_fadeInEnd = float(v) / 100.0f;
        m_fadeOutStart = float(100 - int64_t(v)) / 100.0f;
    } else if (KeyIs(key, "AlphaFactL")) {
        m_alphaFactL = float(ParseModelInt(value)) / 100.0f;
    } else if (KeyIs(key, "AlphaFactR")) {
        m_alphaFactR = float(ParseModelInt(value)) / 100.0f;
    } else if (KeyIs(key, "AlphaMax")) {
        m_alphaMax = float(ParseModelInt(value)) / 255.0f;
    } else if (KeyIs(key, "EdgeSoftness")) {
        m_edgeSoftness = ParseModelInt(value);
    } else if (KeyIs(key, "EdgeAlphaFact")) {
        m_edgeAlphaFact = ParseModelInt(value);
    } else if (KeyIs(key, "RenderMode")) {
        m_renderAlpha = std::strcmp(value, "Alpha") == 0;
    } else if (KeyIs(key, "Scale")) {
        m_scale = ParseModelInt(value);
    } else if (KeyIs(key, "ScaleMode")) {
        m_scaleSmooth = std::strcmp(value, "Smooth") == 0;
    }
}

void CBackgroundModel::InitFromMessage(CTQMSG*)
{}

void CBackgroundModel::Resize(int, int)
{}

void CBackgroundModel::Render(int, int, int, int, const float*, CSurfDrawState*, int)
{}

void CBackgroundModel::ResetGL()
{
    m_target.Forget();
}

// Turns the share of life passed, p, into an opacity factor. With bounds 0.2 and 0.8, p 0.1 gives
// 0.5, p 0.5 gives 1 and p 0.9 gives about 0.5. Where the two ramps overlap, the fade-in wins.
float CBackgroundModel::LifeRamp(float p) const
{
    if (p < m_fadeInEnd && m_fadeInEnd > 0.0f)
        return p / m_fadeInEnd;
    // The test against 1 avoids a division by zero when there is no fade-out, and the lower bound
    // keeps p above 1 from going negative.
    if (p > m_fadeOutStart && m_fadeOutStart < 1.0f)
        return std::max(0.0f, 1.0f - (p - m_fadeOutStart) / (1.0f - m_fadeOutStart));
    return 1.0f;
}

// Blends from the left factor at x 0 to the right one at x = w: x 50 of 200 gives a quarter of the
// right and three quarters of the left. x is not clamped, so positions outside the width
// extrapolate.
float CBackgroundModel::EdgeFactor(float x, int w) const
{
    if (w <= 0)
        return m_alphaFactL;
    const float f = x / float(w);
    return m_alphaFactR * f + m_alphaFactL * (1.0f - f);
}

/*
 * Runs a fragment shader over a four-corner quad, on screen or through an off-screen target, and
 * lays an optional picture on top. Key pairs and record data are first kept in plain memory;
 * Resize then turns the decoded picture into the overlay, and Render finds the shared program,
 * builds the quad and draws. With a scale above 1 or rounded corners the effect goes into the
 * target, whose picture is kept and drawn again on frames that skip the shader. After a lost GL
 * context ResetGL drops the old names, and the next Render makes quad, target and program slot
 * anew.
 */
#include "tq_surf/surf_livebackground_effect.h"

#include <algorithm>
#include <cstring>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"

namespace {

constexpr int kFloatsPerVertex = 11; // x, y, z, u, v, background r, g, b, foreground r, g, b

bool KeyIs(const char* key, const char* name)
{
    return std::strcmp(key, name) == 0;
}

// Red is the low byte and the top byte is ignored: 0x000080FF gives 1.0, about 0.5 and 0. The
// default foreground 0xFFFFFFFF is therefore plain white.
void PutColor(float* out, uint32_t c)
{
    out[0] = float(c & 0xFF) / 255.0f;
    out[1] = float((c >> 8) & 0xFF) / 255.0f;
    out[2] = float((c >> 16) & 0xFF) / 255.0f;
}

// The colour of the JPEG where the PNG has its alpha: premultiplied again
// with the PNG's alpha, as the overlay is drawn with GL_ONE.
void TakeColours(CTQDibDC* colours, CTQDibDC* alpha)
{
    // Only the area both pictures share is recoloured; pixels of the PNG beyond it keep their own
    // colours.
    const int w = std::min(colours->GetWidth(), alpha->GetWidth());
    const int h = std::min(colours->GetHeight(), alpha->GetHeight());
    uint32_t* src = colours->GetBits();
    uint32_t* dst = alpha->GetBits();
    if (!src || !dst)
        return;
    for (int y = 0; y < h; ++y) {
        const uint32_t* s = src + size_t(y) * size_t(colours->GetStride());
        uint32_t* d = dst + size_t(y) * size_t(alpha->GetStride());
        for (int x = 0; x < w; ++x) {
            const uint32_t a = d[x] >> 24;
            uint32_t out = a << 24;
            // A channel of 200 under alpha 128 becomes 200 * 128 / 255 = 100, and alpha 0 clears
            // the whole pixel.
            for (int shift = 0; shift < 24; shift += 8)
                out |= (((s[x] >> shift) & 0xFF) * a / 255) << shift;
            d[x] = out;
        }
    }
}

} // namespace

CEffectModel::CEffectModel(int kind, int cornerRadius)
    : m_kind(kind), m_cornerRadius(cornerRadius), m_start(TQGetTickCount())
{}

CEffectModel::~CEffectModel()
{
    // A slot is set only after TakeProgram has taken a reference, so only then is there one to
    // give back.
    if (m_slot >= 0 && g_pShaderEffects)
        g_pShaderEffects->Release(m_key);
    delete m_pending;
    if (m_overlay)
        m_overlay->Release();
}

// The base sees each pair first, so "Color1" lands both in its fields and in the corners here.
// Pairs apply in the order they come: "Color1" overwrites all eight corner colours, so "Color2" or
// a single-corner key has to follow it to last.
void CEffectModel::SetParam(const char* key, const char* value)
{
    CBackgroundModel::SetParam(key, value);
    if (!key || !value)
        return;
    static const char* const kCorners[4] = {"UL", "UR", "LL", "LR"};
    if (KeyIs(key, "Color")) {
        std::fill(std::begin(m_fg), std::end(m_fg), ParseModelColor(value));
    } else if (KeyIs(key, "Color1")) {
        const uint32_t c = ParseModelColor(value);
        std::fill(std::begin(m_fg), std::end(m_fg), c);
        std::fill(std::begin(m_bg), std::end(m_bg), c);
    } else if (KeyIs(key, "Color2")) {
        std::fill(std::begin(m_bg), std::end(m_bg), ParseModelColor(value));
    } else if (std::strncmp(key, "Color_", 6) == 0 && std::strlen(key) == 11 && key[8] == '_') {
        // In "Color_FG_UL" the letters at index 6 pick the array and those at index 9 the corner,
        // here m_fg[0]. The length test comes before the read of key[8], and an unknown side or
        // corner changes nothing.
        uint32_t* side = std::strncmp(key + 6, "FG", 2) == 0   ? m_fg
                         : std::strncmp(key + 6, "BG", 2) == 0 ? m_bg
                                                               : nullptr;
        for (int i = 0; side && i < 4; ++i)
            if (std::strcmp(key + 9, kCorners[i]) == 0)
                side[i] = ParseModelColor(value);
    } else if (KeyIs(key, "TextureXMin")) {
        m_texRange[0] = float(ParseModelReal(value));
    } else if (KeyIs(key, "TextureXMax")) {
        m_texRange[1] = float(ParseModelReal(value));
    } else if (KeyIs(key, "TextureYMin")) {
        m_texRange[2] = float(ParseModelReal(value));
    } else if (KeyIs(key, "TextureYMax")) {
        m_texRange[3] = float(ParseModelReal(value));
    } else if (KeyIs(key, "Speed")) {
        m_speed = ParseModelInt(value);
    } else if (KeyIs(key, "MinFrameUpdate")) {
        m_minFrameUpdate = std::max(0, ParseModelInt(value));
    } else if (KeyIs(key, "ImageScaleMode")) {
        m_stretch = std::strcmp(value, "Stretch") == 0;
    }
}

// Each read moves the message on, so the parts must be taken in record order. A failed read
// returns before SetProgram; a model that never got a text finds no program, and Render then draws
// nothing, the overlay included.
void CEffectModel::InitFromMessage(CTQMSG* msg)
{
    if (m_kind == kOverlay) {
        if (!ReadModelImage(msg, false, 0, &m_pending))
            return;
    } else if (m_kind == kOverlayFilter) {
        CTQDibDC* colours = nullptr;
        if (!ReadModelImage(msg, true, 0, &colours))
            return;
        if (!ReadModelImage(msg, false, 0, &m_pending)) {
            delete colours;
            return;
        }
        // An absent or undecodable picture is no error: a PNG alone keeps its own colours, and a
        // JPEG alone gives no overlay.
        if (colours && m_pending)
            TakeColours(colours, m_pending);
        delete colours;
    }
    uint8_t key[16];
    msg->GetBytes(key, 16);
    if (msg->GetError())
        return;
    const uint32_t length = msg->GetU32();
    // The text is copied straight from the read pointer below, so its length must first be checked
    // against what the message still holds.
    if (msg->GetError() || length > kMaxShaderBytes || length > uint32_t(msg->GetRemaining()))
        return;
    std::string text(reinterpret_cast<const char*>(msg->GetReadPointer()), length);
    msg->GetBytes(nullptr, int(length));
    // The text ends at its first zero, as the controller's C string does.
    text.resize(std::strlen(text.c_str()));
    SetProgram(key, text.c_str());
}

void CEffectModel::SetProgram(const uint8_t* key, const char* text)
{
    std::memcpy(m_key, key, sizeof(m_key));
    m_text = text;
    m_hasText = true;
}

// The picture is decoded on the thread that reads the record, but becomes an overlay only here, on
// the main thread. The size is not needed, as Render is given its own.
void CEffectModel::Resize(int, int)
{
    if (m_pending) {
        if (m_overlay)
            m_overlay->Release();
        m_overlay = new CGLDIB(m_pending, 0);
        delete m_pending;
        m_pending = nullptr;
    }
}

// Names are forgotten, not deleted, because they belonged to the old context. With the target
// forgotten too, Render makes a new one and runs the shader at once.
void CEffectModel::ResetGL()
{
    CBackgroundModel::ResetGL();
    m_quad.Forget();
    m_quadSize[0] = m_quadSize[1] = -1;
    m_overlayQuad.m_buffer = kGLNoName;
    m_rounded.m_buffer = kGLNoName;
    if (m_overlay) {
        // Its texture went with the context; the image is gone too.
        m_overlay->m_flags |= CGLDIB::kFlagNotOwned;
        m_overlay->Release();
        m_overlay = nullptr;
    }
    // The program table is rebuilt with the context: look the key up again.
    m_slot = -1;
}

bool CEffectModel::TakeProgram()
{
    if (m_slot >= 0)
        return true;
    if (!m_hasText || !g_pShaderEffects)
        return false;
    // Surfs with the same 16-byte key share one program: the first adds it, and later ones find it
    // without using their own text.
    int slot = g_pShaderEffects->FindProgram(m_key);
    if (slot < 0)
        slot = g_pShaderEffects->AddProgram(m_key, m_text.c_str());
    if (slot < 0)
        return false; // every slot is in use: tried again at the next frame
    g_pShaderEffects->AddRef(m_key);
    m_slot = slot;
    return true;
}

void CEffectModel::BuildQuad(int w, int h)
{
    // The quad is cached by size alone. Colours and texture ranges are baked in when it is built,
    // so they belong to the set-up before the first draw.
    if (m_quad.IsBuilt() && m_quadSize[0] == w && m_quadSize[1] == h)
        return;
    const float fw = float(w), fh = float(h);
    const float xmin = m_texRange[0], xmax = m_texRange[1], ymin = m_texRange[2], ymax = m_texRange[3];
    // Corners in strip order: upper-left, lower-left, upper-right,
    // lower-right; the corner indexes of the colours are UL, LL, UR, LR.
    const float pos[4][4] = {{0, 0, xmin, ymin}, {0, fh, xmin, ymax}, {fw, 0, xmax, ymin}, {fw, fh, xmax, ymax}};
    const int corner[4] = {0, 2, 1, 3};
    float v[4 * kFloatsPerVertex];
    for (int i = 0; i < 4; ++i) {
        float* p = v + i * kFloatsPerVertex;
        p[0] = pos[i][0];
        p[1] = pos[i][1];
        p[2] = 0.0f;
        p[3] = pos[i][2];
        p[4] = pos[i][3];
        PutColor(p + 5, m_bg[corner[i]]);
        PutColor(p + 8, m_fg[corner[i]]);
    }
    // The size is noted only after a successful upload, so a failed one is tried again at the next
    // run.
    if (m_quad.Upload(v, sizeof(v), GL_STATIC_DRAW)) {
        m_quadSize[0] = w;
        m_quadSize[1] = h;
    }
}

void CEffectModel::Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                          int intoTexture)
{
    if (width < 1 || height < 1 || !TakeProgram())
        return;

    // A surf that is itself being rendered to a texture skips the extra target. Otherwise 1920 x
    // 1080 with "Scale" 4 runs the shader on 480 x 270 pixels, and a side smaller than the scale
    // still gets one pixel.
    const bool offscreen = (m_scale > 1 || m_cornerRadius > 0) && !intoTexture;
    const int s = std::max(1, m_scale);
    const int rw = offscreen ? std::max(1, width / s) : width;
    const int rh = offscreen ? std::max(1, height / s) : height;
    if (offscreen && (!m_target.Exists() || m_target.GetWidth() != rw || m_target.GetHeight() != rh)) {
        if (!m_target.Create(rw, rh, m_scaleSmooth))
            return;
        // A new target holds no picture yet, so the shader must run in this frame whatever the
        // minimum interval says.
        m_ran = false;
    }

    const uint32_t now = TQGetTickCount();
    uint32_t elapsed = now - m_start;
    // Drawing without the target keeps nothing between frames, so the effect runs every time. With
    // it, the shader rests until m_minFrameUpdate ms have passed; the unsigned difference stays
    // right when the tick count wraps.
    const bool run = !offscreen || !m_ran || now - m_lastRun >= uint32_t(m_minFrameUpdate);
    if (run) {
        BuildQuad(rw, rh);
        float projection[16];
        const float* m = matrix;
        if (offscreen) {
            m_target.Begin(projection);
            m = projection;
        }
        const int kind = m_renderAlpha ? 0 : 3;
        // Speed x time in 64 bits; the shader sees the result in seconds.
        auto effectTime = [&](uint32_t ms) { return uint32_t(uint64_t(ms) * uint64_t(std::max(0, m_speed)) / 100); };
        // Past the fade the clock is set back so that the effect is 1000 ms old, which is where
        // the faded-in copy had arrived, so no jump shows. A long pause ends here as well: after
        // five hidden minutes the effect resumes at 1000 ms.
        if (elapsed > kLoopMs + kFadeMs) {
            m_start = now - kFadeMs;
            elapsed = kFadeMs;
            g_pShaderEffects->Draw(ds, m, m_slot, 255, m_quad.Get(), effectTime(elapsed), kind);
        } else {
            g_pShaderEffects->Draw(ds, m, m_slot, 255, m_quad.Get(), effectTime(elapsed), kind);
            // At 30500 ms the old run is drawn in full at 30500, then the new one over it at 500
            // ms with alpha 500 * 255 / 1000 = 127.
            if (elapsed > kLoopMs) {
                const uint32_t into = elapsed - kLoopMs;
                g_pShaderEffects->Draw(ds, m, m_slot, int(into * 255 / kFadeMs), m_quad.Get(), effectTime(into), kind);
            }
        }
        if (offscreen)
            m_target.End();
        m_lastRun = now;
        m_ran = true;
    }

    if (offscreen) {
        if (m_cornerRadius > 0) {
            m_rounded.Build(width, height, m_cornerRadius,
                            kCornerBottomLeft | kCornerTopLeft | kCornerTopRight | kCornerBottomRight);
            if (g_pShaderTexture)
                g_pShaderTexture->DrawRounded(ds, matrix, alpha, m_rounded.m_buffer, m_target.GetTexture(),
                                              GL_TRIANGLES, m_rounded.m_vertexCount, GL_SRC_ALPHA,
                                              GL_ONE_MINUS_SRC_ALPHA);
        } else {
            m_target.Draw(ds, matrix, alpha, width, height);
        }
    }
    DrawOverlay(ds, matrix, alpha, width, height);
}

void CEffectModel::DrawOverlay(CSurfDrawState* ds, const float* matrix, int alpha, int w, int h)
{
    if (!m_overlay || m_overlay->m_texture == 0 || m_overlay->m_width < 1 || m_overlay->m_height < 1 ||
        !g_pShaderTexture)
        return;
    const float umax = m_overlay->m_uExtent, vmax = m_overlay->m_vExtent;
    float range[4] = {0.0f, 0.0f, umax, vmax}; // left, top, right, bottom
    if (!m_stretch) {
        // Zoom: the image covers the surf and the overflowing part is cut
        // off evenly on both sides.
        const double surface = double(w) / double(h);
        const double image = double(m_overlay->m_width) / double(m_overlay->m_height);
        // For a 200 x 100 surf and a square image with vmax 1, used is 1 * 1 / 2 = 0.5, so rows
        // from 0.25 to 0.75 show. A surf narrower than the image loses columns in the same way.
        if (surface > image) {
            const float used = float(vmax * image / surface);
            range[1] = (vmax - used) / 2.0f;
            range[3] = range[1] + used;
        } else {
            const float used = float(umax * surface / image);
            range[0] = (umax - used) / 2.0f;
            range[2] = range[0] + used;
        }
    }
    m_overlayQuad.BuildEffectQuad(w, h, range);
    g_pShaderTexture->Draw(ds, matrix, alpha, m_overlayQuad.m_buffer, m_overlay->m_texture, GL_TRIANGLE_STRIP, 4,
                           GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

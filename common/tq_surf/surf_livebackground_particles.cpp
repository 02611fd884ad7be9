/*
 * Simulates particles on the CPU and turns them into a vertex array that is uploaded and drawn
 * anew each frame. SetParam or InitFromMessage configures a model, Resize then creates the
 * particles and sizes the array, and Render ages them, sends expired ones through Spawn again and
 * fills the array. Times are 32-bit millisecond ticks that wrap, and positions are pixels of the
 * area given to the last Resize, not of the one passed to Render. The lens flares reuse the bubble
 * simulation and add a second draw from the position and alpha it leaves in each particle.
 */
#include "tq_surf/surf_livebackground_particles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtime.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_graphics/pngdecode.h"

namespace {

constexpr float kPi = 3.14159265358979f;
constexpr int kImageSide = 32;
// This and kSpriteFloats must equal the 5 floats PutRect writes itself plus its extraCount: 5 + 4
// for bubbles, 5 + 1 for sprites. The vertex arrays are sized from them, so a mismatch would make
// PutRect write past the end.
constexpr int kBubbleFloats = 9; // x, y, z, u, v, r, g, b, a
constexpr int kSpriteFloats = 6; // x, y, z, u, v, alpha
// Four arms of two triangles each, 4 x 3 x 2 = 24; tied to the arms table in
// CLensFlareModel::Render.
constexpr int kFlareVertices = 24;

bool KeyIs(const char* key, const char* name)
{
    return std::strcmp(key, name) == 0;
}

// A colour blended with one t, as reals 0..1.
void BlendColor(int t, uint32_t a, uint32_t b, float* out)
{
    // Red is the low byte, so out[0] is red. The single t keeps the result on the line between the
    // two colours: t = 250 between 0 and 255 gives 191 in a channel, or about 0.75.
    for (int c = 0; c < 3; ++c)
        out[c] = float(ModelBlend(t, (a >> (8 * c)) & 0xFF, (b >> (8 * c)) & 0xFF)) / 255.0f;
}

// Six vertices of a textured rectangle (two triangles: upper-left,
// upper-right, lower-left; lower-left, upper-right, lower-right), each
// followed by `extra` floats.
float* PutRect(float* v, float x, float y, float w, float h, float u1, float v1, const float* extra, int extraCount)
{
    const float corners[6][4] = {{x, y, 0, 0},      {x + w, y, u1, 0}, {x, y + h, 0, v1},
                                 {x, y + h, 0, v1}, {x + w, y, u1, 0}, {x + w, y + h, u1, v1}};
    for (const auto& c : corners) {
        *v++ = c[0];
        *v++ = c[1];
        *v++ = 0.0f;
        *v++ = c[2];
        *v++ = c[3];
        for (int i = 0; i < extraCount; ++i)
            *v++ = extra[i];
    }
    // The advanced pointer lets the caller chain rectangles through one array. No bound is checked
    // here; the room must have been made in Resize.
    return v;
}

// A random duration between two values.
uint32_t Duration(int t, int a, int b)
{
    // The blend weights a by t: t = 250 between 1000 and 2000 gives 250 + 1500 = 1750 ms. A
    // negative result is held to 0, since as unsigned it would become a span of weeks.
    return uint32_t(std::max<int64_t>(0, ModelBlend(t, a, b)));
}

// "x1,y1,x2,y2".
void ParseBox(const char* text, int* box)
{
    const char* p = text;
    // ParseModelInt stops at the comma, so each pass reads one number and then steps past the next
    // comma. Missing numbers become 0: "10,20" gives 10, 20, 0, 0.
    for (int i = 0; i < 4; ++i) {
        box[i] = p ? ParseModelInt(p) : 0;
        if (p)
            p = std::strchr(p, ',');
        if (p)
            ++p;
    }
}

bool Passed(uint32_t now, uint32_t when)
{
    // The signed difference survives the wrap of the tick counter: now = 5 and when = 0xFFFFFFFB
    // differ by 10, so the moment has passed. It holds while the two lie less than 2^31 ms apart.
    return int32_t(now - when) >= 0;
}

} // namespace

// ---- Bubbles ----------------------------------------------------------------------------

CBubbleModel::CBubbleModel() = default;

CBubbleModel::~CBubbleModel()
{
    // The sprite is held by a raw pointer and needs this call; the vertex buffer lets go of its GL
    // name in its own destructor.
    if (m_sprite)
        m_sprite->Release();
}

void CBubbleModel::SetParam(const char* key, const char* value)
{
    if (!key || !value)
        return;
    const int v = ParseModelInt(value);
    // For the numbered keys below, the digit picks the array slot: "PerspectiveBox" has 14
    // characters and "PerspectiveFactor" 17, so key[14] and key[17] are '1' or '2'. KeyIs has
    // matched the whole key by then, which keeps the index at 0 or 1. An unknown MoveModel text
    // selects the plain movement.
    if (KeyIs(key, "SpawnModel"))
        m_perspective = std::strcmp(value, "Perspective") == 0;
    else if (KeyIs(key, "MoveModel"))
        m_moveModel = std::strcmp(value, "Random") == 0    ? kMoveRandom
                      : std::strcmp(value, "Cyclone") == 0 ? kMoveCyclone
                                                           : kMovePlain;
    else if (KeyIs(key, "PerspectiveBox1") || KeyIs(key, "PerspectiveBox2"))
        ParseBox(value, m_box[key[14] - '1']);
    else if (KeyIs(key, "PerspectiveFactor1") || KeyIs(key, "PerspectiveFactor2"))
        m_perspectiveFactor[key[17] - '1'] = v;
    else if (KeyIs(key, "MoveXMax"))
        m_moveMax[0] = v;
    else if (KeyIs(key, "MoveYMax"))
        m_moveMax[1] = v;
    else if (KeyIs(key, "AccelXMax"))
        m_accelMax[0] = v;
    else if (KeyIs(key, "AccelYMax"))
        m_accelMax[1] = v;
    else if (KeyIs(key, "AccelDurationMin"))
        m_accelDuration[0] = v;
    else if (KeyIs(key, "AccelDurationMax"))
        m_accelDuration[1] = v;
    else if (KeyIs(key, "AlphaOnDurationMin"))
        m_alphaOn[0] = v;
    else if (KeyIs(key, "AlphaOnDurationMax"))
        m_alphaOn[1] = v;
    else if (KeyIs(key, "AlphaOffDurationMin"))
        m_alphaOff[0] = v;
    else if (KeyIs(key, "AlphaOffDurationMax"))
        m_alphaOff[1] = v;
    else if (KeyIs(key, "AlphaTransTime"))
        m_alphaTrans = std::max(0, v);
    else if (KeyIs(key, "CycloneVelocity"))
        m_cycloneVelocity = std::max(0, v);
    // Every key goes on to the base as well, matched here or not, because the chain above does not
    // tell whether it took the key.
    CBackgroundModel::SetParam(key, value);
}

std::vector<uint8_t> CBubbleModel::ParticleImage(int width, int height) const
{
    std::vector<uint8_t> alpha(kImageSide * kImageSide, 0);
    const int e = std::clamp(m_edgeSoftness, 0, 100);
    // The largest particle size in pixels, rounded down to a multiple of 32 and at least 32. It
    // narrows the hexagon's side ramp for big particles: an area 1920 wide with size 10 gives s =
    // 192, t = 166, and at softness 50 a ramp of 166 * 50 / 1000 = 8 image pixels.
    const int64_t s = std::max<int64_t>(kImageSide, int64_t(std::max(width, height)) * m_size[1] / 100 / 32 * 32);
    const int64_t t = 32000 / s;
    const int half = kImageSide / 2;
    if (m_hexagonal) {
        // Builds the upper half row by row, each row one pixel longer than the last (16 to 31) and
        // centred, and mirrors it into the lower half. With softness the rows also fade in from
        // the top and bottom edges: at e = 10, row 5 gets 5 * 255 / 10 = 127.
        for (int i = 0; i < half; ++i) {
            const int n = half + i; // 32 + i - 16
            const int first = (kImageSide - n) / 2;
            const int rowAlpha = e > 0 ? std::min(255, i * 255 / e) : 255;
            const int ramp = int(t * e / 1000);
            for (int j = 0; j < n; ++j) {
                int a = rowAlpha;
                if (ramp > 0) {
                    const int fromEdge = std::min(j, n - 1 - j);
                    if (fromEdge < ramp)
                        a = a * fromEdge / ramp;
                }
                alpha[size_t(i * kImageSide + first + j)] = uint8_t(a);
                alpha[size_t((kImageSide - 1 - i) * kImageSide + first + j)] = uint8_t(a);
            }
        }
    } else {
        const float b = float(half);
        // Radius of the opaque core. Between g and b the alpha falls in a line to 0: at e = 50, g
        // is 8 and a pixel 12 from the centre gets 127. At e = 0, g equals b, so the first test
        // below takes every pixel inside the circle and the division by b - g is not reached.
        const float g = float(100 - e) * b / 100.0f;
        for (int y = 0; y < kImageSide; ++y) {
            for (int x = 0; x < kImageSide; ++x) {
                const float dx = float(x) + 0.5f - b, dy = float(y) + 0.5f - b;
                const float f = std::sqrt(dx * dx + dy * dy);
                int a = 0;
                if (f < g || (e < 1 && f < b))
                    a = 255;
                else if (f < b)
                    a = int(255.0f - (f - g) * 255.0f / (b - g));
                alpha[size_t(y * kImageSide + x)] = uint8_t(std::clamp(a, 0, 255));
            }
        }
    }
    // Only pixels that are not fully opaque are scaled, so m_edgeAlphaFact changes the soft rim
    // and leaves the core alone; 100 changes nothing.
    for (uint8_t& a : alpha)
        if (a < 255)
            a = uint8_t(std::clamp(int(a) * m_edgeAlphaFact / 100, 0, 255));
    return alpha;
}

void CBubbleModel::Resize(int width, int height)
{
    m_width = width;
    m_height = height;
    // The image's soft rim depends on the size.
    if (m_sprite) {
        m_sprite->Release();
        m_sprite = nullptr;
    }
    const uint32_t now = TQGetTickCount();
    // All particles start over at a new size, because their positions and sizes were worked out
    // from the old one. Spawn is virtual, so a derived model fills in its own fields here too.
    m_particles.assign(size_t(m_spriteCount), Particle());
    for (Particle& p : m_particles)
        Spawn(width, height, now, &p);
    // Six vertices for each particle. Update writes through a bare pointer and relies on this size
    // matching m_particles.
    m_vertices.assign(m_particles.size() * 6 * kBubbleFloats, 0.0f);
    m_buffer.Release();
}

bool CBubbleModel::EnsureSprite()
{
    // A sprite whose texture came out as 0 is kept too, so later draws give up here at once
    // instead of building it again; Resize and ResetGL drop it.
    if (m_sprite)
        return m_sprite->m_texture != 0;
    const std::vector<uint8_t> alpha = ParticleImage(m_width, m_height);
    CAlphaDIB image(kImageSide, kImageSide);
    uint32_t* bits = image.GetBits();
    if (!bits)
        return false;
    // White with the computed alpha, so that one texture serves all particles and the vertex
    // colour supplies the tint.
    for (int y = 0; y < kImageSide; ++y)
        for (int x = 0; x < kImageSide; ++x)
            bits[size_t(y * image.GetStride() + x)] = (uint32_t(alpha[size_t(y * kImageSide + x)]) << 24) | 0xFFFFFFu;
    m_sprite = new CGLDIB(&image, 0);
    return m_sprite->m_texture != 0;
}

void CBubbleModel::SpawnPlain(int w, int h, Particle* p)
{
    const int64_t m = std::max(w, h);
    // One t serves origin and spread, so the four values move together between the two configured
    // ends. The order of the random draws here and in the other spawn methods is part of the
    // sequence that SeedRandom fixes; reordering them changes what a given seed produces.
    const int t = RandomT();
    const int64_t ox = ModelBlend(t, m_origin[0].x, m_origin[1].x) * w / 100;
    const int64_t oy = ModelBlend(t, m_origin[0].y, m_origin[1].y) * h / 100;
    const int64_t sx = ModelBlend(t, m_originSpread[0].x, m_originSpread[1].x) * w / 100;
    const int64_t sy = ModelBlend(t, m_originSpread[0].y, m_originSpread[1].y) * h / 100;
    // A percentage of the longer side: 10 in an area of 1000 x 500 gives 100 pixels. Update
    // multiplies vx and vy by the life fraction, so they are the distance covered over the whole
    // life, not a speed per ms.
    const float speed = float(ModelBlend(t, m_move[0], m_move[1]) * m / 100);
    // The controller's tuned spread: (random mod 180) / pi radians.
    const float a = float(Random() % 180) / 3.1415f;
    const float r = float(Random() % 1000) / 1000.0f;
    p->orbit = a;
    p->x = float(ox) + float(sx) * std::cos(a) * r;
    p->y = float(oy) + float(sy) * std::sin(a) * r;
    p->vx = float(Random() % 1000 - 500) * speed / 500.0f;
    p->vy = float(Random() % 1000 - 500) * speed / 500.0f;
    p->size = float(ModelBlend(RandomT(), m_size[0], m_size[1]) * m / 100);
    p->depth = 100;
    // Both at 0 tell CLensFlareModel::Render that this particle has no walk position of its own.
    p->walkX = p->walkY = 0;
}

void CBubbleModel::SpawnPerspective(int w, int h, uint32_t now, Particle* p)
{
    const int64_t m = std::max(w, h);
    // Depth, box and size share this t, so a particle's size and spawn area go with its depth.
    // With factors 50 and 100, t = 250 gives a depth of 87, which Update uses to scale wind and
    // walk.
    const int t = RandomT();
    p->depth = int(ModelBlend(t, m_perspectiveFactor[0], m_perspectiveFactor[1]));
    int64_t box[4];
    // Even entries are x values in per cent of the width, odd ones y values in per cent of the
    // height.
    for (int i = 0; i < 4; ++i)
        box[i] = ModelBlend(t, m_box[0][i], m_box[1][i]) * (i % 2 == 0 ? w : h) / 100;
    p->size = float(ModelBlend(t, m_size[0], m_size[1]) * m / 100);
    // An empty box (inclusive corners) spawns at its corner.
    const int64_t bw = box[2] - box[0] + 1, bh = box[3] - box[1] + 1;
    p->x = float((bw > 0 ? Random() % bw : 0) + box[0]);
    p->y = float((bh > 0 ? Random() % bh : 0) + box[1]);
    p->walkX = p->x;
    p->walkY = p->y;
    if (m_moveModel == kMoveRandom) {
        p->vx = float(ModelBlendReal(RandomT(), -m_moveMax[0], m_moveMax[0]));
        p->vy = float(ModelBlendReal(RandomT(), -m_moveMax[1], m_moveMax[1]));
        p->ax = float(ModelBlendReal(RandomT(), -m_accelMax[0], m_accelMax[0]));
        p->ay = float(ModelBlendReal(RandomT(), -m_accelMax[1], m_accelMax[1]));
        // Each particle gets its own end times for the acceleration and the visible phase, so that
        // the particles do not turn or blink in step.
        p->accelEnd = now + Duration(RandomT(), m_accelDuration[0], m_accelDuration[1]);
        p->blink = kBlinkVisible;
        p->blinkTime = now + Duration(RandomT(), m_alphaOn[0], m_alphaOn[1]);
    } else {
        const float speed = float(ModelBlend(RandomT(), int64_t(m_move[0]) * m / 100, int64_t(m_move[1]) * m / 100));
        const float a = float(Random() % 180) / 3.1415f;
        p->orbit = a;
        p->vx = std::cos(a) * speed;
        p->vy = std::sin(a) * speed;
    }
}

void CBubbleModel::Spawn(int width, int height, uint32_t now, Particle* p)
{
    if (m_perspective)
        SpawnPerspective(width, height, now, p);
    else
        SpawnPlain(width, height, p);
    // Set after either spawn path, so both share the life and colour rules. Update divides the age
    // by this lifetime.
    p->birth = now;
    p->lifetime = Duration(RandomT(), m_ttl[0], m_ttl[1]);
    float rgb[3];
    BlendColor(RandomT(), m_color[0], m_color[1], rgb);
    p->r = rgb[0];
    p->g = rgb[1];
    p->b = rgb[2];
}

float CBubbleModel::BlinkFactor(Particle* p, uint32_t now)
{
    // At least 1, because the fades divide by it and AlphaTransTime may be 0.
    const float trans = float(std::max(1, m_alphaTrans));
    // Runs through the phases that ended since the last call: visible, fading out, invisible,
    // fading in. Each new end is counted from the old one rather than from now, so a late frame
    // does not shift the rhythm. Four steps are one full cycle; the limit keeps zero durations
    // from looping for ever.
    for (int step = 0; step < 4 && Passed(now, p->blinkTime); ++step) {
        switch (p->blink) {
        case kBlinkVisible:
            p->blink = kBlinkFadingOut;
            p->blinkTime += uint32_t(m_alphaTrans);
            break;
        case kBlinkFadingOut:
            p->blink = kBlinkInvisible;
            p->blinkTime += Duration(RandomT(), m_alphaOff[0], m_alphaOff[1]);
            break;
        case kBlinkInvisible:
            p->blink = kBlinkFadingIn;
            p->blinkTime += uint32_t(m_alphaTrans);
            break;
        default:
            p->blink = kBlinkVisible;
            p->blinkTime += Duration(RandomT(), m_alphaOn[0], m_alphaOn[1]);
            break;
        }
    }
    // With a visible phase that ended at 1000 and a transition of 1000 ms, now = 1250 is in the
    // fade-out that ends at 2000: 750 ms are left, so the factor is 0.75. When the steps above did
    // not catch up, this is negative and the clamps below absorb it.
    const float left = float(int32_t(p->blinkTime - now));
    switch (p->blink) {
    case kBlinkVisible:
        return 1.0f;
    case kBlinkInvisible:
        return 0.0f;
    case kBlinkFadingIn:
        return std::clamp(1.0f - left / trans, 0.0f, 1.0f);
    default:
        return std::clamp(left / trans, 0.0f, 1.0f);
    }
}

void CBubbleModel::Update(int width, int height, uint32_t now)
{
    if (m_moveModel == kMoveCyclone && m_cycloneVelocity > 0) {
        // One turn takes CycloneVelocity * 100 ms: 50 gives 5000 ms, and 1250 ms into it the angle
        // is 90 degrees. The remainder is taken in integers, before a float would round a large
        // tick count.
        const uint32_t period = uint32_t(m_cycloneVelocity) * 100;
        m_commonOrbit = float(now % period) * 360.0f / float(period) * kPi / 180.0f;
    }
    float* v = m_vertices.data();
    for (Particle& p : m_particles) {
        uint32_t age = now - p.birth;
        // The signed test also catches a birth that lies after now. Respawning in place keeps the
        // particle count, and with it the vertex count, constant.
        if (age > p.lifetime || int32_t(age) < 0) {
            Spawn(width, height, now, &p);
            age = 0;
        }
        const float life = p.lifetime > 0 ? float(age) / float(p.lifetime) : 0.0f;
        const float d = float(p.depth) / 100.0f;
        // Wind counts pixels per 500 ms, scaled by depth: wind 10 at depth 50 moves a particle 10
        // pixels in 1000 ms. The particle's own movement is added in proportion to its life.
        const float dx = float(m_windX) * d * float(age) / 500.0f + p.vx * life;
        const float dy = float(m_windY) * d * float(age) / 500.0f + p.vy * life;
        float wf = m_hexagonal ? 1.2f : 1.0f, hf = 1.0f;
        float x = p.x + dx, y = p.y + dy;
        float edge = 0.0f;
        float blink = 1.0f;
        if (m_moveModel == kMoveRandom) {
            x = p.walkX;
            y = p.walkY;
            if (Passed(now, p.accelEnd)) {
                p.ax = float(ModelBlendReal(RandomT(), -m_accelMax[0], m_accelMax[0]));
                p.ay = float(ModelBlendReal(RandomT(), -m_accelMax[1], m_accelMax[1]));
                p.accelEnd = now + Duration(RandomT(), m_accelDuration[0], m_accelDuration[1]);
            }
            // The limits use abs because a configured maximum may be negative, and std::clamp
            // needs its lower bound to be no greater than the upper.
            p.vx = std::clamp(p.vx + 0.03f * p.ax, -float(std::abs(m_moveMax[0])), float(std::abs(m_moveMax[0])));
            p.vy = std::clamp(p.vy + 0.03f * p.ay, -float(std::abs(m_moveMax[1])), float(std::abs(m_moveMax[1])));
            // One step is taken per call, whatever time has passed, so a second Update in the same
            // frame would move the walkers twice as far. A vx of 100 at depth 100 gives 0.03
            // pixels a step.
            p.walkX += p.vx * d * 0.03f / 100.0f;
            p.walkY += p.vy * d * 0.03f / 100.0f;
            edge = EdgeFactor(x, width);
            blink = BlinkFactor(&p, now);
        } else if (m_moveModel == kMoveCyclone) {
            // Only x orbits, around the middle of the area; y keeps its drift. The sine gives a
            // factor from 0.5 to 1.5 for both size and alpha, so a particle dims as it shrinks on
            // one half of its turn.
            const float c = p.orbit + m_commonOrbit;
            x = float(width) / 2.0f + std::cos(c) * (p.x + dx) / 2.0f;
            wf = hf = 1.0f + 0.5f * std::sin(c);
            edge = wf;
        } else {
            edge = EdgeFactor(x, width);
        }
        // Stored without the blink, so the lens flare that reads it stays lit while its particle
        // blinks.
        p.alpha = LifeRamp(life) * edge;
        const float a = p.alpha * blink;
        // The draw adds its colour to what is there (GL_ONE, GL_ONE), so a particle fades by
        // having its colour scaled down; the vertex alpha stays 1.
        const float extra[4] = {p.r * a, p.g * a, p.b * a, 1.0f};
        v = PutRect(v, x, y, p.size * wf, p.size * hf, 1.0f, 1.0f, extra, 4);
    }
}

void CBubbleModel::Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                          int intoTexture)
{
    // EnsureSprite comes last so that no texture is made when there is nothing to draw or no
    // shader to draw with.
    if (m_particles.empty() || !g_pShaderTextureColors || !EnsureSprite())
        return;
    Update(m_width, m_height, TQGetTickCount());
    if (!m_buffer.Upload(m_vertices.data(), m_vertices.size() * sizeof(float), GL_DYNAMIC_DRAW))
        return;
    g_pShaderTextureColors->Draw(ds, matrix, m_buffer.Get(), m_sprite->m_texture, GL_ONE, GL_ONE, GL_TRIANGLES,
                                 int(m_particles.size()) * 6);
}

void CBubbleModel::ResetGL()
{
    CBackgroundModel::ResetGL();
    m_buffer.Forget();
    if (m_sprite) {
        // Marked as not owned before the release, so that the lost context's texture name is not
        // deleted: in a new context the same number may belong to another object. The next draw
        // builds the sprite again.
        m_sprite->m_flags |= CGLDIB::kFlagNotOwned;
        m_sprite->Release();
        m_sprite = nullptr;
    }
}

// ---- Lens flares -------------------------------------------------------------------------

void CLensFlareModel::SetParam(const char* key, const char* value)
{
    // The bubble keys are handled first, so a flare model takes them all as well as its own.
    CBubbleModel::SetParam(key, value);
    if (!key || !value)
        return;
    if (KeyIs(key, "ColorFlare"))
        m_flareColor = ParseModelColor(value);
    else if (KeyIs(key, "RotationMin"))
        m_rotation[0] = ParseModelInt(value);
    else if (KeyIs(key, "RotationMax"))
        m_rotation[1] = ParseModelInt(value);
    else if (KeyIs(key, "ThicknessFactor"))
        m_thickness = ParseModelInt(value);
    else if (KeyIs(key, "LengthFactor"))
        m_length = ParseModelInt(value);
}

void CLensFlareModel::Spawn(int width, int height, uint32_t now, Particle* p)
{
    CBubbleModel::Spawn(width, height, now, p);
    const int64_t range = int64_t(m_rotation[1]) - m_rotation[0];
    // The upper end is left out: 30 and 60 give 30 to 59. When the maximum is not above the
    // minimum, the minimum is used, which also avoids a remainder by 0.
    const int64_t degrees = m_rotation[0] + (range > 0 ? Random() % range : 0);
    // The value is in whole degrees per second: 90 becomes a quarter turn in 1000 ms.
    p->rotation = float(degrees) * kPi / 180.0f / 1000.0f;
    // The flare's size values: arms reaching one particle size out from its
    // centre (LengthFactor 100), a fifth of that thick at the middle.
    p->flareW = p->flareH = p->size / 100.0f;
}

void CLensFlareModel::Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                             int intoTexture)
{
    // Must run first: it moves the particles and sets the alpha that the flares below read.
    CBubbleModel::Render(alpha, width, height, layout, matrix, ds, intoTexture);
    if (m_particles.empty() || !g_pShaderFill)
        return;
    const uint32_t now = TQGetTickCount();
    m_flares.resize(m_particles.size() * kFlareVertices * 4);
    float* v = m_flares.data();
    for (const Particle& p : m_particles) {
        const float b = p.flareW * float(m_thickness) / 100.0f;
        const float c = p.flareH * float(m_thickness) / 100.0f;
        const float d = p.flareH * float(m_length);
        // Four arms from the central square out to the tips, as
        // (x, y, weight): left, right, up, down.
        const float arms[4][6][3] = {
            {{-c, -b, 1}, {-c, b, 1}, {-d, -b, 0}, {-c, b, 1}, {-d, b, 0}, {-d, -b, 0}},
            {{c, -b, 1}, {c, b, 1}, {d, -b, 0}, {c, b, 1}, {d, b, 0}, {d, -b, 0}},
            {{-c, -c, 1}, {c, -c, 1}, {-c, -d, 0}, {c, -c, 1}, {c, -d, 0}, {-c, -d, 0}},
            {{-c, c, 1}, {c, c, 1}, {-c, d, 0}, {c, c, 1}, {c, d, 0}, {-c, d, 0}},
        };
        // The cut at 3600000 ms keeps the tick small enough for a float to hold exactly. It causes
        // no jump, since whole degrees per second over 3600 s always make whole turns: 1 degree
        // per second makes 10.
        const float angle = float(now % 3600000u) * p.rotation;
        const float cs = std::cos(angle), sn = std::sin(angle);
        // At the random walk's position; a plainly spawned particle's flare
        // sits on the particle's centre.
        const bool walks = p.walkX != 0.0f || p.walkY != 0.0f;
        const float cx = walks ? p.walkX : p.x + p.size / 2.0f;
        const float cy = walks ? p.walkY : p.y + p.size / 2.0f;
        for (const auto& arm : arms) {
            for (const auto& pt : arm) {
                *v++ = cx + pt[0] * cs - pt[1] * sn;
                *v++ = cy + pt[0] * sn + pt[1] * cs;
                *v++ = 0.0f;
                *v++ = pt[2] * p.alpha;
            }
        }
    }
    if (!m_flareBuffer.Upload(m_flares.data(), m_flares.size() * sizeof(float), GL_DYNAMIC_DRAW))
        return;
    // The stride of 16 bytes is the four floats written per vertex: x, y, z and the weight, which
    // is the particle's alpha at the central square and 0 at the tips.
    g_pShaderFill->DrawWeighted(ds, matrix, 255, int(m_flareColor), m_flareBuffer.Get(), GL_TRIANGLES,
                                int(m_particles.size()) * kFlareVertices, 16, 0, 1);
}

void CLensFlareModel::ResetGL()
{
    CBubbleModel::ResetGL();
    m_flareBuffer.Forget();
}

// ---- Sprites flying outward -------------------------------------------------------------

CMoveForwardModel::~CMoveForwardModel()
{
    // Still set when the model goes away before a Resize has turned the image into a texture.
    delete m_pending;
    if (m_sprite)
        m_sprite->Release();
}

void CMoveForwardModel::InitFromMessage(CTQMSG* msg)
{
    // Only decodes the image; the texture needs the GL context, so it waits for Resize on the main
    // thread.
    ReadModelImage(msg, false, kPngStraightAlpha, &m_pending);
}

void CMoveForwardModel::Resize(int width, int height)
{
    m_width = width;
    m_height = height;
    // The decoded image is used up once; later resizes keep the texture made from it.
    if (m_pending) {
        if (m_sprite)
            m_sprite->Release();
        m_sprite = new CGLDIB(m_pending, 0);
        delete m_pending;
        m_pending = nullptr;
    }
    // Without an image m_sprites stays empty, and Render stops at its first test.
    if (!m_sprite)
        return;
    const uint32_t now = TQGetTickCount();
    m_sprites.assign(size_t(m_spriteCount), Sprite());
    for (Sprite& s : m_sprites)
        Spawn(width, height, now, &s);
    m_vertices.assign(m_sprites.size() * 6 * kSpriteFloats, 0.0f);
    m_buffer.Release();
}

void CMoveForwardModel::Spawn(int width, int height, uint32_t now, Sprite* s)
{
    int angle;
    if (m_spriteCount < 2) {
        angle = Random() % 360;
    } else {
        // Each sprite goes one even step on from the last one spawned, give or take up to half a
        // step, so directions stay spread out but irregular. With 8 sprites the step is 45 and the
        // spread 22, so the next angle lies 24 to 67 degrees further on.
        const int spread = 180 / m_spriteCount;
        angle = m_lastAngle + 360 / m_spriteCount + int(ModelBlend(RandomT(), -spread, spread));
        while (angle > 360)
            angle -= 360;
    }
    m_lastAngle = angle;
    const int64_t r1 = ModelBlend(RandomT(), m_move[0], m_move[1]);
    const int64_t r2 = ModelBlend(RandomT(), m_move[0], m_move[1]);
    // The smaller pick is the start and the larger the end, so a sprite moves outward and grows.
    // Picks of 800 and 200 give 0.2 to 0.8; at angle 0 with e = 500 it starts 100 pixels from the
    // origin and travels 300 more.
    const float c = float(std::min(r1, r2)) / 1000.0f, d = float(std::max(r1, r2)) / 1000.0f;
    const float e = float(int64_t(width) * m_originSpread[0].x / 100);
    const float f = float(int64_t(height) * m_originSpread[0].y / 100);
    const float a = float(angle) * kPi / 180.0f;
    s->startX = float(int64_t(width) * m_origin[0].x / 100) + std::cos(a) * c * e;
    s->startY = float(int64_t(height) * m_origin[0].y / 100) + std::sin(a) * c * f;
    s->travelX = (d - c) * std::cos(a) * e;
    s->travelY = (d - c) * std::sin(a) * f;
    s->scaleFrom = c;
    s->scaleTo = d;
    s->birth = now;
    s->lifetime = Duration(RandomT(), m_ttl[0], m_ttl[1]);
}

void CMoveForwardModel::Render(int alpha, int width, int height, int layout, const float* matrix, CSurfDrawState* ds,
                               int intoTexture)
{
    if (m_sprites.empty() || !m_sprite || m_sprite->m_texture == 0 || !g_pShaderTexture)
        return;
    const uint32_t now = TQGetTickCount();
    float* v = m_vertices.data();
    const float tw = float(m_sprite->m_width), th = float(m_sprite->m_height);
    for (Sprite& s : m_sprites) {
        uint32_t age = now - s.birth;
        if (age > s.lifetime || int32_t(age) < 0) {
            Spawn(m_width, m_height, now, &s);
            // Spawn has just set the birth to now, so the age worked out above belongs to the old
            // life.
            age = 0;
        }
        const float life = s.lifetime > 0 ? float(age) / float(s.lifetime) : 0.0f;
        const float scale = s.scaleFrom + (s.scaleTo - s.scaleFrom) * life;
        const float w = tw * scale, h = th * scale;
        // The path is that of the sprite's centre; half the scaled size is taken off because
        // PutRect wants the upper-left corner, which keeps the growth centred.
        const float x = s.startX + s.travelX * life - w / 2.0f;
        const float y = s.startY + s.travelY * life - h / 2.0f;
        const float a = EdgeFactor(x, m_width) * LifeRamp(life) * m_alphaMax;
        v = PutRect(v, x, y, w, h, m_sprite->m_uExtent, m_sprite->m_vExtent, &a, 1);
    }
    if (!m_buffer.Upload(m_vertices.data(), m_vertices.size() * sizeof(float), GL_DYNAMIC_DRAW))
        return;
    g_pShaderTexture->DrawVertexAlpha(ds, matrix, 255, m_buffer.Get(), m_sprite->m_texture, GL_TRIANGLES,
                                      int(m_sprites.size()) * 6, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void CMoveForwardModel::ResetGL()
{
    CBackgroundModel::ResetGL();
    m_buffer.Forget();
    if (m_sprite) {
        m_sprite->m_flags |= CGLDIB::kFlagNotOwned;
        m_sprite->Release();
        m_sprite = nullptr;
    }
    // Render then returns at its first test; Resize fills the list again once there is a sprite.
    m_sprites.clear();
}

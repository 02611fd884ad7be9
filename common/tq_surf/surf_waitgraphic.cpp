/*
 * Draws two wait animations, expanding rings and bouncing dots, whose frames are computed from the
 * tick count, so no position is stored between draws. The shared base CSurfWaitAnimation registers
 * with the root for regular frames while the surf has alpha and leaves when the alpha drops to 0.
 * InitFromMessage reads the parameters, and the next DrawContent builds the GL objects if they are
 * absent or the diameter has changed. RingAt and DotAt then turn the time into alpha, scale,
 * position and colour for each item.
 */
#include "tq_surf/surf_waitgraphic.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtime.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_root.h"

namespace {

constexpr int kPropertyAlpha = 1;
constexpr int kPropertyEnabled = 0x10000;
constexpr float kPi = 3.14159265358979f;

// Serves both registered codes; a code other than the rings' gives the dots.
CSurf* CreateWaitGraphic(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1, int typeCode)
{
    if (typeCode == kSurfTypeWaitRings)
        return new CSurfWaitGraphic3(parent, id, rect0, rect1, typeCode);
    return new CSurfWaitGraphic4(parent, id, rect0, rect1, typeCode);
}

// A u32 field of a record held to 0..limit.
int ReadCount(CTQMSG* msg, int limit)
{
    // Compared as unsigned, so a field of 0xFFFFFFFF becomes the limit instead of -1, and the
    // result is never negative.
    return int(std::min<uint32_t>(msg->GetU32(), uint32_t(limit)));
}

// Resets the caller's name after queuing the release, so a second call does nothing and the next
// draw sees that a buffer is needed.
void ReleaseBuffer(uint32_t* buffer)
{
    if (*buffer != kGLNoName)
        GetGLReleaseQueues().ReleaseBuffer(*buffer);
    *buffer = kGLNoName;
}

// Returns kGLNoName when GL gives no name, which callers must check before drawing. The array
// buffer binding is cleared on success.
uint32_t UploadBuffer(const float* data, size_t bytes, GLenum usage)
{
    GLuint name = 0;
    glGenBuffers(1, &name);
    if (name == 0)
        return kGLNoName;
    glBindBuffer(GL_ARRAY_BUFFER, name);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), data, usage);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return name;
}

} // namespace

void RegisterSurfWaitGraphicTypes()
{
    RegisterSurfType(kSurfTypeWaitRings, CreateWaitGraphic);
    RegisterSurfType(kSurfTypeWaitDots, CreateWaitGraphic);
}

// ---- Start and stop -------------------------------------------------------------------

CSurfWaitAnimation::CSurfWaitAnimation(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1,
                                       int typeCode)
    : CSurf(parent, id, rect0, rect1, typeCode)
{}

// Takes the surf off the root's frame and timer lists, which were given its pointer, before the
// object goes away.
CSurfWaitAnimation::~CSurfWaitAnimation()
{
    Stop();
    if (CSurfRoot* root = GetSurfRoot())
        root->RemoveTimers(this);
}

// Start and Stop may be called repeatedly, as the alpha setters do on every call: m_running lets
// one AddFrameRateClient through for each RemoveFrameRateClient.
void CSurfWaitAnimation::Start()
{
    if (m_running)
        return;
    m_running = true;
    if (CSurfRoot* root = GetSurfRoot())
        root->AddFrameRateClient(this, kFrameIntervalMs);
}

void CSurfWaitAnimation::Stop()
{
    if (!m_running)
        return;
    m_running = false;
    if (CSurfRoot* root = GetSurfRoot())
        root->RemoveFrameRateClient(this);
}

void CSurfWaitAnimation::SetAlpha(int alpha)
{
    if (alpha > 0)
        Start();
    else
        Stop();
    CSurf::SetAlpha(alpha);
}

int CSurfWaitAnimation::SetAlphaAndRedraw(int alpha, int noRedraw)
{
    if (alpha > 0)
        Start();
    else
        Stop();
    return CSurf::SetAlphaAndRedraw(alpha, noRedraw);
}

// This can start the frames but not stop them: a value of 0 leaves them running until SetAlpha,
// SetAlphaAndRedraw or ApplyAnimation sees an alpha of 0.
void CSurfWaitAnimation::SetProperty(int property, int value, uint32_t ms)
{
    if (property == kPropertyAlpha && value > 0)
        Start();
    CSurf::SetProperty(property, value, ms);
}

void CSurfWaitAnimation::ApplyAnimation(CSurfAnimation* animation)
{
    if (animation && animation->GetKind() == SURF_ANIM_ALPHA) {
        // Judged by the animation's current value, not its target, so a fade-out keeps its frames
        // until it actually reaches 0.
        if (animation->GetCurrent() > 0)
            Start();
        else
            Stop();
    }
    CSurf::ApplyAnimation(animation);
}

// ---- Expanding rings ------------------------------------------------------------------

CSurfWaitGraphic3::CSurfWaitGraphic3(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1,
                                     int typeCode)
    : CSurfWaitAnimation(parent, id, rect0, rect1, typeCode)
{}

CSurfWaitGraphic3::~CSurfWaitGraphic3()
{
    ReleaseBuffer(&m_buffer);
}

void CSurfWaitGraphic3::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    const uint32_t colour = msg->GetColor();
    const int rings = ReadCount(msg, kMaxItems);
    const int period = ReadCount(msg, INT32_MAX);
    const int growth = ReadCount(msg, INT32_MAX);
    const int diameter = ReadCount(msg, kMaxDiameter);
    const int lineWidth = ReadCount(msg, kMaxDiameter);
    // The fields are read into locals first, so a short record changes nothing in the surf.
    if (msg->GetError())
        return;
    m_color = colour;
    m_rings = rings;
    m_period = period;
    m_growth = growth;
    m_lineWidth = lineWidth;
    // The buffer holds points at the full diameter, so a new diameter makes it useless. Colour,
    // times and line width are applied at each draw and need no rebuild.
    if (diameter != m_diameter)
        ReleaseBuffer(&m_buffer);
    m_diameter = diameter;
}

void CSurfWaitGraphic3::ResetGL()
{
    // Forgets the name without queuing a release, unlike the destructor; the next DrawContent
    // uploads the ring again.
    m_buffer = kGLNoName;
}

int CSurfWaitGraphic3::PointCount(int diameter)
{
    return std::clamp(diameter, 16, 128);
}

// Alpha rises over the first quarter of the growth time, holds, and falls over the second half,
// while the scale goes from 0.25 to 1. With growth 1000, b = 125 gives alpha 127 and scale about
// 0.34; b = 750 gives 127 and about 0.81. Past the growth time the ring is hidden, so a period
// longer than the growth leaves a pause.
bool CSurfWaitGraphic3::RingAt(uint32_t b, int* alpha, float* scale) const
{
    const int64_t d = m_growth;
    if (d <= 0 || b > d)
        return false;
    const int64_t rise = d * 25 / 100;
    const int64_t fall = d * 50 / 100;
    int64_t a = 255;
    // With a growth under 4 the rise is 0 and this branch is never entered, so the division cannot
    // be by zero.
    if (int64_t(b) < rise)
        a = int64_t(b) * 255 / rise;
    else if (int64_t(b) > fall)
        a = (d - int64_t(b)) * 255 / (d - fall);
    *alpha = int(a);
    *scale = (float(b) * 750.0f / float(d) + 250.0f) / 1000.0f;
    return true;
}

void CSurfWaitGraphic3::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    m_style |= 0x40000;
    // The ring count and the period are divisors below, so zero must stop here.
    if (!g_pShaderFill || m_rings <= 0 || m_period <= 0 || m_growth <= 0)
        return;
    if (m_buffer == kGLNoName) {
        const int n = PointCount(m_diameter);
        std::vector<float> points(size_t(n) * 3);
        const float radius = float(m_diameter) / 2.0f;
        for (int i = 0; i < n; ++i) {
            // Dividing by n - 1 puts the last point on the first, which closes the line strip.
            const float angle = float(i) * 2.0f * kPi / float(n - 1);
            points[size_t(i) * 3] = std::cos(angle) * radius;
            points[size_t(i) * 3 + 1] = std::sin(angle) * radius;
            points[size_t(i) * 3 + 2] = 0.0f;
        }
        m_buffer = UploadBuffer(points.data(), points.size() * sizeof(float), GL_DYNAMIC_DRAW);
        if (m_buffer == kGLNoName)
            return;
        m_vertexCount = n;
    }
    glLineWidth(float(std::max(1, m_lineWidth)));
    UpdateMatrix(matrix, ds);
    const int l = ds->layout == 1 ? 1 : 0;
    const float cx = float(m_rect[l].dx) / 2.0f, cy = float(m_rect[l].dy) / 2.0f;
    const uint32_t now = TQGetTickCount();
    const uint32_t step = uint32_t(m_growth / m_rings);
    for (int j = 0; j < m_rings; ++j) {
        // With growth 1200, 3 rings and period 1600 the rings are 400 apart: at tick 1000 they
        // stand at 1000, 1400 and 200, and the second is hidden because it is past 1200.
        const uint32_t b = (now + uint32_t(j) * step) % uint32_t(m_period);
        int ringAlpha = 0;
        float s = 1.0f;
        if (!RingAt(b, &ringAlpha, &s))
            continue;
        float ring[16];
        // Moves to the surf's centre before scaling, so the ring grows around that centre. The
        // work is done in a copy because each ring starts from the unchanged m_model.
        MatrixTranslate(cx, cy, 0.0f, CSurf::m_model, ring);
        MatrixScale(s, s, 1.0f, ring, ring);
        g_pShaderFill->Draw(ds, ring, alpha * ringAlpha / 255, int(m_color), m_buffer, GL_LINE_STRIP, m_vertexCount, 12,
                            0, 0);
    }
    // Line width is shared GL state, so it goes back to 1 for later line draws.
    glLineWidth(1.0f);
}

// ---- Bouncing dots --------------------------------------------------------------------

CSurfWaitGraphic4::CSurfWaitGraphic4(CSurf* parent, uint32_t id, const CTQRect& rect0, const CTQRect& rect1,
                                     int typeCode)
    : CSurfWaitAnimation(parent, id, rect0, rect1, typeCode)
{}

CSurfWaitGraphic4::~CSurfWaitGraphic4()
{
    ReleaseBuffer(&m_quad);
    if (m_texture)
        m_texture->Release();
}

void CSurfWaitGraphic4::InitFromMessage(CTQMSG* msg, uint32_t flags)
{
    const uint32_t rest = msg->GetColor();
    const uint32_t jump = msg->GetColor();
    const int jumpMs = ReadCount(msg, INT32_MAX / 2);
    const int pause = ReadCount(msg, INT32_MAX / 2);
    const int dots = ReadCount(msg, kMaxItems);
    const int diameter = ReadCount(msg, kMaxDiameter);
    const int phase = ReadCount(msg, INT32_MAX);
    if (msg->GetError())
        return;
    m_restColor = rest;
    m_jumpColor = jump;
    m_jump = jumpMs;
    m_pause = pause;
    m_dots = dots;
    m_phaseStep = phase;
    // The texture and the quad depend on the diameter alone; DotAt reads the colours and times
    // afresh at each draw.
    if (diameter != m_diameter)
        m_built = false;
    m_diameter = diameter;
}

void CSurfWaitGraphic4::SetProperty(int property, int value, uint32_t ms)
{
    // Dropped here, so this property never reaches the base classes; alpha and the rest pass
    // through.
    if (property == kPropertyEnabled)
        return;
    CSurfWaitAnimation::SetProperty(property, value, ms);
}

void CSurfWaitGraphic4::ResetGL()
{
    m_built = false;
    m_quad = kGLNoName;
    if (m_texture) {
        m_texture->m_flags |= CGLDIB::kFlagNotOwned;
        m_texture->Release();
        m_texture = nullptr;
    }
}

// Gives a disc with a soft edge about one pixel wide, using squared distances to avoid a root. For
// side 12 the centre is 6, inner is 25 and outer 36: pixel (1, 4) has f = 29 and gets 7 * 255 / 11
// = 162.
int CSurfWaitGraphic4::DotAlpha(int side, int x, int y)
{
    const int64_t c = side / 2;
    const int64_t f = (x - c) * (x - c) + (y - c) * (y - c);
    const int64_t inner = (c - 1) * (c - 1), outer = c * c;
    if (f <= inner)
        return 255;
    if (f > outer)
        return 0;
    return int((outer - f) * 255 / (outer - inner));
}

void CSurfWaitGraphic4::DotAt(uint32_t now, int i, int w, int h, float* centreX, float* centreY, uint32_t* colour) const
{
    const int d = m_diameter;
    const uint32_t period = uint32_t(m_jump) + uint32_t(m_pause);
    float lift = 0.0f;
    *colour = m_restColor;
    if (period > 0) {
        // Each dot runs m_phaseStep behind the one before it: with a step of 100, dot 2 is where
        // dot 0 was 200 ticks ago. The first m_jump ticks of the period are the jump, the rest is
        // the pause.
        const uint32_t u = (now - uint32_t(i) * uint32_t(m_phaseStep)) % period;
        if (u < uint32_t(m_jump)) {
            // Half a sine wave: 0 at take-off, 1 at the top, 0 at landing. It drives both height
            // and colour, so the dot shows the full jump colour at the top. m_jump cannot be 0
            // here, since u is below it.
            const float b = std::sin(float(u) * kPi / float(m_jump));
            uint32_t mixed = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const float rest = float((m_restColor >> shift) & 0xFF);
                const float jump = float((m_jumpColor >> shift) & 0xFF);
                const int v = std::clamp(int(rest + (jump - rest) * b), 0, 255);
                mixed |= uint32_t(v) << shift;
            }
            *colour = mixed;
            lift = float(int64_t(h) - d) * b;
        }
    }
    // One dot stands in the middle; more spread from edge to edge.
    if (m_dots == 1)
        *centreX = float(w) / 2.0f;
    else
        *centreX = float(d) / 2.0f + float((int64_t(w) - d) * i) / float(std::max(1, m_dots - 1));
    *centreY = float(int64_t(h) - d) + float(d) / 2.0f - lift;
}

void CSurfWaitGraphic4::DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds)
{
    if (!g_pShaderText || m_dots <= 0 || m_diameter <= 0)
        return;
    // The texture side is the diameter rounded up to a multiple of 4: 10 becomes 12, 8 stays 8.
    const int s = (m_diameter + 3) / 4 * 4;
    if (!m_built) {
        ResetGL();
        std::vector<uint8_t> pixels(size_t(s) * size_t(s));
        for (int y = 0; y < s; ++y)
            for (int x = 0; x < s; ++x)
                pixels[size_t(y) * size_t(s) + size_t(x)] = uint8_t(DotAlpha(s, x, y));
        GLuint texture = 0;
        glGenTextures(1, &texture);
        if (texture == 0)
            return;
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, s, s, 0, GL_ALPHA, GL_UNSIGNED_BYTE, pixels.data());
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        m_texture = new CGLDIB(texture, s, s, s, s);
        m_texture->m_flags |= CGLDIB::kFlagAlpha;
        const float d = float(m_diameter);
        // Four vertices of x, y, z, u, v. The quad is as wide as the diameter and shows the whole
        // texture.
        const float quad[] = {0, 0, 0, 0, 0, 0, d, 0, 0, 1, d, 0, 0, 1, 0, d, d, 0, 1, 1};
        m_quad = UploadBuffer(quad, sizeof(quad), GL_STATIC_DRAW);
        m_built = m_quad != kGLNoName;
        if (!m_built)
            return;
    }
    UpdateMatrix(matrix, ds);
    const int l = ds->layout == 1 ? 1 : 0;
    // Read once for the whole frame, so the dots keep their exact phase distance.
    const uint32_t now = TQGetTickCount();
    for (int i = 0; i < m_dots; ++i) {
        float x = 0, y = 0;
        uint32_t colour = 0;
        DotAt(now, i, m_rect[l].dx, m_rect[l].dy, &x, &y, &colour);
        float dot[16];
        MatrixTranslate(x - float(s) / 2.0f, y - float(s) / 2.0f, 0.0f, CSurf::m_model, dot);
        g_pShaderText->Draw(ds, dot, alpha, int(colour), m_quad, m_texture->m_texture, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    }
}

#include "tq_graphics/opengl/shader_warmup.h"

#include "tq_graphics/opengl/shader_draw.h"

#include "tq_core/util/tqtrace.h"

#include <algorithm>
#include <utility>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <vector>

namespace {

// Where a state draws: the window's framebuffer (as it is current: the
// window's colour format with its depth and stencil buffer), or an RGBA
// texture with nothing else attached (what a surf renders its cache and
// its text into).
enum Target : uint8_t { kWindow, kTexture };
enum Blend : uint8_t { kBlendNormal, kBlendPremultiplied, kBlendAdditive, kBlendOff };
// The texture a sampling program reads: filter, and whether its sides are
// powers of two (the driver's code differs for each).
enum Sampling : uint8_t { kNoTexture, kLinearNpot, kLinearPot, kNearestNpot };

struct WarmState {
    Target target;
    Blend blend;
    Sampling sampling;
};

// The states, the likeliest first; each costs the driver tens of
// milliseconds, so only those the draw operations mostly ask for. Programs
// that sample a texture draw images premultiplied (GL_ONE,
// GL_ONE_MINUS_SRC_ALPHA), linear at any size, and a surf's own cache
// texture with nearest filtering; then straight alpha. Programs that do not
// sample blend kind 0 and 1 of SetBlendKind (straight and additive) into
// the window, and straight into a surf's texture (its cached content).
constexpr WarmState kSamplingStates[] = {
    {kWindow, kBlendPremultiplied, kLinearNpot},
    {kWindow, kBlendPremultiplied, kLinearPot},
    {kWindow, kBlendPremultiplied, kNearestNpot},
    {kWindow, kBlendNormal, kLinearNpot},
};
// Video planes (one byte a texel) are drawn only by the picture programs:
// opaque with blending off, or with straight alpha while a view fades,
// from linear textures of the picture's size. Opaque first: a program
// queued as one or the other takes only its own.
constexpr WarmState kVideoStates[] = {
    {kWindow, kBlendOff, kLinearNpot},
    {kWindow, kBlendNormal, kLinearNpot},
};
constexpr WarmState kPlainStates[] = {
    {kWindow, kBlendNormal, kNoTexture},
    {kWindow, kBlendAdditive, kNoTexture},
    {kTexture, kBlendNormal, kNoTexture},
};

// Texture units a program may sample (the video programs read three).
constexpr int kUnits = 3;
// Zero bytes enough for three vertices of the widest layout.
constexpr size_t kVertexBytes = 1024;
// Sides of the warm-up's own textures and target.
constexpr int kNpotSide = 3;
constexpr int kPotSide = 4;

struct Entry {
    GLuint program;
    GLenum textureFormat;
    WarmUpBlend blend;
    int drawn = 0;     // states drawn so far
    int samplers = -1; // unknown until its first state (made without a context)
};

class CWarmUp {
public:
    void Queue(GLuint program, GLenum format, WarmUpBlend blend)
    {
        if (program == kGLNoName)
            return;
        Forget(program);
        m_entries.push_back({program, format, blend});
        if (GfxIsContextCurrent())
            m_entries.back().samplers = CountSamplers(program);
    }

    void Forget(GLuint program)
    {
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                       [program](const Entry& e) { return e.program == program; }),
                        m_entries.end());
    }

    int Pending() const
    {
        int n = 0;
        for (const Entry& e : m_entries)
            n += StateCount(e) - e.drawn;
        return n;
    }

    bool Step()
    {
        if (!GfxIsContextCurrent() || glCreateProgram == nullptr || glGenFramebuffers == nullptr)
            return false;
        // Breadth first: the entry with the fewest states drawn.
        Entry* next = nullptr;
        for (Entry& e : m_entries)
            if (e.drawn < StateCount(e) && (next == nullptr || e.drawn < next->drawn))
                next = &e;
        if (next == nullptr) {
            if (m_states > 0) {
                // The driver compiles on the drawing thread: its CPU time
                // is the warm-up's cost, the span how long it was spread.
                DebugTrace(
                    "shader warm-up: %d states drawn in %d ms, %d ms of CPU, over %d ms\n", m_states,
                    int(m_totalUs / 1000), int(m_cpuUs / 1000),
                    int(std::chrono::duration_cast<std::chrono::milliseconds>(m_lastEnd - m_firstStart).count()));
                m_states = 0;
                m_totalUs = 0;
                m_cpuUs = 0;
            }
            return false;
        }
        if (next->samplers < 0)
            next->samplers = CountSamplers(next->program);
        const WarmState state = StatesOf(*next).first[next->drawn];
        ++next->drawn;
        const auto start = std::chrono::steady_clock::now();
        if (m_states == 0)
            m_firstStart = start;
        const uint64_t cpuStart = ThreadCpuUs();
        Draw(*next, state);
        const auto end = std::chrono::steady_clock::now();
        m_totalUs += uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(end - start).count());
        m_cpuUs += ThreadCpuUs() - cpuStart;
        m_lastEnd = end;
        ++m_states;
        return true;
    }

    void Release()
    {
        if (GfxIsContextCurrent()) {
            if (m_framebuffer != 0)
                glDeleteFramebuffers(1, &m_framebuffer);
            GLuint textures[] = {m_target, m_linearNpot, m_nearestNpot, m_linearPot};
            for (GLuint t : textures)
                if (t != 0)
                    glDeleteTextures(1, &t);
            if (m_vertices != 0)
                glDeleteBuffers(1, &m_vertices);
        }
        *this = CWarmUp();
    }

private:
    // The states a program's draws can reach, by whether it samples and
    // what: unknown samplers count as sampling until its first state.
    static std::pair<const WarmState*, int> StatesOf(const Entry& e)
    {
        if (e.samplers == 0)
            return {kPlainStates, int(std::size(kPlainStates))};
        if (e.textureFormat == GL_LUMINANCE) {
            if (e.blend == WarmUpBlend::kOff)
                return {kVideoStates, 1};
            if (e.blend == WarmUpBlend::kStraight)
                return {kVideoStates + 1, 1};
            return {kVideoStates, int(std::size(kVideoStates))};
        }
        return {kSamplingStates, int(std::size(kSamplingStates))};
    }
    static int StateCount(const Entry& e) { return StatesOf(e).second; }

    static uint64_t ThreadCpuUs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return uint64_t(t.tv_sec) * 1000000u + uint64_t(t.tv_nsec) / 1000u;
    }

    static int CountSamplers(GLuint program)
    {
        GLint uniforms = 0;
        glGetProgramiv(program, GL_ACTIVE_UNIFORMS, &uniforms);
        int samplers = 0;
        for (GLint i = 0; i < uniforms; ++i) {
            char name[64];
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveUniform(program, GLuint(i), sizeof name, &length, &size, &type, name);
            if (type == GL_SAMPLER_2D)
                ++samplers;
        }
        return samplers;
    }

    static GLuint MakeTexture(GLenum format, int side, GLenum filter)
    {
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        const uint8_t texels[kPotSide * kPotSide * 4] = {};
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), side, side, 0, format, GL_UNSIGNED_BYTE, texels);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GLint(filter));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GLint(filter));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        return t;
    }

    // The objects of one texture format: a linear texture of each size
    // kind and a nearest one (remade when the format changes).
    void MakeTextures(GLenum format)
    {
        if (m_textureFormat == format && m_linearPot != 0)
            return;
        for (GLuint* t : {&m_linearNpot, &m_nearestNpot, &m_linearPot})
            if (*t != 0)
                glDeleteTextures(1, t);
        m_linearNpot = MakeTexture(format, kNpotSide, GL_LINEAR);
        m_nearestNpot = MakeTexture(format, kNpotSide, GL_NEAREST);
        m_linearPot = MakeTexture(format, kPotSide, GL_LINEAR);
        m_textureFormat = format;
    }

    bool MakeTarget()
    {
        if (m_framebuffer != 0)
            return true;
        m_target = MakeTexture(GL_RGBA, kPotSide, GL_NEAREST);
        glGenFramebuffers(1, &m_framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_framebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_target, 0);
        return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }

    void MakeVertices()
    {
        if (m_vertices != 0)
            return;
        const std::vector<uint8_t> zeros(kVertexBytes, 0);
        glGenBuffers(1, &m_vertices);
        glBindBuffer(GL_ARRAY_BUFFER, m_vertices);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(kVertexBytes), zeros.data(), GL_STATIC_DRAW);
    }

    // The layout the program was last drawn with; before its first draw,
    // its active attributes packed as floats in location order.
    static void LayoutOf(GLuint program, shaderdraw::VertexLayout& layout)
    {
        // A layout whose three vertices lie beyond the warm-up's buffer (an
        // attribute far into a large one) is packed anew.
        if (shaderdraw::GetLastLayout(program, layout) &&
            std::all_of(std::begin(layout), std::end(layout), [](const shaderdraw::AttribLayout& a) {
                return !a.set || a.offset + 3 * uintptr_t(a.stride) + 16 * sizeof(float) <= kVertexBytes;
            }))
            return;
        GLint count = 0;
        glGetProgramiv(program, GL_ACTIVE_ATTRIBUTES, &count);
        GLint sizes[shaderdraw::kLayoutAttribs] = {};
        for (GLint i = 0; i < count; ++i) {
            char name[64];
            GLsizei length = 0;
            GLint size = 0;
            GLenum type = 0;
            glGetActiveAttrib(program, GLuint(i), sizeof name, &length, &size, &type, name);
            const GLint location = glGetAttribLocation(program, name);
            if (location < 0 || location >= shaderdraw::kLayoutAttribs)
                continue;
            sizes[location] = type == GL_FLOAT ? 1 : type == GL_FLOAT_VEC2 ? 2 : type == GL_FLOAT_VEC3 ? 3 : 4;
        }
        GLsizei stride = 0;
        for (GLint size : sizes)
            stride += size * GLsizei(sizeof(float));
        uintptr_t offset = 0;
        for (int i = 0; i < shaderdraw::kLayoutAttribs; ++i) {
            layout[i] = shaderdraw::AttribLayout();
            if (sizes[i] == 0)
                continue;
            layout[i].set = true;
            layout[i].size = sizes[i];
            layout[i].type = GL_FLOAT;
            layout[i].stride = stride;
            layout[i].offset = offset;
            offset += uintptr_t(sizes[i]) * sizeof(float);
        }
    }

    static void SetBlend(Blend blend)
    {
        if (blend == kBlendOff) {
            glDisable(GL_BLEND);
            return;
        }
        glEnable(GL_BLEND);
        const GLenum src = blend == kBlendPremultiplied ? GL_ONE : GL_SRC_ALPHA;
        const GLenum dst = blend == kBlendAdditive ? GL_ONE : GL_ONE_MINUS_SRC_ALPHA;
        glBlendFuncSeparate(src, dst, src, dst);
    }

    // What a state's draw changes, as it was before.
    struct Saved {
        GLint program = 0, framebuffer = 0, arrayBuffer = 0, activeTexture = 0;
        GLint textures[kUnits] = {};
        GLboolean blend = GL_FALSE, stencil = GL_FALSE, depth = GL_FALSE;
        GLint blendSrc = 0, blendDst = 0, blendSrcAlpha = 0, blendDstAlpha = 0;
        struct Array {
            GLint enabled = 0, size = 0, type = 0, normalized = 0, stride = 0, buffer = 0;
            void* pointer = nullptr;
        } arrays[shaderdraw::kLayoutAttribs];

        void Take()
        {
            glGetIntegerv(GL_CURRENT_PROGRAM, &program);
            glGetIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
            glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
            glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
            for (int u = 0; u < kUnits; ++u) {
                glActiveTexture(GLenum(GL_TEXTURE0 + u));
                glGetIntegerv(GL_TEXTURE_BINDING_2D, &textures[u]);
            }
            blend = glIsEnabled(GL_BLEND);
            stencil = glIsEnabled(GL_STENCIL_TEST);
            depth = glIsEnabled(GL_DEPTH_TEST);
            glGetIntegerv(GL_BLEND_SRC_RGB, &blendSrc);
            glGetIntegerv(GL_BLEND_DST_RGB, &blendDst);
            glGetIntegerv(GL_BLEND_SRC_ALPHA, &blendSrcAlpha);
            glGetIntegerv(GL_BLEND_DST_ALPHA, &blendDstAlpha);
            for (GLuint i = 0; i < GLuint(shaderdraw::kLayoutAttribs); ++i) {
                Array& a = arrays[i];
                glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &a.enabled);
                glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &a.size);
                glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_TYPE, &a.type);
                glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED, &a.normalized);
                glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &a.stride);
                glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING, &a.buffer);
                glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &a.pointer);
            }
        }

        void Restore() const
        {
            for (GLuint i = 0; i < GLuint(shaderdraw::kLayoutAttribs); ++i) {
                const Array& a = arrays[i];
                glBindBuffer(GL_ARRAY_BUFFER, GLuint(a.buffer));
                glVertexAttribPointer(i, a.size, GLenum(a.type), GLboolean(a.normalized), a.stride, a.pointer);
                if (a.enabled)
                    glEnableVertexAttribArray(i);
                else
                    glDisableVertexAttribArray(i);
            }
            glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
            for (int u = 0; u < kUnits; ++u) {
                glActiveTexture(GLenum(GL_TEXTURE0 + u));
                glBindTexture(GL_TEXTURE_2D, GLuint(textures[u]));
            }
            glActiveTexture(GLenum(activeTexture));
            glBlendFuncSeparate(GLenum(blendSrc), GLenum(blendDst), GLenum(blendSrcAlpha), GLenum(blendDstAlpha));
            blend ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
            stencil ? glEnable(GL_STENCIL_TEST) : glDisable(GL_STENCIL_TEST);
            depth ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
            glBindFramebuffer(GL_FRAMEBUFFER, GLuint(framebuffer));
            glUseProgram(GLuint(program));
        }
    };

    void Draw(const Entry& entry, const WarmState& state)
    {
        shaderdraw::FlushHeldDraws();
        Saved saved;
        saved.Take();
        MakeVertices();
        const bool targetMade = MakeTarget();
        if (entry.samplers > 0)
            MakeTextures(entry.textureFormat);

        glBindFramebuffer(GL_FRAMEBUFFER, state.target == kTexture ? m_framebuffer : 0);
        glUseProgram(entry.program);
        SetBlend(state.blend);
        glDisable(GL_STENCIL_TEST);
        glDisable(GL_DEPTH_TEST);
        if (state.sampling != kNoTexture) {
            const GLuint texture = state.sampling == kLinearPot     ? m_linearPot
                                   : state.sampling == kNearestNpot ? m_nearestNpot
                                                                    : m_linearNpot;
            for (int u = 0; u < kUnits; ++u) {
                glActiveTexture(GLenum(GL_TEXTURE0 + u));
                glBindTexture(GL_TEXTURE_2D, texture);
            }
        }
        shaderdraw::VertexLayout layout;
        LayoutOf(entry.program, layout);
        glBindBuffer(GL_ARRAY_BUFFER, m_vertices);
        for (GLuint i = 0; i < GLuint(shaderdraw::kLayoutAttribs); ++i) {
            const shaderdraw::AttribLayout& a = layout[i];
            if (!a.set) {
                glDisableVertexAttribArray(i);
                continue;
            }
            glVertexAttribPointer(i, a.size, a.type, a.normalized ? GL_TRUE : GL_FALSE, a.stride,
                                  reinterpret_cast<const void*>(a.offset));
            glEnableVertexAttribArray(i);
        }
        // Three vertices at one point: no fragment, whatever the program
        // does with them.
        if (state.target == kWindow || targetMade)
            glDrawArrays(GL_TRIANGLES, 0, 3);
        saved.Restore();
        shaderdraw::ForgetState();
    }

    std::vector<Entry> m_entries;
    GLuint m_framebuffer = 0;
    GLuint m_target = 0;
    GLuint m_linearNpot = 0;
    GLuint m_nearestNpot = 0;
    GLuint m_linearPot = 0;
    GLenum m_textureFormat = 0;
    GLuint m_vertices = 0;
    int m_states = 0;
    uint64_t m_totalUs = 0;
    uint64_t m_cpuUs = 0;
    std::chrono::steady_clock::time_point m_firstStart, m_lastEnd;
};

CWarmUp& WarmUp()
{
    static CWarmUp warmUp;
    return warmUp;
}

} // namespace

void QueueShaderWarmUp(GLuint program, GLenum textureFormat, WarmUpBlend blend)
{
    WarmUp().Queue(program, textureFormat, blend);
}

void ForgetShaderWarmUp(GLuint program)
{
    WarmUp().Forget(program);
}

bool WarmUpPendingShaderState()
{
    return WarmUp().Step();
}

int GetPendingShaderWarmUps()
{
    return WarmUp().Pending();
}

void DeleteShaderWarmUp()
{
    WarmUp().Release();
}

/*
 * Thin steps over GL that the draw operations share: timed and counted draws, uniforms, blending,
 * attributes and fixed buffers, all working on file-level state without locks. UseProgram picks
 * the program that the uniform calls and NoteLayout then refer to, so it comes before them. The
 * attribute calls collect a layout, which TimedDraw files under that program just before drawing.
 * Between FrameStateBegin and FrameStateEnd, setters compare with remembered values and skip
 * repeated GL calls; ForgetState makes all those values unknown at once. A single flush callback
 * stands for draws that are held back, and FlushHeldDraws runs it at most once per registration.
 */
#include "tq_graphics/opengl/shader_draw.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "tq_core/util/tqtrace.h"

namespace shaderdraw {

namespace {
// Moves for held draws when they are asked for and for DrawArrays, but not for a bare TimedDraw,
// so making held draws later does not count them twice.
uint64_t g_drawCount = 0;
void (*g_heldFlush)() = nullptr;
bool g_heldAllowed = true;
DrawTiming g_timing;

// The program of the last UseProgram, whether or not the state cache
// knows it, and the attributes pointed since (the layout of its next
// draw).
GLuint g_drawProgram = kGLNoName;
// Written as attributes are pointed and copied into g_layouts at the next draw; the raw pointers
// stay beside it because a memory offset can be worked out only once all attributes are pointed.
VertexLayout g_pointed;
const void* g_pointedMemory[kLayoutAttribs] = {};
bool g_pointedChanged = false;
struct ProgramLayout {
    GLuint program;
    VertexLayout layout;
};
std::vector<ProgramLayout> g_layouts;

// Notes the layout the current program draws with, when it changed.
void NoteLayout()
{
    // Draws that repeat the same pointing stop here, so the search below runs only after a change.
    // With no program the flag stays up and the layout is noted at a later draw.
    if (!g_pointedChanged || g_drawProgram == kGLNoName)
        return;
    g_pointedChanged = false;
    VertexLayout layout;
    uintptr_t lowest = UINTPTR_MAX;
    // Client arrays are recorded relative to their lowest address: positions at 0x1000 and texture
    // coordinates at 0x100C become offsets 0 and 12. Buffer attributes keep the offset they were
    // pointed with and take no part in the minimum.
    for (int i = 0; i < kLayoutAttribs; ++i)
        if (g_pointed[i].set && g_pointed[i].memory)
            lowest = std::min(lowest, reinterpret_cast<uintptr_t>(g_pointedMemory[i]));
    for (int i = 0; i < kLayoutAttribs; ++i) {
        layout[i] = g_pointed[i];
        if (layout[i].set && layout[i].memory)
            layout[i].offset = reinterpret_cast<uintptr_t>(g_pointedMemory[i]) - lowest;
    }
    auto it = std::find_if(g_layouts.begin(), g_layouts.end(),
                           [](const ProgramLayout& p) { return p.program == g_drawProgram; });
    if (it == g_layouts.end()) {
        g_layouts.push_back({g_drawProgram, {}});
        it = g_layouts.end() - 1;
    }
    std::copy(std::begin(layout), std::end(layout), std::begin(it->layout));
}
} // namespace

void TimedDraw(GLenum mode, GLint first, GLsizei count)
{
    // Done before the clock starts, so that the bookkeeping is not measured as part of the draw.
    NoteLayout();
    const auto start = std::chrono::steady_clock::now();
    glDrawArrays(mode, first, count);
    const auto us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    // Strictly greater: on a tie the program that reached the time first is kept.
    if (us > g_timing.longestUs) {
        g_timing.longestUs = us;
        g_timing.program = g_drawProgram;
    }
    // Compared in microseconds, so 19999 us is not slow and 20000 us is.
    if (us >= uint64_t(kSlowDrawMs) * 1000) {
        ++g_timing.slowDraws;
        DebugTrace("slow draw: %u ms in one draw call (program %u, %d vertices)\n", unsigned(us / 1000),
                   unsigned(g_drawProgram), int(count));
    }
}

DrawTiming GetDrawTiming()
{
    return g_timing;
}

void ResetDrawTiming()
{
    g_timing = DrawTiming();
}

bool GetLastLayout(GLuint program, VertexLayout& out)
{
    for (const ProgramLayout& p : g_layouts)
        if (p.program == program) {
            std::copy(std::begin(p.layout), std::end(p.layout), std::begin(out));
            return true;
        }
    return false;
}

void AllowHeldDraws(bool allowed)
{
    // Draws already held are made before the setting changes, so none is left waiting once holding
    // is off.
    FlushHeldDraws();
    g_heldAllowed = allowed;
}

bool HeldDrawsAllowed()
{
    return g_heldAllowed;
}

void HoldDraws(void (*flush)())
{
    // There is one slot: a new callback replaces the old one without running it.
    g_heldFlush = flush;
}

void FlushHeldDraws()
{
    if (g_heldFlush == nullptr)
        return;
    // Cleared first: the flush uses a program and sets the blend itself.
    void (*flush)() = g_heldFlush;
    // A FlushHeldDraws reached from inside the flush then finds nothing and returns, instead of
    // recursing.
    g_heldFlush = nullptr;
    flush();
}

void CountHeldDraw()
{
    ++g_drawCount;
}

void DrawArrays(GLenum mode, GLint first, GLsizei count)
{
    ++g_drawCount;
    TimedDraw(mode, first, count);
}

uint64_t DrawCount()
{
    return g_drawCount;
}

namespace {

// Uniform locations above this are set without the cache.
constexpr GLint kCachedLocations = 256;

// The kind keeps equal bits of different types apart: the float 1.0 and the int 1065353216 are
// both 0x3F800000.
enum UniformKind : uint32_t { kFloats = 1, kInts, kMatrix3, kMatrix4 };

struct UniformValue {
    uint32_t frame = 0; // the frame it was set in; older ones are unknown
    uint32_t kind = 0;
    uint32_t words[16] = {};
};

struct ProgramValues {
    GLuint program = kGLNoName;
    std::vector<UniformValue> values; // by location
};

bool g_cacheAllowed = true;
bool g_inFrame = false;
uint32_t g_frame = 1;
bool g_programKnown = false;
GLuint g_program = kGLNoName;
ProgramValues* g_values = nullptr; // the current program's, when known
// Held by pointer so that g_values stays valid when the vector grows and moves its elements.
std::vector<std::unique_ptr<ProgramValues>> g_programs;
bool g_blendKnown = false;
bool g_blendOn = false;
bool g_funcKnown = false;
GLenum g_src = 0;
GLenum g_dst = 0;

bool Caching()
{
    return g_inFrame && g_cacheAllowed;
}

ProgramValues* ValuesOf(GLuint program)
{
    for (auto& p : g_programs)
        if (p->program == program)
            return p.get();
    g_programs.push_back(std::make_unique<ProgramValues>());
    g_programs.back()->program = program;
    return g_programs.back().get();
}

// True when the location holds these words already (set in this frame);
// otherwise records them as set and returns false.
bool Unchanged(GLint location, uint32_t kind, const void* words, size_t count)
{
    // False makes the caller go to GL, so uncached locations still get set. Negative ones must
    // stop here because they would index the vector out of range.
    if (!Caching() || g_values == nullptr || location < 0 || location >= kCachedLocations)
        return false;
    std::vector<UniformValue>& values = g_values->values;
    if (values.size() <= static_cast<size_t>(location))
        values.resize(static_cast<size_t>(location) + 1);
    UniformValue& v = values[static_cast<size_t>(location)];
    const size_t bytes = count * sizeof(uint32_t);
    // Bits are compared, not numbers: 0.0 and -0.0 count as different and are sent again. New
    // entries have frame 0 while g_frame starts at 1, so a fresh slot does not match by its zero
    // words.
    if (v.frame == g_frame && v.kind == kind && std::memcmp(v.words, words, bytes) == 0)
        return true;
    v.frame = g_frame;
    v.kind = kind;
    std::memcpy(v.words, words, bytes);
    return false;
}

} // namespace

void ForgetState()
{
    // Raising the frame number outdates the uniform values of all programs without visiting them:
    // an entry stamped 7 no longer matches once g_frame is 8. g_drawProgram and the noted layouts
    // are kept, since they are records and not cached GL state.
    ++g_frame;
    g_programKnown = false;
    g_values = nullptr;
    g_blendKnown = false;
    g_funcKnown = false;
}

void FrameStateBegin()
{
    ForgetState();
    g_inFrame = true;
}

void FrameStateEnd()
{
    g_inFrame = false;
    ForgetState();
}

void ForgetProgram(GLuint program)
{
    // Its name may come back for another program, with another layout.
    g_layouts.erase(std::remove_if(g_layouts.begin(), g_layouts.end(),
                                   [program](const ProgramLayout& p) { return p.program == program; }),
                    g_layouts.end());
    if (g_drawProgram == program)
        g_drawProgram = kGLNoName;
    // g_values points into the entry erased below, so it is dropped first.
    if (g_programKnown && g_program == program) {
        g_programKnown = false;
        g_values = nullptr;
    }
    g_programs.erase(
        std::remove_if(g_programs.begin(), g_programs.end(),
                       [program](const std::unique_ptr<ProgramValues>& p) { return p->program == program; }),
        g_programs.end());
}

void AllowStateCache(bool allowed)
{
    g_cacheAllowed = allowed;
    ForgetState();
}

bool StateCacheAllowed()
{
    return g_cacheAllowed;
}

void UseProgram(GLuint program)
{
    // Runs ahead of the cache test, so the draw program is tracked outside frames and with the
    // cache off as well.
    if (program != g_drawProgram) {
        g_drawProgram = program;
        // Its draws point their attributes anew; the ones still pointed
        // belong to the program before.
        for (AttribLayout& a : g_pointed)
            a.set = false;
        g_pointedChanged = true;
    }
    if (Caching() && g_programKnown && g_program == program)
        return;
    glUseProgram(program);
    // Nothing stale remains here: FrameStateEnd and AllowStateCache, which turn caching off, both
    // call ForgetState.
    if (!Caching())
        return;
    g_programKnown = true;
    g_program = program;
    g_values = ValuesOf(program);
}

void SetBlendEnabled(bool enabled)
{
    if (Caching() && g_blendKnown && g_blendOn == enabled)
        return;
    if (enabled)
        glEnable(GL_BLEND);
    else
        glDisable(GL_BLEND);
    // A value set outside a frame is not trusted later, so the first call within a frame reaches
    // GL.
    g_blendKnown = Caching();
    g_blendOn = enabled;
}

void BlendFunc(GLenum src, GLenum dst)
{
    if (Caching() && g_funcKnown && g_src == src && g_dst == dst)
        return;
    glBlendFuncSeparate(src, dst, src, dst);
    g_funcKnown = Caching();
    g_src = src;
    g_dst = dst;
}

void Uniform1f(GLint location, float x)
{
    if (!Unchanged(location, kFloats, &x, 1))
        glUniform1f(location, x);
}

void Uniform2f(GLint location, float x, float y)
{
    const float v[2] = {x, y};
    if (!Unchanged(location, kFloats, v, 2))
        glUniform2f(location, x, y);
}

void Uniform3f(GLint location, float x, float y, float z)
{
    // Shares kFloats with Uniform3fv, so a value set through one lets the other skip its call.
    const float v[3] = {x, y, z};
    if (!Unchanged(location, kFloats, v, 3))
        glUniform3f(location, x, y, z);
}

void Uniform4f(GLint location, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    if (!Unchanged(location, kFloats, v, 4))
        glUniform4f(location, x, y, z, w);
}

void Uniform1i(GLint location, int x)
{
    if (!Unchanged(location, kInts, &x, 1))
        glUniform1i(location, x);
}

void Uniform4i(GLint location, int x, int y, int z, int w)
{
    const int v[4] = {x, y, z, w};
    if (!Unchanged(location, kInts, v, 4))
        glUniform4i(location, x, y, z, w);
}

void Uniform3fv(GLint location, const float* values)
{
    if (!Unchanged(location, kFloats, values, 3))
        glUniform3fv(location, 1, values);
}

void UniformMatrix3fv(GLint location, const float* matrix)
{
    if (!Unchanged(location, kMatrix3, matrix, 9))
        glUniformMatrix3fv(location, 1, GL_FALSE, matrix);
}

void PointAttrib(GLint location, int size, GLenum type, bool normalized, int stride, size_t offset)
{
    PointAttribMemory(location, size, type, normalized, stride, reinterpret_cast<const void*>(offset));
}

void PointAttribMemory(GLint location, int size, GLenum type, bool normalized, int stride, const void* pointer)
{
    if (location < 0)
        return;
    const GLuint index = static_cast<GLuint>(location);
    glVertexAttribPointer(index, size, type, normalized ? GL_TRUE : GL_FALSE, stride, pointer);
    glEnableVertexAttribArray(index);
    if (location < kLayoutAttribs) {
        GLint buffer = 0;
        // glVertexAttribPointer ties the attribute to the buffer bound at that moment, so the
        // binding is asked for here and not at the draw. Locations of kLayoutAttribs and above are
        // pointed but not recorded.
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &buffer);
        AttribLayout& a = g_pointed[location];
        a.set = true;
        a.size = size;
        a.type = type;
        a.normalized = normalized;
        a.stride = stride;
        a.memory = buffer == 0;
        a.offset = a.memory ? 0 : reinterpret_cast<uintptr_t>(pointer);
        g_pointedMemory[location] = pointer;
        g_pointedChanged = true;
    }
}

void SetMatrix(GLint location, const float* matrix)
{
    if (location >= 0 && matrix != nullptr && !Unchanged(location, kMatrix4, matrix, 16))
        glUniformMatrix4fv(location, 1, GL_FALSE, matrix);
}

void BindTexture(int unit, GLuint texture)
{
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
}

void EnableBlend(int src, int dst)
{
    // SetBlendEnabled and BlendFunc do not flush by themselves; without this, held draws would be
    // made with the new blending.
    FlushHeldDraws();
    SetBlendEnabled(true);
    BlendFunc(static_cast<GLenum>(src), static_cast<GLenum>(dst));
}

GLuint MakeStaticBuffer(const void* data, size_t bytes)
{
    // The entry point is tested too, as GL functions are pointers here and may be null.
    if (!GfxIsContextCurrent() || glGenBuffers == nullptr)
        return kGLNoName;
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    if (buffer == 0)
        return kGLNoName;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    // Leaves no array buffer bound, whatever was bound before; a caller drawing from a buffer
    // binds it again before pointing attributes.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

void DeleteStaticBuffer(GLuint* buffer)
{
    if (*buffer != kGLNoName && GfxIsContextCurrent())
        glDeleteBuffers(1, buffer);
    *buffer = kGLNoName;
}

} // namespace shaderdraw

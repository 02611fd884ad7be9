// Small GL steps that the draw operations of the program classes share.
// Main thread only, with the GL context current.
#pragma once

#include "platform/gfx/gl.h"

#include <cstddef>
#include <cstdint>

namespace shaderdraw {

// Vertex strides in bytes of the buffer layouts the programs read
// (P position floats, T texture coordinates, C colour, A/R extra values;
// the position comes first in each).
constexpr int kStrideP3 = 12;
constexpr int kStrideP3T2 = 20;
constexpr int kStrideP3T3 = 24;
constexpr int kStrideP3T2R2 = 28;
constexpr int kStrideP3T2C4 = 36;
constexpr int kStrideP3A1 = 16;
constexpr int kStrideP3C4b = 16;
constexpr int kStrideP4 = 16;
constexpr int kStrideP3A2R2C4 = 44;
constexpr int kStrideP3T2C3C3 = 44;

// A 0-255 value as the 0..1 float the shaders take.
inline float Unit(int value)
{
    return static_cast<float>(value) / 255.0f;
}
// One channel of a 0x00BBGGRR colour (0 red, 1 green, 2 blue, 3 the top byte).
inline float Channel(int colour, int channel)
{
    return Unit(static_cast<int>((static_cast<unsigned>(colour) >> (8 * channel)) & 0xFF));
}

// Points an attribute into the bound array buffer (or into client memory
// when no buffer is bound) and enables it; a location of -1 is skipped.
void PointAttrib(GLint location, int size, GLenum type, bool normalized, int stride, size_t offset);
void PointAttribMemory(GLint location, int size, GLenum type, bool normalized, int stride, const void* pointer);
void SetMatrix(GLint location, const float* matrix);
// Binds a 2-D texture on a texture unit (0, 1, 2) and leaves that unit active.
void BindTexture(int unit, GLuint texture);
// Enables blending with the factors as given.
void EnableBlend(int src, int dst);

// glDrawArrays, counted: every draw of the programs goes through here, so
// that whoever keeps a copy of the target (the page cache) learns that
// pixels were written since it last looked.
void DrawArrays(GLenum mode, GLint first, GLsizei count);
// The draws made so far (main thread), held ones included.
uint64_t DrawCount();

// Every draw call is timed: a software driver builds the code for a state
// it has not drawn with yet (the program with another blend function,
// target format, texture format or vertex layout) inside the draw call
// that first asks for it, and a frame can give way only between surfs,
// never inside one call. A draw of kSlowDrawMs or more is traced with its
// program. TimedDraw makes a draw that does not count as one of the
// page's (the held rectangles count theirs when asked for).
constexpr uint32_t kSlowDrawMs = 20;
void TimedDraw(GLenum mode, GLint first, GLsizei count);
struct DrawTiming {
    uint64_t longestUs = 0; // the longest draw call since the reset
    GLuint program = 0;     // the program it drew with
    uint64_t slowDraws = 0; // draws of kSlowDrawMs or more
};
DrawTiming GetDrawTiming();
void ResetDrawTiming();

// The vertex layout a program was last drawn with, as the draw operations
// pointed its attributes (PointAttrib): size, type, normalisation, stride
// and offset of each attribute location below kLayoutAttribs. An attribute
// read from memory keeps its offset from the lowest of the draw's memory
// attributes, which is how the driver sees such an interleaved array. The
// warm-up (shader_warmup.h) draws a program with it.
constexpr int kLayoutAttribs = 4;
struct AttribLayout {
    bool set = false;
    GLint size = 0;
    GLenum type = 0;
    bool normalized = false;
    GLsizei stride = 0;
    uintptr_t offset = 0;
    bool memory = false;
};
using VertexLayout = AttribLayout[kLayoutAttribs];
// False when the program has not been drawn with since it was built.
bool GetLastLayout(GLuint program, VertexLayout& out);

// Held draws: a program may hold back draws that follow one another with
// the same state and make them as one (CShaderFill::QueueRect). Each is
// counted as a draw when it is asked for (CountHeldDraw), so that the count
// moves exactly as if it were made at once. While any are held, `flush`
// is set and whatever uses a program, sets the blend, depth or stencil
// state, binds a framebuffer, clears or copies pixels calls FlushHeldDraws
// first, so the held draws land in the order and with the state they were
// asked for. The surf tree makes them at the latest when its outermost
// Draw returns.
void HoldDraws(void (*flush)());
void FlushHeldDraws();
void CountHeldDraw();
// Whether draws may be held (the default). Off, every draw is made when it
// is asked for: what the held draws must match, pixel for pixel.
void AllowHeldDraws(bool allowed);
bool HeldDrawsAllowed();

// GL state kept between the draws of a frame: the current program, the
// blend switch and function, and each program's uniform values. Between
// FrameStateBegin and FrameStateEnd (the surf tree's outermost Draw) a
// call that would set what is already set makes no GL call; outside them,
// and while the cache is not allowed, every call goes to GL. The cache
// starts each frame knowing nothing, so what runs between frames may set
// any state. Within a frame, code that sets these states with GL directly
// tells the cache so with ForgetState (or sets them through here).
void FrameStateBegin();
void FrameStateEnd();
void ForgetState();
// A program deleted: its values go, its name may come back for another.
void ForgetProgram(GLuint program);
// Whether the cache is used (the default). Off, every state is set each
// time it is asked for: what the cached frame must match, pixel for pixel.
void AllowStateCache(bool allowed);
bool StateCacheAllowed();

// glUseProgram through the cache.
void UseProgram(GLuint program);
// Blending on or off, and its factors (for colour and alpha alike).
void SetBlendEnabled(bool enabled);
void BlendFunc(GLenum src, GLenum dst);
// glUniform* on the current program through the cache.
void Uniform1f(GLint location, float x);
void Uniform2f(GLint location, float x, float y);
void Uniform3f(GLint location, float x, float y, float z);
void Uniform4f(GLint location, float x, float y, float z, float w);
void Uniform1i(GLint location, int x);
void Uniform4i(GLint location, int x, int y, int z, int w);
void Uniform3fv(GLint location, const float* values);
void UniformMatrix3fv(GLint location, const float* matrix);

// A fixed buffer uploaded once with GL_STATIC_DRAW; kGLNoName when no
// context is current.
GLuint MakeStaticBuffer(const void* data, size_t bytes);
// Deletes it when a context is current (the context takes it otherwise)
// and sets the name to kGLNoName.
void DeleteStaticBuffer(GLuint* buffer);

} // namespace shaderdraw

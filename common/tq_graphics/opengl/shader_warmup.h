// Drawing each built program once in the states the page draws it in,
// before a frame needs it.
//
// A software driver (Mesa's llvmpipe, which Xvfb and many virtual machines
// give) compiles machine code for a program the first time it is drawn in
// a state it has not seen: another blend function, another colour format
// of the target (the window's, or a surf's texture), with or without a
// depth or stencil buffer, another texture format, filter or power-of-two
// size, another vertex layout. That compile runs inside the draw call that
// first asks for it: tens to hundreds of milliseconds on a fast machine,
// seconds on a busy one, in the middle of a frame, which holds the window's
// render lock while it draws. Uniform values and the primitive kind cost
// nothing.
//
// The warm-up draws each program in those states ahead of time, outside
// any frame: three vertices at one point (no pixel is touched), into the
// window's own framebuffer and into a small texture target of its own,
// with a small texture of each kind bound on every unit the program may
// sample, and with the vertex layout the program was last drawn with (or,
// before its first draw, its attributes packed as floats). The states are
// taken breadth first: every program's most common state before any
// program's next one. With Mesa's shader cache the code lands on disk, so
// a later start reads it back in well under a millisecond a state.
//
// Threads: main thread only, with the GL context current, outside a frame
// (the state cache of shader_draw.h is told to forget what it knew).
#pragma once

#include "platform/gfx/gl.h"

// How a video program's draws blend: some are only ever drawn opaque
// (blending off) or only translucent (straight alpha), and a state they
// never reach is not worth its compile.
enum class WarmUpBlend { kAny, kOff, kStraight };

// Puts a program that was just built on the warm-up's list. It samples
// textures of `textureFormat` (GL_RGBA, GL_ALPHA for glyph coverage,
// GL_LUMINANCE for video planes) when it has samplers at all; `blend`
// narrows the states of a video program.
void QueueShaderWarmUp(GLuint program, GLenum textureFormat, WarmUpBlend blend = WarmUpBlend::kAny);
// Takes a program off the list (it is being deleted).
void ForgetShaderWarmUp(GLuint program);

// Draws one program in one state it has not been drawn in by the warm-up;
// false when none is left (or no context is current). The GL state it
// changes (framebuffer, program, blend, stencil and depth tests, texture
// bindings, the vertex arrays of the first locations) is as it was
// afterwards.
bool WarmUpPendingShaderState();
// States still to draw, over every listed program.
int GetPendingShaderWarmUps();
// Releases the warm-up's own GL objects (with a context current, else they
// go with the context) and empties its list.
void DeleteShaderWarmUp();

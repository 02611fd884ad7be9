// The GL context of a fuzz program that draws: a hidden window of the
// platform layer (under xvfb-run with Mesa's software renderer) and an
// offscreen colour, depth and stencil target of the main window's size,
// made on first use and kept until the process ends, with the shader
// programs built. Without a display there is none: the entry functions then
// run everything but the drawing.
#pragma once

#include "support/gl_harness.h"
#include "tq_core/util/tqrect.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf_draw_state.h"

namespace gl_fuzz {

constexpr int kWidth = 1024;
constexpr int kHeight = 576;

// The context, current on the calling thread; null without a display.
inline GLHarness* Context()
{
    static GLHarness* const gl = [] {
        auto* harness = new GLHarness;
        if (!harness->Init(kWidth, kHeight)) {
            delete harness;
            return static_cast<GLHarness*>(nullptr);
        }
        CreateShaderPrograms();
        return harness;
    }();
    return gl;
}

// A frame as the main loop begins it: target bound, colour and depth
// cleared, the stencil kept from frame to frame.
inline void BeginFrame(GLHarness* gl)
{
    gl->Bind();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// What the main loop does after the frame: the GL names released since.
inline void EndFrame()
{
    GetGLReleaseQueues().FlushDeletes();
    // A GL error left behind by one input must not show in the next.
    while (glGetError() != GL_NO_ERROR) {
    }
}

} // namespace gl_fuzz

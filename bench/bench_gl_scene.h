// The drawing target of the GL benchmarks: a hidden window for the context,
// a framebuffer of width x height with colour and depth-stencil storage
// bound for drawing, a page projection (pixels, y down, origin at the top
// left) and the shader programs. `ok` is false when any of it failed.
//
// Runs on the calling thread's context; made once per benchmark program.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

#include "platform/gfx/gl.h"
#include "platform/gfx/gl_window.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/thin_client/opengl/drawstate.h"
#include "tq_graphics/thin_client/opengl/shaders.h"
#include "tq_graphics/thin_client/surf/surf.h"
#include "tq_util/tqrect.h"

// A hidden window whose GL context the calling thread draws with, made at
// the first call and kept for the program's run; false when there is none.
// For the benchmarks that need a context but not the scene's framebuffer.
inline bool BenchHaveContext(const char* title)
{
    static GfxWindow* window = [title] {
        GfxWindowOptions options;
        options.title = title;
        options.width = 64;
        options.height = 64;
        options.hidden = true;
        auto* w = new GfxWindow;
        if (!w->Create(options)) {
            delete w;
            return static_cast<GfxWindow*>(nullptr);
        }
        return w;
    }();
    return window != nullptr;
}

struct BenchGLScene {
    GfxWindow window;
    GLuint framebuffer = 0;
    GLuint colour = 0;
    GLuint depthStencil = 0;
    float projection[16];
    bool ok = false;

    BenchGLScene(const char* title, int width, int height)
    {
        GfxWindowOptions options;
        options.title = title;
        options.width = 64;
        options.height = 64;
        options.hidden = true;
        if (!window.Create(options))
            return;
        glGenFramebuffers(1, &framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glGenRenderbuffers(1, &colour);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glGenRenderbuffers(1, &depthStencil);
        glBindRenderbuffer(GL_RENDERBUFFER, depthStencil);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depthStencil);
        if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            return;
        glViewport(0, 0, width, height);
        MatrixLoadIdentity(projection);
        projection[0] = 2.0f / float(width);
        projection[5] = -2.0f / float(height);
        projection[12] = -1.0f;
        projection[13] = 1.0f;
        CreateShaderPrograms();
        ok = true;
    }
};

// Clears the frame to black, colour and depth.
inline void BenchClearFrame()
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// One whole frame of a surf tree: cleared, clipped to `area`, drawn and
// finished, so that the time taken includes the driver's work.
inline void BenchDrawTree(CSurf* top, const float* projection, const CTQRect& area)
{
    BenchClearFrame();
    CClipStack clip;
    clip.Init(area);
    CSurfDrawState ds;
    top->Draw(255, &clip, projection, &ds);
    glFinish();
}

// Runs `frame` once an iteration of the benchmark's loop, counts the frames
// per second ("fps") and returns the seconds per frame (0 when none ran).
template <typename Frame>
double BenchTimeFrames(benchmark::State& state, Frame&& frame)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    return state.iterations() > 0 ? seconds / double(state.iterations()) : 0.0;
}

// Counts a frame time as a ratio to the baseline measured earlier in the
// same run (`name`: "x_plain" ...), once both are known.
inline void BenchCountRatio(benchmark::State& state, const char* name, double frame, double baseline)
{
    if (frame > 0.0 && baseline > 0.0)
        state.counters[name] = frame / baseline;
}

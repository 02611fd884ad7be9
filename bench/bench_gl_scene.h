// The drawing target of the GL benchmarks: a hidden window for the context,
// a framebuffer of width x height with colour and depth-stencil storage
// bound for drawing, a page projection (pixels, y down, origin at the top
// left) and the shader programs. `ok` is false when any of it failed.
//
// Runs on the calling thread's context; made once per benchmark program.
//
// Below it, the page of rectangle surfs that the surf-drawing benchmarks
// draw through the tree, built from one 20113 message, and the grid of
// quads it lies on, which their plain GL loops draw as well.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "platform/gfx/gl.h"
#include "platform/gfx/gl_window.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqrect.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/drawstate.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_factory.h"

// Makes window a hidden 64 x 64 window whose GL context the calling thread
// draws with; false when it failed.
inline bool BenchCreateHiddenWindow(GfxWindow* window, const char* title)
{
    GfxWindowOptions options;
    options.title = title;
    options.width = 64;
    options.height = 64;
    options.hidden = true;
    return window->Create(options);
}

// A hidden window whose GL context the calling thread draws with, made at
// the first call and kept for the program's run; false when there is none.
// For the benchmarks that need a context but not the scene's framebuffer.
inline bool BenchHaveContext(const char* title)
{
    static GfxWindow* window = [title] {
        auto* w = new GfxWindow;
        if (!BenchCreateHiddenWindow(w, title)) {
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
        if (!BenchCreateHiddenWindow(&window, title))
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

// ---- The page of rectangles ---------------------------------------------------

constexpr int kBenchPageWidth = 1024;
constexpr int kBenchPageHeight = 576;
constexpr int kBenchQuadColumns = 40;
constexpr int kBenchQuadRows = 25;
constexpr int kBenchQuadsInGrid = kBenchQuadColumns * kBenchQuadRows;

// The whole page, from its top left.
inline CTQRect BenchPageArea()
{
    return CTQRect(0, 0, kBenchPageWidth, kBenchPageHeight);
}

inline uint32_t BenchQuadColour(int i)
{
    return uint32_t(0x203040 + i * 0x010307) & 0xFFFFFF;
}

// Quad i of the grid: 1,000 quads of 22 x 19 at a pitch of 25 x 22; each
// further thousand lies one pixel further right and down over the one
// before, the fourth thousand back where the first lies.
inline CDXYRect BenchQuadRect(int i)
{
    const int cell = i % kBenchQuadsInGrid, layer = i / kBenchQuadsInGrid;
    return CDXYRect(2 + layer % 3 + (cell % kBenchQuadColumns) * 25, 2 + layer % 3 + (cell / kBenchQuadColumns) * 22,
                    22, 19);
}

// A rectangle as a record's four 16-bit words.
inline void BenchPutRect16(CTQMSG& msg, const CTQRect& r)
{
    msg.PutU16(uint16_t(r.x));
    msg.PutU16(uint16_t(r.y));
    msg.PutU16(uint16_t(r.dx));
    msg.PutU16(uint16_t(r.dy));
}

// The head of a 20113 body: the page (surf 1, type 0, the whole page)
// under the top surf, `children` records to follow.
inline void BenchPutPageHead(CTQMSG& msg, int children)
{
    msg.PutU32(0);                      // under the top surf
    msg.PutU32(1);                      // the page
    msg.PutU32(0x3FF00 | (255u << 20)); // type 0, child count follows
    msg.PutU32(uint32_t(children));
    BenchPutRect16(msg, BenchPageArea());
    BenchPutRect16(msg, BenchPageArea());
    msg.PutU32(0); // style
}

// The head of a childless record: its id, its type (alpha 255), the same
// rectangle for both layouts and style 0; the type's own fields follow.
inline void BenchPutSurfHead(CTQMSG& msg, uint32_t id, uint32_t type, const CTQRect& r)
{
    msg.PutU32(id);
    msg.PutU32(type | (255u << 20));
    BenchPutRect16(msg, r);
    BenchPutRect16(msg, r);
    msg.PutU32(0); // style
}

// Builds under top the page of the first `count` quads as rectangle surfs
// (type 1, ids from 100, the quad's colour in both colours, corners of
// `radius`; the rectangle types registered before); false when it was not
// built.
inline bool BenchBuildRectPage(CSurf* top, int count, int radius = 0)
{
    CTQMSG msg(0, 20113);
    BenchPutPageHead(msg, count);
    for (int i = 0; i < count; ++i) {
        const CDXYRect r = BenchQuadRect(i);
        const uint32_t c = BenchQuadColour(i);
        BenchPutSurfHead(msg, uint32_t(100 + i), 1, r);
        for (int k = 0; k < 2; ++k) {
            msg.PutByte(uint8_t(c));
            msg.PutByte(uint8_t(c >> 8));
            msg.PutByte(uint8_t(c >> 16));
        }
        msg.PutByte(uint8_t(radius));
    }
    msg.Rewind();
    return AddSurfTrees(top, &msg, 0) == 1;
}

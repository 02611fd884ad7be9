// Frames per second drawing a page of 1,000 rectangle surfs (built from one
// 20113 message) through the surf tree, beside a plain GL loop in the same
// process that draws the same 1,000 quads with one program: a uniform
// colour, a matrix and one 4-vertex strip per quad, as the tree's flat
// rectangle draw does. The tree's frame is reported as a multiple of the
// plain loop's ("x_plain"); the aim is 1.5 or less.
//
// A page of 1,000 rounded rectangles (one radius, many colours) through
// the tree, with the GL state kept between draws (second argument 1) and
// set for every draw (0); "x_plain" against the plain loop above and
// "x_every" (the kept frame as a multiple of the every-time frame, run
// just before it).
//
// And a page of 36 spectrum surfs (42 bands each, no packets: the bars are
// drawn all the same) through the tree, beside the bar-by-bar loop over the
// same bars: one LED draw with its own colour, level and matrix per bar.
// The page's frame is reported as a multiple of that loop's
// ("x_bar_by_bar"); drawing each row in one call should keep it well
// below 1.
//
// Runs on a hidden window's context (under xvfb-run, Mesa's software
// renderer; the ratio, not the absolute rate, is what carries over). Each
// frame ends with glFinish so the GL work is inside the measured time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/bench_gl_scene.h"
#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqrect.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/drawstate.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_graphics/tqdc.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_audio_fft.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"

namespace {

// Seconds per frame of the plain loop, once it has run.
double g_plainFrame = 0.0;

// The context, a framebuffer of the screen's size and the program set,
// made once for the whole run.
struct Scene : BenchGLScene {
    Scene() : BenchGLScene("surf draw bench", kBenchPageWidth, kBenchPageHeight)
    {
        if (!ok)
            return;
        RegisterSurfRectTypes();
        RegisterSurfAudioFFTTypes();
        // The spectrum surfs have no source; nothing may leave the machine.
        SetSurfSpectrumLoopbackOnly(true);
    }
};

Scene& GetScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

// The scene, or null (the benchmark skipped) when there is no context.
Scene* ReadyScene(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ok) {
        state.SkipWithError("no GL context");
        return nullptr;
    }
    return &scene;
}

// Seconds per frame of the page built under top, drawn whole each frame.
double TimePage(benchmark::State& state, const Scene& scene, CSurf* top)
{
    return BenchTimeFrames(state, [&] { BenchDrawTree(top, scene.projection, BenchPageArea()); });
}

// ---- The plain loop -------------------------------------------------------------

const char* const kPlainVS = "attribute vec4 a_Position;\n"
                             "uniform mat4 u_MVPMatrix;\n"
                             "uniform vec2 u_Size;\n"
                             "void main() { gl_Position = u_MVPMatrix * vec4(a_Position.xy * u_Size, 0.0, 1.0); }\n";
const char* const kPlainFS = "uniform vec4 u_Color;\n"
                             "void main() { gl_FragColor = u_Color; }\n";

void BM_PlainQuads(benchmark::State& state)
{
    Scene* scene = ReadyScene(state);
    if (scene == nullptr)
        return;
    const CGLAttribute attributes[] = {{0, "a_Position"}};
    GLuint program = BuildGLProgram(kPlainVS, kPlainFS, attributes, 1);
    GLint matrixAt = glGetUniformLocation(program, "u_MVPMatrix");
    GLint sizeAt = glGetUniformLocation(program, "u_Size");
    GLint colourAt = glGetUniformLocation(program, "u_Color");
    const float unit[] = {0, 0, 0, 0, 1, 0, 1, 0, 0, 1, 1, 0};
    GLuint quad = 0;
    glGenBuffers(1, &quad);
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glBufferData(GL_ARRAY_BUFFER, sizeof(unit), unit, GL_STATIC_DRAW);

    g_plainFrame = BenchTimeFrames(state, [&] {
        BenchClearFrame();
        glUseProgram(program);
        glBindBuffer(GL_ARRAY_BUFFER, quad);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
        glEnableVertexAttribArray(0);
        for (int i = 0; i < kBenchQuadsInGrid; ++i) {
            CDXYRect r = BenchQuadRect(i);
            uint32_t c = BenchQuadColour(i);
            float model[16];
            MatrixTranslate(float(r.x), float(r.y), 0.0f, scene->projection, model);
            glUniformMatrix4fv(matrixAt, 1, GL_FALSE, model);
            glUniform2f(sizeAt, float(r.dx), float(r.dy));
            glUniform4f(colourAt, float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                        float((c >> 16) & 0xFF) / 255.0f, 1.0f);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
        glFinish();
    });
    glDeleteBuffers(1, &quad);
    DeleteGLProgram(&program);
}
BENCHMARK(BM_PlainQuads)->Unit(benchmark::kMillisecond);

// ---- The surf tree ----------------------------------------------------------------

void BM_SurfPage(benchmark::State& state)
{
    Scene* scene = ReadyScene(state);
    if (scene == nullptr)
        return;
    // The page: 1,000 type-1 rectangle records under one surf.
    CSurf top(nullptr, 0, BenchPageArea(), BenchPageArea(), 0);
    if (!BenchBuildRectPage(&top, kBenchQuadsInGrid)) {
        state.SkipWithError("page not built");
        return;
    }

    const double frame = TimePage(state, *scene, &top);
    BenchCountRatio(state, "x_plain", frame, g_plainFrame);
}
BENCHMARK(BM_SurfPage)->Unit(benchmark::kMillisecond);

// Seconds per frame of the rounded page drawn with the state set every time.
double g_roundedEvery = 0.0;

void BM_RoundedPage(benchmark::State& state)
{
    Scene* scene = ReadyScene(state);
    if (scene == nullptr)
        return;
    const bool kept = state.range(0) != 0;
    CSurf top(nullptr, 0, BenchPageArea(), BenchPageArea(), 0);
    if (!BenchBuildRectPage(&top, kBenchQuadsInGrid, 5)) { // corners of radius 5
        state.SkipWithError("page not built");
        return;
    }
    shaderdraw::AllowStateCache(kept);
    const double frame = TimePage(state, *scene, &top);
    shaderdraw::AllowStateCache(true);
    BenchCountRatio(state, "x_plain", frame, g_plainFrame);
    if (kept)
        BenchCountRatio(state, "x_every", frame, g_roundedEvery);
    else
        g_roundedEvery = frame;
}
BENCHMARK(BM_RoundedPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- Spectrum rows ----------------------------------------------------------------

constexpr int kDisplayColumns = 6;
constexpr int kDisplayRows = 6;
constexpr int kDisplayWidth = 168;
constexpr int kDisplayHeight = 90;
constexpr int kBands = 42; // a spectrum surf's band count before any packet
constexpr int kBarWidth = kDisplayWidth / kBands;
constexpr uint32_t kLowColour = 0x326432;
constexpr uint32_t kHighColour = 0x3232C8;
constexpr int kLEDParameter = 128;

// Seconds per frame of the bar-by-bar loop, once it has run.
double g_barByBarFrame = 0.0;

CDXYRect DisplayRect(int i)
{
    return CDXYRect(2 + (i % kDisplayColumns) * (kDisplayWidth + 2), 2 + (i / kDisplayColumns) * (kDisplayHeight + 4),
                    kDisplayWidth, kDisplayHeight);
}

void BM_SpectrumBarByBar(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ok || g_pShaderLED == nullptr) {
        state.SkipWithError("no GL context");
        return;
    }
    g_barByBarFrame = BenchTimeFrames(state, [&] {
        BenchClearFrame();
        for (int d = 0; d < kDisplayColumns * kDisplayRows; ++d) {
            const CDXYRect r = DisplayRect(d);
            float model[16], bar[16];
            MatrixTranslate(float(r.x), float(r.y), 0.0f, scene.projection, model);
            g_pShaderLED->BindTexture(kDisplayHeight, kLEDParameter);
            const int x0 = kDisplayWidth / 2 - kBarWidth * kBands / 2;
            for (int m = 0; m < kBands; ++m) {
                MatrixTranslate(float(x0 + m * kBarWidth), 0.0f, 0.0f, model, bar);
                g_pShaderLED->Draw(bar, 255, kBarWidth, kDisplayHeight, 0.0f,
                                   int(BlendColors(kLowColour, kHighColour, m * 100 / kBands)), GL_ONE, GL_ONE);
            }
        }
        glFinish();
    });
}
BENCHMARK(BM_SpectrumBarByBar)->Unit(benchmark::kMillisecond);

void BM_SpectrumPage(benchmark::State& state)
{
    Scene* scene = ReadyScene(state);
    if (scene == nullptr)
        return;
    // The page: 36 type-66 records under one surf, sources unset (no
    // packets, no datagram), no backdrop, flat.
    CTQMSG msg(0, 20113);
    auto putColour = [&](uint32_t c) {
        msg.PutByte(uint8_t(c));
        msg.PutByte(uint8_t(c >> 8));
        msg.PutByte(uint8_t(c >> 16));
    };
    const int displays = kDisplayColumns * kDisplayRows;
    BenchPutPageHead(msg, displays);
    for (int i = 0; i < displays; ++i) {
        const CDXYRect r = DisplayRect(i);
        BenchPutSurfHead(msg, uint32_t(100 + i), 66, r);
        for (int k = 0; k < 16; ++k) // source: none
            msg.PutByte(0);
        msg.PutU32(1); // lag
        msg.PutU32(1); // depth
        msg.PutU32(0);
        for (int k = 0; k < 6; ++k) // rotations
            msg.PutU16(0);
        putColour(kLowColour);
        putColour(kHighColour);
        msg.PutU32(0); // backdrop alpha
        msg.PutU32(kLEDParameter);
    }
    msg.Rewind();
    CSurf top(nullptr, 0, BenchPageArea(), BenchPageArea(), 0);
    if (AddSurfTrees(&top, &msg, 0) != 1) {
        state.SkipWithError("page not built");
        return;
    }

    const double frame = TimePage(state, *scene, &top);
    BenchCountRatio(state, "x_bar_by_bar", frame, g_barByBarFrame);
    top.DeleteChildren();
}
BENCHMARK(BM_SpectrumPage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

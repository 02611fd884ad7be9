// Vertex-buffer rebuilds per second: the nine-patch (54 vertices, a new
// buffer every build) and the rounded rectangle (54 coloured vertices,
// refilled in place), beside two plain baselines run in the same process:
// filling the same number of floats with a plain loop, and that loop plus
// one glBufferSubData of the same bytes. The unchanged rounded-rectangle
// build shows what a widget pays per draw when nothing changed (no GL call).
//
// Runs on a hidden window's context (under xvfb-run, Mesa's software
// renderer; the ratios, not the absolute rates, are what carry over).
#include "bench/bench_gl_scene.h"
#include "platform/gfx/gl.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/gl_vbo.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

bool HaveContext()
{
    return BenchHaveContext("gl_vbo bench");
}

struct TextureDeleter {
    void operator()(CGLDIB* t) const { t->Release(); }
};

void FillPlain(std::vector<float>& v, int seed)
{
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<float>(seed + static_cast<int>(i));
}

void BM_Baseline_FillArray(benchmark::State& state)
{
    std::vector<float> v(static_cast<size_t>(state.range(0)));
    int seed = 0;
    for (auto _ : state) {
        FillPlain(v, ++seed);
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
// 54 vertices of 5 floats (nine-patch) and of 9 floats (rounded rectangle).
BENCHMARK(BM_Baseline_FillArray)->Arg(54 * 5)->Arg(54 * 9);

void BM_Baseline_FillAndSubData(benchmark::State& state)
{
    if (!HaveContext()) {
        state.SkipWithError("no GL 2.0 context");
        return;
    }
    std::vector<float> v(54 * 9);
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(v.size() * sizeof(float)), nullptr, GL_STATIC_DRAW);
    int seed = 0;
    for (auto _ : state) {
        FillPlain(v, ++seed);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(v.size() * sizeof(float)), v.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glFinish();
    glDeleteBuffers(1, &buffer);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Baseline_FillAndSubData);

void BM_NinePatchRebuild(benchmark::State& state)
{
    if (!HaveContext()) {
        state.SkipWithError("no GL 2.0 context");
        return;
    }
    std::unique_ptr<CGLDIB, TextureDeleter> texture(new CGLDIB(0, 30, 30, 32, 30));
    CVBO vbo;
    int width = 100;
    for (auto _ : state) {
        width = width == 400 ? 100 : width + 1;
        vbo.BuildNinePatch(0, 0, width, 40, texture.get(), 10);
    }
    // The main loop's once-a-pass deletion of the replaced buffers.
    GetGLReleaseQueues().FlushDeletes();
    glFinish();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NinePatchRebuild);

void BM_RoundRectRebuild(benchmark::State& state)
{
    if (!HaveContext()) {
        state.SkipWithError("no GL 2.0 context");
        return;
    }
    CRoundRectVBO vbo;
    int width = 100;
    for (auto _ : state) {
        width = width == 400 ? 100 : width + 1;
        vbo.Build(width, 60, 12, static_cast<int>(0xFF204060u), static_cast<int>(0xFF6080A0u), 1, 1, 15);
    }
    glFinish();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundRectRebuild);

void BM_RoundRectUnchanged(benchmark::State& state)
{
    if (!HaveContext()) {
        state.SkipWithError("no GL 2.0 context");
        return;
    }
    CRoundRectVBO vbo;
    for (auto _ : state)
        vbo.Build(200, 60, 12, static_cast<int>(0xFF204060u), static_cast<int>(0xFF6080A0u), 1, 1, 15);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RoundRectUnchanged);

} // namespace

BENCHMARK_MAIN();

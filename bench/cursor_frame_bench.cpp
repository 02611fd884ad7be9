// Frames per second drawing the highlight cursor over a whole page
// (1,024 x 576) at shape 4 and at the largest shape (radius and width 682),
// with its shape kept, and with its look changed before every frame (as a
// shape or colour animation changes it at every step). The baseline is
// shape 4 kept, run first in the same process; each case is reported as a
// multiple of its frame ("x_small").
//
// Runs on a hidden window's context (under xvfb-run, Mesa's software
// renderer; the ratio, not the absolute rate, is what carries over). Each
// frame ends with glFinish so the GL work is inside the measured time.
#include <benchmark/benchmark.h>

#include "bench/bench_gl_scene.h"
#include "platform/os/clock.h"
#include "support/test_root.h"
#include "tq_surf/surf_cursor.h"

namespace {

// Seconds per frame of shape 4 kept, once it has run.
double g_smallFrame = 0.0;

BenchGLScene& GetScene()
{
    static BenchGLScene* scene = new BenchGLScene("cursor frame bench", kBenchPageWidth, kBenchPageHeight);
    return *scene;
}

// Args: the shape (radius and width), and 1 to change the look before
// every frame.
void BM_CursorFrame(benchmark::State& state)
{
    BenchGLScene& scene = GetScene();
    if (!scene.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    const int shape = int(state.range(0));
    const bool changing = state.range(1) != 0;
    CTestRoot root(kBenchPageWidth, kBenchPageHeight);
    auto* cursor = new CSurfCursor(&root, BenchPageArea(), BenchPageArea());
    root.AppendChild(cursor);
    cursor->SetShape(shape, shape, 0xFFFF);
    // The shape's animation runs to its end at once.
    root.StepAnimations(platform::PerfCounter());
    root.StepAnimations(platform::PerfCounter() + 10 * platform::kPerfCounterFrequency);
    // Its first frame (the frame made once) is not timed.
    BenchDrawTree(cursor, scene.projection, BenchPageArea());
    int frames = 0;
    const double frame = BenchTimeFrames(state, [&] {
        // Another corner selection makes the frame anew, as every step of
        // an animation of its shape or colours does.
        if (changing)
            cursor->SetShape(shape, shape, ++frames % 2 ? 0xFFFE : 0xFFFF);
        BenchDrawTree(cursor, scene.projection, BenchPageArea());
    });
    if (shape == 4 && !changing)
        g_smallFrame = frame;
    BenchCountRatio(state, "x_small", frame, g_smallFrame);
    root.DeleteChildren();
}
BENCHMARK(BM_CursorFrame)->Args({4, 0})->Args({682, 0})->Args({4, 1})->Args({682, 1})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

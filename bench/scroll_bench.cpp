// One frame of a scroll view of 2,000 rows (and of 10,000), scrolled by a
// pixel each frame, beside the same visible rows drawn as a plain page
// without the view in the same process. The view's frame is reported as a
// multiple of the plain page's ("x_plain"); the aim is 1.5 or less, and the
// two row counts must cost the same: rows outside the view are culled.
//
// Runs on a hidden window's context (under xvfb-run, Mesa's software
// renderer; the ratio, not the absolute rate, is what carries over). Each
// frame ends with glFinish so the GL work is inside the measured time.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/bench_gl_scene.h"
#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqrect.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/drawstate.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_scroll.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 576;
constexpr int kRowHeight = 24;
// Rows that show in the view at any position (a part row at each end).
constexpr int kVisibleRows = kHeight / kRowHeight + 1;

double g_plainFrame = 0.0;

struct Scene : BenchGLScene {
    Scene() : BenchGLScene("scroll bench", kWidth, kHeight)
    {
        if (!ok)
            return;
        RegisterSurfRectTypes();
        RegisterSurfScrollTypes();
    }
};

Scene& GetScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

void PutRect16(CTQMSG& msg, const CTQRect& r)
{
    msg.PutU16(uint16_t(r.x));
    msg.PutU16(uint16_t(r.y));
    msg.PutU16(uint16_t(r.dx));
    msg.PutU16(uint16_t(r.dy));
}

void PutRow(CTQMSG& msg, int i, int y)
{
    const uint32_t c = uint32_t(0x203040 + i * 0x010307) & 0xFFFFFF;
    msg.PutU32(uint32_t(100 + i));
    msg.PutU32(1u | (255u << 20) | (1u << 28)); // 32-bit rectangles
    for (int k = 0; k < 2; ++k) {
        msg.PutU32(2);
        msg.PutU32(uint32_t(y));
        msg.PutU32(kWidth - 4);
        msg.PutU32(kRowHeight - 2);
    }
    msg.PutU32(0);
    for (int k = 0; k < 2; ++k) {
        msg.PutByte(uint8_t(c));
        msg.PutByte(uint8_t(c >> 8));
        msg.PutByte(uint8_t(c >> 16));
    }
    msg.PutByte(0);
}

// Plain: the visible rows under a plain surf, shifted as the view would.
// View: a scroll view over `rows` rows.
bool BuildPage(CSurf* top, int rows, bool view)
{
    CTQMSG msg(0, 20113);
    msg.PutU32(0);
    msg.PutU32(1);
    const int count = view ? rows : kVisibleRows;
    msg.PutU32(uint32_t(view ? 5 : 0) | 0x3FF00u | (255u << 20));
    msg.PutU32(uint32_t(count));
    PutRect16(msg, CTQRect(0, 0, kWidth, kHeight));
    PutRect16(msg, CTQRect(0, 0, kWidth, kHeight));
    msg.PutU32(0);
    if (view) {
        for (int k = 0; k < 2; ++k) {
            msg.PutU32(kWidth);
            msg.PutU32(uint32_t(rows * kRowHeight));
        }
        for (int k = 0; k < 8; ++k)
            msg.PutU32(0);
    }
    for (int i = 0; i < count; ++i)
        PutRow(msg, i, i * kRowHeight);
    msg.Rewind();
    return AddSurfTrees(top, &msg, 0) == 1;
}

void DrawFrame(CSurf* top, const float* projection)
{
    BenchDrawTree(top, projection, CTQRect(0, 0, kWidth, kHeight));
}

void BM_PlainVisibleRows(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    CSurf top(nullptr, 0, CTQRect(0, 0, kWidth, kHeight), CTQRect(0, 0, kWidth, kHeight), 0);
    if (!BuildPage(&top, 0, false)) {
        state.SkipWithError("page not built");
        return;
    }
    CSurf* page = top.FindSurf(1);
    // The first frame makes the GL objects; it is not timed.
    DrawFrame(&top, scene.projection);
    int shift = 0;
    g_plainFrame = BenchTimeFrames(state, [&] {
        // The rows move by a pixel, as the view's content does.
        shift = (shift + 1) % kRowHeight;
        page->SetLayoutRect(0, CTQRect(0, -shift, kWidth, kHeight + kRowHeight), 1);
        DrawFrame(&top, scene.projection);
    });
}
BENCHMARK(BM_PlainVisibleRows)->Unit(benchmark::kMillisecond);

void BM_ScrollView(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    const int rows = int(state.range(0));
    CSurf top(nullptr, 0, CTQRect(0, 0, kWidth, kHeight), CTQRect(0, 0, kWidth, kHeight), 0);
    if (!BuildPage(&top, rows, true)) {
        state.SkipWithError("page not built");
        return;
    }
    auto* view = static_cast<CSurfScroll*>(top.FindSurf(1));
    const int middle = -(rows * kRowHeight) / 2;
    view->SetProperty(0x3000000, middle, 0);
    DrawFrame(&top, scene.projection);
    int shift = 0;
    const double frame = BenchTimeFrames(state, [&] {
        shift = (shift + 1) % kRowHeight;
        view->SetProperty(0x3000000, middle - shift, 0);
        DrawFrame(&top, scene.projection);
    });
    BenchCountRatio(state, "x_plain", frame, g_plainFrame);
}
BENCHMARK(BM_ScrollView)->Arg(2000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

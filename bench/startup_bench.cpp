// Start-up against its floor: the viewer from process start to the first
// frame of a page, beside bench/startup_floor.c (a bare SDL2 + OpenGL 2.0
// program that opens a window of the same size, compiles as many shader
// programs as the viewer's whole set and draws one frame). The two run
// alternately, so that a busy machine slows both alike; the medians and
// their ratio are the counters. The libraries each has mapped at its first
// frame are counted too.
//
// The viewer holds a changed tree for a moment before drawing it (so that
// a page arriving in pieces is drawn once): that hold is set aside, as its
// trace states it, since it waits on purpose rather than working.
//
// Needs a display (make bench runs under Xvfb) and the viewer binary and
// the floor program of the same build. KESTREL_STARTUP_VIEWER names another
// viewer binary to time instead (an older build, for a before and after).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr int kPairs = 7;
// The viewer's hold of a changed tree before it is drawn (the main
// window's kTreeChangeDrawMs).
constexpr double kHoldMs = 500;
// The programs of the viewer's whole shader set ("shader programs: 43
// linked" in its trace when it builds them all at start-up): the floor
// compiles as many.
constexpr int kFloorPrograms = 43;
// The viewer's default window.
constexpr int kWidth = 1024;
constexpr int kHeight = 576;

// A small page: a 10 x 4 grid of rectangles.
std::vector<kestrel_demo::Rect> SmallPage()
{
    std::vector<kestrel_demo::Rect> page;
    uint32_t id = 1000;
    for (int row = 0; row < 4; ++row)
        for (int col = 0; col < 10; ++col)
            page.push_back({id++, col * 100 + 8, row * 120 + 20, 90, 100, 0x00306090u + uint32_t(row * 10 + col), 0});
    return page;
}

// The shared libraries a process has mapped.
int CountLibraries(long pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libraries;
    std::string line;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            libraries.insert(line.substr(slash));
    }
    return int(libraries.size());
}

// "tree frame drawn N ms after the tree changed": the hold is the part of
// N up to kHoldMs (a repaint that comes first draws the tree sooner).
double HoldOf(const std::string& line)
{
    const size_t at = line.find("tree frame drawn ");
    if (at == std::string::npos)
        return 0;
    const double ms = std::atof(line.c_str() + at + 17);
    return std::min(ms, kHoldMs);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The viewer against a controller that answers the hello with the page.
bool RunViewer(double* ms, int* libraries)
{
    kestrel_test::CTestController controller;
    controller.SetExpectPrimer(false);
    kestrel_bench::AnswerHelloWithPage(controller, SmallPage);
    if (!controller.Start())
        return false;
    ::setenv("KESTREL_TRACE", "2", 1);
    kestrel_bench::MarkedRun run("tree frame drawn");
    const char* other = std::getenv("KESTREL_STARTUP_VIEWER");
    bool ok =
        run.Start({other != nullptr ? other : KESTREL_BINARY, "/LOOPBACK:" + std::to_string(controller.GetPort())});
    // The viewer's hold is set aside, as its frame line tells it.
    std::string line;
    *ms = ok ? run.WaitForMarker(kWaitMs, &line) : -1;
    if (*ms >= 0)
        *ms -= HoldOf(line);
    *libraries = *ms >= 0 ? CountLibraries(run.Pid()) : 0;
    run.Stop();
    controller.Stop();
    return *ms >= 0;
}

bool RunFloor(double* ms, int* libraries)
{
    kestrel_bench::MarkedRun run("floor frame drawn");
    bool ok = run.Start(
        {KESTREL_FLOOR_BINARY, std::to_string(kFloorPrograms), std::to_string(kWidth), std::to_string(kHeight)});
    *ms = ok ? run.WaitForMarker(kWaitMs) : -1;
    *libraries = *ms >= 0 ? CountLibraries(run.Pid()) : 0;
    run.Stop();
    return *ms >= 0;
}

void BM_StartupVsFloor(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    std::vector<double> viewer, floor;
    int viewerLibraries = 0, floorLibraries = 0;
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            double ms = 0;
            if (!RunViewer(&ms, &viewerLibraries)) {
                state.SkipWithError("the viewer drew no page");
                return;
            }
            viewer.push_back(ms);
            if (!RunFloor(&ms, &floorLibraries)) {
                state.SkipWithError("the floor program drew no frame");
                return;
            }
            floor.push_back(ms);
        }
        state.SetIterationTime(Median(viewer) / 1000.0);
    }
    const double v = Median(viewer), f = Median(floor);
    state.counters["viewer_ms"] = v;
    state.counters["floor_ms"] = f;
    state.counters["ratio"] = f > 0 ? v / f : 0;
    state.counters["viewer_libs"] = viewerLibraries;
    state.counters["floor_libs"] = floorLibraries;
}
BENCHMARK(BM_StartupVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

// Start-up against its floor: the viewer from process start to the frame
// that first shows its page, beside bench/startup_floor/startup_floor.cpp
// from process start to its first frame shown. The floor makes the same
// window with the viewer's window code, links the programs the viewer links
// before its first frame and draws the same page (1,000 rectangles) in one
// call; whatever the viewer spends beyond it is the viewer's own. The two
// run alternately, so that a busy machine slows both alike; the medians and
// their ratio are the counters, beside each one's time to its window (the
// viewer's "GL_VERSION" line, the floor's "floor window made") and the
// libraries each has mapped at its first frame.
//
// Nothing is set aside: a page that arrives before the window's first
// repaint waits for the frame that draws it, as a user waits.
//
// KESTREL_STARTUP_LINES=1 prints the trace of the last viewer run, each
// line with its arrival in milliseconds from the start, to standard error:
// where the time went.
//
// Needs a display (make bench runs under Xvfb) and the viewer binary and
// the floor program of the same build. KESTREL_STARTUP_VIEWER (or
// KESTREL_BENCH_VIEWER) names another viewer binary to time instead (an
// older build, for a before and after).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "support/build_paths.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"

namespace {

constexpr int kWaitMs = 30000;
constexpr int kPairs = 9;
// The viewer's default window.
constexpr int kWidth = 1024;
constexpr int kHeight = 576;
// The page: a 40 x 25 grid of 1,000 rectangles filling the window.
constexpr int kColumns = 40;
constexpr int kRows = 25;
constexpr int kCellWidth = 25;
constexpr int kCellHeight = 23;
constexpr int kInset = 4;

std::vector<kestrel_demo::Rect> Page()
{
    std::vector<kestrel_demo::Rect> page;
    uint32_t id = 1000;
    for (int row = 0; row < kRows; ++row)
        for (int col = 0; col < kColumns; ++col)
            page.push_back({id++, col * kCellWidth + kInset, row * kCellHeight + kInset, kCellWidth - kInset,
                            kCellHeight - kInset, 0x00306090u + uint32_t(row * kColumns + col), 0});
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

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Run {
    double ms = -1;       // to the first frame shown
    double windowMs = -1; // to the window and its context
    int libraries = 0;
};

const char* ViewerBinary()
{
    const char* other = std::getenv("KESTREL_STARTUP_VIEWER");
    return other != nullptr && *other != 0 ? other : kestrel_bench::ViewerBinaryOr(kestrel_build::ViewerBinary());
}

// The viewer against a controller that answers the hello with the page.
bool RunViewer(Run* out, bool printLines)
{
    kestrel_test::CTestController controller;
    controller.SetExpectPrimer(false);
    kestrel_bench::AnswerHelloWithPage(controller, Page);
    if (!controller.Start())
        return false;
    ::setenv("KESTREL_TRACE", "2", 1);
    kestrel_bench::MarkedRun run("tree frame drawn");
    const bool ok = run.Start({ViewerBinary(), "/LOOPBACK:" + std::to_string(controller.GetPort())});
    out->ms = ok ? run.WaitForMarker(kWaitMs) : -1;
    out->windowMs = run.TimeOfLine("GL_VERSION");
    out->libraries = out->ms >= 0 ? CountLibraries(run.Pid()) : 0;
    if (printLines)
        for (const auto& [ms, line] : run.Lines())
            std::fprintf(stderr, "%8.1f %s\n", ms, line.c_str());
    run.Stop();
    controller.Stop();
    return out->ms >= 0;
}

bool RunFloor(Run* out)
{
    kestrel_bench::MarkedRun run("floor frame drawn");
    const bool ok = run.Start({kestrel_build::FloorBinary(), std::to_string(kWidth), std::to_string(kHeight),
                               std::to_string(kColumns), std::to_string(kRows), std::to_string(kCellWidth),
                               std::to_string(kCellHeight), std::to_string(kInset)});
    out->ms = ok ? run.WaitForMarker(kWaitMs) : -1;
    out->windowMs = run.TimeOfLine("floor window made");
    out->libraries = out->ms >= 0 ? CountLibraries(run.Pid()) : 0;
    run.Stop();
    return out->ms >= 0;
}

void BM_StartupVsFloor(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    const char* lines = std::getenv("KESTREL_STARTUP_LINES");
    const bool printLines = lines != nullptr && *lines != 0 && *lines != '0';
    std::vector<double> viewer, floor, viewerWindow, floorWindow;
    Run v, f;
    for (auto _ : state) {
        for (int i = 0; i < kPairs; ++i) {
            if (!RunViewer(&v, printLines && i + 1 == kPairs)) {
                state.SkipWithError("the viewer drew no page");
                return;
            }
            if (!RunFloor(&f)) {
                state.SkipWithError("the floor program drew no frame");
                return;
            }
            viewer.push_back(v.ms);
            viewerWindow.push_back(v.windowMs);
            floor.push_back(f.ms);
            floorWindow.push_back(f.windowMs);
        }
        state.SetIterationTime(Median(viewer) / 1000.0);
    }
    const double vm = Median(viewer), fm = Median(floor);
    state.counters["viewer_ms"] = vm;
    state.counters["floor_ms"] = fm;
    state.counters["ratio"] = fm > 0 ? vm / fm : 0;
    state.counters["viewer_window_ms"] = Median(viewerWindow);
    state.counters["floor_window_ms"] = Median(floorWindow);
    state.counters["viewer_libs"] = v.libraries;
    state.counters["floor_libs"] = f.libraries;
}
BENCHMARK(BM_StartupVsFloor)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

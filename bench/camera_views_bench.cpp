// The whole viewer showing 1, 2, 4 or 8 live 720p30 H.264 cameras, beside
// as many ffplay windows of the views' size playing the same streams, all
// at once in one run, watched from outside through /proc:
//  - BM_ViewsBesideFfplay/<views>: the views tile a 1280 x 720 window in
//    16:9 cells (one: the whole window; two and four: 640 x 360 in two
//    columns; eight: 426 x 240 in three), each its own RTSP source (RTP
//    over the RTSP connection); ffplay i plays source i in a window of the
//    cell's size. Report ratio = cpu_pct / ffplay_cpu_pct (the ffplay
//    processes' CPU added up), and per view the pictures drawn each second
//    (the view's own count, which its 20218 reports carry), the lowest and
//    the mean, against the 30 sent.
// CPU is user + system time of all the process's threads over a fixed
// watch, as a share of one core. The streams come from CameraRtspSource
// (camera_rtsp_source.h): an ffmpeg libx264 clip played at its rate.
//
// Needs a display (make bench runs under Xvfb), ffmpeg with libx264 and
// ffplay; KESTREL_BENCH_VIEWER names another viewer binary to measure
// instead of the build's (an older build, for a before and after).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_camera_viewer.h"
#include "bench/bench_process.h"
#include "bench/camera_rtsp_source.h"
#include "support/build_paths.h"

namespace {

using kestrel_bench::CameraBox;
using kestrel_bench::CameraClip;
using kestrel_bench::CameraViewer;
using kestrel_bench::kCameraWindowHeight;
using kestrel_bench::kCameraWindowWidth;
using kestrel_bench::KillGroup;

constexpr int kSettleMs = 5000; // past the first 20218 window and the decoders' start
constexpr int kWatchMs = 10000;

// The views' cells: 16:9, in one, two or three columns.
std::vector<CameraBox> Cells(int views)
{
    const int columns = views <= 1 ? 1 : views <= 4 ? 2 : 3;
    const int w = kCameraWindowWidth / columns, h = kCameraWindowHeight / columns;
    std::vector<CameraBox> cells;
    for (int i = 0; i < views; ++i)
        cells.push_back({(i % columns) * w, (i / columns) * h, w, h});
    return cells;
}

void BM_ViewsBesideFfplay(benchmark::State& state)
{
    const CameraClip& clip = kestrel_bench::Clip720();
    if (!kestrel_bench::CamerasReady(state, clip, true))
        return;
    const int views = int(state.range(0));
    const std::vector<CameraBox> cells = Cells(views);
    for (auto _ : state) {
        kestrel_bench::CameraSources cameras;
        if (!cameras.Start(state, clip, cells))
            return;
        CameraViewer viewer(kestrel_build::ViewerBinary(), cameras.views);
        if (!viewer.Start()) {
            state.SkipWithError("the viewer did not start");
            return;
        }
        std::vector<long> players;
        auto stopPlayers = [&] {
            for (long& pid : players)
                KillGroup(pid);
        };
        for (int i = 0; i < views; ++i) {
            const CameraBox& c = cells[size_t(i)];
            players.push_back(
                kestrel_bench::SpawnFfplay(cameras.sources[size_t(i)]->Url(), c.w, c.h, "ffplay " + std::to_string(i)));
            if (players.back() < 0) {
                stopPlayers();
                state.SkipWithError("ffplay did not start");
                return;
            }
        }
        if (!viewer.WaitForPictures()) {
            stopPlayers();
            state.SkipWithError("the viewer never showed every camera");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        // Rates from windows that lie inside the watch.
        viewer.ClearRates();
        std::vector<long> pids = {viewer.Pid()};
        pids.insert(pids.end(), players.begin(), players.end());
        double seconds = 0;
        const std::vector<double> cpu = kestrel_bench::WatchCpu(pids, kWatchMs, &seconds);
        const auto rates = viewer.Rates();
        stopPlayers();
        viewer.Stop();
        double ffplay = 0;
        for (size_t i = 1; i < cpu.size(); ++i) {
            if (cpu[i] <= 0) {
                state.SkipWithError("an ffplay ended while it was watched");
                return;
            }
            ffplay += cpu[i];
        }
        if (cpu[0] < 0) {
            state.SkipWithError("the viewer ended while it was watched");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_pct"] = cpu[0];
        state.counters["ffplay_cpu_pct"] = ffplay;
        state.counters["ratio"] = ffplay > 0 ? cpu[0] / ffplay : 0;
        kestrel_bench::CountRates(state, rates, clip.fps);
    }
}
BENCHMARK(BM_ViewsBesideFfplay)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();

// The whole viewer showing live H.264 cameras, watched from outside
// through /proc, each figure beside its baseline in the same run:
//  - BM_CameraPage/<surfs>: one 720p30 camera (a 640 x 360 view) on a
//    1280 x 720 page with 0 or 100 other surfs (plain rectangles around
//    it). Report cpu_pct of /100 against /0: what the rest of the page
//    costs while only the picture changes.
//  - BM_Cameras/<views>: 4 or 9 views of 720p30 cameras (each its own
//    RTSP session, RTP over UDP) tiling the page; per view the pictures
//    drawn each second (the view's own count, which its 20218 reports
//    carry), the lowest and the mean, against the 30 sent; and the RTP
//    packets lost over the watch: those the kernel dropped because a
//    view's socket was full (its playback thread did not read in time),
//    against those sent.
//  - BM_CamerasSlowWindow/<views>: the same with a window that draws far
//    slower than the streams come (Mesa's softpipe renderer instead of
//    llvmpipe: a few frames a second), so that every picture waits the
//    longest for the one before it to be drawn. Report udp_lost: packets
//    the waiting lost (0 while the playback thread reads as it waits).
//  - BM_SlicesBesideFfplay/<cache>: a 1080p30 stream of 8 slices a picture
//    in a 1280 x 720 view filling a 1280 x 720 window, beside ffplay showing
//    the same stream in a window of the same size, both at once from the
//    same loopback RTSP source, over two windows of kWatchMs in the viewer's
//    first 30 s: from its first picture (first_picture_s after its start),
//    and the next. Mesa's shader cache in a folder of the run's own
//    (MESA_SHADER_CACHE_DIR, for both programs): /0 an
//    empty one, a first start; /1 one that an identical run filled, a later
//    start. Report ratio_1 and ratio_2 (cpu_pct_N / ffplay_cpu_pct_N): the
//    viewer's share of the first minute is the work of its own start (the
//    idle programs and their states, shader_warmup.h) on top of the camera;
//    main_thread_cpu_pct_N, the viewer's main thread alone, where that work
//    runs. On a loaded machine both programs drop pictures (pictures_per_s)
//    and their shares follow: compare runs of one load only. ffplay probes
//    the stream before its first picture, so its first window may hold
//    less playing than the viewer's: set cpu_pct_1 beside ffplay_cpu_pct_2
//    too.
// CPU is user + system time of all the process's threads over a fixed
// watch, as a share of one core. The streams come from CameraRtspSource
// (camera_rtsp_source.h): ffmpeg's libx264 clips played at their rate.
//
// Needs a display (make bench runs under Xvfb), ffmpeg with libx264, and
// ffplay for the last one; KESTREL_BENCH_VIEWER names another viewer binary
// to measure instead of the build's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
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
using kestrel_bench::CameraSources;
using kestrel_bench::CameraViewer;
using kestrel_bench::kCameraWindowHeight;
using kestrel_bench::kCameraWindowWidth;
using kestrel_bench::KillGroup;
using kestrel_bench::kTransportUdp;

constexpr int kSettleMs = 6000; // past the first 20218 window and the decoder's start
constexpr int kWatchMs = 10000;

// Datagrams the kernel dropped on the process's UDP sockets because their
// receive queues were full: the drops column of /proc/<pid>/net/udp for the
// sockets among the process's descriptors. -1 when they cannot be read.
long long UdpDrops(long pid)
{
    const std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd", error)) {
        std::error_code linkError;
        const std::string target = std::filesystem::read_symlink(entry.path(), linkError).string();
        if (!linkError && target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::ifstream table(proc + "/net/udp");
    if (error || !table)
        return -1;
    std::string line;
    std::getline(table, line); // the column names
    long long drops = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        // sl, local, remote, st, queues, timer, retransmits, uid, timeout,
        // inode, refs, pointer, drops.
        if (f.size() >= 13 && inodes.count(f[9]) != 0)
            drops += std::atoll(f[12].c_str());
    }
    return drops;
}

const CameraClip& Clip1080Slices()
{
    static const CameraClip clip = kestrel_bench::MakeCameraClip(1920, 1080, 30, 300, 8);
    return clip;
}

void BM_CameraPage(benchmark::State& state)
{
    const CameraClip& clip = kestrel_bench::Clip720();
    if (!kestrel_bench::CamerasReady(state, clip, false))
        return;
    for (auto _ : state) {
        CameraSources camera;
        if (!camera.Start(state, clip, {{320, 180, 640, 360}}))
            return;
        CameraViewer viewer(kestrel_build::ViewerBinary(), camera.views, int(state.range(0)));
        if (!viewer.Start() || !viewer.WaitForPictures()) {
            state.SkipWithError("the viewer never showed the camera");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        double seconds = 0;
        const std::vector<double> cpu = kestrel_bench::WatchCpu({viewer.Pid()}, kWatchMs, &seconds);
        const auto rates = viewer.Rates();
        viewer.Stop();
        state.SetIterationTime(seconds);
        state.counters["cpu_pct"] = cpu[0];
        state.counters["pictures_per_s"] = rates.empty() ? 0 : rates.begin()->second;
    }
}
BENCHMARK(BM_CameraPage)->Arg(0)->Arg(100)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void WatchCameras(benchmark::State& state, bool slowWindow)
{
    const CameraClip& clip = kestrel_bench::Clip720();
    if (!kestrel_bench::CamerasReady(state, clip, false))
        return;
    const int views = int(state.range(0));
    const int columns = views <= 4 ? 2 : 3;
    const int rows = (views + columns - 1) / columns;
    for (auto _ : state) {
        std::vector<CameraBox> boxes;
        for (int i = 0; i < views; ++i) {
            const int w = kCameraWindowWidth / columns, h = kCameraWindowHeight / rows;
            boxes.push_back({(i % columns) * w, (i / columns) * h, w, h});
        }
        CameraSources cameras;
        if (!cameras.Start(state, clip, boxes, kTransportUdp))
            return;
        CameraViewer viewer(kestrel_build::ViewerBinary(), cameras.views, 0, slowWindow);
        if (!viewer.Start() || !viewer.WaitForPictures()) {
            state.SkipWithError("the viewer never showed every camera");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        // Rates from windows that lie inside the watch.
        viewer.ClearRates();
        auto sent = [&] {
            uint64_t n = 0;
            for (const auto& source : cameras.sources)
                n += source->UdpPacketsSent();
            return n;
        };
        const uint64_t sentBefore = sent();
        const long long dropsBefore = UdpDrops(viewer.Pid());
        double seconds = 0;
        const std::vector<double> cpu = kestrel_bench::WatchCpu({viewer.Pid()}, kWatchMs, &seconds);
        const auto rates = viewer.Rates();
        const long long drops = UdpDrops(viewer.Pid());
        const uint64_t packets = sent() - sentBefore;
        viewer.Stop();
        if (dropsBefore < 0 || drops < 0) {
            state.SkipWithError("the viewer's sockets cannot be read");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_pct"] = cpu[0];
        kestrel_bench::CountRates(state, rates, clip.fps);
        state.counters["udp_packets"] = double(packets);
        state.counters["udp_lost"] = double(drops - dropsBefore);
        state.counters["udp_lost_pct"] = packets == 0 ? 0 : 100.0 * double(drops - dropsBefore) / double(packets);
    }
}

void BM_Cameras(benchmark::State& state)
{
    WatchCameras(state, false);
}
BENCHMARK(BM_Cameras)->Arg(4)->Arg(9)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

void BM_CamerasSlowWindow(benchmark::State& state)
{
    WatchCameras(state, true);
}
BENCHMARK(BM_CamerasSlowWindow)->Arg(4)->Arg(9)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

struct SlicesWatch {
    double firstPictureS = 0;
    double viewer[2] = {}, ffplay[2] = {}; // CPU % of one core, each window
    double viewerMain[2] = {};             // the viewer's main thread (drawing, idle work)
    double seconds = 0;
    double picturesPerS = 0;
    std::string error;
};

SlicesWatch WatchSlicesBesideFfplay(benchmark::State& state, const CameraClip& clip)
{
    SlicesWatch w;
    CameraSources camera;
    if (!camera.Start(state, clip, {{0, 0, kCameraWindowWidth, kCameraWindowHeight}})) {
        w.error = "no camera";
        return w;
    }
    CameraViewer viewer(kestrel_build::ViewerBinary(), camera.views);
    const auto start = std::chrono::steady_clock::now();
    if (!viewer.Start()) {
        w.error = "the viewer did not start";
        return w;
    }
    long ffplay =
        kestrel_bench::SpawnFfplay(camera.sources[0]->Url(), kCameraWindowWidth, kCameraWindowHeight, "ffplay");
    if (ffplay < 0 || !viewer.WaitForFirstPictures()) {
        KillGroup(ffplay);
        w.error = "the viewer never showed the camera";
        return w;
    }
    w.firstPictureS = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (int i = 0; i < 2; ++i) {
        double seconds = 0;
        const double mainBefore = kestrel_bench::CpuSeconds(viewer.Pid(), viewer.Pid());
        const std::vector<double> cpu = kestrel_bench::WatchCpu({viewer.Pid(), ffplay}, kWatchMs, &seconds);
        const double mainAfter = kestrel_bench::CpuSeconds(viewer.Pid(), viewer.Pid());
        if (cpu[0] < 0 || cpu[1] <= 0 || mainBefore < 0 || mainAfter < 0) {
            w.error = "a process ended while it was watched";
            break;
        }
        w.viewerMain[i] = 100.0 * (mainAfter - mainBefore) / seconds;
        w.viewer[i] = cpu[0];
        w.ffplay[i] = cpu[1];
        w.seconds += seconds;
    }
    const auto rates = viewer.Rates();
    w.picturesPerS = rates.empty() ? 0 : rates.begin()->second;
    KillGroup(ffplay);
    viewer.Stop();
    return w;
}

void BM_SlicesBesideFfplay(benchmark::State& state)
{
    const CameraClip& clip = Clip1080Slices();
    if (!kestrel_bench::CamerasReady(state, clip, true))
        return;
    const bool warmCache = state.range(0) != 0;
    for (auto _ : state) {
        kestrel_bench::ShaderCacheFolder cache;
        // A later start: the same run once before, into the same folder.
        if (warmCache) {
            const SlicesWatch first = WatchSlicesBesideFfplay(state, clip);
            if (!first.error.empty()) {
                state.SkipWithError(("the run that fills the cache: " + first.error).c_str());
                return;
            }
        }
        const SlicesWatch w = WatchSlicesBesideFfplay(state, clip);
        if (!w.error.empty()) {
            state.SkipWithError(w.error.c_str());
            return;
        }
        state.SetIterationTime(w.seconds);
        state.counters["first_picture_s"] = w.firstPictureS;
        for (int i = 0; i < 2; ++i) {
            const std::string n = std::to_string(i + 1);
            state.counters["cpu_pct_" + n] = w.viewer[i];
            state.counters["ffplay_cpu_pct_" + n] = w.ffplay[i];
            state.counters["ratio_" + n] = w.viewer[i] / w.ffplay[i];
            state.counters["main_thread_cpu_pct_" + n] = w.viewerMain[i];
        }
        state.counters["pictures_per_s"] = w.picturesPerS;
    }
}
BENCHMARK(BM_SlicesBesideFfplay)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

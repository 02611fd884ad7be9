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
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "bench/camera_rtsp_source.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"

namespace {

using Clock = std::chrono::steady_clock;
using kestrel_bench::CameraClip;
using kestrel_bench::CameraRtspSource;
using kestrel_bench::KillGroup;
using kestrel_bench::SpawnGroup;
using kestrel_test::RecordWriter;

constexpr int kWindowWidth = 1280;
constexpr int kWindowHeight = 720;
constexpr int kWaitMs = 60000;
constexpr int kSettleMs = 5000; // past the first 20218 window and the decoders' start
constexpr int kWatchMs = 10000;
constexpr uint16_t kMsgRtspStats = 20218;
constexpr uint32_t kFirstCameraId = 500;
constexpr int kCameraType = 19;
constexpr uint32_t kTransportTcp = 1;

const char* ViewerBinary()
{
    return kestrel_bench::ViewerBinaryOr(KESTREL_BINARY);
}

// User + system seconds of a process; -1 once it is gone.
double CpuSeconds(long pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return -1;
    char text[2048];
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = 0;
    const char* at = std::strrchr(text, ')');
    if (at == nullptr)
        return -1;
    // After the name: state is field 3; utime and stime are 14 and 15.
    unsigned long user = 0, system = 0;
    if (std::sscanf(at + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1;
    return double(user + system) / double(::sysconf(_SC_CLK_TCK));
}

struct Cell {
    int x, y, w, h;
};

// The views' cells: 16:9, in one, two or three columns.
std::vector<Cell> Cells(int views)
{
    const int columns = views <= 1 ? 1 : views <= 4 ? 2 : 3;
    const int w = kWindowWidth / columns, h = kWindowHeight / columns;
    std::vector<Cell> cells;
    for (int i = 0; i < views; ++i)
        cells.push_back({(i % columns) * w, (i / columns) * h, w, h});
    return cells;
}

// One camera view record (kind 1: RTSP; H.264, payload type 96, over the
// RTSP connection).
void CameraItem(RecordWriter& w, uint32_t id, const Cell& c, const CameraRtspSource& source)
{
    w.U32(0).U32(id).U32(uint32_t(kCameraType) | 255u << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.Rect32(c.x, c.y, c.w, c.h);
    w.U32(0);
    w.U32(0).U8(1);
    w.Text(source.Url()).Text(source.SetupUrl()).Text("").Text("").Text("");
    w.U32(2).U32(kTransportTcp).U32(96);
    for (int i = 0; i < 6; ++i)
        w.U32(0);
}

// The viewer against a controller that answers its hello with the page of
// views; keeps the last picture rate each view reported.
class Viewer {
public:
    explicit Viewer(std::vector<std::pair<Cell, const CameraRtspSource*>> views) : m_views(std::move(views)) {}
    ~Viewer() { Stop(); }

    bool Start()
    {
        m_controller.SetExpectPrimer(false);
        m_controller.SetKeepAlive(5000);
        m_controller.SetRecordHook([this](const kestrel_test::WireRecord& rec) {
            if (rec.code == kestrel_demo::kMsgHello)
                SendPage();
            if (rec.code == kMsgRtspStats && rec.data.size() >= 16) {
                kestrel_test::RecordReader r(rec.data);
                r.U32();
                const uint32_t id = r.U32();
                r.U32();
                const uint32_t rate = r.U32();
                std::lock_guard<std::mutex> lock(m_lock);
                m_rates[id] = double(rate) / 100.0;
                m_changed.notify_all();
            }
        });
        if (!m_controller.Start())
            return false;
        m_pid = SpawnGroup({ViewerBinary(), "/LOOPBACK:" + std::to_string(m_controller.GetPort()),
                            "/WNDDX:" + std::to_string(kWindowWidth), "/WNDDY:" + std::to_string(kWindowHeight)},
                           -1);
        return m_pid > 0;
    }

    // Until every view has reported a picture rate.
    bool WaitForPictures()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] {
            for (const auto& [id, rate] : m_rates)
                if (rate <= 0)
                    return false;
            return m_rates.size() == m_views.size();
        });
    }

    std::map<uint32_t, double> Rates()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_rates;
    }
    void ClearRates()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_rates.clear();
    }

    long Pid() const { return m_pid; }

    void Stop()
    {
        KillGroup(m_pid);
        m_controller.Stop();
    }

private:
    void SendPage()
    {
        RecordWriter items;
        kestrel_demo::WriteRectRecord(items.U32(0), {100, 0, 0, kWindowWidth, kWindowHeight, 0x00302820u, 0});
        for (size_t i = 0; i < m_views.size(); ++i)
            CameraItem(items, kFirstCameraId + uint32_t(i), m_views[i].first, *m_views[i].second);
        m_controller.SendRecord(kestrel_demo::ItemWord(1 + m_views.size()), kestrel_demo::kMsgSurfTreeAppend,
                                items.Data());
    }

    std::vector<std::pair<Cell, const CameraRtspSource*>> m_views;
    kestrel_test::CTestController m_controller;
    long m_pid = -1;
    std::mutex m_lock; // m_rates
    std::condition_variable m_changed;
    std::map<uint32_t, double> m_rates;
};

const CameraClip& Clip720()
{
    static const CameraClip clip = kestrel_bench::MakeCameraClip(1280, 720, 30, 300, 1);
    return clip;
}

// CPU share of one core of each process over the watch.
std::vector<double> WatchCpu(const std::vector<long>& pids, double* seconds)
{
    std::vector<double> before;
    for (long pid : pids)
        before.push_back(CpuSeconds(pid));
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
    *seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::vector<double> pct;
    for (size_t i = 0; i < pids.size(); ++i) {
        const double after = CpuSeconds(pids[i]);
        pct.push_back(before[i] < 0 || after < 0 ? -1 : 100.0 * (after - before[i]) / *seconds);
    }
    return pct;
}

void BM_ViewsBesideFfplay(benchmark::State& state)
{
    const CameraClip& clip = Clip720();
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    if (clip.payloads.empty()) {
        state.SkipWithError("no clip (ffmpeg with libx264 missing)");
        return;
    }
    if (::system("command -v ffplay > /dev/null 2>&1") != 0) {
        state.SkipWithError("no ffplay");
        return;
    }
    const int views = int(state.range(0));
    const std::vector<Cell> cells = Cells(views);
    for (auto _ : state) {
        std::vector<std::unique_ptr<CameraRtspSource>> sources;
        std::vector<std::pair<Cell, const CameraRtspSource*>> page;
        for (int i = 0; i < views; ++i) {
            sources.push_back(std::make_unique<CameraRtspSource>(clip));
            if (!sources.back()->Start()) {
                state.SkipWithError("no RTSP source");
                return;
            }
            page.push_back({cells[size_t(i)], sources.back().get()});
        }
        Viewer viewer(page);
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
            const Cell& c = cells[size_t(i)];
            players.push_back(
                SpawnGroup({"ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-rtsp_transport", "tcp",
                            "-x", std::to_string(c.w), "-y", std::to_string(c.h), "-window_title",
                            "ffplay " + std::to_string(i), sources[size_t(i)]->Url()},
                           -1));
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
        const std::vector<double> cpu = WatchCpu(pids, &seconds);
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
        double lowest = 1e9, sum = 0;
        for (const auto& [id, rate] : rates) {
            lowest = std::min(lowest, rate);
            sum += rate;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_pct"] = cpu[0];
        state.counters["ffplay_cpu_pct"] = ffplay;
        state.counters["ratio"] = ffplay > 0 ? cpu[0] / ffplay : 0;
        state.counters["views_reporting"] = double(rates.size());
        state.counters["lowest_pictures_per_s"] = rates.empty() ? 0 : lowest;
        state.counters["mean_pictures_per_s"] = rates.empty() ? 0 : sum / double(rates.size());
        state.counters["sent_per_s"] = clip.fps;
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

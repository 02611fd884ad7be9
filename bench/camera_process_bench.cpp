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
//  - BM_SlicesBesideFfplay: a 1080p30 stream of 8 slices a picture in a
//    1280 x 720 view filling a 1280 x 720 window, beside ffplay showing the
//    same stream in a window of the same size, both at once from the same
//    loopback RTSP source. Report cpu_pct / ffplay_cpu_pct.
// CPU is user + system time of all the process's threads over a fixed
// watch, as a share of one core. The streams come from CameraRtspSource
// (camera_rtsp_source.h): ffmpeg's libx264 clips played at their rate.
//
// Needs a display (make bench runs under Xvfb), ffmpeg with libx264, and
// ffplay for the last one; KESTREL_BENCH_VIEWER names another viewer binary
// to measure instead of the build's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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
constexpr int kSettleMs = 6000; // past the first 20218 window and the decoder's start
constexpr int kWatchMs = 10000;
constexpr uint16_t kMsgRtspStats = 20218;
constexpr uint32_t kFirstCameraId = 500;
constexpr int kCameraType = 19;

const char* ViewerBinary()
{
    return kestrel_bench::ViewerBinaryOr(KESTREL_BINARY);
}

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

struct Box {
    int x, y, w, h;
};

constexpr int kTransportUdp = 0;
constexpr int kTransportTcp = 1;

struct Camera {
    Box box;
    std::string url;
    std::string setupUrl;
    int transport = kTransportTcp;
};

// One camera view record (kind 1: RTSP; H.264, payload type 96, over the
// RTSP connection or UDP).
void CameraItem(RecordWriter& w, uint32_t id, const Camera& c)
{
    w.U32(0).U32(id).U32(uint32_t(kCameraType) | 255u << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.Rect32(c.box.x, c.box.y, c.box.w, c.box.h);
    w.U32(0);
    w.U32(0).U8(1);
    w.Text(c.url).Text(c.setupUrl).Text("").Text("").Text("");
    w.U32(2).U32(uint32_t(c.transport)).U32(96);
    for (int i = 0; i < 6; ++i)
        w.U32(0);
}

// `count` rectangles in a grid over the page, none over the boxes kept
// clear.
std::vector<kestrel_demo::Rect> OtherSurfs(int count, const std::vector<Box>& clear)
{
    std::vector<kestrel_demo::Rect> rects;
    rects.push_back({100, 0, 0, kWindowWidth, kWindowHeight, 0x00302820u, 0});
    uint32_t id = 1000;
    for (int y = 4; y + 40 <= kWindowHeight && int(rects.size()) <= count; y += 44) {
        for (int x = 4; x + 56 <= kWindowWidth && int(rects.size()) <= count; x += 60) {
            bool free = true;
            for (const Box& b : clear)
                free = free && (x + 56 <= b.x || x >= b.x + b.w || y + 40 <= b.y || y >= b.y + b.h);
            if (free)
                rects.push_back({id++, x, y, 56, 40, 0x00406080u + uint32_t(rects.size() * 3), 0});
        }
    }
    rects.resize(std::min(rects.size(), size_t(count) + 1));
    return rects;
}

// The viewer against a controller that answers its hello with the page;
// keeps the last picture rate each view reported.
class Viewer {
public:
    // slowWindow: Mesa draws with softpipe, far slower than llvmpipe.
    Viewer(std::vector<Camera> cameras, int otherSurfs, bool slowWindow = false)
        : m_cameras(std::move(cameras)), m_otherSurfs(otherSurfs), m_slowWindow(slowWindow)
    {}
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
        std::vector<std::string> argv = {ViewerBinary(), "/LOOPBACK:" + std::to_string(m_controller.GetPort()),
                                         "/WNDDX:" + std::to_string(kWindowWidth),
                                         "/WNDDY:" + std::to_string(kWindowHeight)};
        // env execs the viewer in the same process: its pid is the viewer's.
        if (m_slowWindow)
            argv.insert(argv.begin(), {"env", "GALLIUM_DRIVER=softpipe"});
        m_pid = SpawnGroup(argv, -1);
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
            return m_rates.size() == m_cameras.size();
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
        std::vector<Box> boxes;
        for (const Camera& c : m_cameras)
            boxes.push_back(c.box);
        const std::vector<kestrel_demo::Rect> rects = OtherSurfs(m_otherSurfs, boxes);
        RecordWriter items;
        for (const kestrel_demo::Rect& r : rects)
            kestrel_demo::WriteRectRecord(items.U32(0), r);
        for (size_t i = 0; i < m_cameras.size(); ++i)
            CameraItem(items, kFirstCameraId + uint32_t(i), m_cameras[i]);
        m_controller.SendRecord(kestrel_demo::ItemWord(rects.size() + m_cameras.size()),
                                kestrel_demo::kMsgSurfTreeAppend, items.Data());
    }

    std::vector<Camera> m_cameras;
    int m_otherSurfs;
    bool m_slowWindow;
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

const CameraClip& Clip1080Slices()
{
    static const CameraClip clip = kestrel_bench::MakeCameraClip(1920, 1080, 30, 300, 8);
    return clip;
}

bool Ready(benchmark::State& state, const CameraClip& clip)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return false;
    }
    if (clip.payloads.empty()) {
        state.SkipWithError("no clip (ffmpeg with libx264 missing)");
        return false;
    }
    return true;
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

void BM_CameraPage(benchmark::State& state)
{
    const CameraClip& clip = Clip720();
    if (!Ready(state, clip))
        return;
    for (auto _ : state) {
        CameraRtspSource source(clip);
        if (!source.Start()) {
            state.SkipWithError("no RTSP source");
            return;
        }
        Viewer viewer({{{320, 180, 640, 360}, source.Url(), source.SetupUrl()}}, int(state.range(0)));
        if (!viewer.Start() || !viewer.WaitForPictures()) {
            state.SkipWithError("the viewer never showed the camera");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        double seconds = 0;
        const std::vector<double> cpu = WatchCpu({viewer.Pid()}, &seconds);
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
    const CameraClip& clip = Clip720();
    if (!Ready(state, clip))
        return;
    const int views = int(state.range(0));
    const int columns = views <= 4 ? 2 : 3;
    const int rows = (views + columns - 1) / columns;
    for (auto _ : state) {
        std::vector<std::unique_ptr<CameraRtspSource>> sources;
        std::vector<Camera> cameras;
        for (int i = 0; i < views; ++i) {
            sources.push_back(std::make_unique<CameraRtspSource>(clip));
            if (!sources.back()->Start()) {
                state.SkipWithError("no RTSP source");
                return;
            }
            const int w = kWindowWidth / columns, h = kWindowHeight / rows;
            cameras.push_back({{(i % columns) * w, (i / columns) * h, w, h},
                               sources.back()->Url(),
                               sources.back()->SetupUrl(),
                               kTransportUdp});
        }
        Viewer viewer(cameras, 0, slowWindow);
        if (!viewer.Start() || !viewer.WaitForPictures()) {
            state.SkipWithError("the viewer never showed every camera");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        // Rates from windows that lie inside the watch.
        viewer.ClearRates();
        auto sent = [&] {
            uint64_t n = 0;
            for (const auto& source : sources)
                n += source->UdpPacketsSent();
            return n;
        };
        const uint64_t sentBefore = sent();
        const long long dropsBefore = UdpDrops(viewer.Pid());
        double seconds = 0;
        const std::vector<double> cpu = WatchCpu({viewer.Pid()}, &seconds);
        const auto rates = viewer.Rates();
        const long long drops = UdpDrops(viewer.Pid());
        const uint64_t packets = sent() - sentBefore;
        viewer.Stop();
        if (dropsBefore < 0 || drops < 0) {
            state.SkipWithError("the viewer's sockets cannot be read");
            return;
        }
        double lowest = 1e9, sum = 0;
        for (const auto& [id, rate] : rates) {
            lowest = std::min(lowest, rate);
            sum += rate;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_pct"] = cpu[0];
        state.counters["views_reporting"] = double(rates.size());
        state.counters["lowest_pictures_per_s"] = rates.empty() ? 0 : lowest;
        state.counters["mean_pictures_per_s"] = rates.empty() ? 0 : sum / double(rates.size());
        state.counters["sent_per_s"] = clip.fps;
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

void BM_SlicesBesideFfplay(benchmark::State& state)
{
    const CameraClip& clip = Clip1080Slices();
    if (!Ready(state, clip))
        return;
    if (::system("command -v ffplay > /dev/null 2>&1") != 0) {
        state.SkipWithError("no ffplay");
        return;
    }
    for (auto _ : state) {
        CameraRtspSource source(clip);
        if (!source.Start()) {
            state.SkipWithError("no RTSP source");
            return;
        }
        Viewer viewer({{{0, 0, kWindowWidth, kWindowHeight}, source.Url(), source.SetupUrl()}}, 0);
        if (!viewer.Start()) {
            state.SkipWithError("the viewer did not start");
            return;
        }
        long ffplay = SpawnGroup({"ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-rtsp_transport",
                                  "tcp", "-x", std::to_string(kWindowWidth), "-y", std::to_string(kWindowHeight),
                                  "-window_title", "ffplay", source.Url()},
                                 -1);
        if (ffplay < 0 || !viewer.WaitForPictures()) {
            KillGroup(ffplay);
            state.SkipWithError("the viewer never showed the camera");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        double seconds = 0;
        const std::vector<double> cpu = WatchCpu({viewer.Pid(), ffplay}, &seconds);
        const auto rates = viewer.Rates();
        KillGroup(ffplay);
        viewer.Stop();
        if (cpu[0] < 0 || cpu[1] <= 0) {
            state.SkipWithError("a process ended while it was watched");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["cpu_pct"] = cpu[0];
        state.counters["ffplay_cpu_pct"] = cpu[1];
        state.counters["ratio"] = cpu[0] / cpu[1];
        state.counters["pictures_per_s"] = rates.empty() ? 0 : rates.begin()->second;
    }
}
BENCHMARK(BM_SlicesBesideFfplay)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

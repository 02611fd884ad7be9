// The benchmarks that watch the whole viewer showing live cameras from
// outside: the viewer against a controller that answers its hello with a
// page of camera views (and plain rectangles around them), the picture rate
// each view reports in its 20218 records, the processes' CPU read from
// /proc and ffplay started beside the viewer as the baseline.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "bench/camera_rtsp_source.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"

namespace kestrel_bench {

constexpr int kCameraWindowWidth = 1280;
constexpr int kCameraWindowHeight = 720;

// User + system seconds of a process, or of its thread tid (the process's
// own pid: its main thread); -1 once it is gone.
inline double CpuSeconds(long pid, long tid = 0)
{
    char path[64];
    if (tid > 0)
        std::snprintf(path, sizeof path, "/proc/%ld/task/%ld/stat", pid, tid);
    else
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

// CPU share of one core of each process over a watch of ms (-1 for one that
// ended); the watch's length in seconds goes to seconds.
inline std::vector<double> WatchCpu(const std::vector<long>& pids, int ms, double* seconds)
{
    std::vector<double> before;
    for (long pid : pids)
        before.push_back(CpuSeconds(pid));
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> pct;
    for (size_t i = 0; i < pids.size(); ++i) {
        const double after = CpuSeconds(pids[i]);
        pct.push_back(before[i] < 0 || after < 0 ? -1 : 100.0 * (after - before[i]) / *seconds);
    }
    return pct;
}

struct CameraBox {
    int x, y, w, h;
};

constexpr int kTransportUdp = 0;
constexpr int kTransportTcp = 1;

// One camera view on the page: H.264 (codec kind 2) or Motion JPEG (1)
// from an RTSP source, its RTP over the RTSP connection (kTransportTcp) or
// UDP.
struct CameraView {
    CameraBox box;
    std::string url;
    std::string setupUrl;
    int transport = kTransportTcp;
    int codec = 2;
};

// `count` rectangles in a grid over the page (after its background), none
// over the boxes kept clear.
inline std::vector<kestrel_demo::Rect> OtherSurfs(int count, const std::vector<CameraBox>& clear)
{
    std::vector<kestrel_demo::Rect> rects;
    rects.push_back({100, 0, 0, kCameraWindowWidth, kCameraWindowHeight, 0x00302820u, 0});
    uint32_t id = 1000;
    for (int y = 4; y + 40 <= kCameraWindowHeight && int(rects.size()) <= count; y += 44) {
        for (int x = 4; x + 56 <= kCameraWindowWidth && int(rects.size()) <= count; x += 60) {
            bool free = true;
            for (const CameraBox& b : clear)
                free = free && (x + 56 <= b.x || x >= b.x + b.w || y + 40 <= b.y || y >= b.y + b.h);
            if (free)
                rects.push_back({id++, x, y, 56, 40, 0x00406080u + uint32_t(rects.size() * 3), 0});
        }
    }
    rects.resize(std::min(rects.size(), size_t(count) + 1));
    return rects;
}

// RTSP sources of one clip, each started for a box of the page, and the
// page's views of them.
struct CameraSources {
    std::vector<std::unique_ptr<CameraRtspSource>> sources;
    std::vector<CameraView> views;

    // One source for each box, its RTP over `transport`; false (the
    // benchmark skipped) when one did not start.
    bool Start(benchmark::State& state, const CameraClip& clip, const std::vector<CameraBox>& boxes,
               int transport = kTransportTcp)
    {
        for (const CameraBox& box : boxes) {
            sources.push_back(std::make_unique<CameraRtspSource>(clip));
            if (!sources.back()->Start()) {
                state.SkipWithError("no RTSP source");
                return false;
            }
            views.push_back(
                {box, sources.back()->Url(), sources.back()->SetupUrl(), transport, clip.payloadType == 26 ? 1 : 2});
        }
        return true;
    }
};

// The viewer (from KESTREL_BENCH_VIEWER or `binary`) in a 1280 x 720 window
// against a controller that answers its hello with the page: the
// background, `otherSurfs` rectangles and the camera views; keeps the last
// picture rate each view reported.
class CameraViewer {
public:
    static constexpr uint16_t kMsgRtspStats = 20218;
    static constexpr uint16_t kMsgRtspVideoSize = 20221; // sent with a view's first picture
    static constexpr uint32_t kFirstCameraId = 500;

    // slowWindow: Mesa draws with softpipe, far slower than llvmpipe.
    CameraViewer(const char* binary, std::vector<CameraView> cameras, int otherSurfs = 0, bool slowWindow = false)
        : m_binary(ViewerBinaryOr(binary)), m_cameras(std::move(cameras)), m_otherSurfs(otherSurfs),
          m_slowWindow(slowWindow)
    {}
    ~CameraViewer() { Stop(); }
    CameraViewer(const CameraViewer&) = delete;
    CameraViewer& operator=(const CameraViewer&) = delete;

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
            if (rec.code == kMsgRtspVideoSize && rec.data.size() >= 8) {
                kestrel_test::RecordReader r(rec.data);
                r.U32();
                const uint32_t id = r.U32();
                std::lock_guard<std::mutex> lock(m_lock);
                m_sized.insert(id);
                m_changed.notify_all();
            }
        });
        if (!m_controller.Start())
            return false;
        std::vector<std::string> argv = {m_binary, "/LOOPBACK:" + std::to_string(m_controller.GetPort()),
                                         "/WNDDX:" + std::to_string(kCameraWindowWidth),
                                         "/WNDDY:" + std::to_string(kCameraWindowHeight)};
        // env execs the viewer in the same process: its pid is the viewer's.
        if (m_slowWindow)
            argv.insert(argv.begin(), {"env", "GALLIUM_DRIVER=softpipe"});
        m_pid = SpawnGroup(argv, -1);
        return m_pid > 0;
    }

    // Until every view has reported a picture rate (ms at the most).
    bool WaitForPictures(int ms = 60000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] {
            for (const auto& [id, rate] : m_rates)
                if (rate <= 0)
                    return false;
            return m_rates.size() == m_cameras.size();
        });
    }

    // Until every view has shown its first picture (ms at the most).
    bool WaitForFirstPictures(int ms = 60000)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms),
                                  [this] { return m_sized.size() == m_cameras.size(); });
    }

    // The last picture rate of each view that reported one, by its id.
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
    static constexpr int kCameraType = 19;

    // One camera view record (kind 1: RTSP; its codec, payload type 96).
    static void CameraItem(kestrel_test::RecordWriter& w, uint32_t id, const CameraView& c)
    {
        w.U32(0).U32(id).U32(uint32_t(kCameraType) | 255u << 20 | 0x10000000u);
        for (int layout = 0; layout < 2; ++layout)
            w.Rect32(c.box.x, c.box.y, c.box.w, c.box.h);
        w.U32(0);
        w.U32(0).U8(1);
        w.Text(c.url).Text(c.setupUrl).Text("").Text("").Text("");
        w.U32(uint32_t(c.codec)).U32(uint32_t(c.transport)).U32(96);
        for (int i = 0; i < 6; ++i)
            w.U32(0);
    }

    void SendPage()
    {
        std::vector<CameraBox> boxes;
        for (const CameraView& c : m_cameras)
            boxes.push_back(c.box);
        const std::vector<kestrel_demo::Rect> rects = OtherSurfs(m_otherSurfs, boxes);
        kestrel_test::RecordWriter items;
        for (const kestrel_demo::Rect& r : rects)
            kestrel_demo::WriteRectRecord(items.U32(0), r);
        for (size_t i = 0; i < m_cameras.size(); ++i)
            CameraItem(items, kFirstCameraId + uint32_t(i), m_cameras[i]);
        m_controller.SendRecord(kestrel_demo::ItemWord(rects.size() + m_cameras.size()),
                                kestrel_demo::kMsgSurfTreeAppend, items.Data());
    }

    const std::string m_binary;
    const std::vector<CameraView> m_cameras;
    const int m_otherSurfs;
    const bool m_slowWindow;
    kestrel_test::CTestController m_controller;
    long m_pid = -1;
    std::mutex m_lock; // m_rates
    std::condition_variable m_changed;
    std::map<uint32_t, double> m_rates;
    std::set<uint32_t> m_sized; // views that reported their first picture's size
};

// A 720p30 clip of one slice a picture, made once.
inline const CameraClip& Clip720()
{
    static const CameraClip clip = MakeCameraClip(1280, 720, 30, 300, 1);
    return clip;
}

// Skips the benchmark (false) without a display, without the clip or,
// where it is wanted, without ffplay.
inline bool CamerasReady(benchmark::State& state, const CameraClip& clip, bool needFfplay)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return false;
    }
    if (clip.payloads.empty()) {
        state.SkipWithError("no clip (ffmpeg with libx264 missing)");
        return false;
    }
    if (needFfplay && ::system("command -v ffplay > /dev/null 2>&1") != 0) {
        state.SkipWithError("no ffplay");
        return false;
    }
    return true;
}

// ffplay showing url (RTP over the RTSP connection, no sound) in a window
// of w x h with the title, at (left, top) when left is not negative; its
// pid for KillGroup, or -1.
inline long SpawnFfplay(const std::string& url, int w, int h, const std::string& title, int left = -1, int top = 0)
{
    std::vector<std::string> argv = {"ffplay", "-hide_banner",    "-loglevel",     "error", "-nostats",
                                     "-an",    "-rtsp_transport", "tcp",           "-x",    std::to_string(w),
                                     "-y",     std::to_string(h), "-window_title", title};
    if (left >= 0)
        argv.insert(argv.end(), {"-left", std::to_string(left), "-top", std::to_string(top)});
    argv.push_back(url);
    return SpawnGroup(argv, -1);
}

// The views' picture rates against the rate sent: how many views reported,
// the lowest rate and the mean.
inline void CountRates(benchmark::State& state, const std::map<uint32_t, double>& rates, int sentPerSecond)
{
    double lowest = 1e9, sum = 0;
    for (const auto& [id, rate] : rates) {
        lowest = std::min(lowest, rate);
        sum += rate;
    }
    state.counters["views_reporting"] = double(rates.size());
    state.counters["lowest_pictures_per_s"] = rates.empty() ? 0 : lowest;
    state.counters["mean_pictures_per_s"] = rates.empty() ? 0 : sum / double(rates.size());
    state.counters["sent_per_s"] = sentPerSecond;
}

} // namespace kestrel_bench

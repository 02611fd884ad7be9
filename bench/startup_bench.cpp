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
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_process.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"

namespace {

using Clock = std::chrono::steady_clock;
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

// One run of a program whose trace says when its first frame is shown:
// the milliseconds from the start to that line (less what the line says to
// set aside), and the libraries mapped then.
class TimedRun {
public:
    // marker: the text of the line; setAside: how to read the milliseconds
    // to set aside from it (null: none).
    TimedRun(std::string marker, double (*setAside)(const std::string&))
        : m_marker(std::move(marker)), m_setAside(setAside)
    {}
    ~TimedRun() { Stop(); }

    bool Start(const std::vector<std::string>& argv)
    {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return false;
        m_started = Clock::now();
        m_pid = kestrel_bench::SpawnGroup(argv, fds[1]);
        ::close(fds[1]);
        if (m_pid < 0) {
            ::close(fds[0]);
            return false;
        }
        m_reader = std::thread([this, fd = fds[0]] { Read(fd); });
        return true;
    }

    // Milliseconds to the frame, or -1.
    double WaitForFrame()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        if (!m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [this] { return m_framed; }))
            return -1;
        return std::chrono::duration<double, std::milli>(m_frameAt - m_started).count() - m_setAsideMs;
    }

    long Pid() const { return m_pid; }

    void Stop()
    {
        kestrel_bench::KillGroup(m_pid);
        if (m_reader.joinable())
            m_reader.join();
    }

private:
    void Read(int fd)
    {
        std::string line;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\n') {
                    line += buf[i];
                    continue;
                }
                if (line.find(m_marker) != std::string::npos) {
                    std::lock_guard<std::mutex> lock(m_lock);
                    if (!m_framed) {
                        m_framed = true;
                        m_frameAt = Clock::now();
                        m_setAsideMs = m_setAside != nullptr ? m_setAside(line) : 0;
                        m_changed.notify_all();
                    }
                }
                line.clear();
            }
        }
        ::close(fd);
    }

    const std::string m_marker;
    double (*m_setAside)(const std::string&);
    long m_pid = -1;
    std::thread m_reader;
    Clock::time_point m_started;
    std::mutex m_lock; // guards m_framed, m_frameAt and m_setAsideMs
    std::condition_variable m_changed;
    bool m_framed = false;
    Clock::time_point m_frameAt;
    double m_setAsideMs = 0;
};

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
    controller.SetRecordHook([&controller](const kestrel_test::WireRecord& rec) {
        if (rec.code == kestrel_demo::kMsgHello) {
            std::vector<kestrel_demo::Rect> page = SmallPage();
            controller.SendRecord(kestrel_demo::ItemWord(page.size()), kestrel_demo::kMsgSurfTreeAppend,
                                  kestrel_demo::PageItems(0, page));
        }
    });
    if (!controller.Start())
        return false;
    ::setenv("KESTREL_TRACE", "2", 1);
    TimedRun run("tree frame drawn", HoldOf);
    const char* other = std::getenv("KESTREL_STARTUP_VIEWER");
    bool ok =
        run.Start({other != nullptr ? other : KESTREL_BINARY, "/LOOPBACK:" + std::to_string(controller.GetPort())});
    *ms = ok ? run.WaitForFrame() : -1;
    *libraries = *ms >= 0 ? CountLibraries(run.Pid()) : 0;
    run.Stop();
    controller.Stop();
    return *ms >= 0;
}

bool RunFloor(double* ms, int* libraries)
{
    TimedRun run("floor frame drawn", nullptr);
    bool ok = run.Start(
        {KESTREL_FLOOR_BINARY, std::to_string(kFloorPrograms), std::to_string(kWidth), std::to_string(kHeight)});
    *ms = ok ? run.WaitForFrame() : -1;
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

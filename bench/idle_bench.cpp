// The whole viewer at rest: a static page (plain rectangles, no timers, no
// animations) is shown, the first frames and the delayed start-up requests
// are left to pass, then the viewer is watched from outside for 20 s
// through /proc: the CPU time of all its threads as a share of one core,
// the context switches of all threads per second, both kinds together and
// each on its own (the voluntary ones, each a wait that ended: the
// wake-ups; the involuntary ones, each a thread put off a CPU for another),
// and the resident set at the end. Which threads switched, and how often,
// goes to standard error.
//
// The baseline is a `sleep` watched the same way over the same 20 s, in the
// same run, on the same (possibly busy) machine. The controller sends its
// version record every 5 s once the page is up, as a live controller's
// traffic would (a link quiet for 10 s is closed): that costs the viewer a
// fraction of a wake-up per second, counted in its figure.
//
// The launcher's start page is watched the same way beside it: the viewer
// started without a controller on a config folder of its own that holds one
// saved system, so that the list and its discovery run (local search on a
// loopback port only, the relay on a loopback address nothing answers).
//
// Needs a display (make bench runs under Xvfb) and the viewer binary of the
// same build; KESTREL_BENCH_VIEWER names another viewer binary to measure
// instead.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "platform/os/folders.h"
#include "support/build_paths.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kestrel_bench::KillGroup;
using kestrel_bench::Reap;
using kestrel_bench::Spawn;
using kestrel_bench::SpawnGroup;
constexpr int kWaitMs = 30000;
constexpr int kSettleMs = 3000; // after the first page frame: the hold's frame, the 1 s and 2 s requests
constexpr int kWatchMs = 20000;
constexpr int kKeepAliveMs = 5000;
constexpr double kCpuAimPercent = 0.5;      // of one core
constexpr double kSwitchesAimPerSecond = 2; // every thread together

const char* ViewerBinary()
{
    return kestrel_bench::ViewerBinaryOr(kestrel_build::ViewerBinary());
}

// A 10 x 6 grid of plain rectangles.
std::vector<kestrel_demo::Rect> StaticPage()
{
    std::vector<kestrel_demo::Rect> page;
    uint32_t id = 1000;
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 10; ++col)
            page.push_back({id++, col * 90 + 10, row * 80 + 20, 80, 70, 0x00406080u + uint32_t(row * 10 + col), 0});
    return page;
}

bool ReadFile(const std::string& path, std::string* out)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    char buf[4096];
    out->clear();
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    std::fclose(f);
    return true;
}

long FieldOf(const std::string& status, const char* name)
{
    size_t at = status.find(name);
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + std::char_traits<char>::length(name));
}

// What /proc says about one process at one moment.
struct Sample {
    bool ok = false;
    double cpuSeconds = 0; // time on a CPU of the threads alive now (the scheduler's own count, in ns)
    long switches = 0;     // context switches of the threads alive now, of both kinds
    long voluntary = 0;    // of them, the waits that ended
    long involuntary = 0;  // and the threads put off a CPU for another
    long rssKb = 0;
    Clock::time_point at;
    std::map<std::string, long> threadSwitches;  // by "tid name", both kinds
    std::map<std::string, long> threadVoluntary; // by "tid name"
    std::map<std::string, double> threadSeconds; // on a CPU, by "tid name"
};

Sample Take(long pid)
{
    Sample s;
    s.at = Clock::now();
    const std::string base = "/proc/" + std::to_string(pid);
    std::string text;
    if (!ReadFile(base + "/status", &text))
        return s;
    s.rssKb = FieldOf(text, "VmRSS:");
    DIR* dir = ::opendir((base + "/task").c_str());
    if (dir == nullptr)
        return s;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        std::string thread = e->d_name;
        if (ReadFile(base + "/task/" + e->d_name + "/status", &text)) {
            // "voluntary_..." comes first in the file, before
            // "nonvoluntary_...", which the search for it would also find.
            long v = FieldOf(text, "\nvoluntary_ctxt_switches:");
            long n = FieldOf(text, "\nnonvoluntary_ctxt_switches:");
            v = v > 0 ? v : 0;
            n = n > 0 ? n : 0;
            s.voluntary += v;
            s.involuntary += n;
            s.switches += v + n;
            std::string name;
            size_t at = text.find("Name:\t");
            if (at != std::string::npos)
                name = text.substr(at + 6, text.find('\n', at) - at - 6);
            thread = std::string(e->d_name) + " " + name;
            s.threadSwitches[thread] = v + n;
            s.threadVoluntary[thread] = v;
        }
        // The first field is the nanoseconds run: utime and stime come in
        // clock ticks (10 ms), too coarse for a few milliseconds a second.
        if (ReadFile(base + "/task/" + e->d_name + "/schedstat", &text)) {
            double seconds = std::atof(text.c_str()) / 1e9;
            s.cpuSeconds += seconds;
            s.threadSeconds[thread] = seconds;
        }
    }
    ::closedir(dir);
    s.ok = true;
    return s;
}

// One viewer against a controller that answers the hello with the static
// page; the viewer's trace tells when the page was first drawn.
class Viewer {
public:
    ~Viewer() { Stop(); }

    bool Start()
    {
        m_controller.SetExpectPrimer(false);
        m_controller.SetKeepAlive(kKeepAliveMs);
        kestrel_bench::AnswerHelloWithPage(m_controller, StaticPage);
        if (!m_controller.Start())
            return false;
        ::setenv("KESTREL_TRACE", "2", 1);
        return m_viewer.Start({ViewerBinary(), "/LOOPBACK:" + std::to_string(m_controller.GetPort())});
    }

    bool WaitForPageFrame() { return m_viewer.WaitForMarker(kWaitMs) >= 0; }

    long Pid() const { return m_viewer.Pid(); }

    void Stop()
    {
        m_viewer.Stop();
        m_controller.Stop();
    }

private:
    kestrel_test::CTestController m_controller;
    kestrel_bench::MarkedRun m_viewer{"tree frame drawn"};
};

// The viewer on its launcher: no controller, a config folder of its own
// with one saved system and a relay on a loopback address; local search
// asks a loopback port only. Its trace tells when its GL came up; the
// settling time covers the start page's first frames and fades.
class LauncherViewer {
public:
    ~LauncherViewer() { Stop(); }

    bool Start()
    {
        const std::filesystem::path app = m_folder.Path() / "config" / platform::kProductSubFolder;
        std::error_code ec;
        std::filesystem::create_directories(app, ec);
        std::ofstream(app / "servers.txt") << "Relay1,127.0.0.1,9\n";
        // mysystems.dat: version 6, no automatic connection, one system
        // saved with its password.
        std::string systems;
        auto u32 = [&systems](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                systems.push_back(char(v >> (8 * i)));
        };
        auto text = [&](const std::string& t) {
            u32(uint32_t(t.size()));
            systems += t;
        };
        u32(6);
        u32(0);
        u32(1);
        text("Lake House");
        text("tulip");
        u32(1);
        u32(0);
        text("");
        u32(0);
        std::ofstream(app / "mysystems.dat", std::ios::binary) << systems;
        if (!std::filesystem::exists(app / "mysystems.dat"))
            return false;

        const std::string root = m_folder.Path().string();
        const std::vector<std::pair<const char*, std::string>> env = {
            {"XDG_CONFIG_HOME", root + "/config"},
            {"XDG_CACHE_HOME", root + "/cache"},
            {"XDG_RUNTIME_DIR", root},
            {"KESTREL_LOCATOR_LOOPBACK_PORT", "9"},
            {"KESTREL_TRACE", "2"},
        };
        std::vector<std::pair<const char*, std::string>> before;
        for (const auto& [name, value] : env) {
            const char* was = std::getenv(name);
            before.emplace_back(name, was != nullptr ? was : "");
            ::setenv(name, value.c_str(), 1);
        }
        const bool started = m_viewer.Start({ViewerBinary()});
        for (const auto& [name, value] : before)
            if (value.empty())
                ::unsetenv(name);
            else
                ::setenv(name, value.c_str(), 1);
        return started;
    }

    bool WaitForPageFrame() { return m_viewer.WaitForMarker(kWaitMs) >= 0; }

    long Pid() const { return m_viewer.Pid(); }

    void Stop() { m_viewer.Stop(); }

private:
    kestrel_test::TempFolder m_folder{"kestrel-idle-launcher"};
    kestrel_bench::MarkedRun m_viewer{"GL_VERSION"};
};

struct Figures {
    double cpuPercent = 0;
    double switchesPerSecond = 0;
    double wakeupsPerSecond = 0;     // the voluntary switches alone
    double involuntaryPerSecond = 0; // the involuntary ones alone
    double rssMb = 0;
};

// Which threads switched, and how often: where the switches of the figure
// come from (standard error, beside the table).
void PrintThreadWakeups(const char* what, const Sample& a, const Sample& b)
{
    double seconds = std::chrono::duration<double>(b.at - a.at).count();
    std::fprintf(stderr,
                 "%s: context switches per second (both kinds, the voluntary ones) and %% of a core by thread\n", what);
    auto since = [](const std::map<std::string, long>& was, const std::string& thread, long now) {
        auto before = was.find(thread);
        return now - (before != was.end() ? before->second : 0);
    };
    for (const auto& [thread, count] : b.threadSwitches) {
        const long woke = since(a.threadSwitches, thread, count);
        auto voluntary = b.threadVoluntary.find(thread);
        const long waited =
            voluntary != b.threadVoluntary.end() ? since(a.threadVoluntary, thread, voluntary->second) : 0;
        auto ranBefore = a.threadSeconds.find(thread);
        auto ranAfter = b.threadSeconds.find(thread);
        double ran = ranAfter == b.threadSeconds.end()    ? 0
                     : ranBefore == a.threadSeconds.end() ? ranAfter->second
                                                          : ranAfter->second - ranBefore->second;
        if (woke > 0 || ran > 0)
            std::fprintf(stderr, "  %-24s %6.2f %6.2f %7.3f%%\n", thread.c_str(), double(woke) / seconds,
                         double(waited) / seconds, 100.0 * ran / seconds);
    }
}

Figures Between(const Sample& a, const Sample& b)
{
    Figures f;
    double seconds = std::chrono::duration<double>(b.at - a.at).count();
    f.cpuPercent = 100.0 * (b.cpuSeconds - a.cpuSeconds) / seconds;
    f.switchesPerSecond = double(b.switches - a.switches) / seconds;
    f.wakeupsPerSecond = double(b.voluntary - a.voluntary) / seconds;
    f.involuntaryPerSecond = double(b.involuntary - a.involuntary) / seconds;
    f.rssMb = double(b.rssKb) / 1024.0;
    return f;
}

// Watches a viewer of kind V at rest beside the sleeping baseline.
template <typename V>
void WatchAtRest(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    for (auto _ : state) {
        V viewer;
        if (!viewer.Start() || !viewer.WaitForPageFrame()) {
            state.SkipWithError("the viewer never drew its page");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
        long sleeper = SpawnGroup({"sleep", "600"}, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        Sample v0 = Take(viewer.Pid()), s0 = Take(sleeper);
        std::this_thread::sleep_for(std::chrono::milliseconds(kWatchMs));
        Sample v1 = Take(viewer.Pid()), s1 = Take(sleeper);
        KillGroup(sleeper);
        viewer.Stop();
        if (!v0.ok || !v1.ok || !s0.ok || !s1.ok) {
            state.SkipWithError("a process ended while it was watched");
            return;
        }
        Figures v = Between(v0, v1), s = Between(s0, s1);
        PrintThreadWakeups("viewer", v0, v1);
        state.SetIterationTime(std::chrono::duration<double>(v1.at - v0.at).count());
        state.counters["cpu_pct"] = v.cpuPercent;
        state.counters["switches_per_s"] = v.switchesPerSecond;
        state.counters["wakeups_per_s"] = v.wakeupsPerSecond;
        state.counters["involuntary_per_s"] = v.involuntaryPerSecond;
        state.counters["rss_mb"] = v.rssMb;
        state.counters["base_cpu_pct"] = s.cpuPercent;
        state.counters["base_switches_per_s"] = s.switchesPerSecond;
        state.counters["base_wakeups_per_s"] = s.wakeupsPerSecond;
        state.counters["base_involuntary_per_s"] = s.involuntaryPerSecond;
        state.counters["base_rss_mb"] = s.rssMb;
        // The aims, as ratios (at most 1 when met): the baseline's figures
        // are zero, so no ratio to it means anything.
        state.counters["cpu_over_aim"] = v.cpuPercent / kCpuAimPercent;
        state.counters["switches_over_aim"] = v.switchesPerSecond / kSwitchesAimPerSecond;
    }
}

void BM_IdleStaticPage(benchmark::State& state)
{
    WatchAtRest<Viewer>(state);
}

void BM_IdleLauncherStartPage(benchmark::State& state)
{
    WatchAtRest<LauncherViewer>(state);
}

BENCHMARK(BM_IdleStaticPage)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleLauncherStartPage)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

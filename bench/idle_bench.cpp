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
// Beside the static page, the same page with one more surf that draws on
// its own clock but cannot change a pixel: a movie whose clip has played
// to its end, one paused, expanding rings in a transparent holder and in a
// holder outside the window, and an audio scope at alpha 0 (fed nothing).
// Each should cost what the static page costs. And a camera view in a
// holder outside the window, fed by a camera of the bench's own on a
// loopback port: its stream goes on (its threads receive and decode), but
// its pictures should cost the main thread nothing. The main thread's own
// wake-ups (its voluntary switches: about one a pass of its loop) are
// counted apart.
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
#include <cstring>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/bench_process.h"
#include "bench/camera_rtsp_source.h"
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
    long mainVoluntary = 0;                      // of the main thread (its tid is the pid)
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
            if (std::atol(e->d_name) == pid)
                s.mainVoluntary = v;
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

// A surf added to the static page (one item under the root): what the
// controller sends once the page is up, when that has taken effect (null:
// at once), and what it sends then.
struct StillSurf {
    std::function<void(kestrel_test::CTestController&)> send;
    std::function<bool(kestrel_test::CTestController&)> reached;
    std::function<void(kestrel_test::CTestController&)> then;
};

constexpr uint32_t kStillId = 2000;
constexpr uint32_t kHolderId = 2001;
constexpr uint16_t kMsgSurfEvent = 20185;

// The common part of a record: 32-bit rectangles, the same in both layouts.
kestrel_test::RecordWriter& StillRecord(kestrel_test::RecordWriter& w, uint32_t id, int type, int children, int x,
                                        int y, int dx, int dy, int alpha)
{
    w.U32(id).U32(uint32_t(type) | uint32_t(children) << 8 | uint32_t(alpha) << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.Rect32(x, y, dx, dy);
    return w.U32(0);
}

void SendItem(kestrel_test::CTestController& controller, const kestrel_test::RecordWriter& item)
{
    kestrel_test::RecordWriter w;
    w.U32(0).Append(item);
    controller.SendRecord(0, kestrel_demo::kMsgSurfTreeAppend, w.Data());
}

// Expanding rings (one ring every 1.5 s, 1 s to grow) inside a holder.
StillSurf RingsInHolder(int x, int holderAlpha)
{
    return {[x, holderAlpha](kestrel_test::CTestController& controller) {
                kestrel_test::RecordWriter w;
                StillRecord(w, kHolderId, 0, 1, x, 100, 300, 200, holderAlpha);
                StillRecord(w, kStillId, 45, 0, 10, 10, 160, 160, 255);
                w.U8(0xFF).U8(0xFF).U8(0xFF).U32(1).U32(1500).U32(1000).U32(160).U32(3);
                SendItem(controller, w);
            },
            nullptr};
}

// An audio scope at alpha 0, fed nothing.
StillSurf TransparentScope()
{
    return {[](kestrel_test::CTestController& controller) {
                kestrel_test::RecordWriter w;
                StillRecord(w, kStillId, 21, 0, 100, 100, 300, 200, 0);
                w.U8(0x40).U8(0xFF).U8(0x40).U32(1).U32(2).U32(256).U32(3);
                SendItem(controller, w);
            },
            nullptr};
}

// Whether the still surf has sent a state report (sub-code 13) of `state`.
bool MovieReported(kestrel_test::CTestController& controller, uint32_t state)
{
    for (const kestrel_test::WireRecord& r : controller.GetRecords()) {
        uint32_t w[3] = {};
        if (r.code != kMsgSurfEvent || r.data.size() < sizeof(w))
            continue;
        std::memcpy(w, r.data.data(), sizeof(w));
        if (w[0] == kStillId && w[1] == 13 && w[2] == state)
            return true;
    }
    return false;
}

void MovieCommand(kestrel_test::CTestController& controller, uint32_t command)
{
    kestrel_test::RecordWriter w;
    w.U32(kStillId).U32(14).U32(command);
    controller.SendRecord(0, kMsgSurfEvent, w.Data());
}

// A movie of 2 s (a file of the machine's own) played once to its end, or
// paused once it plays.
StillSurf Movie(const std::string& path, bool pause)
{
    constexpr uint32_t kPlay = 3, kPause = 5, kPlaying = 3, kFinished = 4;
    StillSurf still;
    still.send = [path](kestrel_test::CTestController& controller) {
        kestrel_test::RecordWriter w;
        StillRecord(w, kStillId, 50, 0, 100, 100, 320, 240, 255);
        w.U32(0).Str8(path).U32(100).U32(0);
        SendItem(controller, w);
        MovieCommand(controller, kPlay);
    };
    const uint32_t wanted = pause ? kPlaying : kFinished;
    still.reached = [wanted](kestrel_test::CTestController& controller) { return MovieReported(controller, wanted); };
    if (pause)
        still.then = [](kestrel_test::CTestController& controller) { MovieCommand(controller, kPause); };
    return still;
}

// A camera view (H.264 over the RTSP connection) in a holder at x, its
// camera started here; reached once the view has reported that its
// pictures come.
StillSurf CameraInHolder(int x)
{
    constexpr int kCameraType = 19;
    constexpr uint16_t kMsgCameraState = 20217;
    static const kestrel_bench::CameraClip clip = kestrel_bench::MakeCameraClip(320, 240, 25, 50, 1);
    auto camera = std::make_shared<kestrel_bench::CameraRtspSource>(clip);
    if (!camera->Start())
        return {};
    StillSurf still;
    still.send = [x, camera](kestrel_test::CTestController& controller) {
        kestrel_test::RecordWriter w;
        StillRecord(w, kHolderId, 0, 1, x, 100, 400, 300, 255);
        StillRecord(w, kStillId, kCameraType, 0, 10, 10, 320, 240, 255);
        w.U32(0).U8(1);
        w.Text(camera->Url()).Text(camera->SetupUrl()).Text("").Text("").Text("");
        w.U32(2).U32(1).U32(96);
        for (int i = 0; i < 6; ++i)
            w.U32(0);
        SendItem(controller, w);
    };
    still.reached = [](kestrel_test::CTestController& controller) {
        for (const kestrel_test::WireRecord& r : controller.GetRecords()) {
            // The holder's id, the view's, 1: active.
            uint32_t w[3] = {};
            if (r.code != kMsgCameraState || r.data.size() < sizeof(w))
                continue;
            std::memcpy(w, r.data.data(), sizeof(w));
            if (w[1] == kStillId && w[2] == 1)
                return true;
        }
        return false;
    };
    return still;
}

// One viewer against a controller that answers the hello with the static
// page, and the still surf when there is one; the viewer's trace tells
// when the page was first drawn.
class Viewer {
public:
    Viewer() = default;
    explicit Viewer(StillSurf still) : m_still(std::move(still)) {}
    ~Viewer() { Stop(); }

    bool Start()
    {
        m_controller.SetExpectPrimer(false);
        m_controller.SetKeepAlive(kKeepAliveMs);
        kestrel_bench::AnswerHelloWithPage(m_controller, StaticPage);
        if (!m_controller.Start())
            return false;
        ::setenv("KESTREL_TRACE", "2", 1);
        // A movie's sound goes nowhere.
        ::setenv("SDL_AUDIODRIVER", "dummy", 0);
        return m_viewer.Start({ViewerBinary(), "/LOOPBACK:" + std::to_string(m_controller.GetPort())});
    }

    bool WaitForPageFrame()
    {
        if (m_viewer.WaitForMarker(kWaitMs) < 0)
            return false;
        if (!m_still.send)
            return true;
        m_still.send(m_controller);
        if (!m_still.reached)
            return true;
        const auto end = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!m_still.reached(m_controller)) {
            if (Clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (m_still.then)
            m_still.then(m_controller);
        return true;
    }

    long Pid() const { return m_viewer.Pid(); }

    void Stop()
    {
        m_viewer.Stop();
        m_controller.Stop();
    }

private:
    kestrel_test::CTestController m_controller;
    kestrel_bench::MarkedRun m_viewer{"tree frame drawn"};
    StillSurf m_still;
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
    double mainWakeupsPerSecond = 0; // the main thread's voluntary ones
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

// What the threads alive at the end did since `before` (0 for one begun
// since). A thread that ended meanwhile took its counts with it: the
// totals of the threads alive then and now could even go down.
template <typename T>
T SinceByThread(const std::map<std::string, T>& before, const std::map<std::string, T>& after)
{
    T sum = 0;
    for (const auto& [thread, value] : after) {
        auto was = before.find(thread);
        sum += value - (was != before.end() ? was->second : 0);
    }
    return sum;
}

Figures Between(const Sample& a, const Sample& b)
{
    Figures f;
    double seconds = std::chrono::duration<double>(b.at - a.at).count();
    const long switches = SinceByThread(a.threadSwitches, b.threadSwitches);
    const long voluntary = SinceByThread(a.threadVoluntary, b.threadVoluntary);
    f.cpuPercent = 100.0 * SinceByThread(a.threadSeconds, b.threadSeconds) / seconds;
    f.switchesPerSecond = double(switches) / seconds;
    f.wakeupsPerSecond = double(voluntary) / seconds;
    f.involuntaryPerSecond = double(switches - voluntary) / seconds;
    f.mainWakeupsPerSecond = double(b.mainVoluntary - a.mainVoluntary) / seconds;
    f.rssMb = double(b.rssKb) / 1024.0;
    return f;
}

// Watches a viewer of kind V (made of `args`) at rest beside the sleeping
// baseline.
template <typename V, typename... Args>
void WatchAtRest(benchmark::State& state, Args... args)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return;
    }
    for (auto _ : state) {
        V viewer(args...);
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
        state.counters["main_wakeups_per_s"] = v.mainWakeupsPerSecond;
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

void WatchMovie(benchmark::State& state, bool pause)
{
    kestrel_test::TempFolder folder{"kestrel-idle-movie"};
    const std::string movie = folder.File("movie.mp4");
    const std::string make = "ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=2 "
                             "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -c:v libx264 -pix_fmt "
                             "yuv420p -c:a aac -shortest '" +
                             movie + "'";
    if (std::system(make.c_str()) != 0 || !std::filesystem::exists(movie)) {
        state.SkipWithError("ffmpeg made no movie");
        return;
    }
    WatchAtRest<Viewer>(state, Movie(movie, pause));
}

void BM_IdleStaticPageEndedMovie(benchmark::State& state)
{
    WatchMovie(state, false);
}

void BM_IdleStaticPagePausedMovie(benchmark::State& state)
{
    WatchMovie(state, true);
}

void BM_IdleStaticPageRingsInTransparentHolder(benchmark::State& state)
{
    WatchAtRest<Viewer>(state, RingsInHolder(100, 0));
}

void BM_IdleStaticPageRingsOutsideWindow(benchmark::State& state)
{
    WatchAtRest<Viewer>(state, RingsInHolder(3000, 255));
}

void BM_IdleStaticPageTransparentScope(benchmark::State& state)
{
    WatchAtRest<Viewer>(state, TransparentScope());
}

void BM_IdleStaticPageCameraOutsideWindow(benchmark::State& state)
{
    StillSurf camera = CameraInHolder(3000);
    if (!camera.send) {
        state.SkipWithError("the camera did not start");
        return;
    }
    WatchAtRest<Viewer>(state, camera);
}

void BM_IdleLauncherStartPage(benchmark::State& state)
{
    WatchAtRest<LauncherViewer>(state);
}

BENCHMARK(BM_IdleStaticPage)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleStaticPageEndedMovie)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleStaticPagePausedMovie)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleStaticPageRingsInTransparentHolder)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleStaticPageRingsOutsideWindow)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleStaticPageTransparentScope)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleStaticPageCameraOutsideWindow)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_IdleLauncherStartPage)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

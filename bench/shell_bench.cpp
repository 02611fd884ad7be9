// The whole viewer, timed from outside: from process start to the first
// frame of a 1,000-surf page, and from a click on the screen to its report
// on the controller's socket. Each is the median of repeated runs, reported
// beside a plain baseline measured the same way in the same process:
// starting and reaping /bin/true for the start-up, a ping round trip
// through the viewer for the socket path, and a bare xdotool run for the
// click (the injected click itself costs one such run). And the end: from
// the window's close request to the reaped process, on the launcher (no
// link, no media), beside ending a plain process with SIGTERM.
//
// Needs a display (make bench runs under Xvfb), xdotool, and the viewer
// binary of the same build.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "platform/os/folders.h"
#include "support/build_paths.h"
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

// A 40 x 25 grid of reporting rectangles: 1,000 surfs.
std::vector<kestrel_demo::Rect> BigPage()
{
    std::vector<kestrel_demo::Rect> page;
    uint32_t id = 1000;
    for (int row = 0; row < 25; ++row) {
        for (int col = 0; col < 40; ++col) {
            page.push_back({id++, col * 25 + 6, row * 22 + 13, 22, 19, 0x00306090u + uint32_t(row * 40 + col),
                            kestrel_demo::kStylePointerReports});
        }
    }
    return page;
}

// One viewer against one controller that answers the hello with the big
// page. The viewer's trace is read for the frame that shows the page.
class Session {
public:
    ~Session() { Stop(); }

    bool Start()
    {
        m_controller.SetExpectPrimer(false);
        kestrel_bench::AnswerHelloWithPage(m_controller, BigPage);
        if (!m_controller.Start())
            return false;
        ::setenv("KESTREL_TRACE", "2", 1);
        return m_viewer.Start({kestrel_build::ViewerBinary(), "/LOOPBACK:" + std::to_string(m_controller.GetPort())});
    }

    // Milliseconds from the start to the frame that first showed the page.
    double WaitForPageFrame() { return m_viewer.WaitForMarker(kWaitMs); }

    void Stop()
    {
        m_viewer.Stop();
        m_controller.Stop();
    }

    kestrel_test::CTestController& Controller() { return m_controller; }

private:
    kestrel_test::CTestController m_controller;
    kestrel_bench::MarkedRun m_viewer{"tree frame drawn"};
};

bool HaveDisplay(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return false;
    }
    return true;
}

// ---- start-up ------------------------------------------------------------------

void BM_SpawnBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        auto t0 = Clock::now();
        long pid = Spawn({"/bin/true"}, -1);
        if (pid < 0 || !Reap(pid, kWaitMs)) {
            state.SkipWithError("cannot start /bin/true");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_SpawnBaseline)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

void BM_StartToFirstPageFrame(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    for (auto _ : state) {
        Session session;
        if (!session.Start()) {
            state.SkipWithError("cannot start the viewer");
            return;
        }
        double ms = session.WaitForPageFrame();
        if (ms < 0) {
            state.SkipWithError("the page was never drawn");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
    }
}
BENCHMARK(BM_StartToFirstPageFrame)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- input to the socket --------------------------------------------------------

// One viewer with the big page for the click and ping runs; ended before
// the end is timed, which wants the launcher alone on the screen.
std::unique_ptr<Session> g_sharedSession;
bool g_sharedSessionTried = false;

Session* SharedSession()
{
    if (!g_sharedSessionTried) {
        g_sharedSessionTried = true;
        g_sharedSession = std::make_unique<Session>();
        if (!g_sharedSession->Start() || g_sharedSession->WaitForPageFrame() < 0)
            g_sharedSession.reset();
    }
    return g_sharedSession.get();
}

std::string FindWindow()
{
    for (int i = 0; i < 100; ++i) {
        char path[] = "/tmp/kestrel-bench-XXXXXX";
        int fd = ::mkstemp(path);
        long pid = Spawn({"sh", "-c", std::string("xdotool search --onlyvisible --name '^KESTREL$' > ") + path}, -1);
        Reap(pid, 10000);
        char buf[64] = {};
        ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        ::unlink(path);
        if (n > 0 && std::atoi(buf) != 0)
            return std::to_string(std::atol(buf));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::string();
}

void BM_PingRoundTrip(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    Session* s = SharedSession();
    if (s == nullptr) {
        state.SkipWithError("no viewer");
        return;
    }
    static int pings = 0;
    for (auto _ : state) {
        kestrel_test::RecordWriter w;
        w.U32(uint32_t(pings)).U32(0);
        auto t0 = Clock::now();
        s->Controller().SendRecord(0, kestrel_demo::kMsgPing, w.Data());
        if (!s->Controller().WaitForRecord(kestrel_demo::kMsgPing, kWaitMs, nullptr, ++pings)) {
            state.SkipWithError("no echo");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_PingRoundTrip)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_XdotoolBaseline(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    for (auto _ : state) {
        auto t0 = Clock::now();
        long pid = Spawn({"xdotool", "getmouselocation"}, -1);
        if (pid < 0 || !Reap(pid, kWaitMs)) {
            state.SkipWithError("no xdotool");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_XdotoolBaseline)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ClickToReport(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    Session* s = SharedSession();
    std::string window = s != nullptr ? FindWindow() : std::string();
    if (window.empty()) {
        state.SkipWithError("no viewer window");
        return;
    }
    static int presses = 0;
    for (auto _ : state) {
        // Each click lands on another rectangle of the grid.
        int cell = presses % 1000;
        int x = (cell % 40) * 25 + 6 + 11;
        int y = (cell / 40) * 22 + 13 + 9;
        auto t0 = Clock::now();
        long pid =
            Spawn({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"}, -1);
        // Press and release: two reports per click.
        presses += 1;
        bool got = pid > 0 && s->Controller().WaitForRecord(20204, kWaitMs, nullptr, 2 * presses - 1);
        auto t1 = Clock::now();
        Reap(pid, kWaitMs);
        s->Controller().WaitForRecord(20204, kWaitMs, nullptr, 2 * presses);
        if (!got) {
            state.SkipWithError("no report");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_ClickToReport)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// ---- the end ------------------------------------------------------------------------

// The floor of ending a process: a SIGTERM to a sleeping child until it is
// reaped.
void BM_EndBaseline(benchmark::State& state)
{
    for (auto _ : state) {
        long pid = SpawnGroup({"sleep", "60"}, -1);
        if (pid < 0) {
            state.SkipWithError("cannot start sleep");
            return;
        }
        // Asleep before it is timed.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        auto t0 = Clock::now();
        ::kill(pid_t(pid), SIGTERM);
        if (!Reap(pid, kWaitMs)) {
            KillGroup(pid);
            state.SkipWithError("sleep did not end");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
}
BENCHMARK(BM_EndBaseline)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

// The top-level window of process `pid` (by the _NET_WM_PID the viewer
// sets), or 0. Another viewer may be on the screen too: the shared
// session's stays until the program ends.
Window FindTopWindow(Display* display, long pid)
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return 0;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    for (unsigned i = 0; i < count && found == 0; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                               &data) == Success &&
            data != nullptr) {
            if (format == 32 && items == 1 && *reinterpret_cast<const long*>(data) == pid)
                found = children[i];
            XFree(data);
        }
    }
    if (children != nullptr)
        XFree(children);
    return found;
}

// A grid of the window's pixels; empty while it is not on the screen.
std::vector<unsigned long> WindowSample(Display* display, Window window)
{
    std::vector<unsigned long> sample;
    XWindowAttributes a;
    if (XGetWindowAttributes(display, window, &a) == 0 || a.map_state != IsViewable)
        return sample;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (image == nullptr)
        return sample;
    for (int y = 8; y < a.height; y += 16) {
        for (int x = 8; x < a.width; x += 16)
            sample.push_back(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return sample;
}

// The viewer started without options, on the launcher's first page, with
// config, cache and runtime folders of its own; local search and the relay
// list stay on this machine.
void BM_CloseToExitOnTheLauncher(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    g_sharedSession.reset();
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("cannot open the display");
        return;
    }
    // A window that goes while it is looked at is an error of the request,
    // not of the benchmark (Xlib's default handler ends the program).
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    char folder[] = "/tmp/kestrel-bench-close-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        XCloseDisplay(display);
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string config = std::string(folder) + "/config";
    std::filesystem::create_directories(config + "/" + platform::kProductSubFolder);
    std::ofstream(config + "/" + platform::kProductSubFolder + "/servers.txt") << "Relay1,127.0.0.1,9\n";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (std::string(folder) + "/cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder, 1);
    ::setenv("KESTREL_LOCATOR_LOOPBACK_PORT", "444", 1);
    ::setenv("KESTREL_TRACE", "0", 1);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    for (auto _ : state) {
        // Closed once the page is drawn and still: the same for 300 ms (its
        // fade-ins over).
        long pid = SpawnGroup({kestrel_build::ViewerBinary()}, -1);
        Window window = 0;
        std::vector<unsigned long> last;
        Clock::time_point lastChange = Clock::now();
        auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (pid > 0 && Clock::now() < deadline) {
            if (window == 0)
                window = FindTopWindow(display, pid);
            std::vector<unsigned long> sample =
                window != 0 ? WindowSample(display, window) : std::vector<unsigned long>();
            const bool drawn = std::any_of(sample.begin(), sample.end(), [](unsigned long p) { return p != 0; });
            if (sample != last) {
                last = std::move(sample);
                lastChange = Clock::now();
            } else if (drawn && Clock::now() - lastChange >= std::chrono::milliseconds(300)) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (window == 0 || Clock::now() >= deadline) {
            KillGroup(pid);
            state.SkipWithError("the launcher was never drawn");
            break;
        }
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = long(deleteWindow);
        event.xclient.data.l[1] = CurrentTime;
        auto t0 = Clock::now();
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
        if (!Reap(pid, kWaitMs)) {
            KillGroup(pid);
            state.SkipWithError("the viewer did not end");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    XCloseDisplay(display);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_CloseToExitOnTheLauncher)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();

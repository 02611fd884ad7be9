// Frames that draw only what changed, on the real viewer, beside the same
// viewer drawing every frame whole (KESTREL_WHOLE_FRAMES=1) in the same run.
//
// - BM_LoneChange: a page of 800 translucent window-sized rectangles with a
//   row of 20 small squares above them, hidden; the controller shows the
//   next square (20120, alpha) once the last one is on the screen and a
//   second has passed. Reported: the time from the record sent to the
//   square on the screen, the mean and the longest ("latency_s",
//   "latency_max_s").
// - BM_ChangesEvery/<ms>: the same page while the controller shows or hides
//   the next square every <ms> milliseconds for 10 s. Reported: the longest
//   time the row on the screen stood unchanged ("stand_max_s") and the
//   updates seen a second.
// - BM_ClockPage: a static page of 200 rectangles and 20 texts with one
//   clock text changed every second, watched for 20 s: the CPU time of all
//   the viewer's threads as a share of one core ("cpu_pct"), and the damage
//   run's share as a multiple of the whole frames' ("x_whole").
//
// - BM_Animation: the same static page with a square over it fading in and
//   out, one second each way, for 10 s: the frames shown a second (the
//   changes of the square's middle pixel) and the CPU share; the frames as
//   a share of the whole frames' ("x_whole_frames").
//
// The screen is read straight from the X server (one row of pixels a
// reading). Needs a display (make bench runs under Xvfb) and the viewer of
// the same build; KESTREL_BENCH_VIEWER names another viewer binary. For the
// figures on two cores run the whole program under taskset.
#include <benchmark/benchmark.h>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "support/build_paths.h"
#include "support/picture_numbers.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 60000;
constexpr int kWidth = 1024;
constexpr int kHeight = 576;
constexpr int kLayers = 800;
constexpr int kSquares = 20;
constexpr int kSquareSize = 30;
constexpr int kSquareStep = 48;
constexpr int kSquareY = 10;
constexpr uint32_t kLayerId = 1000;
constexpr uint32_t kSquareId = 5000;
constexpr uint16_t kMsgSurfProperty = 20120;
constexpr uint16_t kMsgSurfText = 6;
constexpr uint32_t kPropAlpha = 1;
constexpr uint32_t kClockId = 9000;
constexpr uint32_t kFaderId = 9100;
constexpr int kFaderX = 500; // its middle
constexpr int kFaderY = 300;

const char* ViewerBinary()
{
    return kestrel_bench::ViewerBinaryOr(kestrel_build::ViewerBinary());
}

double Seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

// A rectangle record with 32-bit layout rectangles under the root, of the
// given alpha.
void WriteRect(kestrel_test::RecordWriter& w, uint32_t id, int x, int y, int width, int height, uint32_t colour,
               int alpha)
{
    w.U32(0).U32(id).U32(kestrel_demo::kRectType | uint32_t(alpha) << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.U32(uint32_t(x)).U32(uint32_t(y)).U32(uint32_t(width)).U32(uint32_t(height));
    w.U32(0);
    for (int i = 0; i < 2; ++i)
        w.U8(uint8_t(colour)).U8(uint8_t(colour >> 8)).U8(uint8_t(colour >> 16));
    w.U8(0);
}

// A text's own part: the string, white, size 18, left and top, one line.
void WriteTextPart(kestrel_test::RecordWriter& w, const std::string& text)
{
    w.U32(uint32_t(text.size() * 2) | 0x80000000u);
    for (char c : text)
        w.U16(uint16_t(c));
    for (size_t n = text.size() * 2; n % 4 != 0; ++n)
        w.U8(0);
    w.U8(0xFF).U8(0xFF).U8(0xFF).U8(18).U8(0).U8(1).U8(1);
}

void WriteText(kestrel_test::RecordWriter& w, uint32_t id, int x, int y, const std::string& text)
{
    w.U32(0).U32(id).U32(kMsgSurfText | 255u << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.U32(uint32_t(x)).U32(uint32_t(y)).U32(160).U32(30);
    w.U32(0);
    WriteTextPart(w, text);
}

// The layered page: dark translucent layers, then the hidden squares.
std::vector<uint8_t> LayeredPage(int* items)
{
    kestrel_test::RecordWriter w;
    for (int i = 0; i < kLayers; ++i)
        WriteRect(w, kLayerId + uint32_t(i), 0, 0, kWidth, kHeight, 0x00302010u + uint32_t(i % 16) * 0x010101u, 12);
    for (int i = 0; i < kSquares; ++i)
        WriteRect(w, kSquareId + uint32_t(i), 20 + i * kSquareStep, kSquareY, kSquareSize, kSquareSize, 0x00F0F0F0u, 0);
    *items = kLayers + kSquares;
    return w.Data();
}

// The static page: 200 rectangles, 20 texts and the clock.
std::vector<uint8_t> ClockPage(int* items)
{
    kestrel_test::RecordWriter w;
    for (int i = 0; i < 200; ++i)
        WriteRect(w, kLayerId + uint32_t(i), (i % 20) * 51, 40 + (i / 20) * 52, 48, 48,
                  0x00405060u + uint32_t(i) * 0x000103u, 255);
    for (int i = 0; i < 20; ++i)
        WriteText(w, 8000 + uint32_t(i), (i % 5) * 200 + 10, 50 + (i / 5) * 130, "Room " + std::to_string(i));
    WriteText(w, kClockId, 860, 4, "12:00:00");
    // The square that fades (hidden until then).
    WriteRect(w, kFaderId, kFaderX - 100, kFaderY - 100, 200, 200, 0x00F0F0F0u, 0);
    *items = 222;
    return w.Data();
}

// The viewer against a controller that answers its hello with a page.
class Viewer {
public:
    ~Viewer() { Stop(); }

    bool Start(bool wholeFrames, std::vector<uint8_t> page, int items)
    {
        m_controller.SetExpectPrimer(false);
        m_controller.SetKeepAlive(2000);
        m_controller.SetRecordHook([this, page, items](const kestrel_test::WireRecord& rec) {
            if (rec.code == kestrel_demo::kMsgHello)
                m_controller.SendRecord(kestrel_demo::ItemWord(size_t(items)), kestrel_demo::kMsgSurfTreeAppend, page);
        });
        if (!m_controller.Start())
            return false;
        ::setenv("KESTREL_TRACE", "2", 1);
        if (wholeFrames)
            ::setenv("KESTREL_WHOLE_FRAMES", "1", 1);
        else
            ::unsetenv("KESTREL_WHOLE_FRAMES");
        const bool started = m_viewer.Start({ViewerBinary(), "/LOOPBACK:" + std::to_string(m_controller.GetPort())});
        ::unsetenv("KESTREL_WHOLE_FRAMES");
        return started && m_viewer.WaitForMarker(kWaitMs) >= 0;
    }

    void Property(uint32_t id, uint32_t property, uint32_t value, uint32_t ms = 0)
    {
        kestrel_test::RecordWriter w;
        w.U32(id).U32(property).U32(value).U32(ms);
        m_controller.SendRecord(0, kMsgSurfProperty, w.Data());
    }

    void Clock(const std::string& text)
    {
        kestrel_test::RecordWriter w;
        w.U32(kClockId);
        WriteTextPart(w, text);
        m_controller.SendRecord(0, kestrel_demo::kMsgSurfReinit, w.Data());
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
};

// Reads which squares the window shows lit: one row of pixels through
// their middles.
class RowReader {
public:
    RowReader() : m_c(xcb_connect(nullptr, nullptr)), m_names(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") {}
    ~RowReader() { xcb_disconnect(m_c); }

    bool FindWindow(int ms)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            m_window = m_names.FindWindow("KESTREL");
            if (m_window != 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    // The grey level of one pixel of the window; -1 when it cannot be read.
    int Level(int x, int y)
    {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            m_c, xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, int16_t(x), int16_t(y), 1, 1, ~0u), nullptr);
        if (image == nullptr)
            return -1;
        int level = -1;
        if (xcb_get_image_data_length(image) == 4) {
            const uint8_t* p = xcb_get_image_data(image);
            level = (p[0] + p[1] + p[2]) / 3;
        }
        std::free(image);
        return level;
    }

    // Bit i set: square i lit; -1 when the window cannot be read.
    long Lit()
    {
        const int width = kSquares * kSquareStep;
        xcb_get_image_reply_t* image =
            xcb_get_image_reply(m_c,
                                xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, 0,
                                              int16_t(kSquareY + kSquareSize / 2), uint16_t(width + 20), 1, ~0u),
                                nullptr);
        if (image == nullptr)
            return -1;
        long lit = -1;
        if (xcb_get_image_data_length(image) == (width + 20) * 4) {
            const uint8_t* data = xcb_get_image_data(image);
            lit = 0;
            for (int i = 0; i < kSquares; ++i) {
                const uint8_t* p = data + 4 * (20 + i * kSquareStep + kSquareSize / 2);
                if ((p[0] + p[1] + p[2]) / 3 > 200)
                    lit |= 1L << i;
            }
        }
        std::free(image);
        return lit;
    }

    // Waits until the row shows `want`; the time it was seen, or none.
    bool WaitFor(long want, int ms, Clock::time_point* at)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < until) {
            if (Lit() == want) {
                *at = Clock::now();
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

private:
    xcb_connection_t* m_c;
    kestrel_test::PictureNumberReader m_names;
    uint32_t m_window = 0;
};

bool StartLayered(benchmark::State& state, Viewer& viewer, RowReader& row)
{
    int items = 0;
    std::vector<uint8_t> page = LayeredPage(&items);
    Clock::time_point at;
    if (!viewer.Start(state.range(0) != 0, page, items) || !row.FindWindow(kWaitMs) || !row.WaitFor(0, kWaitMs, &at)) {
        state.SkipWithError("the viewer never showed its page");
        return false;
    }
    // The first frames, the hold's frame and the delayed start-up requests.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    return true;
}

void BM_LoneChange(benchmark::State& state)
{
    for (auto _ : state) {
        Viewer viewer;
        RowReader row;
        if (!StartLayered(state, viewer, row))
            return;
        std::vector<double> latencies;
        long lit = 0;
        for (int i = 0; i < 10; ++i) {
            lit |= 1L << i;
            const auto sent = Clock::now();
            viewer.Property(kSquareId + uint32_t(i), kPropAlpha, 255);
            Clock::time_point seen;
            if (!row.WaitFor(lit, kWaitMs, &seen)) {
                state.SkipWithError("a square never showed");
                return;
            }
            latencies.push_back(Seconds(seen - sent));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
        double sum = 0, most = 0;
        for (double l : latencies) {
            sum += l;
            most = std::max(most, l);
        }
        state.SetIterationTime(sum / double(latencies.size()));
        state.counters["latency_s"] = sum / double(latencies.size());
        state.counters["latency_max_s"] = most;
    }
}

void BM_ChangesEvery(benchmark::State& state)
{
    const int periodMs = int(state.range(1));
    for (auto _ : state) {
        Viewer viewer;
        RowReader row;
        if (!StartLayered(state, viewer, row))
            return;
        std::atomic<bool> done{false};
        const auto start = Clock::now();
        std::thread sender([&] {
            for (int i = 0; !done.load(); ++i) {
                const int square = i % kSquares;
                const bool show = (i / kSquares) % 2 == 0;
                viewer.Property(kSquareId + uint32_t(square), kPropAlpha, show ? 255 : 0);
                std::this_thread::sleep_until(start + std::chrono::milliseconds(int64_t(periodMs) * (i + 1)));
            }
        });
        // Updates seen: the times the row changed.
        std::vector<Clock::time_point> updates;
        long last = row.Lit();
        const auto end = start + std::chrono::seconds(10);
        while (Clock::now() < end) {
            const long now = row.Lit();
            if (now != last) {
                updates.push_back(Clock::now());
                last = now;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        done.store(true);
        sender.join();
        // The longest stand from the first update on (the first change
        // waits for nothing before it), and the last one up to the end.
        double most = 0;
        for (size_t i = 1; i < updates.size(); ++i)
            most = std::max(most, Seconds(updates[i] - updates[i - 1]));
        if (!updates.empty())
            most = std::max(most, Seconds(end - updates.back()));
        else
            most = Seconds(end - start);
        state.SetIterationTime(most);
        state.counters["stand_max_s"] = most;
        state.counters["updates_per_s"] = double(updates.size()) / Seconds(end - start);
        state.counters["first_update_s"] = updates.empty() ? 0.0 : Seconds(updates.front() - start);
    }
}

// CPU time of all the threads of a process, in seconds (the scheduler's
// own count, finer than the clock ticks of /proc/<pid>/stat).
double CpuSeconds(long pid)
{
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(base.c_str());
    if (dir == nullptr)
        return -1;
    double total = 0;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        if (FILE* f = std::fopen((base + "/" + e->d_name + "/schedstat").c_str(), "r")) {
            double ns = 0;
            if (std::fscanf(f, "%lf", &ns) == 1)
                total += ns / 1e9;
            std::fclose(f);
        }
    }
    ::closedir(dir);
    return total;
}

std::map<int, double> g_clockCpu; // by whole (1) or not (0)

void BM_ClockPage(benchmark::State& state)
{
    const bool whole = state.range(0) != 0;
    for (auto _ : state) {
        Viewer viewer;
        int items = 0;
        std::vector<uint8_t> page = ClockPage(&items);
        if (!viewer.Start(whole, page, items)) {
            state.SkipWithError("the viewer never drew its page");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto start = Clock::now();
        const double before = CpuSeconds(viewer.Pid());
        for (int s = 1; s <= 20; ++s) {
            char text[16];
            std::snprintf(text, sizeof text, "12:00:%02d", s);
            viewer.Clock(text);
            std::this_thread::sleep_until(start + std::chrono::seconds(s));
        }
        const double after = CpuSeconds(viewer.Pid());
        const double seconds = Seconds(Clock::now() - start);
        if (before < 0 || after < 0) {
            state.SkipWithError("the viewer ended");
            return;
        }
        const double pct = 100.0 * (after - before) / seconds;
        g_clockCpu[whole ? 1 : 0] = pct;
        state.SetIterationTime(seconds);
        state.counters["cpu_pct"] = pct;
        if (!whole && g_clockCpu.count(1) != 0 && g_clockCpu[1] > 0)
            state.counters["x_whole"] = pct / g_clockCpu[1];
    }
}

std::map<int, double> g_animationFrames; // by whole (1) or not (0)

void BM_Animation(benchmark::State& state)
{
    const bool whole = state.range(0) != 0;
    for (auto _ : state) {
        Viewer viewer;
        RowReader row;
        int items = 0;
        std::vector<uint8_t> page = ClockPage(&items);
        if (!viewer.Start(whole, page, items) || !row.FindWindow(kWaitMs)) {
            state.SkipWithError("the viewer never drew its page");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const auto start = Clock::now();
        const double before = CpuSeconds(viewer.Pid());
        int changes = 0;
        int last = row.Level(kFaderX, kFaderY);
        for (int s = 0; s < 10; ++s) {
            viewer.Property(kFaderId, kPropAlpha, s % 2 == 0 ? 255 : 0, 1000);
            const auto until = start + std::chrono::seconds(s + 1);
            while (Clock::now() < until) {
                const int level = row.Level(kFaderX, kFaderY);
                if (level != last) {
                    ++changes;
                    last = level;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const double after = CpuSeconds(viewer.Pid());
        const double seconds = Seconds(Clock::now() - start);
        const double fps = double(changes) / seconds;
        g_animationFrames[whole ? 1 : 0] = fps;
        state.SetIterationTime(seconds);
        state.counters["frames_per_s"] = fps;
        state.counters["cpu_pct"] = 100.0 * (after - before) / seconds;
        if (!whole && g_animationFrames.count(1) != 0 && g_animationFrames[1] > 0)
            state.counters["x_whole_frames"] = fps / g_animationFrames[1];
    }
}

// Whole frames (1) first, then frames of what changed (0).
BENCHMARK(BM_LoneChange)
    ->ArgName("whole")
    ->Arg(1)
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ChangesEvery)
    ->ArgNames({"whole", "ms"})
    ->Args({1, 100})
    ->Args({0, 100})
    ->Args({1, 500})
    ->Args({0, 500})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_ClockPage)->ArgName("whole")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_Animation)->ArgName("whole")->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

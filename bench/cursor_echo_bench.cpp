// The whole viewer while the controller moves the highlight cursor ten
// times a second, timed from the controller's side: each move (a 20122
// batch entry of kind 32, gliding over 100 ms, short enough that the batch
// holds no record behind it) goes to the other of two rectangles with a
// shape, and a ping follows it. A moving cursor keeps its shape; an
// animating one gets the other of two shapes with each move, so that its
// shape animates (over 250 ms) all the time. Counters: the median, the 99th
// percentile and the largest round trip of the pings (ms) and the viewer's
// CPU time over the run (s).
//
// The largest shape is radius and width 682 (its frame is 2,048 x 2,048
// pixels; the animating cursor goes between 682 and 640); the baseline is
// the same moves with shape 4 (and 3), in the same process, each run with
// a viewer of its own.
//
// Needs a display (make bench runs under Xvfb) and the viewer binary of the
// same build; KESTREL_BENCH_VIEWER names another viewer binary to measure
// instead.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/echo_session.h"
#include "support/e2e_codes.h"

namespace {

using namespace echo_bench;

constexpr int kMovesPerSecond = 10;
constexpr int kRunSeconds = 10;
// The plain page's first two rectangles (MakePage): the cursor's targets.
constexpr uint32_t kTargets[2] = {1000, 1001};
constexpr uint32_t kEntryCursor = 32;

// The viewer's user and system CPU time so far, in seconds (-1 when it
// cannot be read).
double CpuSeconds(long pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    // Fields 3 onwards; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// One batch of one entry: the cursor onto a rectangle with a shape (radius
// in the high half of A, width in the low half; B: the inset plus the
// width in its high half, the corners in its low half), over kMoveMs (a
// negative duration word carries the duration in its low half).
constexpr uint32_t kMoveMs = 100;
std::vector<uint8_t> CursorMove(uint32_t target, int shape)
{
    kestrel_test::RecordWriter batch;
    batch.U32(target).U32(0x80000000u | kMoveMs).U32(1);
    batch.U32(kEntryCursor).U32(0).U32(0).U32(target).U32(0).U32(0).U32(0).U32(0);
    batch.U32(uint32_t(shape) << 16 | uint32_t(shape)).U32(uint32_t(shape) << 16 | 0xFFFFu);
    return batch.Data();
}

void RunCursorMoves(benchmark::State& state, int shapeA, int shapeB)
{
    if (!HaveDisplay(state))
        return;
    for (auto _ : state) {
        Session session;
        session.SetTraceLevel(0);
        if (!session.Start(MakePage(false))) {
            state.SkipWithError(("the viewer did not take the page: " + session.Failure()).c_str());
            return;
        }
        const double cpuBefore = CpuSeconds(session.Pid());
        std::vector<double> ms;
        const auto period = std::chrono::milliseconds(1000 / kMovesPerSecond);
        auto next = Clock::now();
        for (int i = 0; i < kMovesPerSecond * kRunSeconds; ++i) {
            std::this_thread::sleep_until(next);
            next += period;
            const Clock::time_point sent = Clock::now();
            session.Controller().SendRecord(0, kestrel_e2e::codes::kMsgAnimateAsync,
                                            CursorMove(kTargets[i % 2], i % 2 ? shapeB : shapeA));
            if (session.Ping() < 0) {
                state.SkipWithError(("a ping was not answered: " + session.Failure()).c_str());
                return;
            }
            ms.push_back(MsSince(sent));
            if (std::getenv("KESTREL_BENCH_VERBOSE") != nullptr)
                std::fprintf(stderr, "move %d: %.1f ms\n", i, ms.back());
        }
        const double cpu = CpuSeconds(session.Pid()) - cpuBefore;
        state.SetIterationTime(Percentile(ms, 0.5) / 1000.0);
        state.counters["median_ms"] = Percentile(ms, 0.5);
        state.counters["p99_ms"] = Percentile(ms, 0.99);
        state.counters["max_ms"] = Percentile(ms, 1.0);
        state.counters["cpu_s"] = cpu;
    }
}

void BM_CursorMovesSmall(benchmark::State& state)
{
    RunCursorMoves(state, 4, 4);
}
BENCHMARK(BM_CursorMovesSmall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_CursorMovesLargest(benchmark::State& state)
{
    RunCursorMoves(state, 682, 682);
}
BENCHMARK(BM_CursorMovesLargest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_CursorAnimatesSmall(benchmark::State& state)
{
    RunCursorMoves(state, 4, 3);
}
BENCHMARK(BM_CursorAnimatesSmall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_CursorAnimatesLargest(benchmark::State& state)
{
    RunCursorMoves(state, 682, 640);
}
BENCHMARK(BM_CursorAnimatesLargest)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace

BENCHMARK_MAIN();

// The whole viewer on two processors, as on a first run (Mesa's shader
// cache off): how long its draw calls take when a page of many kinds of
// surf arrives after the viewer has been idle for a while (its shader
// warm-up, if any, has had the time to draw its states). The software
// driver compiles code for a program in a new state inside the draw call
// that first asks for it; the frame holds the render lock meanwhile.
//
// The viewer shows one rectangle, is left alone until its warm-up is done
// (the trace line "shader warm-up: ..."; at most kIdleMs), then gets the
// echo benchmark's animated page (live backgrounds, wait graphics, arcs,
// spectrum displays) and kExchanges exchanges while it draws. The baseline,
// in the same run: the same with the page of plain rectangles.
//
// Counters: longest_draw_ms (the longest draw call the viewer traced,
// "slow draw: N ms", at least shader_draw.h's kSlowDrawMs), slow_draws
// (draws of kSlowDrawMs or more) and slow_draw_total_ms, all counted from
// the page's arrival; warm_up_ms (the viewer's own figure; 0 when it has
// none); echo median and max (ms) of the exchanges.
//
// BM_WarmUpCost/<cache>: what that warm-up costs, on the same two
// processors, with Mesa's shader cache in a folder of the run's own: /0
// empty (a first start), /1 filled by an identical run before (a later
// start). From the first page on the screen to the warm-up's trace line:
// warm_up_cpu_ms, the viewer's CPU time (/proc), and warm_up_span_ms, the
// time it took; the viewer's own figures where it gives them (states,
// drawing ms, its thread's CPU ms); then idle_cpu_pct, the viewer's share
// of one core over kIdleWatchMs after it, with nothing happening.
//
// Runs the viewer of the same build (KESTREL_BENCH_VIEWER another: one
// without the warm-up for a comparison), needs a display; run it on two
// processors (taskset -c A,B).
#include "bench/bench_camera_viewer.h"
#include "bench/echo_session.h"

namespace {

using echo_bench::HaveDisplay;
using echo_bench::MakePage;
using echo_bench::Page;
using echo_bench::Percentile;
using echo_bench::Session;

constexpr int kCores = 2;
constexpr int kIdleMs = 60000;
constexpr int kExchanges = 40;
constexpr int kIdleWatchMs = 5000;

// One rectangle under the root: the first page, which starts the idle work.
Page FirstPage()
{
    kestrel_demo::Rect r{50, 0, 0, 64, 64, 0x00404040, 0};
    return {kestrel_demo::PageItems(0, {r}), 1};
}

double MsOf(const std::string& line, const char* after)
{
    const size_t at = line.find(after);
    return at == std::string::npos ? 0.0 : std::atof(line.c_str() + at + std::strlen(after));
}

void RunPage(benchmark::State& state, bool animated)
{
    if (!HaveDisplay(state))
        return;
    ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    for (auto _ : state) {
        Session session;
        session.SetTraceLevel(2);
        const size_t start = 0;
        if (!session.Start(FirstPage(), kCores)) {
            state.SkipWithError(("the viewer did not take the first page: " + session.Failure()).c_str());
            return;
        }
        // A viewer without a warm-up says nothing: it is left as long.
        session.WaitForLineSince(start, "shader warm-up:", kIdleMs);
        double warmUpMs = 0;
        for (const std::string& line : session.LinesSince(start, "shader warm-up:"))
            warmUpMs = MsOf(line, "drawn in ");
        const size_t mark = session.LogMark();
        session.SendPage(MakePage(animated));
        std::vector<double> ms;
        for (int i = 0; i < kExchanges; ++i) {
            const double t = session.Exchange();
            if (t < 0) {
                state.SkipWithError(("a ping was not answered: " + session.Failure()).c_str());
                return;
            }
            ms.push_back(t);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        double longest = 0, total = 0;
        const std::vector<std::string> slow = session.LinesSince(mark, "slow draw: ");
        for (const std::string& line : slow) {
            const double t = MsOf(line, "slow draw: ");
            longest = std::max(longest, t);
            total += t;
        }
        state.SetIterationTime(std::max(longest, 0.001) / 1000.0);
        state.counters["longest_draw_ms"] = longest;
        state.counters["slow_draws"] = double(slow.size());
        state.counters["slow_draw_total_ms"] = total;
        state.counters["warm_up_ms"] = warmUpMs;
        state.counters["echo_median_ms"] = Percentile(ms, 0.5);
        state.counters["echo_max_ms"] = Percentile(ms, 1.0);
    }
}

void BM_BaselineStaticPageTwoCores(benchmark::State& state)
{
    RunPage(state, false);
}
BENCHMARK(BM_BaselineStaticPageTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AnimatedPageAfterIdleTwoCores(benchmark::State& state)
{
    RunPage(state, true);
}
BENCHMARK(BM_AnimatedPageAfterIdleTwoCores)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

struct WarmUpCost {
    double cpuMs = -1, spanMs = 0, idleCpuPct = -1;
    double states = 0, drawMs = 0, ownCpuMs = 0;
    std::string error;
};

// One viewer from its start to the end of its warm-up, and idle after it.
WarmUpCost MeasureWarmUp()
{
    WarmUpCost cost;
    Session session;
    session.SetTraceLevel(2);
    if (!session.Start(FirstPage(), kCores)) {
        cost.error = "the viewer did not take the first page: " + session.Failure();
        return cost;
    }
    const double cpuBefore = kestrel_bench::CpuSeconds(session.Pid());
    const auto start = std::chrono::steady_clock::now();
    if (!session.WaitForLineSince(0, "shader warm-up:", kIdleMs)) {
        cost.error = "no warm-up line within the limit";
        return cost;
    }
    cost.spanMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const double cpuAfter = kestrel_bench::CpuSeconds(session.Pid());
    cost.cpuMs = cpuBefore < 0 || cpuAfter < 0 ? -1 : 1000.0 * (cpuAfter - cpuBefore);
    for (const std::string& line : session.LinesSince(0, "shader warm-up:")) {
        cost.states = MsOf(line, "shader warm-up: ");
        cost.drawMs = MsOf(line, "drawn in ");
        cost.ownCpuMs = MsOf(line, " ms, ");
    }
    double seconds = 0;
    cost.idleCpuPct = kestrel_bench::WatchCpu({session.Pid()}, kIdleWatchMs, &seconds)[0];
    return cost;
}

void BM_WarmUpCost(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    for (auto _ : state) {
        kestrel_bench::ShaderCacheFolder cache;
        if (state.range(0) != 0) {
            const WarmUpCost first = MeasureWarmUp();
            if (!first.error.empty()) {
                state.SkipWithError(("the run that fills the cache: " + first.error).c_str());
                return;
            }
        }
        const WarmUpCost cost = MeasureWarmUp();
        if (!cost.error.empty()) {
            state.SkipWithError(cost.error.c_str());
            return;
        }
        state.SetIterationTime(cost.spanMs / 1000.0);
        state.counters["warm_up_cpu_ms"] = cost.cpuMs;
        state.counters["warm_up_span_ms"] = cost.spanMs;
        state.counters["states"] = cost.states;
        state.counters["draw_ms"] = cost.drawMs;
        state.counters["own_cpu_ms"] = cost.ownCpuMs;
        state.counters["idle_cpu_pct"] = cost.idleCpuPct;
    }
}
BENCHMARK(BM_WarmUpCost)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

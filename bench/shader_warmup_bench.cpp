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
// Runs the viewer of the same build (KESTREL_BENCH_VIEWER another: one
// without the warm-up for a comparison), needs a display; run it on two
// processors (taskset -c A,B).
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

} // namespace

BENCHMARK_MAIN();

// The whole viewer, timed from the controller's side while its page
// animates: how long a ping (20155) takes to come back when it follows
// records that change the tree (a surf added, recoloured and removed: each
// needs the render lock, which every frame holds while it draws), and how
// long the program takes to end once its link closed and the user answered
// the message box.
//
// The animated page has live backgrounds (shader and sprite effects), wait
// graphics, dozens of spectrum displays and arcs: frames are drawn back to
// back. The baseline is the same exchange against a page of as many plain
// rectangles, which draws a frame only when a record changes it. Both run
// in the same process, one after the other, each with a viewer of its own.
// Counters: the median, the 90th and 99th percentiles and the largest round
// trip (ms). The TwoCores runs keep the viewer (every thread of it, the GL
// driver's too) on the first two processors this benchmark may use, the
// way it runs on a small box beside other work.
//
// Needs a display (make bench runs under Xvfb), xdotool and xwininfo (the
// message box), and the viewer binary of the same build; KESTREL_BENCH_VIEWER
// names another viewer binary to measure instead.
#include "bench/echo_session.h"

namespace {

using namespace echo_bench;

void BM_EchoStaticPage(benchmark::State& state)
{
    RunExchanges(state, false);
}
BENCHMARK(BM_EchoStaticPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_EchoAnimatedPage(benchmark::State& state)
{
    RunExchanges(state, true);
}
BENCHMARK(BM_EchoAnimatedPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_EchoStaticPageTwoCores(benchmark::State& state)
{
    RunExchanges(state, false, 2);
}
BENCHMARK(BM_EchoStaticPageTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_EchoAnimatedPageTwoCores(benchmark::State& state)
{
    RunExchanges(state, true, 2);
}
BENCHMARK(BM_EchoAnimatedPageTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// A recorded hostile stream (the dispatch seeds replayed unmutated: pages
// added and never removed, spectrum displays, sounds, fonts) replayed at
// kStreamRate records a second over the static page, on two processors:
// the stream's own pings and echoes, timed as the exchanges above are. The
// baseline is BM_EchoStaticPageTwoCores. "unanswered" counts probes with
// no answer kWaitMs after the stream ended.
constexpr int kStreamRate = 400;
constexpr char kRecordedStream[] = "seed-pages-stall.z";

void BM_EchoRecordedStreamTwoCores(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    const auto records =
        kestrel_test::ReadRecordedStream(std::string(kestrel_build::ReproDir()) + "/" + kRecordedStream);
    if (records.empty()) {
        state.SkipWithError("the recorded stream could not be read");
        return;
    }
    for (auto _ : state) {
        Session session;
        if (!session.Start(MakePage(false), 2)) {
            state.SkipWithError(("the viewer did not take the page: " + session.Failure()).c_str());
            return;
        }
        std::vector<double> ms = session.Replay(records, kStreamRate);
        if (ms.empty()) {
            state.SkipWithError("the stream holds no probe");
            return;
        }
        if (std::getenv("KESTREL_BENCH_VERBOSE") != nullptr)
            for (size_t i = 0; i < ms.size(); ++i)
                std::fprintf(stderr, "probe %zu: %.1f ms\n", i, ms[i]);
        state.SetIterationTime(Percentile(ms, 0.5) / 1000.0);
        state.counters["median_ms"] = Percentile(ms, 0.5);
        state.counters["p99_ms"] = Percentile(ms, 0.99);
        state.counters["max_ms"] = Percentile(ms, 1.0);
        state.counters["unanswered"] = double(std::count(ms.begin(), ms.end(), double(kWaitMs)));
    }
}
BENCHMARK(BM_EchoRecordedStreamTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// A sort (21226) of a surf with kSortChildren children, each followed at
// once by a ping: the ping's round trip is how long the sort holds every
// record and echo behind it. The children are nests of four concentric
// rectangles, listed innermost first, so that the sort moves every one.
// The baseline ("ping_ms") is a ping alone on the same page in the same
// session. Two processors, as a small box has them.
constexpr int kSortChildren = 20000;
constexpr uint16_t kMsgSortChildren = 21226;
constexpr uint32_t kSortParentId = 5000;
constexpr int kSorts = 5;

Page MakeNestPage()
{
    Bytes b;
    Item(b, kPageId, kSortParentId, 1, 0, 0, 1024, 576, RectPart(0x00102030u));
    size_t items = 1;
    for (int i = 0; i < kSortChildren; ++i) {
        const int nest = i / 4, level = 3 - i % 4; // level 0 outermost
        const int x = nest % 100 * 50 + level * 5, y = nest / 100 * 50 + level * 5, size = 40 - level * 10;
        Item(b, kSortParentId, uint32_t(10000 + i), 1, x, y, size, size, RectPart(0x00404040u + uint32_t(level)));
        ++items;
    }
    return {b.Data(), items};
}

void BM_EchoBehindSortOfManyChildrenTwoCores(benchmark::State& state)
{
    if (!HaveDisplay(state))
        return;
    for (auto _ : state) {
        Session session;
        session.SetTraceLevel(0);
        if (!session.Start(MakePage(false), 2)) {
            state.SkipWithError(("the viewer did not take the page: " + session.Failure()).c_str());
            return;
        }
        session.SendPage(MakeNestPage());
        std::vector<double> pings, sorts;
        for (int i = 0; i < kSorts; ++i) {
            const double ping = session.Ping();
            kestrel_test::RecordWriter sort;
            sort.U32(kSortParentId).U32(0);
            session.Controller().SendRecord(0, kMsgSortChildren, sort.Data());
            const double behindSort = session.Ping();
            if (ping < 0 || behindSort < 0) {
                state.SkipWithError(("a ping was not answered: " + session.Failure()).c_str());
                return;
            }
            pings.push_back(ping);
            sorts.push_back(behindSort);
            if (std::getenv("KESTREL_BENCH_VERBOSE") != nullptr)
                std::fprintf(stderr, "sort %d: ping %.1f ms, behind the sort %.1f ms\n", i, ping, behindSort);
        }
        state.SetIterationTime(Percentile(sorts, 0.5) / 1000.0);
        state.counters["median_ms"] = Percentile(sorts, 0.5);
        state.counters["max_ms"] = Percentile(sorts, 1.0);
        state.counters["ping_ms"] = Percentile(pings, 0.5);
    }
}
BENCHMARK(BM_EchoBehindSortOfManyChildrenTwoCores)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

// From the answer to the message box after the link closed to the end of
// the process, with the animated page (or the static one: the baseline).
void RunExit(benchmark::State& state, bool animated, const std::vector<kestrel_test::WireRecord>* stream = nullptr)
{
    if (!HaveDisplay(state))
        return;
    for (auto _ : state) {
        Session session;
        if (!session.Start(MakePage(animated), stream != nullptr ? 2 : 0)) {
            state.SkipWithError(("the viewer did not take the page: " + session.Failure()).c_str());
            return;
        }
        if (stream != nullptr)
            session.Replay(*stream, kStreamRate);
        double closedMs = -1, boxMs = -1;
        double ms = session.ExitAfterTheLinkCloses(&closedMs, &boxMs);
        if (ms < 0) {
            state.SkipWithError("the viewer did not end");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        state.counters["window_closed_ms"] = closedMs;
        state.counters["box_ms"] = boxMs;
    }
}

void BM_ExitStaticPage(benchmark::State& state)
{
    RunExit(state, false);
}
BENCHMARK(BM_ExitStaticPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

void BM_ExitAnimatedPage(benchmark::State& state)
{
    RunExit(state, true);
}
BENCHMARK(BM_ExitAnimatedPage)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// The same after the recorded stream grew the tree, on two processors.
void BM_ExitAfterRecordedStreamTwoCores(benchmark::State& state)
{
    const auto records =
        kestrel_test::ReadRecordedStream(std::string(kestrel_build::ReproDir()) + "/" + kRecordedStream);
    if (records.empty()) {
        state.SkipWithError("the recorded stream could not be read");
        return;
    }
    RunExit(state, false, &records);
}
BENCHMARK(BM_ExitAfterRecordedStreamTwoCores)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3);

} // namespace

BENCHMARK_MAIN();

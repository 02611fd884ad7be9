// Typing into a long edit field: every keystroke places the caret and
// scrolls (prefix widths of the text), and a click runs the hit test. Both
// must stay linear in the text's length: the time per keystroke at 10,000
// characters about ten times that at 1,000.
//
// Baseline in the same run: the hit test that measures every prefix of the
// text again (quadratic), at 500 and 1,000 characters.
#include <benchmark/benchmark.h>

#include <string>

#include "tq_graphics/win32/windows_fontserver.h"
#include "tq_surf/surf_edit_text.h"

namespace {

constexpr int kFontSize = 20;

struct FontSetup {
    FontSetup() { delete SetFontServer(new CWindowsFontServer()); }
};

std::u16string Text(int n)
{
    std::u16string s;
    const std::u16string words = u"the quick brown fox jumps over a lazy dog ";
    while (int(s.size()) < n)
        s += words;
    s.resize(size_t(n));
    return s;
}

// A key typed and taken back at the end of an n-character text.
void BM_Keystroke(benchmark::State& state)
{
    static FontSetup fonts;
    const int n = int(state.range(0));
    CSurfEditText field(nullptr, 1, CTQRect(0, 0, 400, 30), CTQRect(0, 0, 400, 30), Text(n), kFontSize, nullptr);
    field.OnKeyDown(35, 0); // End
    for (auto _ : state) {
        field.OnChar(u'x', 0);
        field.OnChar(8, 0);
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 2);
    state.counters["us_per_key"] =
        benchmark::Counter(double(state.iterations()) * 2, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_Keystroke)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// A click in the middle of the shown text.
void BM_HitTest(benchmark::State& state)
{
    static FontSetup fonts;
    const int n = int(state.range(0));
    CSurfEditText field(nullptr, 1, CTQRect(0, 0, 400, 30), CTQRect(0, 0, 400, 30), Text(n), kFontSize, nullptr);
    int sink = 0;
    for (auto _ : state) {
        // A new text each time, as after a keystroke: no cached widths.
        field.SetTextNoNotify(Text(n - (sink & 1)));
        sink += field.IndexAtPoint(0, 200);
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_HitTest)->Arg(500)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Baseline: the nearest prefix found by measuring every prefix again.
void BM_HitTestEveryPrefix(benchmark::State& state)
{
    static FontSetup fonts;
    const std::u16string text = Text(int(state.range(0)));
    CFontServer* fs = GetFontServer();
    int sink = 0;
    for (auto _ : state) {
        int best = 0;
        int64_t bestDistance = INT64_MAX;
        for (int i = 0; i <= int(text.size()); ++i) {
            int w = i == 0 ? 0 : fs->MeasureChars(kFontSize, 0, text.data(), i, 1, 0, 1).width;
            int64_t d = w > 200 ? w - 200 : 200 - w;
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        sink += best;
    }
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_HitTestEveryPrefix)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

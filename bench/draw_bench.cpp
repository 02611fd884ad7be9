// Software drawing on a full-HD image: fill, opaque blit, alpha-image blit,
// translucent fill and area-averaged reduction, each reported in bytes per
// second beside a plain memcpy of the same 1920 x 1080 x 4 bytes. Fill and
// opaque blit should stay within 3x of the memcpy time.
#include "tq_core/util/tqrect.h"
#include "tq_graphics/dibdc.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int64_t kBytes = int64_t(kWidth) * kHeight * 4;

template <class Dib>
void Pattern(Dib& dib)
{
    uint32_t* p = dib.GetBits();
    for (int64_t i = 0; i < int64_t(dib.GetStride()) * dib.GetDY(); i++) {
        p[i] = static_cast<uint32_t>(i * 2654435761u) | 0xFF000000;
    }
}

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint32_t> src(static_cast<size_t>(kWidth) * kHeight, 0x12345678);
    std::vector<uint32_t> dst(src.size());
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), static_cast<size_t>(kBytes));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_Memcpy);

void BM_FillRect(benchmark::State& state)
{
    CTQDibDC dib(kWidth, kHeight);
    uint32_t colour = 0;
    for (auto _ : state) {
        dib.FillRect(colour++, 0, 0, kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_FillRect);

void BM_OpaqueBlit(benchmark::State& state)
{
    CTQDibDC src(kWidth, kHeight);
    CTQDibDC dst(kWidth, kHeight);
    Pattern(src);
    for (auto _ : state) {
        dst.BlitAll(&src, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_OpaqueBlit);

// Copy between two alpha images (the pixels go unchanged, alpha included).
void BM_AlphaImageBlit(benchmark::State& state)
{
    CAlphaDIB src(kWidth, kHeight, 0, 0, 0, kAlphaPremultiplied);
    CAlphaDIB dst(kWidth, kHeight, 0, 0, 0, kAlphaPremultiplied);
    Pattern(src);
    for (auto _ : state) {
        dst.BlitAll(&src, 0, 0);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_AlphaImageBlit);

// Translucent fill blending all four channels of every pixel.
void BM_AlphaBlendFill(benchmark::State& state)
{
    CAlphaDIB dib(kWidth, kHeight);
    Pattern(dib);
    for (auto _ : state) {
        dib.FillRectBlend(CTQRect(0, 0, kWidth, kHeight), 0x80402010, 100);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_AlphaBlendFill);

// Area-averaged reduction; bytes counted are the source image read.
void BM_AreaReduce(benchmark::State& state)
{
    CAlphaDIB src(kWidth, kHeight);
    Pattern(src);
    int factor = static_cast<int>(state.range(0));
    for (auto _ : state) {
        std::unique_ptr<CAlphaDIB> out(src.CreateResampled(kWidth / factor, kHeight / factor, 0));
        benchmark::DoNotOptimize(out.get());
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_AreaReduce)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

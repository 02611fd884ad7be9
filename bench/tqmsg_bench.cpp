// Throughput of the controller message record on a record of about 1 MB:
// writing and reading u32 fields and strings, beside a plain memcpy of the
// same number of bytes. Each benchmark reports bytes per second.
#include "tq_core/msg/tqmsg.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kRecordBytes = 1000000 - 8; // the largest record the wire allows
constexpr int kFields = kRecordBytes / 4;

void BM_Memcpy(benchmark::State& state)
{
    std::vector<uint8_t> src(kRecordBytes, 0x5A);
    std::vector<uint8_t> dst(kRecordBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), src.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kRecordBytes);
}
BENCHMARK(BM_Memcpy);

// Steady state: the record's buffer has already grown to full size.
void BM_PutU32(benchmark::State& state)
{
    CTQMSG m(0, 1);
    for (auto _ : state) {
        m.Rewind();
        for (int i = 0; i < kFields; ++i)
            m.PutU32(static_cast<uint32_t>(i));
        benchmark::DoNotOptimize(m.GetData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kRecordBytes);
}
BENCHMARK(BM_PutU32);

// A fresh record each time: includes every growth step.
void BM_PutU32FreshRecord(benchmark::State& state)
{
    for (auto _ : state) {
        CTQMSG m(0, 1);
        for (int i = 0; i < kFields; ++i)
            m.PutU32(static_cast<uint32_t>(i));
        benchmark::DoNotOptimize(m.GetData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kRecordBytes);
}
BENCHMARK(BM_PutU32FreshRecord);

void BM_GetU32(benchmark::State& state)
{
    CTQMSG m(0, 1);
    for (int i = 0; i < kFields; ++i)
        m.PutU32(static_cast<uint32_t>(i));
    for (auto _ : state) {
        m.Rewind();
        uint32_t sum = 0;
        for (int i = 0; i < kFields; ++i)
            sum += m.GetU32();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * kRecordBytes);
}
BENCHMARK(BM_GetU32);

CTQString MakeText(int width, int chars)
{
    std::string s(static_cast<size_t>(chars), 'x');
    CTQString t(s.c_str());
    if (width == TQSTR_WIDE)
        t.MakeWide();
    return t;
}

// Arguments: width (1 = 8-bit, 0 = UTF-16), characters per string.
void BM_PutString(benchmark::State& state)
{
    CTQString text = MakeText(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    CTQMSG m(0, 1);
    int64_t bytes = 0;
    for (auto _ : state) {
        m.Rewind();
        while (m.PutString(text) && m.GetLength() <= kRecordBytes - 4 - text.GetSize()) {
        }
        bytes += m.GetLength();
        benchmark::DoNotOptimize(m.GetData());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_PutString)->Args({1, 64})->Args({0, 64})->Args({1, 1000})->Args({0, 1000});

void BM_GetString(benchmark::State& state)
{
    CTQString text = MakeText(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    CTQMSG m(0, 1);
    while (m.PutString(text) && m.GetLength() <= kRecordBytes - 4 - text.GetSize()) {
    }
    CTQString out;
    for (auto _ : state) {
        m.Rewind();
        while (m.GetRemaining() > 0 && m.GetString(out)) {
        }
        benchmark::DoNotOptimize(out.GetRawData());
    }
    state.SetBytesProcessed(state.iterations() * m.GetLength());
}
BENCHMARK(BM_GetString)->Args({1, 64})->Args({0, 64})->Args({1, 1000})->Args({0, 1000});

} // namespace

BENCHMARK_MAIN();

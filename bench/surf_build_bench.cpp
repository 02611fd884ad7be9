// Building pages from 20114 messages on a test root (the real root's
// services and its id index).
//
// BM_BuildPage: one item, a page surf holding 10,000 rectangle records
// (common record and the rectangle's type part: two colours and a corner
// radius). Reports surfs per second and the median build; the aim is a
// median under 8 ms. Beside it, in the same process: copying the message's
// bytes, creating and linking the same number of surfs without reading a
// message (what allocation and linking alone cost), and allocating them
// alone (the allocator's share, page faults included).
//
// BM_BuildPerItem: the same rectangles, each its own item of the message,
// spread over 100 group surfs of a page, so that every item names its parent
// by id. 2,000 items and then 20,000: a build that costs the same per item
// takes 10 times as long; "x_2000" is the 20,000-item median over the
// 2,000-item one of the same kind (aim: 11 or less).
//
// Every build runs on a fresh root. "cold:1" first gives the allocator's
// free memory back to the system, as before the first page after start-up:
// each build faults its surfs' memory in afresh, the larger page in
// proportion. "cold:0" reuses what the allocator kept of the previous
// build: glibc keeps the memory of a 2,000-item page but trims that of a
// 20,000-item one, so the warm 20,000-item build is cold all the same and
// its x_2000 compares unlike states. The cold pair compares like with like.
//
// Every build also counts the page faults it took ("faults", median).
// BM_TouchPages is the floor under a cold build: the same number of fresh
// pages as the cold 10,000-surf build faulted in, each written once and
// nothing else done. "build_over_touch" is the cold build's median over
// that floor's: what the build costs beyond bringing its memory in. On a
// virtual machine a fault can cost tens of microseconds, and then the floor
// alone exceeds the 8 ms aim; only fewer bytes per surf lower it.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "support/test_root.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_factory.h"

namespace {

constexpr int kRects = 10000;
constexpr uint32_t kPageId = 0x1000;
constexpr int kGroups = 100;
constexpr uint32_t kGroupId = 0x100;

using Clock = std::chrono::steady_clock;

// Reads what a rectangle reads: colour of each layout and a corner radius.
class CBenchRect : public CSurf {
public:
    using CSurf::CSurf;
    void InitFromMessage(CTQMSG* msg, uint32_t flags) override
    {
        m_color[0] = msg->GetColor();
        m_color[1] = msg->GetColor();
        m_radius = msg->GetU8();
    }
    static CSurf* Create(CSurf* parent, uint32_t id, const CTQRect& r0, const CTQRect& r1, int type)
    {
        return new CBenchRect(parent, id, r0, r1, type);
    }

private:
    uint32_t m_color[2] = {};
    int m_radius = 0;
};

void Put16(std::vector<uint8_t>& b, uint16_t v)
{
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}

void Put32(std::vector<uint8_t>& b, uint32_t v)
{
    Put16(b, uint16_t(v));
    Put16(b, uint16_t(v >> 16));
}

// Header and data of the page message: one item under the root (id 0).
std::vector<uint8_t> PageMessage()
{
    std::vector<uint8_t> data;
    Put32(data, 0);       // parent id
    Put32(data, kPageId); // page: type 0, 0x3FF child count, alpha 255
    Put32(data, 0x0FF3FF00u);
    Put32(data, kRects);
    for (int layout = 0; layout < 2; ++layout) {
        Put16(data, 0);
        Put16(data, 0);
        Put16(data, 1024);
        Put16(data, 576);
    }
    Put32(data, 0); // style
    for (int i = 0; i < kRects; ++i) {
        Put32(data, kPageId + 1 + uint32_t(i));
        Put32(data, 0x0FF00001u); // type 1, no children, alpha 255
        for (int layout = 0; layout < 2; ++layout) {
            Put16(data, uint16_t((i % 100) * 10));
            Put16(data, uint16_t((i / 100) * 5));
            Put16(data, 9);
            Put16(data, 4);
        }
        Put32(data, 0);
        for (int c = 0; c < 6; ++c)
            data.push_back(uint8_t(i + c));
        data.push_back(3);
    }
    std::vector<uint8_t> frame;
    Put16(frame, 0);
    Put16(frame, 20114);
    Put32(frame, uint32_t(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

void PutRect(std::vector<uint8_t>& data, int i)
{
    Put32(data, kPageId + 1 + uint32_t(i));
    Put32(data, 0x0FF00001u); // type 1, no children, alpha 255
    for (int layout = 0; layout < 2; ++layout) {
        Put16(data, uint16_t((i % 100) * 10));
        Put16(data, uint16_t((i / 100) * 5));
        Put16(data, 9);
        Put16(data, 4);
    }
    Put32(data, 0);
    for (int c = 0; c < 6; ++c)
        data.push_back(uint8_t(i + c));
    data.push_back(3);
}

// Item 0 is the page with its group surfs (type 0); items 1 to `items` are
// one rectangle each, under group i % kGroups.
std::vector<uint8_t> PerItemMessage(int items)
{
    std::vector<uint8_t> data;
    Put32(data, 0);
    Put32(data, kPageId);
    Put32(data, 0x0FF00000u | (kGroups << 8));
    for (int layout = 0; layout < 2; ++layout) {
        Put16(data, 0);
        Put16(data, 0);
        Put16(data, 1024);
        Put16(data, 576);
    }
    Put32(data, 0);
    for (int g = 0; g < kGroups; ++g) {
        Put32(data, kGroupId + uint32_t(g));
        Put32(data, 0x0FF00000u);
        for (int layout = 0; layout < 2; ++layout) {
            Put16(data, 0);
            Put16(data, 0);
            Put16(data, 1024);
            Put16(data, 576);
        }
        Put32(data, 0);
    }
    for (int i = 0; i < items; ++i) {
        Put32(data, kGroupId + uint32_t(i % kGroups));
        PutRect(data, i);
    }
    std::vector<uint8_t> frame;
    Put16(frame, uint16_t(items)); // items + 1 items in all
    Put16(frame, 20114);
    Put32(frame, uint32_t(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    return frame;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Builds the message into a fresh test root per iteration; the root's
// teardown is not timed. With `cold`, the allocator gives its free memory
// back to the system before each build, so that every build starts from
// the same state, as the first page after start-up does: the memory of the
// surfs is faulted in afresh (on a virtual machine the faults can cost more
// than the build itself). Without, a build reuses the memory the previous
// one freed, as far as the allocator kept it (what it keeps depends on the
// sizes: a large page is trimmed away, a small one is not). Returns the
// median build in milliseconds.
// Minor page faults of the process so far.
long PageFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Median faults of the cold 10,000-surf build and its median, once it ran.
double g_pageFaults = 0.0;
double g_pageColdMs = 0.0;

double TimeBuilds(benchmark::State& state, std::vector<uint8_t>& frame, uint32_t lastId, bool cold)
{
    std::vector<double> ms;
    std::vector<double> faults;
    for (auto _ : state) {
        state.PauseTiming();
        if (cold)
            malloc_trim(0);
        auto root = std::make_unique<CTestRoot>();
        CTQMSG msg{std::span<uint8_t>(frame)};
        state.ResumeTiming();
        long faultsBefore = PageFaults();
        Clock::time_point start = Clock::now();
        int complete = AddSurfTrees(root.get(), &msg, 0);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        faults.push_back(double(PageFaults() - faultsBefore));
        benchmark::DoNotOptimize(complete);
        state.PauseTiming();
        if (!complete || !root->FindSurf(lastId))
            state.SkipWithError("the page was not built");
        root.reset();
        state.ResumeTiming();
    }
    double median = Median(ms);
    state.counters["median_ms"] = median;
    state.counters["faults"] = Median(faults);
    return median;
}

void BM_CopyMessage(benchmark::State& state)
{
    std::vector<uint8_t> frame = PageMessage();
    std::vector<uint8_t> copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(frame.size()));
}
BENCHMARK(BM_CopyMessage);

void BM_CreateAndLinkOnly(benchmark::State& state)
{
    for (auto _ : state) {
        CSurf root(nullptr, 0, CTQRect(0, 0, 1024, 576), CTQRect(0, 0, 1024, 576), 0);
        CSurf* page = new CSurf(&root, kPageId, CTQRect(0, 0, 1024, 576), CTQRect(0, 0, 1024, 576), 0);
        for (int i = 0; i < kRects; ++i)
            page->AppendChild(
                new CBenchRect(page, kPageId + 1 + uint32_t(i), CTQRect(0, 0, 9, 4), CTQRect(0, 0, 9, 4), 1));
        root.AppendChild(page);
        benchmark::DoNotOptimize(page);
        state.PauseTiming();
        root.DeleteChildren();
        state.ResumeTiming();
    }
    state.counters["surfs/s"] =
        benchmark::Counter(double(state.iterations()) * (kRects + 1), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CreateAndLinkOnly)->Unit(benchmark::kMillisecond);

void BM_AllocateOnly(benchmark::State& state)
{
    std::vector<CSurf*> surfs(kRects);
    for (auto _ : state) {
        for (int i = 0; i < kRects; ++i)
            surfs[size_t(i)] =
                new CBenchRect(nullptr, kPageId + 1 + uint32_t(i), CTQRect(0, 0, 9, 4), CTQRect(0, 0, 9, 4), 1);
        benchmark::DoNotOptimize(surfs.data());
        state.PauseTiming();
        for (CSurf* s : surfs)
            delete s;
        state.ResumeTiming();
    }
    state.counters["surfs/s"] = benchmark::Counter(double(state.iterations()) * kRects, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_AllocateOnly)->Unit(benchmark::kMillisecond);

void BM_BuildPage(benchmark::State& state)
{
    RegisterSurfType(1, CBenchRect::Create);
    std::vector<uint8_t> frame = PageMessage();
    bool cold = state.range(0) != 0;
    double median = TimeBuilds(state, frame, kPageId + kRects, cold);
    if (cold) {
        g_pageColdMs = median;
        g_pageFaults = state.counters["faults"];
    }
    state.counters["surfs/s"] =
        benchmark::Counter(double(state.iterations()) * (kRects + 1), benchmark::Counter::kIsRate);
    RegisterSurfType(1, nullptr);
}
BENCHMARK(BM_BuildPage)->ArgName("cold")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// As many fresh pages as the cold page build faulted in, written once each,
// from the same allocator state (trimmed).
void BM_TouchPages(benchmark::State& state)
{
    size_t pages = size_t(std::max(g_pageFaults, 1.0));
    constexpr size_t kPage = 4096;
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
        Clock::time_point start = Clock::now();
        auto* bytes = static_cast<volatile char*>(std::malloc(pages * kPage));
        for (size_t i = 0; i < pages; ++i)
            bytes[i * kPage] = char(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        state.PauseTiming();
        std::free(const_cast<char*>(bytes));
        state.ResumeTiming();
    }
    double median = Median(ms);
    state.counters["pages"] = double(pages);
    state.counters["median_ms"] = median;
    if (median > 0.0 && g_pageColdMs > 0.0)
        state.counters["build_over_touch"] = g_pageColdMs / median;
}
BENCHMARK(BM_TouchPages)->Unit(benchmark::kMillisecond);

// Median of the 2,000-item build (warm, cold), once it has run.
double g_perItemBase[2] = {};

void BM_BuildPerItem(benchmark::State& state)
{
    RegisterSurfType(1, CBenchRect::Create);
    int items = int(state.range(0));
    int cold = state.range(1) != 0;
    std::vector<uint8_t> frame = PerItemMessage(items);
    double median = TimeBuilds(state, frame, kPageId + uint32_t(items), cold);
    if (items == 2000)
        g_perItemBase[cold] = median;
    else if (g_perItemBase[cold] > 0.0)
        state.counters["x_2000"] = median / g_perItemBase[cold];
    RegisterSurfType(1, nullptr);
}
BENCHMARK(BM_BuildPerItem)
    ->ArgNames({"items", "cold"})
    ->Args({2000, 1})
    ->Args({20000, 1})
    ->Args({2000, 0})
    ->Args({20000, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

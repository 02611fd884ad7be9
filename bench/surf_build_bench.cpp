// Building a page from one 20114 message: a page surf holding 10,000
// rectangle records (common record and the rectangle's type part: two colours
// and a corner radius). Reports surfs per second; the target is a page in
// under 10 ms. Beside it, in the same process: copying the message's bytes,
// and creating and linking the same number of surfs without reading a
// message (what allocation and linking alone cost).
#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <vector>

#include "tq_comm/tqmsg.h"
#include "tq_graphics/thin_client/surf/surf.h"
#include "tq_graphics/thin_client/surf/surf_factory.h"

namespace {

constexpr int kRects = 10000;
constexpr uint32_t kPageId = 0x1000;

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

void BM_BuildPage(benchmark::State& state)
{
    RegisterSurfType(1, CBenchRect::Create);
    std::vector<uint8_t> frame = PageMessage();
    for (auto _ : state) {
        CSurf root(nullptr, 0, CTQRect(0, 0, 1024, 576), CTQRect(0, 0, 1024, 576), 0);
        CTQMSG msg{std::span<uint8_t>(frame)};
        int complete = AddSurfTrees(&root, &msg, 0);
        benchmark::DoNotOptimize(complete);
        state.PauseTiming();
        if (!complete || !root.FindSurf(kPageId + kRects))
            state.SkipWithError("the page was not built");
        root.DeleteChildren();
        state.ResumeTiming();
    }
    state.counters["surfs/s"] =
        benchmark::Counter(double(state.iterations()) * (kRects + 1), benchmark::Counter::kIsRate);
    RegisterSurfType(1, nullptr);
}
BENCHMARK(BM_BuildPage)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// The RTP depacketizer on one second of a 720p H.264 camera stream (25
// pictures: a 60 KB key picture with its parameter sets in a STAP-A, then
// 8 KB pictures, all cut into 1,400-byte FU-A fragments), beside a plain
// copy of the same packets into one buffer. Each benchmark reports bytes
// per second; the ratio is the depacketizer's cost per byte of video.
#include "tq_media/rtsp/depacketizer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kFragment = 1400;

Bytes RtpHeader(uint16_t seq)
{
    return {0x80, 96, uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 0, 1, 2, 3, 4};
}

std::vector<Bytes> OneSecond()
{
    std::vector<Bytes> packets;
    uint16_t seq = 0;
    Bytes stap = RtpHeader(seq++);
    const Bytes units[2] = {Bytes(20, 0x67), Bytes(6, 0x68)};
    stap.push_back(24);
    for (const Bytes& u : units) {
        stap.push_back(0);
        stap.push_back(uint8_t(u.size()));
        stap.insert(stap.end(), u.begin(), u.end());
    }
    packets.push_back(stap);
    for (int picture = 0; picture < 25; picture++) {
        const size_t size = picture == 0 ? 60000 : 8000;
        const uint8_t type = picture == 0 ? 5 : 1;
        for (size_t at = 0; at < size; at += kFragment) {
            Bytes p = RtpHeader(seq++);
            p.push_back(0x60 | 28);
            p.push_back(uint8_t((at == 0 ? 0x80 : 0) | (at + kFragment >= size ? 0x40 : 0) | type));
            p.resize(p.size() + std::min(kFragment, size - at), uint8_t(picture));
            packets.push_back(p);
        }
    }
    return packets;
}

size_t TotalBytes(const std::vector<Bytes>& packets)
{
    size_t n = 0;
    for (const Bytes& p : packets)
        n += p.size();
    return n;
}

void BM_CopyPackets(benchmark::State& state)
{
    const std::vector<Bytes> packets = OneSecond();
    Bytes out(TotalBytes(packets));
    for (auto _ : state) {
        size_t at = 0;
        for (const Bytes& p : packets) {
            std::memcpy(out.data() + at, p.data(), p.size());
            at += p.size();
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TotalBytes(packets)));
}
BENCHMARK(BM_CopyPackets);

// One depacketizer for the whole run, as a camera session keeps one.
void BM_Depacketize(benchmark::State& state)
{
    std::vector<Bytes> packets = OneSecond();
    const uint16_t count = uint16_t(packets.size());
    CH264Depacketizer dep(96, kProfileCodecH264);
    for (auto _ : state) {
        for (Bytes& p : packets) {
            dep.PushPacket(p.data(), int(p.size()));
            while (const CDataPacket* unit = dep.PopPacket())
                benchmark::DoNotOptimize(unit->data);
            // The same packet comes again next second, numbered on.
            const uint16_t seq = uint16_t(((p[2] << 8) | p[3]) + count);
            p[2] = uint8_t(seq >> 8);
            p[3] = uint8_t(seq);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations() * TotalBytes(packets)));
}
BENCHMARK(BM_Depacketize);

} // namespace

BENCHMARK_MAIN();

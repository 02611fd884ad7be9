// Reliable-UDP throughput over loopback beside TCP over loopback.
//
// Each reliable-UDP benchmark moves a block of bytes from one endpoint to
// the other with the parameters used after hole punching and the link's
// own time-outs: directly, and through a relay on 127.0.0.1 that forwards
// everything (0%) or loses 1% or 5% of the datagrams, both ways. The TCP
// baseline moves the same block over a loopback TCP connection in this
// process. Every reliable-UDP figure carries "x_tcp": its throughput over
// the baseline's (1.0 is as fast as TCP, 0.1 a tenth of it).
#include "tests/support/lossy_relay.h"
#include "tq_comm/morv_stun/rudpclient.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using rudp_test::LossyRelay;
using rudp_test::RelayRates;
using rudp_test::UdpEndpoint;

constexpr size_t kBlock = 4 << 20;

const std::vector<uint8_t>& Block()
{
    static const std::vector<uint8_t> block = [] {
        std::vector<uint8_t> v(kBlock);
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = uint8_t(i * 131 + (i >> 9));
        return v;
    }();
    return block;
}

// Seconds to move the block over loopback TCP; 0 when the connection
// could not be made.
double TcpSeconds()
{
    platform::Socket listener = platform::OpenTcp();
    platform::SockAddrV4 addr = rudp_test::Loopback();
    if (!platform::Bind(listener, addr) || !platform::Listen(listener, 1) ||
        !platform::GetLocalAddress(listener, &addr)) {
        platform::Close(listener);
        return 0;
    }
    platform::Socket client = platform::OpenTcp();
    if (!platform::Connect(client, addr)) {
        platform::Close(client);
        platform::Close(listener);
        return 0;
    }
    platform::Socket server = platform::Accept(listener, nullptr);
    platform::Close(listener);

    const auto start = Clock::now();
    std::thread sender([&] { platform::SendAll(client, Block().data(), Block().size()); });
    std::vector<uint8_t> buf(256 * 1024);
    size_t got = 0;
    while (got < kBlock) {
        long n = platform::Recv(server, buf.data(), buf.size());
        if (n <= 0)
            break;
        got += size_t(n);
    }
    sender.join();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    platform::Close(client);
    platform::Close(server);
    return got == kBlock ? s : 0;
}

// The baseline's throughput in bytes per second, measured once per run.
double TcpRate()
{
    static const double rate = [] {
        double best = 0;
        for (int i = 0; i < 5; ++i) {
            double s = TcpSeconds();
            if (s > 0 && (best == 0 || s < best))
                best = s;
        }
        return best > 0 ? double(kBlock) / best : 0.0;
    }();
    return rate;
}

// Seconds to move the block from a to b over reliable UDP; 0 on failure.
double RudpSeconds(bool relayed, double loss)
{
    UdpEndpoint ea, eb;
    std::unique_ptr<LossyRelay> relay;
    platform::SockAddrV4 peerOfA = eb.addr, peerOfB = ea.addr;
    if (relayed) {
        relay = std::make_unique<LossyRelay>(ea.addr, eb.addr, RelayRates{loss, 0, 0, 17, true});
        peerOfA = peerOfB = relay->Address();
    }
    CRUDPClient b(eb.Release(), peerOfB, true);
    CRUDPClient a(ea.Release(), peerOfA, false);
    if (!a.SyncParams(PunchedPathParams()) || !a.StartRXThread())
        return 0;

    const auto start = Clock::now();
    bool sent = false;
    std::thread sender([&] { sent = a.SendUDP(Block().data(), Block().size()); });
    std::vector<uint8_t> buf(256 * 1024);
    size_t got = 0;
    const auto deadline = start + std::chrono::seconds(120);
    while (got < kBlock && Clock::now() < deadline) {
        if (!b.WaitData(100) && b.IsOpen())
            continue;
        long n = b.Read(buf.data(), buf.size());
        if (n <= 0 && !b.IsOpen())
            break;
        got += size_t(n > 0 ? n : 0);
    }
    sender.join();
    const double s = std::chrono::duration<double>(Clock::now() - start).count();
    return sent && got == kBlock ? s : 0;
}

void BM_TcpLoopback(benchmark::State& state)
{
    for (auto _ : state) {
        double s = TcpSeconds();
        if (s <= 0) {
            state.SkipWithError("no loopback TCP connection");
            return;
        }
        state.SetIterationTime(s);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
}

void BM_RudpLoopback(benchmark::State& state)
{
    const bool relayed = state.range(0) != 0;
    const double loss = double(state.range(1)) / 100.0;
    double total = 0;
    for (auto _ : state) {
        double s = RudpSeconds(relayed, loss);
        if (s <= 0) {
            state.SkipWithError("transfer failed");
            return;
        }
        state.SetIterationTime(s);
        total += s;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBlock));
    const double rate = double(state.iterations()) * double(kBlock) / total;
    const double tcp = TcpRate();
    if (tcp > 0)
        state.counters["x_tcp"] = rate / tcp;
}

BENCHMARK(BM_TcpLoopback)->UseManualTime()->Unit(benchmark::kMillisecond);
// Arguments: relayed (0 direct, 1 through the relay), loss in percent.
BENCHMARK(BM_RudpLoopback)
    ->ArgNames({"relayed", "loss"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({1, 5})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();

// Records per second that the session cuts from a loopback TCP link and
// routes to a listener, against a plain receive loop over the same link in
// the same process (the cost of the socket alone).
//
// A writer thread keeps the link full of 64-byte records; each iteration
// takes kBatch records off it.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/os/socket.h"
#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/tqserver.h"

namespace {

constexpr int kRecordBytes = 64;
constexpr int kBatch = 10000;
constexpr uint16_t kSinkId = 1;

// A connected loopback TCP pair: one end for the writer, one for the reader.
struct LoopbackLink {
    platform::Socket reader = platform::kNoSocket;
    platform::Socket writer = platform::kNoSocket;

    bool Open()
    {
        platform::Socket listener = platform::OpenTcp();
        platform::SockAddrV4 addr;
        addr.family = platform::kFamilyIPv4;
        addr.addr[0] = 127;
        addr.addr[3] = 1;
        if (!platform::Bind(listener, addr) || !platform::Listen(listener, 1) ||
            !platform::GetLocalAddress(listener, &addr)) {
            platform::Close(listener);
            return false;
        }
        writer = platform::OpenTcp();
        bool ok = platform::Connect(writer, addr);
        reader = ok ? platform::Accept(listener, nullptr) : platform::kNoSocket;
        platform::Close(listener);
        return reader != platform::kNoSocket;
    }
};

// Writes 64-byte records addressed to kSinkId until stopped.
class RecordWriter {
public:
    explicit RecordWriter(platform::Socket s) : m_socket(s)
    {
        m_chunk.resize(static_cast<size_t>(kRecordBytes) * 1024);
        for (size_t off = 0; off < m_chunk.size(); off += kRecordBytes) {
            uint16_t sink = kSinkId;
            uint16_t code = 20000;
            int32_t length = kRecordBytes - 8;
            memcpy(&m_chunk[off], &sink, 2);
            memcpy(&m_chunk[off + 2], &code, 2);
            memcpy(&m_chunk[off + 4], &length, 4);
            memset(&m_chunk[off + 8], 0x5A, kRecordBytes - 8);
        }
        m_thread = std::thread([this] {
            while (!m_stop.load(std::memory_order_relaxed)) {
                if (!platform::SendAll(m_socket, m_chunk.data(), m_chunk.size()))
                    break;
            }
        });
    }
    // The reader must have stopped taking data: shutting the writer's end
    // down ends a send blocked on a full link.
    ~RecordWriter()
    {
        m_stop = true;
        platform::ShutdownBoth(m_socket);
        m_thread.join();
        platform::Close(m_socket);
    }

private:
    platform::Socket m_socket;
    std::vector<uint8_t> m_chunk;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class CountingSink : public CSocketSink {
public:
    CountingSink() : CSocketSink(kSinkId) {}
    void OnMessage(CTQMSG* msg) override
    {
        ++count;
        bytes += static_cast<uint64_t>(msg->GetLength());
    }
    uint64_t count = 0;
    uint64_t bytes = 0;
};

void BM_SessionCutAndRoute(benchmark::State& state)
{
    LoopbackLink link;
    if (!link.Open()) {
        state.SkipWithError("no loopback link");
        return;
    }
    CTQServer session("/nonexistent/servers.txt");
    CountingSink sink;
    session.AddListener(&sink);
    session.AttachSocket(link.reader);
    {
        RecordWriter writer(link.writer);
        for (auto _ : state) {
            uint64_t target = sink.count + kBatch;
            while (sink.count < target) {
                if (session.Pump(100) == 2) {
                    state.SkipWithError("link down");
                    break;
                }
            }
        }
        session.Disconnect();
    }
    session.RemoveListener(&sink);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kRecordBytes);
}
BENCHMARK(BM_SessionCutAndRoute)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: receive the same bytes and step over them record by record,
// with no routing.
void BM_PlainReceiveBaseline(benchmark::State& state)
{
    LoopbackLink link;
    if (!link.Open()) {
        state.SkipWithError("no loopback link");
        return;
    }
    std::vector<uint8_t> buffer(kSessionReceiveBytes);
    size_t fill = 0;
    uint64_t records = 0;
    {
        RecordWriter writer(link.writer);
        for (auto _ : state) {
            uint64_t target = records + kBatch;
            while (records < target) {
                if (platform::PollReadable(link.reader, 100) != 1)
                    continue;
                long n = platform::Recv(link.reader, buffer.data() + fill, buffer.size() - fill);
                if (n <= 0) {
                    state.SkipWithError("link down");
                    break;
                }
                fill += static_cast<size_t>(n);
                size_t whole = fill / kRecordBytes * kRecordBytes;
                records += whole / kRecordBytes;
                memmove(buffer.data(), buffer.data() + whole, fill - whole);
                fill -= whole;
            }
        }
        platform::ShutdownBoth(link.reader);
    }
    platform::Close(link.reader);
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * kRecordBytes);
}
BENCHMARK(BM_PlainReceiveBaseline)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

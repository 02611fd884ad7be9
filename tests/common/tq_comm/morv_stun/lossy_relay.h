// A lossy UDP forwarder on 127.0.0.1 for reliable-UDP tests and benchmarks.
//
// Both endpoints use the relay's address as their peer. Each datagram from
// one endpoint goes on to the other, except that, decided by a seeded RNG,
// it may be dropped, sent twice, or held back and sent after later ones
// (held datagrams also go out when the relay has been idle for a few ms).
// Datagrams from any other address are ignored. Only loopback is used.
#pragma once

#include "platform/os/socket.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace rudp_test {

inline platform::SockAddrV4 Loopback(uint16_t port = 0)
{
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.port = platform::HostToNet16(port);
    a.addr[0] = 127;
    a.addr[3] = 1;
    return a;
}

inline bool SameEndpoint(const platform::SockAddrV4& a, const platform::SockAddrV4& b)
{
    return a.port == b.port && std::memcmp(a.addr, b.addr, 4) == 0;
}

// One bound UDP socket on 127.0.0.1 with a free port.
struct UdpEndpoint {
    platform::Socket s = platform::kNoSocket;
    platform::SockAddrV4 addr;

    UdpEndpoint()
    {
        s = platform::OpenUdp();
        if (s == platform::kNoSocket)
            return;
        platform::SetReceiveBufferSize(s, 4 << 20);
        platform::SetSendBufferSize(s, 4 << 20);
        if (!platform::Bind(s, Loopback()) || !platform::GetLocalAddress(s, &addr)) {
            platform::Close(s);
            s = platform::kNoSocket;
        }
    }
    ~UdpEndpoint() { platform::Close(s); }
    UdpEndpoint(const UdpEndpoint&) = delete;
    UdpEndpoint& operator=(const UdpEndpoint&) = delete;

    // Hands the socket to an owner that closes it.
    platform::Socket Release()
    {
        platform::Socket r = s;
        s = platform::kNoSocket;
        return r;
    }
    bool SendTo(const platform::SockAddrV4& to, const std::vector<uint8_t>& d) const
    {
        return platform::SendTo(s, d.data(), d.size(), to) == long(d.size());
    }
    // One datagram within ms; false on time-out.
    bool Receive(std::vector<uint8_t>* d, int ms, platform::SockAddrV4* from = nullptr) const
    {
        if (platform::PollReadable(s, ms) <= 0)
            return false;
        d->resize(4096);
        platform::SockAddrV4 f;
        long n = platform::RecvFrom(s, d->data(), d->size(), &f);
        if (n < 0)
            return false;
        d->resize(size_t(n));
        if (from)
            *from = f;
        return true;
    }
};

struct RelayRates {
    double drop = 0;      // each datagram is lost with this chance
    double duplicate = 0; // ... or sent twice
    double reorder = 0;   // ... or held back behind later ones
    uint32_t seed = 1;
    bool spareOneByte = false; // one-byte datagrams (hello, bye, ...) always pass
};

class LossyRelay {
public:
    LossyRelay(const platform::SockAddrV4& a, const platform::SockAddrV4& b, RelayRates rates)
        : m_a(a), m_b(b), m_rates(rates), m_rng(rates.seed)
    {
        if (m_socket.s != platform::kNoSocket)
            m_thread = std::thread([this] { Run(); });
    }
    ~LossyRelay()
    {
        m_stop.store(true);
        if (m_thread.joinable())
            m_thread.join();
    }
    LossyRelay(const LossyRelay&) = delete;
    LossyRelay& operator=(const LossyRelay&) = delete;

    bool IsValid() const { return m_socket.s != platform::kNoSocket; }
    const platform::SockAddrV4& Address() const { return m_socket.addr; }

    std::atomic<uint64_t> forwarded{0}, dropped{0}, duplicated{0}, reordered{0};

private:
    struct Held {
        std::vector<uint8_t> data;
        platform::SockAddrV4 to;
    };
    static constexpr size_t kMaxHeld = 4;
    static constexpr int kIdleMs = 3;

    void Forward(const std::vector<uint8_t>& d, const platform::SockAddrV4& to)
    {
        platform::SendTo(m_socket.s, d.data(), d.size(), to);
        forwarded.fetch_add(1);
    }
    void FlushHeld()
    {
        while (!m_held.empty()) {
            Forward(m_held.front().data, m_held.front().to);
            m_held.pop_front();
        }
    }
    void Run()
    {
        std::uniform_real_distribution<double> chance(0.0, 1.0);
        std::vector<uint8_t> d;
        platform::SockAddrV4 from;
        while (!m_stop.load()) {
            if (!m_socket.Receive(&d, kIdleMs, &from)) {
                FlushHeld();
                continue;
            }
            const platform::SockAddrV4* to = nullptr;
            if (SameEndpoint(from, m_a))
                to = &m_b;
            else if (SameEndpoint(from, m_b))
                to = &m_a;
            if (to == nullptr)
                continue;
            if (m_rates.spareOneByte && d.size() == 1) {
                Forward(d, *to);
                continue;
            }
            double r = chance(m_rng);
            if (r < m_rates.drop) {
                dropped.fetch_add(1);
                continue;
            }
            r -= m_rates.drop;
            if (r < m_rates.duplicate) {
                duplicated.fetch_add(1);
                Forward(d, *to);
                Forward(d, *to);
                continue;
            }
            r -= m_rates.duplicate;
            if (r < m_rates.reorder) {
                reordered.fetch_add(1);
                if (m_held.size() >= kMaxHeld) {
                    Forward(m_held.front().data, m_held.front().to);
                    m_held.pop_front();
                }
                m_held.push_back({d, *to});
                continue;
            }
            Forward(d, *to);
            // Held datagrams go out behind the one that overtook them.
            if (!m_held.empty() && chance(m_rng) < 0.5) {
                Forward(m_held.front().data, m_held.front().to);
                m_held.pop_front();
            }
        }
    }

    UdpEndpoint m_socket;
    platform::SockAddrV4 m_a, m_b;
    RelayRates m_rates;
    std::mt19937 m_rng;
    std::deque<Held> m_held;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace rudp_test

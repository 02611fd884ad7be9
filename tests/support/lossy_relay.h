// Unreliable datagram delivery on 127.0.0.1, for reliable-UDP and relay
// tests, benchmarks and the demo.
//
// DatagramShaper decides, by a seeded RNG, what becomes of each datagram a
// test peer sends: lost, sent twice, held back and sent after later ones
// (held datagrams also go out when the sender has been idle for a few ms),
// or delayed by a fixed time. The fake relay shapes its replies with it.
//
// LossyRelay forwards between two endpoints through one socket, shaping
// each datagram. Both endpoints use the relay's address as their peer. The
// first endpoint may be left to be learnt: the first sender other than the
// second becomes it (a punched path, where the viewer's address is not
// known in advance). Datagrams from any other address are ignored. Only
// loopback is used.
#pragma once

#include "platform/os/socket.h"
#include "support/loopback.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <vector>

namespace rudp_test {

using kestrel_test::Loopback;

inline bool SameEndpoint(const platform::SockAddrV4& a, const platform::SockAddrV4& b)
{
    return a.port == b.port && std::memcmp(a.addr, b.addr, 4) == 0;
}

// One bound UDP socket on 127.0.0.1 with a free port.
struct UdpEndpoint {
    platform::Socket s = platform::kNoSocket;
    platform::SockAddrV4 addr;

    // On 127.0.0.1, or on `host` (OtherLoopback: another host to a source
    // check) at any port.
    explicit UdpEndpoint(const platform::SockAddrV4& host = Loopback())
    {
        s = platform::OpenUdp();
        if (s == platform::kNoSocket)
            return;
        platform::SetReceiveBufferSize(s, 4 << 20);
        platform::SetSendBufferSize(s, 4 << 20);
        if (!platform::Bind(s, host) || !platform::GetLocalAddress(s, &addr)) {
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
    int delayMs = 0;           // every datagram that goes out goes this much later

    bool Any() const { return drop > 0 || duplicate > 0 || reorder > 0 || delayMs > 0; }
};

// Thread-confined: one sending thread posts and flushes.
class DatagramShaper {
public:
    using Clock = std::chrono::steady_clock;
    // Held datagrams go out once the sender has been idle this long.
    static constexpr int kIdleMs = 3;

    explicit DatagramShaper(RelayRates rates) : m_rates(rates), m_rng(rates.seed) {}

    std::atomic<uint64_t> forwarded{0}, dropped{0}, duplicated{0}, reordered{0};

    // Decides the datagram's fate and sends (now or later) through s.
    void Post(platform::Socket s, const std::vector<uint8_t>& d, const platform::SockAddrV4& to)
    {
        const Clock::time_point now = Clock::now();
        if (m_rates.spareOneByte && d.size() == 1) {
            Queue(s, d, to, now);
            return;
        }
        double r = m_chance(m_rng);
        if (r < m_rates.drop) {
            dropped.fetch_add(1);
            return;
        }
        r -= m_rates.drop;
        if (r < m_rates.duplicate) {
            duplicated.fetch_add(1);
            Queue(s, d, to, now);
            Queue(s, d, to, now);
            return;
        }
        r -= m_rates.duplicate;
        if (r < m_rates.reorder) {
            reordered.fetch_add(1);
            if (m_held.size() >= kMaxHeld) {
                Queue(s, m_held.front().data, m_held.front().to, now);
                m_held.pop_front();
            }
            m_held.push_back({d, to, now});
            return;
        }
        Queue(s, d, to, now);
        // Held datagrams go out behind the one that overtook them.
        if (!m_held.empty() && m_chance(m_rng) < 0.5) {
            Queue(s, m_held.front().data, m_held.front().to, now);
            m_held.pop_front();
        }
    }

    // Sends what is due; `idle`: nothing came for a while, so held
    // datagrams go too.
    void Flush(platform::Socket s, bool idle)
    {
        const Clock::time_point now = Clock::now();
        if (idle) {
            while (!m_held.empty()) {
                Queue(s, m_held.front().data, m_held.front().to, now);
                m_held.pop_front();
            }
        }
        while (!m_delayed.empty() && m_delayed.front().due <= now) {
            Send(s, m_delayed.front().data, m_delayed.front().to);
            m_delayed.pop_front();
        }
    }

    // How long the sender may wait for input before the next flush.
    int WaitMs() const
    {
        int wait = kIdleMs;
        if (!m_delayed.empty()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_delayed.front().due - Clock::now());
            wait = left.count() < 0 ? 0 : (left.count() < wait ? int(left.count()) : wait);
        }
        return wait;
    }

private:
    struct Pending {
        std::vector<uint8_t> data;
        platform::SockAddrV4 to;
        Clock::time_point due;
    };
    static constexpr size_t kMaxHeld = 4;

    void Send(platform::Socket s, const std::vector<uint8_t>& d, const platform::SockAddrV4& to)
    {
        platform::SendTo(s, d.data(), d.size(), to);
        forwarded.fetch_add(1);
    }
    void Queue(platform::Socket s, const std::vector<uint8_t>& d, const platform::SockAddrV4& to, Clock::time_point now)
    {
        if (m_rates.delayMs <= 0 && m_delayed.empty()) {
            Send(s, d, to);
            return;
        }
        // One fixed delay keeps the queue in send order.
        m_delayed.push_back({d, to, now + std::chrono::milliseconds(m_rates.delayMs)});
    }

    RelayRates m_rates;
    std::mt19937 m_rng;
    std::uniform_real_distribution<double> m_chance{0.0, 1.0};
    std::deque<Pending> m_held;
    std::deque<Pending> m_delayed;
};

class LossyRelay {
public:
    LossyRelay(const platform::SockAddrV4& a, const platform::SockAddrV4& b, RelayRates rates)
        : m_a(a), m_haveA(true), m_b(b), m_shaper(rates)
    {
        if (m_socket.s != platform::kNoSocket)
            m_thread = std::thread([this] { Run(); });
    }
    // The first endpoint is the first sender that is not b.
    LossyRelay(const platform::SockAddrV4& b, RelayRates rates) : m_b(b), m_shaper(rates)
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
    const DatagramShaper& Shaper() const { return m_shaper; }

private:
    void Run()
    {
        std::vector<uint8_t> d;
        platform::SockAddrV4 from;
        while (!m_stop.load()) {
            bool got = m_socket.Receive(&d, m_shaper.WaitMs(), &from);
            if (got) {
                if (!m_haveA && !SameEndpoint(from, m_b)) {
                    m_a = from;
                    m_haveA = true;
                }
                const platform::SockAddrV4* to = nullptr;
                if (m_haveA && SameEndpoint(from, m_a))
                    to = &m_b;
                else if (SameEndpoint(from, m_b) && m_haveA)
                    to = &m_a;
                if (to != nullptr)
                    m_shaper.Post(m_socket.s, d, *to);
            }
            m_shaper.Flush(m_socket.s, !got);
        }
    }

    UdpEndpoint m_socket;
    platform::SockAddrV4 m_a;
    bool m_haveA = false;
    platform::SockAddrV4 m_b;
    DatagramShaper m_shaper;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace rudp_test

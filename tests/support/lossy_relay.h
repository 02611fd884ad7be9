// Unreliable datagram delivery on 127.0.0.1, for reliable-UDP and relay
// tests, benchmarks and the demo.
//
// DatagramShaper decides, by a seeded RNG, what becomes of each datagram a
// test peer sends: lost (at random, or the first or last packet of every
// nth RTP picture), sent twice, held back and sent after later ones
// (held datagrams also go out when the sender has been idle for a few ms),
// delayed by a fixed time, by a time that varies (so that datagrams
// overtake each other), or a share of them made late; or sent through a
// bottleneck of a given rate whose queue drops what would wait too long
// (tail drop, as a congested Wi-Fi link does). The fake relay shapes its
// replies with it. For RTP it keeps a tally: the pictures (packets of one
// timestamp) that went through whole or lost a packet, and when each
// marker packet went out.
//
// LossyRelay forwards between two endpoints through one socket, shaping
// each datagram. Both endpoints use the relay's address as their peer. The
// first endpoint may be left to be learnt: the first sender other than the
// second becomes it (a punched path, where the viewer's address is not
// known in advance). Datagrams from any other address are ignored. Only
// loopback is used.
//
// LossyRtspLink puts such a relay in the RTP path of an RTSP camera on a
// loopback port: an RTSP proxy whose SETUP requests for RTP over UDP name
// a relay's port as the client's, and the relay shapes what the camera
// sends there on its way to the client's own port. Answers, and what the
// client sends, pass untouched.
#pragma once

#include "platform/os/socket.h"
#include "support/loopback.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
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
    int jitterMs = 0;          // ... give or take up to this much (uniform)
    double late = 0;           // this share of datagrams goes lateMs later
    int lateMs = 0;
    // A bottleneck of this rate (0: none) whose queue drops a datagram
    // that would wait more than queueMs in it.
    int bottleneckKbps = 0;
    int queueMs = 0;
    // The first packet of every nth RTP picture (a new timestamp) is lost;
    // the marker packet (the last) of every nth.
    int loseFirstOfEvery = 0;
    int loseMarkerOfEvery = 0;
    // Only the nth RTP packet (counting from 1; RTCP and anything else
    // not counted) is lost.
    int loseOnly = 0;

    bool Any() const
    {
        return drop > 0 || duplicate > 0 || reorder > 0 || delayMs > 0 || jitterMs > 0 || late > 0 ||
               bottleneckKbps > 0 || loseFirstOfEvery > 0 || loseMarkerOfEvery > 0 || loseOnly > 0;
    }
};

// What became of the RTP pictures a shaper passed on: per timestamp,
// whether a packet of it was lost; when each marker packet went out; the
// first timestamp seen. Any thread may read it.
class RtpTally {
public:
    using Clock = std::chrono::steady_clock;

    void Seen(const std::vector<uint8_t>& d, bool lost)
    {
        if (d.size() < 12 || (d[0] >> 6) != 2)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_pictures.empty())
            m_first = Timestamp(d);
        bool& spoiled = m_pictures[Timestamp(d)];
        spoiled = spoiled || lost;
        m_firstSeen.emplace(Timestamp(d), Clock::now());
    }
    void Sent(const std::vector<uint8_t>& d)
    {
        if (d.size() < 12 || (d[0] >> 6) != 2 || (d[1] & 0x80) == 0)
            return;
        std::lock_guard<std::mutex> lock(m_lock);
        m_markers.emplace(Timestamp(d), Clock::now());
    }
    // The pictures whose marker packet went out between from and to, in
    // the order of their timestamps.
    struct Picture {
        uint32_t timestamp;
        Clock::time_point markerSent;
        bool whole; // no packet of it was lost
    };
    std::vector<Picture> Pictures(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<Picture> out;
        for (const auto& [timestamp, at] : m_markers) {
            if (at < from || at > to)
                continue;
            const auto p = m_pictures.find(timestamp);
            out.push_back({timestamp, at, p != m_pictures.end() && !p->second});
        }
        return out;
    }
    // How many pictures had their first packet reach the shaper between
    // from and to: what the sender offered, whatever became of it.
    int Offered(Clock::time_point from, Clock::time_point to) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        int n = 0;
        for (const auto& [timestamp, at] : m_firstSeen)
            n += at >= from && at <= to ? 1 : 0;
        return n;
    }
    // When the marker packet of the picture `step` timestamps after the
    // first one seen went out; false when it did not.
    bool MarkerSent(int64_t picture, uint32_t step, Clock::time_point* at) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto m = m_markers.find(uint32_t(m_first + uint64_t(picture) * step));
        if (m_pictures.empty() || m == m_markers.end())
            return false;
        *at = m->second;
        return true;
    }

private:
    static uint32_t Timestamp(const std::vector<uint8_t>& d)
    {
        return uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
    }

    mutable std::mutex m_lock;
    uint32_t m_first = 0;
    std::map<uint32_t, bool> m_pictures;
    std::map<uint32_t, Clock::time_point> m_markers;   // by timestamp: the first marker packet's
    std::map<uint32_t, Clock::time_point> m_firstSeen; // by timestamp: its first packet's arrival
};

// Thread-confined: one sending thread posts and flushes.
class DatagramShaper {
public:
    using Clock = std::chrono::steady_clock;
    // Held datagrams go out once the sender has been idle this long.
    static constexpr int kIdleMs = 3;

    explicit DatagramShaper(RelayRates rates) : m_rates(rates), m_rng(rates.seed) {}

    std::atomic<uint64_t> forwarded{0}, dropped{0}, duplicated{0}, reordered{0}, congested{0};
    RtpTally tally;

    // Decides the datagram's fate and sends (now or later) through s.
    void Post(platform::Socket s, const std::vector<uint8_t>& d, const platform::SockAddrV4& to)
    {
        const Clock::time_point now = Clock::now();
        if (m_rates.spareOneByte && d.size() == 1) {
            Queue(s, d, to, now);
            return;
        }
        double r = m_chance(m_rng);
        const bool rtp = d.size() > 12 && (d[0] & 0xC0) == 0x80 && (d[1] < 192 || d[1] > 223);
        const bool nthLost = rtp && ++m_rtpPackets == uint64_t(m_rates.loseOnly);
        const bool pictureLost = FirstOfPictureLost(d) || MarkerLost(d) || nthLost;
        if (r < m_rates.drop || pictureLost) {
            dropped.fetch_add(1);
            tally.Seen(d, true);
            return;
        }
        if (m_rates.bottleneckKbps > 0) {
            // The datagram goes once the link has sent those before it;
            // one that would wait longer than the queue holds is dropped.
            const auto link = std::max(now, m_linkFree);
            if (link - now > std::chrono::milliseconds(m_rates.queueMs)) {
                congested.fetch_add(1);
                tally.Seen(d, true);
                return;
            }
            tally.Seen(d, false);
            m_linkFree = link + std::chrono::microseconds(int64_t(d.size()) * 8000 / m_rates.bottleneckKbps);
            QueueAt(s, d, to, m_linkFree);
            return;
        }
        tally.Seen(d, false);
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
        tally.Sent(d);
    }
    // Whether d is the marker packet of a picture whose turn it is to lose
    // it.
    bool MarkerLost(const std::vector<uint8_t>& d)
    {
        if (m_rates.loseMarkerOfEvery <= 0 || d.size() < 12 || (d[1] & 0x80) == 0)
            return false;
        return ++m_markers % uint64_t(m_rates.loseMarkerOfEvery) == 0;
    }
    // Whether d is the first packet of a picture whose turn it is to lose
    // it.
    bool FirstOfPictureLost(const std::vector<uint8_t>& d)
    {
        if (m_rates.loseFirstOfEvery <= 0 || d.size() < 12)
            return false;
        const uint32_t timestamp = uint32_t(d[4]) << 24 | uint32_t(d[5]) << 16 | uint32_t(d[6]) << 8 | d[7];
        if (m_pictures > 0 && timestamp == m_timestamp)
            return false;
        m_timestamp = timestamp;
        return ++m_pictures % uint64_t(m_rates.loseFirstOfEvery) == 0;
    }
    void Queue(platform::Socket s, const std::vector<uint8_t>& d, const platform::SockAddrV4& to, Clock::time_point now)
    {
        QueueAt(s, d, to, now);
    }
    // Sends at `at` plus the delays the rates give.
    void QueueAt(platform::Socket s, const std::vector<uint8_t>& d, const platform::SockAddrV4& to,
                 Clock::time_point at)
    {
        int delayUs = m_rates.delayMs * 1000;
        if (m_rates.jitterMs > 0)
            delayUs += int((m_chance(m_rng) * 2 - 1) * m_rates.jitterMs * 1000);
        if (m_rates.late > 0 && m_chance(m_rng) < m_rates.late)
            delayUs += m_rates.lateMs * 1000;
        const Clock::time_point due = at + std::chrono::microseconds(std::max(delayUs, 0));
        if (due <= Clock::now() && m_delayed.empty()) {
            Send(s, d, to);
            return;
        }
        // In the order they are due; those due at once keep their order.
        auto place = m_delayed.end();
        while (place != m_delayed.begin() && std::prev(place)->due > due)
            --place;
        m_delayed.insert(place, {d, to, due});
    }

    RelayRates m_rates;
    std::mt19937 m_rng;
    std::uniform_real_distribution<double> m_chance{0.0, 1.0};
    std::deque<Pending> m_held;
    std::deque<Pending> m_delayed;
    // When the bottleneck has sent what it holds.
    Clock::time_point m_linkFree{};
    // RTP pictures seen, and the timestamp of the last; marker packets.
    uint64_t m_pictures = 0;
    uint32_t m_timestamp = 0;
    uint64_t m_markers = 0;
    uint64_t m_rtpPackets = 0;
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
    const RtpTally& Tally() const { return m_shaper.tally; }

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

// Threads: the owner constructs and destroys; one thread accepts and one
// pumps each connection (and its relay shapes on a thread of its own).
class LossyRtspLink {
public:
    LossyRtspLink(uint16_t cameraPort, RelayRates rates) : m_cameraPort(cameraPort), m_rates(rates)
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Address(0);
        socklen_t length = sizeof a;
        if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_accepter = std::thread([this] { Accept(); });
    }
    ~LossyRtspLink()
    {
        m_stop.store(true);
        if (m_listen >= 0)
            ::shutdown(m_listen, SHUT_RDWR);
        if (m_accepter.joinable())
            m_accepter.join();
        for (std::thread& t : m_pumps)
            t.join();
        if (m_listen >= 0)
            ::close(m_listen);
    }
    LossyRtspLink(const LossyRtspLink&) = delete;
    LossyRtspLink& operator=(const LossyRtspLink&) = delete;

    // The port to dial instead of the camera's (0: it failed).
    uint16_t Port() const { return m_port; }
    // RTP datagrams the relays forwarded and the ones they dropped.
    uint64_t Forwarded() const { return Sum(&DatagramShaper::forwarded); }
    uint64_t Dropped() const { return Sum(&DatagramShaper::dropped) + Sum(&DatagramShaper::congested); }
    // The tally of the first stream set up (null before its SETUP).
    const RtpTally* Tally() const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_relays.empty() ? nullptr : &m_relays.front()->Tally();
    }

private:
    static sockaddr_in Address(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }

    uint64_t Sum(std::atomic<uint64_t> DatagramShaper::*counter) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        uint64_t sum = 0;
        for (const auto& relay : m_relays)
            sum += (relay->Shaper().*counter).load();
        return sum;
    }

    void Accept()
    {
        while (!m_stop.load()) {
            const int client = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            const int camera = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            const sockaddr_in to = Address(m_cameraPort);
            if (camera < 0 || ::connect(camera, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
                ::close(client);
                if (camera >= 0)
                    ::close(camera);
                continue;
            }
            std::lock_guard<std::mutex> lock(m_lock);
            m_pumps.emplace_back([this, client, camera] { Pump(client, camera); });
        }
    }

    // A SETUP for RTP over UDP names a new relay's port as the client's.
    void Rewrite(std::string* request)
    {
        const size_t ports = request->find("client_port=");
        if (request->compare(0, 6, "SETUP ") != 0 || ports == std::string::npos)
            return;
        const size_t at = ports + 12;
        const size_t end = request->find_first_not_of("0123456789-", at);
        const int clientPort = std::atoi(request->c_str() + at);
        platform::SockAddrV4 client = Loopback();
        client.port = platform::HostToNet16(uint16_t(clientPort));
        auto relay = std::make_unique<LossyRelay>(client, m_rates);
        const int relayPort = platform::NetToHost16(relay->Address().port);
        request->replace(at, end - at, std::to_string(relayPort) + "-" + std::to_string(relayPort + 1));
        std::lock_guard<std::mutex> lock(m_lock);
        m_relays.push_back(std::move(relay));
    }

    void Pump(int client, int camera)
    {
        std::string requests;
        char buffer[65536];
        while (!m_stop.load()) {
            pollfd fds[2] = {{client, POLLIN, 0}, {camera, POLLIN, 0}};
            if (::poll(fds, 2, 50) < 0)
                break;
            if (fds[1].revents != 0) {
                const ssize_t n = ::recv(camera, buffer, sizeof buffer, 0);
                if (n <= 0 || ::send(client, buffer, size_t(n), MSG_NOSIGNAL) != n)
                    break;
            }
            if (fds[0].revents == 0)
                continue;
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            // Requests go on whole, at their blank line (the clients send
            // no bodies); interleaved frames as they are.
            requests.append(buffer, size_t(n));
            bool ok = true;
            while (ok && !requests.empty()) {
                size_t take = 0;
                if (requests[0] == '$') {
                    if (requests.size() < 4)
                        break;
                    take = 4 + (size_t(uint8_t(requests[2])) << 8 | uint8_t(requests[3]));
                    if (requests.size() < take)
                        break;
                } else {
                    const size_t blank = requests.find("\r\n\r\n");
                    if (blank == std::string::npos)
                        break;
                    take = blank + 4;
                }
                std::string piece = requests.substr(0, take);
                requests.erase(0, take);
                if (piece[0] != '$')
                    Rewrite(&piece);
                ok = ::send(camera, piece.data(), piece.size(), MSG_NOSIGNAL) == ssize_t(piece.size());
            }
            if (!ok)
                break;
        }
        ::close(client);
        ::close(camera);
    }

    const uint16_t m_cameraPort;
    const RelayRates m_rates;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_accepter;
    mutable std::mutex m_lock; // m_pumps, m_relays
    std::vector<std::thread> m_pumps;
    std::vector<std::unique_ptr<LossyRelay>> m_relays;
};

} // namespace rudp_test

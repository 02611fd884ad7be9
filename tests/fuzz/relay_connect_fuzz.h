// The entry function of the relay set-up fuzz program
// (relay_connect_fuzz.cpp): the receive loops of the relay connect
// (CKConnection and the NAT probe: asking two relay servers for the public
// address, the server list transfer, FIND, hole punching, and the whole
// ConnectByName) against relay servers and a controller whose datagrams are
// the input. The corpus replay test (tests/corpus/corpus_replay_test.cpp)
// calls it on every committed corpus file under the sanitizers of the test
// build.
//
// The ports are scripted, on a manual clock that moves only while a port
// waits: every datagram the viewer sends is answered with the input's next
// answers. The relay servers are 127.0.0.1:8500 and 127.0.0.2:8500, the
// controller's public address 127.0.0.3:5000. A TCP connect the answers
// ask for (a direct or TURN path) is a real one: the corpus names only
// addresses on this machine, and the fuzz program is run in a network
// namespace of its own that has only the loopback device
// (unshare -n sh -c 'ip link set lo up; ...').
//
// The input: byte 0 picks the step (bits 0-1: 0 the probe, 1 FIND, 2 hole
// punching, 3 ConnectByName; bit 2: FIND from behind a symmetric NAT).
// Then answers, each a control byte, a u16 length and that many bytes. The
// control byte: bits 0-1 who sends it (0 the address the viewer sent to,
// 1 a stranger, 2 the other relay server, 3 the controller), bits 2-6 its
// delay in 50 ms, bit 7 the next answer goes with it to the same send.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "platform/os/socket.h"
#include "support/temp_folder.h"
#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/morv_stun/relayport.h"
#include "tq_comm/morv_stun/serverpool.h"

namespace relay_connect_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline platform::SockAddrV4 Address(uint8_t last, uint16_t port)
{
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.port = platform::HostToNet16(port);
    a.addr[0] = 127;
    a.addr[3] = last;
    return a;
}

struct Answer {
    uint8_t control;
    std::vector<uint8_t> bytes;
};

// Answers every send with the script's next answers.
class Ports : public CDatagramPortFactory {
public:
    Ports(platform::ManualClock& clock, std::vector<Answer> answers) : m_clock(clock), m_answers(std::move(answers)) {}

    std::unique_ptr<CDatagramPort> Open() override;

    long Send(const void* data, size_t n, const platform::SockAddrV4& to)
    {
        Check(data != nullptr && n > 0 && n <= 2048);
        ++m_sent;
        while (m_next < m_answers.size()) {
            const Answer& a = m_answers[m_next++];
            platform::SockAddrV4 from = to;
            switch (a.control & 3) {
            case 1:
                from = Address(99, 8500);
                break;
            case 2:
                from = to.addr[3] == 1 ? Address(2, 8500) : Address(1, 8500);
                break;
            case 3:
                from = Address(3, 5000);
                break;
            default:
                break;
            }
            m_queue.push_back({m_clock.TickCount() + uint32_t((a.control >> 2) & 0x1F) * 50, from, a.bytes});
            if (!(a.control & 0x80))
                break;
        }
        return long(n);
    }
    int Wait(int ms)
    {
        Check(ms >= 0 && ms <= 30000);
        const uint32_t now = m_clock.TickCount();
        uint32_t next = now + uint32_t(ms);
        bool datagram = false;
        for (const Pending& p : m_queue) {
            if (int32_t(p.at - next) <= 0) {
                next = p.at;
                datagram = true;
            }
        }
        if (int32_t(next - now) > 0)
            m_clock.AdvanceMs(next - now);
        return datagram ? 1 : 0;
    }
    long Recv(void* buffer, size_t n, platform::SockAddrV4* from)
    {
        const uint32_t now = m_clock.TickCount();
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (int32_t(it->at - now) > 0)
                continue;
            *from = it->from;
            const size_t k = std::min(n, it->bytes.size());
            if (k > 0)
                std::memcpy(buffer, it->bytes.data(), k);
            m_queue.erase(it);
            return long(k);
        }
        return -1;
    }
    int Sent() const { return m_sent; }

private:
    struct Pending {
        uint32_t at;
        platform::SockAddrV4 from;
        std::vector<uint8_t> bytes;
    };
    platform::ManualClock& m_clock;
    std::vector<Answer> m_answers;
    size_t m_next = 0;
    std::deque<Pending> m_queue;
    int m_sent = 0;
};

class Port : public CDatagramPort {
public:
    explicit Port(Ports& ports) : m_ports(ports) {}
    long SendTo(const void* data, size_t n, const platform::SockAddrV4& to) override
    {
        return m_ports.Send(data, n, to);
    }
    int Wait(int ms) override { return m_ports.Wait(ms); }
    long RecvFrom(void* buffer, size_t n, platform::SockAddrV4* from) override { return m_ports.Recv(buffer, n, from); }
    platform::Socket Release() override { return platform::kNoSocket; }

private:
    Ports& m_ports;
};

inline std::unique_ptr<CDatagramPort> Ports::Open()
{
    return std::make_unique<Port>(*this);
}

// Progress lines: each one ends within its text and is not absurdly long.
class Lines : public CConnectionListener {
public:
    void OnConnectProgress(const char* text, int replace) override
    {
        Check(text != nullptr && std::strlen(text) < 4096 && (replace == 0 || replace == 1));
        ++m_count;
    }

private:
    int m_count = 0;
};

struct PoolRelease {
    void operator()(CServerPool* p) const { p->Release(); }
};

inline void Run(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    std::vector<Answer> answers;
    for (size_t at = 1; at + 3 <= size;) {
        const size_t n = std::min(size_t(data[at + 1] | data[at + 2] << 8), size - at - 3);
        answers.push_back({data[at], std::vector<uint8_t>(data + at + 3, data + at + 3 + n)});
        at += 3 + n;
    }
    static const kestrel_test::TempFolder folder("kestrel-relay-fuzz");
    const std::string path = folder.File("servers.txt");
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        Check(f != nullptr);
        std::fputs("A,127.0.0.1,8500\nB,127.0.0.2,8500\n", f);
        std::fclose(f);
    }
    platform::ManualClock clock(0xFFFFF000u); // the tick wraps during a run
    platform::ScopedClockOverride useClock(&clock);
    Ports ports(clock, std::move(answers));
    Lines lines;
    std::unique_ptr<CServerPool, PoolRelease> pool(new CServerPool(path, 0));
    pool->Load();
    {
        CKConnection connection(0, pool.get());
        connection.SetPortFactory(&ports);
        switch (data[0] & 3) {
        case 0: {
            const int state = GetClientNetworkState(pool.get(), &lines, RelayLimits{}, ports);
            Check(state == NETSTATE_UNKNOWN || state == NETSTATE_SAME_PORT || state == NETSTATE_PORT_CHANGES ||
                  state == NETSTATE_SERVER_ERROR);
            break;
        }
        case 1: {
            const int r = connection.Find((data[0] & 4) ? NETSTATE_PORT_CHANGES : NETSTATE_SAME_PORT, "home", &lines);
            Check(r >= KCONN_OK && r <= KCONN_CANT_CONNECT);
            break;
        }
        case 2: {
            const int r = connection.Hello(Address(3, 5000), ports.Open(), &lines);
            Check(r >= KCONN_OK && r <= KCONN_CANT_CONNECT);
            break;
        }
        default:
            connection.ConnectByName(&lines, "home");
            // The whole attempt has its deadline, looked at every slice.
            Check(clock.TickCount() - 0xFFFFF000u <= uint32_t(kRelayConnectMs + kRelayWaitSliceMs));
            break;
        }
        connection.CloseConnection();
    }
}

} // namespace relay_connect_fuzz

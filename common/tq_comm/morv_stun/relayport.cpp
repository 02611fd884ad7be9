#include "tq_comm/morv_stun/relayport.h"

#include <cstring>

#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

// Tick values wrap at 2^32: whether a comes before b.
bool TickBefore(uint32_t a, uint32_t b)
{
    return int32_t(a - b) < 0;
}

// Milliseconds from now to tick, 0 when it has passed.
int MsUntil(uint32_t tick, uint32_t now)
{
    return TickBefore(now, tick) ? int(tick - now) : 0;
}

class SystemPortFactory : public CDatagramPortFactory {
public:
    std::unique_ptr<CDatagramPort> Open() override
    {
        auto port = std::make_unique<CUdpPort>();
        if (!port->IsOpen())
            return nullptr;
        return port;
    }
};

} // namespace

bool RelayLimits::Expired() const
{
    return hasDeadline && !TickBefore(TQGetTickCount(), deadline);
}

int RelayLimits::NextWait(uint32_t stepDeadline) const
{
    uint32_t now = TQGetTickCount();
    int left = MsUntil(stepDeadline, now);
    if (hasDeadline) {
        int overall = MsUntil(deadline, now);
        if (overall < left)
            left = overall;
    }
    return left < kRelayWaitSliceMs ? left : kRelayWaitSliceMs;
}

// ---------------------------------------------------------------------------

CUdpPort::CUdpPort() : m_socket(platform::OpenUdp())
{}

CUdpPort::~CUdpPort()
{
    platform::Close(m_socket);
}

long CUdpPort::SendTo(const void* data, size_t n, const platform::SockAddrV4& to)
{
    return platform::SendTo(m_socket, data, n, to);
}

int CUdpPort::Wait(int ms)
{
    return platform::PollReadable(m_socket, ms);
}

int CUdpPort::WaitOrWake(int ms, platform::Socket wake)
{
    if (wake == platform::kNoSocket)
        return Wait(ms);
    const platform::Socket ready = platform::PollEitherReadable(m_socket, wake, ms);
    if (ready == m_socket)
        return 1;
    return ready == wake ? 2 : 0;
}

long CUdpPort::RecvFrom(void* buffer, size_t n, platform::SockAddrV4* from)
{
    return platform::RecvFrom(m_socket, buffer, n, from);
}

platform::Socket CUdpPort::Release()
{
    platform::Socket s = m_socket;
    m_socket = platform::kNoSocket;
    return s;
}

CDatagramPortFactory& SystemDatagramPorts()
{
    // Never destroyed: a connect thread whose starter has gone may still be
    // opening ports while the program's statics are torn down at exit.
    static SystemPortFactory* const factory = new SystemPortFactory;
    return *factory;
}

namespace {

// A datagram wait of up to ms that the caller's stop ends at once when it
// comes with its wake. A wake without the stop (the caller's socket serves
// other signals too) leaves the wait to its time.
int WaitForDatagram(CDatagramPort& port, int ms, const RelayLimits& limits)
{
    if (limits.wake == platform::kNoSocket)
        return port.Wait(ms);
    const int ready = port.WaitOrWake(ms, limits.wake);
    if (ready != 2)
        return ready;
    return limits.Stopped() ? 0 : port.Wait(ms);
}

} // namespace

bool SameRelayAddress(const platform::SockAddrV4& a, const platform::SockAddrV4& b)
{
    return a.family == b.family && a.port == b.port && std::memcmp(a.addr, b.addr, 4) == 0;
}

int ReceiveFromUntil(CDatagramPort& port, const platform::SockAddrV4& from, uint32_t stepDeadline,
                     const RelayLimits& limits, uint8_t* buffer, size_t size, size_t* got)
{
    *got = 0;
    for (;;) {
        if (limits.Stopped())
            return RELAY_WAIT_STOPPED;
        int wait = limits.NextWait(stepDeadline);
        if (wait <= 0)
            return RELAY_WAIT_TIMED_OUT;
        int ready = WaitForDatagram(port, wait, limits);
        if (ready < 0)
            return RELAY_WAIT_RECV_ERROR;
        if (ready == 0)
            continue;
        platform::SockAddrV4 sender;
        long n = port.RecvFrom(buffer, size, &sender);
        if (n < 0)
            return RELAY_WAIT_RECV_ERROR;
        if (!SameRelayAddress(sender, from)) {
            DebugTrace("relay: datagram of %ld bytes from %u.%u.%u.%u:%u ignored (not the address asked)\n", n,
                       sender.addr[0], sender.addr[1], sender.addr[2], sender.addr[3],
                       platform::NetToHost16(sender.port));
            continue;
        }
        *got = size_t(n);
        return RELAY_WAIT_DATAGRAM;
    }
}

bool RelayPause(CDatagramPort& port, int ms, const RelayLimits& limits)
{
    uint32_t end = TQGetTickCount() + uint32_t(ms);
    uint8_t scratch[kRelayPauseScratch];
    for (;;) {
        if (limits.Stopped())
            return false;
        int wait = MsUntil(end, TQGetTickCount());
        if (wait <= 0)
            return true;
        if (WaitForDatagram(port, wait < kRelayWaitSliceMs ? wait : kRelayWaitSliceMs, limits) > 0) {
            platform::SockAddrV4 sender;
            if (port.RecvFrom(scratch, sizeof scratch, &sender) < 0)
                return true;
        }
    }
}

int ConnectTcpWithin(const platform::SockAddrV4& addr, int ms, const RelayLimits& limits, platform::Socket* out)
{
    *out = platform::kNoSocket;
    platform::Socket s = platform::OpenTcp();
    if (s == platform::kNoSocket) {
        DebugTraceError("relay: no TCP socket\n");
        return RELAY_CONNECT_FAILED;
    }
    int r = platform::ConnectStart(s, addr);
    uint32_t stepDeadline = TQGetTickCount() + uint32_t(ms);
    // The slices also bound the loop on their own, should the tick clock
    // stand still (a test's manual clock).
    for (int slices = ms / kRelayWaitSliceMs + 2; r == 0 && slices > 0; --slices) {
        if (limits.Stopped()) {
            platform::Close(s);
            return RELAY_CONNECT_STOPPED;
        }
        int wait = limits.NextWait(stepDeadline);
        if (wait <= 0)
            break;
        r = platform::ConnectFinish(s, wait);
    }
    if (r != 1) {
        DebugTraceError("relay: TCP connect to %u.%u.%u.%u:%u %s\n", addr.addr[0], addr.addr[1], addr.addr[2],
                        addr.addr[3], platform::NetToHost16(addr.port), r == 0 ? "timed out" : "failed");
        platform::Close(s);
        return RELAY_CONNECT_FAILED;
    }
    *out = s;
    return RELAY_CONNECT_OK;
}

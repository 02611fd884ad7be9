// The waiting side of relay exchanges: datagram ports, deadlines, the stop
// flag, and TCP connects that can be given up.
//
// A relay step (asking for the public address, finding the controller,
// punching the hole, the list transfer) sends a request and reads datagrams
// until the answer comes. Each step has a deadline of its own, counted from
// its send, so a stream of stray datagrams (other kinds, other senders) can
// never hold it up; the caller's overall deadline and stop flag cut it
// short as well, and both are looked at at least every kRelayWaitSliceMs.
// A caller that sets its stop flag and then makes a wake socket readable
// (RelayLimits::wake) ends a datagram wait at once instead.
// Only datagrams from the address that was asked are taken: the socket asks
// several servers in turn and later carries the reliable-UDP link, so it
// cannot be connected to one of them.
//
// The relay code opens its UDP sockets through a CDatagramPortFactory, so a
// test can put scripted ports on a manual clock in their place. Times come
// from TQGetTickCount (the clock a test may override).
//
// Threads: a port belongs to the thread that uses it; the stop flag may be
// set from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/os/name_lookup.h"
#include "platform/os/socket.h"

// Longest single wait: a stop request is seen within this.
constexpr int kRelayWaitSliceMs = 250;
constexpr size_t kRelayPauseScratch = 2048;

// What cuts every wait of an attempt short.
struct RelayLimits {
    const std::atomic<bool>* stop = nullptr; // set: the caller has given up
    // Made readable by the caller after it set `stop` (a CSockPair's read
    // end, never read here): a datagram wait ends then, not at its slice's
    // end. kNoSocket: the slices alone.
    platform::Socket wake = platform::kNoSocket;
    // Cancelled by the caller with `stop` (none: a wait no one can end):
    // ends the wait for a relay server's name at once.
    platform::LookupCancel* lookup = nullptr;
    bool hasDeadline = false;
    uint32_t deadline = 0; // tick of the attempt's overall deadline

    bool Stopped() const { return stop != nullptr && stop->load(); }
    // The overall deadline has passed.
    bool Expired() const;
    // Milliseconds to wait before looking again, towards stepDeadline:
    // at most kRelayWaitSliceMs, and 0 once either deadline has passed.
    int NextWait(uint32_t stepDeadline) const;
};

// A UDP socket as the relay code uses it.
class CDatagramPort {
public:
    virtual ~CDatagramPort() = default;
    // The bytes sent (n when the whole datagram went), -1 on error.
    virtual long SendTo(const void* data, size_t n, const platform::SockAddrV4& to) = 0;
    // 1 a datagram waits, 0 none within ms, -1 error.
    virtual int Wait(int ms) = 0;
    // As Wait, and 2 as soon as `wake` is readable. Base: Wait alone.
    virtual int WaitOrWake(int ms, platform::Socket wake)
    {
        (void)wake;
        return Wait(ms);
    }
    // One datagram: its length, -1 on error.
    virtual long RecvFrom(void* buffer, size_t n, platform::SockAddrV4* from) = 0;
    // Hands the socket over (it is no longer closed here); kNoSocket for a
    // port without one.
    virtual platform::Socket Release() = 0;
};

// A port on a real IPv4 UDP socket, closed with the port.
class CUdpPort : public CDatagramPort {
public:
    CUdpPort();
    ~CUdpPort() override;
    CUdpPort(const CUdpPort&) = delete;
    CUdpPort& operator=(const CUdpPort&) = delete;

    bool IsOpen() const { return m_socket != platform::kNoSocket; }
    long SendTo(const void* data, size_t n, const platform::SockAddrV4& to) override;
    int Wait(int ms) override;
    int WaitOrWake(int ms, platform::Socket wake) override;
    long RecvFrom(void* buffer, size_t n, platform::SockAddrV4* from) override;
    platform::Socket Release() override;

private:
    platform::Socket m_socket;
};

class CDatagramPortFactory {
public:
    virtual ~CDatagramPortFactory() = default;
    // A new port; null when no socket could be made.
    virtual std::unique_ptr<CDatagramPort> Open() = 0;
};

// Real UDP sockets.
CDatagramPortFactory& SystemDatagramPorts();

bool SameRelayAddress(const platform::SockAddrV4& a, const platform::SockAddrV4& b);

enum RelayWaitResult : int {
    RELAY_WAIT_DATAGRAM = 1,
    RELAY_WAIT_TIMED_OUT = 0,   // the step's or the overall deadline passed
    RELAY_WAIT_RECV_ERROR = -1, // the port failed to wait or to receive
    RELAY_WAIT_STOPPED = -2,    // the stop flag was set
};

// Reads datagrams until one comes from `from` (its length in *got), the
// step deadline or the overall deadline passes, the stop flag is set, or
// the port fails. Datagrams from other senders are dropped.
int ReceiveFromUntil(CDatagramPort& port, const platform::SockAddrV4& from, uint32_t stepDeadline,
                     const RelayLimits& limits, uint8_t* buffer, size_t size, size_t* got);

// Waits ms on the port, dropping whatever arrives (the exchange on it is
// over), and ends early when the stop flag is set. false when it was.
bool RelayPause(CDatagramPort& port, int ms, const RelayLimits& limits);

enum RelayConnectResult : int {
    RELAY_CONNECT_OK = 0,
    RELAY_CONNECT_FAILED = 1,  // refused, unreachable, not within ms or the overall deadline
    RELAY_CONNECT_STOPPED = 2, // the stop flag was set
};

// Opens a TCP socket and connects it to addr within ms, looking at the
// limits between slices. On RELAY_CONNECT_OK *out holds the connected,
// blocking socket; otherwise nothing is left open.
int ConnectTcpWithin(const platform::SockAddrV4& addr, int ms, const RelayLimits& limits, platform::Socket* out);

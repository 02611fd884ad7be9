/*
 * Wraps the system's IPv4 socket calls so that callers deal in SockAddrV4 and plain result values.
 * ToNative and FromNative convert addresses on the way in and out, and PollOne carries the
 * single-socket waits, including those inside the connect functions. Sends, receives and accepts
 * cut short by a signal are repeated here. A connect in steps goes through ConnectStart first and
 * then ConnectFinish, as the first leaves the socket non-blocking while the attempt runs and the
 * second makes it blocking again once connected.
 */
#include "platform/os/socket.h"

#include "platform/os/name_lookup.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// The port is copied without a byte swap, since both records hold it in network order.
sockaddr_in ToNative(const SockAddrV4& a)
{
    sockaddr_in sin;
    std::memset(&sin, 0, sizeof sin);
    sin.sin_family = AF_INET;
    sin.sin_port = a.port;
    std::memcpy(&sin.sin_addr, a.addr, 4);
    return sin;
}

void FromNative(const sockaddr_in& sin, SockAddrV4* a)
{
    *a = SockAddrV4{};
    a->family = kFamilyIPv4;
    a->port = sin.sin_port;
    std::memcpy(a->addr, &sin.sin_addr, 4);
}

// Hang-ups and errors come back as 1 whatever events asks for, because poll reports them unasked;
// a descriptor that is not open (POLLNVAL) gives -1. A 500 ms wait interrupted after 300 ms starts
// again in full and can last 800 ms.
int PollOne(Socket s, short events, int ms)
{
    if (s < 0)
        return -1;
    pollfd p{s, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms < 0 ? -1 : ms);
        if (r < 0 && errno == EINTR)
            continue; // a signal cuts the wait short; the remaining time is not tracked
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        if (p.revents & POLLNVAL)
            return -1;
        return 1;
    }
}

// The outcome of a finished connect attempt (the socket polled writable).
bool ConnectSucceeded(Socket s)
{
    int err = 0;
    socklen_t len = sizeof err;
    // Reading SO_ERROR also clears it, so the outcome can be read once per attempt: a second call
    // would find 0 and take a failed connect for a good one.
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0)
        return false;
    // The attempt's own error, for a caller that reports errno.
    if (err != 0)
        errno = err;
    return err == 0;
}

// getsockname or getpeername, for IPv4 sockets only.
bool QueryAddress(Socket s, SockAddrV4* addr, int (*query)(int, sockaddr*, socklen_t*))
{
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    if (s < 0 || addr == nullptr || query(s, reinterpret_cast<sockaddr*>(&sin), &len) != 0)
        return false;
    // Keeps out sockets of other families, such as the AF_UNIX ends from MakeLocalPair, whose
    // address must not be read as IPv4.
    if (sin.sin_family != AF_INET)
        return false;
    FromNative(sin, addr);
    return true;
}

long RecvWithFlags(Socket s, void* data, size_t n, int flags)
{
    if (s < 0)
        return -1;
    ssize_t r;
    do {
        r = ::recv(s, data, n, flags);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

bool SetIntOption(Socket s, int level, int name, int value)
{
    if (s < 0)
        return false;
    return ::setsockopt(s, level, name, &value, sizeof value) == 0;
}

} // namespace

uint16_t HostToNet16(uint16_t v)
{
    return htons(v);
}
uint16_t NetToHost16(uint16_t v)
{
    return ntohs(v);
}

Socket OpenTcp()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
}

Socket OpenUdp()
{
    return ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
}

void Close(Socket s)
{
    if (s >= 0)
        ::close(s); // not retried on EINTR: the descriptor is gone either way on Linux
}

bool ShutdownRead(Socket s)
{
    return s >= 0 && ::shutdown(s, SHUT_RD) == 0;
}

bool ShutdownBoth(Socket s)
{
    return s >= 0 && ::shutdown(s, SHUT_RDWR) == 0;
}

bool SetNonBlocking(Socket s, bool nonBlocking)
{
    if (s < 0)
        return false;
    int flags = ::fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return false;
    // Changes the one bit and writes the other status flags back as they were read.
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return ::fcntl(s, F_SETFL, flags) == 0;
}

int PollReadable(Socket s, int ms)
{
    return PollOne(s, POLLIN, ms);
}

int PollWritable(Socket s, int ms)
{
    return PollOne(s, POLLOUT, ms);
}

int PollPeerClosed(Socket s, int ms)
{
    // POLLRDHUP alone: data waiting does not end the wait (it stays where
    // it is), the peer's close or a reset does; hang-ups and errors are
    // always reported.
    return PollOne(s, POLLRDHUP, ms);
}

size_t BytesUnread(Socket s)
{
    int n = 0;
    if (s < 0 || ::ioctl(s, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return size_t(n);
}

Socket PollEitherReadable(Socket a, Socket b, int ms)
{
    if (a < 0 && b < 0)
        return kNoSocket;
    if (a < 0)
        return PollOne(b, POLLIN, ms) == 1 ? b : kNoSocket;
    if (b < 0)
        return PollOne(a, POLLIN, ms) == 1 ? a : kNoSocket;
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    for (;;) {
        int r = ::poll(p, 2, ms < 0 ? -1 : ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return kNoSocket;
        // One descriptor that is not open ends the wait with kNoSocket, even when the other socket
        // is readable.
        if (p[0].revents & POLLNVAL || p[1].revents & POLLNVAL)
            return kNoSocket;
        // a comes first: while a stays readable, b is not reported, however much it holds.
        if (p[0].revents)
            return a;
        if (p[1].revents)
            return b;
        return kNoSocket;
    }
}

int PollReadableSet(const Socket* sockets, bool* ready, size_t n, int ms)
{
    std::vector<pollfd> p(n);
    for (size_t i = 0; i < n; ++i) {
        // Cleared before the wait, so that a time-out or an error leaves no entry marked ready.
        ready[i] = false;
        // poll skips negative descriptors, so kNoSocket entries keep their place and index i means
        // the same socket in all three arrays.
        p[i] = {sockets[i], short(sockets[i] < 0 ? 0 : POLLIN), 0};
    }
    for (;;) {
        int r = ::poll(p.data(), nfds_t(n), ms < 0 ? -1 : ms);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return r;
        // Counted afresh instead of returning r, because r includes descriptors that are not open.
        int count = 0;
        for (size_t i = 0; i < n; ++i) {
            if (sockets[i] < 0 || (p[i].revents & POLLNVAL))
                continue;
            if (p[i].revents) {
                ready[i] = true;
                ++count;
            }
        }
        return count;
    }
}

bool Bind(Socket s, const SockAddrV4& addr)
{
    if (s < 0)
        return false;
    sockaddr_in sin = ToNative(addr);
    return ::bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0;
}

bool Listen(Socket s, int backlog)
{
    return s >= 0 && ::listen(s, backlog) == 0;
}

Socket Accept(Socket s, SockAddrV4* peer)
{
    if (s < 0)
        return kNoSocket;
    sockaddr_in sin;
    socklen_t len = sizeof sin;
    Socket c;
    do {
        c = ::accept4(s, reinterpret_cast<sockaddr*>(&sin), &len, SOCK_CLOEXEC);
    } while (c < 0 && errno == EINTR);
    // peer is written only when a connection was accepted; on failure it keeps its old content.
    if (c >= 0 && peer != nullptr)
        FromNative(sin, peer);
    return c;
}

bool GetLocalAddress(Socket s, SockAddrV4* addr)
{
    return QueryAddress(s, addr, ::getsockname);
}

bool GetPeerAddress(Socket s, SockAddrV4* addr)
{
    return QueryAddress(s, addr, ::getpeername);
}

bool Connect(Socket s, const SockAddrV4& addr)
{
    if (s < 0)
        return false;
    sockaddr_in sin = ToNative(addr);
    if (::connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0)
        return true;
    if (errno != EINTR)
        return false;
    // An interrupted blocking connect goes on in the background; wait for it.
    return PollOne(s, POLLOUT, -1) == 1 && ConnectSucceeded(s);
}

bool ConnectTimed(Socket s, const SockAddrV4& addr, int ms)
{
    // Here no time-out means a blocking connect, unlike the poll functions, where 0 returns at
    // once and a negative value waits without limit.
    if (ms <= 0)
        return Connect(s, addr);
    if (s < 0 || !SetNonBlocking(s, true))
        return false;
    sockaddr_in sin = ToNative(addr);
    bool ok = false;
    if (::connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0) {
        ok = true;
    } else if (errno == EINPROGRESS || errno == EINTR) {
        // Writable means the attempt finished, well or not; SO_ERROR tells which.
        const int ready = PollOne(s, POLLOUT, ms);
        ok = ready == 1 && ConnectSucceeded(s);
        // A poll that times out sets no errno, so the reason is supplied here; for a refused
        // connect ConnectSucceeded has already set it.
        if (ready == 0)
            errno = ETIMEDOUT;
    }
    // Saved because the fcntl calls in SetNonBlocking may overwrite errno, which must still tell
    // why the connect failed. If blocking mode cannot be restored, the result is false even for a
    // standing connection, and errno is then that of fcntl.
    const int err = errno;
    if (!SetNonBlocking(s, false))
        ok = false;
    else
        errno = err;
    return ok;
}

int ConnectStart(Socket s, const SockAddrV4& addr)
{
    if (s < 0 || !SetNonBlocking(s, true))
        return -1;
    sockaddr_in sin = ToNative(addr);
    // An attempt that completes at once is finished here, with the socket blocking again, so
    // ConnectFinish is not needed after a 1.
    if (::connect(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) == 0)
        return SetNonBlocking(s, false) ? 1 : -1;
    return errno == EINPROGRESS || errno == EINTR ? 0 : -1;
}

int ConnectFinish(Socket s, int ms)
{
    int r = PollOne(s, POLLOUT, ms);
    // The attempt goes on and the socket stays non-blocking, so the caller may call again: ten
    // calls of 100 ms wait up to a second, with a chance to give up after each.
    if (r == 0)
        return 0;
    // Writable means the attempt finished, well or not; SO_ERROR tells which.
    if (r < 0 || !ConnectSucceeded(s))
        return -1;
    return SetNonBlocking(s, false) ? 1 : -1;
}

long Send(Socket s, const void* data, size_t n)
{
    if (s < 0)
        return -1;
    ssize_t r;
    do {
        r = ::send(s, data, n, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

long Recv(Socket s, void* data, size_t n)
{
    return RecvWithFlags(s, data, n, 0);
}

// Send may take only part of the data: if it takes 600 of 1000 bytes, p moves on by 600 and the
// next round offers the remaining 400. After false the caller cannot tell how much went out. With
// n = 0 the result is true without any call to the system.
bool SendAll(Socket s, const void* data, size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        long r = Send(s, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

long RecvPending(Socket s, void* data, size_t n)
{
    // The flag holds for this one call and leaves the socket's own mode alone. Nothing pending
    // gives -1 with errno EAGAIN, which differs from the 0 of a peer that closed.
    return RecvWithFlags(s, data, n, MSG_DONTWAIT);
}

long SendTo(Socket s, const void* data, size_t n, const SockAddrV4& to)
{
    if (s < 0)
        return -1;
    sockaddr_in sin = ToNative(to);
    ssize_t r;
    do {
        r = ::sendto(s, data, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
    } while (r < 0 && errno == EINTR);
    return static_cast<long>(r);
}

long RecvFrom(Socket s, void* data, size_t n, SockAddrV4* from)
{
    if (s < 0)
        return -1;
    sockaddr_in sin;
    // Cleared first, because the system may leave the address unwritten, as it does for a
    // connected TCP socket; from then gets zeros for port and address.
    std::memset(&sin, 0, sizeof sin);
    socklen_t len = sizeof sin;
    ssize_t r;
    do {
        r = ::recvfrom(s, data, n, 0, reinterpret_cast<sockaddr*>(&sin), &len);
    } while (r < 0 && errno == EINTR);
    if (r >= 0 && from != nullptr)
        FromNative(sin, from);
    return static_cast<long>(r);
}

bool SetBroadcast(Socket s, bool on)
{
    return SetIntOption(s, SOL_SOCKET, SO_BROADCAST, on ? 1 : 0);
}

bool SetReuseAddress(Socket s, bool on)
{
    return SetIntOption(s, SOL_SOCKET, SO_REUSEADDR, on ? 1 : 0);
}

bool JoinMulticastGroup(Socket s, const uint8_t group[4], const uint8_t iface[4])
{
    // A descriptor of -1 needs no check of its own here: setsockopt refuses it and the result is
    // false.
    ip_mreq request{};
    std::memcpy(&request.imr_multiaddr.s_addr, group, 4);
    std::memcpy(&request.imr_interface.s_addr, iface, 4);
    return setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) == 0;
}

bool SetTypeOfService(Socket s, int tos)
{
    return SetIntOption(s, IPPROTO_IP, IP_TOS, tos);
}

// On Linux the size is a request: the kernel doubles it for its own bookkeeping and caps it at a
// system limit, so true does not mean that exactly this size is in force.
bool SetReceiveBufferSize(Socket s, int bytes)
{
    return SetIntOption(s, SOL_SOCKET, SO_RCVBUF, bytes);
}

bool SetSendBufferSize(Socket s, int bytes)
{
    return SetIntOption(s, SOL_SOCKET, SO_SNDBUF, bytes);
}

// Both outputs are written only on success, and the caller then has two descriptors to close.
bool MakeLocalPair(Socket* first, Socket* second)
{
    int fds[2];
    if (first == nullptr || second == nullptr)
        return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return false;
    *first = fds[0];
    *second = fds[1];
    return true;
}

bool ResolveIPv4(const char* host, uint8_t addr[4])
{
    // The null cancel means nobody can end this wait, so a thread that must stop promptly should
    // call LookUpIPv4 with a LookupCancel. The default kind applies, so the name counts as a
    // camera's.
    return LookUpIPv4(host, addr, nullptr) == LookupResult::kFound;
}

bool HasRouteOffMachine()
{
    FILE* f = std::fopen("/proc/net/route", "re");
    if (f == nullptr)
        return true;
    char line[512];
    bool any = false;
    // The first line names the columns; each other line is one route:
    // interface, destination, gateway, flags, ...
    bool header = true;
    while (std::fgets(line, sizeof line, f) != nullptr) {
        if (header) {
            header = false;
            continue;
        }
        // One byte more than the 63 characters sscanf may store, for the terminating zero.
        char iface[64] = {};
        unsigned long destination = 0, gateway = 0, flags = 0;
        // The numbers in this table are hexadecimal, hence %lx. A line that does not yield all
        // four fields is passed over. Flags of 0003, for example, have bit 0x1 set, so that route
        // counts as up.
        if (std::sscanf(line, "%63s %lx %lx %lx", iface, &destination, &gateway, &flags) != 4)
            continue;
        // RTF_UP is 0x1.
        if ((flags & 0x1) != 0 && std::strcmp(iface, "lo") != 0) {
            any = true;
            break;
        }
    }
    std::fclose(f);
    return any;
}

} // namespace platform

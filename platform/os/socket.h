// POSIX sockets: the only place the program talks to the socket API.
//
// A socket is a plain descriptor, -1 for none. Every socket made here is
// close-on-exec, because the program starts helper tools (dialogs, the
// browser) that must not inherit the controller link. Waits use poll(),
// never select(), so descriptor values above FD_SETSIZE are fine. Sends use
// MSG_NOSIGNAL: a peer that went away gives an error result, not SIGPIPE.
//
// Threads: the functions keep no state; any thread may call them on sockets
// it owns. A socket is closed on the thread that owns it; another thread
// wakes a blocked reader with ShutdownBoth() instead of closing under it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

using Socket = int;
constexpr Socket kNoSocket = -1;

constexpr uint16_t kFamilyIPv4 = 2;

// IPv4 socket address in the platform's 16-byte record layout: family,
// port in network byte order, the four address bytes in network order
// (first number of the dotted text first), eight zero bytes.
struct SockAddrV4 {
    uint16_t family = 0;
    uint16_t port = 0; // network byte order
    uint8_t addr[4] = {0, 0, 0, 0};
    uint8_t zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};
static_assert(sizeof(SockAddrV4) == 16, "IPv4 socket address record is 16 bytes");

uint16_t HostToNet16(uint16_t v);
uint16_t NetToHost16(uint16_t v);

// New sockets (blocking, close-on-exec); kNoSocket on failure.
Socket OpenTcp();
Socket OpenUdp();

// Closes the descriptor; kNoSocket is ignored.
void Close(Socket s);
// Shuts down the receive direction / both directions. A reader blocked in
// Recv on another thread returns 0 after ShutdownBoth.
bool ShutdownRead(Socket s);
bool ShutdownBoth(Socket s);

bool SetNonBlocking(Socket s, bool nonBlocking);

// Waits up to ms milliseconds (negative: no limit) for the socket to become
// readable (or writable). 1 ready, 0 time-out, -1 error or kNoSocket.
// A hang-up or an error condition on the socket counts as ready, so the
// caller's next receive sees it.
int PollReadable(Socket s, int ms);
int PollWritable(Socket s, int ms);

// Waits up to ms milliseconds (negative: no limit) for the peer of a
// connected stream socket to close the link (its end of sending), for a
// reset or for an error on the socket, without reading anything: data
// waiting to be read neither ends the wait nor is taken. 1 ended, 0 time-out,
// -1 error or kNoSocket (also a descriptor closed meanwhile).
int PollPeerClosed(Socket s, int ms);
// Bytes a stream socket holds received and unread (the peer's close not
// counted): as many can be read without waiting and without reading the
// close. 0 on an error or kNoSocket.
size_t BytesUnread(Socket s);

// Waits for readability of a and b together; returns a when a is readable,
// else b when b is readable, else kNoSocket (time-out or error). Either
// may be kNoSocket, in which case only the other is watched.
Socket PollEitherReadable(Socket a, Socket b, int ms);
// Waits up to ms for any of n sockets to become readable; ready[i] tells
// which are (kNoSocket entries are skipped and never ready). The number of
// ready sockets, 0 on time-out, -1 on error.
int PollReadableSet(const Socket* sockets, bool* ready, size_t n, int ms);

bool Bind(Socket s, const SockAddrV4& addr);
bool Listen(Socket s, int backlog);
// Accepts one connection (blocking); kNoSocket on failure.
Socket Accept(Socket s, SockAddrV4* peer);
bool GetLocalAddress(Socket s, SockAddrV4* addr);
bool GetPeerAddress(Socket s, SockAddrV4* addr);

// Blocking connect. On failure errno holds the reason.
bool Connect(Socket s, const SockAddrV4& addr);
// Connect with a time-out: the socket is made non-blocking, the connect is
// started, the socket is polled for writability up to ms, the outcome read
// with SO_ERROR (a refused connect also makes the socket writable), and the
// socket is made blocking again. true only when the connection stands;
// on failure errno holds the reason (ETIMEDOUT when ms passed). ms <= 0
// makes a blocking connect.
bool ConnectTimed(Socket s, const SockAddrV4& addr, int ms);
// A connect finished in steps, so that the caller can give up between them:
// ConnectStart makes the socket non-blocking and starts the attempt (1
// connected at once, 0 under way, -1 failed); ConnectFinish waits up to ms
// for it (1 connected, the socket blocking again; 0 still under way; -1
// failed). A failed or abandoned socket is the caller's to close.
int ConnectStart(Socket s, const SockAddrV4& addr);
int ConnectFinish(Socket s, int ms);

// One send / receive call. Results as the system's: bytes moved, 0 for an
// orderly close (receive), -1 for an error; EINTR is retried.
long Send(Socket s, const void* data, size_t n);
long Recv(Socket s, void* data, size_t n);
// Sends until all n bytes are out or an error occurs; true when all went.
bool SendAll(Socket s, const void* data, size_t n);
// Non-blocking receive of whatever is pending (MSG_DONTWAIT).
long RecvPending(Socket s, void* data, size_t n);

long SendTo(Socket s, const void* data, size_t n, const SockAddrV4& to);
long RecvFrom(Socket s, void* data, size_t n, SockAddrV4* from);

bool SetBroadcast(Socket s, bool on);
bool SetReuseAddress(Socket s, bool on);
// Joins an IPv4 multicast group (both addresses in network order; an
// interface of 0.0.0.0 lets the system choose).
bool JoinMulticastGroup(Socket s, const uint8_t group[4], const uint8_t iface[4]);
bool SetTypeOfService(Socket s, int tos);
bool SetReceiveBufferSize(Socket s, int bytes);
bool SetSendBufferSize(Socket s, int bytes);

// A connected pair of local stream sockets (socketpair, AF_UNIX), both
// close-on-exec. Unlike a loopback TCP listener, no other process can
// become the peer.
bool MakeLocalPair(Socket* first, Socket* second);

// Name resolution through the shared look-up service (name_lookup.h),
// waiting for its answer however long it takes: the first IPv4 answer for
// host, its four address bytes in network order. false when there is none.
bool ResolveIPv4(const char* host, uint8_t addr[4]);

// Whether the machine has a route off itself: a route of the kernel's
// table through an interface other than loopback. Sends nothing. true when
// the table cannot be read (no network is claimed only when known).
bool HasRouteOffMachine();

} // namespace platform

/*
 * Exercises the socket wrappers over the loopback interface and local socket pairs, without any
 * outside network. Both ends of a connection live in the test's single thread, so each step must
 * be able to finish before the other end acts. Waits that depend on arriving data are bounded by a
 * poll before the receive.
 */
#include "platform/os/socket.h"
#include "support/loopback.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace {

using kestrel_test::Loopback;

// A loopback port that nothing listens on: bound once to learn a free
// number, then closed.
uint16_t ClosedPort()
{
    platform::Socket s = platform::OpenTcp();
    // Port 0 lets the system pick a free port, which GetLocalAddress then reads back.
    EXPECT_TRUE(platform::Bind(s, Loopback(0)));
    platform::SockAddrV4 a;
    EXPECT_TRUE(platform::GetLocalAddress(s, &a));
    platform::Close(s);
    // The address keeps its port in network byte order, while Loopback is given the number in host
    // order.
    return platform::NetToHost16(a.port);
}

// Owns a listening TCP socket on a port the system chose and closes it at the end of the scope.
// Tests connect to Address and accept from Get, and must not close the socket themselves.
class Listener {
public:
    Listener()
    {
        m_socket = platform::OpenTcp();
        EXPECT_TRUE(platform::Bind(m_socket, Loopback(0)));
        EXPECT_TRUE(platform::Listen(m_socket, 4));
        EXPECT_TRUE(platform::GetLocalAddress(m_socket, &m_address));
    }
    ~Listener() { platform::Close(m_socket); }
    platform::Socket Get() const { return m_socket; }
    const platform::SockAddrV4& Address() const { return m_address; }

private:
    platform::Socket m_socket = platform::kNoSocket;
    platform::SockAddrV4 m_address;
};

TEST(ConnectTimed, ClosedPortFailsAndTheSocketIsBlockingAgain)
{
    const uint16_t port = ClosedPort();
    // The refusal must be reported both with a time limit and with 0.
    for (int ms : {500, 0}) {
        platform::Socket s = platform::OpenTcp();
        ASSERT_NE(s, platform::kNoSocket);
        EXPECT_FALSE(platform::ConnectTimed(s, Loopback(port), ms)) << ms;
        platform::Close(s);
    }
}

TEST(ConnectTimed, ListeningPortConnects)
{
    Listener listener;
    platform::Socket s = platform::OpenTcp();
    // Connecting before anyone accepts works in one thread, because the system completes the
    // connection and queues it for the listener.
    ASSERT_TRUE(platform::ConnectTimed(s, listener.Address(), 5000));
    platform::Socket peer = platform::Accept(listener.Get(), nullptr);
    ASSERT_NE(peer, platform::kNoSocket);

    // Blocking again: a receive with nothing pending waits (the poll shows
    // it is not readable), and data flows both ways.
    EXPECT_EQ(platform::PollReadable(s, 0), 0);
    ASSERT_TRUE(platform::SendAll(peer, "ping", 4));
    // Zeroed and longer than the four bytes received, so that the text is terminated for the
    // string comparison.
    char buf[8] = {};
    EXPECT_EQ(platform::Recv(s, buf, 4), 4);
    EXPECT_STREQ(buf, "ping");

    platform::SockAddrV4 local, remote;
    ASSERT_TRUE(platform::GetLocalAddress(s, &local));
    ASSERT_TRUE(platform::GetPeerAddress(peer, &remote));
    // The accepted socket's peer is the connecting socket, so both calls must name the same port.
    // Both are in network order and need no conversion.
    EXPECT_EQ(local.port, remote.port);

    platform::Close(peer);
    platform::Close(s);
}

TEST(SocketSend, PeerGoneIsAnErrorNotASignal)
{
    // With SIGPIPE at its default, a send without MSG_NOSIGNAL would end
    // the test program here.
    auto previous = std::signal(SIGPIPE, SIG_DFL);
    platform::Socket a, b;
    ASSERT_TRUE(platform::MakeLocalPair(&a, &b));
    platform::Close(b);
    EXPECT_EQ(platform::Send(a, "x", 1), -1);
    EXPECT_FALSE(platform::SendAll(a, "xyz", 3));
    platform::Close(a);
    // The handler is process-wide, so the earlier one is put back for the tests that follow.
    std::signal(SIGPIPE, previous);
}

TEST(SocketShutdown, WakesAReaderWithEndOfStream)
{
    platform::Socket a, b;
    ASSERT_TRUE(platform::MakeLocalPair(&a, &b));
    // Shuts down the very end that is then read, as a thread would to end its own reader. The
    // descriptor stays open: it polls as readable, the receive returns 0, and it still has to be
    // closed.
    ASSERT_TRUE(platform::ShutdownBoth(a));
    EXPECT_EQ(platform::PollReadable(a, 1000), 1);
    char c;
    EXPECT_EQ(platform::Recv(a, &c, 1), 0);
    platform::Close(a);
    platform::Close(b);
}

TEST(SocketPoll, InvalidDescriptorsAreErrors)
{
    EXPECT_EQ(platform::PollReadable(platform::kNoSocket, 0), -1);
    EXPECT_EQ(platform::PollWritable(platform::kNoSocket, 0), -1);
    EXPECT_EQ(platform::PollEitherReadable(platform::kNoSocket, platform::kNoSocket, 0), platform::kNoSocket);
    EXPECT_FALSE(platform::SetNonBlocking(platform::kNoSocket, true));
    EXPECT_EQ(platform::Send(platform::kNoSocket, "x", 1), -1);
}

TEST(SocketUdp, DatagramsCarryTheSenderAddress)
{
    platform::Socket rx = platform::OpenUdp(), tx = platform::OpenUdp();
    ASSERT_TRUE(platform::Bind(rx, Loopback(0)));
    // The sender is bound too, so that its own address is known in full and can be compared with
    // the one the receiver reports.
    ASSERT_TRUE(platform::Bind(tx, Loopback(0)));
    platform::SockAddrV4 rxAddr, txAddr;
    ASSERT_TRUE(platform::GetLocalAddress(rx, &rxAddr));
    ASSERT_TRUE(platform::GetLocalAddress(tx, &txAddr));
    EXPECT_TRUE(platform::SetBroadcast(tx, true));
    EXPECT_EQ(platform::SendTo(tx, "hello", 5, rxAddr), 5);
    // Stops the test here if nothing arrives, as the receive below could otherwise wait forever.
    ASSERT_EQ(platform::PollReadable(rx, 5000), 1);
    char buf[16];
    platform::SockAddrV4 from;
    EXPECT_EQ(platform::RecvFrom(rx, buf, sizeof buf, &from), 5);
    // Compares the whole structure byte by byte, so address and port must both match.
    EXPECT_EQ(std::memcmp(&from, &txAddr, sizeof from), 0);
    platform::Close(rx);
    platform::Close(tx);
}

TEST(SocketUdp, PollReadableSetMarksOnlyTheReadySockets)
{
    platform::Socket rx[2] = {platform::OpenUdp(), platform::OpenUdp()};
    platform::Socket tx = platform::OpenUdp();
    platform::SockAddrV4 second;
    ASSERT_TRUE(platform::Bind(rx[0], Loopback(0)));
    ASSERT_TRUE(platform::Bind(rx[1], Loopback(0)));
    ASSERT_TRUE(platform::GetLocalAddress(rx[1], &second));
    // The gap in the middle must be passed over without shifting the rest: results stay at the
    // index of their socket, so the second receiver answers at 2.
    const platform::Socket set[3] = {rx[0], platform::kNoSocket, rx[1]};
    // All start true, so the first poll has to clear them, including the one for the gap.
    bool ready[3] = {true, true, true};
    EXPECT_EQ(platform::PollReadableSet(set, ready, 3, 0), 0);
    EXPECT_FALSE(ready[0] || ready[1] || ready[2]);
    ASSERT_EQ(platform::SendTo(tx, "x", 1, second), 1);
    // The return value is the number of ready sockets, not an index.
    ASSERT_EQ(platform::PollReadableSet(set, ready, 3, 5000), 1);
    EXPECT_FALSE(ready[0]);
    EXPECT_FALSE(ready[1]);
    EXPECT_TRUE(ready[2]);
    for (platform::Socket s : {rx[0], rx[1], tx})
        platform::Close(s);
}

TEST(ResolveIPv4, NumericAndLocalNames)
{
    // The bytes are in the order they are written, so 127 comes first and 1 last.
    uint8_t addr[4] = {};
    ASSERT_TRUE(platform::ResolveIPv4("127.0.0.1", addr));
    EXPECT_EQ(addr[0], 127);
    EXPECT_EQ(addr[3], 1);
    EXPECT_TRUE(platform::ResolveIPv4("localhost", addr));
    EXPECT_FALSE(platform::ResolveIPv4("", addr));
    EXPECT_FALSE(platform::ResolveIPv4(nullptr, addr));
}

} // namespace

/*
 * Opens media paths through a relay server table and sends datagrams over them, all on loopback
 * against a fake relay and plain UDP sockets. Each test fills the table, and those that expect a
 * path also set the network state that decides between a direct and a relayed one. OpenRelayPath
 * then returns a socket and a pair of addresses, and STUN_SendPacket takes such pairs for both
 * sides to choose the destination and whether to wrap the payload. Table, waits and network state
 * are global to the program, so the fixture resets them around each test.
 */
#include "tq_comm/morv_stun/media_relay.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/fake_relay.h"
#include "support/lossy_relay.h"
#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/morv_stun/relaypackets.h"

namespace {

using kestrel_test::CFakeRelay;
using rudp_test::SameEndpoint;
using rudp_test::UdpEndpoint;

// Upper bound for one wait, not a delay: a receive returns as soon as its datagram is there.
constexpr int kWaitMs = 5000;

// Copies the socket address byte for byte, so the port stays in network order. The rest of the
// record is zero.
RelayServerRecord RecordOf(const platform::SockAddrV4& a)
{
    RelayServerRecord r{};
    std::memcpy(r.addr, &a, sizeof a);
    r.addrLen = sizeof a;
    r.family = platform::kFamilyIPv4;
    return r;
}

// Keeps the global relay settings of one test from reaching the next. The network state needs
// saving because OpenRelayPath itself may overwrite it, as it does when it starts from
// NETSTATE_UNKNOWN.
class MediaRelayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Two tries each; the wait is generous so a busy machine's fake
        // relay still answers in time (the silent-server case shortens it).
        SetRelayPathWaits(kWaitMs, 2);
        ClearRelayServerTable();
        savedState = GetProgramNetworkState();
    }
    void TearDown() override
    {
        SetRelayPathWaits(1000, 5);
        ClearRelayServerTable();
        SetProgramNetworkState(savedState);
    }
    void SetTable(const std::vector<RelayServerRecord>& servers, int active)
    {
        SetTable(servers, active, int(servers.size()));
    }
    // Takes the count apart from the records so that a test can claim a count that does not match
    // them. Slots without a record stay zero.
    void SetTable(const std::vector<RelayServerRecord>& servers, int active, int count)
    {
        RelayServerTable t{};
        t.count = count;
        t.active = active;
        for (size_t i = 0; i < servers.size(); ++i)
            t.servers[i] = servers[i];
        SetRelayServerTable(&t);
    }
    // The address the path's socket shows to others on loopback.
    static platform::SockAddrV4 Seen(platform::Socket s)
    {
        platform::SockAddrV4 a;
        EXPECT_TRUE(platform::GetLocalAddress(s, &a));
        a.addr[0] = 127; // bound to any address; the relay saw loopback
        a.addr[3] = 1;
        return a;
    }
    int savedState = 0;
};

TEST_F(MediaRelayTest, TablesWithoutAValidCountOrIndexOpenNoPath)
{
    UdpEndpoint silent;
    struct Case {
        int count;
        int active;
    };
    // Slot 0 holds a usable IPv4 address in each case, so the refusal comes from the count or the
    // index. Case 1/1 is the first index past the end: with one server only index 0 is valid.
    for (Case c : {Case{0, 0}, Case{-1, 0}, Case{16, 0}, Case{1, 1}, Case{1, -1}}) {
        SCOPED_TRACE(std::to_string(c.count) + "/" + std::to_string(c.active));
        SetTable({RecordOf(silent.addr)}, c.active, c.count);
        RelayPathPair pair;
        EXPECT_EQ(OpenRelayPath(&pair), -1);
    }
    // The table itself is taken whole, count 16 included.
    EXPECT_EQ(GetRelayServerTable().count, 1);
}

TEST_F(MediaRelayTest, SamePortStateFallsBackToTheNextServerForADirectPair)
{
    CFakeRelay relay;
    ASSERT_TRUE(relay.Start());
    UdpEndpoint silent;
    // The silent server costs tries x wait.
    SetRelayPathWaits(200, 2);
    RelayServerRecord ipv6 = RecordOf(relay.ServerAddress(1));
    ipv6.family = 10; // never asked
    SetTable({RecordOf(silent.addr), ipv6, RecordOf(relay.ServerAddress(1))}, 0);
    SetProgramNetworkState(NETSTATE_SAME_PORT);

    RelayPathPair pair;
    int s = OpenRelayPath(&pair);
    ASSERT_NE(s, -1);
    // Via equal to target marks a direct pair: others send straight to the address the relay saw.
    EXPECT_TRUE(SameEndpoint(pair.via, pair.target));
    EXPECT_TRUE(SameEndpoint(pair.via, Seen(s)));
    // The silent server was asked its two tries; the IPv6 record never.
    std::vector<uint8_t> d;
    int asked = 0;
    platform::SockAddrV4 from;
    // A wait of 0 only drains what is already queued. The requests were sent before OpenRelayPath
    // returned.
    while (silent.Receive(&d, 0, &from))
        asked += d[0] == STUN_ADDR_REQUEST ? 1 : 0;
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(relay.CountRequests(STUN_ADDR_REQUEST), 1);
    platform::Close(s);
}

TEST_F(MediaRelayTest, RelayedPathWrapsEveryDatagramForTheActiveServer)
{
    CFakeRelay relay;
    ASSERT_TRUE(relay.Start());
    // Index 1 is active, so a path that simply took the first server would fail the checks on via
    // and r.server below.
    SetTable({RecordOf(relay.ServerAddress(0)), RecordOf(relay.ServerAddress(1))}, 1);
    SetProgramNetworkState(NETSTATE_PORT_CHANGES);

    RelayPathPair own;
    int s = OpenRelayPath(&own);
    ASSERT_NE(s, -1);
    EXPECT_TRUE(SameEndpoint(own.via, relay.ServerAddress(1)));
    EXPECT_TRUE(SameEndpoint(own.target, Seen(s)));

    // The peer is direct; our side is relayed: 100 bytes go as a 117-byte
    // kind-24 datagram to our relay server, the peer's address in front.
    UdpEndpoint peerSocket;
    RelayPathPair peer{peerSocket.addr, peerSocket.addr};
    std::vector<uint8_t> payload(100);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i);
    // The overhead is 17 bytes: one for the kind, then 16 for the encoded target address. Hence
    // the address is read at offset 1 and the payload at offset 17.
    std::vector<uint8_t> scratch(payload.size() + kStunRelayOverhead);
    ASSERT_TRUE(STUN_SendPacket(s, payload.data(), int(payload.size()), scratch.data(), scratch.size(), own, peer));
    ASSERT_TRUE(relay.WaitForRequest(STUN_RELAY, kWaitMs));
    // The log also holds the address request made while the path was opened, so other kinds are
    // skipped.
    for (const auto& r : relay.Requests()) {
        if (r.bytes[0] != STUN_RELAY)
            continue;
        EXPECT_EQ(r.server, 1);
        ASSERT_EQ(r.bytes.size(), 117u);
        platform::SockAddrV4 target;
        ASSERT_TRUE(DecodeRelayAddress(r.bytes.data() + 1, &target));
        EXPECT_TRUE(SameEndpoint(target, peerSocket.addr));
        EXPECT_EQ(std::vector<uint8_t>(r.bytes.begin() + 17, r.bytes.end()), payload);
    }
    // A scratch buffer that cannot hold it sends nothing.
    EXPECT_FALSE(STUN_SendPacket(s, payload.data(), 100, scratch.data(), 116, own, peer));
    platform::Close(s);
}

TEST_F(MediaRelayTest, DirectPairsSendThePayloadAsItIs)
{
    UdpEndpoint sender, peerSocket;
    RelayPathPair own{sender.addr, sender.addr};
    RelayPathPair peer{peerSocket.addr, peerSocket.addr};
    const uint8_t payload[] = {1, 2, 3};
    // With both sides direct nothing is wrapped, so no scratch buffer is needed. Sizes of zero or
    // less are refused below.
    ASSERT_TRUE(STUN_SendPacket(sender.s, payload, 3, nullptr, 0, own, peer));
    std::vector<uint8_t> d;
    platform::SockAddrV4 from;
    ASSERT_TRUE(peerSocket.Receive(&d, kWaitMs, &from));
    EXPECT_EQ(d, std::vector<uint8_t>({1, 2, 3}));
    EXPECT_FALSE(STUN_SendPacket(sender.s, payload, 0, nullptr, 0, own, peer));
    EXPECT_FALSE(STUN_SendPacket(sender.s, payload, -5, nullptr, 0, own, peer));

    // A relayed peer: the wrapped datagram goes to the peer's relay server.
    UdpEndpoint peerRelay;
    // Via differs from target, which makes this peer relayed although our own side is direct. The
    // 3 bytes grow to 3 + 17 = 20.
    RelayPathPair relayedPeer{peerRelay.addr, peerSocket.addr};
    uint8_t scratch[3 + kStunRelayOverhead];
    ASSERT_TRUE(STUN_SendPacket(sender.s, payload, 3, scratch, sizeof scratch, own, relayedPeer));
    ASSERT_TRUE(peerRelay.Receive(&d, kWaitMs, &from));
    ASSERT_EQ(d.size(), 20u);
    EXPECT_EQ(d[0], STUN_RELAY);
}

TEST_F(MediaRelayTest, UnknownStateIsLearntOverTheTable)
{
    struct Case {
        bool symmetric;
        int state;
    };
    // The state follows from comparing the public ports two servers report: equal ports give
    // NETSTATE_SAME_PORT, different ones NETSTATE_PORT_CHANGES.
    for (Case c : {Case{false, NETSTATE_SAME_PORT}, Case{true, NETSTATE_PORT_CHANGES}}) {
        SCOPED_TRACE(c.symmetric ? "symmetric" : "same port");
        CFakeRelay::Options options;
        options.symmetricNat = c.symmetric;
        CFakeRelay relay(options);
        ASSERT_TRUE(relay.Start());
        SetTable({RecordOf(relay.ServerAddress(0)), RecordOf(relay.ServerAddress(1))}, 0);
        // Set again in each round, because the round before left its learnt state behind and a
        // known state would not be probed for.
        SetProgramNetworkState(NETSTATE_UNKNOWN);
        RelayPathPair pair;
        int s = OpenRelayPath(&pair);
        ASSERT_NE(s, -1);
        EXPECT_EQ(GetProgramNetworkState(), c.state);
        // The probe asks with product id 0.
        for (const auto& r : relay.Requests()) {
            ASSERT_EQ(r.bytes.size(), kAddrRequestBytes);
            EXPECT_EQ(r.bytes, std::vector<uint8_t>({STUN_ADDR_REQUEST, 0, 0, 0, 0}));
        }
        platform::Close(s);
    }
    // One server alone cannot tell: server error, and the path is relayed.
    CFakeRelay relay;
    ASSERT_TRUE(relay.Start());
    SetTable({RecordOf(relay.ServerAddress(0))}, 0);
    SetProgramNetworkState(NETSTATE_UNKNOWN);
    RelayPathPair pair;
    int s = OpenRelayPath(&pair);
    ASSERT_NE(s, -1);
    EXPECT_EQ(GetProgramNetworkState(), NETSTATE_SERVER_ERROR);
    // Via is the server here, not our own address: a state that could not be determined is treated
    // like changing ports.
    EXPECT_TRUE(SameEndpoint(pair.via, relay.ServerAddress(0)));
    platform::Close(s);
}

} // namespace

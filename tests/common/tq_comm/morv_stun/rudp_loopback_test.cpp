// Two reliable-UDP endpoints with their receive threads over 127.0.0.1,
// mostly through a lossy relay. Waits are bounded; no result depends on
// how long anything took.
#include "tq_comm/morv_stun/rudpclient.h"

#include "support/lossy_relay.h"
#include "tq_comm/morv_stun/stunpackets.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

using rudp_test::LossyRelay;
using rudp_test::RelayRates;
using rudp_test::UdpEndpoint;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Loopback round trips take microseconds: time-outs of tens of ms keep
// the lossy runs short. The resend budget stays generous so that a busy
// machine does not fail a link that is merely slow.
RUDPTiming FastTiming()
{
    RUDPTiming t;
    t.initialRttMs = 10;
    t.rttExtraMs = 20;
    t.retryStepMs = 20;
    t.retryCapMs = 1000;
    t.earlyStepMs = 10;
    t.maxTries = 40;
    t.paramsWaitMs = 100;
    t.drainMs = 30000;
    t.drainStepMs = 5;
    return t;
}

Bytes Pattern(size_t n, uint32_t seed)
{
    Bytes v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = uint8_t(x >> 24);
    }
    return v;
}

// Reads until `want` bytes came, the link is down with nothing left, or
// the time is up.
Bytes ReadUpTo(CRUDPClient& c, size_t want, std::chrono::seconds limit)
{
    Bytes got;
    Bytes buf(64 * 1024);
    const auto deadline = Clock::now() + limit;
    while (got.size() < want && Clock::now() < deadline) {
        if (!c.WaitData(100) && c.IsOpen())
            continue;
        long n = c.Read(buf.data(), std::min(buf.size(), want - got.size()));
        if (n <= 0) {
            if (!c.IsOpen())
                break;
            continue;
        }
        got.insert(got.end(), buf.begin(), buf.begin() + n);
    }
    return got;
}

// Endpoint b (the controller's side) runs its thread from the start; a
// offers the parameters the way hole punching does, then starts its own.
struct Link {
    UdpEndpoint ea, eb;
    std::unique_ptr<LossyRelay> relay;
    std::unique_ptr<CRUDPClient> a, b;
    bool synced = false;

    Link(RelayRates rates, const RUDPTiming& timing, const RUDPParams& params)
    {
        relay = std::make_unique<LossyRelay>(ea.addr, eb.addr, rates);
        b = std::make_unique<CRUDPClient>(eb.Release(), relay->Address(), true, timing);
        a = std::make_unique<CRUDPClient>(ea.Release(), relay->Address(), false, timing);
        synced = a->SyncParams(params);
        a->StartRXThread();
    }
    ~Link()
    {
        a.reset();
        b.reset();
    }
};

TEST(RUDPLoopback, MegabytesBothWaysSurviveLossDuplicationAndReordering)
{
    struct Case {
        const char* what;
        RelayRates rates;
    } cases[] = {
        {"clean", {0, 0, 0, 1}},
        {"10% each", {0.10, 0.10, 0.10, 42}},
    };
    const Bytes ab = Pattern(4 << 20, 1);
    const Bytes ba = Pattern(2 << 20, 2);
    for (const Case& k : cases) {
        Link link(k.rates, FastTiming(), PunchedPathParams());
        ASSERT_TRUE(link.synced) << k.what;
        ASSERT_EQ(link.b->GetParams(), PunchedPathParams()) << k.what;

        bool sentA = false, sentB = false;
        Bytes gotA, gotB;
        std::thread sendA([&] { sentA = link.a->SendUDP(ab.data(), ab.size()); });
        std::thread sendB([&] { sentB = link.b->SendUDP(ba.data(), ba.size()); });
        std::thread readA([&] { gotA = ReadUpTo(*link.a, ba.size(), std::chrono::seconds(120)); });
        std::thread readB([&] { gotB = ReadUpTo(*link.b, ab.size(), std::chrono::seconds(120)); });
        sendA.join();
        sendB.join();
        readA.join();
        readB.join();

        EXPECT_TRUE(sentA) << k.what;
        EXPECT_TRUE(sentB) << k.what;
        EXPECT_TRUE(gotB == ab) << k.what << ": " << gotB.size() << " of " << ab.size() << " bytes";
        EXPECT_TRUE(gotA == ba) << k.what << ": " << gotA.size() << " of " << ba.size() << " bytes";
        EXPECT_TRUE(link.a->IsOpen()) << k.what;
        EXPECT_TRUE(link.b->IsOpen()) << k.what;
        if (k.rates.drop > 0) {
            EXPECT_GT(link.relay->Shaper().dropped.load(), 0u);
            EXPECT_GT(link.relay->Shaper().duplicated.load(), 0u);
            EXPECT_GT(link.relay->Shaper().reordered.load(), 0u);
        }
    }
}

TEST(RUDPLoopback, CloseDrainsBeforeSayingBye)
{
    // Data is lost on the way; the bye itself is spared so the test sees it.
    RelayRates rates{0.05, 0.02, 0.05, 9, true};
    Link link(rates, FastTiming(), PunchedPathParams());
    ASSERT_TRUE(link.synced);
    const Bytes data = Pattern(1 << 20, 3);
    Bytes got;
    // One byte more than is sent: the reader stops when the link closes.
    std::thread reader([&] { got = ReadUpTo(*link.b, data.size() + 1, std::chrono::seconds(60)); });
    ASSERT_TRUE(link.a->SendUDP(data.data(), data.size()));
    link.a->Close(true);
    reader.join();
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
    EXPECT_EQ(link.b->GetState(), RUDP_STATE_CLOSED);
    EXPECT_FALSE(link.b->IsOpen());
    EXPECT_EQ(link.a->GetState(), RUDP_STATE_CLOSED);
}

TEST(RUDPLoopback, UnansweredDatagramFailsTheLinkAfterItsResends)
{
    RUDPTiming t;
    t.initialRttMs = 5;
    t.rttExtraMs = 5;
    t.retryStepMs = 5;
    t.retryCapMs = 20;
    UdpEndpoint ea, hole;
    CRUDPClient a(ea.Release(), hole.addr, true, t);
    Bytes data(100, 1);
    ASSERT_TRUE(a.SendUDP(data.data(), data.size()));
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (a.IsOpen() && Clock::now() < deadline)
        a.WaitData(100);
    EXPECT_EQ(a.GetState(), RUDP_STATE_SEND_FAILED);
    EXPECT_EQ(a.Read(data.data(), data.size()), 0);

    int copies = 0;
    Bytes d;
    while (hole.Receive(&d, 0))
        if (d.size() == 103 && d[0] == STUN_TX_PACKET)
            ++copies;
    EXPECT_EQ(copies, 11); // the first send and ten resends
}

TEST(RUDPLoopback, DatagramsFromAThirdAddressAreIgnored)
{
    UdpEndpoint ea, peer, stranger;
    const platform::SockAddrV4 addr = ea.addr;
    CRUDPClient a(ea.Release(), peer.addr, true);
    auto data = [](uint16_t seq, uint8_t fill) {
        Bytes d = {STUN_TX_PACKET, uint8_t(seq), uint8_t(seq >> 8)};
        d.resize(7, fill);
        return d;
    };
    // Queued before the peer's datagram, so handled first.
    ASSERT_TRUE(stranger.SendTo(addr, data(0, 0x99)));
    ASSERT_TRUE(stranger.SendTo(addr, {STUN_BYE}));
    ASSERT_TRUE(peer.SendTo(addr, data(0, 0x11)));
    EXPECT_EQ(ReadUpTo(a, 4, std::chrono::seconds(10)), Bytes(4, 0x11));
    EXPECT_TRUE(a.IsOpen());
    // The acknowledgement goes to the peer, none to the stranger.
    Bytes d;
    ASSERT_TRUE(peer.Receive(&d, 10000));
    EXPECT_EQ(d, (Bytes{STUN_RX_ACK, 0, 0}));
}

TEST(RUDPLoopback, StreamCrossesTheSequenceWrap)
{
    // Small payloads: 40000 datagrams pass the 32256 numbers of 512 slots.
    RUDPParams p = PunchedPathParams();
    p.payloadSize = 64;
    UdpEndpoint ea, eb;
    CRUDPClient b(eb.Release(), ea.addr, true, FastTiming());
    CRUDPClient a(ea.Release(), eb.addr, false, FastTiming());
    ASSERT_TRUE(a.SyncParams(p));
    ASSERT_TRUE(a.StartRXThread());
    const Bytes data = Pattern(40000 * 64, 5);
    Bytes got;
    std::thread reader([&] { got = ReadUpTo(b, data.size(), std::chrono::seconds(120)); });
    EXPECT_TRUE(a.SendUDP(data.data(), data.size()));
    reader.join();
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

} // namespace

// CRUDPClient without its receive thread: datagrams are handed to the
// receive path directly and everything the client sends is captured.
#include "tq_comm/morv_stun/rudpclient.h"

#include "support/lossy_relay.h"
#include "platform/os/clock.h"
#include "tq_comm/morv_stun/stunpackets.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using rudp_test::UdpEndpoint;
using Bytes = std::vector<uint8_t>;

class RecordingClient : public CRUDPClient {
public:
    RecordingClient(platform::Socket s, const platform::SockAddrV4& peer, const RUDPTiming& timing = RUDPTiming{})
        : CRUDPClient(s, peer, false, timing)
    {}
    ~RecordingClient() override { Close(false); }

    std::vector<Bytes> Sent()
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_sent;
    }
    void ClearSent()
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_sent.clear();
    }
    void Deliver(const Bytes& d) { ProcessDatagram(d.data(), d.size()); }

    bool passThrough = false; // also send for real (parameter exchange)
    bool failSends = false;

protected:
    bool SendDatagram(const uint8_t* data, size_t n) override
    {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_sent.emplace_back(data, data + n);
        }
        if (failSends)
            return false;
        return passThrough ? CRUDPClient::SendDatagram(data, n) : true;
    }

private:
    std::mutex m_lock;
    std::vector<Bytes> m_sent;
};

Bytes Data(uint8_t kind, uint16_t seq, size_t payload, uint8_t fill = 0x5a)
{
    Bytes d = {kind, uint8_t(seq), uint8_t(seq >> 8)};
    d.resize(3 + payload, fill);
    return d;
}

Bytes DataWithAck(uint16_t seq, size_t payload, uint16_t ack)
{
    Bytes d = Data(STUN_TX_PACKET_ACK, seq, payload);
    d.push_back(uint8_t(ack));
    d.push_back(uint8_t(ack >> 8));
    return d;
}

Bytes Acks(std::vector<uint16_t> numbers)
{
    Bytes d = {STUN_RX_ACK};
    for (uint16_t n : numbers) {
        d.push_back(uint8_t(n));
        d.push_back(uint8_t(n >> 8));
    }
    return d;
}

Bytes ParamsDatagram(const RUDPParams& p)
{
    Bytes d(1 + kRUDPParamBytes);
    d[0] = STUN_PARAMS;
    EncodeRUDPParams(p, d.data() + 1);
    return d;
}

uint16_t NumberOf(const Bytes& d)
{
    return uint16_t(d[1] | d[2] << 8);
}

// Acknowledgement datagrams among the captured ones, their numbers in order.
std::vector<uint16_t> AckedNumbers(const std::vector<Bytes>& sent)
{
    std::vector<uint16_t> v;
    for (const Bytes& d : sent)
        if (d[0] == STUN_RX_ACK)
            for (size_t i = 1; i + 1 < d.size(); i += 2)
                v.push_back(uint16_t(d[i] | d[i + 1] << 8));
    return v;
}

class RUDPClientTest : public ::testing::Test {
protected:
    std::unique_ptr<RecordingClient> MakeClient(const RUDPTiming& timing = RUDPTiming{})
    {
        return std::make_unique<RecordingClient>(local.Release(), peer.addr, timing);
    }
    // The client takes `params` with the peer's acknowledgement already
    // waiting in its socket.
    void TakeParams(RecordingClient& c, const RUDPParams& params)
    {
        ASSERT_TRUE(peer.SendTo(localAddr, {STUN_PARAMS_ACK}));
        c.passThrough = true;
        ASSERT_TRUE(c.SyncParams(params));
        c.passThrough = false;
        c.ClearSent();
    }
    std::vector<uint8_t> ReadAll(RecordingClient& c)
    {
        Bytes v(1 << 20);
        v.resize(size_t(c.Read(v.data(), v.size())));
        return v;
    }

    UdpEndpoint local;
    UdpEndpoint peer;
    platform::SockAddrV4 localAddr = local.addr;
};

// ---- cutting the stream ----

TEST_F(RUDPClientTest, DefaultPayloadIs509)
{
    auto c = MakeClient();
    Bytes data(3000, 7);
    ASSERT_TRUE(c->SendUDP(data.data(), data.size()));
    auto sent = c->Sent();
    std::vector<size_t> sizes;
    for (const Bytes& d : sent)
        sizes.push_back(d.size() - 3);
    EXPECT_EQ(sizes, (std::vector<size_t>{509, 509, 509, 509, 509, 455}));
}

TEST_F(RUDPClientTest, PunchedPayloadSplits3000Bytes)
{
    struct Case {
        bool queuedAck;
        std::vector<uint8_t> kinds;
        std::vector<size_t> payloads; // data bytes, without an acknowledgement
    } cases[] = {
        {false, {128, 128, 128}, {1390, 1390, 220}},
        {true, {129, 128, 128}, {1388, 1390, 222}},
    };
    for (const Case& k : cases) {
        UdpEndpoint local2, peer2;
        platform::SockAddrV4 addr = local2.addr;
        RecordingClient c(local2.Release(), peer2.addr);
        ASSERT_TRUE(peer2.SendTo(addr, {STUN_PARAMS_ACK}));
        c.passThrough = true;
        ASSERT_TRUE(c.SyncParams(PunchedPathParams()));
        c.passThrough = false;
        if (k.queuedAck)
            c.Deliver(Data(STUN_TX_PACKET, 0, 10)); // its acknowledgement waits in the queue
        c.ClearSent();

        Bytes data(3000);
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 7);
        ASSERT_TRUE(c.SendUDP(data.data(), data.size()));
        auto sent = c.Sent();
        ASSERT_EQ(sent.size(), 3u) << k.queuedAck;
        Bytes joined;
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i][0], k.kinds[i]);
            EXPECT_EQ(NumberOf(sent[i]), i);
            size_t ackBytes = sent[i][0] == STUN_TX_PACKET_ACK ? 2 : 0;
            ASSERT_EQ(sent[i].size(), 3 + k.payloads[i] + ackBytes);
            joined.insert(joined.end(), sent[i].begin() + 3, sent[i].end() - ackBytes);
            if (ackBytes) {
                EXPECT_EQ(sent[i][sent[i].size() - 2] | sent[i].back() << 8, 0);
            }
        }
        EXPECT_EQ(joined, data);
    }
}

// ---- parameter exchange ----

TEST_F(RUDPClientTest, ParamsTakenOnlyWhenThePeerAcknowledges)
{
    RUDPTiming fast;
    fast.paramsWaitMs = 20;
    fast.paramsTries = 2;
    UdpEndpoint stranger;

    enum Answer { kPeerAcks, kSilent, kStrangerAcks, kOutOfRange };
    for (Answer a : {kPeerAcks, kSilent, kStrangerAcks, kOutOfRange}) {
        UdpEndpoint local2, peer2;
        platform::SockAddrV4 addr = local2.addr;
        RecordingClient c(local2.Release(), peer2.addr, fast);
        c.passThrough = true;
        RUDPParams offered = PunchedPathParams();
        if (a == kPeerAcks)
            peer2.SendTo(addr, {STUN_PARAMS_ACK});
        if (a == kStrangerAcks)
            stranger.SendTo(addr, {STUN_PARAMS_ACK});
        if (a == kOutOfRange)
            offered.payloadSize = 4000;

        bool ok = c.SyncParams(offered);
        EXPECT_EQ(ok, a == kPeerAcks) << a;
        if (ok) {
            EXPECT_EQ(c.GetParams(), PunchedPathParams());
            EXPECT_TRUE(c.IsOpen());
            Bytes got;
            ASSERT_TRUE(peer2.Receive(&got, 1000));
            EXPECT_EQ(got, ParamsDatagram(PunchedPathParams()));
        } else {
            EXPECT_EQ(c.GetParams(), RUDPParams{}) << a;
            EXPECT_EQ(c.GetState(), RUDP_STATE_SEND_FAILED) << a;
            EXPECT_FALSE(c.IsOpen());
            EXPECT_EQ(c.Sent().size(), a == kOutOfRange ? 0u : 2u) << a;
        }
    }
}

TEST_F(RUDPClientTest, PeerParamsAcceptedOnlyDuringSetUp)
{
    RUDPParams bad = PunchedPathParams();
    bad.slots = 8;
    Bytes shortParams = ParamsDatagram(PunchedPathParams());
    shortParams.pop_back();

    struct Case {
        const char* what;
        bool dataFirst;
        Bytes datagram;
        bool acked;
        RUDPParams after;
    } cases[] = {
        {"same set", false, ParamsDatagram(RUDPParams{}), true, RUDPParams{}},
        {"same set after data", true, ParamsDatagram(RUDPParams{}), true, RUDPParams{}},
        {"new set before data", false, ParamsDatagram(PunchedPathParams()), true, PunchedPathParams()},
        {"new set after data", true, ParamsDatagram(PunchedPathParams()), false, RUDPParams{}},
        {"out of range", false, ParamsDatagram(bad), false, RUDPParams{}},
        {"short", false, shortParams, false, RUDPParams{}},
    };
    for (const Case& k : cases) {
        UdpEndpoint local2, peer2;
        RecordingClient c(local2.Release(), peer2.addr);
        if (k.dataFirst)
            c.Deliver(Data(STUN_TX_PACKET, 0, 4));
        c.ClearSent();
        c.Deliver(k.datagram);
        auto sent = c.Sent();
        EXPECT_EQ(!sent.empty() && sent.back() == Bytes{STUN_PARAMS_ACK}, k.acked) << k.what;
        EXPECT_EQ(c.GetParams(), k.after) << k.what;
        EXPECT_TRUE(c.IsOpen()) << k.what;
    }
}

// ---- receive path ----

TEST_F(RUDPClientTest, MalformedDatagramsAreDropped)
{
    struct Case {
        const char* what;
        Bytes datagram;
        bool stored;
    } cases[] = {
        {"full payload", Data(STUN_TX_PACKET, 0, 509), true},
        {"empty payload", Data(STUN_TX_PACKET, 0, 0), true},
        {"payload beyond its size", Data(STUN_TX_PACKET, 0, 510), false},
        {"number cut short", {STUN_TX_PACKET, 0}, false},
        {"ack datagram of 4 bytes", {STUN_TX_PACKET_ACK, 0, 0, 0}, false},
        {"ack datagram of 5 bytes", DataWithAck(0, 0, 9), true},
        {"ack datagram at full size", DataWithAck(0, 507, 9), true},
        {"ack datagram beyond its size", DataWithAck(0, 508, 9), false},
        {"number beyond the space", Data(STUN_TX_PACKET, 40000, 10), false},
        {"unknown kind", Data(99, 0, 10), false},
        {"empty", {}, false},
    };
    for (const Case& k : cases) {
        UdpEndpoint local2, peer2;
        RecordingClient c(local2.Release(), peer2.addr);
        c.Deliver(k.datagram);
        c.ServiceWindows(true);
        EXPECT_EQ(AckedNumbers(c.Sent()), k.stored ? std::vector<uint16_t>{0} : std::vector<uint16_t>{}) << k.what;
        Bytes got(4096);
        size_t n = size_t(c.Read(got.data(), got.size()));
        EXPECT_EQ(n, k.stored ? k.datagram.size() - 3 - (k.datagram[0] == STUN_TX_PACKET_ACK ? 2 : 0) : 0) << k.what;
        EXPECT_TRUE(c.IsOpen()) << k.what;
    }
}

TEST_F(RUDPClientTest, MalformedAcknowledgementListsAreDropped)
{
    platform::ManualClock clock(1000);
    platform::ScopedClockOverride useClock(&clock);
    struct Case {
        const char* what;
        Bytes datagram;
        bool taken;
    } cases[] = {
        {"one number", Acks({0}), true},
        {"eight numbers", Acks({9, 9, 9, 9, 9, 9, 9, 0}), true},
        {"no number", Acks({}), false},
        {"odd length", {STUN_RX_ACK, 0, 0, 0}, false},
        {"nine numbers", Acks({0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
    };
    for (const Case& k : cases) {
        UdpEndpoint local2, peer2;
        RecordingClient c(local2.Release(), peer2.addr);
        uint8_t b = 1;
        ASSERT_TRUE(c.SendUDP(&b, 1));
        c.ClearSent();
        c.Deliver(k.datagram);
        // Beyond the first time-out: only an unacknowledged datagram goes again.
        clock.AdvanceMs(1501);
        c.ServiceWindows(true);
        EXPECT_EQ(c.Sent().empty(), k.taken) << k.what;
    }
}

TEST_F(RUDPClientTest, OutOfOrderDatagramIsAcknowledgedAtOnceButReadAfterTheGap)
{
    auto c = MakeClient();
    // Past a gap: acknowledged at once, not after the quiet time.
    c->Deliver(Data(STUN_TX_PACKET, 1, 5, 0x11));
    EXPECT_EQ(AckedNumbers(c->Sent()), (std::vector<uint16_t>{1}));
    EXPECT_TRUE(ReadAll(*c).empty());
    EXPECT_FALSE(c->WaitData(0));

    // The datagram that fills the gap is acknowledged at once too.
    c->Deliver(Data(STUN_TX_PACKET, 0, 3, 0x22));
    EXPECT_EQ(AckedNumbers(c->Sent()), (std::vector<uint16_t>{1, 0}));
    EXPECT_TRUE(c->WaitData(0));
    EXPECT_EQ(ReadAll(*c), (Bytes{0x22, 0x22, 0x22, 0x11, 0x11, 0x11, 0x11, 0x11}));
}

TEST_F(RUDPClientTest, RepeatedDatagramIsAcknowledgedAgainButDeliveredOnce)
{
    auto c = MakeClient();
    c->Deliver(Data(STUN_TX_PACKET, 0, 4, 0x11));
    EXPECT_EQ(ReadAll(*c).size(), 4u);
    // The peer missed our acknowledgement and sends it again, now with
    // other bytes in it: those must not come out.
    c->Deliver(Data(STUN_TX_PACKET, 0, 4, 0x99));
    c->Deliver(Data(STUN_TX_PACKET, 1, 2, 0x33));
    c->Deliver(Data(STUN_TX_PACKET, 1, 2, 0x99));
    c->ServiceWindows(true);
    EXPECT_EQ(AckedNumbers(c->Sent()), (std::vector<uint16_t>{0, 0, 1, 1}));
    EXPECT_EQ(ReadAll(*c), (Bytes{0x33, 0x33}));
}

TEST_F(RUDPClientTest, AcknowledgementsGoOutInBatchesOfEight)
{
    auto c = MakeClient();
    for (uint16_t i = 0; i < 8; ++i)
        c->Deliver(Data(STUN_TX_PACKET, i, 1));
    auto sent = c->Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Acks({0, 1, 2, 3, 4, 5, 6, 7}));
    c->Deliver(Data(STUN_TX_PACKET, 8, 1));
    EXPECT_EQ(c->Sent().size(), 1u); // waits for quiet
    c->ServiceWindows(true);
    EXPECT_EQ(c->Sent().back(), Acks({8}));
}

TEST_F(RUDPClientTest, AStalledReaderHoldsNewDataOffUntilItFreesMoreThan16Slots)
{
    auto c = MakeClient();
    const uint16_t slots = uint16_t(c->GetParams().slots); // 384; 383 can be held
    // Fill until fewer than 4 slots are free.
    uint16_t seq = 0;
    for (; seq < slots - 4; ++seq)
        c->Deliver(Data(STUN_TX_PACKET, seq, 1));
    c->ServiceWindows(true);
    c->ClearSent();
    // 3 free: new data is refused and not acknowledged, so the peer resends it.
    c->Deliver(Data(STUN_TX_PACKET, seq, 1));
    c->ServiceWindows(true);
    EXPECT_TRUE(c->Sent().empty());

    // Freeing 13 slots (16 free) is not enough; one more is.
    Bytes buf(13);
    ASSERT_EQ(c->Read(buf.data(), buf.size()), 13);
    c->Deliver(Data(STUN_TX_PACKET, seq, 1));
    c->ServiceWindows(true);
    EXPECT_TRUE(c->Sent().empty());
    ASSERT_EQ(c->Read(buf.data(), 1), 1);
    c->Deliver(Data(STUN_TX_PACKET, seq, 1));
    c->ServiceWindows(true);
    EXPECT_EQ(AckedNumbers(c->Sent()), (std::vector<uint16_t>{seq}));
    EXPECT_EQ(ReadAll(*c).size(), size_t(seq + 1 - 14));
}

TEST_F(RUDPClientTest, PeerByeEndsTheLinkAfterWhatCameBefore)
{
    for (bool pending : {false, true}) {
        UdpEndpoint local2, peer2;
        RecordingClient c(local2.Release(), peer2.addr);
        if (pending)
            c.Deliver(Data(STUN_TX_PACKET, 0, 6, 0x44));
        c.Deliver({STUN_BYE});
        EXPECT_EQ(c.GetState(), RUDP_STATE_CLOSED);
        EXPECT_TRUE(c.WaitData(60000)); // at once
        EXPECT_EQ(c.IsOpen(), pending);
        EXPECT_EQ(ReadAll(c), pending ? Bytes(6, 0x44) : Bytes{});
        EXPECT_FALSE(c.IsOpen());
        EXPECT_EQ(c.Read(nullptr, 0), 0);
        uint8_t b = 0;
        EXPECT_FALSE(c.SendUDP(&b, 1));
        c.ClearSent();
        c.Close(true);
        EXPECT_TRUE(c.Sent().empty()); // no bye back to a peer that left
    }
}

// A thread that waits for the link's end (a wait the controller ordered)
// learns of the peer's bye at once, while the bytes that came before it
// still wait to be read; data alone ends no such wait.
TEST_F(RUDPClientTest, TheLinksEndIsSeenWithoutReadingWhatCameBefore)
{
    UdpEndpoint local2, peer2;
    RecordingClient c(local2.Release(), peer2.addr);
    c.Deliver(Data(STUN_TX_PACKET, 0, 6, 0x44));
    EXPECT_FALSE(c.WaitEnded(0));
    std::atomic<bool> ended{false};
    std::thread waiter([&] { ended = c.WaitEnded(60000); });
    c.Deliver({STUN_BYE});
    waiter.join();
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(c.IsOpen()) << "the bytes before the bye are still to be read";
    EXPECT_EQ(ReadAll(c), Bytes(6, 0x44));
    EXPECT_TRUE(c.WaitEnded(0));
}

TEST_F(RUDPClientTest, LateHelloIsAnswered)
{
    auto c = MakeClient();
    c->Deliver({STUN_HELLO});
    EXPECT_EQ(c->Sent(), (std::vector<Bytes>{{STUN_HELLO_ACK}}));
    c->Deliver({STUN_HELLO_ACK});
    EXPECT_EQ(c->Sent().size(), 1u);
}

// ---- send path ----

TEST_F(RUDPClientTest, FullWindowWithoutAcknowledgementsFailsTheSender)
{
    RUDPTiming t;
    t.roomWaitMs = 20;
    auto c = MakeClient(t);
    Bytes data(30 * 509);
    EXPECT_FALSE(c->SendUDP(data.data(), data.size()));
    EXPECT_EQ(c->GetState(), RUDP_STATE_SEND_FAILED);
    EXPECT_FALSE(c->IsOpen());
    EXPECT_EQ(c->Sent().size(), 25u); // one past the high water of 24 in flight
}

TEST_F(RUDPClientTest, SenderWaitsForRoomHandedBackByAcknowledgements)
{
    auto c = MakeClient();
    Bytes data(30 * 509);
    std::atomic<bool> done{false};
    bool ok = false;
    std::thread sender([&] {
        ok = c->SendUDP(data.data(), data.size());
        done.store(true);
    });
    // The receive thread's part, by hand: acknowledge whatever went out
    // until the sender is through (bounded).
    uint16_t next = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        auto sent = c->Sent();
        std::vector<uint16_t> acks;
        for (const Bytes& d : sent)
            if (d[0] == STUN_TX_PACKET && NumberOf(d) >= next && acks.size() < 8)
                acks.push_back(NumberOf(d));
        if (!acks.empty()) {
            next = uint16_t(acks.back() + 1);
            c->Deliver(Acks(acks));
        }
        c->ServiceWindows(true);
        std::this_thread::yield();
    }
    sender.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(c->IsOpen());
}

TEST_F(RUDPClientTest, ResendLimitFailsTheLink)
{
    platform::ManualClock clock(0xFFFFF000u); // across the tick wrap
    platform::ScopedClockOverride useClock(&clock);
    auto c = MakeClient();
    uint8_t b = 1;
    ASSERT_TRUE(c->SendUDP(&b, 1));
    for (int step = 0; step < 10; ++step) {
        clock.AdvanceMs(5001);
        c->ServiceWindows(true);
        ASSERT_TRUE(c->IsOpen()) << step;
    }
    EXPECT_EQ(c->Sent().size(), 11u); // first send and ten resends
    clock.AdvanceMs(5001);
    c->ServiceWindows(true);
    EXPECT_EQ(c->GetState(), RUDP_STATE_SEND_FAILED);
    EXPECT_FALSE(c->IsOpen());
    EXPECT_TRUE(c->WaitData(60000));
    EXPECT_FALSE(c->SendUDP(&b, 1));
}

TEST_F(RUDPClientTest, SendErrorFailsTheLink)
{
    auto c = MakeClient();
    c->failSends = true;
    uint8_t b[10] = {};
    EXPECT_FALSE(c->SendUDP(b, sizeof b));
    EXPECT_EQ(c->GetState(), RUDP_STATE_SEND_FAILED);
}

TEST_F(RUDPClientTest, CloseSaysByeOnce)
{
    auto c = MakeClient();
    c->Close(false);
    EXPECT_EQ(c->Sent(), (std::vector<Bytes>{{STUN_BYE}}));
    EXPECT_EQ(c->GetState(), RUDP_STATE_CLOSED);
    EXPECT_FALSE(c->IsOpen());
    c->Close(true);
    EXPECT_EQ(c->Sent().size(), 1u);
}

} // namespace

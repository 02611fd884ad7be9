#include "tq_comm/morv_stun/ringbuffer.h"

#include "tq_comm/morv_stun/stunpackets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

namespace {

struct CaptureSender : CDatagramSender {
    std::vector<std::vector<uint8_t>> sent;
    bool fail = false;
    bool SendDatagram(const uint8_t* data, size_t n) override
    {
        sent.emplace_back(data, data + n);
        return !fail;
    }
    // Sequence numbers of the captured datagrams.
    std::vector<uint16_t> Numbers() const
    {
        std::vector<uint16_t> v;
        for (const auto& d : sent)
            v.push_back(uint16_t(d[1] | d[2] << 8));
        return v;
    }
};

std::vector<uint8_t> Pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = uint8_t((i * 131 + seed * 7 + (i >> 8)) & 0xff);
    return v;
}

// ---- sequence numbers ----

TEST(RUDPSequence, SpaceIsAWholeNumberOfLaps)
{
    struct Case {
        int32_t slots;
        uint16_t space;
    } cases[] = {{384, 32640}, {512, 32256}, {32, 32736}, {4096, 28672}, {0x7fff, 0x7fff}, {40000, 0x7fff}};
    for (const Case& c : cases) {
        EXPECT_EQ(RUDPSequenceSpace(c.slots), c.space) << c.slots;
        EXPECT_EQ(RUDPSequenceSpace(c.slots) % std::min(c.slots, 0x7fff), 0) << c.slots;
    }
}

TEST(RUDPSequence, AddAndDiffAcrossTheWrap)
{
    const uint16_t space = 32256;
    EXPECT_EQ(RUDPSeqAdd(32255, 1, space), 0);
    EXPECT_EQ(RUDPSeqAdd(32250, 10, space), 4);
    EXPECT_EQ(RUDPSeqAdd(0, 32256, space), 0);

    struct Case {
        uint16_t a, b;
        int32_t diff;
    } cases[] = {
        {0, 32255, 1},     {32255, 0, -1},     {5, 32250, 11},     {32250, 5, -11},   {100, 100, 0},
        {16127, 0, 16127}, {16128, 0, -16128}, {0, 16128, -16128}, {16128, 1, 16127}, {1, 16130, 16127},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RUDPSeqDiff(c.a, c.b, space), c.diff) << c.a << " - " << c.b;
}

// ---- parameters ----

TEST(RUDPParamsTest, RangeCheck)
{
    struct Case {
        const char* what;
        void (*change)(RUDPParams&);
        bool ok;
    } cases[] = {
        {"defaults", [](RUDPParams&) {}, true},
        {"punched", [](RUDPParams& p) { p = PunchedPathParams(); }, true},
        {"payload 0", [](RUDPParams& p) { p.payloadSize = 0; }, false},
        {"payload above scratch", [](RUDPParams& p) { p.payloadSize = 2046; }, false},
        {"payload at scratch", [](RUDPParams& p) { p.payloadSize = 2045; }, true},
        {"negative slots", [](RUDPParams& p) { p.slots = -512; }, false},
        {"too few slots",
         [](RUDPParams& p) {
             p.slots = 31;
             p.txHighUsed = 24;
         },
         false},
        {"huge slots", [](RUDPParams& p) { p.slots = 1 << 20; }, false},
        {"low above high in flight", [](RUDPParams& p) { p.txLowInFlight = 25; }, false},
        {"no flight",
         [](RUDPParams& p) {
             p.txHighInFlight = 0;
             p.txLowInFlight = 0;
         },
         false},
        {"used high reaches the ring", [](RUDPParams& p) { p.txHighUsed = p.slots - 1; }, false},
        {"used high just fits", [](RUDPParams& p) { p.txHighUsed = p.slots - 2; }, true},
        {"negative low", [](RUDPParams& p) { p.txLowUsed = -1; }, false},
    };
    for (const Case& c : cases) {
        RUDPParams p;
        c.change(p);
        EXPECT_EQ(CheckRUDPParams(p), c.ok) << c.what;
    }
}

TEST(RUDPParamsTest, WireFormIsSixLittleEndianInt32)
{
    uint8_t b[kRUDPParamBytes];
    EncodeRUDPParams(PunchedPathParams(), b);
    const uint8_t expected[kRUDPParamBytes] = {0x6e, 0x05, 0, 0, 24,  0, 0, 0, 8, 0, 0, 0,
                                               128,  0,    0, 0, 127, 0, 0, 0, 0, 2, 0, 0};
    EXPECT_EQ(0, std::memcmp(b, expected, sizeof b));
    EXPECT_EQ(DecodeRUDPParams(b), PunchedPathParams());
}

TEST(RUDPParamsTest, WindowRefusesABadSet)
{
    RUDPParams p;
    p.slots = 3;
    CRingBuffer w(p, RUDPTiming{}, 0);
    EXPECT_FALSE(w.IsValid());
    CaptureSender out;
    bool headAcked = false;
    uint16_t n = 0;
    EXPECT_TRUE(w.ProcessAcks(&n, 1, 0, out, &headAcked));
    EXPECT_EQ(w.Retransmit(100000, out), 1);
    uint8_t buf[8];
    EXPECT_EQ(w.Read(buf, sizeof buf), 0u);
    EXPECT_FALSE(w.DataReady());
}

// ---- send window ----

class SendWindow : public ::testing::Test {
protected:
    SendWindow() : w(RUDPParams{}, RUDPTiming{}, 0) {}

    void Append(int count, uint32_t now, size_t bytes = 100)
    {
        std::vector<uint8_t> data = Pattern(bytes, 1);
        for (int i = 0; i < count; ++i)
            w.Append(data.data(), data.size(), now);
    }
    bool Ack(std::vector<uint16_t> numbers, uint32_t now)
    {
        bool headAcked = false;
        EXPECT_TRUE(w.ProcessAcks(numbers.data(), numbers.size(), now, out, &headAcked));
        if (headAcked)
            w.AdvanceHead();
        return headAcked;
    }

    CRingBuffer w;
    CaptureSender out;
};

TEST_F(SendWindow, AppendBuildsNumberedDatagramsInTheirSlots)
{
    std::vector<uint8_t> data = Pattern(509, 3);
    for (uint16_t i = 0; i < 3; ++i) {
        uint32_t idx = w.Append(data.data(), data.size(), 7);
        EXPECT_EQ(idx, i);
        const RUDPFrame& f = w.Frame(idx);
        EXPECT_EQ(f.data[0], STUN_TX_PACKET);
        EXPECT_EQ(f.data[1] | f.data[2] << 8, i);
        EXPECT_EQ(0, std::memcmp(f.data + 3, data.data(), data.size()));
        EXPECT_EQ(f.tries, 1);
        EXPECT_EQ(f.state, FRAME_STATE_INFLIGHT);
    }
    EXPECT_EQ(w.InFlight(), 3u);
    EXPECT_EQ(w.NextSeq(), 3);
}

TEST_F(SendWindow, FullAboveHighWaterAndFreeAgainAtLowWater)
{
    // Defaults: full above 24 in flight or 24 slots used; room again at 8 / 4.
    Append(24, 0);
    EXPECT_FALSE(w.IsFull());
    Append(1, 0);
    EXPECT_TRUE(w.IsFull());

    std::vector<uint16_t> all(25);
    std::iota(all.begin(), all.end(), 0);
    // Acknowledging all but the head leaves 25 slots in use: still not low.
    Ack(std::vector<uint16_t>(all.begin() + 1, all.end()), 10);
    EXPECT_EQ(w.InFlight(), 1u);
    EXPECT_EQ(w.Used(), 25u);
    EXPECT_FALSE(w.IsBelowLowWater());
    // The head's acknowledgement frees them all at once.
    EXPECT_TRUE(Ack({0}, 11));
    EXPECT_EQ(w.Used(), 0u);
    EXPECT_TRUE(w.IsBelowLowWater());
}

TEST_F(SendWindow, AcknowledgementsThatNameNoHeldDatagramAreIgnored)
{
    Append(3, 0);
    Ack({1}, 5);
    uint32_t inFlight = w.InFlight();
    // Number never sent, a number of the same slot one lap later, a number
    // beyond the space.
    Ack({3, uint16_t(1 + w.SequenceSpace() / 2), 60000}, 6);
    EXPECT_EQ(w.InFlight(), inFlight);
    EXPECT_EQ(w.Frame(0).state, FRAME_STATE_INFLIGHT);
    Ack({1}, 7);
    EXPECT_EQ(w.DuplicateAckCount(), 1u);
}

TEST_F(SendWindow, FirstResendsFollowTheRoundTripTimeOut)
{
    // All 16 samples start at 1000 ms: base = min(2000, 1500) = 1500, and
    // each earlier try adds 500.
    Append(1, 0);
    EXPECT_EQ(w.Retransmit(1500, out), 1);
    EXPECT_TRUE(out.sent.empty());
    EXPECT_EQ(w.Retransmit(1501, out), 1);
    ASSERT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(out.sent[0][0], STUN_TX_PACKET);
    EXPECT_EQ(out.sent[0].size(), 3u + 100u);
    EXPECT_EQ(w.Frame(0).state, FRAME_STATE_RETRY);
    EXPECT_EQ(w.Frame(0).tries, 2);

    EXPECT_EQ(w.Retransmit(1501 + 2000, out), 1);
    EXPECT_EQ(out.sent.size(), 1u);
    EXPECT_EQ(w.Retransmit(1501 + 2001, out), 1);
    EXPECT_EQ(out.sent.size(), 2u);
}

TEST_F(SendWindow, ADatagramResentTenTimesFailsAtItsNextDueTime)
{
    Append(1, 0);
    uint32_t now = 0;
    for (int resend = 1; resend <= 10; ++resend) {
        now += 5001; // beyond the largest time-out
        ASSERT_EQ(w.Retransmit(now, out), 1) << resend;
    }
    EXPECT_EQ(out.sent.size(), 10u);
    EXPECT_EQ(w.Retransmit(now + 4999, out), 1); // time-out capped at 5000: not due yet
    EXPECT_EQ(w.Retransmit(now + 5001, out), 0);
    EXPECT_EQ(out.sent.size(), 10u);
}

TEST_F(SendWindow, ResendLooksAtTheFirstFourSlotsOnly)
{
    Append(6, 0);
    EXPECT_EQ(w.Retransmit(1501, out), 1);
    EXPECT_EQ(out.Numbers(), (std::vector<uint16_t>{0, 1, 2, 3}));
}

TEST_F(SendWindow, ALaterAcknowledgementGivesOlderDatagramsAnEarlyDeadline)
{
    Append(1, 1000);
    Append(1, 1010);
    Append(1, 1030);
    Ack({1}, 1040);
    // Sent before the acknowledged one: 100 ms from now.
    EXPECT_EQ(w.Frame(0).earlyDeadline, 1140u);
    // Sent after: the send-time gap plus the running offset (one slot seen
    // before it) plus 100.
    EXPECT_EQ(w.Frame(2).earlyDeadline, 1040u + 20 + 100 + 100);

    EXPECT_EQ(w.Retransmit(1140, out), 1);
    EXPECT_TRUE(out.sent.empty());
    EXPECT_EQ(w.Retransmit(1141, out), 1);
    EXPECT_EQ(out.Numbers(), (std::vector<uint16_t>{0}));
    EXPECT_EQ(w.Frame(0).earlyDeadline, 0u);
}

TEST_F(SendWindow, EarlyDeadlinesAreNeverPushedLater)
{
    // 0 is lost; 1 and 2 get through one after the other. The first
    // acknowledgement sets 0's deadline; the second would set a later one.
    Append(1, 1000);
    Append(1, 1010);
    Append(1, 1020);
    Ack({1}, 1040);
    EXPECT_EQ(w.Frame(0).earlyDeadline, 1140u);
    Ack({2}, 1090);
    EXPECT_EQ(w.Frame(0).earlyDeadline, 1140u);
    EXPECT_EQ(w.Retransmit(1141, out), 1);
    EXPECT_EQ(out.Numbers(), (std::vector<uint16_t>{0}));
}

TEST_F(SendWindow, EarlyStepFollowsAShortRoundTrip)
{
    // Sixteen round trips of 4 ms replace the 1000 ms samples: the step is
    // twice the round trip, but never under 20 ms.
    for (uint16_t i = 0; i < 16; ++i) {
        Append(1, 100 * i);
        Ack({i}, 100 * i + 4);
    }
    EXPECT_EQ(w.RoundTripMs(), 4u);
    EXPECT_EQ(w.EarlyStepMs(), 20u);
    Append(2, 5000); // 16 is lost, 17 gets through
    Ack({17}, 5004);
    EXPECT_EQ(w.Frame(16).earlyDeadline, 5024u);
    // Long round trips keep the 100 ms step.
    CRingBuffer slow(RUDPParams{}, RUDPTiming{}, 0);
    EXPECT_EQ(slow.EarlyStepMs(), 100u);
}

TEST_F(SendWindow, LostResendsAndLossesDeepInTheWindowGoEarly)
{
    // Ten datagrams; 0 and 6 are lost. Acknowledgements of the others give
    // both an early deadline, and both go when it passes, although 6 lies
    // beyond the first four slots.
    for (uint32_t i = 0; i < 10; ++i)
        Append(1, 1000 + i);
    Ack({1, 2, 3, 4, 5, 7, 8, 9}, 1011);
    EXPECT_EQ(w.Retransmit(1112, out), 1);
    EXPECT_EQ(out.Numbers(), (std::vector<uint16_t>{0, 6}));
    EXPECT_EQ(w.Frame(6).state, FRAME_STATE_RETRY);
    // 6's resend gets through, 0's does not: 0, resent at the same moment,
    // takes an early deadline instead of waiting for its time-out.
    out.sent.clear();
    Ack({6}, 1116);
    EXPECT_EQ(w.Frame(0).earlyDeadline, 1216u);
    EXPECT_EQ(w.Retransmit(1217, out), 1);
    EXPECT_EQ(out.Numbers(), (std::vector<uint16_t>{0}));
}

TEST_F(SendWindow, AcknowledgedResendBurstsTheLaggardsBeforeItsMark)
{
    // 0 sent at 0, 1 at 600. Time-outs: 0 goes again at 1501 and 3502
    // (tries 3, mark 2); 1 goes again at 2101 (tries 2).
    Append(1, 0);
    Append(1, 600);
    for (uint32_t now : {1501u, 2101u, 3502u})
        ASSERT_EQ(w.Retransmit(now, out), 1);
    ASSERT_EQ(out.Numbers(), (std::vector<uint16_t>{0, 1, 0}));
    ASSERT_EQ(w.Frame(0).tries, 3);
    ASSERT_EQ(w.Frame(0).nextSeqMark, 2);
    ASSERT_EQ(w.Frame(1).tries, 2);
    out.sent.clear();

    // Not the last number of its list: no burst.
    {
        CRingBuffer v(RUDPParams{}, RUDPTiming{}, 0);
        CaptureSender o;
        std::vector<uint8_t> d = Pattern(100, 1);
        v.Append(d.data(), d.size(), 0);
        v.Append(d.data(), d.size(), 600);
        for (uint32_t now : {1501u, 2101u, 3502u})
            ASSERT_EQ(v.Retransmit(now, o), 1);
        o.sent.clear();
        uint16_t list[] = {0, 300};
        bool headAcked = false;
        ASSERT_TRUE(v.ProcessAcks(list, 2, 3600, o, &headAcked));
        EXPECT_TRUE(o.sent.empty());
    }

    // The last number: 1 has fewer tries and lies before the mark.
    EXPECT_TRUE(Ack({0}, 3600));
    EXPECT_EQ(out.Numbers(), (std::vector<uint16_t>{1}));
    EXPECT_EQ(w.Frame(1).state, FRAME_STATE_BURST);
    EXPECT_EQ(w.Frame(1).tries, 3);
}

TEST_F(SendWindow, BurstStopsAtTheMark)
{
    // 0 resent twice (tries 3, mark 1); 1 and 2 appended afterwards.
    Append(1, 0);
    ASSERT_EQ(w.Retransmit(1501, out), 1);
    ASSERT_EQ(w.Retransmit(3502, out), 1);
    Append(2, 3600);
    out.sent.clear();
    EXPECT_TRUE(Ack({0}, 3700));
    EXPECT_TRUE(out.sent.empty());
}

TEST_F(SendWindow, FailedResendIsReported)
{
    Append(1, 0);
    out.fail = true;
    EXPECT_EQ(w.Retransmit(1501, out), -1);
}

// ---- receive window ----

class ReceiveWindow : public ::testing::Test {
protected:
    ReceiveWindow() : w(RUDPParams{}, RUDPTiming{}, 0) {}

    CRingBuffer::StoreResult Put(uint16_t seq, const std::vector<uint8_t>& data, bool acceptNew = true)
    {
        return w.Store(seq, data.data(), data.size(), acceptNew);
    }
    std::vector<uint8_t> ReadAll()
    {
        std::vector<uint8_t> v(64 * 1024);
        v.resize(w.Read(v.data(), v.size()));
        return v;
    }

    CRingBuffer w;
};

TEST_F(ReceiveWindow, OutOfOrderDatagramWaitsForTheGap)
{
    auto a = Pattern(509, 1), b = Pattern(300, 2), c = Pattern(7, 3);
    EXPECT_EQ(Put(1, b), CRingBuffer::kStored);
    EXPECT_EQ(Put(2, c), CRingBuffer::kStored);
    EXPECT_FALSE(w.DataReady());
    EXPECT_TRUE(ReadAll().empty());
    EXPECT_EQ(Put(0, a), CRingBuffer::kStored);
    EXPECT_TRUE(w.DataReady());
    EXPECT_EQ(w.ExpectedSeq(), 3);
    std::vector<uint8_t> all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    EXPECT_EQ(ReadAll(), all);
    EXPECT_FALSE(w.DataReady());
}

TEST_F(ReceiveWindow, DuplicatesAreNeverDeliveredTwice)
{
    auto a = Pattern(100, 1), b = Pattern(100, 2), stale = Pattern(100, 9);
    ASSERT_EQ(Put(0, a), CRingBuffer::kStored);
    ASSERT_EQ(Put(2, b), CRingBuffer::kStored);
    // Held out of order, and already passed (read or not): acknowledge again,
    // keep nothing.
    EXPECT_EQ(Put(2, stale), CRingBuffer::kDuplicate);
    EXPECT_EQ(Put(0, stale), CRingBuffer::kDuplicate);
    EXPECT_EQ(ReadAll(), a);
    EXPECT_EQ(Put(0, stale), CRingBuffer::kDuplicate);
    EXPECT_TRUE(ReadAll().empty());
    EXPECT_EQ(Put(1, a), CRingBuffer::kStored);
    std::vector<uint8_t> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(ReadAll(), ab);
}

TEST_F(ReceiveWindow, NumbersBeyondTheFreeRoomAreRefused)
{
    auto d = Pattern(10, 1);
    const uint16_t slots = uint16_t(w.Slots());
    // slots - 1 datagrams fit; the next lap's number for slot 0 does not,
    // and neither does a number beyond the space.
    EXPECT_EQ(Put(uint16_t(slots - 1), d), CRingBuffer::kRefused);
    EXPECT_EQ(Put(uint16_t(slots - 2), d), CRingBuffer::kStored);
    EXPECT_EQ(Put(slots, d), CRingBuffer::kRefused);
    EXPECT_EQ(Put(60000, d), CRingBuffer::kRefused);
    for (uint16_t s = 0; s < slots - 2; ++s)
        ASSERT_EQ(Put(s, d), CRingBuffer::kStored) << s;
    EXPECT_EQ(w.Free(), 0u);
    EXPECT_EQ(Put(uint16_t(slots - 1), d), CRingBuffer::kRefused);
    std::vector<uint8_t> one(10);
    EXPECT_EQ(w.Read(one.data(), one.size()), 10u);
    EXPECT_EQ(Put(uint16_t(slots - 1), d), CRingBuffer::kStored);
}

TEST_F(ReceiveWindow, NewDataRefusedWhileClosedButDuplicatesStillAnswered)
{
    auto d = Pattern(10, 1);
    ASSERT_EQ(Put(0, d), CRingBuffer::kStored);
    ASSERT_EQ(Put(2, d), CRingBuffer::kStored);
    EXPECT_EQ(Put(1, d, false), CRingBuffer::kRefused);
    EXPECT_EQ(Put(2, d, false), CRingBuffer::kDuplicate);
    EXPECT_EQ(Put(0, d, false), CRingBuffer::kDuplicate);
}

TEST_F(ReceiveWindow, PartialReadsKeepTheirPlace)
{
    auto a = Pattern(509, 1), b = Pattern(509, 2);
    Put(0, a);
    Put(1, b);
    std::vector<uint8_t> got;
    uint8_t buf[100];
    size_t n;
    while ((n = w.Read(buf, sizeof buf)) > 0)
        got.insert(got.end(), buf, buf + n);
    std::vector<uint8_t> ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(got, ab);
}

TEST_F(ReceiveWindow, StreamSurvivesTheSequenceWrapInReverseOrderBatches)
{
    // Three laps of the space, each batch of 20 stored newest first.
    const uint16_t space = w.SequenceSpace();
    std::vector<uint8_t> sent, got;
    uint16_t seq = 0;
    const uint32_t total = 3u * space + 17;
    for (uint32_t i = 0; i < total; i += 20) {
        uint32_t n = std::min<uint32_t>(20, total - i);
        std::vector<std::vector<uint8_t>> batch;
        for (uint32_t j = 0; j < n; ++j) {
            batch.push_back(Pattern(1 + (i + j) % 40, i + j));
            sent.insert(sent.end(), batch.back().begin(), batch.back().end());
        }
        for (uint32_t j = n; j-- > 0;)
            ASSERT_EQ(Put(RUDPSeqAdd(seq, j, space), batch[j]), CRingBuffer::kStored) << i + j;
        seq = RUDPSeqAdd(seq, n, space);
        auto part = ReadAll();
        got.insert(got.end(), part.begin(), part.end());
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(w.ExpectedSeq(), seq);
}

} // namespace

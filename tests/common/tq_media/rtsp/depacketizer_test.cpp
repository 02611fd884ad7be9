// The depacketizer on hand-built packets: order, loss, duplicates, the
// reorder window in time, the error state, aggregation and fragmentation
// for both codecs, and packets cut short. Arrival times come from a fake
// clock.
#include "tq_media/rtsp/depacketizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Rtp(uint16_t seq, const Bytes& payload, int type = 96, uint8_t timestamp = 1)
{
    Bytes p = {0x80, uint8_t(type), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, timestamp, 0x11, 0x22, 0x33, 0x44};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A single H.264 unit (type 1) that names its sequence number.
Bytes Unit(uint16_t seq)
{
    return {0x41, uint8_t(seq >> 8), uint8_t(seq)};
}

Bytes Annexb(const Bytes& unit)
{
    Bytes out = {0, 0, 1};
    out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

struct Feed {
    CH264Depacketizer dep;
    std::vector<Bytes> out;
    std::vector<bool> damaged;
    // The fake clock (ms); near the wrap, so that every time is compared
    // wrap-safe.
    uint32_t now = 0xFFFFFF00u;

    explicit Feed(int codec = kProfileCodecH264, int payloadType = 96) : dep(payloadType, codec) {}

    void Pop()
    {
        while (const CDataPacket* p = dep.PopPacket(now)) {
            out.emplace_back(p->data, p->data + p->length);
            damaged.push_back(p->damaged);
        }
    }
    void Push(const Bytes& packet)
    {
        dep.PushPacket(packet.data(), int(packet.size()), now);
        Pop();
    }
    // Time passes; what is due by then is handed out.
    void Wait(uint32_t ms)
    {
        now += ms;
        Pop();
    }
    void PushUnits(const std::vector<uint16_t>& seqs, uint8_t timestamp = 1)
    {
        for (uint16_t s : seqs)
            Push(Rtp(s, Unit(s), 96, timestamp));
    }
};

TEST(RtpSeqDiff, WrapsAtSixteenBits)
{
    EXPECT_EQ(RtpSeqDiff(0, 65535), 1);
    EXPECT_EQ(RtpSeqDiff(65535, 0), -1);
    EXPECT_EQ(RtpSeqDiff(5, 3), 2);
    EXPECT_EQ(RtpSeqDiff(100, 40000), 100 + 65536 - 40000);
}

TEST(RtpTimestampDiff, WrapsAtThirtyTwoBits)
{
    EXPECT_EQ(RtpTimestampDiff(5, 0xFFFFFFFBu), 10);
    EXPECT_EQ(RtpTimestampDiff(0xFFFFFFFBu, 5), -10);
    EXPECT_EQ(RtpTimestampDiff(0x7FFFFFFFu, 0), INT32_MAX);
    EXPECT_EQ(RtpTimestampDiff(0x80000000u, 0), INT32_MIN);
}

struct OrderCase {
    const char* name;
    std::vector<uint16_t> pushed;
    std::vector<uint16_t> handedOut;
    int lost;
};

TEST(Depacketizer, HandsOutInSequenceOrder)
{
    const OrderCase cases[] = {
        {"in order", {1, 2, 3}, {1, 2, 3}, 0},
        {"one swapped", {1, 3, 2}, {1, 2, 3}, 0},
        {"across the wrap", {65534, 65535, 0, 1}, {65534, 65535, 0, 1}, 0},
        {"swapped across the wrap", {65535, 1, 0}, {65535, 0, 1}, 0},
        {"duplicates", {1, 2, 2, 3, 1}, {1, 2, 3}, 0},
        {"late after delivery", {5, 6, 4, 7}, {5, 6, 7}, 0},
        {"gap still open", {1, 2, 4, 5}, {1, 2}, 1},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        f.PushUnits(c.pushed);
        std::vector<Bytes> expected;
        for (uint16_t s : c.handedOut)
            expected.push_back(Annexb(Unit(s)));
        EXPECT_EQ(f.out, expected);
        EXPECT_EQ(f.dep.lost, c.lost);
        EXPECT_FALSE(f.dep.IsErrorState());
    }
}

std::vector<uint16_t> Seqs(uint16_t first, uint16_t last)
{
    std::vector<uint16_t> seqs;
    for (uint16_t s = first; s != uint16_t(last + 1); ++s)
        seqs.push_back(s);
    return seqs;
}

std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A packet behind the next one to hand out is late (its number was seen
// missing), a copy (its number came with the same timestamp), or from just
// before the stream's first packet: it is dropped. Any other means the
// sender restarted its numbering: delivery goes on from it at once (in the
// error state, so the view waits for the next key picture), and what the
// buffer held goes. Before, the buffer dropped everything until the
// numbers caught up.
TEST(Depacketizer, AJumpBackRestartsAtOnceUnlessLateOrACopy)
{
    struct Case {
        const char* name;
        std::vector<uint16_t> pushed;
        // Pushed after `pushed` with another timestamp (a restarted sender)
        // or the same (copies).
        std::vector<uint16_t> then;
        bool sameTimestamp;
        std::vector<uint16_t> handedOut;
        bool restarted;
        int lost;
    } cases[] = {
        {"copy of one handed out", Seqs(100, 110), {103}, true, Seqs(100, 110), false, 0},
        {"copies of several", Seqs(100, 110), Seqs(102, 104), true, Seqs(100, 110), false, 0},
        {"new packets under old numbers", Seqs(100, 110), Seqs(102, 104), false, Seqs(100, 110) + Seqs(102, 104), true,
         0},
        {"late after delivery, before the first", {5, 6}, {4}, true, {5, 6}, false, 0},
        {"back 1000", Seqs(2000, 2010), Seqs(1010, 1015), false, Seqs(2000, 2010) + Seqs(1010, 1015), true, 0},
        {"back 20000", Seqs(30000, 30005), Seqs(10005, 10008), false, Seqs(30000, 30005) + Seqs(10005, 10008), true, 0},
        {"copy across the wrap", Seqs(65530, 2), {65533}, true, Seqs(65530, 2), false, 0},
        {"back across the wrap", Seqs(0, 5), Seqs(65000, 65002), false, Seqs(0, 5) + Seqs(65000, 65002), true, 0},
        {"back to before the wrap's far side", Seqs(65534, 20), Seqs(65520, 65530), false,
         Seqs(65534, 20) + Seqs(65520, 65530), true, 0},
        {"held packets go", {100, 102, 103}, Seqs(50, 52), false, std::vector<uint16_t>{100} + Seqs(50, 52), true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        f.PushUnits(c.pushed);
        f.PushUnits(c.then, c.sameTimestamp ? 1 : 2);
        std::vector<Bytes> expected;
        for (uint16_t s : c.handedOut)
            expected.push_back(Annexb(Unit(s)));
        EXPECT_EQ(f.out, expected);
        EXPECT_EQ(f.dep.IsErrorState(), c.restarted);
        EXPECT_EQ(f.dep.lost, c.lost);
    }
    // A packet of another payload type restarts nothing.
    Feed f;
    f.PushUnits(Seqs(500, 510));
    f.Push(Rtp(100, Unit(100), 97, 2));
    f.PushUnits({511});
    EXPECT_EQ(f.out.size(), 12u);
    EXPECT_FALSE(f.dep.IsErrorState());
    // A late packet (its number seen missing) is no restart, however far
    // behind: it is dropped.
    Feed late;
    late.PushUnits({100});
    late.PushUnits(Seqs(120, 130));
    late.Wait(CH264Depacketizer::kMinWindowMs);
    late.dep.ClearErrorState();
    late.Push(Rtp(101, Unit(101), 96, 2));
    EXPECT_EQ(late.out.size(), 12u);
    EXPECT_FALSE(late.dep.IsErrorState());
}

// An RTP packet with its timestamp and marker bit.
Bytes Stamped(uint16_t seq, uint32_t timestamp, bool marker, const Bytes& payload)
{
    Bytes p = Rtp(seq, payload);
    p[1] = uint8_t(p[1] | (marker ? 0x80 : 0));
    p[4] = uint8_t(timestamp >> 24);
    p[5] = uint8_t(timestamp >> 16);
    p[6] = uint8_t(timestamp >> 8);
    p[7] = uint8_t(timestamp);
    return p;
}

// Units go to the decoder as whole pictures: a picture ends at its marker
// bit, or at a unit of another timestamp from a sender without markers; a
// skipped unit's marker still ends its picture; a picture never outgrows
// the cap. The units keep the order and bytes the depacketizer gave, and
// each picture carries its units' timestamp.
TEST(AccessUnitAssembler, PicturesEndAtTheMarkerOrANewTimestamp)
{
    struct Packet {
        uint32_t timestamp;
        bool marker;
        bool skipped;
    };
    struct Case {
        const char* name;
        std::vector<Packet> packets;
        std::vector<std::vector<uint16_t>> pictures; // packet indexes (sequence numbers) of each
    } cases[] = {
        {"three slices and a marker",
         {{100, false, false}, {100, false, false}, {100, true, false}, {200, false, false}, {200, true, false}},
         {{0, 1, 2}, {3, 4}}},
        {"no markers: a new timestamp ends the picture",
         {{100, false, false}, {100, false, false}, {200, false, false}, {300, false, false}},
         {{0, 1}, {2}}},
        {"parameter sets before the slices share the picture",
         {{100, false, false}, {100, false, false}, {100, true, false}},
         {{0, 1, 2}}},
        {"a skipped unit's marker ends the picture",
         {{100, false, false}, {100, true, true}, {200, true, false}},
         {{0}, {2}}},
        {"a picture of skipped units only is nothing", {{100, true, true}, {200, true, false}}, {{1}}},
        {"marker then a unit of the same timestamp", {{100, true, false}, {100, true, false}}, {{0}, {1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CH264Depacketizer dep(96, kProfileCodecH264);
        CAccessUnitAssembler assembler;
        std::vector<Bytes> got;
        std::vector<uint32_t> gotTimestamps;
        auto deliver = [&](const uint8_t* data, size_t length, uint32_t timestamp) {
            got.emplace_back(data, data + length);
            gotTimestamps.push_back(timestamp);
        };
        for (size_t i = 0; i < c.packets.size(); ++i) {
            const Packet& p = c.packets[i];
            const Bytes packet = Stamped(uint16_t(i), p.timestamp, p.marker, Unit(uint16_t(i)));
            dep.PushPacket(packet.data(), int(packet.size()));
            const CDataPacket* unit = dep.PopPacket();
            ASSERT_NE(unit, nullptr);
            EXPECT_EQ(unit->timestamp, p.timestamp);
            EXPECT_EQ(unit->marker, p.marker);
            CDataPacket copy = *unit;
            if (p.skipped)
                copy.length = 0;
            assembler.Push(copy, deliver);
        }
        std::vector<Bytes> want;
        std::vector<uint32_t> wantTimestamps;
        for (const auto& picture : c.pictures) {
            wantTimestamps.push_back(c.packets[picture.front()].timestamp);
            Bytes joined;
            for (uint16_t seq : picture) {
                const Bytes unit = Annexb(Unit(seq));
                joined.insert(joined.end(), unit.begin(), unit.end());
            }
            want.push_back(joined);
        }
        EXPECT_EQ(got, want);
        EXPECT_EQ(gotTimestamps, wantTimestamps);
    }

    // A sender that never ends its pictures: each goes on at the cap.
    CAccessUnitAssembler assembler;
    const std::vector<uint8_t> big(CAccessUnitAssembler::kMaxBytes / 2 + 1, 7);
    CDataPacket unit;
    unit.data = big.data();
    unit.length = int(big.size());
    unit.timestamp = 5;
    std::vector<size_t> sizes;
    for (int i = 0; i < 3; ++i)
        assembler.Push(unit, [&](const uint8_t*, size_t length, uint32_t) { sizes.push_back(length); });
    EXPECT_EQ(sizes, (std::vector<size_t>{big.size(), big.size()}));
}

TEST(Depacketizer, CountsLossesForEveryPayloadTypeButDeliversOnlyItsOwn)
{
    Feed f;
    f.Push(Rtp(10, Unit(10)));
    f.Push(Rtp(12, Unit(12), 97)); // another type: ignored, but 11 counts as lost
    EXPECT_EQ(f.dep.lost, 1);
    f.Push(Rtp(11, Unit(11)));
    EXPECT_EQ(f.dep.lost, 0); // the late one makes up for its gap
    EXPECT_EQ(f.out, (std::vector<Bytes>{Annexb(Unit(10)), Annexb(Unit(11))}));

    Feed any(kProfileCodecH264, -1);
    any.Push(Rtp(1, Unit(1), 33));
    any.Push(Rtp(2, Unit(2), 96));
    EXPECT_EQ(any.out.size(), 2u);
    EXPECT_EQ(any.dep.ssrc, 0x44332211u); // the four bytes as received
}

// A packet that waits behind a gap waits the reorder window from its own
// arrival, then the gap is given up: delivery goes on from the oldest held
// packet, in the error state. A fragmented unit that lost its middle goes
// to the decoder with every fragment of it that came, marked damaged, and
// ends at its last fragment with the picture.
TEST(Depacketizer, GivesUpAGapAfterTheWindowAndKeepsTheUnitsRest)
{
    Feed f;
    // A fragmented unit starts at 1; its middle (2) never comes.
    f.Push(Rtp(1, {0x7C, 0x85, 'a'}));
    f.Push(Rtp(3, {0x7C, 0x05, 'c'}));
    f.Wait(4);
    f.Push(Stamped(4, 1, true, {0x7C, 0x45, 'd'})); // end of the broken unit and its picture
    f.Push(Rtp(5, Unit(5)));
    EXPECT_EQ(f.dep.WaitMs(f.now), int(CH264Depacketizer::kMinWindowMs) - 4);
    f.Wait(CH264Depacketizer::kMinWindowMs - 5);
    EXPECT_FALSE(f.dep.IsErrorState());
    EXPECT_TRUE(f.out.empty());
    f.Wait(1); // the window from 3's arrival
    EXPECT_TRUE(f.dep.IsErrorState());
    EXPECT_EQ(f.out, (std::vector<Bytes>{{0, 0, 1, 0x65, 'a', 'c', 'd'}, Annexb(Unit(5))}));
    EXPECT_EQ(f.damaged, (std::vector<bool>{true, false}));
    EXPECT_EQ(f.dep.nextSeq, 6);
    EXPECT_EQ(f.dep.lost, 1);
    EXPECT_EQ(f.dep.GapsGivenUp(), 1u);
    EXPECT_EQ(f.dep.WaitMs(f.now), -1);
    f.dep.ClearErrorState();
    EXPECT_FALSE(f.dep.IsErrorState());

    // A gap with nothing of a unit in progress: the packets behind it go
    // as they are; a unit whose start was lost is dropped whole.
    Feed g;
    g.Push(Rtp(1, Unit(1)));
    g.Push(Rtp(3, {0x7C, 0x05, 'c'}));
    g.Push(Rtp(4, {0x7C, 0x45, 'd'}));
    g.Push(Rtp(5, Unit(5)));
    g.Wait(CH264Depacketizer::kMinWindowMs);
    EXPECT_EQ(g.out, (std::vector<Bytes>{Annexb(Unit(1)), Annexb(Unit(5))}));
    EXPECT_EQ(g.damaged, (std::vector<bool>{false, false}));
}

// A fragmented unit with a hole whose last fragment was lost too ends at
// the first packet after the hole that does not continue it, with what came
// of it; a fragment of another timestamp belongs to a unit whose start was
// lost, which is dropped (its marker still ends the picture).
TEST(Depacketizer, AUnitWithAHoleEndsAtThePacketThatDoesNotContinueIt)
{
    struct Case {
        const char* name;
        std::vector<Bytes> packets; // after 1, the unit's start ('a', timestamp 1), and the loss of 2
        std::vector<Bytes> out;
        std::vector<bool> damaged;
    };
    const Bytes start = {0, 0, 1, 0x65, 'a'};
    const Case cases[] = {
        {"TheNextPicturesUnit", {Stamped(3, 2, true, Unit(3))}, {start, Annexb(Unit(3))}, {true, false}},
        {"AFragmentOfLaterPacketsGoesOn",
         {Stamped(3, 1, false, {0x7C, 0x05, 'c'}), Stamped(4, 2, true, Unit(4))},
         {{0, 0, 1, 0x65, 'a', 'c'}, Annexb(Unit(4))},
         {true, false}},
        {"AFragmentOfAnotherTimestamp",
         {Stamped(3, 2, false, {0x7C, 0x05, 'c'}), Stamped(4, 2, true, {0x7C, 0x45, 'd'}),
          Stamped(5, 3, true, Unit(5))},
         {start, {0, 0, 1}, Annexb(Unit(5))},
         {true, false, false}},
        {"TheNextUnitOfThePicture",
         {Stamped(3, 1, false, {0x7C, 0x85, 'x'}), Stamped(4, 1, true, {0x7C, 0x45, 'y'})},
         {start, {0, 0, 1, 0x65, 'x', 'y'}},
         {true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        f.Push(Stamped(1, 1, false, {0x7C, 0x85, 'a'}));
        for (const Bytes& p : c.packets)
            f.Push(p);
        f.Wait(CH264Depacketizer::kMinWindowMs);
        EXPECT_EQ(f.out, c.out);
        EXPECT_EQ(f.damaged, c.damaged);
    }
}

// The window follows the reordering the stream shows: how long after its
// number was seen missing each late packet came (a quarter more and 5 ms),
// the largest of the last five to ten seconds, between the least and the
// most the buffer waits.
TEST(Depacketizer, TheReorderWindowFollowsTheLatenessSeen)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> lateMs; // one late packet each, 100 ms apart
        uint32_t thenWaitMs;          // before the window is read
        uint32_t windowMs;
    };
    const Case cases[] = {
        {"in order", {}, 0, CH264Depacketizer::kMinWindowMs},
        {"late by 1 ms", {1}, 0, CH264Depacketizer::kMinWindowMs},
        {"late by 40 ms", {40}, 0, 55},
        {"the largest counts", {40, 80, 20}, 0, 105},
        {"never more than the most", {1500}, 0, CH264Depacketizer::kMaxWindowMs},
        {"kept a while", {80}, CH264Depacketizer::kWindowMemoryMs, 105},
        {"forgotten after two periods", {80}, 2 * CH264Depacketizer::kWindowMemoryMs, CH264Depacketizer::kMinWindowMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f;
        uint16_t seq = 1000;
        f.PushUnits({seq++});
        for (uint32_t late : c.lateMs) {
            // seq is overtaken by seq + 1 and comes `late` ms after it.
            f.PushUnits({uint16_t(seq + 1)});
            f.Wait(late);
            f.PushUnits({seq});
            seq = uint16_t(seq + 2);
            f.Wait(100);
            f.PushUnits({seq++});
        }
        // The window as it stands at the next packet's arrival.
        f.Wait(c.thenWaitMs);
        f.PushUnits({seq});
        EXPECT_EQ(f.dep.ReorderWindowMs(), c.windowMs);
    }

    // What the window means: a stream that was seen reordering by 80 ms
    // loses no packet that comes 80 ms late, where a fixed count of eight
    // packets gave them up.
    Feed f;
    f.PushUnits({1, 3});
    f.Wait(80);
    f.PushUnits({2}); // before the window had grown: given up, dropped
    f.Wait(CH264Depacketizer::kMinWindowMs);
    for (uint16_t s = 5; s < 40; ++s) {
        f.PushUnits({s});
        f.Wait(1);
    }
    f.Wait(45); // 4 was seen missing 80 ms before
    f.PushUnits({4});
    std::vector<Bytes> expected = {Annexb(Unit(1)), Annexb(Unit(3))};
    for (uint16_t s = 4; s < 40; ++s)
        expected.push_back(Annexb(Unit(s)));
    EXPECT_EQ(f.out, expected);
    EXPECT_EQ(f.dep.lost, 0);
}

TEST(Depacketizer, JoinsH264Fragments)
{
    Feed f;
    // FU indicator NRI 3 type 28, FU header start/end + type 5.
    f.Push(Rtp(1, {0x7C, 0x85, 1, 2}));
    f.Push(Rtp(2, {0x7C, 0x05, 3}));
    f.Push(Rtp(3, {0x7C, 0x45, 4, 5}));
    EXPECT_EQ(f.out, (std::vector<Bytes>{{0, 0, 1, 0x65, 1, 2, 3, 4, 5}}));

    // Start lost: nothing until the next start fragment.
    f.out.clear();
    f.Push(Rtp(4, {0x7C, 0x05, 9}));
    f.Push(Rtp(5, {0x7C, 0x45, 9}));
    EXPECT_TRUE(f.out.empty());
    f.Push(Rtp(6, {0x5C, 0x81, 7}));
    f.Push(Rtp(7, {0x5C, 0x41, 8}));
    EXPECT_EQ(f.out, (std::vector<Bytes>{{0, 0, 1, 0x41, 7, 8}}));
}

TEST(Depacketizer, UnpacksAggregationPackets)
{
    struct Case {
        const char* name;
        int codec;
        Bytes payload;
        Bytes expected;
    };
    const Case cases[] = {
        {"STAP-A", kProfileCodecH264, {24, 0, 2, 0x67, 1, 0, 3, 0x68, 2, 3}, {0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 3}},
        {"STAP-A last size overstated", kProfileCodecH264, {24, 0, 2, 0x67, 1, 0, 9, 0x68, 2}, {0, 0, 1, 0x67, 1}},
        {"STAP-A empty unit skipped", kProfileCodecH264, {24, 0, 0, 0, 1, 0x06}, {0, 0, 1, 0x06}},
        {"H.265 aggregation",
         kProfileCodecH265,
         {0x60, 0x01, 0, 3, 0x40, 0x01, 7, 0, 3, 0x42, 0x01, 8},
         {0, 0, 1, 0x40, 0x01, 7, 0, 0, 1, 0x42, 0x01, 8}},
        {"H.265 single unit", kProfileCodecH265, {0x26, 0x01, 9, 9}, {0, 0, 1, 0x26, 0x01, 9, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f(c.codec);
        f.Push(Rtp(100, c.payload));
        ASSERT_EQ(f.out.size(), 1u);
        EXPECT_EQ(f.out[0], c.expected);
    }
}

TEST(Depacketizer, JoinsH265FragmentsAndKeepsTheRestOfOnesWithHoles)
{
    // Payload header type 49, layer 0, TID 1; FU header S/E + type 19.
    Feed f(kProfileCodecH265);
    f.Push(Rtp(1, {0x62, 0x01, 0x93, 1}));
    f.Push(Rtp(2, {0x62, 0x01, 0x13, 2}));
    f.Push(Rtp(3, {0x62, 0x01, 0x53, 3}));
    EXPECT_EQ(f.out, (std::vector<Bytes>{{0, 0, 1, 0x26, 0x01, 1, 2, 3}}));

    // The middle of the next unit is lost and given up in the error state:
    // the unit comes out with every fragment of it that came.
    f.out.clear();
    f.Push(Rtp(4, {0x62, 0x01, 0x93, 4}));
    f.Push(Rtp(6, {0x62, 0x01, 0x53, 6}));
    for (uint16_t s = 7; s <= 13; s++)
        f.Push(Rtp(s, {0x02, 0x01, uint8_t(s)}));
    f.Wait(CH264Depacketizer::kMinWindowMs);
    EXPECT_TRUE(f.dep.IsErrorState());
    ASSERT_EQ(f.out.size(), 8u);
    EXPECT_EQ(f.out[0], (Bytes{0, 0, 1, 0x26, 0x01, 4, 6}));
    EXPECT_EQ(f.out[1], (Bytes{0, 0, 1, 0x02, 0x01, 7}));
}

TEST(Depacketizer, NalTypeTests)
{
    struct Case {
        int codec;
        uint8_t header;
        bool idr, vps, sps, pps;
    };
    const Case cases[] = {
        {kProfileCodecH264, 0x65, true, false, false, false},  {kProfileCodecH264, 0x67, false, false, true, false},
        {kProfileCodecH264, 0x68, false, false, false, true},  {kProfileCodecH265, 0x26, true, false, false, false},
        {kProfileCodecH265, 0x28, true, false, false, false},  {kProfileCodecH265, 0x40, false, true, false, false},
        {kProfileCodecH265, 0x42, false, false, true, false},  {kProfileCodecH265, 0x44, false, false, false, true},
        {kProfileCodecH265, 0x02, false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.header));
        EXPECT_EQ(IsIDR(c.codec, c.header), c.idr);
        EXPECT_EQ(IsVPS(c.codec, c.header), c.vps);
        EXPECT_EQ(IsSPS(c.codec, c.header), c.sps);
        EXPECT_EQ(IsPPS(c.codec, c.header), c.pps);
    }
}

TEST(Depacketizer, ShortAndBrokenPacketsYieldNothing)
{
    struct Case {
        const char* name;
        int codec;
        Bytes packet;
    };
    const Case cases[] = {
        {"under 12 bytes", kProfileCodecH264, {0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
        {"header only", kProfileCodecH264, Rtp(1, {})},
        {"FU-A without its header", kProfileCodecH264, Rtp(1, {0x7C})},
        {"H.265 FU under 4 bytes", kProfileCodecH265, Rtp(1, {0x62, 0x01, 0x93})},
        {"padding as long as the packet", kProfileCodecH264,
         [] {
             Bytes p = Rtp(1, {0x41, 1, 40});
             p[0] |= 0x20;
             return p;
         }()},
        {"extension past the end", kProfileCodecH264,
         [] {
             Bytes p = Rtp(1, {0, 0, 0, 9, 0x41});
             p[0] |= 0x10;
             return p;
         }()},
        {"CSRCs past the end", kProfileCodecH264,
         [] {
             Bytes p = Rtp(1, {0x41, 1, 2});
             p[0] |= 0x0F;
             return p;
         }()},
        {"STAP-B", kProfileCodecH264, Rtp(1, {25, 0, 0, 0, 1, 0x41})},
        {"H.265 PACI", kProfileCodecH265, Rtp(1, {0x64, 0x01, 0, 0, 1})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Feed f(c.codec);
        f.Push(c.packet);
        EXPECT_TRUE(f.out.empty());
    }
}

TEST(Depacketizer, EveryCutOfValidPacketsIsSafe)
{
    const Bytes packets[] = {
        Rtp(1, {24, 0, 2, 0x67, 1, 0, 3, 0x68, 2, 3}),
        Rtp(2, {0x7C, 0x85, 1, 2}),
        Rtp(3, {0x62, 0x01, 0x93, 1}),
        Rtp(4, {0x60, 0x01, 0, 3, 0x40, 0x01, 7}),
    };
    for (int codec : {kProfileCodecH264, kProfileCodecH265}) {
        for (const Bytes& p : packets) {
            Feed f(codec);
            uint16_t seq = 0;
            for (size_t cut = 0; cut <= p.size(); cut++) {
                Bytes piece(p.begin(), p.begin() + long(cut));
                if (piece.size() >= 4) {
                    piece[2] = uint8_t(seq >> 8);
                    piece[3] = uint8_t(seq++);
                }
                f.Push(piece);
            }
        }
    }
}

} // namespace

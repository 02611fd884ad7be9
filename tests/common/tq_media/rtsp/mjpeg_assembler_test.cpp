// The Motion JPEG assembler on hand-built RTP/JPEG packets: where each
// picture ends (its marker, the next picture's first packet), which
// pictures a lost, late, repeated or cut packet spoils, and the JPEG
// headers rebuilt from the RTP/JPEG header. Arrival times come from a fake
// clock.
#include "tq_media/rtsp/mjpeg_assembler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kScanBytes = 100; // of each fragment
constexpr int kFragments = 4;      // of each picture

struct Fragment {
    uint16_t seq;
    uint32_t timestamp;
    uint32_t offset;
    bool marker;
    Bytes scan;
    int type = 1;
    int q = 50;
    Bytes extra = {}; // restart or table header
};

Bytes Packet(const Fragment& f)
{
    Bytes p = {0x80,
               uint8_t((f.marker ? 0x80 : 0) | kMjpegPayloadType),
               uint8_t(f.seq >> 8),
               uint8_t(f.seq),
               uint8_t(f.timestamp >> 24),
               uint8_t(f.timestamp >> 16),
               uint8_t(f.timestamp >> 8),
               uint8_t(f.timestamp),
               1,
               2,
               3,
               4};
    const Bytes jpeg = {
        0, uint8_t(f.offset >> 16), uint8_t(f.offset >> 8), uint8_t(f.offset), uint8_t(f.type), uint8_t(f.q), 2, 2};
    p.insert(p.end(), jpeg.begin(), jpeg.end());
    p.insert(p.end(), f.extra.begin(), f.extra.end());
    p.insert(p.end(), f.scan.begin(), f.scan.end());
    return p;
}

// Picture `k` of a stream: kFragments packets from sequence number
// first + k * kFragments, timestamp 3600 * k, each fragment's scan bytes
// all k + 1; the marker on the last unless `marker` is false.
std::vector<Bytes> Picture(int k, bool marker = true, uint16_t first = 100)
{
    std::vector<Bytes> packets;
    for (int i = 0; i < kFragments; ++i)
        packets.push_back(Packet({uint16_t(first + k * kFragments + i), uint32_t(3600 * k), uint32_t(i * kScanBytes),
                                  marker && i == kFragments - 1, Bytes(kScanBytes, uint8_t(k + 1))}));
    return packets;
}

// A packet and when it arrives (ms).
struct Arrival {
    uint32_t at;
    Bytes packet;
};

// The pictures of `pictures` (indices into a stream), packet i of picture
// k arriving at k * 40 + i ms.
std::vector<Arrival> Stream(const std::vector<int>& pictures, bool markers = true)
{
    std::vector<Arrival> out;
    for (int k : pictures) {
        std::vector<Bytes> packets = Picture(k, markers);
        for (int i = 0; i < kFragments; ++i)
            out.push_back({uint32_t(k * 40 + i), packets[size_t(i)]});
    }
    return out;
}

// A picture that came out: which (its scan bytes' value less one; -1 for
// one that is not a whole picture of the stream) and when.
struct Shown {
    int picture;
    uint32_t at;
    bool operator==(const Shown& o) const { return picture == o.picture && at == o.at; }
};

void PrintTo(const Shown& s, std::ostream* out)
{
    *out << "{" << s.picture << " at " << s.at << "}";
}

// Feeds the arrivals in order of time (a packet pushed, then what is due
// handed out), then waits a second; returns what came out.
std::vector<Shown> Feed(CMjpegAssembler& assembler, const std::vector<Arrival>& arrivals)
{
    // Near the wrap, so that every time is compared wrap-safe.
    const uint32_t base = 0xFFFFFF00u;
    std::vector<Shown> shown;
    auto pop = [&](uint32_t at) {
        while (const CDataPacket* p = assembler.PopPacket(base + at)) {
            // Behind the rebuilt headers (which end with the scan header's
            // 0x3F 00), the scan bytes, then the EOI marker added.
            const Bytes jpeg(p->data, p->data + p->length);
            const Bytes eoi = {0xFF, 0xD9};
            int picture = -1;
            const size_t scan = kFragments * kScanBytes;
            if (jpeg.size() > scan + 2 && jpeg[0] == 0xFF && jpeg[1] == 0xD8 &&
                Bytes(jpeg.end() - 2, jpeg.end()) == eoi) {
                const uint8_t value = jpeg[jpeg.size() - 2 - scan];
                if (value != 0 && Bytes(jpeg.end() - 2 - long(scan), jpeg.end() - 2) == Bytes(scan, value))
                    picture = value - 1;
            }
            shown.push_back({picture, at});
        }
    };
    uint32_t last = 0;
    for (const Arrival& a : arrivals) {
        // What waited for a gap goes when its wait ends, before this packet.
        for (uint32_t t = last; t < a.at; ++t)
            pop(t);
        assembler.PushPacket(a.packet.data(), int(a.packet.size()), base + a.at);
        pop(a.at);
        last = a.at;
    }
    for (uint32_t t = last + 1; t <= last + 1000; ++t)
        pop(t);
    return shown;
}

std::vector<Arrival> Without(std::vector<Arrival> arrivals, const std::vector<size_t>& lost)
{
    for (auto i = lost.rbegin(); i != lost.rend(); ++i)
        arrivals.erase(arrivals.begin() + long(*i));
    return arrivals;
}

// Each picture ends at its marker packet and is handed out at once; a lost
// packet spoils only the picture it belonged to; packets a link reorders
// within the reorder window spoil nothing. Before, a picture ended only at
// the next picture's first packet (a picture interval late), and the
// damage of a gap fell on the picture still waiting: a lost first packet
// dropped the picture before it too.
TEST(MjpegAssembler, EachPictureEndsAtItsMarkerAndALossSpoilsOnlyItsOwn)
{
    const std::vector<Arrival> three = Stream({0, 1, 2});
    struct Case {
        const char* name;
        std::vector<Arrival> arrivals;
        std::vector<Shown> shown;
        int dropped;
    };
    auto moved = [&](size_t index, uint32_t at) {
        std::vector<Arrival> a = three;
        a[index].at = at;
        std::stable_sort(a.begin(), a.end(), [](const Arrival& x, const Arrival& y) { return x.at < y.at; });
        return a;
    };
    auto twice = [&](size_t index) {
        std::vector<Arrival> a = three;
        a.insert(a.begin() + long(index) + 1, a[index]);
        return a;
    };
    const Case cases[] = {
        {"whole pictures", three, {{0, 3}, {1, 43}, {2, 83}}, 0},
        {"first packet of a picture lost: the picture before survives", Without(three, {4}), {{0, 3}, {2, 83}}, 1},
        {"first packet of the first picture lost", Without(three, {0}), {{1, 43}, {2, 83}}, 1},
        // The gap before the next picture's first packet is waited for its
        // window (10 ms), then the picture without its end is dropped.
        {"marker packet lost: the picture ends at the next one's first packet",
         Without(three, {3}),
         {{1, 50}, {2, 83}},
         1},
        {"middle packet lost", Without(three, {5}), {{0, 3}, {2, 83}}, 1},
        // The next picture waits the window for what was lost before it.
        {"whole picture lost after one that ended at its marker", Without(three, {4, 5, 6, 7}), {{0, 3}, {2, 90}}, 0},
        {"end of one picture and start of the next lost", Without(three, {3, 4}), {{2, 83}}, 2},
        {"every packet but the first of a picture lost", Without(three, {5, 6, 7}), {{0, 3}, {2, 90}}, 1},
        {"reordered within the window", moved(5, 45), {{0, 3}, {1, 45}, {2, 83}}, 0},
        {"reordered after the marker packet", moved(6, 44), {{0, 3}, {1, 44}, {2, 83}}, 0},
        // Given up after the 10 ms window; the picture is dropped.
        {"later than the window", moved(5, 60), {{0, 3}, {2, 83}}, 1},
        {"a packet twice", twice(5), {{0, 3}, {1, 43}, {2, 83}}, 0},
        // A camera that never sets the marker: a picture ends when the
        // next one starts; a picture whose successor's first packet was
        // lost cannot be known whole and goes with it.
        {"no markers", Stream({0, 1, 2}, false), {{0, 40}, {1, 80}}, 0},
        {"no markers, first packet lost", Without(Stream({0, 1, 2, 3}, false), {8}), {{0, 40}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMjpegAssembler assembler;
        EXPECT_EQ(Feed(assembler, c.arrivals), c.shown);
        EXPECT_EQ(assembler.GetDropped(), c.dropped);
    }
}

// How late a packet may come follows what the stream shows: a packet 20 ms
// behind a later one is given up the first time (the window starts at
// 10 ms), and waited for from then on.
TEST(MjpegAssembler, TheReorderWindowFollowsTheLatenessSeen)
{
    std::vector<Arrival> arrivals = Stream({0, 1, 2});
    arrivals[1].at = 21;  // picture 0, 20 ms behind packet 2
    arrivals[9].at = 101; // picture 2, likewise
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& x, const Arrival& y) { return x.at < y.at; });
    CMjpegAssembler assembler;
    EXPECT_EQ(Feed(assembler, arrivals), (std::vector<Shown>{{1, 43}, {2, 101}}));
}

// A camera that sets the marker before its picture's end: that picture is
// handed out cut short at the marker, the rest of it is skipped, and from
// then on pictures end at the next one's first packet.
TEST(MjpegAssembler, AMarkerBeforeThePicturesEndIsNoLongerTrusted)
{
    std::vector<Arrival> arrivals = Stream({0, 1, 2, 3});
    Bytes& early = arrivals[5].packet; // picture 1's second packet
    early[1] |= 0x80;
    CMjpegAssembler assembler;
    const std::vector<Shown> shown = Feed(assembler, arrivals);
    // Picture 3, the last, never ends.
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[0], (Shown{0, 3}));
    EXPECT_EQ(shown[1], (Shown{-1, 41})) << "picture 1, cut short at its marker";
    EXPECT_EQ(shown[2], (Shown{2, 120})) << "ends at picture 3's first packet";
}

// The JPEG header is rebuilt from each picture's first packet: the tables
// in band (Q 128-255) or from Q, the restart header of types 64-127 (in
// every packet of the picture), an EOI added unless the sender's scan data
// ends with one; a picture whose first packet cannot be read, or that
// outgrows the frame buffer, is dropped.
TEST(MjpegAssembler, HeadersAreRebuiltFromTheFirstPacket)
{
    const Bytes a(100, 0x11);
    const Bytes b(50, 0x22);
    const Bytes eoi = {0xFF, 0xD9};
    const Bytes restart = {0, 4, 0xFF, 0xFF}; // interval 4, first and last, count all ones
    Bytes tables = {0, 0, 0, 128};
    tables.resize(4 + 128, 7);
    Bytes wide = tables;
    wide[1] = 1; // 16-bit tables
    auto join = [](Bytes x, const Bytes& y) {
        x.insert(x.end(), y.begin(), y.end());
        return x;
    };
    struct Case {
        const char* name;
        std::vector<Fragment> fragments; // the last carries the marker
        Bytes scan;                      // behind the headers; empty: dropped
        bool restartSegment;             // a DRI segment in the headers
    };
    const Case cases[] = {
        {"two fragments", {{10, 0, 0, false, a}, {11, 0, 100, true, b}}, join(a, b), false},
        {"sender's EOI kept", {{10, 0, 0, false, a}, {11, 0, 100, true, eoi}}, join(a, eoi), false},
        {"sequence wraps", {{65535, 0, 0, false, a}, {0, 0, 100, true, b}}, join(a, b), false},
        {"restart header", {{10, 0, 0, true, a, 65, 50, restart}}, a, true},
        {"restart header in every packet",
         {{10, 0, 0, false, a, 65, 50, restart}, {11, 0, 100, true, b, 65, 50, restart}},
         join(a, b),
         true},
        {"restart header with tables",
         {{10, 0, 0, false, a, 65, 200, join(restart, tables)}, {11, 0, 100, true, b, 65, 200, restart}},
         join(a, b),
         true},
        {"later packet too short for its restart header",
         {{10, 0, 0, false, a, 65, 50, restart}, {11, 0, 100, true, {}, 65, 50, {0, 4}}},
         {},
         true},
        {"tables in band", {{10, 0, 0, true, a, 1, 200, tables}}, a, false},
        {"tables cut short", {{10, 0, 0, true, a, 1, 200, {0, 0, 0, 128, 1, 2}}}, {}, false},
        {"16-bit tables", {{10, 0, 0, true, a, 1, 200, wide}}, a, false},
        {"unknown type", {{10, 0, 0, true, a, 7, 50}}, {}, false},
        {"past the frame buffer",
         {{10, 0, 0, false, a},
          {11, 0, 100, true, Bytes(60000, 0)},
          {12, 0, 60100, true, Bytes(60000, 0)},
          {13, 0, 120100, true, Bytes(60000, 0)},
          {14, 0, 180100, true, Bytes(60000, 0)},
          {15, 0, 240100, true, Bytes(60000, 0)}},
         {},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMjpegAssembler assembler;
        std::vector<Bytes> out;
        for (size_t i = 0; i < c.fragments.size(); ++i) {
            Fragment f = c.fragments[i];
            f.marker = f.marker && i + 1 == c.fragments.size();
            const Bytes p = Packet(f);
            assembler.PushPacket(p.data(), int(p.size()), 1000 + uint32_t(i));
            while (const CDataPacket* picture = assembler.PopPacket(1000 + uint32_t(i)))
                out.emplace_back(picture->data, picture->data + picture->length);
        }
        if (c.scan.empty()) {
            EXPECT_TRUE(out.empty());
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        const Bytes& pic = out[0];
        const bool senderEoi = c.scan[c.scan.size() - 2] == 0xFF && c.scan.back() == 0xD9;
        const size_t added = senderEoi ? 0 : 2;
        ASSERT_GT(pic.size(), c.scan.size() + added);
        EXPECT_EQ(pic[0], 0xFF);
        EXPECT_EQ(pic[1], 0xD8);
        const size_t header = pic.size() - c.scan.size() - added;
        EXPECT_EQ(pic[header - 14], 0xFF) << "the scan header ends the rebuilt headers";
        EXPECT_EQ(pic[header - 13], 0xDA);
        EXPECT_EQ(Bytes(pic.begin() + long(header), pic.begin() + long(header + c.scan.size())), c.scan);
        EXPECT_EQ(Bytes(pic.end() - 2, pic.end()), eoi);
        bool dri = false;
        for (size_t i = 0; i + 1 < header; ++i)
            dri = dri || (pic[i] == 0xFF && pic[i + 1] == 0xDD);
        EXPECT_EQ(dri, c.restartSegment);
    }
}

// The quantisation table header (Q 128-255) in each form a sender may use:
// one table for luminance and chrominance (what ffmpeg's and VLC's
// packetisers send for an encoder that quantises both alike), two, more
// than two, 16-bit entries by the precision bits, and length 0 for the
// tables the same Q brought last. A header that cannot be read drops its
// picture and no other. Before, every picture with fewer than two 8-bit
// tables was dropped, and with them every picture of those senders.
TEST(MjpegAssembler, QuantisationTablesInEachFormTheSenderMayUse)
{
    // A table whose 64 entries are all v, of 8 or 16 bits.
    auto table = [](int v, bool sixteen) {
        Bytes t;
        for (int i = 0; i < 64; ++i) {
            if (sixteen)
                t.push_back(uint8_t(v >> 8));
            t.push_back(uint8_t(v));
        }
        return t;
    };
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& part : parts)
            all.insert(all.end(), part.begin(), part.end());
        return all;
    };
    const Bytes none;
    struct Sent {
        int q;
        int precision;
        Bytes tables;
        int length = -1; // the length field; -1: the tables' size
    };
    // What a picture's rebuilt headers quantise with (every entry of each
    // table); 0: the picture is dropped.
    struct Used {
        int luma;
        int chroma;
    };
    struct Case {
        const char* name;
        std::vector<Sent> sent; // one picture each
        std::vector<Used> used;
    };
    const Case cases[] = {
        {"one table for both", {{255, 0, table(10, false)}}, {{10, 10}}},
        {"two tables", {{255, 0, join({table(10, false), table(11, false)})}}, {{10, 11}}},
        {"more than two: the first two",
         {{255, 0, join({table(10, false), table(11, false), table(12, false)})}},
         {{10, 11}}},
        {"two 16-bit tables", {{255, 3, join({table(300, true), table(4000, true)})}}, {{300, 4000}}},
        {"16-bit entries that fit 8 bits", {{255, 3, join({table(20, true), table(21, true)})}}, {{20, 21}}},
        {"the first table 16-bit, the second 8-bit",
         {{255, 1, join({table(300, true), table(11, false)})}},
         {{300, 11}}},
        {"the second table 16-bit", {{255, 2, join({table(10, false), table(301, true)})}}, {{10, 301}}},
        {"one 16-bit table for both", {{255, 1, table(300, true)}}, {{300, 300}}},
        {"length 0: the tables the same Q brought last",
         {{200, 0, join({table(10, false), table(11, false)})},
          {201, 0, table(30, false)},
          {200, 0, none},
          {201, 0, none},
          {200, 0, table(40, false)},
          {200, 0, none}},
         {{10, 11}, {30, 30}, {10, 11}, {30, 30}, {40, 40}, {40, 40}}},
        {"length 0 for a Q that brought none",
         {{200, 0, table(10, false)}, {201, 0, none}, {200, 0, none}},
         {{10, 10}, {0, 0}, {10, 10}}},
        // Q 255 marks tables that change with every picture.
        {"length 0 with Q 255", {{255, 0, table(10, false)}, {255, 0, none}}, {{10, 10}, {0, 0}}},
        {"a refused header teaches no tables",
         {{200, 0, table(10, false)}, {200, 0, table(20, false), 63}, {200, 0, none}},
         {{10, 10}, {0, 0}, {10, 10}}},
        {"a length past the packet's end",
         {{255, 0, table(10, false), 64 + 100 + 1}, {255, 0, table(10, false)}},
         {{0, 0}, {10, 10}}},
        {"a length that ends inside a table", {{255, 0, table(10, false), 100}}, {{0, 0}}},
        {"a 16-bit table cut short by the length", {{255, 1, table(10, false)}}, {{0, 0}}},
        {"no tables, Q 200 never sent", {{200, 0, none}}, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.sent.size(), c.used.size());
        CMjpegAssembler assembler;
        for (size_t k = 0; k < c.sent.size(); ++k) {
            SCOPED_TRACE("picture " + std::to_string(k));
            const Sent& s = c.sent[k];
            const int length = s.length < 0 ? int(s.tables.size()) : s.length;
            Bytes header = {0, uint8_t(s.precision), uint8_t(length >> 8), uint8_t(length)};
            header.insert(header.end(), s.tables.begin(), s.tables.end());
            const Bytes p = Packet(
                {uint16_t(10 + k), uint32_t(3600 * k), 0, true, Bytes(kScanBytes, uint8_t(k + 1)), 1, s.q, header});
            assembler.PushPacket(p.data(), int(p.size()), uint32_t(40 * k));
            const CDataPacket* picture = assembler.PopPacket(uint32_t(40 * k));
            if (c.used[k].luma == 0) {
                EXPECT_EQ(picture, nullptr);
                continue;
            }
            ASSERT_NE(picture, nullptr);
            const Bytes jpeg(picture->data, picture->data + picture->length);
            // The DQT segments up to the frame header: table id -> entries.
            std::map<int, std::vector<int>> tables;
            int frame = 0;
            size_t at = 2;
            while (at + 4 <= jpeg.size() && frame == 0) {
                ASSERT_EQ(jpeg[at], 0xFF);
                const int marker = jpeg[at + 1];
                const size_t segment = size_t(jpeg[at + 2] << 8 | jpeg[at + 3]);
                if (marker == 0xDB) {
                    const bool sixteen = (jpeg[at + 4] >> 4) == 1;
                    ASSERT_EQ(segment, sixteen ? 131u : 67u);
                    std::vector<int>& entries = tables[jpeg[at + 4] & 15];
                    for (size_t i = 0; i < 64; ++i)
                        entries.push_back(sixteen ? jpeg[at + 5 + 2 * i] << 8 | jpeg[at + 6 + 2 * i]
                                                  : jpeg[at + 5 + i]);
                    // 16 bits only for entries that need them.
                    EXPECT_EQ(sixteen, *std::max_element(entries.begin(), entries.end()) > 255);
                }
                if (marker >= 0xC0 && marker <= 0xC3)
                    frame = marker;
                at += 2 + segment;
            }
            EXPECT_EQ(tables[0], std::vector<int>(64, c.used[k].luma));
            EXPECT_EQ(tables[1], std::vector<int>(64, c.used[k].chroma));
            // Baseline, unless a table needs 16-bit entries.
            EXPECT_EQ(frame, std::max(c.used[k].luma, c.used[k].chroma) > 255 ? 0xC1 : 0xC0);
        }
        EXPECT_EQ(assembler.GetDropped(),
                  int(std::count_if(c.used.begin(), c.used.end(), [](const Used& u) { return u.luma == 0; })));
    }
}

// Every packet of a picture cut at every length (the RTP header, the JPEG
// header, the tables, the scan data): nothing reads past it, the cut
// picture is shown only when the cut fragment was its last (as far as it
// came), and the picture after it comes out whole.
TEST(MjpegAssembler, EveryCutOfAPacketSpoilsOnlyItsPicture)
{
    Bytes tables = {0, 0, 0, 128};
    tables.resize(4 + 128, 7);
    for (int k = 0; k < kFragments; ++k) {
        std::vector<Bytes> first = Picture(0);
        // The tables travel in picture 0's first packet.
        first[0] = Packet({100, 0, 0, false, Bytes(kScanBytes, 1), 1, 255, tables});
        const size_t whole = first[size_t(k)].size();
        for (size_t n = 0; n < whole; ++n) {
            SCOPED_TRACE("packet " + std::to_string(k) + " cut at " + std::to_string(n));
            std::vector<Arrival> arrivals;
            for (int i = 0; i < kFragments; ++i) {
                Bytes p = first[size_t(i)];
                if (i == k)
                    p = Bytes(p.begin(), p.begin() + long(n)); // a copy of exactly the cut bytes
                arrivals.push_back({uint32_t(i), p});
            }
            for (const Arrival& a : Stream({1}))
                arrivals.push_back(a);
            CMjpegAssembler assembler;
            const std::vector<Shown> shown = Feed(assembler, arrivals);
            // Picture 1 waits the window when the cut packet never
            // reached the buffer (shorter than an RTP header).
            ASSERT_FALSE(shown.empty());
            EXPECT_EQ(shown.back().picture, 1);
            EXPECT_LE(shown.back().at, 50u);
            // The last fragment cut after its JPEG header ends the picture
            // as far as it came; any other cut drops it.
            const bool cutScan = k == kFragments - 1 && n >= 12 + 8;
            EXPECT_EQ(shown.size(), cutScan ? 2u : 1u);
        }
    }
}

TEST(MjpegAssembler, ShortAndForeignPacketsAreSkipped)
{
    CMjpegAssembler assembler;
    for (uint16_t n = 0; n < 20; ++n) {
        const Bytes good = Packet({n, 0, 0, true, Bytes(10, 1)});
        const Bytes cut(good.begin(), good.begin() + n);
        assembler.PushPacket(cut.data(), int(cut.size()), 0);
        EXPECT_EQ(assembler.PopPacket(0), nullptr) << n;
    }
    Bytes foreign = Packet({20, 0, 0, true, Bytes(10, 1)});
    foreign[1] = 0x80 | 96;
    assembler.PushPacket(foreign.data(), int(foreign.size()), 0);
    EXPECT_EQ(assembler.PopPacket(0), nullptr);
    // An extension header longer than the packet.
    Bytes extension = Packet({21, 0, 0, true, Bytes(10, 1)});
    extension[0] |= 0x10;
    extension[14] = 0xFF;
    extension[15] = 0xFF;
    assembler.PushPacket(extension.data(), int(extension.size()), 0);
    EXPECT_EQ(assembler.PopPacket(1000), nullptr);
}

} // namespace

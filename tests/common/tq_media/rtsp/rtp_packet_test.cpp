// The one RTP header reader every receiving path uses: what it accepts
// whole, what it still tells the lenient video paths about a packet it
// refuses, and the sequence arithmetic across the wrap.
#include "tq_media/rtsp/rtp_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a packet from the 12-byte fixed header and whatever follows it. The first byte is the
// caller's, so a case picks version, padding, extension and CSRC count there: 0xA0 is version 2
// with the padding bit. The rest is constant: marker set, payload type 96, sequence 0xFFFE,
// timestamp 0x01020304.
Bytes Rtp(uint8_t first, const Bytes& rest)
{
    Bytes p = {first, 0x80 | 96, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04, 0x11, 0x22, 0x33, 0x44};
    p.insert(p.end(), rest.begin(), rest.end());
    return p;
}

TEST(RtpPacket, HeaderPartsPaddingAndRefusals)
{
    struct Case {
        const char* name;
        Bytes packet;
        bool ok;
        size_t headerBytes; // 0: runs past the packet
        // The packet's last byte as read when the padding bit is set, even if the packet is
        // refused for it: 3 with only 2 bytes after the header.
        size_t paddingBytes;
        size_t payloadBytes;
    };
    // Header sizes add up from the parts: two CSRCs give 12 + 2 x 4 = 20, an extension of one word
    // 12 + 4 + 4 = 20. Padding counts its own length byte, so {9, 9, 0, 2} leaves 2 bytes of
    // payload.
    const Case cases[] = {
        {"plain", Rtp(0x80, {1, 2, 3}), true, 12, 0, 3},
        {"two CSRCs", Rtp(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 9}), true, 20, 0, 1},
        {"extension of one word", Rtp(0x90, {0xBE, 0xDE, 0, 1, 7, 7, 7, 7, 9, 9}), true, 20, 0, 2},
        {"padding of 2", Rtp(0xA0, {9, 9, 0, 2}), true, 12, 2, 2},
        {"padding the whole payload", Rtp(0xA0, {0, 2}), true, 12, 2, 0},
        {"short", Bytes{0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0}, false, 0, 0, 0},
        // Refused, but the header is still read for the video paths.
        {"version 1", Rtp(0x40, {1, 2, 3}), false, 12, 0, 0},
        {"version 0 with padding", Rtp(0x20, {1, 2, 9}), false, 12, 9, 0},
        {"padding longer than the payload", Rtp(0xA0, {1, 3}), false, 12, 3, 0},
        {"padding of 0", Rtp(0xA0, {1, 0}), false, 12, 0, 0},
        {"CSRCs past the end", Rtp(0x83, {0, 0, 0, 1}), false, 0, 0, 0},
        {"extension words past the end", Rtp(0x90, {0xBE, 0xDE, 0, 2, 7, 7, 7, 7}), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RtpPacketView v;
        ASSERT_EQ(ParseRtpPacket(c.packet.data(), c.packet.size(), &v), c.ok);
        EXPECT_EQ(RtpHeaderLength(c.packet.data(), int(c.packet.size())), int(c.headerBytes));
        // The 11-byte case ends here: the fields below, and the SSRC copied from bytes 8 to 11,
        // need the whole fixed header.
        if (c.packet.size() < kRtpFixedHeaderBytes)
            continue;
        EXPECT_EQ(v.headerBytes, c.headerBytes);
        EXPECT_EQ(v.paddingBytes, c.paddingBytes);
        EXPECT_EQ(v.version, c.packet[0] >> 6);
        EXPECT_TRUE(v.marker);
        EXPECT_EQ(v.payloadType, 96);
        EXPECT_EQ(v.sequence, 0xFFFE);
        EXPECT_EQ(v.timestamp, 0x01020304u);
        // Copied byte for byte rather than assembled by shifts, so the expected value matches on a
        // host of either byte order.
        uint32_t ssrc = 0;
        std::memcpy(&ssrc, c.packet.data() + 8, 4);
        EXPECT_EQ(v.ssrc, ssrc) << "kept in network order";
        // A payload of no bytes still has a pointer when the packet is accepted; only a refusal
        // leaves it null.
        EXPECT_EQ(v.payload != nullptr, c.ok);
        EXPECT_EQ(v.payloadBytes, c.payloadBytes);
        if (c.ok) {
            EXPECT_EQ(v.payload - c.packet.data(), ptrdiff_t(c.headerBytes));
        }
    }
}

TEST(RtpPacket, RtcpOnTheRtpPortIsRefused)
{
    // The range goes one past each end of 200 to 204, so both limits are checked.
    for (int type = 199; type <= 205; ++type) {
        Bytes p = Rtp(0x80, {1, 2, 3});
        // Replaces the marker and the payload type together: 200 is the marker bit plus payload
        // type 72. The view must be filled in on refusal too, as IsRtcpPacketType reads it
        // afterwards.
        p[1] = uint8_t(type);
        RtpPacketView v;
        const bool rtcp = type >= 200 && type <= 204;
        EXPECT_EQ(ParseRtpPacket(p.data(), p.size(), &v), !rtcp) << type;
        EXPECT_EQ(IsRtcpPacketType(v), rtcp) << type;
    }
}

// RTCP BYE packets, alone and in compound packets behind a report: which
// SSRCs they name, and what a malformed compound packet still tells.
TEST(RtpPacket, RtcpByeNamesItsSources)
{
    // The length field counts 32-bit words less one: 6 here means (6 + 1) x 4 = 28 bytes.
    const Bytes sr = {0x80, 200, 0, 6, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 0, 0, 0,
                      0,    0,   0, 0, 0,    0,    0,    0,    0, 0, 0, 0, 0, 0};
    const Bytes rr = {0x80, 201, 0, 1, 0xAA, 0xBB, 0xCC, 0xDD};
    const Bytes sdes = {0x81, 202, 0, 2, 0xAA, 0xBB, 0xCC, 0xDD, 1, 0, 0, 0};
    const Bytes bye = {0x81, 203, 0, 1, 0x11, 0x22, 0x33, 0x44};
    // Two sources, then a reason ("gone") padded to a word.
    const Bytes byeTwo = {0x82, 203,  0, 4,   0x55, 0x66, 0x77, 0x88, 0x11, 0x22,
                          0x33, 0x44, 4, 'g', 'o',  'n',  'e',  0,    0,    0};
    auto join = [](std::initializer_list<Bytes> parts) {
        Bytes all;
        for (const Bytes& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    Bytes byeCountPastLength = bye;
    byeCountPastLength[0] = 0x82; // two sources in a packet of one word
    Bytes version1 = bye;
    version1[0] = 0x41;
    Bytes srTooLong = sr;
    // 60 claims 61 x 4 = 244 bytes, while the joined datagram has 36, so the walk cannot step to
    // the BYE.
    srTooLong[3] = 60; // runs past the datagram
    struct Case {
        const char* name;
        Bytes datagram;
        bool names11223344;
        bool names55667788;
    };
    // A count of two in a one-word BYE still names the source that fits. A BYE missing its last
    // byte names none.
    const Case cases[] = {
        {"BYE alone", bye, true, false},
        {"SR + SDES + BYE", join({sr, sdes, bye}), true, false},
        {"RR + BYE of two with a reason", join({rr, byeTwo}), true, true},
        {"SR alone", sr, false, false},
        {"SR + SDES", join({sr, sdes}), false, false},
        {"BYE whose count passes its length", byeCountPastLength, true, false},
        {"version 1", version1, false, false},
        {"an SR that runs past the datagram hides the BYE", join({srTooLong, bye}), false, false},
        {"BYE cut short", Bytes(bye.begin(), bye.end() - 1), false, false},
        {"empty", Bytes{}, false, false},
    };
    const uint8_t first[4] = {0x11, 0x22, 0x33, 0x44};
    const uint8_t second[4] = {0x55, 0x66, 0x77, 0x88};
    uint32_t ssrc1, ssrc2;
    // The SSRCs are passed in network order, the same form in which RtpPacketView keeps them.
    std::memcpy(&ssrc1, first, 4);
    std::memcpy(&ssrc2, second, 4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RtcpByeNames(c.datagram.data(), c.datagram.size(), ssrc1), c.names11223344);
        EXPECT_EQ(RtcpByeNames(c.datagram.data(), c.datagram.size(), ssrc2), c.names55667788);
    }
    // Every cut of a compound packet: the BYE counts only when it is whole.
    const Bytes compound = join({sr, sdes, bye});
    // The whole is 28 + 12 + 8 = 48 bytes. From 41 to 47 the BYE has begun but is incomplete, and
    // must not count.
    for (size_t n = 0; n <= compound.size(); ++n)
        EXPECT_EQ(RtcpByeNames(compound.data(), n, ssrc1), n == compound.size()) << n;
}

TEST(RtpPacket, SequenceArithmeticAcrossTheWrap)
{
    struct Case {
        uint32_t a, b;
        int diff;
    };
    // Differences are taken modulo 65536 and read as signed 16-bit: 2 - 65534 = -65532, which
    // becomes 4. Exactly half the range apart, 32768 against 0, gives -32768 and so counts as
    // older.
    const Case cases[] = {
        {0, 65535, 1}, {65535, 0, -1}, {2, 65534, 4}, {7, 7, 0}, {32767, 0, 32767}, {32768, 0, -32768}, {5, 3, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RtpSeqDiff(c.a, c.b), c.diff) << c.a << " - " << c.b;
        EXPECT_EQ(RtpSeqNewer(c.a, c.b), c.diff > 0) << c.a << " after " << c.b;
    }
}

} // namespace

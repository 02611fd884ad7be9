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
        size_t paddingBytes;
        size_t payloadBytes;
    };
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
        if (c.packet.size() < kRtpFixedHeaderBytes)
            continue;
        EXPECT_EQ(v.headerBytes, c.headerBytes);
        EXPECT_EQ(v.paddingBytes, c.paddingBytes);
        EXPECT_EQ(v.version, c.packet[0] >> 6);
        EXPECT_TRUE(v.marker);
        EXPECT_EQ(v.payloadType, 96);
        EXPECT_EQ(v.sequence, 0xFFFE);
        EXPECT_EQ(v.timestamp, 0x01020304u);
        uint32_t ssrc = 0;
        std::memcpy(&ssrc, c.packet.data() + 8, 4);
        EXPECT_EQ(v.ssrc, ssrc) << "kept in network order";
        EXPECT_EQ(v.payload != nullptr, c.ok);
        EXPECT_EQ(v.payloadBytes, c.payloadBytes);
        if (c.ok) {
            EXPECT_EQ(v.payload - c.packet.data(), ptrdiff_t(c.headerBytes));
        }
    }
}

TEST(RtpPacket, RtcpOnTheRtpPortIsRefused)
{
    for (int type = 199; type <= 205; ++type) {
        Bytes p = Rtp(0x80, {1, 2, 3});
        p[1] = uint8_t(type);
        RtpPacketView v;
        const bool rtcp = type >= 200 && type <= 204;
        EXPECT_EQ(ParseRtpPacket(p.data(), p.size(), &v), !rtcp) << type;
        EXPECT_EQ(IsRtcpPacketType(v), rtcp) << type;
    }
}

TEST(RtpPacket, SequenceArithmeticAcrossTheWrap)
{
    struct Case {
        uint32_t a, b;
        int diff;
    };
    const Case cases[] = {
        {0, 65535, 1}, {65535, 0, -1}, {2, 65534, 4}, {7, 7, 0}, {32767, 0, 32767}, {32768, 0, -32768}, {5, 3, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RtpSeqDiff(c.a, c.b), c.diff) << c.a << " - " << c.b;
        EXPECT_EQ(RtpSeqNewer(c.a, c.b), c.diff > 0) << c.a << " after " << c.b;
    }
}

} // namespace

// The stream profile's wire form: written and read back, and every cut of
// a valid record refused without touching the profile.
#include "tq_media/rtsp/rtsp_profile.h"

#include "tq_core/msg/tqmsg.h"

#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <vector>

namespace {

CRTSPProfile Sample()
{
    CRTSPProfile p;
    p.url = CTQString("rtsp://10.0.0.5/live");
    p.setupUrl = CTQString("rtsp://10.0.0.5/live/track1");
    p.user = CTQString("operator");
    p.password = CTQString(u"s\u00e9cret");
    p.extra = CTQString("x");
    p.codecKind = 9;
    p.transport = 0;
    p.payloadType = -1;
    const uint32_t values[5] = {1280, 720, 0, 0, 16};
    std::memcpy(p.values, values, sizeof values);
    const uint8_t sets[8] = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01};
    p.SetBlock(sets, sizeof sets);
    return p;
}

void ExpectSame(CRTSPProfile& a, CRTSPProfile& b)
{
    EXPECT_EQ(a.url.Compare(b.url.GetAnsi()), 0);
    EXPECT_EQ(a.setupUrl.Compare(b.setupUrl.GetAnsi()), 0);
    EXPECT_EQ(a.user.Compare(b.user.GetAnsi()), 0);
    EXPECT_EQ(std::u16string(a.password.GetWide()), std::u16string(b.password.GetWide()));
    EXPECT_EQ(a.codecKind, b.codecKind);
    EXPECT_EQ(a.transport, b.transport);
    EXPECT_EQ(a.payloadType, b.payloadType);
    EXPECT_EQ(std::memcmp(a.values, b.values, sizeof a.values), 0);
    ASSERT_EQ(a.GetBlockLength(), b.GetBlockLength());
    if (a.GetBlockLength() > 0) {
        EXPECT_EQ(std::memcmp(a.GetBlock(), b.GetBlock(), a.GetBlockLength()), 0);
    }
}

TEST(RtspProfile, NewProfileDefaults)
{
    CRTSPProfile p;
    EXPECT_EQ(p.transport, 1);
    EXPECT_EQ(p.codecKind, 0);
    EXPECT_EQ(p.payloadType, 0);
    EXPECT_EQ(p.GetBlock(), nullptr);
}

TEST(RtspProfile, RoundTripAndEveryCutRefused)
{
    CRTSPProfile written = Sample();
    CTQMSG msg(0, 20300);
    written.Write(&msg);
    std::vector<uint8_t> whole(msg.GetBuffer(), msg.GetBuffer() + msg.GetTotalSize());

    msg.Rewind();
    CRTSPProfile read;
    ASSERT_TRUE(read.Read(&msg));
    ExpectSame(read, written);

    // A profile read with no block drops the old one.
    CRTSPProfile plain;
    CTQMSG plainMsg(0, 20300);
    plain.Write(&plainMsg);
    plainMsg.Rewind();
    ASSERT_TRUE(read.Read(&plainMsg));
    EXPECT_EQ(read.GetBlock(), nullptr);
    EXPECT_EQ(read.GetBlockLength(), 0u);

    const int dataLength = int(whole.size()) - kTQMsgHeaderBytes;
    for (int cut = 0; cut < dataLength; cut++) {
        std::vector<uint8_t> bytes(whole.begin(), whole.begin() + kTQMsgHeaderBytes + cut);
        std::memcpy(bytes.data() + 4, &cut, 4);
        CTQMSG piece(std::span<uint8_t>(bytes.data(), bytes.size()));
        CRTSPProfile target = Sample();
        target.url = CTQString("untouched");
        EXPECT_FALSE(target.Read(&piece)) << cut;
        EXPECT_EQ(target.url.Compare("untouched"), 0) << cut;
    }
}

// A URL longer than a message string may be (10,000 bytes) keeps its first
// 10,000 bytes, so that the client refuses it as too long, not as a URL
// without a host; the SETUP URL alike. Other texts read as empty, as every
// such message string does. Before, the URL read as empty.
TEST(RtspProfile, AUrlTooLongForARecordIsKeptCutForTheClientToRefuse)
{
    const std::string place = "rtsp://10.0.0.5/";
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "UTF-16" : "8-bit");
        CRTSPProfile written = Sample();
        // Over 10,000 bytes in the record (UTF-16 takes two a character),
        // within the 20,000 bytes a text may have.
        const std::string longUrl = place + std::string(wide ? 6000 : 12000, 'p');
        const std::string longer = place + std::string(wide ? 9000 : 15000, 's');
        auto text = [wide](const std::string& s) {
            return wide ? CTQString(std::u16string(s.begin(), s.end()).c_str()) : CTQString(s.c_str());
        };
        written.url = text(longUrl);
        written.setupUrl = text(longer);
        written.user = text(std::string(wide ? 5001 : 10001, 'u'));
        CTQMSG msg(0, 20300);
        written.Write(&msg);
        msg.Rewind();
        CRTSPProfile read;
        ASSERT_TRUE(read.Read(&msg));
        const size_t kept = wide ? 5000 : 10000;
        EXPECT_EQ(std::string(read.url.GetAnsi()), longUrl.substr(0, kept));
        EXPECT_EQ(std::string(read.setupUrl.GetAnsi()), longer.substr(0, kept));
        EXPECT_EQ(read.user.GetLength(), 0);
        EXPECT_EQ(read.codecKind, written.codecKind);
        EXPECT_EQ(read.GetBlockLength(), written.GetBlockLength());
    }
}

} // namespace

/*
 * Checks CTQMSG, a record with an 8-byte header (two 16-bit words and a 32-bit data length)
 * followed by data, both when it is built through the Put calls and when it is wrapped around
 * received bytes. Writing and reading share one position in the record, so most tests write, call
 * Rewind and then read in the same order. DataOf and WireOf copy out the contents for comparison,
 * while Received makes raw wire bytes by hand, including headers that do not match their data.
 * Refused writes are observed through ReportCapture, which diverts report texts into the shared
 * list g_lines until it goes out of scope.
 */
#include "tq_core/msg/tqmsg.h"

#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// GetData is null for a record without a buffer. That becomes an empty vector here, the same
// result as for a record of length 0, so tests that care about the difference check GetData
// themselves.
Bytes DataOf(const CTQMSG& m)
{
    const uint8_t* d = m.GetData();
    return d ? Bytes(d, d + m.GetLength()) : Bytes();
}

// There is no null check because GetBuffer has to supply a full header even for a record that has
// no data buffer; RefusedInitialLengthGivesRecordWithoutBuffer relies on getting those 8 bytes.
Bytes WireOf(CTQMSG& m)
{
    const uint8_t* b = m.GetBuffer();
    return Bytes(b, b + m.GetTotalSize());
}

// A received record: header + data in a buffer of exactly that size.
Bytes Received(uint16_t sink, uint16_t code, int32_t length, const Bytes& data)
{
    // The length word is the caller's value and is not derived from data.size(), so a test can
    // announce more, or fewer, bytes than it supplies.
    Bytes out(8);
    // These copies use the machine's own byte order, which matches the wire form only on a
    // little-endian machine.
    std::memcpy(out.data(), &sink, 2);
    std::memcpy(out.data() + 2, &code, 2);
    std::memcpy(out.data() + 4, &length, 4);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Shared at file level because the hook is a plain function that receives only the text, with no
// argument through which to reach a ReportCapture object.
std::vector<int> g_lines;

void CaptureReport(const char16_t* text, size_t units)
{
    std::string t;
    for (size_t i = 0; i < units; ++i)
        t.push_back(static_cast<char>(text[i]));
    g_lines.push_back(t.rfind("tqmsg(line ", 0) == 0 ? std::atoi(t.c_str() + 11) : 0);
}

// Installs the hook for one scope. The destructor puts the previous hook back even when a failed
// ASSERT leaves the test early. Constructing a second one inside the first would clear the lines
// the first had gathered.
class ReportCapture {
public:
    ReportCapture()
    {
        g_lines.clear();
        previous_ = SetReportSendHook(&CaptureReport);
    }
    ~ReportCapture() { SetReportSendHook(previous_); }
    // Empties the list as it hands it over, so each call yields just the reports made since the
    // one before.
    std::vector<int> Take()
    {
        std::vector<int> l = g_lines;
        g_lines.clear();
        return l;
    }

private:
    ReportSendHook previous_;
};

// ---- wire form ------------------------------------------------------------

TEST(TQMsgWire, HeaderAndFixedFieldsAreLittleEndian)
{
    // 20201 is 0x4EE9, seen on the wire as E9 4E. The data length is 1 + 2 + 4 + 4 = 11, and the
    // header brings the total to 19.
    CTQMSG m(0x0102, 20201, 0, 1);
    m.PutByte(0xAB);
    m.PutU16(0x1234);
    m.PutU32(0xDEADBEEF);
    m.PutU32(static_cast<uint32_t>(-2));
    EXPECT_EQ(WireOf(m), (Bytes{0x02, 0x01, 0xE9, 0x4E, 11, 0, 0, 0, 0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xFE,
                                0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(m.GetTotalSize(), 19);
    // The fourth constructor argument stays with the object; it does not appear in the wire bytes
    // compared above.
    EXPECT_EQ(m.GetKeptValue(), 1);
    EXPECT_EQ(m.GetStreamFlag(), 0);

    m.Rewind();
    EXPECT_EQ(m.GetU8(), 0xAB);
    EXPECT_EQ(m.GetU16(), 0x1234);
    EXPECT_EQ(m.GetU32(), 0xDEADBEEFu);
    EXPECT_EQ(m.GetS32(), -2);
    EXPECT_EQ(m.GetError(), 0);
}

TEST(TQMsgWire, StringsInBothWidths)
{
    // The length word counts text bytes without padding, and its top bit marks UTF-16. Text is
    // filled with zero bytes to a multiple of four: u"abc" has 6 bytes and gets 2 more, while
    // "abcd" gets none, so a reader cannot count on a terminator. An empty string is the length
    // word alone, which still carries the width bit.
    struct Case {
        CTQString text;
        Bytes data;
    } cases[] = {
        {CTQString("abc"), {3, 0, 0, 0, 'a', 'b', 'c', 0}},
        {CTQString(u"abc"), {6, 0, 0, 0x80, 'a', 0, 'b', 0, 'c', 0, 0, 0}},
        {CTQString("abcd"), {4, 0, 0, 0, 'a', 'b', 'c', 'd'}},
        {CTQString(u"\u20ac"), {2, 0, 0, 0x80, 0xAC, 0x20, 0, 0}},
        {CTQString(TQSTR_ANSI), {0, 0, 0, 0}},
        {CTQString(), {0, 0, 0, 0x80}},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CTQMSG m(0, 1);
        EXPECT_EQ(m.PutString(cases[i].text), 1);
        EXPECT_EQ(DataOf(m), cases[i].data) << i;

        m.Rewind();
        // Starts non-empty so that the two empty cases prove GetString replaces the old contents.
        CTQString back("sentinel");
        EXPECT_EQ(m.GetString(back), 1) << i;
        EXPECT_EQ(back.Compare(cases[i].text), 0) << i;
        // The width is compared for non-empty text only; for an empty string the test requires
        // just that it compares equal.
        if (!cases[i].text.IsEmpty()) {
            EXPECT_EQ(back.GetWidth(), cases[i].text.GetWidth()) << i;
        }
        EXPECT_EQ(m.GetRemaining(), 0) << i;
    }
}

TEST(TQMsgWire, ColoursAndRectangles)
{
    CTQMSG m(0, 1);
    // A colour is three single bytes with the first one lowest, so 11 22 33 reads back as
    // 0x00332211.
    const uint8_t rgb[] = {0x11, 0x22, 0x33};
    for (uint8_t b : rgb)
        m.PutByte(b);
    // 70000 does not fit in 16 bits, so it would come back changed if GetRect read narrower
    // fields.
    for (int32_t v : {-5, 6, 70000, -1})
        m.PutU32(static_cast<uint32_t>(v));
    // The extremes -32768 and 32767 show that GetRect16 extends the sign of its 16-bit fields.
    for (int16_t v : {-1, 2, -32768, 32767})
        m.PutU16(static_cast<uint16_t>(v));
    m.Rewind();
    EXPECT_EQ(m.GetColor(), 0x00332211u);
    CDXYRect r = m.GetRect();
    EXPECT_EQ(r.x, -5);
    EXPECT_EQ(r.y, 6);
    EXPECT_EQ(r.dx, 70000);
    EXPECT_EQ(r.dy, -1);
    CDXYRect s = m.GetRect16();
    EXPECT_EQ(s.x, -1);
    EXPECT_EQ(s.y, 2);
    EXPECT_EQ(s.dx, -32768);
    EXPECT_EQ(s.dy, 32767);
    EXPECT_EQ(m.GetError(), 0);
}

TEST(TQMsgWire, ByteBlocksArePaddedToFour)
{
    CTQMSG m(0, 1);
    const uint8_t five[] = {1, 2, 3, 4, 5};
    EXPECT_EQ(m.PutBytes(five, 5), 1);
    EXPECT_EQ(m.GetLength(), 8);
    // Pad bytes are not written: fresh space holds 0xFF.
    EXPECT_EQ(DataOf(m), (Bytes{1, 2, 3, 4, 5, 0xFF, 0xFF, 0xFF}));
    // Lands at offset 8, behind the three pad bytes, so the read below works only if GetBytes
    // steps over the padding too.
    m.PutU32(9);

    m.Rewind();
    uint8_t back[5] = {};
    EXPECT_EQ(m.GetBytes(back, 5), 1);
    EXPECT_EQ(std::memcmp(back, five, 5), 0);
    // Five bytes were copied out, but the position moved by the padded size of 8.
    EXPECT_EQ(m.GetPosition(), 8);
    EXPECT_EQ(m.GetU32(), 9u);
}

TEST(TQMsgWire, BlockEndingWithoutItsPadLeavesThePositionAtTheEnd)
{
    Bytes wire = Received(0, 1, 5, {1, 2, 3, 4, 5});
    CTQMSG m(wire);
    uint8_t back[5];
    EXPECT_EQ(m.GetBytes(back, 5), 1);
    // The padded size would be 8, yet the record ends at 5. The position stops at the end, which
    // keeps GetRemaining at 0 instead of negative.
    EXPECT_EQ(m.GetPosition(), 5);
    EXPECT_EQ(m.GetRemaining(), 0);
    EXPECT_EQ(m.GetU8(), 0);
    EXPECT_EQ(m.GetError(), 1);
}

// ---- construction and growth ------------------------------------------------

TEST(TQMsgBuild, BuffersGrowInPagesAboveWhatIsNeeded)
{
    // The constructor takes the first multiple of 4096 that is larger than header plus data. 4087
    // + 8 = 4095 fits one page, while 4088 + 8 = 4096 already takes a second.
    struct Case {
        int initial;
        int capacity;
    } cases[] = {{0, 4096}, {4087, 4096}, {4088, 8192}, {4096, 8192}, {256, 4096}};
    for (const Case& c : cases) {
        CTQMSG m(1, 2, c.initial);
        EXPECT_EQ(m.GetCapacity(), c.capacity) << c.initial;
        EXPECT_EQ(m.GetLength(), c.initial) << c.initial;
    }

    CTQMSG m(1, 2);
    // 1022 words are 4088 bytes, or 4096 with the header. Growing by writes may fill a page
    // exactly, unlike construction with an initial length of 4088, and the next word needs 4100
    // bytes and brings the second page.
    for (int i = 0; i < 1022; ++i)
        m.PutU32(static_cast<uint32_t>(i));
    EXPECT_EQ(m.GetCapacity(), 4096);
    m.PutU32(1022);
    EXPECT_EQ(m.GetCapacity(), 8192);
    // The space added by growing looks like a fresh buffer.
    EXPECT_EQ(m.GetData()[4092], 0xFF);
    // Reading all 1023 values back shows that growing kept the data written before it.
    m.Rewind();
    for (int i = 0; i <= 1022; ++i)
        ASSERT_EQ(m.GetU32(), static_cast<uint32_t>(i));
}

TEST(TQMsgBuild, InitialLengthHoldsFillBytesUntilOverwritten)
{
    CTQMSG m(0, 7, 256);
    EXPECT_EQ(DataOf(m), Bytes(256, 0xFF));
    EXPECT_EQ(m.GetPosition(), 0);
    m.PutU32(1);
    // A write makes the record end where the write ended, so the initial 256 bytes shrink to 4.
    EXPECT_EQ(m.GetLength(), 4);
}

TEST(TQMsgBuild, WritingAfterRewindCutsTheRecord)
{
    CTQMSG m(0, 7);
    m.PutU32(1);
    m.PutU32(2);
    m.PutU32(3);
    m.Rewind();
    // The two bytes replace a record of 12; what lay behind them is no longer part of the data.
    m.PutU16(0xAAAA);
    EXPECT_EQ(DataOf(m), (Bytes{0xAA, 0xAA}));
}

TEST(TQMsgBuild, RefusedInitialLengthGivesRecordWithoutBuffer)
{
    // One value below the allowed range and one above it. The object is still usable, with its
    // header words kept and a length of 0.
    for (int initial : {-1, kTQMsgMaxDataLength + 1}) {
        CTQMSG m(3, 9, initial);
        EXPECT_EQ(m.GetLength(), 0) << initial;
        EXPECT_EQ(m.GetData(), nullptr) << initial;
        EXPECT_EQ(WireOf(m), (Bytes{3, 0, 9, 0, 0, 0, 0, 0})) << initial;
        m.SetFirstWord(5); // no buffer: nothing happens
        EXPECT_EQ(m.GetFirstWord(), 3);
        // It can still be written: the first write allocates.
        EXPECT_EQ(m.PutU32(0x01020304), 1);
        EXPECT_EQ(WireOf(m), (Bytes{3, 0, 9, 0, 4, 0, 0, 0, 4, 3, 2, 1})) << initial;
    }
    // The limit itself is accepted: the largest data length plus the 8-byte header is the largest
    // total size.
    CTQMSG full(0, 1, kTQMsgMaxDataLength);
    EXPECT_EQ(full.GetLength(), kTQMsgMaxDataLength);
    EXPECT_EQ(full.GetTotalSize(), kTQMsgMaxTotalSize);
}

TEST(TQMsgBuild, SetFirstWordReachesTheWire)
{
    CTQMSG m(1, 2);
    m.PutU32(0);
    m.SetFirstWord(0x7fff);
    EXPECT_EQ(m.GetFirstWord(), 0x7fff);
    // The low byte comes first, so 0x7fff shows as FF 7F.
    Bytes wire = WireOf(m);
    EXPECT_EQ(wire[0], 0xFF);
    EXPECT_EQ(wire[1], 0x7F);
}

TEST(TQMsgBuild, PaddedBlockAtTheEndOfTheBufferGrowsIt)
{
    // 4083 data bytes leave 5 bytes of the first page; a 5-byte block with
    // its padding needs 8, so the buffer must grow before the position moves
    // past its end.
    CTQMSG m(0, 1);
    const Bytes filler(4083, 0x11);
    m.PutBytes(filler.data(), 4083);
    ASSERT_EQ(m.GetLength(), 4084);
    // A block of 4083 bytes is padded to 4084, so the odd length has to be built from 4080 bytes,
    // which need no padding, and three single bytes, which get none.
    m.Rewind();
    m.PutBytes(filler.data(), 4080);
    m.PutByte(1);
    m.PutByte(2);
    m.PutByte(3);
    ASSERT_EQ(m.GetLength(), 4083);
    ASSERT_EQ(m.GetCapacity(), 4096);
    const uint8_t five[] = {9, 8, 7, 6, 5};
    EXPECT_EQ(m.PutBytes(five, 5), 1);
    // Padding depends on the size of the block and not on where it starts: 4083 + 8 = 4091, which
    // is not a multiple of four. With the header that is 4099 bytes, three more than the first
    // page holds.
    EXPECT_EQ(m.GetLength(), 4088 + 3);
    EXPECT_GE(m.GetCapacity(), m.GetTotalSize());
    Bytes wire = WireOf(m); // reads GetTotalSize bytes: in bounds under ASan
    EXPECT_EQ(wire.size(), 4099u);
    EXPECT_EQ(Bytes(wire.end() - 8, wire.end()), (Bytes{9, 8, 7, 6, 5, 0xFF, 0xFF, 0xFF}));
}

TEST(TQMsgBuild, WritesBeyondTheWireLimitAreRefused)
{
    ReportCapture capture;
    CTQMSG m(0, 1);
    Bytes big(kTQMsgMaxDataLength - 4, 0x5A);
    ASSERT_EQ(m.PutBytes(big.data(), static_cast<int>(big.size())), 1);
    EXPECT_EQ(m.PutU32(7), 1); // exactly at the limit
    EXPECT_EQ(m.GetTotalSize(), kTQMsgMaxTotalSize);
    // Drops whatever was reported so far, so the list checked below holds the refused writes
    // alone.
    capture.Take();

    EXPECT_EQ(m.PutByte(1), 0);
    EXPECT_EQ(m.PutU16(1), 0);
    EXPECT_EQ(m.PutU32(1), 0);
    EXPECT_EQ(m.PutString(CTQString("x")), 0);
    EXPECT_EQ(m.PutBytes("x", 1), 0);
    // A refused write leaves the length as it was, and each of the five made exactly one report.
    EXPECT_EQ(m.GetLength(), kTQMsgMaxDataLength);
    EXPECT_EQ(capture.Take(), (std::vector<int>{2196, 2196, 2196, 2196, 2196}));

    // An empty string still needs its length word.
    CTQMSG n(0, 1, 0);
    // Padding rounds this size up by three to the full limit, leaving no room for the 4-byte
    // length word.
    Bytes almost(kTQMsgMaxDataLength - 3, 0x5A);
    ASSERT_EQ(n.PutBytes(almost.data(), static_cast<int>(almost.size())), 1);
    EXPECT_EQ(n.PutString(CTQString()), 0);
    EXPECT_EQ(n.GetLength(), kTQMsgMaxDataLength);
}

// ---- received records ---------------------------------------------------------

TEST(TQMsgReceived, WrapsWithoutCopying)
{
    Bytes wire = Received(0x7fff, 20113, 4, {1, 2, 3, 4});
    // The record points into wire, as the GetData check shows, so wire must outlive it and must
    // not be resized meanwhile.
    CTQMSG m(wire);
    EXPECT_FALSE(m.IsOwned());
    EXPECT_EQ(m.GetFirstWord(), 0x7fff);
    EXPECT_EQ(m.GetCode(), 20113);
    EXPECT_EQ(m.GetLength(), 4);
    // The capacity is the size of the received bytes, 8 + 4, and is not rounded up to a page.
    EXPECT_EQ(m.GetCapacity(), 12);
    EXPECT_EQ(m.GetData(), wire.data() + 8);
    EXPECT_EQ(m.GetU32(), 0x04030201u);
}

TEST(TQMsgReceived, BadHeadersGiveAnEmptyRecord)
{
    // The first two cases supply every byte they announce, so only the size limit can refuse them.
    // The last is within the limit but one byte short.
    struct Case {
        const char* name;
        int32_t length;
        size_t present; // data bytes actually there
    } cases[] = {
        {"beyond the data limit", 1000001, 1000001},
        {"total above 1,000,000", kTQMsgMaxDataLength + 1, kTQMsgMaxDataLength + 1},
        {"negative", -1, 16},
        {"more than present", 20, 19},
    };
    for (const Case& c : cases) {
        Bytes wire = Received(5, 6, c.length, Bytes(c.present, 0));
        CTQMSG m(wire);
        // Both header words become 0xFFFF instead of keeping the received 5 and 6, so the code of
        // a refused header is not mistaken for a real one.
        EXPECT_EQ(m.GetFirstWord(), 0xFFFF) << c.name;
        EXPECT_EQ(m.GetCode(), 0xFFFF) << c.name;
        EXPECT_EQ(m.GetLength(), 0) << c.name;
        EXPECT_EQ(m.GetData(), nullptr) << c.name;
        EXPECT_EQ(m.GetU8(), 0) << c.name;
        EXPECT_EQ(m.GetError(), 1) << c.name;
    }
    // Three bytes cannot hold a header, so there is no length to judge; the result is the same
    // 0xFFFF mark.
    Bytes shortHeader = {1, 2, 3};
    CTQMSG m(shortHeader);
    EXPECT_EQ(m.GetCode(), 0xFFFF);

    // The other side of the limit: exactly the largest length is still accepted.
    Bytes largest = Received(5, 6, kTQMsgMaxDataLength, Bytes(kTQMsgMaxDataLength, 0));
    CTQMSG ok(largest);
    EXPECT_EQ(ok.GetCode(), 6);
    EXPECT_EQ(ok.GetTotalSize(), kTQMsgMaxTotalSize);
}

TEST(TQMsgReceived, CuttingAStreamIntoRecords)
{
    // Two bytes of another record lie before the one cut at offset 2.
    auto at2 = [](const Bytes& record) {
        Bytes b{0xAA, 0xBB};
        b.insert(b.end(), record.begin(), record.end());
        return b;
    };
    auto plus = [](Bytes b, const Bytes& more) {
        b.insert(b.end(), more.begin(), more.end());
        return b;
    };
    const Bytes four = Received(1, 2, 4, {1, 2, 3, 4});
    struct Case {
        // The fill is kept apart from the buffer size so that the same bytes can be tried as
        // partly arrived.
        const char* what;
        Bytes buffer;
        size_t fill; // bytes held (may lie beyond the offset's end)
        int64_t max;
        TQRecordCutKind kind;
        int64_t dataLength;
        size_t total;
    };
    // With the record at offset 2, its header is complete at a fill of 10 and its 4 data bytes at
    // 14. From 10 on the announced length is returned even while data is missing, but the total is
    // set only for a whole record. A length that is negative or above the limit is bad as soon as
    // the header is there, without waiting for data.
    const Case cases[] = {
        {"nothing at the offset", at2({}), 2, kTQMsgMaxDataLength, TQ_CUT_NEED_MORE, 0, 0},
        {"the offset beyond what is held", at2({}), 1, kTQMsgMaxDataLength, TQ_CUT_NEED_MORE, 0, 0},
        {"a header short of a byte", at2(four), 9, kTQMsgMaxDataLength, TQ_CUT_NEED_MORE, 0, 0},
        {"an empty record", at2(Received(1, 2, 0, {})), 10, kTQMsgMaxDataLength, TQ_CUT_RECORD, 0, 8},
        {"data short of a byte", at2(four), 13, kTQMsgMaxDataLength, TQ_CUT_NEED_MORE, 4, 0},
        {"a whole record", at2(four), 14, kTQMsgMaxDataLength, TQ_CUT_RECORD, 4, 12},
        {"a whole record and more", plus(at2(four), {9, 9, 9}), 17, kTQMsgMaxDataLength, TQ_CUT_RECORD, 4, 12},
        {"a negative length", at2(Received(1, 2, -1, {})), 10, kTQMsgMaxDataLength, TQ_CUT_BAD, -1, 0},
        {"a length at the reader's limit", at2(four), 14, 4, TQ_CUT_RECORD, 4, 12},
        {"a length past the reader's limit", at2(four), 10, 3, TQ_CUT_BAD, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fill counts from the start of the buffer, not from the offset. In the case with a
        // fill of 1, an unsigned 1 - 2 would wrap to a huge count, so the result must still be
        // that more is needed.
        const TQRecordCut cut = CutTQRecord(c.buffer.data(), 2, c.fill, c.max);
        EXPECT_EQ(cut.kind, c.kind);
        EXPECT_EQ(cut.dataLength, c.dataLength);
        EXPECT_EQ(cut.total, c.total);
    }
}

TEST(TQMsgReceived, WritesAreReportedAndLeaveTheBufferAlone)
{
    ReportCapture capture;
    Bytes wire = Received(1, 2, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    const Bytes before = wire;
    CTQMSG m(wire);
    m.Rewind();
    EXPECT_EQ(m.PutU32(0), 0);
    EXPECT_EQ(m.PutByte(0), 0);
    EXPECT_EQ(m.PutString(CTQString("a")), 0);
    EXPECT_EQ(m.PutBytes("abc", 3), 0);
    // A received record refuses writes with a different report number than the 2196 given for a
    // full record.
    EXPECT_EQ(capture.Take(), (std::vector<int>{2193, 2193, 2193, 2193}));
    EXPECT_EQ(wire, before);
    EXPECT_EQ(m.GetLength(), 8);
    // The refused writes did not move the position either, so this reads the first word.
    EXPECT_EQ(m.GetU32(), 0x04030201u);

    Bytes bad = Received(1, 2, -4, {});
    // A record emptied by a bad header also refuses writes, whereas one built with a refused
    // initial length allocates at its first write.
    CTQMSG empty(bad);
    EXPECT_EQ(empty.PutU32(1), 0);
    EXPECT_EQ(capture.Take(), (std::vector<int>{2193}));
}

// ---- reading past the end --------------------------------------------------------

TEST(TQMsgRead, ReadsPastTheEndYieldZeroAndKeepThePosition)
{
    // Each reader folds its outcome into one number that must be 0, covering both the value and
    // any success result.
    struct Case {
        const char* name;
        Bytes data;
        std::function<uint64_t(CTQMSG&)> read;
    } cases[] = {
        {"u8 of none", {}, [](CTQMSG& m) { return m.GetU8(); }},
        {"u16 of 1", {0xAA}, [](CTQMSG& m) { return m.GetU16(); }},
        {"s16 of 1", {0xAA}, [](CTQMSG& m) { return static_cast<uint64_t>(m.GetS16()); }},
        {"u32 of 3", {1, 2, 3}, [](CTQMSG& m) { return m.GetU32(); }},
        {"s32 of 3", {1, 2, 3}, [](CTQMSG& m) { return static_cast<uint64_t>(m.GetS32()); }},
        {"read16 of 1", {1}, [](CTQMSG& m) { return static_cast<uint64_t>(m.Read16(nullptr)); }},
        {"read32 of 3",
         {1, 2, 3},
         [](CTQMSG& m) {
             uint32_t v = 0;
             return static_cast<uint64_t>(m.Read32(&v) + v);
         }},
        {"bytes 5 of 4",
         {1, 2, 3, 4},
         [](CTQMSG& m) {
             // The data begins with 1, so if some bytes were copied before the failure, b[0] would
             // make the sum non-zero.
             uint8_t b[5] = {};
             return static_cast<uint64_t>(m.GetBytes(b, 5) + b[0]);
         }},
        {"bytes negative", {1, 2, 3, 4}, [](CTQMSG& m) { return static_cast<uint64_t>(m.GetBytes(nullptr, -1)); }},
        {"rect of 12", Bytes(12, 1),
         [](CTQMSG& m) {
             // Twelve bytes cover x, y and dx; dy is the field that fails and has to read as 0.
             CDXYRect r = m.GetRect();
             return static_cast<uint64_t>(r.dy);
         }},
    };
    for (const Case& c : cases) {
        Bytes wire = Received(0, 1, static_cast<int32_t>(c.data.size()), c.data);
        CTQMSG m(wire);
        int startPos = 0;
        EXPECT_EQ(c.read(m), 0u) << c.name;
        EXPECT_EQ(m.GetError(), 1) << c.name;
        // A failed read does not move; a rectangle keeps the fields it read
        // before the failing one.
        if (std::string(c.name).rfind("rect", 0) != 0) {
            EXPECT_EQ(m.GetPosition(), startPos) << c.name;
        }
    }
}

TEST(TQMsgRead, TheErrorFlagIsSticky)
{
    CTQMSG r(0, 1);
    r.PutString(CTQString("abc"));
    r.PutByte(1);
    r.PutByte(2);
    r.PutByte(3);
    r.Rewind();
    // Asks for 100 of the 11 bytes just to set the flag; the read fails before the null
    // destination matters.
    EXPECT_EQ(r.GetBytes(nullptr, 100), 0);
    ASSERT_EQ(r.GetError(), 1);
    // Strings and colours refuse to read while the flag is set.
    CTQString s("keep");
    // A complete string lies at position 0, so only the flag can be the reason for the refusal.
    EXPECT_EQ(r.GetString(s), 0);
    EXPECT_STREQ(s.GetAnsi(), "keep");
    EXPECT_EQ(r.GetPosition(), 0);
    EXPECT_EQ(r.GetColor(), 0u);
    EXPECT_EQ(r.GetPosition(), 0);
    // Fixed readers still read; the flag stays.
    EXPECT_EQ(r.GetU32(), 3u);
    EXPECT_EQ(r.GetError(), 1);
}

TEST(TQMsgRead, StringLengthWords)
{
    // The text limit is 10000 bytes, not characters. Longer text that is fully present counts as
    // read: the string becomes empty and the position passes the padded text, so 10001 bytes end
    // at 4 + 10004 = 10008. If the word announces more than remains, the read fails with the
    // string untouched, but the position stays behind the word at 4, unlike the fixed-size reads.
    // An odd UTF-16 count of 5 gives 2 characters and still skips 8 bytes.
    struct Case {
        const char* name;
        uint32_t word;
        size_t present; // text bytes after the word
        int result;
        int position; // after the read
        int chars;    // of the string read (-1: untouched)
    } cases[] = {
        {"12000 present: skipped", 12000, 12000, 1, 12004, 0},
        {"10001 present: skipped", 10001, 10004, 1, 10008, 0},
        {"10000 present: read", 10000, 10000, 1, 10004, 10000},
        {"UTF-16 10000 bytes: read", 0x80000000u | 10000, 10000, 1, 10004, 5000},
        {"UTF-16 12000 bytes: skipped", 0x80000000u | 12000, 12000, 1, 12004, 0},
        {"more than remains", 9, 8, 0, 4, -1},
        {"UTF-16 more than remains", 0x80000000u | 40, 36, 0, 4, -1},
        {"huge 8-bit", 0x7FFFFFFFu, 16, 0, 4, -1},
        {"huge UTF-16", 0xFFFFFFFFu, 16, 0, 4, -1},
        {"odd UTF-16 byte count", 0x80000000u | 5, 8, 1, 12, 2},
        {"unpadded text at the end", 5, 5, 1, 9, 5},
    };
    for (const Case& c : cases) {
        Bytes data(4 + c.present, 'q');
        // Overwrites the first four filler bytes with the length word under test; the rest stays
        // as text.
        std::memcpy(data.data(), &c.word, 4);
        Bytes wire = Received(0, 1, static_cast<int32_t>(data.size()), data);
        CTQMSG m(wire);
        CTQString s("untouched");
        EXPECT_EQ(m.GetString(s), c.result) << c.name;
        EXPECT_EQ(m.GetError(), c.result ? 0 : 1) << c.name;
        EXPECT_EQ(m.GetPosition(), c.position) << c.name;
        if (c.chars < 0)
            EXPECT_STREQ(s.GetAnsi(), "untouched") << c.name;
        else
            EXPECT_EQ(s.GetLength(), c.chars) << c.name;
    }
}

TEST(TQMsgRead, StringValueIsEmptyUtf16WhenNothingCanBeRead)
{
    // Two bytes are too few for a length word.
    Bytes wire = Received(0, 1, 2, {1, 0});
    CTQMSG m(wire);
    CTQString s = m.GetStringValue();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    // The returned value looks like a genuinely empty string, so a caller has to ask GetError to
    // tell a failure apart.
    EXPECT_EQ(m.GetError(), 1);

    CTQMSG w(0, 1);
    w.PutString(CTQString("hi"));
    w.Rewind();
    CTQString v = w.GetStringValue();
    EXPECT_STREQ(v.GetAnsi(), "hi");
}

// Every field type in one record; cut it at every offset, wrap the part
// with its header's length made to match, and read it all back.
TEST(TQMsgRead, EveryCutOfAValidRecordReadsSafely)
{
    CTQMSG full(4, 20113);
    full.PutByte(0x81);
    full.PutU16(0x8001);
    full.PutString(CTQString("name"));
    full.PutU32(0xCAFEBABE);
    full.PutByte(10);
    full.PutByte(20);
    full.PutByte(30);
    full.PutString(CTQString(u"\u00e9t\u00e9"));
    for (int32_t v : {1, -2, 3, -4})
        full.PutU32(static_cast<uint32_t>(v));
    for (int16_t v : {-5, 6, -7, 8})
        full.PutU16(static_cast<uint16_t>(v));
    const uint8_t block[] = {1, 2, 3, 4, 5, 6, 7};
    full.PutBytes(block, 7);
    // Takes up just its 4-byte length word, so later cuts also fall inside a string that has no
    // text.
    full.PutString(CTQString(TQSTR_ANSI));
    full.PutU32(99);
    const Bytes wire = WireOf(full);

    for (size_t cut = 0; cut <= wire.size(); ++cut) {
        // Exactly `cut` bytes on the heap, so ASan sees any over-read.
        auto buf = std::make_unique<uint8_t[]>(cut ? cut : 1);
        std::memcpy(buf.get(), wire.data(), cut);
        if (cut >= 8) {
            // Without this the header would announce more than is present, and each shortened
            // record would be refused as a whole before a field reader met the cut.
            int32_t len = static_cast<int32_t>(cut - 8);
            std::memcpy(buf.get() + 4, &len, 4);
        }
        CTQMSG m(std::span<uint8_t>(buf.get(), cut));
        if (cut < 8) {
            EXPECT_EQ(m.GetCode(), 0xFFFF);
        } else {
            EXPECT_EQ(m.GetCode(), 20113);
        }
        // These reads must stay in the same order as the Put calls above; a field added there
        // needs its reader here.
        uint8_t a = m.GetU8();
        uint16_t b = m.GetU16();
        CTQString s1 = m.GetStringValue();
        uint32_t c = m.GetU32();
        uint32_t colour = m.GetColor();
        CTQString s2 = m.GetStringValue();
        CDXYRect r = m.GetRect();
        CDXYRect r16 = m.GetRect16();
        uint8_t got[7] = {};
        int blockOk = m.GetBytes(got, 7);
        CTQString s3 = m.GetStringValue();
        uint32_t last = m.GetU32();

        bool whole = cut == wire.size();
        // The last field ends at the last byte, so a shorter cut makes at least one read fail, and
        // the flag then stays set to the end.
        EXPECT_EQ(m.GetError(), whole ? 0 : 1) << cut;
        EXPECT_LE(m.GetPosition(), m.GetLength()) << cut;
        if (whole) {
            EXPECT_EQ(a, 0x81);
            EXPECT_EQ(b, 0x8001);
            EXPECT_STREQ(s1.GetAnsi(), "name");
            EXPECT_EQ(c, 0xCAFEBABEu);
            // 10, 20 and 30 are 0A, 14 and 1E, with the first byte lowest.
            EXPECT_EQ(colour, 0x1E140Au);
            // Each character is narrowed to one byte for the comparison, which loses nothing
            // because all three are below 0x100.
            EXPECT_EQ(Bytes(s2.GetWide(), s2.GetWide() + 3), (Bytes{0xE9, 't', 0xE9}));
            EXPECT_EQ(r.dy, -4);
            EXPECT_EQ(r16.x, -5);
            EXPECT_EQ(blockOk, 1);
            EXPECT_EQ(std::memcmp(got, block, 7), 0);
            EXPECT_TRUE(s3.IsEmpty());
            EXPECT_EQ(last, 99u);
        } else if (cut >= 8 + 3) {
            // Fields wholly before the cut still read correctly.
            EXPECT_EQ(a, 0x81) << cut;
            EXPECT_EQ(b, 0x8001) << cut;
        }
    }
}

// ---- copies ------------------------------------------------------------------------

TEST(TQMsgCopy, ClonesOwnTheirData)
{
    Bytes wire = Received(9, 20114, 8, {1, 2, 3, 4, 5, 6, 7, 8});
    auto received = std::make_unique<CTQMSG>(wire);
    received->SetStreamFlag(1);
    // Moves the position to 4, so that the tail copy starts at the fifth byte and the other two
    // can show that a copy starts again at 0.
    received->GetU32();

    // The Clone calls hand over an object the caller must delete, hence the unique_ptr around
    // each.
    std::unique_ptr<CTQMSG> clone(received->Clone());
    std::unique_ptr<CTQMSG> extended(received->CloneExtended(8));
    std::unique_ptr<CTQMSG> tail(received->CloneFromPosition());
    received.reset();
    // A copy that still pointed into the receive buffer would now show zeros.
    std::fill(wire.begin(), wire.end(), 0); // the receive buffer is reused

    ASSERT_TRUE(clone && extended && tail);
    for (CTQMSG* m : {clone.get(), extended.get(), tail.get()}) {
        EXPECT_TRUE(m->IsOwned());
        EXPECT_EQ(m->GetFirstWord(), 9);
        EXPECT_EQ(m->GetCode(), 20114);
        EXPECT_EQ(m->GetPosition(), 0);
        EXPECT_EQ(m->GetStreamFlag(), 1);
    }
    EXPECT_EQ(DataOf(*clone), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // The added bytes are 0, not the 0xFF that fresh space in a new record holds.
    EXPECT_EQ(DataOf(*extended), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(DataOf(*tail), (Bytes{5, 6, 7, 8}));
    // 20114 is 0x4E92. The length word is 4, counted anew for the tail and not taken over from the
    // source's 8.
    EXPECT_EQ(WireOf(*tail), (Bytes{9, 0, 0x92, 0x4E, 4, 0, 0, 0, 5, 6, 7, 8}));
}

TEST(TQMsgCopy, ExtendedCopyBeyondTheLimitIsRefused)
{
    // Four bytes below the limit, so extending by 4 just fits and by 5 does not. A refusal, also
    // for a negative count, is a null pointer and not a shortened copy.
    CTQMSG m(0, 1, kTQMsgMaxDataLength - 4);
    std::unique_ptr<CTQMSG> fits(m.CloneExtended(4));
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->GetLength(), kTQMsgMaxDataLength);
    EXPECT_EQ(std::unique_ptr<CTQMSG>(m.CloneExtended(5)), nullptr);
    EXPECT_EQ(std::unique_ptr<CTQMSG>(m.CloneExtended(-1)), nullptr);
}

TEST(TQMsgCopy, IsEqualIgnoresTheSinkId)
{
    // Against a, b differs in the first word only, c in the code, and d, after the extra byte
    // below, in the length.
    CTQMSG a(1, 50);
    CTQMSG b(2, 50);
    CTQMSG c(1, 51);
    CTQMSG d(1, 50);
    for (CTQMSG* m : {&a, &b, &c, &d})
        m->PutU32(7);
    d.PutByte(0);
    EXPECT_TRUE(a.IsEqual(b));
    EXPECT_FALSE(a.IsEqual(c));
    EXPECT_FALSE(a.IsEqual(d));
    b.Rewind();
    // Same code and same length as a, so only the data bytes can make the two differ.
    b.PutU32(8);
    EXPECT_FALSE(a.IsEqual(b));
    // Without data the code alone decides, and the differing first words 0 and 5 do not matter.
    EXPECT_TRUE(CTQMSG(0, 1).IsEqual(CTQMSG(5, 1)));
}

} // namespace

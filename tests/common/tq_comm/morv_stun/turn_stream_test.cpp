#include "tq_comm/morv_stun/turn_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_relay.h"
#include "support/held_resolver.h"
#include "support/test_controller.h"
#include "tq_comm/morv_stun/serverpool.h"
#include "tq_comm/tqserver.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"

namespace {

using kestrel_test::CFakeRelay;
using kestrel_test::EncodeRecord;
using kestrel_test::RecordWriter;

constexpr int kWaitMs = 10000;

std::vector<uint8_t> Key(uint8_t seed)
{
    std::vector<uint8_t> key(kTurnKeyBytes);
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = uint8_t(seed + i * 3);
    return key;
}

std::vector<uint8_t> StartData(int port, const std::vector<uint8_t>& key, const std::string& host)
{
    RecordWriter w;
    w.U32(0xDEADBEEF).U32(uint32_t(port)).Bytes(key.data(), key.size()).Str8(host);
    return w.Data();
}

// A 21222 or 21223 record as the session hands it over.
std::unique_ptr<CTQMSG> Record(uint16_t code, const std::vector<uint8_t>& data)
{
    auto msg = std::make_unique<CTQMSG>(0, code);
    msg->PutBytes(data.data(), int(data.size()));
    msg->Rewind();
    return msg;
}

std::vector<uint8_t> OpenBytes(const std::vector<uint8_t>& key)
{
    RecordWriter w;
    w.U32(1).U32(0).Bytes(key.data(), key.size());
    std::vector<uint8_t> out = EncodeRecord(0, TQMSG_TURN_OPEN, w.Data());
    std::vector<uint8_t> ready = EncodeRecord(0, TQMSG_TURN_READY, {});
    out.insert(out.end(), ready.begin(), ready.end());
    return out;
}

// The owner of a pool: keeps every record with its stream flag.
class StreamOwner : public CSocketSink {
public:
    struct Seen {
        uint16_t code;
        int stream;
        std::vector<uint8_t> data;
    };
    StreamOwner() : CSocketSink(0) {}
    void OnMessage(CTQMSG* msg) override
    {
        Seen s{msg->GetCode(), msg->GetStreamFlag(), {}};
        if (msg->GetLength() > 0)
            s.data.assign(msg->GetData(), msg->GetData() + msg->GetLength());
        std::lock_guard<std::mutex> guard(m_lock);
        m_seen.push_back(std::move(s));
        m_changed.notify_all();
    }
    bool WaitFor(size_t n, int ms = kWaitMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(ms), [&] { return m_seen.size() >= n; });
    }
    std::vector<Seen> SeenRecords()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_seen;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
};

// ---------------------------------------------------------------------------
// The record buffer

class RecordBufferTest : public ::testing::Test {
protected:
    void Put(const std::vector<uint8_t>& bytes)
    {
        ASSERT_LE(bytes.size(), buffer.FreeBytes());
        if (bytes.empty())
            return;
        std::memcpy(buffer.FreeSpace(), bytes.data(), bytes.size());
        buffer.Added(bytes.size());
    }
    static std::vector<uint8_t> Data(uint32_t n, uint8_t seed, uint32_t recordExtra = 0)
    {
        RecordWriter w;
        std::vector<uint8_t> payload(n);
        for (uint32_t i = 0; i < n; ++i)
            payload[i] = uint8_t(seed + i);
        w.U32(n).Bytes(payload.data(), payload.size());
        std::vector<uint8_t> data = w.Data();
        data.resize(data.size() + recordExtra);
        return EncodeRecord(0, TQMSG_TURN_DATA, data);
    }
    static std::vector<uint8_t> Header(uint16_t code, int32_t length)
    {
        std::vector<uint8_t> h(8);
        tqbytes::PutLE16(h.data() + 2, code);
        tqbytes::PutLE32(h.data() + 4, uint32_t(length));
        return h;
    }
    void SetUp() override { ASSERT_TRUE(buffer.Allocate()); }
    CTurnRecordBuffer buffer{4096};
};

TEST_F(RecordBufferTest, RecordsAreCutOnceAByteBeyondTheHeaderIsHeld)
{
    auto plus = [](std::vector<uint8_t> v, std::vector<uint8_t> more) {
        v.insert(v.end(), more.begin(), more.end());
        return v;
    };
    const std::vector<uint8_t> empty = EncodeRecord(0, 20245, {});
    const std::vector<uint8_t> twelve = EncodeRecord(0, 21224, {7, 0, 0, 0});
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        CTurnRecordBuffer::Cut cut;
        size_t total;
    };
    const Case cases[] = {
        {"nothing", {}, CTurnRecordBuffer::CUT_NEED_MORE, 0},
        {"an empty record alone", empty, CTurnRecordBuffer::CUT_NEED_MORE, 0},
        {"an empty record and one byte", plus(empty, {0}), CTurnRecordBuffer::CUT_RECORD, 8},
        {"a 12-byte record", twelve, CTurnRecordBuffer::CUT_RECORD, 12},
        {"a record short of a byte", std::vector<uint8_t>(twelve.begin(), twelve.end() - 1),
         CTurnRecordBuffer::CUT_NEED_MORE, 0},
        {"a negative length", plus(Header(1, -1), {0}), CTurnRecordBuffer::CUT_BAD, 0},
        {"a record beyond the buffer", plus(Header(1, 4096 - 7), {0}), CTurnRecordBuffer::CUT_BAD, 0},
        {"a record that just fits", plus(Header(1, 4096 - 8), {0}), CTurnRecordBuffer::CUT_NEED_MORE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        buffer.Clear();
        Put(c.bytes);
        size_t total = 0;
        EXPECT_EQ(buffer.NextRecord(&total), c.cut);
        if (c.cut == CTurnRecordBuffer::CUT_RECORD) {
            EXPECT_EQ(total, c.total);
        }
    }
}

TEST_F(RecordBufferTest, DataPayloadsComeWholeAtEveryCut)
{
    std::vector<uint8_t> rec = Data(5, 40);
    ASSERT_EQ(rec.size(), 20u);
    for (size_t cut = 0; cut <= rec.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        buffer.Clear();
        Put(std::vector<uint8_t>(rec.begin(), rec.begin() + long(cut)));
        uint8_t out[16] = {};
        size_t n = 0;
        if (cut < rec.size()) {
            EXPECT_EQ(buffer.NextData(out, sizeof out, &n), 0);
            Put(std::vector<uint8_t>(rec.begin() + long(cut), rec.end()));
        }
        ASSERT_EQ(buffer.NextData(out, sizeof out, &n), 1);
        EXPECT_EQ(n, 5u);
        EXPECT_EQ(std::vector<uint8_t>(out, out + 5), std::vector<uint8_t>({40, 41, 42, 43, 44}));
        EXPECT_EQ(buffer.Fill(), 0u);
    }
}

TEST_F(RecordBufferTest, ReceiveSkipsOtherRecordsResynchronisesAndChecksLengths)
{
    // Garbage with an impossible length, a ping, a data block longer than
    // its record, one longer than the caller's buffer, an empty block, then
    // the block that is taken.
    Put(Header(999, -20));
    Put({1, 2, 3});
    Put(EncodeRecord(0, TQMSG_TURN_PING, {7, 0, 0, 0}));
    std::vector<uint8_t> lying = Data(4, 1);
    tqbytes::PutLE32(lying.data() + 8, 9); // claims 9 payload bytes in a 8-byte data part
    Put(lying);
    Put(Data(12, 1)); // longer than the 8-byte buffer below
    Put(Data(0, 0));
    Put(Data(6, 100));
    uint8_t out[8] = {};
    size_t n = 0;
    ASSERT_EQ(buffer.NextData(out, sizeof out, &n), 1);
    EXPECT_EQ(n, 6u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), std::vector<uint8_t>({100, 101, 102, 103, 104, 105}));
    EXPECT_EQ(buffer.Fill(), 0u);
    EXPECT_EQ(buffer.NextData(out, sizeof out, &n), 0);
}

TEST_F(RecordBufferTest, ResyncTakesOnlyADataHeaderWhoseRecordFits)
{
    // A data code whose length passes the buffer is no place to resume.
    Put(Header(1, 1 << 30));
    Put(Header(TQMSG_TURN_DATA, 1 << 30));
    Put(Data(3, 9));
    uint8_t out[8] = {};
    size_t n = 0;
    ASSERT_EQ(buffer.NextData(out, sizeof out, &n), 1);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(out[0], 9);
}

// ---------------------------------------------------------------------------
// The address cache

TEST(TurnAddressCache, KeyedByHostEightSlotsLatestWins)
{
    ClearServerAddressCache();
    auto entry = [](const std::string& host, int lastByte) {
        ServerEntry e{};
        std::strncpy(e.host, host.c_str(), sizeof e.host - 1);
        e.addrLen = 16;
        e.family = 2;
        e.addr[7] = uint8_t(lastByte);
        return e;
    };
    for (int i = 0; i < kTurnAddressCacheSlots; ++i)
        CacheServerAddress(entry("relay" + std::to_string(i), i));
    CacheServerAddress(entry("relay-extra", 99)); // no room
    CacheServerAddress(entry("relay3", 33));      // replaces its own slot

    ServerEntry probe{};
    std::strcpy(probe.host, "relay-extra");
    EXPECT_FALSE(LookupServerAddress(&probe));
    std::strcpy(probe.host, "relay3");
    ASSERT_TRUE(LookupServerAddress(&probe));
    EXPECT_EQ(probe.addr[7], 33);
    EXPECT_EQ(probe.addrLen, 16);
    std::strcpy(probe.host, "relay7");
    ASSERT_TRUE(LookupServerAddress(&probe));
    EXPECT_EQ(probe.addr[7], 7);
    ClearServerAddressCache();
}

// ---------------------------------------------------------------------------
// Streams over the fake relay

TEST(TurnStreamMessage, StartRecordIsReadAndPortZeroMeans1443)
{
    struct Case {
        int port;
        int expected;
    };
    for (Case c : {Case{0, kTurnDefaultPort}, Case{5000, 5000}}) {
        auto msg = Record(kTurnStreamStartCode, StartData(c.port, Key(1), "relay.example"));
        CTURNStream* s = new CTURNStream();
        EXPECT_EQ(s->GetStartFlag(), -1);
        ASSERT_TRUE(s->SetFromMessage(msg.get()));
        EXPECT_EQ(s->GetPort(), c.expected);
        EXPECT_STREQ(s->GetHost(), "relay.example");
        EXPECT_EQ(s->GetStartFlag(), 1);
        s->Release();
    }
    // A host of 300 characters keeps its first 255.
    auto longHost = Record(kTurnStreamStartCode, StartData(1, Key(1), std::string(300, 'h')));
    CTURNStream* s = new CTURNStream();
    ASSERT_TRUE(s->SetFromMessage(longHost.get()));
    EXPECT_EQ(std::strlen(s->GetHost()), 255u);
    s->Release();
    // A short record changes nothing.
    std::vector<uint8_t> cut = StartData(1, Key(1), "h");
    cut.resize(40);
    auto shortMsg = Record(kTurnStreamStartCode, cut);
    s = new CTURNStream();
    EXPECT_FALSE(s->SetFromMessage(shortMsg.get()));
    EXPECT_EQ(s->GetStartFlag(), -1);
    s->Release();
}

class TurnStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(relay.Start());
        port = platform::NetToHost16(relay.TurnAddress().port);
    }
    std::unique_ptr<CTQMSG> Start(uint8_t keySeed, const std::string& host = "127.0.0.1")
    {
        return Record(kTurnStreamStartCode, StartData(port, Key(keySeed), host));
    }
    std::unique_ptr<CTQMSG> Stop(uint8_t keySeed)
    {
        std::vector<uint8_t> key = Key(keySeed);
        return Record(kTurnStreamStopCode, key);
    }
    // Waits until stream i has sent its opening records.
    void ExpectOpened(int i, uint8_t keySeed)
    {
        std::vector<uint8_t> open = OpenBytes(Key(keySeed));
        ASSERT_TRUE(relay.WaitForKeyedStreamBytes(i, open.size(), kWaitMs));
        EXPECT_EQ(relay.KeyedStreamBytes(i), open);
    }

    CFakeRelay relay;
    int port = 0;
};

TEST_F(TurnStreamTest, PoolStreamOpensDeliversFlaggedRecordsAnswersPingsAndCloses)
{
    StreamOwner owner;
    CTURNStreamPool pool(&owner);
    ASSERT_TRUE(pool.HandleMessage(Start(1).get()));
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs));
    ExpectOpened(0, 1);

    // A record, a ping (answered, not delivered), and a record split in two
    // sends.
    std::vector<uint8_t> first = EncodeRecord(0, 20113, {1, 2, 3, 4});
    std::vector<uint8_t> ping = EncodeRecord(0, TQMSG_TURN_PING, {7, 0, 0, 0});
    std::vector<uint8_t> second = EncodeRecord(5, 20120, {9, 9, 9, 9, 8, 8, 8, 8});
    std::vector<uint8_t> burst = first;
    burst.insert(burst.end(), ping.begin(), ping.end());
    burst.insert(burst.end(), second.begin(), second.begin() + 10);
    ASSERT_TRUE(relay.SendOnKeyedStream(0, burst));
    size_t sent = OpenBytes(Key(1)).size();
    ASSERT_TRUE(relay.WaitForKeyedStreamBytes(0, sent + ping.size(), kWaitMs));
    std::vector<uint8_t> echoed = relay.KeyedStreamBytes(0);
    EXPECT_EQ(std::vector<uint8_t>(echoed.begin() + long(sent), echoed.end()), ping);
    ASSERT_TRUE(relay.SendOnKeyedStream(0, std::vector<uint8_t>(second.begin() + 10, second.end())));

    ASSERT_TRUE(owner.WaitFor(2));
    auto seen = owner.SeenRecords();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, 20113);
    EXPECT_EQ(seen[0].stream, 1);
    EXPECT_EQ(seen[0].data, std::vector<uint8_t>({1, 2, 3, 4}));
    EXPECT_EQ(seen[1].code, 20120);
    EXPECT_EQ(seen[1].stream, 1);
    EXPECT_EQ(seen[1].data.size(), 8u);

    ASSERT_TRUE(pool.HandleMessage(Stop(1).get()));
    EXPECT_EQ(pool.CountStreams(), 0);
    EXPECT_TRUE(relay.WaitForKeyedStreamClosed(0, kWaitMs));
}

TEST_F(TurnStreamTest, AnEmptyRecordWaitsForTheNextByte)
{
    StreamOwner owner;
    CTURNStreamPool pool(&owner);
    ASSERT_TRUE(pool.HandleMessage(Start(2).get()));
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs));
    ExpectOpened(0, 2);
    ASSERT_TRUE(relay.SendOnKeyedStream(0, EncodeRecord(0, 20245, {})));
    // Its delivery needs one more byte; a record following supplies it.
    ASSERT_TRUE(relay.SendOnKeyedStream(0, EncodeRecord(0, 20300, {1, 0, 0, 0})));
    ASSERT_TRUE(owner.WaitFor(2));
    auto seen = owner.SeenRecords();
    EXPECT_EQ(seen[0].code, 20245);
    EXPECT_EQ(seen[1].code, 20300);
}

TEST_F(TurnStreamTest, FourStreamsAtOnceAndAFifthIsRefused)
{
    StreamOwner owner;
    CTURNStreamPool pool(&owner);
    for (uint8_t k = 1; k <= 4; ++k)
        ASSERT_TRUE(pool.HandleMessage(Start(k).get()));
    ASSERT_TRUE(relay.WaitForKeyedStreams(4, kWaitMs));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(relay.WaitForKeyedStreamBytes(i, OpenBytes(Key(1)).size(), kWaitMs));

    unsigned long reports = GetReportCount();
    EXPECT_FALSE(pool.HandleMessage(Start(5).get()));
    EXPECT_EQ(GetReportCount(), reports + 1);
    EXPECT_EQ(pool.CountStreams(), 4);

    // Each stream delivers its own records.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(relay.SendOnKeyedStream(i, EncodeRecord(0, uint16_t(30000 + i), {uint8_t(i), 0, 0, 0})));
    ASSERT_TRUE(owner.WaitFor(4));
    std::vector<int> codes;
    for (const auto& s : owner.SeenRecords())
        codes.push_back(s.code);
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, std::vector<int>({30000, 30001, 30002, 30003}));

    // Once one is stopped there is room again.
    ASSERT_TRUE(pool.HandleMessage(Stop(2).get()));
    EXPECT_TRUE(pool.HandleMessage(Start(5).get()));
    ASSERT_TRUE(relay.WaitForKeyedStreams(5, kWaitMs));
    EXPECT_EQ(relay.KeyedStreams(), 5);
}

TEST_F(TurnStreamTest, SameKeyOnTwoHostsIsTwoStreamsAndOneStopEndsBoth)
{
    StreamOwner owner;
    CTURNStreamPool pool(&owner);
    ASSERT_TRUE(pool.HandleMessage(Start(3, "127.0.0.1").get()));
    ASSERT_TRUE(pool.HandleMessage(Start(3, "localhost").get()));
    ASSERT_TRUE(relay.WaitForKeyedStreams(2, kWaitMs));
    EXPECT_EQ(pool.CountStreams(), 2);

    CTURNStream* a = new CTURNStream();
    CTURNStream* b = new CTURNStream();
    a->SetTarget("127.0.0.1", port, Key(3).data());
    b->SetTarget("localhost", port, Key(3).data());
    EXPECT_FALSE(a->IsSameStream(*b));
    b->SetTarget("127.0.0.1", port, Key(3).data());
    EXPECT_TRUE(a->IsSameStream(*b));
    a->Release();
    b->Release();

    ASSERT_TRUE(pool.HandleMessage(Stop(3).get()));
    EXPECT_EQ(pool.CountStreams(), 0);
    EXPECT_TRUE(relay.WaitForKeyedStreamClosed(0, kWaitMs));
    EXPECT_TRUE(relay.WaitForKeyedStreamClosed(1, kWaitMs));
}

TEST_F(TurnStreamTest, ALinkThatDropsBeforeAnyRecordIsReopened)
{
    StreamOwner owner;
    CTURNStreamPool pool(&owner);
    ASSERT_TRUE(pool.HandleMessage(Start(4).get()));
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs));
    ExpectOpened(0, 4);
    relay.CloseKeyedStream(0);
    ASSERT_TRUE(relay.WaitForKeyedStreams(2, kWaitMs));
    ExpectOpened(1, 4);

    // Once a record has arrived, a drop ends the stream for good and the
    // next pool message finds it dead.
    ASSERT_TRUE(relay.SendOnKeyedStream(1, EncodeRecord(0, 20113, {1, 0, 0, 0})));
    ASSERT_TRUE(owner.WaitFor(1));
    relay.CloseKeyedStream(1);
    ASSERT_TRUE(relay.WaitForKeyedStreamClosed(1, kWaitMs));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (pool.CountStreams() > 0 && std::chrono::steady_clock::now() < deadline)
        pool.HandleMessage(Stop(99).get()); // a stop for another key only sweeps
    EXPECT_EQ(pool.CountStreams(), 0);
    EXPECT_EQ(relay.KeyedStreams(), 2);
}

TEST_F(TurnStreamTest, StreamsThatCannotConnectGiveUpAfterFiveRuns)
{
    // A port nothing listens on: five runs, 250 ms apart, then the thread
    // ends and the pool finds the stream dead.
    platform::Socket probe = platform::OpenTcp();
    platform::SockAddrV4 any;
    any.family = platform::kFamilyIPv4;
    any.addr[0] = 127;
    any.addr[3] = 1;
    ASSERT_TRUE(platform::Bind(probe, any));
    ASSERT_TRUE(platform::GetLocalAddress(probe, &any));
    platform::Close(probe); // bound once, now closed: connects are refused

    StreamOwner owner;
    CTURNStreamPool pool(&owner);
    ASSERT_TRUE(pool.HandleMessage(
        Record(kTurnStreamStartCode, StartData(platform::NetToHost16(any.port), Key(6), "127.0.0.1")).get()));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (pool.CountStreams() > 0 && std::chrono::steady_clock::now() < deadline) {
        std::unique_ptr<CTQMSG> sweep = Stop(99);
        pool.HandleMessage(sweep.get());
        owner.WaitFor(1, 50); // paces the sweep; nothing is delivered
    }
    EXPECT_EQ(pool.CountStreams(), 0);
    EXPECT_TRUE(owner.SeenRecords().empty());
}

TEST_F(TurnStreamTest, AHostLongerThanAServerEntryHoldsIsNotOpenedUnderItsFirst127Characters)
{
    // 127 'h's are cached as the fake relay's address. Names of 128 and 200
    // 'h's begin with them: cut short they would open there and hand that
    // server their key. The 127-character name itself opens through the
    // cache.
    ClearServerAddressCache();
    const std::string cached(127, 'h');
    ServerEntry entry{};
    std::memcpy(entry.host, cached.data(), cached.size());
    platform::SockAddrV4 address = relay.TurnAddress();
    std::memcpy(entry.addr, &address, sizeof address);
    entry.addrLen = int32_t(sizeof address);
    entry.family = platform::kFamilyIPv4;
    CacheServerAddress(entry);

    struct Case {
        size_t chars;
        bool opens;
    };
    std::vector<uint8_t> key = Key(9);
    for (Case c : {Case{128, false}, Case{200, false}, Case{127, true}}) {
        SCOPED_TRACE(c.chars);
        CTURNStream* s = new CTURNStream();
        s->SetTarget(std::string(c.chars, 'h').c_str(), port, key.data());
        EXPECT_EQ(s->Init(), c.opens);
        EXPECT_EQ(s->GetState(), c.opens ? CTURNStream::STATE_OPEN : CTURNStream::STATE_CLOSED);
        s->Release();
    }
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs));
    EXPECT_EQ(relay.KeyedStreams(), 1);
    ClearServerAddressCache();
}

TEST_F(TurnStreamTest, DataBlocksBothWaysWithoutAThread)
{
    CTURNStream* s = new CTURNStream();
    std::vector<uint8_t> key = Key(8);
    s->SetTarget("127.0.0.1", port, key.data());
    EXPECT_FALSE(s->SendData("x", 1)); // not open yet
    ASSERT_TRUE(s->Init());
    EXPECT_EQ(s->GetState(), CTURNStream::STATE_OPEN);
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs));
    ExpectOpened(0, 8);

    // 5 bytes go as a 20-byte record: data length 12, the count, the bytes
    // and three zero pad bytes.
    const size_t before = OpenBytes(key).size();
    ASSERT_TRUE(s->SendData("hello", 5));
    ASSERT_TRUE(relay.WaitForKeyedStreamBytes(0, before + 20, kWaitMs));
    std::vector<uint8_t> got = relay.KeyedStreamBytes(0);
    std::vector<uint8_t> expected = {0, 0, 0x9D, 0x4E, 12, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(got.begin() + long(before), got.end()), expected);

    // A block beyond the send frame goes whole as well.
    std::vector<uint8_t> big(300001);
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = uint8_t(i * 13);
    ASSERT_TRUE(s->SendData(big.data(), int(big.size())));
    ASSERT_TRUE(relay.WaitForKeyedStreamBytes(0, before + 20 + 12 + 300004, kWaitMs));
    got = relay.KeyedStreamBytes(0);
    const uint8_t* rec = got.data() + before + 20;
    EXPECT_EQ(tqbytes::GetLE32(rec + 4), 300008u);
    EXPECT_EQ(tqbytes::GetLE32(rec + 8), 300001u);
    EXPECT_EQ(0, std::memcmp(rec + 12, big.data(), big.size()));
    EXPECT_EQ(std::vector<uint8_t>(rec + 12 + 300001, rec + 12 + 300004), std::vector<uint8_t>({0, 0, 0}));
    EXPECT_FALSE(s->SendData(big.data(), -1));

    // Receive: a ping is skipped, the data block's payload comes, and a
    // wait without data times out.
    RecordWriter w;
    w.U32(3).Bytes("abc", 3);
    std::vector<uint8_t> in = EncodeRecord(0, TQMSG_TURN_PING, {1, 0, 0, 0});
    std::vector<uint8_t> data = EncodeRecord(0, TQMSG_TURN_DATA, w.Data());
    in.insert(in.end(), data.begin(), data.end());
    ASSERT_TRUE(relay.SendOnKeyedStream(0, in));
    char buf[16] = {};
    ASSERT_EQ(s->Receive(buf, sizeof buf, kWaitMs), 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    EXPECT_EQ(s->Receive(buf, sizeof buf, 50), 0);

    // The relay's side goes: Receive reports 0 and the stream is closed.
    relay.CloseKeyedStream(0);
    EXPECT_EQ(s->Receive(buf, sizeof buf, kWaitMs), 0);
    EXPECT_EQ(s->GetState(), CTURNStream::STATE_CLOSED);
    EXPECT_FALSE(s->IsAlive());
    EXPECT_FALSE(s->SendData("x", 1));
    s->Release();
}

TEST_F(TurnStreamTest, ReleasingTheLastHolderEndsTheThread)
{
    StreamOwner owner;
    CTURNStream* s = new CTURNStream();
    s->SetTarget("127.0.0.1", port, Key(9).data());
    s->Start(nullptr, 0);
    // No receiver: the first run opens and bails out.
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!s->ThreadEnded() && std::chrono::steady_clock::now() < deadline)
        owner.WaitFor(1, 20);
    EXPECT_TRUE(s->ThreadEnded());
    s->Release();

    // With a receiver: the thread runs until the last outside reference goes.
    CTURNStreamPool pool(&owner);
    CTURNStream* t = new CTURNStream();
    t->SetTarget("127.0.0.1", port, Key(10).data());
    t->Start(&pool, 3);
    EXPECT_EQ(t->GetValue(), 3);
    ASSERT_TRUE(relay.WaitForKeyedStreams(2, kWaitMs));
    ExpectOpened(1, 10);
    t->Detach(&pool); // the last outside reference
    EXPECT_TRUE(relay.WaitForKeyedStreamClosed(1, kWaitMs));
}

// A stream whose server's name never answers (a camera's relayed stream,
// named by the controller's record): letting go of its last outside
// reference ends the thread's wait for the name at once, while the
// look-up itself runs on in the resolver.
TEST_F(TurnStreamTest, ReleasingTheLastHolderLeavesTheServersLookUp)
{
    kestrel_test::HeldResolver& resolver = kestrel_test::HeldResolver::Get();
    resolver.Install();
    {
        StreamOwner owner;
        CTURNStreamPool pool(&owner);
        CTURNStream* t = new CTURNStream();
        t->SetTarget("turn.never.answers", port, Key(11).data());
        t->Start(&pool, 3);
        ASSERT_TRUE(kestrel_test::HeldResolver::WaitForLookupCounts(1, 0, 1));
        t->Detach(&pool); // the last outside reference
        const platform::LookupCounts counts = platform::GetLookupCounts();
        EXPECT_EQ(counts.waiters, 0u) << "the stream's thread still waits for the name";
        EXPECT_EQ(counts.left, 1u);
    }
    EXPECT_TRUE(resolver.Uninstall());
}

} // namespace

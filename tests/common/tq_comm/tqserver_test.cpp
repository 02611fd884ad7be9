#include "tq_comm/tqserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "platform/os/clock.h"
#include "support/local_search_peer.h"
#include "support/lossy_relay.h"
#include "support/test_controller_gtest.h"
#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/tqquery.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"

namespace {

using kestrel_test::ControllerSessionTest;
using kestrel_test::EncodeRecord;
using kestrel_test::PumpUntil;
using kestrel_test::RecordingSink;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

std::vector<uint8_t> VersionData()
{
    RecordWriter w;
    w.Str8("Controller 9.1").U32(0).U32(9).U32(1).U32(42).U32(0);
    return w.Data();
}

// ---------------------------------------------------------------------------
// Cutting the byte stream into records

class SessionStreamTest : public ControllerSessionTest {
protected:
    void SetUp() override
    {
        ControllerSessionTest::SetUp();
        main = std::make_unique<RecordingSink>(session.get(), 0);
        session->SetMainSink(main.get());
        ASSERT_TRUE(ConnectLoopback());
    }
    void TearDown() override
    {
        main.reset();
        ControllerSessionTest::TearDown();
    }
    std::unique_ptr<RecordingSink> main;
};

TEST_F(SessionStreamTest, RecordsAreDispatchedWhenTheirLastByteArrives)
{
    // Three records (8, 21 and 12 bytes on the wire), delivered in chunks of
    // various sizes. After each chunk exactly the records complete so far
    // have been dispatched.
    std::vector<std::vector<uint8_t>> records = {
        EncodeRecord(0, 100, {}),
        EncodeRecord(0, 101, Pattern(13, 1)),
        EncodeRecord(0, 102, Pattern(4, 9)),
    };
    std::vector<uint8_t> stream;
    std::vector<size_t> ends;
    for (const auto& r : records) {
        stream.insert(stream.end(), r.begin(), r.end());
        ends.push_back(stream.size());
    }

    for (size_t chunk : {size_t(1), size_t(5), size_t(8), size_t(9), size_t(20), stream.size()}) {
        SCOPED_TRACE("chunk " + std::to_string(chunk));
        size_t seenBefore = main->SeenRecords().size();
        for (size_t sent = 0; sent < stream.size();) {
            size_t n = std::min(chunk, stream.size() - sent);
            ASSERT_TRUE(controller.SendRaw(stream.data() + sent, n));
            sent += n;
            size_t complete =
                static_cast<size_t>(std::count_if(ends.begin(), ends.end(), [&](size_t e) { return e <= sent; }));
            ASSERT_TRUE(PumpUntil(*session, [&] { return main->SeenRecords().size() - seenBefore >= complete; }));
            session->Pump(5);
            ASSERT_EQ(main->SeenRecords().size() - seenBefore, complete) << "after " << sent << " bytes";
        }
        auto seen = main->SeenRecords();
        ASSERT_EQ(seen.size() - seenBefore, 3u);
        EXPECT_EQ(seen[seenBefore + 0].code, 100);
        EXPECT_TRUE(seen[seenBefore + 0].data.empty());
        EXPECT_EQ(seen[seenBefore + 1].data, Pattern(13, 1));
        EXPECT_EQ(seen[seenBefore + 2].data, Pattern(4, 9));
    }
}

TEST_F(SessionStreamTest, RecordSizeLimit)
{
    struct Case {
        int32_t dataLength;
        bool accepted;
    } cases[] = {
        {999992, true},  // 1,000,000 bytes on the wire: the largest record
        {999993, false}, // one byte more
        {-1, false},
        {-8, false}, // would make a header-only "record" of 0 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dataLength);
        if (!session->IsConnected()) {
            ASSERT_TRUE(ConnectLoopback());
        }
        size_t seenBefore = main->SeenRecords().size();
        std::vector<uint8_t> header = EncodeRecord(0, 300, {});
        memcpy(header.data() + 4, &c.dataLength, 4);
        ASSERT_TRUE(controller.SendRaw(header.data(), header.size()));
        if (c.accepted) {
            std::vector<uint8_t> data = Pattern(static_cast<size_t>(c.dataLength), 3);
            ASSERT_TRUE(controller.SendRaw(data.data(), data.size()));
            ASSERT_TRUE(PumpUntil(*session, [&] { return main->SeenRecords().size() > seenBefore; }));
            auto seen = main->SeenRecords();
            EXPECT_EQ(seen.back().data.size(), static_cast<size_t>(c.dataLength));
            EXPECT_TRUE(seen.back().data == data);
            EXPECT_TRUE(session->IsConnected());
        } else {
            int result = 0;
            ASSERT_TRUE(PumpUntil(*session, [&] { return (result = session->Pump(10)) == 2; }));
            EXPECT_FALSE(session->IsConnected());
            EXPECT_EQ(main->SeenRecords().size(), seenBefore);
            EXPECT_TRUE(controller.WaitForDisconnect(kWaitMs));
        }
    }
}

// ---------------------------------------------------------------------------
// Routing by sink id

// Records read at once are a batch until the last of them is dispatched:
// a thread that shares what they change (the window's drawing) waits for
// them all, not for one. A record alone is no batch, and a dispatch that
// waits (a batch of animations playing) lifts the mark while it waits.
TEST_F(SessionStreamTest, AThreadCanWaitForABatchToBeDispatchedWhole)
{
    CTQSemaphore inside(false), go(false);
    std::atomic<int> dispatched{0};
    main->SetOnMessage([&](CTQMSG* msg) {
        const uint16_t code = msg->GetCode();
        if (code == 300 || code == 310 || code == 320) {
            if (code == 320)
                session->PauseBacklog(true);
            inside.Set();
            go.Wait(30000);
            if (code == 320)
                session->PauseBacklog(false);
        }
        ++dispatched;
    });
    struct Case {
        std::vector<uint16_t> codes;
        bool batch; // the mark holds while the first record is dispatched
    } cases[] = {{{300, 301, 302}, true}, {{310}, false}, {{320, 321}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codes.size());
        dispatched = 0;
        std::vector<uint8_t> bytes;
        for (uint16_t code : c.codes) {
            std::vector<uint8_t> r = EncodeRecord(0, code, Pattern(8, 1));
            bytes.insert(bytes.end(), r.begin(), r.end());
        }
        ASSERT_TRUE(controller.SendRaw(bytes.data(), bytes.size()));
        const int want = int(c.codes.size());
        std::thread pump([&] {
            for (int i = 0; i < 3000 && dispatched < want; ++i)
                session->Pump(10);
        });
        ASSERT_TRUE(inside.Wait(30000));
        EXPECT_EQ(session->WaitBacklogDispatched(0), !c.batch);
        std::atomic<int> seenAtEnd{-1};
        std::thread waiter([&] {
            if (session->WaitBacklogDispatched(30000))
                seenAtEnd = dispatched.load();
        });
        go.Set();
        waiter.join();
        pump.join();
        // A batch's end comes after its last record; otherwise the wait
        // ends at once.
        if (c.batch)
            EXPECT_EQ(seenAtEnd.load(), want);
        else
            EXPECT_GE(seenAtEnd.load(), 0);
    }
}

TEST_F(SessionStreamTest, RecordsAreRoutedBySinkId)
{
    RecordingSink first5(session.get(), 5);
    RecordingSink second5(session.get(), 5);
    RecordingSink nine(session.get(), 9);
    std::map<std::string, RecordingSink*> sinks = {
        {"main", main.get()}, {"first5", &first5}, {"second5", &second5}, {"nine", &nine}};

    struct Case {
        uint16_t sinkId;
        uint16_t code;
        std::set<std::string> receivers;
    } cases[] = {
        {0, 200, {"main"}},
        {5, 201, {"main", "first5"}},
        {9, 202, {"main", "nine"}},
        {SINK_BROADCAST, 203, {"main", "first5", "second5", "nine"}},
        {77, 204, {"main"}},
        // The version answer is the session's own...
        {0, TQMSG_SYSTEM_VERSION, {}},
        {SINK_BROADCAST, TQMSG_SYSTEM_VERSION, {}},
        // ...unless a listener asked for it under its own id.
        {9, TQMSG_SYSTEM_VERSION, {"nine"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sinkId) + "/" + std::to_string(c.code));
        std::map<std::string, size_t> before;
        for (auto& [name, sink] : sinks)
            before[name] = sink->SeenRecords().size();
        ASSERT_TRUE(
            controller.SendRecord(c.sinkId, c.code, c.code == TQMSG_SYSTEM_VERSION ? VersionData() : Pattern(8, 1)));
        // A record for the main window marks the end of the case.
        ASSERT_TRUE(controller.SendRecord(0, 999));
        ASSERT_TRUE(PumpUntil(*session, [&] {
            auto codes = main->Codes();
            return codes.size() > before["main"] && codes.back() == 999;
        }));
        for (auto& [name, sink] : sinks) {
            std::vector<uint16_t> got;
            auto seen = sink->SeenRecords();
            for (size_t i = before[name]; i < seen.size(); ++i) {
                if (seen[i].code != 999)
                    got.push_back(seen[i].code);
            }
            std::vector<uint16_t> want;
            if (c.receivers.count(name))
                want.push_back(c.code);
            EXPECT_EQ(got, want) << name;
        }
    }
}

TEST_F(SessionStreamTest, EveryListenerReadsTheRecordFromItsStart)
{
    RecordingSink five(session.get(), 5);
    uint32_t mainRead = 0;
    uint32_t fiveRead = 0;
    main->SetOnMessage([&](CTQMSG* msg) {
        mainRead = msg->GetU32();
        msg->GetU32();
    });
    five.SetOnMessage([&](CTQMSG* msg) { fiveRead = msg->GetU32(); });
    ASSERT_TRUE(controller.SendRecord(5, 400, RecordWriter().U32(0x11223344).U32(0x55667788).Data()));
    ASSERT_TRUE(PumpUntil(*session, [&] { return !five.Codes().empty(); }));
    EXPECT_EQ(mainRead, 0x11223344u);
    EXPECT_EQ(fiveRead, 0x11223344u);
}

// ---------------------------------------------------------------------------
// Listener table and sink ids

TEST(SessionListeners, FreshSinkIdsSkipIdsInUseTheBroadcastIdAndTheFontId)
{
    kestrel_test::TempFolder folder;
    CTQServer session(folder.File("servers.txt"));
    RecordingSink one(&session, 1), two(&session, 2), three(&session, 3);
    // The counter starts at 0, held by the session itself.
    EXPECT_EQ(session.NewSinkId(), 4);
    EXPECT_EQ(session.NewSinkId(), 5);

    uint16_t id = 0;
    while ((id = session.NewSinkId()) < 0x7ffe) {
        // The font download's chunks carry 3456: no listener may hold it.
        ASSERT_NE(id, SINK_FONT_DATA);
    }
    EXPECT_EQ(id, 0x7ffe);
    // 0x7fff addresses everyone and 0 is the session's: the counter wraps
    // past both and past the ids in use.
    EXPECT_EQ(session.NewSinkId(), 4);
}

TEST(SessionListeners, TableKeepsOrderRefusesDoublesAndStopsAtItsSize)
{
    kestrel_test::TempFolder folder;
    CTQServer session(folder.File("servers.txt"));
    RecordingSink a(&session, 1, false);
    EXPECT_TRUE(session.AddListener(&a));
    EXPECT_FALSE(session.AddListener(&a));

    // The session itself holds the first entry.
    std::vector<std::unique_ptr<RecordingSink>> more;
    for (int i = 2; i < kMaxSessionListeners; ++i)
        more.push_back(std::make_unique<RecordingSink>(&session, static_cast<uint16_t>(100 + i)));
    RecordingSink extra(&session, 999, false);
    unsigned long reports = GetReportCount();
    EXPECT_FALSE(session.AddListener(&extra));
    EXPECT_EQ(GetReportCount(), reports + 1);

    // A place freed is usable again.
    session.RemoveListener(&a);
    EXPECT_TRUE(session.AddListener(&extra));
    session.RemoveListener(&extra);
}

TEST_F(SessionStreamTest, BroadcastsFollowTableOrderAfterRemovals)
{
    std::vector<std::string> order;
    RecordingSink a(session.get(), 11), b(session.get(), 12), c(session.get(), 13);
    a.SetOnMessage([&](CTQMSG*) { order.push_back("a"); });
    b.SetOnMessage([&](CTQMSG*) { order.push_back("b"); });
    c.SetOnMessage([&](CTQMSG*) { order.push_back("c"); });
    session->RemoveListener(&b);
    session->AddListener(&b);
    session->RemoveListener(&a);
    ASSERT_TRUE(controller.SendRecord(SINK_BROADCAST, 500));
    ASSERT_TRUE(PumpUntil(*session, [&] { return order.size() >= 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b"}));
}

// ---------------------------------------------------------------------------
// Link state and reconnecting

TEST_F(ControllerSessionTest, LinkChangesAreReportedOnceEachAndSomeKindsReconnect)
{
    // Where reconnects go: the local search to a loopback endpoint, the
    // loopback reconnect to a port that takes connections but never logs in.
    kestrel_test::LocalSearchPeer search;
    ASSERT_TRUE(search.IsValid());
    platform::Socket port = platform::OpenTcp();
    platform::SockAddrV4 portAddr = rudp_test::Loopback();
    ASSERT_TRUE(platform::Bind(port, portAddr) && platform::Listen(port, 8) &&
                platform::GetLocalAddress(port, &portAddr));
    session->SetControllerPort(platform::NetToHost16(portAddr.port));

    enum Reconnect { kNone, kLoopback, kSearch };
    struct Case {
        int kind;
        Reconnect reconnect;
    } cases[] = {{CLIENT_KIND_VIEWER, kNone}, {CLIENT_KIND_LOOPBACK, kLoopback}, {5, kSearch}, {0, kNone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        RecordingSink sink(session.get(), 21);
        session->SetClientKind(c.kind, CTQString(""), 0);
        ASSERT_TRUE(ConnectLoopback());

        EXPECT_EQ(session->Pump(0), 0);
        EXPECT_EQ(session->Pump(0), 0);
        EXPECT_EQ(sink.States(), std::vector<int>{1});

        session->Disconnect();
        EXPECT_EQ(session->Pump(0), 2);
        EXPECT_EQ(session->Pump(0), 2);
        EXPECT_EQ(sink.States(), (std::vector<int>{1, 0}));

        // A loopback reconnect per pump, each a direct link (primer first)
        // whose login then found no answer.
        int links = 0;
        while (platform::PollReadable(port, 0) == 1) {
            platform::Socket s = platform::Accept(port, nullptr);
            char primer[kConnectPrimerBytes] = {};
            EXPECT_EQ(platform::Recv(s, primer, sizeof primer), long(sizeof primer));
            EXPECT_EQ(std::string(primer, sizeof primer), std::string(kConnectPrimer));
            platform::Close(s);
            ++links;
        }
        EXPECT_EQ(links, c.reconnect == kLoopback ? 2 : 0);
        // A search request (kind 1) goes out at once; the next within the
        // re-broadcast period waits.
        std::vector<uint8_t> request;
        bool searched = search.Receive(&request, c.reconnect == kSearch ? 1000 : 0);
        EXPECT_EQ(searched, c.reconnect == kSearch);
        if (searched) {
            EXPECT_EQ(request, (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0, 0}));
        }
        while (search.Receive(&request, 0)) {
        }
    }
    platform::Close(port);
}

TEST_F(ControllerSessionTest, PeerCloseIsReportedAsLinkDown)
{
    RecordingSink sink(session.get(), 21);
    ASSERT_TRUE(ConnectLoopback());
    session->Pump(0);
    controller.DropClient();
    ASSERT_TRUE(PumpUntil(*session, [&] { return sink.States().size() == 2; }));
    EXPECT_EQ(sink.States(), (std::vector<int>{1, 0}));
    EXPECT_FALSE(session->IsConnected());
}

// ---------------------------------------------------------------------------
// The idle rule, on a clock the test moves

class SessionIdleTest : public ControllerSessionTest {
protected:
    void SetUp() override
    {
        clock = std::make_unique<platform::ManualClock>(1000, 0);
        scoped = std::make_unique<platform::ScopedClockOverride>(clock.get());
        ControllerSessionTest::SetUp();
        main = std::make_unique<RecordingSink>(session.get(), 0);
        session->SetMainSink(main.get());
        ASSERT_TRUE(ConnectLoopback());
        ASSERT_EQ(session->Pump(0), 0);
    }
    void TearDown() override
    {
        main.reset();
        ControllerSessionTest::TearDown();
        scoped.reset();
    }
    // Delivers a record from the controller and pumps until it is in.
    void ControllerRecord()
    {
        size_t before = main->SeenRecords().size();
        ASSERT_TRUE(controller.SendRecord(0, 600));
        ASSERT_TRUE(PumpUntil(*session, [&] { return main->SeenRecords().size() > before; }));
    }
    // Delivers bytes that complete no record.
    void ControllerTrickle()
    {
        uint8_t byte = 0;
        ASSERT_TRUE(controller.SendRaw(&byte, 1));
        // Wait for the byte to be taken in: Pump reports 1 for bytes received.
        ASSERT_TRUE(PumpUntil(*session, [&] { return session->Pump(10) == 1; }));
    }
    std::unique_ptr<platform::ManualClock> clock;
    std::unique_ptr<platform::ScopedClockOverride> scoped;
    std::unique_ptr<RecordingSink> main;
};

TEST_F(SessionIdleTest, SilentLinkIsClosed)
{
    clock->AdvanceMs(10000);
    EXPECT_EQ(session->Pump(0), 0);
    clock->AdvanceMs(1);
    EXPECT_EQ(session->Pump(0), 2);
    EXPECT_FALSE(session->IsConnected());
    EXPECT_TRUE(controller.WaitForDisconnect(kWaitMs));
}

TEST_F(SessionIdleTest, TrafficEitherWayKeepsTheLinkUp)
{
    // 16 s of records one way only: the other way stays silent throughout.
    for (bool viewerSends : {true, false}) {
        SCOPED_TRACE(viewerSends ? "viewer sends" : "controller sends");
        for (int step = 0; step < 4; ++step) {
            clock->AdvanceMs(4000);
            if (viewerSends) {
                CTQMSG msg(0, 601);
                ASSERT_TRUE(session->Send(&msg));
            } else {
                ControllerRecord();
            }
            EXPECT_NE(session->Pump(0), 2) << "step " << step;
        }
        EXPECT_TRUE(session->IsConnected());
    }
}

TEST_F(SessionIdleTest, BytesStillArrivingKeepTheLinkUpUntilTheyStop)
{
    // No record completes for 20 s, but bytes keep coming.
    for (int step = 0; step < 5; ++step) {
        clock->AdvanceMs(4000);
        ControllerTrickle();
        EXPECT_TRUE(session->IsConnected()) << "step " << step;
    }
    clock->AdvanceMs(5000);
    EXPECT_EQ(session->Pump(0), 0);
    clock->AdvanceMs(1);
    EXPECT_EQ(session->Pump(0), 2);
}

TEST_F(SessionIdleTest, IdleRuleFallsDueWhenBothTimesHavePassed)
{
    // The worker sleeps until then on a quiet link: never past the moment
    // the rule would close it, at least 1 ms.
    EXPECT_EQ(session->GetIdleRuleDueMs(), 10001);
    clock->AdvanceMs(3000);
    ControllerTrickle(); // bytes, no record: the 5 s of bytes start again
    EXPECT_EQ(session->GetIdleRuleDueMs(), 7001);
    clock->AdvanceMs(6000);
    EXPECT_EQ(session->GetIdleRuleDueMs(), 1001);
    clock->AdvanceMs(1000);
    EXPECT_EQ(session->GetIdleRuleDueMs(), 1);
    EXPECT_EQ(session->Pump(0), 0);
    clock->AdvanceMs(1);
    EXPECT_EQ(session->Pump(0), 2);
}

// ---------------------------------------------------------------------------
// Waking a pump that waits on a quiet link

// A pump told to wait a minute; the test ends long before unless the wait
// is cut short.
constexpr int kLongPumpMs = 60000;
constexpr auto kCutShort = std::chrono::seconds(30);

TEST_F(SessionStreamTest, WakeEndsThePumpsWaitFromAnyThread)
{
    for (bool before : {true, false}) {
        SCOPED_TRACE(before ? "woken before the wait" : "woken from another thread");
        auto start = std::chrono::steady_clock::now();
        std::thread waker;
        if (before)
            session->WakeReceiver();
        else
            waker = std::thread([this] { session->WakeReceiver(); });
        EXPECT_EQ(session->Pump(kLongPumpMs), 0);
        if (waker.joinable())
            waker.join();
        EXPECT_LT(std::chrono::steady_clock::now() - start, kCutShort);
        EXPECT_TRUE(session->IsConnected());
    }
    // The link still delivers afterwards.
    ASSERT_TRUE(controller.SendRecord(0, 706));
    ASSERT_TRUE(PumpUntil(*session, [&] { return main->Codes() == std::vector<uint16_t>{706}; }));
}

TEST_F(SessionStreamTest, RecordsLeftByAWaitForOneListenerDoNotWaitForMoreBytes)
{
    RecordingSink seven(session.get(), 7);
    std::vector<uint8_t> burst;
    for (auto [sink, code] : {std::pair<uint16_t, uint16_t>{7, 704}, {0, 705}}) {
        auto r = EncodeRecord(sink, code, Pattern(6, static_cast<uint8_t>(code)));
        burst.insert(burst.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(controller.SendRaw(burst.data(), burst.size()));
    bool got = false;
    for (int i = 0; i < 200 && !got; ++i)
        got = session->WaitForSink(7, 20);
    ASSERT_TRUE(got);
    // 705 came with 704 (or comes now): the next pump dispatches it without
    // waiting for bytes that never come.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(session->Pump(kLongPumpMs), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kCutShort);
    EXPECT_EQ(main->Codes(), (std::vector<uint16_t>{704, 705}));
}

// ---------------------------------------------------------------------------
// Waiting for one listener's record

TEST_F(SessionStreamTest, RecordsForOthersWaitInArrivalOrder)
{
    RecordingSink seven(session.get(), 7);
    RecordingSink nine(session.get(), 9);
    std::vector<uint8_t> burst;
    for (auto [sink, code] : {std::pair<uint16_t, uint16_t>{0, 701}, {9, 702}, {0, 703}, {7, 704}}) {
        auto r = EncodeRecord(sink, code, Pattern(6, static_cast<uint8_t>(code)));
        burst.insert(burst.end(), r.begin(), r.end());
    }
    ASSERT_TRUE(controller.SendRaw(burst.data(), burst.size()));

    bool got = false;
    for (int i = 0; i < 200 && !got; ++i)
        got = session->WaitForSink(7, 20);
    ASSERT_TRUE(got);
    // The record for sink 7 was dispatched (the main window sees it too);
    // the others wait.
    EXPECT_EQ(seven.Codes(), std::vector<uint16_t>{704});
    EXPECT_EQ(main->Codes(), std::vector<uint16_t>{704});
    EXPECT_TRUE(nine.Codes().empty());

    // The next pump delivers the queued ones first, in arrival order, then
    // what it receives.
    ASSERT_TRUE(controller.SendRecord(0, 705));
    ASSERT_TRUE(PumpUntil(*session, [&] { return main->Codes().size() == 5; }));
    EXPECT_EQ(main->Codes(), (std::vector<uint16_t>{704, 701, 702, 703, 705}));
    EXPECT_EQ(nine.Codes(), std::vector<uint16_t>{702});
    auto seen = main->SeenRecords();
    EXPECT_EQ(seen[2].data, Pattern(6, static_cast<uint8_t>(702)));
}

TEST_F(SessionStreamTest, PendingQueueOverflowDropsAndReports)
{
    RecordingSink nine(session.get(), 9);
    std::vector<uint8_t> burst;
    for (int i = 0; i < kMaxPendingRecords + 1; ++i) {
        auto r = EncodeRecord(9, static_cast<uint16_t>(1000 + i), {});
        burst.insert(burst.end(), r.begin(), r.end());
    }
    auto last = EncodeRecord(7, 800, {});
    burst.insert(burst.end(), last.begin(), last.end());
    ASSERT_TRUE(controller.SendRaw(burst.data(), burst.size()));

    unsigned long reports = GetReportCount();
    bool got = false;
    for (int i = 0; i < 200 && !got; ++i)
        got = session->WaitForSink(7, 20);
    ASSERT_TRUE(got);
    EXPECT_EQ(GetReportCount(), reports + 1);

    ASSERT_TRUE(PumpUntil(*session, [&] { return nine.Codes().size() >= size_t(kMaxPendingRecords); }));
    session->Pump(0);
    auto codes = nine.Codes();
    ASSERT_EQ(codes.size(), size_t(kMaxPendingRecords));
    EXPECT_EQ(codes.front(), 1000);
    EXPECT_EQ(codes.back(), 1000 + kMaxPendingRecords - 1);
}

TEST_F(SessionStreamTest, QueryFromInsideADispatchLeavesTheOuterRecordIntact)
{
    // The controller answers request 900 with 901 for the asking query.
    controller.SetRecordHook([this](const WireRecord& rec) {
        if (rec.code == 900)
            controller.SendRecord(rec.sinkId, 901, Pattern(40, 5));
    });
    RecordingSink asker(session.get(), 30);
    std::vector<uint8_t> outerAfter;
    bool answered = false;
    int outerDispatches = 0;
    asker.SetOnMessage([&](CTQMSG* msg) {
        if (msg->GetCode() != 850 || ++outerDispatches > 1)
            return;
        CTQQuery query(session.get());
        query.SetTimeout(kWaitMs);
        CTQMSG request(0, 900);
        CTQMSG* reply = nullptr;
        answered = query.Query(&reply, &request) && reply->GetLength() == 40;
        outerAfter.assign(msg->GetData(), msg->GetData() + msg->GetLength());
    });
    // The outer record, followed at once by one for somebody else.
    std::vector<uint8_t> burst = EncodeRecord(30, 850, Pattern(100, 77));
    auto other = EncodeRecord(0, 851, Pattern(12, 1));
    burst.insert(burst.end(), other.begin(), other.end());
    ASSERT_TRUE(controller.SendRaw(burst.data(), burst.size()));

    ASSERT_TRUE(PumpUntil(*session, [&] {
        auto codes = main->Codes();
        return std::find(codes.begin(), codes.end(), 851) != codes.end();
    }));
    EXPECT_TRUE(answered);
    EXPECT_EQ(outerAfter, Pattern(100, 77));
    EXPECT_EQ(outerDispatches, 1);
    auto seen = main->SeenRecords();
    EXPECT_EQ(seen.back().data, Pattern(12, 1));
}

// ---------------------------------------------------------------------------
// Sending

TEST_F(ControllerSessionTest, RecordsSentFromManyThreadsArriveWhole)
{
    ASSERT_TRUE(ConnectLoopback());
    constexpr int kThreads = 4;
    constexpr int kPerThread = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Sizes up to 40 KB, so that sends are taken in chunks.
                size_t n = static_cast<size_t>((i * 997 + t * 131) % 40000);
                CTQMSG msg(static_cast<uint16_t>(t), static_cast<uint16_t>(2000 + t));
                std::vector<uint8_t> data = Pattern(n, static_cast<uint8_t>(i));
                msg.PutBytes(data.data(), static_cast<int>(n));
                session->Send(&msg);
            }
        });
    }
    for (auto& th : threads)
        th.join();
    ASSERT_TRUE(controller.WaitForRecord(2000, 20000, nullptr, kPerThread));
    for (int t = 1; t < kThreads; ++t)
        ASSERT_TRUE(controller.WaitForRecord(static_cast<uint16_t>(2000 + t), 20000, nullptr, kPerThread));
    std::vector<int> next(kThreads, 0);
    for (const WireRecord& rec : controller.GetRecords()) {
        int t = rec.code - 2000;
        ASSERT_TRUE(t >= 0 && t < kThreads);
        int i = next[t]++;
        size_t n = static_cast<size_t>((i * 997 + t * 131) % 40000);
        std::vector<uint8_t> want = Pattern(n, static_cast<uint8_t>(i));
        want.resize((n + 3) & ~size_t(3), 0xFF); // pad bytes of fresh space
        ASSERT_EQ(rec.sinkId, t);
        ASSERT_EQ(rec.data.size(), want.size());
        ASSERT_TRUE(std::equal(want.begin(), want.begin() + static_cast<long>(n), rec.data.begin()))
            << "thread " << t << " record " << i;
    }
}

TEST_F(ControllerSessionTest, FailedChecksReachTheControllerAsReports)
{
    ASSERT_EQ(GetTQServer(), session.get());
    ASSERT_TRUE(ConnectLoopback());
    ReportAssert("c:\\x\\y\\tqrect", 1625, 1);
    WireRecord rec;
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_REPORT, kWaitMs, &rec));
    EXPECT_EQ(rec.sinkId, 0);
    kestrel_test::RecordReader r(rec.data);
    EXPECT_EQ(r.Str(), "tqrect(line 1625: 8.9 Build 2.37 Rel)");
    EXPECT_TRUE(r.LastWasWide());
}

// A check failing over and over (a camera's bad packets) reaches the
// controller once a second: the first failure as it was, the next report
// - sent by the pump once the second is over - with the same text and,
// after it, how many failures it stands for.
TEST_F(ControllerSessionTest, AFailingCheckReachesTheControllerOnceASecondWithItsCount)
{
    ASSERT_TRUE(ConnectLoopback());
    platform::ManualClock clock(TQGetTickCount(), TQGetPerfCounter());
    platform::ScopedClockOverride useClock(&clock);
    for (int i = 0; i < 300; ++i)
        ReportAssert("depacketizer", 232, 1);
    session->Pump(0);
    clock.AdvanceMs(kReportRepeatMs);
    session->Pump(0);
    WireRecord second;
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_REPORT, kWaitMs, &second, 2));
    const std::vector<WireRecord> records = controller.GetRecords();
    std::vector<std::vector<uint8_t>> reports;
    for (const WireRecord& r : records)
        if (r.code == TQMSG_REPORT)
            reports.push_back(r.data);
    ASSERT_EQ(reports.size(), 2u);
    const std::string text = "depacketizer(line 232: 8.9 Build 2.37 Rel)";
    kestrel_test::RecordReader first(reports[0]);
    EXPECT_EQ(first.Str(), text);
    EXPECT_EQ(first.Remaining(), 0u) << "a single failure carries no count";
    kestrel_test::RecordReader held(reports[1]);
    EXPECT_EQ(held.Str(), text);
    EXPECT_EQ(held.U32(), 299u);
    EXPECT_EQ(held.Remaining(), 0u);
}

// Records a stream triggers (a picture size a picture) go once a second per
// key: the first at once, then the newest of each second as it ends (sent
// by the pump), nothing when the newest says what went last; a key quiet
// for a second sends its next record at once again; one sent now goes at
// once in place of the one held.
TEST_F(ControllerSessionTest, PacedRecordsGoOnceASecondPerKeyAndTheNewestAlways)
{
    constexpr uint16_t kCode = 20221;
    constexpr uint16_t kMarker = 1234;
    ASSERT_TRUE(ConnectLoopback());
    platform::ManualClock clock(TQGetTickCount(), TQGetPerfCounter());
    platform::ScopedClockOverride useClock(&clock);
    auto send = [&](uint32_t key, uint32_t value, bool now = false) {
        CTQMSG msg(0, kCode, 0, 1);
        msg.PutU32(key);
        msg.PutU32(value);
        return session->SendPaced(key, &msg, now);
    };
    for (uint32_t i = 1; i <= 100; ++i) {
        ASSERT_TRUE(send(1, i));
        ASSERT_TRUE(send(2, 1000 + i));
    }
    session->Pump(0);
    clock.AdvanceMs(kPacedRepeatMs - 1);
    session->Pump(0);
    clock.AdvanceMs(1);
    session->Pump(0);
    session->Pump(0);
    // A change and its way back within the second: nothing to send.
    ASSERT_TRUE(send(1, 7));
    ASSERT_TRUE(send(1, 100));
    clock.AdvanceMs(kPacedRepeatMs);
    session->Pump(0);
    ASSERT_TRUE(send(2, 5));
    ASSERT_TRUE(send(2, 6));
    ASSERT_TRUE(send(2, 9, true));
    clock.AdvanceMs(kPacedRepeatMs);
    session->Pump(0);
    CTQMSG marker(0, kMarker, 0, 1);
    ASSERT_TRUE(session->Send(&marker));
    ASSERT_TRUE(controller.WaitForRecord(kMarker, kWaitMs));
    std::map<uint32_t, std::vector<uint32_t>> sent;
    for (const WireRecord& r : controller.GetRecords()) {
        if (r.code != kCode)
            continue;
        kestrel_test::RecordReader read(r.data);
        const uint32_t key = read.U32();
        sent[key].push_back(read.U32());
    }
    EXPECT_EQ(sent[1], (std::vector<uint32_t>{1, 100}));
    EXPECT_EQ(sent[2], (std::vector<uint32_t>{1001, 1100, 5, 9}));
}

TEST_F(ControllerSessionTest, FailedSendTakesTheLinkDown)
{
    RecordingSink sink(session.get(), 21);
    ASSERT_TRUE(ConnectLoopback());
    session->Pump(0);
    controller.DropClient();
    ASSERT_TRUE(controller.WaitForDisconnect(kWaitMs));
    // The first sends may still be taken by the system; the peer's reset
    // makes a later one fail.
    bool failed = false;
    for (int i = 0; i < 1000 && !failed; ++i) {
        CTQMSG msg(0, 1);
        failed = !session->Send(&msg);
    }
    ASSERT_TRUE(failed);
    EXPECT_FALSE(session->IsConnected());
    EXPECT_EQ(session->Pump(0), 2);
    EXPECT_EQ(sink.States(), (std::vector<int>{1, 0}));
    CTQMSG msg(0, 1);
    EXPECT_FALSE(session->Send(&msg));
}

TEST(SessionSend, WithoutALinkNothingIsSent)
{
    kestrel_test::TempFolder folder;
    CTQServer session(folder.File("servers.txt"));
    CTQMSG msg(0, 1);
    EXPECT_FALSE(session.Send(&msg));
    EXPECT_FALSE(session.Send(nullptr));
    EXPECT_EQ(session.Pump(0), 2);
}

// ---------------------------------------------------------------------------
// Loopback and adopted links

TEST_F(ControllerSessionTest, LoopbackLinkHasNoPrimerAndNoLogin)
{
    ASSERT_TRUE(ConnectLoopback());
    CTQMSG msg(0, 1234);
    ASSERT_TRUE(session->Send(&msg));
    ASSERT_TRUE(controller.WaitForRecord(1234, kWaitMs));
    EXPECT_FALSE(controller.PrimerSeen());
    EXPECT_EQ(controller.GetRecords().size(), 1u);
    EXPECT_FALSE(session->GetRememberedAddress(nullptr));
}

TEST_F(ControllerSessionTest, LoopbackToAClosedPortFails)
{
    uint16_t port = controller.GetPort();
    controller.Stop();
    EXPECT_FALSE(session->ConnectLocalPort(port));
    EXPECT_FALSE(session->IsConnected());
}

TEST_F(ControllerSessionTest, AdoptedSocketIsProbedWithTheReadyQuery)
{
    controller.SetExpectPrimer(false);
    platform::Socket s = platform::OpenTcp();
    ASSERT_NE(s, platform::kNoSocket);
    ASSERT_TRUE(platform::Connect(s, controller.GetAddress()));
    ASSERT_TRUE(session->AttachSocket(s));
    ASSERT_TRUE(controller.WaitForClient(kWaitMs));

    RecordingSink main(session.get(), 0);
    session->SetMainSink(&main);
    CTQQuery probe(session.get());
    probe.SetTimeout(kWaitMs);
    CTQMSG request(0, TQMSG_CLIENT_READY);
    CTQMSG* reply = nullptr;
    ASSERT_TRUE(probe.Query(&reply, &request));
    EXPECT_EQ(reply->GetCode(), TQMSG_SYSTEM_VERSION);
    // The version answer went to the probe alone.
    EXPECT_TRUE(main.Codes().empty());
}

TEST(SessionAttach, OnlyStreamSocketsAreAdopted)
{
    kestrel_test::TempFolder folder;
    CTQServer session(folder.File("servers.txt"));
    EXPECT_FALSE(session.AttachSocket(platform::kNoSocket));
    platform::Socket udp = platform::OpenUdp();
    ASSERT_NE(udp, platform::kNoSocket);
    EXPECT_FALSE(session.AttachSocket(udp));
    EXPECT_FALSE(session.IsConnected());
    platform::Close(udp); // refused descriptors stay the caller's
}

} // namespace

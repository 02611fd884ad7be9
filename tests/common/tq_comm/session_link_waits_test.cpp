// What the session tells the threads around its pump: a burst of records
// marked from the pump that finds more waiting to the one that finds none,
// whatever the number of receives it takes; and the link's end, seen by a
// waiting thread without a byte read, or by the receiving thread behind
// records it reads ahead of the pumps.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/poll.h"
#include "support/test_controller_gtest.h"
#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/tqserver.h"

namespace {

using kestrel_test::ControllerSessionTest;
using kestrel_test::PumpUntil;
using kestrel_test::RecordingSink;
using kestrel_test::RecordWriter;

class SessionWaitsTest : public ControllerSessionTest {
protected:
    void SetUp() override
    {
        ControllerSessionTest::SetUp();
        main = std::make_unique<RecordingSink>(session.get(), 0);
        session->SetMainSink(main.get());
        ASSERT_TRUE(ConnectLoopback());
        ASSERT_EQ(session->Pump(0), TQ_PUMP_IDLE);
    }
    void TearDown() override
    {
        main.reset();
        ControllerSessionTest::TearDown();
    }
    // Until bytes wait in the session's transport (the controller's sends
    // cross the loopback link).
    bool WaitReadable()
    {
        return kestrel_test::PollUntil(
            kWaitMs, [&] { return session->GetConnection()->IsReadable(); }, kestrel_test::PollPause(5));
    }
    std::unique_ptr<RecordingSink> main;
};

// A record that came alone, with the next one arriving while it is
// dispatched: the pump that dispatched it finds the next in the socket and
// leaves the burst marked; the pump that takes it finds nothing more.
TEST_F(SessionWaitsTest, ABurstStaysMarkedAcrossReceives)
{
    bool inBurst = false;
    main->SetOnMessage([&](CTQMSG* msg) {
        if (msg->GetCode() == 400) {
            // The next record comes while this one is dispatched.
            ASSERT_TRUE(controller.SendRecord(0, 401));
            ASSERT_TRUE(WaitReadable());
        } else if (msg->GetCode() == 401) {
            inBurst = session->IsDispatchingBurst();
        }
    });
    ASSERT_TRUE(controller.SendRecord(0, 400));
    ASSERT_TRUE(PumpUntil(*session, [&] { return main->SeenRecords().size() == 1; }));
    EXPECT_FALSE(session->WaitBacklogDispatched(0)) << "the burst's mark went with the first receive";
    // Marked for the pumping thread only.
    std::atomic<bool> elsewhere{true};
    std::thread([&] { elsewhere = session->IsDispatchingBurst(); }).join();
    EXPECT_FALSE(elsewhere.load());

    ASSERT_TRUE(PumpUntil(*session, [&] { return main->SeenRecords().size() == 2; }));
    EXPECT_TRUE(inBurst) << "the second receive's record was not part of the burst";
    EXPECT_TRUE(session->WaitBacklogDispatched(0));
}

// A pump loop that ends with the burst still marked (its thread stops)
// leaves no mark behind; neither does the link's end.
TEST_F(SessionWaitsTest, NoMarkOutlivesThePumpOrTheLink)
{
    for (bool closeLink : {false, true}) {
        SCOPED_TRACE(closeLink ? "link closed" : "pumping ended");
        main->SetOnMessage([&](CTQMSG* msg) {
            if (msg->GetCode() == 410) {
                ASSERT_TRUE(controller.SendRecord(0, 411));
                ASSERT_TRUE(WaitReadable());
            }
        });
        const size_t before = main->SeenRecords().size();
        ASSERT_TRUE(controller.SendRecord(0, 410));
        ASSERT_TRUE(PumpUntil(*session, [&] { return main->SeenRecords().size() == before + 1; }));
        ASSERT_FALSE(session->WaitBacklogDispatched(0));
        if (closeLink) {
            controller.DropClient();
            ASSERT_TRUE(PumpUntil(*session, [&] { return !session->IsConnected(); }));
            session->Pump(0);
        } else {
            session->EndBacklog();
        }
        EXPECT_TRUE(session->WaitBacklogDispatched(0));
        if (!closeLink) {
            ASSERT_TRUE(PumpUntil(*session, [&] { return main->SeenRecords().size() == before + 2; }));
        }
    }
}

// The link's end is seen while the records before it still wait unread:
// they stay for the pump, in their order, and the link goes down after
// them.
TEST_F(SessionWaitsTest, TheLinksEndIsSeenWithoutReadingWhatCameBefore)
{
    ASSERT_TRUE(controller.SendRecord(0, 420));
    ASSERT_TRUE(controller.SendRecord(0, 421));
    ASSERT_TRUE(WaitReadable());
    EXPECT_FALSE(session->WaitLinkEnded(50)) << "data waiting is no end";

    std::atomic<bool> ended{false};
    std::thread waiter([&] { ended = session->WaitLinkEnded(kWaitMs); });
    controller.DropClient();
    waiter.join();
    EXPECT_TRUE(ended.load());
    EXPECT_TRUE(session->WaitLinkEnded(0));

    ASSERT_TRUE(PumpUntil(*session, [&] { return !session->IsConnected(); }));
    const auto seen = main->SeenRecords();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].code, 420);
    EXPECT_EQ(seen[1].code, 421);
    EXPECT_TRUE(session->WaitLinkEnded(0)) << "a link that is down has ended";
}

// A close behind more records than the transport holds reaches the session
// only once they are read: the receiving thread's wait reads them as they
// come, past its receive buffer, into the read-ahead queue, and sees the
// close soon after the controller sent it. Past the queue's bound nothing
// more is read and the close waits behind the rest. Either way the pumps
// then dispatch every record, in its order, before the link goes down.
struct BehindCase {
    const char* name;
    int records;
    size_t recordBytes;
    size_t limit;   // the read-ahead queue's bound
    bool closeSeen; // by the wait, before the pumps read anything
};

void PrintTo(const BehindCase& c, std::ostream* os)
{
    *os << c.name;
}

class CloseBehindRecordsTest : public SessionWaitsTest, public ::testing::WithParamInterface<BehindCase> {};

TEST_P(CloseBehindRecordsTest, AllAreDispatchedInOrderBeforeTheLinkGoesDown)
{
    using Clock = std::chrono::steady_clock;
    const BehindCase& c = GetParam();
    session->SetReadAheadLimit(c.limit);
    const std::vector<uint8_t> payload(c.recordBytes, 0x5A);
    std::atomic<bool> sent{true};
    std::atomic<int64_t> closedAt{0};
    // The controller's sends wait while the transport is full.
    std::thread sender([&] {
        for (int i = 0; i < c.records; ++i)
            if (!controller.SendRecord(0, uint16_t(1000 + i), payload))
                sent = false;
        controller.DropClient();
        closedAt = Clock::now().time_since_epoch().count();
    });
    // Much longer than the wait needs (it reads as fast as the records
    // come), far shorter than a wait that reads nothing takes: for ever.
    constexpr int kSeenLimitMs = 20000;
    bool ended = false;
    const auto start = Clock::now();
    while (!ended && Clock::now() - start < std::chrono::milliseconds(c.closeSeen ? kSeenLimitMs : 1000))
        ended = session->WaitLinkEnded(50);
    const auto seenAt = Clock::now();
    EXPECT_LE(session->GetReadAheadBytes(), c.limit);
    if (c.closeSeen) {
        ASSERT_TRUE(ended) << "the close behind the records was not seen";
        const auto late = seenAt - Clock::time_point(Clock::duration(closedAt.load()));
        std::fprintf(stderr, "%s: the close seen %lld ms after it was sent\n", c.name,
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(late).count()));
    } else {
        EXPECT_FALSE(ended) << "the wait read past its bound";
        EXPECT_EQ(session->GetReadAheadBytes(), c.limit) << "the wait stopped short of its bound";
    }

    ASSERT_TRUE(PumpUntil(*session, [&] { return !session->IsConnected(); }));
    sender.join();
    EXPECT_TRUE(sent.load());
    EXPECT_EQ(session->GetReadAheadBytes(), 0u);
    const auto seen = main->SeenRecords();
    ASSERT_EQ(seen.size(), size_t(c.records));
    for (int i = 0; i < c.records; ++i)
        ASSERT_EQ(seen[size_t(i)].code, 1000 + i) << "record " << i;
}

INSTANTIATE_TEST_SUITE_P(Amounts, CloseBehindRecordsTest,
                         ::testing::Values(
                             // More than the loopback link holds unread, less than the receive
                             // buffer.
                             BehindCase{"800 KiB", 100, 8192, kSessionReadAheadBytes, true},
                             // Many times the receive buffer.
                             BehindCase{"24 MiB", 384, 65536, kSessionReadAheadBytes, true},
                             // Past a bound of 1 MiB, by more than the transport holds: the
                             // wait holds no more.
                             BehindCase{"64 MiB past a 1 MiB bound", 1024, 65536, size_t(1) << 20, false}),
                         [](const ::testing::TestParamInfo<BehindCase>& p) {
                             std::string name;
                             for (const char* q = p.param.name; *q != 0; ++q)
                                 if (std::isalnum(static_cast<unsigned char>(*q)))
                                     name += *q;
                             return name;
                         });

// A reply that a wait read ahead, behind other records: the wait for it
// (a query asked while a batch's records are dispatched) finds it there,
// and the records before and after it keep their order for the pump.
TEST_F(SessionWaitsTest, AReplyReadAheadIsFoundByItsWaiter)
{
    RecordingSink waiter(session.get(), 77);
    const std::vector<uint8_t> payload(8192, 0x33);
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(controller.SendRecord(0, uint16_t(440 + i), payload));
    ASSERT_TRUE(controller.SendRecord(77, 450));
    ASSERT_TRUE(controller.SendRecord(0, 451));
    const size_t all = 8 * (8192 + size_t(kTQMsgHeaderBytes)) + 2 * size_t(kTQMsgHeaderBytes);
    // The wait itself waits for the bytes.
    ASSERT_TRUE(kestrel_test::PollUntil(
        kWaitMs,
        [&] {
            session->WaitLinkEnded(5);
            return session->GetReadAheadBytes() == all;
        },
        [] {}))
        << "the wait read " << session->GetReadAheadBytes() << " of " << all << " bytes";

    ASSERT_TRUE(session->WaitForSink(77, 0));
    ASSERT_EQ(waiter.Codes(), std::vector<uint16_t>{450});
    ASSERT_TRUE(PumpUntil(*session, [&] { return main->SeenRecords().size() >= 9; }));
    std::vector<uint16_t> order = main->Codes();
    std::vector<uint16_t> expected = {440, 441, 442, 443, 444, 445, 446, 447, 451};
    // The main window's listener is offered every record, the reply too.
    order.erase(std::remove(order.begin(), order.end(), uint16_t(450)), order.end());
    EXPECT_EQ(order, expected);
}

} // namespace

// What the session tells the threads around its pump: a burst of records
// marked from the pump that finds more waiting to the one that finds none,
// whatever the number of receives it takes; and the link's end, seen by a
// waiting thread without a byte read.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
// only once they are read: the receiving thread's wait takes them into the
// receive buffer and sees the close. The pump then dispatches every one of
// them, in their order, before the link goes down.
TEST_F(SessionWaitsTest, TheLinksEndIsSeenBehindMoreRecordsThanTheTransportHolds)
{
    // 800 KiB: more than the loopback link holds unread, less than the
    // session's buffer.
    constexpr int kRecords = 100;
    const std::vector<uint8_t> payload(8192, 0x5A);
    std::atomic<bool> sent{true};
    std::thread sender([&] {
        for (int i = 0; i < kRecords; ++i)
            if (!controller.SendRecord(0, uint16_t(430 + i), payload))
                sent = false;
        controller.DropClient();
    });
    bool ended = false;
    const auto start = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kWaitMs))
        ended = session->WaitLinkEnded(50);
    sender.join();
    EXPECT_TRUE(sent.load());
    EXPECT_TRUE(ended) << "the close behind the records was not seen";

    ASSERT_TRUE(PumpUntil(*session, [&] { return !session->IsConnected(); }));
    const auto seen = main->SeenRecords();
    ASSERT_EQ(seen.size(), size_t(kRecords));
    for (int i = 0; i < kRecords; ++i)
        EXPECT_EQ(seen[size_t(i)].code, 430 + i);
}

} // namespace

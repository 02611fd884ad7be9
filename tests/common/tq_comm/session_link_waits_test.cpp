// What the session tells the threads around its pump: the link's end,
// seen by a waiting thread without a byte read.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
    std::unique_ptr<RecordingSink> main;
};

// The link's end is seen while the records before it still wait unread:
// they stay for the pump, in their order, and the link goes down after
// them.
TEST_F(SessionWaitsTest, TheLinksEndIsSeenWithoutReadingWhatCameBefore)
{
    ASSERT_TRUE(controller.SendRecord(0, 420));
    ASSERT_TRUE(controller.SendRecord(0, 421));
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

} // namespace

#include "tq_comm/tqquery.h"

#include <gtest/gtest.h>

#include <atomic>

#include "support/test_controller_gtest.h"

namespace {

using kestrel_test::ControllerSessionTest;
using kestrel_test::RecordingSink;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

// The controller answers each request by a rule the test sets.
class QueryTest : public ControllerSessionTest {
protected:
    void SetUp() override
    {
        ControllerSessionTest::SetUp();
        // Only the test's rule answers, the challenge request included.
        controller.SetChallengeMode(kestrel_test::CTestController::ChallengeMode::Silent);
        ASSERT_TRUE(ConnectLoopback());
    }
    // The controller's thread runs the rule: it is handed over under the
    // controller's lock, never changed while that thread may read it.
    void Answer(std::function<void(const WireRecord&)> rule) { controller.SetRecordHook(std::move(rule)); }
};

TEST_F(QueryTest, ReplyIsAcceptedOnlyWithTheNextCode)
{
    struct Case {
        uint16_t request;
        uint16_t reply;
        bool accepted;
    } cases[] = {
        {14, 15, true},  {0x1234, 0x1235, true}, {0xFFFF, 0, true}, // the expected code wraps at 16 bits
        {27, 29, false}, {27, 27, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        Answer([&](const WireRecord& rec) {
            if (rec.code == c.request)
                controller.SendRecord(rec.sinkId, c.reply, RecordWriter().U32(77).Data());
        });
        CTQQuery query(session.get());
        query.SetTimeout(kWaitMs);
        CTQMSG request(0, c.request);
        CTQMSG* reply = nullptr;
        EXPECT_EQ(query.Query(&reply, &request), c.accepted);
        // The request carries the query's id; the controller echoed it.
        EXPECT_EQ(request.GetFirstWord(), query.GetSinkId());
        if (c.accepted) {
            ASSERT_NE(reply, nullptr);
            EXPECT_EQ(reply->GetCode(), c.reply);
            EXPECT_EQ(reply->GetU32(), 77u);
            // Asked again, the same answer comes back read from its start.
            CTQMSG* again = nullptr;
            EXPECT_TRUE(query.WaitReply(&again));
            EXPECT_EQ(again, reply);
            EXPECT_EQ(again->GetU32(), 77u);
        } else {
            EXPECT_EQ(reply, nullptr);
            // A wrong answer stays a failure.
            EXPECT_FALSE(query.WaitReply(&reply));
            EXPECT_EQ(reply, nullptr);
        }
    }
}

TEST_F(QueryTest, BroadcastsDoNotEndTheWait)
{
    RecordingSink other(session.get(), 40);
    Answer([&](const WireRecord& rec) {
        if (rec.code == 500) {
            controller.SendRecord(SINK_BROADCAST, 777);
            controller.SendRecord(rec.sinkId, 501);
        }
    });
    CTQQuery query(session.get());
    query.SetTimeout(kWaitMs);
    CTQMSG request(0, 500);
    CTQMSG* reply = nullptr;
    ASSERT_TRUE(query.Query(&reply, &request));
    EXPECT_EQ(reply->GetCode(), 501);
    // The broadcast waited for the next pump.
    EXPECT_TRUE(other.Codes().empty());
    ASSERT_TRUE(kestrel_test::PumpUntil(*session, [&] { return !other.Codes().empty(); }));
    EXPECT_EQ(other.Codes(), std::vector<uint16_t>{777});
}

TEST_F(QueryTest, UnansweredOrCutOffQueriesFail)
{
    struct Case {
        const char* name;
        bool drop;
    } cases[] = {{"silence", false}, {"link dropped", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!session->IsConnected()) {
            ASSERT_TRUE(ConnectLoopback());
        }
        Answer([&](const WireRecord& rec) {
            if (rec.code == 600 && c.drop)
                controller.DropClient();
        });
        CTQQuery query(session.get());
        query.SetTimeout(c.drop ? kWaitMs : kShortWaitMs);
        CTQMSG request(0, 600);
        CTQMSG* reply = nullptr;
        EXPECT_FALSE(query.Query(&reply, &request));
        EXPECT_EQ(reply, nullptr);
        // The query has left the listener table: a late answer goes nowhere.
        controller.SendRecord(query.GetSinkId(), 601);
        session->Pump(20);
        EXPECT_FALSE(query.WaitReply(&reply));
    }
}

TEST(QueryWithoutLink, NothingIsSent)
{
    kestrel_test::TempFolder folder;
    CTQServer session(folder.File("servers.txt"));
    CTQQuery query(&session);
    CTQMSG request(0, 14);
    CTQMSG* reply = nullptr;
    EXPECT_FALSE(query.Query(&reply, &request));
    EXPECT_FALSE(query.WaitReply(&reply));
    EXPECT_EQ(reply, nullptr);
}

TEST(QueryIds, EachQueryHasItsOwnSinkId)
{
    kestrel_test::TempFolder folder;
    CTQServer session(folder.File("servers.txt"));
    CTQQuery a(&session), b(&session);
    EXPECT_NE(a.GetSinkId(), 0);
    EXPECT_NE(a.GetSinkId(), b.GetSinkId());
    // Without a session argument the program's session hands out the id.
    ASSERT_EQ(GetTQServer(), &session);
    CTQQuery c;
    EXPECT_NE(c.GetSinkId(), a.GetSinkId());
    EXPECT_NE(c.GetSinkId(), b.GetSinkId());
}

} // namespace

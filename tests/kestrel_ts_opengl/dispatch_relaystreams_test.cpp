// The relayed streams' messages as the dispatcher hands them on.
#include "mainwnd_fixture.h"

#include <cstring>

#include "kestrel_ts_opengl/dispatch_relaystreams.h"
#include "support/fake_relay.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "tq_comm/morv_stun/turn_stream.h"

namespace {

using kestrel_test::EncodeRecord;
using kestrel_test::RecordWriter;

class RelayStreamDispatchTest : public MainWndTest {};

TEST_F(RelayStreamDispatchTest, StreamDataSubCode8SetsTheRelayTable)
{
    ClearRelayServerTable();
    RelayServerTable table{};
    table.count = 2;
    table.active = 1;
    table.servers[1].addrLen = 16;
    table.servers[1].family = 2;
    table.servers[1].addr[4] = 127;
    std::vector<uint8_t> bytes(sizeof table);
    std::memcpy(bytes.data(), &table, sizeof table);

    // Short of a word: nothing changes.
    RecordWriter cut;
    cut.U32(0).U32(8).Bytes(bytes.data(), bytes.size() - 4);
    Dispatch(0, 20300, cut.Data());
    EXPECT_EQ(GetRelayServerTable().count, 0);

    RecordWriter whole;
    whole.U32(0).U32(8).Bytes(bytes.data(), bytes.size());
    Dispatch(0, 20300, whole.Data());
    RelayServerTable got = GetRelayServerTable();
    EXPECT_EQ(0, std::memcmp(&got, &table, sizeof table));
    ClearRelayServerTable();
}

TEST_F(RelayStreamDispatchTest, StartedStreamFeedsTheDispatcherUntilStopped)
{
    kestrel_test::CFakeRelay relay;
    ASSERT_TRUE(relay.Start());
    std::vector<uint8_t> key(kTurnKeyBytes, 0x5A);
    RecordWriter start;
    start.U32(0).U32(platform::NetToHost16(relay.TurnAddress().port)).Bytes(key.data(), key.size()).Str8("127.0.0.1");
    Dispatch(0, 21222, start.Data());
    ASSERT_TRUE(relay.WaitForKeyedStreams(1, kWaitMs));
    ASSERT_TRUE(relay.WaitForKeyedStreamBytes(0, 88, kWaitMs));

    // A ping over the stream is answered to the controller like one over
    // the session.
    RecordWriter ping;
    ping.U32(77).U32(0xBEEF);
    ASSERT_TRUE(relay.SendOnKeyedStream(0, EncodeRecord(0, TQMSG_UI_PING, ping.Data())));
    kestrel_test::WireRecord echo;
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_PING, kWaitMs, &echo));
    EXPECT_EQ(echo.data, ping.Data());

    // A tree record over the stream builds surfs as one over the session.
    RecordWriter page;
    page.U32(0);
    WriteRect(page, 40, 0, 0, 100, 100, 0);
    ASSERT_TRUE(relay.SendOnKeyedStream(0, EncodeRecord(0, 20114, page.Data())));
    RecordWriter after;
    after.U32(78).U32(0xBEEF);
    ASSERT_TRUE(relay.SendOnKeyedStream(0, EncodeRecord(0, TQMSG_UI_PING, after.Data())));
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_PING, kWaitMs, nullptr, 2));
    {
        CTQLock lock(wnd->GetRenderLock());
        EXPECT_NE(wnd->FindSurf(40), nullptr);
    }

    Dispatch(0, 21223, key);
    EXPECT_TRUE(relay.WaitForKeyedStreamClosed(0, kWaitMs));

    // Streams still open when the window goes are closed with it.
    key[0] = 1;
    RecordWriter again;
    again.U32(0).U32(platform::NetToHost16(relay.TurnAddress().port)).Bytes(key.data(), key.size()).Str8("127.0.0.1");
    Dispatch(0, 21222, again.Data());
    ASSERT_TRUE(relay.WaitForKeyedStreamBytes(1, 88, kWaitMs));
    wnd->StopWorker();
    wnd.reset();
    EXPECT_TRUE(relay.WaitForKeyedStreamClosed(1, kWaitMs));
}

} // namespace

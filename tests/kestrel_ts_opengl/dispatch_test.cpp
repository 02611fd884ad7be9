// The controller's UI messages as the dispatcher reads them.
#include "mainwnd_fixture.h"

#include <array>
#include <chrono>

#include "kestrel_ts_opengl/dispatch.h"
#include "tq_surf/launcher/launch_dialogs.h"
#include "tq_surf/surf_text.h"

namespace {

using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

std::vector<uint32_t> Fields(const WireRecord& rec)
{
    RecordReader r(rec.data);
    std::vector<uint32_t> out;
    while (r.Remaining() >= 4)
        out.push_back(r.U32());
    return out;
}

// One surf of the tree: its depth, id and rectangle.
using SurfLine = std::array<int64_t, 6>;

void AddLines(const CSurf* s, int depth, std::vector<SurfLine>* out)
{
    for (; s != nullptr; s = s->GetNextSibling()) {
        CDXYRect r = s->GetRect(0);
        out->push_back({depth, s->GetId(), r.x, r.y, r.dx, r.dy});
        AddLines(s->GetFirstChild(), depth + 1, out);
    }
}

TEST(DispatchTable, EveryControllerCodeHasOneEntry)
{
    size_t count = 0;
    const DispatchEntry* table = GetDispatchTable(&count);
    ASSERT_GT(count, 0u);
    for (size_t i = 0; i < count; ++i) {
        // A code listed twice would leave the second entry unreachable.
        EXPECT_EQ(FindDispatchEntry(table[i].code), &table[i]) << table[i].name;
        EXPECT_STRNE(GetOwnerName(table[i].owner), "?") << table[i].name;
    }
    // The codes the controller sends the shell.
    const uint16_t codes[] = {
        20113, 20114, 20115, 20116, 20117, 20118, 20119, 21226, 20120, 20121, 20122, 20124, 20125, 20136,
        20152, 20168, 20184, 20140, 20165, 20148, 20149, 20153, 20154, 20185, 21215, 20145, 20146, 20147,
        20131, 20132, 21203, 20133, 21133, 20110, 20111, 20112, 20166, 20167, 20173, 20174, 20175, 20186,
        20156, 8301,  20123, 20128, 21211, 20159, 20164, 20163, 20160, 20187, 20171, 20199, 20139, 20129,
        20130, 5067,  5511,  6004,  6006,  5013,  5014,  5071,  20141, 20142, 20134, 20135, 21128, 21205,
        20158, 21225, 20162, 20300, 21222, 21223, 20229, 20161, 20001, 20155, 20190, 20226, 14043, 5500,
    };
    for (uint16_t code : codes)
        EXPECT_NE(FindDispatchEntry(code), nullptr) << code;
    EXPECT_EQ(count, sizeof(codes) / sizeof(codes[0]));
    // The queue mode is read before dispatching; unknown codes are ignored.
    EXPECT_EQ(FindDispatchEntry(TQMSG_UI_QUEUE_MODE), nullptr);
    EXPECT_EQ(FindDispatchEntry(12345), nullptr);
}

class DispatchTest : public MainWndTest {
protected:
    // The whole tree under the root, depth first.
    std::vector<SurfLine> Tree()
    {
        std::vector<SurfLine> lines;
        AddLines(wnd->GetFirstChild(), 0, &lines);
        return lines;
    }
    // Rectangles 10, 11, 12 under the root.
    void BuildPage()
    {
        RecordWriter w;
        for (uint32_t id : {10u, 11u, 12u}) {
            w.U32(0);
            WriteRect(w, id, 0, 0, 100, 100, 0);
        }
        Dispatch(2, 20114, w.Data());
        ASSERT_NE(wnd->FindSurf(12), nullptr);
    }
};

TEST_F(DispatchTest, RepliesToPingAndEcho)
{
    RecordWriter ping;
    ping.U32(7).U32(8);
    Dispatch(0, TQMSG_UI_PING, ping.Data());
    RecordWriter echo;
    echo.U32(0xABCD);
    Dispatch(0, TQMSG_QUERY_ECHO, echo.Data());
    Dispatch(0, TQMSG_QUERY_ECHO, {}); // no value: no answer
    Sync();
    std::vector<WireRecord> pings = Seen(TQMSG_UI_PING);
    ASSERT_GE(pings.size(), 1u);
    EXPECT_EQ(Fields(pings[0]), (std::vector<uint32_t>{7, 8}));
    std::vector<WireRecord> echoes = Seen(TQMSG_QUERY_ECHO_REPLY);
    ASSERT_EQ(echoes.size(), 1u);
    EXPECT_EQ(Fields(echoes[0]), (std::vector<uint32_t>{0xABCD, 0}));
}

TEST_F(DispatchTest, MeasureTextCountIsHeldToWhatIsThere)
{
    struct Case {
        uint32_t count;
        int strings;
        uint32_t replied;
    } cases[] = {
        {2, 2, 2},
        {0xFFFFFFFFu, 2, 2}, // an absurd count reads what is there
        {3, 1, 1},           // a cut message stops at the first missing text
        {0, 0, 0},
    };
    for (const Case& c : cases) {
        RecordWriter w;
        w.U32(1).U32(2).U32(16).U32(c.count);
        for (int i = 0; i < c.strings; ++i)
            w.Str8("text");
        Dispatch(0, TQMSG_UI_MEASURE_TEXT, w.Data());
    }
    Sync();
    std::vector<WireRecord> replies = Seen(TQMSG_UI_MEASURE_TEXT);
    ASSERT_EQ(replies.size(), 4u);
    for (size_t i = 0; i < replies.size(); ++i) {
        std::vector<uint32_t> f = Fields(replies[i]);
        ASSERT_GE(f.size(), 3u);
        EXPECT_EQ(f[0], 1u);
        EXPECT_EQ(f[1], 2u);
        EXPECT_EQ(f[2], cases[i].replied);
        // One width per text.
        EXPECT_EQ(f.size(), 3u + cases[i].replied);
    }
}

TEST_F(DispatchTest, TreeItemsAndMissingParents)
{
    // The second item's parent does not exist: the first subtree stays,
    // the rest is not read, and the tree is not marked as changed.
    RecordWriter w;
    w.U32(0);
    WriteRect(w, 20, 0, 0, 10, 10, 0);
    w.U32(0xDEAD);
    WriteRect(w, 21, 0, 0, 10, 10, 0);
    w.U32(0);
    WriteRect(w, 22, 0, 0, 10, 10, 0);
    Dispatch(2, 20113, w.Data());
    EXPECT_NE(wnd->FindSurf(20), nullptr);
    EXPECT_EQ(wnd->FindSurf(21), nullptr);
    EXPECT_EQ(wnd->FindSurf(22), nullptr);
    EXPECT_EQ(wnd->GetState() & SURF_STATE_TREE_CHANGED, 0u);

    // A first word of 0xFFFF holds no item: nothing is linked or marked.
    RecordWriter none;
    none.U32(0);
    WriteRect(none, 23, 0, 0, 10, 10, 0);
    Dispatch(0xFFFF, 20114, none.Data());
    EXPECT_EQ(wnd->FindSurf(23), nullptr);
    EXPECT_EQ(wnd->GetState() & SURF_STATE_TREE_CHANGED, 0u);

    Dispatch(0, 20114, none.Data());
    EXPECT_NE(wnd->FindSurf(23), nullptr);
    EXPECT_NE(wnd->GetState() & SURF_STATE_TREE_CHANGED, 0u);
}

TEST_F(DispatchTest, RemovalsSkipMissingSurfs)
{
    BuildPage();
    RecordWriter w;
    w.U32(0).U32(999);  // no such child
    w.U32(777).U32(10); // no such parent
    w.U32(0).U32(11);
    Dispatch(2, 20115, w.Data());
    EXPECT_NE(wnd->FindSurf(10), nullptr);
    EXPECT_EQ(wnd->FindSurf(11), nullptr);
    EXPECT_NE(wnd->GetState() & SURF_STATE_TREE_CHANGED, 0u);

    // 0xFFFF: nothing is removed.
    RecordWriter again;
    again.U32(0).U32(12);
    Dispatch(0xFFFF, 20115, again.Data());
    EXPECT_NE(wnd->FindSurf(12), nullptr);
    wnd->ProcessDeferred();
}

TEST_F(DispatchTest, PropertyItemsEndAtAMissingSurf)
{
    BuildPage();
    // 20118: the second item names no surf, so the third is not applied.
    RecordWriter w;
    w.U32(10).U32(1).U32(2).U32(30).U32(40);
    w.U32(999).U32(1).U32(2).U32(30).U32(40);
    w.U32(11).U32(5).U32(6).U32(70).U32(80);
    Dispatch(2, 20118, w.Data());
    EXPECT_EQ(wnd->FindSurf(10)->GetRect(0).dx, 30);
    EXPECT_EQ(wnd->FindSurf(11)->GetRect(0).dx, 100);
}

TEST_F(DispatchTest, SurfDataIsAcknowledged)
{
    BuildPage();
    // Surf 10 with a new layout-0 rectangle, then a missing surf: both are
    // acknowledged, and nothing after the missing one is read.
    RecordWriter w;
    w.U32(10).U32(0x10000).U32(5).U32(6).U32(50).U32(60);
    w.U32(999).U32(0);
    w.U32(11).U32(0x10000).U32(1).U32(1).U32(1).U32(1);
    Dispatch(2, TQMSG_UI_SURF_DATA, w.Data());
    Sync();
    std::vector<WireRecord> acks = Seen(TQMSG_UI_SURF_ACK);
    ASSERT_EQ(acks.size(), 2u);
    EXPECT_EQ(Fields(acks[0]), std::vector<uint32_t>{10});
    EXPECT_EQ(Fields(acks[1]), std::vector<uint32_t>{999});
    EXPECT_EQ(wnd->FindSurf(10)->GetRect(0).dx, 50);
    EXPECT_EQ(wnd->FindSurf(11)->GetRect(0).dx, 100);

    // Relayed-stream data is not acknowledged.
    RecordWriter one;
    one.U32(10).U32(0);
    Incoming in = Make(0, TQMSG_UI_SURF_DATA, one.Data());
    in.msg->SetStreamFlag(1);
    wnd->HandleControllerMessage(in.msg.get());
    Sync();
    EXPECT_EQ(Seen(TQMSG_UI_SURF_ACK).size(), 2u);
}

TEST_F(DispatchTest, ShellState)
{
    RecordWriter tag;
    tag.U32(0x55);
    Dispatch(0, TQMSG_UI_SESSION_TAG, tag.Data());
    EXPECT_EQ(wnd->GetSessionTag(), 0x55u);
    Dispatch(0, TQMSG_UI_SESSION_TAG, {}); // cut: unchanged
    EXPECT_EQ(wnd->GetSessionTag(), 0x55u);

    uint32_t flags = wnd->GetRunFlags();
    EXPECT_EQ(flags & RUN_SEND_UI_STATE, 0u);
    Dispatch(0, TQMSG_UI_RESEND_STATE, {});
    EXPECT_NE(wnd->GetRunFlags() & RUN_SEND_UI_STATE, 0u);

    RecordWriter volume;
    volume.U32(80).U32(0);
    Dispatch(0, TQMSG_UI_SET_VOLUME, volume.Data());
    EXPECT_EQ(wnd->GetVolume(), 80);
}

TEST_F(DispatchTest, QueuedDataIsSupersededAndAcknowledged)
{
    BuildPage();
    RecordWriter mode;
    mode.U32(1);
    Deliver(0, TQMSG_UI_QUEUE_MODE, mode.Data());
    EXPECT_EQ(wnd->GetQueueMode(), 1u);
    // The mode message itself went through the queue.
    auto drained = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (wnd->GetQueuedMessageCount() != 0 && std::chrono::steady_clock::now() < drained)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    // Held so the message thread cannot take the first before the second
    // arrives.
    RecordWriter first, second;
    first.U32(10).U32(0x10000).U32(0).U32(0).U32(11).U32(11);
    second.U32(10).U32(0x10000).U32(0).U32(0).U32(22).U32(22);
    {
        CTQLock hold(&CMainWndTestAccess::ProcLock(*wnd));
        Deliver(0, TQMSG_UI_SURF_DATA, first.Data());
        Deliver(0, TQMSG_UI_SURF_DATA, second.Data());
        EXPECT_EQ(wnd->GetQueuedMessageCount(), 1);
    }
    // The older one is acknowledged when it is dropped, the newer when it
    // is handled.
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_SURF_ACK, kWaitMs, nullptr, 2));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (wnd->FindSurf(10)->GetRect(0).dx != 22 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(wnd->FindSurf(10)->GetRect(0).dx, 22);
    EXPECT_EQ(Seen(TQMSG_UI_SURF_ACK).size(), 2u);
}

TEST_F(DispatchTest, MessagesWhoseOwnerIsNotBuiltAreReadAndDropped)
{
    BuildPage();
    ASSERT_NO_FATAL_FAILURE(Sync());
    const std::vector<SurfLine> tree = Tree();
    const size_t sent = controller.GetRecords().size();
    // Cut short or absurd: nothing may be read past the end.
    struct Case {
        uint16_t code;
        std::vector<uint8_t> data;
    } cases[] = {
        {20110, {1, 2}},
        {20123, {0xFF, 0xFF, 0xFF, 0xFF}},
        {20135, {}},
        {6004, {0xFF, 0xFF, 0xFF, 0x7F}},
        {20300, {0, 0, 0, 0, 8, 0, 0, 0}}, // a relay table with no bytes
        {20156, {}},
        {14043, {150, 0, 0, 0}}, // not an error the user can act on
        {14043, {1, 0}},
        {20226, {0xFF, 0xFF, 0, 0}},
    };
    for (const Case& c : cases)
        Dispatch(0, c.code, c.data);
    ASSERT_NO_FATAL_FAILURE(Sync());
    // Nothing answered but the ping, and the page is as it was.
    std::vector<WireRecord> after = controller.GetRecords();
    ASSERT_EQ(after.size(), sent + 1);
    EXPECT_EQ(after.back().code, TQMSG_UI_PING);
    EXPECT_EQ(Tree(), tree);
}

TEST_F(DispatchTest, RemoteAccessErrorAsksAndCancelSendsNothing)
{
    const size_t sent = controller.GetRecords().size();
    Dispatch(0, TQMSG_REMOTE_ACCESS_ERROR, {149, 0, 0, 0});
    auto* question = dynamic_cast<CConfirmDialog*>(wnd->GetDialog());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->GetParent(), wnd.get());
    EXPECT_EQ(question->GetAlpha(), 0); // fading in
    // A second error replaces the open question.
    Dispatch(0, TQMSG_REMOTE_ACCESS_ERROR, {0, 0, 0, 0});
    auto* second = dynamic_cast<CConfirmDialog*>(wnd->GetDialog());
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, question);
    CMessageDialogContent* box = second->GetContent();
    EXPECT_EQ(box->GetText()->GetTextUnits(), u"Controller Remote Access Error\nReset Remote Access and reboot?");
    box->OnChildCommand(box->GetCancel());
    EXPECT_EQ(wnd->GetDialog(), nullptr);
    ASSERT_NO_FATAL_FAILURE(Sync());
    std::vector<WireRecord> after = controller.GetRecords();
    ASSERT_EQ(after.size(), sent + 1);
    EXPECT_EQ(after.back().code, TQMSG_UI_PING);
}

} // namespace

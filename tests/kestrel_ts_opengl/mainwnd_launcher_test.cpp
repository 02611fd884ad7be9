// The main window's path without a controller session: a lost link brings
// the launcher page (made on the main thread whichever thread noticed), a
// link coming up removes it and says hello, and a resize reaches the page
// while no worker reports it. The launcher's discovery stays on this
// machine.
#include "mainwnd_fixture.h"

#include <thread>

#include "support/fake_relay.h"
#include "support/local_search_peer.h"
#include "tq_comm/morv_stun/serverpool.h"
#include "tq_surf/launcher/launch_page.h"

namespace {

using kestrel_test::RecordWriter;

class MainWndLauncherTest : public MainWndTest {
protected:
    void SetUp() override
    {
        MainWndTest::SetUp();
        // A launcher start; the relay list names a port on this machine.
        ASSERT_TRUE(kestrel_test::WriteTextFile(folder.File("servers.txt"), "Relay1,127.0.0.1,9\n"));
        session->GetServerPool()->Read();
        session->ClearClientKind();
    }
    CSurf* Page() { return wnd->GetLauncherPage(); }
    bool IsChild(CSurf* s)
    {
        for (CSurf* c = wnd->GetFirstChild(); c; c = c->GetNextSibling())
            if (c == s)
                return true;
        return false;
    }

    kestrel_test::LocalSearchPeer peer;
};

TEST_F(MainWndLauncherTest, ALostLinkBringsTheLauncherOnTheMainThread)
{
    RecordWriter page;
    page.U32(0);
    WriteRect(page, 60, 0, 0, 100, 100, 0);
    Dispatch(0, 20114, page.Data());
    ASSERT_NE(wnd->FindSurf(60), nullptr);

    // Noticed by the worker: the controller's surfs go at once, the page
    // waits for the main thread.
    std::thread other([this] { wnd->OnConnectionState(0); });
    other.join();
    EXPECT_EQ(wnd->FindSurf(60), nullptr);
    EXPECT_EQ(Page(), nullptr);
    EXPECT_EQ(wnd->GetRunFlags() & RUN_WORKER, 0u);

    EXPECT_TRUE(wnd->RunPass());
    CSurf* launcher = Page();
    ASSERT_NE(launcher, nullptr);
    EXPECT_TRUE(IsChild(launcher));
    EXPECT_NE(dynamic_cast<CUserLaunchPage*>(launcher), nullptr);
    EXPECT_EQ(launcher->GetRect(0).dx, 1024);
    EXPECT_TRUE(wnd->Boxes().empty());

    // Another loss while it shows changes nothing.
    wnd->OnConnectionState(0);
    EXPECT_TRUE(wnd->RunPass());
    EXPECT_EQ(Page(), launcher);

    // A resize reaches the page although no worker runs.
    wnd->SetClientSize(800, 600);
    wnd->OnSize(800, 600);
    EXPECT_EQ(wnd->GetRect(0).dx, 800);
    EXPECT_EQ(launcher->GetRect(0).dx, 800);
    EXPECT_EQ(launcher->GetRect(0).dy, 600);

    // A link comes up: the page goes (deleted by the main thread) and the
    // hello follows, even with a session tag from the earlier link.
    RecordWriter tag;
    tag.U32(7);
    Dispatch(0, TQMSG_UI_SESSION_TAG, tag.Data());
    std::thread up([this] { wnd->OnConnectionState(1); });
    up.join();
    EXPECT_EQ(Page(), nullptr);
    EXPECT_FALSE(IsChild(launcher));
    ASSERT_TRUE(controller.WaitForRecord(TQMSG_UI_HELLO, kWaitMs));
    EXPECT_TRUE(wnd->RunPass());
    EXPECT_EQ(Page(), nullptr);
}

TEST_F(MainWndLauncherTest, ALinkUpBeforeTheMainThreadActsCancelsThePage)
{
    std::thread other([this] {
        wnd->OnConnectionState(0);
        wnd->OnConnectionState(1);
    });
    other.join();
    EXPECT_TRUE(wnd->RunPass());
    EXPECT_EQ(Page(), nullptr);
}

} // namespace

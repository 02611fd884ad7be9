// The launcher's root page: the choice of the first screen, the page stack
// (push, pop, where the pairs end up, the backdrop following the top bar,
// the purge of popped pairs), the one dialog, and the root's reference.
// Discovery of the start page's list is kept on this machine.
#include "tq_surf/launcher/launch_page.h"

#include <gtest/gtest.h>

#include "platform/os/clock.h"
#include "support/fake_relay.h"
#include "launcher_page_fixture.h"
#include "support/local_search_peer.h"
#include "support/temp_folder.h"
#include "support/test_root.h"
#include "tq_comm/tqserver.h"
#include "tq_surf/launcher/app_store/passcode.h"
#include "tq_surf/launcher/launch_connect.h"
#include "tq_surf/launcher/launch_start.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_rect.h"

namespace {

using launcher_test::kH;
using launcher_test::kW;

// A screen whose bar may or may not want the backdrop.
class PlainBar : public CUserLaunchMenubar {
public:
    PlainBar(CUserLaunchPage* page, CUserLaunchContent* content, const CTQRect& r0, const CTQRect& r1, int backdrop)
        : CUserLaunchMenubar(page, content, r0, r1), m_backdrop(backdrop)
    {}
    int WantsBackdrop() override { return m_backdrop; }

private:
    int m_backdrop;
};

class Screen : public CUserLaunchContent {
public:
    Screen(CUserLaunchPage* page, int backdrop)
        : CUserLaunchContent(page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1)), m_backdrop(backdrop)
    {}
    CUserLaunchMenubar* CreateMenubar(CUserLaunchPage* page, const CTQRect& b0, const CTQRect& b1) override
    {
        return new PlainBar(page, this, b0, b1, m_backdrop);
    }
    void OnPageShown() override { ++shown; }
    void OnPageHidden() override { ++hidden; }
    int shown = 0;
    int hidden = 0;

private:
    int m_backdrop;
};

class LaunchPageTest : public launcher_test::PageFixture {
protected:
    LaunchPageTest() : PageFixture("kestrel-launch-page") {}

    static bool IsChild(CSurf* parent, CSurf* child)
    {
        for (CSurf* c = parent->GetFirstChild(); c; c = c->GetNextSibling())
            if (c == child)
                return true;
        return false;
    }

    kestrel_test::LocalSearchPeer peer; // discovery stays on this machine
};

TEST_F(LaunchPageTest, FirstScreenFollowsTheCommandLineThenThePassCode)
{
    // The sessions' relay list names a port on this machine that nobody
    // answers.
    ASSERT_TRUE(kestrel_test::WriteTextFile(folder.File("servers.txt"), "Relay1,127.0.0.1,9\n"));
    CTQServer session(folder.File("servers.txt"));
    CTQServer named(folder.File("servers.txt"));
    named.SetLoginInfo(0, CTQString(u"x"), CTQString(u"y"), CTQString(), CTQString(), 1);

    // No options, no pass code: the start page, whose bar shows no
    // backdrop outside management mode.
    CUserLaunchPage* page = MakePage(&session);
    ASSERT_EQ(page->GetDepth(), 1);
    EXPECT_NE(dynamic_cast<CUserLaunchContentStart*>(page->GetTopContent()), nullptr);
    EXPECT_EQ(page->GetBackground()->GetBuiltinIndex(), 9);
    Settle();
    EXPECT_EQ(page->GetBackdrop()->GetAlpha(), 0);
    delete root.RemoveChild(page);

    // A quoted -systemid= start: the command-line page, even with a pass
    // code stored.
    ASSERT_EQ(WritePasscode(root.GetAppDataFolder(), CTQString(u"1234")), 1);
    page = MakePage(&named);
    EXPECT_NE(dynamic_cast<CUserLaunchContentCommandLine*>(page->GetTopContent()), nullptr);
    // Its plain bar wants the backdrop.
    page->Relayout();
    Settle();
    EXPECT_EQ(page->GetBackdrop()->GetAlpha(), kLaunchBackdropAlpha);
    delete root.RemoveChild(page);
}

TEST_F(LaunchPageTest, PushSlidesTheNewScreenInAndPopBringsTheOldOneBack)
{
    CUserLaunchPage* page = MakePage();
    Settle();
    CUserLaunchContent* first = page->GetContentAt(0);
    CUserLaunchMenubar* firstBar = page->GetMenubarAt(0);

    auto* second = new Screen(page, 1);
    page->PushContent(second);
    ASSERT_EQ(page->GetDepth(), 2);
    // At the start the new screen waits one page width to the right,
    // invisible, and is on its way in.
    EXPECT_EQ(second->GetRect(0).x, kW);
    EXPECT_EQ(second->GetAlpha(), 0);
    EXPECT_EQ(first->GetFinalRect(0).x, -kW);
    Settle();
    EXPECT_EQ(second->GetRect(0).x, 0);
    EXPECT_EQ(second->GetRect(0).dx, kW);
    EXPECT_EQ(second->GetAlpha(), 255);
    EXPECT_EQ(page->GetMenubarAt(1)->GetRect(0).dy, kLaunchBarHeight);
    EXPECT_EQ(page->GetMenubarAt(1)->GetAlpha(), 255);
    EXPECT_EQ(first->GetRect(0).x, -kW);
    EXPECT_EQ(first->GetAlpha(), 0);
    EXPECT_EQ(firstBar->GetRect(0).x, -kW / 2);
    EXPECT_EQ(firstBar->GetAlpha(), 0);
    EXPECT_EQ(page->GetBackdrop()->GetAlpha(), kLaunchBackdropAlpha);

    auto* third = new Screen(page, 0);
    page->PushContent(third);
    EXPECT_EQ(second->hidden, 1);
    Settle();
    EXPECT_EQ(second->GetRect(0).x, -kW);
    EXPECT_EQ(page->GetBackdrop()->GetAlpha(), 0);

    // Pop: the top pair leaves to the right and is purged once settled;
    // the one below is told and slides back.
    CUserLaunchMenubar* thirdBar = page->GetMenubarAt(2);
    page->PopContent();
    EXPECT_EQ(page->GetDepth(), 2);
    EXPECT_EQ(second->shown, 1);
    EXPECT_EQ(third->GetPurgeFlags() & 1, 1u);
    EXPECT_EQ(thirdBar->GetPurgeFlags() & 1, 1u);
    EXPECT_EQ(third->GetFinalRect(0).x, kW);
    Settle();
    EXPECT_FALSE(IsChild(page, third));
    EXPECT_FALSE(IsChild(page, thirdBar));
    EXPECT_EQ(second->GetRect(0).x, 0);
    EXPECT_EQ(second->GetAlpha(), 255);
    EXPECT_EQ(page->GetBackdrop()->GetAlpha(), kLaunchBackdropAlpha);

    page->PopContent();
    Settle();
    EXPECT_EQ(page->GetDepth(), 1);
    EXPECT_EQ(first->GetRect(0).x, 0);
    EXPECT_EQ(first->GetAlpha(), 255);
    // The first screen is never popped.
    page->PopContent();
    EXPECT_EQ(page->GetDepth(), 1);
    EXPECT_TRUE(IsChild(page, first));
}

TEST_F(LaunchPageTest, AFullStackRefusesAnotherScreen)
{
    CUserLaunchPage* page = MakePage();
    for (int i = 1; i < kMaxLaunchPages; ++i)
        page->PushContent(new Screen(page, 1));
    ASSERT_EQ(page->GetDepth(), kMaxLaunchPages);
    page->PushContent(new Screen(page, 1)); // deleted, not linked (the sanitizer checks the leak)
    EXPECT_EQ(page->GetDepth(), kMaxLaunchPages);
}

TEST_F(LaunchPageTest, ADialogReplacesTheOpenOneAndStaysOnTop)
{
    CUserLaunchPage* page = MakePage();
    auto* a = new CLauncherSurf(page);
    page->ShowDialog(a);
    EXPECT_EQ(page->GetDialog(), a);
    EXPECT_EQ(a->GetRect(0).dx, kW);
    EXPECT_EQ(a->GetRect(1).dy, kH);
    Settle();
    EXPECT_EQ(a->GetAlpha(), 255);

    auto* b = new CLauncherSurf(page);
    page->ShowDialog(b);
    EXPECT_EQ(page->GetDialog(), b);
    EXPECT_EQ(a->GetPurgeFlags() & 1, 1u);
    // A screen pushed meanwhile goes under the dialog.
    page->PushContent(new Screen(page, 1));
    EXPECT_EQ(page->GetLastChild(), b);
    Settle();
    EXPECT_FALSE(IsChild(page, a));
    EXPECT_EQ(b->GetAlpha(), 255);

    page->CloseDialog();
    EXPECT_EQ(page->GetDialog(), nullptr);
    Settle();
    EXPECT_FALSE(IsChild(page, b));
}

TEST_F(LaunchPageTest, ThePageTellsTheRootWhenItGoes)
{
    CUserLaunchPage* page = MakePage();
    EXPECT_EQ(root.GetLauncherPageClears(), 0);
    delete root.RemoveChild(page);
    EXPECT_EQ(root.GetLauncherPageClears(), 1);
}

} // namespace

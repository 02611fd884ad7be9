// The start page and its systems list without drawing: the welcome panel
// and the demo account (the file it writes, the row it adds), management
// mode (edit icons, the check box, the bar's buttons, the backdrop, its end
// when another screen covers the page), the password prompt for a system
// whose password is not saved, the markers discovery gives a row, and the
// connect dialog's log. Discovery is kept on this machine; there is no
// session, so nothing connects.
#include "tq_surf/launcher/launch_start.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "launcher_page_fixture.h"
#include "platform/os/clock.h"
#include "support/local_search_peer.h"
#include "support/poll.h"
#include "support/temp_folder.h"
#include "support/test_root.h"
#include "tq_surf/launcher/app_store/controllerlist.h"
#include "tq_surf/launcher/launch_connect.h"
#include "tq_surf/launcher/launch_dialogs.h"
#include "tq_surf/launcher/launch_list.h"
#include "tq_surf/launcher/launcher_dialog.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_text.h"

namespace {

using launcher_test::kH;
using launcher_test::kW;

std::u16string Units(CTQString s)
{
    const char16_t* w = s.GetWide();
    return w != nullptr ? std::u16string(w) : std::u16string();
}

class StartPageTest : public launcher_test::PageFixture {
protected:
    StartPageTest() : PageFixture("kestrel-launch-start") {}

    CUserLaunchContentStart* MakeStart()
    {
        page = MakePage();
        auto* start = dynamic_cast<CUserLaunchContentStart*>(page->GetTopContent());
        EXPECT_NE(start, nullptr);
        return start;
    }
    // Saves systems as the list would.
    void SaveSystems(const std::vector<std::pair<std::u16string, uint32_t>>& systems)
    {
        CControllerList list(root.GetAppDataFolder());
        for (const auto& [name, flags] : systems)
            list.Add(new CSavedSystemDef(CTQString(name.c_str()), CTQString(u"pw"), flags));
        ASSERT_EQ(list.Save(), 1);
    }
    void Toggle(CUserLaunchContentStart* start)
    {
        start->GetMenubar()->OnChildCommand(start->GetMenubar()->GetToggle());
        Settle();
    }

    kestrel_test::LocalSearchPeer peer;
    CUserLaunchPage* page = nullptr;
};

TEST_F(StartPageTest, TheDemoAccountIsSavedAndReplacesTheWelcomePanel)
{
    CUserLaunchContentStart* start = MakeStart();
    Settle();
    ASSERT_NE(start->GetWelcome(), nullptr);
    EXPECT_EQ(start->GetWelcome()->GetAlpha(), 255);
    EXPECT_EQ(start->GetList()->GetAlpha(), 0);
    EXPECT_EQ(start->GetHeading()->GetAlpha(), 0);

    start->GetWelcome()->OnChildCommand(start->GetWelcome()->GetDemoButton());
    Settle();
    CControllerListCtrl* list = start->GetList();
    ASSERT_EQ(list->GetRowCount(), 1);
    EXPECT_EQ(list->GetRow(0)->GetTitle()->GetText(), u"MORV Demo");
    EXPECT_TRUE(list->GetDiscovery()->GetAutoConnect());
    EXPECT_EQ(start->GetWelcome()->GetAlpha(), 0);
    EXPECT_EQ(list->GetAlpha(), 255);

    // The file holds the demo system, as a new list reads it.
    CControllerList reread(root.GetAppDataFolder());
    ASSERT_EQ(reread.GetCount(), 1);
    EXPECT_EQ(Units(reread.GetAt(0)->m_name), u"MORV Demo");
    EXPECT_EQ(Units(reread.GetAt(0)->m_password), u"tulip");
    EXPECT_TRUE(reread.GetAt(0)->SavesPassword());

    // A second press adds nothing.
    start->StartDemo();
    EXPECT_EQ(list->GetRowCount(), 1);
}

// mysystems.dat cannot be put in place: a folder holds its name, and
// "mysystems.dat.bad" (where an unreadable file would be kept) is a file.
// Each failed save shows its message box and changes nothing; "Ok" closes it.
TEST_F(StartPageTest, FailedSavesAreShownAndChangeNothing)
{
    const std::filesystem::path file = folder.Path() / "mysystems.dat";
    auto block = [&] {
        std::filesystem::remove(file);
        std::filesystem::create_directories(file);
        std::ofstream(folder.Path() / "mysystems.dat.bad") << "x";
    };
    auto expectMessage = [&](const char16_t* text) {
        auto* box = dynamic_cast<CMessageDialog*>(page->GetDialog());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetContent()->GetText()->GetTextUnits(), text);
        box->GetContent()->OnChildCommand(box->GetContent()->GetOk());
        EXPECT_EQ(page->GetDialog(), nullptr);
        Settle();
    };

    // The demo account: the welcome panel stays, no row, no permission to
    // connect by itself.
    block();
    CUserLaunchContentStart* start = MakeStart();
    Settle();
    start->GetWelcome()->OnChildCommand(start->GetWelcome()->GetDemoButton());
    Settle();
    ASSERT_NO_FATAL_FAILURE(expectMessage(kDemoNotSavedText));
    EXPECT_EQ(start->GetList()->GetRowCount(), 0);
    EXPECT_EQ(start->GetWelcome()->GetAlpha(), 255);
    EXPECT_FALSE(start->GetList()->GetDiscovery()->GetAutoConnect());
    EXPECT_TRUE(std::filesystem::is_directory(file));
    // Once the name is free again a second press saves it (the folder that
    // could not be read is gone: nothing to keep).
    std::filesystem::remove(file);
    start->StartDemo();
    Settle();
    EXPECT_EQ(page->GetDialog(), nullptr);
    EXPECT_EQ(start->GetList()->GetRowCount(), 1);
    EXPECT_EQ(CControllerList(root.GetAppDataFolder()).GetCount(), 1);
    root.DeleteChildren();
    root.ProcessGarbage();

    // "Connect Automatically": the file was read, then its name is taken.
    std::filesystem::remove(file);
    std::filesystem::remove(folder.Path() / "mysystems.dat.bad");
    ASSERT_NO_FATAL_FAILURE(SaveSystems({{u"Home", 1}}));
    start = MakeStart();
    Settle();
    Toggle(start);
    block();
    CControllerListCtrl* list = start->GetList();
    list->GetCheckBox()->SetChecked(false);
    list->OnCheckChanged(list->GetCheckBox(), 0);
    EXPECT_TRUE(list->GetCheckBox()->IsChecked());
    ASSERT_NO_FATAL_FAILURE(expectMessage(kAutoConnectNotSavedText));
}

TEST_F(StartPageTest, ManagementModeShowsTheEditingToolsUntilAnotherScreenCovers)
{
    ASSERT_NO_FATAL_FAILURE(SaveSystems({{u"Home", 1}}));
    CUserLaunchContentStart* start = MakeStart();
    Settle();
    EXPECT_EQ(start->GetWelcome(), nullptr);
    CControllerListCtrl* list = start->GetList();
    ASSERT_EQ(list->GetRowCount(), 1);
    CStartupMenubar* bar = start->GetMenubar();
    EXPECT_EQ(page->GetBackdrop()->GetAlpha(), 0);
    EXPECT_EQ(bar->GetAddButton()->GetAlpha(), 0);
    EXPECT_EQ(list->GetCheckBox()->GetAlpha(), 0);
    EXPECT_TRUE(list->GetDiscovery()->IsRunning());

    Toggle(start);
    EXPECT_EQ(start->IsEditMode(), 1);
    EXPECT_EQ(page->GetBackdrop()->GetAlpha(), kLaunchBackdropAlpha);
    EXPECT_EQ(bar->GetAddButton()->GetAlpha(), 255);
    EXPECT_EQ(bar->GetPasscodeButton()->GetAlpha(), 255);
    EXPECT_LT(bar->GetPasscodeButton()->GetRect(0).x, bar->GetAddButton()->GetRect(0).x);
    EXPECT_LT(bar->GetAddButton()->GetRect(0).x, bar->GetToggle()->GetRect(0).x);
    // One system: "Connect Automatically" shows; the row shows its edit
    // icon; discovery rests.
    EXPECT_EQ(list->GetCheckBox()->GetAlpha(), 255);
    EXPECT_EQ(list->GetRow(0)->GetEditIcon()->GetAlpha(), 255);
    EXPECT_FALSE(list->GetDiscovery()->IsRunning());
    EXPECT_EQ(start->GetCaption(true)->GetAlpha(), 255);
    EXPECT_EQ(start->GetCaption(false)->GetAlpha(), 0);

    // The check box is saved at once.
    list->GetCheckBox()->SetChecked(false);
    list->OnCheckChanged(list->GetCheckBox(), 0);
    EXPECT_EQ(CControllerList(root.GetAppDataFolder()).GetConnectAutomatically(), 0);

    // Another screen over the start page ends management mode.
    page->PushContent(new CUserLaunchContent(page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1)));
    Settle();
    EXPECT_EQ(start->IsEditMode(), 0);
    EXPECT_TRUE(list->GetDiscovery()->IsRunning());
    page->PopContent();
    Settle();
    EXPECT_EQ(page->GetBackdrop()->GetAlpha(), 0);
    EXPECT_EQ(list->GetRow(0)->GetEditIcon()->GetAlpha(), 0);
}

TEST_F(StartPageTest, TwentySystemsHideTheAddButton)
{
    std::vector<std::pair<std::u16string, uint32_t>> many;
    for (int i = 0; i < kAddButtonLimit; ++i)
        many.push_back({u"S" + std::u16string(1, char16_t(u'A' + i)), 1});
    ASSERT_NO_FATAL_FAILURE(SaveSystems(many));
    CUserLaunchContentStart* start = MakeStart();
    Toggle(start);
    CStartupMenubar* bar = start->GetMenubar();
    EXPECT_EQ(bar->GetAddButton()->GetAlpha(), 0);
    EXPECT_EQ(bar->GetPasscodeButton()->GetAlpha(), 255);
    // The pass-code button takes the add button's square.
    EXPECT_EQ(bar->GetPasscodeButton()->GetRect(0).x + bar->GetPasscodeButton()->GetRect(0).dx + 8,
              bar->GetToggle()->GetRect(0).x);
    // The rows no longer fit: they leave room for the scroll bar.
    CControllerListCtrl* list = start->GetList();
    EXPECT_EQ(list->GetRow(0)->GetRect(0).dx, list->GetRect(0).dx - 24);
}

TEST_F(StartPageTest, ARowWithoutASavedPasswordAsksForIt)
{
    ASSERT_NO_FATAL_FAILURE(SaveSystems({{u"Cabin", 0}, {u"Home", 1}}));
    CUserLaunchContentStart* start = MakeStart();
    Settle();
    CControllerListCtrl* list = start->GetList();
    CControllerCell* cabin = list->GetRow(0);
    CControllerCell* home = list->GetRow(1);

    cabin->OnChildCommand(cabin->GetButton());
    EXPECT_EQ(cabin->GetRowState(), ROW_CONNECTING);
    EXPECT_EQ(home->GetRowState(), ROW_OTHER_CONNECTING);
    EXPECT_FALSE(list->GetDiscovery()->IsRunning());
    auto* dialog = dynamic_cast<CPasswordDlg*>(page->GetDialog());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetContent()->GetTitle()->GetTextUnits(), u"Enter Password for Cabin");

    // Cancel: every row back to normal, the dialog on its way out.
    start->OnPasswordCancelled();
    EXPECT_EQ(page->GetDialog(), nullptr);
    EXPECT_EQ(cabin->GetRowState(), ROW_NORMAL);
    EXPECT_EQ(home->GetRowState(), ROW_NORMAL);
    Settle();

    // Answering on the local network it is connected with its saved
    // password, unasked (without a session the attempt ends at once).
    platform::SockAddrV4 address;
    address.family = platform::kFamilyIPv4;
    cabin->SetMarkers(true, false, address);
    cabin->OnChildCommand(cabin->GetButton());
    EXPECT_EQ(page->GetDialog(), nullptr);
    EXPECT_EQ(cabin->GetRowState(), ROW_NORMAL);
    Settle();
}

TEST_F(StartPageTest, MarkersFollowDiscovery)
{
    ASSERT_NO_FATAL_FAILURE(SaveSystems({{u"Home", 1}}));
    CUserLaunchContentStart* start = MakeStart();
    Settle();
    CControllerCell* row = start->GetList()->GetRow(0);
    platform::SockAddrV4 address;
    address.family = platform::kFamilyIPv4;
    struct Case {
        bool local, online;
        int localAlpha, onlineAlpha;
    } cases[] = {
        {false, true, 0, 255},
        {true, true, 255, 255},
        {true, false, 255, 255}, // a local system is reachable through the relay too
        {false, false, 0, 0},
    };
    for (const Case& c : cases) {
        row->SetMarkers(c.local, c.online, address);
        Settle();
        EXPECT_EQ(row->GetLocalMarker()->GetAlpha(), c.localAlpha) << c.local << c.online;
        EXPECT_EQ(row->GetOnlineMarker()->GetAlpha(), c.onlineAlpha) << c.local << c.online;
    }
}

// At rest the list keeps no timer (the main loop sleeps); discovery posts
// its news, and the row shows it once that post has run.
TEST_F(StartPageTest, TheListWaitsForDiscoveryToPostItsNews)
{
    ASSERT_TRUE(peer.IsValid());
    ASSERT_NO_FATAL_FAILURE(SaveSystems({{u"Home", 1}}));
    CUserLaunchContentStart* start = MakeStart();
    Settle();
    CControllerListCtrl* list = start->GetList();
    CControllerCell* row = list->GetRow(0);
    EXPECT_FALSE(root.GetTimers().HasTimer(list));

    // "Home" answers the search: 40 bytes, the link port at 8, the name
    // from 12.
    std::vector<uint8_t> request;
    platform::SockAddrV4 from;
    ASSERT_TRUE(peer.Receive(&request, 10000, &from));
    std::vector<uint8_t> reply(40, 0);
    reply[0] = 2;
    reply[8] = 0x2A;
    reply[10] = 7;
    std::memcpy(&reply[12], "Home", 4);
    ASSERT_TRUE(peer.SendTo(from, reply));
    ASSERT_TRUE(kestrel_test::PollUntil(
        10000, [&] { return root.GetTimers().HasTimer(list); }, kestrel_test::PollPause(10)));
    // A timer's first step starts it; the next runs it.
    root.RunTimers(platform::PerfCounter());
    root.RunTimers(platform::PerfCounter());
    Settle();
    EXPECT_EQ(row->GetLocalMarker()->GetAlpha(), 255);
    EXPECT_FALSE(root.GetTimers().HasTimer(list));
}

TEST(ConnectDialogTest, TheLogKeepsTheNewestLineAtTheBottom)
{
    CTestRoot root(kW, kH);
    auto* dlg = new CConnectDlg(&root, nullptr);
    root.AppendChild(dlg);
    dlg->PlaceInRect(CTQRect(0, 0, kW, kH), 0);
    EXPECT_EQ(dlg->GetTitle()->GetTextUnits(), u"Connecting to System");

    for (int i = 0; i < 40; ++i)
        dlg->AddLine(u"line " + std::u16string(1, char16_t(u'0' + i % 10)) + std::u16string(1, char16_t(u'A' + i / 10)),
                     0);
    // 40 lines: the last 32 remain, the newest at the bottom.
    EXPECT_EQ(dlg->GetLine(0), u"line 9D");
    EXPECT_EQ(dlg->GetLine(1), u"line 8D");
    EXPECT_EQ(dlg->GetLine(31), u"line 8A");
    const CDXYRect area = dlg->GetLogArea()->GetRect(0);
    const int newest = (dlg->GetRingIndex() + 1) % CConnectDlg::kLines;
    const int older = (dlg->GetRingIndex() + 2) % CConnectDlg::kLines;
    EXPECT_EQ(dlg->GetLineSurf(newest)->GetRect(0).y, area.dy - CConnectDlg::kLineHeight);
    EXPECT_EQ(dlg->GetLineSurf(older)->GetRect(0).y, area.dy - 2 * CConnectDlg::kLineHeight);

    // A growing line replaces the newest in place.
    const int ring = dlg->GetRingIndex();
    dlg->AddLine(u"line 9D.", 1);
    dlg->AddLine(u"line 9D..", 1);
    EXPECT_EQ(dlg->GetRingIndex(), ring);
    EXPECT_EQ(dlg->GetLine(0), u"line 9D..");
    EXPECT_EQ(dlg->GetLine(1), u"line 8D");
    root.DeleteChildren();
}

} // namespace

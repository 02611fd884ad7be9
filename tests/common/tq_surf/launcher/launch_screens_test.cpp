// The pass-code, add/edit and network-scan screens on the launcher's page
// stack, under a test root: the locked first screen and its unlocking, the
// settings' walk writing passcode.dat, a save that fails (told in a message
// box, nothing changed), the add and edit form writing mysystems.dat, the
// delete question, the scan's rows and "Select", and the search that fills
// in the name. Local discovery, scans and searches stay on this machine
// (the fake controller's loopback-only setting).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "launcher_page_fixture.h"
#include "platform/os/clock.h"
#include "support/fake_relay.h"
#include "support/local_search_responder.h"
#include "support/temp_folder.h"
#include "support/test_root.h"
#include "tq_surf/launcher/app_store/controllerlist.h"
#include "tq_surf/launcher/app_store/passcode.h"
#include "tq_surf/launcher/launch_addctlr.h"
#include "tq_surf/launcher/launch_list.h"
#include "tq_surf/launcher/launch_netscan.h"
#include "tq_surf/launcher/launch_passcode.h"
#include "tq_surf/launcher/launch_start.h"
#include "tq_surf/launcher/launcher_scroll.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_livebackground.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_text.h"
#include "tq_core/util/tqtime.h"

namespace {

using kestrel_test::LocatorReply;

using launcher_test::kH;
using launcher_test::kW;
// Upper bound in milliseconds of real time for PollUntil. A condition that comes true ends the
// wait at once, so the full 20 seconds pass just in a failing test.
constexpr int kWaitMs = 20000;
// Placeholder rectangle for pages the tests build themselves. Press reads a button's rectangle, so
// such a page needs a Settle after it is pushed and before anything on it is pressed.
const CTQRect kUnplaced(0, 0, 1, 1);

// Works on a local copy, so a const string can be passed in. The returned std::u16string owns its
// characters and outlives that copy.
std::u16string Wide(const CTQString& text)
{
    CTQString copy = text;
    return copy.GetWide();
}

// Two clocks are at work here: timers and animations follow the hand-moved test clock, while the
// network threads run in real time. Settle suits effects of the first kind; whatever a thread
// delivers has to be waited for with PollUntil.
class ScreensTest : public launcher_test::PageFixture {
protected:
    ScreensTest() : PageFixture("kestrel-launch-screens") {}

    void SetUp() override
    {
        // A fatal failure here leaves SetUp before the base fixture is set up, and gtest then
        // skips the test body.
        ASSERT_TRUE(responder.IsValid());
        PageFixture::SetUp();
    }
    // The tests that use this call it before MakePage, so the page and what is pushed on it start
    // out with the new folder.
    void UseFolder(const std::u16string& path) { root.SetAppDataFolder(CTQString(path.c_str())); }
    // The root page, settled.
    CUserLaunchPage* MakePage()
    {
        CUserLaunchPage* page = PageFixture::MakePage();
        Settle();
        return page;
    }
    // Layout, the timers due, animations to their end, the purge.
    void Settle()
    {
        // Layout comes first so that new pages have their real sizes before timers and animations
        // work on them.
        LayOut(&root);
        root.RunTimers(platform::PerfCounter());
        // Ten steps of 100 ms make one second of test time. The clock moves before each step, so
        // each step sees a later time than the one before; an animation longer than a second would
        // still be running afterwards.
        for (int i = 0; i < 10; ++i) {
            clock.AdvanceMs(100);
            root.StepAnimations(platform::PerfCounter());
        }
        // Fires what came due during that second, such as the add form's 250 ms focus timer. The
        // run before the loop still saw the old time.
        root.RunTimers(platform::PerfCounter());
        root.PurgeChildren();
    }
    // Runs the timers (on test time) until `done` holds; the threads run on
    // real time meanwhile.
    bool PollUntil(const std::function<bool()>& done)
    {
        // The deadline uses the real clock because the test clock jumps 100 ms per pass: measured
        // on that one, 20000 ms would be used up after 200 passes, perhaps before a thread had
        // answered. The condition is tested before the deadline, so one that already holds returns
        // true without moving time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            clock.AdvanceMs(100);
            root.RunTimers(platform::PerfCounter());
            std::this_thread::yield();
        }
        return true;
    }
    // A press and a release in the middle of a launcher button.
    static void Press(CSurfButton* b)
    {
        // A fatal assertion in this helper returns from Press alone; the calling test carries on
        // with its next line.
        ASSERT_NE(b, nullptr);
        CClipStack clip;
        // The clip covers the whole window, so it cuts nothing off a button inside it.
        clip.Init(CTQRect(0, 0, kW, kH));
        // The point passed on is half the width and height without r.x and r.y, so it is relative
        // to the button, not to the window.
        const CDXYRect r = b->GetRect(0);
        // A result of 2 counts as a press that was not taken. The message prints the rectangle and
        // the alpha, which show whether the button was unplaced or hidden.
        ASSERT_NE(b->OnPointerDown(0, r.dx / 2, r.dy / 2, 1, &clip), 2)
            << "(" << r.x << ", " << r.y << ", " << r.dx << ", " << r.dy << ") alpha " << b->GetAlpha();
        b->OnPointerUp(0, r.dx / 2, r.dy / 2, 1);
    }
    static void Type(CEditBox* box, const std::u16string& text)
    {
        // Sends one OnChar per UTF-16 unit straight to the field, so the text arrives as single
        // keystrokes and the field need not have the focus.
        for (char16_t c : text)
            box->GetField()->OnChar(c, 0);
    }
    CUserLaunchContentStart* Start(CUserLaunchPage* page)
    {
        // Content 0 is the start page when no pass code is stored. Behind a stored code the lock
        // page is there instead, and the cast gives null.
        return dynamic_cast<CUserLaunchContentStart*>(page->GetContentAt(0));
    }
    // The saved systems as the file holds them.
    std::vector<std::u16string> SavedNames()
    {
        // Builds a new list from the folder instead of asking the page's list, so a change that
        // was made in memory but not written shows up as a difference.
        CControllerList list(root.GetAppDataFolder());
        std::vector<std::u16string> names;
        for (int i = 0; i < list.GetCount(); ++i)
            names.push_back(Wide(list.GetAt(i)->m_name));
        return names;
    }
    CUserLaunchAddCtlr* PushAdd(CUserLaunchPage* page, CSavedSystemDef* system, int search = 0)
    {
        // A null system gives the add form and a record gives the edit form; a search of 1 makes
        // the form look for a controller by itself. On return the page is laid out and its focus
        // timer has fired.
        CUserLaunchContentStart* start = Start(page);
        auto* add = new CUserLaunchAddCtlr(page, kUnplaced, kUnplaced, start, start->GetList(), system, search);
        page->PushContent(add);
        Settle();
        return add;
    }

    kestrel_test::LocalSearchResponder responder; // discovery stays on this machine
};

// ---- pass code ---------------------------------------------------------------------

TEST_F(ScreensTest, StoredCodeLocksTheFirstScreenUntilItIsTyped)
{
    // The code has to be stored before MakePage, because the page picks its first content when it
    // is made.
    ASSERT_EQ(WritePasscode(root.GetAppDataFolder(), CTQString(u"1234")), 1);
    CUserLaunchPage* page = MakePage();
    auto* lock = dynamic_cast<CPasscodePage*>(page->GetTopContent());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->GetMode(), PASSCODE_LOCKED);
    auto* bar = dynamic_cast<CPasscodeMenubar*>(page->GetMenubarAt(0));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetBack(), nullptr) << "no way back from the lock";
    EXPECT_EQ(bar->GetTitle()->GetText(), u"App Pass Code");
    EXPECT_EQ(lock->GetPrompt()->GetText(), u"Please enter passcode");

    // Two digits: the prompt gives way to the rings, two dots filled.
    Press(lock->GetDigitButton(0));
    // Button k types the digit k + 1 and button 9 types 0, so buttons 0 and 1 enter "12".
    Press(lock->GetDigitButton(1));
    // Prompt, rings and dots are shown and hidden through their alpha; the objects stay in place
    // and can be read at any time.
    EXPECT_EQ(lock->GetPrompt()->GetAlpha(), 0);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lock->GetRing(k)->GetAlpha(), 255);
        EXPECT_EQ(lock->GetDot(k)->GetAlpha(), k < 2 ? 255 : 0);
    }
    // "12" then "40": wrong, the dots clear and the lock stays.
    Press(lock->GetDigitButton(3));
    // The fourth digit triggers the comparison without a confirming key: "1240" is checked against
    // "1234" here.
    Press(lock->GetDigitButton(9));
    EXPECT_EQ(page->GetDepth(), 1);
    EXPECT_EQ(lock->GetPrompt()->GetAlpha(), 255);
    EXPECT_EQ(lock->GetDot(0)->GetAlpha(), 0);
    // The keypad: 1 2 3 / 4 5 6 / 7 8 9 / 0 under the 8.
    const CDXYRect eight = lock->GetDigitButton(7)->GetRect(0);
    const CDXYRect zero = lock->GetDigitButton(9)->GetRect(0);
    EXPECT_EQ(zero.x, eight.x);
    // The row with the 0 directly follows the row 7 8 9, so 78 is the distance from one row of
    // keys to the next.
    EXPECT_EQ(zero.y, eight.y + 78);
    EXPECT_EQ(lock->GetDigitButton(9)->GetLabel()->GetTextUnits(), u"0");
    // The prompt is a child of the page but not a key, so its command is answered with 0. It must
    // not count as a digit either: otherwise the four presses below would no longer line up as
    // "1234".
    EXPECT_EQ(lock->OnChildCommand(lock->GetPrompt()), 0);

    for (int k : {0, 1, 2, 3})
        Press(lock->GetDigitButton(k));
    // The start page is pushed above the lock, so the depth grows from 1 to 2.
    ASSERT_EQ(page->GetDepth(), 2);
    EXPECT_NE(dynamic_cast<CUserLaunchContentStart*>(page->GetTopContent()), nullptr);
}

TEST_F(ScreensTest, SettingsSetTheCodeAndTurnItOff)
{
    CUserLaunchPage* page = MakePage();
    // PASSCODE_SETTINGS is a request, not a lasting mode: the page turns it into DISABLED or
    // ENABLED depending on whether a code is stored. This folder has none yet.
    auto* settings = new CPasscodePage(page, kUnplaced, kUnplaced, PASSCODE_SETTINGS);
    page->PushContent(settings);
    Settle();
    EXPECT_EQ(settings->GetMode(), PASSCODE_DISABLED);
    EXPECT_EQ(settings->GetPrompt()->GetText(), u"Passcode is DISABLED, enter new code to enable");
    // The first round enters "1234" as the new code, the second confirms it. The code is written
    // on the eighth press.
    for (int round = 0; round < 2; ++round)
        for (int k : {0, 1, 2, 3})
            Press(settings->GetDigitButton(k));
    EXPECT_EQ(settings->GetMode(), PASSCODE_NEW_ENABLED);
    EXPECT_EQ(settings->GetPrompt()->GetText(), u"New Passcode is ENABLED, enter code to disable");
    EXPECT_EQ(Wide(ReadPasscode(root.GetAppDataFolder())), u"1234");

    // The back button returns to the start page.
    auto* bar = dynamic_cast<CPasscodeMenubar*>(page->GetMenubarAt(1));
    ASSERT_NE(bar, nullptr);
    Press(bar->GetBack());
    EXPECT_EQ(page->GetDepth(), 1);
    // The depth has already dropped; this lets the back animation end before another page is
    // pushed.
    Settle();

    // Opened again: the code is set; typing it turns it off.
    settings = new CPasscodePage(page, kUnplaced, kUnplaced, PASSCODE_SETTINGS);
    page->PushContent(settings);
    Settle();
    EXPECT_EQ(settings->GetMode(), PASSCODE_ENABLED);
    for (int k : {0, 1, 2, 3})
        Press(settings->GetDigitButton(k));
    // This is the mode a page opened without a code starts in, so further digits would begin a new
    // code.
    EXPECT_EQ(settings->GetMode(), PASSCODE_DISABLED);
    EXPECT_TRUE(ReadPasscode(root.GetAppDataFolder()).IsEmpty());
    // Clearing the code is a save as well, and a failed one would have opened a message box.
    EXPECT_EQ(page->GetDialog(), nullptr);
}

TEST_F(ScreensTest, CodeThatCannotBeSavedIsToldAndChangesNothing)
{
    // A config folder below a plain file can never be made.
    ASSERT_TRUE(kestrel_test::WriteTextFile(folder.File("plain"), "x"));
    UseFolder((folder.Path() / "plain" / "config").u16string());
    CUserLaunchPage* page = MakePage();
    auto* settings = new CPasscodePage(page, kUnplaced, kUnplaced, PASSCODE_SETTINGS);
    page->PushContent(settings);
    Settle();
    // Button 4 types 5, so this is "5555" twice. The first round saves nothing; the failure comes
    // with the confirmation.
    for (int round = 0; round < 2; ++round)
        for (int k : {4, 4, 4, 4})
            Press(settings->GetDigitButton(k));
    // The page stays at the confirmation, so the same four digits can be tried again without
    // choosing the code anew.
    EXPECT_EQ(settings->GetMode(), PASSCODE_CONFIRM);
    auto* box = dynamic_cast<CMessageDialog*>(page->GetDialog());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetContent()->GetText()->GetTextUnits(), kPasscodeNotSavedText);
    // The new box needs its layout and the end of its animation before its button can be pressed.
    Settle();
    Press(box->GetContent()->GetOk());
    EXPECT_EQ(page->GetDialog(), nullptr);
}

TEST_F(ScreensTest, StartPageBarOpensTheScreensAndTheyReturnOutOfManagementMode)
{
    CUserLaunchPage* page = MakePage();
    CUserLaunchContentStart* start = Start(page);
    CStartupMenubar* bar = start->GetMenubar();
    ASSERT_NE(bar, nullptr);
    struct Case {
        CLauncherButton* button;
        // Tells which page type the button must open: the pass code page if true, the add form if
        // false.
        bool passcode;
    } cases[] = {{bar->GetPasscodeButton(), true}, {bar->GetAddButton(), false}};
    for (const Case& c : cases) {
        // The toggle flips the mode, so the second round depends on the first having left
        // management mode; otherwise this press would turn it off.
        Press(bar->GetToggle());
        Settle();
        ASSERT_EQ(start->IsEditMode(), 1);
        Press(c.button);
        ASSERT_EQ(page->GetDepth(), 2);
        if (c.passcode)
            EXPECT_NE(dynamic_cast<CPasscodePage*>(page->GetTopContent()), nullptr);
        else
            EXPECT_NE(dynamic_cast<CUserLaunchAddCtlr*>(page->GetTopContent()), nullptr);
        Settle();
        page->PopContent();
        Settle();
        EXPECT_EQ(start->IsEditMode(), 0);
    }
}

// ---- add and edit --------------------------------------------------------------------

TEST_F(ScreensTest, AddingWritesTheSystemAndDoneFollowsTheName)
{
    CUserLaunchPage* page = MakePage();
    CUserLaunchAddCtlr* add = PushAdd(page, nullptr);
    auto* bar = dynamic_cast<CAddCtlrMenubar*>(page->GetMenubarAt(1));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetTitle()->GetText(), u"Add new System");
    // The add form offers the scan and no delete button; the edit form leaves the scan out.
    EXPECT_NE(add->GetScanButton(), nullptr);
    EXPECT_EQ(add->GetDeleteButton(), nullptr);
    EXPECT_TRUE(add->GetSavePassword()->IsChecked());
    // The name field takes the focus 250 ms after the page opened.
    EXPECT_TRUE(add->GetNameField()->GetField()->IsFocused());

    EXPECT_FALSE(add->GetDoneButton()->IsEnabled());
    Type(add->GetNameField(), u"H");
    EXPECT_TRUE(add->GetDoneButton()->IsEnabled());
    // The field is empty again after this, and Done has to follow every change of the name, not
    // just the first character.
    add->GetNameField()->GetField()->OnChar(u'\b', 0); // backspace
    EXPECT_FALSE(add->GetDoneButton()->IsEnabled());
    Type(add->GetNameField(), u"Home");
    Type(add->GetPasswordField(), u"pw");
    Press(bar->GetDone());
    EXPECT_EQ(page->GetDepth(), 1);
    CControllerList saved(root.GetAppDataFolder());
    ASSERT_EQ(saved.GetCount(), 1);
    EXPECT_EQ(Wide(saved.GetAt(0)->m_name), u"Home");
    EXPECT_EQ(Wide(saved.GetAt(0)->m_password), u"pw");
    // Compares the whole flags value, so no other bit may be set.
    EXPECT_EQ(saved.GetAt(0)->m_flags, SAVED_SYSTEM_SAVE_PASSWORD);
    EXPECT_EQ(Start(page)->GetList()->GetRowCount(), 1);
}

TEST_F(ScreensTest, UncheckedSavePasswordStoresNoPassword)
{
    CUserLaunchPage* page = MakePage();
    CUserLaunchAddCtlr* add = PushAdd(page, nullptr);
    Type(add->GetNameField(), u"Home");
    Type(add->GetPasswordField(), u"secret");
    CLauncherCheckBox* save = add->GetSavePassword();
    // A click is replaced by its two parts, the state first and then the form's handler, so the
    // box already holds its new value when the handler runs.
    save->SetChecked(false);
    add->OnCheckChanged(save, 0);
    // The password is emptied as soon as the box is unchecked, before Done, so "secret" is no
    // longer in the field when the record is made.
    EXPECT_EQ(add->GetPasswordField()->GetText(), u"");
    EXPECT_FALSE(add->GetPasswordField()->GetField()->IsEnabled());
    // The 1 does not prove a save: OnDone also returns 1 when writing fails. The list read back
    // below is the proof.
    EXPECT_EQ(add->OnDone(), 1);
    CControllerList saved(root.GetAppDataFolder());
    ASSERT_EQ(saved.GetCount(), 1);
    EXPECT_EQ(Wide(saved.GetAt(0)->m_password), u"");
    EXPECT_EQ(saved.GetAt(0)->m_flags, 0u);
}

TEST_F(ScreensTest, EditingChangesTheSavedSystemAndDeleteAsksFirst)
{
    CUserLaunchPage* page = MakePage();
    CControllerListCtrl* list = Start(page)->GetList();
    for (const char16_t* name : {u"Home", u"Office"}) {
        // The record is handed to the list and not deleted here. Home gets index 0 and Office
        // index 1, which the GetAt calls below rely on.
        auto* record = new CSavedSystemDef(CTQString(name), CTQString(u"pw"), SAVED_SYSTEM_SAVE_PASSWORD);
        ASSERT_EQ(list->AddSystem(record), 1);
    }
    CSavedSystemDef* home = list->GetSystems()->GetAt(0);
    CUserLaunchAddCtlr* edit = PushAdd(page, home);
    auto* bar = dynamic_cast<CAddCtlrMenubar*>(page->GetMenubarAt(1));
    EXPECT_EQ(bar->GetTitle()->GetText(), u"Edit System");
    EXPECT_EQ(edit->GetNameField()->GetText(), u"Home");
    EXPECT_EQ(edit->GetPasswordField()->GetText(), u"pw");
    EXPECT_EQ(edit->GetScanButton(), nullptr);
    edit->GetNameField()->SetText(u"Home 2");
    Press(bar->GetDone());
    EXPECT_EQ(page->GetDepth(), 1);
    // The new name stands in the old place and the count is still two, so the record was changed
    // where it was and not added again.
    EXPECT_EQ(SavedNames(), (std::vector<std::u16string>{u"Home 2", u"Office"}));
    Settle();

    // Delete: the question names the system; Cancel keeps it, Ok removes.
    edit = PushAdd(page, list->GetSystems()->GetAt(1));
    ASSERT_NE(edit->GetDeleteButton(), nullptr);
    Press(edit->GetDeleteButton());
    auto* ask = dynamic_cast<CConfirmDialog*>(page->GetDialog());
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->GetContent()->GetText()->GetTextUnits(), u"Delete Office, are you sure?");
    Settle();
    Press(ask->GetContent()->GetCancel());
    EXPECT_EQ(page->GetDialog(), nullptr);
    EXPECT_EQ(SavedNames().size(), 2u);
    // Cancel closed the question but left the form open, so the same button can be pressed again.
    // This opens a new dialog, and the pointer has to be fetched anew.
    Press(edit->GetDeleteButton());
    ask = dynamic_cast<CConfirmDialog*>(page->GetDialog());
    ASSERT_NE(ask, nullptr);
    Settle();
    Press(ask->GetContent()->GetOk());
    // Ok closes the question and the form together, back to the start page.
    EXPECT_EQ(page->GetDepth(), 1);
    EXPECT_EQ(SavedNames(), std::vector<std::u16string>{u"Home 2"});
    Settle();

    // The last system has no delete button.
    edit = PushAdd(page, list->GetSystems()->GetAt(0));
    // With one system left the form offers no way to delete it, so the list cannot be emptied from
    // here.
    EXPECT_EQ(edit->GetDeleteButton(), nullptr);
}

TEST_F(ScreensTest, SystemSavedByIdIsEditedThroughItsDisplayName)
{
    CUserLaunchPage* page = MakePage();
    CControllerListCtrl* list = Start(page)->GetList();
    auto* record = new CSavedSystemDef(CTQString(u"0123-ABCD"), CTQString(u"pw"), 0);
    // For this kind m_name holds the id and m_displayName the text people see. Both are set before
    // AddSystem so that they are part of what it saves.
    record->m_kind = SAVED_SYSTEM_KIND_SYSTEM_ID;
    record->m_displayName = CTQString(u"Lake House");
    ASSERT_EQ(list->AddSystem(record), 1);
    // Until it is edited the row asks for the system by its id.
    EXPECT_EQ(Wide(list->GetRow(0)->GetNameKey()), u"0123-ABCD");
    CUserLaunchAddCtlr* edit = PushAdd(page, list->GetSystems()->GetAt(0));
    EXPECT_EQ(edit->GetNameField()->GetText(), u"Lake House");
    // The form has no password controls for this kind, so Done must carry the stored password over
    // untouched, as the check on "pw" below shows.
    EXPECT_EQ(edit->GetPasswordField(), nullptr);
    EXPECT_EQ(edit->GetSavePassword(), nullptr);
    edit->GetNameField()->SetText(u"Cabin");
    EXPECT_EQ(edit->OnDone(), 1);
    CControllerList saved(root.GetAppDataFolder());
    ASSERT_EQ(saved.GetCount(), 1);
    // Done writes the edited text to the display name and leaves the id alone.
    EXPECT_EQ(Wide(saved.GetAt(0)->m_name), u"0123-ABCD");
    EXPECT_EQ(Wide(saved.GetAt(0)->m_displayName), u"Cabin");
    EXPECT_EQ(Wide(saved.GetAt(0)->m_password), u"pw");
    // The record was made with flags 0 and the form has no check box, so it is the edit itself
    // that sets this flag.
    EXPECT_EQ(saved.GetAt(0)->m_flags, SAVED_SYSTEM_SAVE_PASSWORD);
    // An edit in this session keys the row on the name it shows.
    EXPECT_EQ(Wide(list->GetRow(0)->GetNameKey()), u"Cabin");
}

TEST_F(ScreensTest, SystemThatCannotBeSavedIsToldAndTheFormStays)
{
    ASSERT_TRUE(kestrel_test::WriteTextFile(folder.File("plain"), "x"));
    UseFolder((folder.Path() / "plain" / "config").u16string());
    CUserLaunchPage* page = MakePage();
    CUserLaunchAddCtlr* add = PushAdd(page, nullptr);
    Type(add->GetNameField(), u"Home");
    // Here 1 comes back although nothing could be written; the depth, the row count and the box
    // tell the outcome.
    EXPECT_EQ(add->OnDone(), 1);
    EXPECT_EQ(page->GetDepth(), 2);
    // A record that could not be written must not stay behind as a row either.
    EXPECT_EQ(Start(page)->GetList()->GetRowCount(), 0);
    auto* box = dynamic_cast<CMessageDialog*>(page->GetDialog());
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->GetContent()->GetText()->GetTextUnits(), kSystemNotSavedText);
    Settle();
    Press(box->GetContent()->GetOk());
    EXPECT_EQ(page->GetDialog(), nullptr);
    EXPECT_EQ(add->GetNameField()->GetText(), u"Home");
}

TEST_F(ScreensTest, SearchFillsInTheNameOfTheControllerFound)
{
    // The answer is set before the form is pushed, because the search starts with the form.
    responder.Answer({LocatorReply("Found Controller", 2198)});
    CUserLaunchPage* page = MakePage();
    CUserLaunchAddCtlr* add = PushAdd(page, nullptr, 1);
    // The reply comes in on real time, so this polls; one Settle might finish before it arrives.
    ASSERT_TRUE(PollUntil([&] { return !add->IsSearching(); }));
    EXPECT_EQ(add->GetNameField()->GetText(), u"Found Controller");
    EXPECT_TRUE(add->GetNameField()->GetField()->IsEnabled());
    EXPECT_TRUE(add->GetDoneButton()->IsEnabled());
    Settle();
    EXPECT_EQ(add->GetSpinner()->GetAlpha(), 0);
}

// ---- network scan --------------------------------------------------------------------

TEST_F(ScreensTest, ScanListsAnsweringSystemsAndSelectFillsTheForm)
{
    CUserLaunchPage* page = MakePage();
    auto* saved = new CSavedSystemDef(CTQString(u"Saved One"), CTQString(), 0);
    ASSERT_EQ(Start(page)->GetList()->AddSystem(saved), 1);
    responder.Answer({LocatorReply("Saved One", 2198), LocatorReply("New One", 2199)});
    CUserLaunchAddCtlr* add = PushAdd(page, nullptr);
    Press(add->GetScanButton());
    // The stack is now start page, form and scan page, which is why the scan's menu bar is at
    // index 2.
    ASSERT_EQ(page->GetDepth(), 3);
    auto* scan = dynamic_cast<CUserLaunchNetScan*>(page->GetTopContent());
    ASSERT_NE(scan, nullptr);
    auto* bar = dynamic_cast<CNetScanMenubar*>(page->GetMenubarAt(2));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetTitle()->GetText(), u"Scanning Local Network");
    Settle();
    ASSERT_TRUE(PollUntil([&] { return scan->GetRowCount() == 2; }));
    CLocalSystemCell* savedRow = nullptr;
    CLocalSystemCell* newRow = nullptr;
    // Replies may arrive in either order, so the rows are told apart by name. If both had the same
    // name, one pointer would stay null and an assertion below would catch it.
    for (int i = 0; i < 2; ++i)
        (scan->GetRow(i)->GetName() == u"Saved One" ? savedRow : newRow) = scan->GetRow(i);
    ASSERT_NE(savedRow, nullptr);
    ASSERT_NE(newRow, nullptr);
    EXPECT_EQ(savedRow->GetSelect(), nullptr) << "already saved";
    ASSERT_NE(newRow->GetSelect(), nullptr);
    EXPECT_EQ(newRow->GetParent(), static_cast<CSurf*>(scan->GetScroll()));
    Settle();
    EXPECT_EQ(scan->GetRow(1)->GetRect(0).y, 55);

    Press(newRow->GetSelect());
    // Select closes the scan page and hands the name to the form beneath it, where Done is enabled
    // as if the name had been typed.
    EXPECT_EQ(page->GetDepth(), 2);
    EXPECT_EQ(add->GetNameField()->GetText(), u"New One");
    EXPECT_TRUE(add->GetDoneButton()->IsEnabled());
    // The scan page goes once its slide has ended; its thread with it.
    Settle();
    EXPECT_EQ(page->GetTopContent(), add);
}

TEST_F(ScreensTest, ScanRowLeavesWhenItsSystemStopsAnswering)
{
    CUserLaunchPage* page = MakePage();
    responder.Answer({LocatorReply("Gone Soon", 2198)});
    CUserLaunchAddCtlr* add = PushAdd(page, nullptr);
    NetScanOptions options;
    // The scan gets a clock of its own, so the test alone decides how much time has passed without
    // a reply. It is atomic because the scan's thread may read it while the test changes it.
    std::atomic<uint32_t> now{50000};
    options.clock = [&now] { return now.load(); };
    options.requestPeriodMs = 50;
    auto* scan = new CUserLaunchNetScan(page, kUnplaced, kUnplaced, nullptr, add, options);
    page->PushContent(scan);
    Settle();
    ASSERT_TRUE(PollUntil([&] { return scan->GetRowCount() == 1; }));
    CLocalSystemCell* row = scan->GetRow(0);
    // Silent from now on; a reply already on its way is taken before the
    // scan's second request after this one goes out (the list's discovery
    // asks too, at most once in ten of these passes).
    responder.Answer({});
    // Counted after the answers were emptied. With 3 requests seen so far the wait ends at 9; the
    // margin of six leaves room for the list's own requests among the scan's.
    const size_t asked = responder.Requests().size() + 6;
    ASSERT_TRUE(PollUntil([&] { return responder.Requests().size() >= asked; }));
    // Moves the scan's clock from 50000 to 55001 in one jump. Done before the wait above, a late
    // reply could be stamped with the new time and keep the row alive.
    now += 5001;
    ASSERT_TRUE(PollUntil([&] { return scan->GetRowCount() == 0; }));
    // Unlinked and handed to the deferred deletion.
    EXPECT_EQ(scan->GetScroll()->GetFirstChild(), nullptr);
    // PollUntil runs timers but does not empty the garbage, so the row is still listed. The search
    // compares pointers and does not read the row.
    const std::vector<CSurf*>& garbage = root.GetGarbage();
    EXPECT_NE(std::find(garbage.begin(), garbage.end(), row), garbage.end());
    // Back without a choice.
    Press(dynamic_cast<CNetScanMenubar*>(page->GetMenubarAt(2))->GetBack());
    EXPECT_EQ(page->GetDepth(), 2);
    // Going back passes nothing on, even though a system had been listed.
    EXPECT_EQ(add->GetNameField()->GetText(), u"");
}

} // namespace

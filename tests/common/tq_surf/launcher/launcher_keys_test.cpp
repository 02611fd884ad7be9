// The launcher's keyboard: which widgets Tab reaches and in what order, the
// mark it leaves, and what Enter, Escape, Space and the digits do on the
// root page's screens and dialogs.
#include "tq_surf/launcher/launcher_keys.h"

#include <gtest/gtest.h>

#include "launcher_page_fixture.h"
#include "platform/gfx/keys.h"
#include "platform/os/clock.h"
#include "support/temp_folder.h"
#include "support/test_root.h"
#include "tq_surf/launcher/app_store/passcode.h"
#include "tq_surf/launcher/launch_addctlr.h"
#include "tq_surf/launcher/launch_dialogs.h"
#include "tq_surf/launcher/launch_page.h"
#include "tq_surf/launcher/launch_passcode.h"
#include "tq_surf/launcher/launcher_scroll.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_rect.h"

namespace {

using launcher_test::kH;
using launcher_test::kW;

TEST(LauncherKeyStepTest, DigitsAndSteps)
{
    const struct {
        uint32_t key;
        int digit;
    } digits[] = {{'0', 0}, {'7', 7}, {VK_NUMPAD0, 0}, {VK_NUMPAD9, 9}, {'A', -1}, {VK_SPACE, -1}, {0x6A, -1}};
    for (const auto& c : digits)
        EXPECT_EQ(DigitOfKey(c.key), c.digit) << c.key;

    const struct {
        int count, current;
        bool backward;
        int want;
    } steps[] = {
        {0, -1, false, -1}, {3, -1, false, 0}, {3, -1, true, 2}, {3, 0, false, 1},
        {3, 2, false, 0},   {3, 0, true, 2},   {3, 7, false, 0}, {1, 0, true, 0},
    };
    for (const auto& c : steps)
        EXPECT_EQ(StepFocusIndex(c.count, c.current, c.backward), c.want)
            << c.count << " " << c.current << " " << c.backward;
}

class LauncherFocusTest : public launcher_test::PageFixture {
protected:
    LauncherFocusTest() : PageFixture("kestrel-launcher-keys") {}

    // Animations and timers to their end, the purge and the garbage, then
    // the first frame's layout.
    void Settle()
    {
        for (int i = 0; i < 20; ++i) {
            clock.AdvanceMs(100);
            root.StepAnimations(platform::PerfCounter());
            root.RunTimers(platform::PerfCounter());
        }
        root.PurgeChildren();
        root.ProcessGarbage();
        LayOut(&root);
    }
    // A surf of its own placed at (x, y, w, h) and linked under the parent.
    template <typename T>
    T* Place(CSurf* parent, T* surf, int x, int y, int w, int h)
    {
        Move(surf, x, y, w, h);
        parent->AppendChild(surf);
        return surf;
    }
    template <typename T>
    T* Move(T* surf, int x, int y, int w, int h)
    {
        for (int l = 0; l < 2; ++l)
            surf->CSurf::SetLayoutRect(l, CTQRect(x, y, w, h), 1);
        return surf;
    }
};

TEST_F(LauncherFocusTest, TabReachesShownEnabledWidgetsInReadingOrder)
{
    auto* scope = Place(&root, new CLauncherSurf(&root), 0, 0, kW, kH);
    // Reading order: by the top, then the left; tree order says nothing.
    auto* low = Place(scope, new CLauncherButton(scope, u"low", LAUNCHER_BUTTON_PILL), 10, 300, 80, 40);
    auto* rightTop = Place(scope, new CLauncherButton(scope, u"right", LAUNCHER_BUTTON_PILL), 600, 10, 80, 40);
    auto* leftTop = Place(scope, new CLauncherButton(scope, u"left", LAUNCHER_BUTTON_PILL), 10, 10, 80, 40);
    auto* box = Move(scope->AddEditBox(u"", u"hint", 0, true), 10, 100, 300, 40);
    auto* check = Place(scope, new CLauncherCheckBox(scope, u"check", false), 10, 200, 300, 40);
    // Not reached: disabled, transparent, fading out, a field that is off,
    // a row scrolled out of its clipping list.
    auto* disabled = Place(scope, new CLauncherButton(scope, u"off", LAUNCHER_BUTTON_PILL), 10, 400, 80, 40);
    disabled->SetEnabled(false);
    auto* clear = Place(scope, new CLauncherButton(scope, u"clear", LAUNCHER_BUTTON_PILL), 110, 400, 80, 40);
    clear->SetAlpha(0);
    auto* leaving = Place(scope, new CLauncherButton(scope, u"leaving", LAUNCHER_BUTTON_PILL), 210, 400, 80, 40);
    leaving->FadeTo(0, 250);
    auto* offBox = Move(scope->AddEditBox(u"", u"hint", 0, true), 10, 450, 300, 40);
    offBox->SetEnabled(false);
    auto* list = Place(scope, new CLauncherSurf(scope), 400, 100, 200, 100);
    list->SetStyle(list->GetStyle() | SURF_STYLE_STENCIL_CLIP);
    auto* inView = Place(list, new CLauncherButton(list, u"row 1", LAUNCHER_BUTTON_PILL), 0, 0, 200, 50);
    Place(list, new CLauncherButton(list, u"row 9", LAUNCHER_BUTTON_PILL), 0, 400, 200, 50);
    // Outside the scope.
    Place(&root, new CLauncherButton(&root, u"elsewhere", LAUNCHER_BUTTON_PILL), 0, 0, 80, 40);

    const std::vector<CSurf*> want = {leftTop, rightTop, box, inView, check, low};
    EXPECT_EQ(CollectLauncherFocusables({scope}, 0), want);

    // Tab walks them round, Shift+Tab back; the mark is a ring around the
    // focused one, its child, and only one exists.
    CLauncherFocus focus;
    auto markParent = [&] { return focus.GetMark(&root) ? focus.GetMark(&root)->GetParent() : nullptr; };
    ASSERT_TRUE(focus.Move(&root, {scope}, false, 0));
    EXPECT_EQ(focus.GetFocused(&root), leftTop);
    EXPECT_EQ(markParent(), leftTop);
    const CDXYRect ring = focus.GetMark(&root)->GetRect(0);
    const int out = CLauncherFocus::kGap + CLauncherFocus::kWidth;
    EXPECT_EQ(ring.x, -out);
    EXPECT_EQ(ring.dx, 80 + 2 * out);
    EXPECT_EQ(focus.GetMark(&root)->GetColor(0), CLauncherFocus::kColour);
    ASSERT_TRUE(focus.Move(&root, {scope}, false, 0));
    ASSERT_TRUE(focus.Move(&root, {scope}, false, 0));
    // The edit box takes the keyboard with the focus.
    EXPECT_EQ(focus.GetFocused(&root), box);
    EXPECT_EQ(root.GetFocusedEditText(), box->GetField());
    // A button gives the field's keyboard up.
    ASSERT_TRUE(focus.Move(&root, {scope}, false, 0));
    EXPECT_EQ(focus.GetFocused(&root), inView);
    EXPECT_EQ(root.GetFocusedEditText(), nullptr);
    ASSERT_TRUE(focus.Move(&root, {scope}, true, 0));
    ASSERT_TRUE(focus.Move(&root, {scope}, true, 0));
    ASSERT_TRUE(focus.Move(&root, {scope}, true, 0));
    ASSERT_TRUE(focus.Move(&root, {scope}, true, 0));
    EXPECT_EQ(focus.GetFocused(&root), low);
    EXPECT_EQ(markParent(), low);
    root.ProcessGarbage();
    int marks = 0;
    for (CSurf* w : want)
        for (CSurf* c = w->GetFirstChild(); c != nullptr; c = c->GetNextSibling())
            marks += dynamic_cast<CSurfRect*>(c) != nullptr && c->GetTypeCode() == 58 &&
                     static_cast<CSurfRect*>(c)->GetColor(0) == CLauncherFocus::kColour;
    EXPECT_EQ(marks, 1);

    // A field that has the keyboard is where Tab goes on from.
    focus.Clear(&root);
    box->GetField()->SetFocus();
    ASSERT_TRUE(focus.Move(&root, {scope}, false, 0));
    EXPECT_EQ(focus.GetFocused(&root), inView);

    // A focus whose widget went is forgotten before the next frame.
    list->RemoveChild(inView);
    delete inView;
    focus.Refresh(&root);
    EXPECT_EQ(focus.GetFocused(&root), nullptr);

    // Nothing to focus: nothing happens.
    auto* empty = Place(&root, new CLauncherSurf(&root), 0, 0, 10, 10);
    EXPECT_FALSE(focus.Move(&root, {empty}, false, 0));
}

// A scrolling list of rows taller than its view: Tab reaches the rows out of
// view too, in the list's order before what follows the list, and scrolls
// each into view by the least that shows it whole.
TEST_F(LauncherFocusTest, TabScrollsTheFocusedRowIntoView)
{
    auto* scope = Place(&root, new CLauncherSurf(&root), 0, 0, kW, kH);
    auto* above = Place(scope, new CLauncherButton(scope, u"above", LAUNCHER_BUTTON_PILL), 10, 10, 80, 40);
    // Six rows of 50 in a view 120 high.
    auto* list = Place(scope, new CLauncherScrollSurf(scope), 400, 100, 200, 120);
    for (int l = 0; l < 2; ++l)
        list->SetContentSize(l, 200, 300);
    std::vector<CSurf*> rows;
    for (int i = 0; i < 6; ++i)
        rows.push_back(Place(list, new CLauncherButton(list, u"row", LAUNCHER_BUTTON_PILL), 0, 50 * i, 200, 50));
    auto* below = Place(scope, new CLauncherButton(scope, u"below", LAUNCHER_BUTTON_PILL), 10, 300, 80, 40);
    std::vector<CSurf*> want = {above};
    want.insert(want.end(), rows.begin(), rows.end());
    want.push_back(below);
    EXPECT_EQ(CollectLauncherFocusables({scope}, 0), want);

    // Tabs (Shift+Tab when backward) from the last step, then the focus and
    // the view's scroll.
    const struct {
        bool backward;
        int tabs;
        CSurf* focused;
        int scrollY;
    } steps[] = {
        {false, 1, above, 0},     {false, 1, rows[0], 0}, // shown: nothing moves
        {false, 1, rows[1], 0},                           // shown whole (50..100 of 0..120)
        {false, 1, rows[2], -30},                         // its bottom (150) at the view's
        {false, 1, rows[3], -80}, {false, 2, rows[5], -180},
        {false, 1, below, -180},                            // outside the list: the list stays
        {true, 1, rows[5], -180}, {true, 1, rows[4], -180}, // 200..250 shows in 180..300
        {true, 1, rows[3], -150},                           // its top (150) at the view's
        {true, 3, rows[0], 0},
    };
    CLauncherFocus focus;
    int step = 0;
    for (const auto& c : steps) {
        for (int i = 0; i < c.tabs; ++i)
            ASSERT_TRUE(focus.Move(&root, {scope}, c.backward, 0));
        EXPECT_EQ(focus.GetFocused(&root), c.focused) << "step " << step;
        EXPECT_EQ(list->GetScrollY(0), c.scrollY) << "step " << step;
        EXPECT_EQ(list->GetCommittedY(0), c.scrollY) << "step " << step;
        if (IsSurfUnder(c.focused, list)) {
            // Where it shows on the screen: wholly inside the view.
            const int top = c.focused->GetRootY(0, 0);
            EXPECT_GE(top, 100) << "step " << step;
            EXPECT_LE(top + 50, 220) << "step " << step;
        }
        ++step;
    }
}

// The pass-code settings over a plain first screen: what each key does.
TEST_F(LauncherFocusTest, PassCodePageTakesDigitsEscapeAndSpace)
{
    CUserLaunchPage* page = MakePage();
    auto* pass = new CPasscodePage(page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), PASSCODE_SETTINGS);
    page->PushContent(pass);
    Settle();
    ASSERT_EQ(page->GetDepth(), 2);

    // Top-row and keypad digits type; letters and repeats do not.
    EXPECT_EQ(page->OnKey('1', 0, false), 1);
    EXPECT_EQ(page->OnKey(VK_NUMPAD0 + 2, 0, false), 1);
    EXPECT_EQ(page->OnKey('3', 0, true), 0);
    EXPECT_EQ(page->OnKey('A', 0, false), 0);
    EXPECT_EQ(page->OnKey('3', GFX_MOD_LCTRL, false), 0);
    EXPECT_EQ(pass->GetEntry().GetCount(), 2);

    // Tab marks the bar's back button first; Space presses it.
    EXPECT_EQ(page->OnKey(VK_TAB, 0, false), 1);
    auto* bar = static_cast<CPasscodeMenubar*>(page->GetMenubarAt(1));
    EXPECT_EQ(page->GetFocus().GetFocused(page), bar->GetBack());
    EXPECT_EQ(page->OnKey(VK_TAB, 0, false), 1);
    EXPECT_EQ(page->GetFocus().GetFocused(page), pass->GetDigitButton(0));
    EXPECT_EQ(page->OnKey(VK_SPACE, 0, false), 1);
    EXPECT_EQ(pass->GetEntry().GetCount(), 3);
    // Enter presses the marked button too.
    EXPECT_EQ(page->OnKey(VK_RETURN, 0, false), 1);
    EXPECT_EQ(pass->GetEntry().GetCount(), 0); // the fourth digit acted
    // A press takes the mark away.
    CClipStack clip;
    clip.Init(CDXYRect(0, 0, kW, kH));
    page->OnPointerDown(0, 5, 300, 1, &clip);
    page->OnPointerUp(0, 5, 300, 1);
    EXPECT_EQ(page->GetFocus().GetFocused(page), nullptr);

    // Escape goes back.
    EXPECT_EQ(page->OnKey(VK_ESCAPE, 0, false), 1);
    EXPECT_EQ(page->GetDepth(), 1);
}

TEST_F(LauncherFocusTest, LockedPassCodeHasNoWayBack)
{
    ASSERT_EQ(WritePasscode(CTQString(folder.Path().u16string().c_str()), CTQString(u"1234")), 1);
    CUserLaunchPage* page = MakePage();
    Settle();
    ASSERT_NE(dynamic_cast<CPasscodePage*>(page->GetTopContent()), nullptr);
    EXPECT_EQ(page->OnKey(VK_ESCAPE, 0, false), 1);
    EXPECT_EQ(page->GetDepth(), 1);
    for (uint32_t key : {'1', '2', '3', '4'})
        page->OnKey(key, 0, false);
    // The right code opens the start page.
    EXPECT_EQ(page->GetDepth(), 2);
}

TEST_F(LauncherFocusTest, AddPageEnterNeedsANameAndEscapeGoesBack)
{
    CUserLaunchPage* page = MakePage();
    auto* add = new CUserLaunchAddCtlr(page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), nullptr, nullptr, nullptr, 0);
    page->PushContent(add);
    Settle();
    // The name field has the keyboard (the page's first focus).
    ASSERT_EQ(root.GetFocusedEditText(), add->GetNameField()->GetField());
    // "Done" is off while the name is empty: Enter does nothing, and the
    // space is typed.
    EXPECT_EQ(page->OnKey(VK_RETURN, 0, false), 1);
    EXPECT_EQ(page->GetDepth(), 2);
    EXPECT_EQ(page->OnKey(VK_SPACE, 0, false), 0);
    // Digits are typed too, not taken by the screen.
    EXPECT_EQ(page->OnKey('5', 0, false), 0);
    // Tab from the field goes on to the password field, which takes the
    // keyboard.
    EXPECT_EQ(page->OnKey(VK_TAB, 0, false), 1);
    EXPECT_EQ(page->GetFocus().GetFocused(page), add->GetPasswordField());
    EXPECT_EQ(root.GetFocusedEditText(), add->GetPasswordField()->GetField());
    EXPECT_EQ(page->OnKey(VK_ESCAPE, 0, false), 1);
    EXPECT_EQ(page->GetDepth(), 1);
    // The field of the page that left holds the keyboard no longer once a
    // key comes.
    page->OnKey('A', 0, false);
    EXPECT_EQ(root.GetFocusedEditText(), nullptr);
}

class Answers final : public CDialogHandler {
public:
    void OnDialogOK() override { ++ok; }
    void OnDialogCancel() override { ++cancel; }
    int ok = 0;
    int cancel = 0;
};

TEST_F(LauncherFocusTest, DialogsAnswerEnterAndEscape)
{
    CUserLaunchPage* page = MakePage();
    Settle();
    Answers answers;
    struct Case {
        bool confirm;
        uint32_t key;
        int ok, cancel;
    } cases[] = {
        {true, VK_RETURN, 1, 0},
        {true, VK_ESCAPE, 0, 1},
        {false, VK_RETURN, 1, 0},
        {false, VK_ESCAPE, 1, 0}, // the message box's only way out
    };
    for (const Case& c : cases) {
        answers.ok = answers.cancel = 0;
        if (c.confirm)
            page->ShowDialog(new CConfirmDialog(page, u"Sure?", &answers));
        else
            page->ShowDialog(new CMessageDialog(page, CTQRect(0, 0, 1, 1), CTQRect(0, 0, 1, 1), u"Note", &answers));
        Settle();
        EXPECT_EQ(page->OnKey(c.key, 0, false), 1);
        EXPECT_EQ(answers.ok, c.ok) << c.confirm << " " << c.key;
        EXPECT_EQ(answers.cancel, c.cancel) << c.confirm << " " << c.key;
        page->CloseDialog();
    }

    // Tab stays inside the dialog: "Cancel", then "Ok", then round; Enter
    // presses the marked one, not the default.
    page->ShowDialog(new CConfirmDialog(page, u"Sure?", &answers));
    Settle();
    auto* dialog = static_cast<CConfirmDialog*>(page->GetDialog());
    answers.ok = answers.cancel = 0;
    page->OnKey(VK_TAB, 0, false);
    EXPECT_EQ(page->GetFocus().GetFocused(page), dialog->GetContent()->GetCancel());
    page->OnKey(VK_TAB, 0, false);
    EXPECT_EQ(page->GetFocus().GetFocused(page), dialog->GetContent()->GetOk());
    page->OnKey(VK_TAB, GFX_MOD_RSHIFT, false);
    page->OnKey(VK_RETURN, 0, false);
    EXPECT_EQ(answers.cancel, 1);
    EXPECT_EQ(answers.ok, 0);
}

} // namespace

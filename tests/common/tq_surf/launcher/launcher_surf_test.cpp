// The launcher surf base and its widgets without drawing: local ids, lazy
// placement per layout, placement inside an animation batch, the check
// box's toggling, the buttons' commands to their parents and the header
// bar.
#include "tq_surf/launcher/launcher_surf.h"

#include <gtest/gtest.h>

#include "support/test_root.h"
#include "tq_core/util/tqrect.h"
#include "tq_surf/launcher/launcher_headerbar.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_draw_state.h"

namespace {

// Counts its layout hook per layout and hears its widgets.
class CountingPage : public CLauncherSurf {
public:
    using CLauncherSurf::CLauncherSurf;
    void LayoutChildren(const CTQRect& rect, int layout) override
    {
        ++layouts[layout == 1 ? 1 : 0];
        lastRect = rect;
    }
    void OnCheckChanged(CLauncherCheckBox* box, int checked) override { changes.push_back(checked); }
    int OnChildCommand(CSurf* child) override
    {
        commands.push_back(child);
        return 1;
    }
    int layouts[2] = {};
    CTQRect lastRect;
    std::vector<int> changes;
    std::vector<CSurf*> commands;
};

class LauncherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        page = new CountingPage(&root, CTQRect(0, 0, 200, 100), CTQRect(0, 0, 300, 100));
        root.AppendChild(page);
    }
    void TearDown() override
    {
        if (GetLauncherAnimationMs() >= 0)
            EndLauncherAnimation();
        root.DeleteChildren();
        root.ProcessGarbage();
    }
    // The layout hooks run by a draw in `layout`.
    void DrawIn(int layout)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        CSurfDrawState ds;
        ds.layout = layout;
        ds.noClip = 1;
        page->Draw(255, &clip, m, &ds);
    }

    CTestRoot root;
    CountingPage* page = nullptr;
};

TEST_F(LauncherTest, LocalIdsCountUpFromTheReservedRange)
{
    const uint32_t a = NewLocalSurfId();
    const uint32_t b = NewLocalSurfId();
    EXPECT_GE(a, kLocalSurfIdBase);
    EXPECT_EQ(b, a + 1);
    EXPECT_GE(page->GetId(), kLocalSurfIdBase);
}

TEST_F(LauncherTest, ChildrenArePlacedLazilyOncePerLayoutAndAgainAfterAResize)
{
    DrawIn(0);
    DrawIn(0);
    EXPECT_EQ(page->layouts[0], 1) << "once, at the first draw of the layout";
    EXPECT_EQ(page->layouts[1], 0);
    DrawIn(1);
    EXPECT_EQ(page->layouts[1], 1);
    EXPECT_EQ(page->lastRect.dx, 300);

    // Resizing layout 1 marks both layouts.
    page->SetLayoutRect(1, CTQRect(0, 0, 250, 100), 1);
    DrawIn(0);
    EXPECT_EQ(page->layouts[0], 2);

    // The same size moves the surf without placing its children again; a
    // new size places them at once.
    page->PlaceInRect(CTQRect(10, 10, 200, 100), 0);
    EXPECT_EQ(page->layouts[0], 2);
    EXPECT_EQ(page->GetRect(0).x, 10);
    page->PlaceInRect(CTQRect(10, 10, 120, 100), 0);
    EXPECT_EQ(page->layouts[0], 3);
    EXPECT_EQ(page->lastRect.dx, 120);
}

// PlaceInRect places the children for the size they were last placed for,
// not the surf's own size now: a move that has not stepped (the surf was
// hidden), a resize while hidden, or new children since the last placement
// each make it place them again; nothing new places them once only.
TEST_F(LauncherTest, PlaceInRectPlacesAgainAfterAMoveOrChildrenChangedWhileHidden)
{
    DrawIn(0);
    ASSERT_EQ(page->layouts[0], 1);

    // A move to 120 inside a batch places the children for 120; the move
    // never steps (the surf is hidden) and is stopped, so the surf stays at
    // 200. Placed at 200 again, the children must follow.
    BeginLauncherAnimation(250);
    page->PlaceInRect(CTQRect(0, 0, 120, 100), 0);
    EndLauncherAnimation();
    EXPECT_EQ(page->lastRect.dx, 120);
    page->StopAnimation(SURF_ANIM_LAYOUT_RECT, 2);
    ASSERT_EQ(page->GetRect(0).dx, 200);
    page->PlaceInRect(CTQRect(0, 0, 200, 100), 0);
    EXPECT_EQ(page->layouts[0], 3);
    EXPECT_EQ(page->lastRect.dx, 200);

    // Resized while hidden (no draw came), then placed at that size.
    page->SetLayoutRect(0, CTQRect(0, 0, 150, 100), 1);
    page->PlaceInRect(CTQRect(0, 0, 150, 100), 0);
    EXPECT_EQ(page->layouts[0], 4);
    EXPECT_EQ(page->lastRect.dx, 150);

    // Children changed: the next placement at the same size lays them out,
    // once; so does a draw of the other layout.
    page->MarkChildrenChanged();
    page->PlaceInRect(CTQRect(5, 0, 150, 100), 0);
    page->PlaceInRect(CTQRect(6, 0, 150, 100), 0);
    DrawIn(0);
    EXPECT_EQ(page->layouts[0], 5);
    const int layouts1 = page->layouts[1];
    DrawIn(1);
    EXPECT_EQ(page->layouts[1], layouts1 + 1);
}

TEST_F(LauncherTest, InsideABatchOnlyTheCurrentLayoutAnimates)
{
    BeginLauncherAnimation(250);
    BeginLauncherAnimation(500); // reported; the first batch stays
    EXPECT_EQ(GetLauncherAnimationMs(), 250);
    page->PlaceInRect(CTQRect(50, 0, 200, 100), 0);
    page->PlaceInRect(CTQRect(60, 0, 300, 100), 1);
    page->FadeToAlpha(100);
    EndLauncherAnimation();
    EndLauncherAnimation(); // reported; nothing else
    EXPECT_EQ(page->GetRect(0).x, 0) << "layout 0 animates";
    EXPECT_NE(page->FindAnimation(SURF_ANIM_LAYOUT_RECT), nullptr);
    EXPECT_EQ(page->GetRect(1).x, 60) << "layout 1 is not current: set at once";
    EXPECT_EQ(page->GetAlpha(), 255);
    EXPECT_NE(page->FindAnimation(SURF_ANIM_ALPHA), nullptr);

    // Without a batch a fade is immediate.
    page->FadeToAlpha(30);
    EXPECT_EQ(page->GetAlpha(), 30);
}

TEST_F(LauncherTest, CheckBoxToggles)
{
    CLauncherCheckBox* box = page->AddCheckBox(u"Remember", true);
    box->PlaceInRect(CTQRect(0, 0, 200, 40), 0);
    EXPECT_EQ(box->GetText(), u"Remember");
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    auto click = [&](int x, int y) {
        const int down = box->OnPointerDown(0, x, y, 1, &clip);
        // A release anywhere after a press counts.
        const int up = box->OnPointerUp(0, 500, 500, 1);
        return down == 1 && up == 1;
    };
    EXPECT_FALSE(click(250, 10)) << "outside the box";
    EXPECT_TRUE(click(10, 10));
    EXPECT_FALSE(box->IsChecked());
    EXPECT_TRUE(click(10, 10));
    EXPECT_TRUE(box->IsChecked());
    box->SetMayUncheck(false);
    EXPECT_TRUE(click(10, 10));
    EXPECT_TRUE(box->IsChecked()) << "may not uncheck";
    EXPECT_EQ(page->changes, (std::vector<int>{0, 1})) << "the owner hears only real changes";
}

TEST_F(LauncherTest, ADisabledButtonSendsNoCommand)
{
    auto* b = new CLauncherButton(page, u"OK", LAUNCHER_BUTTON_PILL);
    page->AppendChild(b);
    b->PlaceInRect(CTQRect(0, 0, 100, 40), 0);
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    ASSERT_NE(b->OnPointerDown(0, 50, 20, 1, &clip), 2);
    b->OnPointerUp(0, 50, 20, 1);
    EXPECT_EQ(page->commands, (std::vector<CSurf*>{b}));
    b->SetEnabled(false);
    ASSERT_NE(b->OnPointerDown(0, 50, 20, 1, &clip), 2);
    EXPECT_EQ(b->GetPressAmount(), 32) << "still shows the pressed look";
    b->OnPointerUp(0, 50, 20, 1);
    EXPECT_EQ(page->commands.size(), 1u);
}

TEST_F(LauncherTest, EditBoxPassesItsFieldsNewsToTheOwner)
{
    class Owner : public CLauncherSurf {
    public:
        using CLauncherSurf::CLauncherSurf;
        void OnTextChanged(CSurfEditText* edit) override { ++changes; }
        int changes = 0;
    };
    auto* owner = new Owner(page);
    page->AppendChild(owner);
    CEditBox* a = owner->AddEditBox(u"", u"hint", EDIT_PASSWORD_MASK, true);
    CEditBox* b = owner->AddEditBox(u"x", u"", 0, false);
    a->LinkNext(b);
    a->GetField()->OnChar(u'p', 0);
    EXPECT_EQ(owner->changes, 1);
    EXPECT_EQ(a->GetText(), u"p");
    EXPECT_EQ(a->GetField()->GetPasswordFlags() & EDIT_PASSWORD_MASK, EDIT_PASSWORD_MASK);
    b->SetText(u"quiet");
    EXPECT_EQ(owner->changes, 1) << "SetText does not notify";
    EXPECT_EQ(b->GetText(), u"quiet");
}

} // namespace

namespace {

class TestHeaderBar : public CHeaderBar {
public:
    using CHeaderBar::CHeaderBar;
    int disconnects = 0;

protected:
    void Disconnect() override { ++disconnects; }
};

TEST(HeaderBar, HiddenUntilShownAndOnlyInLayoutOne)
{
    CTestRoot root;
    TestHeaderBar bar(&root);
    EXPECT_FALSE(bar.IsVisible(1));
    bar.SetVisible(true);
    EXPECT_TRUE(bar.IsVisible(1));
    EXPECT_FALSE(bar.IsVisible(0));
}

TEST(HeaderBar, TheButtonCoversArrowAndTitleAndDisconnects)
{
    CTestRoot root;
    TestHeaderBar bar(&root);
    // An empty title: the bar's height plus the two margins.
    bar.PlaceInRect(CTQRect(0, 0, 1024, 14), 1);
    EXPECT_EQ(bar.GetButton()->GetRect(1).dx, 14 + 16);
    EXPECT_EQ(bar.GetBackIcon()->GetRect(1).x, 8);
    EXPECT_EQ(bar.GetBackIcon()->GetRect(1).dx, 14);
    EXPECT_EQ(bar.GetTitle()->GetRect(1).x, 8 + 14 + 8);

    bar.SetTitle(u"Home");
    bar.Relayout();
    EXPECT_GT(bar.GetButton()->GetRect(1).dx, 14 + 16) << "widened by the title";

    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    bar.SetVisible(true);
    ASSERT_NE(bar.GetButton()->OnPointerDown(1, 5, 5, 1, &clip), 2);
    bar.GetButton()->OnPointerUp(1, 5, 5, 1);
    EXPECT_EQ(bar.disconnects, 1);
}

} // namespace

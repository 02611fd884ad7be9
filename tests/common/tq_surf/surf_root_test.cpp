// The root's services that every root shares: the keyboard focus, the text
// groups, and what a surf's destructor makes the root forget.
#include "surf_test_util.h"

#include "tq_surf/surf_root.h"

namespace {

class RootServicesTest : public SurfFixture {
protected:
    CTestFocusSurf* AddFocusable(uint32_t id)
    {
        auto* s = new CTestFocusSurf(&root, id);
        root.AppendChild(s);
        return s;
    }
};

TEST_F(RootServicesTest, FocusMovesFromOneEditTextToTheNext)
{
    CTestFocusSurf* a = AddFocusable(1);
    CTestFocusSurf* b = AddFocusable(2);
    root.SetFocusedEditText(a);
    root.SetFocusedEditText(a); // already the focus: not taken from it
    EXPECT_EQ(a->kills, 0);
    root.SetFocusedEditText(b);
    EXPECT_EQ(a->kills, 1);
    EXPECT_EQ(root.GetFocusedEditText(), b);

    // A destroyed edit text gives the focus up and leaves no timer behind.
    root.AddTimer(b, 250, 1);
    root.OnEditTextDestroyed(b);
    EXPECT_EQ(root.GetFocusedEditText(), nullptr);
    EXPECT_EQ(root.GetTimers().GetCount(), 0);

    // One that is deleted while it holds the focus is forgotten.
    root.SetFocusedEditText(a);
    delete root.RemoveChild(a);
    EXPECT_EQ(root.GetFocusedEditText(), nullptr);
}

TEST_F(RootServicesTest, PostedFocusChangesFindTheEditTextAgain)
{
    CTestFocusSurf* a = AddFocusable(1);
    CTestFocusSurf* b = AddFocusable(2);
    root.PostEditTextFocus(a);
    root.PostEditTextUnfocus(b);
    EXPECT_EQ(a->focuses, 0); // not before the pass
    root.RunFocusRequests();
    EXPECT_EQ(a->focuses, 1);
    EXPECT_EQ(b->kills, 1);
    EXPECT_EQ(root.GetFocusedEditText(), a);

    // Gone by the time the pass runs: nothing is called; a surf that cannot
    // take the focus is passed over.
    root.PostEditTextFocus(b);
    delete root.RemoveChild(b);
    root.PostEditTextFocus(Add(&root, 3));
    root.RunFocusRequests();
    EXPECT_EQ(root.GetFocusedEditText(), a);
}

TEST_F(RootServicesTest, TextGroupsByKey)
{
    CSurf* t = Add(&root, 1);
    EXPECT_EQ(root.GetTextGroup(0x50000), nullptr);
    root.AddToTextGroup(0x50000, t); // no such group: nothing
    for (uint32_t key : kTextGroupKeys)
        ASSERT_NE(root.GetTextGroup(key), nullptr) << key;

    for (int i = 0; i < CSurfTextGroup::kMaxMembers + 3; ++i)
        root.AddToTextGroup(0x20000, t);
    CSurfTextGroup* group = root.GetTextGroup(0x20000);
    EXPECT_EQ(group->GetCount(), CSurfTextGroup::kMaxMembers);
    root.ClearTextGroup(0x20000);
    EXPECT_EQ(group->GetCount(), 0);

    // A member that goes leaves every group.
    CSurf* u = Add(&root, 2);
    root.AddToTextGroup(0x10000, t);
    root.AddToTextGroup(0x10000, u);
    root.AddToTextGroup(0x40000, t);
    delete root.RemoveChild(t);
    EXPECT_EQ(root.GetTextGroup(0x10000)->GetCount(), 1);
    EXPECT_EQ(root.GetTextGroup(0x10000)->GetMember(0), u);
    EXPECT_EQ(root.GetTextGroup(0x40000)->GetCount(), 0);
}

} // namespace

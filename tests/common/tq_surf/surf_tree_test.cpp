// The child tree: linking, finding, swapping, moving, sorting, removal,
// purge, detach and what deleting a surf leaves behind.
#include "surf_test_util.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "tq_surf/surf_animation.h"

namespace {

using Ids = std::vector<uint32_t>;

// Exercises the child tree of a surf through small trees hung under the fixture's root. A typical
// test links a few surfs with Add, changes the tree with one call and compares the order of the
// child ids with a worked list, where the first id is the bottom child and the last the top one. A
// surf that has been unlinked belongs to the test, which deletes it, often before the next case
// uses the same ids. The later tests use Busy to enter surfs in the root's own lists and then
// check what deletion, detaching, discarding and purging leave there.
class SurfTreeTest : public SurfFixture {};

TEST_F(SurfTreeTest, AppendAndPrependKeepBothEndsAndMarkTheChange)
{
    CSurf* p = Add(&root, 1);
    p->SetState(0x80);
    Add(p, 10);
    EXPECT_EQ(p->GetFirstChild(), p->GetLastChild());
    // Masking and comparing with the same value demands both bits, 0x20000 and 0x200; a plain
    // truth test would pass with one of them.
    EXPECT_EQ(p->GetState() & 0x20200u, 0x20200u);

    Add(p, 11);
    // Passing the parent to the constructor does not link the new surf; it joins the list with
    // PrependChild, which must put it before 10.
    CSurf* front = new CSurf(p, 9, CTQRect(), CTQRect(), 0);
    p->PrependChild(front);
    EXPECT_EQ(ChildIds(p), (Ids{9, 10, 11}));

    // Linking a surf that is already in a list would corrupt both lists.
    ReportCounter reports;
    // One refusal is for the surf's own parent and one for a different parent, so two reports are
    // due and the order of p's children must not change.
    p->AppendChild(front);
    root.AppendChild(front);
    EXPECT_EQ(reports.Count(), 2u);
    EXPECT_EQ(ChildIds(p), (Ids{9, 10, 11}));
}

TEST_F(SurfTreeTest, NewSurfInheritsStateBitsFromItsParent)
{
    // 0x20 and 0x40 in the parent both give the child 0x40, and 0x80 gives 0x100. So 0xE0, which
    // holds all three, gives 0x40 | 0x100 = 0x140, while bits such as 0x1001 are not passed on.
    struct Case {
        uint32_t parentState;
        uint32_t expected;
    } cases[] = {{0, 0}, {0x20, 0x40}, {0x40, 0x40}, {0x80, 0x100}, {0xE0, 0x140}, {0x1001, 0}};
    for (const Case& c : cases) {
        CSurf parent(nullptr, 1, CTQRect(), CTQRect(), 0);
        parent.SetState(c.parentState);
        // The child is declared after its parent, so it is destroyed first and its parent pointer
        // stays valid for its whole life.
        CSurf child(&parent, 2, CTQRect(), CTQRect(), 0);
        EXPECT_EQ(child.GetState(), c.expected) << std::hex << c.parentState;
    }
}

TEST_F(SurfTreeTest, RemoveChildUnlinksOnlyChildren)
{
    CSurf* p = Add(&root, 1);
    CSurf* a = Add(p, 10);
    CSurf* b = Add(p, 11);
    CSurf* c = Add(p, 12);
    CSurf* other = Add(&root, 2);

    EXPECT_EQ(p->RemoveChild(b), b);
    // The removed surf must not keep pointers to 10 and 12, which are now linked to each other.
    EXPECT_EQ(b->GetPrevSibling(), nullptr);
    EXPECT_EQ(b->GetNextSibling(), nullptr);
    EXPECT_EQ(ChildIds(p), (Ids{10, 12}));
    delete b;

    ReportCounter reports;
    // `other` is a child of the root, not of p, so p must refuse it just as it refuses null: a
    // null result and one report each.
    EXPECT_EQ(p->RemoveChild(other), nullptr);
    EXPECT_EQ(p->RemoveChild(nullptr), nullptr);
    EXPECT_EQ(reports.Count(), 2u);

    EXPECT_EQ(p->RemoveChildById(12), c);
    EXPECT_EQ(p->RemoveChildById(99), nullptr);
    EXPECT_EQ(ChildIds(p), (Ids{10}));
    delete c;
    // This is the last child left, so its removal has to clear both end pointers, not just one of
    // them.
    EXPECT_EQ(p->RemoveChild(a), a);
    EXPECT_EQ(p->GetFirstChild(), nullptr);
    EXPECT_EQ(p->GetLastChild(), nullptr);
    delete a;
}

TEST_F(SurfTreeTest, FindSurfSearchesPreOrderItselfFirst)
{
    // root
    //   1
    //     7 (a)
    //       5
    //     5 (b)
    //   5 (c)
    CSurf* s1 = Add(&root, 1);
    CSurf* a = Add(s1, 7);
    CSurf* deep = Add(a, 5);
    Add(s1, 5);
    CSurf* c = Add(&root, 5);

    EXPECT_EQ(root.FindSurf(0), &root);
    // Three surfs have id 5. The search goes down through 1 and 7 before it looks at siblings, so
    // the deepest one is met first, ahead of (b) and (c).
    EXPECT_EQ(root.FindSurf(5), deep);
    EXPECT_EQ(a->FindSurf(7), a);
    EXPECT_EQ(c->FindSurf(5), c);
    EXPECT_EQ(deep->FindSurf(1), nullptr); // ancestors are not searched
    EXPECT_EQ(root.FindSurf(42), nullptr);
}

TEST_F(SurfTreeTest, SwapChildrenExchangesAnyTwoPlaces)
{
    // The pairs cover neighbours in both argument orders, the two ends, a middle child with the
    // last, and a child with itself. Neighbours are the delicate case, because each one's sibling
    // pointer refers to the other.
    struct Case {
        int a, b;
        Ids expected;
    } cases[] = {
        {0, 1, {11, 10, 12, 13}}, {1, 0, {11, 10, 12, 13}}, {0, 3, {13, 11, 12, 10}}, {3, 0, {13, 11, 12, 10}},
        {1, 3, {10, 13, 12, 11}}, {2, 3, {10, 11, 13, 12}}, {2, 2, {10, 11, 12, 13}},
    };
    for (const Case& c : cases) {
        CSurf* p = Add(&root, 1);
        CSurf* kids[4];
        for (int i = 0; i < 4; ++i)
            kids[i] = Add(p, 10 + i);
        // Swapping a child with itself also returns 1 and leaves the order as it was.
        EXPECT_EQ(p->SwapChildren(kids[c.a], kids[c.b]), 1);
        EXPECT_EQ(ChildIds(p), c.expected) << c.a << " <-> " << c.b;
        delete root.RemoveChild(p);
    }
}

TEST_F(SurfTreeTest, MoveChildSwapsWithTheNthFromAnEnd)
{
    // `end` 0 counts from the first child (bottom) and 1 from the last (top), and n is zero-based:
    // with three children, n = 2 is the far end and n = 3 already fails. The child changes places
    // with the one found there and the rest do not shift, so sending 10 to the top gives 12, 11,
    // 10 and not 11, 12, 10.
    struct Case {
        int child, end, n;
        int result;
        Ids expected;
    } cases[] = {
        {0, 1, 0, 1, {12, 11, 10}},                             // to the top
        {2, 1, 0, 1, {10, 11, 12}},                             // already on top
        {2, 0, 0, 1, {12, 11, 10}},                             // to the bottom
        {0, 0, 2, 1, {12, 11, 10}}, {1, 1, 1, 1, {10, 11, 12}}, // the target is the child itself
        {0, 0, 5, 0, {10, 11, 12}},                             // runs off the list
        {0, 1, 3, 0, {10, 11, 12}}, {0, 2, 0, 0, {10, 11, 12}}, // no such end
    };
    for (const Case& c : cases) {
        CSurf* p = Add(&root, 1);
        CSurf* kids[3];
        for (int i = 0; i < 3; ++i)
            kids[i] = Add(p, 10 + i);
        EXPECT_EQ(p->MoveChild(kids[c.child], c.end, c.n), c.result);
        EXPECT_EQ(ChildIds(p), c.expected) << c.child << " " << c.end << " " << c.n;
        delete root.RemoveChild(p);
    }
    CSurf* empty = Add(&root, 2);
    // Never linked, so `empty` has no child to count to and the move must fail with 0.
    CSurf loose(empty, 3, CTQRect(), CTQRect(), 0);
    EXPECT_EQ(empty->MoveChild(&loose, 1, 0), 0);
    EXPECT_EQ(empty->MoveChild(nullptr, 1, 0), 0);
}

TEST_F(SurfTreeTest, SortChildrenPutsEnclosedSurfsAbove)
{
    // Children are listed in the order they are added, and the expected ids run from bottom to
    // top. In "apart and nested" only 3 has an encloser; the unenclosed 4, 2 and 1 are swapped to
    // the front one by one, which gives 4, 2, 1, 3.
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, CTQRect>> children;
        Ids expected;
    } cases[] = {
        {"inner first", {{2, CTQRect(10, 10, 20, 20)}, {1, CTQRect(0, 0, 100, 100)}}, {1, 2}},
        {"inner last", {{1, CTQRect(0, 0, 100, 100)}, {2, CTQRect(10, 10, 20, 20)}}, {1, 2}},
        {"three levels reversed",
         {{3, CTQRect(20, 20, 5, 5)}, {2, CTQRect(10, 10, 50, 50)}, {1, CTQRect(0, 0, 100, 100)}},
         {1, 2, 3}},
        // Apart surfs keep their order; the enclosed one ends above its
        // encloser.
        {"apart and nested",
         {{4, CTQRect(300, 0, 10, 10)},
          {3, CTQRect(5, 5, 5, 5)},
          {2, CTQRect(200, 0, 10, 10)},
          {1, CTQRect(0, 0, 50, 50)}},
         {4, 2, 1, 3}},
        // Equal rectangles enclose each other: no order between them, the
        // result is still the same every time.
        {"equal rectangles",
         {{1, CTQRect(0, 0, 10, 10)}, {2, CTQRect(0, 0, 10, 10)}, {3, CTQRect(0, 0, 100, 100)}},
         {3, 2, 1}},
    };
    for (const Case& c : cases) {
        CSurf* p = Add(&root, 1000);
        for (const auto& [id, rect] : c.children)
            Add(p, id, rect);
        p->SortChildren();
        EXPECT_EQ(ChildIds(p), c.expected) << c.name;
        // Sorting a sorted list must change nothing: the unenclosed children already lead, so each
        // would swap with itself, and the ties behind them stay put.
        p->SortChildren();
        EXPECT_EQ(ChildIds(p), c.expected) << c.name << " (again)";
        delete root.RemoveChild(p);
    }
}

// The order as the pairwise comparison gave it: each child's count of
// enclosing siblings, the front pass that swaps the unenclosed ones to the
// front, then a stable sort by the count. The sort must give exactly this
// order, ties included, however it counts.
Ids PairwiseSortOrder(const std::vector<std::pair<uint32_t, CTQRect>>& children)
{
    // The id travels with its rectangle and count, so the swaps and the sort below cannot separate
    // them.
    struct Entry {
        uint32_t id;
        CTQRect rect;
        int enclosing = 0;
    };
    std::vector<Entry> e;
    for (const auto& [id, rect] : children)
        e.push_back({id, rect});
    // Each ordered pair is tested, so two equal rectangles add one to each other's count. The i !=
    // j test keeps a rectangle from counting itself.
    for (size_t i = 0; i < e.size(); ++i)
        for (size_t j = 0; j < e.size(); ++j)
            if (i != j && e[i].rect.IsInside(e[j].rect))
                ++e[i].enclosing;
    // k never passes i, so a swap brings back either the entry itself or an enclosed one already
    // visited. These swaps can reverse ties: with 1 and 2 equal and both inside 3, 3 changes
    // places with 1 and the order becomes 3, 2, 1.
    size_t k = 0;
    for (size_t i = 0; i < e.size(); ++i)
        if (e[i].enclosing == 0)
            std::swap(e[i], e[k++]);
    // The sort has to be stable, since entries with equal counts must keep the order the front
    // pass left them in.
    std::stable_sort(e.begin(), e.end(), [](const Entry& a, const Entry& b) { return a.enclosing < b.enclosing; });
    Ids ids;
    for (const Entry& x : e)
        ids.push_back(x.id);
    return ids;
}

TEST_F(SurfTreeTest, SortChildrenGivesThePairwiseOrderTiesIncluded)
{
    using Children = std::vector<std::pair<uint32_t, CTQRect>>;
    struct Case {
        const char* name;
        Children children;
    };
    // Ties are the point of these sets. In the first one, 2 and 3 enclose each other and 4 is
    // apart: the front pass swaps 4 with 2, so the result is 1, 4, 3, 2, with the equal pair
    // reversed.
    std::vector<Case> cases = {
        {"one equal pair among apart surfs",
         {{1, {50, 0, 10, 10}}, {2, {0, 0, 10, 10}}, {3, {0, 0, 10, 10}}, {4, {80, 0, 5, 5}}}},
        {"shared edges: inside with a common left, top, right or bottom",
         {{1, {0, 0, 5, 100}}, {2, {0, 0, 100, 100}}, {3, {95, 0, 5, 100}}, {4, {0, 95, 100, 5}}, {5, {0, 0, 100, 5}}}},
        {"equal counts in different nests keep the front-pass order",
         {{1, {500, 0, 10, 10}},
          {2, {0, 0, 100, 100}},
          {3, {300, 0, 10, 10}},
          {4, {200, 0, 100, 100}},
          {5, {10, 10, 10, 10}},
          {6, {210, 10, 10, 10}}}},
        {"a chain and its copies",
         {{1, {2, 2, 6, 6}}, {2, {0, 0, 10, 10}}, {3, {2, 2, 6, 6}}, {4, {1, 1, 8, 8}}, {5, {0, 0, 10, 10}}}},
        {"empty and negative sizes",
         {{1, {5, 5, 0, 0}}, {2, {0, 0, 10, 10}}, {3, {5, 5, -3, -3}}, {4, {5, 5, 0, 0}}, {5, {4, 4, 2, 2}}}},
        {"extreme coordinates",
         {{1, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}},
          {2, {0, 0, INT_MAX, INT_MAX}},
          {3, {-1, -1, 2, 2}},
          {4, {INT_MAX, INT_MAX, 1, 1}}}},
    };
    // Many ties at random: coordinates from a few values only.
    uint32_t seed = 12345;
    // A fixed seed and unsigned arithmetic, which wraps by definition, make the numbers repeat
    // from run to run. The upper 16 bits are used because the low bits of such a generator repeat
    // after short periods.
    auto next = [&seed](int range) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % uint32_t(range));
    };
    // Positions 0 to 5 and sizes 0 to 7 allow 6 * 6 * 8 * 8 = 2304 rectangles, so the larger sets
    // are full of nested, touching and empty ones.
    for (int n : {2, 3, 7, 40, 300}) {
        Children children;
        for (int i = 0; i < n; ++i)
            children.push_back({uint32_t(i + 1), CTQRect(next(6), next(6), next(8), next(8))});
        cases.push_back({"random with ties", children});
    }
    for (const Case& c : cases) {
        // The random sets share one name, so the number of children tells them apart in a failure
        // message.
        SCOPED_TRACE(::testing::Message() << c.name << ", " << c.children.size() << " children");
        CSurf* p = Add(&root, 1000);
        for (const auto& [id, rect] : c.children)
            Add(p, id, rect);
        p->SortChildren();
        EXPECT_EQ(ChildIds(p), PairwiseSortOrder(c.children));
        delete root.RemoveChild(p);
    }
}

TEST_F(SurfTreeTest, SortChildrenUsesTheRootLayoutAndFinalRectangles)
{
    // In layout 1 the small surf lies inside the big one; in layout 0 apart.
    for (int layout : {0, 1}) {
        root.SetLayoutIndex(layout);
        CSurf* p = Add(&root, 1000);
        // Surf 2 is added first. In layout 0 nothing encloses it and the order stays 2, 1; in
        // layout 1 it lies inside 1 and has to end above it.
        Add(p, 2, CTQRect(500, 0, 10, 10), CTQRect(10, 10, 10, 10));
        Add(p, 1, CTQRect(0, 0, 100, 100), CTQRect(0, 0, 100, 100));
        p->SortChildren();
        EXPECT_EQ(ChildIds(p), layout == 0 ? (Ids{2, 1}) : (Ids{1, 2}));
        delete root.RemoveChild(p);
    }

    // A running move counts where it ends.
    root.SetLayoutIndex(0);
    CSurf* p = Add(&root, 1000);
    CSurf* small = Add(p, 2, CTQRect(500, 0, 10, 10));
    Add(p, 1, CTQRect(0, 0, 100, 100));
    // No animation step runs before the sort, so the surf still starts at x = 500, outside the big
    // one. Sorted by that place the order would be 2, 1; the expected 1, 2 comes from the target
    // at (20, 20).
    small->AnimateRect(0, 6, small->GetRect(0), CTQRect(20, 20, 10, 10), 0, 500, 0, SURF_CURVE_LINEAR, 0);
    p->SortChildren();
    EXPECT_EQ(ChildIds(p), (Ids{1, 2}));
}

TEST_F(SurfTreeTest, MarkSubtreeReachesEveryDescendant)
{
    CSurf* a = Add(&root, 1);
    CSurf* b = Add(a, 2);
    CSurf* c = Add(b, 3);
    CSurf* d = Add(a, 4);
    CSurf* outside = Add(&root, 5);
    // The surf it is called on is marked as well, while its parent and its sibling are not.
    a->MarkSubtree(0x4000);
    for (CSurf* s : {a, b, c, d})
        EXPECT_TRUE(s->GetState() & 0x4000) << s->GetId();
    EXPECT_FALSE(outside->GetState() & 0x4000);
    EXPECT_FALSE(root.GetState() & 0x4000);
}

// A surf with a timer, an animation and a frame-rate entry.
static CSurf* Busy(CTestRoot& root, CSurf* parent, uint32_t id)
{
    CSurf* s = new CSurf(parent, id, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0);
    parent->AppendChild(s);
    // The timer repeats, so it stays in the root's list until something removes it; a one-shot
    // timer could vanish by firing.
    root.AddTimer(s, 100, 1);
    root.AddFrameRateClient(s, 30);
    s->FadeTo(0, 1000);
    return s;
}

TEST_F(SurfTreeTest, DeletingASurfLeavesNothingOfItOrItsSubtreeInTheRoot)
{
    CSurf* a = Busy(root, &root, 1);
    CSurf* b = Busy(root, a, 2);
    ASSERT_TRUE(root.IsAnimatingSurf(a));
    ASSERT_TRUE(root.IsAnimatingSurf(b));

    // b is deleted along with its parent. From here on a and b are just addresses to look for in
    // the root's lists, and reading through them would touch freed memory.
    delete root.RemoveChild(a);
    EXPECT_FALSE(root.IsAnimatingSurf(a));
    EXPECT_FALSE(root.IsAnimatingSurf(b));
    EXPECT_TRUE(root.IsAnimatingListEmpty());
    EXPECT_EQ(root.GetTimers().GetCount(), 0);
    EXPECT_EQ(root.CountFrameRateEntries(a), 0);
    EXPECT_EQ(root.CountFrameRateEntries(b), 0);
    const auto& forgotten = root.GetForgotten();
    EXPECT_NE(std::find(forgotten.begin(), forgotten.end(), a), forgotten.end());
    EXPECT_NE(std::find(forgotten.begin(), forgotten.end(), b), forgotten.end());

    // A step after the deletion finds nothing to touch.
    AdvanceMs(100);
    EXPECT_EQ(root.StepAnimations(Now()), CSurfAnimatingList::STEP_IDLE);
    root.RunTimers(Now());
}

TEST_F(SurfTreeTest, DetachStopsTheSubtreeButKeepsItLinked)
{
    CSurf* a = Busy(root, &root, 1);
    CSurf* b = Busy(root, a, 2);
    // The surfs stay alive and linked, so their pointers may still be read below and the tree
    // still owns them.
    a->Detach();
    EXPECT_EQ(a->GetAnimations(), nullptr);
    EXPECT_EQ(b->GetAnimations(), nullptr);
    EXPECT_TRUE(root.IsAnimatingListEmpty());
    EXPECT_EQ(root.GetTimers().GetCount(), 0);
    EXPECT_EQ(a->GetFirstChild(), b);
    EXPECT_EQ(root.GetFirstChild(), a);
}

TEST_F(SurfTreeTest, DiscardChildrenHandsThemToDeferredDeletion)
{
    CSurf* p = Add(&root, 1);
    Busy(root, p, 10);
    Add(p, 11);
    p->DiscardChildren();
    EXPECT_EQ(p->GetFirstChild(), nullptr);
    EXPECT_EQ(p->GetLastChild(), nullptr);
    // The surfs wait here in child order and are still alive, so their ids can be read until
    // ProcessGarbage deletes them.
    ASSERT_EQ(root.GetGarbage().size(), 2u);
    EXPECT_EQ(root.GetGarbage()[0]->GetId(), 10u);
    EXPECT_EQ(root.GetGarbage()[1]->GetId(), 11u);
    // Detached at once, deleted later on the main thread.
    EXPECT_TRUE(root.IsAnimatingListEmpty());
    EXPECT_EQ(root.GetTimers().GetCount(), 0);
    EXPECT_EQ(root.ProcessGarbage(), 2);
}

TEST_F(SurfTreeTest, PurgeChildrenDeletesMarkedSurfsAtAnyDepth)
{
    CSurf* a = Add(&root, 1);
    CSurf* b = Busy(root, a, 2);
    Busy(root, b, 3); // goes with its parent
    Add(a, 4)->SetPurgeFlags(0);
    CSurf* e = Add(&root, 5);
    Add(e, 6)->SetPurgeFlags(1);
    Add(e, 7);
    // Surf 3 carries no mark of its own but is deleted with b. Both have a timer and an animation,
    // so the empty lists below show that the whole subtree was cleaned up. Surf 1, b's parent,
    // stays.
    b->SetPurgeFlags(1);

    root.PurgeChildren();
    EXPECT_EQ(ChildIds(a), (Ids{4}));
    EXPECT_EQ(ChildIds(e), (Ids{7}));
    EXPECT_EQ(ChildIds(&root), (Ids{1, 5}));
    EXPECT_EQ(root.GetTimers().GetCount(), 0);
    EXPECT_TRUE(root.IsAnimatingListEmpty());
}

TEST_F(SurfTreeTest, StyleMakesCacheAndAtlasRoots)
{
    CSurf* cache = Add(&root, 1);
    cache->SetStyle(8);
    EXPECT_EQ(cache->GetCacheRoot(), cache);
    EXPECT_EQ(cache->GetStyle(), 8u);

    // An atlas root (type code 0) never renders to a texture of its own.
    CSurf* atlas = Add(&root, 2);
    // On this surf the atlas bit wins: bit 8 is dropped from the stored style, so GetStyle returns
    // 0x100000 alone and there is no cache root.
    atlas->SetStyle(0x100000 | 8);
    EXPECT_EQ(atlas->GetAtlasRoot(), atlas);
    EXPECT_EQ(atlas->GetStyle(), 0x100000u);
    EXPECT_EQ(atlas->GetCacheRoot(), nullptr);

    // With type code 5 the same style works the other way round: the atlas bit has no effect and
    // bit 8 makes the surf its own cache root.
    CSurf other(&root, 3, CTQRect(), CTQRect(), 5);
    other.SetStyle(0x100000 | 8);
    EXPECT_EQ(other.GetAtlasRoot(), nullptr);
    EXPECT_EQ(other.GetCacheRoot(), &other);
}

} // namespace

// The root's id index against the plain pre-order walk: after every kind of
// tree change, FindSurf from every surf (linked, detached, being built) finds
// what walking the subtree finds, duplicated ids included; the index holds
// exactly the surfs linked under its root.
#include "surf_test_util.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "surf_page_writer.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_index.h"

namespace {

// What FindSurf answered before the index: the first surf with the id in a
// pre-order walk of the subtree, the surf itself first.
CSurf* WalkFind(CSurf* s, uint32_t id)
{
    if (s->GetId() == id)
        return s;
    for (CSurf* c = s->GetFirstChild(); c; c = c->GetNextSibling()) {
        if (CSurf* found = WalkFind(c, id))
            return found;
    }
    return nullptr;
}

void Collect(CSurf* s, std::vector<CSurf*>* out)
{
    out->push_back(s);
    for (CSurf* c = s->GetFirstChild(); c; c = c->GetNextSibling())
        Collect(c, out);
}

constexpr uint32_t kIdRange = 12; // ids 0-11 (and 99, never used): plenty of duplicates

class SurfIndexTest : public SurfFixture {
protected:
    void TearDown() override
    {
        for (CSurf* s : detached)
            delete s;
    }

    // FindSurf equals the walk for every id from every surf of the root's
    // tree and of each detached subtree; membership is exact.
    void ExpectMatchesWalk(const char* step)
    {
        std::vector<CSurf*> linked;
        Collect(&root, &linked);
        EXPECT_EQ(root.GetSurfIndex().GetCount(), linked.size()) << step;
        for (CSurf* s : linked)
            EXPECT_EQ(s->GetIndex(), &root.GetSurfIndex()) << step << ": surf " << s->GetId();
        std::vector<CSurf*> all = linked;
        for (CSurf* top : detached) {
            std::vector<CSurf*> sub;
            Collect(top, &sub);
            for (CSurf* s : sub)
                EXPECT_EQ(s->GetIndex(), nullptr) << step << ": detached surf " << s->GetId();
            all.insert(all.end(), sub.begin(), sub.end());
        }
        for (CSurf* from : all) {
            for (uint32_t id : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 99u})
                ASSERT_EQ(from->FindSurf(id), WalkFind(from, id)) << step << ": from " << from->GetId() << " id " << id;
        }
    }

    CSurf* Detach(CSurf* s)
    {
        CSurf* out = s->GetParent()->RemoveChild(s);
        if (out)
            detached.push_back(out);
        return out;
    }
    CSurf* Reattach(CSurf* s, CSurf* parent, bool first)
    {
        std::erase(detached, s);
        if (first)
            parent->PrependChild(s);
        else
            parent->AppendChild(s);
        return s;
    }

    std::vector<CSurf*> detached;
};

TEST_F(SurfIndexTest, EachTreeChangeKeepsFindSurfEqualToTheWalk)
{
    // root
    //   1
    //     2
    //       3
    //     4
    //   5
    //     6
    //     7
    CSurf* s1 = Add(&root, 1);
    CSurf* s2 = Add(s1, 2);
    CSurf* s3 = Add(s2, 3);
    CSurf* s4 = Add(s1, 4);
    CSurf* s5 = Add(&root, 5);
    CSurf* s6 = Add(s5, 6);
    CSurf* s7 = Add(s5, 7);
    (void)s7;
    CSurf* loose = nullptr;

    struct Step {
        const char* what;
        std::function<void()> apply;
    } steps[] = {
        {"built", [] {}},
        {"duplicate appended deeper than the first", [&] { Add(s6, 3); }},
        {"duplicate prepended before the first in pre-order",
         [&] { root.PrependChild(new CSurf(&root, 3, {}, {}, 0)); }},
        {"a duplicate of the root's own id", [&] { Add(s4, 0); }},
        {"subtree unlinked", [&] { Detach(s2); }},
        {"child linked under the detached subtree", [&] { Add(s3, 8); }},
        {"detached subtree linked elsewhere", [&] { Reattach(s2, s6, false); }},
        {"children swapped", [&] { s5->SwapChildren(s6, s5->GetLastChild()); }},
        {"child moved to the front", [&] { root.MoveChild(s5, 0, 0); }},
        {"children sorted", [&] { s1->SortChildren(); }},
        {"removed by id (first of duplicated children)",
         [&] {
             Add(s1, 9);
             Add(s1, 9);
             detached.push_back(s1->RemoveChildById(9));
         }},
        {"a subtree built off the tree, then linked",
         [&] {
             loose = new CSurf(s4, 10, {}, {}, 0);
             detached.push_back(loose);
             Add(loose, 11);
             Add(loose, 3);
         }},
        {"that subtree linked first", [&] { Reattach(loose, s4, true); }},
        {"a surf deleted after unlinking", [&] { delete s4->RemoveChild(loose); }},
        {"purged",
         [&] {
             s2->SetPurgeFlags(1);
             s2->GetParent()->PurgeChildren();
         }},
        {"children discarded", [&] { s5->DiscardChildren(); }},
        {"garbage deleted", [&] { root.ProcessGarbage(); }},
        {"children deleted", [&] { s1->DeleteChildren(); }},
        {"every child of the root deleted", [&] { root.DeleteChildren(); }},
    };
    for (const Step& step : steps) {
        step.apply();
        ExpectMatchesWalk(step.what);
        if (HasFatalFailure())
            return;
    }
}

TEST_F(SurfIndexTest, RandomTreeChangesKeepFindSurfEqualToTheWalk)
{
    std::mt19937 rng(46);
    auto pick = [&](int n) { return int(rng() % uint32_t(n)); };
    auto anyId = [&] { return uint32_t(pick(int(kIdRange))); };
    for (int op = 0; op < 300; ++op) {
        std::vector<CSurf*> linked;
        Collect(&root, &linked);
        CSurf* target = linked[size_t(pick(int(linked.size())))];
        switch (pick(9)) {
        case 0:
        case 1:
            Add(target, anyId());
            break;
        case 2:
            target->PrependChild(new CSurf(target, anyId(), {}, {}, 0));
            break;
        case 3:
            if (target != &root)
                Detach(target);
            break;
        case 4:
            if (!detached.empty()) {
                CSurf* s = detached[size_t(pick(int(detached.size())))];
                Reattach(s, target, pick(2) == 0);
            }
            break;
        case 5:
            if (target->GetFirstChild() && target->GetFirstChild() != target->GetLastChild())
                target->SwapChildren(target->GetFirstChild(), target->GetLastChild());
            break;
        case 6:
            if (target != &root && pick(3) == 0)
                target->DiscardChildren();
            root.ProcessGarbage();
            break;
        case 7:
            if (CSurf* removed = target->RemoveChildById(anyId()))
                detached.push_back(removed);
            break;
        case 8:
            if (!detached.empty()) {
                // Changes to a detached subtree stay out of the index.
                CSurf* s = detached[size_t(pick(int(detached.size())))];
                Add(s, anyId());
            }
            break;
        }
        ExpectMatchesWalk("random");
        if (HasFatalFailure()) {
            ADD_FAILURE() << "after operation " << op;
            return;
        }
    }
}

TEST_F(SurfIndexTest, RemoveChildByIdTakesTheFirstChildWithTheId)
{
    CSurf* p = Add(&root, 1);
    Add(p, 2);
    CSurf* grandchild = Add(p->GetFirstChild(), 7);
    CSurf* first = Add(p, 7);
    CSurf* second = Add(p, 7);
    Add(&root, 7);

    EXPECT_EQ(p->RemoveChildById(7), first);
    delete first;
    EXPECT_EQ(p->RemoveChildById(7), second);
    delete second;
    // A grandchild or a surf elsewhere with the id is no child.
    EXPECT_EQ(p->RemoveChildById(7), nullptr);
    EXPECT_EQ(grandchild->GetParent()->GetParent(), p);
}

TEST_F(SurfIndexTest, TwoRootsKeepAnIndexEachAndSubtreesMoveBetweenThem)
{
    auto other = std::make_unique<CTestRoot>();
    CSurf* a = Add(&root, 1);
    Add(a, 2);
    CSurf* b = Add(other.get(), 1);
    Add(b, 3);

    EXPECT_EQ(root.GetSurfIndex().GetCount(), 3u);
    EXPECT_EQ(other->GetSurfIndex().GetCount(), 3u);
    EXPECT_EQ(root.FindSurf(1), a);
    EXPECT_EQ(other->FindSurf(1), b);
    EXPECT_EQ(root.FindSurf(3), nullptr);

    other->AppendChild(root.RemoveChild(a));
    EXPECT_EQ(root.GetSurfIndex().GetCount(), 1u);
    EXPECT_EQ(other->GetSurfIndex().GetCount(), 5u);
    EXPECT_EQ(other->FindSurf(2), a->GetFirstChild());
    EXPECT_EQ(a->GetIndex(), &other->GetSurfIndex());
    EXPECT_EQ(root.FindSurf(2), nullptr);

    // A root's surf is the top of its index: it is never linked as a child.
    ReportCounter reports;
    root.AppendChild(other.get());
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_EQ(root.GetFirstChild(), nullptr);

    // The second root made itself the global one; the first stays usable.
    other.reset();
    SetSurfRoot(&root);
    Add(&root, 4);
    EXPECT_EQ(root.FindSurf(4)->GetId(), 4u);
}

TEST_F(SurfIndexTest, SurfTreeMessagesFindParentsAndDuplicatesThroughTheIndex)
{
    // Items name their parents by id, also parents linked by an earlier item
    // of the same message; a duplicate id is reported and still linked, and
    // FindSurf then gives the first in pre-order.
    PageWriter w;
    w.Item(0).Record(1, 0, 2, CTQRect(0, 0, 100, 100));
    w.Record(2, 0, 0, CTQRect(0, 0, 10, 10));
    w.Record(3, 0, 0, CTQRect(0, 0, 10, 10));
    w.Item(3).Record(4, 0, 0, CTQRect(0, 0, 10, 10));
    w.Item(4).Record(5, 0, 0, CTQRect(0, 0, 10, 10));
    w.Item(2).Record(5, 0, 0, CTQRect(0, 0, 10, 10));
    ReportCounter reports;
    auto msg = w.Message(20114);
    ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    EXPECT_EQ(reports.Count(), 0u); // two surfs 5, but in different subtrees

    PageWriter dup;
    dup.Item(1).Record(5, 0, 0, CTQRect(0, 0, 10, 10));
    auto again = dup.Message(20114);
    ASSERT_EQ(AddSurfTrees(&root, again.get(), 0), 1);
    EXPECT_EQ(reports.Count(), 1u); // 5 is already below 1

    EXPECT_EQ(root.GetSurfIndex().GetCount(), 8u);
    CSurf* s2 = root.FindSurf(2);
    ASSERT_NE(s2, nullptr);
    EXPECT_EQ(root.FindSurf(5), s2->GetFirstChild());
    EXPECT_EQ(root.FindSurf(4)->FindSurf(5)->GetParent()->GetId(), 4u);
    ExpectMatchesWalk("messages");
}

} // namespace

/*
 * Tests three containers: a doubly linked list of object pointers, a locked list that threads
 * share, and an intrusive list that owns its nodes. The pointer-list tests fill a list from a
 * fixed array, change it and read it back as indexes through Contents, which also checks both link
 * directions and the count. The locked-list tests run AddMany on other threads and wait for them
 * to end before counting. The intrusive nodes log their own deletion, so the tests can see how
 * often and in which order it happens.
 */
#include "tq_core/util/tqarray.h"

#include "tq_core/os/tqthread.h"
#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

// Objects the lists hold: addresses of a fixed array, so a test can name
// them by index.
int g_objects[16];
// The index must lie within the 16 entries. Obj(9) serves the tests as an object that no list
// holds.
void* Obj(int i)
{
    return &g_objects[i];
}

// The list's objects as indexes (-1 for null), walked forward; the backward
// walk and the count must agree with it.
std::vector<int> Contents(const CTQObList& list)
{
    std::vector<int> forward;
    // The loop has no step of its own: GetNext returns the object at pos and moves pos on, to null
    // after the tail.
    for (TQPOSITION pos = list.GetHeadPosition(); pos != nullptr;) {
        void* o = list.GetNext(pos);
        // The subtraction has meaning only for pointers into g_objects, so a list read through
        // here must hold nothing but those and nulls.
        forward.push_back(o ? int(static_cast<int*>(o) - g_objects) : -1);
    }
    std::vector<int> backward;
    for (TQPOSITION pos = list.GetTailPosition(); pos != nullptr;) {
        void* o = list.GetPrev(pos);
        // Inserting at the front turns the backward walk round, so the two vectors can be compared
        // directly.
        backward.insert(backward.begin(), o ? int(static_cast<int*>(o) - g_objects) : -1);
    }
    EXPECT_EQ(forward, backward) << "links disagree";
    EXPECT_EQ(list.GetCount(), int(forward.size())) << "count disagrees";
    EXPECT_EQ(list.IsEmpty(), forward.empty());
    return forward;
}

void Fill(CTQObList& list, std::vector<int> indexes)
{
    for (int i : indexes)
        list.AddTail(Obj(i));
}

using Ints = std::vector<int>;

TEST(ObList, AddsAndNullObjects)
{
    CTQObList list;
    // A null object is refused at the tail: no node is made and a null position comes back.
    EXPECT_EQ(list.AddTail(nullptr), nullptr);
    EXPECT_EQ(Contents(list), Ints{});
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), nullptr);

    list.AddTail(Obj(1));
    // The second argument does not place the object; even with 99 it goes to the tail.
    list.AddObject(Obj(2), 99);
    list.AddObject(nullptr, 0);
    list.AddHead(Obj(0));
    list.AddHead(nullptr); // a null head is kept
    EXPECT_EQ(Contents(list), (Ints{-1, 0, 1, 2}));
    // Null here is the object stored at the head, while the same answer above meant an empty list.
    // Only the count or IsEmpty tells the two apart.
    EXPECT_EQ(list.GetHead(), nullptr);
    EXPECT_EQ(list.GetTail(), Obj(2));
}

TEST(ObList, InsertBefore)
{
    CTQObList list;
    Fill(list, {1, 3});
    list.InsertBefore(list.Find(Obj(3)), Obj(2));
    list.InsertBefore(list.GetHeadPosition(), Obj(0));
    list.InsertBefore(nullptr, Obj(4));  // appends
    list.InsertBefore(nullptr, nullptr); // appending refuses null
    // With a real position a null object is stored, and it shows as -1 in front of 4.
    list.InsertBefore(list.Find(Obj(4)), nullptr);
    EXPECT_EQ(Contents(list), (Ints{0, 1, 2, 3, -1, 4}));
}

TEST(ObList, FindIndexWalksFromTheNearerEnd)
{
    CTQObList list;
    Fill(list, {0, 1, 2, 3, 4});
    struct Case {
        // Negative indexes count as 0, so -100 finds the head. An index at or past the count, such
        // as 5 in a list of five, gives a null position.
        int index;
        int want; // -2: null position
    } cases[] = {{-1, 0}, {-100, 0}, {0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, -2}, {1000, -2}};
    for (const Case& c : cases) {
        TQPOSITION pos = list.FindIndex(c.index);
        if (c.want == -2) {
            EXPECT_EQ(pos, nullptr) << c.index;
        } else {
            EXPECT_EQ(list.GetAt(pos), Obj(c.want)) << c.index;
        }
    }
    CTQObList empty;
    EXPECT_EQ(empty.FindIndex(0), nullptr);
    EXPECT_EQ(empty.FindIndex(-1), nullptr);
    EXPECT_EQ(empty.GetAt(nullptr), nullptr);
}

TEST(ObList, InsertListAfter)
{
    struct Case {
        const char* what;
        Ints target, other;
        int after;
        Ints want;
    } cases[] = {
        {"absent object appends", {0, 1}, {5, 6, 7}, 9, {0, 1, 5, 6, 7}},
        {"after the head", {0, 1}, {5, 6, 7}, 0, {0, 5, 6, 7, 1}},
        {"after the tail", {0, 1}, {5, 6}, 1, {0, 1, 5, 6}},
        {"after the first of two", {0, 1, 0}, {5}, 0, {0, 5, 1, 0}},
        {"empty other", {0, 1}, {}, 0, {0, 1}},
        {"into an empty list", {}, {5, 6}, 0, {5, 6}},
    };
    for (const Case& c : cases) {
        CTQObList target, other;
        Fill(target, c.target);
        Fill(other, c.other);
        // The entries of the other list are copied in order behind the first match: {0, 1, 0} with
        // 5 after 0 becomes {0, 5, 1, 0}. Without a match they go to the end. The return value is
        // the new count.
        int count = target.InsertListAfter(other, Obj(c.after));
        EXPECT_EQ(count, int(c.want.size())) << c.what;
        EXPECT_EQ(Contents(target), c.want) << c.what;
        EXPECT_EQ(Contents(other), c.other) << c.what << ": other list changed";
    }
}

TEST(ObList, InsertListAfterWithNullsAndItself)
{
    CTQObList other;
    // The null has to go in at the head, because AddTail would refuse it.
    other.AddHead(nullptr);
    other.AddTail(Obj(5));

    // Found: the positioned insert keeps the null; appended: AddTail drops it.
    CTQObList found;
    Fill(found, {0, 1});
    EXPECT_EQ(found.InsertListAfter(other, Obj(0)), 4);
    EXPECT_EQ(Contents(found), (Ints{0, -1, 5, 1}));

    CTQObList appended;
    Fill(appended, {0, 1});
    EXPECT_EQ(appended.InsertListAfter(other, Obj(9)), 3);
    EXPECT_EQ(Contents(appended), (Ints{0, 1, 5}));

    CTQObList self;
    Fill(self, {0, 1, 2});
    // Inserts the list as it stood at the start: 0, 1, 2 go in behind 1 and the old 2 follows. A
    // walk that also took in the copies it had just made would not stop at six entries.
    EXPECT_EQ(self.InsertListAfter(self, Obj(1)), 6);
    EXPECT_EQ(Contents(self), (Ints{0, 1, 0, 1, 2, 2}));
}

TEST(ObList, Removing)
{
    CTQObList list;
    Fill(list, {0, 1, 2, 1, 3});
    list.Remove(Obj(1)); // first of two only
    EXPECT_EQ(Contents(list), (Ints{0, 2, 1, 3}));
    // An absent object and a null position are both accepted and change nothing.
    list.Remove(Obj(9));
    list.RemoveAt(nullptr);
    EXPECT_EQ(Contents(list), (Ints{0, 2, 1, 3}));
    EXPECT_TRUE(list.Contains(Obj(1)));
    EXPECT_FALSE(list.Contains(Obj(9)));

    // Taking out 2, then the head 0 and the tail 3, leaves only the second 1 of the original list.
    list.RemoveAt(list.Find(Obj(2)));
    EXPECT_EQ(list.RemoveHead(), Obj(0));
    EXPECT_EQ(list.RemoveTail(), Obj(3));
    EXPECT_EQ(Contents(list), (Ints{1}));

    // The last node out leaves head and tail empty.
    EXPECT_EQ(list.RemoveHead(), Obj(1));
    EXPECT_EQ(list.GetHeadPosition(), nullptr);
    EXPECT_EQ(list.GetTailPosition(), nullptr);
    EXPECT_EQ(list.RemoveHead(), nullptr);
    EXPECT_EQ(list.RemoveTail(), nullptr);
    EXPECT_EQ(Contents(list), Ints{});

    Fill(list, {4, 5});
    list.RemoveAll();
    EXPECT_EQ(Contents(list), Ints{});
    // A list emptied by RemoveAll can be filled again.
    Fill(list, {6});
    EXPECT_EQ(Contents(list), (Ints{6}));
}

TEST(ObList, StepPastTheEndIsReported)
{
    CTQObList list;
    Fill(list, {0});
    TQPOSITION pos = list.GetHeadPosition();
    EXPECT_EQ(list.GetNext(pos), Obj(0));
    EXPECT_EQ(pos, nullptr);

    // The report counter is shared by the whole program, so only its growth is checked: one for
    // each step from a null position.
    unsigned long before = GetReportCount();
    EXPECT_EQ(list.GetNext(pos), nullptr);
    EXPECT_EQ(list.GetPrev(pos), nullptr);
    EXPECT_EQ(GetReportCount(), before + 2);
}

// A derived list sees the calls routed through its overrides.
TEST(ObList, AddObjectGoesThroughAnOverriddenAddTail)
{
    struct Counting : CTQObList {
        int tails = 0;
        TQPOSITION AddTail(void* object) override
        {
            ++tails;
            return CTQObList::AddTail(object);
        }
    } list;
    list.AddObject(Obj(0), 0);
    // A null position makes InsertBefore append through the virtual AddTail, so it adds the second
    // of the two counted calls.
    list.InsertBefore(nullptr, Obj(1));
    EXPECT_EQ(list.tails, 2);
    EXPECT_EQ(Contents(list), (Ints{0, 1}));
}

// ---------------------------------------------------------------------------
// Locked list

struct Adder {
    CTSObList* list;
    // Start of this thread's range of 1000 values. The ranges must not overlap, or a thread could
    // remove another's entry, and must not include 0, which would become a null object that
    // AddTail refuses.
    int first;
    // Signalled when the work is finished; may be null.
    CTQSemaphore* done;
};

// Appends 1000 values and removes each one with an even offset straight away, which leaves 500.
// The values are plain numbers cast to pointers and must never be dereferenced.
uint32_t AddMany(void* param)
{
    ThreadStartHook();
    auto* a = static_cast<Adder*>(param);
    for (int i = 0; i < 1000; ++i) {
        void* o = reinterpret_cast<void*>(uintptr_t(a->first + i));
        a->list->AddTail(o);
        if (i % 2 == 0)
            a->list->Remove(o);
    }
    if (a->done)
        a->done->Set();
    return 0;
}

TEST(TSObList, ConcurrentAddsAndRemovesKeepTheListWhole)
{
    CTSObList list;
    Adder adders[4] = {
        {&list, 1, nullptr}, {&list, 100001, nullptr}, {&list, 200001, nullptr}, {&list, 300001, nullptr}};
    CTQThread threads[4];
    for (int t = 0; t < 4; ++t)
        threads[t].Start(&AddMany, &adders[t], 0, "oblist test");
    // The total is fixed only when all four threads have ended; before that the count may still
    // change.
    for (CTQThread& t : threads)
        ASSERT_TRUE(t.WaitForExit(30000));

    EXPECT_EQ(list.LockedGetCount(), 4 * 500);
    int walked = 0;
    // The lock is held for the whole walk, since a position becomes useless when another thread
    // removes its node. The list's methods are called here by the lock's own holder and must not
    // block on it.
    list.Lock();
    for (TQPOSITION pos = list.GetHeadPosition(); pos != nullptr; list.GetNext(pos))
        ++walked;
    list.Unlock();
    EXPECT_EQ(walked, 4 * 500);
}

TEST(TSObList, HeldLockKeepsOtherThreadsOut)
{
    CTSObList list;
    CTQSemaphore done(true);
    Adder adder{&list, 1, &done};
    CTQThread thread;

    // Must come before the start of the thread, or the adder might finish before the lock is
    // taken.
    list.Lock();
    thread.Start(&AddMany, &adder, 0, "oblist lock");
    // While the lock is held the adder cannot finish; a short wait sees it
    // still going.
    EXPECT_FALSE(done.Wait(50));
    // Still empty: even the first AddTail has to wait for the lock.
    EXPECT_EQ(list.UnlockedGetHeadPosition(), nullptr);
    list.Unlock();

    EXPECT_TRUE(done.Wait(30000));
    // The signal comes before the thread function returns, so the thread is also waited for; it
    // uses the list, the adder and the semaphore on this stack.
    EXPECT_TRUE(thread.WaitForExit(30000));
    EXPECT_EQ(list.GetCount(), 500);
}

// ---------------------------------------------------------------------------
// Intrusive list

struct CountedNode : CTQNode {
    // The log is borrowed and must outlive the node, because the destructor writes to it.
    explicit CountedNode(int v, std::vector<int>* log) : value(v), deleted(log) {}
    // Overrides a virtual destructor, so deleting through a CTQNode pointer also reaches the log.
    ~CountedNode() override { deleted->push_back(value); }
    int value;
    std::vector<int>* deleted;
};

TEST(LinkList, GetAtFromBothEnds)
{
    std::vector<int> deleted;
    // One node, odd counts and even counts, so positions on both sides of the middle and the
    // middle itself are asked for.
    for (int n : {1, 2, 5, 6}) {
        CTQLinkList list;
        for (int i = 0; i < n; ++i)
            list.AddTail(new CountedNode(i, &deleted));
        ASSERT_EQ(list.GetCount(), n);
        for (int i = 0; i < n; ++i) {
            CTQNode* node = list.GetAt(i);
            ASSERT_NE(node, nullptr) << n << "/" << i;
            EXPECT_EQ(static_cast<CountedNode*>(node)->value, i) << n << "/" << i;
        }
        EXPECT_EQ(list.GetAt(-1), nullptr);
        EXPECT_EQ(list.GetAt(n), nullptr);
    }
    CTQLinkList empty;
    EXPECT_EQ(empty.GetAt(0), nullptr);
}

TEST(LinkList, RemoveAllDeletesEachNodeOnce)
{
    std::vector<int> deleted;
    {
        CTQLinkList list;
        for (int i = 0; i < 3; ++i)
            list.AddTail(new CountedNode(i, &deleted));
        list.RemoveAll();
        // The nodes are deleted from head to tail, each exactly once.
        EXPECT_EQ(deleted, (std::vector<int>{0, 1, 2}));
        EXPECT_EQ(list.GetCount(), 0);
        EXPECT_EQ(list.GetAt(0), nullptr);

        // Usable again; the destructor deletes what it holds.
        list.AddTail(new CountedNode(7, &deleted));
    }
    EXPECT_EQ(deleted, (std::vector<int>{0, 1, 2, 7}));
}

TEST(LinkList, AddTailClearsAStaleNextLink)
{
    std::vector<int> deleted;
    CTQLinkList list;
    auto* a = new CountedNode(0, &deleted);
    auto* b = new CountedNode(1, &deleted);
    // If AddTail kept this link, the chain would run from a to b and back to a, and a forward walk
    // would never end.
    b->next = a; // left over from elsewhere
    list.AddTail(a);
    list.AddTail(b);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->prev, a);
    list.RemoveAll();
    EXPECT_EQ(deleted, (std::vector<int>{0, 1}));
}

} // namespace

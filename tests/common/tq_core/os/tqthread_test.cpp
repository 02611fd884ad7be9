#include "tq_core/os/tqthread.h"

#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace {

// Generous bound for waits that end as soon as the other side acts.
constexpr uint32_t kBound = 30000;

// ---------------------------------------------------------------------------
// Lock

struct Counter {
    CTQCritical lock;
    long value = 0;
};

uint32_t CountUp(void* param)
{
    ThreadStartHook();
    auto* c = static_cast<Counter*>(param);
    for (int i = 0; i < 20000; ++i) {
        // Both ways of holding the lock; each releases it at the end of
        // the pass, or the other threads would never finish.
        CTQLock outer(c->lock);
        c->lock.Lock(); // the owner may enter again
        long v = c->value;
        c->value = v + 1;
        c->lock.Unlock();
    }
    return 0;
}

TEST(Critical, RecursiveAndExclusive)
{
    Counter counter;
    CTQThread threads[4];
    for (CTQThread& t : threads)
        t.Start(&CountUp, &counter, 0, "lock test");
    for (CTQThread& t : threads)
        ASSERT_TRUE(t.WaitForExit(kBound));
    EXPECT_EQ(counter.value, 4 * 20000);

    counter.lock.Lock();
    EXPECT_EQ(counter.lock.Unlock(), 1);

    // A guard without a lock holds nothing.
    CTQLock none(static_cast<CTQCritical*>(nullptr));
}

// A thread that takes the lock once, notes that it had it, and lets go.
struct LockTaker {
    CTQCritical* lock = nullptr;
    std::atomic<bool> had{false};
};

uint32_t TakeOnce(void* param)
{
    ThreadStartHook();
    auto* w = static_cast<LockTaker*>(param);
    CTQLock hold(*w->lock);
    w->had = true;
    return 0;
}

// Waits (bounded) until n threads are blocked in Lock: the count goes up
// before a waiter blocks, so this waits for the waiter itself.
bool WaitForWaiting(CTQCritical& lock, int n)
{
    for (uint32_t i = 0; i < kBound * 100; ++i) {
        if (lock.GetWaitingCount() == n)
            return true;
        std::this_thread::yield();
    }
    return false;
}

// A thread that released the lock and takes it again lets the threads that
// waited for it have it first: whoever waits when LetWaitersIn is called
// has had the lock when it returns, so the releasing thread cannot win it
// back again and again.
TEST(Critical, WaitersHaveTheLockBeforeItIsRetaken)
{
    CTQCritical lock;
    LockTaker waiters[2];
    CTQThread threads[2];
    lock.Lock();
    for (int i = 0; i < 2; ++i) {
        waiters[i].lock = &lock;
        threads[i].Start(&TakeOnce, &waiters[i], 0, "lock waiter");
    }
    ASSERT_TRUE(WaitForWaiting(lock, 2));
    lock.Unlock();
    lock.LetWaitersIn(TQ_INFINITE);
    {
        CTQLock again(lock);
        EXPECT_TRUE(waiters[0].had.load());
        EXPECT_TRUE(waiters[1].had.load());
    }
    for (CTQThread& t : threads)
        ASSERT_TRUE(t.WaitForExit(kBound));
    EXPECT_EQ(lock.GetWaitingCount(), 0);
}

// The holder (at any depth) does not wait for a waiter, which cannot have
// the lock before the holder releases it; neither does anyone when no thread
// waits.
TEST(Critical, HolderAndUncontendedDoNotWait)
{
    CTQCritical lock;
    lock.LetWaitersIn(TQ_INFINITE);
    EXPECT_FALSE(lock.IsHeldByCaller());

    LockTaker waiter;
    waiter.lock = &lock;
    CTQThread thread;
    lock.Lock();
    thread.Start(&TakeOnce, &waiter, 0, "lock waiter");
    ASSERT_TRUE(WaitForWaiting(lock, 1));
    {
        CTQLock inner(lock);
        EXPECT_TRUE(lock.IsHeldByCaller());
        lock.LetWaitersIn(TQ_INFINITE);
        EXPECT_FALSE(waiter.had.load());
    }
    EXPECT_TRUE(lock.IsHeldByCaller());
    lock.LetWaitersIn(TQ_INFINITE);
    EXPECT_FALSE(waiter.had.load());
    lock.Unlock();
    EXPECT_FALSE(lock.IsHeldByCaller());
    lock.LetWaitersIn(TQ_INFINITE);
    {
        // The waiter notes it while it holds the lock.
        CTQLock again(lock);
        EXPECT_TRUE(waiter.had.load());
    }
    EXPECT_TRUE(thread.WaitForExit(kBound));
}

// ---------------------------------------------------------------------------
// Events

TEST(Semaphore, ManualAndAutoReset)
{
    struct Case {
        bool manual;
        bool secondWait; // a second Wait(0) after one Set
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        CTQSemaphore event(c.manual);
        EXPECT_FALSE(event.Wait(0)) << c.manual;
        EXPECT_FALSE(event.Wait(10)) << c.manual;
        event.Set();
        EXPECT_TRUE(event.Wait(0)) << c.manual;
        EXPECT_EQ(event.Wait(0), c.secondWait) << c.manual;
        event.Set();
        event.Reset();
        EXPECT_FALSE(event.Wait(0)) << c.manual;
    }
}

struct Waiter {
    CTQSemaphore* event;
    CTQSemaphore* anyWoke; // auto-reset: one signal per wake-up, taken in turn
    std::atomic<int>* wakeups;
    CTQSemaphore woke{true};
};

uint32_t WaitOnce(void* param)
{
    ThreadStartHook();
    auto* w = static_cast<Waiter*>(param);
    if (w->event->Wait(kBound)) {
        w->wakeups->fetch_add(1);
        w->woke.Set();
        w->anyWoke->Set();
    }
    return 0;
}

TEST(Semaphore, SetReleasesWaitersOnOtherThreads)
{
    for (bool manual : {true, false}) {
        CTQSemaphore event(manual);
        CTQSemaphore anyWoke(false);
        std::atomic<int> wakeups{0};
        Waiter a{&event, &anyWoke, &wakeups}, b{&event, &anyWoke, &wakeups};
        CTQThread ta, tb;
        ta.Start(&WaitOnce, &a, 0, "waiter a");
        tb.Start(&WaitOnce, &b, 0, "waiter b");

        event.Set();
        if (manual) {
            // One Set releases every waiter.
            EXPECT_TRUE(a.woke.Wait(kBound));
            EXPECT_TRUE(b.woke.Wait(kBound));
            EXPECT_EQ(wakeups.load(), 2);
        } else {
            // One Set releases one waiter; the other needs a second Set.
            ASSERT_TRUE(anyWoke.Wait(kBound));
            EXPECT_EQ(wakeups.load(), 1);
            event.Set();
            ASSERT_TRUE(anyWoke.Wait(kBound));
            EXPECT_EQ(wakeups.load(), 2);
        }
        EXPECT_TRUE(ta.WaitForExit(kBound)) << manual;
        EXPECT_TRUE(tb.WaitForExit(kBound)) << manual;
    }
}

// ---------------------------------------------------------------------------
// Threads

// A routine that runs until its gate opens.
struct Gate {
    CTQSemaphore open{true};
    CTQSemaphore started{true};
    CTQSemaphore done{true};
    std::atomic<int> runs{0};
};

uint32_t Gated(void* param)
{
    ThreadStartHook();
    auto* g = static_cast<Gate*>(param);
    g->runs.fetch_add(1);
    g->started.Set();
    bool opened = g->open.Wait(kBound);
    g->done.Set();
    return opened ? 7 : 0;
}

TEST(Thread, NeverStarted)
{
    CTQThread thread;
    unsigned long before = GetReportCount();
    EXPECT_FALSE(thread.IsStarted());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.WaitForExit(0));
    EXPECT_EQ(thread.WaitOrKill(0), 1);
    thread.Kill();
    EXPECT_EQ(GetReportCount(), before);
}

TEST(Thread, RunsAndEnds)
{
    Gate gate;
    gate.open.Set();
    CTQThread thread;
    thread.Start(&Gated, &gate, 256 * 1024, "runs and ends");
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_TRUE(thread.WaitForExit(kBound));
    EXPECT_EQ(gate.runs.load(), 1);
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(gate.done.Wait(0));
}

TEST(Thread, WaitForExitZeroChecksOnceAndReports)
{
    Gate gate;
    CTQThread thread;
    thread.Start(&Gated, &gate, 0, "wait zero");
    ASSERT_TRUE(gate.started.Wait(kBound));
    EXPECT_TRUE(thread.IsRunning());

    unsigned long before = GetReportCount();
    EXPECT_FALSE(thread.WaitForExit(0));
    EXPECT_EQ(GetReportCount(), before + 1);
    EXPECT_TRUE(thread.IsRunning());

    gate.open.Set();
    EXPECT_TRUE(thread.WaitForExit(kBound));
    EXPECT_EQ(GetReportCount(), before + 1);
}

TEST(Thread, SecondStartLeavesTheFirstRunningUnreachable)
{
    Gate first, second;
    CTQThread thread;
    thread.Start(&Gated, &first, 0, "first");
    ASSERT_TRUE(first.started.Wait(kBound));
    thread.Start(&Gated, &second, 0, "second");
    ASSERT_TRUE(second.started.Wait(kBound));

    // The wrapper follows the second thread only.
    second.open.Set();
    EXPECT_TRUE(thread.WaitForExit(kBound));
    EXPECT_FALSE(first.done.Wait(0));

    first.open.Set();
    EXPECT_TRUE(first.done.Wait(kBound));
}

TEST(Thread, WaitOrKillDetachesAThreadThatWillNotEnd)
{
    Gate gate;
    CTQThread thread;
    thread.Start(&Gated, &gate, 0, "will not end");
    ASSERT_TRUE(gate.started.Wait(kBound));

    unsigned long before = GetReportCount();
    EXPECT_EQ(thread.WaitOrKill(20), 0);
    EXPECT_EQ(GetReportCount(), before + 1);
    EXPECT_FALSE(thread.IsRunning());

    // It was not ended, only let go of.
    EXPECT_FALSE(gate.done.Wait(0));
    gate.open.Set();
    EXPECT_TRUE(gate.done.Wait(kBound));
}

TEST(Thread, DestroyingTheWrapperLeavesTheThreadRunning)
{
    Gate gate;
    {
        CTQThread thread;
        thread.Start(&Gated, &gate, 0, "outlives wrapper");
        ASSERT_TRUE(gate.started.Wait(kBound));
    }
    gate.open.Set();
    EXPECT_TRUE(gate.done.Wait(kBound));
}

TEST(Thread, FailedCreationLeavesNoThread)
{
    Gate gate;
    CTQThread thread;
    unsigned long before = GetReportCount();
    thread.Start(&Gated, &gate, SIZE_MAX / 2, "too big");
    EXPECT_TRUE(thread.IsStarted());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_TRUE(thread.WaitForExit(0));
    EXPECT_EQ(gate.runs.load(), 0);
    EXPECT_EQ(GetReportCount(), before);
}

TEST(Thread, SetPriority)
{
    CTQThread none;
    unsigned long before = GetReportCount();
    none.SetPriority(TQ_PRIORITY_LOWEST);
    EXPECT_EQ(GetReportCount(), before + 1);

    Gate gate;
    CTQThread thread;
    thread.Start(&Gated, &gate, 0, "priority");
    before = GetReportCount();
    // Lowering is always allowed; raising back may be refused without the
    // privilege, which is not a fault.
    thread.SetPriority(TQ_PRIORITY_BELOW_NORMAL);
    thread.SetPriority(TQ_PRIORITY_LOWEST);
    thread.SetPriority(TQ_PRIORITY_HIGHEST);
    EXPECT_EQ(GetReportCount(), before);
    gate.open.Set();
    EXPECT_TRUE(thread.WaitForExit(kBound));
}

} // namespace

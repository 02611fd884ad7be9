// Work owed under a lock: settled once for many changes by the owing
// thread, and always by any other thread before it does anything under the
// lock.
#include "tq_core/os/tqthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Counts its settlements; notes whether the lock was held by the thread
// that settled it.
struct Work : CTQOwedWork {
    explicit Work(CTQCritical& lock) : m_lock(lock) {}
    void Settle() override
    {
        heldBySettler = heldBySettler && m_lock.IsHeldByCaller();
        ++settled;
    }
    std::atomic<int> settled{0};
    std::atomic<bool> heldBySettler{true};

private:
    CTQCritical& m_lock;
};

TEST(OwedWork, SettledOnceByTheNextOtherThreadBeforeItsOwnWork)
{
    CTQCritical lock;
    Work work(lock);
    int sawSettled = -1;
    {
        CTQLock held(lock);
        // Owed many times over, by one thread that keeps taking the lock:
        // nothing runs meanwhile.
        for (int i = 0; i < 3; ++i) {
            CTQLock again(lock);
            lock.Owe(&work);
        }
        EXPECT_TRUE(lock.OwesWork());
    }
    {
        CTQLock held(lock);
        lock.Owe(&work);
    }
    EXPECT_EQ(work.settled.load(), 0);
    std::thread([&] {
        CTQLock held(lock);
        sawSettled = work.settled.load();
    }).join();
    EXPECT_EQ(sawSettled, 1) << "the other thread did not settle first";
    EXPECT_TRUE(work.heldBySettler.load());
    EXPECT_FALSE(lock.OwesWork());
    std::thread([&] { CTQLock held(lock); }).join();
    EXPECT_EQ(work.settled.load(), 1);
}

TEST(OwedWork, TheOwingThreadSettlesWhenItSaysSo)
{
    CTQCritical lock;
    Work first(lock), second(lock);
    CTQLock held(lock);
    lock.Owe(&first);
    lock.SettleOwed();
    EXPECT_EQ(first.settled.load(), 1);
    lock.SettleOwed();
    EXPECT_EQ(first.settled.load(), 1);
    // Another work settles the one owed before it.
    lock.Owe(&first);
    lock.Owe(&second);
    EXPECT_EQ(first.settled.load(), 2);
    EXPECT_EQ(second.settled.load(), 0);
    lock.SettleOwed();
    EXPECT_EQ(second.settled.load(), 1);
}

// A work that takes the lock again (it is recursive) runs once.
TEST(OwedWork, AWorkThatTakesTheLockRunsOnce)
{
    CTQCritical lock;
    struct Relocking : CTQOwedWork {
        CTQCritical* lock = nullptr;
        int runs = 0;
        void Settle() override
        {
            CTQLock again(*lock);
            ++runs;
        }
    } work;
    work.lock = &lock;
    {
        CTQLock held(lock);
        lock.Owe(&work);
    }
    std::thread([&] { CTQLock held(lock); }).join();
    EXPECT_EQ(work.runs, 1);
}

} // namespace

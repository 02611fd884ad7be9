/*
 * Runs a routine on platform::Thread and checks what the thread sees of itself and what its handle
 * reports. Look notes its name and stack size in a Probe, announces that through seen, then waits
 * at a gate until the test calls Open. Between WaitSeen and Open the thread is therefore known to
 * be alive, which is when the tests query its handle, drop it or change its priority. The Probe
 * lives on the test's stack and has to outlast the routine.
 */
#include "platform/os/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>

#include <pthread.h>
#include <sys/resource.h>

namespace {

// Milliseconds. Waits end after 30 seconds, so a thread that never reports fails the test instead
// of hanging it.
constexpr uint32_t kBound = 30000;

// What a routine saw of its own thread, and a gate that holds it.
struct Probe {
    std::mutex mutex;
    std::condition_variable changed;
    // The gate. The mutex guards it together with the other results, and changed is notified
    // whenever one of the three flags is set.
    bool open = false;
    bool seen = false;
    bool finished = false;
    char name[32] = {};
    size_t stackSize = 0;
    uint32_t result = 0;

    void Open()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        changed.notify_all();
    }
    bool WaitSeen()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kBound), [this] { return seen; });
    }
    // Once this returns the routine no longer touches the probe: it set
    // `finished` under the lock, and the lock is only ours after its unlock.
    bool WaitFinished()
    {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(kBound), [this] { return finished; });
    }
};

// The lock is held from the first write to the return, except while waiting at the gate, so
// WaitSeen cannot succeed before the name and stack size are filled in.
uint32_t Look(void* param)
{
    auto* p = static_cast<Probe*>(param);
    std::unique_lock<std::mutex> lock(p->mutex);
    pthread_getname_np(pthread_self(), p->name, sizeof p->name);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &p->stackSize);
        pthread_attr_destroy(&attr);
    }
    p->seen = true;
    p->changed.notify_all();
    // Waiting releases the mutex, which lets WaitSeen and Open in. If Open never comes, the
    // routine goes on after kBound.
    p->changed.wait_for(lock, std::chrono::milliseconds(kBound), [p] { return p->open; });
    uint32_t result = p->result;
    p->finished = true;
    p->changed.notify_all();
    return result;
}

TEST(PlatformThread, NameStackAndExitCode)
{
    struct Case {
        const char* name;
        size_t stack;
        std::string wantName;
        size_t minStack;
    } cases[] = {
        {"short", 0, "short", 1},
        {"a name longer than fifteen", 100 * 1024, "a name longer t", 100 * 1024},
        {nullptr, 1, "", 16 * 1024}, // raised to the platform minimum
    };
    // Each case expects its own exit code, 41, 42 and 43, so a code left from an earlier thread
    // cannot pass.
    uint32_t code = 40;
    for (const Case& c : cases) {
        Probe probe;
        probe.result = ++code;
        auto thread = platform::Thread::Start(&Look, &probe, c.stack, c.name);
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(probe.WaitSeen());
        // The routine is still held at the gate, so the handle must report a running thread, and a
        // wait of zero must return at once with false.
        EXPECT_FALSE(thread->HasEnded());
        uint32_t got = 0;
        EXPECT_FALSE(thread->GetExitCode(&got));
        EXPECT_FALSE(thread->WaitForEnd(0));
        if (c.name != nullptr) {
            EXPECT_EQ(std::string(probe.name), c.wantName);
        }
        // At least, not equal: the system may give a thread more stack than was asked for.
        EXPECT_GE(probe.stackSize, c.minStack) << c.stack;

        probe.Open();
        EXPECT_TRUE(thread->WaitForEnd(platform::kWaitForever));
        EXPECT_TRUE(thread->HasEnded());
        ASSERT_TRUE(thread->GetExitCode(&got));
        EXPECT_EQ(got, code);
    }
}

TEST(PlatformThread, CreationFailureGivesNoHandle)
{
    Probe probe;
    // Rounding SIZE_MAX up to a page size would wrap around to a small number. Half of it does not
    // wrap but is still far more than can be mapped.
    EXPECT_EQ(platform::Thread::Start(&Look, &probe, SIZE_MAX, "huge"), nullptr);
    EXPECT_EQ(platform::Thread::Start(&Look, &probe, SIZE_MAX / 2, "huge"), nullptr);
    EXPECT_EQ(platform::Thread::Start(nullptr, &probe, 0, "no routine"), nullptr);
}

TEST(PlatformThread, DroppedHandleDetachesARunningThread)
{
    Probe probe;
    auto thread = platform::Thread::Start(&Look, &probe, 0, "dropped");
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(probe.WaitSeen());
    thread.reset(); // must not wait for the thread
    EXPECT_FALSE(probe.finished);
    probe.Open();
    // The detached thread still uses the probe on this stack frame, so the test may not return
    // before the routine has finished.
    EXPECT_TRUE(probe.WaitFinished());
}

TEST(PlatformThread, PriorityMapsToNice)
{
    struct Case {
        int priority, base, nice;
    } cases[] = {
        {-15, 0, 19}, {-2, 0, 10},  {-1, 0, 5}, {0, 0, 0},   {1, 0, -5},    {2, 0, -10},   {15, 0, -20},
        {-1, 10, 15}, {-2, 10, 19}, {1, 10, 5}, {0, -3, -3}, {100, 0, -20}, {-100, 0, 19},
    };
    // One step of priority is five steps of nice the other way, added to the base and kept within
    // -20 to 19: priority 1 on base 10 gives 5, and -2 on base 10 would give 20 and becomes 19.
    for (const Case& c : cases)
        EXPECT_EQ(platform::PriorityToNice(c.priority, c.base), c.nice) << c.priority << "/" << c.base;

    Probe probe;
    auto thread = platform::Thread::Start(&Look, &probe, 0, "nice");
    ASSERT_NE(thread, nullptr);
    ASSERT_NE(thread->GetId(), 0);
    int base = getpriority(PRIO_PROCESS, 0);
    // Lowering is always permitted.
    ASSERT_EQ(thread->SetPriority(-1), 0);
    // getpriority can return -1 as a real nice value, so only errno, cleared beforehand, tells a
    // failure apart.
    errno = 0;
    // Linux keeps a nice value per thread and accepts a thread id here. The gate stays closed
    // until after this query, as the id must still belong to a living thread.
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(thread->GetId()));
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(nice, platform::PriorityToNice(-1, base));
    // The process's own thread keeps its value.
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base);
    probe.Open();
    EXPECT_TRUE(thread->WaitForEnd(kBound));
}

} // namespace

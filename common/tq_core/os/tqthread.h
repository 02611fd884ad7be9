// Locks, events and threads of the program.
//
// CTQCritical: a recursive lock shared between threads; the owning thread may
// lock it again, and each Lock needs its Unlock. What a lock guards is stated
// by the class that owns it. A thread that takes a lock over and over (the
// main loop's frames) lets the threads that wait for it in first
// (LetWaitersIn): the lock itself is not fair, and a thread that releases
// it and takes it again at once would otherwise win it again and again.
//
// Work owed under a lock (CTQCritical::Owe): the consequences of changes
// made under the lock, settled once for many changes but always before
// another thread uses what the lock guards.
//
// CTQLock: holds a CTQCritical for the scope it lives in. Prefer it to a
// Lock/Unlock pair: an early return or an exception cannot leave the lock
// held.
//
// CTQSemaphore: an event, manual-reset or auto-reset, not signalled at
// first. Set, Reset and Wait may be called from any thread. Every Wait takes
// a time-out; TQ_INFINITE waits without limit and is only for waits that a
// Set under the caller's control is sure to end.
//
// CTQThread: the handle of one worker thread, used by its owning thread only.
// Threads end cooperatively: the owner clears its own run flag, then calls
// WaitForExit or WaitOrKill with a bounded time. A thread cannot be ended
// from outside on this platform: a thread that outlives WaitOrKill is traced
// and left running, detached from the handle. A finished thread's handle is
// released by the next IsRunning, Start or the destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
class Thread;
}

// A wait time-out that waits without limit.
constexpr uint32_t TQ_INFINITE = 0xFFFFFFFFu;

// Thread priorities on the scale SetPriority takes.
enum TQThreadPriority : int {
    TQ_PRIORITY_IDLE = -15,
    TQ_PRIORITY_LOWEST = -2,
    TQ_PRIORITY_BELOW_NORMAL = -1,
    TQ_PRIORITY_NORMAL = 0,
    TQ_PRIORITY_ABOVE_NORMAL = 1,
    TQ_PRIORITY_HIGHEST = 2,
    TQ_PRIORITY_TIME_CRITICAL = 15,
};

// A thread routine: one pointer argument, a 32-bit result.
using TQThreadProc = uint32_t (*)(void* param);

// The consequences owed under a lock (see CTQCritical::Owe). Settle runs
// on the thread that settles it, which holds the lock.
class CTQOwedWork {
public:
    virtual ~CTQOwedWork() = default;
    virtual void Settle() = 0;
};

class CTQCritical {
public:
    CTQCritical() = default;
    virtual ~CTQCritical() = default;
    CTQCritical(const CTQCritical&) = delete;
    CTQCritical& operator=(const CTQCritical&) = delete;

    // Blocks until owned. A thread that takes the lock while another one
    // owes work under it settles that work first (see Owe).
    void Lock()
    {
        if (!m_mutex.try_lock())
            LockContended();
        if (m_depth++ == 0) {
            m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
            if (m_owed != nullptr && m_owedBy != std::this_thread::get_id())
                SettleOwed();
        }
    }
    // Result 1.
    int Unlock()
    {
        if (--m_depth == 0)
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
        return 1;
    }

    // Returns once every thread that was waiting for the lock when it was
    // called has had it, or after `ms` milliseconds (a thread that holds the
    // lock that long holds up the caller's next Lock anyway). It takes
    // nothing: the caller locks next. At once when no thread waits, and when
    // the calling thread holds the lock itself (nobody can have it then).
    void LetWaitersIn(uint32_t ms);
    // Threads blocked in Lock now.
    int GetWaitingCount();
    // The same without taking anything, for a holder that checks often
    // whether to give the lock up early; a thread that has just begun to
    // wait may not be seen yet.
    bool HasWaiters() const { return m_waiting.load(std::memory_order_relaxed) > 0; }
    // Whether the calling thread holds the lock.
    bool IsHeldByCaller() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // The holder leaves `work` owed: the consequences of what it changed
    // under the lock, settled once for many changes. The next other thread
    // to take the lock settles it before anything else it does under it,
    // so no other thread ever sees the changes without them; the owing
    // thread itself may go on changing (and owing) meanwhile. One work at
    // a time: owing another settles the one owed first. The caller holds
    // the lock; `work` lives as long as the lock.
    void Owe(CTQOwedWork* work);
    // Runs the owed work now, if any. The caller holds the lock.
    void SettleOwed();
    bool OwesWork() const { return m_owed != nullptr; }

private:
    // Lock when another thread holds the lock: counted while it waits.
    void LockContended();

    std::recursive_mutex m_mutex;
    // The holder and its depth; written by the holder only.
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;
    // Lock requests that had to wait, and how many of them were granted.
    std::mutex m_waitLock; // guards m_queued and m_granted
    std::condition_variable m_grantedChanged;
    uint64_t m_queued = 0;
    uint64_t m_granted = 0;
    std::atomic<int> m_waiting{0}; // threads blocked in LockContended
    // Work owed under the lock and the thread that owes it (guarded by the
    // lock itself).
    CTQOwedWork* m_owed = nullptr;
    std::thread::id m_owedBy;
};

// Holds a lock from construction to the end of the scope. A null lock holds
// nothing: the surf framework's shared locks belong to the root, which does
// not exist yet while the first surfs are built, nor in tests without one.
class CTQLock {
public:
    explicit CTQLock(CTQCritical& lock) : m_pLock(&lock) { lock.Lock(); }
    explicit CTQLock(CTQCritical* lock) : m_pLock(lock)
    {
        if (m_pLock != nullptr)
            m_pLock->Lock();
    }
    ~CTQLock()
    {
        if (m_pLock != nullptr)
            m_pLock->Unlock();
    }
    CTQLock(const CTQLock&) = delete;
    CTQLock& operator=(const CTQLock&) = delete;

private:
    CTQCritical* m_pLock;
};

class CTQSemaphore {
public:
    explicit CTQSemaphore(bool manualReset);
    virtual ~CTQSemaphore() = default;
    CTQSemaphore(const CTQSemaphore&) = delete;
    CTQSemaphore& operator=(const CTQSemaphore&) = delete;

    // Signals the event: a manual-reset event releases every waiter until
    // Reset; an auto-reset event releases one waiter (or the next Wait) and
    // clears itself.
    void Set();
    void Reset();
    // Waits up to `ms` milliseconds (0 checks once); true only when the event
    // was signalled.
    bool Wait(uint32_t ms);

private:
    const bool m_manualReset;
    std::mutex m_mutex; // guards m_signalled
    std::condition_variable m_changed;
    bool m_signalled = false;
};

// Called first by every thread routine. It does nothing; it is the one place
// a debugger or profiler can catch every thread of the program starting.
void ThreadStartHook();

class CTQThread {
public:
    CTQThread();
    // Releases the handle; a thread still running goes on, detached.
    virtual ~CTQThread();
    CTQThread(const CTQThread&) = delete;
    CTQThread& operator=(const CTQThread&) = delete;

    // Releases a handle still held (a thread still running goes on,
    // detached and unreachable), then starts routine(param). A non-zero
    // stack size is the stack to reserve; 0 takes the default. The name
    // shows in debuggers and tools. A thread that cannot be created leaves
    // no handle (IsRunning is false); that is traced, not reported.
    void Start(TQThreadProc routine, void* param, size_t stackSize, const char* name);

    // False without a handle. Once the thread has ended, releases the handle
    // and returns false.
    bool IsRunning();

    // Waits up to `ms` milliseconds for the thread to end (0 checks once).
    // A thread still running afterwards is reported. True when it has ended
    // or there is none.
    bool WaitForExit(uint32_t ms);

    // A thread cannot be ended forcibly here: a running thread is traced and
    // detached, and the handle is cleared.
    void Kill();

    // WaitForExit; when the thread still runs, Kill and result 0. Else 1.
    int WaitOrKill(uint32_t ms);

    // Priority on the TQThreadPriority scale. A failure is reported, except
    // a refused raise (one that lowers the thread's nice value), which needs
    // a privilege a desktop session does not have; that is only traced.
    // It waits for the thread to have started running (its id); a thread
    // that sets its own (SetCallingPriority) makes its starter wait for
    // nothing.
    void SetPriority(int priority);
    // The same for the calling thread, typically as a thread routine's
    // first step.
    static void SetCallingPriority(int priority);

    // Set by Start, whether or not the thread could be created.
    bool IsStarted() const { return m_started; }

private:
    void Release();

    std::unique_ptr<platform::Thread> m_thread;
    bool m_started = false;
};

#include "tq_core/os/tqthread.h"

#include "platform/os/thread.h"
#include "platform/os/thread_self.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"

#include <cerrno>
#include <chrono>

// WaitForExit hands its time-out to the platform thread unchanged.
static_assert(TQ_INFINITE == platform::kWaitForever, "one value means no time limit on both sides");

// ---------------------------------------------------------------------------
// CTQCritical

void CTQCritical::LockContended()
{
    {
        std::lock_guard<std::mutex> lock(m_waitLock);
        ++m_queued;
    }
    m_waiting.fetch_add(1, std::memory_order_relaxed);
    m_mutex.lock();
    m_waiting.fetch_sub(1, std::memory_order_relaxed);
    // Counted once the lock is ours: a thread in LetWaitersIn waits for
    // this, and takes the lock only after we release it.
    std::lock_guard<std::mutex> lock(m_waitLock);
    ++m_granted;
    m_grantedChanged.notify_all();
}

void CTQCritical::LetWaitersIn(uint32_t ms)
{
    if (IsHeldByCaller())
        return;
    std::unique_lock<std::mutex> lock(m_waitLock);
    // Grants count in any order: as many grants as there were waiters lets
    // each of them in, unless one that came later overtook one of them
    // (that one then goes first next time).
    const uint64_t target = m_queued;
    auto done = [&] { return m_granted >= target; };
    if (ms == TQ_INFINITE)
        m_grantedChanged.wait(lock, done);
    else
        m_grantedChanged.wait_for(lock, std::chrono::milliseconds(ms), done);
}

void CTQCritical::Owe(CTQOwedWork* work)
{
    if (m_owed != nullptr && m_owed != work)
        SettleOwed();
    m_owed = work;
    m_owedBy = std::this_thread::get_id();
}

void CTQCritical::SettleOwed()
{
    // Taken off first: the work may take the lock again (it is recursive),
    // and must not run itself once more from there.
    CTQOwedWork* work = m_owed;
    m_owed = nullptr;
    if (work != nullptr)
        work->Settle();
}

int CTQCritical::GetWaitingCount()
{
    std::lock_guard<std::mutex> lock(m_waitLock);
    return int(m_queued - m_granted);
}

// ---------------------------------------------------------------------------
// CTQSemaphore

CTQSemaphore::CTQSemaphore(bool manualReset) : m_manualReset(manualReset)
{}

void CTQSemaphore::Set()
{
    // Notified under the mutex: a waiter that returns may destroy the event
    // at once, and nothing here may touch it after the unlock.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = true;
    if (m_manualReset)
        m_changed.notify_all();
    else
        m_changed.notify_one();
}

void CTQSemaphore::Reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalled = false;
}

bool CTQSemaphore::Wait(uint32_t ms)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    auto signalled = [this] { return m_signalled; };
    bool got;
    if (ms == TQ_INFINITE) {
        m_changed.wait(lock, signalled);
        got = true;
    } else {
        got = m_changed.wait_for(lock, std::chrono::milliseconds(ms), signalled);
    }
    if (got && !m_manualReset)
        m_signalled = false;
    return got;
}

// ---------------------------------------------------------------------------
// Threads

void ThreadStartHook()
{}

CTQThread::CTQThread() = default;

CTQThread::~CTQThread()
{
    Release();
}

void CTQThread::Release()
{
    m_thread.reset();
}

void CTQThread::Start(TQThreadProc routine, void* param, size_t stackSize, const char* name)
{
    Release();
    m_thread = platform::Thread::Start(routine, param, stackSize, name);
    m_started = true;
    if (!m_thread)
        DebugTraceError("CTQThread::Start: thread \"%s\" (stack %zu) could not be created\n", name ? name : "",
                        stackSize);
}

bool CTQThread::IsRunning()
{
    if (!m_thread)
        return false;
    if (!m_thread->HasEnded())
        return true;
    Release();
    return false;
}

bool CTQThread::WaitForExit(uint32_t ms)
{
    if (!IsRunning())
        return true;
    // Waits on the thread's end itself rather than polling. The time-out is
    // real time, so a test clock cannot stretch it.
    if (ms != 0)
        m_thread->WaitForEnd(ms);
    if (!IsRunning())
        return true;
    ReportAssert("tqthread", 228, 1);
    DebugTraceError("CTQThread::WaitForExit: thread %ld still running after %u ms\n", m_thread->GetId(), ms);
    return false;
}

void CTQThread::Kill()
{
    if (!IsRunning())
        return;
    DebugTraceError("CTQThread::Kill: thread %ld cannot be ended from outside; left running, detached\n",
                    m_thread->GetId());
    Release();
}

int CTQThread::WaitOrKill(uint32_t ms)
{
    if (WaitForExit(ms))
        return 1;
    Kill();
    return 0;
}

namespace {

// A refused raise is only traced (see SetPriority); anything else is
// reported.
void CheckPriorityResult(int priority, int err)
{
    if (err == 0)
        return;
    // Lowering the nice value (raising the priority, also back to normal
    // after a lowering) needs a privilege a desktop session lacks.
    if (err == EPERM || err == EACCES) {
        DebugTraceError("CTQThread::SetPriority: raising to %d not permitted (errno %d)\n", priority, err);
        return;
    }
    ReportAssert("tqthread", 169, 1);
    DebugTraceError("CTQThread::SetPriority: %d failed (errno %d)\n", priority, err);
}

} // namespace

void CTQThread::SetPriority(int priority)
{
    if (!m_thread) {
        ReportAssert("tqthread", 169, 1);
        DebugTraceError("CTQThread::SetPriority: %d without a thread\n", priority);
        return;
    }
    CheckPriorityResult(priority, m_thread->SetPriority(priority));
}

void CTQThread::SetCallingPriority(int priority)
{
    CheckPriorityResult(priority, platform::SetCallingThreadPriority(priority));
}

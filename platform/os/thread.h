// POSIX threads for CTQThread.
//
// A Thread is the handle of one started thread. The thread runs
// proc(param) and records the routine's 32-bit result when it returns.
// Dropping the handle of a thread that has ended joins it (it has already
// returned, so the join is immediate); dropping the handle of a thread that
// still runs detaches it: it goes on running, unreachable. POSIX offers no
// sound way to end a thread from outside, so nothing here tries.
//
// Threads: a handle belongs to the thread that started it (or to the owner
// it was handed to); HasEnded, WaitForEnd and GetExitCode may be called while
// the started thread runs. The state shared with the started thread is
// guarded by its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

using ThreadProc = uint32_t (*)(void* param);

// Time-out value that waits without limit.
constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

struct ThreadShared;

class Thread {
public:
    // Starts proc(param). `stackSize` 0 takes the default stack; any other
    // size is the stack to reserve (raised to the platform minimum and
    // rounded up to 64 KiB). `name` (may be null) names the thread for
    // debuggers and tools, cut to the 15 characters Linux keeps. Returns
    // null when the thread cannot be created.
    static std::unique_ptr<Thread> Start(ThreadProc proc, void* param, size_t stackSize, const char* name);

    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool HasEnded() const;
    // Waits up to `ms` milliseconds (kWaitForever: no limit) for the routine
    // to return; true when it has.
    bool WaitForEnd(uint32_t ms) const;
    // The routine's result; false while it still runs.
    bool GetExitCode(uint32_t* code) const;
    // Kernel thread id, 0 when the thread did not report it within a second.
    long GetId() const;

    // Scheduling priority on the scale -15 (idle) .. 0 (normal) .. 15 (time
    // critical), relative to the process: it sets the thread's nice value to
    // the process's plus PriorityToNice. Returns 0 on success, else the errno
    // value. Lowering a thread's nice value needs CAP_SYS_NICE (or a
    // RLIMIT_NICE allowance); without it the result is EACCES.
    int SetPriority(int priority);

private:
    explicit Thread(std::shared_ptr<ThreadShared> shared, unsigned long handle);

    std::shared_ptr<ThreadShared> m_shared;
    unsigned long m_handle; // pthread_t
};

// The nice value a priority maps to in a process of nice value `base`.
int PriorityToNice(int priority, int base);
// Sets the thread of kernel id `tid` to a priority of the scale above,
// relative to the process. 0 on success, else the errno value.
int SetPriorityOfThread(long tid, int priority);

} // namespace platform

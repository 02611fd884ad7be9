#include "platform/os/thread.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <limits.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

static_assert(sizeof(pthread_t) <= sizeof(unsigned long), "pthread_t is kept in an unsigned long");

namespace platform {

struct ThreadShared {
    ThreadProc proc = nullptr;
    void* param = nullptr;
    char name[16] = {};

    std::mutex mutex; // guards everything below
    std::condition_variable changed;
    bool ended = false;
    uint32_t exitCode = 0;
    long tid = 0;
};

namespace {

constexpr size_t kStackGranularity = 64 * 1024;

#if defined(__SANITIZE_ADDRESS__)
// Instrumented frames are several times larger than plain ones; the stack
// sizes the program asks for are sized for plain builds.
constexpr size_t kStackFactor = 4;
#else
constexpr size_t kStackFactor = 1;
#endif

void* Run(void* arg)
{
    std::shared_ptr<ThreadShared> shared = std::move(*static_cast<std::shared_ptr<ThreadShared>*>(arg));
    delete static_cast<std::shared_ptr<ThreadShared>*>(arg);

    if (shared->name[0] != 0)
        pthread_setname_np(pthread_self(), shared->name);
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->tid = static_cast<long>(syscall(SYS_gettid));
    }
    shared->changed.notify_all();

    uint32_t code = shared->proc(shared->param);

    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->exitCode = code;
        shared->ended = true;
    }
    shared->changed.notify_all();
    return nullptr;
}

} // namespace

int PriorityToNice(int priority, int base)
{
    // Each step of the -2 .. 2 scale is five nice levels; the idle and
    // time-critical ends land on the ends of the nice range.
    long nice = long(base) - 5L * std::clamp(priority, -15, 15);
    return static_cast<int>(std::clamp(nice, -20L, 19L));
}

std::unique_ptr<Thread> Thread::Start(ThreadProc proc, void* param, size_t stackSize, const char* name)
{
    if (proc == nullptr)
        return nullptr;
    auto shared = std::make_shared<ThreadShared>();
    shared->proc = proc;
    shared->param = param;
    if (name != nullptr)
        std::strncpy(shared->name, name, sizeof shared->name - 1);

    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return nullptr;
    if (stackSize != 0) {
        size_t size = stackSize;
        if (size > (SIZE_MAX / kStackFactor) - kStackGranularity) {
            pthread_attr_destroy(&attr);
            return nullptr;
        }
        size = std::max<size_t>(size * kStackFactor, PTHREAD_STACK_MIN);
        size = (size + kStackGranularity - 1) / kStackGranularity * kStackGranularity;
        if (pthread_attr_setstacksize(&attr, size) != 0) {
            pthread_attr_destroy(&attr);
            return nullptr;
        }
    }

    auto* arg = new std::shared_ptr<ThreadShared>(shared);
    pthread_t handle;
    int rc = pthread_create(&handle, &attr, &Run, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete arg;
        return nullptr;
    }
    return std::unique_ptr<Thread>(new Thread(std::move(shared), static_cast<unsigned long>(handle)));
}

Thread::Thread(std::shared_ptr<ThreadShared> shared, unsigned long handle)
    : m_shared(std::move(shared)), m_handle(handle)
{}

Thread::~Thread()
{
    pthread_t handle = static_cast<pthread_t>(m_handle);
    // A handle dropped on its own thread (an owner deleted by its routine)
    // cannot be joined there.
    if (HasEnded() && !pthread_equal(handle, pthread_self()))
        pthread_join(handle, nullptr);
    else
        pthread_detach(handle);
}

bool Thread::HasEnded() const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    return m_shared->ended;
}

bool Thread::WaitForEnd(uint32_t ms) const
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    auto ended = [this] { return m_shared->ended; };
    if (ms == kWaitForever)
        m_shared->changed.wait(lock, ended);
    else
        m_shared->changed.wait_for(lock, std::chrono::milliseconds(ms), ended);
    return m_shared->ended;
}

bool Thread::GetExitCode(uint32_t* code) const
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (!m_shared->ended)
        return false;
    if (code != nullptr)
        *code = m_shared->exitCode;
    return true;
}

long Thread::GetId() const
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    // The id is the first thing the new thread records.
    m_shared->changed.wait_for(lock, std::chrono::seconds(1), [this] { return m_shared->tid != 0; });
    return m_shared->tid;
}

int Thread::SetPriority(int priority)
{
    long tid = GetId();
    if (tid == 0)
        return ESRCH;
    return SetPriorityOfThread(tid, priority);
}

int SetPriorityOfThread(long tid, int priority)
{
    // The process's value is the main thread's (its id is the process id).
    errno = 0;
    int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (base == -1 && errno != 0)
        return errno;
    // Linux keeps the nice value per thread, addressed by the kernel id.
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), PriorityToNice(priority, base)) != 0)
        return errno;
    return 0;
}

} // namespace platform

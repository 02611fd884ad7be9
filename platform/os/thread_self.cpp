#include "platform/os/thread_self.h"

#include <cerrno>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/thread.h"

namespace platform {

int SetCallingThreadPriority(int priority)
{
    // The process's value is the main thread's (its id is the process id);
    // Linux keeps the nice value per thread, addressed by the kernel id.
    errno = 0;
    const int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    if (base == -1 && errno != 0)
        return errno;
    const long tid = static_cast<long>(syscall(SYS_gettid));
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), PriorityToNice(priority, base)) != 0)
        return errno;
    return 0;
}

} // namespace platform

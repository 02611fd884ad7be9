/*
 * Passes the caller's own kernel thread id to SetPriorityOfThread, with no wait involved.
 */
#include "platform/os/thread_self.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "platform/os/thread.h"

namespace platform {

int SetCallingThreadPriority(int priority)
{
    return SetPriorityOfThread(static_cast<long>(syscall(SYS_gettid)), priority);
}

} // namespace platform

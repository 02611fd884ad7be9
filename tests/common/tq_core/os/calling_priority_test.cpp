// A thread that sets its own priority, as a thread routine's first step:
// its starter waits for nothing.
#include "tq_core/os/tqthread.h"

#include "platform/os/thread.h"
#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

TEST(Thread, ACallingThreadSetsItsOwnPriority)
{
    const int base = getpriority(PRIO_PROCESS, 0);
    std::atomic<int> nice{-100};
    std::atomic<unsigned long> reports{1};
    std::thread([&] {
        const unsigned long before = GetReportCount();
        // Lowering is always allowed.
        CTQThread::SetCallingPriority(TQ_PRIORITY_BELOW_NORMAL);
        reports = GetReportCount() - before;
        nice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    }).join();
    EXPECT_EQ(reports.load(), 0u);
    EXPECT_EQ(nice.load(), platform::PriorityToNice(TQ_PRIORITY_BELOW_NORMAL, base));
    EXPECT_EQ(getpriority(PRIO_PROCESS, 0), base) << "the calling thread's alone";
}

} // namespace

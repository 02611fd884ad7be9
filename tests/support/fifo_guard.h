// A FIFO in place of a file the code under test reads. Opening a FIFO for
// reading waits for a writer: ReturnsWithin runs the call on a thread of its
// own and, when it has not returned within the limit, lets it go by opening
// the FIFO for writing (again and again, until the call returns), so that a
// reader that blocks fails the test instead of hanging it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "support/poll.h"

namespace kestrel_test {

inline bool MakeFifo(const std::string& path)
{
    return ::mkfifo(path.c_str(), 0600) == 0;
}

inline bool IsFifo(const std::string& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// True when call returned within ms with nobody writing to the FIFO.
inline bool ReturnsWithin(int ms, const std::string& fifo, const std::function<void()>& call)
{
    std::atomic<bool> done{false};
    std::thread t([&] {
        call();
        done.store(true);
    });
    const bool inTime = PollUntil(
        ms, [&] { return done.load(); }, PollPause(10));
    while (!done.load()) {
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    t.join();
    return inTime;
}

} // namespace kestrel_test

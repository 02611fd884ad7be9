/*
 * Wraps an eventfd, whose kernel counter holds the state: Signal adds one, Drain reads the total
 * and resets it to zero.
 */
#include "platform/os/wake.h"

#include <cerrno>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace platform {

WakeEvent::WakeEvent() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{}

WakeEvent::~WakeEvent()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void WakeEvent::Signal()
{
    if (m_fd < 0)
        return;
    const uint64_t one = 1;
    ssize_t r;
    do {
        r = ::write(m_fd, &one, sizeof one);
    } while (r < 0 && errno == EINTR);
    // EAGAIN: the counter is full, so the waiter is woken already.
}

bool WakeEvent::Drain()
{
    if (m_fd < 0)
        return false;
    uint64_t count = 0;
    ssize_t r;
    do {
        r = ::read(m_fd, &count, sizeof count);
    } while (r < 0 && errno == EINTR);
    // With nothing pending the non-blocking read fails with EAGAIN, so r is -1 and the result
    // false.
    return r == sizeof count && count > 0;
}

} // namespace platform

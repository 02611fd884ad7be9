/*
 * Turns a name into a lock file path and takes an exclusive flock on that file. The constructor
 * only builds the path; Open must succeed before Acquire can. The descriptor then stays open
 * across Release, so the lock can be taken again without another Open.
 */
#include "platform/os/lockfile.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace platform {

namespace {
// Poll step of Acquire: flock has no timed wait.
constexpr int kPollMs = 10;
} // namespace

std::string RuntimeFolder()
{
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (dir != nullptr && dir[0] == '/') {
        std::string s(dir);
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    }
    const char* tmp = std::getenv("TMPDIR");
    if (tmp != nullptr && tmp[0] == '/') {
        std::string s(tmp);
        while (s.size() > 1 && s.back() == '/')
            s.pop_back();
        return s;
    }
    return "/tmp";
}

NamedLock::NamedLock(const std::string& name)
{
    // Outside a private runtime folder the name carries the user id, so
    // two users on one machine do not share the lock.
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    // Must stay the same test as in RuntimeFolder: if it accepted a relative value, the file would
    // land in the temporary folder without the user id.
    if (dir != nullptr && dir[0] == '/')
        m_path = RuntimeFolder() + "/" + name + ".lock";
    else
        m_path = RuntimeFolder() + "/" + name + "-" + std::to_string(::getuid()) + ".lock";
}

NamedLock::~NamedLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool NamedLock::Open()
{
    if (m_fd >= 0)
        return true;
    // O_CLOEXEC matters for the lock too: a program started from here would otherwise inherit the
    // open file and could keep the lock taken.
    m_fd = ::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return m_fd >= 0;
}

bool NamedLock::Acquire(int ms)
{
    if (m_fd < 0)
        return false;
    if (m_held)
        return true;
    // A negative wait counts as 0. The deadline is checked after the attempt, so Acquire(0) still
    // tries once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
            m_held = true;
            return true;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

void NamedLock::Release()
{
    if (m_fd >= 0 && m_held)
        ::flock(m_fd, LOCK_UN);
    m_held = false;
}

} // namespace platform

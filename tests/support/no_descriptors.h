// Holds the process out of file descriptors for a moment, as a storm of
// camera links can: the tests of the libraries opened on first use open one
// while no descriptor is free.
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel_test {

// While it lives, the process can open no file: its descriptor limit is
// held at its lowest free descriptor (the descriptors already open stay).
class NoDescriptors {
public:
    NoDescriptors()
    {
        m_ok = ::getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        const int lowest = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        m_ok = m_ok && lowest >= 0;
        if (lowest >= 0)
            ::close(lowest);
        rlimit held = m_saved;
        held.rlim_cur = rlim_t(lowest);
        m_ok = m_ok && ::setrlimit(RLIMIT_NOFILE, &held) == 0;
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        m_ok = m_ok && probe < 0 && errno == EMFILE;
        if (probe >= 0)
            ::close(probe);
    }
    ~NoDescriptors() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    NoDescriptors(const NoDescriptors&) = delete;
    NoDescriptors& operator=(const NoDescriptors&) = delete;
    bool Holds() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

} // namespace kestrel_test

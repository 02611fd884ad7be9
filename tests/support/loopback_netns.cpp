/*
 * Detaches the process from the host's network with unshare, maps its user and group ids, then
 * raises the loopback interface by ioctl. The order matters, and a failure after the unshare is
 * not rolled back.
 */
#include "support/loopback_netns.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrel_test {

namespace {

bool WriteProcFile(const char* path, const std::string& text)
{
    int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    return ok;
}

} // namespace

bool EnterLoopbackNamespace(std::string* why)
{
    // Read before the unshare: in the new user namespace both show the overflow id until the maps
    // are written.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
        *why = std::string("unshare: ") + std::strerror(errno);
        return false;
    }
    // The same ids inside, so that files keep their owner. setgroups must be
    // refused before an unprivileged process may map its group.
    WriteProcFile("/proc/self/setgroups", "deny");
    // Each map line is inside id, outside id, count: uid 1000 gives "1000 1000 1".
    if (!WriteProcFile("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1") ||
        !WriteProcFile("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) {
        *why = std::string("id maps: ") + std::strerror(errno);
        return false;
    }
    // Opened after the unshare, so the ioctls reach the new namespace's "lo".
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    // The current flags are read first so that adding two bits keeps the others.
    bool ok = ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (!ok)
        *why = std::string("lo up: ") + std::strerror(errno);
    ::close(s);
    return ok;
}

} // namespace kestrel_test

/*
 * Turns a hand-over record into an open descriptor: the record yields a socket path, and a
 * connection to that path yields one message with the descriptor attached, which the caller then
 * owns. A failure at any stage ends in false or kNoSocket, after closing what was opened on the
 * way. SendDescriptor builds the matching message for the other end.
 */
#include "platform/os/sockfile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

bool ReadHandOverRecord(const std::string& recordFile, std::string* socketPath)
{
    int fd = ::open(recordFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char record[kHandOverRecordBytes] = {};
    size_t got = 0;
    // One read may return less than asked, so this repeats until the record is full, the file ends
    // or an error comes. Bytes past the record are not looked at.
    while (got < sizeof record) {
        ssize_t n = ::read(fd, record + got, sizeof record - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < sizeof record)
        return false;
    const void* end = std::memchr(record, '\0', sizeof record);
    if (end == nullptr)
        return false;
    size_t length = static_cast<size_t>(static_cast<const char*>(end) - record);
    // On Linux sun_path holds 108 bytes: a path of 107 passes and leaves room for the NUL, one of
    // 108 is refused.
    if (length == 0 || length >= sizeof(sockaddr_un{}.sun_path))
        return false;
    socketPath->assign(record, length);
    return true;
}

Socket ReceiveDescriptor(const std::string& socketPath, int ms)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.empty() || socketPath.size() >= sizeof addr.sun_path)
        return kNoSocket;
    // The terminator is not copied; the zeroed addr supplies it.
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size());

    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return kNoSocket;
    int rc;
    do {
        rc = ::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        ::close(s);
        return kNoSocket;
    }

    pollfd p{s, POLLIN, 0};
    do {
        // poll takes a negative time-out as no limit, so a negative ms becomes 0, a single look.
        rc = ::poll(&p, 1, ms < 0 ? 0 : ms);
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) {
        ::close(s);
        return kNoSocket;
    }

    char byte = 0;
    iovec iov{&byte, 1};
    // Room for a few descriptors, so that a sender that passes more than one
    // is seen (and refused) rather than truncated silently.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n;
    do {
        // The flag makes descriptors close-on-exec as they arrive, leaving no gap in which another
        // thread's fork and exec could inherit them.
        n = ::recvmsg(s, &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    ::close(s);
    if (n <= 0)
        return kNoSocket;

    int received[8];
    int count = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS || c->cmsg_len < CMSG_LEN(0))
            continue;
        // cmsg_len includes the header: two descriptors give CMSG_LEN(8) - CMSG_LEN(0) = 8 bytes,
        // so fds is 2.
        size_t fds = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < fds; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (count < 8)
                received[count++] = fd;
            else
                ::close(fd);
        }
    }
    bool truncated = (msg.msg_flags & MSG_CTRUNC) != 0;
    // Arrived descriptors are already open in this process, so a refusal has to close them or they
    // leak.
    if (count != 1 || truncated) {
        for (int i = 0; i < count; ++i)
            ::close(received[i]);
        return kNoSocket;
    }
    return received[0];
}

Socket ReceiveSocketFromFile(const std::string& recordFile, int ms)
{
    std::string path;
    if (!ReadHandOverRecord(recordFile, &path))
        return kNoSocket;
    return ReceiveDescriptor(path, ms);
}

bool SendDescriptor(int unixSocket, int fd)
{
    // On a stream socket ancillary data needs at least one byte of real data to travel with;
    // ReceiveDescriptor ignores its value.
    char byte = 'K';
    iovec iov{&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    ssize_t n;
    do {
        // With MSG_NOSIGNAL a closed peer gives an EPIPE error instead of a SIGPIPE. The sender's
        // own fd stays open.
        n = ::sendmsg(unixSocket, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == 1;
}

} // namespace platform

/*
 * Asks the kernel for a descriptor's socket type; getsockopt fails on a non-socket, giving false.
 */
#include "platform/os/socktype.h"

#include <sys/socket.h>

namespace platform {

bool IsStreamSocket(Socket s)
{
    if (s < 0)
        return false;
    int type = 0;
    socklen_t len = sizeof(type);
    return ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_STREAM;
}

} // namespace platform

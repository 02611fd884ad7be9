/*
 * Fetches the host name through a stack buffer.
 */
#include "platform/os/computer.h"

#include <unistd.h>

namespace platform {

std::string ComputerName()
{
    char name[kComputerNameMax + 1] = {};
    if (::gethostname(name, kComputerNameMax) != 0)
        return std::string();
    // POSIX may leave a truncated name unterminated.
    name[kComputerNameMax] = '\0';
    return name;
}

} // namespace platform

// Addresses on 127.0.0.1 for tests: every test peer stays on this machine.
#pragma once

#include "platform/os/socket.h"

#include <cstdint>

namespace kestrel_test {

inline platform::SockAddrV4 Loopback(uint16_t port = 0)
{
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.port = platform::HostToNet16(port);
    a.addr[0] = 127;
    a.addr[3] = 1;
    return a;
}

// 127.0.0.2: still this machine, but another host to a source check that
// compares addresses.
inline platform::SockAddrV4 OtherLoopback(uint16_t port = 0)
{
    platform::SockAddrV4 a = Loopback(port);
    a.addr[3] = 2;
    return a;
}

} // namespace kestrel_test

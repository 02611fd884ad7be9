// What kind of socket a descriptor is.
//
// A socket handed over by a parent process arrives as a bare descriptor
// number; before the session reads records from it, it must be a stream
// socket and not whatever else the number may name.
#pragma once

#include "platform/os/socket.h"

namespace platform {

// true when s is a socket of type SOCK_STREAM (SO_TYPE); false for a
// datagram socket, a descriptor that is no socket, or kNoSocket.
bool IsStreamSocket(Socket s);

} // namespace platform

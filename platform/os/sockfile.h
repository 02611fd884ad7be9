// Receiving the controller link from a parent process through a file.
//
// A parent that starts the viewer with /SOCKFILE:<file> writes a hand-over
// record of kHandOverRecordBytes bytes to that file. The record holds the
// path of a Unix-domain stream socket, NUL-terminated, in its first bytes
// (the rest is zero). The viewer connects to that socket and receives the
// link's descriptor as SCM_RIGHTS ancillary data. Anything else - a
// shorter file, a record without a terminated path, a path that is too
// long for a socket address, no descriptor within the wait, more than one
// descriptor - counts as no socket.
//
// Threads: no shared state.
#pragma once

#include <cstddef>
#include <string>

#include "platform/os/socket.h"

namespace platform {

// Size of the hand-over record (the size of the record a Windows parent
// hands over, kept so that one parent can serve either build).
constexpr size_t kHandOverRecordBytes = 628;

// Reads the record; true with the socket path when the file holds a whole
// record whose path is terminated, non-empty and fits a socket address.
bool ReadHandOverRecord(const std::string& recordFile, std::string* socketPath);
// Connects to the Unix-domain socket and waits up to ms for one descriptor.
// The descriptor (close-on-exec) or kNoSocket.
Socket ReceiveDescriptor(const std::string& socketPath, int ms);
// Both steps.
Socket ReceiveSocketFromFile(const std::string& recordFile, int ms);

// The sending side, for a parent process and for tests: sends descriptor
// fd over the connected Unix-domain socket. true when it went.
bool SendDescriptor(int unixSocket, int fd);

} // namespace platform

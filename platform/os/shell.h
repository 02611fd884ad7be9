// Starting other programs: the desktop's opener for web addresses, dialog
// tools and the like.
//
// Programs are started with an argument vector (posix_spawnp): no shell
// ever reads the arguments, so nothing in them is interpreted. Standard
// input is /dev/null; the program's descriptors are all close-on-exec, so
// the child inherits none of the viewer's sockets.
//
// Threads: any thread. A started process is either waited for by its
// starter (WaitProcess) or released (ReleaseProcess), after which a small
// detached thread reaps it when it ends.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The desktop's opener for documents and web addresses.
extern const char kDesktopOpener[]; // "xdg-open"

// Starts argv[0] (looked up in PATH) with argv[1..]. The process id, or -1
// when it could not be started (an empty vector, a program not found).
long StartProcess(const std::vector<std::string>& argv);
// Waits up to ms milliseconds for the process to end. true with its exit
// code (128 + the signal number when a signal ended it); false on time-out
// (the process is left running and still owned by the caller).
bool WaitProcess(long pid, int ms, int* exitCode);
// The caller does not wait: the process is reaped when it ends.
void ReleaseProcess(long pid);

// Hands the target to the desktop's opener and does not wait. true when
// the opener started.
bool OpenWithDesktop(const std::string& target);

} // namespace platform

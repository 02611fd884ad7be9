// What a thread sets on itself.
//
// A priority set from the thread that starts another (platform::Thread's
// SetPriority) needs the new thread's kernel id, which the new thread
// records once it runs: the starting thread waits for that, as long as the
// scheduler takes to run it (on a busy machine, tens of milliseconds). A
// thread that sets its own priority as the first thing it does makes
// nobody wait.
//
// Threads: each call acts on the calling thread.
#pragma once

namespace platform {

// The calling thread's scheduling priority on the scale of
// Thread::SetPriority (-15 idle .. 0 normal .. 15 time critical), relative
// to the process. 0 on success, else the errno value (EACCES or EPERM for a
// raise the session may not make).
int SetCallingThreadPriority(int priority);

} // namespace platform

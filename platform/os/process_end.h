// The end of the process once the program has taken down everything of its
// own.
//
// Threads: main thread, once, as the last thing the program does.
#pragma once

namespace platform {

// Flushes standard output and error and ends the process with `code`,
// without the exit handlers and static destructors of the libraries: what
// they free the process loses with its end anyway, and the GL driver's
// compiler alone spends 150 ms and more on it on a busy machine. In a
// sanitizer build it returns instead, so that the caller ends through
// exit(), where the leak check runs.
void EndProcessAfterTeardown(int code);

} // namespace platform

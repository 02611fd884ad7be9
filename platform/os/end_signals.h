// Ending the program on SIGTERM, SIGINT and SIGHUP, whatever it is doing.
//
// While the program can close itself in order (its main loop takes events),
// the first such signal asks it to: `close` runs on a thread of its own (not
// in the signal handler) and the program closes as when its window is
// closed. At any other moment - start-up before the loop, shutdown after
// it, a message box that holds the main thread - and for a second signal,
// or when the orderly close has not ended the process within
// kOrderlyCloseLimitSeconds, the signal ends the process at once with its
// default action.
//
// No process outlives the viewer: every child that the process forks
// without starting another program at once (a library's forked message
// box) gets the default signal dispositions and dies with the viewer
// (PR_SET_PDEATHSIG); one whose parent ended before that was set up ends
// itself. Programs started with posix_spawn (the desktop's opener) are not
// forks and are left alone.
//
// Threads: InstallEndSignals once, on the main thread, before the other
// threads start; SetOrderlyClose from any thread.
#pragma once

namespace platform {

constexpr unsigned kOrderlyCloseLimitSeconds = 10;

using CloseRequest = void (*)();

// Installs the handlers and the fork hook. false when a part could not be
// installed (the signals then keep what they had).
bool InstallEndSignals(CloseRequest close);
// Whether a signal may ask for the orderly close now; returns the setting
// it replaces.
bool SetOrderlyClose(bool allowed);

} // namespace platform

// CLauncherWake: another thread's way to have a launcher surf's OnTimer run
// on the main thread once there is something for it to take (a queued
// event, a result), where the surf would otherwise poll on a timer and wake
// the main loop many times a second for nothing.
//
// Post sets one timer of no delay for the surf (which wakes the main loop);
// posts that come before the surf took it add nothing. The surf calls Taken
// first thing in its OnTimer, before it takes what was posted, so that a
// post after that sets a new timer; and Cancel before it goes, after which
// a post sets nothing (the surf's timers are removed as it goes).
//
// Threads: Post on any thread; Taken and Cancel on the main thread. The
// posting threads hold it by shared_ptr, so it outlives the surf. Post adds
// the timer under its own lock, which the main thread never holds while it
// holds the timer lock.
#pragma once

#include <mutex>

class CSurf;
class CSurfRoot;

class CLauncherWake {
public:
    // A null root posts nothing.
    CLauncherWake(CSurfRoot* root, CSurf* target);

    void Post();
    void Taken();
    void Cancel();

private:
    std::mutex m_lock;
    CSurfRoot* m_root;
    CSurf* m_target;
    bool m_posted = false;
};

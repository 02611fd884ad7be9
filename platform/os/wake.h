// A wake-up another thread can give a thread that waits on a descriptor.
//
// A WakeEvent is a descriptor that polls readable from the first Signal
// until Drain: a thread that waits for a socket waits for both (see
// PollEitherReadable) and so sleeps until data comes, its deadline passes
// or someone has something for it, with no periodic look in between.
// Signals coalesce: any number of them before a Drain wake the waiter once.
// A signal given before the wait starts is not lost; the wait returns at
// once.
//
// Threads: Signal from any thread; Drain and the wait belong to the thread
// that waits.
#pragma once

#include "platform/os/socket.h"

namespace platform {

class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    // kNoSocket when no descriptor could be made: Signal then does nothing
    // and the waiter is left to its own deadline.
    Socket Fd() const { return m_fd; }
    void Signal();
    // Takes every signal given so far; true when there was one.
    bool Drain();

private:
    Socket m_fd;
};

} // namespace platform

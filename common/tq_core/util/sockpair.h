// CSockPair: wakes a thread that waits on sockets.
//
// The owner puts the read end into the set of sockets its receive thread
// waits on (WaitForEitherSocket) and calls Signal() from any other thread to
// wake it, for example so that it notices a stop request at once. One byte
// travels per wake-up; Drain() absorbs any backlog.
//
// Built on a local socket pair (AF_UNIX): no port is opened, so no other
// process can become the peer. The write end is non-blocking, so Signal()
// never blocks a caller even when thousands of wake-ups are pending (a full
// pipe already means the reader will wake).
//
// Threads: Signal() from any thread; Drain() and WaitSignal() on the one
// thread that waits on the read end; construction and destruction on the
// owner's thread.
#pragma once

class CSockPair {
public:
    CSockPair();
    virtual ~CSockPair();
    CSockPair(const CSockPair&) = delete;
    CSockPair& operator=(const CSockPair&) = delete;

    // Sends one zero byte on the write end; 0 when the pair is broken, else 1.
    int Signal();
    // When the read end is readable right now, receives up to 256 pending
    // bytes and returns true; else false.
    bool Drain();
    // Waits up to ms for a wake-up and takes one byte (true); false on
    // time-out. A broken pair sleeps 100 ms and returns false, so that a loop
    // calling it cannot spin.
    bool WaitSignal(int ms);

    int GetReadSocket() const { return m_read; }
    int GetWriteSocket() const { return m_write; }

private:
    int m_read = -1;
    int m_write = -1;
};

// How every RTSP session of the program ends, whoever plays it (a camera
// view, the controller's audio receiver), whatever ends it (a stop, a new
// start, a record read again, the link lost, the program's end):
// - the stopping thread never waits for the camera: it stops the client in
//   use (CRtspClientInUse::Stop), which ends the waits for answers but
//   keeps the connection;
// - the session's own thread then ends the session with CRTSP::Teardown:
//   a session the camera set up (a SETUP answered with a Session id, a
//   SETUP answer on its way when the stop came, a PLAY answered) gets its
//   TEARDOWN, whose answer is waited for a short while at most, and the
//   connection closes;
// - the thread that plays the next session for the same receiver waits
//   for that end first (CRtspThreadEnd), so that a camera that takes one
//   session at a time sees the TEARDOWN before the next SETUP.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class CRTSP;

// The client a session's thread uses now, for a stop from another thread.
// A client in play is left to its thread, which looks at its run flag at
// every receive wait and then tears the session down; a client still
// setting up is stopped at once (CRTSP::StopSetUp).
class CRtspClientInUse {
public:
    // Session thread: the client in use from now on (null: none); it is
    // not in play yet.
    void Set(CRTSP* client);
    // Session thread: the client's session plays.
    void SetPlaying();
    // The client in use, for its own thread.
    CRTSP* Get();
    // Session thread: no client any more; returns the one there was.
    CRTSP* Take();
    // Any thread: a client still setting up stops waiting for its camera
    // (its session, if the camera set one up, still gets its TEARDOWN).
    void Stop();
    // Any thread, the program's end: every wait of the client ends and it
    // fails from then on (no TEARDOWN goes any more).
    void Abort();

private:
    std::mutex m_lock;
    CRTSP* m_client = nullptr;
    bool m_playing = false;
};

// Set once a session thread has ended: the thread that succeeds it for the
// same receiver waits for that before its first session. A thread that was
// stopped before its first session (it still waited for its own
// predecessor) hands its successors on to that predecessor: a receiver has
// at most one thread ending a session, whatever the rate of the records
// that restart it, and the threads behind it leave at their stop.
class CRtspThreadEnd {
public:
    // The thread ended; `forward`: the end it waited for, when it leaves
    // without a session (null: none).
    void Signal(const std::shared_ptr<CRtspThreadEnd>& forward = nullptr);
    // Waits until the thread of `end` (or the one it handed on to) has
    // ended, or until `running` says no; true once ended. A waiter whose
    // `running` turns false is woken by Poke.
    static bool WaitWhileRunning(std::shared_ptr<CRtspThreadEnd> end, const std::function<bool()>& running);
    // Waits up to ms for the end; true once ended.
    static bool WaitFor(std::shared_ptr<CRtspThreadEnd> end, uint32_t ms);
    static void Poke();
    bool HasEnded();

private:
    // One lock and one signal for every end: waits follow the hand-overs.
    static std::mutex& Lock();
    static std::condition_variable& Changed();
    bool EndedLocked() const;
    static void Follow(std::shared_ptr<CRtspThreadEnd>* end);

    bool m_signalled = false;
    std::shared_ptr<CRtspThreadEnd> m_forward;
};

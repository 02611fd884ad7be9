// The relayed streams' part of the shell: the stream pool that the
// controller opens and closes streams in, and the relay-server table of the
// media paths.
//
// Threads: the handlers run on the thread that dispatches controller
// messages (the session's pump, the message thread, a relayed stream's
// thread); the window closes its streams on the main thread as it goes.
#pragma once

#include <memory>
#include <mutex>

class CDispatchTarget;
class CSocketSink;
class CTQMSG;
class CTURNStreamPool;

// The window's stream pool, kept by the window. Its lock guards only the
// pointer: a handler holds the pool for its call, so a Close meanwhile
// only drops the window's hold.
class CRelayStreams {
public:
    // owner: gets every record of the pool's streams (the window).
    explicit CRelayStreams(CSocketSink* owner) : m_owner(owner) {}
    CRelayStreams(const CRelayStreams&) = delete;
    CRelayStreams& operator=(const CRelayStreams&) = delete;

    // The pool, made on first need (and again after Close).
    std::shared_ptr<CTURNStreamPool> GetPool();
    // Ends the streams; once it returns none of them calls the owner again.
    void Close();

private:
    CSocketSink* m_owner;
    std::mutex m_lock; // guards m_pool
    std::shared_ptr<CTURNStreamPool> m_pool;
};

// 21222 and 21223: handed to the window's stream pool (made on the first
// start). The pool's records reach the window's OnMessage with the stream
// flag set.
void HandleTurnStreamMessage(CDispatchTarget& wnd, CTQMSG* msg, int items);

// 20300 sub-code 8: the relay-server table follows the sub-code (the read
// position); a record too short for it changes nothing.
void HandleRelayServerTable(CDispatchTarget& wnd, CTQMSG* msg);

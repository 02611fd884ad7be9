/*
 * Wakes a thread that waits on sockets by sending bytes through a connected local pair. Signal()
 * writes to one end; Drain() and WaitSignal() poll and read the other. If the pair cannot be made,
 * both members stay -1, and the methods test for that.
 */
#include "tq_core/util/sockpair.h"

#include "platform/os/socket.h"
#include "tq_core/util/tqtrace.h"

#include <chrono>
#include <thread>

CSockPair::CSockPair()
{
    platform::Socket a = platform::kNoSocket, b = platform::kNoSocket;
    if (!platform::MakeLocalPair(&a, &b)) {
        DebugTraceError("sockpair: no socket pair could be made\n");
        return;
    }
    if (!platform::SetNonBlocking(b, true))
        DebugTraceError("sockpair: write end stays blocking\n");
    m_read = a;
    m_write = b;
}

CSockPair::~CSockPair()
{
    platform::Close(m_read);
    platform::Close(m_write);
}

int CSockPair::Signal()
{
    if (m_write < 0)
        return 0;
    const char zero = 0;
    // A full buffer (send fails with EAGAIN) already holds wake-ups enough.
    platform::Send(m_write, &zero, 1);
    // The result of the send is not passed on; 1 means only that the pair exists.
    return 1;
}

bool CSockPair::Drain()
{
    // A time-out of 0 polls without waiting.
    if (m_read < 0 || platform::PollReadable(m_read, 0) != 1)
        return false;
    char buf[256];
    platform::RecvPending(m_read, buf, sizeof buf);
    return true;
}

bool CSockPair::WaitSignal(int ms)
{
    if (m_read < 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
    }
    if (platform::PollReadable(m_read, ms) != 1)
        return false;
    char byte;
    // Takes a single byte, so several signals satisfy as many waits, whereas Drain() merges them.
    return platform::RecvPending(m_read, &byte, 1) == 1;
}

/*
 * Lets other threads stop a client that is in use, and lets them wait for a streaming thread to
 * end. CRtspClientInUse guards a client pointer and a playing flag with its own lock.
 * CRtspThreadEnd marks an end as signalled, possibly handing over to another end that must finish
 * too. All ends share one lock and one condition variable, because a wait may cross from one
 * object to the next.
 */
#include "tq_media/rtsp/rtsp_session_end.h"

#include <chrono>

#include "tq_media/rtsp/rtsp.h"

void CRtspClientInUse::Set(CRTSP* client)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_client = client;
    m_playing = false;
}

void CRtspClientInUse::SetPlaying()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_playing = true;
}

CRTSP* CRtspClientInUse::Get()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_client;
}

CRTSP* CRtspClientInUse::Take()
{
    std::lock_guard<std::mutex> lock(m_lock);
    // Once Take returns, Stop and Abort no longer reach this client.
    CRTSP* client = m_client;
    m_client = nullptr;
    m_playing = false;
    return client;
}

void CRtspClientInUse::Stop()
{
    // The lock stays held through the client call, so Take cannot hand the client away in the
    // middle of it. Abort does the same but ignores the playing flag.
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_client != nullptr && !m_playing)
        m_client->StopSetUp();
}

void CRtspClientInUse::Abort()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_client != nullptr)
        m_client->Abort();
}

std::mutex& CRtspThreadEnd::Lock()
{
    static std::mutex* lock = new std::mutex; // used by threads to their very end
    return *lock;
}

std::condition_variable& CRtspThreadEnd::Changed()
{
    static std::condition_variable* changed = new std::condition_variable;
    return *changed;
}

void CRtspThreadEnd::Signal(const std::shared_ptr<CRtspThreadEnd>& forward)
{
    {
        std::lock_guard<std::mutex> lock(Lock());
        // Hand-overs are followed here once, so that none is ever more than
        // one step from a thread that still runs or has ended.
        std::shared_ptr<CRtspThreadEnd> to = forward;
        // If B has already handed over to C, a thread signalling with B stores C directly.
        while (to && to->m_signalled && to->m_forward)
            to = to->m_forward;
        m_forward = to;
        m_signalled = true;
    }
    Changed().notify_all();
}

bool CRtspThreadEnd::EndedLocked() const
{
    return m_signalled && (!m_forward || m_forward->EndedLocked());
}

bool CRtspThreadEnd::HasEnded()
{
    std::lock_guard<std::mutex> lock(Lock());
    return EndedLocked();
}

void CRtspThreadEnd::Follow(std::shared_ptr<CRtspThreadEnd>* end)
{
    while (*end && (*end)->m_signalled && (*end)->m_forward)
        *end = (*end)->m_forward;
}

bool CRtspThreadEnd::WaitWhileRunning(std::shared_ptr<CRtspThreadEnd> end, const std::function<bool()>& running)
{
    std::unique_lock<std::mutex> lock(Lock());
    for (;;) {
        Follow(&end);
        // After Follow, a signalled end has no successor left, so the whole chain is over. A null
        // end counts as ended.
        if (!end || end->m_signalled)
            return true;
        // running is called with the shared lock held, so it must not call anything here that
        // takes that lock.
        if (!running())
            return false;
        Changed().wait(lock);
    }
}

bool CRtspThreadEnd::WaitFor(std::shared_ptr<CRtspThreadEnd> end, uint32_t ms)
{
    std::unique_lock<std::mutex> lock(Lock());
    // The time limit covers the whole wait, hand-overs included.
    return Changed().wait_for(lock, std::chrono::milliseconds(ms), [&] {
        Follow(&end);
        return !end || end->m_signalled;
    });
}

void CRtspThreadEnd::Poke()
{
    {
        // Taking the lock, though nothing changes under it, keeps the notification from falling
        // between a waiter's running() check and its wait, where it would be lost.
        std::lock_guard<std::mutex> lock(Lock());
    }
    Changed().notify_all();
}

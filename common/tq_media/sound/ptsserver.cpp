/*
 * Keeps a small table of listener pointers, packed from the front, and calls them in the order
 * they were added while holding one recursive lock.
 */
#include "tq_media/sound/ptsserver.h"

void CPTSServer::AddListener(CPTSSync* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_listenerLock);
    if (listener != nullptr && m_count < kMaxListeners)
        m_listeners[m_count++] = listener;
}

void CPTSServer::RemoveListener(CPTSSync* listener)
{
    std::lock_guard<std::recursive_mutex> lock(m_listenerLock);
    // Compacts in place: removing B from A, B, C leaves A, C and null.
    int kept = 0;
    for (int i = 0; i < m_count; ++i)
        if (m_listeners[i] != listener)
            m_listeners[kept++] = m_listeners[i];
    for (int i = kept; i < m_count; ++i)
        m_listeners[i] = nullptr;
    m_count = kept;
}

void CPTSServer::Notify(int kind, uint32_t tagA, uint32_t tagB)
{
    std::lock_guard<std::recursive_mutex> lock(m_listenerLock);
    for (int i = 0; i < m_count; ++i)
        m_listeners[i]->OnPTS(kind, tagA, tagB);
}

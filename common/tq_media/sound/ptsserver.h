// Presentation-time listeners: whoever tags the blocks it writes to the
// audio player learns through CPTSSync::OnPTS when such a block has been
// played (media playback keeps its video in step with it).
//
// Threads: Add and Remove from any thread; Notify on the thread that
// handles the player's completions, holding the listener lock, so a
// listener that removes itself waits until a running notification is over.
#pragma once

#include <cstdint>
#include <mutex>

class CPTSSync {
public:
    virtual ~CPTSSync() = default;
    virtual void OnPTS(int kind, uint32_t ptsLow, uint32_t ptsHigh) = 0;
};

class CPTSServer {
public:
    static constexpr int kMaxListeners = 4;

    virtual ~CPTSServer() = default;
    // A fifth listener is ignored.
    void AddListener(CPTSSync* listener);
    // Every entry equal to `listener` goes; the rest keep their order.
    void RemoveListener(CPTSSync* listener);
    void Notify(int kind, uint32_t tagA, uint32_t tagB);

private:
    std::recursive_mutex m_listenerLock; // guards the table
    CPTSSync* m_listeners[kMaxListeners] = {};
    int m_count = 0;
};

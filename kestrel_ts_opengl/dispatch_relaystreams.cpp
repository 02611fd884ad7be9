#include "kestrel_ts_opengl/dispatch_relaystreams.h"

#include <memory>
#include <mutex>

#include "kestrel_ts_opengl/dispatch_target.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/tqtrace.h"

std::shared_ptr<CTURNStreamPool> CRelayStreams::GetPool()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_pool)
        m_pool = std::make_shared<CTURNStreamPool>(m_owner);
    return m_pool;
}

void CRelayStreams::Close()
{
    std::shared_ptr<CTURNStreamPool> pool;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        pool.swap(m_pool);
    }
    pool.reset(); // detaches every stream, waiting for a delivery in progress
}

void HandleTurnStreamMessage(CDispatchTarget& wnd, CTQMSG* msg, int)
{
    if (msg == nullptr)
        return;
    // The pool is held for the call: a window that goes meanwhile only
    // drops the window's hold.
    std::shared_ptr<CTURNStreamPool> pool = wnd.GetRelayStreams().GetPool();
    if (!pool->HandleMessage(msg))
        DebugTraceError("dispatch: relayed stream request %u refused\n", msg->GetCode());
}

void HandleRelayServerTable(CDispatchTarget&, CTQMSG* msg)
{
    if (msg == nullptr || msg->GetRemaining() < int(kRelayServerTableBytes)) {
        DebugTraceError("dispatch: relay table of %d bytes, expected %zu\n", msg ? msg->GetRemaining() : 0,
                        kRelayServerTableBytes);
        return;
    }
    SetRelayServerTable(msg->GetReadPointer());
}

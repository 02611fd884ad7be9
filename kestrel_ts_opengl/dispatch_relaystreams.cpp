#include "kestrel_ts_opengl/dispatch_relaystreams.h"

#include <memory>
#include <mutex>

#include "kestrel_ts_opengl/mainwnd.h"
#include "tq_comm/morv_stun/media_relay.h"
#include "tq_comm/morv_stun/turn_stream.h"
#include "tq_comm/tqmsg.h"
#include "tq_util/tqtrace.h"

namespace {

std::mutex g_poolLock; // guards g_pool and g_poolOwner
std::shared_ptr<CTURNStreamPool> g_pool;
CMainWnd* g_poolOwner = nullptr;

std::shared_ptr<CTURNStreamPool> PoolFor(CMainWnd& wnd)
{
    std::lock_guard<std::mutex> guard(g_poolLock);
    if (!g_pool || g_poolOwner != &wnd) {
        g_pool = std::make_shared<CTURNStreamPool>(&wnd);
        g_poolOwner = &wnd;
    }
    return g_pool;
}

} // namespace

void HandleTurnStreamMessage(CMainWnd& wnd, CTQMSG* msg, int)
{
    if (msg == nullptr)
        return;
    // The pool is held for the call: a window that goes meanwhile only
    // drops the table's hold.
    std::shared_ptr<CTURNStreamPool> pool = PoolFor(wnd);
    if (!pool->HandleMessage(msg))
        DebugTraceError("dispatch: relayed stream request %u refused\n", msg->GetCode());
}

void HandleRelayServerTable(CMainWnd&, CTQMSG* msg)
{
    if (msg == nullptr || msg->GetRemaining() < int(kRelayServerTableBytes)) {
        DebugTraceError("dispatch: relay table of %d bytes, expected %zu\n", msg ? msg->GetRemaining() : 0,
                        kRelayServerTableBytes);
        return;
    }
    SetRelayServerTable(msg->GetReadPointer());
}

void CloseRelayStreams(CMainWnd& wnd)
{
    std::shared_ptr<CTURNStreamPool> pool;
    {
        std::lock_guard<std::mutex> guard(g_poolLock);
        if (g_poolOwner != &wnd)
            return;
        pool.swap(g_pool);
        g_poolOwner = nullptr;
    }
    pool.reset(); // detaches every stream, waiting for a delivery in progress
}

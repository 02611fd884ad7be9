#include "tq_comm/tqquery.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

CTQServer* ChooseSession(CTQServer* session)
{
    return session != nullptr ? session : GetTQServer();
}

uint16_t FreshSinkId(CTQServer* session)
{
    if (session == nullptr) {
        ReportAssert("tqquery", 40, 1);
        return 0;
    }
    return session->NewSinkId();
}

// Slice of one receive while waiting; short enough that the time-out is
// kept to within a slice.
constexpr int kWaitSliceMs = 50;

} // namespace

CTQQuery::CTQQuery(CTQServer* session)
    : CSocketSink(FreshSinkId(ChooseSession(session))), m_pSession(ChooseSession(session))
{}

CTQQuery::~CTQQuery()
{
    DeleteReply();
    if (m_pSession != nullptr)
        m_pSession->RemoveListener(this);
}

void CTQQuery::DeleteReply()
{
    delete m_pReply;
    m_pReply = nullptr;
    m_ownsReply = 0;
}

bool CTQQuery::Query(CTQMSG** reply, CTQMSG* request)
{
    DeleteReply();
    m_sent = false;
    if (!SendRequest(request))
        return false;
    return WaitReply(reply);
}

bool CTQQuery::SendRequest(CTQMSG* request)
{
    if (m_pSession == nullptr || request == nullptr || !m_pSession->IsConnected())
        return false;
    m_pSession->AddListener(this);
    m_waiting = true;
    request->SetFirstWord(m_sinkId);
    if (!m_pSession->Send(request)) {
        m_pSession->RemoveListener(this);
        m_waiting = false;
        return false;
    }
    m_expectedCode = static_cast<uint16_t>(request->GetCode() + 1);
    m_sent = true;
    return true;
}

bool CTQQuery::WaitReply(CTQMSG** reply)
{
    if (!m_sent || m_pSession == nullptr)
        return false;
    // An answer already held counts only when it is the expected one; a
    // wrong answer stays a failure however often it is asked for.
    if (m_pReply != nullptr) {
        if (m_pReply->GetCode() != m_expectedCode)
            return false;
        m_pReply->Rewind();
        if (reply != nullptr)
            *reply = m_pReply;
        return true;
    }

    uint32_t start = TQGetTickCount();
    m_waiting = true;
    for (;;) {
        if (m_waiting) {
            if (GetTickDelta(start) >= static_cast<uint32_t>(m_timeoutMs)) {
                DebugTrace("query %u (sink %u): no answer within %d ms\n", m_expectedCode - 1u, m_sinkId, m_timeoutMs);
                break;
            }
            m_pSession->WaitForSink(m_sinkId, kWaitSliceMs);
            // An answer that came in just before the link dropped still
            // counts.
            if (m_waiting && !m_pSession->IsConnected())
                break;
            continue;
        }
        m_pSession->RemoveListener(this);
        if (m_pReply == nullptr || m_pReply->GetCode() != m_expectedCode) {
            DebugTraceError("query %u (sink %u): answered with code %u, expected %u\n", m_expectedCode - 1u, m_sinkId,
                            m_pReply != nullptr ? m_pReply->GetCode() : 0u, m_expectedCode);
            return false;
        }
        m_pReply->Rewind();
        if (reply != nullptr)
            *reply = m_pReply;
        return true;
    }
    m_waiting = false;
    m_pSession->RemoveListener(this);
    return false;
}

void CTQQuery::OnMessage(CTQMSG* msg)
{
    if (msg == nullptr || msg->GetFirstWord() == SINK_BROADCAST)
        return;
    if (!m_sent)
        ReportAssert("tqquery", 122, 1);
    DeleteReply();
    m_pReply = msg->Clone();
    m_ownsReply = 1;
    m_waiting = false;
    if (m_pSession != nullptr)
        m_pSession->RemoveListener(this);
}

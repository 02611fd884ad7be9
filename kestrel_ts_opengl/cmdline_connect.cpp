#include "kestrel_ts_opengl/cmdline_connect.h"

#include "tq_comm/tqserver.h"
#include "tq_util/tqtrace.h"

namespace {

constexpr size_t kConnectThreadStack = 256 * 1024;

} // namespace

CCommandLineConnect::CCommandLineConnect(CTQServer* session, CMainWnd* root)
    : m_session(session), m_root(root), m_startWorker(root)
{}

CCommandLineConnect::~CCommandLineConnect()
{
    Stop();
}

void CCommandLineConnect::Start()
{
    if (m_session == nullptr || m_root == nullptr || m_thread.IsRunning())
        return;
    m_thread.Start(&CCommandLineConnect::ThreadProc, this, kConnectThreadStack, "CreateConnection");
}

bool CCommandLineConnect::Stop()
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_stopping = true;
    }
    if (!m_thread.IsRunning())
        return true;
    m_session->StopConnecting();
    return m_thread.WaitForExit(kCommandLineConnectStopMs);
}

uint32_t CCommandLineConnect::ThreadProc(void* param)
{
    ThreadStartHook();
    static_cast<CCommandLineConnect*>(param)->Connect();
    return 0;
}

void CCommandLineConnect::Connect()
{
    if (m_session->ConnectByName(this)) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_stopping && !m_root->PostMainThreadProc(&m_startWorker))
            DebugTraceError("connect: the worker's start could not be queued\n");
        return;
    }
    DebugTraceError("connect: failed; the connect dialog would keep its log\n");
}

void CCommandLineConnect::OnConnectProgress(const char* text, int replace)
{
    (void)replace;
    DebugTrace("connect: %s\n", text != nullptr ? text : "");
}

#include "tq_surf/launcher/launch_connect.h"

#include "tq_comm/tqserver.h"
#include "tq_core/util/tqtrace.h"
#include "tq_surf/launcher/launcher_widgets.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_livebackground.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_text.h"

namespace {

constexpr size_t kConnectThreadStack = 256 * 1024;
// The log keeps at most this many unread lines; a connection that reports
// faster than the main thread reads loses the oldest.
constexpr size_t kMaxPendingLines = 256;

// Progress texts are 8-bit: each byte one character.
std::u16string Widen(const std::string& text)
{
    return std::u16string(text.begin(), text.end());
}

} // namespace

// ---- CLaunchConnectJob -----------------------------------------------------------------

// What the thread shares with the job: it holds its own reference, so a
// job that gave up waiting leaves nothing freed under the thread.
struct CLaunchConnectJob::State : public CConnectionListener {
    void OnConnectProgress(const char* text, int replace) override
    {
        DebugTrace("connect: %s\n", text != nullptr ? text : "");
        std::function<void()> wakeNow;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (lines.size() >= kMaxPendingLines)
                lines.erase(lines.begin());
            lines.push_back({text != nullptr ? text : "", replace});
            wakeNow = wake;
        }
        if (wakeNow)
            wakeNow();
    }

    std::mutex lock;
    std::vector<ConnectProgressLine> lines;
    std::function<bool(CConnectionListener*)> connect;
    std::function<void()> wake;
    CTQServer* session = nullptr;
    std::atomic<int> failure{CONNECT_FAILED_NONE};
    std::atomic<int> result{kRunning};
};

namespace {

struct ThreadStart {
    std::shared_ptr<CLaunchConnectJob::State> state;
};

uint32_t ConnectThreadProc(void* param)
{
    ThreadStartHook();
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(param));
    CLaunchConnectJob::State& s = *start->state;
    const bool ok = s.connect(&s);
    if (!ok) {
        // The session says why on the thread that connected.
        s.failure = s.session != nullptr ? s.session->GetConnectFailure() : int(CONNECT_FAILED_OTHER);
        if (s.failure.load() == CONNECT_FAILED_NONE)
            s.failure = CONNECT_FAILED_OTHER;
        DebugTrace("connect: failed (cause %d)\n", s.failure.load());
    }
    s.result = ok ? CLaunchConnectJob::kConnected : CLaunchConnectJob::kFailed;
    std::function<void()> wake;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        wake = s.wake;
    }
    if (wake)
        wake();
    return 0;
}

} // namespace

CLaunchConnectJob::CLaunchConnectJob() : m_state(std::make_shared<State>())
{}

CLaunchConnectJob::~CLaunchConnectJob()
{
    Stop();
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->wake = nullptr;
}

bool CLaunchConnectJob::Start(const char* threadName, CTQServer* session,
                              std::function<bool(CConnectionListener*)> connect, std::function<void()> wake)
{
    if (m_thread.IsRunning() || !connect)
        return false;
    // A fresh state: a thread from an earlier attempt may still hold the old one.
    m_state = std::make_shared<State>();
    m_state->connect = std::move(connect);
    m_state->wake = std::move(wake);
    m_state->session = session;
    m_session = session;
    auto* start = new ThreadStart{m_state};
    m_thread.Start(ConnectThreadProc, start, kConnectThreadStack, threadName);
    if (!m_thread.IsStarted() || (!m_thread.IsRunning() && m_state->result.load() == kRunning)) {
        // The thread could not be made: it never took its start record.
        delete start;
        m_state->result = kFailed;
        return false;
    }
    return true;
}

bool CLaunchConnectJob::Stop()
{
    if (!m_thread.IsRunning())
        return true;
    if (m_session != nullptr)
        m_session->StopConnecting();
    if (m_thread.WaitForExit(kConnectJobStopMs))
        return true;
    DebugTraceError("connect: the connect thread still runs; left to end by itself\n");
    m_thread.Kill();
    return false;
}

bool CLaunchConnectJob::IsRunning()
{
    return m_thread.IsRunning();
}

std::vector<ConnectProgressLine> CLaunchConnectJob::TakeProgress()
{
    std::vector<ConnectProgressLine> out;
    std::lock_guard<std::mutex> guard(m_state->lock);
    out.swap(m_state->lines);
    return out;
}

int CLaunchConnectJob::GetResult() const
{
    return m_state->result.load();
}

int CLaunchConnectJob::GetFailure() const
{
    return m_state->failure.load();
}

const char16_t* ConnectFailureText(int failure)
{
    switch (failure) {
    case CONNECT_FAILED_NO_NETWORK:
        return u"No network connection";
    case CONNECT_FAILED_RELAY:
        return u"The relay service cannot be reached";
    case CONNECT_FAILED_OFFLINE:
        return u"The system is offline";
    case CONNECT_FAILED_NO_ANSWER:
        return u"The system does not answer";
    case CONNECT_FAILED_REFUSED:
        return u"The system refused the connection";
    case CONNECT_FAILED_PASSWORD:
        return u"The password was refused";
    case CONNECT_FAILED_STOPPED:
        return u"The connection was stopped";
    case CONNECT_FAILED_NO_RELAY:
        return kNoRelayServiceText;
    case CONNECT_FAILED_CLOSED:
        return u"The connection to the system was closed";
    default:
        return u"The connection failed";
    }
}

// ---- CConnectDlg -----------------------------------------------------------------------

CConnectDlg::CConnectDlg(CSurf* parent, CTQServer* session) : CLauncherDialog(parent, u"Connecting to System")
{
    m_spinner = new CSurfWaitGraphic2(this, NewLocalSurfId(), CTQRect(), CTQRect(), 2);
    AppendChild(m_spinner);
    m_spinner->StartAnimation();
    for (CSurfRect*& line : m_separators) {
        line = new CSurfRect(this, NewLocalSurfId(), CTQRect(), CTQRect(), 0x505050, kSurfTypeRect);
        line->SetShape(2, 0, 0xFFFFFFFFu, 0);
        AppendChild(line);
    }
    m_log = new CLauncherSurf(this);
    m_log->SetStyle(m_log->GetStyle() | 0x2000);
    AppendChild(m_log);
    for (CSurfText*& line : m_lines)
        line = m_log->AddLabel(u"", -1, 0xFFFFFF);

    CSurfRoot* root = GetSurfRoot();
    if (session == nullptr || session->GetAutoStart() != 1) {
        m_done = true;
        return;
    }
    std::function<void()> wake;
    if (root != nullptr)
        wake = [root] { root->Wake(); };
    m_job.Start(
        "CreateConnection", session,
        [session](CConnectionListener* listener) { return session->ConnectByName(listener); }, std::move(wake));
    if (root != nullptr)
        root->AddTimer(this, kPollMs, 1);
}

CConnectDlg::~CConnectDlg()
{
    m_job.Stop();
}

void CConnectDlg::AddLine(const std::u16string& text, int flags)
{
    if (flags & 1) {
        m_lines[(m_ring + 1) % kLines]->SetText(TextFromUnits(text));
        return;
    }
    m_lines[m_ring]->SetText(TextFromUnits(text));
    m_ring = (m_ring + kLines - 1) % kLines;
    Relayout();
}

std::u16string CConnectDlg::GetLine(int age) const
{
    return m_lines[(m_ring + 1 + age) % kLines]->GetTextUnits();
}

void CConnectDlg::LayoutContent(const CTQRect& rect, int layout)
{
    CTQRect c = rect;
    c.SplitBottom(ScaleSize(8), 0, true);
    m_separators[0]->SetRect(c.SplitTop(5, 0, true), layout);
    m_separators[1]->SetRect(c.SplitBottom(5, 0, true), layout);
    m_log->SetLayoutRect(layout, c, 0);

    // The newest line at the bottom, each older one a line higher; the
    // area clips what does not fit.
    const int h = ScaleSize(kLineHeight);
    const int inset = ScaleSize(8);
    for (int age = 0; age < kLines; ++age) {
        CSurfText* line = m_lines[(m_ring + 1 + age) % kLines];
        line->SetRect(CTQRect(inset, c.dy - h * (age + 1), c.dx - 2 * inset, h), layout);
    }

    // The spinner in the square at the right end of the title strip (the
    // box's frame is 2 pixels wide), inset by 5.
    const CDXYRect outer = GetOuterPanel()->GetRect(layout);
    const int strip = ScaleSize(48);
    const int size = strip - 10;
    m_spinner->SetRect(CTQRect(outer.x + outer.dx - 2 - strip + 5, outer.y + 2 + 5, size, size), layout);
}

int CConnectDlg::OnChildCommand(CSurf* child)
{
    (void)child;
    return 0;
}

void CConnectDlg::OnTimer()
{
    CSurfRoot* root = GetSurfRoot();
    // The outcome first: every line the attempt reported was kept before it
    // ended, so the lines taken after it are all of them.
    const int result = m_done ? int(CLaunchConnectJob::kRunning) : m_job.GetResult();
    std::vector<ConnectProgressLine> lines = m_job.TakeProgress();
    if (!lines.empty()) {
        CTQLock lock(root->GetRenderLock());
        for (const ConnectProgressLine& line : lines)
            AddLine(Widen(line.text), line.replace);
        Invalidate();
    }
    if (result == CLaunchConnectJob::kRunning)
        return;
    m_done = true;
    root->RemoveTimers(this);
    if (result == CLaunchConnectJob::kConnected) {
        root->StartWorker();
        return;
    }
    // The cause ends the log in the failure colour; a spinner that kept
    // turning would say it still tries.
    CTQLock lock(root->GetRenderLock());
    m_spinner->StopAnimation();
    m_spinner->SetAlpha(0);
    AddLine(ConnectFailureText(m_job.GetFailure()), 0);
    m_failed = true;
    CSurfText* last = m_lines[(m_ring + 1) % kLines];
    last->SetLook(last->GetTextUnits(), kFailedTextColour, last->GetRequestedFontSize(), last->GetTextFlags(),
                  last->GetWrapMode(), last->GetMaxLines());
    Invalidate();
}

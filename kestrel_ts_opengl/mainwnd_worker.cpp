// CMainWnd: the worker thread, link changes, the hello message and the
// remote-access dialog's answers.
#include "kestrel_ts_opengl/mainwnd.h"

#include <algorithm>
#include <chrono>

#include "kestrel_ts_opengl/dispatch_audio_in.h"
#include "kestrel_ts_opengl/hello.h"
#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "tq_surf/launcher/launch_page.h"
#include "platform/gfx/msgbox.h"
#include "platform/os/file.h"
#include "tq_comm/tqquery.h"
#include "tq_graphics/fontserver.h"
#include "tq_graphics/tqfontserver.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/rtsp_server.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqsocket.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

namespace {

constexpr char kConnectionClosedText[] = "The Connection to the System has been Closed";
constexpr char kViewerTitle[] = "MORV Viewer";

uint32_t WorkerThreadProc(void* param)
{
    ThreadStartHook();
    return static_cast<CMainWnd*>(param)->WorkerLoop();
}

// The largest bundle file the font server loads: its name (at most the
// core library's 25,000-byte string), five words and the packed stream.
// Kept in step with the server's own limit (tqfontserver.cpp).
constexpr uint64_t kFontBundleFileMaxBytes = 4 + 25000 + 20 + uint64_t(kFontBundleMaxPacked);

// The size the hello announces: that of a bundle the font server would
// load. A bundle it refuses (a file too large, or no regular file) counts
// as none: announced, it would keep the controller from sending the
// bundle that replaces it.
uint32_t FontBundleBytes()
{
    int64_t size = 0;
    platform::FileHandle h = platform::OpenFileToRead(GetFontBundlePath(), kFontBundleFileMaxBytes, nullptr, &size);
    if (h == platform::kNoFile)
        return 0;
    platform::CloseFile(h);
    if (size < 0 || size > INT32_MAX)
        return 0;
    return static_cast<uint32_t>(size);
}

} // namespace

// ---- worker ------------------------------------------------------------------

void CMainWnd::StartWorker()
{
    m_runFlags.fetch_or(RUN_WORKER);
    if (!m_worker.IsRunning())
        m_worker.Start(WorkerThreadProc, this, kWorkerStackBytes, "Worker");
}

bool CMainWnd::IsWorkerRunning()
{
    return m_worker.IsRunning();
}

bool CMainWnd::StopWorker()
{
    // Both are told at once and waited for together: each ends at its
    // next pass, and its end wakes this wait (no polling).
    m_runFlags.fetch_and(~RUN_WORKER);
    m_queueEvent.Set();
    WakeWorker();
    // Voice models being made stop after the session in hand.
    AbandonVoiceLoad(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kThreadStopMaxMs);
    auto left = [&deadline] {
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return uint32_t(std::max<int64_t>(ms.count(), 0));
    };
    bool stopped = true;
    for (CTQThread* t : {&m_worker, &m_messageThread}) {
        if (!t->WaitForExit(left())) {
            DebugTraceError("ERROR: a thread still runs %u ms after it was told to stop\n", kThreadStopMaxMs);
            ReportAssert("mainwnd", 1180, 1);
            stopped = false;
        }
    }
    // Again for one the worker's last pass started. That thread holds
    // nothing of the window: one still in a session's set-up is left to
    // finish on its own. (A worker that still runs may yet start one: the
    // window is then left to the process's end.)
    if (stopped) {
        AbandonVoiceLoad(true);
        if (!m_voiceLoader.WaitForExit(left()))
            m_voiceLoader.Kill();
    }
    if (!stopped)
        m_workerDetached = true;
    return !m_workerDetached.load();
}

uint32_t CMainWnd::WorkerLoop()
{
    uint32_t start = TQGetTickCount();
    m_runFlags.fetch_or(RUN_SEND_UI_STATE | RUN_SEND_SERVERS_REQUEST);
    while (m_runFlags.load() & RUN_WORKER) {
        // The session: receives and routes for up to one pump time. A
        // link that is down answers at once; wait the pump time instead.
        int pumped = m_pSession != nullptr ? m_pSession->Pump(WorkerWaitMs()) : TQ_PUMP_LINK_DOWN;
        if (pumped == TQ_PUMP_LINK_DOWN)
            std::this_thread::sleep_for(std::chrono::milliseconds(kWorkerPumpMs));
        // The audio player: played blocks, the microphone stream's blocks.
        if (CClientAudioPlayer* player = GetAudioPlayer())
            player->Pump();

        // The relay-server list, once, 2 s after the start.
        if ((m_runFlags.load() & RUN_SEND_SERVERS_REQUEST) && GetTickDelta(start) > kServersRequestDelayMs) {
            m_runFlags.fetch_and(~RUN_SEND_SERVERS_REQUEST);
            CTQMSG request(0, TQMSG_SERVERS_FILE_REQUEST, 0, 1);
            request.PutString(CTQString(kServersFilePath));
            SendToController(&request);
        }
        // The UI state, 1 s after the start and whenever asked again.
        if ((m_runFlags.load() & RUN_SEND_UI_STATE) && GetTickDelta(start) > kUIStateDelayMs) {
            m_runFlags.fetch_and(~RUN_SEND_UI_STATE);
            CTQMSG state(0, TQMSG_UI_STATE, 0, 1);
            state.PutU32(kUIStateValue);
            SendToController(&state);
        }
        // A new voice configuration: its model files, then the stream server.
        ApplyPendingVoiceConfig();
        // The remote-access reset the user confirmed.
        if (m_remoteResetPending.exchange(false))
            RunRemoteAccessReset();
        // A window size that has been still for a moment.
        ReportWindowSize();
    }
    // No pump follows: a burst still marked would hold the main loop's
    // frames up to their hand-over limit for nothing.
    if (m_pSession != nullptr)
        m_pSession->EndBacklog();
    return 0;
}

int CMainWnd::WorkerWaitMs()
{
    // The short pump while something the worker serves runs on a clock:
    // sound being played or recorded (its completions and blocks), an
    // output that still holds its device and gives it back after a quiet
    // time (one that gave it back closes on the idle clock), the delayed
    // start-up requests and a window size waiting to be reported. Otherwise a quiet link only
    // needs its idle rule checked when it falls due: a record ends the wait
    // at once, and whatever another thread leaves for the worker (a size,
    // a sound, a request to resend the state, the stop) wakes it
    // (WakeWorker).
    if (m_runFlags.load() & (RUN_SEND_UI_STATE | RUN_SEND_SERVERS_REQUEST))
        return kWorkerPumpMs;
    if (GetState() & ROOT_STATE_SIZE_WAITING)
        return kWorkerPumpMs;
    if (CClientAudioPlayer* player = GetAudioPlayer()) {
        if (player->IsActive() || player->HoldsOutputDevice() || player->GetQueuedClipCount() > 0)
            return kWorkerPumpMs;
    }
    if (m_remoteResetPending.load() || m_pSession == nullptr)
        return kWorkerPumpMs;
    return std::min(m_pSession->GetIdleRuleDueMs(), kWorkerIdleMaxMs);
}

void CMainWnd::WakeWorker()
{
    if (m_pSession != nullptr)
        m_pSession->WakeReceiver();
}

void CMainWnd::ReportWindowSize()
{
    if (!(GetState() & ROOT_STATE_SIZE_WAITING) || GetTickDelta(m_resizeTick.load()) <= kResizeReportDelayMs)
        return;
    int w = 0, h = 0;
    if (!GetClientSize(&w, &h) || w < kMinReportedSize || h < kMinReportedSize) {
        ClearRootBits(ROOT_STATE_SIZE_WAITING);
        return;
    }
    int layout = m_layoutIndex;
    {
        CTQLock lock(&m_renderLock);
        CDXYRect r = GetRect(layout);
        SetLayoutRect(layout, CDXYRect(r.x, r.y, w, h), 1);
        // The remote-access dialog covers the window whatever its size.
        if (CSurf* dialog = m_pDialog.load())
            dialog->SetLayoutRect(layout, CDXYRect(0, 0, w, h), 1);
    }
    CTQMSG size(0, TQMSG_UI_WINDOW_SIZE, 0, 1);
    size.PutU32(static_cast<uint32_t>(layout));
    size.PutU32(static_cast<uint32_t>(w));
    size.PutU32(static_cast<uint32_t>(h));
    SendToController(&size);
    ClearRootBits(ROOT_STATE_SIZE_WAITING);
    SetRootBits(ROOT_STATE_SIZE_CHANGED | ROOT_STATE_RESET_DRAW_RECT | SURF_STATE_REDRAW);
}

// ---- link changes ------------------------------------------------------------

void CMainWnd::OnConnectionState(int connected)
{
    // The controller's audio stream belonged to the link that changed.
    m_controllerAudio.Reset();
    // The stream clients belonged to the link that changed, and so do
    // voice models still being made for it.
    AbandonVoiceLoad(false);
    if (CRTSPServer* server = GetStreamServer())
        server->DetachAllClients();
    StopCamera();
    if (connected) {
        bool launcher = false;
        {
            // The launcher goes: its deletion (and the joining of its
            // threads) happens on the main thread.
            CTQLock lock(&m_renderLock);
            m_launcherPending = false;
            if (m_pLauncherPage != nullptr) {
                RemoveChild(m_pLauncherPage);
                AddToGarbage(m_pLauncherPage);
                m_pLauncherPage = nullptr;
                launcher = true;
            }
        }
        // The controller's pages take any size the user gives the window.
        if (launcher)
            GfxSetMinimumSize(m_window.GetWindowId(), 0, 0);
        if (launcher || m_sessionTag.load() == 0)
            SendHello();
        else
            ReportAssert("mainwnd", 1213, 1);
        return;
    }

    // A font transfer cannot go on over another link: its partial file goes.
    m_fontDownload.Abort();
    // A start with nothing to go back to ends: the frame in progress (and
    // any before the end) stops at its next surf instead of holding up the
    // render lock the tree's discard needs.
    const bool ending = m_pSession != nullptr && m_pSession->GetClientKind() == CLIENT_KIND_VIEWER;
    if (ending)
        m_linkEnded = true;
    {
        CTQLock lock(&m_renderLock);
        if (m_pLauncherPage == nullptr) {
            // What the tree plays over the link's life ends now, before the
            // box below holds up the main thread and its garbage: a camera
            // streaming over UDP streams on until its session's TEARDOWN.
            // No surf waits here for its peer.
            OnDisconnect();
            // The dialogs go with the rest (AddToGarbage forgets them).
            DiscardChildren();
        }
    }
    if (ending) {
        // A handed-over or loopback start has nothing to go back to: tell
        // the user and end. The box belongs on the main thread.
        if (IsMainThread()) {
            ShowConnectionClosed();
        } else {
            m_connectionClosedPending = true;
            GfxWake();
        }
        return;
    }
    // The launcher takes over; its surfs are made on the main thread.
    m_runFlags.fetch_and(~RUN_WORKER);
    {
        CTQLock lock(&m_renderLock);
        if (m_pLauncherPage != nullptr)
            return;
        m_launcherPending = true;
    }
    if (IsMainThread())
        ShowLauncherPage();
    else
        GfxWake();
}

void CMainWnd::ShowLauncherPage()
{
    CTQLock lock(&m_renderLock);
    if (!m_launcherPending.exchange(false) || m_pLauncherPage != nullptr)
        return;
    auto* page = new CUserLaunchPage(this, GetClientRect(0), GetClientRect(1), 1, m_pSession);
    AppendChild(page);
    m_pLauncherPage = page;
    Invalidate();
    // The launcher's pages are laid out for this size at least; a smaller
    // window (a small /WNDDX: /WNDDY:) is made that large.
    GfxSetMinimumSize(m_window.GetWindowId(), kLaunchMinWidth, kLaunchMinHeight);
}

void CMainWnd::ClearLauncherPage()
{
    CTQLock lock(&m_renderLock);
    m_pLauncherPage = nullptr;
    GfxSetMinimumSize(m_window.GetWindowId(), 0, 0);
}

CSurf* CMainWnd::GetLauncherPage()
{
    CTQLock lock(&m_renderLock);
    return m_pLauncherPage;
}

void CMainWnd::ApplyLauncherSize()
{
    CTQLock lock(&m_renderLock);
    if (m_pLauncherPage == nullptr)
        return;
    int w = 0, h = 0;
    if (!GetClientSize(&w, &h) || w < kMinReportedSize || h < kMinReportedSize)
        return;
    const int layout = m_layoutIndex;
    CDXYRect r = GetRect(layout);
    SetLayoutRect(layout, CDXYRect(r.x, r.y, w, h), 1);
    m_pLauncherPage->SetLayoutRect(layout, CDXYRect(0, 0, w, h), 0);
    // The size still waits to be reported: the hello of the next link
    // takes it.
    SetRootBits(ROOT_STATE_SIZE_CHANGED | ROOT_STATE_RESET_DRAW_RECT | SURF_STATE_REDRAW);
}

void CMainWnd::ShowConnectionClosed()
{
    // A link that never opened was not closed: the box says what failed.
    if (!m_startFailure.empty())
        ShowMessageBox(kViewerTitle, m_startFailure.c_str(), GFX_BOX_ERROR);
    else
        ShowMessageBox(kViewerTitle, kConnectionClosedText, GFX_BOX_INFORMATION);
    PostDestroy();
}

// ---- hello -------------------------------------------------------------------

void CMainWnd::SendHello()
{
    int layout = m_layoutIndex;
    if (GetState() & ROOT_STATE_SIZE_WAITING) {
        int w = 0, h = 0;
        if (GetClientSize(&w, &h) && w > 0 && h > 0) {
            CTQLock lock(&m_renderLock);
            CDXYRect r = GetRect(layout);
            SetLayoutRect(layout, CDXYRect(r.x, r.y, w, h), 1);
        }
        ClearRootBits(ROOT_STATE_SIZE_WAITING);
        SetRootBits(ROOT_STATE_SIZE_CHANGED);
    }

    HelloFields f;
    f.sinkId = GetSinkId();
    f.sessionTag = m_sessionTag.load();
    CDXYRect r0 = GetRect(0);
    CDXYRect r1 = GetRect(1);
    f.width0 = static_cast<uint32_t>(r0.dx);
    f.height0 = static_cast<uint32_t>(r0.dy);
    f.width1 = static_cast<uint32_t>(r1.dx);
    f.height1 = static_cast<uint32_t>(r1.dy);
    f.layoutIndex = static_cast<uint32_t>(layout);
    f.fontBundleBytes = FontBundleBytes();
    SetCachedKeys(f, m_pResources);
    if (CRTSPServer* server = GetStreamServer())
        f.cameraSizes = server->GetCameraSizes();
    uint8_t mac[6];
    GetAdapterAddress(0, &f.address, &f.mask, mac);
    CTQMSG* hello = BuildHelloMessage(f);
    if (hello == nullptr) {
        ReportAssert("mainwnd", 1260, 1);
        return;
    }
    SendToController(hello);
    delete hello;
}

// ---- the remote-access dialog ------------------------------------------------

void CMainWnd::CloseDialog()
{
    CTQLock lock(&m_renderLock);
    // An earlier one still fading goes now.
    RemoveClosingDialog();
    CSurf* dialog = m_pDialog.exchange(nullptr);
    if (dialog == nullptr)
        return;
    m_pClosingDialog = dialog;
    // It leaves the tree when the fade has settled (main loop); nothing
    // waits for that here.
    dialog->FadeTo(0, 250);
}

void CMainWnd::ShowRemoteAccessDialog(bool question)
{
    static const std::u16string kText = u"Controller Remote Access Error\nReset Remote Access and reboot?";
    CTQLock lock(&m_renderLock);
    if (m_pDialog != nullptr)
        CloseDialog();
    const CTQRect r0 = GetWindowArea(0), r1 = GetWindowArea(1);
    CLauncherModalDialog* dialog =
        question ? static_cast<CLauncherModalDialog*>(new CConfirmDialog(this, r0, r1, kText, this))
                 : new CMessageDialog(this, r0, r1, kText, this);
    dialog->SetAlpha(0);
    AppendChild(dialog);
    dialog->FadeTo(255, 250);
    m_pDialog = dialog;
}

void CMainWnd::RemoveClosingDialog()
{
    CTQLock lock(&m_renderLock);
    // Still in the tree: a dialog that left it otherwise was forgotten then.
    CSurf* dialog = m_pClosingDialog.load();
    if (dialog == nullptr)
        return;
    if (dialog->GetParent() == this)
        RemoveChild(dialog);
    AddToGarbage(dialog);
}

void CMainWnd::OnDialogOK()
{
    if (m_pDialog == nullptr)
        return;
    CloseDialog();
    // The query waits for the controller's answer; only the thread that
    // pumps the session can receive it, so the worker runs it.
    m_remoteResetPending = true;
    WakeWorker();
}

void CMainWnd::OnDialogCancel()
{
    if (m_pDialog == nullptr)
        return;
    CloseDialog();
}

void CMainWnd::RunRemoteAccessReset()
{
    if (m_pSession == nullptr || !m_pSession->IsConnected())
        return;
    CTQQuery query(m_pSession);
    CTQMSG request(0, TQMSG_SERVERS_FILE_QUERY, 0, 1);
    request.PutString(CTQString(kServersFilePath));
    if (query.SendRequest(&request)) {
        // The answer is not examined; the wait gives up at shutdown.
        uint32_t start = TQGetTickCount();
        while ((m_runFlags.load() & RUN_WORKER) && GetTickDelta(start) < static_cast<uint32_t>(kQueryTimeoutMs)) {
            if (m_pSession->WaitForSink(query.GetSinkId(), kWorkerPumpMs))
                break;
            if (!m_pSession->IsConnected())
                break;
        }
        query.SetTimeout(0);
        CTQMSG* reply = nullptr;
        query.WaitReply(&reply);
    }
    CTQMSG reset(0, TQMSG_REMOTE_ACCESS_RESET, 0, 1);
    SendToController(&reset);
    // Its Ok runs the same handling again.
    ShowRemoteAccessDialog(false);
}

// CMainWnd: construction, destruction and the services it offers.
#include "kestrel_ts_opengl/mainwnd.h"

#include <algorithm>
#include <chrono>

#include "kestrel_ts_opengl/dispatch_audio_in.h"
#include "kestrel_ts_opengl/dispatch_relaystreams.h"
#include "kestrel_ts_opengl/kestrel_ts_opengl.h"
#include "platform/audio/audio_device.h"
#include "platform/gfx/gl.h"
#include "platform/gfx/msgbox.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_graphics/rescache.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/tqwav.h"
#include "tq_surf/surf_factory.h"

namespace {

std::atomic<CMainWnd*> g_pMainWnd{nullptr};
// The session whose worker collects the sound devices' completions: a sound
// that starts on any thread wakes it (it sleeps while none plays).
std::atomic<CTQServer*> g_soundSession{nullptr};

void WakeSoundPump()
{
    if (CTQServer* session = g_soundSession.load())
        session->WakeReceiver();
}

// Controller-ordered waits of the dispatching thread (an animation batch
// that plays) are taken in slices of this: the worker's stop and the
// program's end are looked at between them.
constexpr uint32_t kBatchWaitSliceMs = 50;
// How often the settle wait asks whether what it waits for has ended: what
// a widget keeps animating never lets the main loop report the settling.
constexpr uint32_t kBatchPollMs = 20;

uint32_t MsSince(std::chrono::steady_clock::time_point start)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    return uint32_t(std::clamp<int64_t>(ms.count(), 0, UINT32_MAX));
}

// Waits up to ms (0: looks once) for what ends such a wait early: the
// program's or the worker's end, or the end of the link (the peer's close,
// seen at once: the session reads the records before it ahead, up to its
// bound, and they are dispatched after the wait). true when it came.
bool BatchWaitOver(CTQServer* session, const std::atomic<uint32_t>& runFlags, uint32_t ms)
{
    if ((runFlags.load() & (RUN_MAIN_LOOP | RUN_WORKER)) != (RUN_MAIN_LOOP | RUN_WORKER))
        return true;
    if (session != nullptr)
        return session->WaitLinkEnded(int(ms));
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return false;
}

uint16_t SinkIdFrom(CTQServer* session)
{
    return session != nullptr ? session->NewSinkId() : 0;
}

} // namespace

CMainWnd* GetMainWnd()
{
    return g_pMainWnd.load(std::memory_order_acquire);
}

int ComputeLoopWait(bool animating, bool timers, int64_t timerDueMs, uint32_t msSinceStep,
                    uint32_t smallestFrameInterval)
{
    int64_t wait = kWaitNoLimit;
    if (animating || (timers && timerDueMs < 0))
        wait = msSinceStep >= static_cast<uint32_t>(kFrameIntervalMs) ? 0 : kFrameIntervalMs - msSinceStep;
    else if (timers)
        wait = timerDueMs;
    if (smallestFrameInterval != 0 && (wait < 0 || static_cast<int64_t>(smallestFrameInterval) < wait))
        wait = smallestFrameInterval;
    if (wait < 0)
        return kWaitNoLimit;
    return wait < 1 ? 1 : static_cast<int>(wait);
}

int TreeFrameWait(uint32_t msSinceTreeChange)
{
    // RenderIfDirty draws once more than kTreeChangeDrawMs have passed.
    if (msSinceTreeChange >= kTreeChangeDrawMs)
        return 1;
    return static_cast<int>(kTreeChangeDrawMs - msSinceTreeChange + 1);
}

int PictureFrameWait(int64_t sinceShown, int64_t interval, int64_t frequency)
{
    if (sinceShown < 0 || sinceShown >= interval || frequency <= 0)
        return 0;
    return static_cast<int>(((interval - sinceShown) * 1000 + frequency - 1) / frequency);
}

CMainWnd::CMainWnd(const CTQRect& rect0, const CTQRect& rect1, int layoutIndex, uint32_t windowFlags,
                   CTQServer* session)
    : CSurfRect(nullptr, 0, rect0, rect1, 1, kSurfTypePlain), CSocketSink(SinkIdFrom(session)), m_pSession(session),
      m_mainThread(std::this_thread::get_id()), m_layoutIndex(layoutIndex == 1 ? 1 : 0), m_windowFlags(windowFlags)
{
    uint32_t now = TQGetTickCount();
    m_resizeTick = now;
    m_treeChangeTick = now;
    m_stepWatch.Start();
    if (GetSurfRoot() != nullptr)
        ReportAssert("mainwnd", 168, 1);
    SetSurfRoot(this);
    g_pMainWnd.store(this, std::memory_order_release);
    m_pResources = new CResourceManager(GetCacheFolderPath().c_str());
    if (CGraphicStore* store = GetGraphicStore())
        store->SetResourceManager(m_pResources);

    // The window is made at the root's size: its area is that until GL
    // fits it to the drawable.
    FitWindowArea();
    // The highlight cursor starts parked on the root, at most 256 x 256 in
    // the middle of the screen.
    CDXYRect cursorRect = GetClientRect(m_layoutIndex);
    cursorRect.ShrinkSize(256, 256);
    m_pCursor = new CSurfCursor(this, cursorRect, cursorRect);
    m_pCursor->MoveToSurf(m_layoutIndex, GetId(), 0, 500);
    if (m_pSession != nullptr) {
        m_pSession->SetMainSink(this);
        m_pSession->AddListener(this);
        g_soundSession.store(m_pSession);
        platform::SetAudioActivityHook(&WakeSoundPump);
    }
}

CMainWnd::~CMainWnd()
{
    // The capture thread calls into the window until it has stopped.
    StopCamera();
    m_controllerAudio.Close();
    m_relayStreams.Close();
    if (m_pSession != nullptr) {
        m_pSession->SetMainSink(nullptr);
        m_pSession->RemoveListener(this);
        g_soundSession.store(nullptr);
    }
    // The tree goes while the root still answers the surfs' destructors.
    {
        CTQLock lock(&m_renderLock);
        DeleteChildren();
        m_pDialog = nullptr;
        m_pClosingDialog = nullptr;
        DeleteCameraPreview();
    }
    ProcessDeferred();
    delete m_pCursor;
    m_pCursor = nullptr;
    DeleteQueuedMessages();
    if (CGraphicStore* store = GetGraphicStore(); store != nullptr && store->GetResourceManager() == m_pResources)
        store->SetResourceManager(nullptr);
    delete m_pResources;
    m_pResources = nullptr;
    g_pMainWnd.store(nullptr, std::memory_order_release);
    SetSurfRoot(nullptr);
}

// ---- root services ------------------------------------------------------

void CMainWnd::AddAnimatingSurf(CSurf* surf)
{
    if (m_animating.Add(surf))
        GfxWake();
}

void CMainWnd::RemoveAnimatingSurf(CSurf* surf)
{
    m_animating.Remove(surf);
}

void CMainWnd::SetAnimationStartAll(int64_t time)
{
    m_animating.SetAnimationStartAll(time);
}

void CMainWnd::AddTimer(CSurf* surf, uint32_t intervalMs, int repeat)
{
    m_timers.Add(surf, intervalMs, repeat);
    Wake();
}

void CMainWnd::RemoveTimers(CSurf* surf)
{
    m_timers.RemoveTimers(surf);
}

void CMainWnd::AddToGarbage(CSurf* surf)
{
    if (surf == nullptr) {
        DebugTraceError("ERROR: NULL SURF IN ADDTOGARBAGE\n");
        return;
    }
    // Queued, it is no longer the dialog: a later close must not queue it
    // again.
    ForgetDialog(surf);
    surf->Detach();
    // The caller may hold the render lock, which the main loop needs before
    // it can delete anything: the list grows instead of making it wait.
    if (m_deferredSurfs.Add(surf))
        Wake();
}

void CMainWnd::AddFrameRateClient(CSurf* surf, uint32_t intervalMs)
{
    std::lock_guard<std::mutex> lock(m_rateLock);
    if (m_rateCount >= kFrameRateClientsMax) {
        ReportAssert("mainwnd", 4733, 1);
        return;
    }
    m_rateClients[m_rateCount] = surf;
    m_rateIntervals[m_rateCount] = intervalMs;
    ++m_rateCount;
    uint32_t smallest = m_rateIntervals[0];
    for (int i = 1; i < m_rateCount; ++i)
        smallest = m_rateIntervals[i] < smallest ? m_rateIntervals[i] : smallest;
    m_smallestInterval = smallest;
    Wake();
}

void CMainWnd::RemoveFrameRateClient(CSurf* surf)
{
    std::lock_guard<std::mutex> lock(m_rateLock);
    int kept = 0;
    for (int i = 0; i < m_rateCount; ++i) {
        if (m_rateClients[i] == surf)
            continue;
        m_rateClients[kept] = m_rateClients[i];
        m_rateIntervals[kept] = m_rateIntervals[i];
        ++kept;
    }
    for (int i = kept; i < m_rateCount; ++i)
        m_rateClients[i] = nullptr;
    m_rateCount = kept;
    uint32_t smallest = 0;
    for (int i = 0; i < m_rateCount; ++i)
        smallest = (i == 0 || m_rateIntervals[i] < smallest) ? m_rateIntervals[i] : smallest;
    m_smallestInterval = smallest;
}

void CMainWnd::Wake()
{
    // Another thread's wake is never dropped: the loop may wait without a
    // limit once the step is over.
    if (m_stepping.load() == 0 || !IsMainThread())
        GfxWake();
}

void CMainWnd::OnTreeChanged()
{
    m_treeChangeTick = TQGetTickCount();
    SetRootBits(SURF_STATE_TREE_CHANGED);
}

void CMainWnd::ForgetSurf(CSurf* surf)
{
    CSurfRoot::ForgetSurf(surf);
    RemoveFrameRateClient(surf);
    RemoveFilter(surf);
    ForgetDialog(surf);
}

void CMainWnd::ForgetDialog(CSurf* surf)
{
    // The dialogs are the root's own children: a surf that leaves is one of
    // them or holds neither.
    CSurf* dialog = surf;
    m_pDialog.compare_exchange_strong(dialog, nullptr);
    dialog = surf;
    m_pClosingDialog.compare_exchange_strong(dialog, nullptr);
}

// ---- root state ------------------------------------------------------------

void CMainWnd::SetState(uint32_t state)
{
    // The word lives in m_rootState alone (GetState reads it): threads race
    // on the root's state, and the surf's own plain field would be a data
    // race.
    uint32_t old = m_rootState.exchange(state);
    WakeFor(state & ~old);
}

uint32_t CMainWnd::GetState()
{
    return m_rootState.load();
}

void CMainWnd::SetRootBits(uint32_t bits)
{
    uint32_t old = m_rootState.fetch_or(bits);
    WakeFor(bits & ~old);
}

void CMainWnd::WakeFor(uint32_t bits)
{
    // A frame to draw, or a changed tree whose hold the loop must time.
    // Only bits that were clear: a bit already set has woken its thread,
    // which has not taken it yet (a burst of tree records wakes the loop
    // once, not once a record).
    if (bits & (SURF_STATE_REDRAW | SURF_STATE_TREE_CHANGED))
        Wake();
    if (bits & ROOT_STATE_SIZE_WAITING)
        WakeWorker();
}

void CMainWnd::ClearRootBits(uint32_t bits)
{
    m_rootState.fetch_and(~bits);
}

// ---- services ----------------------------------------------------------------

void CMainWnd::ResetAnimationsSettled()
{
    m_settled.Reset();
}

void CMainWnd::WaitAnimationsSettled()
{
    if (IsMainThread())
        return;
    // What runs now and will be done within the cap is waited for, whoever
    // started it: the batch's own animations, and a fade the controller
    // sent just before the batch (the records after the batch expect it
    // over). Each is taken as it stands now. An animation that runs past
    // the cap, ordered minutes or hours long, cannot settle in time, and a
    // follow move has no end of its own; one that a widget starts during
    // the wait, or a new end it gives a running one, would start again as
    // fast as the wait asks. Waiting for any of them would hold every batch
    // for the whole cap, and batches that come once a second would fall
    // behind without end. The main loop's report of the settling wakes the
    // wait (it may come from before the batch, or never while a widget
    // keeps animating), and the snapshot is looked at again then and
    // between slices. The link's end or the program's cuts the wait short.
    const int64_t start = TQGetPerfCounter();
    const int64_t deadline = start + int64_t(kSettledWaitMs) * GetPerfFrequency() / 1000;
    const CSurfAnimatingList::SettleSnapshot snapshot = m_animating.TakeSettleSnapshot(deadline);
    if (snapshot.empty())
        return;
    PauseSessionBacklog(true);
    while (!BatchWaitOver(m_pSession, m_runFlags, 0)) {
        const int64_t now = TQGetPerfCounter();
        if (now >= deadline || !m_animating.IsSettling(snapshot, now))
            break;
        const int64_t left = std::max<int64_t>(1, PerfElapsedMs(now, deadline));
        m_settled.Wait(uint32_t(std::min<int64_t>(kBatchPollMs, left)));
    }
    PauseSessionBacklog(false);
}

void CMainWnd::SleepMs(uint32_t ms)
{
    // A batch that plays: the frames go on while the records behind it
    // wait. The wait is the controller's; only the link's end or the
    // program's cuts it short: the records after a closed link are the
    // last, and the box that ends the program follows them.
    PauseSessionBacklog(true);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t spent = 0; spent < ms; spent = MsSince(start)) {
        if (BatchWaitOver(m_pSession, m_runFlags, std::min(kBatchWaitSliceMs, ms - spent)))
            break;
    }
    PauseSessionBacklog(false);
}

void CMainWnd::PauseSessionBacklog(bool paused)
{
    if (m_pSession != nullptr)
        m_pSession->PauseBacklog(paused);
}

void CMainWnd::MoveCursorToSurf(uint32_t surfId, int a, int b, int c, int d, uint32_t ms)
{
    CTQLock lock(&m_renderLock);
    CSurf* surf = FindSurf(surfId);
    if (surf == nullptr || m_pCursor == nullptr)
        return;
    for (CSurf* p = surf->GetParent(); p != nullptr; p = p->GetParent()) {
        int scroll = p->EnsureVisible(surf);
        if (scroll != 0) {
            ms = static_cast<uint32_t>(scroll);
            break;
        }
    }
    m_pCursor->MoveToSurf(m_layoutIndex, surfId, c - b, ms);
    m_pCursor->SetShape(a, b, d);
}

void CMainWnd::SetCursorRect(const CTQRect& rect, uint32_t ms)
{
    if (m_pCursor != nullptr)
        m_pCursor->MoveToRect(rect, ms);
}

int CMainWnd::PostMainThreadProc(CMainThreadProc* proc)
{
    if (proc == nullptr)
        return 0;
    {
        CTQLock lock(&m_procLock);
        if (m_procCount >= kProcQueueMax)
            return 0;
        m_procQueue[m_procCount++] = proc;
    }
    Wake();
    return 1;
}

bool CMainWnd::WaitProceduresDone(uint32_t ms)
{
    return m_procsDone.Wait(ms);
}

void CMainWnd::RunProcedures()
{
    bool ran = false;
    std::vector<std::pair<uint32_t, bool>> focus;
    {
        CTQLock lock(&m_procLock);
        for (int i = 0; i < m_procCount; ++i) {
            CMainThreadProc* p = m_procQueue[i];
            m_procQueue[i] = nullptr;
            p->Run();
            ran = true;
        }
        m_procCount = 0;
        focus.swap(m_focusRequests);
    }
    if (ran)
        m_procsDone.Set();
    if (!focus.empty()) {
        // The edit text may have gone since the request was queued.
        CTQLock lock(m_renderLock);
        for (const auto& [id, take] : focus)
            ApplyFocusRequest(FindSurf(id), take);
    }
}

void CMainWnd::SetVolume(int unused, int volume)
{
    (void)unused;
    m_uiVolume = volume;
    if (CClientAudioPlayer* player = GetAudioPlayer())
        player->SetVolume(volume);
}

void CMainWnd::AddFilter(CSurf* filter)
{
    if (filter == nullptr || m_filterCount >= kFiltersMax)
        return;
    m_filters[m_filterCount++] = filter;
}

void CMainWnd::RemoveFilter(CSurf* filter)
{
    int kept = 0;
    for (int i = 0; i < m_filterCount; ++i) {
        if (m_filters[i] != filter)
            m_filters[kept++] = m_filters[i];
    }
    for (int i = kept; i < m_filterCount; ++i)
        m_filters[i] = nullptr;
    m_filterCount = kept;
}

void CMainWnd::InvalidateCaches()
{
    CTQLock lock(&m_renderLock);
    MarkSubtree(SURF_STATE_CACHE_DIRTY);
    SetRootBits(SURF_STATE_REDRAW);
}

void CMainWnd::DispatchControllerMessage(CTQMSG* msg)
{
    HandleControllerMessage(msg);
}

void CMainWnd::SetViewport()
{
    glViewport(0, 0, m_viewWidth, m_viewHeight);
}

void CMainWnd::FitWindowArea()
{
    const CDXYRect r = GetClientRect(m_layoutIndex);
    int w = 0, h = 0;
    m_window.GetSize(&w, &h);
    m_viewWidth = std::max(w > 0 ? std::min(r.dx, w) : r.dx, 0);
    m_viewHeight = std::max(h > 0 ? std::min(r.dy, h) : r.dy, 0);
}

void CMainWnd::FitViewport()
{
    FitWindowArea();
    SetViewport();
    ComputeProjection();
}

void CMainWnd::StopMainLoop()
{
    m_runFlags.fetch_and(~RUN_MAIN_LOOP);
}

bool CMainWnd::SendToController(CTQMSG* msg)
{
    return m_pSession != nullptr && m_pSession->IsConnected() && m_pSession->Send(msg);
}

bool CMainWnd::SendToControllerPaced(uint64_t key, CTQMSG* msg, bool now)
{
    return m_pSession != nullptr && m_pSession->IsConnected() && m_pSession->SendPaced(key, msg, now);
}

CTQString CMainWnd::GetAppDataFolder()
{
    return ::GetAppDataFolder();
}

int CMainWnd::RunProgram(const CTQString& target)
{
    return ::RunProgram(target);
}

void CMainWnd::PostEditTextFocus(CSurf* edit)
{
    QueueFocusRequest(edit, true);
}

void CMainWnd::PostEditTextUnfocus(CSurf* edit)
{
    QueueFocusRequest(edit, false);
}

void CMainWnd::QueueFocusRequest(CSurf* edit, bool focus)
{
    if (edit == nullptr)
        return;
    {
        CTQLock lock(m_procLock);
        m_focusRequests.emplace_back(edit->GetId(), focus);
    }
    Wake();
}

// ---- deferred release --------------------------------------------------------

void CMainWnd::ProcessDeferred()
{
    std::vector<CSurf*> surfs = m_deferredSurfs.TakeAll();
    if (!surfs.empty()) {
        CTQLock lock(m_renderLock);
        for (CSurf* s : surfs)
            delete s;
    }
    ReleaseDeferredObjects();
    // The names those surfs, images and objects (and other threads) gave up.
    FlushGLReleases();
}

void CMainWnd::AddToGarbage(CDIBDC32* image)
{
    if (image == nullptr) {
        DebugTraceError("ERROR: NULL DIB IN ADDTOGARBAGE\n");
        return;
    }
    if (m_deferredImages.Add(image))
        Wake();
}

void CMainWnd::ReleaseRenderObjectLater(CRenderObject* object)
{
    if (object == nullptr)
        return;
    if (m_deferredRenderObjects.Add(object))
        Wake();
}

void CMainWnd::ReleaseDeferredObjects()
{
    std::vector<CDIBDC32*> images = m_deferredImages.TakeAll();
    std::vector<CRenderObject*> objects = m_deferredRenderObjects.TakeAll();
    if (images.empty() && objects.empty())
        return;
    CTQLock lock(m_renderLock);
    for (CDIBDC32* image : images)
        image->Release();
    // The owner's reference; the object goes with the last one.
    for (CRenderObject* object : objects)
        object->Release();
    // Image-holding surfs load their images again at their next draw.
    if (!images.empty())
        OnGraphicsChanged();
}

// ---- desktop hooks -------------------------------------------------------------

void CMainWnd::ShowMessageBox(const char* title, const char* text, int icon)
{
    // The box belongs to the main window: transient for it, centred on it,
    // and ended with it.
    GfxShowMessageBox(title, text, static_cast<GfxBoxIcon>(icon), m_window.GetWindowId());
}

void CMainWnd::PostDestroy()
{
    GfxPostDestroy();
}

bool CMainWnd::GetClientSize(int* width, int* height)
{
    if (!m_window.IsOpen())
        return false;
    m_window.GetSize(width, height);
    return true;
}

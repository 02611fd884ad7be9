// CMainWnd: the window, the GL context, the main loop and frame drawing.
//
// A frame draws only what changed since the last frame shown
// (surf_damage.h), over that frame, where the back buffer keeps it: where
// the window shows parts of the back buffer (GfxWindow::PresentRects),
// which is then never swapped, whole frames are shown as one part and
// damaged ones as their rectangles. A swap (a new window size, a window
// that refuses parts, a driver that cannot show them) may hand back any
// buffer: the next frame is whole. So are the first frame, a repaint, a
// redraw asked for on the root, and every frame while filters read the
// drawn frame. KESTREL_WHOLE_FRAMES=1 draws every frame whole, as before.
#include "kestrel_ts_opengl/mainwnd.h"

#include <algorithm>

#include "kestrel_ts_opengl/cmdline.h"
#include "platform/gfx/gl.h"
#include "platform/gfx/msgbox.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_filter.h"
#include "tq_surf/surf_frame_budget.h"

namespace {

constexpr char kWindowTitle[] = "KESTREL";
constexpr char kNeedGL2Text[] = "ERROR: Requries OpenGL 2.0 or greater";

} // namespace

// ---- window and GL -------------------------------------------------------------

bool CMainWnd::CreateMainWindow()
{
    CDXYRect r = GetClientRect(m_layoutIndex);
    GfxWindowOptions options;
    options.title = kWindowTitle;
    options.width = r.dx > 0 ? r.dx : 1024;
    options.height = r.dy > 0 ? r.dy : 576;
    options.hidden = false;
    options.resizable = true;
    // The window manager places the window, unless /WNDX: or /WNDY: asked
    // for the root's place: the window is then made at the screen's
    // top-left corner and they place the root inside it. Made there rather
    // than moved there: a move waits for the window system to answer.
    options.placed = (m_windowFlags & kWindowPlaced) != 0;
    options.x = 0;
    options.y = 0;
    if (!GfxEventsInit())
        return false;
    if (!m_window.Create(options))
        return false;
    GfxEventsSetWindow(m_window.GetWindowId());
    if (m_windowFlags & 1)
        GfxSetFullScreen(m_window.GetWindowId());
    GfxSetArrowCursor();
    // Text input runs only while an edit field has the keyboard.
    GfxEnableTextInput(false);
    m_textInputOn = false;
    m_window.ReleaseCurrent();
    return true;
}

int CMainWnd::InitGL()
{
    if (!m_window.IsOpen() || !m_window.MakeCurrent()) {
        // The window layer found no usable context: below GL 2.0, or no
        // GL at all.
        ShowMessageBox("", kNeedGL2Text, GFX_BOX_WARNING);
        return 0;
    }
    DebugTrace("GL_VERSION %s\n", m_window.GetGLVersion());

    // The layout-0 rectangle takes the real size of the drawable.
    int w = 0, h = 0;
    m_window.GetSize(&w, &h);
    if (w > 0 && h > 0) {
        CDXYRect r0 = GetRect(0);
        SetLayoutRect(0, CDXYRect(r0.x, r0.y, w, h), 1);
    }
    FitViewport();
    // Frames of new pictures come at most as often as the display shows
    // frames.
    const int refresh = m_window.GetRefreshRate();
    m_pictureInterval = GetPerfFrequency() / (refresh > 0 ? refresh : kDefaultRefreshHz);
    DebugTrace("frames of new pictures %d a second at most\n", refresh > 0 ? refresh : kDefaultRefreshHz);

    CreateShaderPrograms();
    // Changes of the tree ask for frames of what changed, unless every
    // frame is to be whole.
    m_wholeFramesAsked = GfxWholeFramesAsked();
    SetDamageTracking(true);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    m_window.ReleaseCurrent();
    m_glReady = true;
    return 1;
}

void MakeRootMatrices(int width, int height, float* view, float* model, float* projection)
{
    constexpr float kEyeZ = 1.5f;
    int w = width > 0 ? width : 1;
    int h = height > 0 ? height : 1;
    MatrixLookAt(0.0f, 0.0f, kEyeZ, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, view);
    MatrixLoadIdentity(model);
    MatrixPageProjection(w, h, CSurf::GetNearPlane(w, h), CSurf::GetFarPlane(w, h), kEyeZ, projection);
}

void CMainWnd::ComputeProjection()
{
    MakeRootMatrices(m_viewWidth, m_viewHeight, m_view, m_model, m_projection);
}

void CMainWnd::ReleaseGL()
{
    if (m_window.IsOpen())
        m_window.MakeCurrent();
    {
        CTQLock lock(&m_renderLock);
        DiscardChildren();
    }
    if (CGraphicStore* store = GetGraphicStore())
        store->ReleaseAll();
    ProcessDeferred();
    {
        // The cursor's frame texture goes while the context is current.
        CTQLock lock(&m_renderLock);
        delete m_pCursor;
        m_pCursor = nullptr;
        DeleteCameraPreview();
    }
    ProcessDeferred();
    // The kept page's names are ours to delete while the context is current.
    if (m_window.IsOpen())
        m_pageCache.ReleaseGL();
    m_glReady = false;
    // The process ends next: the window, the context and the programs in it
    // are left to its end (see LeaveForExit). Without a current context this
    // deletes only the programs' own objects.
    m_window.LeaveForExit();
    DeleteShaderPrograms();
    DebugTrace("GL released, window closed\n");
}

void CMainWnd::FlushGLReleases()
{
    CGLReleaseQueues& queues = GetGLReleaseQueues();
    if (queues.GetQueuedCount() == 0)
        return;
    if (GfxIsContextCurrent()) {
        queues.FlushDeletes();
    } else if (m_window.IsOpen() && m_window.MakeCurrent()) {
        queues.FlushDeletes();
        m_window.ReleaseCurrent();
    }
}

// ---- main loop -------------------------------------------------------------------

int CMainWnd::Run()
{
    while (m_runFlags.load() & RUN_MAIN_LOOP) {
        if (!RunPass())
            break;
    }
    return 0;
}

bool CMainWnd::RunPass()
{
    // How long to wait: with nothing animating or due, until another
    // thread or the window system wakes the loop.
    bool animating;
    {
        CTQLock lock(&m_animating.GetLock());
        animating = !m_animating.IsEmpty();
    }
    // Until the next timer is due, read from the timers themselves: one
    // added since the last timer step (from an animation's end, where the
    // loop is not woken, or by another thread) is due at once, for its
    // first poll starts its interval.
    const int64_t timerDue = m_timers.NextDueMs(TQGetPerfCounter());
    const bool timers = timerDue >= 0;
    int wait = ComputeLoopWait(animating, timers, timerDue, m_stepWatch.GetElapsedMs(), m_showingInterval);
    if (GetState() & SURF_STATE_TREE_CHANGED) {
        int treeWait = TreeFrameWait(GetTickDelta(m_treeChangeTick.load()));
        wait = wait == kWaitNoLimit ? treeWait : std::min(wait, treeWait);
    }
    // New pictures alone: until their frame is due.
    if (m_pictureRedraw.load() && !(GetState() & (SURF_STATE_REDRAW | SURF_STATE_DAMAGED))) {
        const int pictureWait = PictureWait();
        wait = wait == kWaitNoLimit ? pictureWait : std::min(wait, pictureWait);
    }
    // A registered timer counts as work for the idle making of programs,
    // as an animation does: a step of it cannot be cut short, and the
    // timer would fire only after it.
    if (m_shaderWarmUp == ShaderWarmUp::Running)
        wait = ShaderWarmUpLoopWait(wait, animating || timers);

    // GL names other threads gave up (the deferred surfs' own go further
    // down, when those surfs are deleted).
    FlushGLReleases();

    // Wait for input or a wake-up, then take every queued event. The
    // loop ends right after the event that cleared its run flag.
    // Text input is brought up to date before each event is taken: keys
    // become text as they are taken, so a field or text entry that appeared
    // while the last frame was drawn gets its first key.
    GfxEvent event;
    UpdateTextInput();
    if (GfxWaitEvent(&event, wait)) {
        do {
            if (event.type != GFX_EVENT_WAKE && event.type != GFX_EVENT_NONE)
                m_warmUpWorkTick = TQGetTickCount();
            HandleWindowEvent(event);
            if (!(m_runFlags.load() & RUN_MAIN_LOOP))
                return false;
            UpdateTextInput();
        } while (GfxWaitEvent(&event, 0));
    }

    // Requests other threads left for the main thread.
    if (m_titlePending.exchange(false)) {
        std::string title;
        {
            std::lock_guard<std::mutex> lock(m_titleLock);
            title = m_pendingTitle;
        }
        GfxSetWindowTitle(m_window.GetWindowId(), title.c_str());
    }
    if (m_connectionClosedPending.exchange(false)) {
        // The discarded page goes first: the box holds this thread until it
        // is answered, and nothing of the closed link's page may run on
        // meanwhile (deleting a surf never waits for its peers).
        ProcessDeferred();
        ShowConnectionClosed();
        // The window is closed next (its destroy event is queued): a frame
        // drawn now would only hold up the end, by seconds on a big page.
        return true;
    }

    // Deferred deletion.
    ProcessDeferred();

    // The launcher page another thread asked for.
    if (m_launcherPending.load())
        ShowLauncherPage();

    // Procedures other threads posted.
    RunProcedures();

    UpdateTextInput();

    // Timers; the next pass sleeps until the next one is due.
    if (m_timers.GetCount() > 0)
        m_timers.Poll(TQGetPerfCounter());

    // Animate and draw. The records the worker has received are applied first (a
    // batch read at once is not applied one record a frame), and a record
    // that waits for the render lock (a tree change, a property) has it
    // before the frame: frames come back to back while a page animates, and
    // a lock retaken right after it was released would be won by this
    // thread again and again. Animations step under the lock too: a step
    // reads and changes the surfs the worker changes and deletes under it
    // (the worker starts them holding the render lock, then the list's: the
    // same order). The frame is drawn under the lock and finished and shown
    // outside it: by then every command that reads the tree has been issued.
    if (m_pSession != nullptr)
        m_pSession->WaitBacklogDispatched(kRenderHandoverMaxMs);
    m_renderLock.LetWaitersIn(kRenderHandoverMaxMs);
    CSurfAnimatingList::StepResult step;
    bool drawn;
    {
        CTQLock lock(&m_renderLock);
        // Wake-ups while stepping are not needed.
        m_stepWatch.Start();
        m_stepping = 1;
        step = m_animating.Step(TQGetPerfCounter());
        m_stepping = 0;
        if (GetState() & ROOT_STATE_RESET_DRAW_RECT)
            ClearRootBits(ROOT_STATE_RESET_DRAW_RECT);
        if (GetState() & ROOT_STATE_NEVER)
            ReportAssert("mainwnd", 1925, 1);
        UpdateShowingClients(false);
        ReleaseShownPictures();
        drawn = RenderIfDirty() != 0;
    }
    const bool frameWork = drawn || m_frameGaveWay;
    if (drawn) {
        PresentFrame();
    } else if (m_frameGaveWay) {
        // A software driver rasterises what the frame drew before it gave
        // way only when something waits for it: here, outside the render
        // lock, rather than under it in the next frame's first draw that
        // reads a texture the tree drew into (see CFrameBudget).
        m_frameGaveWay = false;
        CTQLock frame(&m_frameLock);
        glFinish();
    }
    if (m_shaderWarmUp == ShaderWarmUp::Running)
        StepShaderWarmUp(frameWork);

    // The pass in which the last foreground animation ended. The
    // visibility walk reads the tree, which the worker changes under the
    // render lock.
    if (step == CSurfAnimatingList::STEP_SETTLED) {
        if (GetState() & ROOT_STATE_CHECK_VISIBILITY) {
            ClearRootBits(ROOT_STATE_CHECK_VISIBILITY);
            CTQLock lock(&m_renderLock);
            UpdateVisibility();
        }
        m_settled.Set();
        CTQLock lock(&m_renderLock);
        PurgeChildren();
        RemoveClosingDialog();
    }
    return true;
}

void CMainWnd::UpdateTextInput()
{
    // Text input (and with it the input method) follows the keyboard focus
    // and the open text entry, which takes typing from its first key.
    const bool wantText = GetFocusedEditText() != nullptr || m_textEntryId.load() != 0;
    if (wantText != m_textInputOn) {
        GfxEnableTextInput(wantText);
        m_textInputOn = wantText;
    }
}

int CMainWnd::RenderIfDirty()
{
    // A changed tree is drawn once its hold is over (what changed: the
    // surfs linked and unlinked are marked); DrawFrame clears the mark. A
    // redraw asked for on the root is whole; a surf's own asks for what
    // changed.
    const uint32_t state = GetState();
    const bool treeDue = (state & SURF_STATE_TREE_CHANGED) && GetTickDelta(m_treeChangeTick.load()) > kTreeChangeDrawMs;
    // New pictures alone wait until their frame is due (PictureWait): the
    // pictures of every view that came by then are drawn in it.
    if (!treeDue && !(state & (SURF_STATE_REDRAW | SURF_STATE_DAMAGED)) && m_showingInterval == 0) {
        if (!m_pictureRedraw.load() || PictureWait() > 0)
            return 0;
        m_pictureRedraw.store(false);
        return DrawPictureFrame() ? 1 : 0;
    }
    ClearRootBits(SURF_STATE_REDRAW | SURF_STATE_DAMAGED);
    return DrawFrame((state & SURF_STATE_REDRAW) != 0) ? 1 : 0;
}

uint32_t CMainWnd::UpdateShowingClients(bool mark)
{
    std::lock_guard<std::mutex> lock(m_rateLock);
    uint32_t smallest = 0;
    for (int i = 0; i < m_rateCount; ++i) {
        CSurf* client = m_rateClients[i];
        if (!client->CanShowPixels(this, m_layoutIndex))
            continue;
        if (mark)
            client->NoteChanged();
        if (smallest == 0 || m_rateIntervals[i] < smallest)
            smallest = m_rateIntervals[i];
    }
    m_showingInterval = smallest;
    return smallest;
}

CDXYRect CMainWnd::GetWindowArea(int layout)
{
    // The window shows the layout it was made for; the other layout's
    // rectangle stands as the controller set it.
    const CDXYRect root = GetRootRect(layout);
    const CDXYRect r = (layout == 1 ? 1 : 0) == m_layoutIndex ? WindowArea().Intersect(root) : root;
    return CDXYRect(r.x, r.y, std::max(r.dx, 0), std::max(r.dy, 0));
}

void CMainWnd::DrawTree()
{
    // The root's rectangle is the controller's to set (20118 names it as
    // any other surf): what is shown stays inside the window whatever it
    // says, and every area the pass sums is a part of the window.
    const CDXYRect rootRect = GetWindowArea(m_layoutIndex);
    CClipStack clip;
    clip.Init(rootRect);
    CSurfDrawState ds;
    ds.layout = m_layoutIndex;
    ds.pageCache = m_pageCache.Hook();
    ds.budget = m_pFrameBudget;
    ds.damage = &m_damage;
    Draw(255, &clip, m_combined, &ds);
    // A frame that gave way is never shown: nothing more goes into it.
    if (m_pFrameBudget != nullptr && m_pFrameBudget->WasSpent())
        return;
    if (ds.pageCache != nullptr && DrawsOverTree())
        ds.pageCache->NoteDrawnAnywhere();
    // The filter pass, once the whole tree is drawn, with what each filter
    // recorded while drawing (a filter leaves the list before it goes).
    for (int i = 0; i < m_filterCount; ++i)
        if (auto* filter = dynamic_cast<CSurfFilter*>(m_filters[i]))
            filter->ApplyFilter();
    // The highlight cursor over the tree, unless it is parked on the root
    // or follows nothing.
    if (CursorShown())
        DrawOverTree(m_pCursor, rootRect);
    // The local camera's preview (made or dropped before the frame), then
    // the download panel while a file comes, over everything.
    if (m_pCameraPreview != nullptr)
        DrawOverTree(m_pCameraPreview, rootRect);
    if (m_pDownloadOverlay != nullptr)
        DrawOverTree(m_pDownloadOverlay, rootRect);
}

std::vector<CSurf*> CMainWnd::OverTree() const
{
    return {CursorShown() ? m_pCursor : nullptr, m_pCameraPreview, m_pDownloadOverlay};
}

// Surfs outside the tree (cursor, camera preview, download panel) are drawn
// on their own, clipped to the root.
void CMainWnd::DrawOverTree(CSurf* surf, const CDXYRect& rootRect)
{
    CClipStack clip;
    clip.Init(rootRect);
    CSurfDrawState ds;
    ds.layout = m_layoutIndex;
    ds.damage = &m_damage;
    surf->Draw(255, &clip, m_combined, &ds);
}

bool CMainWnd::CanShowParts()
{
    const CDXYRect r = WindowArea();
    int windowWidth = 0, windowHeight = 0;
    m_window.GetSize(&windowWidth, &windowHeight);
    return m_window.CanPresentRects() && !(GetState() & ROOT_STATE_SIZE_WAITING) && windowWidth == r.dx &&
           windowHeight == r.dy;
}

bool CMainWnd::DrawDamagedPasses()
{
    // Each changed rectangle over the last frame the back buffer keeps:
    // cleared as a whole frame clears, then the tree (the surfs wholly
    // outside are left out) and what is drawn over it.
    const size_t count = m_damage.GetRects().size();
    for (size_t i = 0; i < count; ++i) {
        m_damage.BeginPass(int(i));
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        DrawTree();
        m_damage.EndPass();
        if (m_pFrameBudget != nullptr && m_pFrameBudget->WasSpent())
            return false;
    }
    return true;
}

bool CMainWnd::DrawFrame(bool whole)
{
    if (!m_glReady)
        return false;
    m_frameStartPerf = TQGetPerfCounter();
    CTQLock frame(&m_frameLock);
    if (!m_window.MakeCurrent())
        return false;
    if (GetState() & ROOT_STATE_SIZE_CHANGED) {
        FitViewport();
        ClearRootBits(ROOT_STATE_SIZE_CHANGED);
        m_frameHasNewSize = true;
        whole = true;
    }
    const CDXYRect r = WindowArea();
    // Only over the last frame, kept in the back buffer of a window that
    // shows parts of it; never while filters read the drawn frame.
    const bool parts = CanShowParts();
    if (!parts || !m_keptFrame || m_wholeFramesAsked || m_filterCount > 0)
        whole = true;
    float viewModel[16];
    MatrixMultiply(viewModel, m_view, m_model);
    MatrixMultiply(m_combined, m_projection, viewModel);
    // What changes by itself: the surfs drawn continuously, the views
    // whose new pictures wait, the camera's preview.
    UpdateShowingClients(true);
    MarkWaitingPictures();
    if (CCameraRenderer* preview = UpdateCameraPreview())
        preview->NoteChanged();
    m_damage.Begin(this, OverTree(), r.dx, r.dy, m_layoutIndex, whole);
    m_shownRects.clear();
    m_showWholeAsPart = false;
    if (!m_damage.IsWhole() && m_damage.GetRects().empty()) {
        // Nothing that shows changed.
        m_damage.End(true);
        ClearRootBits(SURF_STATE_TREE_CHANGED);
        return false;
    }
    CFrameBudget budget(&m_renderLock, m_frameBudgetMs, &m_linkEnded,
                        [this] { return m_pSession != nullptr && !m_pSession->WaitBacklogDispatched(0); });
    budget.SetDriverNsPerPixel(m_driverNsPerPixel);
    m_pFrameBudget = &budget;
    auto drawWhole = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        DrawPage();
        return !budget.WasSpent();
    };
    bool completed = m_damage.IsWhole() ? drawWhole() : DrawDamagedPasses();
    if (!m_damage.End(completed)) {
        // Something changed that the damage did not hold: the whole frame,
        // now.
        m_damage.Begin(this, OverTree(), r.dx, r.dy, m_layoutIndex, true);
        completed = drawWhole();
        m_damage.End(completed);
    }
    m_pFrameBudget = nullptr;
    m_driverNsPerPixel = budget.DriverNsPerPixel();
    if (!completed) {
        // Given way to records (drawn again once they are applied: at once
        // while a backlog of them is being applied, with a longer budget
        // otherwise) or to the link's end. A whole frame left the back
        // buffer half drawn; a damaged one left only its rectangles so,
        // which the next frame draws again.
        DebugTrace("frame given way after %u ms%s\n", m_frameBudgetMs,
                   budget.GaveWayToBacklog() ? " to a backlog of records" : "");
        if (!budget.GaveWayToBacklog())
            m_frameBudgetMs = std::min(m_frameBudgetMs * 2, kFrameBudgetMaxMs);
        m_frameGaveWay = true;
        if (m_damage.IsWhole()) {
            m_keptFrame = false;
            SetRootBits(SURF_STATE_REDRAW);
        } else {
            SetRootBits(SURF_STATE_DAMAGED);
            Wake();
        }
        return false;
    }
    m_frameBudgetMs = kFrameBudgetMs;
    m_frameKind = m_damage.IsWhole() ? FrameKind::Whole : FrameKind::Damaged;
    if (m_damage.IsWhole()) {
        m_showWholeAsPart = parts;
    } else {
        m_shownRects = m_damage.GetRects();
        m_pageCache.NoteDamaged(m_shownRects);
    }
    m_shownHeight = r.dy;
    // This frame shows the tree as it is now (changes wait for the render
    // lock, which the caller holds): the hold's frame would only draw it
    // again. A repaint of a new window or an animation frame often comes
    // first. Cleared here, under the lock: a change made while the frame is
    // finished is not in it.
    m_frameHasTreeChange = (GetState() & SURF_STATE_TREE_CHANGED) != 0;
    if (m_frameHasTreeChange)
        ClearRootBits(SURF_STATE_TREE_CHANGED);
    return true;
}

void CMainWnd::PresentFrame()
{
    // GL takes what a command reads (vertices, uniforms, pixels) when the
    // command is issued, and only this thread makes GL calls: the frame
    // drawn under the render lock is finished and shown whole, whatever the
    // tree has become meanwhile. The context stays current: released here,
    // it was made current again by the next DrawFrame, with round trips to
    // the X server while the render lock was held.
    bool refused = false;
    const bool damaged = m_frameKind == FrameKind::Damaged;
    {
        CTQLock frame(&m_frameLock);
        glFinish();
        // A frame of pictures or a damaged frame shows only what it
        // changed; a whole frame shows as one part where the window can,
        // so that the back buffer keeps it. Swapped, the buffer may come
        // back with anything in it.
        std::vector<GfxWindow::Rect> rects;
        if (!m_shownRects.empty()) {
            for (const CDXYRect& r : m_shownRects)
                rects.push_back({r.x, r.y, r.dx, r.dy});
        } else if (m_showWholeAsPart) {
            const CDXYRect r = WindowArea();
            rects.push_back({0, 0, r.dx, r.dy});
        }
        m_shownRects.clear();
        if (!rects.empty() && m_window.PresentRects(rects, m_shownHeight)) {
            if (m_showWholeAsPart || damaged)
                m_keptFrame = true;
        } else {
            // Refused parts of a frame of pictures: that frame again,
            // whole. A damaged or whole frame is complete in the buffer.
            refused = !rects.empty() && m_frameKind == FrameKind::Pictures;
            if (!refused)
                m_window.Swap();
            m_keptFrame = false;
        }
        m_showWholeAsPart = false;
    }
    if (refused)
        PresentWholePictureFrame();
    m_lastShownStartPerf = m_frameStartPerf;
    ++m_framesShown;
    // A software driver learns the window's size only when a frame is
    // swapped: a frame begun before the resize and given way kept the
    // buffers of the old size, and the first frame at the new size went
    // into them, cut and shifted. The next one is drawn into buffers of
    // the new size.
    if (m_frameHasNewSize) {
        m_frameHasNewSize = false;
        SetRootBits(SURF_STATE_REDRAW);
    }
    if (m_frameHasTreeChange) {
        m_frameHasTreeChange = false;
        DebugTrace("tree frame drawn %u ms after the tree changed\n", GetTickDelta(m_treeChangeTick.load()));
        // The first page is on the screen, whichever frame showed it (a
        // repaint of the new window often does): the idle passes make
        // the programs it did not need.
        if (m_shaderWarmUp == ShaderWarmUp::Waiting) {
            m_shaderWarmUp = ShaderWarmUp::Running;
            m_warmUpWorkTick = TQGetTickCount();
        }
    }
}

void CMainWnd::PresentWholePictureFrame()
{
    // The window refused the parts of a frame of pictures: the whole frame
    // from the kept page and every view over it, which reads the tree
    // (render lock, then the frame's, as DrawFrame takes them). Where the
    // page no longer fits the window or the tree, the window keeps the
    // frame it shows and a whole frame follows at once.
    CTQLock lock(&m_renderLock);
    CTQLock frame(&m_frameLock);
    const CDXYRect r = WindowArea();
    if ((GetState() & (uint32_t(ROOT_STATE_SIZE_CHANGED) | SURF_STATE_TREE_CHANGED)) ||
        !m_pageCache.CanDrawLive(r.dx, r.dy) || !m_window.MakeCurrent()) {
        SetRootBits(SURF_STATE_REDRAW);
        return;
    }
    m_pageCache.DrawLive(this);
    glFinish();
    m_window.Swap();
    m_keptFrame = false;
}

int ShaderWarmUpWait(uint32_t msSinceWork)
{
    return msSinceWork >= kShaderWarmUpQuietMs ? 1 : int(kShaderWarmUpQuietMs - msSinceWork);
}

int CMainWnd::ShaderWarmUpLoopWait(int wait, bool busy)
{
    if (busy || m_pictureRedraw.load() || (GetState() & (SURF_STATE_TREE_CHANGED | SURF_STATE_REDRAW)))
        m_warmUpWorkTick = TQGetTickCount();
    const int warmUpWait = ShaderWarmUpWait(GetTickDelta(m_warmUpWorkTick));
    return wait == kWaitNoLimit ? warmUpWait : std::min(wait, warmUpWait);
}

void CMainWnd::StepShaderWarmUp(bool frameWork)
{
    // A program made or a state drawn takes the driver from milliseconds
    // to a good part of a second, and cannot be cut short: it waits until
    // nothing a user waits for has come for a while (a frame of any kind,
    // pictures waiting for theirs, input, records waiting for the render
    // lock, a surf timer waiting to fire), so a playing camera, an
    // animation or a held repeating button never pays for it.
    if (frameWork || m_pictureRedraw.load() || m_renderLock.HasWaiters() || m_timers.GetCount() > 0)
        m_warmUpWorkTick = TQGetTickCount();
    if (GetTickDelta(m_warmUpWorkTick) < kShaderWarmUpQuietMs)
        return;
    if (!BuildPendingShaders())
        m_shaderWarmUp = ShaderWarmUp::Done;
}

bool CMainWnd::BuildPendingShaders()
{
    CTQLock frame(&m_frameLock);
    if (!m_glReady || !m_window.MakeCurrent())
        return false;
    const bool made = BuildPendingShaderProgram();
    m_window.ReleaseCurrent();
    return made;
}

// ---- the window procedure ------------------------------------------------------

void CMainWnd::HandleWindowEvent(const GfxEvent& e)
{
    switch (e.type) {
    case GFX_EVENT_WAKE:
    case GFX_EVENT_NONE:
        break;
    case GFX_EVENT_CLOSE:
        // The window's close request: the launcher may answer it itself.
        if ((m_runFlags.load() & RUN_MAIN_LOOP) && OfferCloseToLauncher())
            break;
        [[fallthrough]];
    case GFX_EVENT_GONE:
    case GFX_EVENT_QUIT:
        // The close request, the window destroyed by another program (no
        // page can show without it, the launcher's neither) or an end
        // signal: stop everything, release GL, then end.
        if (m_runFlags.load() & RUN_MAIN_LOOP) {
            StopMainLoop();
            StopWorker();
            ReleaseGL();
        }
        PostDestroy();
        break;
    case GFX_EVENT_DESTROY:
        if (m_runFlags.load() & RUN_MAIN_LOOP) {
            StopMainLoop();
            StopWorker();
            ReleaseGL();
        }
        break;
    case GFX_EVENT_PAINT: {
        // The window lost what it showed: the whole frame.
        bool drawn;
        {
            CTQLock lock(&m_renderLock);
            ResetSurfStencilCache();
            drawn = DrawFrame(true);
        }
        if (drawn)
            PresentFrame();
        break;
    }
    case GFX_EVENT_RESIZE:
        OnSize(e.width, e.height);
        break;
    case GFX_EVENT_MOUSE_MOVE:
    case GFX_EVENT_MOUSE_DOWN:
    case GFX_EVENT_MOUSE_UP:
        OnMouse(e.type, static_cast<uint16_t>(e.x), static_cast<uint16_t>(e.y), e.keyFlags);
        break;
    case GFX_EVENT_WHEEL:
        OnWheel(e.x, e.y, static_cast<int16_t>(e.raw));
        break;
    case GFX_EVENT_KEY_DOWN:
        OnKeyDown(e.key, e.keyData, e.modifiers);
        break;
    case GFX_EVENT_KEY_UP:
        OnKeyUp(e.key, e.keyData, e.modifiers);
        break;
    case GFX_EVENT_CHAR:
        if (e.ch == 17)
            ShutdownHandshake();
        else
            OnChar(e.ch, e.keyData, e.modifiers);
        break;
    case GFX_EVENT_OTHER:
        DebugTrace("%u, %u\n", e.raw, e.raw2);
        break;
    }
}

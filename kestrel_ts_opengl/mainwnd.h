// CMainWnd: the main window, the root of the surf tree, and the owner of
// everything the surfs share.
//
// One instance exists (the root). It is
// - the root surf (id 0) of the controller's widget tree;
// - the window and its GL context, and the main loop that waits for input,
//   runs timers and animations and draws a frame when something changed;
// - the session's main listener: controller messages reach the dispatcher
//   (HandleControllerMessage) through OnMessage, link changes reach
//   OnConnectionState;
// - the provider of the root services of the surf framework (CSurfRoot):
//   locks, the animating-surf and timer lists, deferred deletion and
//   release, the frame-rate table, waking the main loop, reports to the
//   controller, volume, filters, focus changes, folders and the desktop;
// - the target of the dispatch table's handlers (CDispatchTarget): the
//   operations controller records ask of the shell.
//
// Threads (who calls what):
// - main thread: construction and destruction, CreateMainWindow, InitGL,
//   ReleaseGL, Run and everything it calls (window input, timers,
//   animations, drawing, ProcessDeferred, the queued procedures),
//   StopWorker, StopMainLoop, OnDialogOK, OnDialogCancel;
// - worker thread: WorkerLoop; the session's pump calls OnMessage and
//   OnConnectionState there, and the dispatcher runs there unless queue
//   mode is on;
// - message thread: MessageThreadLoop and the dispatcher in queue mode;
// - relayed-stream threads: OnMessage and DispatchControllerMessage;
// - any thread: the root services marked so below, Wake, SendToController.
//
// Locks (all recursive; taken in this order, never the other way round):
// - render lock: the tree's shape and properties while the dispatcher
//   changes them, input routing, the drawing pass, deletion of deferred
//   surfs, the filter list;
// - animation lock: the animating-surf list and every surf's animation
//   list (owned by the animating list);
// - timer lock: the timer list (owned by the timer list);
// - procedure lock: the main-thread procedure queue, the focus requests
//   and the controller message queue;
// - frame lock: one frame's GL work (taken inside the render lock while a
//   frame is drawn, and alone while it is finished and shown).
// The main loop lets the threads that wait for the render lock have it
// before it takes it for a frame (CTQCritical::LetWaitersIn), and finishes
// and shows the frame after releasing it: a record waits at most for the
// drawing of one frame.
// Small locks of their own guard the deferred lists and the frame-rate
// table; they are held only to copy pointers.
//
// Nothing waits for the main loop while it holds the render or animation
// lock: what other threads hand to the main loop (deferred surfs, images,
// render objects, GL names) goes to lists that grow as needed, and the main
// loop empties them every pass.
//
// The launcher page is shown while no controller session exists: made on
// the main thread when the link goes down (or at a start without one),
// removed when a link comes up.
//
// The root services that have nothing to hold yet (the header bar) keep
// the base versions of CSurfRoot.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kestrel_ts_opengl/camera_preview.h"
#include "kestrel_ts_opengl/deferred_list.h"
#include "kestrel_ts_opengl/dispatch_audio_in.h"
#include "kestrel_ts_opengl/dispatch_relaystreams.h"
#include "kestrel_ts_opengl/dispatch_target.h"
#include "kestrel_ts_opengl/file_exchange.h"
#include "kestrel_ts_opengl/uimsg.h"
#include "platform/gfx/events.h"
#include "platform/gfx/gl_window.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_comm/tqmsgqueue.h"
#include "tq_comm/tqserver.h"
#include "tq_graphics/font_download.h"
#include "tq_surf/launcher/launch_dialogs.h"
#include "tq_graphics/fontserver.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_cursor.h"
#include "tq_surf/surf_damage.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_timer.h"
#include "tq_core/os/tqthread.h"
#include "tq_media/sound/voice_config.h"
#include "tq_core/util/tqtime.h"

class CResourceManager;
struct CVoiceModelLoad;
class CTQWAV;

// A unit of work that another thread hands to the main loop. The queue
// does not own the item: the poster keeps it alive until it has run (the
// procedures-done event tells when) or frees it from its own Run.
class CMainThreadProc {
public:
    virtual ~CMainThreadProc() = default;
    virtual void Run() {}
};

// Run flags.
enum : uint32_t {
    RUN_WORKER = 0x1,
    RUN_MAIN_LOOP = 0x2,
    RUN_SEND_UI_STATE = 0x4,
    RUN_SEND_SERVERS_REQUEST = 0x8,
};

// Bits of the root's state word that the shell uses (besides the framework's
// redraw bit 0x1 and tree-changed bit 0x1000000).
enum : uint32_t {
    ROOT_STATE_NEVER = 0x10,              // must never be set on the root
    ROOT_STATE_PRESS_PENDING = 0x1000,    // a press on the background may become a swipe
    ROOT_STATE_CAMERA = 0x4000000,        // the local camera runs
    ROOT_STATE_SIZE_WAITING = 0x10000000, // a window size waits to be reported
    ROOT_STATE_SIZE_CHANGED = 0x20000000, // the projection must be recomputed
    ROOT_STATE_CHECK_VISIBILITY = 0x40000000,
    ROOT_STATE_RESET_DRAW_RECT = 0x80000000u,
};

// Table sizes. A full table refuses or bypasses the entry as each
// operation says.
constexpr int kFrameRateClientsMax = 64;
constexpr int kProcQueueMax = 8;
constexpr int kMessageQueueMax = 32;
constexpr int kFiltersMax = 32;
// 20131 measures at most this many texts in one message: a page's labels
// come nowhere near it, and the reply stays at 16 KB of widths.
constexpr int kMeasureTextMax = 4096;

// Timing.
constexpr int kWaitNoLimit = -1;     // main loop wait with nothing to animate: until woken
constexpr int kFrameIntervalMs = 20; // animation step
// The longest the main loop waits for the threads waiting for the render
// lock to have had it before it takes it for a frame. They have it as soon
// as they run; only a thread holding the lock longer (which the frame would
// wait for anyway) makes the loop wait this long.
constexpr uint32_t kRenderHandoverMaxMs = 1000;
// How long a full frame runs before it gives way to a thread waiting for the
// render lock (CFrameBudget). Each frame given way in a row runs twice as
// long as the last, up to the most: a page drawn within that still shows
// while records keep coming; one that takes longer waits for a pause in
// them, since the controller's records (and its pings among them) go
// first. While the session applies a backlog of records it received at
// once, a waiting thread ends the frame at the first surf and the budget
// does not grow: the backlog goes first, then the frame.
constexpr uint32_t kFrameBudgetMs = 50;
constexpr uint32_t kFrameBudgetMaxMs = 400;
constexpr uint32_t kTreeChangeDrawMs = 500; // a changed tree is drawn at the latest after this
constexpr uint32_t kSettledWaitMs = 2000;
constexpr int kWorkerPumpMs = 50;
// The longest wait of the worker on a quiet link while nothing else it
// serves is under way (sound, start-up requests, a resize): records and
// WakeWorker end it at once, and the link's idle rule falls due sooner.
constexpr int kWorkerIdleMaxMs = 10001;
constexpr uint32_t kUIStateDelayMs = 1000;
constexpr uint32_t kServersRequestDelayMs = 2000;
constexpr uint32_t kResizeReportDelayMs = 250;
constexpr int kMinReportedSize = 10;
constexpr uint32_t kMessageThreadIdleMs = 1000;
// How long shutdown waits for the worker and the message thread. A pass of
// the worker takes one pump (which the stop's wake ends) plus the messages
// it dispatches.
constexpr uint32_t kThreadStopMaxMs = 5000;
constexpr size_t kWorkerStackBytes = 262144;
constexpr int kQueryTimeoutMs = 30000;

// The main loop's wait for one pass: while animations run, what is left of
// the frame interval since the last animation step; else until the next
// timer is due (timerDueMs, -1: no timer, or one not yet timed, which takes
// the frame interval too); else no limit (kWaitNoLimit): whatever needs the
// loop wakes it. Never above the smallest frame-rate interval (0: none);
// never below 1 ms.
int ComputeLoopWait(bool animating, bool timers, int64_t timerDueMs, uint32_t msSinceStep,
                    uint32_t smallestFrameInterval);
// The longest wait of a pass while a changed tree waits to be drawn: the
// pass after the hold (kTreeChangeDrawMs) draws it, so the loop wakes then
// rather than at the end of an idle wait; never below 1 ms.
int TreeFrameWait(uint32_t msSinceTreeChange);
// The idle work of making programs and drawing them ahead of use
// (shader_warmup.h) steps only after this long without frames, pictures,
// input or records: longer than the gaps between a camera's pictures,
// an animation's steps or a user's keys.
constexpr uint32_t kShaderWarmUpQuietMs = 1000;
// The longest wait of a pass while that work is left: until the loop has
// been quiet that long (msSinceWork), then 1 ms.
int ShaderWarmUpWait(uint32_t msSinceWork);

// Frames of new camera pictures alone are gathered: such a frame begins one
// refresh interval after the last frame shown began at the earliest, with
// every picture that came meanwhile. The display's refresh rate when known,
// else this.
constexpr int kDefaultRefreshHz = 60;
// The main loop's wait in milliseconds (rounded up) until a frame of new
// pictures is due, `sinceShown` after the last frame shown began, with
// frames `interval` apart (both in units of `frequency` a second): 0 once
// the interval has passed (or the time runs backwards), never more than
// the interval.
int PictureFrameWait(int64_t sinceShown, int64_t interval, int64_t frequency);

// The root's view, model and projection for a width x height root
// rectangle: one root unit is exactly one window pixel, y downwards, the
// same for the first frame and after every resize. A size below 1 counts
// as 1.
void MakeRootMatrices(int width, int height, float* view, float* model, float* projection);

class CMainWnd : public CSurfRect, public CSocketSink, public CDispatchTarget, public CDialogHandler {
public:
    // The root with its two layout rectangles (start-up passes the same
    // one twice). The session may be null (nothing is then sent).
    CMainWnd(const CTQRect& rect0, const CTQRect& rect1, int layoutIndex, uint32_t windowFlags, CTQServer* session);
    ~CMainWnd() override;

    CMainWnd(const CMainWnd&) = delete;
    CMainWnd& operator=(const CMainWnd&) = delete;

    // ---- root services (CSurfRoot) --------------------------------------
    CSurf* GetRootSurf() override { return this; }
    int GetLayoutIndex() override { return m_layoutIndex; }
    CTQCritical& GetRenderLock() override { return m_renderLock; }
    CTQCritical& GetAnimationLock() override { return m_animating.GetLock(); }
    CTQCritical& GetTimerLock() override { return m_timers.GetLock(); }
    // The caller holds the animation lock.
    void AddAnimatingSurf(CSurf* surf) override;
    void RemoveAnimatingSurf(CSurf* surf) override;
    void SetAnimationStartAll(int64_t time) override;
    // Any thread.
    void AddTimer(CSurf* surf, uint32_t intervalMs, int repeat) override;
    void RemoveTimers(CSurf* surf) override;
    // Any thread. Detaches the surf and queues it; the main loop deletes it
    // in its next pass (the first surf of a burst wakes it). Never waits and
    // never deletes on the calling thread. A null surf is traced and
    // ignored.
    void AddToGarbage(CSurf* surf) override;
    // Any thread. A full table is reported and refuses the entry.
    void AddFrameRateClient(CSurf* surf, uint32_t intervalMs) override;
    void RemoveFrameRateClient(CSurf* surf) override;
    // Any thread. Queued for the main loop's next pass (the first of a
    // burst wakes it), never released on the calling thread.
    void AddToGarbage(CDIBDC32* image) override;
    void ReleaseRenderObjectLater(CRenderObject* object) override;
    // Any thread: ends the main loop's wait. The main thread itself does
    // not wake the loop while it steps animations (it draws right after).
    void Wake() override;
    // Any thread: ends the worker's wait on the link, so that it sees at
    // once what was left for it (a size to report, a sound, the stop).
    void WakeWorker();
    // Any thread: the next pass draws the live surfs over the kept page
    // (mainwnd_page_cache.cpp), or a whole frame when it cannot. A view held
    // as one that cannot show (HoldHiddenPictures) asks for nothing.
    void RequestPictureRedraw(uint32_t surfId) override;
    // The tree-change time is now; the tree is drawn kTreeChangeDrawMs later
    // at the latest.
    void OnTreeChanged() override;
    void ForgetSurf(CSurf* surf) override;
    void ResetAnimationsSettled() override;
    // Waits up to kSettledWaitMs (performance counter) for the foreground
    // animations that run when it is called and will be done within it, to
    // their ends as they stand then; one that runs longer, a follow move
    // and one started during the wait are not waited for. Never on the
    // main thread (it would wait for itself): there it returns at once.
    void WaitAnimationsSettled() override;
    // Around a wait of the dispatching thread: the main loop does not wait
    // for the records behind it meanwhile.
    void PauseSessionBacklog(bool paused);
    // Sleeps in short slices and gives up when the program ends, so that a
    // long animation batch never holds up shutdown.
    void SleepMs(uint32_t ms) override;
    // The highlight cursor to a surf: the nearest scrolling ancestor may
    // first scroll it into view (its answer replaces the duration). Nothing
    // when the surf is not in the tree.
    void MoveCursorToSurf(uint32_t surfId, int a, int b, int c, int d, uint32_t ms) override;
    CSurf* GetCursorSurf() override { return m_pCursor; }

private:
    // ---- operations only the dispatch handlers ask for ------------------
    // Reached through CDispatchTarget (dispatch_target.h), which says what
    // each does.
    void AckSurfData(uint32_t surfId) override;
    void ResetCursor() override;
    void SetCursorLook(int alpha, int fillAlpha, uint32_t fillColor, uint32_t borderColor) override;
    void ParkCursor() override;
    void SetSessionTag(uint32_t tag) override { m_sessionTag = tag; }
    void RequestStateResend() override { m_runFlags.fetch_or(RUN_SEND_UI_STATE); }
    void SetVolumes(int uiVolume, int soundVolume) override
    {
        m_uiVolume = uiVolume;
        m_soundVolume = soundVolume;
    }
    int GetSoundVolume() override { return m_soundVolume.load(); }
    CFontDownload& GetFontDownload() override { return m_fontDownload; }
    // The sounds (dispatch_sound.cpp), under the sound lock.
    void SetClickSound(std::unique_ptr<CTQWAV> sound) override;
    void SetSlotSound(int slot, std::unique_ptr<CTQWAV> sound) override;
    void PlaySlotSound(int slot, int volume) override;
    void StopSlotSound(int slot) override;
    void SetDeviceVolume(int volume) override { m_deviceVolume = volume; }
    int SwapDeviceVolume(int volume) override { return m_deviceVolume.exchange(volume); }
    CControllerAudio& GetControllerAudio() override { return m_controllerAudio; }
    CRelayStreams& GetRelayStreams() override { return m_relayStreams; }

public:
    // ---- root state ------------------------------------------------------
    // Stores the word; a redraw request wakes the main loop.
    void SetState(uint32_t state) override;
    uint32_t GetState() override;
    void AddState(uint32_t bits) override { SetRootBits(bits); }
    void ClearState(uint32_t bits) override { ClearRootBits(bits); }
    // Atomic bit changes of the root's word (threads race on it).
    void SetRootBits(uint32_t bits) override;
    void ClearRootBits(uint32_t bits);
    // Wakes the main loop or the worker for what newly set bits ask of them.
    void WakeFor(uint32_t bits);

    // ---- services to surfs and the rest of the program ---------------------
    // The highlight cursor glides to a rectangle (root coordinates).
    void SetCursorRect(const CTQRect& rect, uint32_t ms);
    // Any thread. 0 when kProcQueueMax items wait; else queued and 1.
    int PostMainThreadProc(CMainThreadProc* proc);
    // Waits up to ms for the main loop to have run the queued procedures.
    bool WaitProceduresDone(uint32_t ms);
    int GetVolume() override { return m_uiVolume.load(); }
    // Also sets the audio player's volume.
    void SetVolume(int unused, int volume) override;
    // Any thread: the click sound the controller loaded, at its volume.
    void PlayClickSound() override;
    // Under the render lock. At most kFiltersMax; more are ignored.
    void AddFilter(CSurf* filter) override;
    void RemoveFilter(CSurf* filter) override;
    // Queued like a procedure; the main loop's next pass finds the edit
    // text by id (it may be gone by then) and moves the focus.
    void PostEditTextFocus(CSurf* edit) override;
    void PostEditTextUnfocus(CSurf* edit) override;
    // The on-screen text entry (dispatch_textentry.cpp), under the render
    // lock. At most one is open; it is kept by id.
    int OpenTextEntry(CSurf* target, const TextEntryRequest& request) override;
    void FinishTextEntry(uint32_t targetId, int accepted, const CTQString& text) override;
    // A free-standing entry from 20132 (at its read position).
    void OpenFreeTextEntry(CTQMSG* msg) override;
    // Fades the open entry out and removes it once settled; no report.
    void CloseTextEntry() override;
    // The open entry, or null.
    CSurfTextEntry* GetTextEntry() override;
    int GetFilterCount() const { return m_filterCount; }
    // Every surf of the tree redraws its cached texture.
    void InvalidateCaches() override;
    // The dispatcher, for messages of a relayed stream.
    void DispatchControllerMessage(CTQMSG* msg) override;
    // glViewport of the window's area (WindowArea; main thread, context
    // current).
    void SetViewport();
    // The part of the window the page is drawn into, in the root's
    // coordinates: (0, 0) and the size the viewport and the projection were
    // last fitted to. It clips what is shown whatever rectangle the
    // controller gives the root (main thread).
    CDXYRect WindowArea() const { return CDXYRect(0, 0, m_viewWidth.load(), m_viewHeight.load()); }
    // WindowArea within the root's rectangle of the layout in force: what
    // the window shows of the tree, where the pointer and the wheel reach
    // it, and where what the viewer lays over the tree must lie to be seen
    // (the other layout: the root's rectangle).
    CDXYRect GetWindowArea(int layout) override;
    void StartWorker() override;
    // The launcher page (render lock): the page's destructor clears it.
    void ClearLauncherPage() override;
    CSurf* GetLauncherPage() override;
    // Clears the worker's run flag and waits (bounded) for the worker and
    // the message thread to end. false when one still runs: it is left
    // detached and the caller must not delete what it uses.
    bool StopWorker();
    void StopMainLoop();
    uint32_t GetRunFlags() const { return m_runFlags.load(); }
    bool IsWorkerRunning();
    // The thread that made the root (the main thread).
    bool IsMainThread() const { return std::this_thread::get_id() == m_mainThread; }

    // Sends a record to the controller (nothing without a link). Any thread.
    bool SendToController(CTQMSG* msg) override;
    bool SendToControllerPaced(uint64_t key, CTQMSG* msg, bool now) override;
    CTQString GetAppDataFolder() override;
    int RunProgram(const CTQString& target) override;
    // The resource cache on the cache folder (made with the root; the image
    // store and the hello use it).
    CResourceManager* GetResourceManager() const override { return m_pResources; }
    CTQServer* GetSession() const { return m_pSession; }
    uint32_t GetSessionTag() const { return m_sessionTag.load(); }
    uint32_t GetQueueMode() const { return m_queueMode.load(); }
    uint32_t GetWindowFlags() const { return m_windowFlags; }

    // ---- window and main loop (main thread) -------------------------------
    // Creates the window (not yet showing a frame). false on failure.
    bool CreateMainWindow();
    // The GL context and the state the drawing expects. 0 when GL 2.0 is
    // not there (after telling the user).
    int InitGL();
    // Releases every GL object: the tree, the deferred lists, the context.
    void ReleaseGL();
    // Until the main loop's run flag is cleared; 0.
    int Run();
    // One pass of the loop; false when the loop must end.
    bool RunPass();
    // A frame when one was asked for, or when a changed tree's hold is over:
    // 1 when DrawFrame drew one, which the caller then presents. Under the
    // render lock.
    int RenderIfDirty();
    // The frame-rate clients that can change a pixel as the tree stands
    // (CSurf::CanShowPixels), each marked changed when `mark` is set; their
    // smallest interval, 0 for none, is kept for the loop's wait. A client
    // that cannot (transparent, hidden, outside the window) asks for no
    // frames and no passes: whatever shows it again changes the tree, which
    // draws it in that frame. Main thread, render lock held.
    uint32_t UpdateShowingClients(bool mark);
    // The views among `ids` whose new pictures cannot change a pixel as the
    // tree stands (CSurf::CanShowPixels) are taken out of `ids` and held:
    // their next pictures ask for no pass and no frame. Main thread, render
    // lock held.
    void HoldHiddenPictures(std::vector<uint32_t>* ids);
    // The held views that can show again wait for the next frame with their
    // newest pictures (uploaded when it draws them); views gone are
    // forgotten. Whatever shows a view again changes the tree, and the
    // pass that draws the change calls this before it. Main thread, render
    // lock held.
    void ReleaseShownPictures();
    // One frame's drawing (render lock held): the context made current and
    // every GL command of the frame issued; it clears the tree-changed mark,
    // since the frame shows the tree as it is. Only the part of the window
    // that changed since the last frame shown is drawn (surf_damage.h),
    // unless `whole` asks for the whole frame or the part is not known.
    // false when nothing was drawn (no GL yet, no context, nothing
    // changed).
    bool DrawFrame(bool whole = false);
    // Finishes and shows the frame DrawFrame drew, then releases the
    // context: called after the render lock is released, so that records
    // waiting for it do not wait for the finish and the swap too.
    void PresentFrame();
    // After a window refused the parts of a frame of pictures: the whole
    // frame drawn again and swapped (main thread, outside the render lock).
    void PresentWholePictureFrame();
    // Makes one shader class no page has used yet (BuildPendingShaderProgram)
    // with the context current; false when none is left.
    bool BuildPendingShaders();
    // The pass's wait (wait) shortened so that the idle work's next step
    // comes once the loop has been quiet long enough; an animating tree or
    // a registered surf timer (busy), waiting pictures or a pending redraw
    // count as work.
    int ShaderWarmUpLoopWait(int wait, bool busy);
    // One step of that idle work, once the loop has been quiet for
    // kShaderWarmUpQuietMs (frameWork: this pass drew or began a frame).
    void StepShaderWarmUp(bool frameWork);
    // Deletes the deferred surfs (under the render lock), then the GL names
    // queued for release (the context made current for it when the window
    // exists).
    void ProcessDeferred();
    int GetDeferredSurfCount() const { return static_cast<int>(m_deferredSurfs.GetCount()); }
    // One window event: the window procedure.
    void HandleWindowEvent(const GfxEvent& event);
    GfxWindow& GetWindow() { return m_window; }
    // The link the command line asked for never opened: the message that
    // ends the program says why instead of speaking of a closed link. Main
    // thread, before the worker starts.
    void SetStartFailure(const std::string& text) { m_startFailure = text; }

    // ---- input (main thread) -----------------------------------------------
    void OnSize(int width, int height);
    // msg: GFX_EVENT_MOUSE_MOVE, _DOWN or _UP; x and y as unsigned 16-bit
    // values (a captured mouse left of or above the window gives large
    // ones).
    void OnMouse(int msg, uint32_t x, uint32_t y, uint32_t keyFlags);
    // The wheel at the pointer (window coordinates), 120 a notch.
    void OnWheel(int x, int y, int delta);
    // The root's pointer handlers: a press no surf takes may start a swipe
    // on the background. 1 handled, kSurfNotHandled not.
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override;
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override;
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override;
    void OnKeyDown(uint32_t key, uint32_t keyData, uint32_t modifiers);
    void OnKeyUp(uint32_t key, uint32_t keyData, uint32_t modifiers);
    void OnChar(char16_t ch, uint32_t keyData, uint32_t modifiers);
    // The window's close request, offered to the launcher first: true when
    // it took it (a failed command-line start goes back to the launcher's
    // start page), and the program goes on.
    bool OfferCloseToLauncher();
    // Ctrl+Q: waits (bounded) for the lock another program may hold, then
    // ends the program.
    void ShutdownHandshake();
    // Any thread; the main loop applies it.
    void SetWindowTitle(const CTQString& title) override;

    // ---- local camera and its preview (mainwnd_camera.cpp) ----------------
    // The first camera's sizes from 160 x 120 to 640 x 480 (each once, at
    // most 32) into the size table; their count.
    int EnumerateCameras();
    // The table's size at index; 0 x 0 outside the table.
    void GetCameraSize(int index, int* width, int* height);
    // Starts the capture at a table index; nothing outside the table.
    void StartCamera(int index);
    // Stops the capture (any thread but the capture thread); the next frame
    // drawn deletes the preview.
    void StopCamera();
    // Capture thread: the YUY2 frame converted to planes (shown by the
    // preview, sent on by the stream server), or null when the camera does
    // not run.
    const CameraFrame* OnCameraFrame(const uint8_t* yuy2, int width, int height, uint32_t value);
    // 20161 (any thread): the next preview made takes them.
    void SetCameraPreview(uint32_t width, uint32_t margin) override;
    // Main thread, render lock (the frame drawing): the preview made at the
    // first frame drawn while the camera runs (and again for a new camera
    // size), fed the latest frame, deleted at the first frame drawn after
    // the stop. The preview or null.
    CCameraRenderer* UpdateCameraPreview();
    CCameraRenderer* GetCameraPreview() const { return m_pCameraPreview; }

private:
    void DeleteCameraPreview();
    CCameraState m_camera;
    CCameraRenderer* m_pCameraPreview = nullptr;

public:
    // ---- session listener ----------------------------------------------
    void OnMessage(CTQMSG* msg) override;
    void OnConnectionState(int connected) override;
    void HandleControllerMessage(CTQMSG* msg);
    uint32_t MessageThreadLoop();
    int GetQueuedMessageCount();

    // ---- worker ----------------------------------------------------------
    uint32_t WorkerLoop();
    void SendHello();
    // The remote-access dialog's answers (main thread; they never block it).
    void OnDialogOK() override;
    void OnDialogCancel() override;
    // Shows the remote-access question (Cancel / Ok) or, after a reset, the
    // message box (Ok) over everything; one open before it is closed.
    // Takes the render lock.
    void ShowRemoteAccessDialog(bool question) override;
    CSurf* GetDialog() const { return m_pDialog.load(); }
    void SetDialog(CSurf* dialog) { m_pDialog = dialog; }

    // ---- file exchange with the controller (file_exchange.cpp) -----------
    // The open dialog for the controller (21205): the chosen file goes back
    // as TQMSG_FILE_UPLOAD; a cancel or a file that cannot be opened sends
    // nothing. Modal: runs on the dispatching thread.
    void OpenFileForController(uint32_t requestId, const CTQString& filterDescription, const CTQString& filterPattern,
                               const CTQString& title, const CTQString& extension) override;
    // The save dialog (20134): the chosen place becomes the save target and
    // TQMSG_FILE_SAVE_READY is sent; the data follow as 20135.
    void SaveFileForController(uint32_t requestId, const CTQString& filterDescription, const CTQString& filterPattern,
                               const CTQString& title, const CTQString& extension) override;
    // 20135 (at its read position) and 21128; any thread, one at a time.
    void OnSaveFileData(CTQMSG* msg) override;
    void CancelSaveFile() override;
    // Fetches a file from the controller into localPath (UTF-8) with a
    // request of that code, showing the download panel over everything
    // meanwhile. 1 when the file arrived completely, else 0. Pumps the
    // session: the worker thread (or a thread that owns the pump).
    int DownloadFile(const char* name, const char* localPath, uint16_t requestCode);
    // DownloadFile into the cache folder with TQMSG_CACHE_FILE_REQUEST. 0
    // for an empty name or one that is not a bare file name.
    int DownloadToCache(const char* name);
    // 1 when the cache folder holds the file with that 16-byte MD5 digest;
    // 0 when it is missing, unreadable, different, or the name is not bare.
    int CheckCachedFile(const char* name, const uint8_t* digest);
    // The download panel while a download runs, else null (render lock).
    CSurf* GetDownloadOverlay() const { return m_pDownloadOverlay; }

private:
    // The save target between 20209 and its last chunk.
    CFileExchange m_fileExchange;
    // Published and withdrawn under the render lock; the frame draws it
    // last.
    CSurf* m_pDownloadOverlay = nullptr;

public:
    // ---- the hot-word voice path (dispatch_voice.cpp) ---------------------
    // 1 when every resource file of every model is in the cache with its
    // digest; missing or changed ones are downloaded on the way (worker
    // thread: downloads pump the session). 0 for none or a failed download.
    int EnsureVoiceModels(const CVoiceProcessorConfig* config);
    // A 20229 configuration waits for the worker; one still waiting goes.
    void SetPendingVoiceConfig(std::unique_ptr<CVoiceProcessorConfig> config) override;
    // The worker's step. A configuration whose models are ready goes to the
    // stream server. Otherwise, unless models are still being made, the
    // waiting configuration is taken out under the procedure lock, its
    // model files brought into the cache, and its models (each session
    // reads its keyword files and loads its acoustic model) made on the
    // "Voice Models" thread, so that the link keeps moving meanwhile; its
    // end wakes the worker. One configuration at a time, in the order they
    // came. With no configuration waiting, the session a model switch
    // wants (the stream server's TakeHotwordSessionJob) is made there the
    // same way and handed back.
    void ApplyPendingVoiceConfig();
    // Models or a session being made, or made and not yet handed over
    // (tests).
    bool IsVoiceLoadPending();

private:
    // Whatever is being made is not wanted: a link change (its clients
    // went) or the end. `stop` also keeps the thread from waking the worker.
    void AbandonVoiceLoad(bool stop);
    // Guarded by m_procLock.
    std::unique_ptr<CVoiceProcessorConfig> m_pendingVoiceConfig;
    // The models of one configuration, or a switch's session, being made
    // (dispatch_voice.cpp), shared with the thread that makes them. Guarded
    // by m_voiceLoadLock.
    std::shared_ptr<CVoiceModelLoad> m_voiceLoad;
    std::mutex m_voiceLoadLock;
    CTQThread m_voiceLoader;

protected:
    // ---- what touches the desktop; tests replace them --------------------
    virtual void ShowMessageBox(const char* title, const char* text, int icon);
    virtual void PostDestroy();
    // The window's drawable size; false without a window.
    virtual bool GetClientSize(int* width, int* height);
    // Width of a text at a font size as the global font server measures it
    // (under the render lock); a non-empty text it gives no width is
    // measured by a start-up (Windows) server instead. 0 without a font.
    uint32_t MeasureTextWidth(uint32_t fontSize, const CTQString& text) override;
    // The main-thread part of a lost link after a handed-over or loopback
    // start: the message box, then the end of the program.
    void ShowConnectionClosed();
    // The main-thread part of a lost link otherwise: the launcher page,
    // unless a link came up meanwhile.
    void ShowLauncherPage();
    // Without a worker (the launcher shows) nobody reports a new window
    // size: the root and the page take it at once (main thread).
    void ApplyLauncherSize();
    // The worker's half of a confirmed remote-access reset.
    void RunRemoteAccessReset();

private:
    friend class CMainWndTestAccess;

    void ReportWindowSize();
    int WorkerWaitMs();
    // Removes the dialog on its way out: once its fade-out has settled
    // (main loop), or when another close comes first. Takes the render
    // lock.
    void RemoveClosingDialog();
    // A surf leaves the tree for good (queued for deletion, or deleted):
    // a dialog pointer to it is forgotten, whichever way it went (the
    // controller discards the root's children, a link change, the fade's
    // end). Any thread; never waits.
    void ForgetDialog(CSurf* surf);
    void CloseDialog();
    void DeleteQueuedMessages();
    void RunProcedures();
    void QueueFocusRequest(CSurf* edit, bool focus);
    // The deferred images and render objects (main loop).
    void ReleaseDeferredObjects();
    // View, model and projection for the window's area (GL set-up and every
    // resize).
    void ComputeProjection();
    // The window's area taken from the root's size, which the window's
    // size set just before, held to the drawable's where that is known
    // (the controller may have given the root another rectangle since)
    // (main thread).
    void FitWindowArea();
    // FitWindowArea, then the viewport and the projection (main thread,
    // context current).
    void FitViewport();
    // Deletes the queued GL names: with the current context, or with the
    // window's made current for it (main thread).
    void FlushGLReleases();
    // The tree's drawing pass (render lock held, context current).
    void DrawTree();
    // The surfs drawn over the tree this frame (cursor, preview, panel).
    std::vector<CSurf*> OverTree() const;
    // A damaged frame's passes (DrawFrame); false when it gave way.
    bool DrawDamagedPasses();
    // Whether the window can show parts of the frame about to be drawn:
    // it shows parts at all, and has the page's size with no new size
    // waiting (main thread, context current).
    bool CanShowParts();
    // The tree drawn through the page cache: DrawTree, once more without
    // the cache's live surfs taken out when something covers them.
    void DrawPage();
    // A frame of new pictures (render lock held): the kept page and the
    // live surfs over it, else DrawFrame. As DrawFrame, false when nothing
    // was drawn.
    bool DrawPictureFrame();
    // Marks the views whose new pictures wait, for a frame of the tree
    // (render lock held), and takes them off the list.
    void MarkWaitingPictures();
    // The wait until a frame of new pictures is due (PictureFrameWait; 0:
    // due now, as before the first frame), main thread.
    int PictureWait() const;
    void DrawOverTree(CSurf* surf, const CDXYRect& rootRect);
    // The highlight cursor is drawn over the tree: it follows a surf.
    bool CursorShown() const;
    // Something is drawn over the tree (filters, cursor, preview, panel).
    bool DrawsOverTree() const;
    // Text input on while an edit field has the focus or a text entry is
    // open, off otherwise (main thread).
    void UpdateTextInput();

    CTQServer* m_pSession;
    CResourceManager* m_pResources = nullptr;
    std::thread::id m_mainThread;
    GfxWindow m_window;
    int m_layoutIndex;
    uint32_t m_windowFlags;
    std::atomic<uint32_t> m_rootState{0};

    CTQCritical m_renderLock;
    CTQCritical m_procLock;
    CTQCritical m_frameLock;
    CSurfAnimatingList m_animating;
    CSurfTimerList m_timers;

    CTQSemaphore m_settled{false};
    CTQSemaphore m_queueEvent{false};
    CTQSemaphore m_procsDone{false};
    std::atomic<int> m_stepping{0};

    CTQThread m_worker;
    CTQThread m_messageThread;
    std::atomic<uint32_t> m_runFlags{RUN_WORKER | RUN_MAIN_LOOP};
    std::atomic<bool> m_workerDetached{false};

    std::atomic<uint32_t> m_sessionTag{0};
    std::atomic<uint32_t> m_queueMode{0};
    // Guarded by m_procLock.
    CTQMsgQueue m_messageQueue{kMessageQueueMax};
    bool m_messageThreadActive = false;
    CMainThreadProc* m_procQueue[kProcQueueMax] = {};
    int m_procCount = 0;
    // Focus changes for the main loop: edit text id, focus (true) or not.
    std::vector<std::pair<uint32_t, bool>> m_focusRequests;

    // Surfs waiting for the main loop to delete them.
    CDeferredList<CSurf*> m_deferredSurfs;

    // Frame-rate clients; m_rateLock guards them.
    std::mutex m_rateLock;
    CSurf* m_rateClients[kFrameRateClientsMax] = {};
    uint32_t m_rateIntervals[kFrameRateClientsMax] = {};
    int m_rateCount = 0;
    std::atomic<uint32_t> m_smallestInterval{0};
    // Of them, the smallest interval of those that can change a pixel, as
    // the last pass found them (UpdateShowingClients); main thread.
    uint32_t m_showingInterval = 0;

    // Images and render objects waiting for the main loop to release them.
    CDeferredList<CDIBDC32*> m_deferredImages;
    CDeferredList<CRenderObject*> m_deferredRenderObjects;

    // Filters (render lock).
    CSurf* m_filters[kFiltersMax] = {};
    int m_filterCount = 0;

    int m_pressX = 0;
    int m_pressY = 0;
    std::atomic<uint32_t> m_resizeTick{0};
    std::atomic<uint32_t> m_treeChangeTick{0};
    std::atomic<int> m_uiVolume{kDefaultUIVolume};
    std::atomic<int> m_soundVolume{50};
    // The volume last applied to the audio output by the sound messages.
    std::atomic<int> m_deviceVolume{0};
    // The click sound and the sound slots (dispatch_sound.cpp), replaced by
    // the dispatcher while the main thread may play the click.
    std::mutex m_soundLock; // guards m_clickSound and m_soundSlots
    std::unique_ptr<CTQWAV> m_clickSound;
    std::unique_ptr<CTQWAV> m_soundSlots[kSoundSlots];
    // The controller's audio receiver and the relayed streams, made at the
    // first record that needs them; the destructor ends both first.
    CControllerAudio m_controllerAudio{this};
    CRelayStreams m_relayStreams{this};

    // The font transfers between messages; the lost link ends them.
    CFontDownload m_fontDownload{[this](CTQMSG* msg) { return SendToController(msg); }};
    // Measures the texts that the global server gives no width (20131);
    // made on first need.
    std::mutex m_measureLock; // guards m_pMeasureFallback
    std::unique_ptr<CFontServer> m_pMeasureFallback;

    // The highlight cursor: not in the child list, drawn over the tree.
    CSurfCursor* m_pCursor = nullptr;
    // The remote-access dialog, and one on its way out (changed under the
    // render lock; forgotten by any thread that takes them out of the tree
    // or deletes them, see ForgetDialog).
    std::atomic<CSurf*> m_pDialog{nullptr};
    std::atomic<CSurf*> m_pClosingDialog{nullptr};
    std::atomic<bool> m_remoteResetPending{false};
    std::atomic<bool> m_connectionClosedPending{false};
    // The link of a start that ends with it has closed: frames stop (any
    // thread sets it; never cleared).
    std::atomic<bool> m_linkEnded{false};
    std::string m_startFailure; // written before the worker starts, then read only
    // The launcher page (render lock); a page asked for by another thread
    // (render lock: a link coming up meanwhile cancels it).
    CSurf* m_pLauncherPage = nullptr;
    std::atomic<bool> m_launcherPending{false};
    std::mutex m_titleLock; // guards m_pendingTitle
    std::string m_pendingTitle;
    std::atomic<bool> m_titlePending{false};

    // Matrices, column-major (main thread).
    float m_view[16] = {};
    float m_model[16] = {};
    float m_projection[16] = {};
    float m_combined[16] = {};
    bool m_glReady = false;
    // The window's area (WindowArea; written on the main thread, read by
    // any thread that asks what can be seen).
    std::atomic<int> m_viewWidth{0};
    std::atomic<int> m_viewHeight{0};
    // The frame drawn but not yet shown is the first since the tree changed
    // (main thread).
    bool m_frameHasTreeChange = false;
    // A frame drawn at a new window size is shown: one more follows it
    // (main thread; see PresentFrame).
    bool m_frameHasNewSize = false;
    // The frame being drawn gives way by this (main thread; null between
    // frames), and the budget of the next one.
    CFrameBudget* m_pFrameBudget = nullptr;
    uint32_t m_frameBudgetMs = kFrameBudgetMs;
    // How long the driver takes to rasterise a pixel, measured in a draw
    // that waited for it (main thread; see CFrameBudget).
    double m_driverNsPerPixel = 0;
    // The last frame gave way: its commands are finished outside the
    // render lock (main thread).
    bool m_frameGaveWay = false;
    // The shader classes no page has used yet are made in idle passes from
    // the first frame that showed a tree on (main thread).
    enum class ShaderWarmUp { Waiting, Running, Done } m_shaderWarmUp = ShaderWarmUp::Waiting;
    // The tick of the last work a user waits for that the loop saw while
    // that idle work runs (main thread).
    uint32_t m_warmUpWorkTick = 0;
    // The page without its live surfs, kept between frames (main thread),
    // and a frame of new pictures asked for (any thread).
    CSurfPageCache m_pageCache;
    // The parts of the window a frame of pictures or a damaged frame
    // changed, when the window shows them alone: the frame drawn but not
    // yet shown is only there (main thread; empty: the frame is whole).
    std::vector<CDXYRect> m_shownRects;
    int m_shownHeight = 0; // the height of that frame
    // The frame drawn but not yet shown is whole and may be shown as one
    // part (the back buffer then keeps it; main thread).
    bool m_showWholeAsPart = false;
    // What changed since the last frame shown (main thread, render lock).
    CSurfDamage m_damage;
    // The back buffer holds the last frame shown: a frame may draw only
    // what changed over it. Lost when the buffers are swapped (the driver
    // may hand back any buffer), when a whole frame gave way, and until
    // the first frame (main thread).
    bool m_keptFrame = false;
    // Every frame whole, as before damage was kept (KESTREL_WHOLE_FRAMES).
    bool m_wholeFramesAsked = false;
    // What the frame drawn but not yet shown is (main thread).
    enum class FrameKind { Whole, Damaged, Pictures } m_frameKind = FrameKind::Whole;
    std::atomic<bool> m_pictureRedraw{false};
    std::mutex m_pictureLock; // the ids of the live surfs with new pictures, and the held ones
    std::vector<uint32_t> m_pictureIds;
    // Views that could not show when their pictures came (HoldHiddenPictures).
    std::vector<uint32_t> m_heldPictureIds;
    // Frames (main thread), in performance-counter units: when the one
    // being drawn began, when the last one shown began, how many were
    // shown, and how far apart frames of new pictures begin at least (one
    // refresh interval of the display; 0 until GL is up: 60 Hz).
    int64_t m_frameStartPerf = 0;
    int64_t m_lastShownStartPerf = 0;
    uint64_t m_framesShown = 0;
    int64_t m_pictureInterval = 0;
    // The open text entry's id (changed under the render lock; the main
    // loop reads it to keep text input on); 0 when none.
    std::atomic<uint32_t> m_textEntryId{0};
    // Text input is on (main thread): while an edit field has the focus.
    bool m_textInputOn = false;
    // Time since the last animation step (main thread).
    CStopWatch m_stepWatch;
};

// The root; null before it exists and after it is gone.
CMainWnd* GetMainWnd();

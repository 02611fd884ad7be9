// The root of the surf tree and the services it offers every surf.
//
// The root is the main window: itself a surf with id 0, and the owner of the
// locks and lists that all surfs share. Surfs reach it through one global
// pointer (GetSurfRoot), which is null before the window exists and after it
// is gone; every surf operation that needs the root does nothing of that part
// while it is null.
//
// Locks, outermost first (a thread that holds one may take only those below
// it):
//   render lock     the tree's shape while the main thread draws and routes
//                   input; controller messages that change the tree hold it
//   animation lock  the animating-surf list and every surf's animation list
//   timer lock      the timer list; nothing is called while it is held
// All three are recursive. Surf callbacks that run under the animation lock
// (ApplyAnimation, OnAnimationDone, OnAnimationsFinished) must not take the
// render lock; OnTimer is called with no timer lock held.
//
// An implementer deletes its children and empties its lists before it clears
// the global pointer, so that no surf destructor calls into a half-destroyed
// root.
//
// The root keeps the id index of its tree (surf_index.h): SetSurfRoot
// attaches it to the root's surf, the surfs' child-tree functions keep it,
// and FindSurf answers through it. A test may make several roots; each keeps
// the index of its own tree.
//
// Widgets reach the application only through this interface: reports to the
// controller, deferred release of images and render objects, the press lock,
// sound, filters, text groups, the keyboard focus, the on-screen text entry,
// the launcher's hooks, folders and the desktop. Every service has a default
// that stands for a root without it (nothing sent, released at once,
// nothing played or opened), so a test root overrides only what its test
// watches. The press lock, the text groups and the focus bookkeeping are
// the same for every root and live here.
#pragma once

#include <atomic>
#include <cstdint>

#include "tq_core/os/tqthread.h"
#include "tq_core/util/tqrect.h"
#include "tq_core/util/tqstring.h"
#include "tq_surf/surf_index.h"

class CDIBDC32;
class CRenderObject;
class CSurf;
class CTQMSG;
struct TextEntryRequest;

// The press lock: a button that reports presses and starts the lock keeps
// every button from reporting again until the controller answers (an
// animation batch clears it) or this long has passed.
constexpr uint32_t kPressLockMs = 5000;

// The UI volume (0-100) before the controller sets one.
constexpr int kDefaultUIVolume = 50;

// What the root asks of the surf that holds the keyboard focus (the edit
// text) when the focus moves. The focus services take the surf; its class
// derives from this interface as well.
class CSurfFocusable {
public:
    virtual void SetFocus() = 0;
    virtual void KillFocus() = 0;

protected:
    ~CSurfFocusable() = default;
};

// A shared-size text group: text surfs with the same group key take the
// smallest font size that fits every member. The root keeps the members;
// the text surf does the fitting over them and then empties the group.
// Render lock.
class CSurfTextGroup {
public:
    static constexpr int kMaxMembers = 32;

    // Ignored when the group is full.
    void Add(CSurf* text);
    // Every occurrence, keeping the order of the rest.
    void Remove(CSurf* text);
    void Clear() { m_count = 0; }
    int GetCount() const { return m_count; }
    CSurf* GetMember(int i) const { return i >= 0 && i < m_count ? m_members[i] : nullptr; }

private:
    CSurf* m_members[kMaxMembers] = {};
    int m_count = 0;
};

// The group keys a text style can carry (style bits 0x70000).
constexpr uint32_t kTextGroupKeys[] = {0x10000, 0x20000, 0x30000, 0x40000};
constexpr int kTextGroupCount = 4;

// Design sizes of the 1024 x 576 reference screen, as used on this screen:
// one to one.
int ScaleSize(int size);

class CSurfRoot {
public:
    virtual ~CSurfRoot() = default;

    // The root as a surf (id 0): the top of the tree.
    virtual CSurf* GetRootSurf() = 0;
    // The layout index in force, 0 or 1.
    virtual int GetLayoutIndex() = 0;

    virtual CTQCritical& GetRenderLock() = 0;
    virtual CTQCritical& GetAnimationLock() = 0;
    virtual CTQCritical& GetTimerLock() = 0;

    // The animating-surf list. The caller holds the animation lock. Adding
    // a surf that is already listed changes nothing; adding wakes the main
    // loop.
    virtual void AddAnimatingSurf(CSurf* surf) = 0;
    virtual void RemoveAnimatingSurf(CSurf* surf) = 0;
    // CSurf::SetAnimationStart on every animating surf (animation batches).
    virtual void SetAnimationStartAll(int64_t time) = 0;

    // Timers: calls surf->OnTimer every intervalMs (repeat != 0) or once.
    // Any thread; they take the timer lock.
    virtual void AddTimer(CSurf* surf, uint32_t intervalMs, int repeat) = 0;
    virtual void RemoveTimers(CSurf* surf) = 0;

    // Deferred deletion: detaches the surf at once and deletes it on the main
    // thread in the next main-loop pass. Any thread.
    virtual void AddToGarbage(CSurf* surf) = 0;

    // Continuous redrawing: the smallest registered interval caps the main
    // loop's wait. A surf may register several times; removing drops every
    // entry of it.
    virtual void AddFrameRateClient(CSurf* surf, uint32_t intervalMs) = 0;
    virtual void RemoveFrameRateClient(CSurf* surf) = 0;

    // Wakes the main loop (a redraw request or a new animation).
    virtual void Wake() = 0;

    // The part of the root's rectangle that the window shows, in the root's
    // coordinates (extents 0 or more). Every test of what can be seen (a
    // frame, a frame-rate client, a held picture) and of where the pointer
    // can be takes this, never the root's rectangle: the controller may give
    // the root any rectangle (20118 names it as any other surf), and the
    // window keeps its own size. Default: the root surf's rectangle (a root
    // whose window has the root's size).
    virtual CDXYRect GetWindowArea(int layout);
    // Any thread: the live surf `surfId` (a camera view) has a new picture
    // and nothing else of it changed. A root that keeps the rest of the
    // page may draw only the live surfs over it; default: a redraw of the
    // whole tree.
    virtual void RequestPictureRedraw(uint32_t surfId);

    // The controller changed the tree's shape: the root gets the
    // tree-changed state, and the main loop draws the new tree at the latest
    // a moment later even when nothing asks for a redraw. Default: the
    // state bit alone.
    virtual void OnTreeChanged();

    // Called by every surf's destructor: the root drops whatever it still
    // keeps of the surf (pointer capture, input focus, filter list, cursor
    // target, text groups). Overrides call this base version too.
    virtual void ForgetSurf(CSurf* surf);

    // ---- Animation batches and the highlight cursor ---------------------
    // The main window implements these; the base versions stand for a root
    // without the services (nothing to reset, wait for or move) and sleep
    // for real.
    //
    // A batch blocks the thread that dispatches controller messages while
    // it plays: ResetAnimationsSettled before the batch starts, SleepMs for
    // its play time, then WaitAnimationsSettled (at most 2000 ms, for the
    // foreground animations that end within them, and only while surfs are
    // animating). Test roots override SleepMs to move a
    // manual clock instead of sleeping.
    virtual void ResetAnimationsSettled() {}
    virtual void WaitAnimationsSettled() {}
    // Blocks the calling thread for ms milliseconds.
    virtual void SleepMs(uint32_t ms);
    // Moves the highlight cursor to the surf (batch entry kind 32).
    virtual void MoveCursorToSurf(uint32_t surfId, int a, int b, int c, int d, uint32_t ms) {}
    // The highlight cursor surf (id -1), or null.
    virtual CSurf* GetCursorSurf() { return nullptr; }

    // ---- Reports to the controller --------------------------------------
    // Sends a record (first word 0 unless the caller set one); true when it
    // went out. Default: nothing is sent.
    virtual bool SendToController(CTQMSG* msg) { return false; }
    // A record that a stream can trigger again and again (a picture size),
    // keyed by what it reports on: at most one a second per key, the
    // newest always; now: this one at once, in place of any held (see
    // CTQServer::SendPaced). Default: sent as any.
    virtual bool SendToControllerPaced(uint64_t key, CTQMSG* msg, bool now) { return SendToController(msg); }
    // A controller record that arrived on a widget's own relayed stream,
    // handled as if the session had delivered it (any thread, no surf
    // lock held). Default: dropped.
    virtual void DispatchControllerMessage(CTQMSG* msg) {}

    // ---- Deferred release of stored images and render objects -----------
    // Any thread. The image loses one reference, the render object is
    // released, on the main thread in the next main-loop pass; then the root
    // tells the tree that images changed. Null is traced and ignored.
    // Default (no main loop): released at once.
    virtual void AddToGarbage(CDIBDC32* image);
    virtual void ReleaseRenderObjectLater(CRenderObject* object);

    // ---- Press lock (any thread) ----------------------------------------
    virtual void StartPressLock();
    // A lock older than kPressLockMs is cleared first.
    virtual bool IsPressLockActive();
    virtual void ClearPressLock();

    // ---- Sound ----------------------------------------------------------
    // The click sound the controller loaded; nothing without one. Default:
    // nothing.
    virtual void PlayClickSound() {}
    // The UI volume 0-100; the channel is not used. Default: 50, and a new
    // volume is ignored.
    virtual int GetVolume() { return kDefaultUIVolume; }
    virtual void SetVolume(int channel, int volume) {}

    // ---- Filters (render lock) ------------------------------------------
    // Surfs that filter the drawn tree; at most 32, more are ignored.
    // Default: nothing is kept.
    virtual void AddFilter(CSurf* filter) {}
    virtual void RemoveFilter(CSurf* filter) {}

    // ---- Text groups (render lock) --------------------------------------
    // The group of a key of kTextGroupKeys; null for any other key.
    CSurfTextGroup* GetTextGroup(uint32_t key);
    void ClearTextGroup(uint32_t key);
    // Ignored for an unknown key or a full group.
    void AddToTextGroup(uint32_t key, CSurf* text);

    // ---- Keyboard focus (main thread, render lock) ----------------------
    // The edit text (a CSurfFocusable surf) that receives keys; null when
    // none. A new focus takes the focus from the previous one (KillFocus on
    // it); its own focus handling is the caller's.
    void SetFocusedEditText(CSurf* edit);
    CSurf* GetFocusedEditText() const { return m_pFocusedEdit; }
    // From the edit text's destructor: drops the focus when it held it and
    // removes the surf's timers.
    void OnEditTextDestroyed(CSurf* edit);
    // Any thread: the focus moves to (or away from) the edit text on the
    // main thread, which finds it again by id and calls SetFocus or
    // KillFocus. Default (no main loop): at once, on the calling thread.
    virtual void PostEditTextFocus(CSurf* edit);
    virtual void PostEditTextUnfocus(CSurf* edit);

    // ---- On-screen text entry -------------------------------------------
    // Opens the text entry over the root for a text surf; 1 when it opened
    // and took the focus. Default: 0 (no entry).
    virtual int OpenTextEntry(CSurf* target, const TextEntryRequest& request) { return 0; }
    // Ends the open entry: with accepted != 0 the surf with the id gets the
    // text (CSurf::OnTextEntered); the entry goes, and the controller learns
    // the result (20208: id, accepted, text). accepted < 0: the entry goes
    // without a report (its target is gone). Nothing without an open
    // entry. Default: nothing.
    virtual void FinishTextEntry(uint32_t targetId, int accepted, const CTQString& text) {}

    // ---- Launcher -------------------------------------------------------
    // The launcher page's destructor: the root forgets the page. Default:
    // nothing.
    virtual void ClearLauncherPage() {}
    // The launcher page the root shows; null when none (or not tracked).
    virtual CSurf* GetLauncherPage() { return nullptr; }
    // The header bar the root draws above the tree (not a child); null when
    // there is none.
    virtual CSurf* GetHeaderBar() { return nullptr; }
    // A launcher connection succeeded: the worker starts pumping the
    // session. Default: nothing.
    virtual void StartWorker() {}

    // ---- Folders and the desktop ----------------------------------------
    // The folder of the viewer's settings (saved systems, pass code), UTF-16.
    // Default: empty (nothing may be saved).
    virtual CTQString GetAppDataFolder() { return CTQString(); }
    // Opens a web address with the desktop's opener; 1 when it started.
    // Default: 0 (nothing is opened).
    virtual int RunProgram(const CTQString& target) { return 0; }

    // ---- User actions (main thread) ---------------------------------------
    // The presses and key-downs the window has taken, counted: a launcher
    // text that stays until the user's next action keeps the count it was
    // shown at.
    uint32_t GetUserActionCount() const { return m_userActions; }
    void NoteUserAction() { ++m_userActions; }

    // ---- Id index (render lock) ------------------------------------------
    // The surfs of the root's tree by id. Attached to GetRootSurf by
    // SetSurfRoot; emptied when the root goes.
    CSurfIndex& GetSurfIndex() { return m_surfIndex; }

protected:
    // SetFocus (focus) or KillFocus on an edit text; nothing for a surf that
    // cannot take the focus.
    static void ApplyFocusRequest(CSurf* edit, bool focus);

private:
    std::atomic<bool> m_pressLock{false};
    std::atomic<uint32_t> m_pressLockTick{0};
    CSurfTextGroup m_textGroups[kTextGroupCount];
    CSurf* m_pFocusedEdit = nullptr;
    CSurfIndex m_surfIndex;
    uint32_t m_userActions = 0;
};

// The global root. Set by the root's constructor, cleared by its destructor.
// Setting a root attaches its id index to its surf (once; the surf and what
// is already linked under it are indexed then), so GetRootSurf must answer
// by the time the root's constructor sets it.
CSurfRoot* GetSurfRoot();
void SetSurfRoot(CSurfRoot* root);

// The root's surf, or null without a root.
CSurf* GetRootSurf();

// The root's locks, or null without a root (CTQLock holds nothing then).
CTQCritical* GetRootRenderLock();
CTQCritical* GetRootAnimationLock();

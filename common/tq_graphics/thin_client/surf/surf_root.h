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
#pragma once

#include <cstdint>

#include "tq_os/tqthread.h"

class CSurf;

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

    // Called by every surf's destructor: the root drops whatever it still
    // keeps of the surf (pointer capture, input focus, filter list, cursor
    // target).
    virtual void ForgetSurf(CSurf* surf) = 0;

    // ---- Animation batches and the highlight cursor ---------------------
    // The main window implements these; the base versions stand for a root
    // without the services (nothing to reset, wait for or move) and sleep
    // for real.
    //
    // A batch blocks the thread that dispatches controller messages while
    // it plays: ResetAnimationsSettled before the batch starts, SleepMs for
    // its play time, then WaitAnimationsSettled (at most 2000 ms, and only
    // while surfs are animating). Test roots override SleepMs to move a
    // manual clock instead of sleeping.
    virtual void ResetAnimationsSettled() {}
    virtual void WaitAnimationsSettled() {}
    // Blocks the calling thread for ms milliseconds.
    virtual void SleepMs(uint32_t ms);
    // Moves the highlight cursor to the surf (batch entry kind 32).
    virtual void MoveCursorToSurf(uint32_t surfId, int a, int b, int c, int d, uint32_t ms) {}
    // The highlight cursor surf (id -1), or null.
    virtual CSurf* GetCursorSurf() { return nullptr; }
};

// The global root. Set by the root's constructor, cleared by its destructor.
CSurfRoot* GetSurfRoot();
void SetSurfRoot(CSurfRoot* root);

// The root's surf, or null without a root.
CSurf* GetRootSurf();

// The root's locks, or null without a root (CTQLock holds nothing then).
CTQCritical* GetRootRenderLock();
CTQCritical* GetRootAnimationLock();

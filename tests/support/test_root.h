// A root for surf tests: a plain surf with id 0 that offers the root's
// services (locks, animating list, timer list, deferred deletion, frame-rate
// table, wake) and lets a test drive the main loop's steps by hand. It draws
// nothing and connects to nothing.
//
// Construction makes it the global root; destruction deletes its subtree
// and the queued garbage first, then clears the global root. Pair it with a
// platform::ManualClock so that timers and animations run on test time.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "tq_graphics/thin_client/surf/surf.h"
#include "tq_graphics/thin_client/surf/surf_animation.h"
#include "tq_graphics/thin_client/surf/surf_root.h"
#include "tq_graphics/thin_client/surf/surf_timer.h"

class CTestRoot : public CSurf, public CSurfRoot {
public:
    explicit CTestRoot(int width = 1024, int height = 576);
    ~CTestRoot() override;

    // CSurfRoot
    CSurf* GetRootSurf() override { return this; }
    int GetLayoutIndex() override { return m_layout; }
    CTQCritical& GetRenderLock() override { return m_renderLock; }
    CTQCritical& GetAnimationLock() override { return m_animating.GetLock(); }
    CTQCritical& GetTimerLock() override { return m_timers.GetLock(); }
    void AddAnimatingSurf(CSurf* surf) override;
    void RemoveAnimatingSurf(CSurf* surf) override;
    void SetAnimationStartAll(int64_t time) override;
    void AddTimer(CSurf* surf, uint32_t intervalMs, int repeat) override;
    void RemoveTimers(CSurf* surf) override;
    void AddToGarbage(CSurf* surf) override;
    void AddFrameRateClient(CSurf* surf, uint32_t intervalMs) override;
    void RemoveFrameRateClient(CSurf* surf) override;
    void Wake() override { ++m_wakes; }
    void ForgetSurf(CSurf* surf) override { m_forgotten.push_back(surf); }

    // The root wakes the main loop on a redraw request.
    void SetState(uint32_t state) override;

    // The main loop's steps.
    int64_t RunTimers(int64_t now) { return m_timers.Poll(now); }
    CSurfAnimatingList::StepResult StepAnimations(int64_t now) { return m_animating.Step(now); }
    // Deletes the queued surfs; returns how many.
    int ProcessGarbage();

    void SetLayoutIndex(int layout) { m_layout = layout; }
    int GetWakeCount() const { return m_wakes; }
    bool IsAnimatingSurf(CSurf* surf) const { return m_animating.Contains(surf); }
    bool IsAnimatingListEmpty() const { return m_animating.IsEmpty(); }
    CSurfTimerList& GetTimers() { return m_timers; }
    const std::vector<CSurf*>& GetGarbage() const { return m_garbage; }
    const std::vector<CSurf*>& GetForgotten() const { return m_forgotten; }
    int CountFrameRateEntries(CSurf* surf) const;

private:
    CTQCritical m_renderLock;
    CSurfAnimatingList m_animating;
    CSurfTimerList m_timers;
    std::vector<CSurf*> m_garbage;
    std::vector<std::pair<CSurf*, uint32_t>> m_frameRate;
    std::vector<CSurf*> m_forgotten;
    int m_layout = 0;
    std::atomic<int> m_wakes{0};
};

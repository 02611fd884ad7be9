// A root for surf tests: a plain surf with id 0 that offers the root's
// services (locks, animating list, timer list, deferred deletion and
// release, frame-rate table, wake, reports, volume, filters, focus changes,
// the text entry's result, the launcher's hooks, folders, the desktop) and
// lets a test drive the main loop's steps by hand. It draws nothing and
// connects to nothing: the records the surfs send to the controller are
// kept for the test to read (Sent).
//
// Construction makes it the global root; destruction deletes its subtree
// and the queued garbage first, then clears the global root. Pair it with a
// platform::ManualClock so that timers and animations run on test time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tq_surf/surf.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_root.h"
#include "tq_surf/surf_timer.h"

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
    void AddToGarbage(CDIBDC32* image) override;
    void ReleaseRenderObjectLater(CRenderObject* object) override;
    void AddFrameRateClient(CSurf* surf, uint32_t intervalMs) override;
    void RemoveFrameRateClient(CSurf* surf) override;
    void Wake() override { ++m_wakes; }
    void ForgetSurf(CSurf* surf) override;
    bool SendToController(CTQMSG* msg) override;
    int GetVolume() override { return m_volume; }
    void SetVolume(int channel, int volume) override { m_volume = volume; }
    void AddFilter(CSurf* filter) override { m_filters.push_back(filter); }
    void RemoveFilter(CSurf* filter) override { std::erase(m_filters, filter); }
    // Queued like the main window's; RunFocusRequests applies them.
    void PostEditTextFocus(CSurf* edit) override;
    void PostEditTextUnfocus(CSurf* edit) override;
    void FinishTextEntry(uint32_t targetId, int accepted, const CTQString& text) override;
    void ClearLauncherPage() override { ++m_launcherPageClears; }
    CSurf* GetHeaderBar() override { return m_pHeaderBar; }
    void StartWorker() override { ++m_workerStarts; }
    CTQString GetAppDataFolder() override { return m_appDataFolder; }
    int RunProgram(const CTQString& target) override;

    // The root wakes the main loop on a redraw request.
    void SetState(uint32_t state) override;
    void AddState(uint32_t bits) override;

    // The main loop's steps.
    int64_t RunTimers(int64_t now) { return m_timers.Poll(now); }
    CSurfAnimatingList::StepResult StepAnimations(int64_t now) { return m_animating.Step(now); }
    // Deletes the queued surfs (returns how many) and releases the queued
    // images and render objects.
    int ProcessGarbage();
    // The queued focus changes, each on the edit text found again by id.
    void RunFocusRequests();

    void SetLayoutIndex(int layout) { m_layout = layout; }
    int GetWakeCount() const { return m_wakes; }
    bool IsAnimatingSurf(CSurf* surf) const { return m_animating.Contains(surf); }
    bool IsAnimatingListEmpty() const { return m_animating.IsEmpty(); }
    CSurfAnimatingList::SettleSnapshot TakeSettleSnapshot(int64_t deadline)
    {
        return m_animating.TakeSettleSnapshot(deadline);
    }
    bool IsSettling(const CSurfAnimatingList::SettleSnapshot& snapshot, int64_t now)
    {
        return m_animating.IsSettling(snapshot, now);
    }
    CSurfTimerList& GetTimers() { return m_timers; }
    const std::vector<CSurf*>& GetGarbage() const { return m_garbage; }
    const std::vector<CSurf*>& GetForgotten() const { return m_forgotten; }
    int CountFrameRateEntries(CSurf* surf) const;

    // The data of every record of `code` sent so far, in order.
    std::vector<std::vector<uint8_t>> Sent(uint16_t code);
    // Waits up to ms for at least `count` records of `code`: a report that
    // a surf's own thread sends comes after the state the test saw, not
    // with it. false when they did not all come in time.
    bool WaitForSent(uint16_t code, size_t count, int ms);
    const std::vector<CSurf*>& GetFilters() const { return m_filters; }
    struct TextEntryResult {
        uint32_t id;
        int accepted;
        std::u16string text;
    };
    const std::vector<TextEntryResult>& GetTextEntryResults() const { return m_textEntryResults; }
    int GetLauncherPageClears() const { return m_launcherPageClears; }
    int GetWorkerStarts() const { return m_workerStarts; }
    const std::vector<std::u16string>& GetProgramsRun() const { return m_programsRun; }
    void SetHeaderBar(CSurf* bar) { m_pHeaderBar = bar; }
    void SetAppDataFolder(const CTQString& folder) { m_appDataFolder = folder; }

private:
    CTQCritical m_renderLock;
    CSurfAnimatingList m_animating;
    CSurfTimerList m_timers;
    std::vector<CSurf*> m_garbage;
    std::vector<std::pair<CSurf*, uint32_t>> m_frameRate;
    std::vector<CSurf*> m_forgotten;
    std::vector<CDIBDC32*> m_images;
    // Playback threads release render objects too, as to the program's
    // root; guards m_renderObjects.
    std::mutex m_renderObjectsLock;
    std::vector<CRenderObject*> m_renderObjects;
    std::vector<std::pair<uint32_t, bool>> m_focusRequests;
    std::mutex m_sentLock; // reports may come from any thread; guards m_sent
    std::condition_variable m_sentChanged;
    std::vector<std::pair<uint16_t, std::vector<uint8_t>>> m_sent;
    std::vector<CSurf*> m_filters;
    std::vector<TextEntryResult> m_textEntryResults;
    std::vector<std::u16string> m_programsRun;
    CSurf* m_pHeaderBar = nullptr;
    CTQString m_appDataFolder;
    int m_volume = kDefaultUIVolume;
    int m_launcherPageClears = 0;
    int m_workerStarts = 0;
    int m_layout = 0;
    std::atomic<int> m_wakes{0};
};

// A surf that can hold the keyboard focus, as an edit text does: SetFocus
// makes it the root's focused edit text. It counts what it was told.
class CTestFocusSurf : public CSurf, public CSurfFocusable {
public:
    CTestFocusSurf(CSurf* parent, uint32_t id) : CSurf(parent, id, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0) {}
    void SetFocus() override;
    void KillFocus() override { ++kills; }

    int focuses = 0;
    int kills = 0;
};

// Surf timers: a surf that must act later (a held-back press, a delayed zoom
// report, a level meter, a repeating button) registers a timer with the root,
// and the main loop polls all timers once per pass. There is no operating
// system timer behind it: the resolution is the main loop's pass. Time is the
// 10 MHz performance counter (platform/os/clock.h), differences in 64 bits.
#pragma once

#include <cstdint>

#include "tq_core/os/tqthread.h"

class CSurf;

class CSurfTimer {
public:
    CSurfTimer(CSurf* surf, uint32_t intervalMs, int repeat);
    virtual ~CSurfTimer() = default;

    CSurfTimer(const CSurfTimer&) = delete;
    CSurfTimer& operator=(const CSurfTimer&) = delete;

    // Milliseconds left until the timer is due (the interval after it fired).
    // The first poll only starts the interval, so a timer never fires in the
    // pass in which it was registered. A due timer calls its surf's OnTimer
    // and then restarts (repeating) or is done; the surf may be deleted by
    // that call, so nothing here touches it afterwards. A done or removed
    // timer returns 0 and does nothing.
    uint32_t Poll(int64_t time);

    // The two halves of Poll, for the timer list, which calls OnTimer with
    // its lock released: Check starts or measures the interval and returns 1
    // when the timer is due (its surf must get OnTimer), with the time left
    // in *msLeft otherwise; Fired restarts or finishes it afterwards.
    int Check(int64_t time, uint32_t* msLeft);
    void Fired();

    // A timer linked to itself would make the list endless: reported and
    // refused.
    void SetNext(CSurfTimer* next);
    CSurfTimer* GetNext() const { return m_pNext; }

    CSurf* GetSurf() const { return m_pSurf; }
    uint32_t GetInterval() const { return m_interval; }
    int IsRepeating() const { return m_repeat; }
    int IsDone() const { return m_done; }
    int IsStarted() const { return m_started; }
    int64_t GetStartTime() const { return m_startTime; }

    // The surf is gone: the timer never fires again.
    void Remove()
    {
        m_pSurf = nullptr;
        m_done = 1;
    }

private:
    friend class CSurfTimerList;

    CSurf* m_pSurf;
    uint32_t m_interval;
    int m_repeat;
    int64_t m_startTime = 0;
    int m_done = 0;
    int m_started = 0;
    CSurfTimer* m_pNext = nullptr;
};

// The root's timer list, newest first, and the timer lock that guards it.
//
// Threads: Add and RemoveTimers from any thread; Poll on the main thread.
// Poll calls OnTimer with the lock released, so that OnTimer may start
// animations (the animation lock ranks above the timer lock) and add or
// remove timers. Timers removed while a poll runs are only marked; the poll
// deletes them when it ends.
class CSurfTimerList {
public:
    CSurfTimerList() = default;
    ~CSurfTimerList();
    CSurfTimerList(const CSurfTimerList&) = delete;
    CSurfTimerList& operator=(const CSurfTimerList&) = delete;

    CTQCritical& GetLock() { return m_lock; }

    void Add(CSurf* surf, uint32_t intervalMs, int repeat);
    void RemoveTimers(CSurf* surf);
    // One main-loop timer step with one counter value. Returns the
    // milliseconds until the next timer is due, or -1 when no timer is left.
    int64_t Poll(int64_t time);
    // The milliseconds from `time` until the next timer is due, without
    // polling any: 0 for one that is due or not yet started (its interval
    // starts at the loop's next timer step), -1 when no timer is left. The
    // loop sleeps this long at most, whoever added a timer meanwhile.
    int64_t NextDueMs(int64_t time);

    int GetCount();
    bool HasTimer(CSurf* surf);

private:
    void DeleteFinished();

    // Guards the list and every timer's fields.
    CTQCritical m_lock;
    CSurfTimer* m_pHead = nullptr;
    int m_polling = 0;
};

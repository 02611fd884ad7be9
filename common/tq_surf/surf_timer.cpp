#include "tq_surf/surf_timer.h"

#include <algorithm>
#include <vector>

#include "tq_core/util/tqtime.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_root.h"
#include "tq_core/util/tqreport.h"

CSurfTimer::CSurfTimer(CSurf* surf, uint32_t intervalMs, int repeat)
    : m_pSurf(surf), m_interval(intervalMs), m_repeat(repeat)
{}

int CSurfTimer::Check(int64_t time, uint32_t* msLeft)
{
    *msLeft = 0;
    if (m_done || !m_pSurf)
        return 0;
    if (!m_started) {
        m_startTime = TQGetPerfCounter();
        m_started = 1;
        *msLeft = m_interval;
        return 0;
    }
    // A start read after `time` (the first poll reads the counter itself)
    // counts as no time passed.
    int64_t elapsed = PerfElapsedMs(m_startTime, time);
    if (elapsed < int64_t(m_interval)) {
        *msLeft = uint32_t(int64_t(m_interval) - elapsed);
        return 0;
    }
    return 1;
}

void CSurfTimer::Fired()
{
    if (!m_pSurf)
        return;
    if (m_repeat)
        m_startTime = TQGetPerfCounter();
    else
        m_done = 1;
}

uint32_t CSurfTimer::Poll(int64_t time)
{
    uint32_t left;
    if (!Check(time, &left))
        return left;
    // OnTimer may delete the surf (and so remove this timer from the root's
    // list, which only marks it): only the timer is touched afterwards.
    m_pSurf->OnTimer();
    Fired();
    return m_interval;
}

void CSurfTimer::SetNext(CSurfTimer* next)
{
    if (next == this) {
        ReportAssert("surf_animation", 1126, 1);
        return;
    }
    m_pNext = next;
}

// ---- CSurfTimerList ---------------------------------------------------------

CSurfTimerList::~CSurfTimerList()
{
    CSurfTimer* t = m_pHead;
    m_pHead = nullptr;
    while (t) {
        CSurfTimer* next = t->GetNext();
        delete t;
        t = next;
    }
}

void CSurfTimerList::Add(CSurf* surf, uint32_t intervalMs, int repeat)
{
    if (!surf)
        return;
    CSurfTimer* timer = new CSurfTimer(surf, intervalMs, repeat);
    CTQLock lock(&m_lock);
    timer->SetNext(m_pHead);
    m_pHead = timer;
}

void CSurfTimerList::RemoveTimers(CSurf* surf)
{
    CTQLock lock(&m_lock);
    for (CSurfTimer* t = m_pHead; t; t = t->GetNext()) {
        if (t->GetSurf() == surf)
            t->Remove();
    }
    if (m_polling == 0)
        DeleteFinished();
}

void CSurfTimerList::DeleteFinished()
{
    CSurfTimer** link = &m_pHead;
    while (*link) {
        CSurfTimer* t = *link;
        if (t->IsDone()) {
            *link = t->GetNext();
            delete t;
        } else {
            link = &t->m_pNext;
        }
    }
}

int64_t CSurfTimerList::Poll(int64_t time)
{
    std::vector<CSurfTimer*> due;
    int64_t nextDue = -1;
    auto noteLeft = [&nextDue](int64_t left) {
        if (nextDue < 0 || left < nextDue)
            nextDue = left;
    };
    {
        CTQLock lock(&m_lock);
        ++m_polling;
        for (CSurfTimer* t = m_pHead; t; t = t->GetNext()) {
            uint32_t left;
            if (t->Check(time, &left))
                due.push_back(t);
            else if (!t->IsDone())
                noteLeft(left);
        }
    }
    // OnTimer runs without the timer lock. A timer is not deleted before
    // this poll ends, so each one stays valid; one whose surf was removed
    // meanwhile (by an earlier OnTimer or another thread) is skipped.
    for (CSurfTimer* t : due) {
        CSurf* surf;
        {
            CTQLock lock(&m_lock);
            surf = t->GetSurf();
            if (surf) {
                t->Fired();
                if (!t->IsDone())
                    noteLeft(t->GetInterval());
            }
        }
        if (surf)
            surf->OnTimer();
    }
    CTQLock lock(&m_lock);
    if (--m_polling == 0)
        DeleteFinished();
    return nextDue;
}

int64_t CSurfTimerList::NextDueMs(int64_t time)
{
    CTQLock lock(&m_lock);
    int64_t next = -1;
    for (CSurfTimer* t = m_pHead; t; t = t->GetNext()) {
        if (t->IsDone() || t->GetSurf() == nullptr)
            continue;
        int64_t left = 0;
        if (t->IsStarted())
            left = std::max<int64_t>(0, int64_t(t->GetInterval()) - PerfElapsedMs(t->GetStartTime(), time));
        if (next < 0 || left < next)
            next = left;
    }
    return next;
}

int CSurfTimerList::GetCount()
{
    CTQLock lock(&m_lock);
    int n = 0;
    for (CSurfTimer* t = m_pHead; t; t = t->GetNext())
        ++n;
    return n;
}

bool CSurfTimerList::HasTimer(CSurf* surf)
{
    CTQLock lock(&m_lock);
    for (CSurfTimer* t = m_pHead; t; t = t->GetNext()) {
        if (t->GetSurf() == surf && !t->IsDone())
            return true;
    }
    return false;
}

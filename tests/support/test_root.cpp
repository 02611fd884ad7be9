#include "support/test_root.h"

#include <algorithm>

CTestRoot::CTestRoot(int width, int height)
    : CSurf(nullptr, 0, CTQRect(0, 0, width, height), CTQRect(0, 0, width, height), 0)
{
    SetSurfRoot(this);
}

CTestRoot::~CTestRoot()
{
    DeleteChildren();
    ProcessGarbage();
    if (GetSurfRoot() == this)
        SetSurfRoot(nullptr);
}

void CTestRoot::AddAnimatingSurf(CSurf* surf)
{
    if (m_animating.Add(surf))
        Wake();
}

void CTestRoot::RemoveAnimatingSurf(CSurf* surf)
{
    m_animating.Remove(surf);
}

void CTestRoot::SetAnimationStartAll(int64_t time)
{
    m_animating.SetAnimationStartAll(time);
}

void CTestRoot::AddTimer(CSurf* surf, uint32_t intervalMs, int repeat)
{
    m_timers.Add(surf, intervalMs, repeat);
}

void CTestRoot::RemoveTimers(CSurf* surf)
{
    m_timers.RemoveTimers(surf);
}

void CTestRoot::AddToGarbage(CSurf* surf)
{
    if (!surf)
        return;
    surf->Detach();
    m_garbage.push_back(surf);
}

int CTestRoot::ProcessGarbage()
{
    std::vector<CSurf*> queued;
    queued.swap(m_garbage);
    for (CSurf* surf : queued)
        delete surf;
    return int(queued.size());
}

void CTestRoot::AddFrameRateClient(CSurf* surf, uint32_t intervalMs)
{
    m_frameRate.emplace_back(surf, intervalMs);
}

void CTestRoot::RemoveFrameRateClient(CSurf* surf)
{
    std::erase_if(m_frameRate, [surf](const auto& entry) { return entry.first == surf; });
}

int CTestRoot::CountFrameRateEntries(CSurf* surf) const
{
    return int(std::count_if(m_frameRate.begin(), m_frameRate.end(),
                             [surf](const auto& entry) { return entry.first == surf; }));
}

void CTestRoot::SetState(uint32_t state)
{
    CSurf::SetState(state);
    if (state & SURF_STATE_REDRAW)
        Wake();
}

/*
 * Keeps what surfs ask of their root in lists and acts on most of it when a test calls the
 * matching step, so a test decides when deletion and focus changes happen. ProcessGarbage and
 * RunFocusRequests first swap their list into a local one, so work queued while they run waits for
 * the next call. Sent records and render objects have mutexes because other threads may add to
 * them; the garbage, image, focus and frame-rate lists have none.
 */
#include "support/test_root.h"

#include <algorithm>
#include <chrono>

#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/opengl/render_object.h"

CTestRoot::CTestRoot(int width, int height)
    : CSurf(nullptr, 0, CTQRect(0, 0, width, height), CTQRect(0, 0, width, height), 0)
{
    SetSurfRoot(this);
}

CTestRoot::~CTestRoot()
{
    // Both calls belong in the body: the member lists are destroyed before the CSurf base's
    // destructor runs. Surfs queued while the children go are picked up by ProcessGarbage.
    DeleteChildren();
    ProcessGarbage();
    // A root constructed later may have taken the global place, which must then stay.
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
    // Out of the tree now, deleted later. Queue a surf once: duplicates are not filtered and every
    // entry gets deleted.
    surf->Detach();
    m_garbage.push_back(surf);
}

void CTestRoot::AddToGarbage(CDIBDC32* image)
{
    if (image)
        m_images.push_back(image);
}

void CTestRoot::ReleaseRenderObjectLater(CRenderObject* object)
{
    std::lock_guard<std::mutex> lock(m_renderObjectsLock);
    if (object)
        m_renderObjects.push_back(object);
}

int CTestRoot::ProcessGarbage()
{
    std::vector<CSurf*> queued;
    queued.swap(m_garbage);
    for (CSurf* surf : queued)
        delete surf;
    std::vector<CDIBDC32*> images;
    images.swap(m_images);
    for (CDIBDC32* image : images)
        image->Release();
    std::vector<CRenderObject*> objects;
    {
        // Held for the swap alone, so a Release that queues another object does not block on this
        // non-recursive mutex.
        std::lock_guard<std::mutex> lock(m_renderObjectsLock);
        objects.swap(m_renderObjects);
    }
    for (CRenderObject* object : objects)
        object->Release();
    // The released pointers are still in the local vector, but just its size is read. One notice
    // covers the whole batch.
    if (!images.empty())
        OnGraphicsChanged();
    return int(queued.size());
}

void CTestRoot::ForgetSurf(CSurf* surf)
{
    CSurfRoot::ForgetSurf(surf);
    // The pointer serves for comparison; the surf may be gone when a test reads the list.
    m_forgotten.push_back(surf);
}

bool CTestRoot::SendToController(CTQMSG* msg)
{
    if (!msg)
        return false;
    // The bytes are copied, and null data is kept as an empty record.
    const uint8_t* data = msg->GetData();
    {
        std::lock_guard<std::mutex> lock(m_sentLock);
        m_sent.emplace_back(msg->GetCode(),
                            data ? std::vector<uint8_t>(data, data + msg->GetLength()) : std::vector<uint8_t>());
    }
    m_sentChanged.notify_all();
    return true;
}

bool CTestRoot::WaitForSent(uint16_t code, size_t count, int ms)
{
    std::unique_lock<std::mutex> lock(m_sentLock);
    // Records sent before the call count too.
    return m_sentChanged.wait_for(lock, std::chrono::milliseconds(ms), [&] {
        return size_t(std::count_if(m_sent.begin(), m_sent.end(), [code](const auto& s) { return s.first == code; })) >=
               count;
    });
}

std::vector<std::vector<uint8_t>> CTestRoot::Sent(uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_sentLock);
    std::vector<std::vector<uint8_t>> out;
    for (const auto& [sentCode, data] : m_sent) {
        if (sentCode == code)
            out.push_back(data);
    }
    return out;
}

void CTestRoot::PostEditTextFocus(CSurf* edit)
{
    // The id is stored, not the pointer, so the edit may be deleted before the request runs.
    if (edit)
        m_focusRequests.emplace_back(edit->GetId(), true);
}

void CTestRoot::PostEditTextUnfocus(CSurf* edit)
{
    if (edit)
        m_focusRequests.emplace_back(edit->GetId(), false);
}

void CTestRoot::RunFocusRequests()
{
    std::vector<std::pair<uint32_t, bool>> requests;
    requests.swap(m_focusRequests);
    for (const auto& [id, focus] : requests)
        ApplyFocusRequest(FindSurf(id), focus);
}

void CTestRoot::FinishTextEntry(uint32_t targetId, int accepted, const CTQString& text)
{
    CTQString copy(text);
    copy.MakeWide();
    m_textEntryResults.push_back({targetId, accepted, std::u16string(copy.GetWide())});
}

int CTestRoot::RunProgram(const CTQString& target)
{
    CTQString copy(target);
    copy.MakeWide();
    m_programsRun.emplace_back(copy.GetWide());
    return 1;
}

void CTestRoot::AddFrameRateClient(CSurf* surf, uint32_t intervalMs)
{
    m_frameRate.emplace_back(surf, intervalMs);
}

void CTestRoot::RemoveFrameRateClient(CSurf* surf)
{
    // Drops every entry of the surf: added twice, it counts 2 before this and 0 after.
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

void CTestRoot::AddState(uint32_t bits)
{
    CSurf::AddState(bits);
    // Tests the resulting state, not the new bits, so adding another bit while a redraw is pending
    // wakes again.
    if (GetState() & SURF_STATE_REDRAW)
        Wake();
}

void CTestFocusSurf::SetFocus()
{
    ++focuses;
    if (CSurfRoot* root = GetSurfRoot())
        root->SetFocusedEditText(this);
}

/*
 * Publishes the one global root pointer and supplies the root services that need no window of
 * their own. Surfs fetch the root through an atomic pointer, and the helper functions turn a
 * missing root into null. SetSurfRoot makes the tree's id index ready before it publishes the
 * root. The services work on state kept in the root: the text group members, the press lock's flag
 * and tick, and the focused edit text. Release and focus requests take effect at once on the
 * calling thread here, and ForgetSurf clears the pointers to a surf that goes.
 */
#include "tq_surf/surf_root.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_surf/surf.h"

namespace {
// Written by the root's constructor and destructor on the main thread, read
// from every thread that touches surfs.
std::atomic<CSurfRoot*> g_pSurfRoot{nullptr};
} // namespace

CSurfRoot* GetSurfRoot()
{
    return g_pSurfRoot.load(std::memory_order_acquire);
}

void SetSurfRoot(CSurfRoot* root)
{
    // The index is attached before the store below, so a thread that sees the new root also finds
    // its index filled. An index that already has a top is left alone, so setting the same root
    // twice attaches once.
    if (root) {
        CSurfIndex& index = root->GetSurfIndex();
        CSurf* top = root->GetRootSurf();
        if (top && index.GetTop() == nullptr) {
            CTQLock lock(&root->GetRenderLock());
            index.Attach(top);
        }
    }
    g_pSurfRoot.store(root, std::memory_order_release);
}

CSurf* GetRootSurf()
{
    CSurfRoot* root = GetSurfRoot();
    return root ? root->GetRootSurf() : nullptr;
}

CTQCritical* GetRootRenderLock()
{
    CSurfRoot* root = GetSurfRoot();
    return root ? &root->GetRenderLock() : nullptr;
}

CTQCritical* GetRootAnimationLock()
{
    CSurfRoot* root = GetSurfRoot();
    return root ? &root->GetAnimationLock() : nullptr;
}

CDXYRect CSurfRoot::GetWindowArea(int layout)
{
    CSurf* top = GetRootSurf();
    if (top == nullptr)
        return CDXYRect();
    const CDXYRect r = top->GetRootRect(layout);
    return CDXYRect(r.x, r.y, std::max(r.dx, 0), std::max(r.dy, 0));
}

void CSurfRoot::SleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int ScaleSize(int size)
{
    return size;
}

// ---- Text groups --------------------------------------------------------

void CSurfTextGroup::Add(CSurf* text)
{
    if (text != nullptr && m_count < kMaxMembers)
        m_members[m_count++] = text;
}

// Compacts the array in place: removing A from A, B, A, C leaves B, C and a count of 2.
void CSurfTextGroup::Remove(CSurf* text)
{
    int kept = 0;
    for (int i = 0; i < m_count; ++i) {
        if (m_members[i] != text)
            m_members[kept++] = m_members[i];
    }
    m_count = kept;
}

CSurfTextGroup* CSurfRoot::GetTextGroup(uint32_t key)
{
    for (int i = 0; i < kTextGroupCount; ++i) {
        if (kTextGroupKeys[i] == key)
            return &m_textGroups[i];
    }
    return nullptr;
}

void CSurfRoot::ClearTextGroup(uint32_t key)
{
    if (CSurfTextGroup* group = GetTextGroup(key))
        group->Clear();
}

void CSurfRoot::AddToTextGroup(uint32_t key, CSurf* text)
{
    if (CSurfTextGroup* group = GetTextGroup(key))
        group->Add(text);
}

void CSurfRoot::RequestPictureRedraw(uint32_t surfId)
{
    // The root's state is atomic, unlike the other surfs' words.
    if (CSurf* top = GetRootSurf())
        top->AddState(SURF_STATE_REDRAW);
    Wake();
}

void CSurfRoot::OnTreeChanged()
{
    if (CSurf* top = GetRootSurf())
        top->AddState(SURF_STATE_TREE_CHANGED);
}

// ---- Surfs that go ------------------------------------------------------

void CSurfRoot::ForgetSurf(CSurf* surf)
{
    if (m_pFocusedEdit == surf)
        m_pFocusedEdit = nullptr;
    for (CSurfTextGroup& group : m_textGroups)
        group.Remove(surf);
}

// ---- Deferred release ---------------------------------------------------

void CSurfRoot::AddToGarbage(CDIBDC32* image)
{
    if (image == nullptr) {
        DebugTraceError("ERROR: NULL DIB IN ADDTOGARBAGE\n");
        return;
    }
    image->Release();
}

void CSurfRoot::ReleaseRenderObjectLater(CRenderObject* object)
{
    // The owner's reference; the object goes with the last one.
    if (object != nullptr)
        object->Release();
}

// ---- Press lock ---------------------------------------------------------

void CSurfRoot::StartPressLock()
{
    // The tick is stored before the flag: a thread that sees the lock set must not measure its age
    // from an older press.
    m_pressLockTick = TQGetTickCount();
    m_pressLock = true;
}

bool CSurfRoot::IsPressLockActive()
{
    if (m_pressLock.load() && GetTickDelta(m_pressLockTick.load()) > kPressLockMs)
        m_pressLock = false;
    return m_pressLock.load();
}

void CSurfRoot::ClearPressLock()
{
    m_pressLock = false;
}

// ---- Keyboard focus -----------------------------------------------------

void CSurfRoot::SetFocusedEditText(CSurf* edit)
{
    if (edit == m_pFocusedEdit)
        return;
    // The new focus is recorded before the previous surf's KillFocus runs, so a callback that asks
    // for the focused edit text gets the new one. A null edit just takes the focus away.
    CSurf* previous = m_pFocusedEdit;
    m_pFocusedEdit = edit;
    ApplyFocusRequest(previous, false);
}

void CSurfRoot::OnEditTextDestroyed(CSurf* edit)
{
    if (m_pFocusedEdit == edit)
        m_pFocusedEdit = nullptr;
    RemoveTimers(edit);
}

void CSurfRoot::PostEditTextFocus(CSurf* edit)
{
    ApplyFocusRequest(edit, true);
}

void CSurfRoot::PostEditTextUnfocus(CSurf* edit)
{
    ApplyFocusRequest(edit, false);
}

void CSurfRoot::ApplyFocusRequest(CSurf* edit, bool focus)
{
    // The cast yields null both for a null surf and for one that is not focusable, so callers may
    // pass a previous focus of null.
    auto* target = dynamic_cast<CSurfFocusable*>(edit);
    if (target == nullptr)
        return;
    if (focus)
        target->SetFocus();
    else
        target->KillFocus();
}

#include "tq_graphics/thin_client/surf/surf_root.h"

#include <atomic>
#include <chrono>
#include <thread>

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

void CSurfRoot::SleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

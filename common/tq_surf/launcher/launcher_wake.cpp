/*
 * Folds repeated posts into one pending zero-delay timer: m_posted, guarded by m_lock, stays set
 * from the Post that adds the timer until Taken clears it.
 */
#include "tq_surf/launcher/launcher_wake.h"

#include "tq_surf/surf_root.h"

CLauncherWake::CLauncherWake(CSurfRoot* root, CSurf* target) : m_root(root), m_target(target)
{}

void CLauncherWake::Post()
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_root == nullptr || m_target == nullptr || m_posted)
        return;
    m_posted = true;
    m_root->AddTimer(m_target, 0, 0);
}

void CLauncherWake::Taken()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_posted = false;
}

void CLauncherWake::Cancel()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_target = nullptr;
}

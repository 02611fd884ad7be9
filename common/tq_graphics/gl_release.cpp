/*
 * Collects GL names given up on any thread and deletes them later where the context is current.
 * The typed Release calls all go through one locked append, and FlushDeletes swaps the lists out
 * under the same lock before deleting without it. Owners reach the queues through
 * GetGLReleaseQueues, which returns the installed instance or a built-in one.
 */
#include "tq_graphics/gl_release.h"

#include <atomic>

namespace {

// Not owned here: whoever installs queues must keep them alive until they are replaced.
std::atomic<CGLReleaseQueues*> g_installed{nullptr};

CGLReleaseQueues& BuiltIn()
{
    // Never destroyed: a thread left to finish at the program's end may
    // free what it held while the statics go.
    static CGLReleaseQueues* queues = new CGLReleaseQueues;
    return *queues;
}

} // namespace

CGLReleaseQueues& GetGLReleaseQueues()
{
    CGLReleaseQueues* q = g_installed.load(std::memory_order_acquire);
    return q != nullptr ? *q : BuiltIn();
}

CGLReleaseQueues* SetGLReleaseQueues(CGLReleaseQueues* queues)
{
    // Returns null when the built-in instance was in use. Names waiting in the previous queues are
    // not moved, so those queues still need their own flush.
    return g_installed.exchange(queues, std::memory_order_acq_rel);
}

// Makes no GL call; names still queued are forgotten, so flush before destroying.
CGLReleaseQueues::~CGLReleaseQueues() = default;

void CGLReleaseQueues::ReleaseTexture(GLuint texture)
{
    Release(kTextures, texture);
}

void CGLReleaseQueues::ReleaseBuffer(GLuint buffer)
{
    Release(kBuffers, buffer);
}

void CGLReleaseQueues::ReleaseFramebuffer(GLuint framebuffer)
{
    Release(kFramebuffers, framebuffer);
}

void CGLReleaseQueues::ReleaseRenderbuffer(GLuint renderbuffer)
{
    Release(kRenderbuffers, renderbuffer);
}

void CGLReleaseQueues::Release(Kind kind, GLuint name)
{
    // Lets owners hand over their name without first checking whether one was made.
    if (name == kGLNoName || name == 0)
        return;
    std::lock_guard<std::mutex> lock(m_lock);
    m_queues[kind].push_back(name);
}

void CGLReleaseQueues::FlushDeletes()
{
    // Tested before the queues are emptied, so the names stay queued for a later call.
    if (!GfxIsContextCurrent())
        return;
    // The queues are taken whole; names released meanwhile wait for the
    // next pass.
    std::vector<GLuint> names[kKindCount];
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int k = 0; k < kKindCount; ++k)
            names[k].swap(m_queues[k]);
    }
    using Deleter = void (CGLReleaseQueues::*)(const GLuint*, int);
    // Indexed by Kind, so this table and the enum must keep the same order, which is also the
    // deletion order. Calls through these member pointers still reach overrides in derived
    // classes.
    static constexpr Deleter kDeleters[kKindCount] = {
        &CGLReleaseQueues::DeleteFramebuffers, &CGLReleaseQueues::DeleteRenderbuffers,
        &CGLReleaseQueues::DeleteTextures, &CGLReleaseQueues::DeleteBuffers};
    for (int k = 0; k < kKindCount; ++k) {
        if (!names[k].empty())
            (this->*kDeleters[k])(names[k].data(), static_cast<int>(names[k].size()));
    }
}

int CGLReleaseQueues::Count(Kind kind) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_queues[kind].size());
}

int CGLReleaseQueues::GetQueuedTextureCount() const
{
    return Count(kTextures);
}

int CGLReleaseQueues::GetQueuedBufferCount() const
{
    return Count(kBuffers);
}

int CGLReleaseQueues::GetQueuedCount() const
{
    // Locked once for the whole sum, so the total is one consistent snapshot. Calling Count here
    // would lock the non-recursive mutex twice.
    std::lock_guard<std::mutex> lock(m_lock);
    size_t n = 0;
    for (const auto& q : m_queues)
        n += q.size();
    return static_cast<int>(n);
}

void CGLReleaseQueues::DeleteTextures(const GLuint* names, int count)
{
    glDeleteTextures(count, names);
}

void CGLReleaseQueues::DeleteBuffers(const GLuint* names, int count)
{
    glDeleteBuffers(count, names);
}

void CGLReleaseQueues::DeleteFramebuffers(const GLuint* names, int count)
{
    glDeleteFramebuffers(count, names);
}

void CGLReleaseQueues::DeleteRenderbuffers(const GLuint* names, int count)
{
    glDeleteRenderbuffers(count, names);
}

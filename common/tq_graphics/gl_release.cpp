#include "tq_graphics/gl_release.h"

#include "tq_util/tqtrace.h"

#include <atomic>
#include <chrono>
#include <cstring>

namespace {

std::atomic<CGLReleaseQueues*> g_installed{nullptr};

CGLReleaseQueues& BuiltIn()
{
    static CGLReleaseQueues queues;
    return queues;
}

} // namespace

CGLReleaseQueues& GetGLReleaseQueues()
{
    CGLReleaseQueues* q = g_installed.load(std::memory_order_acquire);
    return q != nullptr ? *q : BuiltIn();
}

CGLReleaseQueues* SetGLReleaseQueues(CGLReleaseQueues* queues)
{
    return g_installed.exchange(queues, std::memory_order_acq_rel);
}

CGLReleaseQueues::CGLReleaseQueues(int fullWaitMs) : m_fullWaitMs(fullWaitMs > 0 ? fullWaitMs : 1)
{}

CGLReleaseQueues::~CGLReleaseQueues() = default;

void CGLReleaseQueues::ReleaseTexture(GLuint texture)
{
    Release(m_textures, texture, true);
}

void CGLReleaseQueues::ReleaseBuffer(GLuint buffer)
{
    Release(m_buffers, buffer, false);
}

void CGLReleaseQueues::Release(Queue& queue, GLuint name, bool textures)
{
    if (name == kGLNoName || name == 0)
        return;
    std::unique_lock<std::mutex> lock(m_lock);
    while (queue.count == kQueueSize) {
        if (GfxIsContextCurrent()) {
            GLuint batch[kQueueSize];
            std::memcpy(batch, queue.names, sizeof batch);
            queue.count = 0;
            lock.unlock();
            if (textures)
                DeleteTextures(batch, kQueueSize);
            else
                DeleteBuffers(batch, kQueueSize);
            lock.lock();
            continue;
        }
        // Not the GL thread: only the main loop may delete.
        if (!m_flushed.wait_for(lock, std::chrono::milliseconds(m_fullWaitMs),
                                [&queue] { return queue.count < kQueueSize; })) {
            DebugTraceError("ERROR: GL %s queue full (%d) for %d ms, name %u dropped\n",
                            textures ? "texture" : "buffer", kQueueSize, m_fullWaitMs, name);
            return;
        }
    }
    queue.names[queue.count++] = name;
}

void CGLReleaseQueues::FlushDeletes()
{
    if (!GfxIsContextCurrent())
        return;
    GLuint textures[kQueueSize], buffers[kQueueSize];
    int textureCount, bufferCount;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        textureCount = m_textures.count;
        bufferCount = m_buffers.count;
        std::memcpy(textures, m_textures.names, sizeof(GLuint) * textureCount);
        std::memcpy(buffers, m_buffers.names, sizeof(GLuint) * bufferCount);
        m_textures.count = 0;
        m_buffers.count = 0;
    }
    if (textureCount > 0 || bufferCount > 0)
        m_flushed.notify_all();
    if (textureCount > 0)
        DeleteTextures(textures, textureCount);
    if (bufferCount > 0)
        DeleteBuffers(buffers, bufferCount);
}

int CGLReleaseQueues::GetQueuedTextureCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_textures.count;
}

int CGLReleaseQueues::GetQueuedBufferCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_buffers.count;
}

void CGLReleaseQueues::DeleteTextures(const GLuint* names, int count)
{
    glDeleteTextures(count, names);
}

void CGLReleaseQueues::DeleteBuffers(const GLuint* names, int count)
{
    glDeleteBuffers(count, names);
}

// Deferred deletion of GL texture and buffer names.
//
// GL names may be deleted only on the main thread while its context is
// current, but their owners (vertex buffers, text textures, render objects,
// surfs) are destroyed on any thread. Every owner therefore hands the name
// it gives up to one of two queues, and the main loop deletes the queued
// names once a pass with FlushDeletes. The image store owns the queues of
// the running program and installs them with SetGLReleaseQueues; until it
// does, a process-wide instance takes the names.
//
// Threads: ReleaseTexture and ReleaseBuffer from any thread; FlushDeletes
// on the main thread with the context current (elsewhere it does nothing).
// m_lock guards both queues; no GL call is made while it is held.
//
// A full queue (64 names): on a thread with a current GL context (the main
// thread) its names are deleted at once and the new name is queued. On any
// other thread the caller waits for the main loop's next flush, up to the
// full-queue wait; should that pass without a flush, the name is dropped
// with an error trace (the object then lives until the context goes). A
// name is never deleted on a thread without the context.
#pragma once

#include "platform/gfx/gl.h"

#include <condition_variable>
#include <mutex>

class CGLReleaseQueues {
public:
    static constexpr int kQueueSize = 64;
    // How long a releasing thread waits for the main loop when a queue is
    // full; the main loop flushes every pass, far more often than this.
    static constexpr int kDefaultFullWaitMs = 2000;

    explicit CGLReleaseQueues(int fullWaitMs = kDefaultFullWaitMs);
    virtual ~CGLReleaseQueues();
    CGLReleaseQueues(const CGLReleaseQueues&) = delete;
    CGLReleaseQueues& operator=(const CGLReleaseQueues&) = delete;

    // kGLNoName (a name never made) and 0 (GL's null name) are ignored.
    void ReleaseTexture(GLuint texture);
    void ReleaseBuffer(GLuint buffer);
    // Deletes the queued textures, then the queued buffers; both queues end
    // empty. Makes no GL call when a queue is empty.
    void FlushDeletes();

    int GetQueuedTextureCount() const;
    int GetQueuedBufferCount() const;

protected:
    // The GL deletions (main thread, context current). Tests override them
    // to see which names go when, and on which thread.
    virtual void DeleteTextures(const GLuint* names, int count);
    virtual void DeleteBuffers(const GLuint* names, int count);

private:
    struct Queue {
        GLuint names[kQueueSize];
        int count = 0;
    };
    void Release(Queue& queue, GLuint name, bool textures);

    const int m_fullWaitMs;
    mutable std::mutex m_lock;         // guards m_textures and m_buffers
    std::condition_variable m_flushed; // signalled when a flush emptied the queues
    Queue m_textures;
    Queue m_buffers;
};

// The queues every GL owner hands its names to.
CGLReleaseQueues& GetGLReleaseQueues();
// Installs the owner's queues (null: back to the built-in instance) and
// returns the previous ones. Called on the main thread before GL objects
// exist and after they are gone, so no owner sees the switch.
CGLReleaseQueues* SetGLReleaseQueues(CGLReleaseQueues* queues);

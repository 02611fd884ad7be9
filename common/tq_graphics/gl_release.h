// Deferred deletion of GL names.
//
// GL names may be deleted only on the main thread while its context is
// current, but their owners (vertex buffers, text textures, render objects,
// surfs) are destroyed on any thread, often by a thread that holds the
// render or animation lock. Every owner therefore hands the name it gives up
// to one of these queues, and the main loop deletes the queued names once a
// pass with FlushDeletes. The image store owns the queues of the running
// program and installs them with SetGLReleaseQueues; until it does, a
// process-wide instance takes the names.
//
// The queues grow as needed: a release never waits and never drops a name,
// however many owners go at once (a controller may discard thousands of
// surfs in one message while the releasing thread holds the render lock,
// and the main loop cannot run until that thread lets the lock go). The
// memory a queue holds is four bytes a name until the next pass.
//
// Threads: the Release calls from any thread; FlushDeletes on the main
// thread with the context current (elsewhere it does nothing). m_lock
// guards the queues; no GL call is made while it is held.
#pragma once

#include "platform/gfx/gl.h"

#include <mutex>
#include <vector>

class CGLReleaseQueues {
public:
    CGLReleaseQueues() = default;
    virtual ~CGLReleaseQueues();
    CGLReleaseQueues(const CGLReleaseQueues&) = delete;
    CGLReleaseQueues& operator=(const CGLReleaseQueues&) = delete;

    // kGLNoName (a name never made) and 0 (GL's null name) are ignored.
    void ReleaseTexture(GLuint texture);
    void ReleaseBuffer(GLuint buffer);
    void ReleaseFramebuffer(GLuint framebuffer);
    void ReleaseRenderbuffer(GLuint renderbuffer);
    // Deletes everything queued so far: framebuffers first (so that their
    // attachments are no longer bound to a target), then renderbuffers,
    // textures and buffers. Every queue ends empty. Makes no GL call for an
    // empty queue.
    void FlushDeletes();

    int GetQueuedTextureCount() const;
    int GetQueuedBufferCount() const;
    // Names of every kind waiting for the next flush.
    int GetQueuedCount() const;

protected:
    // The GL deletions (main thread, context current). Tests override them
    // to see which names go when, and on which thread.
    virtual void DeleteTextures(const GLuint* names, int count);
    virtual void DeleteBuffers(const GLuint* names, int count);
    virtual void DeleteFramebuffers(const GLuint* names, int count);
    virtual void DeleteRenderbuffers(const GLuint* names, int count);

private:
    enum Kind { kFramebuffers, kRenderbuffers, kTextures, kBuffers, kKindCount };
    void Release(Kind kind, GLuint name);
    int Count(Kind kind) const;

    mutable std::mutex m_lock; // guards m_queues
    std::vector<GLuint> m_queues[kKindCount];
};

// The queues every GL owner hands its names to.
CGLReleaseQueues& GetGLReleaseQueues();
// Installs the owner's queues (null: back to the built-in instance) and
// returns the previous ones. Called on the main thread before GL objects
// exist and after they are gone, so no owner sees the switch.
CGLReleaseQueues* SetGLReleaseQueues(CGLReleaseQueues* queues);

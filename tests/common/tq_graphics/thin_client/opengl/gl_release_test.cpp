/*
 * Checks the queues that collect GL texture and buffer names for deletion, so that any thread may
 * release a name while only the thread with the GL context deletes it. The tests release names
 * through a subclass that notes each deletion before passing it on, then compare the noted names,
 * their order and the deleting thread. A queue holds 64 names. What happens at the next one
 * depends on the thread: the main thread deletes the full batch itself, while another thread waits
 * for a flush and drops its name if none comes in time.
 */
#include "tq_graphics/gl_release.h"

#include "support/gl_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Records every deletion (which names, textures or buffers, on which thread)
// and passes it on to GL.
class RecordingQueues : public CGLReleaseQueues {
public:
    // One batch handed to GL; textures is true for texture names and false for buffer names.
    struct Call {
        bool textures;
        std::vector<GLuint> names;
        std::thread::id thread;
    };
    explicit RecordingQueues(int fullWaitMs = kDefaultFullWaitMs) : CGLReleaseQueues(fullWaitMs) {}

    // Returns a copy made under the lock, so a test can look through it while another thread is
    // still releasing names.
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

protected:
    // The base call must stay: tests that ask glIsBuffer depend on the names really being deleted.
    void DeleteTextures(const GLuint* names, int count) override
    {
        Record(true, names, count);
        CGLReleaseQueues::DeleteTextures(names, count);
    }
    void DeleteBuffers(const GLuint* names, int count) override
    {
        Record(false, names, count);
        CGLReleaseQueues::DeleteBuffers(names, count);
    }

private:
    void Record(bool textures, const GLuint* names, int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({textures, std::vector<GLuint>(names, names + count), std::this_thread::get_id()});
    }
    // Guards m_calls, as a deletion on the wrong thread has to be recorded correctly too.
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

using GLReleaseTest = GLTest;

// Both ends are included: Range(1, 64) has 64 names.
std::vector<GLuint> Range(GLuint first, GLuint last)
{
    std::vector<GLuint> v;
    for (GLuint n = first; n <= last; ++n)
        v.push_back(n);
    return v;
}

// The names were not generated by GL, which ignores unknown names on deletion, so only the batches
// matter. The two kinds have separate queues: filling one leaves the other's count at 0.
TEST_F(GLReleaseTest, SixtyFifthNameOnTheMainThreadDeletesTheFirstSixtyFour)
{
    for (bool textures : {true, false}) {
        RecordingQueues q;
        auto release = [&](GLuint n) { textures ? q.ReleaseTexture(n) : q.ReleaseBuffer(n); };
        // Neither kGLNoName nor 0 is queued; if they were, the batch would start with them and end
        // before 64.
        release(kGLNoName);
        release(0);
        for (GLuint n = 1; n <= 65; ++n) {
            release(n);
            release(kGLNoName); // never takes a place
        }
        const auto calls = q.Calls();
        ASSERT_EQ(calls.size(), 1u) << (textures ? "textures" : "buffers");
        EXPECT_EQ(calls[0].textures, textures);
        EXPECT_EQ(calls[0].names, Range(1, 64));
        EXPECT_EQ(textures ? q.GetQueuedTextureCount() : q.GetQueuedBufferCount(), 1);
        EXPECT_EQ(textures ? q.GetQueuedBufferCount() : q.GetQueuedTextureCount(), 0);
    }
}

TEST_F(GLReleaseTest, FlushDeletesTexturesThenBuffersAndNothingWhenEmpty)
{
    RecordingQueues q;
    q.FlushDeletes();
    EXPECT_TRUE(q.Calls().empty());

    // The buffer is released first, yet the flush must delete the textures first.
    q.ReleaseBuffer(7);
    q.ReleaseTexture(3);
    q.ReleaseTexture(4);
    q.FlushDeletes();
    const auto calls = q.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_TRUE(calls[0].textures);
    EXPECT_EQ(calls[0].names, (std::vector<GLuint>{3, 4}));
    EXPECT_FALSE(calls[1].textures);
    EXPECT_EQ(calls[1].names, (std::vector<GLuint>{7}));
    EXPECT_EQ(q.GetQueuedTextureCount(), 0);
    EXPECT_EQ(q.GetQueuedBufferCount(), 0);

    // A second flush finds both queues empty and makes no further delete call.
    q.FlushDeletes();
    EXPECT_EQ(q.Calls().size(), 2u);
}

TEST_F(GLReleaseTest, NamesQueuedOnAnotherThreadAreDeletedOnlyByTheMainThread)
{
    RecordingQueues q;
    GLuint buffers[3];
    glGenBuffers(3, buffers);
    for (GLuint b : buffers) {
        glBindBuffer(GL_ARRAY_BUFFER, b); // a name becomes a buffer when first bound
        glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    // The async policy forces a new thread. A deferred task would run inside get on the main
    // thread, which has the context, and the flush would then delete.
    std::async(std::launch::async, [&] {
        for (GLuint b : buffers)
            q.ReleaseBuffer(b);
        q.FlushDeletes(); // no context on this thread: nothing may happen
    }).get();

    EXPECT_TRUE(q.Calls().empty());
    EXPECT_EQ(q.GetQueuedBufferCount(), 3);
    for (GLuint b : buffers)
        EXPECT_TRUE(glIsBuffer(b)) << b;

    // The same call on the main thread deletes all three in one batch, which shows that the
    // worker's flush left the queue intact.
    q.FlushDeletes();
    const auto calls = q.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    for (GLuint b : buffers)
        EXPECT_FALSE(glIsBuffer(b)) << b;
}

TEST_F(GLReleaseTest, FullQueueOnAnotherThreadWaitsForTheMainLoop)
{
    RecordingQueues q;
    auto worker = std::async(std::launch::async, [&] {
        // 200 names overfill the queue of 64 several times, so the worker can finish without
        // losing names only if the main thread keeps flushing.
        for (GLuint n = 1; n <= 200; ++n)
            q.ReleaseBuffer(n);
    });
    // The main loop: flush once a pass until the worker is through.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        q.FlushDeletes();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker never got through";
    }
    // Collects the names that the worker queued after the last pass of the loop.
    q.FlushDeletes();

    std::vector<GLuint> deleted;
    for (const auto& call : q.Calls()) {
        EXPECT_EQ(call.thread, std::this_thread::get_id());
        deleted.insert(deleted.end(), call.names.begin(), call.names.end());
    }
    EXPECT_EQ(deleted, Range(1, 200)); // every name once, in order
}

TEST_F(GLReleaseTest, FullQueueWithoutAFlushDropsTheNameInsteadOfDeletingIt)
{
    // A wait of 20 milliseconds keeps the test short, since no flush comes while the worker runs.
    RecordingQueues q(20);
    std::async(std::launch::async, [&] {
        for (GLuint n = 1; n <= 65; ++n)
            q.ReleaseBuffer(n);
    }).get();
    EXPECT_TRUE(q.Calls().empty());
    // Name 65 found the queue full and was given up after the wait. It is not deleted later
    // either: the flush below yields only 1 to 64.
    EXPECT_EQ(q.GetQueuedBufferCount(), 64);

    q.FlushDeletes();
    const auto calls = q.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].names, Range(1, 64));
}

TEST_F(GLReleaseTest, OwnersReachTheInstalledQueues)
{
    RecordingQueues mine;
    // Returns the queues installed before. They must be put back before mine goes out of scope, or
    // later releases would reach a destroyed object.
    CGLReleaseQueues* before = SetGLReleaseQueues(&mine);
    GetGLReleaseQueues().ReleaseTexture(11);
    EXPECT_EQ(mine.GetQueuedTextureCount(), 1);
    EXPECT_EQ(SetGLReleaseQueues(before), &mine);
    EXPECT_NE(&GetGLReleaseQueues(), &mine);
}

} // namespace

/*
 * Tests the queues that collect GL names on whichever thread drops them and delete them later on
 * the thread that owns the context. A subclass overrides the four delete hooks, notes the kind,
 * names and thread, then lets the base class do the GL work. From these records the tests tell
 * when a flush deletes, in what order and on which thread. Worker threads only fill the queues;
 * the flush that takes effect is the one made by the test's own thread.
 */
#include "tq_graphics/gl_release.h"

#include "support/gl_harness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records every deletion (which names, of which kind, on which thread)
// and passes it on to GL.
class RecordingQueues : public CGLReleaseQueues {
public:
    enum Kind { kTexture, kBuffer, kFramebuffer, kRenderbuffer };
    struct Call {
        Kind kind;
        std::vector<GLuint> names;
        std::thread::id thread;
    };

    // Returns a copy made under the lock, so a caller can walk it without holding up or racing
    // with Record.
    std::vector<Call> Calls()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

protected:
    // Like the other three overrides, this must call the base class: without it the names would be
    // recorded but stay alive in GL, and the glIsBuffer checks would fail for buffers.
    void DeleteTextures(const GLuint* names, int count) override
    {
        Record(kTexture, names, count);
        CGLReleaseQueues::DeleteTextures(names, count);
    }
    void DeleteBuffers(const GLuint* names, int count) override
    {
        Record(kBuffer, names, count);
        CGLReleaseQueues::DeleteBuffers(names, count);
    }
    void DeleteFramebuffers(const GLuint* names, int count) override
    {
        Record(kFramebuffer, names, count);
        CGLReleaseQueues::DeleteFramebuffers(names, count);
    }
    void DeleteRenderbuffers(const GLuint* names, int count) override
    {
        Record(kRenderbuffer, names, count);
        CGLReleaseQueues::DeleteRenderbuffers(names, count);
    }

private:
    // Copies the names, since the array belongs to the caller and need not outlive the call.
    void Record(Kind kind, const GLuint* names, int count)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back({kind, std::vector<GLuint>(names, names + count), std::this_thread::get_id()});
    }
    std::mutex m_mutex;
    std::vector<Call> m_calls;
};

using GLReleaseTest = GLTest;

// Both ends are included, so Range(1, 3) gives 1, 2, 3.
std::vector<GLuint> Range(GLuint first, GLuint last)
{
    std::vector<GLuint> v;
    for (GLuint n = first; n <= last; ++n)
        v.push_back(n);
    return v;
}

// The names are made up, which works because GL's delete calls ignore names that do not exist.
// Zero and kGLNoName must not be queued at all: the total stays at two textures plus one of each
// other kind, which is 5.
TEST_F(GLReleaseTest, FlushDeletesEachKindInOneCallAndNothingWhenEmpty)
{
    RecordingQueues q;
    q.FlushDeletes();
    EXPECT_TRUE(q.Calls().empty());

    q.ReleaseBuffer(7);
    q.ReleaseTexture(3);
    q.ReleaseRenderbuffer(9);
    q.ReleaseTexture(4);
    q.ReleaseFramebuffer(5);
    for (GLuint never : {kGLNoName, GLuint(0)}) {
        q.ReleaseTexture(never);
        q.ReleaseBuffer(never);
        q.ReleaseFramebuffer(never);
        q.ReleaseRenderbuffer(never);
    }
    EXPECT_EQ(q.GetQueuedCount(), 5);
    EXPECT_EQ(q.GetQueuedTextureCount(), 2);
    EXPECT_EQ(q.GetQueuedBufferCount(), 1);
    q.FlushDeletes();
    const auto calls = q.Calls();
    ASSERT_EQ(calls.size(), 4u);
    // Framebuffers go before what may be attached to them.
    EXPECT_EQ(calls[0].kind, RecordingQueues::kFramebuffer);
    EXPECT_EQ(calls[0].names, (std::vector<GLuint>{5}));
    EXPECT_EQ(calls[1].kind, RecordingQueues::kRenderbuffer);
    EXPECT_EQ(calls[1].names, (std::vector<GLuint>{9}));
    EXPECT_EQ(calls[2].kind, RecordingQueues::kTexture);
    EXPECT_EQ(calls[2].names, (std::vector<GLuint>{3, 4}));
    EXPECT_EQ(calls[3].kind, RecordingQueues::kBuffer);
    EXPECT_EQ(calls[3].names, (std::vector<GLuint>{7}));
    EXPECT_EQ(q.GetQueuedCount(), 0);

    // The first flush emptied the queues, so this one makes no call and the record stays at four.
    q.FlushDeletes();
    EXPECT_EQ(q.Calls().size(), 4u);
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

    // The lambda captures by reference, which holds because get() blocks until the worker has
    // finished.
    std::async(std::launch::async, [&] {
        for (GLuint b : buffers)
            q.ReleaseBuffer(b);
        q.FlushDeletes(); // no context on this thread: nothing may happen
    }).get();

    EXPECT_TRUE(q.Calls().empty());
    EXPECT_EQ(q.GetQueuedBufferCount(), 3);
    for (GLuint b : buffers)
        EXPECT_TRUE(glIsBuffer(b)) << b;

    q.FlushDeletes();
    const auto calls = q.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
    for (GLuint b : buffers)
        EXPECT_FALSE(glIsBuffer(b)) << b;
}

// A controller that discards thousands of GL-holding surfs in one message
// makes the dispatching thread release their names while it holds the
// render lock, which the main loop needs before it can flush: the release
// must neither wait for that flush nor lose a name.
TEST_F(GLReleaseTest, ManyNamesFromAnotherThreadNeitherWaitNorDrop)
{
    constexpr GLuint kNames = 20000;
    RecordingQueues q;
    // Nobody flushes while the worker runs, so a release that waited for a flush would hang at
    // get().
    std::async(std::launch::async, [&] {
        for (GLuint n = 1; n <= kNames; ++n)
            q.ReleaseBuffer(n);
    }).get();
    EXPECT_TRUE(q.Calls().empty());
    EXPECT_EQ(q.GetQueuedBufferCount(), int(kNames));

    q.FlushDeletes();
    const auto calls = q.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].names, Range(1, kNames)); // every name once, in order
    EXPECT_EQ(q.GetQueuedCount(), 0);
}

TEST_F(GLReleaseTest, ReleasesWhileTheMainLoopFlushesAreEachDeletedOnce)
{
    RecordingQueues q;
    // Declared after q on purpose of lifetime: if the ASSERT below returns early, the future's
    // destructor waits for the worker while q still exists.
    auto worker = std::async(std::launch::async, [&] {
        for (GLuint n = 1; n <= 5000; ++n)
            q.ReleaseTexture(n);
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The one-millisecond wait doubles as the pause between flushes, so deletions overlap with the
    // worker's releases.
    while (worker.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
        q.FlushDeletes();
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "worker never got through";
    }
    // Picks up names queued between the loop's last flush and the end of the worker.
    q.FlushDeletes();

    std::vector<GLuint> deleted;
    for (const auto& call : q.Calls()) {
        EXPECT_EQ(call.thread, std::this_thread::get_id());
        deleted.insert(deleted.end(), call.names.begin(), call.names.end());
    }
    // Joined in call order, the batches must give 1 to 5000, which rules out lost, repeated and
    // reordered names in one comparison.
    EXPECT_EQ(deleted, Range(1, 5000));
}

TEST_F(GLReleaseTest, OwnersReachTheInstalledQueues)
{
    RecordingQueues mine;
    CGLReleaseQueues* before = SetGLReleaseQueues(&mine);
    GetGLReleaseQueues().ReleaseTexture(11);
    EXPECT_EQ(mine.GetQueuedTextureCount(), 1);
    // Setting the queues returns the ones replaced, so restoring the old pointer also proves that
    // mine was installed.
    EXPECT_EQ(SetGLReleaseQueues(before), &mine);
    EXPECT_NE(&GetGLReleaseQueues(), &mine);
}

} // namespace

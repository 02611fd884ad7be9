// The sound card's output queue on SDL's disk driver: buffers without
// memory behind them, and the oldest buffers dropped to bound the queue.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"
#include "support/temp_folder.h"

namespace {

// SDL's disk driver writes what the card plays to a file of the test's own
// folder, in real time. Set before the first device opens.
struct DiskDriver {
    DiskDriver()
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", folder.File("out.raw").c_str(), 1);
    }
    kestrel_test::TempFolder folder{"kestrel-audio"};
};

class AudioOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::AudioAvailable());
        std::string error;
        out = platform::AudioOutput::Open(
            {8000, 1, 16}, [this](void* cookie) { Done(cookie); }, &error);
        ASSERT_NE(out, nullptr) << error;
    }

    void Done(void* cookie)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        done.push_back(cookie);
        m_changed.notify_all();
    }
    // Waits (generously) until n buffers have completed.
    bool WaitForDone(size_t n)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return done.size() >= n; });
    }

    DiskDriver disk;
    std::unique_ptr<platform::AudioOutput> out;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<void*> done; // guarded by m_lock
};

// An empty buffer with no memory behind it completes in its turn; the card
// reads nothing from it.
TEST_F(AudioOutputTest, AnEmptyBufferWithoutMemoryCompletes)
{
    std::vector<uint8_t> pcm(160, 0x22);
    int first = 1, empty = 2, last = 3;
    out->Queue(pcm.data(), pcm.size(), &first);
    out->Queue(nullptr, 0, &empty);
    out->Queue(pcm.data(), pcm.size(), &last);
    ASSERT_TRUE(WaitForDone(3));
    std::lock_guard<std::mutex> lock(m_lock);
    EXPECT_EQ(done, (std::vector<void*>{&first, &empty, &last}));
}

// Paused, nothing plays: the queue holds what was queued, and dropping down
// to a size takes whole buffers from the oldest on, each completing.
TEST_F(AudioOutputTest, DroppingTakesTheOldestBuffersUntilTheRestFits)
{
    out->Pause();
    std::vector<uint8_t> pcm(1000, 0x22);
    int cookies[4] = {};
    for (int& c : cookies)
        out->Queue(pcm.data(), pcm.size(), &c);
    EXPECT_EQ(out->QueuedBytes(), 4000u);
    int buffers = -1;
    EXPECT_EQ(out->DropOldest(2500, &buffers), 2000u);
    EXPECT_EQ(buffers, 2);
    EXPECT_EQ(out->QueuedBytes(), 2000u);
    EXPECT_EQ(out->DropOldest(2000, &buffers), 0u);
    EXPECT_EQ(buffers, 0);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        EXPECT_EQ(done, (std::vector<void*>{&cookies[0], &cookies[1]}));
    }
    out->Resume();
    ASSERT_TRUE(WaitForDone(4));
    EXPECT_EQ(out->QueuedBytes(), 0u);
}

} // namespace

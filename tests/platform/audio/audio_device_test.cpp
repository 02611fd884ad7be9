// The sound card's output queue on SDL's disk driver: buffers without
// memory behind them, and the oldest buffers dropped to bound the queue.
// Outputs opened one after the other, each as soon as the last one was
// closed, on SDL's dummy driver (one output at a time) and its disk driver
// (several): every one plays.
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

// Plays and stops in a row: each output is opened just after the last one
// was closed (its close still under way), is given a buffer shorter than
// the device's own, and is closed once the card has taken it.
class OutputsInARow : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(platform::FinishAudioCloses(60000)); }

    // How many of `plays` were heard: their buffer was taken by the card
    // while the output was open (a refused open, or a buffer still queued
    // when the wait gave up, is not heard).
    int PlayInARow(int plays)
    {
        if (!platform::AudioAvailable()) {
            ADD_FAILURE() << "no sound system";
            return 0;
        }
        std::vector<uint8_t> pcm(200, 0x22);
        int heard = 0;
        for (int i = 0; i < plays; ++i) {
            std::string error;
            bool taken = false;
            auto out = platform::AudioOutput::Open(
                {8000, 1, 16},
                [this, &taken](void*) {
                    std::lock_guard<std::mutex> lock(m_lock);
                    taken = true;
                    m_changed.notify_all();
                },
                &error);
            if (out == nullptr) {
                ADD_FAILURE() << "play " << i << " refused: " << error;
                continue;
            }
            out->Queue(pcm.data(), pcm.size(), nullptr);
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return taken; }))
                ++heard;
            lock.unlock();
            out.reset();
        }
        return heard;
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
};

class OnDummyDriver : public OutputsInARow {
protected:
    OnDummyDriver() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

class OnDiskDriver : public OutputsInARow {
protected:
    DiskDriver disk;
};

// A play just after a stop, and a burst of 50 plays and stops.
constexpr int kPlaysInARow[] = {2, 50};

TEST_F(OnDummyDriver, EveryPlayJustAfterAStopIsHeard)
{
    for (int plays : kPlaysInARow)
        EXPECT_EQ(PlayInARow(plays), plays);
}

TEST_F(OnDiskDriver, EveryPlayJustAfterAStopIsHeard)
{
    for (int plays : kPlaysInARow)
        EXPECT_EQ(PlayInARow(plays), plays);
}

} // namespace

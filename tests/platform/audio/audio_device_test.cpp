// The sound card's output queue on SDL's disk driver: buffers without
// memory behind them, and the oldest buffers dropped to bound the queue.
// Outputs opened one after the other, each as soon as the last one was
// closed, and two opened at once while others close, on SDL's dummy driver
// (one output at a time) and its disk driver (several): every one plays,
// counted by the bytes the device took, not by the buffers handed back.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_device.h"
#include "support/poll.h"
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
            {8000, 1, 16}, [this](void* cookie, size_t bytes) { Done(cookie, bytes); }, &error);
        ASSERT_NE(out, nullptr) << error;
    }

    void Done(void* cookie, size_t bytes)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        done.push_back(cookie);
        played.push_back(bytes);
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
    std::vector<void*> done;    // guarded by m_lock
    std::vector<size_t> played; // of each one done, guarded by m_lock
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
    EXPECT_EQ(played, (std::vector<size_t>{160, 0, 160}));
}

// Paused, nothing plays: the queue holds what was queued, and dropping down
// to a size takes whole buffers from the oldest on, each completing with
// nothing played; a reset hands the rest back the same way.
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
        EXPECT_EQ(played, (std::vector<size_t>{0, 0}));
    }
    out->Resume();
    ASSERT_TRUE(WaitForDone(4));
    EXPECT_EQ(out->QueuedBytes(), 0u);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        EXPECT_EQ(played, (std::vector<size_t>{0, 0, 1000, 1000}));
    }
    out->Pause();
    out->Queue(pcm.data(), pcm.size(), &cookies[0]);
    out->Reset();
    std::lock_guard<std::mutex> lock(m_lock);
    EXPECT_EQ(played.back(), 0u) << "handed back by the reset";
}

// Plays and stops in a row: each output is opened just after the last one
// was closed (its close still under way), is given a buffer shorter than
// the device's own, and is closed once the card has taken it.
class OutputsInARow : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_TRUE(platform::FinishAudioCloses(60000)); }

    // How many of `plays` were heard: their buffer was taken by the card
    // while the output was open (a refused open, a buffer still queued when
    // the wait gave up, or one handed back that no device took, is not
    // heard).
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
                [this, &taken](void*, size_t) {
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
            const bool handedBack = m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return taken; });
            lock.unlock();
            if (handedBack && out->PlayedBytes() == pcm.size())
                ++heard;
            out.reset();
        }
        return heard;
    }

    // After `closing` outputs were opened and dropped (their closes under
    // way), two more are opened at once and given a second of sound each,
    // as two sounds started together. Each must be heard whole, the first
    // to finish closed to leave the device to the other; a buffer handed
    // back is counted only with the bytes the device took from it.
    void TwoAtOnceWhileOthersClose(int closing)
    {
        ASSERT_TRUE(platform::AudioAvailable());
        for (int i = 0; i < closing; ++i) {
            std::string error;
            ASSERT_NE(platform::AudioOutput::Open(
                          {8000, 1, 16}, [](void*, size_t) {}, &error),
                      nullptr)
                << error;
        }
        const std::vector<uint8_t> second(16000, 0x22); // 1 s at 8,000 Hz, 16 bits
        int handedBack[2] = {};                         // guarded by m_lock; outlives the outputs
        std::unique_ptr<platform::AudioOutput> outs[2];
        for (int i = 0; i < 2; ++i) {
            std::string error;
            outs[i] = platform::AudioOutput::Open(
                {8000, 1, 16},
                [this, &handedBack, i](void*, size_t) {
                    std::lock_guard<std::mutex> lock(m_lock);
                    ++handedBack[i];
                },
                &error);
            ASSERT_NE(outs[i], nullptr) << "sound " << i << " refused: " << error;
            outs[i]->Queue(second.data(), second.size(), nullptr);
        }
        uint64_t heard[2] = {};
        bool failed[2] = {};
        // Whichever ends first (played whole, or failed) is closed.
        for (int round = 0; round < 2; ++round) {
            int ended = -1;
            ASSERT_TRUE(kestrel_test::PollUntil(
                60000,
                [&] {
                    for (int i = 0; i < 2 && ended < 0; ++i)
                        if (outs[i] && (outs[i]->PlayedBytes() == second.size() || outs[i]->Failed()))
                            ended = i;
                    return ended >= 0;
                },
                kestrel_test::PollPause(5)))
                << "round " << round;
            heard[ended] = outs[ended]->PlayedBytes();
            failed[ended] = outs[ended]->Failed();
            outs[ended].reset();
        }
        std::lock_guard<std::mutex> lock(m_lock);
        for (int i = 0; i < 2; ++i) {
            EXPECT_FALSE(failed[i]) << i;
            EXPECT_EQ(heard[i], second.size()) << "sound " << i << " not heard whole";
            EXPECT_EQ(handedBack[i], 1) << "sound " << i;
        }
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

// Two sounds started together just after another stopped: on the dummy
// driver the one device is the earlier sound's until its close ends, then
// one sound's, then the other's; on the disk driver, with as many closes
// under way as may be, both wait for a close and then play side by side.
TEST_F(OnDummyDriver, TwoSoundsStartedWhileOneClosesAreBothHeard)
{
    TwoAtOnceWhileOthersClose(1);
}

TEST_F(OnDiskDriver, TwoSoundsStartedWhileOthersCloseAreBothHeard)
{
    TwoAtOnceWhileOthersClose(platform::kMaxClosingAudioDevices);
}

} // namespace

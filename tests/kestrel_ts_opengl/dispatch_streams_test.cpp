/*
 * Checks that a stream server setup publishes a server and an audio source, and that its end takes
 * both away. Microphone and played blocks go in through the server and reach listeners registered
 * on the source. A spinning listener holds one call open to show that removal waits for it.
 */
#include "kestrel_ts_opengl/dispatch_streams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tq_media/sound/rtsp_server.h"
#include "tq_surf/surf_audio_fx.h"

namespace {

// A scope stand-in: counts blocks and can hold the microphone thread inside
// its call until told to go on.
struct Listener final : CAudioProcessor {
    void ProcessAudio(const int16_t* samples, int count, int rate, int bits) override
    {
        // Set before the spin, so a test that sees it knows the call is under way and cannot
        // return until hold is cleared.
        inside.store(true);
        while (hold.load())
            std::this_thread::yield();
        last = {count, rate, bits, samples[0]};
        calls.fetch_add(1);
        inside.store(false);
    }
    std::atomic<bool> hold{false};
    std::atomic<bool> inside{false};
    std::atomic<int> calls{0};
    std::vector<int> last;
};

TEST(StreamServerSetup, ScopesHearTheMicrophoneAndPlayedAudioUntilRemoved)
{
    CStreamServerSetup setup(nullptr);
    CRTSPServer* server = GetStreamServer();
    ASSERT_EQ(server, setup.GetServer());
    CSurfAudioSource* source = GetSurfAudioSource();
    ASSERT_NE(source, nullptr);

    Listener mic, played;
    source->AddMicListener(&mic);
    source->AddPlaybackListener(&played);
    const std::vector<int16_t> block(kMicBlockSamples, 123);
    // The size here is in bytes, two per sample, while PlayAudio takes a sample count.
    server->OnMicAudio(1, block.data(), block.size() * 2);
    server->PlayAudio(block.data(), kMicBlockSamples);
    EXPECT_EQ(mic.calls.load(), 1);
    EXPECT_EQ(mic.last, (std::vector<int>{kMicBlockSamples, 16000, 16, 123}));
    EXPECT_EQ(played.calls.load(), 1);

    // Removed while the microphone thread is inside it: the removal waits
    // for that call, and no call comes after it.
    mic.hold.store(true);
    std::thread micThread([&] { server->OnMicAudio(1, block.data(), block.size() * 2); });
    while (!mic.inside.load())
        std::this_thread::yield();
    // Runs on its own thread because it blocks until hold is cleared, which this thread does
    // below.
    auto removal = std::async(std::launch::async, [&] { source->RemoveMicListener(&mic); });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    mic.hold.store(false);
    removal.get();
    micThread.join();
    EXPECT_EQ(mic.calls.load(), 2);
    server->OnMicAudio(1, block.data(), block.size() * 2);
    EXPECT_EQ(mic.calls.load(), 2);
    // The listeners are destroyed before setup, being declared after it, so the source must drop
    // this pointer first.
    source->RemovePlaybackListener(&played);
}

TEST(StreamServerSetup, EndingItRemovesTheServerAndTheFeeds)
{
    {
        CStreamServerSetup setup(nullptr);
        EXPECT_NE(GetStreamServer(), nullptr);
    }
    EXPECT_EQ(GetStreamServer(), nullptr);
    EXPECT_EQ(GetSurfAudioSource(), nullptr);
}

} // namespace

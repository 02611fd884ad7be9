// The microphone recorder on SDL's disk driver: what the "microphone" file
// holds arrives at the sink in 320-sample blocks, in order and unchanged.
// On the dummy driver (one input) a recorder made just after the last one
// was deleted, as the stream server restarts its microphone, records.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/audio/audio_device.h"
#include "sound_test_util.h"
#include "tq_media/sound/audio_recorder.h"

namespace {

class Collect : public CMicAudioSink {
public:
    void OnMicAudio(int source, const int16_t* samples, size_t bytes) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sources.push_back(source);
        sizes.push_back(bytes);
        const auto* b = reinterpret_cast<const uint8_t*>(samples);
        data.insert(data.end(), b, b + bytes);
    }
    size_t Bytes()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return data.size();
    }

    std::mutex m_lock;
    std::vector<int> sources;
    std::vector<size_t> sizes;
    std::vector<uint8_t> data;
};

TEST(AudioRecorder, DeliversTheMicrophoneIn20msBlocksUntilStopped)
{
    sound_test::DiskAudio disk;
    ASSERT_TRUE(platform::AudioAvailable());
    // Two seconds of a ramp at 16 kHz: every block's place is recognisable.
    std::vector<uint8_t> input(2 * 16000 * 2);
    for (size_t i = 0; i < input.size() / 2; ++i) {
        const auto s = int16_t(int(i % 30000) - 15000);
        std::memcpy(&input[i * 2], &s, 2);
    }
    sound_test::WriteFile(disk.In(), input);

    Collect sink;
    {
        CAudioRecorderDevice recorder(&sink);
        ASSERT_EQ(recorder.Start(), 1);
        ASSERT_TRUE(sound_test::WaitUntil([&] { return sink.Bytes() >= 16000; }));
        EXPECT_EQ(recorder.Stop(), 1);
        // Stopped: buffers are not handed back to the device, so once the
        // queued ones are in nothing more can arrive.
        ASSERT_TRUE(sound_test::WaitUntil([&] { return recorder.QueuedCount() == 0; }));
    }
    std::lock_guard<std::mutex> lock(sink.m_lock);
    ASSERT_GE(sink.data.size(), 16000u);
    for (size_t i = 0; i < sink.sizes.size(); ++i) {
        EXPECT_EQ(sink.sizes[i], CAudioRecorderDevice::kBufferBytes) << i;
        EXPECT_EQ(sink.sources[i], 1);
    }
    ASSERT_LE(sink.data.size(), input.size());
    EXPECT_TRUE(std::equal(sink.data.begin(), sink.data.end(), input.begin()));
}

TEST(AudioRecorder, BaseRecorderAndAStopBeforeStartDoNothing)
{
    Collect sink;
    CAudioRecorder base(&sink);
    EXPECT_EQ(base.Start(), 0);
    EXPECT_EQ(base.Stop(), 0);
    CAudioRecorderDevice device(&sink);
    EXPECT_EQ(device.Stop(), 0);
}

// The last recorder's device still closes when the next one starts: the
// next one records once that close has ended.
TEST(AudioRecorderOnDummyDriver, ARecorderStartedWhileTheLastOneClosesRecords)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ASSERT_TRUE(platform::AudioAvailable());
    Collect first, second;
    {
        CAudioRecorderDevice recorder(&first);
        ASSERT_EQ(recorder.Start(), 1);
        ASSERT_TRUE(sound_test::WaitUntil([&] { return first.Bytes() > 0; }));
    }
    CAudioRecorderDevice recorder(&second);
    ASSERT_EQ(recorder.Start(), 1) << "refused while the last one closed";
    EXPECT_TRUE(sound_test::WaitUntil([&] { return second.Bytes() >= CAudioRecorderDevice::kBufferBytes; }));
}

} // namespace

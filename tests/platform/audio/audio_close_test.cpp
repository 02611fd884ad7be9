// Closing a sound device never waits for the sound system. SDL's disk
// driver is made to sleep 3 s after every buffer it writes, so a close that
// waited for the driver's thread would take that long: here the device is
// given back at once, another one opens and plays while it still closes,
// the number of devices closing at once is bounded (an output past it opens
// when a close ends), a device that waited and is refused once the closes
// ended fails without handing anything back as played, and shutdown waits
// for the closes.
#include <gtest/gtest.h>

#include <algorithm>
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

constexpr int kDriverSleepMs = 3000;

class AudioCloseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", folder.File("out.raw").c_str(), 1);
        setenv("SDL_DISKAUDIODELAY", std::to_string(kDriverSleepMs).c_str(), 1);
        ASSERT_TRUE(platform::AudioAvailable());
    }
    void TearDown() override
    {
        EXPECT_TRUE(platform::FinishAudioCloses(60000));
        EXPECT_EQ(platform::GetClosingAudioDevices(), 0);
    }

    std::unique_ptr<platform::AudioOutput> Open(std::string* error = nullptr)
    {
        std::string why;
        auto out = platform::AudioOutput::Open(
            {8000, 1, 16}, [this](void* cookie, size_t) { Done(cookie); }, &why);
        if (error != nullptr)
            *error = why;
        return out;
    }
    void Done(void* cookie)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        done.push_back(cookie);
        m_changed.notify_all();
    }
    bool WaitForDone(void* cookie)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(60),
                                  [&] { return std::find(done.begin(), done.end(), cookie) != done.end(); });
    }

    kestrel_test::TempFolder folder{"kestrel-audio-close"};
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<void*> done; // guarded by m_lock
};

TEST_F(AudioCloseTest, ADeviceOpensAndPlaysWhileAnotherStillCloses)
{
    auto first = Open();
    ASSERT_NE(first, nullptr);
    std::vector<uint8_t> pcm(1600, 0x11);
    int queued = 0;
    first->Queue(pcm.data(), pcm.size(), &queued);
    first.reset();
    // Its buffer completed in the close, and the driver's thread still
    // sleeps: the close runs on.
    {
        std::lock_guard<std::mutex> lock(m_lock);
        EXPECT_EQ(done, std::vector<void*>{&queued});
    }
    EXPECT_EQ(platform::GetClosingAudioDevices(), 1);

    auto second = Open();
    ASSERT_NE(second, nullptr) << "no device while another closes";
    // Less than the device's buffer: played by its next pass.
    int played = 0;
    second->Queue(pcm.data(), 200, &played);
    EXPECT_TRUE(WaitForDone(&played)) << "the device opened meanwhile does not play";
    second.reset();
}

// Past the bound of devices closing at once, an output opens only once a
// close has ended: it is given at once all the same, takes its buffers, and
// plays them then. One closed before its turn never opens, and its buffer
// completes in its close.
TEST_F(AudioCloseTest, PastTheBoundAnOutputOpensOnceACloseEnds)
{
    // One close after the other, each a driver's sleep: a shorter one.
    setenv("SDL_DISKAUDIODELAY", "1000", 1);
    for (int i = 0; i < platform::kMaxClosingAudioDevices; ++i) {
        auto out = Open();
        ASSERT_NE(out, nullptr) << i;
    }
    ASSERT_EQ(platform::GetClosingAudioDevices(), platform::kMaxClosingAudioDevices);
    std::string error;
    auto dropped = Open(&error);
    ASSERT_NE(dropped, nullptr) << error;
    auto waiting = Open(&error);
    ASSERT_NE(waiting, nullptr) << error;
    std::vector<uint8_t> pcm(200, 0x11);
    int unplayed = 0, played = 0;
    dropped->Queue(pcm.data(), pcm.size(), &unplayed);
    waiting->Queue(pcm.data(), pcm.size(), &played);
    dropped.reset();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        EXPECT_EQ(done, std::vector<void*>{&unplayed});
    }
    EXPECT_TRUE(WaitForDone(&played)) << "the output past the bound never plays";
    EXPECT_LT(platform::GetClosingAudioDevices(), platform::kMaxClosingAudioDevices);
    waiting.reset();
}

// A device refused while another closes waits for that close; refused again
// once it has ended, with nothing else held, the refusal is the sound
// system's own (here: the driver cannot open its file). Output and input
// fail: the output's buffer is neither played nor handed back, the input's
// never filled.
TEST_F(AudioCloseTest, ADeviceRefusedOnceTheClosesEndedFailsAndHandsNothingBack)
{
    // Once the device has played a little, its thread sleeps a second
    // after each pass: its close takes that long.
    setenv("SDL_DISKAUDIODELAY", "1000", 1);
    auto closing = Open();
    ASSERT_NE(closing, nullptr);
    std::vector<uint8_t> pcm(1600, 0x11), recorded(1600);
    int first = 0;
    closing->Queue(pcm.data(), 2, &first);
    ASSERT_TRUE(WaitForDone(&first));
    closing.reset();
    ASSERT_EQ(platform::GetClosingAudioDevices(), 1);
    // The driver opens its files when a device opens.
    setenv("SDL_DISKAUDIOFILE", folder.File("missing/out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", folder.File("missing/in.raw").c_str(), 1);

    std::string outError, inError;
    auto out = Open(&outError);
    auto in = platform::AudioInput::Open(
        {8000, 1, 16}, [this](void* cookie, size_t) { Done(cookie); }, &inError);
    EXPECT_NE(out, nullptr) << "output refused while a close was under way: " << outError;
    EXPECT_NE(in, nullptr) << "input refused while a close was under way: " << inError;
    int played = 0, filled = 0;
    if (out)
        out->Queue(pcm.data(), pcm.size(), &played);
    if (in) {
        in->Queue(recorded.data(), recorded.size(), &filled);
        in->Start();
    }
    EXPECT_TRUE(kestrel_test::PollUntil(
        60000, [&] { return (!out || out->Failed()) && (!in || in->Failed()); }, kestrel_test::PollPause(5)));
    EXPECT_EQ(out ? out->PlayedBytes() : 0u, 0u);
    EXPECT_EQ(in ? in->QueuedCount() : 0, 0);
    out.reset();
    in.reset();
    std::lock_guard<std::mutex> lock(m_lock);
    EXPECT_EQ(done, std::vector<void*>{&first}) << "buffers handed back that no device took";
}

} // namespace

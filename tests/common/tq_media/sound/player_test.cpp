// The audio player on SDL's disk driver: what it plays is read back from
// the driver's file and measured with sox; what it reports is read from
// its sender byte for byte. Sounds played and stopped in a row, on the
// dummy driver (one output at a time) and the disk driver, are each heard
// (by the bytes the card took); a microphone stream closed and opened again
// at once records and reaches the controller on both.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/clock.h"
#include "sound_test_util.h"
#include "tq_core/util/tqtrace.h"
#include "tq_media/sound/audio_recorder.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/tqwav.h"

namespace {

using sound_test::Words;

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::AudioAvailable());
        player = std::make_unique<CClientAudioPlayer>();
        ASSERT_TRUE(player->HasDevice());
        player->SetSender([this](CTQMSG& msg) { sent(msg); });
    }

    // Lets everything queued play out, then closes the device so that the
    // driver's file is complete.
    void PlayOut()
    {
        EXPECT_TRUE(sound_test::WaitUntil([&] {
            player->Pump();
            return player->GetQueuedCount() == 0;
        }));
        player->StopOutput();
    }

    sound_test::Measure Measured(int rate, int bits)
    {
        return sound_test::MeasureRaw(disk.Written(), rate, bits, disk.folder.File("cut.raw"));
    }

    // A 16-bit mono sine of `seconds` at `rate`, amplitude `amp` of full scale.
    static std::vector<uint8_t> Sine(int hz, int rate, double seconds, double amp)
    {
        size_t n = size_t(rate * seconds);
        std::vector<uint8_t> out(n * 2);
        for (size_t i = 0; i < n; ++i) {
            auto s = int16_t(std::lround(amp * 32767 * std::sin(2 * M_PI * hz * double(i) / rate)));
            std::memcpy(&out[i * 2], &s, 2);
        }
        return out;
    }

    sound_test::DiskAudio disk;
    sound_test::Recorder sent;
    std::unique_ptr<CClientAudioPlayer> player;
};

TEST_F(PlayerTest, SoundsComeOutAtTheirRateFrequencyAndVolume)
{
    struct Case {
        const char* codec;
        int rate;
        int bits; // as the card plays them
        int volume;
    };
    // ffmpeg's sine has an amplitude of 1/8.
    const Case cases[] = {
        {"pcm_mulaw", 8000, 16, 50},
        {"pcm_u8", 11025, 8, 100},
        {"pcm_s16le", 16000, 16, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codec);
        std::string wav = disk.folder.File(std::string(c.codec) + ".wav");
        ASSERT_TRUE(sound_test::MakeSine(wav, 440, c.rate, 1.0, c.codec));
        std::vector<uint8_t> bytes = sound_test::ReadFile(wav);
        CTQWAV sound(c.volume, bytes.data(), bytes.size());
        ASSERT_TRUE(sound.IsUsable());
        ASSERT_EQ(sound.Play(player.get()), 1);
        EXPECT_TRUE(player->IsSoundOutput());
        PlayOut();
        sound_test::Measure m = Measured(c.rate, c.bits);
        EXPECT_NEAR(m.seconds, 1.0, 0.02);
        EXPECT_NEAR(m.frequency, 440, 10);
        EXPECT_NEAR(m.peak, 0.125 * c.volume / 100, 0.01);
    }
}

TEST_F(PlayerTest, AnMP3ClipPlaysFromTheFirstFrameAfterItsTagAndReportsItsEnd)
{
    std::string mp3 = disk.folder.File("a.mp3");
    // ffmpeg writes an ID3v2 tag before the first frame.
    ASSERT_TRUE(sound_test::MakeSine(mp3, 440, 22050, 1.0, "libmp3lame -b:a 64k"));
    std::vector<uint8_t> bytes = sound_test::ReadFile(mp3);
    ASSERT_EQ(std::memcmp(bytes.data(), "ID3", 3), 0);
    player->QueueClip(bytes.data(), bytes.size(), 0, 77, 5);
    ASSERT_TRUE(sent.WaitFor(kAudioClipDoneCode, 1));
    EXPECT_EQ(sent.Of(kAudioClipDoneCode)[0].data, Words({77, 5}));
    EXPECT_FALSE(player->IsOutputOpen());
    sound_test::Measure m = Measured(22050, 16);
    // The encoder's delay and padding add a little silence-free tail.
    EXPECT_NEAR(m.seconds, 1.0, 0.1);
    EXPECT_NEAR(m.frequency, 440, 10);
    EXPECT_NEAR(m.peak, 0.125, 0.02);
}

TEST_F(PlayerTest, QueueHoldsEightClipsAndARemovedClipStopsAtOnce)
{
    std::string mp3 = disk.folder.File("long.mp3");
    ASSERT_TRUE(sound_test::MakeSine(mp3, 440, 22050, 20.0, "libmp3lame -b:a 32k"));
    std::vector<uint8_t> bytes = sound_test::ReadFile(mp3);
    player->QueueClip(bytes.data(), bytes.size(), 0, 100, 1);
    // The thread takes the first clip off the queue; eight more fit.
    ASSERT_TRUE(sound_test::WaitUntil([&] { return player->GetQueuedClipCount() == 0 && player->IsOutputOpen(); }));
    for (uint32_t id = 2; id <= 10; ++id)
        player->QueueClip(bytes.data(), bytes.size(), 0, 100 + id, id);
    EXPECT_EQ(player->GetQueuedClipCount(), 8);

    // Removing queued clips frees them without a report; removing the
    // playing one ends it well before its 20 seconds, with its report.
    for (uint32_t id = 2; id <= 10; ++id)
        player->RemoveClip(id);
    EXPECT_EQ(player->GetQueuedClipCount(), 0);
    auto start = std::chrono::steady_clock::now();
    player->RemoveClip(1);
    ASSERT_TRUE(sent.WaitFor(kAudioClipDoneCode, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(sent.Of(kAudioClipDoneCode)[0].data, Words({100, 1}));
    EXPECT_TRUE(sound_test::WaitUntil([&] { return !player->IsOutputOpen(); }));
    EXPECT_EQ(sent.Of(kAudioClipDoneCode).size(), 1u);
}

TEST_F(PlayerTest, AStreamWithATotalReportsItsPositionAsItPlays)
{
    // The controller's PCM: 16,000 Hz mono, half a second in two writes.
    std::vector<uint8_t> pcm = Sine(440, 16000, 0.5, 0.5);
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 16000, 16), 100, uint32_t(pcm.size()), 0, true), 1);
    EXPECT_TRUE(player->IsActive());
    size_t half = pcm.size() / 2;
    EXPECT_EQ(player->Write(pcm.data(), half), 1);
    EXPECT_EQ(player->Write(pcm.data() + half, pcm.size() - half), 1);
    PlayOut();
    auto reports = sent.Of(kAudioPlayerPositionCode);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].data, Words({uint32_t(pcm.size()), uint32_t(half)}));
    EXPECT_EQ(reports[1].data, Words({uint32_t(pcm.size()), uint32_t(pcm.size())}));
    sound_test::Measure m = Measured(16000, 16);
    EXPECT_NEAR(m.seconds, 0.5, 0.01);
    EXPECT_NEAR(m.frequency, 440, 10);
    EXPECT_NEAR(m.peak, 0.5, 0.01);
}

TEST_F(PlayerTest, TaggedBlocksReachTheListenersInOrder)
{
    struct Listener : CPTSSync {
        void OnPTS(int kind, uint32_t a, uint32_t b) override
        {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back({uint32_t(kind), a, b});
        }
        std::mutex m;
        std::vector<std::vector<uint32_t>> seen;
    } first, second;
    player->AddListener(&first);
    player->AddListener(&second);
    player->AddListener(&first);
    player->RemoveListener(&first); // every entry of it goes
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 8000, 16), 100, 0, 0, false), 1);
    std::vector<uint8_t> pcm = Sine(440, 8000, 0.05, 0.5);
    player->Write(pcm.data(), pcm.size(), 7, 0);
    player->Write(pcm.data(), pcm.size()); // untagged: no call
    player->Write(pcm.data(), pcm.size(), 9, 1);
    PlayOut();
    EXPECT_TRUE(first.seen.empty());
    std::vector<std::vector<uint32_t>> expected = {{1, 7, 0}, {1, 9, 1}};
    EXPECT_EQ(second.seen, expected);
}

TEST(PTSServer, KeepsFourListenersAndRemovesEveryCopy)
{
    struct Listener : CPTSSync {
        explicit Listener(std::vector<int>* into, int n) : log(into), id(n) {}
        void OnPTS(int, uint32_t, uint32_t) override { log->push_back(id); }
        std::vector<int>* log;
        int id;
    };
    std::vector<int> log;
    Listener a(&log, 1), b(&log, 2), c(&log, 3), d(&log, 4), e(&log, 5);
    CPTSServer server;
    for (Listener* l : {&a, &b, &a, &c, &e}) // the fifth is ignored
        server.AddListener(l);
    server.Notify(1, 0, 0);
    EXPECT_EQ(log, (std::vector<int>{1, 2, 1, 3}));
    log.clear();
    server.RemoveListener(&a);
    server.AddListener(&d);
    server.Notify(1, 0, 0);
    EXPECT_EQ(log, (std::vector<int>{2, 3, 4}));
}

TEST_F(PlayerTest, ASoundWaitsWhileAnotherFormatHoldsTheOutput)
{
    std::vector<uint8_t> pcm = Sine(440, 8000, 0.1, 0.5);
    std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0};
    WaveFormat f = MakePcmFormat(1, 8000, 16);
    uint8_t fb[18];
    WaveFormatToBytes(f, fb);
    wav.insert(wav.end(), fb, fb + 16);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    for (int i = 0; i < 4; ++i)
        wav.push_back(uint8_t(pcm.size() >> (8 * i)));
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    CTQWAV sound(80, wav.data(), wav.size());

    // Clip audio at 22,050 Hz holds the output: the sound is refused.
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 22050, 16), 100, 0, 0, false), 1);
    EXPECT_EQ(sound.Play(player.get()), 0);
    EXPECT_EQ(player->GetOutputFormat().samplesPerSec, 22050u);
    player->StopOutput();
    EXPECT_EQ(sound.Play(player.get()), 1);
    EXPECT_EQ(player->GetOutputFormat().samplesPerSec, 8000u);
    EXPECT_EQ(player->GetGain(), (80u * 65535 + 50) / 100);

    // A sound holds it only loosely: a sound of another format takes over.
    WaveFormat other = MakePcmFormat(1, 16000, 16);
    EXPECT_EQ(player->OpenOutput(other, 100, 0, 0, false), 1);
    EXPECT_EQ(player->GetOutputFormat().samplesPerSec, 16000u);

    // Volume 0 plays nothing and still succeeds.
    player->StopOutput();
    sound.SetVolume(0);
    EXPECT_EQ(sound.Play(player.get()), 1);
    EXPECT_FALSE(player->IsOutputOpen());
}

// A sound output stays open for a minute after its last write; after a few
// seconds of quiet it gives its device back, and the next write opens the
// device again and plays (SDL's disk driver starts its file again then).
TEST_F(PlayerTest, AnIdleSoundOutputGivesItsDeviceBackAndStaysOpenForAMinute)
{
    platform::ManualClock clock(1000, 0);
    platform::SetClockOverride(&clock);
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 8000, 16), 100, 0, 0, false), 1);
    player->SetSoundOutput(true);
    const std::vector<uint8_t> first = Sine(440, 8000, 0.05, 0.5);
    player->Write(first.data(), first.size());
    ASSERT_TRUE(sound_test::WaitUntil([&] { return player->GetQueuedCount() == 0; }));
    clock.AdvanceMs(CWAVDevice::kDeviceIdleMs);
    player->Pump();
    EXPECT_TRUE(player->HoldsOutputDevice());
    clock.AdvanceMs(1);
    player->Pump();
    EXPECT_FALSE(player->HoldsOutputDevice()) << "the device is kept while idle";
    EXPECT_TRUE(player->IsOutputOpen());
    EXPECT_TRUE(player->IsSoundOutput());
    EXPECT_EQ(player->GetOutputFormat().samplesPerSec, 8000u);
    sound_test::DiskAudio::WaitForCloses();

    // Later in the minute the next write plays.
    clock.AdvanceMs(20000);
    const std::vector<uint8_t> second = Sine(880, 8000, 0.25, 0.5);
    EXPECT_EQ(player->Write(second.data(), second.size()), 1);
    EXPECT_TRUE(player->HoldsOutputDevice());
    EXPECT_TRUE(sound_test::WaitUntil([&] {
        player->Pump();
        return player->GetQueuedCount() == 0;
    }));
    EXPECT_EQ(player->GetBytesPlayed(), first.size() + second.size());

    // A minute after that write the output closes.
    player->Pump();
    clock.AdvanceMs(CWAVDevice::kSoundIdleCloseMs);
    player->Pump();
    EXPECT_TRUE(player->IsOutputOpen());
    clock.AdvanceMs(1);
    player->Pump();
    EXPECT_FALSE(player->IsOutputOpen());
    EXPECT_FALSE(player->IsSoundOutput());
    platform::SetClockOverride(nullptr);

    const sound_test::Measure m = Measured(8000, 16);
    EXPECT_NEAR(m.seconds, 0.25, 0.01);
    EXPECT_NEAR(m.frequency, 880, 40) << "sox's rough count; the first tone is 440";
}

// The quiet minute of a sound output runs from its opening (or from its
// being marked a sound's) until its first block: an output opened long
// after the program started is not closed by a pump that comes before
// that block.
TEST_F(PlayerTest, ASoundOutputStaysOpenUntilItsFirstBlock)
{
    platform::ManualClock clock(1000, 0);
    platform::SetClockOverride(&clock);
    clock.AdvanceMs(10 * CWAVDevice::kSoundIdleCloseMs);
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 8000, 16), 100, 0, 0, false), 1);
    clock.AdvanceMs(2 * CWAVDevice::kSoundIdleCloseMs);
    player->SetSoundOutput(true);
    player->Pump();
    EXPECT_TRUE(player->IsOutputOpen()) << "closed before its first block";
    EXPECT_TRUE(player->IsSoundOutput());
    const std::vector<uint8_t> tone = Sine(440, 8000, 0.05, 0.5);
    EXPECT_EQ(player->Write(tone.data(), tone.size()), 1);
    EXPECT_TRUE(sound_test::WaitUntil([&] {
        player->Pump();
        return player->GetQueuedCount() == 0;
    }));
    EXPECT_EQ(player->GetBytesPlayed(), tone.size());
    platform::SetClockOverride(nullptr);
}

TEST_F(PlayerTest, VolumeIsClampedToTheCardsRange)
{
    const std::pair<int, uint32_t> cases[] = {{150, 65535}, {100, 65535}, {50, 32768}, {1, 655}, {0, 0}, {-5, 0}};
    for (auto [percent, gain] : cases) {
        player->SetVolume(percent);
        EXPECT_EQ(player->GetGain(), gain) << percent;
    }
}

TEST_F(PlayerTest, TheMicrophoneStreamGoesToTheControllerInItsCodes)
{
    // What the "microphone" hears: 440 Hz at 11,025 Hz.
    sound_test::WriteFile(disk.In(), Sine(440, 11025, 3.0, 0.5));
    platform::ManualClock clock(5000, 0);
    platform::SetClockOverride(&clock);
    ASSERT_EQ(player->OpenPCMStream(0xABCD, 30001, 30002, 30003, 10), 1);
    EXPECT_TRUE(player->IsActive());
    auto start = sent.Of(30001);
    ASSERT_EQ(start.size(), 1u);
    std::vector<uint8_t> expectStart = Words({0xABCD});
    for (uint8_t b : {0x01, 0x00, 0x01, 0x00, 0x11, 0x2B, 0x00, 0x00, 0x22, 0x56, 0x00,
                      0x00, 0x02, 0x00, 0x10, 0x00, 0x00, 0x00, 0xFF, 0xFF}) // records pad byte blocks to 4 with 0xFF
        expectStart.push_back(b);
    EXPECT_EQ(start[0].data, expectStart);

    clock.AdvanceMs(5000);
    EXPECT_EQ(player->GetProgress(), 50);
    platform::SetClockOverride(nullptr);

    // Half-second buffers: two seconds arrive as four data messages.
    ASSERT_TRUE(sound_test::WaitUntil([&] {
        player->Pump();
        return sent.Of(30002).size() >= 4;
    }));
    player->ClosePCMStream();
    EXPECT_FALSE(player->IsPCMStreamOpen());
    ASSERT_EQ(sent.Of(30003).size(), 1u);
    EXPECT_EQ(sent.Of(30003)[0].data, Words({0xABCD}));

    std::vector<uint8_t> recorded;
    for (auto& r : sent.Of(30002)) {
        ASSERT_GE(r.data.size(), 8u);
        uint32_t tag, n;
        std::memcpy(&tag, r.data.data(), 4);
        std::memcpy(&n, r.data.data() + 4, 4);
        EXPECT_EQ(tag, 0xABCDu);
        ASSERT_EQ((n + 3) / 4 * 4, r.data.size() - 8);
        recorded.insert(recorded.end(), r.data.begin() + 8, r.data.begin() + 8 + n);
    }
    sound_test::Measure m = sound_test::MeasureRaw(recorded, 11025, 16, disk.folder.File("rec-cut.raw"));
    EXPECT_GE(m.seconds, 2.0);
    EXPECT_NEAR(m.frequency, 440, 10);
    EXPECT_NEAR(m.peak, 0.5, 0.01);
}

// A second open while the first stream records, with buffers the card has
// filled that no pump has handed on yet and a sound opened since (stopping
// the output hands the input's completions on too): the old stream's input stops
// before the stream goes, and the new stream records under its own tag.
TEST_F(PlayerTest, TheMicrophoneStreamReopensWhileItsBuffersComplete)
{
    sound_test::WriteFile(disk.In(), Sine(440, 11025, 6.0, 0.5));
    ASSERT_EQ(player->OpenPCMStream(1, 30001, 30002, 30003, 10), 1);
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 8000, 16), 100, 0, 0, false), 1);
    ASSERT_TRUE(sound_test::WaitUntil([&] { return player->GetUnhandledInputCount() >= 2; }));
    ASSERT_EQ(player->OpenPCMStream(2, 30001, 30002, 30003, 10), 1);
    EXPECT_TRUE(player->IsPCMStreamOpen());
    ASSERT_EQ(sent.Of(30001).size(), 2u);
    EXPECT_EQ(sent.Of(30001)[1].data.front(), 2);

    ASSERT_TRUE(sound_test::WaitUntil([&] {
        player->Pump();
        return !sent.Of(30002).empty();
    }));
    for (auto& r : sent.Of(30002))
        EXPECT_EQ(std::vector<uint8_t>(r.data.begin(), r.data.begin() + 4), Words({2})) << "an old stream's block";
    player->ClosePCMStream();
    EXPECT_EQ(sent.Of(30003).size(), 1u);
}

// A sound and a microphone stream opened while the last output's device
// still closes wait for that close; when the sound system then refuses them
// (here SDL's disk driver cannot open its files), they fail as a refused
// open does: the output is stopped with nothing counted as played (no
// position report, no played tag), the stream ends with its stop message.
TEST_F(PlayerTest, DevicesThatNeverOpenAreStoppedAndNothingCountsAsPlayed)
{
    struct Listener : CPTSSync {
        void OnPTS(int, uint32_t a, uint32_t) override { seen += a != 0; }
        std::atomic<int> seen{0};
    } listener;
    player->AddListener(&listener);
    // Once the device has played a little, its thread sleeps a second
    // after each pass: its close takes that long.
    setenv("SDL_DISKAUDIODELAY", "1000", 1);
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 8000, 16), 100, 0, 0, false), 1);
    const std::vector<uint8_t> some = Sine(440, 8000, 0.1, 0.5);
    ASSERT_EQ(player->Write(some.data(), some.size()), 1);
    ASSERT_TRUE(sound_test::WaitUntil([&] { return player->GetBytesHeard() > 0; }));
    player->StopOutput();
    setenv("SDL_DISKAUDIOFILE", disk.folder.File("missing/out.raw").c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", disk.folder.File("missing/in.raw").c_str(), 1);

    EXPECT_EQ(player->OpenPCMStream(5, 30001, 30002, 30003, 10), 1);
    const std::vector<uint8_t> pcm = Sine(440, 16000, 0.5, 0.5);
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 16000, 16), 100, uint32_t(pcm.size()), 0, true), 1);
    EXPECT_EQ(player->Write(pcm.data(), pcm.size(), 7, 0), 1);
    EXPECT_TRUE(sound_test::WaitUntil([&] {
        player->Pump();
        return !player->IsOutputOpen() && !sent.Of(30003).empty();
    })) << "output open: "
        << player->IsOutputOpen() << ", stream stopped: " << !sent.Of(30003).empty();
    EXPECT_EQ(player->GetBytesPlayed(), 0u);
    EXPECT_EQ(player->GetBytesHeard(), 0u);
    EXPECT_TRUE(sent.Of(kAudioPlayerPositionCode).empty());
    EXPECT_EQ(listener.seen, 0);
    EXPECT_FALSE(player->IsPCMStreamOpen());
    EXPECT_TRUE(sent.Of(30002).empty());

    player->RemoveListener(&listener);
    sound_test::DiskAudio::WaitForCloses();
    unsetenv("SDL_DISKAUDIODELAY");
    setenv("SDL_DISKAUDIOFILE", disk.Out().c_str(), 1);
    setenv("SDL_DISKAUDIOFILEIN", disk.In().c_str(), 1);
}

// A sound stopped before the card took all of it - while its device still
// waits for the last one's close (the dummy driver has one output), while
// it plays, closed, or taken over by a sound of another format - was not
// played: no position report, no played tag, no bytes played. What was
// heard of it counts as heard.
class SoundStoppedOnDummyDriver : public ::testing::Test {
protected:
    SoundStoppedOnDummyDriver() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
    void SetUp() override
    {
        ASSERT_TRUE(platform::AudioAvailable());
        player = std::make_unique<CClientAudioPlayer>();
        ASSERT_TRUE(player->HasDevice());
        player->SetSender([this](CTQMSG& msg) { sent(msg); });
        player->AddListener(&listener);
    }
    void TearDown() override
    {
        player->RemoveListener(&listener);
        player.reset();
        EXPECT_TRUE(platform::FinishAudioCloses(60000));
    }

    struct Listener : CPTSSync {
        void OnPTS(int, uint32_t a, uint32_t) override { seen += a != 0; }
        std::atomic<int> seen{0};
    } listener;
    sound_test::Recorder sent;
    std::unique_ptr<CClientAudioPlayer> player;
};

TEST_F(SoundStoppedOnDummyDriver, ASoundTakenBackBeforeItPlayedIsNotReportedAsPlayed)
{
    enum class Stop { WhileWaiting, WhilePlaying, Closed, OtherFormat };
    const struct {
        const char* what;
        Stop stop;
    } cases[] = {
        {"stopped while its device waits", Stop::WhileWaiting},
        {"stopped while it plays", Stop::WhilePlaying},
        {"closed while it plays", Stop::Closed},
        {"taken over by another format while it plays", Stop::OtherFormat},
    };
    const WaveFormat format = MakePcmFormat(1, 16000, 16);
    const std::vector<uint8_t> pcm(128000, 0x11); // four seconds at 16,000 Hz
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.stop == Stop::WhileWaiting) {
            // A device at 1,000 Hz takes most of a second to close (its
            // thread sleeps out a quarter-second buffer, then drains):
            // the next output's open waits for it.
            ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 1000, 16), 100, 0, 0, false), 1);
            const std::vector<uint8_t> tick(200, 0x11);
            ASSERT_EQ(player->Write(tick.data(), tick.size()), 1);
            ASSERT_TRUE(sound_test::WaitUntil([&] { return player->GetBytesHeard() > 0; }));
            player->StopOutput();
        }
        ASSERT_EQ(player->OpenOutput(format, 100, uint32_t(pcm.size()), 0, true), 1);
        player->SetSoundOutput(c.stop == Stop::OtherFormat);
        ASSERT_EQ(player->Write(pcm.data(), pcm.size(), 7, 0), 1);
        if (c.stop != Stop::WhileWaiting) {
            ASSERT_TRUE(sound_test::WaitUntil([&] { return player->GetBytesHeard() > 0; }));
        }
        if (c.stop == Stop::Closed)
            player->CloseOutput();
        else if (c.stop == Stop::OtherFormat)
            ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 8000, 16), 100, 0, 0, false), 1);
        else
            player->StopOutput();
        player->Pump();
        EXPECT_EQ(player->GetQueuedCount(), 0);
        EXPECT_EQ(player->GetBytesPlayed(), 0u);
        EXPECT_LT(player->GetBytesHeard(), pcm.size());
        EXPECT_TRUE(sent.Of(kAudioPlayerPositionCode).empty());
        EXPECT_EQ(listener.seen, 0);
        player->StopOutput();
        sound_test::DiskAudio::WaitForCloses();
    }
}

// A controller's 6004 with 0 bytes: nothing is queued (the card would read
// a block without a buffer), and the output goes on.
TEST_F(PlayerTest, AnEmptyBlockQueuesNothing)
{
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 8000, 16), 100, 0, 0, false), 1);
    EXPECT_EQ(player->Write(nullptr, 0), 1);
    EXPECT_EQ(player->GetQueuedCount(), 0);
    EXPECT_TRUE(player->IsOutputOpen());
}

// A controller that sends faster than the output plays (the output paused:
// nothing plays meanwhile) has all of it queued: nothing is dropped, and
// nothing counts as played before it plays. Only a write that would take
// the queue past kMaxQueuedBytes is refused, and the trace says so.
TEST_F(PlayerTest, TheOutputQueueHoldsAllThatFitsItsBytesAndRefusesTheRest)
{
    struct Listener : CPTSSync {
        void OnPTS(int, uint32_t a, uint32_t) override
        {
            std::lock_guard<std::mutex> lock(m);
            seen.push_back(a);
        }
        std::mutex m;
        std::vector<uint32_t> seen;
    } listener;
    player->AddListener(&listener);
    ASSERT_EQ(player->OpenOutput(MakePcmFormat(1, 8000, 16), 100, 0, 0, false), 1);
    player->Pause();
    const std::vector<uint8_t> eighth(2000, 0x11); // 1/8 s at 8,000 Hz, 16 bits
    for (uint32_t tag = 1; tag <= 80; ++tag)
        ASSERT_EQ(player->Write(eighth.data(), eighth.size(), tag, 0), 1);
    player->Pump();
    EXPECT_EQ(player->GetQueuedCount(), 80) << "ten seconds, queued whole";
    EXPECT_EQ(player->GetBytesPlayed(), 0u);
    {
        std::lock_guard<std::mutex> lock(listener.m);
        EXPECT_TRUE(listener.seen.empty());
    }

    // Up to the limit a block still fits; one byte pair more does not.
    const std::vector<uint8_t> rest(CWAVDevice::kMaxQueuedBytes - 80 * eighth.size(), 0x11);
    EXPECT_EQ(player->Write(rest.data(), rest.size(), 81, 0), 1);
    const int level = GetTraceLevel();
    SetTraceLevel(1);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(player->Write(eighth.data(), 2, 82, 0), 2);
    const std::string trace = ::testing::internal::GetCapturedStderr();
    SetTraceLevel(level);
    EXPECT_EQ(player->GetQueuedCount(), 81);
    EXPECT_TRUE(player->IsOutputOpen());
    EXPECT_NE(trace.find("67108864 bytes queued at 8000 Hz, 1 channels, 16 bits: a block of 2 more refused"),
              std::string::npos)
        << trace;
    {
        std::lock_guard<std::mutex> lock(listener.m);
        EXPECT_TRUE(listener.seen.empty());
    }
    player->RemoveListener(&listener);
    player->StopOutput();
}

// Sounds played and stopped in a row, as a controller's plays (20160) and
// stops (20187) of its sound slots do: each play comes just after the last
// stop, while that output's device still closes.
class SoundsInARow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::AudioAvailable());
        player = std::make_unique<CClientAudioPlayer>();
        ASSERT_TRUE(player->HasDevice());
    }
    void TearDown() override
    {
        player.reset();
        EXPECT_TRUE(platform::FinishAudioCloses(60000));
    }

    // A RIFF/WAVE sound of 30 ms of 16-bit mono at `rate`.
    static std::vector<uint8_t> Wave(uint32_t rate)
    {
        const std::vector<uint8_t> pcm(rate * 30 / 1000 * 2, 0x22);
        std::vector<uint8_t> wav = {'R', 'I', 'F', 'F', 0,   0,   0,  0, 'W', 'A',
                                    'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0};
        uint8_t format[kWaveFormatBytes];
        WaveFormatToBytes(MakePcmFormat(1, int(rate), 16), format);
        wav.insert(wav.end(), format, format + 16);
        wav.insert(wav.end(), {'d', 'a', 't', 'a'});
        const std::vector<uint8_t> size = Words({uint32_t(pcm.size())});
        wav.insert(wav.end(), size.begin(), size.end());
        wav.insert(wav.end(), pcm.begin(), pcm.end());
        return wav;
    }

    // Plays the sound, and once it was heard (all of its bytes taken by the
    // card, not merely handed back) stops it. Whether it was heard.
    bool PlayAndStop(CTQWAV& sound, size_t bytes)
    {
        if (sound.Play(player.get()) != 1)
            return false;
        const bool heard = sound_test::WaitUntil([&] {
            player->Pump();
            return player->GetBytesHeard() >= bytes;
        });
        sound.Stop(player.get());
        return heard;
    }

    // A burst of `plays` of one sound at 8,000 Hz, then one of another at
    // 16,000 Hz, each played just after the last one stopped: how many
    // were heard.
    int Burst(int plays)
    {
        const std::vector<uint8_t> first = Wave(8000), second = Wave(16000);
        CTQWAV a(80, first.data(), first.size()), b(80, second.data(), second.size());
        int heard = 0;
        for (int i = 0; i < plays; ++i)
            heard += PlayAndStop(a, 480) ? 1 : 0;
        heard += PlayAndStop(b, 960) ? 1 : 0;
        return heard;
    }

    std::unique_ptr<CClientAudioPlayer> player;
};

class SoundsInARowOnDummyDriver : public SoundsInARow {
protected:
    SoundsInARowOnDummyDriver() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

class SoundsInARowOnDiskDriver : public SoundsInARow {
protected:
    sound_test::DiskAudio disk;
};

// A play just after a stop, and a burst of 50 plays and stops, each
// followed by a sound of another format.
constexpr int kBursts[] = {1, 50};

TEST_F(SoundsInARowOnDummyDriver, EverySoundIsHeard)
{
    for (int plays : kBursts)
        EXPECT_EQ(Burst(plays), plays + 1) << plays;
}

TEST_F(SoundsInARowOnDiskDriver, EverySoundIsHeard)
{
    for (int plays : kBursts)
        EXPECT_EQ(Burst(plays), plays + 1) << plays;
}

// The controller closes the microphone stream (20142) and opens it again at
// once (20141), as a push-to-talk button pressed again and again does: each
// open comes while the devices of the last ones still close (on the dummy
// driver the one input is the closing one's; on the disk driver, slowed
// down, as many closes as may run at once are under way by the last open).
class MicrophoneReopened : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::AudioAvailable());
        player = std::make_unique<CClientAudioPlayer>();
        ASSERT_TRUE(player->HasDevice());
        player->SetSender([this](CTQMSG& msg) { sent(msg); });
    }
    void TearDown() override
    {
        player.reset();
        EXPECT_TRUE(platform::FinishAudioCloses(60000));
    }

    // Opens and closes the stream `reopens` times in a row, then opens it
    // once more: every open starts, and the last one's recorded samples
    // reach the controller under its tag before anything stops it. Tags
    // follow on from earlier rounds.
    void ReopenAtOnce(uint32_t reopens)
    {
        constexpr uint16_t kStart = 30001, kData = 30002, kStop = 30003;
        const size_t starts = sent.Of(kStart).size(), stops = sent.Of(kStop).size();
        const uint32_t first = uint32_t(starts) + 1, last = first + reopens;
        for (uint32_t tag = first; tag < last; ++tag) {
            ASSERT_EQ(player->OpenPCMStream(tag, kStart, kData, kStop, 10), 1) << tag;
            player->ClosePCMStream();
        }
        ASSERT_EQ(player->OpenPCMStream(last, kStart, kData, kStop, 10), 1);
        auto recordedUnderLast = [&] {
            for (auto& r : sent.Of(kData)) {
                uint32_t tag = 0, bytes = 0;
                if (r.data.size() < 8)
                    continue;
                std::memcpy(&tag, r.data.data(), 4);
                std::memcpy(&bytes, r.data.data() + 4, 4);
                if (tag == last && bytes > 0)
                    return true;
            }
            return false;
        };
        EXPECT_TRUE(sound_test::WaitUntil(
            [&] {
                player->Pump();
                return recordedUnderLast() || sent.Of(kStop).size() > stops + reopens;
            },
            60000));
        EXPECT_TRUE(recordedUnderLast()) << "the microphone opened last sent nothing";
        EXPECT_EQ(sent.Of(kStart).size(), starts + reopens + 1);
        EXPECT_EQ(sent.Of(kStop).size(), stops + reopens) << "the stream opened last was stopped";
        player->ClosePCMStream();
    }

    sound_test::Recorder sent;
    std::unique_ptr<CClientAudioPlayer> player;
};

class MicrophoneReopenedOnDummyDriver : public MicrophoneReopened {
protected:
    MicrophoneReopenedOnDummyDriver() { setenv("SDL_AUDIODRIVER", "dummy", 1); }
};

class MicrophoneReopenedOnDiskDriver : public MicrophoneReopened {
protected:
    MicrophoneReopenedOnDiskDriver()
    {
        // What the microphone hears; and each device's thread sleeps
        // 150 ms a pass, so each close takes that long at least.
        sound_test::WriteFile(disk.In(), std::vector<uint8_t>(44100, 0x11));
        setenv("SDL_DISKAUDIODELAY", "150", 1);
    }
    ~MicrophoneReopenedOnDiskDriver() override { unsetenv("SDL_DISKAUDIODELAY"); }
    sound_test::DiskAudio disk;
};

// Once, and a storm of opens past the bound of devices closing at once.
constexpr uint32_t kReopens[] = {1, platform::kMaxClosingAudioDevices + 1};

TEST_F(MicrophoneReopenedOnDummyDriver, EveryOpenRecordsForTheController)
{
    for (uint32_t reopens : kReopens) {
        SCOPED_TRACE(reopens);
        ReopenAtOnce(reopens);
    }
}

// The stream server's recorder holds the dummy driver's one input: the
// stream does not wait behind a recording that may last as long as a stream
// client listens; it is refused at once, with its stop message.
TEST_F(MicrophoneReopenedOnDummyDriver, WhileAnotherInputRecordsTheStreamIsRefusedAtOnce)
{
    struct Ignore : CMicAudioSink {
        void OnMicAudio(int, const int16_t*, size_t) override {}
    } sink;
    CAudioRecorderDevice recorder(&sink);
    ASSERT_EQ(recorder.Start(), 1);
    EXPECT_EQ(player->OpenPCMStream(1, 30001, 30002, 30003, 10), 0);
    EXPECT_EQ(sent.Of(30003).size(), 1u);
    EXPECT_FALSE(player->IsPCMStreamOpen());
}

TEST_F(MicrophoneReopenedOnDiskDriver, EveryOpenRecordsForTheController)
{
    for (uint32_t reopens : kReopens) {
        SCOPED_TRACE(reopens);
        ReopenAtOnce(reopens);
    }
}

} // namespace

// The sound messages through the main window's dispatcher, played by a real
// audio player on SDL's disk driver: what the card got is read back and
// measured; what goes to the controller is read off the test controller's
// link byte for byte.
#include <cmath>
#include <cstring>

#include "common/tq_media/sound/sound_test_util.h"
#include "mainwnd_fixture.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/g711.h"

namespace {

using kestrel_test::RecordWriter;
using sound_test::Words;

class SoundDispatchTest : public MainWndTest {
protected:
    void SetUp() override
    {
        MainWndTest::SetUp();
        player = std::make_unique<CClientAudioPlayer>();
        player->SetSender([this](CTQMSG& msg) { session->Send(&msg); });
        SetAudioPlayer(player.get());
    }
    void TearDown() override
    {
        SetAudioPlayer(nullptr);
        player.reset();
        MainWndTest::TearDown();
    }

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
    static std::vector<uint8_t> SineS16(int rate, double seconds, double amp)
    {
        size_t n = size_t(rate * seconds);
        std::vector<uint8_t> out(n * 2);
        for (size_t i = 0; i < n; ++i) {
            auto s = int16_t(std::lround(amp * 32767 * std::sin(2 * M_PI * 440 * double(i) / rate)));
            std::memcpy(&out[i * 2], &s, 2);
        }
        return out;
    }
    static std::vector<uint8_t> Wav(int rate, const std::vector<uint8_t>& pcm)
    {
        RecordWriter w;
        w.Bytes("RIFF", 4).U32(uint32_t(36 + pcm.size())).Bytes("WAVE", 4).Bytes("fmt ", 4).U32(16);
        w.U16(1).U16(1).U32(uint32_t(rate)).U32(uint32_t(rate * 2)).U16(2).U16(16);
        w.Bytes("data", 4).U32(uint32_t(pcm.size())).Bytes(pcm.data(), pcm.size());
        return w.Data();
    }
    void Format(uint8_t channels, uint8_t bits, uint32_t rate, uint32_t byteRate)
    {
        RecordWriter w;
        w.U8(channels).U8(bits).U32(rate).U32(byteRate);
        Dispatch(0, AUDIO_OUTPUT_FORMAT, w.Data());
    }

    sound_test::DiskAudio disk;
    std::unique_ptr<CClientAudioPlayer> player;
};

TEST_F(SoundDispatchTest, SoundSlotsTakeOnlyWhatFitsAndPlayAtTheirVolume)
{
    std::vector<uint8_t> wav = Wav(8000, SineS16(8000, 0.3, 0.5));
    auto slot = [&](uint16_t code, uint32_t index, uint32_t size, const std::vector<uint8_t>& bytes) {
        RecordWriter w;
        w.U32(index).U32(size).Bytes(bytes.data(), bytes.size());
        Dispatch(0, code, w.Data());
    };
    auto play = [&](uint32_t index, uint32_t volume) {
        RecordWriter w;
        w.U32(index).U32(volume);
        Dispatch(0, AUDIO_SOUND_SLOT_PLAY, w.Data());
    };
    // Refused: slot 16, a size over 1,000,000, a size past the record.
    slot(AUDIO_SOUND_SLOT, 16, uint32_t(wav.size()), wav);
    slot(AUDIO_SOUND_SLOT, 3, 1'000'001, wav);
    slot(AUDIO_SOUND_SLOT, 3, uint32_t(wav.size() + 8), wav);
    for (uint32_t i : {3u, 15u, 16u})
        play(i, 80);
    EXPECT_FALSE(player->IsOutputOpen());

    slot(AUDIO_SOUND_SLOT, 3, uint32_t(wav.size()), wav);
    play(3, 40);
    EXPECT_TRUE(player->IsOutputOpen());
    EXPECT_TRUE(player->IsSoundOutput());
    PlayOut();
    sound_test::Measure m = Measured(8000, 16);
    EXPECT_NEAR(m.seconds, 0.3, 0.01);
    EXPECT_NEAR(m.frequency, 440, 10);
    EXPECT_NEAR(m.peak, 0.5 * 0.4, 0.01);

    // 20164 keeps the bytes in the resource cache under its key; 20163
    // puts them into another slot.
    RecordWriter cached;
    uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = uint8_t(0xA0 + i);
    cached.U32(5).U32(uint32_t(wav.size())).Bytes(wav.data(), wav.size()).Bytes(key, 16);
    Dispatch(0, AUDIO_SOUND_SLOT_CACHED, cached.Data());
    RecordWriter load;
    load.U32(9).Bytes(key, 16);
    Dispatch(0, AUDIO_SOUND_SLOT_LOAD, load.Data());
    play(9, 100);
    EXPECT_TRUE(player->IsOutputOpen());
    RecordWriter stop;
    stop.U32(9);
    Dispatch(0, AUDIO_SOUND_SLOT_STOP, stop.Data());
    EXPECT_FALSE(player->IsOutputOpen());
}

TEST_F(SoundDispatchTest, TheClickSoundPlaysAtItsOwnVolume)
{
    wnd->PlayClickSound(); // none loaded: nothing
    EXPECT_FALSE(player->IsOutputOpen());
    std::vector<uint8_t> wav = Wav(11025, SineS16(11025, 0.2, 0.8));
    RecordWriter w;
    w.U32(25).U32(uint32_t(wav.size())).Bytes(wav.data(), wav.size());
    Dispatch(0, AUDIO_CLICK_SOUND, w.Data());
    Dispatch(0, TQMSG_UI_CLICK_SOUND, {});
    EXPECT_EQ(player->GetOutputFormat().samplesPerSec, 11025u);
    EXPECT_EQ(player->GetGain(), (25u * 65535 + 50) / 100);
    PlayOut();
    sound_test::Measure m = Measured(11025, 16);
    EXPECT_NEAR(m.frequency, 440, 10);
    EXPECT_NEAR(m.peak, 0.8 * 0.25, 0.01);
}

TEST_F(SoundDispatchTest, OutputFormatsAreCheckedBeforeTheCardOpens)
{
    struct Case {
        uint8_t channels, bits;
        uint32_t rate, byteRate;
        bool opens;
        uint16_t blockAlign;
    };
    const Case cases[] = {
        {2, 16, 22050, 88200, true, 4},   {1, 8, 8000, 8000, true, 1},    {1, 16, 48000, 96000, true, 2},
        {3, 16, 22050, 132300, false, 0}, {1, 12, 8000, 12000, false, 0}, {1, 16, 7999, 15998, false, 0},
        {1, 16, 48001, 96002, false, 0},  {1, 16, 8000, 12345, false, 0}, {0, 16, 8000, 0, false, 0},
    };
    for (const Case& c : cases) {
        player->StopOutput();
        Format(c.channels, c.bits, c.rate, c.byteRate);
        EXPECT_EQ(player->IsOutputOpen(), c.opens) << int(c.channels) << " " << int(c.bits) << " " << c.rate;
        if (c.opens) {
            EXPECT_EQ(player->GetOutputFormat().blockAlign, c.blockAlign);
            EXPECT_EQ(player->GetGain(), (uint32_t(kDefaultUIVolume) * 65535 + 50) / 100);
        }
    }
}

TEST_F(SoundDispatchTest, StreamDataNeedsAFormatAndPlaysInEighthSeconds)
{
    // Without an output format nothing is written.
    std::vector<uint8_t> pcm = SineS16(8000, 0.5, 0.5);
    Dispatch(0, AUDIO_OUT_STREAM_DATA, pcm);
    EXPECT_FALSE(player->IsOutputOpen());
    EXPECT_EQ(player->GetQueuedCount(), 0);

    // 20139 sets the UI volume; the data plays at it.
    RecordWriter volume;
    volume.U32(50).U32(0);
    Dispatch(0, TQMSG_UI_SET_VOLUME, volume.Data());
    Format(1, 16, 8000, 16000);
    Dispatch(0, AUDIO_OUT_STREAM_DATA, pcm);
    PlayOut();
    sound_test::Measure m = Measured(8000, 16);
    EXPECT_NEAR(m.seconds, 0.5, 0.01);
    EXPECT_NEAR(m.frequency, 440, 10);
    EXPECT_NEAR(m.peak, 0.25, 0.01);
}

TEST_F(SoundDispatchTest, MuLawStreamIsExpandedAndPlayedAtTheUIVolume)
{
    std::string raw = disk.folder.File("tone.ul");
    sound_test::Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.5 "
                    "-ac 1 -f mulaw '" +
                    raw + "'");
    std::vector<uint8_t> ulaw = sound_test::ReadFile(raw);
    ASSERT_EQ(ulaw.size(), 4000u);
    Format(1, 16, 8000, 16000);
    RecordWriter w;
    w.U32(uint32_t(ulaw.size())).Bytes(ulaw.data(), ulaw.size());
    Dispatch(0, AUDIO_OUT_STREAM_ULAW, w.Data());
    PlayOut();
    sound_test::Measure m = Measured(8000, 16);
    EXPECT_NEAR(m.seconds, 0.5, 0.01);
    EXPECT_NEAR(m.frequency, 440, 10);
    EXPECT_NEAR(m.peak, 0.125 * kDefaultUIVolume / 100, 0.01);
}

TEST_F(SoundDispatchTest, AnnouncedStreamReportsItsPositionToTheController)
{
    std::vector<uint8_t> pcm = SineS16(16000, 0.25, 0.5);
    RecordWriter open;
    uint8_t format[18];
    WaveFormatToBytes(MakePcmFormat(1, 16000, 16), format);
    open.Bytes(format, 18).U32(uint32_t(pcm.size()) * 2).U32(uint32_t(pcm.size()));
    Dispatch(0, AUDIO_OUT_STREAM_OPEN, open.Data());
    ASSERT_TRUE(player->IsOutputOpen());
    EXPECT_TRUE(player->IsActive());
    RecordWriter data;
    data.U32(uint32_t(pcm.size())).Bytes(pcm.data(), pcm.size());
    Dispatch(0, AUDIO_OUT_STREAM_PCM, data.Data());
    PlayOut();
    ASSERT_TRUE(controller.WaitForRecord(kAudioPlayerPositionCode, kWaitMs));
    auto seen = Seen(kAudioPlayerPositionCode);
    ASSERT_FALSE(seen.empty());
    // The second half of a stream twice as long: 50% once this part played.
    EXPECT_EQ(seen.back().data, Words({uint32_t(pcm.size()) * 2, uint32_t(pcm.size())}));

    // A format that is not PCM is ignored.
    player->StopOutput();
    format[0] = 3;
    RecordWriter bad;
    bad.Bytes(format, 18).U32(1000);
    Dispatch(0, AUDIO_OUT_STREAM_OPEN_SOUND, bad.Data());
    EXPECT_FALSE(player->IsOutputOpen());
}

TEST_F(SoundDispatchTest, ClipsAndTheMicrophoneStreamReportToTheController)
{
    std::string mp3 = disk.folder.File("a.mp3");
    ASSERT_TRUE(sound_test::MakeSine(mp3, 440, 22050, 0.3, "libmp3lame -b:a 64k"));
    std::vector<uint8_t> bytes = sound_test::ReadFile(mp3);
    RecordWriter clip;
    clip.U32(0).U32(uint32_t(bytes.size())).U32(31).U32(7).Bytes(bytes.data(), bytes.size());
    Dispatch(0, AUDIO_CLIP, clip.Data());
    kestrel_test::WireRecord done;
    ASSERT_TRUE(controller.WaitForRecord(kAudioClipDoneCode, kWaitMs, &done));
    EXPECT_EQ(done.data, Words({31, 7}));

    sound_test::WriteFile(disk.In(), SineS16(11025, 2.0, 0.5));
    RecordWriter pcmOpen;
    pcmOpen.U32(0x55).U16(30001).U16(30002).U16(30003).U32(10).U32(0);
    Dispatch(0, AUDIO_PCM_OPEN, pcmOpen.Data());
    EXPECT_TRUE(player->IsPCMStreamOpen());
    ASSERT_TRUE(sound_test::WaitUntil(
        [&] {
            player->Pump();
            return !Seen(30002).empty();
        },
        kWaitMs));
    Dispatch(0, AUDIO_PCM_CLOSE, {});
    ASSERT_TRUE(controller.WaitForRecord(30003, kWaitMs, &done));
    EXPECT_EQ(done.data, Words({0x55}));
    auto started = Seen(30001);
    ASSERT_EQ(started.size(), 1u);
    ASSERT_GE(started[0].data.size(), 4u);
    EXPECT_EQ(std::vector<uint8_t>(started[0].data.begin(), started[0].data.begin() + 4), Words({0x55}));
}

} // namespace

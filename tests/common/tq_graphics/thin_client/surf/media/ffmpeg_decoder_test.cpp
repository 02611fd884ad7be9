// The media file decoder on files made by ffmpeg at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/tq_sound/sound_test_util.h"
#include "tq_graphics/thin_client/opengl/yuv.h"
#include "tq_graphics/thin_client/surf/media/ffmpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Keeps what ReadPacket hands out, so a test can drain a file first and then check counts, stamps
// and decoding. The packet bytes are copied because they are decoded after the read loop, when the
// AVPacket they came from may be gone.
struct Collect : CAVReceiver {
    void OnVideoPacket(AVPacket* p) override
    {
        packets.emplace_back(p->data, p->data + p->size);
        videoPts.push_back(p->pts);
    }
    void OnAudioFrame(AVFrame* f) override
    {
        audioPts.push_back(f->pts);
        // nb_samples counts samples per channel, so the sum divided by the rate is seconds for
        // mono and stereo alike.
        audioSamples += f->nb_samples;
        rate = f->sample_rate;
    }
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int64_t> videoPts, audioPts;
    int64_t audioSamples = 0;
    int rate = 0;
};

class DecoderTest : public ::testing::Test {
protected:
    std::string Make(const std::string& name, const std::string& args)
    {
        std::string path = folder.File(name);
        // -y overwrites without asking and -nostdin stops ffmpeg reading the test's input, so the
        // run cannot wait for a key.
        sound_test::Run("ffmpeg -nostdin -loglevel error -y " + args + " '" + path + "'");
        return path;
    }
    kestrel_test::TempFolder folder{"kestrel-media"};
};

TEST_F(DecoderTest, ReadsAndDecodesAnH264AndAacFile)
{
    std::string mp4 = Make("av.mp4", "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 -f lavfi -i "
                                     "sine=frequency=440:sample_rate=48000:duration=2 -c:v libx264 -pix_fmt yuv420p "
                                     "-c:a aac -shortest");
    CFFmpegDecoder d;
    ASSERT_TRUE(d.Open(mp4));
    EXPECT_TRUE(d.HasVideo());
    EXPECT_TRUE(d.HasAudio());
    EXPECT_DOUBLE_EQ(d.GetFrameRate(), 25.0);
    EXPECT_EQ(d.GetVideoWidth(), 64);
    EXPECT_EQ(d.GetVideoHeight(), 48);
    EXPECT_EQ(d.GetDuration(), 2);

    Collect c;
    while (d.ReadPacket(&c)) {
    }
    // One packet per picture: 25 per second x 2 s = 50.
    EXPECT_EQ(c.packets.size(), 50u);
    EXPECT_EQ(c.rate, 48000);
    // AAC codes whole blocks of samples, so the total need not be exactly 96000; 0.05 s allows
    // 2400 samples either way.
    EXPECT_NEAR(double(c.audioSamples) / 48000, 2.0, 0.05);
    for (size_t i = 1; i < c.audioPts.size(); ++i)
        EXPECT_GT(c.audioPts[i], c.audioPts[i - 1]) << i;
    ASSERT_FALSE(c.audioPts.empty());
    EXPECT_NEAR(d.AudioPTSToSeconds(c.audioPts.back()), 2.0, 0.05);

    // Every packet gives a picture once the decoder's delay has passed.
    int pictures = 0;
    for (auto& p : c.packets) {
        YUVFrame f;
        // Only a result of 2 counts as a picture, and f is read only then.
        if (d.DecodeVideo(p.data(), int(p.size()), &f) == 2) {
            ++pictures;
            EXPECT_EQ(f.width, 64);
            EXPECT_EQ(f.height, 48);
        }
    }
    // The loop ends without draining the decoder, so pictures still held back are not counted; the
    // bound leaves room for 20 of the 50.
    EXPECT_GE(pictures, 30);
    // The last video stamp in audio units lies near two seconds of audio.
    int64_t last = *std::max_element(c.videoPts.begin(), c.videoPts.end());
    // Packets come in decoding order, which B-frames make differ from display order, hence the
    // maximum and not the last element.
    EXPECT_NEAR(d.AudioPTSToSeconds(d.VideoPTSToAudioPTS(last)), d.VideoPTSToSeconds(last), 0.001);
    // The 50th picture starts at 49 / 25 = 1.96 s.
    EXPECT_NEAR(d.VideoPTSToSeconds(last), 1.96, 0.01);
}

TEST_F(DecoderTest, WhatCannotBePlayed)
{
    CFFmpegDecoder d;
    // Audio only: opens, but the packet loop ends at once.
    std::string mp3 = Make("a.mp3", "-f lavfi -i sine=duration=0.5 -c:a libmp3lame");
    ASSERT_TRUE(d.Open(mp3));
    EXPECT_FALSE(d.HasVideo());
    Collect c;
    EXPECT_FALSE(d.ReadPacket(&c));
    EXPECT_EQ(d.GetDuration(), 1); // 0.5 s rounds up

    // No file, no media, and no network: a URL is never fetched.
    EXPECT_FALSE(d.Open(folder.File("missing.mp4")));
    std::string text = folder.File("text.mp4");
    sound_test::WriteFile(text, std::vector<uint8_t>(1000, 'x'));
    EXPECT_FALSE(d.Open(text));
    EXPECT_FALSE(d.Open("http://127.0.0.1:9/clip.mp4"));
    // The failed opens also leave the earlier mp3 closed.
    EXPECT_FALSE(d.IsOpen());
    EXPECT_FALSE(d.ReadPacket(&c));
    EXPECT_EQ(d.GetDuration(), 0);
}

TEST_F(DecoderTest, TimeBasesWithAZeroPartGiveZero)
{
    std::string mp4 = Make("av.mp4", "-f lavfi -i testsrc=size=32x32:rate=10:duration=1 -f lavfi -i "
                                     "sine=sample_rate=8000:duration=1 -c:v libx264 -c:a aac -shortest");
    CFFmpegDecoder d;
    ASSERT_TRUE(d.Open(mp4));
    // Video ticks are now 1/1000 s and audio ticks 1/8000 s: video stamp 250 is 0.25 s, or 2000
    // audio ticks.
    d.SetTimeBases(1, 1000, 1, 8000);
    EXPECT_DOUBLE_EQ(d.VideoPTSToSeconds(500), 0.5);
    EXPECT_EQ(d.SecondsToAudioPTS(0.5), 4000);
    EXPECT_EQ(d.VideoPTSToAudioPTS(250), 2000);
    // Zero denominators, and a zero audio numerator, which would be the divisor when seconds
    // become a stamp.
    d.SetTimeBases(1, 0, 0, 0);
    EXPECT_EQ(d.VideoPTSToSeconds(500), 0);
    EXPECT_EQ(d.AudioPTSToSeconds(500), 0);
    EXPECT_EQ(d.SecondsToAudioPTS(3), 0);
}

} // namespace

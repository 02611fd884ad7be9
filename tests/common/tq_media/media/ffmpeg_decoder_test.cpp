// The media file decoder on files made by ffmpeg at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "common/tq_media/sound/sound_test_util.h"
#include "tq_graphics/opengl/yuv.h"
#include "tq_media/media/ffmpeg_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Makes small clips with the ffmpeg command line at test time and checks how the decoder opens,
// reads and decodes them and converts their stamps. Collect takes what ReadPacket hands out: video
// as still-compressed packets, audio as decoded frames. Tests that decode read the file to its end
// first, then feed the kept packets to DecodeVideo in stored order and finish with a null packet
// that drains it. Pictures records the stamps that come out, and RecordingDecoder also keeps the
// samples, for comparison with ffmpeg's own raw output.
struct Collect : CAVReceiver {
    void OnVideoPacket(AVPacket* p) override
    {
        // Copies the bytes, because they are decoded only after the read loop has ended. The three
        // video vectors grow together, so index i means the same packet in each.
        packets.emplace_back(p->data, p->data + p->size);
        videoPts.push_back(p->pts);
        videoDts.push_back(p->dts);
    }
    void OnAudioFrame(AVFrame* f) override
    {
        audioPts.push_back(f->pts);
        // nb_samples counts per channel, so the sum divided by the rate is seconds, whatever the
        // channel count.
        audioSamples += f->nb_samples;
        rate = f->sample_rate;
    }
    std::vector<std::vector<uint8_t>> packets;
    std::vector<int64_t> videoPts, videoDts, audioPts;
    int64_t audioSamples = 0;
    int rate = 0;
};

// Every picture shown: its stamp and its planes, packed.
struct Pictures : CPicturePacer {
    bool BeforePicture(int64_t) override { return true; }
    void AfterPicture(int64_t pts) override { stamps.push_back(pts); }
    std::vector<int64_t> stamps;
};

class RecordingDecoder : public CFFmpegDecoder {
public:
    // Takes its copy first, then passes the frame on so that the base class still does its own
    // handling.
    void OnFrame(const YUVFrame* f) override
    {
        std::vector<uint8_t> planes;
        // Copies only w bytes of each row. A stride can be wider than the picture, and its padding
        // would shift everything after it against the tightly packed rawvideo reference.
        auto plane = [&](const uint8_t* at, int stride, int w, int h) {
            for (int row = 0; row < h; ++row)
                planes.insert(planes.end(), at + size_t(row) * stride, at + size_t(row) * stride + w);
        };
        plane(f->y, f->yStride, f->width, f->height);
        // Chroma sizes round up, so a picture 5 wide has 3 chroma samples in a row.
        plane(f->u, f->uStride, (f->width + 1) / 2, (f->height + 1) / 2);
        plane(f->v, f->vStride, (f->width + 1) / 2, (f->height + 1) / 2);
        frames.push_back(std::move(planes));
        CFFmpegDecoder::OnFrame(f);
    }
    std::vector<std::vector<uint8_t>> frames;
};

class DecoderTest : public ::testing::Test {
protected:
    // args holds the inputs and encoder options. The output path is added last, in quotes, and
    // returned for Open.
    std::string Make(const std::string& name, const std::string& args)
    {
        std::string path = folder.File(name);
        sound_test::Run("ffmpeg -nostdin -loglevel error -y " + args + " '" + path + "'");
        return path;
    }
    // gtest builds a new fixture for each test, so this member is constructed anew for each one.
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
    // 2 s at 25 pictures a second, one packet for each picture.
    EXPECT_EQ(c.packets.size(), 50u);
    EXPECT_EQ(c.rate, 48000);
    // AAC codes whole blocks of samples, so the total need not be exactly 96000; the margin is
    // 2400 samples.
    EXPECT_NEAR(double(c.audioSamples) / 48000, 2.0, 0.05);
    for (size_t i = 1; i < c.audioPts.size(); ++i)
        EXPECT_GT(c.audioPts[i], c.audioPts[i - 1]) << i;
    ASSERT_FALSE(c.audioPts.empty());
    // A stamp marks where its frame starts, so the last one lies a little before the end of the
    // sound.
    EXPECT_NEAR(d.AudioPTSToSeconds(c.audioPts.back()), 2.0, 0.05);

    // Every packet gives a picture, the last ones when drained.
    Pictures pictures;
    for (size_t i = 0; i < c.packets.size(); ++i)
        d.DecodeVideo(c.packets[i].data(), int(c.packets[i].size()), c.videoPts[i], c.videoDts[i], &pictures);
    // Null data with size 0 drains the decoder. Without it, pictures still held for reordering
    // would be missing from the count.
    d.DecodeVideo(nullptr, 0, 0, 0, &pictures);
    EXPECT_EQ(pictures.stamps.size(), 50u);
    // The last video stamp in audio units lies near two seconds of audio.
    int64_t last = *std::max_element(c.videoPts.begin(), c.videoPts.end());
    // Going through audio units rounds to a whole audio tick, hence a margin instead of equality.
    EXPECT_NEAR(d.AudioPTSToSeconds(d.VideoPTSToAudioPTS(last)), d.VideoPTSToSeconds(last), 0.001);
    // The first of 50 pictures is at 0, so the last is at 49 / 25 = 1.96 s.
    EXPECT_NEAR(d.VideoPTSToSeconds(last), 1.96, 0.01);
}

// Reordered frames (x264's B-frames): packets fed in the order the file
// stores them give ffmpeg's own pictures, in display order, each with its
// own stamp from the file.
TEST_F(DecoderTest, ReorderedFramesDecodeAsFfmpegDecodesThem)
{
    std::string mp4 = Make("bframes.mp4", "-f lavfi -i testsrc2=size=96x64:rate=25:duration=3 -c:v libx264 -bf 3 "
                                          "-g 30 -pix_fmt yuv420p");
    std::string ref = folder.File("ref.yuv");
    sound_test::Run("ffmpeg -nostdin -loglevel error -y -i '" + mp4 + "' -f rawvideo -pix_fmt yuv420p '" + ref + "'");
    std::vector<uint8_t> expected = sound_test::ReadFile(ref);
    // 4:2:0 stores 6144 luma samples and two chroma planes of 1536 each: 9216 bytes.
    constexpr size_t kFrameBytes = 96 * 64 * 3 / 2;
    ASSERT_EQ(expected.size(), 75 * kFrameBytes);

    RecordingDecoder d;
    ASSERT_TRUE(d.Open(mp4));
    Collect c;
    while (d.ReadPacket(&c)) {
    }
    ASSERT_EQ(c.packets.size(), 75u);
    // The file does reorder: some packet is stamped after a later one.
    ASSERT_NE(c.videoPts, c.videoDts);
    ASSERT_FALSE(std::is_sorted(c.videoPts.begin(), c.videoPts.end()));

    Pictures pictures;
    for (size_t i = 0; i < c.packets.size(); ++i)
        d.DecodeVideo(c.packets[i].data(), int(c.packets[i].size()), c.videoPts[i], c.videoDts[i], &pictures);
    d.DecodeVideo(nullptr, 0, 0, 0, &pictures);

    // Sorted stamps are the display order. Equality with them also shows that no picture was lost,
    // repeated or given a stamp that isn't in the file.
    std::vector<int64_t> fileStamps = c.videoPts;
    std::sort(fileStamps.begin(), fileStamps.end());
    EXPECT_EQ(pictures.stamps, fileStamps);
    ASSERT_EQ(d.frames.size(), 75u);
    for (size_t f = 0; f < d.frames.size(); ++f) {
        // Keeps the sample loop below inside both buffers.
        ASSERT_EQ(d.frames[f].size(), kFrameBytes);
        // Largest difference of any sample in the picture, so a bad picture reports one failure
        // and not thousands.
        int worst = 0;
        for (size_t i = 0; i < kFrameBytes; ++i)
            worst = std::max(worst, std::abs(int(d.frames[f][i]) - int(expected[f * kFrameBytes + i])));
        EXPECT_LE(worst, 2) << "picture " << f;
    }
}

TEST_F(DecoderTest, WhatCannotBePlayed)
{
    CFFmpegDecoder d;
    // Audio only: opens, but the packet loop ends at once.
    std::string mp3 = Make("a.mp3", "-f lavfi -i sine=duration=0.5 -c:a libmp3lame");
    // The same decoder object is used for all the opens below, so the later checks also show that
    // nothing of this file remains after an open has failed.
    ASSERT_TRUE(d.Open(mp3));
    EXPECT_FALSE(d.HasVideo());
    Collect c;
    EXPECT_FALSE(d.ReadPacket(&c));
    EXPECT_EQ(d.GetDuration(), 1); // 0.5 s rounds up

    // No file, no media, and no network: a URL is never fetched.
    EXPECT_FALSE(d.Open(folder.File("missing.mp4")));
    std::string text = folder.File("text.mp4");
    // The name ends in .mp4 but the content is no media, so the extension alone must not be
    // enough.
    sound_test::WriteFile(text, std::vector<uint8_t>(1000, 'x'));
    EXPECT_FALSE(d.Open(text));
    EXPECT_FALSE(d.Open("http://127.0.0.1:9/clip.mp4"));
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
    // Replaces the file's own time bases: video ticks of 1/1000 s, audio ticks of 1/8000 s. Video
    // stamp 250 is then 0.25 s, which is 2000 audio ticks.
    d.SetTimeBases(1, 1000, 1, 8000);
    EXPECT_DOUBLE_EQ(d.VideoPTSToSeconds(500), 0.5);
    EXPECT_EQ(d.SecondsToAudioPTS(0.5), 4000);
    EXPECT_EQ(d.VideoPTSToAudioPTS(250), 2000);
    // Video 1/0 and audio 0/0: each conversion must give 0 and not divide by zero.
    d.SetTimeBases(1, 0, 0, 0);
    EXPECT_EQ(d.VideoPTSToSeconds(500), 0);
    EXPECT_EQ(d.AudioPTSToSeconds(500), 0);
    EXPECT_EQ(d.SecondsToAudioPTS(3), 0);
}

} // namespace

// G.711 expansion and MPEG audio frame lengths.
#include <gtest/gtest.h>

#include <filesystem>

#include "sound_test_util.h"
#include "tq_media/sound/g711.h"
#include "tq_media/sound/mp3frame.h"

namespace {

TEST(G711, ExpandsTheStandardCodes)
{
    struct Case {
        uint8_t code;
        int16_t ulaw;
        int16_t alaw;
    };
    // Values of the ITU-T G.711 tables (as Python's audioop expands them).
    const Case cases[] = {
        {0xFF, 0, 848},   {0x7F, 0, -848},     {0x80, 32124, 5504},   {0x00, -32124, -5504}, {0xD5, 716, 8},
        {0x55, -716, -8}, {0xAA, 5372, 32256}, {0x2A, -5372, -32256}, {0xF0, 120, 688},      {0x70, -120, -688},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ULawToLinear(c.code), c.ulaw) << std::hex << int(c.code);
        EXPECT_EQ(ALawToLinear(c.code), c.alaw) << std::hex << int(c.code);
    }
}

TEST(G711, MuLawIsMonotonicAndBlocksMatchSingleBytes)
{
    // Codes 0x80-0xFF run from the largest positive value down to 0.
    for (int c = 0x80; c < 0xFF; ++c)
        EXPECT_GT(ULawToLinear(uint8_t(c)), ULawToLinear(uint8_t(c + 1))) << c;
    uint8_t in[256];
    for (int i = 0; i < 256; ++i)
        in[i] = uint8_t(i);
    int16_t u[256], a[256];
    EXPECT_EQ(ULawBlockToLinear(in, 256, u), 512u);
    EXPECT_EQ(ALawBlockToLinear(in, 256, a), 512u);
    for (int i = 0; i < 256; ++i) {
        EXPECT_EQ(u[i], ULawToLinear(uint8_t(i)));
        EXPECT_EQ(a[i], ALawToLinear(uint8_t(i)));
    }
}

TEST(MP3FrameLength, HeadersByVersionLayerRateAndPadding)
{
    struct Case {
        uint8_t b1, b2;
        int length;
    };
    const Case cases[] = {
        {0xFB, 0x90, 417}, // MPEG-1 Layer III, 128 kbit/s, 44,100 Hz
        {0xFB, 0x92, 418}, // the same with padding
        {0xFB, 0x94, 384}, // 48,000 Hz
        {0xFB, 0x18, 144}, // 32 kbit/s, 32,000 Hz
        {0xF3, 0x80, 208}, // MPEG-2 Layer III, 64 kbit/s, 22,050 Hz
        {0xE3, 0x80, 417}, // MPEG-2.5 Layer III, 64 kbit/s, 11,025 Hz
        {0xEB, 0x90, 0},   // version bits 01: reserved
        {0xF9, 0x90, 0},   // layer bits 00: reserved
        {0xFB, 0x00, 0},   // free-format bit rate
        {0xFB, 0xF0, 0},   // bit-rate index 15
        {0xFB, 0x9C, 0},   // sample-rate index 3
        {0x7B, 0x90, 0},   // second byte below 0xE0: no sync
    };
    for (const Case& c : cases) {
        uint8_t h[4] = {0xFF, c.b1, c.b2, 0};
        EXPECT_EQ(MP3FrameLength(h), c.length) << std::hex << int(c.b1) << " " << int(c.b2);
    }
}

TEST(MP3FrameLength, WalksAnEncodedFileFrameByFrame)
{
    // A constant-rate file made by ffmpeg: the frames, one after the other,
    // cover everything after the ID3 tag.
    kestrel_test::TempFolder folder("kestrel-mp3");
    std::string path = folder.File("a.mp3");
    ASSERT_TRUE(sound_test::MakeSine(path, 440, 22050, 1.0, "libmp3lame -b:a 64k -write_xing 0 -id3v2_version 0"));
    std::vector<uint8_t> file = sound_test::ReadFile(path);
    size_t pos = 0, frames = 0;
    while (pos + 4 <= file.size()) {
        int n = MP3FrameLength(&file[pos]);
        ASSERT_GT(n, 0) << "at " << pos;
        pos += size_t(n);
        ++frames;
    }
    EXPECT_EQ(pos, file.size());
    EXPECT_GE(frames, 38u); // 1 s of 576-sample frames at 22,050 Hz
}

} // namespace

// The WAVE chunk walk and what a sound keeps of it.
#include <gtest/gtest.h>

#include <cstring>

#include "sound_test_util.h"
#include "tq_media/sound/tqwav.h"

namespace {

struct Chunk {
    std::string id;
    std::vector<uint8_t> body;
    uint32_t size = UINT32_MAX; // the size field; UINT32_MAX: the body's
};

std::vector<uint8_t> Wave(const std::vector<Chunk>& chunks)
{
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    for (const Chunk& c : chunks) {
        out.insert(out.end(), c.id.begin(), c.id.end());
        uint32_t size = c.size == UINT32_MAX ? uint32_t(c.body.size()) : c.size;
        for (int i = 0; i < 4; ++i)
            out.push_back(uint8_t(size >> (8 * i)));
        out.insert(out.end(), c.body.begin(), c.body.end());
    }
    return out;
}

std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits)
{
    WaveFormat f = MakePcmFormat(channels, int(rate), bits);
    f.formatTag = tag;
    uint8_t b[18];
    WaveFormatToBytes(f, b);
    return std::vector<uint8_t>(b, b + 16); // the 16-byte PCM form
}

TEST(WaveChunks, Layouts)
{
    std::vector<uint8_t> samples = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        std::vector<Chunk> chunks;
        bool hasData;
        size_t dataSize;
        uint16_t bits;
    };
    const Case cases[] = {
        {"plain", {{"fmt ", Fmt(1, 1, 8000, 16)}, {"data", samples}}, true, 6, 16},
        {"fact and list skipped",
         {{"fmt ", Fmt(1, 1, 8000, 8)}, {"fact", {1, 2, 3, 4}}, {"LIST", {9}}, {"data", samples}},
         true,
         6,
         8},
        {"no data", {{"fmt ", Fmt(1, 1, 8000, 16)}}, false, 0, 16},
        {"data longer than the file", {{"fmt ", Fmt(1, 1, 8000, 16)}, {"data", samples, 1000}}, true, 6, 16},
        // A size near 2^32 once wrapped the walk back to the same chunk.
        {"huge chunk before data",
         {{"fmt ", Fmt(1, 1, 8000, 16)}, {"junk", {0, 0}, 0xFFFFFFF8u}, {"data", samples}},
         false,
         0,
         16},
        {"zero size ends the walk", {{"fmt ", Fmt(1, 1, 8000, 16)}, {"pad ", {}}, {"data", samples}}, false, 0, 16},
        {"empty data", {{"fmt ", Fmt(1, 1, 8000, 16)}, {"data", {}}}, true, 0, 16},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = Wave(c.chunks);
        WaveData w = ReadWaveChunks(bytes.data(), bytes.size());
        EXPECT_EQ(w.hasData, c.hasData) << c.name;
        EXPECT_EQ(w.dataSize, c.dataSize) << c.name;
        EXPECT_EQ(w.format.bitsPerSample, c.bits) << c.name;
        EXPECT_EQ(w.format.extraSize, 0) << c.name;
        if (w.hasData) {
            EXPECT_LE(w.dataOffset + w.dataSize, bytes.size()) << c.name;
        }
        CTQWAV sound(50, bytes.data(), bytes.size());
        EXPECT_EQ(sound.IsUsable(), c.hasData && c.dataSize > 0) << c.name;
    }
}

TEST(WaveChunks, EveryCutStaysInsideTheBytes)
{
    std::vector<uint8_t> bytes =
        Wave({{"fmt ", Fmt(1, 2, 22050, 16)}, {"fact", {1, 2, 3, 4}}, {"data", {1, 2, 3, 4, 5, 6, 7, 8}}});
    for (size_t n = 0; n <= bytes.size(); ++n) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + long(n));
        WaveData w = ReadWaveChunks(cut.data(), cut.size());
        if (w.hasData) {
            EXPECT_LE(w.dataOffset + w.dataSize, n) << n;
        }
        CTQWAV sound(50, cut.data(), cut.size());
        EXPECT_LE(sound.GetSamples().size(), 8u) << n;
    }
}

TEST(WaveSound, MuLawAndALawBecome16BitPcm)
{
    for (uint16_t tag : {kWaveFormatMuLaw, kWaveFormatALaw}) {
        std::vector<uint8_t> bytes = Wave({{"fmt ", Fmt(tag, 1, 8000, 8)}, {"data", {0xFF, 0x80, 0x00}}});
        CTQWAV sound(50, bytes.data(), bytes.size());
        ASSERT_TRUE(sound.IsUsable());
        EXPECT_EQ(sound.GetFormat().formatTag, kWaveFormatPcm);
        EXPECT_EQ(sound.GetFormat().bitsPerSample, 16);
        EXPECT_EQ(sound.GetFormat().avgBytesPerSec, 16000u);
        ASSERT_EQ(sound.GetSamples().size(), 6u);
        int16_t s[3];
        std::memcpy(s, sound.GetSamples().data(), 6);
        if (tag == kWaveFormatMuLaw)
            EXPECT_EQ(s[1], 32124);
        else
            EXPECT_EQ(s[1], 5504);
    }
}

} // namespace

#include "tq_media/sound/mp3frame.h"

namespace {

// kbit/s by bit-rate index 1-14 (0 is "free format", 15 is invalid).
constexpr int kBitRateV1[3][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}, // Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},    // Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},     // Layer III
};
constexpr int kBitRateV2[3][15] = {
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256}, // Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},      // Layers II and III
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
};
// Hz by version (0 MPEG-2.5, 2 MPEG-2, 3 MPEG-1) and rate index 0-2.
constexpr int kSampleRate[4][3] = {
    {11025, 12000, 8000},
    {0, 0, 0},
    {22050, 24000, 16000},
    {44100, 48000, 32000},
};

} // namespace

int MP3FrameLength(const uint8_t* header)
{
    if (header[0] != 0xFF || header[1] < 0xE0)
        return 0;
    int version = (header[1] >> 3) & 3;
    int layerBits = (header[1] >> 1) & 3;
    if (version == 1 || layerBits == 0)
        return 0;
    int layer = 3 - layerBits; // 0 Layer I, 1 Layer II, 2 Layer III
    int rateIndex = header[2] >> 4;
    int srIndex = (header[2] >> 2) & 3;
    if (rateIndex == 0 || rateIndex == 15 || srIndex == 3)
        return 0;
    int kbps = version == 3 ? kBitRateV1[layer][rateIndex] : kBitRateV2[layer][rateIndex];
    int rate = kSampleRate[version][srIndex];
    int padding = (header[2] >> 1) & 1;
    int factor = version == 3 ? 144000 : 72000;
    return factor * kbps / rate + padding;
}

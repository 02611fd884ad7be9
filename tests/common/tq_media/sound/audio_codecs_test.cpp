// The packet decoders and the Opus encoder: G.711 upsampling worked out by
// hand, Opus through a round trip measured by its zero crossings, and the
// output limits of every decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/sound/audio_codecs.h"
#include "tq_media/sound/g711.h"

namespace {

std::vector<int16_t> Sine(int hz, int rate, size_t n, double amp)
{
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = int16_t(std::lround(amp * 32767 * std::sin(2 * M_PI * hz * double(i) / rate)));
    return out;
}

// Frequency from rising zero crossings.
double Frequency(const std::vector<int16_t>& s, int rate)
{
    int crossings = 0;
    size_t first = 0, last = 0;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (crossings == 0)
                first = i;
            last = i;
            crossings++;
        }
    if (crossings < 2)
        return 0;
    return double(crossings - 1) * rate / double(last - first);
}

double Rms(const int16_t* s, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return n ? std::sqrt(sum / double(n)) : 0;
}

TEST(AudioDecoders, EachCodecKindGetsItsDecoder)
{
    const std::pair<int, bool> cases[] = {
        {kProfileCodecOpus, true},
        {kProfileCodecMuLaw, true},
        {kProfileCodecPCM16, true},
        {kProfileCodecALaw, true},
        {kProfileCodecVP8, false},
        {kProfileCodecH264, false},
        {0, false},
        {6, false},
    };
    for (auto [kind, made] : cases)
        EXPECT_EQ(MakeAudioDecoder(kind, kG711Selector16k) != nullptr, made) << kind;
}

TEST(AudioDecoders, G711At8kHzIsDoubledWithTheMeanOfNeighbours)
{
    // An 80-byte 8 kHz payload is 10 ms: 160 samples at 16 kHz.
    std::vector<uint8_t> payload(80);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(0x80 + i);
    for (int selector : {8, 0, 11}) {
        for (bool alaw : {false, true}) {
            std::unique_ptr<CAudioDecoder> d =
                MakeAudioDecoder(alaw ? kProfileCodecALaw : kProfileCodecMuLaw, selector);
            auto expand = [&](uint8_t c) { return int32_t(alaw ? ALawToLinear(c) : ULawToLinear(c)); };
            int16_t out[400];
            ASSERT_EQ(d->Decode(payload.data(), payload.size(), out, 400), 160);
            int32_t previous = 0;
            for (size_t i = 0; i < payload.size(); ++i) {
                const int32_t s = expand(payload[i]);
                EXPECT_EQ(out[2 * i], (s + previous) / 2) << i;
                EXPECT_EQ(out[2 * i + 1], s) << i;
                previous = s;
            }
            // The previous sample carries into the next packet.
            const uint8_t next = 0x10;
            ASSERT_EQ(d->Decode(&next, 1, out, 400), 2);
            EXPECT_EQ(out[0], (expand(next) + previous) / 2);
        }
    }
}

TEST(AudioDecoders, G711At16kHzIsOneSamplePerByte)
{
    const uint8_t payload[] = {0xFF, 0x80, 0x00, 0xD5};
    int16_t out[8];
    ASSERT_EQ(CG711Decoder(kG711Selector16k).Decode(payload, 4, out, 8), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], ULawToLinear(payload[i]));
    ASSERT_EQ(CALAWDecoder(kG711Selector16k).Decode(payload, 4, out, 8), 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(out[i], ALawToLinear(payload[i]));
}

TEST(AudioDecoders, NoDecoderWritesPastItsOutput)
{
    // Output room smaller than the payload asks for: each writes what fits.
    std::vector<uint8_t> payload(20000, 0x55);
    struct Case {
        int kind;
        int selector;
        size_t capacity;
        int expect;
    };
    const Case cases[] = {
        {kProfileCodecMuLaw, 16, 100, 100},   {kProfileCodecMuLaw, 8, 101, 100},
        {kProfileCodecALaw, 8, 30000, 16384}, // the 8192-sample scratch limit
        {kProfileCodecPCM16, 0, 7, 7},        {kProfileCodecMuLaw, 8, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> out(c.capacity + 16, 0x1234);
        std::unique_ptr<CAudioDecoder> d = MakeAudioDecoder(c.kind, c.selector);
        EXPECT_EQ(d->Decode(payload.data(), payload.size(), out.data(), c.capacity), c.expect) << c.kind;
        for (size_t i = c.capacity; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0x1234) << c.kind << " wrote at " << i;
    }
}

TEST(AudioDecoders, PCMIsCopiedInHostOrderAndAnOddByteIsDropped)
{
    const int16_t samples[] = {1, -2, 32767, -32768};
    uint8_t payload[9];
    std::memcpy(payload, samples, 8);
    payload[8] = 0x7F;
    int16_t out[8] = {};
    ASSERT_EQ(CPCMDecoder().Decode(payload, 9, out, 8), 4);
    EXPECT_EQ(std::memcmp(out, samples, 8), 0);
}

TEST(Opus, A440HzToneSurvivesTheRoundTrip)
{
    COpusEncoder encoder;
    COpusDecoder decoder;
    ASSERT_TRUE(encoder.IsValid());
    ASSERT_TRUE(decoder.IsValid());
    const std::vector<int16_t> tone = Sine(440, kVoiceRate, kVoiceRate, 0.5);
    std::vector<int16_t> decoded;
    for (size_t at = 0; at + kVoiceBlockSamples <= tone.size(); at += kVoiceBlockSamples) {
        uint8_t packet[6400];
        const int bytes = encoder.Encode(&tone[at], kVoiceBlockSamples, packet, sizeof packet);
        ASSERT_GT(bytes, 0);
        ASSERT_LT(bytes, 400);
        int16_t out[2048];
        ASSERT_EQ(decoder.Decode(packet, size_t(bytes), out, 2048), kVoiceBlockSamples);
        decoded.insert(decoded.end(), out, out + kVoiceBlockSamples);
    }
    // The codec's delay and start-up are passed over.
    const std::vector<int16_t> settled(decoded.begin() + 1600, decoded.end());
    EXPECT_NEAR(Frequency(settled, kVoiceRate), 440.0, 3.0);
    const double rms = Rms(settled.data(), settled.size());
    EXPECT_NEAR(rms, 0.5 * 32767 / std::sqrt(2.0), 0.25 * 32767 / std::sqrt(2.0));
}

TEST(Opus, BadInputIsRefusedWithoutHarm)
{
    COpusEncoder encoder;
    const std::vector<int16_t> tone = Sine(440, kVoiceRate, kVoiceBlockSamples, 0.5);
    uint8_t packet[6400];
    // Not an Opus frame length, no samples, no room: nothing is made.
    EXPECT_EQ(encoder.Encode(tone.data(), 300, packet, sizeof packet), 0);
    EXPECT_EQ(encoder.Encode(tone.data(), 0, packet, sizeof packet), 0);
    EXPECT_EQ(encoder.Encode(tone.data(), kVoiceBlockSamples, packet, 0), 0);

    COpusDecoder decoder;
    int16_t out[2048];
    const int good = encoder.Encode(tone.data(), kVoiceBlockSamples, packet, sizeof packet);
    ASSERT_GT(good, 0);
    // A frame larger than the output room is an error, never an overrun.
    int16_t small[100];
    EXPECT_LT(decoder.Decode(packet, size_t(good), small, 100), 0);
    // A lost packet (empty payload) is concealed; a corrupt one fails.
    EXPECT_GT(decoder.Decode(nullptr, 0, out, 320), 0);
    const uint8_t corrupt[] = {0xFF, 0xFF, 0xFF};
    EXPECT_LT(decoder.Decode(corrupt, sizeof corrupt, out, 2048), 0);
    EXPECT_EQ(decoder.Decode(packet, size_t(good), out, 2048), kVoiceBlockSamples);
}

} // namespace

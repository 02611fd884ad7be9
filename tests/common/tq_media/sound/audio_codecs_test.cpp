// The packet decoders and the Opus encoder: G.711 upsampling worked out by
// hand, Opus through a round trip measured by its zero crossings, the
// output limits of every decoder, and what each makes for a lost packet.
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <cstring>
#include <string>
#include <utility>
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
        {kProfileCodecALaw, 8, 30000, 30000}, // no scratch limit: all that fits
        {kProfileCodecPCM16, 0, 7, 7},        {kProfileCodecMuLaw, 8, 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<int16_t> out(c.capacity + 16, 0x1234);
        std::unique_ptr<CAudioDecoder> d = MakeAudioDecoder(c.kind, c.selector);
        EXPECT_EQ(d->Decode(payload.data(), payload.size(), out.data(), c.capacity), c.expect) << c.kind;
        for (size_t i = c.capacity; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0x1234) << c.kind << " wrote at " << i;
        // What the whole payload would make, for a caller to give room for.
        const int whole = c.kind == kProfileCodecPCM16 ? 10000 : c.selector == 8 ? 40000 : 20000;
        EXPECT_EQ(d->Samples(payload.data(), payload.size()), whole) << c.kind;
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

// `frames` frames of L16 (big-endian), each channel's sample from
// sample(frame, channel).
template <class F>
std::vector<uint8_t> L16Payload(size_t frames, int channels, F sample)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) {
            const uint16_t v = uint16_t(sample(i, c));
            bytes.push_back(uint8_t(v >> 8));
            bytes.push_back(uint8_t(v & 0xFF));
        }
    return bytes;
}

// A camera's L16 is in network byte order: 0x1234 arrives as 12 34. Its
// channels are heard as their mean. Before, the bytes were taken in host
// order, and a tone played as full-scale noise.
TEST(L16, SamplesAreBigEndianAndChannelsAreMixed)
{
    struct Case {
        int channels;
        std::vector<uint8_t> payload;
        std::vector<int16_t> out;
    };
    const Case cases[] = {
        {1, {0x12, 0x34, 0xFF, 0xFE, 0x7F, 0xFF, 0x80, 0x00, 0x00}, {0x1234, -2, 32767, -32768}},
        {2, {0x00, 0x10, 0x00, 0x30, 0x80, 0x00, 0x80, 0x00, 0x7F, 0xFF, 0x80, 0x01}, {0x20, -32768, 0}},
        {3, {0x00, 0x03, 0x00, 0x06, 0x00, 0x09, 0x00}, {6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channels);
        std::unique_ptr<CAudioDecoder> d = MakeL16Decoder(16000, c.channels);
        ASSERT_NE(d, nullptr);
        std::vector<int16_t> out(16, 0x5555);
        ASSERT_EQ(d->Decode(c.payload.data(), c.payload.size(), out.data(), out.size()), int(c.out.size()));
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + long(c.out.size())), c.out);
    }
}

// At another rate a stream is resampled to the output's 16 kHz: a second
// of a 440 Hz tone in 20 ms packets gives about a second, at 440 Hz and
// its level (the mean of a tone in the left channel and silence in the
// right is half of it).
TEST(L16, AnotherRateIsHeardAtItsPitchAndPace)
{
    const std::pair<int, int> cases[] = {{8000, 1}, {22050, 1}, {44100, 2}, {48000, 2}, {16000, 2}};
    for (auto [rate, channels] : cases) {
        SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(channels) + " channels");
        std::unique_ptr<CAudioDecoder> d = MakeL16Decoder(rate, channels);
        ASSERT_NE(d, nullptr);
        const std::vector<int16_t> tone = Sine(440, rate, size_t(rate), 0.5);
        std::vector<int16_t> played;
        const size_t perPacket = size_t(rate / 50);
        for (size_t at = 0; at + perPacket <= tone.size(); at += perPacket) {
            const std::vector<uint8_t> payload =
                L16Payload(perPacket, channels, [&](size_t i, int c) { return c == 0 ? tone[at + i] : 0; });
            int16_t out[2048];
            const int n = d->Decode(payload.data(), payload.size(), out, 2048);
            ASSERT_GE(n, 0);
            played.insert(played.end(), out, out + n);
        }
        // The resampler's filter holds back a few samples.
        EXPECT_NEAR(double(played.size()), 16000.0, 100.0);
        const std::vector<int16_t> settled(played.begin() + 800, played.end());
        EXPECT_NEAR(Frequency(settled, 16000), 440.0, 2.0);
        const double expected = 0.5 * 32767 / std::sqrt(2.0) / channels;
        EXPECT_NEAR(Rms(settled.data(), settled.size()), expected, expected * 0.05);
    }
}

// A payload larger than the output holds once resampled is cut to what
// fits; rates and channel counts that cannot be played get no decoder.
TEST(L16, NothingIsWrittenPastTheOutputAndUnplayableFormatsAreRefused)
{
    const std::vector<uint8_t> payload(4084, 0x01);
    for (auto [rate, channels] : {std::pair{8000, 1}, std::pair{16000, 1}, std::pair{11025, 2}}) {
        std::unique_ptr<CAudioDecoder> d = MakeL16Decoder(rate, channels);
        ASSERT_NE(d, nullptr);
        std::vector<int16_t> out(600, 0x1234);
        const int n = d->Decode(payload.data(), payload.size(), out.data(), 500);
        EXPECT_GT(n, 0) << rate;
        EXPECT_LE(n, 500) << rate;
        for (size_t i = 500; i < out.size(); ++i)
            ASSERT_EQ(out[i], 0x1234) << rate << " wrote at " << i;
    }
    for (auto [rate, channels] : {std::pair{0, 1}, std::pair{999, 1}, std::pair{192001, 1}, std::pair{16000, 0},
                                  std::pair{16000, 9}, std::pair{-8000, 1}})
        EXPECT_EQ(MakeL16Decoder(rate, channels), nullptr) << rate << " Hz, " << channels;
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

// A lost packet is never a gap of silence: G.711 and PCM play the last
// packet again, each further packet lost in a row at half the level
// before; a decoded packet starts again at full level. Before any packet
// there is nothing to repeat: silence.
TEST(AudioDecoders, ALostPacketRepeatsTheLastOneFadingInABurst)
{
    for (const int kind : {kProfileCodecMuLaw, kProfileCodecALaw, kProfileCodecPCM16}) {
        SCOPED_TRACE(kind);
        std::unique_ptr<CAudioDecoder> d = MakeAudioDecoder(kind, kG711Selector16k);
        std::vector<int16_t> out(8, 0x1234);
        ASSERT_EQ(d->Conceal(out.data(), 8), 8);
        EXPECT_EQ(out, std::vector<int16_t>(8, 0));
        // Four samples of a packet, whatever the codec makes of its bytes.
        const uint8_t payload[8] = {0x10, 0x90, 0x20, 0xA0, 0x30, 0xB0, 0x40, 0xC0};
        int16_t decoded[4];
        ASSERT_EQ(d->Decode(payload, kind == kProfileCodecPCM16 ? 8 : 4, decoded, 4), 4);
        for (int burst = 0; burst < 3; ++burst) {
            ASSERT_EQ(d->Conceal(out.data(), 6), 6);
            for (size_t i = 0; i < 6; ++i)
                EXPECT_EQ(out[i], decoded[i % 4] / (1 << burst)) << "packet " << burst << " of the burst, sample " << i;
        }
        ASSERT_EQ(d->Decode(payload, kind == kProfileCodecPCM16 ? 8 : 4, decoded, 4), 4);
        ASSERT_EQ(d->Recover(payload, 4, out.data(), 4), 4);
        EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + 4), std::vector<int16_t>(decoded, decoded + 4));
    }
}

// Opus conceals a lost packet itself, and takes it from the next packet's
// in-band FEC where the sender put it there: against the packet decoded
// as sent, the FEC copy is far closer than the concealment.
TEST(Opus, ALostPacketComesFromTheNextOnesFecOrIsConcealed)
{
    int error = OPUS_OK;
    OpusEncoder* encoder = opus_encoder_create(kVoiceRate, 1, OPUS_APPLICATION_VOIP, &error);
    ASSERT_EQ(error, OPUS_OK);
    opus_encoder_ctl(encoder, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(encoder, OPUS_SET_PACKET_LOSS_PERC(20));
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(32000));
    // A tone that glides, so that the lost packet differs from the one
    // before it.
    std::vector<int16_t> voice(static_cast<size_t>(kVoiceRate));
    double phase = 0;
    for (size_t i = 0; i < voice.size(); ++i) {
        phase += 2 * M_PI * (200.0 + 600.0 * double(i) / double(voice.size())) / kVoiceRate;
        voice[i] = int16_t(std::lround(12000 * std::sin(phase)));
    }
    std::vector<std::vector<uint8_t>> packets;
    for (size_t at = 0; at + kVoiceBlockSamples <= voice.size(); at += kVoiceBlockSamples) {
        std::vector<uint8_t> packet(1500);
        const int n = opus_encode(encoder, &voice[at], kVoiceBlockSamples, packet.data(), int(packet.size()));
        ASSERT_GT(n, 0);
        packet.resize(size_t(n));
        packets.push_back(packet);
    }
    opus_encoder_destroy(encoder);
    constexpr size_t kLost = 30;
    // Decodes every packet but kLost, which `makeLost` makes: the lost
    // packet's samples.
    auto decodeAround = [&](auto makeLost) {
        COpusDecoder decoder;
        std::vector<int16_t> lost(kVoiceBlockSamples);
        int16_t out[2048];
        for (size_t i = 0; i < packets.size(); ++i) {
            if (i == kLost) {
                EXPECT_EQ(makeLost(decoder, lost.data()), kVoiceBlockSamples);
                continue;
            }
            EXPECT_EQ(decoder.Decode(packets[i].data(), packets[i].size(), out, 2048), kVoiceBlockSamples);
            if (i + 1 == kLost)
                lost.assign(out, out + kVoiceBlockSamples); // the packet before, for its level
        }
        return lost;
    };
    COpusDecoder reference;
    std::vector<int16_t> sent;
    int16_t out[2048];
    for (size_t i = 0; i <= kLost; ++i)
        ASSERT_EQ(reference.Decode(packets[i].data(), packets[i].size(), out, 2048), kVoiceBlockSamples);
    sent.assign(out, out + kVoiceBlockSamples);
    const std::vector<int16_t> fec = decodeAround([&](COpusDecoder& d, int16_t* lost) {
        return d.Recover(packets[kLost + 1].data(), packets[kLost + 1].size(), lost, kVoiceBlockSamples);
    });
    const std::vector<int16_t> concealed =
        decodeAround([&](COpusDecoder& d, int16_t* lost) { return d.Conceal(lost, kVoiceBlockSamples); });
    auto distance = [&](const std::vector<int16_t>& x) {
        std::vector<int16_t> d(x.size());
        for (size_t i = 0; i < x.size(); ++i)
            d[i] = int16_t(std::clamp(int(x[i]) - int(sent[i]), -32768, 32767));
        return Rms(d.data(), d.size());
    };
    EXPECT_GT(Rms(concealed.data(), concealed.size()), 1000) << "concealed as silence";
    EXPECT_LT(distance(fec), distance(concealed) / 2);
    // Without a packet to take it from, Opus conceals.
    COpusDecoder decoder;
    ASSERT_EQ(decoder.Decode(packets[0].data(), packets[0].size(), out, 2048), kVoiceBlockSamples);
    EXPECT_EQ(decoder.Recover(nullptr, 0, out, kVoiceBlockSamples), kVoiceBlockSamples);
    EXPECT_EQ(decoder.Conceal(out, 39), 0) << "shorter than an Opus frame";
}

} // namespace

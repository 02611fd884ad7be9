// The controller's audio receiver with packets of every size a described
// stream may carry: each plays whole (its tone as pure as in 20 ms
// packets, nothing cut, no zeros written by the player) or is refused, on
// a card stand-in that plays at the sender's pace, and a link's jitter of
// up to 80 ms cuts nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/audio/paced_card.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/sound/audio_codecs.h"
#include "tq_media/sound/g711.h"
#include "tq_media/sound/rtsp_audio.h"
#include "tq_media/sound/rtsp_server.h"

namespace {

constexpr double kLevel = 8000;

// The mu-law code whose expansion lies nearest the sample.
uint8_t ToULaw(int16_t sample)
{
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(65536);
        for (int v = -32768; v < 32768; ++v) {
            int best = 0;
            int bestError = 1 << 30;
            for (int c = 0; c < 256; ++c) {
                const int e = std::abs(ULawToLinear(uint8_t(c)) - v);
                if (e < bestError) {
                    bestError = e;
                    best = c;
                }
            }
            t[size_t(v + 32768)] = uint8_t(best);
        }
        return t;
    }();
    return table[size_t(int(sample) + 32768)];
}

// Payload bytes of `frames` frames of the tone from frame `at` on.
std::vector<uint8_t> MuLaw(double hz, int rate, int64_t at, int frames)
{
    std::vector<uint8_t> out(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        out[size_t(i)] = ToULaw(int16_t(kLevel * std::sin(2 * M_PI * hz * double(at + i) / rate)));
    return out;
}

std::vector<uint8_t> L16(double hz, int rate, int64_t at, int frames)
{
    std::vector<uint8_t> out(size_t(frames) * 2);
    for (int i = 0; i < frames; ++i) {
        const auto s = uint16_t(int16_t(kLevel * std::sin(2 * M_PI * hz * double(at + i) / rate)));
        out[2 * size_t(i)] = uint8_t(s >> 8);
        out[2 * size_t(i) + 1] = uint8_t(s);
    }
    return out;
}

struct Case {
    std::string name;
    bool mulaw; // 8 kHz mu-law, else L16 mono at `rate`
    int rate;
    int frames; // a packet's
    double hz;
    uint32_t jitterMs; // each packet up to this late (uniform)
    bool refused;
    double pace = 1.0; // the card's against the sender's clock
    // Every 7 s the card's device thread wakes 12 ms late for a block;
    // every 11 s the link holds the packets 100 ms, then lets them out in
    // a burst.
    bool lateBlocks = false;
    bool bursts = false;
};

struct Result {
    uint64_t sent = 0;   // output samples the stream held
    uint64_t played = 0; // of them the card played (non-zero)
    uint64_t dropped = 0;
    uint64_t refused = 0;
    uint64_t zeros = 0;
    uint64_t underruns = 0;
    double damagedPct = 0; // 50 ms windows with a break in the tone
    double purity = 0;     // the tone's share of the power
    // Unbroken 50 ms windows after the first 30 s whose pitch, as heard at
    // the card's pace, lies within 0.3% of the tone's, and the largest
    // deviation of the 99% nearest (%).
    double pitchWithinPct = 0;
    double pitchP99Pct = 0;
};

// The pitch of a tone in x[from, from + 800), in cycles per sample: from its
// rising zero crossings, placed between samples (0 when it has too few).
double WindowPitch(const std::vector<int16_t>& x, size_t from)
{
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = std::max<size_t>(from, 1); i < from + 800; ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0)
                first = t;
            last = t;
            crossings++;
        }
    }
    return crossings >= 4 ? double(crossings - 1) / (last - first) : 0;
}

std::vector<uint8_t> Rtp(uint16_t seq, uint32_t timestamp, const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> p = {0x80,
                              96,
                              uint8_t(seq >> 8),
                              uint8_t(seq),
                              uint8_t(timestamp >> 24),
                              uint8_t(timestamp >> 16),
                              uint8_t(timestamp >> 8),
                              uint8_t(timestamp),
                              1,
                              2,
                              3,
                              4};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

// A 50 ms window holds a break when a sample is not what the two before it
// foretell (within a quarter of the tone's level) at the tone's frequency,
// or when the tone is below 80% of its level (concealment fading out).
bool Broken(const std::vector<int16_t>& x, size_t w, double hz)
{
    const double c = 2 * std::cos(2 * M_PI * hz / 16000);
    double power = 0;
    for (size_t i = std::max<size_t>(w, 2); i < w + 800; ++i) {
        if (std::fabs(x[i] - (c * x[i - 1] - x[i - 2])) > kLevel / 4)
            return true;
        power += double(x[i]) * x[i];
    }
    return power / 800 < 0.64 * kLevel * kLevel / 2;
}

double DamagedPercent(const std::vector<int16_t>& x, size_t from, size_t to, double hz)
{
    size_t windows = 0, damaged = 0;
    for (size_t w = from; w + 800 <= to; w += 800) {
        windows++;
        damaged += Broken(x, w, hz) ? 1 : 0;
    }
    return windows > 0 ? 100.0 * double(damaged) / double(windows) : 100;
}

// The tone's share of the power in x[from, to), taken in 50 ms windows,
// each at the pitch within 3% of the tone's where it is strongest (the
// pitch itself is judged elsewhere: the bend moves it while the pace is
// learnt).
double Purity(const std::vector<int16_t>& x, size_t from, size_t to, double hz)
{
    double tone = 0, all = 0;
    for (size_t w = from; w + 800 <= to; w += 800) {
        double best = 0;
        for (double f = hz * 0.97; f <= hz * 1.03; f += hz * 0.0025) {
            double re = 0, im = 0;
            for (size_t i = w; i < w + 800; ++i) {
                const double a = 2 * M_PI * f * double(i - w) / 16000;
                re += x[i] * std::cos(a);
                im += x[i] * std::sin(a);
            }
            best = std::max(best, 2 * (re * re + im * im) / 800);
        }
        for (size_t i = w; i < w + 800; ++i)
            all += double(x[i]) * x[i];
        tone += best;
    }
    return all > 0 ? tone / all : 0;
}

Result Play(const Case& c, double seconds)
{
    platform::PacedCard card(c.pace);
    if (c.lateBlocks)
        card.SetWakeDelay([](double at) { return std::fmod(at, 7000) < 16.0 ? 12.0 : 0.0; });
    StreamServerHooks hooks;
    hooks.playbackQueued = [&] { return card.QueuedBuffers(); };
    hooks.playbackUnplayed = [&] { return int64_t(card.Queued()) * 2; };
    hooks.writePlayback = [&](const int16_t* s, int n) {
        card.Queue(s, size_t(n));
        return true;
    };
    CRTSPServer server(std::move(hooks));
    std::unique_ptr<CAudioDecoder> decoder =
        c.mulaw ? MakeAudioDecoder(kProfileCodecMuLaw, 8) : MakeL16Decoder(c.rate, 1);
    CControllerAudioDecoder receiver(
        std::move(decoder), [&](const int16_t* s, int n) { return server.PlayAudio(s, n); },
        [&] { return server.PlaybackHeld(); });

    const int rate = c.mulaw ? 8000 : c.rate;
    const double packetMs = 1000.0 * c.frames / rate;
    const int packets = int(seconds * 1000 / packetMs);
    struct Arrival {
        uint32_t at;
        std::vector<uint8_t> packet;
    };
    std::vector<Arrival> arrivals;
    std::mt19937 random(17);
    for (int k = 0; k < packets; ++k) {
        const int64_t at = int64_t(k) * c.frames;
        const std::vector<uint8_t> payload = c.mulaw ? MuLaw(c.hz, rate, at, c.frames) : L16(c.hz, rate, at, c.frames);
        uint32_t late = c.jitterMs > 0 ? uint32_t(random() % (c.jitterMs + 1)) : 0;
        const uint32_t sent = uint32_t(std::lround(k * packetMs));
        if (c.bursts && sent % 11000 < 100)
            late = std::max(late, 100 - sent % 11000);
        arrivals.push_back({sent + late, Rtp(uint16_t(100 + k), uint32_t(at), payload)});
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });

    Result r;
    r.sent = uint64_t(std::llround(packets * packetMs * 16));
    const uint32_t base = 0xFFFFF000u; // every time is compared wrap-safe
    const uint32_t last = arrivals.back().at;
    size_t next = 0;
    uint32_t wakeAt = 0;
    for (uint32_t now = 0; now <= last + 1500; ++now) {
        // From the first sound to the stream's last packet.
        card.SetCounting(now <= last);
        card.Run(now);
        bool arrived = false;
        for (; next < arrivals.size() && arrivals[next].at == now; ++next) {
            receiver.OnPacket(arrivals[next].packet.data(), arrivals[next].packet.size(), base + now);
            arrived = true;
        }
        if (arrived || now >= wakeAt) {
            const int wait = receiver.Pump(base + now);
            wakeAt = now + uint32_t(wait >= 0 ? wait : 250);
        }
    }
    const std::vector<int16_t>& x = card.Played();
    for (int16_t v : x)
        r.played += v != 0 ? 1 : 0;
    r.dropped = receiver.GetDroppedSamples();
    r.refused = receiver.GetRefusedPackets();
    r.zeros = card.ZerosWritten();
    r.underruns = card.Underruns();
    // Judged from two seconds after the first sound (the cushion is built
    // then: the first of long packets is bridged once) to half a second
    // before the last packet's.
    const size_t from = card.CountFrom() + 32000;
    const size_t to = card.CountTo() > 8000 ? card.CountTo() - 8000 : 0;
    if (to > from + 800) {
        r.damagedPct = DamagedPercent(x, from, to, c.hz);
        r.purity = Purity(x, from, to, c.hz);
    }
    // The pitch heard: the tone's cycles per card sample at the card's
    // samples a second, in the windows without a break (those hold a
    // concealment, counted as damaged).
    std::vector<double> deviations;
    for (size_t w = card.CountFrom() + 30 * 16000; w + 800 <= to; w += 800) {
        if (Broken(x, w, c.hz))
            continue;
        const double hz = WindowPitch(x, w) * 16000 * c.pace;
        deviations.push_back(std::fabs(hz / c.hz - 1) * 100);
    }
    if (!deviations.empty()) {
        r.pitchWithinPct =
            100.0 * double(std::count_if(deviations.begin(), deviations.end(), [](double d) { return d <= 0.3; })) /
            double(deviations.size());
        std::sort(deviations.begin(), deviations.end());
        r.pitchP99Pct = deviations[deviations.size() * 99 / 100];
    }
    return r;
}

// Before, the output's cap (130 ms) cut part of every packet longer than
// about 40 ms (mu-law in 100 ms packets lost most of its sound), packets of
// over 4,096 bytes played nothing, L16 at 1 kHz used 64 frames of each
// packet, a payload of more than 2,048 output samples lost its tail, and
// packets of under 4 ms of sound came out garbled (bridges handed as many
// tiny blocks, more than the stream server queues).
TEST(ControllerAudioPacketSizes, EveryPacketSizePlaysWholeOrIsRefused)
{
    const Case cases[] = {
        {"mu-law 10 ms", true, 8000, 80, 440, 0, false},
        {"mu-law 20 ms", true, 8000, 160, 440, 0, false},
        {"mu-law 40 ms", true, 8000, 320, 440, 0, false},
        {"mu-law 60 ms", true, 8000, 480, 440, 0, false},
        {"mu-law 100 ms", true, 8000, 800, 440, 0, false},
        {"mu-law 175 ms", true, 8000, 1400, 440, 0, false},
        {"L16 1 kHz, 20 ms", false, 1000, 20, 200, 0, false},
        {"L16 8 kHz, 20 ms", false, 8000, 160, 440, 0, false},
        {"L16 16 kHz, 20 ms", false, 16000, 320, 440, 0, false},
        {"L16 44.1 kHz, 20 ms", false, 44100, 882, 440, 0, false},
        {"L16 48 kHz, 20 ms", false, 48000, 960, 440, 0, false},
        {"L16 192 kHz, 20 ms (7,680 bytes)", false, 192000, 3840, 440, 0, false},
        {"L16 8 kHz in 1,400-byte packets", false, 8000, 700, 440, 0, false},
        {"L16 48 kHz, 1 ms", false, 48000, 48, 440, 0, false},
        {"L16 8 kHz, 2.5 ms", false, 8000, 20, 440, 0, false},
        {"L16 8 kHz in the largest packets (4 s)", false, 8000, 32761, 440, 0, true},
        {"mu-law 20 ms, 0-60 ms of jitter", true, 8000, 160, 440, 60, false},
        {"mu-law 20 ms, 0-80 ms of jitter", true, 8000, 160, 440, 80, false},
        {"mu-law 100 ms, 0-80 ms of jitter", true, 8000, 800, 440, 80, false},
    };
    const Result baseline = Play(cases[1], 10);
    ASSERT_GT(baseline.purity, 0.95);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Play(c, c.refused ? 12 : 10);
        if (c.refused) {
            EXPECT_GT(r.refused, 0u);
            EXPECT_EQ(r.played, 0u) << "a part of a refused packet played";
            continue;
        }
        EXPECT_EQ(r.refused, 0u);
        EXPECT_EQ(r.dropped, 0u) << "sound was cut";
        EXPECT_EQ(r.zeros, 0u) << "the player wrote zeros while the stream sent";
        EXPECT_EQ(r.underruns, 0u);
        // Whole: all that was sent played (less what the filters and the
        // last block may hold back at the end).
        EXPECT_GE(double(r.played), double(r.sent) * 0.98);
        if (c.jitterMs == 0) {
            EXPECT_EQ(r.damagedPct, 0) << "a break in the tone";
            EXPECT_GE(r.purity, baseline.purity - 0.02);
        }
        std::printf("[ figures  ] %s: purity %.4f, %.1f%% of windows broken, %.0f ms cut\n", c.name.c_str(), r.purity,
                    r.damagedPct, double(r.dropped) / 16);
    }
}

// The pitch once the pace is learnt: with the card 2% faster or slower
// than the sender, steady, with 0-20 ms of jitter, with its device thread
// late for a block now and then, and with bursts after the link held the
// packets: after the first 30 s the heard pitch (the tone's cycles per card
// sample at the card's exact pace) lies within 0.3% of the tone's in 99% of
// 50 ms windows (those the bursts' concealment broke aside: at most 1%),
// and the player writes no zeros. Before, the bend followed
// the fill's noise: the pitch was over 1% off in 12-61% of the windows of
// a run's first 20 s and swung whenever a block came late.
TEST(ControllerAudioPacketSizes, ThePitchHoldsOnceThePaceIsLearnt)
{
    std::vector<Case> cases;
    for (double pace : {1.02, 0.98}) {
        const std::string p = pace > 1 ? "the card 2% faster" : "the card 2% slower";
        Case c{p, true, 8000, 160, 440, 0, false, pace};
        cases.push_back(c);
        c.name = p + ", 0-20 ms of jitter";
        c.jitterMs = 20;
        cases.push_back(c);
        c.name = p + ", a late block every 7 s";
        c.jitterMs = 0;
        c.lateBlocks = true;
        cases.push_back(c);
        c.name = p + ", a burst every 11 s";
        c.lateBlocks = false;
        c.bursts = true;
        cases.push_back(c);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = Play(c, 60);
        std::printf("[ figures  ] %s: pitch within 0.3%% in %.2f%% of windows, p99 %.3f%% off; %.1f%% of windows "
                    "broken, %.0f ms cut, %llu zeros written\n",
                    c.name.c_str(), r.pitchWithinPct, r.pitchP99Pct, r.damagedPct, double(r.dropped) / 16,
                    static_cast<unsigned long long>(r.zeros));
        EXPECT_GE(r.pitchWithinPct, 99);
        EXPECT_LE(r.damagedPct, 1);
        EXPECT_EQ(r.zeros, 0u);
        EXPECT_EQ(r.dropped, 0u);
    }
}

} // namespace

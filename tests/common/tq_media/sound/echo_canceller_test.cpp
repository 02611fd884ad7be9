// The echo canceller: its far-end FIFO's limits, frames passing unchanged
// without far-end audio, and the echo of a tone removed by at least 20 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "tq_media/sound/audio_codecs.h"
#include "tq_media/sound/echo_canceller.h"

namespace {

std::vector<int16_t> Tone(int hz, size_t n, double amp)
{
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = int16_t(std::lround(amp * 32767 * std::sin(2 * M_PI * hz * double(i) / kVoiceRate)));
    return out;
}

// A tone whose loudness swells three times a second, as a chime or a voice
// does. (The echo control finds the echo's delay from changes in the far
// end: against a perfectly steady tone only the noise suppressor acts.)
std::vector<int16_t> SwellingTone(int hz, size_t n, double amp)
{
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kVoiceRate;
        out[i] =
            int16_t(std::lround(amp * 32767 * std::sin(2 * M_PI * hz * t) * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t))));
    }
    return out;
}

double Rms(const int16_t* s, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += double(s[i]) * s[i];
    return std::sqrt(sum / double(n));
}

// The FIFO's oldest sample, for the bounds test.
class FifoProbe : public CEchoCan {
public:
    FifoProbe() : CEchoCan(160, 320) {}
    int16_t Head() { return m_fifo[0]; }
};

TEST(EchoCanceller, FarEndFifoKeepsItsBounds)
{
    struct Case {
        size_t before; // fill before the add
        size_t add;
        size_t fill;  // fill after
        int16_t head; // the oldest sample kept (samples are numbered from 0)
    };
    const Case cases[] = {
        {0, 320, 320, 0},         // empty: appended
        {4096, 320, 4416, 0},     // at the high water: nothing dropped
        {4097, 320, 4097, 320},   // above it: the oldest 320 go first
        {5000, 6000, 6000, 5000}, // drops all 5000, then keeps what fits
        {7900, 320, 7900, 320},   // drops 320, appends 320
        {100, 9000, 8000, 0},     // only the room there is is appended
    };
    for (const Case& c : cases) {
        FifoProbe ec;
        // Samples are numbered in the order added, so the head tells what
        // was dropped.
        std::vector<int16_t> samples(c.before + c.add);
        std::iota(samples.begin(), samples.end(), int16_t(0));
        ec.AddFarEnd(samples.data(), c.before);
        ec.AddFarEnd(samples.data() + c.before, c.add);
        EXPECT_EQ(ec.GetFarEndFill(), c.fill) << c.before << "+" << c.add;
        EXPECT_EQ(ec.Head(), c.head) << c.before << "+" << c.add;
    }
}

TEST(EchoCanceller, AFrameBeforeAnyFarEndPassesUnchanged)
{
    CWebRTCEchoCan ec(160, 320);
    ASSERT_TRUE(ec.HasEchoControl());
    EXPECT_TRUE(ec.HasNoiseSuppression());
    const std::vector<int16_t> nearEnd = Tone(440, 160, 0.3);
    std::vector<int16_t> out(160);
    ec.Process(nearEnd.data(), out.data(), 20);
    EXPECT_EQ(out, nearEnd);
    // Fewer than a frame of far end: still unchanged, and nothing consumed.
    ec.AddFarEnd(nearEnd.data(), 100);
    ec.Process(nearEnd.data(), out.data(), 20);
    EXPECT_EQ(out, nearEnd);
    EXPECT_EQ(ec.GetFarEndFill(), 100u);
}

TEST(EchoCanceller, TheSameToneAsFarAndNearEndIsReducedBy20dB)
{
    CWebRTCEchoCan ec(160, 320);
    const size_t seconds = 6;
    const std::vector<int16_t> far = SwellingTone(440, kVoiceRate * seconds, 0.5);
    // The echo: the same tone 20 ms later, a little quieter, as a speaker
    // heard by the microphone would be.
    std::vector<int16_t> nearEnd(far.size(), 0);
    for (size_t i = 320; i < far.size(); ++i)
        nearEnd[i] = int16_t(far[i - 320] * 6 / 10);
    std::vector<int16_t> out(far.size());
    // As in the program: the player hands 20 ms blocks to the far end, the
    // microphone path processes 10 ms frames.
    for (size_t at = 0; at + 320 <= far.size(); at += 320) {
        ec.AddFarEnd(&far[at], 320);
        ec.Process(&nearEnd[at], &out[at], 20);
        ec.Process(&nearEnd[at + 160], &out[at + 160], 20);
    }
    EXPECT_EQ(ec.GetFarEndFill(), 0u);
    // The last two seconds, once the canceller has learnt the path.
    const size_t from = far.size() - 2 * kVoiceRate;
    const double in = Rms(&nearEnd[from], far.size() - from);
    const double left = Rms(&out[from], far.size() - from);
    const double reduction = 20 * std::log10(in / std::max(left, 1e-3));
    EXPECT_GE(reduction, 20.0) << "in " << in << " out " << left;
    std::printf("echo reduced by %.1f dB\n", reduction);
}

TEST(EchoCanceller, ResetForgetsTheEchoPath)
{
    // After a reset the canceller starts learning again: the first frames
    // against the same echo are reduced less than before it.
    CWebRTCEchoCan ec(160, 320);
    const std::vector<int16_t> far = SwellingTone(440, kVoiceRate * 4, 0.5);
    std::vector<int16_t> out(160);
    auto run = [&](size_t from, size_t to) {
        double sumIn = 0, sumOut = 0;
        for (size_t at = from; at + 160 <= to; at += 160) {
            ec.AddFarEnd(&far[at], 160);
            std::vector<int16_t> nearEnd(far.begin() + long(at), far.begin() + long(at + 160));
            ec.Process(nearEnd.data(), out.data(), 0);
            sumIn += Rms(nearEnd.data(), 160);
            sumOut += Rms(out.data(), 160);
        }
        return sumOut / sumIn;
    };
    run(0, kVoiceRate * 3);
    const double learnt = run(kVoiceRate * 3, kVoiceRate * 3 + 1600);
    ec.Reset();
    const double afterReset = run(kVoiceRate * 3 + 1600, kVoiceRate * 3 + 3200);
    EXPECT_GT(afterReset, learnt);
    std::printf("left after learning %.3f, after a reset %.3f\n", learnt, afterReset);
}

} // namespace
